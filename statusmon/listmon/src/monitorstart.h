// The start of the status monitor for one printer of the list: the port as the monitor is to
// name it (an alias for a long port name or a port of another maker's monitor) and its command
// line "<path> <port>;<driver model>;<printer>;".
#pragma once

#include "qp/types.h"

#include <string>
#include <string_view>

namespace listora {

// The port's key under a monitor of HKLM "...\Control\Print\Monitors\<monitor>\Ports".
bool IsThirdPartyMonitorPort(std::string_view port);
// The port field of the command line.
std::string MonitorPortField(std::string_view port);
std::string MonitorCommandLine(std::string_view program, std::string_view portField,
                               std::string_view driverModel, std::string_view printer);

struct MonitorRequest {
    std::string driverModel;
    std::string printer;
    std::string port;
};

// Starts it; a missing program is told once by the guarded box owned by `owner`. False when
// nothing was started.
bool StartMonitorForPrinter(const MonitorRequest& request, std::string_view programFile, qp::HWND owner,
                            const std::string& caption, const std::string& missingText);

} // namespace listora
