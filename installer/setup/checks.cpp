// The installer's checks and records: which Windows runs, the maker's pre-install record, the
// driver versions of INFs and installed drivers, the old driver that must be updated first,
// running applications, mini-driver support, device ids, and the installer values the setup
// program and the dialogs pass to each other.
//
// The installer values are fixed-size slots as the setup program knows them; a text that does
// not fit its slot is refused (the slot keeps its text), since a cut port name would name
// another port.
#include "infread.h"
#include "setwright.h"
#include "spoolcalls.h"

#include "qp/error.h"
#include "qp/msgbox.h"
#include "qp/profile.h"
#include "qp/registry.h"
#include "qp/resource.h"
#include "qp/runtime.h"
#include "qp/spoolinst.h"
#include "qp/verfind.h"
#include "qp/version.h"
#include "qp/window.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace qp;

namespace setwright {
namespace {

// Answers the setup program's questions about Windows, installed drivers, INF and INI files and
// running windows, and keeps the values it passes between steps. The values live in g_Slots under
// the index SlotIndex finds in kSlots; SetSlot enforces each size, which lets DLL_GetInstValue
// copy without a size argument. Version texts from INFs, the registry and file resources go
// through VersionNumber, which turns them into plain integers. Most exports check their pointers
// first and answer with a neutral value when one is missing.
struct SlotSpec {
    int id;
    std::size_t size;
};
// Sizes include the closing zero, so the port slot holds up to 49 characters.
constexpr SlotSpec kSlots[] = {
    {kSlotDriverName, 100}, {kSlotPort, 50}, {kSlotInfPath, 260}, {kSlotSetupIni, 260}};

// Runs parallel to kSlots: the same index gives a slot's size there and its text here.
std::array<std::string, std::size(kSlots)> g_Slots;
bool g_SetupMode = false;

// The driver name is appended directly, so the closing backslash must stay.
constexpr const char* kPreInstallRoot = "Software\\Mervan\\Qzthx\\PreInstDrv\\";
constexpr const char* kOldProductVersion = "1.00.2.1";
constexpr const char* kInstallShieldClass = "InstallShield_Win";
constexpr int kInstallerVersion = 150;
constexpr std::size_t kTitleLimit = 99;
// The buffers are one byte longer than this and start zeroed, so a registry text stored without
// its zero still ends.
constexpr std::size_t kRecordText = 255;
constexpr DWORD kIniList = 1024;
constexpr DWORD kIniMessage = 1024;
constexpr DWORD kMiniDriverValue = 33;
constexpr DWORD kDriverVerText = 260;

// Gives the index shared by kSlots and g_Slots, or -1 for an unknown id, which callers must test
// before indexing.
std::ptrdiff_t SlotIndex(int id) {
    for (std::size_t i = 0; i < std::size(kSlots); ++i)
        if (kSlots[i].id == id)
            return static_cast<std::ptrdiff_t>(i);
    return -1;
}

} // namespace

InstallerOsCode GetInstallerOsCode() {
    OSVERSIONINFOA info{};
    // GetVersionExA fails unless the structure's size is set beforehand.
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExA(&info))
        return kOsOther;
    if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS)
        return kOs9x;
    if (info.dwPlatformId != VER_PLATFORM_WIN32_NT)
        return kOsOther;
    // For the NT family, 4.x gives NT 4, 5.0 gives Windows 2000, and 5.1 or 6.0 gives XP or later.
    // Anything older, such as 3.51, falls through to kOsOther.
    if (info.dwMajorVersion == 4)
        return kOsNt4;
    if (info.dwMajorVersion == 5 && info.dwMinorVersion == 0)
        return kOsWin2000;
    if (info.dwMajorVersion > 5 || (info.dwMajorVersion == 5 && info.dwMinorVersion > 0))
        return kOsXpOrLater;
    return kOsOther;
}

// Returns 0 for an unknown id, which DLL_GetInstValue uses to tell it from a slot that is merely
// empty.
std::size_t SlotSize(int id) {
    const auto at = SlotIndex(id);
    return at < 0 ? 0 : kSlots[at].size;
}

bool SetSlot(int id, std::string_view text) {
    const auto at = SlotIndex(id);
    // The added 1 is for the closing zero: 49 characters fit the port slot, 50 are refused.
    if (at < 0 || text.size() + 1 > kSlots[at].size)
        return false;
    g_Slots[at] = std::string(text);
    return true;
}

std::string Slot(int id) {
    const auto at = SlotIndex(id);
    return at < 0 ? std::string() : g_Slots[at];
}

bool SetupMode() {
    return g_SetupMode;
}

long VersionNumber(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c != '.')
            digits += c;
    return std::strtol(digits.c_str(), nullptr, 10);
}

