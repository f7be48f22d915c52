// The USB port monitor's port records and the operations on them. A record is one port of the
// driver, found under the port keys of the registry; the spooler, the status process and the
// port library each load the monitor and hold their own records. The record is the port handle
// clients get from OpenPort; it is reference-counted, so a rescan that no longer finds a port
// unlinks its record from the list but frees it only when the last client has closed it.
#pragma once

#include "portdevice.h"

#include "qp/spoolinst.h"
#include "qp/types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vornmon {

inline constexpr std::uint16_t kRecordSignature = 0x4F50;

// Record flags.
inline constexpr qp::DWORD kStarted = 0x00001;
inline constexpr qp::DWORD kNoWritePending = 0x00010;
inline constexpr qp::DWORD kWriteFailed = 0x00200;
inline constexpr qp::DWORD kFixedPort = 0x00400;
inline constexpr qp::DWORD kPacketReads = 0x01000;
inline constexpr qp::DWORD kWriteInFlight = 0x02000 | 0x08000;
inline constexpr qp::DWORD kReadInFlight = 0x10000;
inline constexpr qp::DWORD kSeen = 0x20000;

inline constexpr qp::DWORD kPrintBufferSize = 4096;
inline constexpr qp::DWORD kDefaultWriteTimeout = 6000; // ms
inline constexpr qp::DWORD kDefaultReadTimeout = 5000;  // ms

struct PortRecord {
    PortRecord() = default;
    // A record freed while its port is started (the library unloads mid-job) aborts both pipes
    // first, so the transfers on the wire end before their structures go.
    ~PortRecord();
    PortRecord(const PortRecord&) = delete;
    PortRecord& operator=(const PortRecord&) = delete;

    std::uint16_t signature = kRecordSignature;
    std::string name;
    std::string description;
    qp::DWORD flags = 0;
    std::unique_ptr<PortDevice> device; // only while started
    qp::DWORD jobId = 0;
    int writeTries = 0;
    PortTransfer write;
    PortTransfer read;
    qp::DWORD wireLength = 0;   // bytes of the write on the wire, from wirePosition
    qp::DWORD wirePosition = 0; // within the print buffer
    bool resendPending = false;
    std::unique_ptr<qp::BYTE[]> printBuffer;
    qp::DWORD writeTimeout = kDefaultWriteTimeout;
    qp::DWORD readTimeout = kDefaultReadTimeout;
    std::vector<qp::BYTE> readCache; // one maximum packet
    qp::DWORD cachePosition = 0;
    qp::DWORD cacheCount = 0;
    qp::DWORD maxPacket = 0; // 0 until asked
    // One for the list, one for each OpenPort not yet closed.
    int references = 1;
    bool listed = true;
};

// The record behind a client's handle, or null for a handle that is not one.
PortRecord* Record(qp::HANDLE handle);

// ---- The port list (portlist.cpp) --------------------------------------------------------------
// Every list operation takes the list lock.
void MarkRescanPending();
void RescanPorts();
qp::BOOL EnumPorts(qp::LPSTR server, qp::DWORD level, qp::LPBYTE buffer, qp::DWORD size, qp::LPDWORD needed,
                   qp::LPDWORD returned);
qp::BOOL OpenPort(qp::LPSTR name, qp::HANDLE* handle);
qp::BOOL ClosePort(qp::HANDLE handle);
qp::BOOL DeletePort(qp::LPSTR server, qp::HWND hwnd, qp::LPSTR name);
// Takes the started mark under the list lock; false when the port was started already.
bool TakeStart(PortRecord& port);
void DropStart(PortRecord& port);
void FreeAllPorts();

// ---- Port I/O (portio.cpp) ------------------------------------------------------------------
qp::BOOL StartDocPort(qp::HANDLE handle, qp::LPSTR printer, qp::DWORD jobId, qp::DWORD level,
                      qp::LPBYTE docInfo);
qp::BOOL WritePort(qp::HANDLE handle, qp::LPBYTE data, qp::DWORD size, qp::LPDWORD written);
qp::BOOL ReadPort(qp::HANDLE handle, qp::LPBYTE buffer, qp::DWORD size, qp::LPDWORD read);
qp::BOOL EndDocPort(qp::HANDLE handle);
qp::BOOL GetPrinterDataFromPort(qp::HANDLE handle, qp::DWORD controlId, qp::LPSTR valueName, qp::LPSTR in,
                                qp::DWORD inSize, qp::LPSTR out, qp::DWORD outSize, qp::LPDWORD returned);
qp::BOOL SetPortTimeOuts(qp::HANDLE handle, void* timeouts, qp::DWORD reserved);
qp::BOOL WritePortEx(qp::HANDLE handle, const void* data, qp::DWORD size, qp::LPDWORD written,
                     qp::LPOVERLAPPED overlapped);
qp::BOOL ReadPortEx(qp::HANDLE handle, void* buffer, qp::DWORD size, qp::LPDWORD read,
                    qp::LPOVERLAPPED overlapped);

// ---- Messages (message.cpp) ------------------------------------------------------------------
qp::BOOL ConfigurePort(qp::LPSTR server, qp::HWND hwnd, qp::LPSTR port);
// A box of the monitor's own texts (string ids) or of literal ones.
void ShowMonitorMessage(qp::HWND parent, qp::UINT style, qp::UINT captionId, qp::UINT textId);
void ShowInternalError(const char* text);

// The driver's device-control codes the monitor sends.
inline constexpr qp::DWORD IOCTL_VORPPA_GET_STATUS = 0x22200C;
inline constexpr qp::DWORD IOCTL_VORPPA_ABORT_OUTPUT = 0x222014;
inline constexpr qp::DWORD IOCTL_VORPPA_RESET_OUTPUT = 0x222018;
inline constexpr qp::DWORD IOCTL_VORPPA_GET_DEVICE_ID = 0x222020;
inline constexpr qp::DWORD IOCTL_VORPPA_GET_MAX_PACKET_SIZE = 0x222030;
inline constexpr qp::DWORD IOCTL_VORPPA_ABORT_INPUT = 0x222038;
inline constexpr qp::DWORD IOCTL_VORPPA_RESET_INPUT = 0x22203C;
inline constexpr qp::DWORD VORPPA_LEGACY_SOFT_RESET = 7;
inline constexpr qp::DWORD VORPPA_LEGACY_GET_DEVICE_ID = 17;

} // namespace vornmon
