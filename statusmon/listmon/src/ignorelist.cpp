/*
 * Gets a model's ignore codes from the status-analysis library and turns them from a binary record
 * into numbers. The fetch asks the library for the record, IgnoreRecordText cuts the text out of
 * it, and ParseIgnoreText splits that text into codes. A failure at any of these steps gives an
 * empty list, so a caller cannot tell it from a model without codes.
 */
#include "ignorelist.h"

#include "decode.h"

#include "statusmon/printerreg.h"

#include "qp/module.h"

#include <cstring>

namespace listora {

namespace {

constexpr uint32_t kFirstSize = 9;
constexpr std::string_view kKey = "DWS:";

std::size_t Word(std::span<const uint8_t> b, std::size_t at) {
    // Low byte first: bytes 04 02 give 0x0204, which is 516. The caller must have checked that
    // both bytes exist.
    return static_cast<std::size_t>(b[at] | b[at + 1] << 8);
}

// The own row's analysis library, as the list monitor finds it.
qp::HMODULE LoadAnalysisLibrary() {
    const statusmon::ModelFileRow* row = statusmon::FindOwnModelRow(statusmon::kOwnRowListMonitor);
    return row ? statusmon::LoadFromSystemFolder(row->analysis) : nullptr;
}

} // namespace

std::optional<std::string> IgnoreRecordText(std::span<const uint8_t> record) {
    if (record.size() < DEVICE_INFO2_HEAD)
        return std::nullopt;
    const std::size_t offset = Word(record, DEVICE_INFO2_OFFSET_AT),
                      length = Word(record, DEVICE_INFO2_LENGTH_AT);
    const std::size_t at = DEVICE_INFO2_HEAD + offset;
    // The offset counts from the end of the head, so offset 0 with length 5 needs
    // DEVICE_INFO2_HEAD + 5 bytes.
    if (length == 0 || at + length > record.size())
        return std::nullopt;
    const char* text = reinterpret_cast<const char*>(record.data() + at);
    // The text ends at its first NUL, or at `length` when it has none.
    return std::string(text, strnlen(text, length));
}

IgnoreList ParseIgnoreText(std::string_view text) {
    const std::size_t end = text.find(';');
    if (!text.starts_with(kKey) || end == std::string_view::npos)
        return {};
    IgnoreList codes;
    // In "DWS:1A,2B;" the ';' is at 9 and the key takes 4, which leaves the five characters
    // "1A,2B".
    std::string_view items = text.substr(kKey.size(), end - kKey.size());
    while (codes.size() < kMaxIgnoreCodes) {
        const std::size_t comma = items.find(',');
        const auto code = static_cast<uint16_t>(ParseHexCode(items.substr(0, comma)));
        if (code == 0)
            break;
        codes.push_back(code);
        if (comma == std::string_view::npos)
            break;
        items.remove_prefix(comma + 1);
    }
    return codes;
}

IgnoreList FetchIgnoreList(GetDeviceInfo2Fn fn, const char* model) {
    if (!fn)
        return {};
    std::vector<uint8_t> buffer(kFirstSize, 0);
    uint32_t count = 0, needed = 0, status = 0;
    int32_t ok = fn(DEVICE_INFO2_IGNORE_LIST, model, buffer.data(), kFirstSize, &count, &needed, &status);
    if (!ok && status == DEVICE_INFO_TOO_SMALL && needed > buffer.size()) {
        buffer.assign(needed, 0);
        ok = fn(DEVICE_INFO2_IGNORE_LIST, model, buffer.data(), needed, &count, &needed, &status);
    }
    if (ok != 1)
        return {};
    const auto text = IgnoreRecordText(buffer);
    return text ? ParseIgnoreText(*text) : IgnoreList{};
}

IgnoreList FetchIgnoreList(const std::string& model) {
    const qp::HMODULE library = LoadAnalysisLibrary();
    if (!library)
        return {};
    IgnoreList codes =
        FetchIgnoreList(qp::GetProc<GetDeviceInfo2Fn>(library, kGetDeviceInfo2Name), model.c_str());
    // The codes are already copied into the vector, and the function pointer is not used after
    // this.
    qp::FreeLibrary(library);
    return codes;
}

} // namespace listora
