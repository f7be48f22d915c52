// List views (report and icon views): columns, rows with their sub-item texts and states, hit
// tests, the key notification and the user's click on a row.
//
// Design: every row state change, by a program or the user, goes through LvStateChange, which
// keeps a single-selection view to one selected row and one focused row, and reports each
// changed row with LVN_ITEMCHANGED: list views notify program changes too, as on Windows.
#include "ui_ctl.h"

#include <algorithm>
#include <utility>

namespace qp::ui::detail {
namespace {

// LVM_HITTEST takes this off the y position, because the rows start below the header.
constexpr int kListHeader = 17; // report-view header height

// The new state is read from the row itself, so callers must store it first and pass the old one
// in. The notification is only queued; it is sent once the state lock is released.
void NotifyChanged(const Window& w, int i, UINT old, Pending& out) {
    const auto& row = w.ctl.rows[static_cast<std::size_t>(i)];
    NMLISTVIEW nm{};
    nm.iItem = i;
    nm.uOldState = old;
    nm.uNewState = row.state;
    nm.uChanged = LVIF_STATE;
    nm.lParam = row.data;
    out.Notify(LVN_ITEMCHANGED, nm);
}

// Applies a state change to one row (-1: every row), with LVN_ITEMCHANGED for each row that
// changed; a single-selection view first clears the other selected row.
void LvStateChange(Window& w, int index, UINT newState, UINT mask, Pending& out) {
    // Expects a valid row index; the range is checked where it is called below.
    auto apply = [&](int i) {
        auto& row = w.ctl.rows[static_cast<std::size_t>(i)];
        UINT old = row.state;
        // Bits outside the mask keep their value. For a selected and focused row (state 3),
        // clearing with newState 0 and mask LVIS_SELECTED (2) leaves 1, still focused.
        UINT next = (old & ~mask) | (newState & mask);
        // A change without effect ends here, so setting a state twice notifies once.
        if (next == old)
            return;
        // A single-selection view keeps one selected row.
        if ((next & LVIS_SELECTED) && !(old & LVIS_SELECTED) && (w.style & LVS_SINGLESEL))
            for (std::size_t k = 0; k < w.ctl.rows.size(); ++k)
                if (static_cast<int>(k) != i && (w.ctl.rows[k].state & LVIS_SELECTED)) {
                    // The old state is saved before the bit is cleared, since the notification
                    // needs both. The row losing the selection is reported before the one gaining
                    // it.
                    UINT o2 = w.ctl.rows[k].state;
                    w.ctl.rows[k].state &= ~LVIS_SELECTED;
                    NotifyChanged(w, static_cast<int>(k), o2, out);
                }
        if ((next & LVIS_FOCUSED) && !(old & LVIS_FOCUSED))
            for (auto& r : w.ctl.rows)
                r.state &= ~LVIS_FOCUSED;
        // Must come after the focus loop, which clears the bit on this row too; next then puts it
        // back.
        row.state = next;
        NotifyChanged(w, i, old, out);
    };
    // An index that is neither -1 nor an existing row changes nothing and notifies nobody.
    if (index == -1)
        for (int i = 0; i < static_cast<int>(w.ctl.rows.size()); ++i)
            apply(i);
    else if (index >= 0 && index < static_cast<int>(w.ctl.rows.size()))
        apply(index);
    w.dirty |= DirtyItems;
    Invalidate(w);
}

} // namespace

// Runs under the state lock. Structures passed in lp are read or filled in place, and row state
// changes queue their notifications in out for ControlProc to send afterwards.
std::optional<LRESULT> ListViewState(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending& out) {
    auto& c = w.ctl;
    int n = static_cast<int>(c.rows.size());
    switch (msg) {
    case LVM_SETIMAGELIST: {
        // wp indexes imageLists directly, so this test guards the array. wp is unsigned, which
        // means a negative value arrives as a huge one and is refused too.
        if (wp > LVSIL_STATE)
            return 0;
        // The replaced list is handed back to the caller and not destroyed here.
        HIMAGELIST previous = std::exchange(c.imageLists[wp], reinterpret_cast<HIMAGELIST>(lp));
        w.dirty |= DirtyItems;
        Invalidate(w);
        return reinterpret_cast<LRESULT>(previous);
    }
    case LVM_GETIMAGELIST:
        return wp > LVSIL_STATE ? 0 : reinterpret_cast<LRESULT>(c.imageLists[wp]);
    case LVM_GETITEMCOUNT:
        return n;
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        // A zero mask changes every bit.
        const DWORD mask = wp ? static_cast<DWORD>(wp) : ~DWORD{0};
        const DWORD previous = c.extendedStyle;
        // Only the bits in the mask are taken from lp: with previous 0x21, mask 0x20 and lp 0, the
        // result is 0x01.
        c.extendedStyle = (previous & ~mask) | (static_cast<DWORD>(lp) & mask);
        return previous;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
        return c.extendedStyle;
    case LVM_INSERTCOLUMNA: {
        auto* col = reinterpret_cast<const LVCOLUMNA*>(lp);
        if (!col)
            return -1;
        // An index past the end appends: with 3 columns, wp 10 gives 3. The position actually used
        // is the return value.
        int at = std::clamp(static_cast<int>(wp), 0, static_cast<int>(c.columns.size()));
        c.columns.insert(c.columns.begin() + at, {(col->mask & LVCF_TEXT) && col->pszText ? col->pszText : "",
                                                  (col->mask & LVCF_WIDTH) ? col->cx : 50});
        // A row's texts are indexed by column, so later ones must move right with their columns:
        // an insert at 1 turns {a, b} into {a, "", b}. Rows with fewer texts than that position
        // need no change, because a missing text reads as empty.
        for (auto& r : c.rows)
            if (at >= 1 && static_cast<std::size_t>(at) <= r.texts.size())
                r.texts.insert(r.texts.begin() + at, "");
        w.dirty |= DirtyItems;
        return at;
    }
    case LVM_SETCOLUMNA:
    case LVM_GETCOLUMNA: {
        // Both directions share the null and range checks, and then touch only the fields named in
        // the mask.
        auto* col = reinterpret_cast<LVCOLUMNA*>(lp);
        if (!col || wp >= c.columns.size())
            return FALSE;
        auto& entry = c.columns[wp];
        if (msg == LVM_SETCOLUMNA) {
            if ((col->mask & LVCF_TEXT) && col->pszText)
                entry.first = col->pszText;
            if (col->mask & LVCF_WIDTH)
                entry.second = col->cx;
            w.dirty |= DirtyItems;
        } else {
            if (col->mask & LVCF_WIDTH)
                col->cx = entry.second;
            if (col->mask & LVCF_TEXT)
                CopyTextCapped(entry.first, col->pszText, col->cchTextMax);
        }
        return TRUE;
    }
    case LVM_GETCOLUMNWIDTH:
        return wp < c.columns.size() ? c.columns[wp].second : 0;
    case LVM_SETCOLUMNWIDTH:
        if (wp >= c.columns.size())
            return FALSE;
        c.columns[wp].second = static_cast<short>(QP_LOWORD(lp));
        w.dirty |= DirtyItems;
        return TRUE;
    case LVM_INSERTITEMA: {
        auto* it = reinterpret_cast<const LVITEMA*>(lp);
        // Only whole rows are inserted. Texts for the other columns are set afterwards with
        // LVM_SETITEMTEXTA or LVM_SETITEMA.
        if (!it || it->iSubItem != 0)
            return -1;
        // Out-of-range positions are moved to the nearest end: with 4 rows, 99 appends at 4 and -5
        // inserts at 0. Callers should use the returned index.
        int at = std::clamp(it->iItem, 0, n);
        wnd::LvRow row;
        // At least one text is made even without columns, as in an icon view, so that texts[0]
        // below exists.
        row.texts.assign(std::max<std::size_t>(1, c.columns.size()), "");
        if ((it->mask & LVIF_TEXT) && it->pszText)
            row.texts[0] = it->pszText;
        if (it->mask & LVIF_PARAM)
            row.data = it->lParam;
        if (it->mask & LVIF_IMAGE)
            row.image = it->iImage;
        if (it->mask & LVIF_STATE)
            row.state = it->state & it->stateMask;
        c.rows.insert(c.rows.begin() + at, std::move(row));
        w.dirty |= DirtyItems;
        Invalidate(w);
        return at;
    }
    case LVM_SETITEMA:
    case LVM_SETITEMTEXTA: {
        auto* it = reinterpret_cast<const LVITEMA*>(lp);
        // The two messages carry the row differently, LVM_SETITEMA in iItem and LVM_SETITEMTEXTA
        // in wp. A null pointer becomes -1 here and is refused in the next test.
        int index = msg == LVM_SETITEMA ? (it ? it->iItem : -1) : static_cast<int>(wp);
        if (!it || index < 0 || index >= n || it->iSubItem < 0)
            return FALSE;
        auto& row = c.rows[static_cast<std::size_t>(index)];
        if (msg == LVM_SETITEMTEXTA || (it->mask & LVIF_TEXT)) {
            // Grows the row when the sub-item has no text slot yet: with one text, writing
            // sub-item 3 makes four, and the ones between stay empty.
            if (static_cast<std::size_t>(it->iSubItem) >= row.texts.size())
                row.texts.resize(static_cast<std::size_t>(it->iSubItem) + 1);
            row.texts[static_cast<std::size_t>(it->iSubItem)] = it->pszText ? it->pszText : "";
        }
        if (msg == LVM_SETITEMA) {
            if (it->mask & LVIF_PARAM)
                row.data = it->lParam;
            if (it->mask & LVIF_IMAGE)
                row.image = it->iImage;
            // Goes through LvStateChange instead of writing row.state, so that the
            // single-selection rule and LVN_ITEMCHANGED apply. It adds and removes no rows, so the
            // reference row stays valid.
            if (it->mask & LVIF_STATE)
                LvStateChange(w, index, it->state, it->stateMask, out);
        }
        w.dirty |= DirtyItems;
        Invalidate(w);
        return TRUE;
    }
    case LVM_GETITEMA:
    case LVM_GETITEMTEXTA: {
        auto* it = reinterpret_cast<LVITEMA*>(lp);
        int index = msg == LVM_GETITEMA ? (it ? it->iItem : -1) : static_cast<int>(wp);
        if (!it || index < 0 || index >= n)
            return msg == LVM_GETITEMA ? FALSE : 0;
        const auto& row = c.rows[static_cast<std::size_t>(index)];
        // A sub-item without a stored text reads as empty. A negative index becomes huge in the
        // cast and ends the same way.
        std::string text = static_cast<std::size_t>(it->iSubItem) < row.texts.size()
                               ? row.texts[static_cast<std::size_t>(it->iSubItem)]
                               : "";
        std::size_t k = 0;
        // LVM_GETITEMTEXTA always wants the text, so its mask is not consulted; LVM_GETITEMA
        // copies it only on request.
        if (msg == LVM_GETITEMTEXTA || (it->mask & LVIF_TEXT))
            k = CopyTextCapped(text, it->pszText, it->cchTextMax);
        if (msg == LVM_GETITEMTEXTA)
            return static_cast<LRESULT>(k);
        if (it->mask & LVIF_PARAM)
            it->lParam = row.data;
        if (it->mask & LVIF_IMAGE)
            it->iImage = row.image;
        // Only the bits the caller asked for in stateMask are reported.
        if (it->mask & LVIF_STATE)
            it->state = row.state & it->stateMask;
        return TRUE;
    }
    case LVM_SETITEMSTATE: {
        auto* it = reinterpret_cast<const LVITEMA*>(lp);
        if (!it)
            return FALSE;
        // An index of -1 reaches LvStateChange as "every row".
        LvStateChange(w, static_cast<int>(static_cast<INT_PTR>(wp)), it->state, it->stateMask, out);
        return TRUE;
    }
    case LVM_GETITEMSTATE:
        return static_cast<int>(wp) < n ? static_cast<LRESULT>(c.rows[wp].state & static_cast<UINT>(lp)) : 0;
    case LVM_GETNEXTITEM: {
        int start = static_cast<int>(static_cast<INT_PTR>(wp));
        UINT flags = static_cast<UINT>(lp);
        // The search begins after start, so -1 covers the whole list and passing back each result
        // walks all matches. With rows 1 and 4 selected and LVNI_SELECTED, start -1 gives 1, then
        // 4, then -1. Given both flags, a row must satisfy both; given neither, the next row is
        // returned.
        for (int i = start + 1; i < n; ++i) {
            UINT s = c.rows[static_cast<std::size_t>(i)].state;
            if ((flags & LVNI_SELECTED) && !(s & LVIS_SELECTED))
                continue;
            if ((flags & LVNI_FOCUSED) && !(s & LVIS_FOCUSED))
                continue;
            return i;
        }
        return -1;
    }
    case LVM_DELETEITEM:
        if (static_cast<int>(wp) >= n)
            return FALSE;
        // Selection and focus are stored in the rows themselves, so they move along with them and
        // no index needs correcting, unlike curSel in a list box.
        c.rows.erase(c.rows.begin() + static_cast<std::ptrdiff_t>(wp));
        w.dirty |= DirtyItems;
        Invalidate(w);
        return TRUE;
    case LVM_DELETEALLITEMS:
        c.rows.clear();
        w.dirty |= DirtyItems;
        Invalidate(w);
        return TRUE;
    case LVM_HITTEST: {
        auto* hit = reinterpret_cast<LVHITTESTINFO*>(lp);
        if (!hit)
            return -1;
        // Only a report view that shows its header has rows starting lower down.
        int top = (w.style & LVS_NOCOLUMNHEADER) || (w.style & LVS_TYPEMASK) != LVS_REPORT ? 0 : kListHeader;
        // Points above the rows need their own test, because integer division rounds towards zero
        // and a small negative offset would count as row 0. The x position is not looked at, so
        // the whole width of a row hits it.
        int row = hit->pt.y < top ? -1 : (hit->pt.y - top) / kRowHeight;
        hit->iItem = (row >= 0 && row < n) ? row : -1;
        hit->flags = hit->iItem >= 0 ? (LVHT_ONITEMICON | LVHT_ONITEMLABEL) : LVHT_NOWHERE;
        return hit->iItem;
    }
    case LVM_REDRAWITEMS:
        // Repaints the whole view; the row range in the message is not used.
        Invalidate(w);
        return TRUE;
    default:
        return 0; // the other list-view messages are accepted and do nothing
    }
}

// Runs as a call route, without the state lock, so the notification can be sent at once instead of
// being queued.
std::optional<LRESULT> ListViewKey(const CallContext& c, UINT, WPARAM wp, LPARAM) {
    NMLVKEYDOWN nm{};
    nm.wVKey = static_cast<WORD>(wp);
    NotifyNm(c.h, LVN_KEYDOWN, &nm, sizeof nm);
    return 0;
}

// Serves tree views as well as list views. It sends a bare NMHDR, so the receiver has to find out
// for itself which item is meant, for example from the selection.
std::optional<LRESULT> ItemDoubleClick(const CallContext& c, UINT, WPARAM, LPARAM) {
    NMHDR nm{};
    NotifyNm(c.h, NM_DBLCLK, &nm, sizeof nm);
    return 0;
}

// UserSelect calls this through kSelectors under the state lock; a false result means no focus
// change and no notifications.
bool SelectRow(Window& w, int index, Pending& o) {
    auto& rows = w.ctl.rows;
    if (index < 0 || index >= static_cast<int>(rows.size()))
        return false;
    // A click selects and focuses the row; other rows lose the selection.
    for (int i = 0; i < static_cast<int>(rows.size()); ++i)
        if (i != index && (rows[static_cast<std::size_t>(i)].state & LVIS_SELECTED))
            LvStateChange(w, i, 0, LVIS_SELECTED, o);
    // The other rows are already deselected, so the single-selection step in LvStateChange finds
    // nothing more to clear. If the row was selected and focused before, no LVN_ITEMCHANGED is
    // queued for it.
    LvStateChange(w, index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED, o);
    NMHDR nm{};
    // Queued after the state changes and even when none took place, since a click on the current
    // row is still a click.
    o.Notify(NM_CLICK, nm);
    return true;
}

} // namespace qp::ui::detail
