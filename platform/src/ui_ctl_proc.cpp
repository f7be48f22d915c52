// The default procedure of the built-in control classes: a table from (kind, message range) to
// handler, and the gestures that are the same for every class.
//
// Design: the routes are data, so that what a class answers can be read in one place and each
// class keeps its rules in its own ui_ctl_<class>.cpp. Routes run in order; a route without a
// kind serves every class, so it stands after the classes' own rows. State routes come first,
// under one short hold of the state lock (the lock rule's first half); call routes follow
// without it. Rules kept from Windows:
//  - only user gestures notify, except WM_SETTEXT on a single-line edit (EN_CHANGE),
//    EM_REPLACESEL, and list/tree view state changes;
//  - text is ANSI bytes; every state access is one short hold, so any thread may call these.
#include "ui_ctl.h"

#include <array>

namespace qp::ui::detail {
namespace {

// Each common control class owns 256 message numbers from its _FIRST.
constexpr UINT kClassBlock = 0x100;
// The combo box messages start at CB_GETEDITSEL, the list box messages end here.
constexpr UINT kListMessagesLast = 0x01AF;

std::optional<LRESULT> Created(Window&, UINT, WPARAM, LPARAM, Pending&) {
    return TRUE;
}
std::optional<LRESULT> WantArrows(Window&, UINT, WPARAM, LPARAM, Pending&) {
    return DLGC_WANTARROWS;
}

std::optional<LRESULT> Click(const CallContext& c, UINT, WPARAM, LPARAM) {
    UserClick(c.h);
    return 0;
}
std::optional<LRESULT> Ignored(const CallContext&, UINT, WPARAM, LPARAM) {
    return 0;
}
std::optional<LRESULT> Paint(const CallContext& c, UINT, WPARAM, LPARAM) {
    PAINTSTRUCT ps;
    BeginPaint(c.h, &ps);
    if (gdi::Surface* s = WindowSurface(c.h))
        PaintControl(c.h, *s);
    EndPaint(c.h, &ps);
    return 0;
}
std::optional<LRESULT> Erased(const CallContext&, UINT, WPARAM, LPARAM) {
    return 1; // painting covers the whole control
}

struct StateRoute {
    std::optional<Kind> kind; // none: every class
    UINT first, last;
    StateHandler fn;
};
struct CallRoute {
    std::optional<Kind> kind;
    UINT first, last;
    CallHandler fn;
};

constexpr std::array kStateRoutes{
    StateRoute{Kind::UpDown, WM_NCCREATE, WM_NCCREATE, &UpDownCreate},
    StateRoute{Kind::StatusBar, WM_NCCREATE, WM_NCCREATE, &StatusBarCreate},
    StateRoute{std::nullopt, WM_NCCREATE, WM_NCCREATE, &Created},
    StateRoute{Kind::Edit, WM_GETDLGCODE, WM_GETDLGCODE, &EditDlgCode},
    StateRoute{Kind::Button, WM_GETDLGCODE, WM_GETDLGCODE, &ButtonDlgCode},
    StateRoute{Kind::Static, WM_GETDLGCODE, WM_GETDLGCODE, &StaticState},
    StateRoute{std::nullopt, WM_GETDLGCODE, WM_GETDLGCODE, &WantArrows},
    StateRoute{Kind::Button, BM_GETCHECK, BM_SETSTYLE, &ButtonState},
    StateRoute{Kind::Edit, WM_SETTEXT, WM_SETTEXT, &EditState},
    StateRoute{Kind::Edit, EM_GETSEL, EM_GETLIMITTEXT, &EditState},
    StateRoute{Kind::ComboBox, WM_SETTEXT, WM_SETTEXT, &ComboState},
    StateRoute{Kind::ComboBox, CB_GETEDITSEL, kListMessagesLast, &ComboState},
    StateRoute{Kind::ListBox, CB_GETEDITSEL, kListMessagesLast, &ListBoxState},
    StateRoute{Kind::ListView, LVM_FIRST, LVM_FIRST + kClassBlock - 1, &ListViewState},
    StateRoute{Kind::TreeView, TVM_FIRST, TVM_FIRST + kClassBlock - 1, &TreeState},
    StateRoute{Kind::Tab, TCM_GETITEMCOUNT, TCM_ADJUSTRECT, &TabState},
    StateRoute{Kind::Trackbar, TBM_GETPOS, TBM_SETTICFREQ, &TrackbarState},
    StateRoute{Kind::Progress, PBM_SETRANGE, PBM_GETPOS, &ProgressState},
    StateRoute{Kind::UpDown, UDM_SETRANGE, UDM_SETBUDDY, &UpDownState},
    StateRoute{Kind::StatusBar, SB_SETTEXTA, SB_SIMPLE, &StatusBarState},
    StateRoute{Kind::Static, STM_SETICON, STM_GETIMAGE, &StaticState},
};

constexpr std::array kCallRoutes{
    CallRoute{Kind::UpDown, UDM_SETPOS, UDM_GETPOS, &UpDownPos},
    CallRoute{std::nullopt, BM_CLICK, BM_CLICK, &Click},
    CallRoute{Kind::Edit, WM_SETFOCUS, WM_KILLFOCUS, &EditFocus},
    CallRoute{Kind::ComboBox, WM_SETFOCUS, WM_KILLFOCUS, &ComboFocus},
    CallRoute{Kind::ListBox, WM_SETFOCUS, WM_KILLFOCUS, &ListBoxFocus},
    CallRoute{std::nullopt, WM_SETFOCUS, WM_KILLFOCUS, &Ignored},
    CallRoute{Kind::Edit, WM_CHAR, WM_CHAR, &EditChar},
    CallRoute{Kind::ComboBox, WM_CHAR, WM_CHAR, &EditChar},
    CallRoute{Kind::ListView, WM_KEYDOWN, WM_KEYDOWN, &ListViewKey},
    CallRoute{Kind::ListView, WM_LBUTTONDBLCLK, WM_LBUTTONDBLCLK, &ItemDoubleClick},
    CallRoute{Kind::TreeView, WM_LBUTTONDBLCLK, WM_LBUTTONDBLCLK, &ItemDoubleClick},
    CallRoute{Kind::UpDown, WM_KEYDOWN, WM_KEYDOWN, &UpDownKey},
    CallRoute{Kind::Static, WM_LBUTTONDOWN, WM_LBUTTONDOWN, &StaticMouse},
    CallRoute{std::nullopt, WM_LBUTTONDOWN, WM_LBUTTONDOWN, &Ignored},
    CallRoute{std::nullopt, WM_PAINT, WM_PAINT, &Paint},
    CallRoute{std::nullopt, WM_ERASEBKGND, WM_ERASEBKGND, &Erased},
};

template <class Route> bool Serves(const Route& r, Kind kind, UINT msg) {
    return (!r.kind || *r.kind == kind) && msg >= r.first && msg <= r.last;
}

// A class whose gesture "select" means something; others only take the focus.
struct Selector {
    Kind kind;
    bool (*select)(Window& w, int index, Pending& out);
};
constexpr std::array kSelectors{
    Selector{Kind::ComboBox, &SelectItem},
    Selector{Kind::ListBox, &SelectItem},
    Selector{Kind::ListView, &SelectRow},
    Selector{Kind::TreeView, &SelectTreeItem},
};

} // namespace

LRESULT ControlProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    CallContext context{h};
    {
        Pending out;
        std::optional<LRESULT> r;
        {
            StateLock lock(wnd::StateMutex());
            Window* w = wnd::Find(h);
            if (!w)
                return 0;
            for (const StateRoute& route : kStateRoutes)
                if (Serves(route, w->kind, msg) && (r = route.fn(*w, msg, wp, lp, out)))
                    break;
            context.kind = w->kind;
            context.style = w->style;
        }
        if (r) {
            out.Flush(h);
            return *r;
        }
    }
    for (const CallRoute& route : kCallRoutes)
        if (Serves(route, context.kind, msg))
            if (std::optional<LRESULT> r = route.fn(context, msg, wp, lp))
                return *r;
    return DefWindowProcA(h, msg, wp, lp);
}

