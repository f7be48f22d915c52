// Threads, synchronisation and time. Events, mutexes, semaphores, threads and processes are
// kernel objects of the one handle table (qp/types.h), so CloseHandle and the waits work on each
// kind. Suspend and terminate are cooperative: a thread stops only at its hold points
// (qp::HoldPoint(), Sleep, the waits) and never while it holds a lock of this layer. All time
// comes from one machine clock that tests can replace with a fake.
#pragma once

#include "qp/types.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string_view>

namespace qp {

// ---- Waitable objects -----------------------------------------------------------------------
// Events, mutexes, semaphores, threads and processes are KernelObjects (qp/types.h: one handle
// table, one CloseHandle) that can also be waited on. State changes happen under the layer's wait
// lock followed by a notification (NotifyWaiters), so waits on several objects see them all.
class Waitable : public KernelObject {
public:
    // Called with the wait lock held: true when a wait would be satisfied now.
    virtual bool IsSignalled() const = 0;
    // Called with the wait lock held when a wait is satisfied by this object (auto-reset events
    // reset, semaphores count down, mutexes take ownership). Returns WAIT_ABANDONED when a mutex's
    // owner died without releasing it, else WAIT_OBJECT_0.
    virtual DWORD Acquire() { return 0; }
    // Objects whose state lives outside the process (processes, named mutexes) are polled.
    virtual bool NeedsPolling() const { return false; }
};

// Wakes every waiter so that it re-checks its objects (after a state change made elsewhere).
QP_API void NotifyWaiters();

inline constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x1;
inline constexpr DWORD DUPLICATE_SAME_ACCESS = 0x2;
// Within this process only.
QP_API BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target,
                            DWORD access, BOOL inherit, DWORD options);

// ---- Waits ----------------------------------------------------------------------------------
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED = 0x80;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
inline constexpr DWORD STILL_ACTIVE = 259;

// Time-outs run on the machine clock; a waiting thread is at a hold point.
QP_API DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// "Any" only: waitAll must be FALSE (87 otherwise). Gives WAIT_OBJECT_0 + index of the first
// signalled handle in array order.
QP_API DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// ---- Serviced waits ---------------------------------------------------------------------------
// A thread that other threads send requests to (the UI thread) must never block without serving
// them, or a worker that holds a lock and waits for the thread's answer deadlocks with it. Such a
// thread installs a wait service: from then on every wait of this layer it makes (a contended
// EnterCriticalSection, WaitForSingleObject, WaitForMultipleObjects, TerminateThread's join) also
// watches `fd`, and when the fd becomes readable the wait reads it empty and calls `service`
// outside the layer's wait lock (locks the thread holds stay held), then resumes. Time-outs keep
// counting from the wait's start. Sleep and StoppableSleep do not serve. `fd` is non-blocking and
// readable while requests may be pending (an eventfd); whoever queues a request writes it, then
// calls NotifyServicedWaits().
using WaitServiceFn = void (*)();
QP_API void SetWaitService(int fd, WaitServiceFn service); // for the calling thread; fd < 0 removes it
QP_API bool HasWaitService();                              // the calling thread has one
// Ends the condition waits of serviced threads at once (they would notice the fd within a few ms
// anyway); costs one atomic load when no serviced thread is waiting.
QP_API void NotifyServicedWaits();

// ---- Events ---------------------------------------------------------------------------------
// An auto-reset event releases exactly one waiter. Named events are per process.
QP_API HANDLE CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCSTR name);
QP_API BOOL SetEvent(HANDLE event);
QP_API BOOL ResetEvent(HANDLE event);
QP_API BOOL PulseEvent(HANDLE event);

// ---- Mutexes --------------------------------------------------------------------------------
// Named mutexes are machine-wide (lock files under <root>/sync/mutex/): a second create gives a
// handle with last error 183; a holder that dies leaves the mutex abandoned; a name exists while
// a live process holds a handle to it. Ownership is recursive.
QP_API HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCSTR name);
QP_API HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name); // NULL with 2 when absent
QP_API BOOL ReleaseMutex(HANDLE mutex);                            // FALSE with 288 when not owner
inline constexpr DWORD MUTEX_ALL_ACCESS = 0x1F0001;
inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD ERROR_NOT_OWNER = 288;

