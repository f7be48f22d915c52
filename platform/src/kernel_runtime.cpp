// Kernel model runtime: IRQL, the violation handler, status mapping, pool, dispatcher objects,
// spin locks, interlocked counters, Rtl strings and debug prints. One process-wide dispatcher
// lock and condition variable serve every event and mutex, as one dispatcher database does.
#include "kernel_internal.h"

#include "qp/error.h"
#include "qp/machine.h"
#include "qp/sync.h"
#include "qp/trace.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace qp::km {
namespace {

// Models kernel execution rules on ordinary host threads. Each thread carries its own IRQL here;
// the raise and lower calls move it, and RequireIrqlAtMost compares it with the limit of an
// operation. A broken rule goes to ReportViolation, which calls the installed handler, or traces
// and aborts when there is none. Waits sleep on the shared condition variable until Signalled
// holds, then Consume takes the object under the same lock. Setters change the state under that
// lock and notify afterwards.
thread_local KIRQL t_Irql = PASSIVE_LEVEL;

// Guards g_Handler and is held just to copy or swap it, not while a handler runs.
std::mutex g_HandlerLock;
IrqlViolationHandler g_Handler;

std::mutex g_Dispatcher;
std::condition_variable g_DispatcherSignal;

// Counts blocks, not bytes, so a balanced run of allocations and frees brings it back to zero.
std::atomic<std::size_t> g_PoolOutstanding{0};

std::mutex g_MaskLock;
// Guarded by g_MaskLock. A component without an entry prints at level 0 alone.
std::map<ULONG, ULONG> g_ComponentMasks;

// These tags and kMutexType must stay distinct, because waits receive an untyped object and tell
// events from mutexes by them.
constexpr UCHAR kEventType[] = {0, 1}; // by EVENT_TYPE
constexpr UCHAR kMutexType = 2;
// Windows file time of the Unix epoch, and 100 ns units per millisecond.
constexpr LONGLONG kTicksPerMs = 10'000;

ULONG_PTR CurrentThreadTag() {
    // The low bit is forced on so that a tag can't be 0, the value that marks a mutex without an
    // owner.
    return static_cast<ULONG_PTR>(std::hash<std::thread::id>{}(std::this_thread::get_id())) | 1u;
}

bool Signalled(DISPATCHER_HEADER& header) {
    if (header.Type == kMutexType) {
        // The cast relies on the header standing at the start of KMUTEX.
        auto& mutex = reinterpret_cast<KMUTEX&>(header);
        // The owner passes even while the mutex is held, which makes nested acquisition possible.
        return header.SignalState > 0 || mutex.OwnerThread == CurrentThreadTag();
    }
    return header.SignalState != 0;
}

// Takes what a satisfied wait consumes: a synchronisation event resets, a mutex is owned.
void Consume(DISPATCHER_HEADER& header) {
    // A notification event matches neither branch and stays signalled, so it releases all its
    // waiters until it is cleared.
    if (header.Type == kEventType[SynchronizationEvent]) {
        header.SignalState = 0;
    } else if (header.Type == kMutexType) {
        auto& mutex = reinterpret_cast<KMUTEX&>(header);
        // The state counts down with nesting: 1 is free, 0 is held once, -1 is held twice by the
        // same thread.
        --header.SignalState;
        mutex.OwnerThread = CurrentThreadTag();
    }
}

struct PoolBlockHeader {
    std::size_t size;
    ULONG tag;
    POOL_TYPE type;
};
// Rounds the header size up to the strictest alignment, so the block after it is aligned as
// malloc's own result is. With an alignment of 16, a 16-byte header stays 16 and a 24-byte one
// would take 32.
constexpr std::size_t kPoolHeader = (sizeof(PoolBlockHeader) + alignof(std::max_align_t) - 1) /
                                    alignof(std::max_align_t) * alignof(std::max_align_t);

} // namespace

void ReportViolation(std::string_view what) {
    // The handler is copied under the lock and called outside it, so it may install another
    // handler without deadlock.
    IrqlViolationHandler handler;
    {
        std::lock_guard lock(g_HandlerLock);
        handler = g_Handler;
    }
    // With a handler installed this function returns, and the caller carries on after the broken
    // rule unless the handler throws or the caller returns itself.
    if (handler) {
        handler(what);
        return;
    }
    Trace(TraceChannel::Kernel, std::string("kernel rule broken: ") + std::string(what));
    std::abort();
}

