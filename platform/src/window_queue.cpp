// Per-thread message queues: sent messages first, then posted messages in order, then
// WM_PAINT, then timers (lowest, at most one pending each). Cross-thread sends wait while
// servicing what is sent to the waiting thread, so two threads sending to each other
// never deadlock. Each queue has an eventfd that a back end can watch.
#include "ui_internal.h"

#include "qp/error.h"
#include "qp/sync.h"
#include "qp/trace.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace qp::wnd {
namespace {

// Guards only the map of queues. The contents of each queue are guarded by that queue's own mutex.
std::mutex& QueuesMutex() {
    static std::mutex m;
    return m;
}
// Allocated once and never deleted, so a thread still running while static objects are destroyed
// can reach its queue. Entries are never erased either, which keeps references from QueueOf valid
// for the life of the process.
std::map<DWORD, std::unique_ptr<Queue>>& Queues() {
    static auto* q = new std::map<DWORD, std::unique_ptr<Queue>>;
    return *q;
}

// One set for the whole process, not one per thread: focus, capture, keys and cursor position are
// the same whichever thread asks.
struct KeyState {
    std::map<int, std::pair<bool, bool>> keys; // down, toggled
    POINT cursor{0, 0};
    HWND focus = 0;
    HWND capture = 0;
};
KeyState& Keys() {
    static KeyState k;
    return k;
}

// A range of 0 to 0 means no filter, as in the Windows message calls; otherwise both ends are
// included.
bool InRange(UINT msg, UINT first, UINT last) {
    return (first == 0 && last == 0) || (msg >= first && msg <= last);
}

// A window handle as filter also lets through messages for the windows below it. Thread messages
// carry handle 0.
bool MatchesFilter(HWND want, HWND have) {
    if (want == 0)
        return true;
    return want == have || IsChild(want, have);
}

// Messages of the built-in classes that run on the calling thread from any thread (Rule 1).
bool IsDirectControlMessage(UINT msg) {
    switch (msg) {
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
    case WM_SETFONT:
    case WM_GETFONT:
        return true;
    default:
        break;
    }
    return (msg >= 0x00B0 && msg <= 0x00FF)              // EM_, BM_
           || (msg >= 0x0140 && msg <= 0x01AF)           // CB_, LB_
           || (msg >= 0x0170 && msg <= 0x0173)           // STM_
           || (msg >= WM_USER && msg <= WM_USER + 0x200) // PBM_, TBM_, UDM_, SB_, TB_
           || (msg >= 0x1000 && msg <= 0x11FF)           // LVM_, TVM_
           || (msg >= 0x1300 && msg <= 0x13FF);          // TCM_
}

} // namespace

Queue::~Queue() {
    if (eventFd >= 0)
        ::close(eventFd);
}

// Makes the queue on first use, whichever thread asks, so a message can be queued for a thread
// before that thread has looked for one. The map holds pointers, so a Queue stays at its address
// as others are added.
Queue& QueueOf(DWORD threadId) {
    std::lock_guard lock(QueuesMutex());
    auto& q = Queues()[threadId];
    if (!q) {
        q = std::make_unique<Queue>();
        q->threadId = threadId;
        q->eventFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    return *q;
}

Queue& MyQueue() {
    // Cached per thread to spare the global lock on later calls; this relies on queues never being
    // removed from the map.
    thread_local Queue* q = nullptr;
    if (!q)
        q = &QueueOf(CurrentThreadId());
    return *q;
}

// Call it after the work is in the queue. The eventfd keeps a count, so a wake that comes before
// the poll still ends that poll at once.
void Wake(Queue& q) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(q.eventFd, &one, sizeof one);
    // The UI thread may be in a layer-10 wait that watches this fd: end it now, not at its next look.
    NotifyServicedWaits();
}

void WakeAll() {
    std::lock_guard lock(QueuesMutex());
    for (auto& [id, q] : Queues())
        Wake(*q);
}

// One read takes the whole count and resets it to zero; the next fails on the non-blocking
// descriptor and ends the loop. Since this forgets earlier wakes, a caller has to look at its
// queue again afterwards before it sleeps.
static void Drain(Queue& q) {
    std::uint64_t v;
    while (::read(q.eventFd, &v, sizeof v) > 0) {
    }
}

LRESULT CallProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    WNDPROC proc = nullptr;
    {
        StateLock lock(StateMutex());
        Window* win = Find(h);
        if (!win) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // Only the procedure pointer is taken under the state lock. The call comes after the lock
        // is released, because a procedure can run for long, send messages or destroy its own
        // window.
        proc = win->proc;
    }
    return proc ? proc(h, msg, w, l) : DefWindowProcA(h, msg, w, l);
}

