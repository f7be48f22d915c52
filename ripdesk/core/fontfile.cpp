// Font names and the installed form of font files (see fontfile.h).
#include "fontfile.h"

#include <algorithm>

namespace ripdesk {

namespace {

constexpr std::string_view kFontNameKey = "/FontName";
constexpr uint8_t kSegmentMarker = 0x80;
constexpr std::size_t kSegmentHeader = 6; // marker, type, 32-bit little-endian length
constexpr std::string_view kHexDigits = "0123456789abcdef";

enum SegmentType : uint8_t { kText = 1, kBinary = 2, kEnd = 3 };

bool IsPsSpace(uint8_t c) {
    // PostScript counts the null byte as white space too.
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool IsPsDelimiter(uint8_t c) {
    return std::string_view("()<>[]{}/%").find(char(c)) != std::string_view::npos;
}

bool EndsToken(uint8_t c) {
    return IsPsSpace(c) || IsPsDelimiter(c);
}

InstalledForm Refused(std::string why, std::size_t at) {
    // The bytes are returned empty, so whatever was converted before the bad segment is dropped
    // with it.
    return {{}, why + " at byte " + std::to_string(at)};
}

} // namespace

bool IsSafeFontName(std::string_view name) {
    // Beyond PostScript's own delimiters: what separates folders, names a drive or is a
    // wildcard to the file layer.
    constexpr std::string_view kRefused = "/\\:()<>[]{}%*?\"|";
    if (name.empty() || name.size() > kMaxFontName || name == "." || name == "..")
        return false;
    return std::all_of(name.begin(), name.end(), [&](char c) {
        // The two bounds also refuse every byte from 0x80 up, whether char is signed (negative,
        // below the space) or unsigned (above 0x7F).
        return c > ' ' && c < 0x7F && kRefused.find(c) == std::string_view::npos;
    });
}

std::optional<std::string> ReadFontName(std::span<const uint8_t> file) {
    const std::string_view head(reinterpret_cast<const char*>(file.data()),
                                std::min(file.size(), kFontNameScan));
    // A file shorter than the skip is no special case: find returns npos for a start beyond the
    // end.
    for (std::size_t at = head.find(kFontNameKey, kFontNameSkip); at != std::string_view::npos;
         at = head.find(kFontNameKey, at + 1)) {
        std::size_t next = at + kFontNameKey.size();
        if (next < head.size() && !EndsToken(uint8_t(head[next])))
            continue; // a longer key such as /FontNameTable
        while (next < head.size() && IsPsSpace(uint8_t(head[next])))
            ++next;
        // The first complete key decides: when a string or a number follows it, no later key is
        // tried.
        if (next >= head.size() || head[next] != '/')
            return std::nullopt; // the value is no literal name
        // A slash ends a token, so "/FontName/Foo def" and "/FontName /Foo def" both give "Foo". A
        // lone slash gives an empty name, which IsSafeFontName refuses.
        const std::size_t begin = ++next;
        while (next < head.size() && !EndsToken(uint8_t(head[next])))
            ++next;
        std::string name(head.substr(begin, next - begin));
        if (!IsSafeFontName(name))
            return std::nullopt;
        return name;
    }
    return std::nullopt;
}

bool IsPfb(std::span<const uint8_t> file) {
    return file.size() >= 2 && file[0] == kSegmentMarker && file[1] >= kText && file[1] <= kEnd;
}

InstalledForm InstalledFontBytes(std::span<const uint8_t> file) {
    InstalledForm form;
    if (!IsPfb(file)) {
        form.bytes.assign(file.begin(), file.end());
        return form;
    }
    // Two digits for each byte and one return for each full line: 70 binary bytes need 142
    // characters.
    form.bytes.reserve(file.size() * 2 + file.size() / kHexBytesPerLine + 1);
    std::size_t hexBytes = 0; // runs on over every binary segment of the file
    std::size_t at = 0;
    while (at < file.size()) {
        if (file[at] != kSegmentMarker)
            return Refused("no segment marker", at);
        // Tested before the header length, since an end marker may be the last two bytes and would
        // otherwise count as a truncated header. What follows it is ignored.
        if (at + 1 < file.size() && file[at + 1] == kEnd)
            break; // the end marker has no length
        if (file.size() - at < kSegmentHeader)
            return Refused("truncated segment header", at);
        const uint8_t type = file[at + 1];
        if (type != kText && type != kBinary)
            return Refused("unknown segment type " + std::to_string(type), at);
        // Widened before the shift, so a top byte of 0x80 or more does not reach the sign bit of
        // an int. The bytes 10 02 00 00 give 0x210, or 528.
        const uint32_t length = uint32_t(file[at + 2]) | uint32_t(file[at + 3]) << 8 |
                                uint32_t(file[at + 4]) << 16 | uint32_t(file[at + 5]) << 24;
        const std::size_t data = at + kSegmentHeader;
        // Compared with what is left instead of adding length to data, which could wrap where
        // size_t has 32 bits. The header check above keeps the subtraction from going below zero.
        if (length > file.size() - data)
            return Refused("segment runs past the end of the file", at);
        const auto segment = file.subspan(data, length);
        if (type == kText) {
            form.bytes.append(segment.begin(), segment.end());
        } else {
            for (uint8_t byte : segment) {
                form.bytes += kHexDigits[byte >> 4];
                form.bytes += kHexDigits[byte & 0xF];
                // After a segment of 20 bytes the next one gets its first return after 15 more. A
                // last line of fewer than 35 bytes gets none.
                if (++hexBytes % kHexBytesPerLine == 0)
                    form.bytes += '\r';
            }
        }
        // Moves on by at least the six header bytes, so a segment of length 0 cannot stall the
        // loop.
        at = data + length;
    }
    return form;
}

} // namespace ripdesk
