// Shell links, special folders, printer commands and help. A shortcut is made and read through
// the shell-link object (CoCreateInstance of CLSID_ShellLink, then IShellLinkA and its
// IPersistFile); on this machine a ".lnk" file is an INI text with one [QuintrelShortcut]
// section (Target, Arguments, WorkingDirectory, Description, IconLocation, ShowCmd), so only our
// own programs read it, and a real Windows shortcut is not readable here. The Startup and
// Programs folders are the user's "Shell Folders" values that the machine preset seeds. Printer
// queue opens and help requests reach the shell's open service (shell/opened.log in tests).
#pragma once

#include "qp/com.h"
#include "qp/files.h"
#include "qp/types.h"

#include <optional>
#include <string>
#include <string_view>

namespace qp {

using LPCOLESTR = const WCHAR*;
using LPOLESTR = WCHAR*;

// ---- shell link ---------------------------------------------------------------------------------
inline constexpr DWORD SLGP_SHORTPATH = 0x1;
inline constexpr DWORD SLGP_UNCPRIORITY = 0x2;
inline constexpr DWORD SLGP_RAWPATH = 0x4;
inline constexpr DWORD SLR_NO_UI = 0x1;
inline constexpr DWORD SLR_UPDATE = 0x4;
inline constexpr DWORD STGM_READ = 0x0;

// Text getters copy at most n - 1 characters and end the text; they give E_INVALIDARG for a
// null buffer or n <= 0. GetPath's find data, when given, gets the target's file name and
// attributes. Short and long forms of a path are the same on this machine.
class IShellLinkA : public IUnknown {
public:
    virtual HRESULT GetPath(LPSTR file, int n, WIN32_FIND_DATAA* data, DWORD flags) = 0;
    virtual HRESULT SetPath(LPCSTR file) = 0;
    virtual HRESULT GetArguments(LPSTR args, int n) = 0;
    virtual HRESULT SetArguments(LPCSTR args) = 0;
    virtual HRESULT GetDescription(LPSTR text, int n) = 0;
    virtual HRESULT SetDescription(LPCSTR text) = 0;
    virtual HRESULT GetWorkingDirectory(LPSTR dir, int n) = 0;
    virtual HRESULT SetWorkingDirectory(LPCSTR dir) = 0;
    virtual HRESULT GetIconLocation(LPSTR path, int n, int* index) = 0;
    virtual HRESULT SetIconLocation(LPCSTR path, int index) = 0;
    virtual HRESULT GetShowCmd(int* show) = 0;
    virtual HRESULT SetShowCmd(int show) = 0;
    // No user interface is ever shown: S_OK when the target exists, S_FALSE when it does not.
    virtual HRESULT Resolve(HWND owner, DWORD flags) = 0;

protected:
    ~IShellLinkA() = default;
};

class IPersistFile : public IUnknown {
public:
    virtual HRESULT GetClassID(CLSID* clsid) = 0;
    // S_OK while the fields changed since the last Load or Save, else S_FALSE.
    virtual HRESULT IsDirty() = 0;
    // E_FAIL for a missing file or one without the [QuintrelShortcut] section.
    virtual HRESULT Load(LPCOLESTR file, DWORD mode) = 0;
    // A null name saves to the file last loaded or saved. The file is replaced whole.
    virtual HRESULT Save(LPCOLESTR file, BOOL remember) = 0;
    virtual HRESULT SaveCompleted(LPCOLESTR file) = 0;
    // The name last loaded or saved, valid while the object lives; null and S_FALSE before any.
    virtual HRESULT GetCurFile(LPCOLESTR* file) = 0;

protected:
    ~IPersistFile() = default;
};

extern QP_API const CLSID CLSID_ShellLink;
extern QP_API const IID IID_IShellLinkA;
extern QP_API const IID IID_IPersistFile;

namespace shell {
// A shortcut's fields as its file holds them.
struct Shortcut {
    std::string target; // Windows path
    std::string arguments;
    std::string workingDirectory;
    std::string description;
    std::string iconLocation; // "path,index" as stored
    int showCmd = 1;          // SW_SHOWNORMAL
};
// The fields of a shortcut file (Windows path), or nullopt when it is not one of ours.
QP_API std::optional<Shortcut> ReadShortcut(std::string_view windowsPath);
// True when the name ends in ".lnk" (any case).
QP_API bool IsShortcutName(std::string_view name);
} // namespace shell

// ---- special folders ----------------------------------------------------------------------------
inline constexpr int CSIDL_PROGRAMS = 0x0002;
inline constexpr int CSIDL_STARTUP = 0x0007;
inline constexpr int CSIDL_STARTMENU = 0x000b;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;

// The folder's "Shell Folders" value into a MAX_PATH buffer; with `create` the folder is made
// when missing. FALSE for an unknown id or a missing value.
QP_API BOOL SHGetSpecialFolderPathA(HWND owner, LPSTR path, int csidl, BOOL create);

// ---- printer commands ---------------------------------------------------------------------------
inline constexpr UINT PRINTACTION_OPEN = 0;
inline constexpr UINT PRINTACTION_PROPERTIES = 1;

// PRINTACTION_OPEN on an installed printer hands "printer-open" with the printer's name to the
// open service and gives TRUE; an unknown printer gives FALSE with 1801 (invalid printer name);
// other actions give FALSE with 50 (not supported).
QP_API BOOL SHInvokePrinterCommandA(HWND owner, UINT action, LPCSTR printer, LPCSTR extra, BOOL modal);

// ---- help ---------------------------------------------------------------------------------------
inline constexpr UINT HELP_CONTEXT = 0x0001;
inline constexpr UINT HELP_QUIT = 0x0002;
inline constexpr UINT HELP_CONTENTS = 0x0003;
inline constexpr UINT HELP_FINDER = 0x000b;
inline constexpr UINT HH_DISPLAY_TOPIC = 0x0000;

// A help request reaches the open service as verb "WinHelp" or "HtmlHelp", the help file's
// full path and the parameters "<command> <data>" in decimal. HELP_QUIT closes nothing and
// gives TRUE without a request. A missing help file gives FALSE (WinHelp) or null (HtmlHelp),
// with 2.
QP_API BOOL WinHelpA(HWND owner, LPCSTR helpFile, UINT command, ULONG_PTR data);
QP_API HWND HtmlHelpA(HWND owner, LPCSTR helpFile, UINT command, DWORD_PTR data);

} // namespace qp
