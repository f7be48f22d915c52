// Communication functions on port handles, and the DOS device names of the ports.
//
// "LPT1" to "LPT9" and "COM1" to "COM9", with or without ":" and in any case, open through
// CreateFileA as their machine's [Ports] section says: "kernel" (the default for LPT1-LPT3 and
// COM1-COM4) opens the kernel device of that link ("\\.\LPT1" names it directly), a host path
// ("/dev/usb/lp0") opens that file, and "none" or no entry gives 2. Every comm function is a
// device-control request on the handle (DeviceIoControl, qp/deviceio.h), so the port driver of
// the device decides: a parallel port keeps time-outs but has no DCB (1), a serial port keeps both.
// A host file behind a port name serves ReadFile and WriteFile only; its comm functions give 1.
#pragma once

#include "qp/types.h"

namespace qp {

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};
using LPCOMMTIMEOUTS = COMMTIMEOUTS*;

// The port's line settings, in the Win32 field order (the flag word as bit fields).
struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
};
static_assert(sizeof(DCB) == 28);
using LPDCB = DCB*;

struct COMSTAT {
    DWORD fCtsHold : 1;
    DWORD fDsrHold : 1;
    DWORD fRlsdHold : 1;
    DWORD fXoffHold : 1;
    DWORD fXoffSent : 1;
    DWORD fEof : 1;
    DWORD fTxim : 1;
    DWORD fReserved : 25;
    DWORD cbInQue;
    DWORD cbOutQue;
};
using LPCOMSTAT = COMSTAT*;

inline constexpr BYTE NOPARITY = 0;
inline constexpr BYTE ODDPARITY = 1;
inline constexpr BYTE EVENPARITY = 2;
inline constexpr BYTE ONESTOPBIT = 0;
inline constexpr BYTE TWOSTOPBITS = 2;
inline constexpr DWORD RTS_CONTROL_DISABLE = 0;
inline constexpr DWORD RTS_CONTROL_ENABLE = 1;
inline constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD DTR_CONTROL_DISABLE = 0;
inline constexpr DWORD DTR_CONTROL_ENABLE = 1;

inline constexpr DWORD EV_RXCHAR = 0x0001;
inline constexpr DWORD EV_TXEMPTY = 0x0004;
inline constexpr DWORD EV_ERR = 0x0080;
inline constexpr DWORD EV_PERR = 0x0200;

inline constexpr DWORD PURGE_TXABORT = 0x1;
inline constexpr DWORD PURGE_RXABORT = 0x2;
inline constexpr DWORD PURGE_TXCLEAR = 0x4;
inline constexpr DWORD PURGE_RXCLEAR = 0x8;

inline constexpr DWORD SETRTS = 3;
inline constexpr DWORD CLRRTS = 4;
inline constexpr DWORD SETDTR = 5;
inline constexpr DWORD CLRDTR = 6;

// DeviceIoControl code of a parallel port for the attached printer's IEEE 1284 device id.
inline constexpr DWORD IOCTL_PAR_QUERY_DEVICE_ID = 17;

// The device-control codes the comm functions send (FILE_DEVICE_SERIAL_PORT, buffered). A port
// driver answers those it serves and refuses the rest with STATUS_INVALID_DEVICE_REQUEST.
namespace comm {
constexpr DWORD Code(DWORD function) {
    return (0x1Bu << 16) | (function << 2);
}
inline constexpr DWORD kSetTimeouts = Code(1);  // in: COMMTIMEOUTS
inline constexpr DWORD kGetTimeouts = Code(2);  // out: COMMTIMEOUTS
inline constexpr DWORD kSetState = Code(3);     // in: DCB
inline constexpr DWORD kGetState = Code(4);     // out: DCB
inline constexpr DWORD kSetMask = Code(5);      // in: DWORD
inline constexpr DWORD kGetMask = Code(6);      // out: DWORD
inline constexpr DWORD kWaitEvent = Code(7);    // out: DWORD, the events since the last wait
inline constexpr DWORD kSetQueueSize = Code(8); // in: two DWORDs, in and out queue
inline constexpr DWORD kPurge = Code(9);        // in: DWORD PURGE_* flags
inline constexpr DWORD kEscape = Code(10);      // in: DWORD SETDTR ...
inline constexpr DWORD kClearError = Code(11);  // out: DWORD errors, then COMSTAT
} // namespace comm

QP_API BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);
QP_API BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);
QP_API BOOL GetCommState(HANDLE file, LPDCB dcb);
QP_API BOOL SetCommState(HANDLE file, LPDCB dcb);
QP_API BOOL SetCommMask(HANDLE file, DWORD mask);
QP_API BOOL GetCommMask(HANDLE file, LPDWORD mask);
// Gives the events of the mask that happened since the last call (possibly none) at once: the
// simulated ports never hold the caller.
QP_API BOOL WaitCommEvent(HANDLE file, LPDWORD events, LPOVERLAPPED overlapped);
QP_API BOOL SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue);
QP_API BOOL PurgeComm(HANDLE file, DWORD flags);
QP_API BOOL EscapeCommFunction(HANDLE file, DWORD function);
QP_API BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT status);

} // namespace qp
