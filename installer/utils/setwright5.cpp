// Setwright5's spooler, colour and INF-store exports: the default printer by winspool's
// ordinals, a driver version with its unused files, the OEM INF copies and their removal, colour
// profiles, and file installation from an INF section.
//
// DelInfFiles removes the model's folder below the printer-driver folder by a name taken from
// INFs in the store, which any installer may have put there: the name must be one plain folder
// name, and the removal deletes links as links and never enters them.
#include "infcopy.h"
#include "infread.h"
#include "modelline.h"
#include "setutils.h"
#include "setwright.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/module.h"
#include "qp/mscms.h"
#include "qp/profile.h"
#include "qp/runtime.h"
#include "qp/setupapi.h"
#include "qp/spooldrivers.h"
#include "qp/spoolsetup.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

using namespace qp;

namespace {

constexpr std::size_t kModelKeysRead = 512;
constexpr DWORD kDriverVersion3Files = DPD_DELETE_UNUSED_FILES | DPD_DELETE_SPECIFIC_VERSION;

using GetDefaultPrinterFn = BOOL (*)(LPSTR, LPDWORD);
using SetDefaultPrinterFn = BOOL (*)(LPCSTR);
using SetupUninstallOEMInfFn = BOOL (*)(LPCSTR, DWORD, LPVOID);

std::string Join(std::string_view folder, std::string_view name) {
    return fmt("%.*s\\%.*s", int(folder.size()), folder.data(), int(name.size()), name.data());
}

bool IsLink(const std::string& windowsPath) {
    std::error_code error;
    const std::filesystem::path host = MapPath(windowsPath);
    return host.empty() || std::filesystem::is_symlink(std::filesystem::symlink_status(host, error));
}

void MakeNormal(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesA(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
}

// Deletes a folder with everything in it; a link is removed as the link. True when it is gone.
bool RemoveFolderTree(const std::string& folder) {
    if (IsLink(folder))
        return false;
    WIN32_FIND_DATAA entry{};
    const HANDLE find = FindFirstFileA(Join(folder, "*.*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    bool all = true;
    do {
        const std::string_view name = entry.cFileName;
        if (name == "." || name == "..")
            continue;
        const std::string path = Join(folder, name);
        if (IsLink(path)) {
            std::error_code error;
            all = std::filesystem::remove(MapPath(path), error) && all;
        } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            all = RemoveFolderTree(path) && all;
        } else {
            MakeNormal(path);
            all = DeleteFileA(path.c_str()) && all;
        }
    } while (FindNextFileA(find, &entry));
    FindClose(find);
    return all && RemoveDirectoryA(folder.c_str());
}

// A model folder's name is one plain name: nothing that reaches beside or above the folder.
bool PlainFolderName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find("..") == std::string_view::npos &&
           name.find_first_of("\\/:*?") == std::string_view::npos;
}

std::string PrinterDriverFolder() {
    char folder[MAX_PATH] = {};
    DWORD size = sizeof folder;
    return GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), size, &size)
               ? folder
               : "";
}

// Whether the INF is a printer INF whose models section names the driver as a quoted key.
bool NamesDriver(const std::string& inf, std::string_view driver) {
    if (!Is_Valid_InfFile(inf.c_str()))
        return false;
    char section[MAX_PATH] = {};
    if (!setwright::FindInfModelSection(inf.c_str(), nullptr, setwright::kModelsSection, section,
                                        sizeof section))
        return false;
    std::vector<char> keys(kModelKeysRead, '\0');
    GetPrivateProfileStringA(section, nullptr, "", keys.data(), DWORD(keys.size()), inf.c_str());
    const std::string quoted = "\"" + std::string(driver) + "\"";
    for (const char* key = keys.data(); *key; key += std::string_view(key).size() + 1)
        if (quoted == key)
            return true;
    return false;
}

