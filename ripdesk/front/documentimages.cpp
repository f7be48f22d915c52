// The status and queue lists' image lists; see documentimages.h.
#include "documentimages.h"

#include "consoleresources.h"

namespace ripdesk {

namespace {

// Builds one image list per icon size with the document icon in it, hands both to a list view on
// request and destroys them with the owning object.
constexpr int kLargeIcon = 32, kSmallIcon = 16;
constexpr int kInitialImages = 4, kGrowImages = 4;

qp::HIMAGELIST DocumentList(int size) {
    qp::HIMAGELIST list = qp::ImageList_Create(size, size, qp::ILC_MASK, kInitialImages, kGrowImages);
    // The list is still empty here, so the icon gets index 0, the image number the rows use.
    qp::ImageList_AddIcon(list, LoadConsoleIcon(kIconDocument));
    return list;
}

} // namespace

DocumentImages::DocumentImages() : m_Large(DocumentList(kLargeIcon)), m_Small(DocumentList(kSmallIcon)) {}

DocumentImages::~DocumentImages() {
    qp::ImageList_Destroy(m_Large);
    qp::ImageList_Destroy(m_Small);
}

void DocumentImages::AttachTo(qp::HWND list) const {
    qp::SendMessageA(list, qp::LVM_SETIMAGELIST, qp::LVSIL_NORMAL, reinterpret_cast<qp::LPARAM>(m_Large));
    qp::SendMessageA(list, qp::LVM_SETIMAGELIST, qp::LVSIL_SMALL, reinterpret_cast<qp::LPARAM>(m_Small));
}

} // namespace ripdesk
