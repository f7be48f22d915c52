// Printer scripts: the [Printer], [Out] and [In] sections of kernel/usb/<name>.ini.
// [Printer] Responder=<library> (with ResponderArgument=<text>) has a responder plug-in answer
// each bulk OUT block.
#include "kernel_host_usb.h"

#include "qp/kernelhost.h"
#include "qp/machine.h"
#include "qp/profile.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace qp::km {
namespace {

using OutStep = usb::PrinterModel::OutStep;

// This limit counts the bare printer name, before PrinterScriptPath appends ".ini".
constexpr std::size_t kMaxNameLength = 64;

// Decimal unless "0x" or "0X" is followed by at least one character. The whole text has to be
// consumed and has to fit Number: for a std::uint8_t, "0xFF" gives 255, while "256", "12a", "-1"
// and "0x" are refused. On failure `value` keeps what it had.
template <class Number> bool ParseNumber(std::string_view text, Number& value) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    unsigned long long parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, base);
    if (error != std::errc() || end != text.data() + text.size() || text.empty() ||
        parsed > static_cast<unsigned long long>(std::numeric_limits<Number>::max()))
        return false;
    value = static_cast<Number>(parsed);
    return true;
}

// Two digits make one byte, so "1B40" gives the bytes 0x1B and 0x40. No digits at all is valid and
// gives an empty block. When a later pair is bad, `block` is left with the bytes before it.
bool ParseHexBlock(std::string_view digits, std::string& block) {
    if (digits.size() % 2 != 0)
        return false;
    block.clear();
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        std::uint8_t byte = 0;
        const auto [end, error] = std::from_chars(digits.data() + i, digits.data() + i + 2, byte, 16);
        // from_chars also succeeds on a prefix: "1G" parses as 1 but stops after one character,
        // and the end check turns that into a failure.
        if (error != std::errc() || end != digits.data() + i + 2)
            return false;
        block.push_back(static_cast<char>(byte));
    }
    return true;
}

// The words are views into `text`, so they must not outlive it. Spaces are the one separator, runs
// of them make no empty words, and a tab stays part of its word.
std::vector<std::string_view> Split(std::string_view text) {
    std::vector<std::string_view> words;
    while (!text.empty()) {
        const std::size_t start = text.find_first_not_of(' ');
        if (start == std::string_view::npos)
            break;
        text.remove_prefix(start);
        // For the last word find() gives npos, which min() brings down to the length left.
        const std::size_t end = std::min(text.find(' '), text.size());
        words.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return words;
}

struct StepKind {
    std::string_view word;
    OutStep::Kind kind;
    bool takesNumber;
};
constexpr StepKind kStepKinds[] = {
    {"accept", OutStep::Kind::Accept, false},
    {"short", OutStep::Kind::Short, true},
    {"fail", OutStep::Kind::Fail, true},
    {"hold", OutStep::Kind::Hold, false},
};

// Each [Printer] value that is a number, and where it goes.
struct NumberField {
    std::string_view key;
    bool (*parse)(std::string_view text, PrinterScript& script);
};
// A parser may store a value even when it returns false, as Status and PortModes do, so the script
// counts for nothing after a failure. PortModes needs exactly two numbers, supported then current,
// as in "7 2".
constexpr NumberField kNumberFields[] = {
    {"VendorId", [](std::string_view t, PrinterScript& s) { return ParseNumber(t, s.vendor); }},
    {"ProductId", [](std::string_view t, PrinterScript& s) { return ParseNumber(t, s.product); }},
    {"Status",
     [](std::string_view t, PrinterScript& s) {
         std::uint8_t status = 0;
         const bool ok = ParseNumber(t, status);
         s.status = status;
         return ok;
     }},
    {"PortModes",
     [](std::string_view t, PrinterScript& s) {
         const auto words = Split(t);
         std::pair<std::uint8_t, std::uint8_t> modes;
         const bool ok =
             words.size() == 2 && ParseNumber(words[0], modes.first) && ParseNumber(words[1], modes.second);
         s.portModes = modes;
         return ok;
     }},
};

} // namespace

