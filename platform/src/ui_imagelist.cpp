// Image lists: icons of one size, by index. A list is a kernel object of the handle table, so a
// destroyed list's handle is refused like any stale handle.
#include "qp/error.h"
#include "qp/ui.h"

#include <memory>
#include <mutex>
#include <vector>

namespace qp {
namespace {

struct ImageList : KernelObject {
    ImageList(int width, int height) : cx(width), cy(height) {}
    const int cx, cy;
    std::mutex lock;
    std::vector<HICON> icons;
};

std::shared_ptr<ImageList> Find(HIMAGELIST handle) {
    return std::dynamic_pointer_cast<ImageList>(LookupHandle(reinterpret_cast<HANDLE>(handle)));
}

} // namespace

HIMAGELIST ImageList_Create(int cx, int cy, UINT, int initial, int) {
    if (cx <= 0 || cy <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto list = std::make_shared<ImageList>(cx, cy);
    list->icons.reserve(initial > 0 ? std::size_t(initial) : 0);
    return reinterpret_cast<HIMAGELIST>(InsertHandle(std::move(list)));
}

BOOL ImageList_Destroy(HIMAGELIST handle) {
    return Find(handle) ? CloseHandle(reinterpret_cast<HANDLE>(handle)) : FALSE;
}

int ImageList_AddIcon(HIMAGELIST handle, HICON icon) {
    const auto list = Find(handle);
    if (!list || !icon)
        return -1;
    std::lock_guard lock(list->lock);
    list->icons.push_back(icon);
    return int(list->icons.size()) - 1;
}

int ImageList_GetImageCount(HIMAGELIST handle) {
    const auto list = Find(handle);
    if (!list)
        return 0;
    std::lock_guard lock(list->lock);
    return int(list->icons.size());
}

HICON ImageList_GetIcon(HIMAGELIST handle, int index, UINT) {
    const auto list = Find(handle);
    if (!list)
        return nullptr;
    std::lock_guard lock(list->lock);
    return index >= 0 && std::size_t(index) < list->icons.size() ? list->icons[std::size_t(index)] : nullptr;
}

BOOL ImageList_GetIconSize(HIMAGELIST handle, int* cx, int* cy) {
    const auto list = Find(handle);
    if (!list || !cx || !cy)
        return FALSE;
    *cx = list->cx;
    *cy = list->cy;
    return TRUE;
}

} // namespace qp
