// The driver's port device as the monitor reaches it: "\\.\<port>" opened for reading and
// writing, exclusive and overlapped; transfers that may pend, waited for with a time-out and
// read back without waiting; synchronous device-control requests. The calls keep the shape of
// CreateFile, WriteFile/ReadFile with an OVERLAPPED and its manual-reset event,
// WaitForSingleObject, GetOverlappedResult, ResetEvent and DeviceIoControl, so the port logic
// reads as the system's port monitors are written.
#pragma once

#include "qp/types.h"

#include <memory>
#include <string>

namespace vornmon {

class PortDevice {
public:
    // 0 and the device, or the Win32 error of the open (170 when another handle holds it).
    static qp::DWORD Open(const std::string& port, std::unique_ptr<PortDevice>& device);
    ~PortDevice();
    PortDevice(const PortDevice&) = delete;
    PortDevice& operator=(const PortDevice&) = delete;

    // Synchronous; FALSE with the last error.
    qp::BOOL Control(qp::DWORD code, const void* in, qp::DWORD inSize, void* out, qp::DWORD outSize,
                     qp::DWORD* returned);

    struct State;

private:
    explicit PortDevice(std::unique_ptr<State> state);
    std::unique_ptr<State> m_State;
    friend class PortTransfer;
};

// One overlapped transfer slot of a port: its structure and its manual-reset event.
class PortTransfer {
public:
    PortTransfer();
    ~PortTransfer();
    PortTransfer(const PortTransfer&) = delete;
    PortTransfer& operator=(const PortTransfer&) = delete;

    // TRUE when the transfer completed at once (the event is set), FALSE with 997 while it pends,
    // FALSE with another error when it did not start. The event is reset first.
    qp::BOOL Write(PortDevice& device, const qp::BYTE* data, qp::DWORD bytes);
    // The bytes land in `into` when the transfer completes.
    qp::BOOL Read(PortDevice& device, qp::BYTE* into, qp::DWORD bytes);
    // WAIT_OBJECT_0 once the event is set, WAIT_TIMEOUT when the time ran out.
    qp::DWORD Wait(qp::DWORD milliseconds);
    // GetOverlappedResult without waiting: TRUE with the count, FALSE with 996 while the transfer
    // runs or with the transfer's error.
    qp::BOOL Result(qp::DWORD* bytes);
    void ResetEvent();
    // Waits for a transfer still on the wire (after its pipe was aborted, it ends soon); a read's
    // bytes are dropped.
    void Drain();

    struct State;

private:
    std::unique_ptr<State> m_State;
};

} // namespace vornmon
