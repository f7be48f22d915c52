// The removal side of the spooler that a driver uninstaller needs: printers, connections and
// port monitors. Printer drivers and print processors go through qp/spooldrivers.h and
// qp/spoolsetup.h.
#pragma once

#include "qp/types.h"

namespace qp {

inline constexpr DWORD ERROR_UNKNOWN_PRINT_MONITOR = 3000;
inline constexpr DWORD ERROR_PRINT_MONITOR_IN_USE = 3008;

// A local printer's handle opened with administer access (else 5; a connection's handle 50): the
// printer goes with its queued jobs and their spool files. Fault point "spool.DeletePrinter".
QP_API BOOL DeletePrinter(HANDLE printer);
// "\\server\printer" as AddPrinterConnection recorded it (server and printer without regard to
// case); 1801 when this user has no such connection. Fault point "spool.DeletePrinterConnection".
QP_API BOOL DeletePrinterConnectionA(LPSTR name);
// On the local server and the machine's own environment (else 50 or 1805): 3000 for a monitor
// that is not installed, 3008 while a printer prints to one of its ports. Fault point
// "spool.DeleteMonitor".
QP_API BOOL DeleteMonitorA(LPSTR server, LPSTR environment, LPSTR monitorName);

} // namespace qp
