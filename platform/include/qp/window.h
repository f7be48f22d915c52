// Window system: classes and windows, the machine-wide window directory, per-thread message
// queues, posted and sent messages within and across processes, registered messages, global
// atoms, timers and the session-end messages.
//
// HWNDs are machine-wide 32-bit ids handed out by the directory (windows/ under the machine
// root), so a handle found by FindWindowA in another process can be posted to. Messages carry
// only integers across processes; pointer parameters mean something in-process only.
#pragma once

#include "qp/process.h"
#include "qp/types.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qp {

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);

// ---- errors of this layer ----
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr DWORD ERROR_CONTROL_ID_NOT_FOUND = 1421;
inline constexpr DWORD ERROR_INVALID_INDEX = 1413;
inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;

// ---- window messages ----
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr WPARAM WA_INACTIVE = 0;
inline constexpr WPARAM WA_ACTIVE = 1;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETREDRAW = 0x000B;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUERYENDSESSION = 0x0011;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_QUERYOPEN = 0x0013;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_ENDSESSION = 0x0016;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_WININICHANGE = 0x001A;
inline constexpr UINT WM_SETTINGCHANGE = WM_WININICHANGE;
inline constexpr UINT WM_ACTIVATEAPP = 0x001C;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_MOUSEACTIVATE = 0x0021;
inline constexpr UINT WM_GETMINMAXINFO = 0x0024;
inline constexpr UINT WM_NEXTDLGCTL = 0x0028;
inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_MEASUREITEM = 0x002C;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_CONTEXTMENU = 0x007B;
inline constexpr UINT WM_GETICON = 0x007F;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_GETDLGCODE = 0x0087;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSCHAR = 0x0106;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_HSCROLL = 0x0114;
inline constexpr UINT WM_VSCROLL = 0x0115;
inline constexpr UINT WM_INITMENU = 0x0116;
inline constexpr UINT WM_INITMENUPOPUP = 0x0117;
inline constexpr UINT WM_MENUSELECT = 0x011F;
inline constexpr UINT WM_ENTERIDLE = 0x0121;
inline constexpr UINT WM_CTLCOLORDLG = 0x0136;
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr UINT WM_CAPTURECHANGED = 0x0215;
inline constexpr UINT WM_DEVICECHANGE = 0x0219;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// ShowWindow commands: SW_HIDE .. SW_RESTORE come with qp/process.h.
inline constexpr int SW_NORMAL = 1;
// WM_SHOWWINDOW's lParam for the owned pop-ups an owner's minimise hides and its restore shows.
inline constexpr LPARAM SW_PARENTCLOSING = 1;
inline constexpr LPARAM SW_PARENTOPENING = 3;

// WM_SIZE kinds.
inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;

// WM_SYSCOMMAND codes.
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
inline constexpr WPARAM SC_MAXIMIZE = 0xF030;
inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM SC_RESTORE = 0xF120;

// ---- window styles ----
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_DLGFRAME = 0x00400000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_HSCROLL = 0x00100000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
inline constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
inline constexpr DWORD WS_POPUPWINDOW = 0x80880000;
inline constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
inline constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000;

inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

// GetWindowLong / SetWindowLong indexes.
inline constexpr int GWL_WNDPROC = -4;
inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWLP_HINSTANCE = -6;
inline constexpr int GWLP_HWNDPARENT = -8;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWL_USERDATA = -21;
inline constexpr int GWLP_USERDATA = -21;
inline constexpr int GWL_ID = -12;
inline constexpr int GWLP_ID = -12;
inline constexpr int DWLP_MSGRESULT = 0;
inline constexpr int GCL_HICON = -14;
inline constexpr int GCLP_HICON = -14;

// GetWindow relations.
inline constexpr UINT GW_HWNDFIRST = 0;
inline constexpr UINT GW_HWNDLAST = 1;
inline constexpr UINT GW_HWNDNEXT = 2;
inline constexpr UINT GW_HWNDPREV = 3;
inline constexpr UINT GW_OWNER = 4;
inline constexpr UINT GW_CHILD = 5;

