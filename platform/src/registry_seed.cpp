// The registry layout a freshly seeded machine of each family starts with: the version keys,
// the user's Shell Folders, the spooler's and device trees' roots. The UI language value under
// Software\Norvale is deliberately absent, so first-run code paths are exercised.
#include "qp/error.h"
#include "qp/machine.h"
#include "qp/registry.h"
#include "qp/version.h"

#include "machine_internal.h"

#include <string>
#include <vector>

namespace qp {
namespace {

// key and name are bare pointers, so they must outlive the vector and are string literals in the
// layout below; computed text goes into value, which owns its copy. With a null name, value is
// ignored.
struct SeedValue {
    HKEY root;
    const char* key;
    const char* name; // null: the key only
    std::string value;
};

// Cuts at the last backslash and drops it: "C:\A\B" gives "C:\A". Text without a backslash comes
// back unchanged.
std::string ParentOf(const std::string& windowsPath) {
    const auto cut = windowsPath.rfind('\\');
    return cut == std::string::npos ? windowsPath : windowsPath.substr(0, cut);
}

// The profile folder: the Startup path up to its "\Start Menu" or "\AppData".
std::string ProfileOf(const std::string& startup) {
    for (const char* marker : {"\\AppData", "\\Start Menu"})
        if (const auto at = startup.find(marker); at != std::string::npos)
            return startup.substr(0, at);
    return startup;
}

std::vector<SeedValue> Layout(bool nineX, const machine::FamilyLayout& l, const MachineVersion& v) {
    // Startup sits inside Programs, which sits inside Start Menu, so two steps up from the one
    // configured path give the other two folders.
    const std::string programs = ParentOf(l.startup);
    const std::string startMenu = ParentOf(programs);
    // The 9x layout has no separate profile folder here: the Windows folder takes its place, so
    // Desktop becomes a child of it.
    const std::string profile = nineX ? l.windows : ProfileOf(l.startup);
    const char* shellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
    const std::string version = std::to_string(v.major) + "." + std::to_string(v.minor);
    std::vector<SeedValue> seed = {
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir",
         "C:\\Program Files"},
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "SystemRoot", l.windows},
        {HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers", nullptr, {}},
        {HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors", nullptr, {}},
        {HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Class", nullptr, {}},
        {HKEY_CURRENT_USER, shellFolders, "Startup", l.startup},
        {HKEY_CURRENT_USER, shellFolders, "Programs", programs},
        {HKEY_CURRENT_USER, shellFolders, "Start Menu", startMenu},
        {HKEY_CURRENT_USER, shellFolders, "Desktop", profile + "\\Desktop"},
        {HKEY_CURRENT_USER, "Environment", "TEMP", l.temp},
        {HKEY_CURRENT_USER, "Environment", "TMP", l.temp},
        {HKEY_USERS, ".DEFAULT\\Software", nullptr, {}},
    };
    // The 9x branch joins the version into one value, so 4, 10 and 1998 give "4.10.1998". The
    // other branch splits it, so 5, 1 and 2600 give "5.1" and "2600". The device tree root differs
    // as well.
    if (nineX) {
        seed.push_back({HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "VersionNumber",
                        version + "." + std::to_string(v.build)});
        seed.push_back({HKEY_LOCAL_MACHINE, "Enum", nullptr, {}});
    } else {
        seed.push_back({HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                        "CurrentVersion", version});
        seed.push_back({HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                        "CurrentBuildNumber", std::to_string(v.build)});
        seed.push_back(
            {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "SystemRoot", l.windows});
        seed.push_back({HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum", nullptr, {}});
        seed.push_back(
            {HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager", nullptr, {}});
    }
    return seed;
}

// The constant exists to run its initializer, which registers the hook during static
// initialization. Nothing here can be named from outside, so the seed depends on this object being
// linked in. The family and version are read when the hook runs, not when it is registered.
const bool g_registered = [] {
    machine::RegisterSeedHook([](std::string_view) {
        const bool nineX = IsWin9x();
        for (const auto& entry : Layout(nineX, machine::Layout(), CurrentVersion())) {
            // A key that cannot be created is skipped and the remaining entries are still seeded.
            HKEY key = nullptr;
            if (RegCreateKeyExA(entry.root, entry.key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr) != ERROR_SUCCESS)
                continue;
            if (entry.name)
                RegWriteString(key, "", entry.name, entry.value);
            RegCloseKey(key);
        }
    });
    return true;
}();

} // namespace
} // namespace qp
