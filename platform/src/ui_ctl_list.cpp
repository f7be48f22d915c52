// List boxes and combo boxes: one item list, its selection (single, multiple or extended), and
// the user's choice of an item.
//
// Design: a combo box is a list box with an edit field, so its CB_ messages are mapped onto
// the LB_ ones and served by the same code; only what the edit field adds (its text, limit and
// selection) is the combo box's own. A combo box's item choice sets its text without
// CBN_EDITCHANGE, as on Windows.
#include "ui_ctl.h"

#include <algorithm>
#include <array>

namespace qp::ui::detail {
namespace {

// LB_ITEMFROMPOINT's rows are one font height each.
constexpr int kListRowHeight = kFontHeight;

// The kind is tested before the style bits because a combo box's style bits mean other things at
// the same positions. A combo box is therefore single-selection whatever its style holds.
bool MultipleSelection(const Window& w) {
    return w.kind == Kind::ListBox && (w.style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL));
}

// Expects the state lock to be held, as it is while ControlProc runs a state handler.
void Changed(Window& w) {
    w.dirty |= DirtyItems;
    Invalidate(w);
}

// The list messages of both classes, as LB_ numbers.
LRESULT ItemListMessage(Window& w, UINT m, WPARAM wp, LPARAM lp) {
    auto& c = w.ctl;
    const bool combo = w.kind == Kind::ComboBox;
    const bool multi = MultipleSelection(w);
    const bool sorted = combo ? (w.style & CBS_SORT) : (w.style & LBS_SORT);
    const int n = static_cast<int>(c.items.size());
    switch (m) {
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
        std::string text = TextOf(lp);
        std::size_t at;
        if (m == LB_ADDSTRING)
            at = sorted ? SortedPosition(c.items, text) : c.items.size();
        else {
            // Read as signed so that an index of -1 means "append" instead of a huge position. An
            // index equal to n also appends; anything larger is refused before the list changes.
            INT_PTR want = static_cast<INT_PTR>(wp);
            if (want > n)
                return LB_ERR;
            at = want < 0 ? c.items.size() : static_cast<std::size_t>(want);
        }
        c.items.insert(c.items.begin() + static_cast<std::ptrdiff_t>(at), wnd::Item{text, 0, false});
        // Keeps the selection on the same item when the new one lands at or before it: with curSel
        // 2, an insert at 1 makes it 3. With no selection, -1 is below every position and stays as
        // it is.
        if (c.curSel >= static_cast<int>(at))
            ++c.curSel;
        Changed(w);
        return static_cast<LRESULT>(at);
    }
    case LB_DELETESTRING:
        if (static_cast<int>(wp) >= n)
            return LB_ERR;
        c.items.erase(c.items.begin() + static_cast<std::ptrdiff_t>(wp));
        // Deleting the selected item leaves nothing selected, while deleting an earlier one moves
        // the index down with its item: with curSel 3, deleting item 1 gives 2.
        if (c.curSel == static_cast<int>(wp))
            c.curSel = -1;
        else if (c.curSel > static_cast<int>(wp))
            --c.curSel;
        Changed(w);
        // n was taken before the erase, so n - 1 is the number of items left.
        return n - 1;
    case LB_RESETCONTENT:
        c.items.clear();
        c.curSel = -1;
        if (combo)
            w.text.clear();
        Changed(w);
        return TRUE;
    case LB_GETCOUNT:
        return n;
    case LB_GETCURSEL:
        // A multiple-selection list box answers with its caret.
        return multi ? c.caret : c.curSel;
    case LB_SETCURSEL: {
        if (multi)
            return LB_ERR;
        INT_PTR i = static_cast<INT_PTR>(wp);
        // An index of -1 passes this test and is the normal way to clear the selection. An index
        // out of range clears it too, but reports LB_ERR.
        if (i < -1 || i >= n) {
            c.curSel = -1;
            if (combo)
                w.text.clear();
            Changed(w);
            return LB_ERR;
        }
        c.curSel = static_cast<int>(i);
        // The edit text follows the choice, and -1 blanks it. No notification is queued, because
        // the change comes from the program.
        if (combo)
            w.text = i >= 0 ? c.items[static_cast<std::size_t>(i)].text : "";
        w.dirty |= DirtyText;
        Changed(w);
        return i;
    }
    case LB_GETTEXT:
        if (static_cast<int>(wp) >= n)
            return LB_ERR;
        return CopyText(c.items[wp].text, lp);
    case LB_GETTEXTLEN:
        return static_cast<int>(wp) < n ? static_cast<LRESULT>(c.items[wp].text.size()) : LB_ERR;
    case LB_FINDSTRING:
        return FindItem(c.items, wp, reinterpret_cast<const char*>(lp), false);
    case LB_FINDSTRINGEXACT:
        return FindItem(c.items, wp, reinterpret_cast<const char*>(lp), true);
    case LB_SELECTSTRING: {
        LRESULT i = FindItem(c.items, wp, reinterpret_cast<const char*>(lp), false);
        // A multiple-selection list keeps its selection in the item flags, so setting curSel would
        // have no meaning there.
        if (i < 0 || multi)
            return LB_ERR;
        c.curSel = static_cast<int>(i);
        if (combo)
            w.text = c.items[static_cast<std::size_t>(i)].text;
        Changed(w);
        return i;
    }
    case LB_GETITEMDATA:
        return static_cast<int>(wp) < n ? c.items[wp].data : LB_ERR;
    case LB_SETITEMDATA:
        if (static_cast<int>(wp) >= n)
            return LB_ERR;
        c.items[wp].data = lp;
        return TRUE;
    case LB_SETSEL: {
        if (!multi)
            return LB_ERR;
        // The item index is in lp and the on/off value in wp, the reverse of the other item
        // messages here. An index of -1 applies the value to every item.
        INT_PTR i = lp;
        if (i == -1)
            for (auto& it : c.items)
                it.selected = wp != 0;
        else if (i >= 0 && i < n)
            c.items[static_cast<std::size_t>(i)].selected = wp != 0;
        else
            return LB_ERR;
        // Only a change to a single item moves the caret; the -1 form leaves it where it was.
        if (i >= 0)
            c.caret = static_cast<int>(i);
        Changed(w);
        return 0;
    }
    case LB_GETSEL:
        if (static_cast<int>(wp) >= n)
            return LB_ERR;
        return multi ? (c.items[wp].selected ? 1 : 0) : (c.curSel == static_cast<int>(wp) ? 1 : 0);
    case LB_GETSELCOUNT:
        if (!multi)
            return LB_ERR;
        return std::count_if(c.items.begin(), c.items.end(), [](const wnd::Item& it) { return it.selected; });
    case LB_GETSELITEMS: {
        if (!multi || !lp)
            return LB_ERR;
        auto* outIdx = reinterpret_cast<int*>(lp);
        int k = 0;
        // wp is the room in the caller's array, so the scan stops once that many are written. With
        // items 1, 3 and 4 selected and wp 2, it writes 1 and 3 and returns 2.
        for (int i = 0; i < n && k < static_cast<int>(wp); ++i)
            if (c.items[static_cast<std::size_t>(i)].selected)
                outIdx[k++] = i;
        return k;
    }
    case LB_ITEMFROMPOINT: {
        int y = static_cast<short>(QP_HIWORD(lp));
        int row = y / kListRowHeight;
        bool outside = row < 0 || row >= n;
        // The low word is the nearest existing row and the high word tells whether the point was
        // outside: with 5 items, row 7 gives 4 and 1. The inner max keeps the upper bound at 0 for
        // an empty list, since std::clamp requires that it not be below the lower one.
        return QP_MAKELONG(std::clamp(row, 0, std::max(0, n - 1)), outside ? 1 : 0);
    }
    default:
        return 0;
    }
}

