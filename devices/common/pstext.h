// Text helpers of the device core: C-locale formatting, PostScript string escaping, the
// character replacement for names taken from jobs, and the hex-string decoder of the colour
// lists.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace quintrel::device {

// printf into a std::string; the format is always one of ours, never text from a job. Numbers
// are written in the C locale (the devices never call setlocale, and the UI toolkit's locale
// must not turn 72.5 into 72,5).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* format, va_list args);

// A text for the inside of a PostScript string "( ... )": "\", "(" and ")" are escaped and
// control bytes written as octal escapes, so a value from a job can never end the string.
std::string PsString(std::string_view text);

// A resource text with one "%s" filled in: the text goes in as it stands, never as a format.
std::string WithText(std::string format, std::string_view text);

// Replaces every byte of text that occurs in chars by '_'.
std::string ReplaceChars(std::string_view text, std::string_view chars);

// Copies text into a fixed field of size bytes, cut to size - 1 and zero-terminated.
void CopyField(char* field, std::size_t size, std::string_view text);
template <std::size_t N> void CopyField(char (&field)[N], std::string_view text) {
    CopyField(field, N, text);
}
template <std::size_t N> std::string_view FieldText(const char (&field)[N]) {
    std::size_t n = 0;
    while (n < N && field[n])
        ++n;
    return {field, n};
}

// atoi: leading blanks, an optional sign, decimal digits; anything else ends the number.
int ParseInt(std::string_view text);
// atof in the C locale: leading blanks, then the longest decimal number; 0 when there is none.
double ParseFloat(std::string_view text);

// "<4142>" becomes "AB" in place: pairs of hex digits (any other character counts as 0; a lone
// last digit is dropped) up to ">", CR or LF. Texts not starting with "<" are left alone.
void DecodeHexString(std::string& text);

} // namespace quintrel::device
