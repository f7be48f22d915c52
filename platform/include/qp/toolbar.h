// Tool bars made the classic way: one bitmap whose cells are the buttons' pictures, buttons
// that are plain, check or check-group buttons, and the messages that enable, check and ask
// them. The bar asks its owner for each button's tool tip (TTN_NEEDTEXTA) and posts WM_COMMAND
// with the button's command when it is pressed.
#pragma once

#include "qp/types.h"
#include "qp/ui.h"
#include "qp/window.h"

namespace qp {

struct TBBUTTON {
    int iBitmap;
    int idCommand;
    BYTE fsState;
    BYTE fsStyle;
    BYTE bReserved[6];
    DWORD_PTR dwData;
    INT_PTR iString;
};

inline constexpr BYTE TBSTATE_CHECKED = 0x01;
inline constexpr BYTE TBSTATE_PRESSED = 0x02;
inline constexpr BYTE TBSTATE_ENABLED = 0x04;
inline constexpr BYTE TBSTYLE_BUTTON = 0x00;
inline constexpr BYTE TBSTYLE_SEP = 0x01;
inline constexpr BYTE TBSTYLE_CHECK = 0x02;
inline constexpr BYTE TBSTYLE_GROUP = 0x04;
inline constexpr BYTE TBSTYLE_CHECKGROUP = TBSTYLE_GROUP | TBSTYLE_CHECK;
// Window style: the bar shows tool tips.
inline constexpr DWORD TBSTYLE_TOOLTIPS = 0x0100;

// wParam the command, LOWORD(lParam) TRUE or FALSE; TRUE when the button exists. Checking a
// check-group button clears the check of the others of its group.
inline constexpr UINT TB_ENABLEBUTTON = WM_USER + 1;
inline constexpr UINT TB_CHECKBUTTON = WM_USER + 2;
inline constexpr UINT TB_PRESSBUTTON = WM_USER + 3;
inline constexpr UINT TB_ISBUTTONENABLED = WM_USER + 9;
inline constexpr UINT TB_ISBUTTONCHECKED = WM_USER + 10;
inline constexpr UINT TB_BUTTONCOUNT = WM_USER + 24;

inline constexpr UINT TTN_NEEDTEXTA = static_cast<UINT>(-520);
// The owner fills lpszText, or copies a short text into szText and points lpszText at it.
struct NMTTDISPINFOA {
    NMHDR hdr;
    LPSTR lpszText;
    char szText[80];
    HINSTANCE hinst;
    UINT uFlags;
    LPARAM lParam;
};

// A bar child of `owner` with identifier `id`; its buttons' pictures are the cells of bitmap
// `bitmapId` of `bitmapModule`, `bitmapWidth` x `bitmapHeight` each, in button order.
QP_API HWND CreateToolbarEx(HWND owner, DWORD style, UINT id, int bitmaps, HINSTANCE bitmapModule,
                            UINT_PTR bitmapId, const TBBUTTON* buttons, int count, int buttonWidth,
                            int buttonHeight, int bitmapWidth, int bitmapHeight, UINT structSize);

} // namespace qp