// Runs everything sent to the queue's thread, oldest first, and must be called on that thread. The
// queue lock is held just to take one entry, so a handler can itself send, wait and re-enter this
// function while others keep adding entries.
bool ServiceSent(Queue& q) {
    bool any = false;
    for (;;) {
        std::shared_ptr<Sent> s;
        {
            std::lock_guard lock(q.mutex);
            if (q.sent.empty())
                break;
            s = q.sent.front();
            q.sent.pop_front();
        }
        any = true;
        // A counter rather than a flag, because a handler that waits for a send of its own can
        // serve another one inside this one. InSendMessage tests it.
        ++q.inSend;
        if (s->fn) {
            // A closure runs as if on the sender's thread as far as the last error goes: it starts
            // with the sender's value, its final value travels back in the Sent, and this thread's
            // own value is put back.
            DWORD saved = GetLastError();
            SetLastError(s->lastError);
            s->fn();
            s->lastError = GetLastError();
            SetLastError(saved);
        } else {
            s->result = CallProc(s->hwnd, s->msg, s->w, s->l);
        }
        --q.inSend;
        // Set after the result and the last error are stored, since the sender reads both as soon
        // as it sees done. The wake then ends the sender's poll early.
        s->done = true;
        Wake(QueueOf(s->senderThread));
    }
    return any;
}

// Gives the milliseconds until the earliest timer of the queue: 0 when one is already due,
// INFINITE when there is none.
DWORD NextTimerWait(Queue& q) {
    std::lock_guard lock(q.mutex);
    if (q.timers.empty())
        return INFINITE;
    DWORD now = UiClockNow();
    DWORD best = INFINITE;
    for (const auto& t : q.timers) {
        // The signed difference survives the wrap of the 32-bit clock: with due 5 and now
        // 0xFFFFFFFB, the subtraction gives 10 ms to go, where a plain comparison would call the
        // timer overdue.
        LONG d = static_cast<LONG>(t.due - now);
        DWORD wait = d <= 0 ? 0 : static_cast<DWORD>(d);
        best = std::min(best, wait);
    }
    return best;
}

// Returns on a wake, on the time-out or on an interrupted poll without saying which, so callers
// check their queue again.
void WaitForWork(Queue& q, DWORD ms) {
    if (Clock::IsFake())
        ms = std::min<DWORD>(ms, 20);
    // With a back end, the UI thread waits inside the back end's pump instead of the plain poll
    // below.
    if (ui::IsUiThread() && ui::detail::ActiveBackend()) {
        ui::detail::ActiveBackend()->Pump(ms);
        Drain(q);
        return;
    }
    pollfd p{q.eventFd, POLLIN, 0};
    // On the fake clock time moves only when a test advances it; poll in short real slices
    // so an advance made without a wake is still noticed.
    if (Clock::IsFake())
        ms = std::min<DWORD>(ms, 20);
    // poll takes a signed int in which a negative value means no limit: INFINITE becomes -1, and
    // larger finite waits are capped so that they do not turn negative.
    int timeout = ms == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(ms, 0x7FFFFFFF));
    ::poll(&p, 1, timeout);
    Drain(q);
}

// The closure goes in line with the posted messages and runs when the thread next retrieves
// messages in TryGet. Unlike RunOnThread, this does not wait for it.
void PostClosure(DWORD threadId, std::function<void()> fn) {
    Queue& q = QueueOf(threadId);
    {
        std::lock_guard lock(q.mutex);
        Posted p;
        p.fn = std::move(fn);
        q.posted.push_back(std::move(p));
    }
    Wake(q);
}

// A send that its target has not even started after this long is traced once: the target is
// blocked without serving (a Sleep loop over a flag, a wait of its own making).
constexpr long long UnservedTraceMs = 5000;

// ServiceSent takes an entry out before running it, so an entry still found here has not been
// started, as opposed to one that is merely slow.
static bool StillQueued(Queue& target, const std::shared_ptr<Sent>& s) {
    std::lock_guard lock(target.mutex);
    return std::find(target.sent.begin(), target.sent.end(), s) != target.sent.end();
}

// Runs the due thread timers of the calling thread that have a procedure (a window's timers
// wait for its own loop, as do timers that only post WM_TIMER). The next tick is one interval
// on, or one interval after now when the clock has jumped past several.
void RunDueThreadTimers(Queue& q) {
    for (;;) {
        TIMERPROC proc = nullptr;
        UINT_PTR id = 0;
        DWORD now = 0;
        {
            std::lock_guard lock(q.mutex);
            now = UiClockNow();
            Timer* due = nullptr;
            // Picks the timer that has been due the longest, so several late timers run in the
            // order of their due times.
            for (auto& t : q.timers)
                if (!t.hwnd && t.proc && static_cast<LONG>(t.due - now) <= 0 &&
                    (!due || static_cast<LONG>(t.due - due->due) < 0))
                    due = &t;
            if (!due)
                return;
            // Moved on before the procedure runs, so a nested call does not fire the same tick
            // again. With due 1000, interval 100 and now 1350, the sum 1100 is still past, so the
            // next tick is set to 1450.
            due->due += due->interval;
            if (static_cast<LONG>(due->due - now) <= 0)
                due->due = now + due->interval;
            // Copied out because the procedure runs without the lock and may set or kill timers,
            // which can leave the pointer into the vector dangling.
            proc = due->proc;
            id = due->id;
        }
        proc(0, WM_TIMER, id, now);
    }
}

