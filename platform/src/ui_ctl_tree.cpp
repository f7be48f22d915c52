// Tree views: nodes in slots with generation-checked handles, expansion, the walk of
// TVM_GETNEXTITEM, the caret and the drop highlight.
//
// Design: a handle carries its node's slot and generation, so a handle kept past the delete of
// its node (or of an ancestor) fails every call instead of reaching a node that reuses the
// slot. A program's TVM_SELECTITEM notifies TVN_SELCHANGED too, with TVC_UNKNOWN.
#include "ui_ctl.h"

#include <algorithm>

namespace qp::ui::detail {
namespace {

// A handle: the node's slot in the low bits, its generation above.
constexpr unsigned kSlotBits = 20;
// Twenty bits of slot give the mask 0xFFFFF; the bits above it are the generation.
constexpr std::uintptr_t kSlotMask = (std::uintptr_t{1} << kSlotBits) - 1;

// Slot 5 in generation 2 becomes 0x200005. Real nodes start at slot 1, so even generation 0 gives
// a handle that is not null.
HTREEITEM TreeHandle(std::size_t slot, std::uint32_t gen) {
    return reinterpret_cast<HTREEITEM>(
        static_cast<std::uintptr_t>((static_cast<std::uint64_t>(gen) << kSlotBits) | slot));
}
// Resolves a handle only if its slot is in use and the generations match. Slot 0 is the hidden
// root and is refused. slotOut is written only on success, so a caller's preset value survives a
// failure. The pointer goes bad when c.nodes grows.
wnd::TreeNode* TreeNodeOf(wnd::Control& c, HTREEITEM h, std::size_t* slotOut = nullptr) {
    auto v = reinterpret_cast<std::uintptr_t>(h);
    std::size_t slot = v & kSlotMask;
    std::uint32_t gen = static_cast<std::uint32_t>(v >> kSlotBits);
    if (slot == 0 || slot >= c.nodes.size() || !c.nodes[slot].live || c.nodes[slot].generation != gen)
        return nullptr;
    if (slotOut)
        *slotOut = slot;
    return &c.nodes[slot];
}
// Slot 0 stands for "none" in the caret, the drop highlight and the parent of a top-level item,
// and comes out as a null handle.
HTREEITEM HandleOfSlot(wnd::Control& c, std::size_t slot) {
    return slot ? TreeHandle(slot, c.nodes[slot].generation) : nullptr;
}
// Deletes the branch from the leaves up. The slot stays in the vector, marked not live, for a
// later insert to reuse; removing it would shift the slots that other handles and child lists
// refer to.
void DeleteTreeSlot(wnd::Control& c, std::size_t slot) {
    // The loop runs over a copy because each recursive call erases its own slot from this node's
    // child list.
    for (std::size_t child : std::vector<std::size_t>(c.nodes[slot].children))
        DeleteTreeSlot(c, child);
    auto& siblings = c.nodes[c.nodes[slot].parent].children;
    std::erase(siblings, slot);
    c.nodes[slot].live = false;
    c.nodes[slot].children.clear();
    ++c.nodes[slot].generation; // stale handles now fail
    if (c.treeCaret == slot)
        c.treeCaret = 0;
    if (c.treeDrop == slot)
        c.treeDrop = 0;
}
// Visible means that every ancestor is expanded; scrolling plays no part. The walk stops at slot
// 0, so the root needs no expanded state.
bool TreeVisible(const wnd::Control& c, std::size_t slot) {
    for (std::size_t p = c.nodes[slot].parent; p; p = c.nodes[p].parent)
        if (!(c.nodes[p].state & TVIS_EXPANDED))
            return false;
    return true;
}
// Pre-order successor in the whole tree.
std::size_t TreeNext(const wnd::Control& c, std::size_t slot, bool visibleOnly) {
    // Goes to the first child, else to the next sibling, else climbs until an ancestor has a next
    // sibling. For A with children B and C, followed by D: A, B, C, then up to A and on to D.
    // Reaching slot 0 means the walk is over.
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
    // From a visible start the first step already lands on a visible node, since collapsed
    // branches are not entered. The repeat matters for a start inside a collapsed branch, whose
    // siblings are hidden too.
    while (n && visibleOnly && !TreeVisible(c, n))
        n = preorder(n);
    return n;
}

} // namespace

// Top-level items are the children of c.nodes[0], which is read without a check, so the root slot
// must exist before the first message arrives.
std::optional<LRESULT> TreeState(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending& out) {
    auto& c = w.ctl;
    switch (msg) {
    case TVM_INSERTITEMA: {
        auto* ins = reinterpret_cast<const TVINSERTSTRUCTA*>(lp);
        if (!ins)
            return 0;
        // A null parent or TVI_ROOT leaves this at 0, the root; a stale parent handle fails the
        // insert instead of falling back to the top level.
        std::size_t parent = 0;
        if (ins->hParent && ins->hParent != TVI_ROOT && !TreeNodeOf(c, ins->hParent, &parent))
            return 0;
        std::size_t slot = 0;
        // The lowest free slot is reused. Its generation was raised by the delete, so the new
        // handle differs from the old one.
        for (std::size_t i = 1; i < c.nodes.size(); ++i)
            if (!c.nodes[i].live) {
                slot = i;
                break;
            }
        if (!slot) {
            c.nodes.emplace_back();
            slot = c.nodes.size() - 1;
        }
        // This reference is taken after emplace_back, which may move the whole vector.
        auto& node = c.nodes[slot];
        node.live = true;
        node.parent = parent;
        node.children.clear();
        // Each field that the mask leaves out is reset, because a reused slot still holds the
        // deleted node's values.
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
            // An insert-after node that belongs to another parent is not in this list, and the new
            // item then goes last.
            auto it = std::find(sib.begin(), sib.end(), after);
            sib.insert(it == sib.end() ? sib.end() : it + 1, slot);
        }
        w.dirty |= DirtyItems;
        Invalidate(w);
        return reinterpret_cast<LRESULT>(TreeHandle(slot, node.generation));
    }
    case TVM_DELETEITEM: {
        auto h = reinterpret_cast<HTREEITEM>(lp);
        // A null handle means the same as TVI_ROOT here and empties the tree, so a caller must not
        // pass null to mean "nothing".
        if (h == TVI_ROOT || !h) {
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
        // The flag is kept on a node without children too, so children inserted later show at
        // once. No notification is queued for either direction.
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
        // These three relations ignore lParam, so they are answered before the handle is checked.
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
        // A live node is always in its parent's child list, so `it` is never the end here.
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
            return reinterpret_cast<LRESULT>(TreeVisible(c, slot) ? HandleOfSlot(c, TreeNext(c, slot, true))
                                                                  : nullptr);
        default:
            return 0;
        }
    }
    case TVM_SELECTITEM: {
        auto h = reinterpret_cast<HTREEITEM>(lp);
        std::size_t slot = 0;
        // A null handle passes with slot 0, which clears the caret or the highlight; only a stale
        // handle is refused.
        if (h && !TreeNodeOf(c, h, &slot))
            return FALSE;
        if (wp == TVGN_DROPHILITE) {
            c.treeDrop = slot;
            Invalidate(w);
            return TRUE;
        }
        // Selecting the current item again succeeds without a notification.
        if (c.treeCaret == slot)
            return TRUE;
        NMTREEVIEWA nm{};
        nm.action = TVC_UNKNOWN; // a program's selection notifies too
        // The old item must be read before treeCaret is overwritten on the way.
        nm.itemOld.hItem = HandleOfSlot(c, c.treeCaret);
        nm.itemOld.lParam = c.treeCaret ? c.nodes[c.treeCaret].data : 0;
        c.treeCaret = slot;
        nm.itemNew.hItem = HandleOfSlot(c, slot);
        nm.itemNew.lParam = slot ? c.nodes[slot].data : 0;
        // The notification is only collected here; Pending::Flush does the sending.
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
            // Only bits in stateMask change: state 0x22 with mask 0x20 and new state 0 becomes
            // 0x02.
            if (it->mask & TVIF_STATE)
                node.state = (node.state & ~it->stateMask) | (it->state & it->stateMask);
            if (it->mask & TVIF_IMAGE)
                node.image = it->iImage;
            w.dirty |= DirtyItems;
            Invalidate(w);
        } else {
            // The text is cut to cchTextMax - 1 characters and terminated; a null buffer gets
            // nothing.
            if (it->mask & TVIF_TEXT)
                CopyTextCapped(node.text, it->pszText, it->cchTextMax);
            if (it->mask & TVIF_PARAM)
                it->lParam = node.data;
            if (it->mask & TVIF_STATE)
                it->state = node.state & it->stateMask;
            if (it->mask & TVIF_IMAGE)
                it->iImage = it->iSelectedImage = node.image;
            // The number of direct children is filled in whatever the mask asks for.
            it->cChildren = static_cast<int>(node.children.size());
        }
        return TRUE;
    }
    case TVM_SETIMAGELIST: {
        // One list, the normal one: each item shows its image from it.
        if (wp != TVSIL_NORMAL)
            return 0;
        HIMAGELIST old = c.imageLists[TVSIL_NORMAL];
        c.imageLists[TVSIL_NORMAL] = reinterpret_cast<HIMAGELIST>(lp);
        w.dirty |= DirtyItems;
        Invalidate(w);
        return reinterpret_cast<LRESULT>(old);
    }
    case TVM_GETIMAGELIST:
        return wp == TVSIL_NORMAL ? reinterpret_cast<LRESULT>(c.imageLists[TVSIL_NORMAL]) : 0;
    default:
        return 0; // the other tree messages are accepted and do nothing
    }
}

bool SelectTreeItem(Window& w, int index, Pending& out) {
    // The index counts the items in the order the view lists them (parents before children).
    auto& c = w.ctl;
    // The walk starts at the root, so index 0 takes one step and index 2 takes three. Items in
    // collapsed branches count as well.
    std::size_t slot = 0;
    for (int i = 0; i <= index; ++i)
        if (!(slot = TreeNext(c, slot, false)))
            return false;
    // A negative index skips the loop and leaves slot 0, which TVM_SELECTITEM would take as a
    // request to clear the selection.
    if (index < 0)
        return false;
    TreeState(w, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(HandleOfSlot(c, slot)), out);
    return true;
}

// Lists the slots in the order that SelectTreeItem counts, so element i is the node that index i
// selects.
std::vector<std::size_t> TreeOrder(const wnd::Control& c) {
    std::vector<std::size_t> order;
    for (std::size_t slot = TreeNext(c, 0, false); slot; slot = TreeNext(c, slot, false))
        order.push_back(slot);
    return order;
}

} // namespace qp::ui::detail
