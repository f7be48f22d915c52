// Special folders, printer commands and help. The folders are the user's "Shell Folders" values
// (the machine preset seeds the 9x or the NT profile layout); printer-queue opens and help
// requests go to the open service like the open verb's files, so tests read them back from the
// same record.
#include "qp/error.h"
#include "qp/files.h"
#include "qp/process.h"
#include "qp/registry.h"
#include "qp/shelllink.h"
#include "qp/spool.h"
#include "shell_internal.h"

#include <cstring>
#include <string>

namespace qp {

namespace {

constexpr const char* kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr DWORD kInvalidPrinterName = 1801;
constexpr DWORD kNotSupported = 50;

struct SpecialFolder {
    int csidl;
    const char* value;
};
constexpr SpecialFolder kFolders[] = {
    {CSIDL_PROGRAMS, "Programs"},
    {CSIDL_STARTUP, "Startup"},
    {CSIDL_STARTMENU, "Start Menu"},
    {CSIDL_DESKTOPDIRECTORY, "Desktop"},
};

// The help file's full path, or empty (last error 2) when there is no such file.
std::string ExistingFile(LPCSTR file) {
    DWORD error = 0;
    const std::string full = file && *file ? NormalizeWindowsPath(file, &error) : std::string();
    if (full.empty() || GetFileAttributesA(full.c_str()) == INVALID_FILE_ATTRIBUTES) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return {};
    }
    return full;
}

bool HelpRequest(const char* verb, LPCSTR file, UINT command, std::uintptr_t data) {
    const std::string full = ExistingFile(file);
    if (full.empty())
        return false;
    const std::string parameters = std::to_string(command) + " " + std::to_string(data);
    return shell::detail::OpenService(verb, full, parameters, SW_SHOWNORMAL, true);
}

} // namespace

BOOL SHGetSpecialFolderPathA(HWND, LPSTR path, int csidl, BOOL create) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (const SpecialFolder& f : kFolders) {
        if (f.csidl != csidl)
            continue;
        const std::string folder = RegReadString(HKEY_CURRENT_USER, kShellFolders, f.value);
        if (folder.empty() || folder.size() >= MAX_PATH) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
        if (create && GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES &&
            !CreateDirectoryA(folder.c_str(), nullptr))
            return FALSE;
        std::memcpy(path, folder.c_str(), folder.size() + 1);
        return TRUE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

BOOL SHInvokePrinterCommandA(HWND, UINT action, LPCSTR printer, LPCSTR, BOOL) {
    if (action != PRINTACTION_OPEN) {
        SetLastError(kNotSupported);
        return FALSE;
    }
    if (!printer || !*printer || !spool::Printer(printer)) {
        SetLastError(kInvalidPrinterName);
        return FALSE;
    }
    return shell::detail::OpenService("printer-open", printer, "", SW_SHOWNORMAL, false);
}

BOOL WinHelpA(HWND, LPCSTR helpFile, UINT command, ULONG_PTR data) {
    if (command == HELP_QUIT)
        return TRUE;
    return HelpRequest("WinHelp", helpFile, command, data);
}

HWND HtmlHelpA(HWND owner, LPCSTR helpFile, UINT command, DWORD_PTR data) {
    // The help viewer is outside the machine: the caller's window stands for it.
    return HelpRequest("HtmlHelp", helpFile, command, data) ? (owner ? owner : HWND(1)) : HWND(0);
}

} // namespace qp
