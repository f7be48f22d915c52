// The installation side of the spooler: port monitors and their ports, printer drivers and the
// driver folder, and printer connections. Monitors load into the calling process, as the 9x
// spooler loads them into its own: AddMonitor records the monitor under Print\Monitors\<name>
// with its "Driver" library, and every later call that needs the monitor (AddPort, EnumPorts)
// loads that library and asks its InitializeMonitorEx for the monitor's table. Drivers live under
// Print\Environments\<env>\Drivers (9x) or ...\Drivers\Version-<n> (NT), with the full paths of
// their files, which AddPrinterDriver copies into the version folder on the NT family.
#pragma once

#include "qp/spool.h"
#include "qp/types.h"

namespace qp {

inline constexpr const char* ENVIRONMENT_9X = "Windows 4.0";
inline constexpr const char* ENVIRONMENT_NT = "Windows NT x86";

// The key under HKLM that holds the installed monitors, one subkey each.
inline constexpr const char* SPOOL_MONITORS_KEY = "System\\CurrentControlSet\\Control\\Print\\Monitors";

struct MONITOR_INFO_1A {
    LPSTR pName;
};
struct MONITOR_INFO_2A {
    LPSTR pName;
    LPSTR pEnvironment;
    LPSTR pDLLName; // a file name found in the system folder, or a full path
};

struct DRIVER_INFO_2A {
    DWORD cVersion;
    LPSTR pName;
    LPSTR pEnvironment;
    LPSTR pDriverPath;
    LPSTR pDataFile;
    LPSTR pConfigFile;
};
struct DRIVER_INFO_3A {
    DWORD cVersion;
    LPSTR pName;
    LPSTR pEnvironment;
    LPSTR pDriverPath;
    LPSTR pDataFile;
    LPSTR pConfigFile;
    LPSTR pHelpFile;
    LPSTR pDependentFiles; // a multi-string: names separated by "\0", ended by "\0\0"
    LPSTR pMonitorName;
    LPSTR pDefaultDataType;
};

// The port monitor's function table, in the order of the 9x port-monitor interface. An empty
// slot makes the spooler's matching call fail with 50.
struct MONITOR {
    BOOL (*pfnEnumPorts)(LPSTR name, DWORD level, LPBYTE ports, DWORD size, LPDWORD needed, LPDWORD returned);
    BOOL (*pfnOpenPort)(LPSTR name, HANDLE* port);
    BOOL (*pfnOpenPortEx)(LPSTR portName, LPSTR printerName, HANDLE* port, MONITOR* monitor);
    BOOL (*pfnStartDocPort)(HANDLE port, LPSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo);
    BOOL (*pfnWritePort)(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD written);
    BOOL (*pfnReadPort)(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD read);
    BOOL (*pfnEndDocPort)(HANDLE port);
    BOOL (*pfnClosePort)(HANDLE port);
    BOOL (*pfnAddPort)(LPSTR name, HWND hwnd, LPSTR monitorName);
    BOOL (*pfnConfigurePort)(LPSTR name, HWND hwnd, LPSTR portName);
    BOOL (*pfnDeletePort)(LPSTR name, HWND hwnd, LPSTR portName);
    BOOL(*pfnGetPrinterDataFromPort)
    (HANDLE port, DWORD controlId, LPSTR valueName, LPSTR inBuffer, DWORD inSize, LPSTR outBuffer,
     DWORD outSize, LPDWORD returned);
    BOOL (*pfnSetPortTimeOuts)(HANDLE port, void* timeouts, DWORD reserved);
};
// A monitor library's entry: fills the table, TRUE; FALSE with its last error refuses.
extern "C" {
using InitializeMonitorExFn = BOOL (*)(LPSTR registryRoot, MONITOR* monitor);
}
inline constexpr const char* INITIALIZE_MONITOR_EX = "InitializeMonitorEx";

// Level 2 on the local server, for the machine's own environment (else 1805). The library must
// load (126) and its InitializeMonitorEx must accept (its last error); a monitor of that name
// gives 3006; a null record or name 87. Fault point "spool.AddMonitor" (after the checks).
QP_API BOOL AddMonitorA(LPSTR server, DWORD level, LPBYTE info);
// The monitor's AddPort slot with the owner window of its own port dialog; an unknown monitor
// gives 123, an empty slot 50, else the monitor's own answer.
QP_API BOOL AddPortA(LPSTR server, HWND hwnd, LPSTR monitorName);

// Level 1: the driver folder of the environment, <system>\spool\drivers\w32x86 (NT) or the
// system folder (9x); a null or empty environment is the machine's own, another unknown 1805.
QP_API BOOL GetPrinterDriverDirectoryA(LPSTR server, LPSTR environment, DWORD level, LPBYTE buffer,
                                       DWORD size, LPDWORD needed);
// Levels 2, 3 and 6 (NT family; qp/spooldrivers.h) on the local server. Each named file (driver, data,
// configuration, help, the dependent files) is a full path or a name in the driver folder and must exist
// (else 2); on the NT family they are copied into the version folder of cVersion. A driver of that name is
// replaced. A level-3 record's language monitor is recorded as named.
QP_API BOOL AddPrinterDriverA(LPSTR server, DWORD level, LPBYTE info);
// Levels 1, 2, 3 and 6 of the machine's own environment, in registry order; full paths.
QP_API BOOL EnumPrinterDriversA(LPSTR server, LPSTR environment, DWORD level, LPBYTE buffer, DWORD size,
                                LPDWORD needed, LPDWORD returned);

// "\\server\name": the server must share a printer of that share or printer name (else 1801);
// the connection is recorded under HKCU\Printers\Connections\,,server,printer (the printer's own
// name on the server) and OpenPrinter on "\\server\printer" then reaches the server's printer.
QP_API BOOL AddPrinterConnectionA(LPSTR name);

namespace spool {
// The ports an installed monitor reports (its EnumPorts at level 1), in the monitor's order;
// empty when the monitor does not load or reports none.
QP_API std::vector<std::string> MonitorPorts(std::string_view monitor);
// The installed monitors' names, in registry order.
QP_API std::vector<std::string> InstalledMonitors();
} // namespace spool

} // namespace qp
