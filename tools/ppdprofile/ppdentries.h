// The ICC-profile option entries of a RIP printer's description file (PPD or SPD), as text: the
// option sections they live in, the entry a profile makes, and finding, adding and removing
// entries inside a section. Nothing here touches a file; ppdfile.h does that.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace profplant {

// The entry types of the "Add to:" buttons and the remove dialog's list.
enum EntryType { kCmykSource = 0, kRgbSource = 1, kOutputProfile = 2 };

// One option section of the description file.
struct ProfileSection {
    std::string_view opener;     // "*OpenUI *TWFourCol"
    std::string_view closer;     // "*CloseUI: *TWFourCol"
    std::string_view defaultKey; // "*DefaultTWFourCol:"
    std::string_view entryKey;   // "*TWFourCol"
};

// The section of a type; type 2 is the paper type on a TIFF or PDF printer.
const ProfileSection& SectionOf(EntryType type, bool fileOutputPrinter);

// The option keyword of a profile file name: cut at the first of ".ICM", ".icm", ".ICC", ".icc"
// (searched in that order), blanks become "_" and dots "-".
std::string OptionKeyword(std::string_view profileFile);

// A profile name that may stand in the entry's PostScript strings and PPD quoted value as it is:
// not empty, no control characters and none of ( ) \ " : / that would end or escape them.
bool IsPlainProfileName(std::string_view profileFile);

// The entry text of a profile (LF line ends), for the section chosen by type and printer.
std::string ProfileOptionEntry(EntryType type, bool fileOutputPrinter, std::string_view keyword,
                               std::string_view profileFile);

// Where a section lies in a description file: the opener's start and the closer's start.
struct SectionSpan {
    std::size_t opener = 0;
    std::size_t closer = 0;
};
// Nothing when the opener, or after it the closer, is missing (`missing` names which).
std::optional<SectionSpan> FindSection(std::string_view text, const ProfileSection& section,
                                       std::string_view* missing = nullptr);

// The listed entries of a section copy: each entry's start in the copy and its option keyword.
struct ListedEntry {
    std::size_t start = 0;
    std::string keyword;
};
// Nothing when the default keyword line is missing from the section.
std::optional<std::vector<ListedEntry>> ListProfileEntries(std::string_view sectionText,
                                                           const ProfileSection& section);

// Removes the entries starting at `starts` (ascending) from the section copy: each from its
// keyword to the end of its "*End" line with every CR and LF after it. False (and the copy as
// far as it got) when an entry has no "*End".
bool RemoveEntries(std::string& sectionText, std::vector<std::size_t> starts);

} // namespace profplant