// A file without the version text gives an empty string, which callers treat as no version.
std::string ProductVersion(const std::string& path) {
    return FileVersionText(path, "ProductVersion").value_or("");
}

} // namespace setwright

using namespace setwright;

// A refusal is not reported; the caller can notice it only by reading the slot back.
void DLL_SetInstValue(LPCSTR text, int id) {
    if (text)
        SetSlot(id, text);
}

// The buffer must hold the slot's full size, which SetSlot keeps the text within. For an unknown
// id the buffer is left untouched.
void DLL_GetInstValue(LPSTR buffer, int id) {
    if (!buffer || SlotSize(id) == 0)
        return;
    const std::string text = Slot(id);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
}

int DLL_SetSetupMode(int flag) {
    g_SetupMode = flag != 0;
    return g_SetupMode ? 1 : 0;
}

BOOL DLL_IsInstallShield(LPCSTR title) {
    if (!title)
        return FALSE;
    const std::string cut = std::string(title).substr(0, kTitleLimit);
    return FindWindowA(kInstallShieldClass, cut.c_str()) != 0 ? TRUE : FALSE;
}

BOOL DLL_IsAppRunning(LPCSTR setupIni) {
    if (!setupIni)
        return FALSE;
    std::string keys(kIniList, '\0');
    // With a null key name the call returns the section's key names, each closed by a zero. A
    // missing file or section gives n as 0, and the loop does not run.
    const DWORD n =
        GetPrivateProfileStringA("Application Window Class", nullptr, "", keys.data(), kIniList, setupIni);
    for (const char* key = keys.c_str(); key < keys.c_str() + n && *key; key += std::strlen(key) + 1) {
        // Each key's value is a window class. One existing window of any listed class is enough,
        // whatever its title.
        const std::string windowClass = ReadValue(setupIni, "Application Window Class", key, kIniList, "");
        if (!windowClass.empty() && FindWindowA(windowClass.c_str(), nullptr) != 0)
            return TRUE;
    }
    return FALSE;
}

// Adds the taskbar style to the present ones and detaches the window from its parent, since the
// style works on top-level windows.
void DLL_SetTaskbarWindow(HWND window) {
    SetWindowLongA(window, GWL_EXSTYLE,
                   GetWindowLongA(window, GWL_EXSTYLE) | static_cast<LONG>(WS_EX_APPWINDOW));
    SetParent(window, 0);
}

// Returns the number of characters copied, without the closing zero; 0 stands for a missing entry,
// an empty one or a bad argument.
int GetDevIDFromIni(LPCSTR driver, LPSTR buffer, int size, LPCSTR setupIni) {
    if (!driver || !buffer || size <= 0 || !setupIni)
        return 0;
    return static_cast<int>(
        GetPrivateProfileStringA("Device ID", driver, "", buffer, static_cast<DWORD>(size), setupIni));
}

// Kind 1 reads the W2K section and 2 the XP section; other kinds are refused before they can index
// the table. The buffer must hold 33 bytes. A missing entry leaves "NotFound" in it, while an
// empty value counts as support.
BOOL IsMiniDriverSupport(LPCSTR driver, int, LPCSTR setupIni, int kind, LPSTR buffer) {
    static constexpr const char* kSections[] = {"W2K Mini Driver Support", "XP Mini Driver Support"};
    if (kind < 1 || kind > 2 || !driver || !setupIni || !buffer)
        return FALSE;
    GetPrivateProfileStringA(kSections[kind - 1], driver, "NotFound", buffer, kMiniDriverValue, setupIni);
    return EqualNoCase(buffer, "NotFound") ? FALSE : TRUE;
}

int DLL_IsPreinstalled(LPCSTR driver, DWORD* version, DWORD* minimumInstaller, LPSTR sourcePath,
                       DWORD sourcePathSize) {
    if (!driver || !version || !minimumInstaller || !sourcePath)
        return 0;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kPreInstallRoot) + driver).c_str(), 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return 0;
    // The size is taken by value because RegQueryValueExA overwrites it; each read thus starts
    // with its own full size.
    const auto read = [&](const char* name, void* out, DWORD size) {
        return RegQueryValueExA(key, name, nullptr, nullptr, static_cast<LPBYTE>(out), &size) ==
               ERROR_SUCCESS;
    };
    char destInf[kRecordText + 1] = {}, driverVer[kRecordText + 1] = {};
    int result = 0;
    // Gives 1 when all four values can be read. The outputs are filled along the way, so after a 0
    // some may already have changed.
    if (read("DestInfName", destInf, kRecordText) && read("DriverVer", driverVer, kRecordText) &&
        read("DriverRequiredMinimumInstallerVer", minimumInstaller, sizeof(DWORD))) {
        result = read("ModuleSrcPath", sourcePath, sourcePathSize) ? 1 : 0;
        if (const char* comma = std::strchr(driverVer, ','))
            *version = static_cast<DWORD>(VersionNumber(comma + 1));
    }
    RegCloseKey(key);
    return result;
}

