// Text helpers of the interpreter library (see text.h for why folding is ASCII only).
#include "text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace jaws::worker {
namespace {

// Folds, trims, splits and parses text, and writes values back as PostScript source. The functions
// keep no state between calls. The trimming functions return views into the caller's characters,
// which must outlive the result; the splitting functions return copies.
char LowerChar(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}
char UpperChar(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

} // namespace

std::string AsciiLower(std::string_view text) {
    std::string s(text);
    std::transform(s.begin(), s.end(), s.begin(), LowerChar);
    return s;
}

std::string AsciiUpper(std::string_view text) {
    std::string s(text);
    std::transform(s.begin(), s.end(), s.begin(), UpperChar);
    return s;
}

// The length test also keeps b[i] in range.
bool EqualAsciiNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerChar(a[i]) != LowerChar(b[i]))
            return false;
    return true;
}

// A leading CR or LF stays, since only blanks and tabs are removed in front.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

std::string_view TrimTrailingBlanks(std::string_view s) {
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// Runs of white space count as one break, so no word is empty and blank text gives an empty list.
std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> w;
    std::istringstream in{std::string(text)};
    for (std::string t; in >> t;)
        w.push_back(t);
    return w;
}

// A CR before the LF stays on the line, unlike in ReadLines.
std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> ReadLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::unique_ptr<FILE, FileCloser> f(std::fopen(file.c_str(), "rb"));
    if (!f)
        return lines;
    std::string line;
    for (int c; (c = std::fgetc(f.get())) != EOF;) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(std::move(line));
            // The string was moved from, so it is cleared to a known state before reuse.
            line.clear();
        } else {
            line += char(c);
        }
    }
    // "a\nb" gives two lines, while "a\n" gives one, not an extra empty one.
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// Trailing characters, as in "12x", give the fallback, as does "1e99", which overflows to
// infinity.
float ToFloat(const std::string& s, float fallback) {
    char* end = nullptr;
    float v = std::strtof(s.c_str(), &end);
    return end && *end == 0 && std::isfinite(v) ? v : fallback;
}

// Stricter than ToFloat: " 5", "+5", empty text and out-of-range values give the fallback, while
// "-5" is read.
long ToLong(std::string_view s, long fallback) {
    long v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size() ? v : fallback;
}

// Six significant digits: 612 gives "612" and 1234.5678 gives "1234.57".
std::string Num(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", double(v));
    return buf;
}

std::string PsString(std::string_view text) {
    std::string s = "(";
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\')
            s += '\\';
        s += c;
    }
    return s + ")";
}

// The result is a string followed by an operator, so the name exists only once the code is
// executed.
std::string PsName(std::string_view text) {
    return PsString(text) + " cvn";
}

} // namespace jaws::worker
