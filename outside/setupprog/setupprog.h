// The stand-in for the printer maker's setup program: it installs the driver package of one
// Mervan K model from the folder it runs from (its disk) and removes it again, driving the
// installer library Setwright through its exports in the order the maker's program calls them.
#pragma once

#include "setwrightlink.h"

#include "qp/types.h"

#include <string>

namespace setupprog {

// What both flows work on.
struct Package {
    std::string model;        // the driver name, "Mervan K1"
    std::string disk;         // the folder the program runs from, with a trailing "\"
    std::string inf;          // the model's INF on the disk
    std::string setupIni;     // SETUP.INI on the disk
    std::string port;         // a port chosen on the command line, or empty
    std::string helperDll;    // the Setwright named after -HELPERDLL, or empty
    bool plugAndPlay = false; // Windows 2000 and later connect the printer by Plug and Play
};

// The model's INF on the disk: "MERVK<n>.INF" for "Mervan K<n>"; empty for another name.
std::string InfName(const std::string& model);

// 0 installed; 1 failed (what was done is removed again).
int Install(const Package& package);
// 0 removed; 1 refused or failed.
int Uninstall(const Package& package);

// The files an install leaves in the installer folder's Inst2, beside SETUP.INI.
inline constexpr const char* kInst2Libraries[] = {"Setwright.dll", "Setwright5.dll", "Setwright4.dll",
                                                  "qztinst2.dll", "pyxol.dll"};

// Removes what an install put in, with the Setwright given: the whole removal, then the monitor,
// the print processor, the uninstall record and the installer folder. False when the removal
// was refused.
bool RemoveInstalled(const InstallerLibrary& setwright, const Package& package, const std::string& inst2);

} // namespace setupprog
