// Buttons: push buttons, check boxes, radio buttons and group boxes, and the click gesture.
//
// Design: the model applies the auto rules (an auto check box flips, an auto radio button
// checks itself and clears the auto radios of its group) before BN_CLICKED, so a back end's
// widget only ever shows the model's decision; a plain check box springs back.
#include "ui_ctl.h"

#include <algorithm>

namespace qp::ui::detail {
namespace {

// BM_SETSTYLE replaces the low word of the style: the button's own bits.
constexpr DWORD kButtonStyleBits = 0xFFFF;

DWORD ButtonType(const Window& w) {
    return w.style & BS_TYPEMASK;
}

} // namespace

// The siblings of `h` in its group: from the last WS_GROUP at or before it to the next WS_GROUP.
std::vector<HWND> GroupOf(HWND h) {
    Window* w = wnd::Find(h);
    if (!w)
        return {};
    Window* p = wnd::Find(w->parent);
    if (!p)
        return {h};
    auto& s = p->children;
    auto at = std::find(s.begin(), s.end(), h);
    if (at == s.end())
        return {h};
    auto first = at;
    while (first != s.begin() && !(wnd::Get(*first).style & WS_GROUP))
        --first;
    auto last = at + 1;
    while (last != s.end() && !(wnd::Get(*last).style & WS_GROUP))
        ++last;
    return {first, last};
}

std::optional<LRESULT> ButtonDlgCode(Window& w, UINT, WPARAM, LPARAM, Pending&) {
    switch (ButtonType(w)) {
    case BS_DEFPUSHBUTTON:
        return DLGC_DEFPUSHBUTTON | DLGC_BUTTON;
    case BS_PUSHBUTTON:
        return DLGC_UNDEFPUSHBUTTON | DLGC_BUTTON;
    case BS_AUTORADIOBUTTON:
    case BS_RADIOBUTTON:
        return DLGC_RADIOBUTTON | DLGC_BUTTON;
    default:
        return DLGC_BUTTON;
    }
}

std::optional<LRESULT> ButtonState(Window& w, UINT msg, WPARAM wp, LPARAM, Pending&) {
    auto& c = w.ctl;
    switch (msg) {
    case BM_GETCHECK:
        return c.check;
    case BM_SETCHECK:
        c.check = static_cast<int>(wp);
        w.dirty |= DirtyState;
        Invalidate(w);
        return 0;
    case BM_GETSTATE:
        return c.check | (c.pushed ? BST_PUSHED : 0);
    case BM_SETSTATE:
        c.pushed = wp != 0;
        return 0;
    case BM_SETSTYLE:
        w.style = (w.style & ~kButtonStyleBits) | static_cast<DWORD>(wp & kButtonStyleBits);
        w.dirty |= DirtyState;
        Invalidate(w);
        return 0;
    default:
        return std::nullopt;
    }
}

void UserClick(HWND h) {
    Kind kind;
    DWORD style;
    {
        StateLock lock(wnd::StateMutex());
        Window* w = wnd::Find(h);
        if (!w)
            return;
        kind = w->kind;
        style = w->style;
    }
    if (kind != Kind::Button) {
        // Other classes take the focus; a notifying label also reports the click.
        SetFocus(h);
        if (kind == Kind::Static && (style & SS_NOTIFY))
            NotifyCommand(h, STN_CLICKED);
        return;
    }
    const DWORD type = style & BS_TYPEMASK;
    if (type == BS_GROUPBOX)
        return;
    // A click: focus, then the auto rules, then BN_CLICKED.
    SetFocus(h);
    {
        StateLock lock(wnd::StateMutex());
        Window& w = wnd::Get(h);
        if (type == BS_AUTOCHECKBOX) {
            w.ctl.check = w.ctl.check ? 0 : 1;
            w.dirty |= DirtyState;
            Invalidate(w);
        } else if (type == BS_AUTORADIOBUTTON) {
            for (HWND s : GroupOf(h)) {
                Window& sw = wnd::Get(s);
                if (s == h || (sw.kind == Kind::Button && ButtonType(sw) == BS_AUTORADIOBUTTON)) {
                    sw.ctl.check = s == h ? 1 : 0;
                    sw.dirty |= DirtyState;
                    Invalidate(sw);
                }
            }
        }
    }
    NotifyCommand(h, BN_CLICKED);
}

} // namespace qp::ui::detail