// Linux lists each live thread of the process under /proc/self/task by its kernel thread id, so
// the id passed must be of that kind.
static bool ThreadAlive(DWORD tid) {
    return ::access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0;
}

// Takes a request back from a queue that nobody serves any more; false when it has been taken.
static bool Withdraw(Queue& q, const std::shared_ptr<Sent>& s) {
    // ServiceSent takes entries under this same mutex, so a request goes either to the target or
    // back to the caller, never to both.
    std::lock_guard lock(q.mutex);
    const auto it = std::find(q.sent.begin(), q.sent.end(), s);
    if (it == q.sent.end())
        return false;
    q.sent.erase(it);
    return true;
}

static bool WaitSent(Queue& target, const std::shared_ptr<Sent>& s, DWORD timeoutMs,
                     const std::string& unservedTrace = {}) {
    // Send time-outs are real time: a test's manual UI clock must not hang a timed send.
    // Waiting here serves what is sent to this thread, so two threads sending to each other (or
    // the UI thread sending to a worker that asks it for a box) never deadlock. A request (a
    // closure asked of another thread, as a worker asks the UI thread for a dialog) also keeps
    // the caller's own thread timers running, and comes back to the caller when the thread it
    // was asked of ends without serving it.
    Queue& me = MyQueue();
    const bool request = static_cast<bool>(s->fn);
    auto start = std::chrono::steady_clock::now();
    bool traced = false;
    while (!s->done) {
        ServiceSent(me);
        if (request)
            RunDueThreadTimers(me);
        // Serving others may have taken long enough for the answer to arrive; without this second
        // look a finished send could be reported as timed out.
        if (s->done)
            break;
        // Withdraw has to succeed first: if the thread took the request before it ended, the
        // closure must not run a second time here.
        if (request && !ThreadAlive(target.threadId) && Withdraw(target, s)) {
            s->fn();
            s->lastError = GetLastError();
            s->done = true;
            break;
        }
        long long waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        // Checked after one round of serving, so a time-out of 0 still serves what was sent to
        // this thread before it gives up.
        if (timeoutMs != INFINITE && waited >= timeoutMs)
            return false;
        if (!traced && waited >= UnservedTraceMs) {
            traced = true;
            if (StillQueued(target, s))
                Trace(TraceChannel::Platform,
                      !unservedTrace.empty()
                          ? unservedTrace
                          : "a request from thread " + std::to_string(CurrentThreadId()) + " to thread " +
                                std::to_string(target.threadId) +
                                " has waited 5 s unserved (is that thread blocked without serving?)");
        }
        // The answer wakes this thread at once; the 50 ms limit is for what comes without a wake,
        // such as the end of the target thread. Near the time-out the slice shrinks: with 120 ms
        // allowed and 90 gone it is 30.
        long long slice = timeoutMs == INFINITE ? 50 : std::min<long long>(50, timeoutMs - waited);
        // The fake clock moves timers without waking anyone: short slices notice it.
        if (request)
            slice = std::min<long long>(slice, std::min<DWORD>(NextTimerWait(me), Clock::IsFake() ? 20 : 50));
        pollfd p{me.eventFd, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(slice));
        Drain(me);
    }
    return true;
}

// Returns only after fn has run, here or on the other thread, so fn may refer to the caller's
// local variables.
void RunOnThread(DWORD threadId, const std::function<void()>& fn, const std::string& unservedTrace) {
    // A thread that has ended cannot run it; its windows are left to the caller.
    if (threadId == CurrentThreadId() || !ThreadAlive(threadId)) {
        fn();
        return;
    }
    auto s = std::make_shared<Sent>();
    s->fn = fn;
    s->senderThread = CurrentThreadId();
    s->lastError = GetLastError();
    Queue& q = QueueOf(threadId);
    {
        std::lock_guard lock(q.mutex);
        q.sent.push_back(s);
    }
    Wake(q);
    WaitSent(q, s, INFINITE, unservedTrace);
    // Makes the last error left by fn visible to the caller, as if fn had been called directly.
    SetLastError(s->lastError);
}

void KillTimersOf(HWND h) {
    DWORD tid = 0;
    {
        StateLock lock(StateMutex());
        if (Window* w = Find(h))
            tid = w->threadId;
    }
    if (!tid)
        return;
    Queue& q = QueueOf(tid);
    std::lock_guard lock(q.mutex);
    // Both the timers and the WM_TIMER messages already posted go, so no tick for this window
    // stays in the queue. Closures carry no message and are skipped.
    std::erase_if(q.timers, [&](const Timer& t) { return t.hwnd == h; });
    std::erase_if(q.posted,
                  [&](const Posted& p) { return !p.fn && p.msg.hwnd == h && p.msg.message == WM_TIMER; });
}

