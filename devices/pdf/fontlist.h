// Font-list files (*.FLS) of the PDF device: a header line "/NeverEmbed [" or "/AlwaysEmbed [",
// one "/<font name>" line per font, and "]", every line ending in CR LF. The default lists lie
// in VELLIX\DEFAULTNEVEREMBED.FLS and VELLIX\DEFAULTALWAYSEMBED.FLS of the working folder and
// hold the lists for every job of the device.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quintrel::device::pdf {

enum class FontListKind { NeverEmbed, AlwaysEmbed };

inline constexpr char kDefaultNeverEmbedFile[] = "VELLIX\\DEFAULTNEVEREMBED.FLS";
inline constexpr char kDefaultAlwaysEmbedFile[] = "VELLIX\\DEFAULTALWAYSEMBED.FLS";
// The longest font name the Add dialog takes.
inline constexpr std::size_t kFontNameMax = 119;

std::string EncodeFontList(FontListKind kind, const std::vector<std::string>& names);
// The names of a list file of either kind (the header need not match), LF or CR LF line ends.
std::vector<std::string> DecodeFontList(std::string_view text);

// Writes to a new name renamed into place; false when the file cannot be written.
bool WriteFontList(FontListKind kind, const std::vector<std::string>& names, std::string_view path);
// Nothing when the file cannot be read.
std::optional<std::vector<std::string>> ReadFontList(std::string_view path);

// A chosen save name whose file name has no extension gets ".FLS".
std::string WithFontListExtension(std::string path);

} // namespace quintrel::device::pdf