// ---- Semaphores -----------------------------------------------------------------------------
QP_API HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES sa, LONG initialCount, LONG maximumCount, LPCSTR name);
QP_API BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount);

// ---- Critical sections (re-entrant, owned by a thread) --------------------------------------
struct CRITICAL_SECTION {
    void* impl = nullptr; // the layer's recursive lock
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
QP_API void InitializeCriticalSection(LPCRITICAL_SECTION cs);
QP_API void EnterCriticalSection(LPCRITICAL_SECTION cs);
QP_API BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
QP_API void LeaveCriticalSection(LPCRITICAL_SECTION cs);
QP_API void DeleteCriticalSection(LPCRITICAL_SECTION cs);

// RAII guard for new code.
class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CRITICAL_SECTION& cs) : m_Cs(cs) { EnterCriticalSection(&m_Cs); }
    ~CriticalSectionLock() { LeaveCriticalSection(&m_Cs); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CRITICAL_SECTION& m_Cs;
};

// ---- Interlocked (32-bit, full barriers) ----------------------------------------------------
QP_API LONG InterlockedIncrement(volatile LONG* target);
QP_API LONG InterlockedDecrement(volatile LONG* target);
QP_API LONG InterlockedExchange(volatile LONG* target, LONG value);
QP_API LONG InterlockedExchangeAdd(volatile LONG* target, LONG value);
QP_API LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand);

// ---- Threads --------------------------------------------------------------------------------
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);
inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;
inline constexpr SIZE_T MinimumThreadStack = 256 * 1024; // smaller requests are raised to this

// The handle is signalled when the thread ends; GetExitCodeThread gives STILL_ACTIVE until then.
// CREATE_SUSPENDED holds the thread before its first instruction until ResumeThread.
QP_API HANDLE CreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                           LPVOID parameter, DWORD flags, LPDWORD threadId);
QP_API std::uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*), void* arg,
                                     unsigned flags, unsigned* threadId);
QP_API BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
QP_API DWORD GetCurrentThreadId();
QP_API HANDLE GetCurrentThread();
QP_API BOOL SetThreadPriority(HANDLE thread, int priority); // accepted, no effect
QP_API int GetThreadPriority(HANDLE thread);
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;

// Cooperative suspend: the result is the previous suspend count (-1 on failure). The target
// waits at its next hold point while the count is above zero; a thread holding a layer lock
// is held only once it has released it.
QP_API DWORD SuspendThread(HANDLE thread);
QP_API DWORD ResumeThread(HANDLE thread);
// Cooperative terminate: requests a stop (which also ends its Sleep and StoppableSleep early),
// then waits on the machine clock, up to the terminate grace, for the thread to return. A thread
// that does not stop in time is left running and the call returns FALSE with 1460
// (ERROR_TIMEOUT). exitCode becomes the thread's exit code when it ends through the stop.
QP_API BOOL TerminateThread(HANDLE thread, DWORD exitCode);
QP_API void SetTerminateGraceMs(DWORD milliseconds); // 5000 by default

// Polled by layer threads: waits here while a suspend is requested. Returns true when a stop has
// been requested (the thread should return). Harmless on threads not started by the layer.
QP_API bool HoldPoint();
QP_API bool StopRequested();
QP_API std::stop_token CurrentStopToken();
// Sleeps on the machine clock; returns false early when a stop is requested.
QP_API bool StoppableSleep(DWORD milliseconds);

// Observer for tests: the number of times the thread has entered and left a hold.
struct HoldState {
    DWORD suspendCount = 0;
    bool held = false;   // waiting at a hold point right now
    DWORD timesHeld = 0; // holds entered so far
};
QP_API HoldState GetHoldState(HANDLE thread);

