// The controls that only show: labels, icons and pictures (Static), and the status bar's panes.
//
// Design: they hold text or an image and take no keys; the only input they report is a
// notifying label's click, so a dialog can make a label act like a link.
#include "ui_ctl.h"

#include <algorithm>

namespace qp::ui::detail {
namespace {

// SB_SETTEXT's low byte is the pane; 255 is the simple pane, which is pane 0 here.
constexpr WPARAM kPaneBits = 0xFF;
constexpr WPARAM kSimplePane = 255;

} // namespace

std::optional<LRESULT> StaticState(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending&) {
    auto& c = w.ctl;
    switch (msg) {
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    case STM_SETICON:
    case STM_SETIMAGE: {
        HICON old = c.icon;
        c.icon = reinterpret_cast<HICON>(msg == STM_SETICON ? wp : static_cast<WPARAM>(lp));
        Invalidate(w);
        return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETICON:
    case STM_GETIMAGE:
        return reinterpret_cast<LRESULT>(c.icon);
    default:
        return std::nullopt;
    }
}

std::optional<LRESULT> StaticMouse(const CallContext& c, UINT, WPARAM, LPARAM) {
    if (c.style & SS_NOTIFY)
        NotifyCommand(c.h, STN_CLICKED);
    return 0;
}

std::optional<LRESULT> StatusBarCreate(Window& w, UINT, WPARAM, LPARAM, Pending&) {
    w.ctl.parts = {""};
    return TRUE;
}

std::optional<LRESULT> StatusBarState(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending&) {
    auto& c = w.ctl;
    switch (msg) {
    case SB_SETTEXTA: {
        std::size_t part = (wp & kPaneBits) == kSimplePane ? 0 : (wp & kPaneBits);
        if (part >= c.parts.size())
            c.parts.resize(part + 1);
        c.parts[part] = TextOf(lp);
        w.dirty |= DirtyItems;
        Invalidate(w);
        return TRUE;
    }
    case SB_GETTEXTA:
        if (wp >= c.parts.size())
            return 0;
        if (lp)
            CopyText(c.parts[wp], lp);
        return static_cast<LRESULT>(c.parts[wp].size());
    case SB_SETPARTS: {
        auto* rights = reinterpret_cast<const int*>(lp);
        c.partRights.assign(rights, rights + static_cast<std::ptrdiff_t>(wp));
        c.parts.resize(std::max<std::size_t>(1, wp));
        w.dirty |= DirtyItems;
        return TRUE;
    }
    case SB_SIMPLE:
        return TRUE;
    default:
        return std::nullopt;
    }
}

} // namespace qp::ui::detail
