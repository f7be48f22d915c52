// The UI model: the dialog manager, the built-in control classes (their state and default
// procedures), menus, property sheets, common dialogs, message boxes, the Painter and the
// UI-thread requests. All state and behaviour live here; a back end (headless in Qplat.so,
// Qt 6 in QplatQt.so) only shows state and reports gestures.
#pragma once

#include "qp/gdi.h"
#include "qp/msgbox.h"
#include "qp/types.h"
#include "qp/window.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qp {

// ---- standard ids (IDOK .. IDNO come with qp/msgbox.h) ----
inline constexpr int IDHELP = 9;
// The command id a property sheet gives its Apply button.
inline constexpr int ID_APPLY_NOW = 0x3021;

// ---- dialog styles ----
inline constexpr DWORD DS_SETFONT = 0x40;
inline constexpr DWORD DS_MODALFRAME = 0x80;
// Marks a dialog that is used as a child inside another one, such as a property page, so that Tab
// moves through its controls as part of the outer dialog.
inline constexpr DWORD DS_CONTROL = 0x400;
inline constexpr DWORD DS_CENTER = 0x800;

// ---- notifications in WM_COMMAND's HIWORD(wParam) ----
inline constexpr WORD BN_CLICKED = 0;
inline constexpr WORD BN_DOUBLECLICKED = 5;
inline constexpr WORD EN_SETFOCUS = 0x0100;
inline constexpr WORD EN_KILLFOCUS = 0x0200;
inline constexpr WORD EN_CHANGE = 0x0300;
inline constexpr WORD EN_MAXTEXT = 0x0501;
// Notification codes repeat between control classes: 1 is both CBN_SELCHANGE and LBN_SELCHANGE,
// and 5 is BN_DOUBLECLICKED, CBN_EDITCHANGE and LBN_KILLFOCUS. A WM_COMMAND handler must therefore
// look at the control id in LOWORD(wParam) before it gives the code a meaning.
inline constexpr WORD CBN_SELCHANGE = 1;
inline constexpr WORD CBN_DBLCLK = 2;
inline constexpr WORD CBN_SETFOCUS = 3;
inline constexpr WORD CBN_KILLFOCUS = 4;
inline constexpr WORD CBN_EDITCHANGE = 5;
inline constexpr WORD CBN_DROPDOWN = 7;
inline constexpr WORD CBN_CLOSEUP = 8;
inline constexpr WORD CBN_SELENDOK = 9;
inline constexpr WORD LBN_SELCHANGE = 1;
inline constexpr WORD LBN_DBLCLK = 2;
inline constexpr WORD LBN_SETFOCUS = 4;
inline constexpr WORD LBN_KILLFOCUS = 5;
inline constexpr WORD STN_CLICKED = 0;

// ---- control styles ----
inline constexpr DWORD SS_LEFT = 0x0;
inline constexpr DWORD SS_CENTER = 0x1;
inline constexpr DWORD SS_RIGHT = 0x2;
inline constexpr DWORD SS_ICON = 0x3;
inline constexpr DWORD SS_OWNERDRAW = 0xD;
inline constexpr DWORD SS_BITMAP = 0xE;
inline constexpr DWORD SS_ETCHEDFRAME = 0x12;
// The low five bits hold one type number, not separate flags, so mask first and then compare for
// equality. SS_ICON (0x3) has the bits of both SS_CENTER and SS_RIGHT, and a plain test for
// SS_RIGHT would also accept SS_ETCHEDFRAME (0x12).
inline constexpr DWORD SS_TYPEMASK = 0x1F;
inline constexpr DWORD SS_NOTIFY = 0x100;
inline constexpr DWORD SS_NOPREFIX = 0x80;
inline constexpr DWORD BS_PUSHBUTTON = 0x0;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
inline constexpr DWORD BS_CHECKBOX = 0x2;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x3;
inline constexpr DWORD BS_RADIOBUTTON = 0x4;
inline constexpr DWORD BS_GROUPBOX = 0x7;
inline constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
inline constexpr DWORD BS_OWNERDRAW = 0xB;
// The button type is a number in the low four bits. BS_AUTORADIOBUTTON (0x9) contains the bit of
// BS_DEFPUSHBUTTON (0x1), so a bit test would take a radio button for a default button; compare
// style & BS_TYPEMASK instead.
inline constexpr DWORD BS_TYPEMASK = 0xF;
inline constexpr DWORD ES_LEFT = 0x0;
inline constexpr DWORD ES_MULTILINE = 0x4;
inline constexpr DWORD ES_AUTOHSCROLL = 0x80;
inline constexpr DWORD ES_READONLY = 0x800;
inline constexpr DWORD ES_WANTRETURN = 0x1000;
inline constexpr DWORD ES_NUMBER = 0x2000;
inline constexpr DWORD CBS_DROPDOWN = 0x2;
// Contains the bit of CBS_DROPDOWN, so a combo without an edit field is recognised by both low
// bits being set, not by 0x2 alone.
inline constexpr DWORD CBS_DROPDOWNLIST = 0x3;
inline constexpr DWORD CBS_SORT = 0x100;
inline constexpr DWORD LBS_NOTIFY = 0x1;
inline constexpr DWORD LBS_SORT = 0x2;
inline constexpr DWORD LBS_MULTIPLESEL = 0x8;
inline constexpr DWORD LBS_EXTENDEDSEL = 0x800;
inline constexpr DWORD LVS_ICON = 0x0;
inline constexpr DWORD LVS_REPORT = 0x1;
inline constexpr DWORD LVS_SMALLICON = 0x2;
inline constexpr DWORD LVS_LIST = 0x3;
// The view mode is a two-bit number: LVS_LIST (0x3) equals LVS_REPORT | LVS_SMALLICON, so report
// view is (style & LVS_TYPEMASK) == LVS_REPORT.
inline constexpr DWORD LVS_TYPEMASK = 0x3;
inline constexpr DWORD LVS_SINGLESEL = 0x4;
inline constexpr DWORD LVS_SHOWSELALWAYS = 0x8;
inline constexpr DWORD LVS_NOCOLUMNHEADER = 0x4000;
inline constexpr DWORD TVS_HASBUTTONS = 0x1;
inline constexpr DWORD TVS_HASLINES = 0x2;
inline constexpr DWORD TBS_AUTOTICKS = 0x1;
inline constexpr DWORD UDS_SETBUDDYINT = 0x2;
inline constexpr DWORD UDS_ALIGNRIGHT = 0x4;

