// Layer threads with cooperative suspend and terminate.
//
// A thread started by CreateThread carries a ThreadObject: its exit code, suspend count, hold
// state and stop source. SuspendThread only raises the count; the thread itself parks at its
// next hold point (HoldPoint, Sleep, the waits, leaving its last layer lock) and never while it
// holds a layer lock, so no other thread can be blocked forever on a lock of a held thread.
// TerminateThread requests a stop and waits for the thread to return on its own.
#include "sync_internal.h"

#include "qp/error.h"

#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace qp {
namespace {

class ThreadObject final : public Waitable {
public:
    bool IsSignalled() const override { return m_Done; }
    // Guarded by the wait lock.
    bool m_Done = false;
    DWORD m_ExitCode = STILL_ACTIVE;
    DWORD m_SuspendCount = 0;
    bool m_Held = false;
    DWORD m_TimesHeld = 0;
    bool m_Terminated = false;
    DWORD m_TerminateCode = 0;
    DWORD m_Id = 0;
    std::stop_source m_Stop;
};

thread_local std::shared_ptr<ThreadObject> t_self;
std::atomic<DWORD> g_terminateGraceMs{5000};

std::shared_ptr<ThreadObject> AsThread(HANDLE h) {
    if (h == GetCurrentThread())
        return t_self;
    return std::dynamic_pointer_cast<ThreadObject>(LookupHandle(h));
}

} // namespace

std::shared_ptr<Waitable> LookupWaitable(HANDLE handle) {
    if (handle == GetCurrentThread())
        return t_self;
    return std::dynamic_pointer_cast<Waitable>(LookupHandle(handle));
}

DWORD GetCurrentThreadId() {
    thread_local const DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
    return id;
}

HANDLE GetCurrentThread() {
    return reinterpret_cast<HANDLE>(~std::uintptr_t{1});
} // -2, as Windows

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD threadId) {
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // std::thread stacks are the host default (8 MiB), above the 256 KiB floor small requests
    // are raised to.
    auto self = std::make_shared<ThreadObject>();
    if (flags & CREATE_SUSPENDED)
        self->m_SuspendCount = 1;
    HANDLE handle = InsertHandle(self);
    try {
        std::thread([self, start, parameter] {
            {
                std::lock_guard lock(detail::WaitMutex());
                self->m_Id = GetCurrentThreadId();
                detail::NotifyLocked();
            }
            t_self = self;
            DWORD code = STILL_ACTIVE;
            if (!HoldPoint())
                code = start(parameter);
            std::lock_guard lock(detail::WaitMutex());
            self->m_ExitCode = self->m_Terminated ? self->m_TerminateCode : code;
            self->m_Done = true;
            detail::NotifyLocked();
            t_self.reset();
        }).detach();
    } catch (const std::system_error&) {
        CloseHandle(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::unique_lock lock(detail::WaitMutex());
    detail::WaitCondition().wait(lock, [&] { return self->m_Id != 0; });
    if (threadId)
        *threadId = self->m_Id;
    return handle;
}

std::uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*), void* arg,
                              unsigned flags, unsigned* threadId) {
    // The start routine's type differs only in its result's signedness.
    DWORD id = 0;
    HANDLE h = CreateThread(static_cast<LPSECURITY_ATTRIBUTES>(security), stackSize,
                            reinterpret_cast<LPTHREAD_START_ROUTINE>(start), arg, flags, &id);
    if (threadId)
        *threadId = id;
    return reinterpret_cast<std::uintptr_t>(h);
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    auto t = AsThread(thread);
    if (!t || !exitCode) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard lock(detail::WaitMutex());
    *exitCode = t->m_ExitCode;
    return TRUE;
}

BOOL SetThreadPriority(HANDLE thread, int) {
    if (!AsThread(thread)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

int GetThreadPriority(HANDLE) {
    return THREAD_PRIORITY_NORMAL;
}

DWORD SuspendThread(HANDLE thread) {
    auto t = AsThread(thread);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    std::lock_guard lock(detail::WaitMutex());
    if (t->m_Done) {
        SetLastError(ERROR_ACCESS_DENIED);
        return static_cast<DWORD>(-1);
    }
    detail::NotifyLocked();
    return t->m_SuspendCount++;
}

DWORD ResumeThread(HANDLE thread) {
    auto t = AsThread(thread);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    std::lock_guard lock(detail::WaitMutex());
    const DWORD previous = t->m_SuspendCount;
    if (previous > 0)
        --t->m_SuspendCount;
    detail::NotifyLocked();
    return previous;
}

void SetTerminateGraceMs(DWORD milliseconds) {
    g_terminateGraceMs = milliseconds;
}

BOOL TerminateThread(HANDLE thread, DWORD exitCode) {
    auto t = AsThread(thread);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (t == t_self) {
        // A thread cannot wait for itself to stop; it sees the request at its next stop point.
        t->m_Stop.request_stop();
        return TRUE;
    }
    std::unique_lock lock(detail::WaitMutex());
    if (!t->m_Done) {
        t->m_Terminated = true;
        t->m_TerminateCode = exitCode;
        t->m_Stop.request_stop();
        detail::NotifyLocked();
    }
    // The join serves the UI thread's requests: the thread being stopped may be asking it for a box.
    if (!detail::ServicedClockWait(
            lock, g_terminateGraceMs, [&] { return t->m_Done; }, false)) {
        t->m_Terminated = false; // it will end with its own code whenever it does
        SetLastError(ERROR_TIMEOUT);
        return FALSE;
    }
    return TRUE;
}

bool HoldPoint() {
    const auto self = t_self;
    if (!self)
        return false;
    std::unique_lock lock(detail::WaitMutex());
    if (detail::LocksHeld() > 0)
        return self->m_Stop.stop_requested();
    if (self->m_SuspendCount > 0 && !self->m_Stop.stop_requested()) {
        self->m_Held = true;
        ++self->m_TimesHeld;
        detail::NotifyLocked();
        detail::WaitCondition().wait(
            lock, [&] { return self->m_SuspendCount == 0 || self->m_Stop.stop_requested(); });
        self->m_Held = false;
        detail::NotifyLocked();
    }
    return self->m_Stop.stop_requested();
}

bool StopRequested() {
    const auto self = t_self;
    return self && self->m_Stop.stop_requested();
}

std::stop_token CurrentStopToken() {
    const auto self = t_self;
    return self ? self->m_Stop.get_token() : std::stop_token{};
}

HoldState GetHoldState(HANDLE thread) {
    HoldState state;
    if (auto t = AsThread(thread)) {
        std::lock_guard lock(detail::WaitMutex());
        state.suspendCount = t->m_SuspendCount;
        state.held = t->m_Held;
        state.timesHeld = t->m_TimesHeld;
    }
    return state;
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        std::this_thread::yield();
        HoldPoint();
        return;
    }
    // A stop request ends the sleep early, so a terminated polling loop reaches its check at once.
    const auto self = t_self;
    HoldPoint();
    {
        std::unique_lock lock(detail::WaitMutex());
        detail::ClockWait(
            lock, milliseconds, [&] { return self && self->m_Stop.stop_requested(); }, false);
    }
    HoldPoint();
}

bool StoppableSleep(DWORD milliseconds) {
    const auto self = t_self;
    if (HoldPoint())
        return false;
    {
        std::unique_lock lock(detail::WaitMutex());
        detail::ClockWait(
            lock, milliseconds, [&] { return self && self->m_Stop.stop_requested(); }, false);
    }
    return !HoldPoint();
}

} // namespace qp
