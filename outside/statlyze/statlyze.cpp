// A stand-in for the printer maker's status-analysis library. It reads the status records the
// monitor hands it and drives the display window with the monitor's messages: it announces and
// selects printers, and turns the printer's "DWS" reply field into one of five states (ready,
// printing with its "PRG" percentage, paper out, ink low, offline), each with its text, picture,
// icon and guide pages, for a six-ink printer. The language monitor's records 257 and 258 start and end a
// job. Every record is decoded with the family's codec before a field is read, and its size must be the one
// given. For the list monitor it gives each model's device information and the codes its row leaves out
// of the status (request 516).
#include "deviceinfo.h"
#include "statlyze_api.h"

#include "statusmon/protocol.h"
#include "statusmon/records.h"

#include "qp/spool.h"
#include "qp/window.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace qp;

constexpr int16_t kAnnounce = 576;
constexpr int16_t kReply = 4096;
// The language monitor's job records, by this stand-in's own numbers.
constexpr int16_t kLmJobStart = 0x0F01;
constexpr int16_t kLmJobEnd = 0x0F02;
// The printer reported its job broken off: the monitor cancels it without asking.
constexpr int16_t kLmJobBroken = 0x0F03;
constexpr uint32_t kInkLowFlags = 0x8;

struct State {
    std::string_view word;
    int32_t code, icon, text, picture;
    bool gauge;
};
constexpr State kStates[] = {
    {"RD", 1, 4004, 4600, 2001, false},  {"PR", 2, 4004, 4601, 2002, true},
    {"PE", 30, 4006, 4602, 2003, false}, {"IL", 351, 4005, 4603, 2004, false},
    {"OF", 40, 4006, 4604, 2005, false},
};
constexpr State kWaiting = {"", 3, 4004, 4605, 2001, false};
const State& Offline() {
    return kStates[4];
}

// Per model: its device information and the reply codes its list-monitor row leaves out
// ("DWS:<codes>;"), or none.
struct Model {
    listora::DeviceInfo info;
    std::string_view ignoreText;
};
const std::vector<Model>& Models() {
    static const std::vector<Model> kModels = {
        {{listora::kModelLookup,
          7,
          "HX K1 Series",
          "K1",
          {'S', 'S', 'R', '=', 'P', 'I', 'D', ';'},
          {{"SC", "Standard"}, {"CL", "Colour"}}},
         "DWS:1500,2A;"},
        {{listora::kModelLookup,
          9,
          "HX K2 Photo",
          "K2",
          {'S', 'S', 'R', '=', 'C', 'H', 'D', ';'},
          {{"BK", "Black"}, {"PB", "Photo Black"}}},
         ""},
    };
    return kModels;
}
const Model* FindModel(const char* model) {
    const auto& models = Models();
    const auto it = std::ranges::find(models, std::string_view(model ? model : ""),
                                      [](const Model& m) { return std::string_view(m.info.model); });
    return it == models.end() ? nullptr : &*it;
}

struct Printer {
    std::string model;
    std::string name;
};

std::mutex g_Lock;
HWND g_Window = 0;
std::map<std::string, Printer> g_Printers;

void Send(UINT msg, WPARAM w, const std::string& port, const std::string& model) {
    const StatusPortPair pair{port.c_str(), model.c_str()};
    SendMessageA(g_Window, msg, w, reinterpret_cast<LPARAM>(&pair));
}
void SendPort(UINT msg, WPARAM w, const std::string& port) {
    SendMessageA(g_Window, msg, w, reinterpret_cast<LPARAM>(port.c_str()));
}

// The printer's ink set (a six-ink printer whose ink information holds) and the guide pages of
// the state: its own text and picture, with a second page of what to do when the paper is out.
constexpr int32_t kSixInkSet = 2;
constexpr int32_t kPaperOutHint = 4606;
void ShowInkAndGuide(const State& s, const std::string& port, const std::string& model) {
    const InkTypeWord ink{0, kSixInkSet};
    SendPort(SMD_INK_TYPE, reinterpret_cast<WPARAM>(&ink), port);
    Send(SMD_INK_VALID, 1, port, model);
    StatusBlock guide{};
    guide.word[GUIDE_CODE] = s.code;
    guide.word[GUIDE_PAGES] = 1;
    guide.word[GUIDE_TEXT] = s.text;
    guide.word[GUIDE_PICTURE] = s.picture;
    if (s.code == kStates[2].code) {
        guide.word[GUIDE_PAGES] = 2;
        guide.word[GUIDE_TEXT + 1] = kPaperOutHint;
        guide.word[GUIDE_PICTURE + 1] = kStates[0].picture;
    }
    Send(SMD_GUIDE_BLOCK, reinterpret_cast<WPARAM>(&guide), port, model);
}

