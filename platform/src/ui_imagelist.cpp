// Image lists as model objects: a cell size and the icon handles by index, under the state
// lock like every other window state. List views keep the handles set on them; the views and
// back ends read the icons through FindImageList.
#include "ui_internal.h"

#include "qp/error.h"

#include <atomic>
#include <map>
#include <memory>

namespace qp::ui::detail {
namespace {

// The map is allocated once and never deleted, so it still exists while other statics are
// destroyed at exit. Callers hold the state lock.
std::map<HIMAGELIST, std::unique_ptr<ImageList>>& Lists() {
    static auto* lists = new std::map<HIMAGELIST, std::unique_ptr<ImageList>>;
    return *lists;
}
// The add comes before the use, so the first handle is 0x6008 and the next 0x6010; a destroyed
// list's value is not handed out again.
std::atomic<std::uintptr_t> g_NextList{0x6000};

// Takes no lock itself. The pointer is good only while the caller holds the state lock, since
// ImageList_Destroy frees the record; null for an unknown or destroyed handle.
ImageList* Writable(HIMAGELIST list) {
    auto it = Lists().find(list);
    return it == Lists().end() ? nullptr : it->second.get();
}

} // namespace

const ImageList* FindImageList(HIMAGELIST list) {
    return Writable(list);
}

} // namespace qp::ui::detail

namespace qp {
using namespace ui::detail;

HIMAGELIST ImageList_Create(int cx, int cy, UINT, int, int) {
    if (cx <= 0 || cy <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    wnd::StateLock lock(wnd::StateMutex());
    auto h = reinterpret_cast<HIMAGELIST>(g_NextList += 8);
    auto list = std::make_unique<ImageList>();
    list->cell = {cx, cy};
    Lists()[h] = std::move(list);
    return h;
}

// Frees the record only; the icons it listed are not destroyed.
BOOL ImageList_Destroy(HIMAGELIST list) {
    wnd::StateLock lock(wnd::StateMutex());
    return Lists().erase(list) ? TRUE : FALSE;
}

// Index -1 appends, any other must name an existing slot. With two icons, -1 returns 2, 1 replaces
// the second icon, and 2 is refused with -1. A replaced icon is not destroyed.
int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon) {
    wnd::StateLock lock(wnd::StateMutex());
    ImageList* l = Writable(list);
    if (!l || !icon || index < -1 || index >= static_cast<int>(l->icons.size()))
        return -1;
    if (index == -1) {
        l->icons.push_back(icon);
        return static_cast<int>(l->icons.size()) - 1;
    }
    l->icons[static_cast<std::size_t>(index)] = icon;
    return index;
}

int ImageList_GetImageCount(HIMAGELIST list) {
    wnd::StateLock lock(wnd::StateMutex());
    const ImageList* l = FindImageList(list);
    return l ? static_cast<int>(l->icons.size()) : 0;
}

// Hands out the same handle the list holds, not a copy.
HICON ImageList_GetIcon(HIMAGELIST list, int index, UINT) {
    wnd::StateLock lock(wnd::StateMutex());
    const ImageList* l = FindImageList(list);
    if (!l || index < 0 || index >= static_cast<int>(l->icons.size()))
        return nullptr;
    return l->icons[static_cast<std::size_t>(index)];
}

// On failure neither output is written.
BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
    wnd::StateLock lock(wnd::StateMutex());
    const ImageList* l = FindImageList(list);
    if (!l || !cx || !cy)
        return FALSE;
    *cx = l->cell.cx;
    *cy = l->cell.cy;
    return TRUE;
}

} // namespace qp
