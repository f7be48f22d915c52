// Stand-in for the maker's Windows 9x installer library: the few exports the port list calls.
// It reads the install folder's SETUP.INI through the profile API; a printer's device-ID key
// finds its INF file in SETUP.INI [DEVICES], and an INF names its printer in [Printer] Name.
#include "qp/profile.h"

#include <algorithm>
#include <cstring>
#include <string>

#define HXINST_EXPORT extern "C" __attribute__((visibility("default")))

using namespace qp;

namespace {

constexpr DWORD kPrinterNameChars = 300;
constexpr DWORD kInfNameChars = MAX_PATH;
constexpr std::size_t kOsLangBytes = 20;
// The pattern of the maker's Windows 9x INF files; its third character selects the variant.
constexpr char kInfPattern[] = "HXE98*.INF";
static_assert(sizeof kInfPattern <= kOsLangBytes);

} // namespace

HXINST_EXPORT int DLL_GetKeyList(const char* ini, const char* section, char* buffer, DWORD size) {
    return int(GetPrivateProfileStringA(section, nullptr, "", buffer, size, ini));
}

HXINST_EXPORT DWORD DLL_GetPrivateProfileSection(const char* section, char* buffer, DWORD size,
                                                 const char* ini) {
    return GetPrivateProfileSectionA(section, buffer, size, ini);
}

HXINST_EXPORT void DLL_GetInstallOSLang(char* record) {
    std::memset(record, 0, kOsLangBytes);
    std::memcpy(record, kInfPattern, sizeof kInfPattern);
}

HXINST_EXPORT void DLL_GetInfFileNameDevice(const char*, const char* folder, const char* key, char* infName) {
    infName[0] = '\0';
    const std::string ini = std::string(folder) + "\\SETUP.INI";
    char inf[kInfNameChars] = {};
    if (GetPrivateProfileStringA("DEVICES", key, "", inf, sizeof inf, ini.c_str()) &&
        !std::strchr(inf, '\\')) {
        const std::string path = std::string(folder) + "\\" + inf;
        std::memcpy(infName, path.c_str(), std::min<std::size_t>(path.size() + 1, kInfNameChars));
        infName[kInfNameChars - 1] = '\0';
    }
}

HXINST_EXPORT void DLL_GetPrinterName(const char* infName, char* printerName) {
    GetPrivateProfileStringA("Printer", "Name", "", printerName, kPrinterNameChars, infName);
}

HXINST_EXPORT BOOL DLL_CheckPnPPort(const char* ini, const char* port) {
    char value[8] = {};
    return GetPrivateProfileStringA("PNPPORTS", port, "", value, sizeof value, ini) != 0;
}
