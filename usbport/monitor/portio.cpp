// Print data, printer replies and device-control requests on a started port. At most one write
// is on the wire per port: WritePort reports its bytes as written when the write starts, and the
// next call waits for it, asking the printer's status when the wait times out, and sends again
// what a short write left. Reads come in whole packets of the bulk IN pipe; what a caller did
// not ask for stays in a one-packet cache for the next read.
#include "vornmon.h"

#include "qp/comm.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/sync.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace qp;

namespace vornmon {

namespace {

constexpr DWORD kErrorIoPending = 997;
constexpr int kMostTries = 6;
constexpr DWORD kPipeSettle = 5;    // ms between an abort and the reset of a pipe
constexpr DWORD kEndDocSettle = 10; // ms, the same at the end of a job
constexpr DWORD kMinWriteTimeout = 1000;
constexpr DWORD kMinReadTimeout = 20;
constexpr BYTE kStatusNotError = 0x08;
constexpr BYTE kStatusSelected = 0x10;
constexpr BYTE kStatusPaperEmpty = 0x20;

// The monitor uses two fields of the system's communication time-outs record.
static_assert(sizeof(COMMTIMEOUTS) == 20);

// The device-control codes GetPrinterDataFromPort passes to the driver as they come.
constexpr DWORD kPassedCodes[] = {0x160004, 0x16000C, 0x160010, 0x22200C, 0x222010,
                                  0x222014, 0x222018, 0x222020, 0x222024, 0x222028,
                                  0x22202C, 0x222030, 0x222034, 0x222044, 0x222048};

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

PortRecord* Started(HANDLE handle) {
    PortRecord* port = Record(handle);
    return port && (port->flags & kStarted) && port->device ? port : nullptr;
}

BOOL Control(PortRecord& port, DWORD code) {
    DWORD returned = 0;
    DWORD status = 0;
    return port.device->Control(code, nullptr, 0, &status, sizeof status, &returned);
}

bool StartedOrPending(BOOL started) {
    return started || GetLastError() == kErrorIoPending;
}

BOOL SendWire(PortRecord& port) {
    port.flags |= kWriteInFlight;
    return StartedOrPending(
        port.write.Write(*port.device, port.printBuffer.get() + port.wirePosition, port.wireLength));
}

// The status byte of a write that timed out; a printer that cannot tell counts as not in error.
BYTE PrinterStatus(PortRecord& port) {
    SetLastError(ERROR_SUCCESS);
    BYTE status[4] = {};
    DWORD returned = 0;
    if (!port.device->Control(IOCTL_VORPPA_GET_STATUS, nullptr, 0, status, sizeof status, &returned) ||
        GetLastError() == ERROR_NOT_READY)
        return kStatusNotError;
    return status[0];
}

// 0 to wait once more (a busy printer within its tries), else the error of the time-out.
DWORD TimeoutError(PortRecord& port) {
    const BYTE status = PrinterStatus(port);
    if (status & kStatusPaperEmpty)
        return ERROR_OUT_OF_PAPER;
    if (!(status & kStatusNotError))
        return ERROR_IO_DEVICE;
    if (!(status & kStatusSelected))
        return ERROR_NOT_READY;
    if (port.writeTries < kMostTries) {
        ++port.writeTries;
        return ERROR_SUCCESS;
    }
    return ERROR_IO_DEVICE;
}

BOOL WaitPendingWrite(PortRecord& port) {
    if (port.flags & kNoWritePending) {
        port.flags &= ~(kNoWritePending | kWriteFailed);
        return TRUE;
    }
    if (port.resendPending && port.wireLength > 0) {
        port.resendPending = false;
        if (!SendWire(port))
            return FALSE;
    }
    for (;;) {
        if (port.write.Wait(port.writeTimeout) == WAIT_TIMEOUT) {
            const DWORD error = TimeoutError(port);
            if (error == ERROR_SUCCESS)
                continue;
            port.flags |= kWriteFailed;
            return Fail(error);
        }
        port.flags &= ~kWriteInFlight;
        DWORD written = 0;
        if (!port.write.Result(&written) && GetLastError() != ERROR_NOT_READY) {
            // The driver failed the write: its bytes are lost, which the end of the job reports.
            port.flags |= kWriteFailed;
            return FALSE;
        }
        port.write.ResetEvent();
        if (written > 0)
            port.writeTries = 0;
        if (written >= port.wireLength) {
            port.resendPending = false;
            port.wireLength = 0;
            port.flags &= ~kWriteFailed;
            port.flags |= kNoWritePending;
            return TRUE;
        }
        // What went is dropped from the range in either case, so a resend never repeats it.
        const int tries = port.writeTries++;
        port.wirePosition += written;
        port.wireLength -= written;
        if (tries >= kMostTries) {
            port.resendPending = true;
            port.flags |= kWriteFailed;
            return Fail(ERROR_IO_DEVICE);
        }
        Control(port, IOCTL_VORPPA_ABORT_OUTPUT);
        Sleep(kPipeSettle);
        if (!Control(port, IOCTL_VORPPA_RESET_OUTPUT)) {
            port.flags |= kWriteFailed;
            return Fail(ERROR_NOT_READY);
        }
        if (!SendWire(port))
            return FALSE;
    }
}

// Aborts a transfer still on the wire and waits until it has ended, so its buffer may go.
void AbortTransfer(PortRecord& port, PortTransfer& transfer, DWORD flag, DWORD abortCode, DWORD resetCode) {
    if (!(port.flags & flag))
        return;
    Control(port, abortCode);
    transfer.Drain();
    Sleep(kEndDocSettle);
    Control(port, resetCode);
    port.flags &= ~flag;
}

// One read of `bytes` into `into`, waited for at most twice the read time-out. On a time-out
// the input pipe is aborted and reset and false returned; else the count read.
bool ReadPackets(PortRecord& port, BYTE* into, DWORD bytes, DWORD& got) {
    port.flags |= kPacketReads | kReadInFlight;
    port.read.Read(*port.device, into, bytes);
    if (port.read.Wait(2 * port.readTimeout) == WAIT_TIMEOUT) {
        port.read.ResetEvent();
        Control(port, IOCTL_VORPPA_ABORT_INPUT);
        port.read.Drain();
        Sleep(kPipeSettle);
        Control(port, IOCTL_VORPPA_RESET_INPUT);
        port.flags &= ~kReadInFlight;
        return false;
    }
    got = 0;
    port.read.Result(&got);
    port.read.ResetEvent();
    port.flags &= ~kReadInFlight;
    return true;
}

void EmptyCache(PortRecord& port) {
    port.cachePosition = 0;
    port.cacheCount = 0;
}

} // namespace

PortRecord::~PortRecord() {
    if (!device)
        return;
    Control(*this, IOCTL_VORPPA_ABORT_OUTPUT);
    Control(*this, IOCTL_VORPPA_ABORT_INPUT);
    write.Drain();
    read.Drain();
}

BOOL StartDocPort(HANDLE handle, LPSTR, DWORD jobId, DWORD, LPBYTE) {
    PortRecord* port = Record(handle);
    if (!port)
        return Fail(ERROR_INVALID_HANDLE);
    if (!TakeStart(*port))
        return Fail(ERROR_BUSY);
    port->jobId = jobId;
    // Only the record's own port is opened: a document's output file never picks the device.
    if (PortDevice::Open(port->name, port->device) != ERROR_SUCCESS) {
        DropStart(*port);
        return Fail(ERROR_BUSY);
    }
    if (!port->printBuffer)
        port->printBuffer.reset(new (std::nothrow) BYTE[kPrintBufferSize]);
    if (!port->printBuffer) {
        port->device.reset();
        ShowInternalError("No memory for print buffer.");
        DropStart(*port);
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    if (port->maxPacket == 0) {
        DWORD size = 0, returned = 0;
        if (!port->device->Control(IOCTL_VORPPA_GET_MAX_PACKET_SIZE, nullptr, 0, &size, sizeof size,
                                   &returned) ||
            returned < sizeof size || size == 0) {
            port->device.reset();
            ShowInternalError("Error Communication with driver.");
            port->printBuffer.reset();
            DropStart(*port);
            return Fail(ERROR_IO_DEVICE);
        }
        port->maxPacket = size;
    }
    port->readCache.assign(port->maxPacket, 0);
    EmptyCache(*port);
    port->flags |= kNoWritePending;
    port->flags &= ~(kWriteFailed | kWriteInFlight | kReadInFlight);
    port->writeTries = 0;
    port->resendPending = false;
    port->wireLength = port->wirePosition = 0;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WritePort(HANDLE handle, LPBYTE data, DWORD size, LPDWORD written) {
    PortRecord* port = Started(handle);
    if (!port)
        return Fail(ERROR_INVALID_HANDLE);
    *written = 0;
    if (!WaitPendingWrite(*port))
        return FALSE;
    if (port->flags & kWriteInFlight)
        return Fail(ERROR_NOT_READY);
    if (size == 0) {
        port->flags |= kNoWritePending;
        return TRUE;
    }
    const DWORD take = std::min(size, kPrintBufferSize);
    std::memcpy(port->printBuffer.get(), data, take);
    port->wirePosition = 0;
    port->wireLength = take;
    port->flags &= ~kNoWritePending;
    if (!SendWire(*port)) {
        port->flags &= ~kWriteInFlight;
        port->flags |= kNoWritePending;
        return FALSE;
    }
    *written = take;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL ReadPort(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD read) {
    PortRecord* port = Started(handle);
    if (!port)
        return Fail(ERROR_INVALID_HANDLE);
    const LONG signedSize = static_cast<LONG>(size);
    const DWORD wanted = signedSize < 0 ? DWORD(-signedSize) : size;
    DWORD delivered = std::min(wanted, port->cacheCount);
    std::memcpy(buffer, port->readCache.data() + port->cachePosition, delivered);
    port->cachePosition += delivered;
    port->cacheCount -= delivered;
    if (port->cacheCount == 0)
        port->cachePosition = 0;
    const auto finish = [&](BOOL result) {
        *read = delivered;
        return result;
    };
    DWORD rest = wanted - delivered;
    while (rest >= port->maxPacket) {
        const DWORD block = std::min(rest, kPrintBufferSize);
        const DWORD whole = block - block % port->maxPacket;
        DWORD got = 0;
        if (!ReadPackets(*port, buffer + delivered, whole, got))
            return finish(FALSE);
        delivered += got;
        rest -= got;
        if (got < whole) {
            EmptyCache(*port);
            return finish(delivered > 0);
        }
    }
    if (rest > 0) {
        EmptyCache(*port);
        DWORD got = 0;
        if (!ReadPackets(*port, port->readCache.data(), port->maxPacket, got))
            return finish(FALSE);
        if (got == 0)
            return finish(delivered > 0);
        const DWORD moved = std::min(rest, got);
        std::memcpy(buffer + delivered, port->readCache.data(), moved);
        delivered += moved;
        port->cachePosition = moved;
        port->cacheCount = got - moved;
        if (port->cacheCount == 0)
            port->cachePosition = 0;
    }
    return finish(TRUE);
}

BOOL EndDocPort(HANDLE handle) {
    PortRecord* port = Started(handle);
    if (!port)
        return TRUE;
    BOOL result = TRUE;
    DWORD error = ERROR_SUCCESS;
    if ((port->flags & kWriteInFlight) && !(port->flags & kWriteFailed) && !WaitPendingWrite(*port)) {
        result = FALSE;
        error = GetLastError();
    }
    // The transfers end before their buffers go.
    AbortTransfer(*port, port->write, kWriteInFlight, IOCTL_VORPPA_ABORT_OUTPUT, IOCTL_VORPPA_RESET_OUTPUT);
    AbortTransfer(*port, port->read, kReadInFlight, IOCTL_VORPPA_ABORT_INPUT, IOCTL_VORPPA_RESET_INPUT);
    port->write.Drain();
    port->read.Drain();
    port->printBuffer.reset();
    // A job whose last block failed or still waits to be sent again lost its tail.
    if (result && ((port->flags & kWriteFailed) || port->resendPending)) {
        result = FALSE;
        error = ERROR_IO_DEVICE;
    }
    port->readCache.clear();
    EmptyCache(*port);
    port->maxPacket = 0;
    port->resendPending = false;
    port->wireLength = 0;
    port->device.reset();
    DropStart(*port);
    SetLastError(error);
    return result;
}

BOOL GetPrinterDataFromPort(HANDLE handle, DWORD controlId, LPSTR valueName, LPSTR in, DWORD inSize,
                            LPSTR out, DWORD outSize, LPDWORD returned) {
    PortRecord* port = Started(handle);
    if (!port || valueName)
        return Fail(ERROR_INVALID_PARAMETER);
    DWORD count = 0;
    if (controlId == VORPPA_LEGACY_GET_DEVICE_ID) {
        if (!out || outSize == 0 ||
            !port->device->Control(IOCTL_VORPPA_GET_DEVICE_ID, nullptr, 0, out, outSize, &count))
            return FALSE;
        // The reply's two length bytes go; the text moves to the start and is terminated.
        const DWORD text = count < 2 ? 0 : std::min(count - 2, outSize - 1);
        std::memmove(out, out + (count < 2 ? 0 : 2), text);
        out[text] = 0;
        if (returned)
            *returned = text;
        return TRUE;
    }
    if (controlId == VORPPA_LEGACY_SOFT_RESET)
        WaitPendingWrite(*port);
    else if (std::find(std::begin(kPassedCodes), std::end(kPassedCodes), controlId) == std::end(kPassedCodes))
        return Fail(ERROR_INVALID_PARAMETER);
    const BOOL result = port->device->Control(controlId, in, inSize, out, outSize, &count);
    if (returned)
        *returned = count;
    return result;
}

BOOL SetPortTimeOuts(HANDLE handle, void* timeouts, DWORD reserved) {
    PortRecord* port = Started(handle);
    if (reserved != 0 || !port || !timeouts)
        return Fail(ERROR_INVALID_PARAMETER);
    auto* t = static_cast<COMMTIMEOUTS*>(timeouts);
    t->WriteTotalTimeoutConstant = std::max(t->WriteTotalTimeoutConstant, kMinWriteTimeout);
    t->ReadTotalTimeoutConstant = std::max(t->ReadTotalTimeoutConstant, kMinReadTimeout);
    port->writeTimeout = t->WriteTotalTimeoutConstant;
    port->readTimeout = t->ReadTotalTimeoutConstant;
    return TRUE;
}

BOOL WritePortEx(HANDLE handle, const void* data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    PortRecord* port = Started(handle);
    if (!port)
        return Fail(ERROR_INVALID_HANDLE);
    return WriteFile(port->device->Handle(), data, size, written, overlapped);
}

BOOL ReadPortEx(HANDLE handle, void* buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped) {
    PortRecord* port = Started(handle);
    if (!port)
        return Fail(ERROR_INVALID_HANDLE);
    if (port->flags & kPacketReads)
        return Fail(ERROR_EXTENDED_ERROR);
    // One whole packet is read, so the caller's buffer must hold one.
    if (size < port->maxPacket)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    return ReadFile(port->device->Handle(), buffer, port->maxPacket, read, overlapped);
}

} // namespace vornmon
