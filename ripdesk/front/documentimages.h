// The image lists of the status and queue lists: a large (32 x 32) and a small (16 x 16) masked
// list, each holding the document icon 140 as image 0, which every row shows. Owned by the box
// whose list shows them, and destroyed with it.
#pragma once

#include "qp/ui.h"

namespace ripdesk {

class DocumentImages {
public:
    DocumentImages();
    ~DocumentImages();
    DocumentImages(const DocumentImages&) = delete;
    DocumentImages& operator=(const DocumentImages&) = delete;

    // Hands both lists to list view `list` (its normal and its small image list).
    void AttachTo(qp::HWND list) const;

private:
    qp::HIMAGELIST m_Large;
    qp::HIMAGELIST m_Small;
};

} // namespace ripdesk