// Deletes three values and leaves the key with the rest. With DestInfName gone, DLL_IsPreinstalled
// answers 0 for this driver. Values that are already missing do no harm.
void DLL_DelPreinstInfo(LPCSTR driver) {
    if (!driver)
        return;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kPreInstallRoot) + driver).c_str(), 0, KEY_ALL_ACCESS,
                      &key) != ERROR_SUCCESS)
        return;
    for (const char* value : {"DisplayEULA", "SetDefaultPrinter", "DestInfName"})
        RegDeleteValueA(key, value);
    RegCloseKey(key);
}

int DLL_GetMyInstVesion() {
    return kInstallerVersion;
}

int DLL_GetDriverVersionFromInf(LPCSTR infPath) {
    if (!infPath)
        return -1;
    const std::string text = ReadValue(infPath, "Version", "DriverVer", kDriverVerText, "NO VERSION");
    const std::size_t comma = text.find(',');
    if (EqualNoCase(text, "NO VERSION") || comma == std::string::npos)
        return -1;
    return static_cast<int>(VersionNumber(text.substr(comma + 1, text.find(',', comma + 1) - comma - 1)));
}

// Reports the product version of the driver's newest record at or above minimumVersion. The result
// is 0 when that record names no config file, and -1 when the file has no product version or no
// record matches; *versionFound tells the last two apart, as it stays 0 without a match.
int DLL_GetDriverVersionFromUI(LPCSTR driver, DWORD minimumVersion, DWORD* versionFound) {
    if (!driver || !versionFound || minimumVersion == 0)
        return -1;
    *versionFound = 0;
    int result = -1;
    const auto drivers = InstalledDrivers();
    for (const DRIVER_INFO_3A& d : drivers.All()) {
        // Each accepted record must beat the version found so far, so with versions 3 and 2 the 3
        // wins in either order, and the first of equal records stays.
        if (!d.pName || !EqualNoCase(d.pName, driver) || d.cVersion < minimumVersion ||
            d.cVersion <= *versionFound)
            continue;
        if (!d.pConfigFile || !*d.pConfigFile) {
            result = 0;
        } else {
            const std::string product = ProductVersion(d.pConfigFile);
            result = product.empty() ? -1 : static_cast<int>(VersionNumber(product));
        }
        *versionFound = d.cVersion;
    }
    return result;
}

// Compares the text exactly, so another spelling of the same version does not match.
int IsProductVersion40(LPCSTR path) {
    return path && ProductVersion(path) == kOldProductVersion ? 1 : 0;
}

// Judges a driver by its data file; a record without one is not taken for the old version.
int IsV40(const DRIVER_INFO_3A* driver) {
    return driver && driver->pDataFile ? IsProductVersion40(driver->pDataFile) : 0;
}

// Collects the names of installed drivers whose data file has the old product version, one after
// another with their zeros, and closes the list with an extra zero. The user is warned about each
// in turn, as the message box waits for an answer. Returns 1 when at least one was found.
int VersoinCheckV40(LPSTR names, LPCSTR setupIni) {
    if (!names)
        return 0;
    char* out = names;
    const auto drivers = InstalledDrivers();
    for (const DRIVER_INFO_3A& driver : drivers.All()) {
        if (!IsV40(&driver) || !driver.pName)
            continue;
        const std::size_t length = std::strlen(driver.pName);
        std::memcpy(out, driver.pName, length + 1);
        out += length + 1;
        const std::string title =
            setupIni ? ReadValue(setupIni, "strings", "UPDATE_TITLE", kIniMessage, "") : "";
        const std::string format =
            setupIni ? ReadValue(setupIni, "strings", "UPDATE_MSG", kIniMessage, "") : "";
        // The message names the driver up to three times; any other conversion is shown as written.
        std::string message;
        int used = 0;
        // The text is expanded by hand because it comes from the INI file: "Update %s (%d)" for K1
        // reads "Update K1 (%d)". A fourth %s stays as it is.
        for (std::size_t at = 0; at < format.size(); ++at) {
            if (format[at] == '%' && at + 1 < format.size() && format[at + 1] == 's' && used < 3) {
                message += driver.pName;
                ++used;
                ++at;
            } else {
                message += format[at];
            }
        }
        MessageBoxA(0, message.c_str(), title.c_str(), MB_ICONWARNING | MB_OK);
    }
    *out = '\0';
    return out != names ? 1 : 0;
}
