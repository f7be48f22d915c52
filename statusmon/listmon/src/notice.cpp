/*
 * Loads resource texts and shows a message box under a named mutex, which other instances test by
 * opening it.
 */
#include "notice.h"

#include "qp/msgbox.h"
#include "qp/resource.h"
#include "qp/sync.h"

namespace listora {

namespace {
constexpr int kLongestText = 1024;
}

std::string ResourceText(qp::HMODULE module, qp::UINT id) {
    char text[kLongestText] = {};
    const int n = qp::LoadStringA(module ? module : qp::ThisModule(), id, text, sizeof text);
    return std::string(text, n > 0 ? n : 0);
}

bool BoxMutexExists() {
    const qp::HANDLE h = qp::OpenMutexA(qp::SYNCHRONIZE, qp::FALSE, kBoxMutex);
    if (!h)
        return false;
    qp::CloseHandle(h);
    return true;
}

void GuardedBox(qp::HWND owner, const std::string& caption, const std::string& text, qp::UINT icon) {
    if (BoxMutexExists())
        return;
    // Created already owned and closed only after the box returns; if creation fails, the box is
    // shown all the same, just without the guard.
    const qp::HANDLE mutex = qp::CreateMutexA(nullptr, qp::TRUE, kBoxMutex);
    qp::MessageBoxA(owner, text.c_str(), caption.c_str(), icon);
    if (mutex) {
        qp::ReleaseMutex(mutex);
        qp::CloseHandle(mutex);
    }
}

} // namespace listora