void Show(const State& s, const std::string& port, const std::string& model, int32_t percent) {
    StatusBlock block{};
    block.word[MAIN_CODE] = s.code;
    block.word[MAIN_ICON] = s.icon;
    block.word[MAIN_TEXT] = s.text;
    block.word[MAIN_PICTURE] = s.picture;
    SendPort(SMD_GAUGE, s.gauge ? 1 : 0, port);
    ShowInkAndGuide(s, port, model);
    if (s.code == kStates[3].code)
        Send(SMD_WARNINGS, kInkLowFlags, port, model);
    else
        Send(SMD_WARNINGS, 0, port, model);
    Send(SMD_MAIN_BLOCK, reinterpret_cast<WPARAM>(&block), port, model);
    if (s.gauge)
        SendPort(SMD_PROGRESS, static_cast<WPARAM>(percent), port);
}

const State& StateOf(const std::string& text, int32_t& percent) {
    const auto fields = statusmon::ParseReplyFields(text);
    std::string word;
    for (const auto& f : fields) {
        if (f.key == "DWS")
            word = f.value;
        else if (f.key == "PRG")
            std::from_chars(f.value.data(), f.value.data() + f.value.size(), percent);
    }
    for (const State& s : kStates)
        if (s.word == word)
            return s;
    return Offline();
}

} // namespace

#define STATLYZE_EXPORT __attribute__((visibility("default")))