// ---- control messages ----
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BM_GETSTATE = 0x00F2;
inline constexpr UINT BM_SETSTATE = 0x00F3;
inline constexpr UINT BM_SETSTYLE = 0x00F4;
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr UINT BST_UNCHECKED = 0;
inline constexpr UINT BST_CHECKED = 1;
// A bit that BM_GETSTATE adds to the check state: 5 means checked and held down, so mask it off
// before comparing the answer with BST_CHECKED.
inline constexpr UINT BST_PUSHED = 4;
inline constexpr UINT DM_GETDEFID = WM_USER + 0;
inline constexpr UINT DM_SETDEFID = WM_USER + 1;
// Stands in the high word of the DM_GETDEFID answer when the dialog has a default button, with the
// id in the low word: IDOK (1) gives 0x534B0001. Without this mark, an answer of 0 could not be
// told from a button whose id is 0.
inline constexpr WORD DC_HASDEFID = 0x534B;
inline constexpr UINT EM_GETSEL = 0x00B0;
inline constexpr UINT EM_SETSEL = 0x00B1;
inline constexpr UINT EM_GETLINECOUNT = 0x00BA;
inline constexpr UINT EM_LINEINDEX = 0x00BB;
inline constexpr UINT EM_REPLACESEL = 0x00C2;
inline constexpr UINT EM_LIMITTEXT = 0x00C5;
// A second name for the same number, so a switch that lists both names as cases does not compile.
inline constexpr UINT EM_SETLIMITTEXT = EM_LIMITTEXT;
inline constexpr UINT EM_SETREADONLY = 0x00CF;
inline constexpr UINT EM_GETLIMITTEXT = 0x00D5;
inline constexpr UINT STM_SETICON = 0x0170;
inline constexpr UINT STM_GETICON = 0x0171;
inline constexpr UINT STM_SETIMAGE = 0x0172;
inline constexpr UINT STM_GETIMAGE = 0x0173;
inline constexpr UINT CB_GETEDITSEL = 0x0140;
inline constexpr UINT CB_LIMITTEXT = 0x0141;
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_DELETESTRING = 0x0144;
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_GETLBTEXT = 0x0148;
inline constexpr UINT CB_GETLBTEXTLEN = 0x0149;
inline constexpr UINT CB_INSERTSTRING = 0x014A;
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT CB_FINDSTRING = 0x014C;
inline constexpr UINT CB_SELECTSTRING = 0x014D;
inline constexpr UINT CB_SETCURSEL = 0x014E;
inline constexpr UINT CB_SHOWDROPDOWN = 0x014F;
inline constexpr UINT CB_GETITEMDATA = 0x0150;
inline constexpr UINT CB_SETITEMDATA = 0x0151;
inline constexpr UINT CB_FINDSTRINGEXACT = 0x0158;
// Failure is -1 because 0 is a valid index. Keep the answer in a signed type and do not test it
// for zero.
inline constexpr LRESULT CB_ERR = -1;
inline constexpr UINT LB_ADDSTRING = 0x0180;
inline constexpr UINT LB_INSERTSTRING = 0x0181;
inline constexpr UINT LB_DELETESTRING = 0x0182;
inline constexpr UINT LB_RESETCONTENT = 0x0184;
inline constexpr UINT LB_SETSEL = 0x0185;
inline constexpr UINT LB_SETCURSEL = 0x0186;
inline constexpr UINT LB_GETSEL = 0x0187;
inline constexpr UINT LB_GETCURSEL = 0x0188;
inline constexpr UINT LB_GETTEXT = 0x0189;
inline constexpr UINT LB_GETTEXTLEN = 0x018A;
inline constexpr UINT LB_GETCOUNT = 0x018B;
inline constexpr UINT LB_SELECTSTRING = 0x018C;
inline constexpr UINT LB_GETSELCOUNT = 0x0190;
// By the Win32 convention wParam is the capacity of the int array at lParam, counted in items, so
// ask LB_GETSELCOUNT for the size first.
inline constexpr UINT LB_GETSELITEMS = 0x0191;
inline constexpr UINT LB_GETITEMDATA = 0x0199;
inline constexpr UINT LB_SETITEMDATA = 0x019A;
// Matches items that begin with the given text, while LB_FINDSTRINGEXACT compares the whole item.
// With "Lex" and "LexMark" in the list, a search for "LexM" finds the second one here and nothing
// with the exact form.
inline constexpr UINT LB_FINDSTRING = 0x018F;
inline constexpr UINT LB_FINDSTRINGEXACT = 0x01A2;
inline constexpr UINT LB_ITEMFROMPOINT = 0x01A9;
inline constexpr LRESULT LB_ERR = -1;

