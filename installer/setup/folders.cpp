// The installer's own folders on the drive of the Windows folder: "<drive>:\HXPrinter", one
// folder per Windows installation below it, a folder per printer and the printer's installer
// folder. Every level is made when missing and hidden.
//
// A printer name becomes a folder name here and that folder is later removed with everything
// in it, so a name that could reach another folder ("\", "/", ":" or "..") or is empty gets no
// folder at all.
//
// The root carries an access list that every folder and file below inherits: the
// administrators and the system have full control, and the machine's Users group -- every
// account of the machine, the authenticated and domain users through its membership -- may
// read, write, create and delete but not change permissions or owners, for the driver writes
// per-user files below the printer folders. A root that already exists keeps its list.
#include "removal.h"
#include "setwright.h"
#include "spoolcalls.h"

#include "qp/error.h"
#include "qp/files.h"

#include <cstring>

using namespace qp;

namespace setwright {
namespace {

constexpr std::string_view kRootName = "HXPrinter";
constexpr std::string_view kWindowsPrefix = "\\QZT";
constexpr std::string_view kInstallerSuffix = " Installer";
constexpr AccessEntry kRootAccess[] = {
    {.inheritance = "OICI", .rights = "FA", .trustee = "BA"},
    {.inheritance = "OICI", .rights = "FA", .trustee = "SY"},
    {.inheritance = "OICI", .rights = "FRFWSD", .trustee = "BU"},
};

enum FolderResult : int {
    kFolderDone = 0,
    kFolderBufferTooSmall = -1,
    kFolderNotMade = -2,
    kFolderBadRequest = -3,
};

bool SafeFolderName(std::string_view name) {
    return !name.empty() && name.find_first_of("\\/:") == std::string_view::npos &&
           name.find("..") == std::string_view::npos;
}

std::string TrimTrailingBlanks(std::string_view text) {
    const std::size_t end = text.find_last_not_of(' ');
    return std::string(end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1));
}

bool MakeHidden(const std::string& folder, SECURITY_ATTRIBUTES* security = nullptr) {
    if (!CreateDirectoryA(folder.c_str(), security) && GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    const DWORD attributes = GetFileAttributesA(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    SetFileAttributesA(folder.c_str(), (attributes & ~FILE_ATTRIBUTE_DIRECTORY) | FILE_ATTRIBUTE_HIDDEN);
    return true;
}

// The folder of a kind, each level made on the way; the result code when it cannot be had.
int BuildFolder(std::string_view printer, int kind, std::string& folder) {
    if (kind < kFolderRoot || kind > kFolderInstaller)
        return kFolderBadRequest;
    char windows[MAX_PATH];
    const UINT n = GetWindowsDirectoryA(windows, sizeof windows);
    const std::string_view windowsFolder(windows, n < sizeof windows ? n : 0);
    const std::size_t drive = windowsFolder.find(":\\");
    if (drive == std::string_view::npos)
        return kFolderBadRequest;
    const std::string name = TrimTrailingBlanks(printer);
    if (kind >= kFolderPrinter && !SafeFolderName(name))
        return kFolderBadRequest;
    folder = std::string(windowsFolder.substr(0, drive + 2)) + std::string(kRootName);
    std::string rootAccess = AccessListText(kRootAccess);
    SECURITY_ATTRIBUTES rootSecurity{sizeof(SECURITY_ATTRIBUTES), rootAccess.data(), FALSE};
    if (!MakeHidden(folder, &rootSecurity))
        return kFolderNotMade;
    if (kind == kFolderRoot)
        return kFolderDone;
    folder += std::string(kWindowsPrefix) + std::string(FileNameOf(windowsFolder));
    if (!MakeHidden(folder))
        return kFolderNotMade;
    if (kind == kFolderWindows)
        return kFolderDone;
    folder += "\\" + name;
    if (!MakeHidden(folder))
        return kFolderNotMade;
    if (kind == kFolderPrinter)
        return kFolderDone;
    folder += kInstallerSuffix;
    return MakeHidden(folder) ? kFolderDone : kFolderNotMade;
}

} // namespace

std::optional<std::string> InstallerFolder(std::string_view printer, int kind) {
    std::string folder;
    if (BuildFolder(printer, kind, folder) != kFolderDone)
        return std::nullopt;
    return folder;
}

std::string_view FileNameOf(std::string_view path) {
    const std::size_t slash = path.rfind('\\');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace setwright

using namespace setwright;

int GetDriverFilesDirectory(LPCSTR printer, LPSTR buffer, DWORD size, int kind) {
    if (!buffer)
        return kFolderBadRequest;
    std::string folder;
    if (const int result = BuildFolder(printer ? printer : "", kind, folder); result != kFolderDone)
        return result;
    if (folder.size() + 1 > size)
        return kFolderBufferTooSmall;
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return kFolderDone;
}

void DeleteDriverFilesDirectory(LPCSTR printer) {
    const std::string name = printer ? printer : "";
    const auto installer = InstallerFolder(name, kFolderInstaller);
    if (installer && !RemoveTree(*installer))
        return;
    // The printer folder keeps the users' files; the levels above go only when empty.
    for (const int kind : {kFolderWindows, kFolderRoot}) {
        const auto folder = InstallerFolder(name, kind);
        if (!folder)
            return;
        RemoveDirectoryA(folder->c_str());
    }
}
