// Colour-space resource and ICC profile lists (see colorlists.h).
#include "colorlists.h"

#include "devplat.h"

#include "qp/files.h"
#include "qp/runtime.h"

#include <algorithm>

namespace quintrel::device::setup {

namespace {

// A title further into the file than this is not found, and the file name stands in for it.
constexpr std::size_t kTitleHeadBytes = 1024;
// ICMLIST.TXT is read in lines of at most this many characters; a longer line goes on as the
// next one, as a line reader with a fixed buffer does.
constexpr std::size_t kIcmLineChars = 254;
constexpr char kColorSpaceFolder[] = "resource\\ColSpace";
// The underscore keeps the two sets apart: Def_*.* does not match a name starting with Defg_,
// whose fourth character is a g.
constexpr const char* kPatterns[] = {"Defg_*.*", "Def_*.*"}; // by SourceKind

struct SpaceWord {
    const char* word;
    SourceKind kind;
};
// The words that may follow the bar in a line of ICMLIST.TXT. Lab and DEF count as Rgb and DEFG as
// Cmyk; a line with any other word is passed over.
constexpr SpaceWord kSpaceWords[] = {
    {"CMYK", SourceKind::Cmyk}, {"DEFG", SourceKind::Cmyk}, {"RGB", SourceKind::Rgb},
    {"Lab", SourceKind::Rgb},   {"DEF", SourceKind::Rgb},
};

// Gives -1 for anything that is not a hex digit. The cast keeps toupper defined for bytes from
// 0x80 up, which may be negative as char.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper >= 'A' && upper <= 'F' ? upper - 'A' + 10 : -1;
}

// Pieces keep their line feed and hold at most limit characters, which must be above 0 or the loop
// would not advance. With 254, a line of 300 characters gives pieces of 254 and 47, the latter
// with its line feed. A line of exactly 254 leaves its line feed as a piece of its own.
std::vector<std::string> SplitLines(const std::string& text, std::size_t limit) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = at;
        while (end < text.size() && end - at < limit && text[end] != '\n')
            ++end;
        if (end < text.size() && text[end] == '\n' && end - at < limit)
            ++end; // the line end belongs to this line
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

const std::string& Field(const ColorSpaceFileEntry& e, ColorSpaceField field) {
    switch (field) {
    case ColorSpaceField::Title:
        return e.title;
    case ColorSpaceField::ShortName:
        return e.shortName;
    case ColorSpaceField::FullPath:
        return e.fullPath;
    case ColorSpaceField::FileName:
        break;
    }
    return e.fileName;
}

} // namespace

// A lone or broken second digit counts as 0 and ends the text, while a broken first digit adds
// nothing. "41424" gives "AB@", the last byte being 0x40, and "41>" gives "A".
std::string DecodeHexTitle(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]);
        if (high < 0)
            break;
        const int low = i + 1 < hex.size() ? HexDigit(hex[i + 1]) : 0;
        out.push_back(static_cast<char>(high * 16 + std::max(low, 0)));
        if (low < 0)
            break;
    }
    return out;
}

// Splits the title line at its first slash: "%%Title: Euro/<4142>" gives the title "Euro" and the
// short name "AB". A short name without "<" is taken as it stands, and a line without a slash
// serves as both. False, with both strings untouched, when the keyword is missing.
bool ReadColorSpaceTitle(std::string_view head, std::string& title, std::string& shortName) {
    constexpr std::string_view kKeyword = "%%Title:";
    const auto at = head.find(kKeyword);
    if (at == std::string_view::npos)
        return false;
    std::size_t pos = at + kKeyword.size();
    while (pos < head.size() && (head[pos] == ' ' || head[pos] == '\t'))
        ++pos;
    const auto end = head.find_first_of("\r\n", pos);
    // Without a line end the title runs to the end of the head, so one that crosses the read limit
    // comes out cut.
    const std::string_view line = head.substr(pos, end == std::string_view::npos ? head.npos : end - pos);
    const auto slash = line.find('/');
    if (slash == std::string_view::npos) {
        title = shortName = std::string(line);
        return true;
    }
    title = std::string(line.substr(0, slash));
    const std::string_view rest = line.substr(slash + 1);
    shortName = !rest.empty() && rest.front() == '<' ? DecodeHexTitle(rest.substr(1)) : std::string(rest);
    return true;
}

