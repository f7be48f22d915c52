// C-locale printf engine behind qp::fmt, FormatC, wsprintfA and _vsnprintf.
//
// One parser serves three dialects: the C library's (qp::fmt: "l" is the host's long), the MSVC
// CRT's (_vsnprintf: "l" is 32 bits as on Win32, "I64" is 64) and user32's wsprintf (no floating
// point, no "*" widths). Numbers come from std::to_chars, so no locale can change a decimal
// point. Formatting never throws; an unknown conversion is copied as it stands.
#include "qp/runtime.h"

#include "runtime_internal.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <locale.h>

namespace qp {
namespace {

// Each formatting function passes its arguments through Run, where Format builds the whole result
// in a std::string before the caller's buffer is touched. Format parses one conversion at a time
// into a Field, fetches the argument with the type its dialect calls for, and hands both to
// EmitInteger, EmitFloat or EmitText, which append the padded text. Truncation, the terminator and
// the return value are settled afterwards in each buffer function, because the APIs differ there.
// The text-to-number functions at the end don't use this engine; they share one C locale object.
enum class Dialect { C, Msvc, User32 };

// Holds one parsed conversion. Format starts a fresh one at each '%', so no flag leaks into the
// next conversion.
struct Field {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int width = 0;
    // -1 means no precision was given, which differs from 0: zero prints as "0" with "%d" but as
    // nothing with "%.0d".
    int precision = -1;
    // L stands for both "L" and "q". Integers treat it like ll, while for floating point it
    // selects long double in the C dialect.
    enum { None, hh, h, l, ll, L, z, j, t, I64, I32 } length = None;
};

void Pad(std::string& out, std::size_t n, char c) {
    out.append(n, c);
}

// Lays out sign/prefix, zero padding and the digits within the field width.
void EmitNumber(std::string& out, const Field& field, std::string_view prefix, std::string_view digits,
                bool allowZeroPad) {
    std::size_t len = prefix.size() + digits.size();
    std::size_t width = field.width > 0 ? static_cast<std::size_t>(field.width) : 0;
    // A number is never cut to its width. Returning here also keeps the unsigned width - len below
    // from wrapping.
    if (len >= width) {
        out.append(prefix);
        out.append(digits);
        return;
    }
    std::size_t fill = width - len;
    // Tested before the zero flag, so '-' wins when both are given.
    if (field.left) {
        out.append(prefix);
        out.append(digits);
        Pad(out, fill, ' ');
    } else if (field.zero && allowZeroPad) {
        // The prefix goes before the zeros: "%05d" of -42 has length 3 and fill 2, giving "-0042",
        // where "%5d" gives "  -42".
        out.append(prefix);
        Pad(out, fill, '0');
        out.append(digits);
    } else {
        Pad(out, fill, ' ');
        out.append(prefix);
        out.append(digits);
    }
}

// Precision is the most bytes taken and width the fewest written: "%-6.3s" of "abcdef" gives "abc"
// and three spaces. Wide text arrives already converted, so its precision counts converted bytes,
// not UTF-16 units.
void EmitText(std::string& out, const Field& field, std::string_view text) {
    if (field.precision >= 0 && text.size() > static_cast<std::size_t>(field.precision))
        text = text.substr(0, static_cast<std::size_t>(field.precision));
    std::size_t width = field.width > 0 ? static_cast<std::size_t>(field.width) : 0;
    std::size_t fill = text.size() < width ? width - text.size() : 0;
    if (!field.left)
        Pad(out, fill, field.zero ? '0' : ' ');
    out.append(text);
    if (field.left)
        Pad(out, fill, ' ');
}

// The sign travels apart from the magnitude, so one unsigned parameter covers both the full
// unsigned range and the most negative signed value.
void EmitInteger(std::string& out, const Field& field, char conv, unsigned long long magnitude,
                 bool negative) {
    int base = 10;
    if (conv == 'x' || conv == 'X' || conv == 'p')
        base = 16;
    else if (conv == 'o')
        base = 8;
    // A 64-bit value needs at most 22 digits, in octal, so to_chars can't run out of room and ec
    // needs no check.
    char buf[80];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, magnitude, base);
    std::string digits(buf, end);
    // to_chars writes hex digits in lower case only.
    if (conv == 'X')
        for (char& c : digits)
            if (c >= 'a' && c <= 'f')
                c = static_cast<char>(c - 'a' + 'A');
    // For integers precision is the fewest digits, filled with zeros: "%.5d" of 42 gives "00042".
    // A zero value with precision 0 has no digits at all.
    if (field.precision >= 0) {
        if (field.precision == 0 && magnitude == 0)
            digits.clear();
        else if (digits.size() < static_cast<std::size_t>(field.precision))
            digits.insert(0, static_cast<std::size_t>(field.precision) - digits.size(), '0');
    }
    std::string prefix;
    bool isSigned = conv == 'd' || conv == 'i';
    // Only signed conversions show a sign, and '+' overrides the space flag.
    if (isSigned) {
        if (negative)
            prefix = "-";
        else if (field.plus)
            prefix = "+";
        else if (field.space)
            prefix = " ";
    }
    // Zero gets no hex prefix: "%#x" of 0 is plain "0".
    if (field.alt && magnitude != 0) {
        if (conv == 'x')
            prefix = "0x";
        else if (conv == 'X')
            prefix = "0X";
    }
    // Pointers carry the prefix even when null, which prints as "0x0".
    if (conv == 'p')
        prefix = "0x";
    // Runs after the precision step so that a zero already put in front isn't doubled. 8 becomes
    // "010", and "%#.0o" of 0, whose digits were cleared, still prints "0".
    if (field.alt && conv == 'o' && (digits.empty() || digits[0] != '0'))
        digits.insert(0, "0");
    // An explicit precision turns zero padding off: "%08.3d" of 5 gives five spaces and "005".
    EmitNumber(out, field, prefix, digits, field.precision < 0);
}

void EmitFloat(std::string& out, const Field& field, char conv, double value) {
    bool upper = conv == 'F' || conv == 'E' || conv == 'G';
    // signbit also sees the sign of negative zero, which a comparison with 0 would miss, so -0.0
    // prints as "-0.000000".
    bool negative = std::signbit(value);
    double magnitude = negative ? -value : value;
    std::string prefix = negative ? "-" : (field.plus ? "+" : (field.space ? " " : ""));
    // Handled before to_chars so that the case of the letters and the padding are set here. Zero
    // padding is refused: "%05f" of infinity gives two spaces and "inf".
    if (std::isnan(value) || std::isinf(value)) {
        std::string text = std::isnan(value) ? "nan" : "inf";
        if (upper)
            for (char& c : text)
                c = static_cast<char>(c - 'a' + 'A');
        EmitNumber(out, field, prefix, text, false);
        return;
    }
    int precision = field.precision < 0 ? 6 : field.precision;
    // The cap keeps the result inside the 720-byte buffer below: the largest double has 309
    // integer digits, and with the point and 400 decimals that makes 710.
    if (precision > 400)
        precision = 400;
    std::chars_format format = std::chars_format::fixed;
    // Setting bit 0x20 lowers an ASCII letter, so 'G' and 'g' share one test.
    char lower = static_cast<char>(conv | 0x20);
    if (lower == 'e')
        format = std::chars_format::scientific;
    else if (lower == 'g') {
        format = std::chars_format::general;
        // The 'g' style counts significant digits and needs at least one.
        if (precision == 0)
            precision = 1;
    }
    std::string digits(720, '\0');
    auto [end, ec] =
        std::to_chars(digits.data(), digits.data() + digits.size(), magnitude, format, precision);
    // On failure the buffer's contents are unspecified, so no digits are kept and only the sign
    // and padding come out.
    if (ec != std::errc())
        end = digits.data();
    digits.resize(static_cast<std::size_t>(end - digits.data()));
    if (lower == 'g' && field.alt && digits.find('.') == std::string::npos &&
        digits.find('e') == std::string::npos)
        digits += '.';
    // '#' keeps the point when there are no decimals: "%#.0f" of 3 gives "3.".
    if (lower == 'f' && field.alt && precision == 0)
        digits += '.';
    // Infinity and NaN have left already, so the exponent's 'e' is the only letter that can occur
    // here.
    if (upper)
        for (char& c : digits)
            if (c == 'e')
                c = 'E';
    // Unlike integers, floats keep zero padding when a precision is given: "%08.2f" of -3.14159
    // gives "-0003.14".
    EmitNumber(out, field, prefix, digits, true);
}

// The engine. `args` is consumed; the result is appended to `out`.
void Format(std::string& out, Dialect dialect, const char* format, std::va_list args) {
    if (!format)
        return;
    for (const char* p = format; *p;) {
        // Plain text is copied as one run up to the next '%' or the end.
        if (*p != '%') {
            const char* next = std::strchr(p, '%');
            std::size_t n = next ? static_cast<std::size_t>(next - p) : std::strlen(p);
            out.append(p, n);
            p += n;
            continue;
        }
        // Remembers the '%' so that an unknown or unfinished conversion can be copied from its
        // beginning.
        const char* start = p++;
        Field field;
        // Flags may repeat and come in any order. User32 stops at '+' or a space, which then falls
        // through as an unknown conversion: "%+d" comes out unchanged and takes no argument.
        for (;; ++p) {
            if (*p == '-')
                field.left = true;
            else if (*p == '+' && dialect != Dialect::User32)
                field.plus = true;
            else if (*p == ' ' && dialect != Dialect::User32)
                field.space = true;
            else if (*p == '#')
                field.alt = true;
            else if (*p == '0')
                field.zero = true;
            else
                break;
        }
        // A negative width argument means left alignment: -8 acts like "%-8". The width is fetched
        // before the precision and the value, matching the order in which the caller passes them.
        if (*p == '*' && dialect != Dialect::User32) {
            field.width = va_arg(args, int);
            if (field.width < 0) {
                field.left = true;
                field.width = -field.width;
            }
            ++p;
        } else {
            while (*p >= '0' && *p <= '9')
                field.width = field.width * 10 + (*p++ - '0');
        }
        if (*p == '.') {
            ++p;
            // A point without digits means precision 0, not the default.
            field.precision = 0;
            if (*p == '*' && dialect != Dialect::User32) {
                field.precision = va_arg(args, int);
                // A negative precision argument counts as none given.
                if (field.precision < 0)
                    field.precision = -1;
                ++p;
            } else {
                while (*p >= '0' && *p <= '9')
                    field.precision = field.precision * 10 + (*p++ - '0');
            }
        }
        switch (*p) {
        case 'h':
            ++p;
            field.length = Field::h;
            if (*p == 'h') {
                ++p;
                field.length = Field::hh;
            }
            break;
        case 'l':
            ++p;
            field.length = Field::l;
            if (*p == 'l') {
                ++p;
                field.length = Field::ll;
            }
            break;
        case 'L':
        case 'q':
            ++p;
            field.length = Field::L;
            break;
        case 'z':
            ++p;
            field.length = Field::z;
            break;
        case 'j':
            ++p;
            field.length = Field::j;
            break;
        case 't':
            ++p;
            field.length = Field::t;
            break;
        case 'I':
            if (p[1] == '6' && p[2] == '4') {
                p += 3;
                field.length = Field::I64;
            } else if (p[1] == '3' && p[2] == '2') {
                p += 3;
                field.length = Field::I32;
            }
            break;
        default:
            break;
        }
        char conv = *p;
        // The format ended inside a conversion. The rest is copied as it stands, so "100%" keeps
        // its percent sign.
        if (!conv) {
            out.append(start);
            break;
        }
        // Steps past the letter now, so that the default case below can copy everything from start
        // up to p.
        ++p;
        // Win32 "long" is 32 bits; the host's is 64.
        bool longIs64 = dialect == Dialect::C;
        // Arguments narrower than int are promoted when passed through "...", so h and hh read an
        // int and then narrow it: "%hhd" of 300 gives 44. The type read must match what the caller
        // passed, or later arguments are read from the wrong place.
        auto fetchSigned = [&]() -> long long {
            switch (field.length) {
            case Field::hh:
                return static_cast<signed char>(va_arg(args, int));
            case Field::h:
                return static_cast<short>(va_arg(args, int));
            case Field::l:
                // Only the chosen branch of the conditional runs, so exactly one argument is
                // consumed.
                return longIs64 ? va_arg(args, long) : va_arg(args, int);
            case Field::ll:
            case Field::L:
            case Field::I64:
            case Field::j:
                return va_arg(args, long long);
            case Field::z:
            case Field::t:
                return static_cast<long long>(va_arg(args, std::ptrdiff_t));
            default:
                return va_arg(args, int);
            }
        };
        // Reads at the argument's own width and widens with zeros, so "%lx" of a 32-bit -1 gives
        // "ffffffff" in the Msvc dialect.
        auto fetchUnsigned = [&]() -> unsigned long long {
            switch (field.length) {
            case Field::hh:
                return static_cast<unsigned char>(va_arg(args, unsigned));
            case Field::h:
                return static_cast<unsigned short>(va_arg(args, unsigned));
            case Field::l:
                return longIs64 ? va_arg(args, unsigned long) : va_arg(args, unsigned);
            case Field::ll:
            case Field::L:
            case Field::I64:
            case Field::j:
                return va_arg(args, unsigned long long);
            case Field::z:
            case Field::t:
                return va_arg(args, std::size_t);
            default:
                return va_arg(args, unsigned);
            }
        };
        switch (conv) {
        case '%':
            out += '%';
            break;
        case 'd':
        case 'i': {
            long long v = fetchSigned();
            // Negating in unsigned arithmetic avoids signed overflow: the most negative long long
            // has no positive counterpart, but its magnitude 2^63 fits here.
            unsigned long long mag =
                v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
            EmitInteger(out, field, conv, mag, v < 0);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            EmitInteger(out, field, conv, fetchUnsigned(), false);
            break;
        case 'p': {
            Field p2 = field;
            EmitInteger(out, p2, 'p', reinterpret_cast<std::uintptr_t>(va_arg(args, void*)), false);
            break;
        }
        case 'c':
        case 'C': {
            // "%C" and "%lc" take one UTF-16 unit; plain "%c" takes a byte.
            bool wide = conv == 'C' || field.length == Field::l;
            unsigned v = va_arg(args, unsigned);
            std::string text;
            if (wide) {
                char16_t w[2] = {static_cast<char16_t>(v), 0};
                text = Utf16ToAnsi(std::u16string_view(w, 1));
            } else {
                // Built with an explicit length, so a zero character still adds one byte to the
                // result.
                text.assign(1, static_cast<char>(v));
            }
            Field s2 = field;
            // Precision doesn't apply to a character; without this reset "%.0c" would print
            // nothing.
            s2.precision = -1;
            EmitText(out, s2, text);
            break;
        }
        case 's':
        case 'S': {
            bool wide = conv == 'S' || field.length == Field::l;
            if (wide) {
                const char16_t* w = va_arg(args, const char16_t*);
                // A null pointer prints as "(null)" and still obeys the precision, so "%.3S" gives
                // "(nu".
                EmitText(out, field,
                         w ? Utf16ToAnsi(std::u16string_view(w, u16len(w))) : std::string("(null)"));
            } else {
                const char* s = va_arg(args, const char*);
                if (!s)
                    s = "(null)";
                // With a precision at most that many bytes are read, so a char array without a
                // terminator can be printed by giving its size.
                std::size_t n = field.precision >= 0 ? strnlen(s, static_cast<std::size_t>(field.precision))
                                                     : std::strlen(s);
                EmitText(out, field, std::string_view(s, n));
            }
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
            if (dialect == Dialect::User32) {
                out += conv; // user32 has no floating point; the letter stands as written
                break;
            }
            // The value is narrowed to double before printing. In the other dialects "L" changes
            // nothing, because Win32's long double is a plain double.
            if (field.length == Field::L && dialect == Dialect::C)
                EmitFloat(out, field, conv, static_cast<double>(va_arg(args, long double)));
            else
                EmitFloat(out, field, conv, va_arg(args, double));
            break;
        // The pointer is still taken off the list, so the conversions after it read their own
        // arguments.
        case 'n':
            // Writing through a pointer taken from the argument list is refused.
            (void)va_arg(args, void*);
            break;
        default:
            out.append(start, p);
            break;
        }
    }
}

// Works on a copy of the list, so the caller's args stays unread and remains the caller's to end.
// The va_copy must be matched by va_end.
std::string Run(Dialect dialect, const char* format, std::va_list args) {
    std::string out;
    std::va_list copy;
    va_copy(copy, args);
    Format(out, dialect, format, copy);
    va_end(copy);
    return out;
}

// Numbers written by the C library itself (fprintf of a Part, a library we call) follow
// LC_NUMERIC, so Qplat.so pins it to "C" as soon as it is loaded.
struct NumericLocale {
    NumericLocale() { std::setlocale(LC_NUMERIC, "C"); }
} g_numericLocale;

} // namespace

std::string vfmt(const char* format, std::va_list args) {
    return Run(Dialect::C, format, args);
}

std::string fmt(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string out = Run(Dialect::C, format, args);
    va_end(args);
    return out;
}

// Returns the full length, not the length stored, as C's vsnprintf does. "hello" with size 4
// stores "hel" and returns 5, so a result of size or more means truncation, and a null buf or zero
// size just measures.
int VFormatC(char* buf, std::size_t size, const char* format, std::va_list args) {
    // The result is complete before buf is written, so an argument may point into buf itself.
    std::string out = Run(Dialect::C, format, args);
    if (buf && size > 0) {
        std::size_t n = out.size() < size - 1 ? out.size() : size - 1;
        std::memcpy(buf, out.data(), n);
        buf[n] = '\0';
    }
    return static_cast<int>(out.size());
}

int FormatC(char* buf, std::size_t size, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    int n = VFormatC(buf, size, format, args);
    va_end(args);
    return n;
}

// No size is passed, so buf must have room for the result, up to 1024 bytes. Longer text is cut to
// 1023 characters plus the terminator, and the return value is the count stored.
int wvsprintfA(LPSTR buf, LPCSTR format, std::va_list args) {
    constexpr std::size_t limit = 1024; // user32's buffer, terminator included
    std::string out = Run(Dialect::User32, format, args);
    if (!buf)
        return 0;
    std::size_t n = out.size() < limit - 1 ? out.size() : limit - 1;
    std::memcpy(buf, out.data(), n);
    buf[n] = '\0';
    return static_cast<int>(n);
}

int wsprintfA(LPSTR buf, LPCSTR format, ...) {
    std::va_list args;
    va_start(args, format);
    int n = wvsprintfA(buf, format, args);
    va_end(args);
    return n;
}

// Follows the CRT's rules, not C's. With count 4, "abc" is stored with its terminator and returns
// 3, "abcd" fills the buffer without one and returns 4, and "abcde" stores "abcd" without one and
// returns -1. Callers must not rely on a terminator unless the result is below count.
int _vsnprintf(char* buf, std::size_t count, const char* format, std::va_list args) {
    std::string out = Run(Dialect::Msvc, format, args);
    // Strictly less, because the terminator needs a byte too.
    if (out.size() < count) {
        std::memcpy(buf, out.data(), out.size());
        buf[out.size()] = '\0';
        return static_cast<int>(out.size());
    }
    if (buf && count > 0)
        std::memcpy(buf, out.data(), count);
    if (out.size() == count)
        return static_cast<int>(count);
    return -1;
}

int _snprintf(char* buf, std::size_t count, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    int n = _vsnprintf(buf, count, format, args);
    va_end(args);
    return n;
}

// ---------------------------------------------------------------------------------------------
// Locale-free conversions: strtod_l and friends with one C locale object.

locale_t CLocale() {
    // Created once on the first call, which C++ makes thread-safe, and kept for the life of the
    // process. A later setlocale elsewhere doesn't affect it.
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// Null text yields 0 and a null end pointer instead of reaching the C library, which would read
// through it.
double strtod(const char* text, char** end) {
    if (!text) {
        if (end)
            *end = nullptr;
        return 0.0;
    }
    return ::strtod_l(text, end, CLocale());
}
double atof(const char* text) {
    return text ? ::strtod_l(text, nullptr, CLocale()) : 0.0;
}
// Unlike strtod and atol, this has no null check, so text must point to a string.
long strtol(const char* text, char** end, int base) {
    return ::strtol_l(text, end, base, CLocale());
}
unsigned long strtoul(const char* text, char** end, int base) {
    return ::strtoul_l(text, end, base, CLocale());
}
long atol(const char* text) {
    return text ? ::strtol_l(text, nullptr, 10, CLocale()) : 0;
}
int atoi(const char* text) {
    // Win32's long is 32 bits: the value wraps as the CRT's atoi does on overflow.
    return text ? static_cast<int>(::strtol_l(text, nullptr, 10, CLocale())) : 0;
}

} // namespace qp
