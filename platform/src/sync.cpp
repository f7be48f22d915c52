// Events, semaphores, unnamed mutexes, waits, critical sections, interlocked operations and
// thread-local storage.
#include "sync_internal.h"

#include "qp/error.h"
#include "qp/machine.h"
#include "qp/trace.h"

#include <array>
#include <cassert>
#include <chrono>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace qp {
namespace detail {
namespace {

thread_local int t_locksHeld = 0;

} // namespace

void NoteLockTaken() {
    ++t_locksHeld;
}
void NoteLockReleased() {
    if (t_locksHeld > 0)
        --t_locksHeld;
}
int LocksHeld() {
    return t_locksHeld;
}

bool HasServiceFd();

// ---- Serviced waits -------------------------------------------------------------------------
// The service is per thread; only the UI thread installs one, so every other thread's waits stay
// exactly what they were. A serviced thread that has waited this long is traced once per wait:
// with requests served, only a lock-order cycle or a stuck peer keeps it there.
namespace {

constexpr auto WatchdogDelay = std::chrono::seconds(5);
// How long a serviced EnterCriticalSection sleeps on the lock between looks at the fd.
constexpr auto LockSlice = std::chrono::milliseconds(1);

thread_local int t_serviceFd = -1;
thread_local WaitServiceFn t_service = nullptr;
std::atomic<int> g_servicedWaiting{0};

struct CountServicedWait {
    CountServicedWait() { g_servicedWaiting.fetch_add(1); }
    ~CountServicedWait() { g_servicedWaiting.fetch_sub(1); }
};

bool FdReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// Reads the fd empty before serving: the service takes every request queued so far, and a wake
// that came with none (a posted message) must not keep the wait spinning.
void Serve(int fd, WaitServiceFn service) {
    std::uint64_t value;
    while (::read(fd, &value, sizeof value) > 0) {
    }
    service();
}

void TraceLongWait(const char* what) {
    Trace(TraceChannel::Platform, "thread " + std::to_string(GetCurrentThreadId()) +
                                      " (serving requests) has waited 5 s on " + what +
                                      " (a lock-order cycle, or a thread that never signals?)");
}

} // namespace

bool HasServiceFd() {
    return t_serviceFd >= 0;
}

bool ServicedClockWait(std::unique_lock<std::mutex>& lock, DWORD milliseconds,
                       const std::function<bool()>& ready, bool poll) {
    const int fd = t_serviceFd;
    const WaitServiceFn service = t_service;
    if (fd < 0 || !service)
        return ClockWait(lock, milliseconds, ready, poll);

    CountServicedWait counted;
    const bool forever = milliseconds == INFINITE;
    // The machine clock takes the wait lock itself.
    lock.unlock();
    const std::uint64_t start = Clock::NowMs();
    lock.lock();
    const auto realStart = std::chrono::steady_clock::now();
    bool traced = false;
    for (;;) {
        DWORD remaining = INFINITE;
        if (!forever) {
            lock.unlock();
            const std::uint64_t elapsed = Clock::NowMs() - start;
            lock.lock();
            remaining = elapsed >= milliseconds ? 0 : static_cast<DWORD>(milliseconds - elapsed);
        }
        bool satisfied = false;
        bool overdue = false;
        // The object first, so a request arriving with the signal never costs the acquisition.
        // poll: the fd is outside the condition, so it is looked at every few ms as well.
        const bool woke = ClockWait(
            lock, remaining,
            [&] {
                if (ready())
                    return satisfied = true;
                if (!traced && std::chrono::steady_clock::now() - realStart >= WatchdogDelay)
                    return overdue = true;
                return FdReadable(fd);
            },
            true);
        if (satisfied)
            return true;
        if (!woke)
            return false;
        lock.unlock();
        if (overdue) {
            traced = true;
            TraceLongWait("a kernel object");
        } else {
            Serve(fd, service);
        }
        lock.lock();
    }
}

} // namespace detail

void SetWaitService(int fd, WaitServiceFn service) {
    detail::t_serviceFd = service ? fd : -1;
    detail::t_service = fd >= 0 ? service : nullptr;
}

bool HasWaitService() {
    return detail::t_serviceFd >= 0;
}

void NotifyServicedWaits() {
    if (detail::g_servicedWaiting.load() > 0)
        NotifyWaiters();
}

namespace detail {
namespace {

// EnterCriticalSection's contended path on a serviced thread: the lock wakes it at once on
// release; requests are looked for between slices.
template <typename Lock> void ServicedLock(Lock& lock) {
    const int fd = t_serviceFd;
    const WaitServiceFn service = t_service;
    const auto start = std::chrono::steady_clock::now();
    bool traced = false;
    while (!lock.try_lock_for(LockSlice)) {
        if (FdReadable(fd))
            Serve(fd, service);
        if (!traced && std::chrono::steady_clock::now() - start >= WatchdogDelay) {
            traced = true;
            TraceLongWait("a critical section");
        }
    }
}

} // namespace

DWORD SelfPid() {
    return static_cast<DWORD>(::getpid());
}

std::filesystem::path PrivateFolder(const std::filesystem::path& relative) {
    const auto folder = MachineRoot() / relative;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
    return folder;
}

std::string NameHash(std::string_view name) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : name) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    static constexpr char Hex[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, h >>= 4)
        out[static_cast<std::size_t>(i)] = Hex[h & 15];
    return out;
}

} // namespace detail

