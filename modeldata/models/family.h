// The description shared by the models of the HX family: what differs per model (number,
// names, resolutions, temporary-context shapes) comes in as parameters.
#pragma once

#include "mpd_database.h"

namespace mpd::models {

struct FamilyParams {
    int modelNumber;       // Drv 0x1039 and 0x103D
    const char* tableFile; // Drv 0x1042, also in the print-mode records
    int resolution;        // pixel and dot-grid resolution of the plain modes
    int inkCount;          // planes of the colour mode
    std::array<std::array<std::uint32_t, 2>, 6> shapes;
    bool hasSilentWindowId; // 0x105A is a rule-based enumeration in the first build only
};

ModelDescription DescribeFamily(const FamilyParams& p);

} // namespace mpd::models