// WM_GETDLGCODE answers: what a control wants of the dialog manager's keys.
inline constexpr LRESULT DLGC_WANTARROWS = 0x0001;
inline constexpr LRESULT DLGC_WANTTAB = 0x0002;
inline constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;
// Shares its value with DLGC_WANTALLKEYS. The answers are bits to be combined: a control that
// wants arrows and characters returns 0x0081.
inline constexpr LRESULT DLGC_WANTMESSAGE = 0x0004;
inline constexpr LRESULT DLGC_HASSETSEL = 0x0008;
// This bit and DLGC_UNDEFPUSHBUTTON let the dialog manager tell push buttons that are the default
// from those that could become it, which it needs when it moves the default frame along with the
// focus.
inline constexpr LRESULT DLGC_DEFPUSHBUTTON = 0x0010;
inline constexpr LRESULT DLGC_UNDEFPUSHBUTTON = 0x0020;
inline constexpr LRESULT DLGC_RADIOBUTTON = 0x0040;
inline constexpr LRESULT DLGC_WANTCHARS = 0x0080;
inline constexpr LRESULT DLGC_STATIC = 0x0100;
inline constexpr LRESULT DLGC_BUTTON = 0x2000;

// Common controls.
inline constexpr UINT LVM_FIRST = 0x1000;
inline constexpr UINT TVM_FIRST = 0x1100;
// Messages from WM_USER upwards belong to the window class that receives them. WM_USER + 1 is
// DM_SETDEFID for a dialog, PBM_SETRANGE for a progress bar and SB_SETTEXTA for a status bar, so
// dispatch on the class before the number.
inline constexpr UINT PBM_SETRANGE = WM_USER + 1;
inline constexpr UINT PBM_SETPOS = WM_USER + 2;
inline constexpr UINT PBM_GETPOS = WM_USER + 8;
inline constexpr UINT TBM_GETPOS = WM_USER;
inline constexpr UINT TBM_SETPOS = WM_USER + 5;
inline constexpr UINT TBM_SETRANGE = WM_USER + 6;
inline constexpr UINT TBM_SETTICFREQ = WM_USER + 20;
// Packs its limits the other way round from PBM_SETRANGE: the upper limit is in the low word of
// lParam and the lower limit in the high word. The range 0 to 100 is 0x00000064 here, but
// 0x00640000 for a progress bar.
inline constexpr UINT UDM_SETRANGE = WM_USER + 101;
inline constexpr UINT UDM_SETPOS = WM_USER + 103;
inline constexpr UINT UDM_GETPOS = WM_USER + 104;
inline constexpr UINT UDM_SETBUDDY = WM_USER + 105;
inline constexpr UINT TCM_GETCURSEL = 0x130B;
inline constexpr UINT TCM_SETCURSEL = 0x130C;
inline constexpr UINT TCM_INSERTITEMA = 0x1307;
inline constexpr UINT TCM_DELETEITEM = 0x1308;
inline constexpr UINT TCM_GETITEMCOUNT = 0x1304;
// wParam chooses the direction: TRUE turns a display area into the window rectangle needed around
// it, FALSE turns a window rectangle into the display area left for the pages.
inline constexpr UINT TCM_ADJUSTRECT = 0x1328;
inline constexpr UINT LVM_GETIMAGELIST = 0x1002;
inline constexpr UINT LVM_SETIMAGELIST = 0x1003;
inline constexpr UINT LVM_GETITEMCOUNT = 0x1004;
inline constexpr UINT LVM_GETITEMA = 0x1005;
inline constexpr UINT LVM_SETITEMA = 0x1006;
inline constexpr UINT LVM_INSERTITEMA = 0x1007;
inline constexpr UINT LVM_DELETEITEM = 0x1008;
inline constexpr UINT LVM_DELETEALLITEMS = 0x1009;
// The search starts after the index in wParam, so begin with -1 and pass each answer back in until
// -1 is returned. Passing 0 first would skip row 0.
inline constexpr UINT LVM_GETNEXTITEM = 0x100C;
inline constexpr UINT LVM_HITTEST = 0x1012;
inline constexpr UINT LVM_REDRAWITEMS = 0x1015;
inline constexpr UINT LVM_GETCOLUMNA = 0x1019;
inline constexpr UINT LVM_SETCOLUMNA = 0x101A;
inline constexpr UINT LVM_INSERTCOLUMNA = 0x101B;
inline constexpr UINT LVM_GETCOLUMNWIDTH = 0x101D;
inline constexpr UINT LVM_SETCOLUMNWIDTH = 0x101E;
inline constexpr UINT LVM_SETITEMSTATE = 0x102B;
inline constexpr UINT LVM_GETITEMSTATE = 0x102C;
inline constexpr UINT LVM_GETITEMTEXTA = 0x102D;
inline constexpr UINT LVM_SETITEMTEXTA = 0x102E;
// The extended styles are kept and read back; rows are hit and shown whole either way.
inline constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE = 0x1036;
inline constexpr UINT LVM_GETEXTENDEDLISTVIEWSTYLE = 0x1037;
inline constexpr DWORD LVS_EX_GRIDLINES = 0x1;
inline constexpr DWORD LVS_EX_FULLROWSELECT = 0x20;
inline constexpr UINT TVM_INSERTITEMA = 0x1100;
inline constexpr UINT TVM_DELETEITEM = 0x1101;
inline constexpr UINT TVM_EXPAND = 0x1102;
inline constexpr UINT TVM_GETIMAGELIST = 0x1108;
inline constexpr UINT TVM_SETIMAGELIST = 0x1109;
inline constexpr UINT TVM_GETNEXTITEM = 0x110A;
// wParam says what kind of selection moves: TVGN_CARET changes the selected item, while
// TVGN_DROPHILITE just marks a drop target.
inline constexpr UINT TVM_SELECTITEM = 0x110B;
inline constexpr UINT TVM_GETITEMA = 0x110C;
inline constexpr UINT TVM_SETITEMA = 0x110D;
inline constexpr UINT SB_SETTEXTA = WM_USER + 1;
inline constexpr UINT SB_GETTEXTA = WM_USER + 2;
// wParam is the number of panes and lParam an int array of their right edges, not their widths.
// Edges of 100, 150, -1 make panes 100 and 50 wide and a last one that runs to the end of the bar.
inline constexpr UINT SB_SETPARTS = WM_USER + 4;
inline constexpr UINT SB_SIMPLE = WM_USER + 9;