std::shared_ptr<Waitable> LookupWaitable(HANDLE handle); // sync_thread.cpp: knows GetCurrentThread()

BOOL DuplicateHandle(HANDLE, HANDLE source, HANDLE, HANDLE* target, DWORD, BOOL, DWORD options) {
    if (!target) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HANDLE copy = DuplicateKernelHandle(source);
    if (!copy)
        return FALSE;
    if (options & DUPLICATE_CLOSE_SOURCE)
        CloseHandle(source);
    *target = copy;
    return TRUE;
}

void NotifyWaiters() {
    std::lock_guard lock(detail::WaitMutex());
    detail::NotifyLocked();
}

// ---- Waits ----------------------------------------------------------------------------------
namespace {

DWORD WaitAny(const std::vector<std::shared_ptr<Waitable>>& objects, DWORD milliseconds) {
    HoldPoint();
    bool poll = false;
    for (const auto& o : objects)
        poll = poll || o->NeedsPolling();
    DWORD result = WAIT_TIMEOUT;
    {
        std::unique_lock lock(detail::WaitMutex());
        detail::ServicedClockWait(
            lock, milliseconds,
            [&] {
                for (std::size_t i = 0; i < objects.size(); ++i) {
                    if (objects[i]->IsSignalled()) {
                        const DWORD r = objects[i]->Acquire();
                        result =
                            static_cast<DWORD>((r == WAIT_ABANDONED ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i);
                        return true;
                    }
                }
                return false;
            },
            poll);
    }
    HoldPoint();
    return result;
}

} // namespace

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto object = LookupWaitable(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return WaitAny({object}, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (waitAll || count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<Waitable>> objects;
    for (DWORD i = 0; i < count; ++i) {
        auto object = LookupWaitable(handles[i]);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objects.push_back(std::move(object));
    }
    return WaitAny(objects, milliseconds);
}

// ---- Events ---------------------------------------------------------------------------------
namespace {

class Event final : public Waitable {
public:
    Event(bool manual, bool state) : m_Manual(manual), m_State(state) {}
    bool IsSignalled() const override { return m_State; }
    DWORD Acquire() override {
        if (!m_Manual)
            m_State = false; // an auto-reset event releases exactly one waiter
        return WAIT_OBJECT_0;
    }
    bool m_Manual;
    bool m_State;
};

std::shared_ptr<Event> AsEvent(HANDLE h) {
    return std::dynamic_pointer_cast<Event>(LookupHandle(h));
}

class Semaphore final : public Waitable {
public:
    Semaphore(LONG count, LONG maximum) : m_Count(count), m_Maximum(maximum) {}
    bool IsSignalled() const override { return m_Count > 0; }
    DWORD Acquire() override {
        --m_Count;
        return WAIT_OBJECT_0;
    }
    LONG m_Count;
    LONG m_Maximum;
};

// An unnamed mutex: owned by a thread, recursive.
class LocalMutex final : public Waitable {
public:
    bool IsSignalled() const override { return m_Owner == 0 || m_Owner == GetCurrentThreadId(); }
    DWORD Acquire() override {
        m_Owner = GetCurrentThreadId();
        ++m_Count;
        detail::NoteLockTaken();
        return WAIT_OBJECT_0;
    }
    DWORD m_Owner = 0;
    int m_Count = 0;
};

} // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR) {
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(std::make_shared<Event>(manualReset != FALSE, initialState != FALSE));
}

namespace {
BOOL ChangeEvent(HANDLE h, bool state) {
    auto e = AsEvent(h);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard lock(detail::WaitMutex());
    e->m_State = state;
    detail::NotifyLocked();
    return TRUE;
}
} // namespace

BOOL SetEvent(HANDLE event) {
    return ChangeEvent(event, true);
}
BOOL ResetEvent(HANDLE event) {
    return ChangeEvent(event, false);
}

BOOL PulseEvent(HANDLE event) {
    // Without a waiter queue of our own, a pulse is a set that the next waiter (if any soon)
    // consumes, then a reset; Windows documents PulseEvent as unreliable, the system never uses it.
    if (!ChangeEvent(event, true))
        return FALSE;
    std::this_thread::yield();
    return ChangeEvent(event, false);
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR) {
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(std::make_shared<Semaphore>(initialCount, maximumCount));
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) {
    auto s = std::dynamic_pointer_cast<Semaphore>(LookupHandle(semaphore));
    if (!s) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard lock(detail::WaitMutex());
    if (releaseCount <= 0 || s->m_Count + releaseCount > s->m_Maximum) {
        SetLastError(298); // ERROR_TOO_MANY_POSTS
        return FALSE;
    }
    if (previousCount)
        *previousCount = s->m_Count;
    s->m_Count += releaseCount;
    detail::NotifyLocked();
    return TRUE;
}

HANDLE CreateNamedMutex(BOOL initialOwner, LPCSTR name); // sync_named.cpp
BOOL ReleaseNamedMutex(const std::shared_ptr<KernelObject>& object, bool& handled);

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
    if (name && *name)
        return CreateNamedMutex(initialOwner, name);
    auto m = std::make_shared<LocalMutex>();
    if (initialOwner) {
        std::lock_guard lock(detail::WaitMutex());
        m->Acquire();
    }
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(std::move(m));
}

BOOL ReleaseMutex(HANDLE mutex) {
    auto object = LookupHandle(mutex);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    bool handled = false;
    const BOOL named = ReleaseNamedMutex(object, handled);
    if (handled)
        return named;
    auto m = std::dynamic_pointer_cast<LocalMutex>(object);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard lock(detail::WaitMutex());
        if (m->m_Owner != GetCurrentThreadId() || m->m_Count == 0) {
            SetLastError(ERROR_NOT_OWNER);
            return FALSE;
        }
        if (--m->m_Count == 0)
            m->m_Owner = 0;
        detail::NoteLockReleased();
        detail::NotifyLocked();
    }
    HoldPoint();
    return TRUE;
}