void RequireIrqlAtMost(KIRQL most, std::string_view what) {
    if (t_Irql > most)
        ReportViolation(std::string(what) + " at IRQL " + std::to_string(t_Irql));
}

ScopedViolationHandler::ScopedViolationHandler(IrqlViolationHandler handler) {
    std::lock_guard lock(g_HandlerLock);
    // The previous handler is kept for the destructor, so scopes nest but must end in reverse
    // order of creation.
    m_Previous = std::exchange(g_Handler, std::move(handler));
}
ScopedViolationHandler::~ScopedViolationHandler() {
    std::lock_guard lock(g_HandlerLock);
    g_Handler = std::move(m_Previous);
}

KIRQL KeGetCurrentIrql() {
    return t_Irql;
}
void KeRaiseIrql(KIRQL newIrql, KIRQL* oldIrql) {
    // Raising to the current level is allowed. If the handler returns, the requested level is set
    // all the same.
    if (newIrql < t_Irql)
        ReportViolation("KeRaiseIrql to a lower level");
    *oldIrql = std::exchange(t_Irql, newIrql);
}
void KeLowerIrql(KIRQL newIrql) {
    if (newIrql > t_Irql)
        ReportViolation("KeLowerIrql to a higher level");
    t_Irql = newIrql;
}

IrqlScope::IrqlScope(KIRQL level) {
    // m_Old receives the level before the raise, and the destructor lowers to it, so the level is
    // restored on early returns too.
    KeRaiseIrql(level, &m_Old);
}
IrqlScope::~IrqlScope() {
    KeLowerIrql(m_Old);
}

// ---------------------------------------------------------------------------------------------
DWORD RtlNtStatusToDosError(NTSTATUS status) {
    struct Mapping {
        NTSTATUS status;
        DWORD error;
    };
    // Several statuses may share one error, as access denied and delete pending both give 5, so
    // the mapping can't be reversed.
    static constexpr Mapping kTable[] = {
        {STATUS_SUCCESS, 0},
        {STATUS_PENDING, 997},
        {STATUS_INVALID_PARAMETER, 87},
        {STATUS_DEVICE_BUSY, 170},
        {STATUS_ACCESS_DENIED, 5},
        {STATUS_OBJECT_NAME_NOT_FOUND, 2},
        {STATUS_CANCELLED, 995},
        {STATUS_BUFFER_TOO_SMALL, 122},
        {STATUS_BUFFER_OVERFLOW, 234},
        {STATUS_INSUFFICIENT_RESOURCES, 1450},
        {STATUS_UNSUCCESSFUL, 31},
        {STATUS_INVALID_DEVICE_REQUEST, 1},
        {STATUS_DEVICE_DATA_ERROR, 23},
        {STATUS_NO_MEMORY, 8},
        {STATUS_NO_SUCH_DEVICE, 433},
        {STATUS_DEVICE_NOT_CONNECTED, 1167},
        {STATUS_NOT_SUPPORTED, 50},
        {STATUS_PIPE_BUSY, 231},
        {STATUS_TIMEOUT, 1460},
        {STATUS_OBJECT_NAME_COLLISION, 183},
        {STATUS_DELETE_PENDING, 5},
    };
    // A status without a Win32 counterpart gives what Windows gives for one.
    return MapOr(kTable, status, ERROR_MR_MID_NOT_FOUND);
}

// ---------------------------------------------------------------------------------------------
void* ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T size, ULONG tag) {
    // The rule is checked before the forced failure below, so a wrong level is reported even when
    // the allocation is made to fail.
    if (type == PagedPool)
        RequireIrqlAtMost(APC_LEVEL, "paged pool allocation");
    // A nonzero result makes this allocation fail as if memory had run out, which lets a caller's
    // failure path be exercised.
    if (fault::Take("km.ExAllocatePool") != 0)
        return nullptr;
    auto* raw = static_cast<unsigned char*>(std::malloc(kPoolHeader + size));
    if (raw == nullptr)
        return nullptr;
    // The header sits in front of the block and the caller gets the address just past it.
    // ExFreePool steps back by the same kPoolHeader, so both must use that constant.
    new (raw) PoolBlockHeader{size, tag, type};
    ++g_PoolOutstanding;
    return raw + kPoolHeader;
}
void* ExAllocatePool(POOL_TYPE type, SIZE_T size) {
    return ExAllocatePoolWithTag(type, size, 0);
}
void ExFreePool(void* block) {
    // Unlike free, a null block counts as a broken rule; it leaves the counter alone.
    if (block == nullptr) {
        ReportViolation("ExFreePool of a null block");
        return;
    }
    --g_PoolOutstanding;
    std::free(static_cast<unsigned char*>(block) - kPoolHeader);
}
std::size_t PoolOutstanding() {
    return g_PoolOutstanding.load();
}

