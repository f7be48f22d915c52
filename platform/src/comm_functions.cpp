// The comm functions as device-control requests on a port handle: the port driver behind the
// handle keeps the settings, so every process that opens the port meets the same device.
#include "qp/comm.h"

#include "qp/deviceio.h"
#include "qp/error.h"

namespace qp {
namespace {

// A request whose answer must fill `output` exactly.
template <class T> BOOL Ask(HANDLE file, DWORD code, T* output, LPOVERLAPPED overlapped = nullptr) {
    // The getters pass their caller's pointer straight through, so this one test covers a null
    // output for all of them.
    if (!output) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD returned = 0;
    return DeviceIoControl(file, code, nullptr, 0, output, sizeof *output, &returned, overlapped);
}

template <class T> BOOL Tell(HANDLE file, DWORD code, const T& input) {
    DWORD returned = 0;
    // The size follows from the deduced type, so an array passed by reference is sent whole. The
    // cast only removes const for the input parameter.
    return DeviceIoControl(file, code, const_cast<T*>(&input), sizeof input, nullptr, 0, &returned, nullptr);
}

} // namespace

BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
    return Ask(file, comm::kGetTimeouts, timeouts);
}
BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
    // The pointer is tested here because it is dereferenced before Tell runs. The comma expression
    // sets the error and yields FALSE.
    return timeouts ? Tell(file, comm::kSetTimeouts, *timeouts)
                    : (SetLastError(ERROR_INVALID_PARAMETER), FALSE);
}
BOOL GetCommState(HANDLE file, LPDCB dcb) {
    return Ask(file, comm::kGetState, dcb);
}
BOOL SetCommState(HANDLE file, LPDCB dcb) {
    return dcb ? Tell(file, comm::kSetState, *dcb) : (SetLastError(ERROR_INVALID_PARAMETER), FALSE);
}
BOOL SetCommMask(HANDLE file, DWORD mask) {
    return Tell(file, comm::kSetMask, mask);
}
BOOL GetCommMask(HANDLE file, LPDWORD mask) {
    return Ask(file, comm::kGetMask, mask);
}
BOOL WaitCommEvent(HANDLE file, LPDWORD events, LPOVERLAPPED overlapped) {
    // With an overlapped structure the request may finish later, so the events variable has to
    // stay valid until then.
    return Ask(file, comm::kWaitEvent, events, overlapped);
}
BOOL SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue) {
    const DWORD sizes[2] = {inQueue, outQueue};
    // T is deduced as an array of two DWORDs, so both sizes travel in one 8-byte request.
    return Tell(file, comm::kSetQueueSize, sizes);
}
BOOL PurgeComm(HANDLE file, DWORD flags) {
    return Tell(file, comm::kPurge, flags);
}
BOOL EscapeCommFunction(HANDLE file, DWORD function) {
    return Tell(file, comm::kEscape, function);
}
BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT status) {
    // One request brings back both parts, so either pointer may be null and the request is still
    // sent. On failure neither output is touched.
    struct {
        DWORD errors;
        COMSTAT status;
    } answer{};
    if (!Ask(file, comm::kClearError, &answer))
        return FALSE;
    if (errors)
        *errors = answer.errors;
    if (status)
        *status = answer.status;
    return TRUE;
}

} // namespace qp
