// The RIP's four remote printer types, the guess of a shared printer's type from its name, and
// the rule that keeps copied driver files inside the local driver folder.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace remlinker {

struct RemotePrinterType {
    const char* name;        // the display and driver name
    const char* description; // the description file's base name (".PPD" on NT, ".SPD" on 9x)
};
inline constexpr std::array<RemotePrinterType, 4> kRemotePrinterTypes = {{
    {"Quintrel Mervan K1", "LWMVNK1_"},
    {"Quintrel Mervan K3", "LWMVNK3_"},
    {"Quintrel Mervan K5", "LWMVNK5_"},
    {"Quintrel PDF", "LWQNPDF_"},
}};
// The type selector lists only the first two.
inline constexpr int kListedTypes = 2;

// The type whose name equals the printer name (without regard to case), else the first of the
// best word scores; -1 when no word of the name is found in any type name.
int GuessRemotePrinterType(std::string_view printerName);

// The path of a file copied into the driver folder under `name`: nothing when the name could
// leave the folder (empty, "." or "..", a separator or a drive).
std::optional<std::string> DriverFolderTarget(std::string_view folder, std::string_view name);

} // namespace remlinker
