// Win32 device handles over the kernel model: "\\.\NAME" opens become a device channel (in this
// process or through the kernel host), and ReadFile, WriteFile, DeviceIoControl,
// GetOverlappedResult, CancelIo and CloseHandle act on it as the I/O manager does for a user
// caller.
//
// Each call is one in-flight record on its handle, made before the request starts because the
// reply may come before Start returns. The reply lands on the record: the caller's buffer gets
// the data, an OVERLAPPED its count and status, its event is set, and waiters wake. A record
// remembers the thread that started it, which is what CancelIo needs.
#include "qp/deviceio.h"
#include "qp/error.h"
#include "qp/kernelhost.h"
#include "qp/runtime.h"
#include "qp/sync.h"

#include "kernel_user.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace qp::km {

// Turns handle calls into requests on a device channel and each reply back into Win32 results.
// Read, Write and Control all lead to Run, which lists a record, starts the request and then
// either waits or reports it pending. Finish, on whichever thread delivers the reply, fills in the
// outcome and wakes the waiters. One lock guards the record list and the outcomes, another the
// channel pointer. The public functions at the end look up the object behind a handle and reach
// this machinery through it.
static_assert(kIoPending == static_cast<ULONG_PTR>(STATUS_PENDING));

namespace {

// Counts live InProcessRoute objects instead of holding a flag, so with two nested ones opens stay
// in-process until both are gone.
std::atomic<int> g_InProcessRoutes{0};

constexpr std::string_view kDevicePrefix = "\\\\.\\";

struct InFlight {
    // Taken when the record is built, which Run does on the calling thread, not on the one that
    // later replies.
    std::thread::id thread = std::this_thread::get_id();
    bool returnsWritten = false; // a write reports Information, the others the bytes they return
    void* output = nullptr;
    DWORD room = 0;
    OVERLAPPED* overlapped = nullptr;
    std::shared_ptr<DeviceRequest> request;
    bool done = false;
    NTSTATUS status = STATUS_PENDING;
    DWORD count = 0;
};

// What a handle's records and their waiters share; the replies keep it alive.
struct HandleState {
    std::mutex lock;
    std::condition_variable changed;
    std::list<std::shared_ptr<InFlight>> inFlight;

    void Finish(InFlight& call, DeviceReply reply) {
        DWORD count;
        if (call.returnsWritten) {
            count = static_cast<DWORD>(reply.information);
        } else {
            // A 10-byte reply into 4 bytes of room copies and reports 4. A count of zero skips the
            // copy, since the output pointer may be null.
            count = static_cast<DWORD>(std::min<std::size_t>(reply.data.size(), call.room));
            if (count)
                std::memcpy(call.output, reply.data.data(), count);
        }
        if (OVERLAPPED* overlapped = call.overlapped) {
            overlapped->InternalHigh = count;
            // Goes through ULONG so that a negative status isn't sign-extended: STATUS_CANCELLED
            // is stored as 0xC0000120 even in 64 bits. The release order makes the data and count
            // visible to whoever reads this status with acquire.
            __atomic_store_n(&overlapped->Internal, static_cast<ULONG_PTR>(static_cast<ULONG>(reply.status)),
                             __ATOMIC_RELEASE);
            if (overlapped->hEvent)
                SetEvent(overlapped->hEvent);
        }
        // Taken after Internal has changed: a thread in AwaitCompletion that saw the old value
        // under this lock is already waiting when notify_all runs, so its wakeup isn't lost.
        std::lock_guard guard(lock);
        call.done = true;
        call.status = reply.status;
        call.count = count;
        inFlight.remove_if([&](const auto& entry) { return entry.get() == &call; });
        changed.notify_all();
    }
};

// The count is written for failures too, so a status such as STATUS_BUFFER_OVERFLOW, which
// NT_SUCCESS rejects, still tells the caller how much data arrived.
BOOL Outcome(NTSTATUS status, DWORD count, DWORD* done) {
    if (done)
        *done = count;
    if (NT_SUCCESS(status)) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    SetLastError(RtlNtStatusToDosError(status));
    return FALSE;
}

class DeviceHandle final : public DeviceIoObject {
public:
    DeviceHandle(std::unique_ptr<DeviceChannel> channel, bool overlapped)
        : m_Channel(std::move(channel)), m_Overlapped(overlapped) {}

