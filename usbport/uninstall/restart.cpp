// The restart the uninstaller offers at its end, asked of the machine as a Windows program asks:
// the machine's restart layer records the request and restarts when the machine lets programs
// restart it.
#include "usbsweep.h"

#include "qp/restart.h"

namespace usbsweep {

void RestartWindows() {
    qp::ExitWindowsEx(qp::EWX_REBOOT, 0);
}

} // namespace usbsweep