// List-view records (native layout; pointers in-process only).
inline constexpr UINT LVIF_TEXT = 0x1;
inline constexpr UINT LVIF_IMAGE = 0x2;
inline constexpr UINT LVIF_PARAM = 0x4;
inline constexpr UINT LVIF_STATE = 0x8;
inline constexpr UINT LVIS_FOCUSED = 0x1;
inline constexpr UINT LVIS_SELECTED = 0x2;
inline constexpr UINT LVNI_ALL = 0x0;
inline constexpr UINT LVNI_FOCUSED = 0x1;
inline constexpr UINT LVNI_SELECTED = 0x2;
inline constexpr UINT LVCF_FMT = 0x1;
inline constexpr UINT LVCF_WIDTH = 0x2;
inline constexpr UINT LVCF_TEXT = 0x4;
inline constexpr UINT LVCF_SUBITEM = 0x8;
// Passed by address in LPARAM, so the order and types of the members are part of the message
// contract and must stay as they are.
struct LVITEMA {
    // LVIF_* bits that say which of the other members count; a member whose bit is missing is
    // neither read nor filled in.
    UINT mask;
    int iItem;
    // 0 is the row's own item and 1 the first column after it, so it matches the column's index
    // when columns are added in order.
    int iSubItem;
    UINT state;
    // Limits which bits of state are applied. state 0 with stateMask LVIS_SELECTED deselects a row
    // and leaves its LVIS_FOCUSED bit alone.
    UINT stateMask;
    LPSTR pszText;
    // The capacity of pszText, counted with the closing NUL, when text is read; it has no meaning
    // when text is set.
    int cchTextMax;
    int iImage;
    LPARAM lParam;
};
struct LVCOLUMNA {
    UINT mask;
    int fmt;
    int cx;
    LPSTR pszText;
    int cchTextMax;
    int iSubItem;
};
// The caller fills in pt, in the list view's client coordinates, and the hit test writes the rest;
// iItem is -1 when no row is there.
struct LVHITTESTINFO {
    POINT pt;
    UINT flags;
    int iItem;
    int iSubItem;
};
inline constexpr UINT LVHT_NOWHERE = 0x1;
inline constexpr UINT LVHT_ONITEMICON = 0x2;
inline constexpr UINT LVHT_ONITEMLABEL = 0x4;
struct TCITEMA {
    UINT mask;
    DWORD dwState;
    DWORD dwStateMask;
    LPSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
};
inline constexpr UINT TCIF_TEXT = 0x1;

