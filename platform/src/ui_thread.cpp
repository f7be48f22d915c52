// The UI thread, the back-end choice and the model -> back-end sync; notifications from
// controls to their parents (deferred to the parent's thread when raised off it, so a worker
// updating a control never waits: the lock rule's Rule 1); the message-box presenter.
#include "ui_ctl.h"
#include "ui_internal.h"

#include "qp/error.h"
#include "qp/msgbox.h"
#include "qp/runtime.h"
#include "qp/sync.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

namespace qp::ui::detail {
namespace {

// Zero until a thread takes the role through NoteUiThread; it is set once and then stays.
std::atomic<DWORD> g_UiThread{0};
std::mutex g_BackendMutex;
Backend* g_Backend = nullptr;
// Kept apart from g_Backend because a null pointer is also a final outcome: after a failed load,
// the choice must not be tried again.
bool g_Decided = false;
std::string g_BackendName = "headless";

// Per thread, so a SuppressNotifications object silences only notifications raised on the thread
// that created it.
thread_local std::set<HWND> t_Suppressed;

// The first variable that is set and not empty wins; one set to an empty string counts as unset.
// The result is upper case, so "qt" and "Qt" mean the same.
std::string EnvChoice() {
    for (const char* k : {"QUINTREL_UI", "QP_UI"})
        if (const char* v = std::getenv(k); v && *v)
            return qp::ToUpper(v);
    return {};
}

// Asks the loader which library holds this very function and looks for the back end beside it:
// "/opt/app/Qplat.so" gives "/opt/app/QplatQt.so". A path without a slash becomes "./QplatQt.so",
// because dlopen searches the library path for a bare name, as the final fallback does.
std::string QtBackendPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&EnvChoice), &info) && info.dli_fname) {
        std::string p = info.dli_fname;
        auto slash = p.rfind('/');
        return (slash == std::string::npos ? std::string(".") : p.substr(0, slash)) + "/QplatQt.so";
    }
    return "QplatQt.so";
}

// Queues fn as a request to the UI thread without waiting for it (the caller waits its own way).
void QueueRequest(std::function<void()> fn) {
    DWORD ui = g_UiThread.load();
    // On the UI thread, or before there is one, the job runs at once; a caller that queued it to
    // itself and then waited would block the thread that has to serve it.
    if (!ui || ui == wnd::CurrentThreadId()) {
        fn();
        return;
    }
    auto s = std::make_shared<wnd::Sent>();
    s->fn = std::move(fn);
    s->senderThread = wnd::CurrentThreadId();
    // The sender's last-error value travels with the request.
    s->lastError = GetLastError();
    wnd::Queue& q = wnd::QueueOf(ui);
    {
        std::lock_guard lock(q.mutex);
        q.sent.push_back(std::move(s));
    }
    // Wakes the target after the queue's mutex is released, so it does not wake only to block on
    // that mutex. Without the wake a sleeping UI thread would not notice the request.
    wnd::Wake(q);
}

void InstallPresenter() {
    MessageBoxPresenter p;
    p.show = [](const MessageBoxRecord& r) -> int {
        Backend* b = ActiveBackend();
        HWND owner = r.owner;
        // The owner is disabled while the box is up, which makes the box modal to it, and enabled
        // again before the answer is returned.
        if (owner)
            EnableWindow(owner, FALSE);
        // Without a back end the default answer for the box type is used, so the call still
        // returns.
        int answer = b ? b->MessageBox(owner, r.text, r.caption, r.type) : MessageBoxDefaultAnswer(r.type);
        if (owner)
            EnableWindow(owner, TRUE);
        return answer;
    };
    // A request, not a posted closure: the UI thread serves requests inside every wait (the lock
    // rule's Rule 3), while posted work waits for its message loop.
    p.post = [](std::function<void()> job) { QueueRequest(std::move(job)); };
    p.onUiThread = [] { return IsUiThread(); };
    SetMessageBoxPresenter(std::move(p));
}

} // namespace