// ---------------------------------------------------------------------------------------------
void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state) {
    std::lock_guard lock(g_Dispatcher);
    event->Header.Type = kEventType[type];
    event->Header.SignalState = state ? 1 : 0;
}
LONG KeSetEvent(KEVENT* event, LONG, BOOLEAN) {
    LONG previous;
    {
        std::lock_guard lock(g_Dispatcher);
        previous = std::exchange(event->Header.SignalState, 1);
    }
    // Waiters on all objects share one condition variable, so waking a single thread could pick
    // one that waits for something else and lose the signal. Of several waiters on a
    // synchronisation event, the first to get the lock consumes it and the rest sleep again.
    g_DispatcherSignal.notify_all();
    return previous;
}
void KeClearEvent(KEVENT* event) {
    std::lock_guard lock(g_Dispatcher);
    event->Header.SignalState = 0;
}
LONG KeResetEvent(KEVENT* event) {
    std::lock_guard lock(g_Dispatcher);
    // Clearing can't satisfy a waiter, so no notification is needed.
    return std::exchange(event->Header.SignalState, 0);
}
LONG KeReadStateEvent(KEVENT* event) {
    std::lock_guard lock(g_Dispatcher);
    return event->Header.SignalState;
}
void KeInitializeMutex(KMUTEX* mutex, ULONG level) {
    std::lock_guard lock(g_Dispatcher);
    mutex->Header.Type = kMutexType;
    mutex->Header.SignalState = 1;
    mutex->OwnerThread = 0;
    mutex->Level = level;
}
LONG KeReleaseMutex(KMUTEX* mutex, BOOLEAN) {
    LONG previous;
    {
        std::lock_guard lock(g_Dispatcher);
        if (mutex->OwnerThread != CurrentThreadTag()) {
            ReportViolation("KeReleaseMutex by a thread that does not own it");
            return mutex->Header.SignalState;
        }
        // Undoes one acquisition. From -1, held twice, the state goes to 0 and the owner stays;
        // from 0 it goes to 1 and the owner is cleared, which lets another thread in.
        previous = mutex->Header.SignalState++;
        if (mutex->Header.SignalState > 0)
            mutex->OwnerThread = 0;
    }
    g_DispatcherSignal.notify_all();
    return previous;
}

void KeQuerySystemTime(LARGE_INTEGER* time) {
    time->QuadPart = static_cast<LONGLONG>(Clock::NowFileTime());
}