// SetWindowPos.
inline constexpr HWND HWND_TOP = 0;
inline constexpr HWND HWND_BOTTOM = 1;
inline constexpr HWND HWND_TOPMOST = 0xFFFFFFFFu;   // (HWND)-1
inline constexpr HWND HWND_NOTOPMOST = 0xFFFFFFFEu; // (HWND)-2
inline constexpr HWND HWND_BROADCAST = 0xFFFFu;
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;

// PeekMessage.
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;

// SendMessageTimeout.
inline constexpr UINT SMTO_NORMAL = 0x0000;
inline constexpr UINT SMTO_BLOCK = 0x0001;
inline constexpr UINT SMTO_ABORTIFHUNG = 0x0002;

// WM_ENDSESSION lParam.
inline constexpr LPARAM ENDSESSION_LOGOFF = static_cast<LPARAM>(0x80000000u);

// Class styles.
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};
struct WNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
};
struct CREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
struct WINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int x;
    int y;
    int cx;
    int cy;
    UINT flags;
};
// WINDOWPLACEMENT: 44 bytes, stored as an INI struct key by the console.
struct WINDOWPLACEMENT {
    UINT length;
    UINT flags;
    UINT showCmd;
    POINT ptMinPosition;
    POINT ptMaxPosition;
    RECT rcNormalPosition;
};
static_assert(sizeof(WINDOWPLACEMENT) == 44);

// ---- classes and windows ----
QP_API ATOM RegisterClassA(const WNDCLASSA* wc);
QP_API ATOM RegisterClassExA(const WNDCLASSEXA* wc);
QP_API BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);
QP_API BOOL GetClassInfoA(HINSTANCE instance, LPCSTR className, WNDCLASSA* out);
QP_API HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y, int cx,
                            int cy, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
inline HWND CreateWindowA(LPCSTR className, LPCSTR title, DWORD style, int x, int y, int cx, int cy,
                          HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    return CreateWindowExA(0, className, title, style, x, y, cx, cy, parent, menu, instance, param);
}
QP_API BOOL DestroyWindow(HWND hwnd);
QP_API BOOL IsWindow(HWND hwnd);
QP_API BOOL IsWindowVisible(HWND hwnd);
QP_API BOOL IsWindowEnabled(HWND hwnd);
QP_API BOOL IsIconic(HWND hwnd);
QP_API BOOL IsChild(HWND parent, HWND hwnd);
QP_API BOOL ShowWindow(HWND hwnd, int cmd);
QP_API BOOL EnableWindow(HWND hwnd, BOOL enable);
QP_API BOOL SetWindowTextA(HWND hwnd, LPCSTR text);
QP_API int GetWindowTextA(HWND hwnd, LPSTR buf, int n);
QP_API int GetWindowTextLengthA(HWND hwnd);
QP_API int GetClassNameA(HWND hwnd, LPSTR buf, int n);
QP_API LONG GetWindowLongA(HWND hwnd, int index);
QP_API LONG SetWindowLongA(HWND hwnd, int index, LONG value);
QP_API LONG_PTR GetWindowLongPtrA(HWND hwnd, int index);
QP_API LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);
QP_API DWORD GetClassLongA(HWND hwnd, int index);
QP_API DWORD SetClassLongA(HWND hwnd, int index, LONG value);
QP_API HWND GetParent(HWND hwnd);
QP_API HWND SetParent(HWND hwnd, HWND parent);
QP_API HWND GetWindow(HWND hwnd, UINT relation);
QP_API HWND GetDesktopWindow();
QP_API int GetDlgCtrlID(HWND hwnd);
QP_API BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags);
QP_API BOOL MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL repaint);
QP_API BOOL GetWindowRect(HWND hwnd, RECT* r); // screen coordinates, frame included
QP_API BOOL GetClientRect(HWND hwnd, RECT* r); // (0,0)-(cx,cy) of the client area
QP_API BOOL ClientToScreen(HWND hwnd, POINT* p);
QP_API BOOL ScreenToClient(HWND hwnd, POINT* p);
QP_API BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* wp);
QP_API BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* wp);
QP_API BOOL SetForegroundWindow(HWND hwnd);
QP_API HWND GetForegroundWindow();
QP_API HWND GetActiveWindow();
QP_API HWND SetActiveWindow(HWND hwnd);
QP_API HWND SetFocus(HWND hwnd);
QP_API HWND GetFocus();
QP_API HWND SetCapture(HWND hwnd);
QP_API BOOL ReleaseCapture();
QP_API HWND GetCapture();
QP_API BOOL InvalidateRect(HWND hwnd, const RECT* r, BOOL erase);
QP_API BOOL ValidateRect(HWND hwnd, const RECT* r);
QP_API BOOL UpdateWindow(HWND hwnd);
QP_API DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* pid);

