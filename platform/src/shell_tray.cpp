// The notification-area icon model: icons by (window, id) with tip and callback message.
// Clicks reach the window as the callback message with wParam = id and lParam = the mouse
// message; a right click is a button-down then a button-up.
#include "ui_internal.h"

#include "qp/shell.h"

#include <cstring>

namespace qp {
namespace {

std::mutex& TrayMutex() {
    static std::mutex m;
    return m;
}
std::vector<shell::TrayIcon>& Tray() {
    static auto* t = new std::vector<shell::TrayIcon>;
    return *t;
}

// The model's change; false for a duplicate add or an unknown icon.
BOOL ChangeTray(DWORD message, NOTIFYICONDATAA* d) {
    if (!d)
        return FALSE;
    std::lock_guard lock(TrayMutex());
    auto& t = Tray();
    auto it = std::find_if(t.begin(), t.end(),
                           [&](const shell::TrayIcon& i) { return i.hwnd == d->hWnd && i.id == d->uID; });
    auto apply = [&](shell::TrayIcon& i) {
        if (d->uFlags & NIF_MESSAGE)
            i.callbackMessage = d->uCallbackMessage;
        if (d->uFlags & NIF_ICON)
            i.icon = d->hIcon;
        if (d->uFlags & NIF_TIP)
            i.tip = std::string(d->szTip, strnlen(d->szTip, sizeof d->szTip));
    };
    switch (message) {
    case NIM_ADD: {
        if (it != t.end())
            return FALSE; // a duplicate add
        shell::TrayIcon i{d->hWnd, d->uID, 0, nullptr, {}};
        apply(i);
        t.push_back(i);
        return TRUE;
    }
    case NIM_MODIFY:
        if (it == t.end())
            return FALSE;
        apply(*it);
        return TRUE;
    case NIM_DELETE:
        if (it == t.end())
            return FALSE;
        t.erase(it);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

// A tray icon is visible UI, so an add decides the back end like a first visible window; the
// back end's peers follow every change, on the UI thread and after the tray lock is released.
BOOL Shell_NotifyIconA(DWORD message, NOTIFYICONDATAA* d) {
    BOOL ok = ChangeTray(message, d);
    if (!ok)
        return FALSE;
    if (ui::IsUiThread()) {
        if (message == NIM_ADD)
            ui::detail::EnsureBackend();
        if (ui::Backend* b = ui::detail::ActiveBackend())
            b->TrayChanged();
    } else if (ui::UiThreadId()) {
        ui::PostToUi([] {
            if (ui::Backend* b = ui::detail::ActiveBackend())
                b->TrayChanged();
        });
    }
    return TRUE;
}

namespace shell {

std::vector<TrayIcon> TrayIcons() {
    std::lock_guard lock(TrayMutex());
    return Tray();
}

BOOL TrayClick(HWND hwnd, UINT id, UINT mouseMessage) {
    TrayIcon icon{};
    {
        std::lock_guard lock(TrayMutex());
        auto it = std::find_if(Tray().begin(), Tray().end(),
                               [&](const TrayIcon& i) { return i.hwnd == hwnd && i.id == id; });
        if (it == Tray().end() || !it->callbackMessage)
            return FALSE;
        icon = *it;
    }
    if (mouseMessage == WM_RBUTTONDOWN || mouseMessage == WM_RBUTTONUP) {
        PostMessageA(hwnd, icon.callbackMessage, id, WM_RBUTTONDOWN);
        return PostMessageA(hwnd, icon.callbackMessage, id, WM_RBUTTONUP);
    }
    return PostMessageA(hwnd, icon.callbackMessage, id, static_cast<LPARAM>(mouseMessage));
}

} // namespace shell
} // namespace qp
