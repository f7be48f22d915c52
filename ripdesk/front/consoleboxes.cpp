// The console's own windows; see consoleboxes.h.
#include "consoleboxes.h"

#include "MessageDialog.h"

#include "qp/ui.h"

#include <memory>
#include <mutex>

namespace ripdesk {

namespace {

// Keeps the three console windows in globals guarded by g_BoxesLock and connects them to their
// models. CreateConsoleBoxes makes the windows first and then installs the hooks through which a
// model change reaches them. Those hooks look the window up afresh each time and do nothing on
// null, so a window that failed to open or is already gone is skipped. DestroyConsoleBoxes goes
// the other way round: hooks first, windows last.
std::mutex g_BoxesLock;
std::unique_ptr<CStatusBox> g_Status;
std::unique_ptr<CPrintDialog> g_Progress;
std::unique_ptr<CMessagesBox> g_Messages;

} // namespace

// A window whose Create fails is reset to null, which its lookup function then returns. The result
// covers the Messages box alone: if only the other two fail, it is still true.
bool CreateConsoleBoxes(qp::mfc::CWnd* parent, qp::HWND mainWindow) {
    std::lock_guard lock(g_BoxesLock);
    g_Status = std::make_unique<CStatusBox>();
    g_Messages = std::make_unique<CMessagesBox>();
    g_Progress = std::make_unique<CPrintDialog>(mainWindow);
    bool ok = true;
    if (!g_Messages->Create(parent)) {
        qp::ui::ShowMessageBox(0, "Could not create Messages box", "DEBUG", qp::MB_OK);
        g_Messages.reset();
        ok = false;
    }
    if (!g_Status->Create(parent)) // not reported
        g_Status.reset();
    // The compact window belongs to the main window, not to the view: it is shown while the main
    // window is minimised, and goes with it.
    if (!g_Progress->Create(qp::mfc::CWnd::FromHandlePermanent(mainWindow))) {
        qp::ui::ShowMessageBox(0, "Could not create Print Dialog box", "DEBUG", qp::MB_OK);
        g_Progress.reset();
    }
    if (g_Messages)
        if (CMessageDialog* box = GlobalMessageDialog())
            box->SetChanged([](const std::string&) {
                if (CMessagesBox* w = MessagesBox())
                    w->Refresh();
            });
    StatusHooks hooks;
    hooks.mainMinimized = [mainWindow] { return mainWindow && qp::IsIconic(mainWindow); };
    hooks.mainTitle = [mainWindow] {
        char title[128] = {};
        qp::GetWindowTextA(mainWindow, title, sizeof title);
        return std::string(title);
    };
    hooks.changed = [](const StatusView& view) {
        if (CStatusBox* s = StatusBox())
            s->Show(view);
        if (CPrintDialog* p = PrintDialog())
            p->Show(view);
    };
    SetStatusHooks(std::move(hooks));
    return ok;
}

void DestroyConsoleBoxes() {
    SetStatusHooks({});
    if (CMessageDialog* box = GlobalMessageDialog())
        box->SetChanged(nullptr);
    std::unique_ptr<CStatusBox> status;
    std::unique_ptr<CPrintDialog> progress;
    std::unique_ptr<CMessagesBox> messages;
    {
        // Only the pointers are moved under the lock. One thread cannot take a std::mutex twice,
        // so a lookup made from a message handler during DestroyWindow would hang if the lock were
        // still held; this way it gets null.
        std::lock_guard lock(g_BoxesLock);
        status = std::move(g_Status);
        progress = std::move(g_Progress);
        messages = std::move(g_Messages);
    }
    for (qp::mfc::CWnd* w :
         {static_cast<qp::mfc::CWnd*>(status.get()), static_cast<qp::mfc::CWnd*>(progress.get()),
          static_cast<qp::mfc::CWnd*>(messages.get())})
        if (w && w->m_hWnd)
            qp::DestroyWindow(w->m_hWnd);
}

CStatusBox* StatusBox() {
    std::lock_guard lock(g_BoxesLock);
    return g_Status.get();
}

CPrintDialog* PrintDialog() {
    std::lock_guard lock(g_BoxesLock);
    return g_Progress.get();
}

CMessagesBox* MessagesBox() {
    std::lock_guard lock(g_BoxesLock);
    return g_Messages.get();
}

} // namespace ripdesk