NTSTATUS KeWaitForSingleObject(void* object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, LARGE_INTEGER* timeout) {
    // A zero timeout is a poll that doesn't block, so it is allowed above APC_LEVEL.
    if (timeout == nullptr || timeout->QuadPart != 0)
        RequireIrqlAtMost(APC_LEVEL, "blocking wait");
    auto& header = *static_cast<DISPATCHER_HEADER*>(object);
    std::unique_lock lock(g_Dispatcher);
    // Evaluated with the dispatcher lock held, at the start and after each wakeup, so spurious
    // wakeups and signals for other objects just resume the wait.
    auto ready = [&] { return Signalled(header); };
    if (timeout == nullptr) {
        g_DispatcherSignal.wait(lock, ready);
    } else {
        LONGLONG relative = timeout->QuadPart;
        // A positive timeout is an absolute system time and is turned into the negative relative
        // form. With now at 1,000,000 and a due time of 1,050,000 it becomes -50,000, a wait of 5
        // ms.
        if (relative > 0) {
            LARGE_INTEGER now;
            KeQuerySystemTime(&now);
            relative = now.QuadPart - relative;
        }
        // Units of 100 ns become whole milliseconds, and a remainder below one is cut off. A due
        // time already past gives a negative wait, which tests the object once and returns.
        const auto wait = std::chrono::milliseconds(-relative / kTicksPerMs);
        if (!g_DispatcherSignal.wait_for(lock, wait, ready))
            return STATUS_TIMEOUT;
    }
    // The lock has been held since the state was tested, so two waiters can't both take the same
    // signal or mutex.
    Consume(header);
    return STATUS_SUCCESS;
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, LARGE_INTEGER* interval) {
    RequireIrqlAtMost(APC_LEVEL, "KeDelayExecutionThread");
    const LONGLONG ticks = interval->QuadPart < 0 ? -interval->QuadPart : 0;
    // Ten units of 100 ns make a microsecond: an interval of -10,000 sleeps 1,000 microseconds.
    std::this_thread::sleep_for(std::chrono::microseconds(ticks / 10));
    return STATUS_SUCCESS;
}
void KeStallExecutionProcessor(ULONG microseconds) {
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

// ---------------------------------------------------------------------------------------------
void KeInitializeSpinLock(KSPIN_LOCK* lock) {
    *lock = 0;
}
void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql) {
    // The level goes up before the lock is tried, so the thread already runs at DISPATCH_LEVEL
    // when it gets the lock. The lock isn't recursive: a thread that takes it twice spins forever.
    KeRaiseIrql(DISPATCH_LEVEL, oldIrql);
    std::atomic_ref<KSPIN_LOCK> word(*lock);
    KSPIN_LOCK expected = 0;
    while (!word.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
        // A failed exchange stores the value it saw in expected. Without this reset the next round
        // would swap 1 for 1 and take a lock that another thread holds.
        expected = 0;
        std::this_thread::yield();
    }
}
void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL oldIrql) {
    // The lock is freed before the level drops, the reverse of acquiring. The release order makes
    // writes done under the lock visible to the next thread that acquires it.
    std::atomic_ref<KSPIN_LOCK>(*lock).store(0, std::memory_order_release);
    KeLowerIrql(oldIrql);
}

LONG InterlockedIncrement(LONG volatile* value) {
    // fetch_add gives the old value, so one is added to return the new one. The cast removes
    // volatile, which atomic_ref<LONG> doesn't accept.
    return std::atomic_ref<LONG>(*const_cast<LONG*>(value)).fetch_add(1) + 1;
}
LONG InterlockedDecrement(LONG volatile* value) {
    return std::atomic_ref<LONG>(*const_cast<LONG*>(value)).fetch_sub(1) - 1;
}
LONG InterlockedExchange(LONG volatile* target, LONG value) {
    return std::atomic_ref<LONG>(*const_cast<LONG*>(target)).exchange(value);
}

// ---------------------------------------------------------------------------------------------
namespace {
ULONG PrintTo(const char* format, va_list args) {
    std::array<char, 1024> line{};
    // Text beyond 1,023 characters is cut, yet the result is the full formatted length: a
    // 1,500-character message traces 1,023 and returns 1500.
    const int written = std::vsnprintf(line.data(), line.size(), format, args);
    Trace(TraceChannel::Kernel, std::string_view(line.data()));
    return written < 0 ? 0 : static_cast<ULONG>(written);
}
} // namespace

ULONG DbgPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const ULONG n = PrintTo(format, args);
    va_end(args);
    return n;
}
ULONG DbgPrintEx(ULONG componentId, ULONG level, const char* format, ...) {
    // Level 0 skips the filter. With a component mask of 8, level 3 prints because 1 << 3 is 8,
    // while level 2 gives 4 and returns 0. The mask lock is released before the text is formatted
    // and traced.
    if (level != 0) {
        std::lock_guard lock(g_MaskLock);
        const auto found = g_ComponentMasks.find(componentId);
        // Levels below 32 are bit numbers, larger ones are masks already.
        const ULONG bits = level < 32 ? (1u << level) : level;
        if (found == g_ComponentMasks.end() || (found->second & bits) == 0)
            return 0;
    }
    va_list args;
    va_start(args, format);
    const ULONG n = PrintTo(format, args);
    va_end(args);
    return n;
}
void KdSetComponentMask(ULONG componentId, ULONG mask) {
    std::lock_guard lock(g_MaskLock);
    // Replaces the component's whole mask; bits set earlier are not kept.
    g_ComponentMasks[componentId] = mask;
}

} // namespace qp::km