// The first word picks the row and has to match in case. `step` is reset to the row's kind before
// its number is read, so a bad number leaves it changed although the result is false.
bool ParseOutStep(std::string_view text, OutStep& step, std::string& error) {
    const auto words = Split(text);
    for (const StepKind& kind : kStepKinds) {
        if (words.empty() || words[0] != kind.word)
            continue;
        step = OutStep{kind.kind};
        // The word count has to match exactly: "short 100" has its 2 and "accept" its 1, while
        // "short" and "accept 5" are both bad steps.
        bool ok = words.size() == (kind.takesNumber ? 2u : 1u);
        if (ok && kind.kind == OutStep::Kind::Short)
            ok = ParseNumber(words[1], step.accept);
        if (ok && kind.kind == OutStep::Kind::Fail) {
            // Read as unsigned first, because a status such as 0xC0000030 lies above the largest
            // signed 32-bit value and ParseNumber would refuse it for a signed type.
            std::uint32_t status = 0;
            ok = ParseNumber(words[1], status);
            step.status = static_cast<USBD_STATUS>(status);
        }
        if (!ok)
            error = "bad OUT step: " + std::string(text);
        return ok;
    }
    error = "unknown OUT step: " + std::string(text);
    return false;
}

// A missing key is no error: numbers keep the defaults of PrinterScript and texts become empty.
// Parsing stops at the first bad value with `script` partly filled, and the steps and blocks are
// appended, so the caller passes a fresh script.
bool ParsePrinterScript(std::string_view text, PrinterScript& script, std::string& error) {
    const ProfileText profile(text);
    for (const NumberField& field : kNumberFields) {
        if (const auto value = profile.Get("Printer", field.key); value && !field.parse(*value, script)) {
            error = "bad [Printer] " + std::string(field.key) + ": " + *value;
            return false;
        }
    }
    script.deviceId = profile.Get("Printer", "DeviceId").value_or("");
    script.driver = profile.Get("Printer", "Driver").value_or("");
    script.responder = profile.Get("Printer", "Responder").value_or("");
    script.responderArgument = profile.Get("Printer", "ResponderArgument").value_or("");
    // In this section the values matter and the keys just name the entries. A key without a value
    // reads as "", which ParseOutStep refuses as an unknown step.
    for (const std::string& key : profile.Keys("Out")) {
        OutStep step;
        if (!ParseOutStep(profile.Get("Out", key).value_or(""), step, error))
            return false;
        script.out.push_back(step);
    }
    for (const std::string& key : profile.Keys("In")) {
        const std::string value = profile.Get("In", key).value_or("");
        // The block starts as the plain text and is replaced only after "hex:". "hex:1B40" becomes
        // two bytes, while "1B40" stays four characters.
        std::string block = value;
        if (value.rfind("hex:", 0) == 0 && !ParseHexBlock(std::string_view(value).substr(4), block)) {
            error = "bad [In] " + key + ": hex digits in pairs expected";
            return false;
        }
        script.in.push_back(std::move(block));
    }
    return true;
}

// An empty path means a bad name, which UsbRack's plug command reports. No slash passes and a
// leading dot is refused, so neither "../x" nor ".." gets through and the file lies directly in
// kernel/usb. Whether it exists is not checked here.
std::filesystem::path PrinterScriptPath(std::string_view name) {
    const bool valid = !name.empty() && name.size() <= kMaxNameLength && name.front() != '.' &&
                       std::all_of(name.begin(), name.end(), [](char c) {
                           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                  (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
                       });
    if (!valid)
        return {};
    return MachineRoot() / "kernel" / "usb" / (std::string(name) + ".ini");
}

} // namespace qp::km
