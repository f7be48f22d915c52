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

#include "qp/toolbar.h"

#include <algorithm>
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
// Space presses a focused button, as a click does.
std::optional<LRESULT> ButtonKey(const CallContext& c, UINT, WPARAM wp, LPARAM) {
    if (wp != VK_SPACE)
        return std::nullopt;
    UserClick(c.h);
    return 0;
}
// Left and Right choose the neighbouring tab, with the same notifications as a click on it.
std::optional<LRESULT> TabKey(const CallContext& c, UINT, WPARAM wp, LPARAM) {
    static constexpr std::pair<WPARAM, int> kSteps[] = {{VK_LEFT, -1}, {VK_RIGHT, 1}};
    const auto* step = std::ranges::find(kSteps, wp, &std::pair<WPARAM, int>::first);
    if (step == std::end(kSteps))
        return std::nullopt;
    UserChooseTab(c.h, static_cast<int>(SendMessageA(c.h, TCM_GETCURSEL, 0, 0)) + step->second);
    return 0;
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
    StateRoute{Kind::Toolbar, TB_ENABLEBUTTON, TB_BUTTONCOUNT, &ToolbarState},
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
    CallRoute{Kind::Button, WM_KEYDOWN, WM_KEYDOWN, &ButtonKey},
    CallRoute{Kind::Tab, WM_KEYDOWN, WM_KEYDOWN, &TabKey},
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

namespace {

// The dialog whose manager sees a control's keys: the outermost dialog around it, as a modal
// loop (or a sheet's, around its pages) runs it; none in a plain window, whose loop dispatches.
HWND KeyDialog(HWND ctl) {
    StateLock lock(wnd::StateMutex());
    HWND dlg = 0;
    for (Window* w = wnd::Find(ctl); w; w = (w->style & WS_CHILD) ? wnd::Find(w->parent) : nullptr)
        if (w->dlg)
            dlg = w->hwnd;
    return dlg;
}

// GetKeyState's bits.
constexpr SHORT kKeyDown = static_cast<SHORT>(0x8000);
constexpr SHORT kKeyToggled = 0x1;

// Holds the Shift key down (or up) for one key, then gives it back as it was.
class ShiftAs {
public:
    explicit ShiftAs(bool down) : m_Was(GetKeyState(VK_SHIFT)) {
        SetKey(VK_SHIFT, down, (m_Was & kKeyToggled) != 0);
    }
    ~ShiftAs() { SetKey(VK_SHIFT, (m_Was & kKeyDown) != 0, (m_Was & kKeyToggled) != 0); }
    ShiftAs(const ShiftAs&) = delete;
    ShiftAs& operator=(const ShiftAs&) = delete;

private:
    SHORT m_Was;
};

} // namespace

void DialogKey(HWND dlg, HWND ctl, int vk, char ch) {
    SetFocus(ctl);
    const auto deliver = [&](UINT msg, WPARAM wp) {
        if (!IsWindow(ctl))
            return; // the key before closed its dialog
        MSG m{ctl, msg, wp, 0, UiClockNow(), {}};
        if (!dlg || !IsDialogMessageA(dlg, &m))
            DispatchMessageA(&m);
    };
    if (vk)
        deliver(WM_KEYDOWN, static_cast<WPARAM>(vk));
    if (ch)
        deliver(WM_CHAR, static_cast<unsigned char>(ch));
}

void UserDialogKey(HWND ctl, int vk, char ch, bool shift) {
    ShiftAs held(shift);
    DialogKey(KeyDialog(ctl), ctl, vk, ch);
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
void UserDialogKey(HWND ctl, int vk, char ch, bool shift) {
    detail::UserDialogKey(ctl, vk, ch, shift);
}
} // namespace qp::ui