// ---- input attachment, the foreground lock and the cursor (window_input.cpp) ----
// The machine's windows have no foreground lock to enforce (any process may bring its window
// forward), so an attachment and the lock time-out are kept and read back as Windows keeps them
// without changing who may take the foreground. The time-out is the session's: a set without
// SPIF_UPDATEINIFILE lasts for the process, one with it goes to the user's Desktop settings.
inline constexpr UINT SPI_GETFOREGROUNDLOCKTIMEOUT = 0x2000;
inline constexpr UINT SPI_SETFOREGROUNDLOCKTIMEOUT = 0x2001;
inline constexpr UINT SPIF_UPDATEINIFILE = 0x1;
inline constexpr UINT SPIF_SENDCHANGE = 0x2;
// What Windows 2000 and later start with (200 seconds).
inline constexpr DWORD DEFAULT_FOREGROUND_LOCK_TIMEOUT = 200000;
// Attaching a thread to itself, or to or from thread 0, gives FALSE with 87; so does detaching
// two threads that are not attached.
QP_API BOOL AttachThreadInput(DWORD attach, DWORD attachTo, BOOL doAttach);
// Only the foreground lock time-out; any other action gives FALSE with 87.
QP_API BOOL SystemParametersInfoA(UINT action, UINT uiParam, LPVOID pvParam, UINT winIni);
// The process's cursor, which the back end shows over its windows; SetCursor returns the last one.
QP_API HCURSOR SetCursor(HCURSOR cursor);
QP_API HCURSOR GetCursor();
QP_API LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
QP_API LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM w, LPARAM l);

// ---- finding and enumerating (every process of the machine) ----
QP_API HWND FindWindowA(LPCSTR className, LPCSTR title);
QP_API HWND FindWindowExA(HWND parent, HWND after, LPCSTR className, LPCSTR title);
QP_API BOOL EnumWindows(WNDENUMPROC proc, LPARAM param);
QP_API BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM param);

// ---- message loop ----
QP_API BOOL GetMessageA(MSG* msg, HWND hwnd, UINT first, UINT last);
QP_API BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove);
QP_API BOOL TranslateMessage(const MSG* msg);
QP_API LRESULT DispatchMessageA(const MSG* msg);
QP_API void PostQuitMessage(int code);
QP_API BOOL WaitMessage();

// ---- posting and sending ----
QP_API BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
QP_API BOOL PostThreadMessageA(DWORD threadId, UINT msg, WPARAM w, LPARAM l);
QP_API LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
QP_API LRESULT SendMessageTimeoutA(HWND hwnd, UINT msg, WPARAM w, LPARAM l, UINT flags, UINT timeoutMs,
                                   DWORD_PTR* result);