    BOOL Read(void* buf, DWORD bytes, DWORD* done, OVERLAPPED* overlapped) override {
        return Run(DeviceCall{IRP_MJ_READ, 0, {}, bytes}, buf, bytes, done, overlapped);
    }
    BOOL Write(const void* buf, DWORD bytes, DWORD* done, OVERLAPPED* overlapped) override {
        return Run(DeviceCall{IRP_MJ_WRITE, 0, std::string_view(static_cast<const char*>(buf), bytes), 0},
                   nullptr, 0, done, overlapped);
    }
    BOOL Control(DWORD code, const void* input, DWORD inputBytes, void* output, DWORD outputBytes,
                 DWORD* returned, OVERLAPPED* overlapped) override {
        // A null pointer counts as zero bytes whatever length came with it; the output buffer
        // below is treated the same way.
        const std::string_view in(static_cast<const char*>(input), input ? inputBytes : 0);
        return Run(DeviceCall{IRP_MJ_DEVICE_CONTROL, code, in, output ? outputBytes : 0}, output,
                   output ? outputBytes : 0, returned, overlapped);
    }

    void AwaitCompletion(const OVERLAPPED& overlapped) override {
        std::unique_lock guard(m_State->lock);
        // Watches the OVERLAPPED and not a record, because Finish may already have removed the
        // record; the condition then holds at once.
        m_State->changed.wait(guard, [&] { return HasOverlappedIoCompleted(&overlapped); });
    }

    BOOL CancelThreadIo() override {
        // Requests are collected first so that Cancel runs without the lock: a cancellation that
        // completed at once would enter Finish, which takes the same lock.
        std::vector<std::shared_ptr<DeviceRequest>> mine;
        {
            std::lock_guard guard(m_State->lock);
            for (const auto& call : m_State->inFlight) {
                if (call->thread == std::this_thread::get_id() && call->request)
                    mine.push_back(call->request);
            }
        }
        for (const auto& request : mine)
            request->Cancel();
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }

    // The channel goes (CLEANUP, then CLOSE) once no call is still starting a request on it.
    BOOL OnClose() override {
        // Declared outside the block so that a channel destroyed here goes after the lock is
        // released. A Run in progress holds its own reference, which keeps the channel until that
        // call returns.
        std::shared_ptr<DeviceChannel> last;
        {
            std::lock_guard guard(m_ChannelLock);
            last = std::move(m_Channel);
        }
        return TRUE;
    }

private:
    std::shared_ptr<DeviceChannel> Channel() {
        std::lock_guard guard(m_ChannelLock);
        return m_Channel;
    }

    BOOL Run(const DeviceCall& call, void* output, DWORD room, DWORD* done, OVERLAPPED* overlapped) {
        if (done)
            *done = 0;
        const std::shared_ptr<DeviceChannel> channel = Channel();
        if (!channel) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        auto record = std::make_shared<InFlight>();
        record->returnsWritten = call.major == IRP_MJ_WRITE;
        record->output = output;
        record->room = room;
        record->overlapped = overlapped;
        // Must precede Start: a reply can arrive before Start returns, and this setup would then
        // overwrite its status and reset its event.
        if (overlapped) {
            overlapped->InternalHigh = 0;
            __atomic_store_n(&overlapped->Internal, kIoPending, __ATOMIC_RELEASE);
            if (overlapped->hEvent)
                ResetEvent(overlapped->hEvent);
        }
        {
            std::lock_guard guard(m_State->lock);
            m_State->inFlight.push_back(record);
        }
        bool pended = false;
        // The callback owns the shared state and the record but not the DeviceHandle, so it can
        // still run after the handle object is gone.
        auto request = channel->Start(call, pended, [state = m_State, record](DeviceReply reply) {
            state->Finish(*record, std::move(reply));
        });
        std::unique_lock guard(m_State->lock);
        record->request = std::move(request);
        // Returns early only on a handle opened for overlapped I/O whose reply is still
        // outstanding. A request that pended but has finished by now gives its result directly,
        // and a synchronous handle waits even when given an OVERLAPPED.
        if (pended && overlapped && m_Overlapped && !record->done) {
            SetLastError(ERROR_IO_PENDING);
            return FALSE;
        }
        m_State->changed.wait(guard, [&] { return record->done; });
        return Outcome(record->status, record->count, done);
    }