// The first thread to get here becomes the UI thread. The exchange succeeds only while the value
// is 0, so later calls from any thread change nothing and two threads racing here cannot both win.
void NoteUiThread() {
    DWORD none = 0;
    if (g_UiThread.compare_exchange_strong(none, wnd::CurrentThreadId())) {
        // From now on this thread's layer-10 waits also serve the requests other threads send it
        // (the lock rule's Rule 3), so a worker that holds a lock while asking for a box is
        // answered even while this thread waits for that lock.
        SetWaitService(wnd::MyQueue().eventFd, [] { wnd::ServiceSent(wnd::MyQueue()); });
    }
}

// Reports the current back end without trying to load one; null means headless.
Backend* ActiveBackend() {
    return g_Backend;
}

// Only the UI thread makes the choice, and only once; other threads just get what is there. Every
// failed step below leaves g_Backend null, so the program goes on headless.
Backend* EnsureBackend() {
    if (!IsUiThread())
        return g_Backend;
    std::lock_guard lock(g_BackendMutex);
    if (g_Decided)
        return g_Backend;
    g_Decided = true;
    std::string choice = EnvChoice();
    // An explicit choice beats the environment: "QT" loads the back end, and any other non-empty
    // value stays headless even with DISPLAY set. Without a choice, the mere presence of one of
    // the three display variables selects Qt.
    bool qt = choice == "QT" ||
              (choice.empty() &&
               (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM")));
    if (qt) {
        std::string path = QtBackendPath();
        // RTLD_NOW makes an unresolved symbol fail here, where headless is still possible, and not
        // at some later call. The library is not closed again, because the back end's code lives
        // in it.
        if (void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            if (auto create = reinterpret_cast<BackendCreateFn>(::dlsym(lib, "qp_ui_backend_create"))) {
                g_Backend = create();
                if (g_Backend) {
                    g_BackendName = "qt";
                    // Boxes shown by the model need the Qt presenter; headless, the policy answers.
                    InstallPresenter();
                }
            }
        }
    }
    return g_Backend;
}

// Copies what a back end needs from a window, so the view can be used after the lock is released.
// The caller must hold the state lock and pass an empty view, since the lists are appended to.
static void CollectView(wnd::Window& w, WindowView& v) {
    v.hwnd = w.hwnd;
    v.parent = w.parent;
    v.className = qp::ToUpper(w.className);
    v.text = w.text;
    v.style = w.style;
    v.exStyle = w.exStyle;
    v.id = w.id;
    v.rect = w.rect;
    RECT c = wnd::ClientRect(w);
    v.client = {c.right, c.bottom};
    // A minimized window counts as not visible and is reported by the next flag instead; without
    // WS_VISIBLE both are false. Hidden ancestors are not considered.
    v.visible = (w.style & WS_VISIBLE) != 0 && !w.minimized;
    v.minimized = (w.style & WS_VISIBLE) != 0 && w.minimized;
    // While minimized, the saved rectangle is given here, as rect holds the minimized one.
    v.normalRect = w.minimized ? w.normalRect : w.rect;
    v.enabled = (w.style & WS_DISABLED) == 0;
    v.check = w.ctl.check;
    v.limit = w.ctl.limit;
    v.pos = w.ctl.pos;
    v.rangeMin = w.ctl.rangeMin;
    v.rangeMax = w.ctl.rangeMax;
    v.curSel = w.ctl.curSel;
    for (const auto& it : w.ctl.items) {
        v.items.push_back(it.text);
        v.selected.push_back(it.selected);
    }
    v.columns = w.ctl.columns;
    for (const auto& r : w.ctl.rows)
        v.rows.push_back(r.texts);
    if (w.kind == wnd::Kind::ListView) {
        // Icon views show the normal list, the other views the small one.
        const bool iconView = (w.style & LVS_TYPEMASK) == LVS_ICON;
        // Once the image list is found, rowIcons gets one entry per row, null where the image
        // index is out of range, so icons and rows share an index. Without an image list it stays
        // empty.
        if (const ImageList* list = FindImageList(w.ctl.imageLists[iconView ? LVSIL_NORMAL : LVSIL_SMALL])) {
            v.iconSize = list->cell;
            for (const auto& r : w.ctl.rows)
                v.rowIcons.push_back(r.image >= 0 && static_cast<std::size_t>(r.image) < list->icons.size()
                                         ? list->icons[static_cast<std::size_t>(r.image)]
                                         : nullptr);
        }
    }
    if (w.kind == wnd::Kind::StatusBar) {
        v.items = w.ctl.parts;
        v.partRights = w.ctl.partRights;
    }
    // Toolbar buttons are listed by command id, written as decimal text.
    if (w.kind == wnd::Kind::Toolbar)
        for (const auto& b : w.ctl.buttons)
            v.items.push_back(std::to_string(b.command));
    if (w.kind == wnd::Kind::TreeView) {
        // Parents before their children, so a back end builds each item under one it made.
        const std::vector<std::size_t> order = detail::TreeOrder(w.ctl);
        const ImageList* list = FindImageList(w.ctl.imageLists[TVSIL_NORMAL]);
        if (list)
            v.iconSize = list->cell;
        for (std::size_t slot : order) {
            const wnd::TreeNode& n = w.ctl.nodes[slot];
            v.items.push_back(n.text);
            // Nodes refer to parents by slot, while the view needs positions in its own list. With
            // order {4, 2, 7} and node 7 under slot 2, the parent position is 1; a parent slot
            // that is not in the list gives -1, which marks a root.
            const auto parent = std::find(order.begin(), order.end(), n.parent);
            v.itemParents.push_back(parent == order.end() ? -1 : static_cast<int>(parent - order.begin()));
            v.itemExpanded.push_back((n.state & TVIS_EXPANDED) != 0);
            if (list)
                v.rowIcons.push_back(n.image >= 0 && static_cast<std::size_t>(n.image) < list->icons.size()
                                         ? list->icons[static_cast<std::size_t>(n.image)]
                                         : nullptr);
            // The caret is translated from slot to position the same way: in that example a caret
            // on slot 7 gives curSel 2.
            if (slot == w.ctl.treeCaret)
                v.curSel = static_cast<int>(v.items.size() - 1);
        }
    }
    if (w.menu && !(w.style & WS_CHILD))
        if (Menu* m = FindMenu(w.menu))
            for (const auto& it : m->items)
                v.menuBar.push_back(it.text);
    v.isTopLevel = (w.style & WS_CHILD) == 0;
    // A built-in control whose window procedure was replaced counts as painted too, since its new
    // procedure may draw for itself.
    v.painted = w.kind == wnd::Kind::Custom || w.kind == wnd::Kind::Dialog || !wnd::IsBuiltinProc(w.proc);
}

// For callers that already hold the state lock. On false, out is left as it was.
bool TakeViewLocked(HWND h, WindowView& out) {
    wnd::Window* w = wnd::Find(h);
    if (!w)
        return false;
    out = {};
    CollectView(*w, out);
    return true;
}

// Does nothing without a back end or off the UI thread; the dirty flags then stay set for a later
// call.
void SyncDirty() {
    Backend* b = g_Backend;
    if (!b || !IsUiThread())
        return;
    // Copy under the state lock; talk to the back end without it.
    std::vector<std::pair<WindowView, unsigned>> work;
    // Runs parallel to work: true where the window is new to the back end and needs Attach in
    // place of Sync.
    std::vector<bool> fresh;
    {
        wnd::StateLock lock(wnd::StateMutex());
        std::vector<HWND> order;
        for (HWND top : wnd::TopLevelsOfProcess()) {
            // Walks parents before children, so a parent is attached before anything inside it.
            // Children are pushed in reverse because the stack pops the last one first: for A, B
            // it pushes B, A and visits A.
            std::vector<HWND> stack{top};
            while (!stack.empty()) {
                HWND h = stack.back();
                stack.pop_back();
                order.push_back(h);
                if (wnd::Window* w = wnd::Find(h))
                    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it)
                        stack.push_back(*it);
            }
        }
        for (HWND h : order) {
            wnd::Window* w = wnd::Find(h);
            // Skips windows owned by other threads, and those already attached with nothing
            // changed.
            if (!w || w->threadId != UiThreadId() || (!w->dirty && w->attached))
                continue;
            WindowView v;
            CollectView(*w, v);
            fresh.push_back(!w->attached);
            // A new window is passed on with all flags set. The flags are cleared under the same
            // lock as the copy, so a change made after it marks the window again and is picked up
            // by the next sync.
            work.emplace_back(std::move(v), w->attached ? w->dirty : DirtyAll);
            w->attached = true;
            w->dirty = 0;
        }
    }
    for (std::size_t i = 0; i < work.size(); ++i) {
        if (fresh[i])
            b->Attach(work[i].first);
        else
            b->Sync(work[i].first, work[i].second);
    }
}

void Present(HWND h) {
    Backend* b = g_Backend;
    if (!b || !IsUiThread())
        return;
    // Syncing first makes sure the back end knows the window, and its current size, before it gets
    // pixels for it.
    SyncDirty();
    gdi::Surface copy;
    {
        wnd::StateLock lock(wnd::StateMutex());
        wnd::Window* w = wnd::Find(h);
        if (!w || !w->surface)
            return;
        copy = *w->surface;
    }
    b->Present(h, copy);
}

// Must run while the window can still be found, since the attached flag is read from it. A window
// that was never attached has no peer to detach.
void OnDestroyed(HWND h) {
    bool attached = false;
    {
        wnd::StateLock lock(wnd::StateMutex());
        if (wnd::Window* w = wnd::Find(h))
            attached = w->attached;
    }
    if (attached && g_Backend && IsUiThread())
        g_Backend->Detach(h);
}

bool Suppressed(HWND dlg) {
    return t_Suppressed.count(dlg) != 0;
}

// Parent, id and thread are read under the state lock, but the message goes out after it is
// released, because the parent's handler can run any code.
void NotifyCommand(HWND ctl, WORD code) {
    HWND parent = 0;
    int id = 0;
    DWORD tid = 0;
    {
        wnd::StateLock lock(wnd::StateMutex());
        wnd::Window* w = wnd::Find(ctl);
        if (!w)
            return;
        parent = w->parent;
        id = w->id;
        if (wnd::Window* p = wnd::Find(parent))
            tid = p->threadId;
    }
    if (!parent || Suppressed(parent))
        return;
    // The id goes in the low word and the code in the high word: id 5 with code 2 gives
    // 0x00020005. The mask keeps a code with its top bit set from spreading into the upper half of
    // a 64-bit WPARAM.
    WPARAM wp = QP_MAKELONG(id, code) & 0xFFFFFFFFu;
    // On the parent's thread the handler has finished when this returns. From another thread it
    // runs later, so the caller cannot rely on its effects yet.
    if (tid == wnd::CurrentThreadId()) {
        SendMessageA(parent, WM_COMMAND, wp, static_cast<LPARAM>(ctl));
    } else {
        wnd::PostClosure(
            tid, [parent, wp, ctl] { SendMessageA(parent, WM_COMMAND, wp, static_cast<LPARAM>(ctl)); });
    }
}

// Returns the parent's answer only when called on the parent's thread. A deferred or suppressed
// notification gives 0, so a caller that needs the answer must be on that thread.
LRESULT NotifyNm(HWND ctl, UINT code, const void* nm, std::size_t size) {
    HWND parent = 0;
    int id = 0;
    DWORD tid = 0;
    {
        wnd::StateLock lock(wnd::StateMutex());
        wnd::Window* w = wnd::Find(ctl);
        if (!w)
            return 0;
        parent = w->parent;
        id = w->id;
        if (wnd::Window* p = wnd::Find(parent))
            tid = p->threadId;
    }
    if (!parent || Suppressed(parent))
        return 0;
    // The block starts with an NMHDR that the caller leaves for us to fill.
    std::vector<std::uint8_t> block(std::max(size, sizeof(NMHDR)));
    // With no data, the block is just a header. The handler works on this copy, so whatever it
    // writes into the block does not reach the caller.
    if (nm && size)
        std::memcpy(block.data(), nm, size);
    // Written after the caller's bytes, so it replaces whatever their header held.
    NMHDR hdr{ctl, static_cast<UINT_PTR>(id), code};
    std::memcpy(block.data(), &hdr, sizeof hdr);
    if (tid == wnd::CurrentThreadId())
        return SendMessageA(parent, WM_NOTIFY, static_cast<WPARAM>(id),
                            reinterpret_cast<LPARAM>(block.data()));
    // Off the parent's thread the notification is deferred with its own copy of the block.
    auto copy = std::make_shared<std::vector<std::uint8_t>>(std::move(block));
    wnd::PostClosure(tid, [parent, id, copy] {
        SendMessageA(parent, WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(copy->data()));
    });
    return 0;
}

} // namespace qp::ui::detail

