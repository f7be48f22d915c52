// Shell: the open verb and the notification-area (tray) icon model. The Qt back end gives the
// tray a peer where a tray exists; headless and offscreen, the model alone serves and tests
// inject clicks.
#pragma once

#include "qp/types.h"
#include "qp/window.h"

#include <string>
#include <vector>

namespace qp {

inline constexpr DWORD NIM_ADD = 0;
inline constexpr DWORD NIM_MODIFY = 1;
inline constexpr DWORD NIM_DELETE = 2;
inline constexpr UINT NIF_MESSAGE = 1;
inline constexpr UINT NIF_ICON = 2;
inline constexpr UINT NIF_TIP = 4;

struct NOTIFYICONDATAA {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    CHAR szTip[64];
};

QP_API BOOL Shell_NotifyIconA(DWORD message, NOTIFYICONDATAA* data);

// ---- ShellExecute -----------------------------------------------------------------------------
// Results: above 32 on success, else one of these (the last error says the same in Win32 terms).
inline constexpr int SE_ERR_FNF = 2;
inline constexpr int SE_ERR_PNF = 3;
inline constexpr int SE_ERR_ACCESSDENIED = 5;
inline constexpr int SE_ERR_OOM = 8;
inline constexpr int SE_ERR_BADFORMAT = 11;
inline constexpr int SE_ERR_NOASSOC = 31;

// The verb "open" (or a null verb, its default) on a program (.EXE, .COM) starts it through
// CreateProcess with the parameters and the show command; on any other existing file or folder
// it hands the file to the open service. A relative file is found in `directory` when one is
// given, else in the current folder. Other verbs have no association here (31).
QP_API HINSTANCE ShellExecuteA(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                               int show);

namespace shell {
// The open service: a recorder appending "verb<TAB>file<TAB>parameters<TAB>show" lines to
// shell/opened.log under the machine root, or, in a desktop session, xdg-open with the host
// path. [Shell] OpenService in machine.ini ("record" or "xdg-open") chooses; without it the
// recorder serves whenever the UI runs headless (QUINTREL_UI / QP_UI), no display is set or
// xdg-open is not installed.
struct OpenedFile {
    std::string verb;
    std::string file; // full Windows path
    std::string parameters;
    int show = 0;
};
// What the recorder has written on this machine, oldest first.
QP_API std::vector<OpenedFile> OpenedFiles();
} // namespace shell

namespace shell {
struct TrayIcon {
    HWND hwnd;
    UINT id;
    UINT callbackMessage;
    HICON icon;
    std::string tip;
};
// The tray model of this process, in insertion order.
QP_API std::vector<TrayIcon> TrayIcons();
// A click as the shell reports it: posts the callback message with wParam = id and
// lParam = the mouse message (WM_LBUTTONDBLCLK 515, WM_RBUTTONDOWN 516, WM_RBUTTONUP 517).
QP_API BOOL TrayClick(HWND hwnd, UINT id, UINT mouseMessage);
} // namespace shell

} // namespace qp