// The combo box messages that are list messages under another number.
constexpr std::array<std::pair<UINT, UINT>, 14> kComboToList{{
    {CB_ADDSTRING, LB_ADDSTRING},
    {CB_INSERTSTRING, LB_INSERTSTRING},
    {CB_DELETESTRING, LB_DELETESTRING},
    {CB_RESETCONTENT, LB_RESETCONTENT},
    {CB_GETCOUNT, LB_GETCOUNT},
    {CB_GETCURSEL, LB_GETCURSEL},
    {CB_SETCURSEL, LB_SETCURSEL},
    {CB_GETLBTEXT, LB_GETTEXT},
    {CB_GETLBTEXTLEN, LB_GETTEXTLEN},
    {CB_FINDSTRING, LB_FINDSTRING},
    {CB_FINDSTRINGEXACT, LB_FINDSTRINGEXACT},
    {CB_SELECTSTRING, LB_SELECTSTRING},
    {CB_GETITEMDATA, LB_GETITEMDATA},
    {CB_SETITEMDATA, LB_SETITEMDATA},
}};

// Any message but WM_SETFOCUS counts as losing the focus, so routes to it must cover just the two
// focus messages. It runs from call routes, without the state lock.
std::optional<LRESULT> FocusNotify(HWND h, UINT msg, WORD set, WORD kill) {
    NotifyCommand(h, msg == WM_SETFOCUS ? set : kill);
    return 0;
}

} // namespace