bool TakePaint(Queue& q, HWND filter, MSG& out, bool remove) {
    StateLock lock(StateMutex());
    // Parents before children, so a dialog's background is there before its controls draw.
    std::vector<HWND> order;
    for (HWND top : TopLevelsOfProcess()) {
        std::vector<HWND> stack{top};
        while (!stack.empty()) {
            HWND h = stack.back();
            stack.pop_back();
            order.push_back(h);
            Window* w = Find(h);
            if (!w)
                continue;
            // Pushed in reverse because the stack hands back the last one first: for a parent P
            // with children A and B the order is P, A, everything below A, then B.
            for (auto it = w->children.rbegin(); it != w->children.rend(); ++it)
                stack.push_back(*it);
        }
    }
    for (HWND h : order) {
        Window* w = Find(h);
        if (!w || w->threadId != q.threadId || !w->invalid || w->minimized)
            continue;
        if (!MatchesFilter(filter, h))
            continue;
        bool visible = true;
        // A window counts as visible only if it and each of its ancestors have WS_VISIBLE and none
        // is minimised. A hidden window keeps its invalid flag and gets its paint once it is
        // shown.
        for (Window* a = w; a; a = a->parent ? Find(a->parent) : nullptr)
            if (!(a->style & WS_VISIBLE) || a->minimized)
                visible = false;
        if (!visible)
            continue;
        out = {h, WM_PAINT, 0, 0, UiClockNow(), Keys().cursor};
        (void)remove; // the paint stays pending until BeginPaint/EndPaint or DefWindowProc validates
        return true;
    }
    return false;
}

} // namespace qp::wnd

namespace qp::ui::detail {
// Fills the table that GetKeyState reads; toggled is the on or off state of a key such as Caps
// Lock.
void SetKey(int vk, bool down, bool toggled) {
    wnd::StateLock lock(wnd::StateMutex());
    wnd::Keys().keys[vk] = {down, toggled};
}
} // namespace qp::ui::detail

namespace qp {
using namespace wnd;

namespace {

// One retrieval attempt: true with a message; false when nothing is there.
bool TryGet(Queue& q, MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove, bool& quit) {
    for (;;) {
        // Done on each pass, so even a PeekMessageA that finds nothing lets waiting senders go on.
        ServiceSent(q);
        std::function<void()> closure;
        {
            std::lock_guard lock(q.mutex);
            auto it = std::find_if(q.posted.begin(), q.posted.end(), [&](const Posted& p) {
                // Closures pass whatever filter the caller gave and run even for a peek without
                // PM_REMOVE. Otherwise a loop that asks for a narrow range would hold them up.
                return p.fn || (MatchesFilter(hwnd, p.msg.hwnd) && InRange(p.msg.message, first, last));
            });
            if (it != q.posted.end()) {
                if (it->fn) {
                    // Moved out and erased under the lock, then run after it is released, because
                    // the closure may post to this same queue.
                    closure = std::move(it->fn);
                    q.posted.erase(it);
                } else {
                    *msg = it->msg;
                    if (remove & PM_REMOVE)
                        q.posted.erase(it);
                    q.lastMessageTime = msg->time;
                    return true;
                }
            }
        }
        if (closure) {
            closure();
            // Starts again from the sent messages, since the closure may have caused new ones of
            // either kind.
            continue;
        }
        break;
    }
    {
        std::lock_guard lock(q.mutex);
        // Quit is a flag and not an entry in the queue, so WM_QUIT comes out only when no matching
        // posted message is left, even one posted after PostQuitMessage.
        if (q.quit && InRange(WM_QUIT, first, last)) {
            *msg = {0, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, UiClockNow(), {}};
            if (remove & PM_REMOVE)
                q.quit = false;
            quit = true;
            return true;
        }
    }
    if (InRange(WM_PAINT, first, last) && TakePaint(q, hwnd, *msg, remove & PM_REMOVE))
        return true;
    if (InRange(WM_TIMER, first, last)) {
        std::lock_guard lock(q.mutex);
        DWORD now = UiClockNow();
        Timer* best = nullptr;
        for (auto& t : q.timers) {
            // A timer is offered only when its time has come and its window passes the filter;
            // among those, the one due first wins.
            if (static_cast<LONG>(t.due - now) > 0 || !MatchesFilter(hwnd, t.hwnd))
                continue;
            if (!best || static_cast<LONG>(t.due - best->due) < 0)
                best = &t;
        }
        if (best) {
            *msg = {best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc), now, {}};
            // A peek without removal leaves the due time alone, so the same tick is found again by
            // the next call.
            if (remove & PM_REMOVE) {
                // At most one pending: the next tick is one interval after this one, or after now
                // when the clock jumped past several.
                best->due += best->interval;
                if (static_cast<LONG>(best->due - now) <= 0)
                    best->due = now + best->interval;
            }
            q.lastMessageTime = now;
            return true;
        }
    }
    return false;
}

} // namespace

