// The despooler: ready jobs go from their queues to their printers' ports, and installed printer
// drivers are registered from a list. There is no spooler process: Pump runs in the caller
// (Qspooler despool, tests), so what reaches a port is deterministic.
#pragma once

#include "qp/types.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace qp::spool {

// Sends every complete job of the local printers that are not paused to its printer's port, in
// queue order, and returns how many went. A job sent is removed (kept as printed when the
// printer keeps printed jobs); a job that cannot be sent gets the error bit and stays queued.
// Ports: "FILE:" writes the document's output file, or output.prn in the job's capture folder
// (qp::print::CaptureFolder); a port added to the local port monitor that names a file (no
// device, no colon) takes the jobs one after the other in a file of the system folder, as a
// printer takes them; a port that an installed monitor lists (the USB ports) goes through that
// monitor's table; device ports (LPTn:, COMn:) are not served yet: the job fails with 50.
QP_API std::size_t Pump();

// The host path of the spooler's log, spool/spooler.log under the machine root: one line for
// every job Pump sent or failed to send.
QP_API std::filesystem::path LogFile();

// Registers printer drivers from a list file, one a line, "<name>|<driver library>|<data file>"
// (Windows paths; "#" starts a comment), under this family's environment, replacing a driver of
// that name. Each registration is appended to *log; false with *error at the first bad line.
QP_API bool InstallPrinterDrivers(const std::filesystem::path& list, std::vector<std::string>* log,
                                  std::string* error);

} // namespace qp::spool
