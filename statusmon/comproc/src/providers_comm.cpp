// The providers over the Win32 file and communication functions: parallel ports (time-outs set
// around each write and read, the device ID by device control 17) and IrDA virtual ports (set
// up as a 9600-baud serial line; they give no device ID).
#include "portkind.h"
#include "providers.h"
#include "providers_common.h"

#include "statusmon/protocol.h"

#include "qp/comm.h"
#include "qp/deviceio.h"
#include "qp/files.h"
#include "qp/sync.h"

#include <algorithm>

namespace linkora {

using namespace qp;

namespace {

constexpr DWORD kParallelWriteTimeoutMs = 200;
constexpr DWORD kParallelReadTimeoutMs = 300;
constexpr int kParallelWaitSteps = 40;

constexpr DWORD kIrDAOpenDelayMs = 3000;
constexpr DWORD kIrDASettleMs = 1500;
constexpr DWORD kIrDAReadDelayMs = 700;
constexpr DWORD kIrDAQueue = 4096;
constexpr DWORD kIrDABaud = 9600;
constexpr BYTE kIrDAByteSize = 8;
constexpr char kXonChar = static_cast<char>(0xFF);
constexpr char kXoffChar = static_cast<char>(0xFE);
constexpr WORD kFlowLimit = 100;
constexpr DWORD kIrDATimeoutMs = 1000;
constexpr int kIrDAWrites = 2;

// Share mode 0 makes the open exclusive: while this handle is open, another open of the port
// fails. That is why each handle must be closed after its operation.
HANDLE OpenPortFile(std::string_view port, DWORD flags) {
    return CreateFileA(std::string(port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       flags, nullptr);
}

// The buffer is zeroed first, so no bytes of an earlier reply remain behind a short one. The
// length passed back is that of the joined text, not the count ReadFile gave.
bool ReadJoined(HANDLE handle, std::span<uint8_t> buffer, DWORD& length) {
    std::fill(buffer.begin(), buffer.end(), 0);
    length = 0;
    if (!ReadFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &length, nullptr))
        return false;
    length = static_cast<DWORD>(statusmon::JoinReplyBlocks(buffer, length));
    return true;
}

// The port's time-outs with one value changed for the scope; restored after.
class TimeoutScope {
public:
    // The field is a pointer to member, so one class serves both the read and the write time-out.
    // If the current values can't be read, nothing is set. There is no destructor that restores:
    // whoever finds Ok() true must call Restore() before leaving.
    TimeoutScope(HANDLE handle, DWORD COMMTIMEOUTS::*field, DWORD value) : m_Handle(handle) {
        m_Ok = GetCommTimeouts(handle, &m_Saved);
        COMMTIMEOUTS changed = m_Saved;
        changed.*field = value;
        m_Ok = m_Ok && SetCommTimeouts(handle, &changed);
    }
    bool Ok() const { return m_Ok; }
    bool Restore() { return SetCommTimeouts(m_Handle, &m_Saved) != FALSE; }

private:
    HANDLE m_Handle;
    COMMTIMEOUTS m_Saved{};
    bool m_Ok = false;
};

class ParallelPortProvider final : public PortProvider {
public:
    int Kind() const override { return kPortParallel; }

    bool Open(std::string_view port, HANDLE& handle, std::string_view) override {
        handle = OpenPortFile(port, FILE_ATTRIBUTE_NORMAL);
        return handle != INVALID_HANDLE_VALUE;
    }

    bool Write(HANDLE handle, std::span<const uint8_t> data, DWORD& written, int firstTry,
               const std::atomic<bool>& stop) override {
        written = 0;
        TimeoutScope timeouts(handle, &COMMTIMEOUTS::WriteTotalTimeoutConstant, kParallelWriteTimeoutMs);
        if (!timeouts.Ok())
            return false;
        // One attempt, handed to WriteWithRetries, which decides how often to call it and adds up
        // what was written.
        const auto once = [handle](std::span<const uint8_t> bytes, DWORD& count) {
            return WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr) !=
                   FALSE;
        };
        const bool complete = WriteWithRetries(once, data, written, firstTry, kParallelWaitSteps, stop);
        // Restore() stands first in the condition so that it runs even after an incomplete write.
        // A failed restore makes the whole write fail.
        return timeouts.Restore() && complete;
    }

    bool Read(HANDLE handle, std::span<uint8_t> buffer, DWORD& length, uint32_t) override {
        TimeoutScope timeouts(handle, &COMMTIMEOUTS::ReadTotalTimeoutConstant, kParallelReadTimeoutMs);
        if (!timeouts.Ok())
            return false;
        const bool read = ReadJoined(handle, buffer, length);
        // As in Write, the old time-outs go back whether or not the read succeeded.
        return timeouts.Restore() && read;
    }

