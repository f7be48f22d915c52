// The codes a model's row leaves out of its "DWS" status: the status-analysis library's text
// "DWS:<code>,<code>...;" (request 516), read from its record with every offset and length
// checked against the bytes the library gave.
#pragma once

#include "statlyze_api.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace listora {

inline constexpr const char* kGetDeviceInfo2Name = "HXS_GetDeviceInfo2";
inline constexpr std::size_t kMaxIgnoreCodes = 50;
using IgnoreList = std::vector<uint16_t>;

// The record's text; none when there is no text or it lies outside the record.
std::optional<std::string> IgnoreRecordText(std::span<const uint8_t> record);
// The codes of a "DWS:...;" text, in order, up to the first 0 and at most 50; empty for any
// other text.
IgnoreList ParseIgnoreText(std::string_view text);
// Asks `fn` with a 9-byte buffer, then once more with the size it needs.
IgnoreList FetchIgnoreList(GetDeviceInfo2Fn fn, const char* model);
// The same through the status-analysis library of the program's own row, loaded from the
// system folder for the call.
IgnoreList FetchIgnoreList(const std::string& model);

} // namespace listora