// ---- Critical sections ----------------------------------------------------------------------
namespace {
struct CriticalSectionImpl {
    std::recursive_timed_mutex lock; // timed only for the serviced path; the fast path is one CAS
    std::atomic<DWORD> owner{0};
    int depth = 0;
};
CriticalSectionImpl* Impl(LPCRITICAL_SECTION cs) {
    return static_cast<CriticalSectionImpl*>(cs->impl);
}
} // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
    cs->impl = new CriticalSectionImpl;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
    auto* impl = Impl(cs);
    // Uncontended (or recursive) entry is the one try_lock; only a thread that would block looks
    // at its wait service.
    if (!impl->lock.try_lock()) {
        if (detail::HasServiceFd())
            detail::ServicedLock(impl->lock);
        else
            impl->lock.lock();
    }
    impl->owner = GetCurrentThreadId();
    ++impl->depth;
    detail::NoteLockTaken();
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    auto* impl = Impl(cs);
    if (!impl->lock.try_lock())
        return FALSE;
    impl->owner = GetCurrentThreadId();
    ++impl->depth;
    detail::NoteLockTaken();
    return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
    auto* impl = Impl(cs);
    assert(impl->owner == GetCurrentThreadId() && "critical section left by a thread that does not own it");
    if (--impl->depth == 0)
        impl->owner = 0;
    impl->lock.unlock();
    detail::NoteLockReleased();
    // A suspend requested while the thread held the lock takes effect now.
    if (detail::LocksHeld() == 0)
        HoldPoint();
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
    delete Impl(cs);
    cs->impl = nullptr;
}

// ---- Interlocked ----------------------------------------------------------------------------
LONG InterlockedIncrement(volatile LONG* target) {
    return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}
LONG InterlockedDecrement(volatile LONG* target) {
    return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}
LONG InterlockedExchange(volatile LONG* target, LONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
LONG InterlockedExchangeAdd(volatile LONG* target, LONG value) {
    return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand; // the initial value either way
}

// ---- Thread-local storage -------------------------------------------------------------------
namespace {
constexpr DWORD TlsSlots = 1088; // as many as Windows 2000 gives
std::mutex g_tlsLock;
std::array<bool, TlsSlots> g_tlsUsed{};
thread_local std::array<LPVOID, TlsSlots> t_tls{};
} // namespace

DWORD TlsAlloc() {
    std::lock_guard guard(g_tlsLock);
    for (DWORD i = 0; i < TlsSlots; ++i) {
        if (!g_tlsUsed[i]) {
            g_tlsUsed[i] = true;
            t_tls[i] = nullptr;
            return i;
        }
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return TLS_OUT_OF_INDEXES;
}

BOOL TlsFree(DWORD index) {
    std::lock_guard guard(g_tlsLock);
    if (index >= TlsSlots || !g_tlsUsed[index]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    g_tlsUsed[index] = false;
    return TRUE;
}

LPVOID TlsGetValue(DWORD index) {
    if (index >= TlsSlots) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS); // callers tell a stored null from a failure by the last error
    return t_tls[index];
}

BOOL TlsSetValue(DWORD index, LPVOID value) {
    if (index >= TlsSlots) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    t_tls[index] = value;
    return TRUE;
}

} // namespace qp