// Image lists: icons of one size, by index, set on list views with LVM_SETIMAGELIST
// (wParam LVSIL_*, lParam the list; the previous list is returned). A list keeps the icon
// handles it is given; the list view shows each row's iImage from it.
using HIMAGELIST = struct HIMAGELIST__*;
inline constexpr UINT ILC_MASK = 0x1;
inline constexpr UINT ILC_COLOR32 = 0x20;
inline constexpr WPARAM LVSIL_NORMAL = 0;
inline constexpr WPARAM LVSIL_SMALL = 1;
inline constexpr WPARAM LVSIL_STATE = 2;
QP_API HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
QP_API BOOL ImageList_Destroy(HIMAGELIST list);
// Replaces image `index`, or appends with -1; the new image's index, -1 on failure.
QP_API int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon);
// Passing -1 takes the append path, so on success the result is the count before the call: adding
// to a list of three images returns 3.
inline int ImageList_AddIcon(HIMAGELIST list, HICON icon) {
    return ImageList_ReplaceIcon(list, -1, icon);
}
QP_API int ImageList_GetImageCount(HIMAGELIST list);
QP_API HICON ImageList_GetIcon(HIMAGELIST list, int index, UINT flags); // null outside the list
QP_API BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);

using HTREEITEM = struct TREEITEM__*;
// These three are markers and must not be dereferenced. Widening to intptr_t before the cast keeps
// the sign, so on a 64-bit build TVI_ROOT is 0xFFFFFFFFFFFF0000 and TVI_FIRST one above it. They
// are const and not constexpr because reinterpret_cast is not allowed in a constant expression.
inline const HTREEITEM TVI_ROOT = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x10000));
inline const HTREEITEM TVI_FIRST = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x0FFFF));
inline const HTREEITEM TVI_LAST = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x0FFFE));
inline constexpr UINT TVIF_TEXT = 0x1;
inline constexpr UINT TVIF_IMAGE = 0x2;
inline constexpr UINT TVIF_PARAM = 0x4;
inline constexpr UINT TVIF_STATE = 0x8;
inline constexpr UINT TVIF_HANDLE = 0x10;
inline constexpr UINT TVGN_ROOT = 0x0;
inline constexpr UINT TVGN_NEXT = 0x1;
inline constexpr UINT TVGN_PREVIOUS = 0x2;
inline constexpr UINT TVGN_PARENT = 0x3;
inline constexpr UINT TVGN_CHILD = 0x4;
inline constexpr UINT TVGN_NEXTVISIBLE = 0x6;
inline constexpr UINT TVGN_DROPHILITE = 0x8;
inline constexpr UINT TVGN_CARET = 0x9;
inline constexpr WPARAM TVSIL_NORMAL = 0;
inline constexpr UINT TVE_COLLAPSE = 0x1;
inline constexpr UINT TVE_EXPAND = 0x2;
inline constexpr UINT TVC_UNKNOWN = 0x0;
inline constexpr UINT TVIS_EXPANDED = 0x20;
struct TVITEMA {
    UINT mask;
    HTREEITEM hItem;
    UINT state;
    UINT stateMask;
    LPSTR pszText;
    int cchTextMax;
    int iImage;
    int iSelectedImage;
    int cChildren;
    LPARAM lParam;
};
// hParent takes TVI_ROOT for a top-level item, and hInsertAfter takes a sibling or one of
// TVI_FIRST and TVI_LAST. The mask inside item still decides which of its members are used.
struct TVINSERTSTRUCTA {
    HTREEITEM hParent;
    HTREEITEM hInsertAfter;
    TVITEMA item;
};

