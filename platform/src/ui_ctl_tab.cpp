// Tab controls: the tabs as an item list, the current tab, the display area, and the user's
// choice of a tab.
//
// Design: the model only keeps the tabs and the choice; a property sheet places and shows the
// pages itself on TCN_SELCHANGE. A choice asks first (TCN_SELCHANGING), and the parent's TRUE
// keeps the current tab, which is how a page that fails validation keeps the focus.
#include "ui_ctl.h"

#include <algorithm>

namespace qp::ui::detail {
namespace {

// The display area: a frame of 4 pixels inside, below a row of tabs 21 pixels high.
constexpr int kTabFrame = 4;
constexpr int kTabRowHeight = 21;

} // namespace

std::optional<LRESULT> TabState(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending&) {
    auto& c = w.ctl;
    switch (msg) {
    case TCM_INSERTITEMA: {
        auto* it = reinterpret_cast<const TCITEMA*>(lp);
        int at = std::clamp(static_cast<int>(wp), 0, static_cast<int>(c.items.size()));
        c.items.insert(c.items.begin() + at,
                       wnd::Item{it && it->pszText ? it->pszText : "", it ? it->lParam : 0, false});
        if (c.curSel < 0)
            c.curSel = 0;
        else if (c.curSel >= at && c.items.size() > 1)
            ++c.curSel;
        w.dirty |= DirtyItems;
        return at;
    }
    case TCM_DELETEITEM:
        if (wp >= c.items.size())
            return FALSE;
        c.items.erase(c.items.begin() + static_cast<std::ptrdiff_t>(wp));
        if (c.curSel >= static_cast<int>(c.items.size()))
            c.curSel = static_cast<int>(c.items.size()) - 1;
        w.dirty |= DirtyItems;
        return TRUE;
    case TCM_GETITEMCOUNT:
        return static_cast<LRESULT>(c.items.size());
    case TCM_GETCURSEL:
        return c.curSel;
    case TCM_SETCURSEL: {
        int old = c.curSel;
        if (static_cast<int>(wp) >= static_cast<int>(c.items.size()))
            return -1;
        c.curSel = static_cast<int>(wp);
        w.dirty |= DirtyItems;
        return old;
    }
    case TCM_ADJUSTRECT: {
        // wParam FALSE: the window rectangle to the display area; TRUE: back.
        auto* rc = reinterpret_cast<RECT*>(lp);
        if (!rc)
            return 0;
        const int sign = wp ? -1 : 1;
        rc->left += sign * kTabFrame;
        rc->right -= sign * kTabFrame;
        rc->top += sign * (kTabRowHeight + kTabFrame);
        rc->bottom -= sign * kTabFrame;
        return 0;
    }
    default:
        return std::nullopt;
    }
}

void UserChooseTab(HWND h, int index) {
    {
        StateLock lock(wnd::StateMutex());
        Window* w = wnd::Find(h);
        if (!w || w->kind != Kind::Tab || index < 0 || index >= static_cast<int>(w->ctl.items.size()) ||
            w->ctl.curSel == index)
            return;
    }
    NMHDR nm{};
    if (NotifyNm(h, TCN_SELCHANGING, &nm, sizeof nm))
        return; // TRUE vetoes
    {
        StateLock lock(wnd::StateMutex());
        Window& w = wnd::Get(h);
        w.ctl.curSel = index;
        w.dirty |= DirtyItems;
    }
    NotifyNm(h, TCN_SELCHANGE, &nm, sizeof nm);
}

} // namespace qp::ui::detail