void RemoveModelFolder(const std::string& inf) {
    const auto id = setutils::BareId(inf.c_str());
    const std::string driverFolder = PrinterDriverFolder();
    if (!id || !PlainFolderName(*id) || driverFolder.empty())
        return;
    if (RemoveFolderTree(Join(driverFolder, *id)))
        return;
    std::string underscored = *id;
    for (char& c : underscored)
        if (c == '-')
            c = '_';
    RemoveFolderTree(Join(driverFolder, underscored));
}

bool UninstallFromStore(const std::string& name) {
    Library setupapi((SystemDirectory() + "\\setupapi.dll").c_str());
    const auto uninstall = setupapi.proc<SetupUninstallOEMInfFn>("SetupUninstallOEMInfA");
    return uninstall && uninstall(name.c_str(), SUOI_FORCEDELETE, nullptr);
}

void DeleteNormalised(const std::string& path) {
    MakeNormal(path);
    DeleteFileA(path.c_str());
}

} // namespace

BOOL DLL_GetDefaultPrinter5(LPSTR buffer, DWORD* size) {
    Library winspool("winspool.drv");
    const auto get =
        winspool.proc<GetDefaultPrinterFn>(QP_MAKEINTRESOURCEA(WINSPOOL_ORDINAL_GET_DEFAULT_PRINTER));
    return get ? get(buffer, size) : FALSE;
}

BOOL DLL_SetDefaultPrinter5(LPCSTR printer) {
    Library winspool("winspool.drv");
    const auto set =
        winspool.proc<SetDefaultPrinterFn>(QP_MAKEINTRESOURCEA(WINSPOOL_ORDINAL_SET_DEFAULT_PRINTER));
    return set ? set(printer) : FALSE;
}

BOOL DeletePrinterDriver5(LPCSTR driver, DWORD version) {
    return DeletePrinterDriverExA(nullptr, nullptr, const_cast<LPSTR>(driver), kDriverVersion3Files, version);
}

void DelInfFiles(LPCSTR driver) {
    if (!driver)
        return;
    char windows[MAX_PATH] = {};
    if (!GetSystemWindowsDirectoryA(windows, sizeof windows))
        return;
    const std::string infFolder = Join(windows, "inf");
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry{};
    const HANDLE find = FindFirstFileA(Join(infFolder, "OEM*.inf").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do
            names.emplace_back(entry.cFileName);
        while (FindNextFileA(find, &entry));
        FindClose(find);
    }
    for (const std::string& name : names) {
        const std::string inf = fmt("%s\\%s", infFolder.c_str(), name.c_str());
        if (!NamesDriver(inf, driver))
            continue;
        RemoveModelFolder(inf);
        if (UninstallFromStore(name))
            continue;
        DeleteNormalised(inf);
        DeleteNormalised(inf.substr(0, inf.size() - 3) + "pnf");
    }
}

DWORD DLL_GetICMProfile(LPCSTR ini, LPCSTR section, LPSTR buffer, DWORD size) {
    return GetPrivateProfileStringA(section, nullptr, "", buffer, size, ini);
}

BOOL DLL_GetCopyColorDirectory(LPSTR buffer, DWORD size) {
    return GetColorDirectoryA(nullptr, buffer, &size);
}

BOOL DLL_InstColorProfile(LPCSTR profile) {
    return InstallColorProfileA(nullptr, profile);
}

BOOL DLL_AssociateColorProfile(LPCSTR profile, LPCSTR printer) {
    return AssociateColorProfileWithDeviceA(nullptr, profile, printer);
}

BOOL DLL_CopyOEMINFEx(LPCSTR inf, DWORD copyStyle) {
    char destination[MAX_PATH] = {};
    return SetupCopyOEMInfA(inf, nullptr, SPOST_PATH, copyStyle, destination, sizeof destination, nullptr,
                            nullptr);
}

// The OEM copy replaces a store copy only with a newer INF.
BOOL DLL_CopyOEMINF(LPCSTR inf) {
    return DLL_CopyOEMINFEx(inf, SP_COPY_FORCE_NEWER);
}

int DLL_CopyInfCopyNT5(LPCSTR inf, LPCSTR section, LPCSTR sourceRoot) {
    return setutils::CopyInfSection(inf, section, sourceRoot, true);
}
