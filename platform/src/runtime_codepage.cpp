// Code pages: the machine's ANSI and OEM code pages, double-byte lead bytes, conversions to and
// from UTF-16 with the Windows size protocol, case folding, and UTF-16 string helpers.
//
// Windows-1252 is a table here (it is the default and the hot path, and glibc's converter
// refuses the five bytes 1252 leaves undefined, which Windows maps to U+0081 ... U+009D); UTF-8
// is coded by hand; every other code page goes through glibc iconv, one handle pair cached per
// thread and code page.
#include "qp/error.h"
#include "qp/machine.h"
#include "qp/runtime.h"

#include "runtime_internal.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <map>
#include <mutex>

namespace qp {
namespace {

// Converts text between code pages and UTF-16, and builds case folding, comparison and string
// stepping on top of that. Public calls turn pseudo code pages such as CP_ACP into real numbers
// through Resolve, then go to Decode or Encode, which pick the table, the UTF-8 coder or iconv.
// UTF-16 is the pivot: other encodings reach UTF-8 by way of it. The ANSI code page is cached in
// one atomic shared by all threads, while iconv handles belong to a thread. GetACP can be reached
// while the machine settings are still being read, so it has a path that avoids reading them
// again.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

std::atomic<UINT> g_acp{0}; // 0 = not read yet

// The callback just zeroes the cache. The next GetACP call made outside a settings read fills it
// again.
const ResetOnSwitch resetCodePage([] { g_acp = 0; });

UINT Resolve(UINT codePage) {
    switch (codePage) {
    case CP_ACP:
    case CP_THREAD_ACP:
        return GetACP();
    case CP_OEMCP:
        return GetOEMCP();
    case CP_MACCP:
        return 10000;
    default:
        return codePage;
    }
}

// The two code pages coded in this file are accepted without asking iconv. For the others, being
// able to open a converter towards UTF-16 is the whole test, and the handle is closed again at
// once.
bool IsKnownByIconv(UINT cp) {
    if (cp == 1252 || cp == CP_UTF8)
        return true;
    std::string name = "CP" + std::to_string(cp);
    iconv_t h = iconv_open("UTF-16LE", name.c_str());
    if (h == reinterpret_cast<iconv_t>(-1))
        return false;
    iconv_close(h);
    return true;
}

// Per-thread iconv handles, keyed by (code page, direction).
struct IconvCache {
    std::map<std::pair<UINT, bool>, iconv_t> handles;
    ~IconvCache() {
        for (auto& [key, h] : handles)
            iconv_close(h);
    }
    // Returns a handle that stays owned by the cache, so callers must not close it; the destructor
    // does so when the thread ends. A failed open is not stored, which means an unknown code page
    // is tried afresh on each call.
    iconv_t Get(UINT cp, bool toWide) {
        auto key = std::make_pair(cp, toWide);
        auto it = handles.find(key);
        if (it != handles.end()) {
            // A cached handle may still hold shift state from an earlier conversion. The call with
            // null arguments puts it back to its initial state, so one string cannot affect the
            // next.
            iconv(it->second, nullptr, nullptr, nullptr, nullptr);
            return it->second;
        }
        std::string name = "CP" + std::to_string(cp);
        iconv_t h = toWide ? iconv_open("UTF-16LE", name.c_str()) : iconv_open(name.c_str(), "UTF-16LE");
        if (h == reinterpret_cast<iconv_t>(-1))
            return h;
        handles.emplace(key, h);
        return h;
    }
};
thread_local IconvCache t_iconv;

// Decodes bytes into UTF-16; returns false when the code page is unknown. `invalid` is set when
// a byte sequence had no character.
bool Decode(UINT cp, std::string_view in, std::u16string& out, bool& invalid) {
    invalid = false;
    out.clear();
    if (cp == 1252) {
        out.reserve(in.size());
        // Bytes 0x80 to 0x9F index the table by their distance from 0x80, so 0x80 gives entry 0,
        // U+20AC. Other bytes equal their code point. Each byte has a result here, so `invalid`
        // stays false.
        for (unsigned char c : in)
            out.push_back(c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : static_cast<char16_t>(c));
        return true;
    }
    if (cp == CP_UTF8) {
        std::size_t i = 0;
        // Each pass takes one lead byte, which gives the top bits and the number of continuation
        // bytes. Leads 0xC0 and 0xC1 are refused because they could only encode values below 0x80,
        // and leads above 0xF4 because they would pass U+10FFFF.
        while (i < in.size()) {
            unsigned char c = static_cast<unsigned char>(in[i]);
            char32_t cpv = 0;
            int extra = 0;
            if (c < 0x80) {
                cpv = c;
            } else if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
                cpv = c & 0x1F;
                extra = 1;
            } else if ((c & 0xF0) == 0xE0) {
                cpv = c & 0x0F;
                extra = 2;
            } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
                cpv = c & 0x07;
                extra = 3;
            } else {
                invalid = true;
                out.push_back(0xFFFD);
                ++i;
                continue;
            }
            // Checks that the last continuation byte lies inside the input before the loop reads
            // it. With E2 82 at the end of the text, i + 2 is not below the size, so the sequence
            // is rejected without reading past the end.
            bool ok = i + static_cast<std::size_t>(extra) < in.size() + (extra == 0 ? 1 : 0);
            // Each continuation byte adds six bits. For E2 82 AC the value goes from 0x02 to 0x82
            // to 0x20AC.
            for (int k = 1; ok && k <= extra; ++k) {
                unsigned char cc = static_cast<unsigned char>(in[i + static_cast<std::size_t>(k)]);
                if ((cc & 0xC0) != 0x80)
                    ok = false;
                else
                    cpv = (cpv << 6) | (cc & 0x3F);
            }
            // Refuses values written in more bytes than they need, values above U+10FFFF and
            // encoded surrogates. E0 80 80 fails as 0 is below 0x800, and ED A0 80 fails because
            // it decodes to 0xD800.
            if (ok && ((extra == 2 && cpv < 0x800) || (extra == 3 && (cpv < 0x10000 || cpv > 0x10FFFF)) ||
                       (cpv >= 0xD800 && cpv <= 0xDFFF)))
                ok = false;
            if (!ok) {
                invalid = true;
                out.push_back(0xFFFD);
                // Moving on by one byte, not by the whole sequence, lets a valid character right
                // after a broken lead still be decoded. It also means that E0 80 80 yields three
                // U+FFFD, one for each byte.
                ++i;
                continue;
            }
            if (cpv >= 0x10000) {
                // Splits a value beyond 16 bits into a surrogate pair. U+1F600 leaves 0xF600,
                // whose upper ten bits 0x3D give 0xD83D and whose lower ten bits 0x200 give
                // 0xDE00.
                cpv -= 0x10000;
                out.push_back(static_cast<char16_t>(0xD800 + (cpv >> 10)));
                out.push_back(static_cast<char16_t>(0xDC00 + (cpv & 0x3FF)));
            } else {
                out.push_back(static_cast<char16_t>(cpv));
            }
            i += static_cast<std::size_t>(extra) + 1;
        }
        return true;
    }
    iconv_t h = t_iconv.Get(cp, true);
    if (h == reinterpret_cast<iconv_t>(-1))
        return false;
    // Four output bytes for each input byte leave room for a surrogate pair per byte, and the
    // extra 8 keep the buffer from being empty for empty input.
    std::string buf(in.size() * 4 + 8, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = buf.data();
    std::size_t dstLeft = buf.size();
    // iconv moves src and dst past what it has converted, even when it fails, so each turn resumes
    // at the byte that stopped it. An error other than a bad or incomplete sequence ends the loop
    // with the text produced so far.
    while (srcLeft > 0) {
        if (iconv(h, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1))
            break;
        if (errno == EILSEQ || errno == EINVAL) {
            // One byte without a character: the code page's default stands in for it.
            invalid = true;
            ++src;
            --srcLeft;
            if (dstLeft >= 2) {
                *dst++ = '?';
                *dst++ = 0;
                dstLeft -= 2;
            }
            // Resets the shift state after the skipped byte, so that the rest is read from a clean
            // start.
            iconv(h, nullptr, nullptr, nullptr, nullptr);
        } else {
            break;
        }
    }
    std::size_t produced = buf.size() - dstLeft;
    // iconv wrote little-endian byte pairs. Copying them straight into char16_t relies on a
    // little-endian host.
    out.resize(produced / 2);
    std::memcpy(out.data(), buf.data(), out.size() * 2);
    return true;
}

// Encodes UTF-16 into bytes; `usedDefault` is set when a character had no byte form.
bool Encode(UINT cp, std::u16string_view in, std::string& out, char defaultChar, bool& usedDefault) {
    usedDefault = false;
    out.clear();
    if (cp == 1252) {
        out.reserve(in.size());
        for (char16_t w : in) {
            if (w < 0x80 || (w >= 0xA0 && w <= 0xFF)) {
                out.push_back(static_cast<char>(w));
                continue;
            }
            // Searches the table backwards from character to byte: U+20AC is found at index 0 and
            // becomes 0x80. The code points 1252 leaves undefined, such as U+0081, are table
            // entries too, so they survive a round trip, whereas U+0080 is absent and becomes the
            // default character.
            int found = -1;
            for (int k = 0; k < 32; ++k)
                if (kCp1252High[k] == w)
                    found = k;
            if (found >= 0) {
                out.push_back(static_cast<char>(0x80 + found));
            } else {
                out.push_back(defaultChar);
                usedDefault = true;
            }
        }
        return true;
    }
    if (cp == CP_UTF8) {
        for (std::size_t i = 0; i < in.size(); ++i) {
            char32_t c = in[i];
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
                in[i + 1] <= 0xDFFF) {
                // Joins a surrogate pair and steps over its second half. 0xD83D and 0xDE00 give
                // 0x10000 + 0xF400 + 0x200, which is U+1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
                ++i;
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                // A surrogate without its partner is written as U+FFFD, the bytes EF BF BD. This
                // branch leaves usedDefault false and ignores defaultChar.
                c = 0xFFFD;
            }
            if (c < 0x80) {
                out.push_back(static_cast<char>(c));
            } else if (c < 0x800) {
                out.push_back(static_cast<char>(0xC0 | (c >> 6)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            } else if (c < 0x10000) {
                out.push_back(static_cast<char>(0xE0 | (c >> 12)));
                out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            } else {
                out.push_back(static_cast<char>(0xF0 | (c >> 18)));
                out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
        return true;
    }
    iconv_t h = t_iconv.Get(cp, false);
    if (h == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string buf(in.size() * 4 + 8, '\0');
    char* src = reinterpret_cast<char*>(const_cast<char16_t*>(in.data()));
    std::size_t srcLeft = in.size() * 2;
    char* dst = buf.data();
    std::size_t dstLeft = buf.size();
    while (srcLeft > 0) {
        if (iconv(h, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1))
            break;
        if (errno == EILSEQ || errno == EINVAL) {
            usedDefault = true;
            // The step is in bytes, two for each UTF-16 unit. A surrogate pair is skipped as four
            // bytes, so one character without a byte form produces one default character and not
            // two.
            std::size_t skip = 2;
            char16_t w;
            std::memcpy(&w, src, 2);
            if (w >= 0xD800 && w <= 0xDBFF && srcLeft >= 4)
                skip = 4;
            src += skip;
            srcLeft -= skip;
            if (dstLeft >= 1) {
                *dst++ = defaultChar;
                --dstLeft;
            }
            iconv(h, nullptr, nullptr, nullptr, nullptr);
        } else {
            break;
        }
    }
    out.assign(buf.data(), buf.size() - dstLeft);
    return true;
}

// Folds towards upper case one code point at a time, with no locale and no change of length. The
// cases in the switch are letters whose upper form is not 32 below: 0xFF, for example, goes to
// 0x178, outside Latin-1. Surrogates match no range and come back unchanged, so UTF-16 text can be
// folded unit by unit.
char32_t FoldCodePoint(char32_t c) {
    if (c >= 'a' && c <= 'z')
        return c - 32;
    if (c < 0x80)
        return c;
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return c - 32;
    switch (c) {
    case 0xFF:
        return 0x178;
    case 0x161:
        return 0x160;
    case 0x153:
        return 0x152;
    case 0x17E:
        return 0x17D;
    default:
        break;
    }
    // Latin Extended-A keeps upper case at even and lower case at odd code points.
    if (c >= 0x100 && c <= 0x17F && (c & 1) && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F)
        return c - 1;
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2)
        return c - 32; // Greek
    if (c >= 0x430 && c <= 0x44F)
        return c - 32; // Cyrillic
    if (c >= 0x450 && c <= 0x45F)
        return c - 80;
    return c;
}

// Outside 1252 nothing but the ASCII letters change, so bytes of double-byte characters at or
// above 0x80 pass through. 0xF7 is left out of the range because it is the division sign and 0xD7,
// 32 below it, the multiplication sign. The switch pairs the letters in the 0x80 to 0x9F block,
// plus 0xFF, whose upper form is there at 0x9F.
unsigned char UpperAnsi(UINT cp, unsigned char c) {
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned char>(c - 32);
    if (cp != 1252)
        return c;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<unsigned char>(c - 32);
    switch (c) {
    case 0x9A:
        return 0x8A;
    case 0x9C:
        return 0x8C;
    case 0x9E:
        return 0x8E;
    case 0xFF:
        return 0x9F;
    default:
        return c;
    }
}

// The inverse of UpperAnsi for the same pairs. 0xDF lies just past the range and stays as it is,
// since 1252 has no single-byte partner for it.
unsigned char LowerAnsi(UINT cp, unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned char>(c + 32);
    if (cp != 1252)
        return c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return static_cast<unsigned char>(c + 32);
    switch (c) {
    case 0x8A:
        return 0x9A;
    case 0x8C:
        return 0x9C;
    case 0x8E:
        return 0x9E;
    case 0x9F:
        return 0xFF;
    default:
        return c;
    }
}

} // namespace

UINT GetACP() {
    UINT cp = g_acp.load();
    // Reading the settings can itself need the code page, and asking for the setting here would
    // then recurse. The 1252 returned in that case is not cached, so the configured value is still
    // picked up later.
    if (cp == 0 && ReadingMachineSettings())
        return 1252;
    if (cp == 0) {
        long value = MachineSettingInt("Locale", "ACP", 1252);
        cp = value > 0 ? static_cast<UINT>(value) : 1252;
        g_acp = cp;
    }
    return cp;
}

// A positive setting wins. Otherwise the result follows the ANSI code page: 932 serves as both,
// and any other one gets 437. Unlike GetACP, this reads the setting on each call.
UINT GetOEMCP() {
    long value = MachineSettingInt("Locale", "OEMCP", 0);
    if (value > 0)
        return static_cast<UINT>(value);
    return GetACP() == 932 ? 932 : 437;
}

BOOL IsValidCodePage(UINT codePage) {
    return IsKnownByIconv(codePage) ? TRUE : FALSE;
}

// Tells whether a byte in this range may start a two-byte character. Trail bytes can have the same
// values, so the answer holds only for a byte known to be at a character boundary; callers have to
// walk the text from its start.
BOOL IsDBCSLeadByteEx(UINT codePage, BYTE c) {
    switch (Resolve(codePage)) {
    case 932:
        return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    case 936:
    case 949:
    case 950:
        return c >= 0x81 && c <= 0xFE;
    default:
        return FALSE;
    }
}

BOOL IsDBCSLeadByte(BYTE c) {
    return IsDBCSLeadByteEx(CP_ACP, c);
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcBytes, LPWSTR dst, int dstChars) {
    if (!src || srcBytes == 0 || dstChars < 0 || (dstChars > 0 && !dst)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A negative length means null-terminated, and the terminator is then converted and counted:
    // "A" with -1 gives 2. With an explicit length no terminator is added.
    std::size_t n = srcBytes < 0 ? std::strlen(src) + 1 : static_cast<std::size_t>(srcBytes);
    std::u16string wide;
    bool invalid = false;
    if (!Decode(Resolve(codePage), std::string_view(src, n), wide, invalid)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (invalid && (flags & MB_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    // A destination size of zero is the query form: it returns the number of units needed and
    // writes nothing. The checks for bad input come earlier, so a query can fail in the same way
    // as the real call.
    if (dstChars == 0)
        return static_cast<int>(wide.size());
    // A short buffer gets as many units as fit, without a terminator added, but the call still
    // returns 0 so that the caller sees the failure.
    if (wide.size() > static_cast<std::size_t>(dstChars)) {
        std::memcpy(dst, wide.data(), static_cast<std::size_t>(dstChars) * 2);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, wide.data(), wide.size() * 2);
    return static_cast<int>(wide.size());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcChars, LPSTR dst, int dstBytes,
                        LPCSTR defaultChar, LPBOOL usedDefault) {
    UINT cp = Resolve(codePage);
    // UTF-8 can represent every character, so asking for a default character or for whether one
    // was used is refused, as Windows does. The test needs the resolved number, because CP_ACP may
    // itself stand for UTF-8.
    if (!src || srcChars == 0 || dstBytes < 0 || (dstBytes > 0 && !dst) ||
        (cp == CP_UTF8 && (defaultChar || usedDefault))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::size_t n = srcChars < 0 ? u16len(src) + 1 : static_cast<std::size_t>(srcChars);
    std::string bytes;
    bool used = false;
    if (!Encode(cp, std::u16string_view(src, n), bytes, defaultChar ? *defaultChar : '?', used)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Set ahead of the size checks, so a size query or a buffer that is too small still reports
    // whether a default was used.
    if (usedDefault)
        *usedDefault = used ? TRUE : FALSE;
    if (dstBytes == 0)
        return static_cast<int>(bytes.size());
    if (bytes.size() > static_cast<std::size_t>(dstBytes)) {
        std::memcpy(dst, bytes.data(), static_cast<std::size_t>(dstBytes));
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, bytes.data(), bytes.size());
    return static_cast<int>(bytes.size());
}

// Decode's result is not passed on: an unknown code page gives an empty string, and bytes without
// a character give the decoder's replacement.
std::u16string AnsiToUtf16(std::string_view ansi, UINT codePage) {
    std::u16string out;
    bool invalid = false;
    Decode(Resolve(codePage), ansi, out, invalid);
    return out;
}

std::string Utf16ToAnsi(std::u16string_view text, UINT codePage) {
    std::string out;
    bool used = false;
    Encode(Resolve(codePage), text, out, '?', used);
    return out;
}

std::string AnsiToUtf8(std::string_view ansi, UINT codePage) {
    UINT cp = Resolve(codePage);
    if (cp == CP_UTF8)
        return std::string(ansi);
    // Pure ASCII text is copied as it stands, which saves two conversions and means that even a
    // code page iconv does not know works for such text.
    bool ascii = true;
    for (unsigned char c : ansi)
        if (c >= 0x80)
            ascii = false;
    if (ascii)
        return std::string(ansi);
    return Utf16ToUtf8(AnsiToUtf16(ansi, cp));
}

std::string Utf8ToAnsi(std::string_view utf8, UINT codePage) {
    UINT cp = Resolve(codePage);
    if (cp == CP_UTF8)
        return std::string(utf8);
    bool ascii = true;
    for (unsigned char c : utf8)
        if (c >= 0x80)
            ascii = false;
    if (ascii)
        return std::string(utf8);
    // Passes the number already resolved, so both halves of the call work with one code page even
    // if the machine's setting changes in between.
    return Utf16ToAnsi(Utf8ToUtf16(utf8), cp);
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    bool invalid = false;
    Decode(CP_UTF8, utf8, out, invalid);
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    bool used = false;
    Encode(CP_UTF8, text, out, '?', used);
    return out;
}

unsigned char FoldAnsiChar(unsigned char c) {
    return UpperAnsi(GetACP(), c);
}

std::string FoldUtf8(std::string_view utf8) {
    bool ascii = true;
    for (unsigned char c : utf8)
        if (c >= 0x80)
            ascii = false;
    if (ascii) {
        std::string out(utf8);
        for (char& c : out)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 32);
        return out;
    }
    // Non-ASCII text is folded as UTF-16 and encoded again: C3 A9 becomes U+00E9, then U+00C9,
    // then C3 89. Malformed bytes come out as U+FFFD, so the result is a key for comparing and not
    // a faithful copy.
    std::u16string wide = Utf8ToUtf16(utf8);
    for (char16_t& w : wide)
        w = static_cast<char16_t>(FoldCodePoint(w));
    return Utf16ToUtf8(wide);
}

// ---------------------------------------------------------------------------------------------
// Case conversion of ANSI strings (double-byte aware: trail bytes are never converted).

namespace {
template <class F> DWORD MapCase(LPSTR text, std::size_t length, F map) {
    UINT cp = GetACP();
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Steps over both bytes of a double-byte character, since a trail byte may have the value
        // of an ASCII letter. A lead byte in the last position has no trail and goes to the map,
        // which leaves it unchanged in those code pages.
        if (IsDBCSLeadByteEx(cp, c) && i + 1 < length) {
            ++i;
            continue;
        }
        text[i] = static_cast<char>(map(cp, c));
    }
    return static_cast<DWORD>(length);
}
} // namespace

LPSTR CharUpperA(LPSTR text) {
    if (text)
        MapCase(text, std::strlen(text), UpperAnsi);
    return text;
}
LPSTR CharLowerA(LPSTR text) {
    if (text)
        MapCase(text, std::strlen(text), LowerAnsi);
    return text;
}
DWORD CharUpperBuffA(LPSTR text, DWORD length) {
    return text ? MapCase(text, length, UpperAnsi) : 0;
}
DWORD CharLowerBuffA(LPSTR text, DWORD length) {
    return text ? MapCase(text, length, LowerAnsi) : 0;
}
char CharUpperChar(char c) {
    return static_cast<char>(UpperAnsi(GetACP(), static_cast<unsigned char>(c)));
}
char CharLowerChar(char c) {
    return static_cast<char>(LowerAnsi(GetACP(), static_cast<unsigned char>(c)));
}

// Every code page folds the ASCII letters alike and never folds a byte across the ASCII
// boundary, so only two differing bytes above it need the code page: comparisons with ASCII
// keywords (device names, sections, presets) never read the machine's settings, which lets the
// path and settings layers use this too.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    // The code page is asked only at the first non-ASCII byte, so that ASCII keywords compare
    // without reading machine settings (the path and settings layers compare while seeding).
    UINT cp = CP_ACP;
    // CP_ACP serves as the "not asked yet" mark, so GetACP runs at most once per comparison and
    // all later bytes use the same code page.
    auto codePage = [&cp] {
        if (cp == CP_ACP)
            cp = GetACP();
        return cp;
    };
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x == y) {
            // A trail byte is no letter, whatever its value: it must match exactly.
            if (x >= 0x80 && IsDBCSLeadByteEx(codePage(), x) && i + 1 < a.size()) {
                ++i;
                if (a[i] != b[i])
                    return false;
            }
            continue;
        }
        // Exactly one of the two bytes is ASCII, and no folding crosses that line, so the strings
        // differ without a look at the code page.
        if (((x ^ y) & 0x80) != 0)
            return false;
        const UINT foldWith = x >= 0x80 ? codePage() : CP_ACP;
        if (UpperAnsi(foldWith, x) != UpperAnsi(foldWith, y))
            return false;
    }
    return true;
}
std::string ToUpper(std::string_view text) {
    std::string copy(text);
    MapCase(copy.data(), copy.size(), UpperAnsi);
    return copy;
}
std::string ToLower(std::string_view text) {
    std::string copy(text);
    MapCase(copy.data(), copy.size(), LowerAnsi);
    return copy;
}

LPSTR CharNextA(LPCSTR text) {
    if (!text || !*text)
        return const_cast<LPSTR>(text);
    // The second byte must not be the terminator. A lead byte cut off at the end of the string
    // advances by one, so the caller lands on the terminator and not beyond it.
    if (IsDBCSLeadByte(static_cast<BYTE>(*text)) && text[1])
        return const_cast<LPSTR>(text + 2);
    return const_cast<LPSTR>(text + 1);
}

LPSTR CharPrevA(LPCSTR start, LPCSTR current) {
    if (!start || !current || current <= start)
        return const_cast<LPSTR>(start);
    // A trail byte cannot be recognised by looking backwards, so the walk starts at the beginning
    // and remembers the last boundary before current. The cost grows with the distance from start.
    // If current points into the middle of a character, that character's first byte is returned.
    LPCSTR p = start;
    LPCSTR prev = start;
    while (p < current) {
        prev = p;
        p = CharNextA(p);
        // CharNextA does not move at the terminator, so without this test a current beyond the end
        // of the string would loop forever.
        if (p == prev)
            break;
    }
    return const_cast<LPSTR>(prev);
}

// ---------------------------------------------------------------------------------------------
// UTF-16 helpers.

std::size_t u16len(const char16_t* text) {
    if (!text)
        return 0;
    std::size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

// Compares raw code units, without folding. Neither pointer may be null, unlike in u16len.
int u16cmp(const char16_t* a, const char16_t* b) {
    for (;; ++a, ++b) {
        if (*a != *b)
            return *a < *b ? -1 : 1;
        if (!*a)
            return 0;
    }
}

int u16nicmp(const char16_t* a, const char16_t* b, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        char32_t x = FoldCodePoint(a[i]), y = FoldCodePoint(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
        // Equal after folding and null means both strings ended here, so nothing beyond the
        // terminators is read.
        if (!a[i])
            return 0;
    }
    return 0;
}

int u16icmp(const char16_t* a, const char16_t* b) {
    // The largest size_t acts as "no limit", leaving the terminators to end the comparison.
    return u16nicmp(a, b, static_cast<std::size_t>(-1));
}

// max counts the terminator: copying "ABCDE" with max 4 stores "ABC" and a null. A null source
// gives an empty string, and a max of 0 writes nothing at all.
char16_t* u16cpyn(char16_t* dst, const char16_t* src, std::size_t max) {
    if (!dst || max == 0)
        return dst;
    std::size_t i = 0;
    for (; src && i + 1 < max && src[i]; ++i)
        dst[i] = src[i];
    dst[i] = 0;
    return dst;
}

// There is no bound, so dst must be terminated and have room for both texts and one terminator.
char16_t* u16cat(char16_t* dst, const char16_t* src) {
    std::size_t n = u16len(dst);
    std::size_t i = 0;
    for (; src && src[i]; ++i)
        dst[n + i] = src[i];
    dst[n + i] = 0;
    return dst;
}

namespace {
// Parses the ASCII form of a UTF-16 number with strtoul's rules and returns the narrow index
// where parsing stopped.
template <class T, class F> T ParseWide(const char16_t* text, char16_t** end, int base, F parse) {
    if (!text) {
        if (end)
            *end = nullptr;
        return 0;
    }
    std::string narrow;
    std::size_t n = 0;
    // Copies up to the first non-ASCII unit, one char per unit, so an index in the narrow text is
    // the same index in the wide one.
    while (text[n] && text[n] < 0x80)
        narrow.push_back(static_cast<char>(text[n++]));
    char* stop = nullptr;
    T value = parse(narrow.c_str(), &stop, base);
    // Carries the stopping point back by its offset: "42px" in base 10 stops at offset 2, so end
    // points at the 'p'. When no number is found the offset is 0 and end equals text.
    if (end)
        *end = const_cast<char16_t*>(text + (stop - narrow.c_str()));
    return value;
}
} // namespace

long u16tol(const char16_t* text, char16_t** end, int base) {
    return ParseWide<long>(text, end, base,
                           [](const char* s, char** e, int b) { return ::strtol_l(s, e, b, CLocale()); });
}
unsigned long u16toul(const char16_t* text, char16_t** end, int base) {
    return ParseWide<unsigned long>(
        text, end, base, [](const char* s, char** e, int b) { return ::strtoul_l(s, e, b, CLocale()); });
}
int u16toi(const char16_t* text) {
    return static_cast<int>(u16tol(text, nullptr, 10));
}

} // namespace qp
