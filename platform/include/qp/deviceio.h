// Device I/O on handles: device-control requests, the outcome of overlapped operations and their
// cancellation. Disk files complete every operation at once; device handles ("\\.\NAME", served
// by the kernel model) may leave one pending, in which case the OVERLAPPED holds kIoPending in
// `Internal` until the operation ends with its status there and its byte count in
// `InternalHigh`, and its event is set.
#pragma once

#include "qp/files.h"

namespace qp {

// What `OVERLAPPED::Internal` holds while the operation runs (the kernel's STATUS_PENDING).
inline constexpr ULONG_PTR kIoPending = 0x103;

inline bool HasOverlappedIoCompleted(const OVERLAPPED* overlapped) {
    return __atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE) != kIoPending;
}

// What DeviceIoControl, GetOverlappedResult and CancelIo reach behind a device handle.
struct DeviceIoObject : IoObject {
    virtual BOOL Control(DWORD code, const void* input, DWORD inputBytes, void* output, DWORD outputBytes,
                         DWORD* returned, OVERLAPPED* overlapped) = 0;
    // Returns once the operation `overlapped` describes is no longer pending.
    virtual void AwaitCompletion(const OVERLAPPED& overlapped) = 0;
    // Cancels the calling thread's pending operations on the handle; they end with 995.
    virtual BOOL CancelThreadIo() = 0;
};

// With an OVERLAPPED on a handle opened with FILE_FLAG_OVERLAPPED, a request that pends gives
// FALSE with 997 (ERROR_IO_PENDING); one that completes at once gives its result and sets the
// event as well. The event is reset when the call starts. Without an OVERLAPPED the call waits,
// also on an overlapped handle. A handle that is no device gives 1.
QP_API BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID input, DWORD inputBytes, LPVOID output,
                            DWORD outputBytes, LPDWORD returned, LPOVERLAPPED overlapped);
// The byte count and result of an overlapped operation; 996 (ERROR_IO_INCOMPLETE) while it is
// pending and `wait` is FALSE, else it waits for the end.
QP_API BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait);
// Cancels the pending operations this thread started on the handle.
QP_API BOOL CancelIo(HANDLE file);

} // namespace qp