// WM_NOTIFY.
struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};
// The codes are negative numbers cast to UINT to match NMHDR::code, so -2 is 0xFFFFFFFE and
// LVN_ITEMCHANGED is 0xFFFFFF9B. Compare them as unsigned values; a test such as code < 0 is false
// for all of them.
inline constexpr UINT NM_CLICK = static_cast<UINT>(-2);
inline constexpr UINT NM_DBLCLK = static_cast<UINT>(-3);
inline constexpr UINT NM_RCLICK = static_cast<UINT>(-5);
inline constexpr UINT NM_RELEASEDCAPTURE = static_cast<UINT>(-16);
inline constexpr UINT LVN_ITEMCHANGED = static_cast<UINT>(-101);
inline constexpr UINT LVN_KEYDOWN = static_cast<UINT>(-155);
inline constexpr UINT TVN_SELCHANGEDA = static_cast<UINT>(-402);
inline constexpr UINT TCN_SELCHANGE = static_cast<UINT>(-551);
// Comes before the tab changes, and a TRUE result keeps the old tab; TCN_SELCHANGE follows once
// the new tab is current. A dialog procedure gives such results through the dialog's message
// result, not by its own return value.
inline constexpr UINT TCN_SELCHANGING = static_cast<UINT>(-552);
inline constexpr UINT UDN_DELTAPOS = static_cast<UINT>(-722);
inline constexpr UINT PSN_SETACTIVE = static_cast<UINT>(-200);
// Asks the active page whether it may be left, which makes it the place to validate fields. A
// nonzero result keeps the page in front.
inline constexpr UINT PSN_KILLACTIVE = static_cast<UINT>(-201);
inline constexpr UINT PSN_APPLY = static_cast<UINT>(-202);
inline constexpr UINT PSN_RESET = static_cast<UINT>(-203);
inline constexpr UINT PSN_QUERYCANCEL = static_cast<UINT>(-209);
inline constexpr LRESULT PSNRET_NOERROR = 0;
// The answer to PSN_APPLY that refuses the changes and keeps the sheet open.
inline constexpr LRESULT PSNRET_INVALID = 1;
// hdr stands first here and in the records below, so a WM_NOTIFY handler can read LPARAM as an
// NMHDR, check code, and then cast the same pointer to the larger record.
struct NMLISTVIEW {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    // A newly selected row is one where uNewState has LVIS_SELECTED and uOldState does not. Moving
    // the selection also reports the row that lost it, so handlers that skip this comparison do
    // their work twice.
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
};
struct NMLVKEYDOWN {
    NMHDR hdr;
    WORD wVKey;
    UINT flags;
};
struct NMTREEVIEWA {
    NMHDR hdr;
    UINT action;
    TVITEMA itemOld;
    TVITEMA itemNew;
    POINT ptDrag;
};
struct NMUPDOWN {
    NMHDR hdr;
    int iPos;
    // The proposed step, sent before it is applied: iPos 5 with iDelta 1 asks to go to 6. The
    // handler may change the step, or return nonzero to refuse it.
    int iDelta;
};
// Sliders report through the scroll messages with these codes in LOWORD(wParam). The position is
// in HIWORD(wParam) for this code and for TB_THUMBTRACK; with other codes, such as TB_ENDTRACK,
// ask the slider with TBM_GETPOS.
inline constexpr WORD SB_THUMBPOSITION = 4;
inline constexpr WORD TB_THUMBTRACK = 5;
inline constexpr WORD TB_ENDTRACK = 8;

// ---- dialogs ----
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
// Modal: the call returns when the dialog ends, with the value given to EndDialog, or -1 if the
// dialog could not be created. param reaches the procedure as the lParam of WM_INITDIALOG.
QP_API INT_PTR DialogBoxParamA(HINSTANCE h, LPCSTR templateName, HWND owner, DLGPROC proc, LPARAM param);
QP_API INT_PTR DialogBoxIndirectParamA(HINSTANCE h, const void* templ, HWND owner, DLGPROC proc,
                                       LPARAM param);
// Modeless: returns the window at once. The caller's message loop has to pass messages through
// IsDialogMessageA for the dialog keys to work, and the dialog is closed with DestroyWindow, not
// EndDialog.
QP_API HWND CreateDialogParamA(HINSTANCE h, LPCSTR templateName, HWND owner, DLGPROC proc, LPARAM param);
QP_API HWND CreateDialogIndirectParamA(HINSTANCE h, const void* templ, HWND owner, DLGPROC proc,
                                       LPARAM param);
// Marks a modal dialog as finished and hands over its result. The dialog goes away after the
// procedure returns to the modal loop, so statements after this call still run.
QP_API BOOL EndDialog(HWND dlg, INT_PTR result);
// TRUE means the message has been dealt with, and it must not be translated or dispatched again,
// or the key would act twice.
QP_API BOOL IsDialogMessageA(HWND dlg, MSG* msg);
// The window procedure behind a dialog, which calls the DLGPROC first. A DLGPROC asks for default
// handling by returning FALSE; calling this from there would lead back into itself.
QP_API LRESULT DefDlgProcA(HWND dlg, UINT msg, WPARAM w, LPARAM l);
QP_API HWND GetDlgItem(HWND dlg, int id);
QP_API LRESULT SendDlgItemMessageA(HWND dlg, int id, UINT msg, WPARAM w, LPARAM l);
QP_API BOOL SetDlgItemTextA(HWND dlg, int id, LPCSTR text);
// n includes the closing NUL, so a buffer of 8 receives at most 7 characters and longer text is
// cut.
QP_API UINT GetDlgItemTextA(HWND dlg, int id, LPSTR buf, int n);
QP_API BOOL SetDlgItemInt(HWND dlg, int id, UINT value, BOOL isSigned);
// A result of 0 can be a real zero or text that is not a number; ok tells the two apart and may be
// null if the caller does not care.
QP_API UINT GetDlgItemInt(HWND dlg, int id, BOOL* ok, BOOL isSigned);
QP_API BOOL CheckDlgButton(HWND dlg, int id, UINT check);
QP_API UINT IsDlgButtonChecked(HWND dlg, int id);
// Clears the buttons with ids from first to last and checks one of them, so a group's ids need to
// be consecutive and free of unrelated controls.
QP_API BOOL CheckRadioButton(HWND dlg, int first, int last, int check);
// Converts dialog units to pixels in place: a quarter of the font's average width across and an
// eighth of its height down. With a 6 by 13 font, x 40 becomes 60 and y 16 becomes 26.
QP_API BOOL MapDialogRect(HWND dlg, RECT* r);
QP_API HWND GetNextDlgTabItem(HWND dlg, HWND ctl, BOOL previous);
QP_API LONG GetDialogBaseUnits();

