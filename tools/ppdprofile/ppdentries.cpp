// Profile option entries as text (see ppdentries.h). The entry templates keep the description
// file's own conventions: LF line ends, a tab before each PostScript line, "*End" alone.
#include "ppdentries.h"

#include <array>

namespace profplant {

namespace {

// Writes profile options as description-file text and finds, lists and removes them again.
// SectionOf picks the keys for an entry type; ProfileOptionEntry builds an entry from them, while
// FindSection and ListProfileEntries search by them. The offsets that listing returns are relative
// to the section text it was given, and RemoveEntries expects offsets into that same text. The
// first three rows are indexed by EntryType, so their order is fixed.
constexpr std::array<ProfileSection, 4> kSections = {{
    {"*OpenUI *TWFourCol", "*CloseUI: *TWFourCol", "*DefaultTWFourCol:", "*TWFourCol"},
    {"*OpenUI *TWThreeCol", "*CloseUI: *TWThreeCol", "*DefaultTWThreeCol:", "*TWThreeCol"},
    {"*OpenUI *TWOutputProfile", "*CloseUI: *TWOutputProfile",
     "*DefaultTWOutputProfile:", "*TWOutputProfile"},
    {"*OpenUI *TWPaperType", "*CloseUI: *TWPaperType", "*DefaultTWPaperType:", "*TWPaperType"},
}};
// Reached only for an output profile on a file output printer; no lookup by type alone should land
// on this row.
constexpr std::size_t kPaperTypeSection = 3;

// The profile-selecting line pair of each source and output type.
struct ProfileLines {
    std::string_view fileKey; // the device dictionary key that takes the file
    std::string_view command; // the RIP command that selects it
};
// Indexed by EntryType, in the same order as the first three sections.
constexpr std::array<ProfileLines, 3> kProfileLines = {{
    {"OrvidDEFGFile", "SetCMYKSource"},
    {"OrvidDEFFile", "SetRGBSource"},
    {"OrvidICCFile", "SetOutputProfile"},
}};

// Compared with case, so a mixed form such as ".Icc" does not count as a profile extension.
constexpr std::array<std::string_view, 4> kProfileExtensions = {".ICM", ".icm", ".ICC", ".icc"};
constexpr std::string_view kEnd = "*End";

std::string Head(const ProfileSection& section, std::string_view keyword) {
    return std::string(section.entryKey) + " " + std::string(keyword) + ": \"\n";
}

std::string Line(std::string_view text) {
    return "\t" + std::string(text) + "\n";
}

} // namespace

const ProfileSection& SectionOf(EntryType type, bool fileOutputPrinter) {
    if (type == kOutputProfile && fileOutputPrinter)
        return kSections[kPaperTypeSection];
    return kSections[std::size_t(type)];
}

// Cuts the name at the extension, then replaces the characters an option keyword should not carry:
// "My Paper v1.2.icc" becomes "My_Paper_v1-2".
std::string OptionKeyword(std::string_view profileFile) {
    std::string keyword(profileFile);
    for (const std::string_view extension : kProfileExtensions)
        if (const auto at = keyword.find(extension); at != std::string::npos) {
            keyword.resize(at);
            break;
        }
    for (char& c : keyword)
        c = c == ' ' ? '_' : c == '.' ? '-' : c;
    return keyword;
}

bool IsPlainProfileName(std::string_view profileFile) {
    if (profileFile.empty())
        return false;
    for (const char c : profileFile) {
        // Bytes from 0x80 up would be negative where char is signed, and would then be refused as
        // control characters.
        const auto u = static_cast<unsigned char>(c);
        // Parentheses delimit the PostScript strings the name is put into, and a double quote
        // would end the entry's quoted value early.
        if (u < 0x20 || u == 0x7F || std::string_view("()\\\":/").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

std::string ProfileOptionEntry(EntryType type, bool fileOutputPrinter, std::string_view keyword,
                               std::string_view profileFile) {
    const ProfileSection& section = SectionOf(type, fileOutputPrinter);
    const std::string file(profileFile);
    std::string entry = Head(section, keyword);
    // Comparing addresses works because SectionOf returns a reference into the table, not a copy.
    if (&section == &kSections[kPaperTypeSection]) {
        entry += Line("OrvidDeviceInfoDict /PaperType (" + file + ") put");
        entry += Line("(SelectMediaType " + file + ")");
        entry += Line("OrvidDeviceInfoDict /OrvidSendCommand get exec");
        entry += Line("OrvidDeviceInfoDict /StochasticAlways true put");
        entry += Line("OrvidDeviceInfoDict /OrvidScreeningType -1 put");
        entry += Line("(SelectContoneMode 1)");
        entry += Line("OrvidDeviceInfoDict /OrvidSendCommand2 get exec {} if");
        entry += Line("(SelectScreeningType Contone)");
        entry += Line("OrvidDeviceInfoDict /OrvidSendCommand3 get exec");
    } else {
        const ProfileLines& lines = kProfileLines[std::size_t(type)];
        // The mark pairs with cleartomark at the end, which drops whatever the lines between leave
        // on the operand stack.
        entry += Line("mark");
        entry += Line("OrvidDeviceInfoDict /" + std::string(lines.fileKey) + " (" + file + ") put");
        entry += Line("(" + std::string(lines.command) + " " + file + ")");
        entry += Line("OrvidDeviceInfoDict /OrvidSendCommand2 get exec");
        entry += Line("cleartomark");
    }
    // Closes the quoted value that Head opened.
    entry += "\"\n";
    entry += std::string(kEnd) + "\n";
    return entry;
}

std::optional<SectionSpan> FindSection(std::string_view text, const ProfileSection& section,
                                       std::string_view* missing) {
    const auto opener = text.find(section.opener);
    if (opener == std::string_view::npos) {
        if (missing)
            *missing = section.opener;
        return std::nullopt;
    }
    // The search starts at the opener, so an earlier closer cannot match. The span ends where the
    // closer begins, which leaves the closer outside it.
    const auto closer = text.find(section.closer, opener);
    if (closer == std::string_view::npos) {
        if (missing)
            *missing = section.closer;
        return std::nullopt;
    }
    return SectionSpan{opener, closer};
}

std::optional<std::vector<ListedEntry>> ListProfileEntries(std::string_view sectionText,
                                                           const ProfileSection& section) {
    constexpr std::size_t kMaxBody = 999;
    const auto defaultAt = sectionText.find(section.defaultKey);
    if (defaultAt == std::string_view::npos)
        return std::nullopt;
    std::vector<ListedEntry> entries;
    // Starting past the default key skips an opener line above it, which also contains the entry
    // key. A missing default key gives no result, unlike a section without profiles, which gives
    // an empty list.
    std::size_t from = defaultAt + section.defaultKey.size();
    for (;;) {
        const auto start = sectionText.find(section.entryKey, from);
        if (start == std::string_view::npos)
            break;
        // The extra one steps over the space after the key; the limit keeps substr from throwing
        // at the end of the text.
        const std::size_t bodyStart = std::min(sectionText.size(), start + section.entryKey.size() + 1);
        const auto end = sectionText.find(kEnd, bodyStart);
        if (end == std::string_view::npos)
            break;
        const std::string_view body = sectionText.substr(bodyStart, std::min(end - bodyStart, kMaxBody));
        bool names = false;
        for (const std::string_view extension : kProfileExtensions)
            names = names || body.find(extension) != std::string_view::npos;
        // Only entries that mention a profile file are listed, by the keyword before the colon;
        // other options in the section are passed over.
        if (names)
            entries.push_back({start, std::string(body.substr(0, body.find(':')))});
        from = end + kEnd.size();
    }
    return entries;
}

// The offsets must be ascending, as each removal moves the later ones down: with starts 100 and
// 300, erasing 120 characters at 100 turns 300 into 180. If an end mark is missing, entries
// already erased stay erased.
bool RemoveEntries(std::string& sectionText, std::vector<std::size_t> starts) {
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t start = starts[i];
        const auto end = sectionText.find(kEnd, start);
        if (end == std::string::npos)
            return false;
        std::size_t stop = end + kEnd.size();
        while (stop < sectionText.size() && sectionText[stop] != '\r' && sectionText[stop] != '\n')
            ++stop;
        // Takes all the line breaks that follow, so no blank line remains where the entry was.
        while (stop < sectionText.size() && (sectionText[stop] == '\r' || sectionText[stop] == '\n'))
            ++stop;
        sectionText.erase(start, stop - start);
        for (std::size_t j = i + 1; j < starts.size(); ++j)
            starts[j] -= stop - start;
    }
    return true;
}

} // namespace profplant
