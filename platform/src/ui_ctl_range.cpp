// The range controls: trackbars, progress bars and up-down controls with their buddy, and the
// user's drag of a trackbar.
//
// Design: each keeps a position clamped to its range. An up-down control's buddy holds the
// number as text (UDS_SETBUDDYINT), so reading and writing its position sends to another
// window: those messages are call routes, served without the state lock. A reversed range
// (min above max, the up-down default of 100 to 0) steps the other way.
#include "ui_ctl.h"

#include <algorithm>
#include <cstdlib>

namespace qp::ui::detail {
namespace {

// The up-down control's range as Windows creates it: min 100, max 0.
constexpr int kUpDownDefaultMin = 100;
constexpr int kUpDownDefaultMax = 0;

std::pair<int, int> Bounds(const wnd::Control& c) {
    return {std::min(c.rangeMin, c.rangeMax), std::max(c.rangeMin, c.rangeMax)};
}

int ClampToRange(const wnd::Control& c, int pos) {
    return std::clamp(pos, c.rangeMin, std::max(c.rangeMin, c.rangeMax));
}

HWND BuddyOf(HWND h) {
    StateLock lock(wnd::StateMutex());
    Window* w = wnd::Find(h);
    return w ? w->ctl.buddy : 0;
}

void ShowInBuddy(const CallContext& c, int pos) {
    HWND buddy = BuddyOf(c.h);
    if (buddy && (c.style & UDS_SETBUDDYINT))
        SetWindowTextA(buddy, std::to_string(pos).c_str());
}

} // namespace

std::optional<LRESULT> TrackbarState(Window& w, UINT msg, WPARAM, LPARAM lp, Pending&) {
    auto& c = w.ctl;
    switch (msg) {
    case TBM_SETRANGE:
        c.rangeMin = static_cast<short>(QP_LOWORD(lp));
        c.rangeMax = static_cast<short>(QP_HIWORD(lp));
        c.pos = ClampToRange(c, c.pos);
        w.dirty |= DirtyState;
        return 0;
    case TBM_SETPOS:
        c.pos = ClampToRange(c, static_cast<int>(lp));
        w.dirty |= DirtyState;
        return 0;
    case TBM_GETPOS:
        return c.pos;
    case TBM_SETTICFREQ:
        return 0;
    default:
        return std::nullopt;
    }
}

std::optional<LRESULT> ProgressState(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending&) {
    auto& c = w.ctl;
    switch (msg) {
    case PBM_SETRANGE: {
        LRESULT old = QP_MAKELONG(c.rangeMin, c.rangeMax);
        c.rangeMin = QP_LOWORD(lp);
        c.rangeMax = QP_HIWORD(lp);
        w.dirty |= DirtyState;
        Invalidate(w);
        return old;
    }
    case PBM_SETPOS: {
        int old = c.pos;
        c.pos = ClampToRange(c, static_cast<int>(wp));
        w.dirty |= DirtyState;
        Invalidate(w);
        return old;
    }
    case PBM_GETPOS:
        return c.pos;
    default:
        return std::nullopt;
    }
}

std::optional<LRESULT> UpDownCreate(Window& w, UINT, WPARAM, LPARAM, Pending&) {
    w.ctl.rangeMin = kUpDownDefaultMin;
    w.ctl.rangeMax = kUpDownDefaultMax;
    return TRUE;
}

std::optional<LRESULT> UpDownState(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending&) {
    auto& c = w.ctl;
    switch (msg) {
    case UDM_SETRANGE:
        c.rangeMax = static_cast<short>(QP_LOWORD(lp));
        c.rangeMin = static_cast<short>(QP_HIWORD(lp));
        return 0;
    case UDM_SETBUDDY: {
        HWND old = c.buddy;
        c.buddy = static_cast<HWND>(wp);
        return old;
    }
    default:
        return std::nullopt; // UDM_SETPOS and UDM_GETPOS need the buddy: a call route
    }
}

std::optional<LRESULT> UpDownPos(const CallContext& c, UINT msg, WPARAM, LPARAM lp) {
    if (msg == UDM_SETPOS) {
        int pos;
        {
            StateLock lock(wnd::StateMutex());
            auto& ctl = wnd::Get(c.h).ctl;
            auto [lo, hi] = Bounds(ctl);
            ctl.pos = std::clamp(static_cast<int>(static_cast<short>(QP_LOWORD(lp))), lo, hi);
            pos = ctl.pos;
        }
        ShowInBuddy(c, pos);
        return 0;
    }
    // UDM_GETPOS: the buddy's number when it holds one; the high word reports a bad one.
    HWND buddy = BuddyOf(c.h);
    if (buddy && (c.style & UDS_SETBUDDYINT)) {
        char buf[64];
        GetWindowTextA(buddy, buf, sizeof buf);
        char* end = nullptr;
        long v = std::strtol(buf, &end, 10);
        bool bad = !*buf || (end && *end);
        StateLock lock(wnd::StateMutex());
        auto& ctl = wnd::Get(c.h).ctl;
        if (!bad)
            ctl.pos = static_cast<int>(v);
        return QP_MAKELONG(ctl.pos, bad ? 1 : 0);
    }
    StateLock lock(wnd::StateMutex());
    return QP_MAKELONG(wnd::Get(c.h).ctl.pos, 0);
}

std::optional<LRESULT> UpDownKey(const CallContext& c, UINT, WPARAM wp, LPARAM) {
    if (wp != VK_UP && wp != VK_DOWN)
        return std::nullopt;
    int step = wp == VK_UP ? 1 : -1;
    int pos, lo, hi;
    {
        StateLock lock(wnd::StateMutex());
        const auto& ctl = wnd::Get(c.h).ctl;
        pos = ctl.pos;
        std::tie(lo, hi) = Bounds(ctl);
        if (ctl.rangeMin > ctl.rangeMax)
            step = -step;
    }
    NMUPDOWN nm{};
    nm.iPos = pos;
    nm.iDelta = step;
    if (NotifyNm(c.h, UDN_DELTAPOS, &nm, sizeof nm))
        return 0; // the parent refused the step
    int next = std::clamp(pos + step, lo, hi);
    {
        StateLock lock(wnd::StateMutex());
        wnd::Get(c.h).ctl.pos = next;
    }
    ShowInBuddy(c, next);
    if (HWND parent = GetParent(c.h))
        SendMessageA(parent, WM_VSCROLL, QP_MAKELONG(SB_THUMBPOSITION, next), static_cast<LPARAM>(c.h));
    return 0;
}

void UserSlide(HWND h, int pos, bool release) {
    int p;
    {
        StateLock lock(wnd::StateMutex());
        Window* w = wnd::Find(h);
        if (!w || w->kind != Kind::Trackbar)
            return;
        w->ctl.pos = ClampToRange(w->ctl, pos);
        p = w->ctl.pos;
        w->dirty |= DirtyState;
    }
    SetFocus(h);
    HWND parent = GetParent(h);
    if (!parent)
        return;
    SendMessageA(parent, WM_HSCROLL, QP_MAKELONG(TB_THUMBTRACK, p), static_cast<LPARAM>(h));
    if (release) {
        SendMessageA(parent, WM_HSCROLL, TB_ENDTRACK, static_cast<LPARAM>(h));
        // Only the mouse sends this; keys never do.
        NMHDR nm{};
        NotifyNm(h, NM_RELEASEDCAPTURE, &nm, sizeof nm);
    }
}

} // namespace qp::ui::detail