// ---- Thread-local storage -------------------------------------------------------------------
inline constexpr DWORD TLS_OUT_OF_INDEXES = 0xFFFFFFFFu;
QP_API DWORD TlsAlloc();
QP_API BOOL TlsFree(DWORD index);
QP_API LPVOID TlsGetValue(DWORD index);
QP_API BOOL TlsSetValue(DWORD index, LPVOID value);

// ---- Shared section -------------------------------------------------------------------------
// A named block of memory shared by every process of the machine (a file under <root>/sync/shm/,
// mapped MAP_SHARED): created with its initial bytes once per boot, so it holds them again after
// a reboot. Every call for one name in a process gives the same address; null on failure (or when
// a block of that name exists with another size). Accesses to it are the caller's to order
// (Interlocked* on its 32-bit words).
QP_API void* SharedSection(std::string_view name, std::size_t size, const void* initialBytes);

// ---- Time -----------------------------------------------------------------------------------
// The machine clock. Real by default (ticks since the machine's boot, scaled by QP_CLOCK_SCALE
// when set, so a multi-process test runs a 2000 ms poll in 200 ms at scale 10); a test may
// switch this process to a fake clock, which Sleep, the timed waits, GetTickCount,
// GetSystemTime and GetLocalTime all follow.
class Clock {
public:
    // Fake clock: time stands still until advanced. tickStart is the GetTickCount value (64-bit
    // so that a start near 2^32 tests the wrap); wall is UTC in 100-ns units since 1601.
    QP_API static void UseFake(std::uint64_t tickStart = 0, std::uint64_t wallFileTime = 0);
    QP_API static void UseReal();
    QP_API static bool IsFake();
    // Moves fake time forward and wakes every sleeper and timed wait whose deadline passed.
    QP_API static void Advance(DWORD milliseconds);
    // Auto-advance: when nothing has changed for a moment of real time, fake time jumps to the
    // earliest waiter's deadline, so polling loops run in milliseconds. Off after UseFake.
    QP_API static void SetAutoAdvance(bool on);
    // Number of threads currently sleeping or in a timed wait on the fake clock.
    QP_API static int Waiters();
    QP_API static std::uint64_t NowMs();                    // ms since boot (not wrapped)
    QP_API static std::uint64_t NowFileTime();              // UTC, 100 ns since 1601
    QP_API static void SetWallTime(std::uint64_t fileTime); // fake only
};

// RAII: fake clock for one test.
class FakeClockScope {
public:
    explicit FakeClockScope(std::uint64_t tickStart = 0, std::uint64_t wallFileTime = 0) {
        Clock::UseFake(tickStart, wallFileTime);
    }
    ~FakeClockScope() { Clock::UseReal(); }
    FakeClockScope(const FakeClockScope&) = delete;
    FakeClockScope& operator=(const FakeClockScope&) = delete;
};

// The machine's boot: <root>/boot holds "<epoch> <Unix ms of the boot>". BeginNextBoot raises the
// epoch and restarts the tick count (the last step of a reboot): volatile registry keys,
// HKEY_DYN_DATA and shared sections of earlier boots are gone from then on.
QP_API std::uint64_t BootEpoch();
QP_API void BeginNextBoot();

QP_API void Sleep(DWORD milliseconds); // Sleep(0) yields; a hold point
QP_API DWORD GetTickCount();           // 32-bit, wraps after about 49.7 days
QP_API ULONGLONG GetTickCount64();
QP_API void GetSystemTime(SYSTEMTIME* time);
QP_API void GetLocalTime(SYSTEMTIME* time);
QP_API void GetSystemTimeAsFileTime(FILETIME* time);
QP_API BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
QP_API BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);
QP_API BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime);
QP_API BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, FILETIME* fileTime);
// The C runtime's time(), as the 32-bit seconds since 1970 the stored records keep.
QP_API std::int32_t time32();

} // namespace qp
