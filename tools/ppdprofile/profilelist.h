// The ICC profiles the tool offers: ICMLIST.TXT in the current folder, written once per start
// from the system colour folder through Chromwell (bound by file name), and read back filtered
// by the kind of profile shown.
#pragma once

#include <string>
#include <vector>

namespace profplant {

enum ProfileKind { kCmykProfiles = 0, kRgbProfiles = 1 };

inline constexpr const char* kProfileListFile = "ICMLIST.TXT";

// Writes ICMLIST.TXT when Chromwell loads with its four entries and knows the colour folder;
// false when it does not (the list then stays as the last run left it).
bool BuildProfileList();
// The file names of ICMLIST.TXT of a kind, in file order (CMYK: "CMYK"; RGB: "RGB" or "Lab",
// without regard to case); empty when the file cannot be read.
std::vector<std::string> ReadProfileList(ProfileKind kind);

} // namespace profplant
