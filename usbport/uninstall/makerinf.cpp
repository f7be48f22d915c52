// Whether an INF file is one of the maker's USB printer files: its [Version] section says
// Class=USB and names the maker as provider, directly or through a %key% whose [Strings] line
// gives the maker's name in quotes. Every comparison keeps case, as the files are written.
#include "usbsweep.h"

#include "qp/files.h"

#include <string>
#include <string_view>
#include <vector>

using namespace qp;

namespace usbsweep {

namespace {

constexpr std::string_view kMaker = "Mervan";

// The lines of one section (without their line breaks), in file order.
std::vector<std::string_view> SectionLines(std::string_view text, std::string_view header) {
    std::vector<std::string_view> lines;
    bool inside = false;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty() && line.front() == '[')
            inside = line.substr(0, header.size()) == header;
        else if (inside)
            lines.push_back(line);
    }
    return lines;
}

// A value that is `word` alone: the word, then the line's end, a blank or ";".
bool IsWord(std::string_view value, std::string_view word) {
    return value.substr(0, word.size()) == word &&
           (value.size() == word.size() || value[word.size()] == ' ' || value[word.size()] == ';');
}

// The value behind "key=" on the first line that starts so, if any.
bool ValueOf(const std::vector<std::string_view>& lines, std::string_view key, std::string_view& value) {
    for (const std::string_view line : lines)
        if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
            value = line.substr(key.size() + 1);
            return true;
        }
    return false;
}

bool ProviderIsMaker(std::string_view provider, std::string_view text) {
    if (IsWord(provider, kMaker))
        return true;
    if (provider.size() < 3 || provider.front() != '%')
        return false;
    const std::size_t close = provider.find('%', 1);
    if (close == std::string_view::npos || close == 1)
        return false;
    std::string_view quoted;
    return ValueOf(SectionLines(text, "[Strings]"), provider.substr(1, close - 1), quoted) &&
           IsWord(quoted, std::string("\"") + std::string(kMaker) + "\"");
}

} // namespace

int IsMakerUsbInf(const std::string& path) {
    std::string text;
    if (!ReadWholeFile(path, text))
        return 0;
    const auto version = SectionLines(text, "[Version]");
    std::string_view value;
    if (!ValueOf(version, "Class", value) || !IsWord(value, "USB"))
        return 0;
    return ValueOf(version, "Provider", value) && ProviderIsMaker(value, text) ? 1 : 0;
}

} // namespace usbsweep