QP_API BOOL SendNotifyMessageA(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
QP_API BOOL InSendMessage();

// ---- registered messages and global atoms (machine-wide, 0xC000..0xFFFF) ----
QP_API UINT RegisterWindowMessageA(LPCSTR name);
QP_API ATOM GlobalAddAtomA(LPCSTR text);
QP_API ATOM GlobalFindAtomA(LPCSTR text);
QP_API UINT GlobalGetAtomNameA(ATOM atom, LPSTR buf, int n);
QP_API ATOM GlobalDeleteAtom(ATOM atom); // 0 on success

// ---- timers (on the window layer's clock) ----
QP_API UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
QP_API BOOL KillTimer(HWND hwnd, UINT_PTR id);
QP_API DWORD GetMessageTime();

// ---- keyboard and cursor state ----
inline constexpr int VK_LBUTTON = 0x01;
inline constexpr int VK_RBUTTON = 0x02;
inline constexpr int VK_BACK = 0x08;
inline constexpr int VK_TAB = 0x09;
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12;
inline constexpr int VK_ESCAPE = 0x1B;
inline constexpr int VK_SPACE = 0x20;
inline constexpr int VK_PRIOR = 0x21;
inline constexpr int VK_NEXT = 0x22;
inline constexpr int VK_END = 0x23;
inline constexpr int VK_HOME = 0x24;
inline constexpr int VK_LEFT = 0x25;
inline constexpr int VK_UP = 0x26;
inline constexpr int VK_RIGHT = 0x27;
inline constexpr int VK_DOWN = 0x28;
inline constexpr int VK_INSERT = 0x2D;
inline constexpr int VK_DELETE = 0x2E;
inline constexpr int VK_F1 = 0x70;
inline constexpr int VK_NUMLOCK = 0x90;
QP_API SHORT GetKeyState(int vk);
QP_API SHORT GetAsyncKeyState(int vk);
QP_API BOOL GetCursorPos(POINT* p);
QP_API BOOL SetCursorPos(int x, int y);

// ---- system metrics (the classic 96-DPI table) ----
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CXVSCROLL = 2;
inline constexpr int SM_CYHSCROLL = 3;
inline constexpr int SM_CYCAPTION = 4;
inline constexpr int SM_CXBORDER = 5;
inline constexpr int SM_CYBORDER = 6;
inline constexpr int SM_CXDLGFRAME = 7;
inline constexpr int SM_CYDLGFRAME = 8;
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int SM_CYMENU = 15;
inline constexpr int SM_CXFULLSCREEN = 16;
inline constexpr int SM_CYFULLSCREEN = 17;
inline constexpr int SM_CYMIN = 29;
inline constexpr int SM_CXFRAME = 32;
inline constexpr int SM_CYFRAME = 33;
inline constexpr int SM_CXEDGE = 45;
inline constexpr int SM_CYEDGE = 46;
inline constexpr int SM_CXSMICON = 49;
inline constexpr int SM_CYSMICON = 50;
QP_API int GetSystemMetrics(int index);
// Tests and presets override one value (the table stays the default for every other index).
QP_API void SetSystemMetric(int index, int value);
QP_API DWORD GetSysColor(int index);
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_HIGHLIGHT = 13;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_3DFACE = 15;
inline constexpr int COLOR_GRAYTEXT = 17;
inline constexpr int COLOR_BTNTEXT = 18;

// ---- rectangles ----
QP_API BOOL SetRect(RECT* r, int l, int t, int rr, int b);
QP_API BOOL OffsetRect(RECT* r, int dx, int dy);
QP_API BOOL InflateRect(RECT* r, int dx, int dy);
QP_API BOOL PtInRect(const RECT* r, POINT p);
QP_API BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b);
QP_API BOOL IsRectEmpty(const RECT* r);
QP_API int MulDiv(int number, int numerator, int denominator); // rounds half away from zero; -1 on /0

// ---- the window layer's clock ----
// Timers and message times run on this clock. It is the real monotonic clock unless a test
// switches it to manual time; AdvanceUiClock then moves it and wakes every waiting loop.
QP_API DWORD UiClockNow();
QP_API void UseManualUiClock(bool manual);
QP_API void AdvanceUiClock(DWORD ms);

// ---- directory records (what FindWindowA sees), for tests and Qmachine ----
struct WindowEntry {
    HWND hwnd;
    std::string className;
    std::string title;
    DWORD pid;
    DWORD threadId;
    bool visible;
    std::uint64_t zStamp;
};
// Top-level windows of every live process of the machine, in Z order (most recently raised first).
QP_API std::vector<WindowEntry> EnumDirectory();

// Session end as Qmachine shutdown/logoff do it: WM_QUERYENDSESSION to every top-level window
// (FALSE vetoes a logoff), then WM_ENDSESSION(TRUE). Returns FALSE when vetoed.
QP_API BOOL EndSession(bool logoff, UINT timeoutPerWindowMs);

} // namespace qp
