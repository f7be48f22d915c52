// The driver's port device as the monitor reaches it: "\\.\<port>" opened for reading and
// writing, exclusive and overlapped; transfers that may pend, each with its OVERLAPPED and
// manual-reset event, waited for with a time-out and read back without waiting; synchronous
// device-control requests on the same handle.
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
    qp::HANDLE Handle() const { return m_Handle; }

private:
    explicit PortDevice(qp::HANDLE handle) : m_Handle(handle) {}
    qp::HANDLE m_Handle;
};

// One overlapped transfer slot of a port: its structure and its manual-reset event.
class PortTransfer {
public:
    PortTransfer();
    ~PortTransfer();
    PortTransfer(const PortTransfer&) = delete;
    PortTransfer& operator=(const PortTransfer&) = delete;

    // TRUE when the transfer completed at once (the event is set), FALSE with 997 while it pends,
    // FALSE with another error when it did not start.
    qp::BOOL Write(PortDevice& device, const qp::BYTE* data, qp::DWORD bytes);
    // `into` must stay until the transfer has ended.
    qp::BOOL Read(PortDevice& device, qp::BYTE* into, qp::DWORD bytes);
    // WAIT_OBJECT_0 once the event is set, WAIT_TIMEOUT when the time ran out.
    qp::DWORD Wait(qp::DWORD milliseconds);
    // GetOverlappedResult without waiting: TRUE with the count, FALSE with 996 while the transfer
    // runs or with the transfer's error.
    qp::BOOL Result(qp::DWORD* bytes);
    void ResetEvent();
    // Waits for a transfer still on the wire (after its pipe was aborted, it ends soon).
    void Drain();

private:
    qp::OVERLAPPED m_Overlapped{};
    qp::HANDLE m_Event;
    qp::HANDLE m_Device = nullptr; // of the transfer last started
    bool m_Started = false;        // a transfer was started and not yet drained
};

} // namespace vornmon