void UserSelect(HWND h, int index) {
    Pending o;
    {
        StateLock lock(wnd::StateMutex());
        Window* w = wnd::Find(h);
        if (!w)
            return;
        for (const Selector& s : kSelectors)
            if (s.kind == w->kind && !s.select(*w, index, o))
                return;
    }
    SetFocus(h);
    o.Flush(h);
}

void UserClose(HWND top) {
    PostMessageA(top, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void UserMouse(HWND h, UINT msg, POINT pt, WPARAM keys) {
    SetCursorPos(pt.x, pt.y);
    SendMessageA(h, msg, keys, QP_MAKELONG(pt.x, pt.y));
}

void UserKey(HWND h, int vk) {
    SetFocus(h);
    SendMessageA(h, WM_KEYDOWN, static_cast<WPARAM>(vk), 0);
}

} // namespace qp::ui::detail

namespace qp::ui {
void UserClick(HWND ctl) {
    detail::UserClick(ctl);
}
void UserSetText(HWND ctl, const std::string& s) {
    detail::UserSetText(ctl, s);
}
void UserSelect(HWND ctl, int index) {
    detail::UserSelect(ctl, index);
}
void UserToggle(HWND ctl, int index) {
    detail::UserToggle(ctl, index);
}
void UserSlide(HWND ctl, int pos, bool release) {
    detail::UserSlide(ctl, pos, release);
}
void UserChooseTab(HWND ctl, int index) {
    detail::UserChooseTab(ctl, index);
}
void UserClose(HWND top) {
    detail::UserClose(top);
}
void UserMouse(HWND hwnd, UINT msg, POINT pt, WPARAM keys) {
    detail::UserMouse(hwnd, msg, pt, keys);
}
void UserKey(HWND hwnd, int vk) {
    detail::UserKey(hwnd, vk);
}
} // namespace qp::ui