// Pending stays unused because changes made by messages are the program's own; the user's choices
// notify through SelectItem and UserToggle.
std::optional<LRESULT> ListBoxState(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending&) {
    return ItemListMessage(w, msg, wp, lp);
}

// Messages found in kComboToList go to the shared list code first, so the switch below needs only
// what belongs to the edit field.
std::optional<LRESULT> ComboState(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending&) {
    auto& c = w.ctl;
    for (auto [cb, lb] : kComboToList)
        if (cb == msg)
            return ItemListMessage(w, lb, wp, lp);
    switch (msg) {
    case CB_LIMITTEXT:
        // Zero does not mean "no characters": it lifts the limit.
        c.limit = wp ? static_cast<int>(wp) : kNoTextLimit;
        return TRUE;
    case WM_SETTEXT:
        // A drop-down list shows only its items: the text must be one of them.
        if ((w.style & CBS_DROPDOWNLIST) == CBS_DROPDOWNLIST) {
            LRESULT i = FindItem(c.items, static_cast<WPARAM>(-1), reinterpret_cast<const char*>(lp), true);
            if (i < 0)
                return CB_ERR;
            // Selects the matching item together with the text, so that CB_GETCURSEL agrees with
            // what is shown. Without a match, both keep their old values.
            c.curSel = static_cast<int>(i);
        }
        w.text = TextOf(lp);
        w.dirty |= DirtyText;
        return TRUE;
    case CB_SHOWDROPDOWN:
        return TRUE;
    case CB_GETEDITSEL:
        return QP_MAKELONG(c.selStart, c.selEnd);
    default:
        // Returning 0 instead of an empty optional marks the message as answered, so ControlProc
        // does not go on to the call routes or DefWindowProcA.
        return 0;
    }
}

std::optional<LRESULT> ListBoxFocus(const CallContext& c, UINT msg, WPARAM, LPARAM) {
    // List boxes notify only when created with LBS_NOTIFY. Combo boxes have no such style, so
    // ComboFocus notifies unconditionally.
    if (!(c.style & LBS_NOTIFY))
        return 0;
    return FocusNotify(c.h, msg, LBN_SETFOCUS, LBN_KILLFOCUS);
}

std::optional<LRESULT> ComboFocus(const CallContext& c, UINT msg, WPARAM, LPARAM) {
    return FocusNotify(c.h, msg, CBN_SETFOCUS, CBN_KILLFOCUS);
}

// UserSelect calls this through kSelectors with the state lock held. Notifications are therefore
// only queued in o and go out after the lock is released. A false result makes UserSelect stop
// before it moves the focus.
bool SelectItem(Window& w, int index, Pending& o) {
    auto& c = w.ctl;
    if (index < 0 || index >= static_cast<int>(c.items.size()))
        return false;
    auto& item = c.items[static_cast<std::size_t>(index)];
    if (MultipleSelection(w)) {
        // A plain click in an extended list selects just this item; in a multiple list it toggles.
        const bool extended = w.style & LBS_EXTENDEDSEL;
        if (extended)
            for (auto& it : c.items)
                it.selected = false;
        // With items 0 and 1 selected, a click on 2 leaves only 2 in an extended list, but 0, 1
        // and 2 in a multiple one.
        item.selected = extended ? true : !item.selected;
        c.caret = index;
    } else {
        c.curSel = index;
    }
    if (w.kind == Kind::ComboBox) {
        // Choosing an item sets the edit text without CBN_EDITCHANGE.
        w.text = item.text;
        o.Command(CBN_SELCHANGE);
        o.Command(CBN_SELENDOK);
    } else if (w.style & LBS_NOTIFY) {
        o.Command(LBN_SELCHANGE);
    }
    w.dirty |= DirtyItems | DirtyText;
    Invalidate(w);
    return true;
}

// Flips one item and leaves the others alone, also in an extended list, where SelectItem would
// clear them.
void UserToggle(HWND h, int index) {
    Pending o;
    {
        StateLock lock(wnd::StateMutex());
        // The pointer may be used only inside this block, while the lock is held.
        Window* w = wnd::Find(h);
        if (!w || w->kind != Kind::ListBox || index < 0 || index >= static_cast<int>(w->ctl.items.size()))
            return;
        auto& it = w->ctl.items[static_cast<std::size_t>(index)];
        it.selected = !it.selected;
        w->ctl.caret = index;
        if (w->style & LBS_NOTIFY)
            o.Command(LBN_SELCHANGE);
        w->dirty |= DirtyItems;
        Invalidate(*w);
    }
    // Both calls stand outside the locked block because they can run the program's own handlers.
    // The focus moves first, so its notifications come before LBN_SELCHANGE.
    SetFocus(h);
    o.Flush(h);
}

} // namespace qp::ui::detail
