/*
 * Turns values into text and text into values for the device code: printf-style formatting,
 * PostScript escaping, fixed char fields, decimal numbers and hex strings. The functions share no
 * state and work apart from one another, except that Format hands its argument list to FormatV.
 * Malformed input gives an empty, zero or shortened result instead of an error, so a caller that
 * must tell "0" from no number has to check the text itself.
 */
#include "pstext.h"

#include <charconv>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

namespace quintrel::device {

std::string FormatV(const char* format, va_list args) {
    // vsnprintf uses up the list it is given, so the measuring pass runs on a copy and args stays
    // fresh for the pass that writes.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // An encoding error (negative) and an empty result both come back as an empty string.
    if (n <= 0)
        return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    // The extra byte is the string's own terminator, which vsnprintf overwrites with another zero.
    std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = FormatV(format, args);
    va_end(args);
    return out;
}

std::string PsString(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Bytes from 0x80 up would be negative where char is signed and pass for control bytes; as
        // unsigned values they go through unchanged.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '(' || c == ')') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7f) {
            // Backslash, three digits and the terminator fill the five bytes. The fixed three
            // digits keep a digit that follows in the text from joining the escape: a line feed
            // before "7" gives "\0127".
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", u);
            out += octal;
        } else {
            out += c;
        }
    }
    return out;
}

std::string ReplaceChars(std::string_view text, std::string_view chars) {
    std::string out(text);
    for (char& c : out)
        if (chars.find(c) != std::string_view::npos)
            c = '_';
    return out;
}

void CopyField(char* field, std::size_t size, std::string_view text) {
    if (size == 0)
        return;
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

std::string WithText(std::string format, std::string_view text) {
    if (const auto at = format.find("%s"); at != std::string::npos)
        format.replace(at, 2, text);
    return format;
}

double ParseFloat(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    // from_chars takes a minus sign but no plus, so the plus is skipped here. When no number
    // follows, value keeps its 0.
    if (i < text.size() && text[i] == '+')
        ++i;
    double value = 0;
    std::from_chars(text.data() + i, text.data() + text.size(), value);
    return value;
}

int ParseInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Held at INT_MAX after each digit, value times ten always fits a long long, however many
    // digits follow. "-99999999999" therefore gives -2147483647.
    long long value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        value = value * 10 + (text[i++] - '0');
        if (value > INT_MAX)
            value = INT_MAX; // clamp instead of overflowing
    }
    return static_cast<int>(negative ? -value : value);
}

void DecodeHexString(std::string& text) {
    if (text.empty() || text[0] != '<')
        return;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return 0;
    };
    std::string out;
    std::size_t i = 1;
    // Needs two characters per step. In "<414>" the pair "41" gives "A", then "4>" stops the loop
    // and the lone 4 is dropped.
    while (i + 1 < text.size()) {
        const char a = text[i];
        const char b = text[i + 1];
        if (a == '>' || a == '\r' || a == '\n' || b == '>' || b == '\r' || b == '\n')
            break;
        out += static_cast<char>(digit(a) * 16 + digit(b));
        i += 2;
    }
    text = out;
}

} // namespace quintrel::device