// Returns FALSE only for the WM_QUIT made from the quit flag, and -1 for a null msg, so a loop
// that tests for non-zero does not end on -1.
BOOL GetMessageA(MSG* msg, HWND hwnd, UINT first, UINT last) {
    if (!msg)
        return -1;
    Queue& q = MyQueue();
    for (;;) {
        bool quit = false;
        if (TryGet(q, msg, hwnd, first, last, PM_REMOVE, quit))
            return quit ? FALSE : TRUE;
        // Out of messages, the UI thread brings the back end up to date and runs idle scripts
        // before it sleeps. These can queue new work, hence the second attempt.
        if (ui::IsUiThread()) {
            ui::detail::SyncDirty();
            ui::detail::RunIdleScripts(0);
            if (TryGet(q, msg, hwnd, first, last, PM_REMOVE, quit))
                return quit ? FALSE : TRUE;
        }
        // Sleeps until a wake or the next timer. A message posted after the last attempt has
        // already raised the eventfd, so the wait ends at once.
        WaitForWork(q, NextTimerWait(q));
    }
}

BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove) {
    if (!msg)
        return FALSE;
    // Needed by TryGet but not used: here WM_QUIT is returned as TRUE like other messages, and the
    // caller has to look for it.
    bool quit = false;
    return TryGet(MyQueue(), msg, hwnd, first, last, remove, quit) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG*) {
    return FALSE;
}

LRESULT DispatchMessageA(const MSG* msg) {
    if (!msg)
        return 0;
    // The timer's procedure travels in lParam, put there by TryGet. It is called in place of the
    // window procedure, and also when the timer has no window.
    if (msg->message == WM_TIMER && msg->lParam) {
        reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, UiClockNow());
        return 0;
    }
    // Messages from PostThreadMessageA have no window and so no procedure; a loop has to handle
    // them before it dispatches.
    if (!msg->hwnd)
        return 0;
    LRESULT r = CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
    if (msg->message == WM_PAINT) {
        // A procedure that did not paint still validates, as DefWindowProc would.
        StateLock lock(StateMutex());
        // While the flag stays set, TakePaint returns the same window again and the loop would
        // never get to its timers. The window is looked up afresh because its procedure may have
        // destroyed it.
        if (Window* w = Find(msg->hwnd))
            w->invalid = false;
    }
    if (ui::IsUiThread())
        ui::detail::SyncDirty();
    return r;
}

void PostQuitMessage(int code) {
    Queue& q = MyQueue();
    {
        std::lock_guard lock(q.mutex);
        // A second call before the loop sees the flag just replaces the code; only one WM_QUIT
        // results.
        q.quit = true;
        q.quitCode = code;
    }
    Wake(q);
}

BOOL WaitMessage() {
    Queue& q = MyQueue();
    {
        std::lock_guard lock(q.mutex);
        if (!q.sent.empty())
            return TRUE;
    }
    WaitForWork(q, NextTimerWait(q));
    return TRUE;
}

BOOL PostMessageA(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (h == HWND_BROADCAST) {
        // Each listed window takes the normal path below. Single failures are not reported, so a
        // broadcast returns TRUE in any case.
        for (const auto& e : DirectoryScan())
            PostMessageA(e.hwnd, msg, w, l);
        return TRUE;
    }
    DWORD tid = 0;
    {
        StateLock lock(StateMutex());
        if (Window* win = Find(h))
            tid = win->threadId;
    }
    if (tid) {
        Queue& q = QueueOf(tid);
        {
            std::lock_guard lock(q.mutex);
            Posted p;
            p.msg = {h, msg, w, l, UiClockNow(), Keys().cursor};
            q.posted.push_back(std::move(p));
        }
        Wake(q);
        return TRUE;
    }
    // Not a window of this process: the directory tells which process owns it, and the message is
    // passed on there.
    if (auto e = DirectoryLookup(h))
        return RemotePost(e->entry.pid, h, msg, w, l) ? TRUE : FALSE;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT msg, WPARAM w, LPARAM l) {
    Queue& q = QueueOf(threadId);
    {
        std::lock_guard lock(q.mutex);
        Posted p;
        p.msg = {0, msg, w, l, UiClockNow(), {}};
        q.posted.push_back(std::move(p));
    }
    Wake(q);
    return TRUE;
}

