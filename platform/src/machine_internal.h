// The family layout of the simulated machine's Windows folders (not exported).
#pragma once

#include <string>
#include <vector>

namespace qp::machine {

// Windows texts of the well-known folders for the machine's version preset.
struct FamilyLayout {
    std::string windows; // C:\WINDOWS or C:\WINNT
    std::string system;  // SYSTEM (9x) or system32
    std::string temp;    // without the trailing "\"
    std::string color;
    std::string spool;
    std::string drivers;
    std::string inf;
    std::string fonts;
    std::string startup;
    std::vector<std::string> folders; // every folder a seeded machine has
};
FamilyLayout Layout();

} // namespace qp::machine
