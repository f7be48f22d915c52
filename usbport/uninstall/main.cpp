// Usbsweep: removes the USB port kit. Exit code 0 when the removal ran, 5 when the user
// cancelled it or a connected printer refused it.
#include "usbsweep.h"

int main() {
    return usbsweep::UninstallUsbDriver(usbsweep::kDriverFile, usbsweep::kMonitorName) ? 0 : 5;
}
