// Type 1 font files as the font manager reads and installs them: the PostScript name a file
// declares, and the installed form of a file.
//
// A font is installed under its own name, so the name read from the file decides which file
// is written and later deleted. It is taken only when it is a plain file name: a literal
// PostScript name of printable ASCII, at most kMaxFontName characters, none of the characters
// that separate folders, name drives or are wildcards, and not "." or "..".
//
// The installed form of a PFB (printer font binary) file keeps its text segments as they are
// and turns its binary segments into lowercase hexadecimal, 35 bytes a line, each line ended
// by a carriage return alone; the byte count runs on over the whole file. Any other file is
// installed as it is (a PFA is already text). A PFB whose segments do not add up is refused
// whole, so no partial font is ever installed.
//
// Pure functions over bytes: no file access, so the parsers can be fuzzed on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ripdesk {

inline constexpr std::size_t kFontNameScan = 4048; // bytes of a file searched for /FontName
inline constexpr std::size_t kFontNameSkip = 10;   // a PFB's segment header lies in front of them
inline constexpr std::size_t kMaxFontName = 127;   // the node's 128 characters with the terminator
inline constexpr std::size_t kHexBytesPerLine = 35;

// The name after the first "/FontName" in the first kFontNameScan bytes; none when there is
// no such key or the name is not a safe file name.
std::optional<std::string> ReadFontName(std::span<const uint8_t> file);
bool IsSafeFontName(std::string_view name);

// A PFB file starts with a segment marker of type 1, 2 or 3.
bool IsPfb(std::span<const uint8_t> file);

struct InstalledForm {
    std::string bytes;
    std::string error; // why a PFB was refused; bytes are empty then
    bool ok() const { return error.empty(); }
};
InstalledForm InstalledFontBytes(std::span<const uint8_t> file);

} // namespace ripdesk
