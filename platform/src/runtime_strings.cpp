// kernel32 and CRT string helpers over ANSI text.
#include "qp/runtime.h"

#include "runtime_internal.h"

#include <charconv>
#include <cstring>

namespace qp {

// Copies, compares and recases ANSI text and prints integers, mostly byte by byte in place or into
// buffers the caller owns. The lstr functions accept null pointers, while _strnicmp and _stricmp
// need real strings. Case folding comes in two kinds: lstrcmpiA goes through FoldAnsiChar, the
// underscore functions change ASCII letters only.
LPSTR lstrcpynA(LPSTR dst, LPCSTR src, int max) {
    if (!dst)
        return nullptr;
    // With no room even for the terminator, dst stays untouched.
    if (max <= 0)
        return dst;
    int i = 0;
    // Stops one short of max to keep room for the terminator: max 4 turns "abcdef" into "abc". A
    // null src gives an empty string.
    for (; src && i + 1 < max && src[i]; ++i)
        dst[i] = src[i];
    dst[i] = '\0';
    return dst;
}

LPSTR lstrcpyA(LPSTR dst, LPCSTR src) {
    if (!dst || !src)
        return nullptr;
    return std::strcpy(dst, src);
}

LPSTR lstrcatA(LPSTR dst, LPCSTR src) {
    if (!dst || !src)
        return nullptr;
    return std::strcat(dst, src);
}

int lstrlenA(LPCSTR text) {
    return text ? static_cast<int>(std::strlen(text)) : 0;
}

// Null sorts before any string and equals another null.
int lstrcmpA(LPCSTR a, LPCSTR b) {
    if (!a || !b)
        return a ? 1 : (b ? -1 : 0);
    int r = std::strcmp(a, b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int lstrcmpiA(LPCSTR a, LPCSTR b) {
    if (!a || !b)
        return a ? 1 : (b ? -1 : 0);
    for (;; ++a, ++b) {
        unsigned char x = FoldAnsiChar(static_cast<unsigned char>(*a));
        unsigned char y = FoldAnsiChar(static_cast<unsigned char>(*b));
        if (x != y)
            return x < y ? -1 : 1;
        if (!x)
            return 0;
    }
}

namespace {
int LowerAscii(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}
} // namespace

int _strnicmp(const char* a, const char* b, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        int x = LowerAscii(static_cast<unsigned char>(a[i]));
        int y = LowerAscii(static_cast<unsigned char>(b[i]));
        // Returns the difference of the lowered bytes, so rely on its sign only. The !x test stops
        // at a shared terminator.
        if (x != y || !x)
            return x - y;
    }
    return 0;
}

int _stricmp(const char* a, const char* b) {
    // The largest count means no limit; the terminator ends the comparison.
    return _strnicmp(a, b, static_cast<std::size_t>(-1));
}

char* _strupr(char* text) {
    for (char* p = text; p && *p; ++p)
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 32);
    return text;
}

char* _strlwr(char* text) {
    for (char* p = text; p && *p; ++p)
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p + 32);
    return text;
}

namespace {
char* ToText(unsigned long long magnitude, bool negative, char* buf, int radix) {
    if (!buf)
        return buf;
    if (radix < 2 || radix > 36) {
        buf[0] = '\0';
        return buf;
    }
    char* p = buf;
    if (negative)
        *p++ = '-';
    // 64 binary digits are the longest result, so the conversion cannot run out of its 66 bytes.
    // The caller's buffer must hold the actual digits, sign and terminator.
    auto [end, ec] = std::to_chars(p, p + 66, magnitude, radix);
    *end = '\0';
    return buf;
}
} // namespace

// The CRT prints a negative value as signed only in base 10; other bases show the two's
// complement of the 32-bit value.
char* _itoa(int value, char* buf, int radix) {
    // Negating in 64 bits keeps the lowest int exact: -2147483648 becomes 2147483648.
    if (radix == 10 && value < 0)
        return ToText(0ull - static_cast<unsigned long long>(static_cast<long long>(value)), true, buf,
                      radix);
    return ToText(static_cast<unsigned>(value), false, buf, radix);
}
char* _ltoa(long value, char* buf, int radix) {
    // Keeps the low 32 bits where long is wider: -1 in base 16 prints ffffffff.
    return _itoa(static_cast<int>(value), buf, radix);
}
char* _ultoa(unsigned long value, char* buf, int radix) {
    return ToText(static_cast<std::uint32_t>(value), false, buf, radix);
}

} // namespace qp
