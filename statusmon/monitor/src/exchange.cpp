/*
 * Turns monitor events into mailslot messages for three peers, and translates the communication
 * process's replies into the codes the status-analysis library gets. The two writers that carry a
 * command and data encode a record, check its size and hand it to one shared open-write-close
 * helper; the driver's notice has no size check. No handle or other state is kept between calls,
 * so the functions here need no set order. A failed write shows up only as a false result. A
 * separate check compares the file versions of the monitor and the language monitor.
 */
#include "exchange.h"

#include "statusmon/names.h"
#include "statusmon/protocol.h"

#include "qp/files.h"
#include "qp/verfind.h"

#include <algorithm>

namespace statora {

namespace {

using namespace statusmon;

// Same values as kRecordBusy and kRecordNotReady in ids.h but defined separately, so a change to
// one pair has to be made in the other.
constexpr int16_t kPassBusy = 268;
constexpr int16_t kPassNotReady = 257;
constexpr std::size_t kSmToComBuffer = 524;

struct RemapRow {
    int16_t from;
    int16_t to;
    bool receiving;
};
// 257 and 258 go to 268 or 257 by the model's busy-code field, handled beside the table.
constexpr RemapRow kRemap[] = {
    {command::kReplyText, 4096, true},    {status::kNoDeviceId, 257, false},
    {status::kOtherModel, 287, false},    {status::kSta32, 286, false},
    {status::kNoReply, 264, false},       {status::kBidiOff, 277, false},
    {status::kLptUsb, 278, false},        {status::kStaBit0, 265, false},
    {status::kUsbNoDeviceId, 268, false}, {status::kIrDA, 279, false},
    {status::kSta2, 270, false},
};

// Opens the slot anew for each message. OPEN_EXISTING makes the open fail when no reader has
// created the slot, which is how an absent peer turns into false.
bool WriteMailslot(const std::string& path, std::span<const uint8_t> bytes, qp::DWORD share) {
    qp::HANDLE h = qp::CreateFileA(path.c_str(), qp::GENERIC_WRITE, share, nullptr, qp::OPEN_EXISTING,
                                   qp::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == qp::INVALID_HANDLE_VALUE)
        return false;
    qp::DWORD written = 0;
    // A short write counts as a failure too. The result is kept in a variable so that the handle
    // is closed on both outcomes.
    const bool ok = qp::WriteFile(h, bytes.data(), static_cast<qp::DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    qp::CloseHandle(h);
    return ok;
}

} // namespace

// The two codes that depend on the model are settled before the table is searched. For example,
// kOpenFailed gives 268 with busyCodeModel set and 257 without it, while kSta2 gives 270 for
// either kind of model.
std::optional<Remapped> RemapReply(int16_t command, bool busyCodeModel) {
    if (command == status::kNotWatchable || command == status::kOpenFailed)
        return Remapped{busyCodeModel ? kPassBusy : kPassNotReady, false};
    const auto it = std::ranges::find(kRemap, command, &RemapRow::from);
    // A command without a row yields no value, so a new reply code stays unreported until it gets
    // a row in kRemap.
    if (it == std::end(kRemap))
        return std::nullopt;
    return Remapped{it->to, it->receiving};
}

ModelRecord BuildModelRecord(const MonitorRequest& request, const MonitorModelRow& row) {
    ModelRecord m;
    m.pollPeriod = kPollPeriodMs;
    m.flags = row.modelFlags;
    m.printer = request.printer;
    m.modelName = std::string(row.shortName);
    // When no frame can be built from the row's request keys, the record is still returned, with
    // its frame left as ModelRecord initialises it.
    if (auto frame = BuildStatusFrame(row.requestKeys))
        m.frame = std::move(*frame);
    return m;
}

std::vector<uint8_t> SynthesisedRecord(int16_t command, std::string_view model, std::string_view port) {
    auto bytes = EncodeMailslotRecord({command, std::string(model), std::string(port), {}});
    // An encoding failure comes back as an empty vector, so callers have to test for empty before
    // using the bytes.
    return bytes ? std::move(*bytes) : std::vector<uint8_t>{};
}

// False covers a failed encoding, an oversized record and a failed write alike; a record of 524
// bytes is sent, one of 525 is not.
bool WriteSmToCom(int16_t command, std::string_view model, std::string_view port,
                  std::span<const uint8_t> extra) {
    auto bytes = EncodeMailslotRecord(
        {command, std::string(model), std::string(port), std::vector<uint8_t>(extra.begin(), extra.end())});
    // The channel's records are held to the monitor's 524-byte buffer: a longer one is refused whole.
    if (!bytes || bytes->size() > kSmToComBuffer)
        return false;
    return WriteMailslot(MailslotPath(Channel::SmToCom), *bytes, qp::FILE_SHARE_READ);
}

bool WriteSmToLm(int16_t command, std::string_view port, std::span<const uint8_t> data) {
    // The slot's name depends on the port, so a port that gives no path ends the call before
    // anything is encoded.
    const auto path = PortMailslotPath(Channel::SmToLm, port);
    if (!path)
        return false;
    const auto bytes = EncodeLmRecord({command, std::vector<uint8_t>(data.begin(), data.end())});
    // The status-analysis library's data block has no stated bound: a record longer than the
    // family's read buffer (whose size word could even wrap) is refused whole.
    if (bytes.size() > kMaxRecord)
        return false;
    return WriteMailslot(*path, bytes, qp::FILE_SHARE_READ);
}

bool WriteSmToDriver(std::string_view port) {
    const auto path = PortMailslotPath(Channel::SmToDrv, port);
    // The notice carries neither a command nor the port; the port only selects the slot. Unlike
    // the other two writers, this one also shares write access, so another handle open for writing
    // can coexist with it.
    return path && WriteMailslot(*path, EncodeDriverNotice(), qp::FILE_SHARE_READ | qp::FILE_SHARE_WRITE);
}

bool CheckDriverVersions(std::string_view model) {
    const ModelFileRow* row = FindFileRowOfModel(model);
    if (!row)
        return true;
    char system[qp::MAX_PATH] = {};
    qp::GetSystemDirectoryA(system, sizeof system);
    auto version = [&system](std::string_view file) {
        return qp::FileVersionText(std::string(system) + "\\" + std::string(file), "FileVersion");
    };
    const auto own = version(row->monitor);
    const auto language = version(row->languageMonitor);
    // Both versions must have been read before they are dereferenced. The comparison is on text,
    // so "1.0" and "1.00" count as different.
    return own && language && *own == *language;
}

} // namespace statora
