// Shell: the notification-area (tray) icon model. The Qt back end gives it a peer where a
// tray exists; headless and offscreen, the model alone serves and tests inject clicks.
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
