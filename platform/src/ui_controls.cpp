// The built-in control classes: their state and default procedures, and the user actions
// that back ends and the test driver report. Rules kept from Windows:
//  - only user gestures notify, except WM_SETTEXT on a single-line edit (EN_CHANGE),
//    EM_REPLACESEL, and list/tree view state changes;
//  - text is ANSI bytes; finds and sorts ignore case; a sorted insert goes after equal items;
//    a find starts after wParam (-1: the top), wraps, and gives -1 when nothing matches;
//  - every state access is one short hold of the state lock, so any thread may call these.
#include "ui_internal.h"

#include "qp/error.h"
#include "qp/runtime.h"

#include <algorithm>
#include <cstring>

namespace qp::ui::detail {
namespace {

using wnd::Kind;
using wnd::StateLock;
using wnd::Window;

// Answers messages for the built-in controls and plays user gestures on them. ControlProc takes
// the state lock, finds the window and passes the message to the code for its kind, which edits
// the shared window state, sets dirty bits and queues notifications in a Pending. The queue is
// flushed after the lock is released, because a notification can run program code that calls back
// into these controls. Messages that involve other windows go through a second switch outside that
// first hold. The User functions likewise change state under the lock and notify afterwards.
constexpr int kListHeader = 17; // report-view header height
// 17 pixels per report row; LVM_HITTEST divides by it.
int RowHeight() {
    return 13 + 4;
}

// Both sides are folded to upper case before the byte comparison, so '_' (0x5F) sorts after the
// letters A to Z. Callers use the sign of the result, not its size.
int CompareNoCase(std::string_view a, std::string_view b) {
    std::string ua = qp::ToUpper(a), ub = qp::ToUpper(b);
    return ua.compare(ub);
}

// The length test comes first, so a text shorter than the prefix cannot match. An empty prefix
// matches any text.
bool StartsNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && qp::ToUpper(s.substr(0, prefix.size())) == qp::ToUpper(prefix);
}

// A find over items: prefix or exact, starting after `start`, wrapping.
LRESULT FindItem(const std::vector<wnd::Item>& items, WPARAM start, const char* text, bool exact) {
    if (!text || items.empty())
        return -1;
    int n = static_cast<int>(items.size());
    // A start of -1 arrives as an all-ones WPARAM and the signed cast restores it. A start outside
    // the items is treated as -1 too, which makes the first index tried 0.
    int from = static_cast<int>(static_cast<INT_PTR>(start));
    if (from < -1 || from >= n)
        from = -1;
    // k runs to n inclusive, so the start item itself is tried last: with 4 items and from = 2 the
    // order is 3, 0, 1, 2.
    for (int k = 1; k <= n; ++k) {
        int i = (from + k) % n;
        const std::string& t = items[static_cast<std::size_t>(i)].text;
        if (exact ? CompareNoCase(t, text) == 0 : StartsNoCase(t, text))
            return i;
    }
    return -1;
}

// Scans for the first item greater than the text, so equal items are passed over: adding "b" to
// "a", "B", "c" gives position 2. The result keeps the order only if the list is already sorted.
std::size_t SortedPosition(const std::vector<wnd::Item>& items, std::string_view text) {
    std::size_t i = 0;
    while (i < items.size() && CompareNoCase(items[i].text, text) <= 0)
        ++i;
    return i;
}

// The message carries no buffer size, so the caller must provide the text length plus one byte for
// the terminator, which is copied as well. The returned length leaves the terminator out.
LRESULT CopyText(const std::string& s, LPARAM buf) {
    if (!buf)
        return -1;
    std::memcpy(reinterpret_cast<char*>(buf), s.c_str(), s.size() + 1);
    return static_cast<LRESULT>(s.size());
}

// Records that the full client area needs painting and erasing; nothing is drawn here. It changes
// window state, so callers hold the state lock.
void Invalidate(Window& w) {
    w.invalid = true;
    w.invalidRect = wnd::ClientRect(w);
    w.erase = true;
}

// The button type is a number in the masked bits, not a set of flags, so callers compare it with
// == instead of testing bits.
DWORD ButtonType(const Window& w) {
    return w.style & BS_TYPEMASK;
}
bool IsAutoRadio(const Window& w) {
    return w.kind == Kind::Button && ButtonType(w) == BS_AUTORADIOBUTTON;
}

// The siblings of `h` in its group: from the last WS_GROUP at or before it to the next WS_GROUP.
std::vector<HWND> GroupOf(HWND h) {
    Window* w = wnd::Find(h);
    if (!w)
        return {};
    // A window without a parent, or one missing from its parent's list, forms a group by itself.
    Window* p = wnd::Find(w->parent);
    if (!p)
        return {h};
    auto& s = p->children;
    auto at = std::find(s.begin(), s.end(), h);
    if (at == s.end())
        return {h};
    // Stops on the nearest WS_GROUP at or before h, or on the first child if there is none. With
    // children A (WS_GROUP), B, C (WS_GROUP), D, asking for B gives A and B, and asking for C
    // gives C and D.
    auto first = at;
    while (first != s.begin() && !(wnd::Get(*first).style & WS_GROUP))
        --first;
    // Starts one past h, so that a WS_GROUP on h itself opens the group instead of ending it.
    auto last = at + 1;
    while (last != s.end() && !(wnd::Get(*last).style & WS_GROUP))
        ++last;
    return {first, last};
}

// ---- tree handles: slot in the low 20 bits, generation above ----
HTREEITEM TreeHandle(std::size_t slot, std::uint32_t gen) {
    // Slot 3 at generation 2 becomes 0x200003. The slot must fit in 20 bits, or it would run into
    // the generation.
    return reinterpret_cast<HTREEITEM>(
        static_cast<std::uintptr_t>((static_cast<std::uint64_t>(gen) << 20) | slot));
}
// Turns a handle from a program into a node, or null when it is stale or made up. Slot 0 is
// refused because it is the hidden root. slotOut is written on success alone, so callers that go
// on after a failure must set it beforehand.
wnd::TreeNode* TreeNodeOf(wnd::Control& c, HTREEITEM h, std::size_t* slotOut = nullptr) {
    auto v = reinterpret_cast<std::uintptr_t>(h);
    std::size_t slot = v & 0xFFFFF;
    std::uint32_t gen = static_cast<std::uint32_t>(v >> 20);
    if (slot == 0 || slot >= c.nodes.size() || !c.nodes[slot].live || c.nodes[slot].generation != gen)
        return nullptr;
    if (slotOut)
        *slotOut = slot;
    return &c.nodes[slot];
}
// Slot 0 maps to a null handle. This gives null for the parent of a top-level item and for an
// unset caret or drop target.
HTREEITEM HandleOfSlot(wnd::Control& c, std::size_t slot) {
    return slot ? TreeHandle(slot, c.nodes[slot].generation) : nullptr;
}
void DeleteTreeSlot(wnd::Control& c, std::size_t slot) {
    // Iterates over a copy, because each recursive call erases the child from this node's own
    // list.
    for (std::size_t child : std::vector<std::size_t>(c.nodes[slot].children))
        DeleteTreeSlot(c, child);
    auto& siblings = c.nodes[c.nodes[slot].parent].children;
    std::erase(siblings, slot);
    // The slot stays in the array for TVM_INSERTITEMA to reuse. Raising the generation makes the
    // old handle differ: 0x100005 stops working once slot 5 moves on to generation 2.
    c.nodes[slot].live = false;
    c.nodes[slot].children.clear();
    ++c.nodes[slot].generation; // stale handles now fail
    // A deleted caret or drop target falls back to 0, meaning none, so it cannot point at whatever
    // reuses the slot. No selection notification is queued for this.
    if (c.treeCaret == slot)
        c.treeCaret = 0;
    if (c.treeDrop == slot)
        c.treeDrop = 0;
}
// Checks the ancestors, not the node's own expanded bit. The loop ends at slot 0, so top-level
// items count as visible without the root having to be expanded.
bool TreeVisible(const wnd::Control& c, std::size_t slot) {
    for (std::size_t p = c.nodes[slot].parent; p; p = c.nodes[p].parent)
        if (!(c.nodes[p].state & TVIS_EXPANDED))
            return false;
    return true;
}
// Pre-order successor in the whole tree.
std::size_t TreeNext(const wnd::Control& c, std::size_t slot, bool visibleOnly) {
    // Goes to the first child if there is one to enter, otherwise climbs until a node has a next
    // sibling; 0 means the end. For A with children B and C, followed by D, the order is A, B, C,
    // D; with A collapsed and visibleOnly set, A leads straight to D.
    auto preorder = [&](std::size_t s) -> std::size_t {
        if (!c.nodes[s].children.empty() && (!visibleOnly || (c.nodes[s].state & TVIS_EXPANDED)))
            return c.nodes[s].children.front();
        while (s) {
            const auto& sib = c.nodes[c.nodes[s].parent].children;
            auto it = std::find(sib.begin(), sib.end(), s);
            if (it != sib.end() && it + 1 != sib.end())
                return *(it + 1);
            s = c.nodes[s].parent;
        }
        return 0;
    };
    std::size_t n = preorder(slot);
    // Matters when the start itself lies under a collapsed node: its hidden children and siblings
    // are stepped over until a visible item or the end is reached.
    while (n && visibleOnly && !TreeVisible(c, n))
        n = preorder(n);
    return n;
}

// ---- notifications collected under the lock, sent after it ----
struct Pending {
    std::vector<WORD> commands;
    std::vector<std::pair<UINT, std::vector<std::uint8_t>>> notifies;
    std::vector<std::pair<UINT, WPARAM>> toParent; // other messages to the parent
    void Command(WORD code) { commands.push_back(code); }
    // Copies the raw bytes of the block, since the caller's local variable is gone by the time
    // Flush runs. T must therefore be a plain struct that can be copied with memcpy.
    template <class T> void Notify(UINT code, const T& block) {
        std::vector<std::uint8_t> b(sizeof(T));
        std::memcpy(b.data(), &block, sizeof(T));
        notifies.emplace_back(code, std::move(b));
    }
    // Call this without the state lock. Commands go out first, then the notify blocks, then other
    // parent messages; order is kept within each list, not across them.
    void Flush(HWND h) {
        for (WORD c : commands)
            NotifyCommand(h, c);
        for (auto& [code, b] : notifies)
            NotifyNm(h, code, b.data(), b.size());
        for (auto& [msg, wp] : toParent) {
            // Looked up anew for each message, since the handler of an earlier one may have
            // destroyed or moved the window.
            HWND parent = GetParent(h);
            if (parent)
                SendMessageA(parent, msg, wp, static_cast<LPARAM>(h));
        }
    }
};

// Changes the state bits named by mask on one row, or on each row when index is -1, and queues
// LVN_ITEMCHANGED for rows that change. The caller holds the state lock and flushes out later.
void LvStateChange(Window& w, int index, UINT newState, UINT mask, Pending& out) {
    auto apply = [&](int i) {
        auto& row = w.ctl.rows[static_cast<std::size_t>(i)];
        UINT old = row.state;
        // Bits outside the mask survive: a row with 0x3 given newState 0 and mask 0x2 ends at 0x1.
        UINT next = (old & ~mask) | (newState & mask);
        // Setting a state the row already has queues no notification.
        if (next == old)
            return;
        // A single-selection view keeps one selected row.
        if ((next & LVIS_SELECTED) && !(old & LVIS_SELECTED) && (w.style & LVS_SINGLESEL))
            for (std::size_t k = 0; k < w.ctl.rows.size(); ++k)
                if (static_cast<int>(k) != i && (w.ctl.rows[k].state & LVIS_SELECTED)) {
                    // The row that loses the selection is changed and queued before the newly
                    // selected one, so the program hears of the loss first.
                    UINT o2 = w.ctl.rows[k].state;
                    w.ctl.rows[k].state &= ~LVIS_SELECTED;
                    NMLISTVIEW nm{};
                    nm.iItem = static_cast<int>(k);
                    nm.uOldState = o2;
                    nm.uNewState = w.ctl.rows[k].state;
                    nm.uChanged = LVIF_STATE;
                    nm.lParam = w.ctl.rows[k].data;
                    out.Notify(LVN_ITEMCHANGED, nm);
                }
        // Focus belongs to one row. The others lose the bit without a notification of their own,
        // unlike a lost selection.
        if ((next & LVIS_FOCUSED) && !(old & LVIS_FOCUSED))
            for (auto& r : w.ctl.rows)
                r.state &= ~LVIS_FOCUSED;
        // Must follow the loop above, which clears the focus bit on this row as well.
        row.state = next;
        NMLISTVIEW nm{};
        nm.iItem = i;
        nm.uOldState = old;
        nm.uNewState = next;
        nm.uChanged = LVIF_STATE;
        nm.lParam = row.data;
        out.Notify(LVN_ITEMCHANGED, nm);
    };
    // With LVS_SINGLESEL, selecting through -1 walks down the rows, each taking the selection from
    // the one before, so the last row ends up selected. An index out of range changes no row.
    if (index == -1)
        for (int i = 0; i < static_cast<int>(w.ctl.rows.size()); ++i)
            apply(i);
    else if (index >= 0 && index < static_cast<int>(w.ctl.rows.size()))
        apply(index);
    w.dirty |= DirtyItems;
    Invalidate(w);
}

// Runs under the state lock, so it queues notifications in out and sends none itself. Row counts
// and indexes use n, read once on entry.
LRESULT ListViewMessage(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending& out) {
    auto& c = w.ctl;
    int n = static_cast<int>(c.rows.size());
    switch (msg) {
    case LVM_SETIMAGELIST:
        return 0;
    case LVM_GETITEMCOUNT:
        return n;
    case LVM_INSERTCOLUMNA: {
        auto* col = reinterpret_cast<const LVCOLUMNA*>(lp);
        if (!col)
            return -1;
        // An index past the last column appends; a negative one inserts at the front.
        int at = std::clamp(static_cast<int>(wp), 0, static_cast<int>(c.columns.size()));
        c.columns.insert(c.columns.begin() + at, {(col->mask & LVCF_TEXT) && col->pszText ? col->pszText : "",
                                                  (col->mask & LVCF_WIDTH) ? col->cx : 50});
        // Existing rows get an empty cell so their texts stay under the right columns: {"a", "b"}
        // with a column inserted at 1 becomes {"a", "", "b"}. A column inserted at 0 does not
        // shift the cells, and rows too short to reach the position are left as they are.
        for (auto& r : c.rows)
            if (at >= 1 && static_cast<std::size_t>(at) <= r.texts.size())
                r.texts.insert(r.texts.begin() + at, "");
        w.dirty |= DirtyItems;
        return at;
    }
    case LVM_SETCOLUMNA:
    case LVM_GETCOLUMNA: {
        auto* col = reinterpret_cast<LVCOLUMNA*>(lp);
        if (!col || wp >= c.columns.size())
            return FALSE;
        auto& entry = c.columns[wp];
        if (msg == LVM_SETCOLUMNA) {
            // A set text flag with a null pointer leaves the old heading in place.
            if ((col->mask & LVCF_TEXT) && col->pszText)
                entry.first = col->pszText;
            if (col->mask & LVCF_WIDTH)
                entry.second = col->cx;
            w.dirty |= DirtyItems;
        } else {
            if (col->mask & LVCF_WIDTH)
                col->cx = entry.second;
            if ((col->mask & LVCF_TEXT) && col->pszText && col->cchTextMax > 0) {
                // cchTextMax counts the terminator, so a heading of 5 characters read into a
                // buffer of 4 gives 3 characters and a zero.
                std::size_t k =
                    std::min<std::size_t>(entry.first.size(), static_cast<std::size_t>(col->cchTextMax - 1));
                std::memcpy(col->pszText, entry.first.data(), k);
                col->pszText[k] = 0;
            }
        }
        return TRUE;
    }
    case LVM_GETCOLUMNWIDTH:
        return wp < c.columns.size() ? c.columns[wp].second : 0;
    case LVM_SETCOLUMNWIDTH:
        if (wp >= c.columns.size())
            return FALSE;
        // The width is the low word read as a signed 16-bit number, so 0xFFFF is stored as -1.
        c.columns[wp].second = static_cast<int>(static_cast<short>(QP_LOWORD(lp)));
        w.dirty |= DirtyItems;
        return TRUE;
    case LVM_INSERTITEMA: {
        auto* it = reinterpret_cast<const LVITEMA*>(lp);
        // Inserting makes a new row, so a subitem index is refused; other cells are filled through
        // the set messages.
        if (!it || it->iSubItem != 0)
            return -1;
        // A caller can append by passing an index larger than the count; the return value tells
        // where the row landed.
        int at = std::clamp(it->iItem, 0, n);
        wnd::LvRow row;
        // At least one cell is made even when there are no columns yet, because the item text goes
        // into texts[0].
        row.texts.assign(std::max<std::size_t>(1, c.columns.size()), "");
        if ((it->mask & LVIF_TEXT) && it->pszText)
            row.texts[0] = it->pszText;
        if (it->mask & LVIF_PARAM)
            row.data = it->lParam;
        if (it->mask & LVIF_IMAGE)
            row.image = it->iImage;
        // The initial state is stored directly and not through LvStateChange, so an insert queues
        // no LVN_ITEMCHANGED.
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
        // LVM_SETITEMA names the row inside the struct, LVM_SETITEMTEXTA in wParam. The null test
        // is needed here because the struct is read before the check below.
        int index = msg == LVM_SETITEMA ? (it ? it->iItem : -1) : static_cast<int>(wp);
        if (!it || index < 0 || index >= n || it->iSubItem < 0)
            return FALSE;
        auto& row = c.rows[static_cast<std::size_t>(index)];
        if (msg == LVM_SETITEMTEXTA || (it->mask & LVIF_TEXT)) {
            // Cells can be set before their column exists: a row with 1 cell given iSubItem 3
            // grows to 4, with the cells between left empty.
            if (static_cast<std::size_t>(it->iSubItem) >= row.texts.size())
                row.texts.resize(static_cast<std::size_t>(it->iSubItem) + 1);
            row.texts[static_cast<std::size_t>(it->iSubItem)] = it->pszText ? it->pszText : "";
        }
        // Data, image and state are handled for LVM_SETITEMA alone, and only the state change can
        // notify. LVM_SETITEMTEXTA sets the text whatever the mask says.
        if (msg == LVM_SETITEMA) {
            if (it->mask & LVIF_PARAM)
                row.data = it->lParam;
            if (it->mask & LVIF_IMAGE)
                row.image = it->iImage;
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
        // A cell the row does not have reads as empty text. A negative subitem turns into a huge
        // unsigned value and takes the same path.
        std::string text = static_cast<std::size_t>(it->iSubItem) < row.texts.size()
                               ? row.texts[static_cast<std::size_t>(it->iSubItem)]
                               : "";
        std::size_t k = 0;
        if ((msg == LVM_GETITEMTEXTA || (it->mask & LVIF_TEXT)) && it->pszText && it->cchTextMax > 0) {
            k = std::min<std::size_t>(text.size(), static_cast<std::size_t>(it->cchTextMax - 1));
            std::memcpy(it->pszText, text.data(), k);
            it->pszText[k] = 0;
        }
        // The result is the number of characters copied, not the full length, so a caller can
        // detect a cut by comparing it with its buffer size less one.
        if (msg == LVM_GETITEMTEXTA)
            return static_cast<LRESULT>(k);
        if (it->mask & LVIF_PARAM)
            it->lParam = row.data;
        if (it->mask & LVIF_IMAGE)
            it->iImage = row.image;
        if (it->mask & LVIF_STATE)
            it->state = row.state & it->stateMask;
        return TRUE;
    }
    case LVM_SETITEMSTATE: {
        auto* it = reinterpret_cast<const LVITEMA*>(lp);
        if (!it)
            return FALSE;
        // The signed cast keeps a wParam of -1 as -1, which LvStateChange takes as each row.
        LvStateChange(w, static_cast<int>(static_cast<INT_PTR>(wp)), it->state, it->stateMask, out);
        return TRUE;
    }
    case LVM_GETITEMSTATE:
        return static_cast<int>(wp) < n ? static_cast<LRESULT>(c.rows[wp].state & static_cast<UINT>(lp)) : 0;
    case LVM_GETNEXTITEM: {
        // The search begins after the given row and does not wrap; -1 starts at row 0. With both
        // flags set, a row must be selected and focused to match.
        int start = static_cast<int>(static_cast<INT_PTR>(wp));
        UINT flags = static_cast<UINT>(lp);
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
        // The header takes up space in report view alone, and not when LVS_NOCOLUMNHEADER hides
        // it.
        int top = (w.style & LVS_NOCOLUMNHEADER) || (w.style & LVS_TYPEMASK) != LVS_REPORT ? 0 : kListHeader;
        // With a header, y = 40 gives (40 - 17) / 17 = row 1. Points above the rows are caught
        // first, since (10 - 17) / 17 rounds toward zero and would name row 0.
        int row = hit->pt.y < top ? -1 : (hit->pt.y - top) / RowHeight();
        hit->iItem = (row >= 0 && row < n) ? row : -1;
        hit->flags = hit->iItem >= 0 ? 0x6 /* LVHT_ONITEM */ : 0x1 /* LVHT_NOWHERE */;
        return hit->iItem;
    }
    case LVM_REDRAWITEMS:
        Invalidate(w);
        return TRUE;
    default:
        return 0;
    }
}

// nodes[0] is the hidden root: top-level items are its children, and it has to exist before the
// first message arrives. Nodes refer to one another by slot number, and handles are converted at
// the edges of each case.
LRESULT TreeMessage(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending& out) {
    auto& c = w.ctl;
    switch (msg) {
    case TVM_INSERTITEMA: {
        auto* ins = reinterpret_cast<const TVINSERTSTRUCTA*>(lp);
        if (!ins)
            return 0;
        std::size_t parent = 0;
        // A stale parent handle fails the insert. A null or TVI_ROOT parent leaves parent at 0,
        // the root.
        if (ins->hParent && ins->hParent != TVI_ROOT && !TreeNodeOf(c, ins->hParent, &parent))
            return 0;
        std::size_t slot = 0;
        // Takes the first dead slot from 1 up before growing the array. The slot keeps the
        // generation that deletion raised, so handles to its former item stay invalid.
        for (std::size_t i = 1; i < c.nodes.size(); ++i)
            if (!c.nodes[i].live) {
                slot = i;
                break;
            }
        if (!slot) {
            c.nodes.emplace_back();
            slot = c.nodes.size() - 1;
        }
        // The reference is taken after the array may have grown, because growth can move the
        // nodes.
        auto& node = c.nodes[slot];
        node.live = true;
        node.parent = parent;
        node.children.clear();
        node.text = (ins->item.mask & TVIF_TEXT) && ins->item.pszText ? ins->item.pszText : "";
        node.data = (ins->item.mask & TVIF_PARAM) ? ins->item.lParam : 0;
        node.state = (ins->item.mask & TVIF_STATE) ? (ins->item.state & ins->item.stateMask) : 0;
        node.image = (ins->item.mask & TVIF_IMAGE) ? ins->item.iImage : 0;
        auto& sib = c.nodes[parent].children;
        std::size_t after = 0;
        if (ins->hInsertAfter == TVI_FIRST)
            sib.insert(sib.begin(), slot);
        else if (ins->hInsertAfter == TVI_LAST || !ins->hInsertAfter ||
                 !TreeNodeOf(c, ins->hInsertAfter, &after))
            sib.push_back(slot);
        else {
            // A valid hInsertAfter that belongs to another parent is not found among these
            // siblings, and the item then goes to the end.
            auto it = std::find(sib.begin(), sib.end(), after);
            sib.insert(it == sib.end() ? sib.end() : it + 1, slot);
        }
        w.dirty |= DirtyItems;
        Invalidate(w);
        return reinterpret_cast<LRESULT>(TreeHandle(slot, node.generation));
    }
    case TVM_DELETEITEM: {
        auto h = reinterpret_cast<HTREEITEM>(lp);
        if (h == TVI_ROOT || !h) {
            // Null or TVI_ROOT empties the tree but keeps the root. The list is copied because
            // DeleteTreeSlot removes entries from it.
            for (std::size_t s : std::vector<std::size_t>(c.nodes[0].children))
                DeleteTreeSlot(c, s);
        } else {
            std::size_t slot;
            if (!TreeNodeOf(c, h, &slot))
                return FALSE;
            DeleteTreeSlot(c, slot);
        }
        w.dirty |= DirtyItems;
        Invalidate(w);
        return TRUE;
    }
    case TVM_EXPAND: {
        std::size_t slot;
        auto* node = TreeNodeOf(c, reinterpret_cast<HTREEITEM>(lp), &slot);
        if (!node)
            return FALSE;
        if (wp & TVE_EXPAND)
            node->state |= TVIS_EXPANDED;
        else if (wp & TVE_COLLAPSE)
            node->state &= ~TVIS_EXPANDED;
        w.dirty |= DirtyItems;
        return TRUE;
    }
    case TVM_GETNEXTITEM: {
        std::size_t slot = 0;
        auto h = reinterpret_cast<HTREEITEM>(lp);
        // These three requests do not use the handle in lParam, so they are answered before it is
        // checked.
        switch (wp) {
        case TVGN_ROOT:
            return reinterpret_cast<LRESULT>(
                c.nodes[0].children.empty() ? nullptr : HandleOfSlot(c, c.nodes[0].children.front()));
        case TVGN_CARET:
            return reinterpret_cast<LRESULT>(HandleOfSlot(c, c.treeCaret));
        case TVGN_DROPHILITE:
            return reinterpret_cast<LRESULT>(HandleOfSlot(c, c.treeDrop));
        default:
            break;
        }
        if (!TreeNodeOf(c, h, &slot))
            return 0;
        const auto& node = c.nodes[slot];
        const auto& sib = c.nodes[node.parent].children;
        // A live node is in its parent's child list, so this finds it and the neighbours can be
        // read from it.
        auto it = std::find(sib.begin(), sib.end(), slot);
        switch (wp) {
        case TVGN_NEXT:
            return reinterpret_cast<LRESULT>(it + 1 < sib.end() ? HandleOfSlot(c, *(it + 1)) : nullptr);
        case TVGN_PREVIOUS:
            return reinterpret_cast<LRESULT>(it != sib.begin() ? HandleOfSlot(c, *(it - 1)) : nullptr);
        case TVGN_PARENT:
            return reinterpret_cast<LRESULT>(HandleOfSlot(c, node.parent));
        case TVGN_CHILD:
            return reinterpret_cast<LRESULT>(node.children.empty() ? nullptr
                                                                   : HandleOfSlot(c, node.children.front()));
        case TVGN_NEXTVISIBLE:
            // An item hidden under a collapsed ancestor has no next visible item by this rule and
            // gives null.
            return reinterpret_cast<LRESULT>(TreeVisible(c, slot) ? HandleOfSlot(c, TreeNext(c, slot, true))
                                                                  : nullptr);
        default:
            return 0;
        }
    }
    case TVM_SELECTITEM: {
        auto h = reinterpret_cast<HTREEITEM>(lp);
        std::size_t slot = 0;
        // A null handle is allowed: slot stays 0, which clears the caret or the drop highlight.
        if (h && !TreeNodeOf(c, h, &slot))
            return FALSE;
        // The drop highlight is kept apart from the caret and changing it queues no notification.
        if (wp == TVGN_DROPHILITE) {
            c.treeDrop = slot;
            Invalidate(w);
            return TRUE;
        }
        // Selecting the item that is already selected succeeds without a notification.
        if (c.treeCaret == slot)
            return TRUE;
        NMTREEVIEWA nm{};
        nm.action = 0; // TVC_UNKNOWN: a program's selection notifies too
        // The old item is recorded before treeCaret is overwritten below; afterwards its handle
        // and data could no longer be told.
        nm.itemOld.hItem = HandleOfSlot(c, c.treeCaret);
        nm.itemOld.lParam = c.treeCaret ? c.nodes[c.treeCaret].data : 0;
        c.treeCaret = slot;
        nm.itemNew.hItem = HandleOfSlot(c, slot);
        nm.itemNew.lParam = slot ? c.nodes[slot].data : 0;
        out.Notify(TVN_SELCHANGEDA, nm);
        w.dirty |= DirtyItems;
        Invalidate(w);
        return TRUE;
    }
    case TVM_GETITEMA:
    case TVM_SETITEMA: {
        auto* it = reinterpret_cast<TVITEMA*>(lp);
        std::size_t slot;
        if (!it || !TreeNodeOf(c, it->hItem, &slot))
            return FALSE;
        auto& node = c.nodes[slot];
        if (msg == TVM_SETITEMA) {
            if ((it->mask & TVIF_TEXT) && it->pszText)
                node.text = it->pszText;
            if (it->mask & TVIF_PARAM)
                node.data = it->lParam;
            // As with list rows, bits outside stateMask keep their value.
            if (it->mask & TVIF_STATE)
                node.state = (node.state & ~it->stateMask) | (it->state & it->stateMask);
            w.dirty |= DirtyItems;
            Invalidate(w);
        } else {
            if ((it->mask & TVIF_TEXT) && it->pszText && it->cchTextMax > 0) {
                std::size_t k =
                    std::min<std::size_t>(node.text.size(), static_cast<std::size_t>(it->cchTextMax - 1));
                std::memcpy(it->pszText, node.text.data(), k);
                it->pszText[k] = 0;
            }
            if (it->mask & TVIF_PARAM)
                it->lParam = node.data;
            if (it->mask & TVIF_STATE)
                it->state = node.state & it->stateMask;
            // The child count is filled in whatever the mask asks for.
            it->cChildren = static_cast<int>(node.children.size());
        }
        return TRUE;
    }
    default:
        return 0;
    }
}

// ---- the edit rules ----
void EditInsert(Window& w, std::string_view text, bool user, Pending& out) {
    // Shared by typing, pasting and EM_REPLACESEL, for edits and for the text part of combo boxes:
    // it replaces the selection with the text and queues what the change calls for.
    auto& c = w.ctl;
    // The selection may run backwards or reach past a text that has since become shorter, so it is
    // ordered and cut to give a <= b <= the text length.
    std::size_t a = std::min<std::size_t>(std::min(c.selStart, c.selEnd), w.text.size());
    std::size_t b = std::min<std::size_t>(std::max(c.selStart, c.selEnd), w.text.size());
    std::string insert(text);
    if (w.kind == Kind::Edit && (w.style & ES_NUMBER) && user)
        insert.erase(
            std::remove_if(insert.begin(), insert.end(), [](char ch) { return ch < '0' || ch > '9'; }),
            insert.end());
    // Room is the limit less the text that stays. With limit 10, 8 characters and 3 of them
    // selected, 5 stay and 5 may come in. If more stays than the limit allows, the inner minimum
    // brings the room to 0 instead of wrapping. A limit of 0 or less means no limit.
    std::size_t room =
        c.limit > 0 ? static_cast<std::size_t>(std::max(0, c.limit)) -
                          std::min<std::size_t>(w.text.size() - (b - a), static_cast<std::size_t>(c.limit))
                    : insert.size();
    bool cut = insert.size() > room;
    if (cut)
        insert.resize(room);
    // Empty text over a selection is a deletion and counts as a change; empty text without a
    // selection does nothing and queues no change.
    if (!insert.empty() || a != b) {
        w.text.replace(a, b - a, insert);
        c.selStart = c.selEnd = static_cast<DWORD>(a + insert.size());
        w.dirty |= DirtyText;
        Invalidate(w);
        out.Command(w.kind == Kind::ComboBox ? CBN_EDITCHANGE : EN_CHANGE);
    }
    // Queued after EN_CHANGE, and also when nothing fitted at all. A combo box does not report it.
    if (cut && w.kind == Kind::Edit)
        out.Command(EN_MAXTEXT);
}

LRESULT EditMessage(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending& out) {
    auto& c = w.ctl;
    switch (msg) {
    case WM_SETTEXT:
        // WM_SETTEXT is not bound by the limit; single-line edits report it as a change.
        w.text = lp ? reinterpret_cast<const char*>(lp) : "";
        c.selStart = c.selEnd = 0;
        w.dirty |= DirtyText;
        Invalidate(w);
        if (!(w.style & ES_MULTILINE))
            out.Command(EN_CHANGE);
        return TRUE;
    case EM_LIMITTEXT:
        // Zero asks for the largest limit instead of forbidding input. Text already longer than a
        // new limit is not cut.
        c.limit = wp ? static_cast<int>(wp) : 0x7FFFFFFE;
        w.dirty |= DirtyState;
        return 0;
    case EM_GETLIMITTEXT:
        return c.limit;
    case EM_SETSEL: {
        INT_PTR a = static_cast<INT_PTR>(wp), b = lp;
        std::size_t n = w.text.size();
        // A start of -1 drops the selection and leaves the caret at its former end.
        if (a == -1) {
            c.selStart = c.selEnd = static_cast<DWORD>(std::min<std::size_t>(c.selEnd, n));
            return 0;
        }
        // Negative positions mean the end of the text, so 0 and -1 select everything; larger ones
        // are cut to the length.
        auto clampTo = [&](INT_PTR v) {
            return static_cast<DWORD>(v < 0 ? n : std::min<std::size_t>(static_cast<std::size_t>(v), n));
        };
        c.selStart = clampTo(a);
        c.selEnd = clampTo(b);
        w.dirty |= DirtyState;
        return 0;
    }
    case EM_GETSEL:
        if (wp)
            *reinterpret_cast<DWORD*>(wp) = c.selStart;
        if (lp)
            *reinterpret_cast<DWORD*>(lp) = c.selEnd;
        // The packed result holds 16 bits per end, so positions above 65535 are reported as 65535.
        // The two pointers receive the full values.
        return QP_MAKELONG(std::min<DWORD>(c.selStart, 0xFFFF), std::min<DWORD>(c.selEnd, 0xFFFF));
    case EM_REPLACESEL:
        // Passing user = false skips the digits filter of ES_NUMBER; the text limit and EN_CHANGE
        // still apply.
        EditInsert(w, lp ? reinterpret_cast<const char*>(lp) : "", false, out);
        return 0;
    case EM_GETLINECOUNT:
        // Lines are separated by '\n', so empty text has one line and "a\n" has two.
        return 1 + std::count(w.text.begin(), w.text.end(), '\n');
    case EM_LINEINDEX: {
        INT_PTR line = static_cast<INT_PTR>(wp);
        // -1 asks for the line holding the selection start. In "ab\ncd" with the start at 4, the
        // search runs back from 3, finds the break at 2 and answers 3.
        if (line == -1) {
            std::size_t at = w.text.rfind('\n', c.selStart ? c.selStart - 1 : 0);
            return at == std::string::npos || c.selStart == 0 ? 0 : static_cast<LRESULT>(at + 1);
        }
        std::size_t at = 0;
        for (INT_PTR i = 0; i < line; ++i) {
            at = w.text.find('\n', at);
            if (at == std::string::npos)
                return -1;
            ++at;
        }
        return static_cast<LRESULT>(at);
    }
    case EM_SETREADONLY:
        if (wp)
            w.style |= ES_READONLY;
        else
            w.style &= ~ES_READONLY;
        w.dirty |= DirtyState;
        return TRUE;
    default:
        return 0;
    }
}

// Serves list boxes and combo boxes from one set of cases. It queues nothing in out: changes made
// by a program through these messages stay silent, and selection notices come from UserSelect and
// UserToggle.
LRESULT ListMessage(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending& out) {
    auto& c = w.ctl;
    const bool combo = w.kind == Kind::ComboBox;
    // Multiple selection is a list box style, so combo style bits are not tested for it. In such a
    // list the selected flags of the items count, not curSel.
    const bool multi = !combo && (w.style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL));
    const bool sorted = combo ? (w.style & CBS_SORT) : (w.style & LBS_SORT);
    int n = static_cast<int>(c.items.size());
    auto changed = [&] {
        w.dirty |= DirtyItems;
        Invalidate(w);
    };
    // Map the combo and list messages onto one set.
    UINT m = msg;
    if (combo) {
        // Combo messages with a list counterpart are renumbered and use the shared cases below.
        // Those without one are answered in the chain after the lookup and return there.
        static const std::map<UINT, UINT> toList = {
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
        };
        auto it = toList.find(msg);
        if (it != toList.end())
            m = it->second;
        else if (msg == CB_LIMITTEXT) {
            c.limit = wp ? static_cast<int>(wp) : 0x7FFFFFFE;
            return TRUE;
        } else if (msg == WM_SETTEXT) {
            // A drop-down list accepts only a text that equals one of its items, ignoring case,
            // and selects that item. The other combo styles take the text as it is and leave
            // curSel alone.
            if ((w.style & 0x3) == CBS_DROPDOWNLIST) {
                LRESULT i =
                    FindItem(c.items, static_cast<WPARAM>(-1), reinterpret_cast<const char*>(lp), true);
                if (i < 0)
                    return CB_ERR;
                c.curSel = static_cast<int>(i);
            }
            w.text = lp ? reinterpret_cast<const char*>(lp) : "";
            w.dirty |= DirtyText;
            return TRUE;
        } else if (msg == CB_SHOWDROPDOWN) {
            return TRUE;
        } else if (msg == CB_GETEDITSEL) {
            return QP_MAKELONG(c.selStart, c.selEnd);
        } else {
            return 0;
        }
    }
    switch (m) {
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
        std::string text = lp ? reinterpret_cast<const char*>(lp) : "";
        std::size_t at;
        if (m == LB_ADDSTRING)
            at = sorted ? SortedPosition(c.items, text) : c.items.size();
        else {
            // A negative index appends, and an index equal to the count does too; beyond that the
            // insert fails. An explicit position is used even in a sorted list.
            INT_PTR want = static_cast<INT_PTR>(wp);
            if (want > n)
                return -1; // LB_ERR
            at = want < 0 ? c.items.size() : static_cast<std::size_t>(want);
        }
        c.items.insert(c.items.begin() + static_cast<std::ptrdiff_t>(at), wnd::Item{text, 0, false});
        // Keeps the selection on the same item: with item 2 selected, an insert at 1 moves it to
        // 3. With no selection, -1 is below any position and stays.
        if (c.curSel >= static_cast<int>(at))
            ++c.curSel;
        changed();
        return static_cast<LRESULT>(at);
    }
    case LB_DELETESTRING:
        if (static_cast<int>(wp) >= n)
            return -1;
        c.items.erase(c.items.begin() + static_cast<std::ptrdiff_t>(wp));
        // Deleting the selected item leaves no selection, while deleting one before it moves the
        // index down to follow its item.
        if (c.curSel == static_cast<int>(wp))
            c.curSel = -1;
        else if (c.curSel > static_cast<int>(wp))
            --c.curSel;
        changed();
        // n was read before the erase, so this is the number of items left.
        return n - 1;
    case LB_RESETCONTENT:
        c.items.clear();
        c.curSel = -1;
        if (combo)
            w.text.clear();
        changed();
        return TRUE;
    case LB_GETCOUNT:
        return n;
    case LB_GETCURSEL:
        if (multi) {
            // A multiple-selection list box answers with its caret.
            return c.caret;
        }
        return c.curSel;
    case LB_SETCURSEL: {
        if (multi)
            return -1;
        INT_PTR i = static_cast<INT_PTR>(wp);
        // An index out of range clears the selection and returns -1. A wParam of -1 clears it as
        // well and returns the same value, so the result alone does not tell an error from a
        // wanted clear.
        if (i < -1 || i >= n) {
            c.curSel = -1;
            if (combo)
                w.text.clear();
            changed();
            return -1;
        }
        c.curSel = static_cast<int>(i);
        // The text part of a combo follows the selection and becomes empty when the selection is
        // cleared.
        if (combo)
            w.text = i >= 0 ? c.items[static_cast<std::size_t>(i)].text : "";
        w.dirty |= DirtyText;
        changed();
        return i;
    }
    case LB_GETTEXT:
        if (static_cast<int>(wp) >= n)
            return -1;
        return CopyText(c.items[wp].text, lp);
    case LB_GETTEXTLEN:
        return static_cast<int>(wp) < n ? static_cast<LRESULT>(c.items[wp].text.size()) : -1;
    case LB_FINDSTRING:
        return FindItem(c.items, wp, reinterpret_cast<const char*>(lp), false);
    case LB_FINDSTRINGEXACT:
        return FindItem(c.items, wp, reinterpret_cast<const char*>(lp), true);
    case LB_SELECTSTRING: {
        // Matches by prefix, so "ap" selects "Apple". A failed search leaves the current selection
        // as it was.
        LRESULT i = FindItem(c.items, wp, reinterpret_cast<const char*>(lp), false);
        if (i < 0)
            return -1;
        if (multi)
            return -1;
        c.curSel = static_cast<int>(i);
        if (combo)
            w.text = c.items[static_cast<std::size_t>(i)].text;
        changed();
        return i;
    }
    case LB_GETITEMDATA:
        return static_cast<int>(wp) < n ? c.items[wp].data : -1;
    case LB_SETITEMDATA:
        if (static_cast<int>(wp) >= n)
            return -1;
        c.items[wp].data = lp;
        return TRUE;
    case LB_SETSEL: {
        if (!multi)
            return -1;
        INT_PTR i = lp;
        // An lParam of -1 sets or clears each item and leaves the caret; a single index moves the
        // caret to it.
        if (i == -1)
            for (auto& it : c.items)
                it.selected = wp != 0;
        else if (i >= 0 && i < n)
            c.items[static_cast<std::size_t>(i)].selected = wp != 0;
        else
            return -1;
        if (i >= 0)
            c.caret = static_cast<int>(i);
        changed();
        return 0;
    }
    case LB_GETSEL:
        if (static_cast<int>(wp) >= n)
            return -1;
        return multi ? (c.items[wp].selected ? 1 : 0) : (c.curSel == static_cast<int>(wp) ? 1 : 0);
    case LB_GETSELCOUNT:
        if (!multi)
            return -1;
        return std::count_if(c.items.begin(), c.items.end(), [](const wnd::Item& it) { return it.selected; });
    case LB_GETSELITEMS: {
        if (!multi || !lp)
            return -1;
        auto* outIdx = reinterpret_cast<int*>(lp);
        int k = 0;
        // wParam is the number of entries the buffer holds. Indexes are written in ascending order
        // until it is full, and the count written is returned.
        for (int i = 0; i < n && k < static_cast<int>(wp); ++i)
            if (c.items[static_cast<std::size_t>(i)].selected)
                outIdx[k++] = i;
        return k;
    }
    case LB_ITEMFROMPOINT: {
        int y = static_cast<short>(QP_HIWORD(lp));
        int row = y / 13;
        bool outside = row < 0 || row >= n;
        // The low word is the nearest item and the high word tells whether the point missed. With
        // 3 items, y = 50 gives row 50 / 13 = 3, so the answer is item 2 with the flag 1.
        return QP_MAKELONG(std::clamp(row, 0, std::max(0, n - 1)), outside ? 1 : 0);
    }
    default:
        return 0;
    }
    (void)out;
}

} // namespace