namespace qp::ui {

bool IsUiThread() {
    return detail::g_UiThread.load() == wnd::CurrentThreadId();
}
DWORD UiThreadId() {
    return detail::g_UiThread.load();
}

// With no UI thread yet, the caller becomes it. Even on the UI thread fn is queued and not run
// here, so it needs a message loop to be reached.
void PostToUi(std::function<void()> fn) {
    DWORD ui = detail::g_UiThread.load();
    if (!ui) {
        detail::NoteUiThread();
        ui = detail::g_UiThread.load();
    }
    wnd::PostClosure(ui, std::move(fn));
}

// The first caller becomes the UI thread and runs fn directly, as does a call made on the UI
// thread. Other threads hand fn over by reference.
void RunOnUi(const std::function<void()>& fn) {
    DWORD ui = detail::g_UiThread.load();
    if (!ui || ui == wnd::CurrentThreadId()) {
        detail::NoteUiThread();
        fn();
        return;
    }
    wnd::RunOnThread(ui, fn);
}

// Does nothing on other threads, because MyQueue would be their own queue.
void ServiceUiRequests() {
    if (IsUiThread())
        wnd::ServiceSent(wnd::MyQueue());
}

// Before a UI thread exists, this is the calling thread's own descriptor, so ask again once the
// role is taken.
int UiWakeFd() {
    DWORD ui = detail::g_UiThread.load();
    return wnd::QueueOf(ui ? ui : wnd::CurrentThreadId()).eventFd;
}

// While this object lives, notifications to dlg raised on this thread are dropped, not kept for
// later. It must be destroyed on the thread that created it, since the set is per thread.
SuppressNotifications::SuppressNotifications(HWND dlg) : m_Dlg(dlg) {
    detail::t_Suppressed.insert(dlg);
}
SuppressNotifications::~SuppressNotifications() {
    detail::t_Suppressed.erase(m_Dlg);
}

const char* BackendName() {
    return detail::g_BackendName.c_str();
}

// The back end is chosen before the box is raised, so that its presenter is in place to show it. A
// missing owner is replaced by the focused window only on the UI thread; a worker's owner is
// passed on unchanged.
int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
    if (!UiThreadId())
        detail::NoteUiThread();
    if (IsUiThread()) {
        detail::EnsureBackend();
        if (!owner)
            owner = GetFocus();
    }
    return MessageBoxA(owner, text.c_str(), caption.c_str(), type);
}

bool TakeView(HWND hwnd, WindowView& out) {
    wnd::StateLock lock(wnd::StateMutex());
    return detail::TakeViewLocked(hwnd, out);
}

} // namespace qp::ui
