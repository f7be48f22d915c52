// The spooler core, the part that printer drivers' companions read: printer handles, printer
// information level 2, printer data and driver information level 1. Printers live in the
// registry layout of the NT family, HKLM\System\CurrentControlSet\Control\Print\Printers\<name>
// with the subkey PrinterDriverData; a connection "\\server\printer" reads the same layout in
// that server's remote hive. Calls return BOOL (or the DWORD code for printer data) and set the
// thread's last error; records are native structures whose strings are packed from the end of
// the caller's buffer, with the size probe of every level call (FALSE, 122 and *needed).
#pragma once

#include "qp/error.h"
#include "qp/types.h"

namespace qp {

inline constexpr DWORD PRINTER_ACCESS_ADMINISTER = 0x4;
inline constexpr DWORD PRINTER_ACCESS_USE = 0x8;
inline constexpr DWORD PRINTER_ALL_ACCESS = 0xF000C;

// The registry key that holds every printer of a machine.
inline constexpr const char* SPOOL_PRINTERS_KEY = "System\\CurrentControlSet\\Control\\Print\\Printers";

struct DEVMODEA; // public part 156 bytes plus the driver's area; only passed on as bytes here

struct PRINTER_DEFAULTSA {
    LPSTR pDatatype;
    DEVMODEA* pDevMode;
    DWORD DesiredAccess;
};
struct PRINTER_DEFAULTSW {
    LPWSTR pDatatype;
    void* pDevMode;
    DWORD DesiredAccess;
};

struct PRINTER_INFO_2A {
    LPSTR pServerName; // null for a local printer, "\\server" for a connection
    LPSTR pPrinterName;
    LPSTR pShareName;
    LPSTR pPortName;
    LPSTR pDriverName;
    LPSTR pComment;
    LPSTR pLocation;
    DEVMODEA* pDevMode; // copy of the "Default DevMode" value, or null
    LPSTR pSepFile;
    LPSTR pPrintProcessor;
    LPSTR pDatatype;
    LPSTR pParameters;
    void* pSecurityDescriptor;
    DWORD Attributes;
    DWORD Priority;
    DWORD DefaultPriority;
    DWORD StartTime;
    DWORD UntilTime;
    DWORD Status;
    DWORD cJobs;
    DWORD AveragePPM;
};
struct PRINTER_INFO_2W {
    LPWSTR pServerName;
    LPWSTR pPrinterName;
    LPWSTR pShareName;
    LPWSTR pPortName;
    LPWSTR pDriverName;
    LPWSTR pComment;
    LPWSTR pLocation;
    void* pDevMode;
    LPWSTR pSepFile;
    LPWSTR pPrintProcessor;
    LPWSTR pDatatype;
    LPWSTR pParameters;
    void* pSecurityDescriptor;
    DWORD Attributes;
    DWORD Priority;
    DWORD DefaultPriority;
    DWORD StartTime;
    DWORD UntilTime;
    DWORD Status;
    DWORD cJobs;
    DWORD AveragePPM;
};

struct DRIVER_INFO_1A {
    LPSTR pName;
};
struct DRIVER_INFO_1W {
    LPWSTR pName;
};

// A local printer's name, "\\server\printer" (a connection), or a null name for the local
// server. An unknown printer gives 1801.
QP_API BOOL OpenPrinterA(LPCSTR name, HANDLE* printer, const PRINTER_DEFAULTSA* defaults);
QP_API BOOL OpenPrinterW(LPCWSTR name, HANDLE* printer, const PRINTER_DEFAULTSW* defaults);
QP_API BOOL ClosePrinter(HANDLE printer);

// Level 2 only here (other levels give 124).
QP_API BOOL GetPrinterA(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed);
QP_API BOOL GetPrinterW(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed);

// Result: 0, 2 for a missing value, 234 (ERROR_MORE_DATA) with *needed for a null or small
// buffer, 6 for a bad handle. Data are returned exactly as stored.
QP_API DWORD GetPrinterDataA(HANDLE printer, LPCSTR valueName, LPDWORD type, LPBYTE data, DWORD size,
                             LPDWORD needed);
QP_API DWORD GetPrinterDataW(HANDLE printer, LPCWSTR valueName, LPDWORD type, LPBYTE data, DWORD size,
                             LPDWORD needed);
QP_API DWORD SetPrinterDataA(HANDLE printer, LPCSTR valueName, DWORD type, const BYTE* data, DWORD size);
QP_API DWORD SetPrinterDataW(HANDLE printer, LPCWSTR valueName, DWORD type, const BYTE* data, DWORD size);

// Level 1 only here: the "Printer Driver" value of the printer. The environment is ignored.
QP_API BOOL GetPrinterDriverA(HANDLE printer, LPSTR environment, DWORD level, LPBYTE buffer, DWORD size,
                              LPDWORD needed);
QP_API BOOL GetPrinterDriverW(HANDLE printer, LPWSTR environment, DWORD level, LPBYTE buffer, DWORD size,
                              LPDWORD needed);

// ---- Ports ----------------------------------------------------------------------------------
// EnumPorts lists the built-in local-port monitor's ports first (LPT1:-LPT3:, COM1:-COM4:,
// FILE:, then the ports added to it, in the order they were added), then the ports of the
// installed monitors. The server is null, "" or this machine's "\\name"; another "\\server"
// reads the ports added on that server.
inline constexpr const char* LOCAL_PORT_MONITOR = "Local Port";
inline constexpr DWORD PORT_TYPE_WRITE = 0x1;
inline constexpr DWORD PORT_TYPE_READ = 0x2;
inline constexpr DWORD PORT_TYPE_REDIRECTED = 0x4;
inline constexpr DWORD PORT_TYPE_NET_ATTACHED = 0x8;

struct PORT_INFO_1A {
    LPSTR pName;
};
struct PORT_INFO_1W {
    LPWSTR pName;
};
struct PORT_INFO_2A {
    LPSTR pPortName;
    LPSTR pMonitorName;
    LPSTR pDescription;
    DWORD fPortType;
    DWORD Reserved;
};
struct PORT_INFO_2W {
    LPWSTR pPortName;
    LPWSTR pMonitorName;
    LPWSTR pDescription;
    DWORD fPortType;
    DWORD Reserved;
};

// Levels 1 and 2 (others give 124). A null or short buffer gives FALSE, 122, *needed and
// *returned 0.
QP_API BOOL EnumPortsA(LPSTR server, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                       LPDWORD returned);
QP_API BOOL EnumPortsW(LPWSTR server, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                       LPDWORD returned);

namespace spool {
// Adds a port to the local-port monitor of this machine (what its configuration dialog does):
// FALSE with 183 when a port of that name is listed already, 123 for an empty name or one
// holding "\\" or ",".
QP_API BOOL AddLocalPort(LPCSTR name);
// The registry key under HKLM that keeps the local monitor's added ports, one value each.
inline constexpr const char* LOCAL_PORTS_KEY =
    "System\\CurrentControlSet\\Control\\Print\\Monitors\\Local Port\\Ports";
} // namespace spool

} // namespace qp