std::size_t ColorResourceLists::ListColorSpaceFiles(SourceKind kind) {
    auto& list = m_Spaces[Index(kind)];
    // A filled list is not read again, so files added later stay unseen; an empty one is searched
    // for again on the next call.
    if (!list.empty())
        return list.size();
    const std::string folder = plat::CurrentFolder() + "\\" + kColorSpaceFolder;
    for (const std::string& name : qp::ListFolder(kColorSpaceFolder, kPatterns[Index(kind)])) {
        if (name == "." || name == "..")
            continue;
        ColorSpaceFileEntry entry;
        entry.fullPath = folder + "\\" + name;
        entry.fileName = name;
        const auto head = plat::ReadFileHead(std::string(kColorSpaceFolder) + "\\" + name, kTitleHeadBytes);
        // An unreadable file or one without a title is still listed, under its file name, so that
        // it can be chosen.
        if (!head || !ReadColorSpaceTitle(*head, entry.title, entry.shortName))
            entry.title = entry.shortName = name;
        list.push_back(std::move(entry));
    }
    return list.size();
}

// Fills the list itself when needed, so no earlier call is required. The first match without
// regard to case wins, and the pointer leads into the list.
const ColorSpaceFileEntry* ColorResourceLists::FindColorSpaceFile(std::string_view text, SourceKind kind,
                                                                  ColorSpaceField field) {
    ListColorSpaceFiles(kind);
    for (const auto& entry : m_Spaces[Index(kind)])
        if (qp::EqualNoCase(Field(entry, field), text))
            return &entry;
    return nullptr;
}

// Keeps the lines of one kind, so the file is read separately for Cmyk and Rgb. A missing file
// gives 0 and is tried again on the next call.
std::size_t ColorResourceLists::ReadIcmList(SourceKind kind) {
    auto& list = m_Profiles[Index(kind)];
    if (!list.empty())
        return list.size();
    std::string text;
    if (!qp::ReadWholeFile("ICMLIST.TXT", text))
        return 0;
    for (const std::string& line : SplitLines(text, kIcmLineChars)) {
        // Lines without a bar are skipped, which also drops the stray tail of an overlong line.
        const auto bar = line.find('|');
        if (bar == std::string::npos)
            continue;
        std::string space = line.substr(bar + 1);
        // The word is compared whole, so "CMYK \r\n" must be cut to "CMYK" before it can match.
        while (!space.empty() && (space.back() == '\n' || space.back() == '\r' || space.back() == ' '))
            space.pop_back();
        const auto word = std::find_if(std::begin(kSpaceWords), std::end(kSpaceWords),
                                       [&](const SpaceWord& w) { return qp::EqualNoCase(space, w.word); });
        if (word == std::end(kSpaceWords) || word->kind != kind)
            continue;
        list.push_back({line.substr(0, bar), space});
    }
    return list.size();
}

// Unlike FindColorSpaceFile, this searches just what is already loaded: without a ReadIcmList for
// the same kind beforehand, the answer is null.
const IcmListEntry* ColorResourceLists::FindIcmEntry(std::string_view profileName, SourceKind kind) const {
    for (const auto& entry : m_Profiles[Index(kind)])
        if (qp::EqualNoCase(entry.profileName, profileName))
            return &entry;
    return nullptr;
}

// Built on the first call and shared by all callers, so a list loaded for one of them serves the
// others as well.
ColorResourceLists& LibraryColorLists() {
    static ColorResourceLists lists;
    return lists;
}

} // namespace quintrel::device::setup