// ---- menus ----
inline constexpr UINT MF_STRING = 0x0;
// Flags with the value 0 name a default and cannot be tested with &. An item is enabled when
// neither MF_GRAYED nor MF_DISABLED is set, and a position is an id when MF_BYPOSITION is absent.
inline constexpr UINT MF_BYCOMMAND = 0x0;
inline constexpr UINT MF_ENABLED = 0x0;
inline constexpr UINT MF_UNCHECKED = 0x0;
inline constexpr UINT MF_GRAYED = 0x1;
inline constexpr UINT MF_DISABLED = 0x2;
inline constexpr UINT MF_CHECKED = 0x8;
inline constexpr UINT MF_POPUP = 0x10;
inline constexpr UINT MF_BYPOSITION = 0x400;
inline constexpr UINT MF_SEPARATOR = 0x800;
inline constexpr UINT TPM_RIGHTBUTTON = 0x2;
inline constexpr UINT TPM_BOTTOMALIGN = 0x20;
// Makes TrackPopupMenu return the chosen id in its BOOL result, with 0 for no choice, so menu
// items used this way need nonzero ids.
inline constexpr UINT TPM_RETURNCMD = 0x100;
QP_API HMENU CreateMenu();
QP_API HMENU CreatePopupMenu();
QP_API BOOL DestroyMenu(HMENU m);
// With MF_POPUP, idOrPopup carries the submenu's HMENU. The submenu then belongs to this menu and
// is destroyed with it, so the caller must not destroy it separately.
QP_API BOOL AppendMenuA(HMENU m, UINT flags, UINT_PTR idOrPopup, LPCSTR text);
QP_API BOOL InsertMenuA(HMENU m, UINT pos, UINT flags, UINT_PTR idOrPopup, LPCSTR text);
QP_API BOOL DeleteMenu(HMENU m, UINT pos, UINT flags);
// Returns the earlier check state, or 0xFFFFFFFF when there is no such item, so the result is not
// a success flag.
QP_API DWORD CheckMenuItem(HMENU m, UINT item, UINT flags);
QP_API BOOL EnableMenuItem(HMENU m, UINT item, UINT flags);
QP_API UINT GetMenuState(HMENU m, UINT item, UINT flags);
QP_API int GetMenuItemCount(HMENU m);
QP_API UINT GetMenuItemID(HMENU m, int pos);
QP_API HMENU GetSubMenu(HMENU m, int pos);
QP_API int GetMenuStringA(HMENU m, UINT item, LPSTR buf, int n, UINT flags);
QP_API HMENU GetMenu(HWND hwnd);
QP_API BOOL SetMenu(HWND hwnd, HMENU m);
QP_API HMENU GetSystemMenu(HWND hwnd, BOOL revert);
QP_API BOOL TrackPopupMenu(HMENU m, UINT flags, int x, int y, int reserved, HWND owner, const RECT* r);

// ---- message boxes ----
// MessageBoxA and its answer policy are qp/msgbox.h's; the UI model installs the presenter
// that shows a box on the UI thread (a Qt box under Qt; the policy's answer headless).
namespace ui {
// A box owned by `owner` (the focus window when null on the UI thread), disabled meanwhile.
QP_API int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type);
} // namespace ui

// ---- common dialogs ----
struct OPENFILENAMEA {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter; // double-NUL list of (description, pattern)
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex; // from 1
    // Used both ways: it holds the suggested name on entry and the chosen path on return. Set its
    // first byte to NUL when there is no suggestion.
    LPSTR lpstrFile;
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    // Index of the file name within lpstrFile, and the next member that of the extension after the
    // dot: C:\PS\A.PRN gives 6 and 8.
    WORD nFileOffset;
    WORD nFileExtension;
    LPCSTR lpstrDefExt;
    LPARAM lCustData;
    UINT_PTR (*lpfnHook)(HWND, UINT, WPARAM, LPARAM);
    LPCSTR lpTemplateName;
};
inline constexpr DWORD OFN_READONLY = 0x1;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x2;
inline constexpr DWORD OFN_HIDEREADONLY = 0x4;
inline constexpr DWORD OFN_NOCHANGEDIR = 0x8;
inline constexpr DWORD OFN_ENABLEHOOK = 0x20;
inline constexpr DWORD OFN_ENABLETEMPLATE = 0x40;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x1000;
inline constexpr DWORD CDERR_FINDRESFAILURE = 0x0004;
inline constexpr DWORD CDERR_DIALOGFAILURE = 0xFFFF;
inline constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;
// FALSE covers both a cancel and a failure. CommDlgExtendedError tells them apart: 0 after a
// cancel, otherwise a code such as FNERR_BUFFERTOOSMALL.
QP_API BOOL GetOpenFileNameA(OPENFILENAMEA* ofn);
QP_API BOOL GetSaveFileNameA(OPENFILENAMEA* ofn);
QP_API DWORD CommDlgExtendedError();