// Cases that return inside the first block skip Flush, which works because they queue nothing; a
// case that queues a notification has to set r and break. Setting handled to false passes the
// message on to the second switch.
LRESULT ControlProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Pending out;
    LRESULT r = 0;
    bool handled = true;
    {
        StateLock lock(wnd::StateMutex());
        Window* w = wnd::Find(h);
        if (!w)
            return 0;
        auto& c = w->ctl;
        switch (msg) {
        case WM_NCCREATE:
            if (w->kind == Kind::Trackbar)
                c.rangeMax = 100;
            if (w->kind == Kind::UpDown)
                c.rangeMin = 100, c.rangeMax = 0; // Windows' default: min 100, max 0
            // A status bar starts with one empty part, so there is a part to show before
            // SB_SETPARTS is sent.
            if (w->kind == Kind::StatusBar)
                c.parts = {""};
            if (w->kind == Kind::Button && ButtonType(*w) == BS_DEFPUSHBUTTON)
                c.pushed = false;
            return TRUE;
        case WM_GETDLGCODE:
            switch (w->kind) {
            case Kind::Edit:
                return 0x0001 | 0x0008 | 0x0080 |
                       ((w->style & ES_MULTILINE) ? 0x0004
                                                  : 0); // arrows, has-setsel, chars; all keys when multi-line
            case Kind::Button:
                if (ButtonType(*w) == BS_DEFPUSHBUTTON)
                    return 0x0010 | 0x2000; // DLGC_DEFPUSHBUTTON | DLGC_BUTTON
                // Default push buttons, plain push buttons and radio buttons each give their own
                // code, so a dialog can tell them apart.
                if (ButtonType(*w) == BS_PUSHBUTTON)
                    return 0x0020 | 0x2000;
                if (ButtonType(*w) == BS_AUTORADIOBUTTON || ButtonType(*w) == BS_RADIOBUTTON)
                    return 0x0040 | 0x2000;
                return 0x2000;
            case Kind::Static:
                return 0x0100; // DLGC_STATIC
            default:
                return 0x0001; // DLGC_WANTARROWS
            }
        default:
            break;
        }
        switch (w->kind) {
        case Kind::Button:
            switch (msg) {
            case BM_GETCHECK:
                return c.check;
            case BM_SETCHECK:
                c.check = static_cast<int>(wp);
                w->dirty |= DirtyState;
                Invalidate(*w);
                return 0;
            case BM_GETSTATE:
                // The check value fills the low bits and 4 is added while the button is pushed:
                // checked and pushed gives 5.
                return c.check | (c.pushed ? 4 : 0);
            case BM_SETSTATE:
                c.pushed = wp != 0;
                return 0;
            case BM_SETSTYLE:
                // Replaces the low 16 bits, where the button type is, and keeps the window style
                // bits above them, such as WS_GROUP.
                w->style = (w->style & ~0xFFFFu) | static_cast<DWORD>(wp & 0xFFFF);
                w->dirty |= DirtyState;
                Invalidate(*w);
                return 0;
            default:
                handled = false;
            }
            break;
        case Kind::Edit:
            // A message inside this range that EditMessage does not know gets 0 from it and does
            // not reach the default procedure.
            if (msg == WM_SETTEXT || (msg >= EM_GETSEL && msg <= EM_GETLIMITTEXT))
                r = EditMessage(*w, msg, wp, lp, out);
            else
                handled = false;
            break;
        case Kind::ComboBox:
        case Kind::ListBox:
            // The range spans the combo and the list box messages; ListMessage answers unknown
            // ones with 0. WM_SETTEXT on a plain list box is left to the default procedure.
            if ((msg >= 0x0140 && msg <= 0x01AF) || (w->kind == Kind::ComboBox && msg == WM_SETTEXT))
                r = ListMessage(*w, msg, wp, lp, out);
            else
                handled = false;
            break;
        case Kind::ListView:
            if (msg >= 0x1000 && msg <= 0x10FF)
                r = ListViewMessage(*w, msg, wp, lp, out);
            else if (msg == WM_SETFONT || msg == WM_GETFONT || msg == WM_SETTEXT || msg == WM_GETTEXT)
                handled = false;
            else
                handled = false;
            break;
        case Kind::TreeView:
            if (msg >= 0x1100 && msg <= 0x11FF)
                r = TreeMessage(*w, msg, wp, lp, out);
            else
                handled = false;
            break;
        case Kind::Tab:
            switch (msg) {
            case TCM_INSERTITEMA: {
                auto* it = reinterpret_cast<const TCITEMA*>(lp);
                int at = std::clamp(static_cast<int>(wp), 0, static_cast<int>(c.items.size()));
                c.items.insert(c.items.begin() + at,
                               wnd::Item{it && it->pszText ? it->pszText : "", it ? it->lParam : 0, false});
                // The first tab becomes the selected one. Later inserts at or before the selected
                // tab push its index up, so the same tab stays selected.
                if (c.curSel < 0)
                    c.curSel = 0;
                else if (c.curSel >= at && c.items.size() > 1)
                    ++c.curSel;
                w->dirty |= DirtyItems;
                r = at;
                break;
            }
            case TCM_DELETEITEM:
                if (wp >= c.items.size())
                    return FALSE;
                c.items.erase(c.items.begin() + static_cast<std::ptrdiff_t>(wp));
                // An index past the end moves to the last tab; deleting the sole tab gives 0 - 1 =
                // -1, no selection.
                if (c.curSel >= static_cast<int>(c.items.size()))
                    c.curSel = static_cast<int>(c.items.size()) - 1;
                w->dirty |= DirtyItems;
                r = TRUE;
                break;
            case TCM_GETITEMCOUNT:
                r = static_cast<LRESULT>(c.items.size());
                break;
            case TCM_GETCURSEL:
                r = c.curSel;
                break;
            // Returns the former selection and sends no notification, unlike UserChooseTab. A
            // wParam of -1 passes the check and clears the selection.
            case TCM_SETCURSEL: {
                int old = c.curSel;
                if (static_cast<int>(wp) >= static_cast<int>(c.items.size()))
                    return -1;
                c.curSel = static_cast<int>(wp);
                w->dirty |= DirtyItems;
                r = old;
                break;
            }
            case TCM_ADJUSTRECT: {
                // The display area: a 2-pixel frame below a 21-pixel row of tabs.
                auto* rc = reinterpret_cast<RECT*>(lp);
                if (!rc)
                    return 0;
                // A zero wParam turns the control's rectangle into its display area: 0, 0, 200,
                // 100 becomes 4, 25, 196, 96. Otherwise the same amounts are added back, so the
                // two directions undo each other.
                if (!wp) {
                    rc->left += 4;
                    rc->right -= 4;
                    rc->top += 21 + 4;
                    rc->bottom -= 4;
                } else {
                    rc->left -= 4;
                    rc->right += 4;
                    rc->top -= 21 + 4;
                    rc->bottom += 4;
                }
                return 0;
            }
            default:
                handled = false;
            }
            break;
        case Kind::Trackbar:
            switch (msg) {
            case TBM_SETRANGE:
                c.rangeMin = static_cast<short>(QP_LOWORD(lp));
                c.rangeMax = static_cast<short>(QP_HIWORD(lp));
                // The new range may exclude the old position. The upper bound is raised to at
                // least rangeMin because std::clamp needs ordered bounds; a reversed range pins
                // the position to rangeMin.
                c.pos = std::clamp(c.pos, c.rangeMin, std::max(c.rangeMin, c.rangeMax));
                w->dirty |= DirtyState;
                return 0;
            case TBM_SETPOS:
                c.pos = std::clamp(static_cast<int>(lp), c.rangeMin, std::max(c.rangeMin, c.rangeMax));
                w->dirty |= DirtyState;
                return 0;
            case TBM_GETPOS:
                return c.pos;
            case TBM_SETTICFREQ:
                return 0;
            default:
                handled = false;
            }
            break;
        case Kind::Progress:
            switch (msg) {
            case PBM_SETRANGE: {
                LRESULT old = QP_MAKELONG(c.rangeMin, c.rangeMax);
                // These words are read unsigned, so a progress bar can reach 65535, whereas a
                // trackbar range is signed. The position is not adjusted until the next
                // PBM_SETPOS.
                c.rangeMin = QP_LOWORD(lp);
                c.rangeMax = QP_HIWORD(lp);
                w->dirty |= DirtyState;
                Invalidate(*w);
                return old;
            }
            case PBM_SETPOS: {
                int old = c.pos;
                c.pos = std::clamp(static_cast<int>(wp), c.rangeMin, std::max(c.rangeMin, c.rangeMax));
                w->dirty |= DirtyState;
                Invalidate(*w);
                return old;
            }
            case PBM_GETPOS:
                return c.pos;
            default:
                handled = false;
            }
            break;
        case Kind::UpDown:
            switch (msg) {
            case UDM_SETRANGE:
                // The up-down message has the maximum in the low word and the minimum in the high
                // word, the opposite of TBM_SETRANGE. A minimum above the maximum is kept, since
                // it reverses the direction of the arrows.
                c.rangeMax = static_cast<short>(QP_LOWORD(lp));
                c.rangeMin = static_cast<short>(QP_HIWORD(lp));
                return 0;
            case UDM_SETBUDDY: {
                HWND old = c.buddy;
                c.buddy = static_cast<HWND>(wp);
                return old;
            }
            case UDM_SETPOS:
            case UDM_GETPOS:
                handled = false;
                break; // need the buddy: below, without the lock
            default:
                handled = false;
            }
            break;
        case Kind::StatusBar:
            switch (msg) {
            case SB_SETTEXTA: {
                // The part number is the low byte, and 255 stands for part 0 here. A part beyond
                // the present ones is created below.
                std::size_t part = (wp & 0xFF) == 255 ? 0 : (wp & 0xFF);
                if (part >= c.parts.size())
                    c.parts.resize(part + 1);
                c.parts[part] = lp ? reinterpret_cast<const char*>(lp) : "";
                w->dirty |= DirtyItems;
                Invalidate(*w);
                return TRUE;
            }
            case SB_GETTEXTA: {
                if (wp >= c.parts.size())
                    return 0;
                // A null buffer is accepted, so a caller can ask for the length first.
                if (lp)
                    CopyText(c.parts[wp], lp);
                return static_cast<LRESULT>(c.parts[wp].size());
            }
            case SB_SETPARTS: {
                auto* rights = reinterpret_cast<const int*>(lp);
                c.partRights.assign(rights, rights + static_cast<std::ptrdiff_t>(wp));
                // At least one part remains even for a count of 0. Texts of parts that still exist
                // are kept; those past the new count are dropped.
                c.parts.resize(std::max<std::size_t>(1, wp));
                w->dirty |= DirtyItems;
                return TRUE;
            }
            case SB_SIMPLE:
                return TRUE;
            default:
                handled = false;
            }
            break;
        case Kind::Static:
            switch (msg) {
            case STM_SETICON:
            case STM_SETIMAGE: {
                HICON old = c.icon;
                // STM_SETICON passes the handle in wParam and STM_SETIMAGE in lParam. Both share
                // one field, so each returns what the other stored.
                c.icon = reinterpret_cast<HICON>(msg == STM_SETICON ? wp : static_cast<WPARAM>(lp));
                Invalidate(*w);
                return reinterpret_cast<LRESULT>(old);
            }
            case STM_GETICON:
            case STM_GETIMAGE:
                return reinterpret_cast<LRESULT>(c.icon);
            default:
                handled = false;
            }
            break;
        default:
            handled = false;
        }
    }
    // The lock is released by now. r was computed before the notifications run, so their handlers
    // cannot alter the result.
    if (handled) {
        out.Flush(h);
        return r;
    }
    // Messages that need other windows or the default procedure.
    Kind kind;
    DWORD style;
    HWND buddy = 0;
    {
        // The window is looked up again because the lock was dropped in between. Values are copied
        // out, since the pointer must not be used after this block.
        StateLock lock(wnd::StateMutex());
        Window* w = wnd::Find(h);
        if (!w)
            return 0;
        kind = w->kind;
        style = w->style;
        buddy = w->ctl.buddy;
    }
    switch (msg) {
    case UDM_SETPOS:
        if (kind == Kind::UpDown) {
            int pos;
            {
                StateLock lock(wnd::StateMutex());
                Window& w = wnd::Get(h);
                // Min and max are sorted first because the default range runs from 100 down to 0;
                // a position of 120 then ends at 100.
                int lo = std::min(w.ctl.rangeMin, w.ctl.rangeMax),
                    hi = std::max(w.ctl.rangeMin, w.ctl.rangeMax);
                w.ctl.pos = std::clamp(static_cast<int>(static_cast<short>(QP_LOWORD(lp))), lo, hi);
                pos = w.ctl.pos;
            }
            // Done outside the lock, since setting the text of an edit buddy takes the lock itself
            // and can notify its parent.
            if (buddy && (style & UDS_SETBUDDYINT))
                SetWindowTextA(buddy, std::to_string(pos).c_str());
            return 0;
        }
        break;
    case UDM_GETPOS:
        if (kind == Kind::UpDown) {
            if (buddy && (style & UDS_SETBUDDYINT)) {
                char buf[64];
                GetWindowTextA(buddy, buf, sizeof buf);
                // The buddy's text is the current value, as the user may have typed in it. "42" is
                // stored and returned with high word 0; empty text or "42x" keeps the stored
                // position and sets the high word to 1.
                char* end = nullptr;
                long v = std::strtol(buf, &end, 10);
                bool bad = !*buf || (end && *end);
                StateLock lock(wnd::StateMutex());
                Window& w = wnd::Get(h);
                if (!bad)
                    w.ctl.pos = static_cast<int>(v);
                return QP_MAKELONG(w.ctl.pos, bad ? 1 : 0);
            }
            StateLock lock(wnd::StateMutex());
            return QP_MAKELONG(wnd::Get(h).ctl.pos, 0);
        }
        break;
    case BM_CLICK:
        // A click from a program takes the same path as one by the user, including focus, the auto
        // rules and BN_CLICKED.
        UserClick(h);
        return 0;
    case WM_SETFOCUS:
        if (kind == Kind::Edit)
            NotifyCommand(h, EN_SETFOCUS);
        if (kind == Kind::ComboBox)
            NotifyCommand(h, CBN_SETFOCUS);
        // List boxes report focus only with LBS_NOTIFY; edits and combo boxes do so without a
        // style.
        if (kind == Kind::ListBox && (style & LBS_NOTIFY))
            NotifyCommand(h, LBN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        if (kind == Kind::Edit)
            NotifyCommand(h, EN_KILLFOCUS);
        if (kind == Kind::ComboBox)
            NotifyCommand(h, CBN_KILLFOCUS);
        if (kind == Kind::ListBox && (style & LBS_NOTIFY))
            NotifyCommand(h, LBN_KILLFOCUS);
        return 0;
    case WM_CHAR:
        if (kind == Kind::Edit || kind == Kind::ComboBox) {
            char ch = static_cast<char>(wp);
            if (ch == '\b') {
                Pending o;
                {
                    StateLock lock(wnd::StateMutex());
                    Window& w = wnd::Get(h);
                    if (w.style & ES_READONLY)
                        return 0;
                    // With no selection, Backspace first selects the character before the caret
                    // and then deletes it by inserting nothing: "abc" with the caret at 3 selects
                    // 2 to 3 and becomes "ab". At position 0 nothing is selected and nothing
                    // happens.
                    if (w.ctl.selStart == w.ctl.selEnd && w.ctl.selStart > 0)
                        --w.ctl.selStart;
                    EditInsert(w, "", true, o);
                }
                o.Flush(h);
            } else if (static_cast<unsigned char>(ch) >= 0x20 || (ch == '\r' && (style & ES_MULTILINE))) {
                // Enter is stored as a single '\n', the separator that the line messages count.
                // Other control characters are dropped by the test above, while bytes from 0x80 up
                // pass because it compares them unsigned.
                std::string s(1, ch == '\r' ? '\n' : ch);
                Pending o;
                {
                    StateLock lock(wnd::StateMutex());
                    Window& w = wnd::Get(h);
                    if (kind == Kind::Edit && (w.style & ES_READONLY))
                        return 0;
                    // Rejected here and not left to the filter in EditInsert: that would reduce
                    // the letter to empty text, which deletes the selection.
                    if (kind == Kind::Edit && (w.style & ES_NUMBER) && (ch < '0' || ch > '9'))
                        return 0;
                    EditInsert(w, s, true, o);
                }
                o.Flush(h);
            }
            return 0;
        }
        break;
    case WM_KEYDOWN:
        if (kind == Kind::ListView) {
            NMLVKEYDOWN nm{};
            nm.wVKey = static_cast<WORD>(wp);
            NotifyNm(h, LVN_KEYDOWN, &nm, sizeof nm);
            return 0;
        }
        if (kind == Kind::UpDown && (wp == VK_UP || wp == VK_DOWN)) {
            int step = wp == VK_UP ? 1 : -1;
            int pos, lo, hi;
            {
                StateLock lock(wnd::StateMutex());
                Window& w = wnd::Get(h);
                pos = w.ctl.pos;
                // The bounds are sorted for the clamp below, while the unsorted pair decides the
                // direction. In the default range from 100 down to 0, Up at 50 therefore leads to
                // 49.
                lo = std::min(w.ctl.rangeMin, w.ctl.rangeMax);
                hi = std::max(w.ctl.rangeMin, w.ctl.rangeMax);
                // A reversed range (min above max) steps the other way.
                if (w.ctl.rangeMin > w.ctl.rangeMax)
                    step = -step;
            }
            NMUPDOWN nm{};
            nm.iPos = pos;
            nm.iDelta = step;
            // The parent is asked before anything changes; a nonzero answer cancels the step.
            if (NotifyNm(h, UDN_DELTAPOS, &nm, sizeof nm))
                return 0;
            int next = std::clamp(pos + step, lo, hi);
            {
                StateLock lock(wnd::StateMutex());
                wnd::Get(h).ctl.pos = next;
            }
            // The buddy shows the new number before the parent gets WM_VSCROLL, so a handler that
            // reads the buddy sees the new value.
            if (buddy && (style & UDS_SETBUDDYINT))
                SetWindowTextA(buddy, std::to_string(next).c_str());
            if (HWND parent = GetParent(h))
                SendMessageA(parent, WM_VSCROLL, QP_MAKELONG(4 /* SB_THUMBPOSITION */, next),
                             static_cast<LPARAM>(h));
            return 0;
        }
        break;
    case WM_LBUTTONDOWN:
        if (kind == Kind::Static && (style & SS_NOTIFY))
            NotifyCommand(h, STN_CLICKED);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint and EndPaint stay paired even when the window has no surface to draw on.
        BeginPaint(h, &ps);
        if (gdi::Surface* s = WindowSurface(h))
            PaintControl(h, *s);
        EndPaint(h, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    default:
        break;
    }
    return DefWindowProcA(h, msg, wp, lp);
}

// ---- user actions ----
void UserClick(HWND h) {
    Kind kind;
    DWORD type;
    {
        StateLock lock(wnd::StateMutex());
        Window* w = wnd::Find(h);
        if (!w)
            return;
        kind = w->kind;
        type = w->style & BS_TYPEMASK;
    }
    // Controls other than buttons take the focus, and a static with SS_NOTIFY also reports the
    // click. The state lock is not held around SetFocus, because focus messages come back through
    // ControlProc.
    if (kind != Kind::Button) {
        SetFocus(h);
        if (kind == Kind::Static) {
            StateLock lock(wnd::StateMutex());
            if (!(wnd::Get(h).style & SS_NOTIFY))
                return;
        }
        if (kind == Kind::Static)
            NotifyCommand(h, STN_CLICKED);
        return;
    }
    // A group box ignores the click entirely and does not take the focus.
    if (type == BS_GROUPBOX)
        return;
    // A click: focus, then the auto rules, then BN_CLICKED.
    SetFocus(h);
    {
        StateLock lock(wnd::StateMutex());
        Window& w = wnd::Get(h);
        if (type == BS_AUTOCHECKBOX) {
            // Nonzero becomes 0 and 0 becomes 1, so a check value of 2 is cleared by a click.
            w.ctl.check = w.ctl.check ? 0 : 1;
            w.dirty |= DirtyState;
            Invalidate(w);
        } else if (type == BS_AUTORADIOBUTTON) {
            // The clicked button is checked and the other auto radio buttons of its group are
            // cleared. Other controls in the group, plain radio buttons included, keep their
            // state.
            for (HWND s : GroupOf(h)) {
                Window& sw = wnd::Get(s);
                if (s == h || IsAutoRadio(sw)) {
                    sw.ctl.check = s == h ? 1 : 0;
                    sw.dirty |= DirtyState;
                    Invalidate(sw);
                }
            }
        }
    }
    // Sent last and without the lock, so a handler that asks for BM_GETCHECK gets the new state.
    NotifyCommand(h, BN_CLICKED);
}

void UserSetText(HWND h, const std::string& text) {
    Kind kind;
    {
        StateLock lock(wnd::StateMutex());
        Window* w = wnd::Find(h);
        if (!w)
            return;
        kind = w->kind;
        if ((kind == Kind::Edit && (w->style & ES_READONLY)))
            return;
    }
    // One user edit: the whole text replaced, as a paste over a full selection.
    Pending o;
    {
        StateLock lock(wnd::StateMutex());
        Window& w = wnd::Get(h);
        if (kind == Kind::Edit || kind == Kind::ComboBox) {
            // Selecting the full text makes EditInsert replace it in one go, with a single
            // EN_CHANGE. The text limit applies to the new text.
            w.ctl.selStart = 0;
            w.ctl.selEnd = static_cast<DWORD>(w.text.size());
            // The digits are filtered here already so the comparison below sees what would be
            // stored: "1a2" typed over "12" is no change and notifies nobody.
            std::string cut = text;
            if (kind == Kind::Edit && (w.style & ES_NUMBER))
                cut.erase(
                    std::remove_if(cut.begin(), cut.end(), [](char ch) { return ch < '0' || ch > '9'; }),
                    cut.end());
            if (w.text == cut)
                return;
            EditInsert(w, cut, true, o);
        } else {
            // For other kinds the text is stored without a notification.
            w.text = text;
            w.dirty |= DirtyText;
        }
    }
    o.Flush(h);
}

void UserSelect(HWND h, int index) {
    Pending o;
    Kind kind;
    {
        StateLock lock(wnd::StateMutex());
        Window* w = wnd::Find(h);
        if (!w)
            return;
        kind = w->kind;
        auto& c = w->ctl;
        if (kind == Kind::ComboBox || kind == Kind::ListBox) {
            // A bad index ends the gesture before the focus moves or anything is queued.
            if (index < 0 || index >= static_cast<int>(c.items.size()))
                return;
            bool multi = kind == Kind::ListBox && (w->style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL));
            if (multi) {
                // A plain click in an extended list selects just this item; in a multiple list it toggles.
                if (w->style & LBS_EXTENDEDSEL)
                    for (auto& it : c.items)
                        it.selected = false;
                c.items[static_cast<std::size_t>(index)].selected =
                    (w->style & LBS_EXTENDEDSEL) ? true : !c.items[static_cast<std::size_t>(index)].selected;
                c.caret = index;
            } else {
                // In single selection this one index is the selection, so the former item needs no
                // clearing.
                c.curSel = index;
            }
            if (kind == Kind::ComboBox) {
                // Choosing an item sets the edit text without CBN_EDITCHANGE.
                w->text = c.items[static_cast<std::size_t>(index)].text;
                // The text was set first, so a handler of CBN_SELCHANGE that reads it finds the
                // chosen item. CBN_SELENDOK follows it.
                o.Command(CBN_SELCHANGE);
                o.Command(CBN_SELENDOK);
            } else if (w->style & LBS_NOTIFY) {
                o.Command(LBN_SELCHANGE);
            }
            w->dirty |= DirtyItems | DirtyText;
            Invalidate(*w);
        } else if (kind == Kind::ListView) {
            if (index < 0 || index >= static_cast<int>(c.rows.size()))
                return;
            // A click selects and focuses the row; other rows lose the selection.
            for (int i = 0; i < static_cast<int>(c.rows.size()); ++i)
                if (i != index && (c.rows[static_cast<std::size_t>(i)].state & LVIS_SELECTED))
                    LvStateChange(*w, i, 0, LVIS_SELECTED, o);
            // Runs after the other rows were deselected, so the losses are queued before the gain.
            // If the row is already selected and focused, no change is queued and the program gets
            // NM_CLICK alone.
            LvStateChange(*w, index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED, o);
            NMHDR nm{};
            o.Notify(NM_CLICK, nm);
        }
    }
    // Focus notifications thus reach the program before the queued selection ones; both need the
    // lock to be free.
    SetFocus(h);
    o.Flush(h);
}

