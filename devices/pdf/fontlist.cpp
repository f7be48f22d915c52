// Font-list files (see fontlist.h).
#include "fontlist.h"

#include "qp/files.h"

namespace quintrel::device::pdf {

namespace {
// Turns font names into the text of a list file and back, with whole-file reading and writing
// wrapped around the two conversions. Encoding picks the header by the kind's enum value, so the
// headers must stay in enum order. Decoding drops header and closing lines by their marks and so
// needs no kind.
constexpr const char* kHeaders[] = {"NeverEmbed", "AlwaysEmbed"}; // by FontListKind
constexpr std::string_view kSkipMarks[] = {"/NeverEmbed", "/AlwaysEmbed", "]"};
} // namespace

std::string EncodeFontList(FontListKind kind, const std::vector<std::string>& names) {
    std::string text = std::string("/") + kHeaders[static_cast<int>(kind)] + " [\r\n";
    for (const std::string& name : names)
        text += "/" + name + "\r\n";
    return text + "]\r\n";
}

std::vector<std::string> DecodeFontList(std::string_view text) {
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = text.find('\n', at);
        std::string_view line = text.substr(at, end == std::string_view::npos ? text.npos : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        bool skip = false;
        for (std::string_view mark : kSkipMarks)
            skip = skip || line.find(mark) != std::string_view::npos;
        // A split at LF leaves the CR on the line; stripping it here lets a blank CR LF line count
        // as empty below.
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.remove_suffix(1);
        if (skip || line.empty())
            continue;
        // Drops the slash that encoding put in front: "/Arial" gives "Arial".
        names.emplace_back(line.substr(1));
    }
    return names;
}

bool WriteFontList(FontListKind kind, const std::vector<std::string>& names, std::string_view path) {
    return qp::WriteFileAtomic(path, EncodeFontList(kind, names));
}

std::optional<std::vector<std::string>> ReadFontList(std::string_view path) {
    std::string text;
    if (!qp::ReadWholeFile(path, text))
        return std::nullopt;
    return DecodeFontList(text);
}

std::string WithFontListExtension(std::string path) {
    const auto slash = path.find_last_of("\\/");
    // The search for a dot starts after the last separator, so "a.b\list" still becomes
    // "a.b\list.FLS".
    const auto name = slash == std::string::npos ? 0 : slash + 1;
    if (path.find('.', name) == std::string::npos)
        path += ".FLS";
    return path;
}

} // namespace quintrel::device::pdf
