// The restart the uninstaller offers at its end. The machine's restart layer takes the request;
// until a program may restart the machine itself, the request is traced for the log.
#include "usbsweep.h"

#include "qp/trace.h"

namespace usbsweep {

void RestartWindows() {
    qp::OutputDebugStringA(" Restart of Windows requested\n");
}

} // namespace usbsweep
