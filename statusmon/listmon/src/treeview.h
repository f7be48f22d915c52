// The device tree page's control: the records of a walk shown as the items of a tree control,
// each below its parent's item and expanded. User-interface thread only.
#pragma once

#include "devicetree.h"

#include "qp/types.h"
#include "qp/ui.h"

#include <vector>

namespace listora {

inline constexpr int kIdTree = 1308;

// Replaces the control's items by the records; the number of items made.
// Each item carries its record's index.
std::size_t ShowTreeRecords(qp::HWND tree, const std::vector<TreeRecord>& records);
// The record index of an item; -1 when the item is not one of the control's.
int TreeItemIndex(qp::HWND tree, qp::HTREEITEM item);

} // namespace listora