// The common path of the sending calls: a direct call, a wait on another thread of this process,
// or a send to another process. On false the last error is set; callers start *result at 0 so they
// have a value then too.
static bool SendCommon(HWND h, UINT msg, WPARAM w, LPARAM l, DWORD timeoutMs, LRESULT* result) {
    DWORD tid = 0;
    bool direct = false;
    {
        StateLock lock(StateMutex());
        if (Window* win = Find(h)) {
            tid = win->threadId;
            // A call on the window's own thread must be direct, as queueing to itself and waiting
            // makes no sense. Control messages of built-in classes skip the queue from other
            // threads too, but not once the program has put its own procedure on the window.
            direct = tid == CurrentThreadId() || (IsBuiltinProc(win->proc) && win->kind != Kind::Dialog &&
                                                  win->kind != Kind::Custom && IsDirectControlMessage(msg));
        }
    }
    if (tid) {
        if (direct) {
            *result = CallProc(h, msg, w, l);
            return true;
        }
        // Shared between the sender and the target's queue: after a time-out the sender leaves
        // while the entry may still be queued or running, and it must outlive both.
        auto s = std::make_shared<Sent>();
        s->hwnd = h;
        s->msg = msg;
        s->w = w;
        s->l = l;
        s->senderThread = CurrentThreadId();
        Queue& q = QueueOf(tid);
        {
            std::lock_guard lock(q.mutex);
            q.sent.push_back(s);
        }
        Wake(q);
        if (!WaitSent(q, s, timeoutMs)) {
            SetLastError(ERROR_TIMEOUT);
            return false;
        }
        *result = s->result;
        return true;
    }
    if (auto e = DirectoryLookup(h)) {
        if (!RemoteSend(e->entry.pid, h, msg, w, l, timeoutMs, result)) {
            SetLastError(ERROR_TIMEOUT);
            return false;
        }
        return true;
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
}

LRESULT SendMessageA(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (h == HWND_BROADCAST) {
        // One window after the other with no time limit, so one that does not answer holds up the
        // rest.
        for (const auto& e : DirectoryScan())
            SendMessageA(e.hwnd, msg, w, l);
        return 0;
    }
    LRESULT r = 0;
    SendCommon(h, msg, w, l, INFINITE, &r);
    return r;
}

LRESULT SendMessageTimeoutA(HWND h, UINT msg, WPARAM w, LPARAM l, UINT, UINT timeoutMs, DWORD_PTR* result) {
    if (h == HWND_BROADCAST) {
        // The time-out starts anew for each window: three silent windows at 1000 ms can take about
        // 3 s. The return value is 1 even if some of them timed out.
        for (const auto& e : DirectoryScan()) {
            LRESULT r = 0;
            SendCommon(e.hwnd, msg, w, l, timeoutMs, &r);
        }
        if (result)
            *result = 0;
        return 1;
    }
    LRESULT r = 0;
    if (!SendCommon(h, msg, w, l, timeoutMs, &r)) {
        if (result)
            *result = 0;
        return 0;
    }
    if (result)
        *result = static_cast<DWORD_PTR>(r);
    return 1;
}

BOOL SendNotifyMessageA(HWND h, UINT msg, WPARAM w, LPARAM l) {
    DWORD tid = 0;
    {
        StateLock lock(StateMutex());
        if (Window* win = Find(h))
            tid = win->threadId;
    }
    // Only a window of the calling thread is called at once. Everything else is posted, so the
    // caller never waits for another thread; an unknown handle fails in PostMessageA.
    if (tid == CurrentThreadId()) {
        CallProc(h, msg, w, l);
        return TRUE;
    }
    return PostMessageA(h, msg, w, l);
}

BOOL InSendMessage() {
    return MyQueue().inSend > 0;
}

DWORD GetMessageTime() {
    return MyQueue().lastMessageTime;
}

// ---- timers ----
UINT_PTR SetTimer(HWND h, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    DWORD tid = CurrentThreadId();
    if (h) {
        StateLock lock(StateMutex());
        Window* w = Find(h);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        tid = w->threadId; // fires on the window's own thread, whoever sets it
    }
    Queue& q = QueueOf(tid);
    UINT_PTR result = id;
    {
        std::lock_guard lock(q.mutex);
        if (!h && id == 0) {
            // A thread timer gets a fresh id.
            UINT_PTR next = 0x7F00;
            // One above the highest thread timer, but at least 0x7F00: with ids 5 and 0x7F00 in
            // use the new one is 0x7F01.
            for (const auto& t : q.timers)
                if (!t.hwnd)
                    next = std::max(next, t.id + 1);
            id = result = next;
        }
        auto it = std::find_if(q.timers.begin(), q.timers.end(),
                               [&](const Timer& t) { return t.hwnd == h && t.id == id; });
        // An interval of 0 is raised to 1 ms. With 0 the next due time would never get past now,
        // and RunDueThreadTimers would not leave its loop.
        Timer t{h, id, std::max<UINT>(elapseMs, 1), UiClockNow() + std::max<UINT>(elapseMs, 1), proc};
        // Setting a timer with the same window and id replaces the old one, with a new interval,
        // procedure and start.
        if (it != q.timers.end())
            *it = t;
        else
            q.timers.push_back(t);
    }
    // The thread may be asleep with a wait worked out before this timer existed; the wake makes it
    // work that out again.
    Wake(q);
    // 0 means failure to the caller, so a window timer with id 0 returns 1. It is still stored,
    // and has to be killed, under id 0.
    return result ? result : 1;
}

BOOL KillTimer(HWND h, UINT_PTR id) {
    DWORD tid = CurrentThreadId();
    if (h) {
        StateLock lock(StateMutex());
        Window* w = Find(h);
        if (!w)
            return FALSE;
        tid = w->threadId;
    }
    Queue& q = QueueOf(tid);
    std::lock_guard lock(q.mutex);
    auto n = std::erase_if(q.timers, [&](const Timer& t) { return t.hwnd == h && t.id == id; });
    // Ticks already posted for this id go too, but they do not count for the result: TRUE means
    // that a timer was removed.
    std::erase_if(q.posted, [&](const Posted& p) {
        return !p.fn && p.msg.hwnd == h && p.msg.message == WM_TIMER && p.msg.wParam == id;
    });
    return n ? TRUE : FALSE;
}

// ---- default procedure ----
LRESULT DefWindowProcA(HWND h, UINT msg, WPARAM w, LPARAM l) {
    switch (msg) {
    case WM_NCCREATE:
        // Lets the creation of the window go on; 0 would refuse it.
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(h);
        return 0;
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_QUERYOPEN:
        return TRUE;
    case WM_SETTEXT: {
        StateLock lock(StateMutex());
        Window* win = Find(h);
        if (!win)
            return FALSE;
        win->text = l ? reinterpret_cast<const char*>(l) : "";
        win->dirty |= ui::DirtyText;
        win->invalid = true;
        win->invalidRect = ClientRect(*win);
        // Top-level windows are listed in the directory, so the entry has to follow the new title.
        if (!(win->style & WS_CHILD))
            DirectoryPublish(*win);
        return TRUE;
    }
    case WM_GETTEXT: {
        StateLock lock(StateMutex());
        Window* win = Find(h);
        // w is the buffer size including the final zero. A size of 0 is turned away first because
        // w - 1 would wrap to a huge count.
        if (!win || !l || w == 0)
            return 0;
        // With the text Hello and a size of 4, k is 3: the buffer gets Hel and a zero, and 3 is
        // returned.
        std::size_t k = std::min<std::size_t>(win->text.size(), w - 1);
        std::memcpy(reinterpret_cast<char*>(l), win->text.data(), k);
        reinterpret_cast<char*>(l)[k] = 0;
        return static_cast<LRESULT>(k);
    }
    case WM_GETTEXTLENGTH: {
        StateLock lock(StateMutex());
        Window* win = Find(h);
        return win ? static_cast<LRESULT>(win->text.size()) : 0;
    }
    case WM_SETFONT: {
        StateLock lock(StateMutex());
        if (Window* win = Find(h))
            win->font = reinterpret_cast<HFONT>(w);
        return 0;
    }
    case WM_GETFONT: {
        StateLock lock(StateMutex());
        Window* win = Find(h);
        return win ? reinterpret_cast<LRESULT>(win->font) : 0;
    }
    case WM_PAINT: {
        // The pair does nothing but validate the window, so that its paint does not stay pending.
        PAINTSTRUCT ps;
        BeginPaint(h, &ps);
        EndPaint(h, &ps);
        return 0;
    }
    case WM_SYSCOMMAND:
        // The low four bits of the command are not part of it and are masked off: 0xF062 still
        // counts as SC_CLOSE, 0xF060.
        if ((w & 0xFFF0) == SC_CLOSE)
            SendMessageA(h, WM_CLOSE, 0, 0);
        else if ((w & 0xFFF0) == SC_MINIMIZE)
            ShowWindow(h, SW_MINIMIZE);
        else if ((w & 0xFFF0) == SC_RESTORE) {
            // The user's restore of a minimised window asks the window first, as Windows does.
            if (!IsIconic(h) || SendMessageA(h, WM_QUERYOPEN, 0, 0))
                ShowWindow(h, SW_RESTORE);
        }
        return 0;
    case WM_NOTIFY:
    case WM_COMMAND:
        return 0;
    default:
        return 0;
    }
}

LRESULT CallWindowProcA(WNDPROC proc, HWND h, UINT msg, WPARAM w, LPARAM l) {
    return proc ? proc(h, msg, w, l) : DefWindowProcA(h, msg, w, l);
}

// ---- focus, capture, keys, cursor ----
namespace {
// The back end shows where the focus ended up: a WM_SETFOCUS handler may have moved it on.
void ShowFocus() {
    if (!ui::detail::ActiveBackend())
        return;
    if (ui::IsUiThread())
        ui::detail::ActiveBackend()->FocusChanged(GetFocus());
    else
        ui::PostToUi([] {
            // Both the back end and the focus are read when the closure runs, so it reports the
            // focus of that moment.
            if (ui::Backend* b = ui::detail::ActiveBackend())
                b->FocusChanged(GetFocus());
        });
}
} // namespace

HWND SetFocus(HWND h) {
    HWND old;
    {
        StateLock lock(StateMutex());
        old = Keys().focus;
        // No messages are sent when nothing changes, so a handler that sets the focus to where it
        // already is does not loop.
        if (old == h)
            return old;
        if (h && !Find(h)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // Changed before either message goes out, so a handler that calls GetFocus sees the new
        // window. Both messages are sent after the state lock is released, as handlers may move
        // the focus again.
        Keys().focus = h;
        if (Window* w = Find(h))
            w->dirty |= ui::DirtyState;
    }
    if (old && IsWindow(old))
        CallProc(old, WM_KILLFOCUS, h, 0);
    if (h)
        CallProc(h, WM_SETFOCUS, old, 0);
    ShowFocus();
    return old;
}

HWND GetFocus() {
    StateLock lock(StateMutex());
    HWND f = Keys().focus;
    // The focus may still name a window that has been destroyed; it is cleared here, so callers
    // get a live window or 0.
    if (f && !Find(f))
        Keys().focus = f = 0;
    return f;
}

HWND SetCapture(HWND h) {
    StateLock lock(StateMutex());
    HWND old = Keys().capture;
    Keys().capture = h;
    return old;
}

BOOL ReleaseCapture() {
    HWND old;
    {
        StateLock lock(StateMutex());
        old = Keys().capture;
        // Cleared before the message is sent, so GetCapture returns 0 inside the WM_CAPTURECHANGED
        // handler.
        Keys().capture = 0;
    }
    if (old && IsWindow(old))
        CallProc(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture() {
    StateLock lock(StateMutex());
    return Keys().capture;
}

SHORT GetKeyState(int vk) {
    StateLock lock(StateMutex());
    auto it = Keys().keys.find(vk);
    if (it == Keys().keys.end())
        return 0;
    // The top bit says down and makes the SHORT negative; the lowest bit says toggled. A key that
    // is toggled but up gives 1, and one never reported gives 0.
    return static_cast<SHORT>((it->second.first ? 0x8000 : 0) | (it->second.second ? 1 : 0));
}

SHORT GetAsyncKeyState(int vk) {
    // Reads the same table as GetKeyState and keeps just the down bit, so the toggle state does
    // not show here.
    return static_cast<SHORT>(GetKeyState(vk) & 0x8000);
}

BOOL GetCursorPos(POINT* p) {
    if (!p)
        return FALSE;
    StateLock lock(StateMutex());
    *p = Keys().cursor;
    return TRUE;
}

BOOL SetCursorPos(int x, int y) {
    StateLock lock(StateMutex());
    Keys().cursor = {x, y};
    return TRUE;
}

// ---- invalidation ----
BOOL InvalidateRect(HWND h, const RECT* r, BOOL erase) {
    DWORD tid = 0;
    {
        StateLock lock(StateMutex());
        Window* w = Find(h);
        if (!w)
            return FALSE;
        RECT full = ClientRect(*w);
        RECT add = r ? *r : full;
        if (w->invalid) {
            // Grows to the smallest rectangle around both: (0, 0, 10, 10) and (50, 50, 60, 60)
            // become (0, 0, 60, 60), including the part between them.
            w->invalidRect = {std::min(w->invalidRect.left, add.left), std::min(w->invalidRect.top, add.top),
                              std::max(w->invalidRect.right, add.right),
                              std::max(w->invalidRect.bottom, add.bottom)};
        } else {
            // The rectangle left from an earlier paint is out of date once the window is valid, so
            // it is replaced and not extended.
            w->invalidRect = add;
        }
        w->invalid = true;
        // Once asked for, erasing stays asked for: a later call without it does not take it back.
        w->erase = w->erase || erase;
        tid = w->threadId;
    }
    // No message is queued; the wake makes the owning thread look again, and TakePaint finds the
    // flag.
    Wake(QueueOf(tid));
    return TRUE;
}

// The rectangle is not looked at: the whole window becomes valid.
BOOL ValidateRect(HWND h, const RECT*) {
    StateLock lock(StateMutex());
    Window* w = Find(h);
    if (!w)
        return FALSE;
    w->invalid = false;
    return TRUE;
}

BOOL UpdateWindow(HWND h) {
    bool invalid = false;
    {
        StateLock lock(StateMutex());
        Window* w = Find(h);
        invalid = w && w->invalid && (w->style & WS_VISIBLE);
    }
    if (invalid) {
        // Painted at once and past the queue, on the calling thread. DispatchMessageA clears the
        // invalid flag afterwards, so the loop does not paint it a second time.
        MSG m{h, WM_PAINT, 0, 0, UiClockNow(), {}};
        DispatchMessageA(&m);
    }
    return TRUE;
}

} // namespace qp