extern "C" {

STATLYZE_EXPORT void StatusAnalysis(const std::uint8_t* bytes, std::uint32_t size,
                                    const StatusPortPair* pair) {
    if (!bytes || !pair || !g_Window)
        return;
    const auto record = statusmon::DecodeMailslotRecord({bytes, size});
    if (!record)
        return;
    const std::string port = record->port, model = record->model;
    std::unique_lock lock(g_Lock);
    Printer& p = g_Printers[port];
    p.model = model;
    lock.unlock();
    switch (record->command) {
    case kAnnounce:
        Send(SMD_ANNOUNCE, 0, port, model);
        SendPort(SMD_MENU_ENTRY, 1, port);
        Send(SMD_SELECT, 0, port, model);
        Show(kWaiting, port, model, 0);
        break;
    case kReply: {
        int32_t percent = 0;
        const State& s = StateOf(statusmon::ExtraText(*record), percent);
        Show(s, port, model, percent);
        break;
    }
    case kLmJobStart: {
        const std::string document = statusmon::ExtraText(*record);
        SendPort(SMD_DOCUMENT, reinterpret_cast<WPARAM>(document.c_str()), port);
        Send(SMD_JOB_START, 0, port, model);
        SendPort(SMD_LM_COMMAND, 257, port);
        SendPort(SMD_DRIVER_NOTICE, 0, port);
        SendPort(SMD_CANCEL_DISABLED, 0, port);
        SendPort(SMD_SHOW, 1, port);
        break;
    }
    case kLmJobEnd:
        SendPort(SMD_LM_COMMAND, 258, port);
        SendPort(SMD_CANCEL_DISABLED, 1, port);
        SendPort(SMD_END_1061, 0, port);
        Send(SMD_END_1059, 0, port, model);
        break;
    case kLmJobBroken:
        Send(SMD_FORCED_CANCEL, 0, port, model);
        break;
    default:
        // Every code without a reply: the printer cannot be reached.
        Show(Offline(), port, model, 0);
        break;
    }
}

STATLYZE_EXPORT void SetHxstmonHandle(std::uint32_t window) {
    g_Window = window;
}

STATLYZE_EXPORT void SetMenuItem(const MonitorSettingsRecord*) {}

STATLYZE_EXPORT void CurDispPort(const StatusPortPair*) {}

STATLYZE_EXPORT void JobEnd(const char*) {}

STATLYZE_EXPORT std::uint32_t GetJobID(const char* port) {
    if (!port)
        return 0;
    std::string name;
    {
        std::scoped_lock lock(g_Lock);
        const auto it = g_Printers.find(port);
        if (it == g_Printers.end())
            return 0;
        name = it->second.name;
    }
    HANDLE printer = nullptr;
    if (name.empty() || !OpenPrinterA(name.c_str(), &printer, nullptr))
        return 0;
    DWORD needed = 0, count = 0;
    EnumJobsA(printer, 0, 1, 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed);
    std::uint32_t id = 0;
    if (needed && EnumJobsA(printer, 0, 1, 1, buffer.data(), needed, &needed, &count) && count > 0)
        id = reinterpret_cast<const JOB_INFO_1A*>(buffer.data())->JobId;
    ClosePrinter(printer);
    return id;
}

STATLYZE_EXPORT std::int32_t ComCloseCheck(const char*) {
    return 0;
}

STATLYZE_EXPORT void SetStatMode(const MonitorRequestFields*, std::int32_t) {}

STATLYZE_EXPORT void StatPortClose(const char* port) {
    if (!port)
        return;
    std::scoped_lock lock(g_Lock);
    g_Printers.erase(port);
}

STATLYZE_EXPORT void SetPrinterName(const char* port, const char* printer) {
    if (!port || !printer)
        return;
    std::scoped_lock lock(g_Lock);
    g_Printers[port].name = printer;
}

// The device information of every model (mode 1) or of one (0x10000), with the too-small rule.
STATLYZE_EXPORT std::int32_t HXS_GetDeviceInfo(std::uint32_t mode, const char* model, std::uint8_t* buffer,
                                               std::uint32_t size, std::uint32_t* count,
                                               std::uint32_t* needed, std::uint32_t* status) {
    if (!count || !needed || !status)
        return 0;
    *count = 0;
    *status = 0;
    std::vector<std::uint8_t> out;
    std::uint32_t n = 0;
    for (const Model& m : Models()) {
        if (mode == listora::kOneModel && (!model || m.info.model != model))
            continue;
        const auto bytes = listora::EncodeDeviceInfo(m.info);
        out.insert(out.end(), bytes.begin(), bytes.end());
        ++n;
    }
    if (n == 0)
        return 0;
    *needed = static_cast<std::uint32_t>(out.size());
    if (!buffer || out.size() > size) {
        *status = DEVICE_INFO_TOO_SMALL;
        return 0;
    }
    std::memcpy(buffer, out.data(), out.size());
    *count = n;
    return 1;
}

// The codes a model's reply may carry that the list monitor is to leave out of its status.
STATLYZE_EXPORT std::int32_t HXS_GetDeviceInfo2(std::uint32_t mode, const char* model, std::uint8_t* buffer,
                                                std::uint32_t size, std::uint32_t* count,
                                                std::uint32_t* needed, std::uint32_t* status) {
    if (!count || !needed || !status)
        return 0;
    *count = 0;
    *status = 0;
    const Model* found = FindModel(model);
    if (mode != DEVICE_INFO2_IGNORE_LIST || !found)
        return 0;
    const std::string_view text = found->ignoreText;
    const std::size_t total = DEVICE_INFO2_HEAD + text.size() + (text.empty() ? 0 : 1);
    *needed = static_cast<std::uint32_t>(total);
    if (!buffer || size < total) {
        *status = DEVICE_INFO_TOO_SMALL;
        return 0;
    }
    std::memset(buffer, 0, total);
    auto put = [buffer](std::size_t at, std::size_t value, std::size_t bytes) {
        for (std::size_t i = 0; i < bytes; ++i)
            buffer[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(DEVICE_INFO2_SIZE_AT, total, 4);
    put(DEVICE_INFO2_OFFSET_AT, 0, 2);
    put(DEVICE_INFO2_LENGTH_AT, text.size(), 2);
    std::memcpy(buffer + DEVICE_INFO2_HEAD, text.data(), text.size());
    *count = 1;
    return 1;
}

} // extern "C"
