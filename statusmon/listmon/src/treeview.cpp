/*
 * Turns a flat list of records into the items of a tree control and maps an item back to its
 * record. The link between the two is the index kept in each item's lParam, so an index read back
 * fits only the list last shown.
 */
#include "treeview.h"

#include "qp/ui.h"
#include "qp/window.h"

namespace listora {

std::size_t ShowTreeRecords(qp::HWND tree, const std::vector<TreeRecord>& records) {
    qp::SendMessageA(tree, qp::TVM_DELETEITEM, 0, reinterpret_cast<qp::LPARAM>(qp::TVI_ROOT));
    // Handles by record index; a null entry marks a record without an item, so its descendants are
    // left out as well.
    std::vector<qp::HTREEITEM> items(records.size(), nullptr);
    std::size_t made = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const TreeRecord& r = records[i];
        // A parent always comes before its children; an item whose parent has none is left out.
        const bool atRoot = r.parent < 0;
        // The bound is tested before the lookup: record 2 with parent 5 is skipped without reading
        // items[5].
        if (!atRoot &&
            (static_cast<std::size_t>(r.parent) >= i || !items[static_cast<std::size_t>(r.parent)]))
            continue;
        // The item structure takes a writable text pointer, hence a copy of the const record's
        // text.
        std::string text = r.text;
        qp::TVINSERTSTRUCTA insert{};
        insert.hParent = atRoot ? qp::TVI_ROOT : items[static_cast<std::size_t>(r.parent)];
        insert.hInsertAfter = qp::TVI_LAST;
        insert.item.mask = qp::TVIF_TEXT | qp::TVIF_IMAGE | qp::TVIF_PARAM;
        insert.item.lParam = static_cast<qp::LPARAM>(i);
        insert.item.pszText = text.data();
        insert.item.iImage = r.image;
        insert.item.iSelectedImage = r.image;
        items[i] = reinterpret_cast<qp::HTREEITEM>(
            qp::SendMessageA(tree, qp::TVM_INSERTITEMA, 0, reinterpret_cast<qp::LPARAM>(&insert)));
        if (!items[i])
            continue;
        ++made;
        // Expanding waits until the child is in, because an item without children has nothing to
        // expand.
        if (!atRoot)
            qp::SendMessageA(tree, qp::TVM_EXPAND, qp::TVE_EXPAND,
                             reinterpret_cast<qp::LPARAM>(insert.hParent));
    }
    return made;
}

int TreeItemIndex(qp::HWND tree, qp::HTREEITEM item) {
    qp::TVITEMA it{};
    it.mask = qp::TVIF_PARAM | qp::TVIF_HANDLE;
    it.hItem = item;
    if (!qp::SendMessageA(tree, qp::TVM_GETITEMA, 0, reinterpret_cast<qp::LPARAM>(&it)))
        return -1;
    return static_cast<int>(it.lParam);
}

} // namespace listora