    std::mutex m_ChannelLock;
    std::shared_ptr<DeviceChannel> m_Channel;
    const bool m_Overlapped;
    std::shared_ptr<HandleState> m_State = std::make_shared<HandleState>();
};

HANDLE OpenDevice(std::string_view name, DWORD access, DWORD share, DWORD, DWORD flags) {
    // Drops the four prefix characters, so "\\.\NAME" opens "NAME".
    DeviceOpen open{AnsiToUtf16(name.substr(kDevicePrefix.size())), access, share, flags};
    std::unique_ptr<DeviceChannel> channel;
    // The route is chosen once per open; a handle keeps its channel when the counter changes
    // later.
    const NTSTATUS status =
        g_InProcessRoutes.load() > 0 ? OpenLocalChannel(open, channel) : OpenHostChannel(open, channel);
    if (!NT_SUCCESS(status)) {
        SetLastError(RtlNtStatusToDosError(status));
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(
        std::make_shared<DeviceHandle>(std::move(channel), (flags & FILE_FLAG_OVERLAPPED) != 0));
}

// The comma expression makes registration a side effect of initialising this constant, so no
// explicit call is needed.
[[maybe_unused]] const bool kRouted = (RegisterDeviceOpener(std::string(kDevicePrefix), OpenDevice), true);

} // namespace

InProcessRoute::InProcessRoute() {
    ++g_InProcessRoutes;
}
InProcessRoute::~InProcessRoute() {
    --g_InProcessRoutes;
}

} // namespace qp::km

namespace qp {

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID input, DWORD inputBytes, LPVOID output,
                     DWORD outputBytes, LPDWORD returned, LPOVERLAPPED overlapped) {
    // Cleared before the lookup so that the early failures below also report zero bytes.
    if (returned)
        *returned = 0;
    auto object = LookupHandleAs<IoObject>(device);
    if (!object)
        return FALSE;
    auto target = std::dynamic_pointer_cast<DeviceIoObject>(object);
    if (!target) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    return target->Control(code, input, inputBytes, output, outputBytes, returned, overlapped);
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait) {
    auto object = LookupHandleAs<IoObject>(file);
    if (!object)
        return FALSE;
    if (!HasOverlappedIoCompleted(overlapped)) {
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        // Only device handles leave operations pending; the others completed at the call.
        if (auto target = std::dynamic_pointer_cast<DeviceIoObject>(object))
            target->AwaitCompletion(*overlapped);
    }
    // The acquire load pairs with the release store in Finish, so the InternalHigh read next
    // belongs to this status. Narrowing to ULONG and then NTSTATUS brings back the sign.
    const auto status =
        static_cast<NTSTATUS>(static_cast<ULONG>(__atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE)));
    return km::Outcome(status, static_cast<DWORD>(overlapped->InternalHigh), transferred);
}

BOOL CancelIo(HANDLE file) {
    auto object = LookupHandleAs<IoObject>(file);
    if (!object)
        return FALSE;
    if (auto target = std::dynamic_pointer_cast<DeviceIoObject>(object))
        return target->CancelThreadIo();
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace qp