namespace ui {

// MFC's "A|*.a|B|*.b||" filter to the double-NUL list.
QP_API std::string ConvertMfcFilter(std::string_view mfc);
// The filter's (description, pattern) pairs.
QP_API std::vector<std::pair<std::string, std::string>> ParseFilter(const char* doubleNul);
// Whether a file name matches a pattern list "*.PS;*.PRN" (case-insensitive, Windows wildcards).
QP_API bool MatchesFilter(std::string_view name, std::string_view patterns);

// Folder chooser: the folder picked (Windows path), or nullopt when cancelled.
QP_API std::optional<std::string> ChooseFolder(HWND owner, const std::string& title,
                                               const std::string& start);

// ---- the Painter ----
struct Pen {
    COLORREF color = 0;
    int width = 1;
    int style = PS_SOLID;
};
struct Icon {
    gdi::Surface image;
    gdi::Surface mask; // mono; 1 = transparent
};
// The drawing calls that every kind of painter has to supply, over one target surface. Painters
// are handed out as unique_ptr<Painter>, so the virtual destructor is what lets the derived part
// be destroyed.
class Painter {
public:
    virtual ~Painter() = default;
    virtual void FillRect(const RECT& r, COLORREF c) = 0;
    // Leaving out the end point lets segments be chained without drawing a joint twice: a
    // one-pixel line from (0,0) to (3,0) covers x 0, 1 and 2.
    virtual void Line(POINT from, POINT to, const Pen& pen) = 0; // end point not drawn
    virtual void Blit(const RECT& dst, const gdi::Surface& src, const RECT& srcRect, DWORD rop, COLORREF bk,
                      COLORREF text) = 0;
    // Absence is an empty optional because 0 is a real COLORREF, black, and could not stand for no
    // pen or no brush.
    virtual void Ellipse(const RECT& r, std::optional<COLORREF> pen, std::optional<COLORREF> brush) = 0;
    virtual void DrawIcon(POINT at, const Icon& icon, SIZE size) = 0;
    virtual TEXTMETRICA Metrics(const LOGFONTA& font) = 0;
    virtual SIZE Measure(const LOGFONTA& font, std::string_view ansi) = 0;
    virtual void Text(const LOGFONTA& font, std::string_view ansi, const RECT& box, UINT dtFlags, COLORREF fg,
                      std::optional<COLORREF> opaqueBk) = 0;
    // The span borrows the caller's rectangles, so an implementation that applies the clip to
    // later calls has to copy them.
    virtual void SetClip(std::span<const RECT> region) = 0;
    virtual gdi::Surface& Target() = 0;
};
// The headless Painter over a surface (text from the fixed cell font).
QP_API std::unique_ptr<Painter> MakeRasterPainter(gdi::Surface& target);
// Headless font metrics (em e = MulDiv(pt, 96, 72); tmHeight = e + e/4; ave = MulDiv(e, 6, 11)).
QP_API TEXTMETRICA HeadlessMetrics(const LOGFONTA& font);

// ---- threads ----
// The UI thread is the one that created the process's first window (or showed its first box).
QP_API bool IsUiThread();
QP_API DWORD UiThreadId();
// Runs fn later on the UI thread (PostMessage's typed form).
QP_API void PostToUi(std::function<void()> fn);
// Runs fn on the UI thread and waits for it; on the UI thread it runs at once. The caller's
// last error travels both ways.
QP_API void RunOnUi(const std::function<void()>& fn);
// For layer 10's waits on the UI thread (the lock rule): run pending requests now.
QP_API void ServiceUiRequests();
// An eventfd that becomes readable when a request or message is queued to the UI thread.
QP_API int UiWakeFd();

// Drops this thread's notifications to `dlg` while the guard lives.
class QP_API SuppressNotifications {
public:
    explicit SuppressNotifications(HWND dlg);
    // Suppression is tied to the thread that made the guard, so the guard should end on that same
    // thread, as a local variable does.
    ~SuppressNotifications();
    // Copying is disabled because a copy's destructor would lift the suppression while the first
    // guard is still alive.
    SuppressNotifications(const SuppressNotifications&) = delete;
    SuppressNotifications& operator=(const SuppressNotifications&) = delete;

private:
    // The guard's one piece of state, from which the destructor knows which dialog to release.
    HWND m_Dlg;
};

// ---- back end ----
// "headless" or "qt": QUINTREL_UI / QP_UI when set, else Qt when DISPLAY, WAYLAND_DISPLAY or
// QT_QPA_PLATFORM is set. Decided at the first visible window, box or menu.
QP_API const char* BackendName();

} // namespace ui
} // namespace qp
