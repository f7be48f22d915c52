// Colour-resource calls of the start-up and the interpreter thread, kept minimal: the ICC
// profile list and the resource index files are written from the folders as they stand, and
// the colour operators answer "not available" until the colour library is bound.
#pragma once

#include <cstdint>

namespace ripdesk {

int WriteProfileList();       // ICMLIST.TXT in the working folder; number of profiles
int RebuildResourceIndexes(); // _EDIR_ of RESOURCE\COLREND and RESOURCE\COLSPACE
int32_t MakeCrdOperator(const char* argument);
int32_t MakeColorSpaceOperator(const char* argument);

} // namespace ripdesk
