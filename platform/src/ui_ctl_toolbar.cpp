// Raw tool bars: CreateToolbarEx and the button messages. A check-group button is checked
// alone: checking it clears the others of the run of check-group buttons it stands in.
#include "ui_ctl.h"

#include "qp/resource.h"
#include "qp/toolbar.h"

namespace qp::ui::detail {
namespace {

// A separator is stored with command 0, so the test for a nonzero command keeps it from being
// found. If two buttons share a command, the first one answers.
wnd::ToolButton* ButtonOf(Window& w, WPARAM command) {
    for (auto& b : w.ctl.buttons)
        if (b.command && b.command == command)
            return &b;
    return nullptr;
}

// The first and one-past-last index of the check-group run that holds button `at`.
std::pair<std::size_t, std::size_t> GroupRun(const std::vector<wnd::ToolButton>& buttons, std::size_t at) {
    // The run starts as the button alone and grows both ways until a button without the flag. With
    // check-group buttons at 2, 3 and 4, `at` 3 gives {2, 5}.
    std::size_t first = at, last = at + 1;
    while (first > 0 && buttons[first - 1].checkGroup)
        --first;
    while (last < buttons.size() && buttons[last].checkGroup)
        ++last;
    return {first, last};
}

} // namespace

std::optional<LRESULT> ToolbarState(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending&) {
    auto& buttons = w.ctl.buttons;
    // For the button messages wParam is the command id, not an index; TB_BUTTONCOUNT carries no
    // command to look up.
    wnd::ToolButton* b = msg == TB_BUTTONCOUNT ? nullptr : ButtonOf(w, wp);
    const bool on = QP_LOWORD(lp) != 0;
    switch (msg) {
    case TB_BUTTONCOUNT:
        return static_cast<LRESULT>(buttons.size());
    case TB_ENABLEBUTTON:
        if (!b)
            return FALSE;
        b->enabled = on;
        break;
    case TB_CHECKBUTTON:
    case TB_PRESSBUTTON:
        if (!b)
            return FALSE;
        // The whole run is cleared, the button itself included, and its own mark is set
        // afterwards. Unchecking leaves the others alone, so a group may end with none checked.
        if (on && b->checkGroup) {
            const auto [first, last] = GroupRun(buttons, static_cast<std::size_t>(b - buttons.data()));
            for (std::size_t i = first; i < last; ++i)
                buttons[i].checked = false;
        }
        b->checked = on;
        break;
    case TB_ISBUTTONENABLED:
        return b && b->enabled ? TRUE : FALSE;
    case TB_ISBUTTONCHECKED:
        return b && b->checked ? TRUE : FALSE;
    default:
        return std::nullopt;
    }
    // Only a message that changed a button breaks out to here; queries and failed lookups have
    // already returned.
    w.dirty |= DirtyItems;
    Invalidate(w);
    return TRUE;
}

} // namespace qp::ui::detail

namespace qp {

// The unnamed parameters are ignored: the bar takes the width of the owner's client area and the
// fixed kToolbarHeight. A null array or a count of zero gives a bar without buttons.
HWND CreateToolbarEx(HWND owner, DWORD style, UINT id, int, HINSTANCE bitmapModule, UINT_PTR bitmapId,
                     const TBBUTTON* buttons, int count, int, int, int bitmapWidth, int bitmapHeight, UINT) {
    RECT client{};
    GetClientRect(owner, &client);
    const HWND bar =
        CreateWindowExA(0, "ToolbarWindow32", "", style, 0, 0, client.right, ui::detail::kToolbarHeight,
                        owner, reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)), nullptr, nullptr);
    if (!bar)
        return 0;
    const HBITMAP bitmap = LoadBitmapA(bitmapModule, MAKEINTRESOURCEA(bitmapId));
    wnd::StateLock lock(wnd::StateMutex());
    wnd::Window& w = wnd::Get(bar);
    for (int i = 0; i < count && buttons; ++i) {
        const TBBUTTON& b = buttons[i];
        // TBSTYLE_CHECKGROUP is two bits, group and check, so both must be set; a plain check
        // button has only one of them.
        w.ctl.buttons.push_back({b.fsStyle & TBSTYLE_SEP ? 0u : static_cast<UINT>(b.idCommand),
                                 (b.fsState & TBSTATE_ENABLED) != 0, (b.fsState & TBSTATE_CHECKED) != 0,
                                 (b.fsStyle & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP});
    }
    w.ctl.toolbarBitmap = bitmap;
    w.ctl.toolbarCell = {bitmapWidth, bitmapHeight};
    w.dirty |= ui::DirtyItems;
    return bar;
}

} // namespace qp
