// The port device through the system's device I/O: CreateFile of "\\.\<port>", overlapped
// WriteFile and ReadFile, WaitForSingleObject on the transfer's event, GetOverlappedResult,
// ResetEvent and DeviceIoControl, as the Windows port monitors make them.
#include "portdevice.h"

#include "qp/deviceio.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/sync.h"

using namespace qp;

namespace vornmon {

namespace {

// Opens a port's device and runs overlapped transfers on it. PortDevice owns the handle;
// PortTransfer only borrows it, so the device must stay open until the transfer has ended. A
// transfer goes through Write or Read, Wait, Result and ResetEvent, one at a time per object, and
// Drain comes before its buffer is freed.
constexpr DWORD kOpenFlags = FILE_FLAG_OVERLAPPED | FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_SYSTEM;

} // namespace

PortDevice::~PortDevice() {
    CloseHandle(m_Handle);
}

DWORD PortDevice::Open(const std::string& port, std::unique_ptr<PortDevice>& device) {
    const std::string path = "\\\\.\\" + port;
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      kOpenFlags, nullptr);
    // A failed open that left no error code still returns nonzero, so callers never take it for
    // success.
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
    device.reset(new PortDevice(handle));
    return ERROR_SUCCESS;
}

BOOL PortDevice::Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                         DWORD* returned) {
    DWORD count = 0;
    const BOOL result = DeviceIoControl(m_Handle, code, const_cast<void*>(in), in ? inSize : 0, out, outSize,
                                        &count, nullptr);
    if (returned)
        *returned = count;
    return result;
}

// Manual reset keeps the event set after a successful Wait.
PortTransfer::PortTransfer() : m_Event(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    m_Overlapped.hEvent = m_Event;
}

PortTransfer::~PortTransfer() {
    // The system writes to m_Overlapped and signals m_Event until the transfer ends, so both must
    // outlive it.
    Drain();
    CloseHandle(m_Event);
}

BOOL PortTransfer::Write(PortDevice& device, const BYTE* data, DWORD bytes) {
    m_Overlapped = OVERLAPPED{};
    // The line above cleared the event handle too.
    m_Overlapped.hEvent = m_Event;
    m_Device = device.Handle();
    m_Started = true;
    return WriteFile(m_Device, data, bytes, nullptr, &m_Overlapped);
}

BOOL PortTransfer::Read(PortDevice& device, BYTE* into, DWORD bytes) {
    m_Overlapped = OVERLAPPED{};
    m_Overlapped.hEvent = m_Event;
    m_Device = device.Handle();
    m_Started = true;
    return ReadFile(m_Device, into, bytes, nullptr, &m_Overlapped);
}

DWORD PortTransfer::Wait(DWORD milliseconds) {
    // A failed wait is also reported as a time-out.
    return WaitForSingleObject(m_Event, milliseconds) == WAIT_OBJECT_0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL PortTransfer::Result(DWORD* bytes) {
    // Before the first transfer, or after Drain, this gives the same error as a running one.
    if (!m_Started) {
        SetLastError(ERROR_IO_INCOMPLETE);
        return FALSE;
    }
    return GetOverlappedResult(m_Device, &m_Overlapped, bytes, FALSE);
}

void PortTransfer::ResetEvent() {
    qp::ResetEvent(m_Event);
}

void PortTransfer::Drain() {
    if (!m_Started)
        return;
    // Cleared first, so a second Drain returns at once.
    m_Started = false;
    DWORD bytes = 0;
    // TRUE blocks without a time limit, hence callers abort the pipe first.
    GetOverlappedResult(m_Device, &m_Overlapped, &bytes, TRUE);
}

} // namespace vornmon