    void Close(HANDLE handle) override {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }

    bool GetDeviceId(HANDLE handle, std::span<uint8_t> buffer, DWORD& length) override {
        length = 0;
        return DeviceIoControl(handle, IOCTL_PAR_QUERY_DEVICE_ID, nullptr, 0, buffer.data(),
                               static_cast<DWORD>(buffer.size()), &length, nullptr) != FALSE;
    }
};

class IrCommPortProvider final : public PortProvider {
public:
    int Kind() const override { return kPortIrDA; }

    // A failed set-up closes the port again, so no handle is left to block the next open.
    bool Open(std::string_view port, HANDLE& handle, std::string_view) override {
        // A successful open takes at least 4.5 seconds: 3000 ms here and 1500 ms after the set-up.
        // A port that can't be opened costs the first wait only, on each try.
        Sleep(kIrDAOpenDelayMs);
        handle = OpenPortFile(port, FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL);
        if (handle == INVALID_HANDLE_VALUE)
            return false;
        SetCommMask(handle, EV_TXEMPTY | EV_ERR | EV_PERR);
        SetupComm(handle, kIrDAQueue, kIrDAQueue);
        // Drops whatever is still queued in both directions, so old bytes are not read as the next
        // reply.
        PurgeComm(handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        // The current settings are read first, so the fields not assigned below keep the driver's
        // values.
        GetCommState(handle, &dcb);
        dcb.BaudRate = kIrDABaud;
        dcb.ByteSize = kIrDAByteSize;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.XonChar = kXonChar;
        dcb.XoffChar = kXoffChar;
        dcb.XonLim = kFlowLimit;
        dcb.XoffLim = kFlowLimit;
        // All output flow control is turned off. With fOutX and fInX at 0 the XON and XOFF
        // characters have no special meaning, and their byte values can pass as data.
        dcb.fOutxCtsFlow = 0;
        dcb.fOutxDsrFlow = 0;
        dcb.fOutX = 0;
        dcb.fInX = 0;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        SetCommState(handle, &dcb);
        EscapeCommFunction(handle, SETDTR);
        SetEndOfFile(handle);
        COMMTIMEOUTS timeouts{};
        GetCommTimeouts(handle, &timeouts);
        // The order is read interval, read multiplier, read constant, write multiplier, write
        // constant. With both multipliers 0, a read or a write is limited to 1000 ms whatever its
        // size.
        timeouts = {0, 0, kIrDATimeoutMs, 0, kIrDATimeoutMs};
        const bool ok = SetCommTimeouts(handle, &timeouts) != FALSE;
        Sleep(kIrDASettleMs);
        if (!ok) {
            // The handle is also set back to INVALID_HANDLE_VALUE, so a later Close does not close
            // it a second time.
            CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
        }
        return ok;
    }

    // Makes at most two calls, the second only for what the first left over. With 100 bytes, if
    // the first call takes 60, the second gets the other 40 and written ends at 100. A failed call
    // counts as 0 bytes, so the same data is offered again. The retry mode and the stop flag have
    // no effect here.
    bool Write(HANDLE handle, std::span<const uint8_t> data, DWORD& written, int,
               const std::atomic<bool>&) override {
        written = 0;
        bool complete = false;
        for (int call = 0; call < kIrDAWrites && !complete; ++call) {
            DWORD count = 0;
            if (!WriteFile(handle, data.data(), static_cast<DWORD>(data.size()), &count, nullptr))
                count = 0;
            complete = count >= data.size();
            count = std::min<DWORD>(count, static_cast<DWORD>(data.size()));
            written += count;
            data = data.subspan(count);
        }
        return complete;
    }

    bool Read(HANDLE handle, std::span<uint8_t> buffer, DWORD& length, uint32_t) override {
        std::fill(buffer.begin(), buffer.end(), 0);
        // The wait comes before the read, whose own limit is the 1000 ms set in Open; no
        // TimeoutScope is needed.
        Sleep(kIrDAReadDelayMs);
        return ReadJoined(handle, buffer, length);
    }

    void Close(HANDLE handle) override {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }

    bool GetDeviceId(HANDLE, std::span<uint8_t>, DWORD& length) override {
        // Success with length 0 tells the caller that the query worked but there is no ID, which
        // differs from a failed query.
        length = 0;
        return true;
    }
};

} // namespace

// The provider classes are local to this source file, so this function and the next are how other
// code gets one.
std::unique_ptr<PortProvider> MakeParallelProvider() {
    return std::make_unique<ParallelPortProvider>();
}

std::unique_ptr<PortProvider> MakeIrCommProvider() {
    return std::make_unique<IrCommPortProvider>();
}

} // namespace linkora