// Flips one item and leaves the rest as they are, whereas UserSelect on an extended list clears
// the others.
void UserToggle(HWND h, int index) {
    Pending o;
    {
        StateLock lock(wnd::StateMutex());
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
    SetFocus(h);
    o.Flush(h);
}

void UserSlide(HWND h, int pos, bool release) {
    int p;
    {
        StateLock lock(wnd::StateMutex());
        Window* w = wnd::Find(h);
        if (!w || w->kind != Kind::Trackbar)
            return;
        // The upper bound is raised to rangeMin if needed, so the clamp stays valid for a reversed
        // range. p keeps the clamped value for use after the lock.
        w->ctl.pos = std::clamp(pos, w->ctl.rangeMin, std::max(w->ctl.rangeMin, w->ctl.rangeMax));
        p = w->ctl.pos;
        w->dirty |= DirtyState;
    }
    SetFocus(h);
    HWND parent = GetParent(h);
    if (!parent)
        return;
    // The position travels in the high word, so the parent receives its low 16 bits. With release
    // set, TB_ENDTRACK follows without a position, and the parent has to ask the control for it.
    SendMessageA(parent, WM_HSCROLL, QP_MAKELONG(TB_THUMBTRACK, p), static_cast<LPARAM>(h));
    if (release) {
        SendMessageA(parent, WM_HSCROLL, TB_ENDTRACK, static_cast<LPARAM>(h));
        // Only the mouse sends this; keys never do.
        NMHDR nm{};
        NotifyNm(h, NM_RELEASEDCAPTURE, &nm, sizeof nm);
    }
}

// Uses two short holds with a question to the parent between them. Choosing the tab that is
// already selected sends nothing.
void UserChooseTab(HWND h, int index) {
    {
        StateLock lock(wnd::StateMutex());
        Window* w = wnd::Find(h);
        if (!w || w->kind != Kind::Tab || index < 0 || index >= static_cast<int>(w->ctl.items.size()) ||
            w->ctl.curSel == index)
            return;
    }
    NMHDR nm{};
    // curSel is still the old tab while TCN_SELCHANGING runs, so the handler can save that page;
    // TCN_SELCHANGE comes after the switch and finds the new one.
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

void UserClose(HWND top) {
    // Posted and not sent, so this returns before the window has acted on the close.
    PostMessageA(top, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void UserMouse(HWND h, UINT msg, POINT pt, WPARAM keys) {
    SetCursorPos(pt.x, pt.y);
    SendMessageA(h, msg, keys, QP_MAKELONG(pt.x, pt.y));
}

void UserKey(HWND h, int vk) {
    // The key goes to h directly. Only WM_KEYDOWN is sent, so an edit gets no character from this.
    SetFocus(h);
    SendMessageA(h, WM_KEYDOWN, static_cast<WPARAM>(vk), 0);
}

} // namespace qp::ui::detail

namespace qp::ui {
// The public functions repeat the names used in detail. The detail:: prefix is required: without
// it each would call itself.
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
