// Port access providers: one per port kind, each with the same five operations, so the status
// fetch, the device-ID query and the raw write run unchanged over every kind. A port is opened
// for each operation and closed again before it returns; no port stays open between polls.
#pragma once

#include "qp/types.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace linkora {

class PortProvider {
public:
    virtual ~PortProvider() = default;
    virtual int Kind() const = 0;
    // True when the port is open; a failed open leaves INVALID_HANDLE_VALUE.
    virtual bool Open(std::string_view port, qp::HANDLE& handle, std::string_view printer) = 0;
    // True when all bytes were written. firstTry 0 allows three writes with two waits between
    // them, 2 exactly one; a set stop flag ends the waits at once.
    virtual bool Write(qp::HANDLE handle, std::span<const uint8_t> data, qp::DWORD& written, int firstTry,
                       const std::atomic<bool>& stop) = 0;
    // The joined reply's length in `length` (reply blocks as the printer sent them, joined).
    virtual bool Read(qp::HANDLE handle, std::span<uint8_t> buffer, qp::DWORD& length,
                      uint32_t modelFlags) = 0;
    virtual void Close(qp::HANDLE handle) = 0;
    virtual bool GetDeviceId(qp::HANDLE handle, std::span<uint8_t> buffer, qp::DWORD& length) = 0;
    // What follows every write on IEEE 1394 ports; nothing elsewhere.
    virtual void Flush(qp::HANDLE) {}
};

// The provider for the port's kind (SelectPortKind), or none for a port that is not watched.
std::unique_ptr<PortProvider> SelectPortProvider(std::string_view port);

// Open at least twice and until 1000 ms (6000 ms for IEEE 1394) have passed, 100 ms apart.
bool OpenPortWithRetry(PortProvider& provider, qp::HANDLE& handle, std::string_view port,
                       std::string_view printer);

// The process's link to the USB port monitor, loaded when the window is made and freed at the
// end of the message loop; RefreshUsbPorts loads it when the first load failed and makes the
// monitor rescan its ports.
void UsbPortMonLoad();
void UsbPortMonFree();
void RefreshUsbPorts();
// The IEEE 1394 monitor's link, loaded at the first IEEE 1394 port and freed at exit.
void Ieee1394MonFree();

} // namespace linkora
