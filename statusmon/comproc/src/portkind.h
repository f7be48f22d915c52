// What kind of port a name is, from the name and from the machine's registry: parallel, IrDA,
// USB, IEEE 1394, a port of another registered monitor, "LPT-USB", or not watched at all; and
// the printers the spooler keeps for a port.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace linkora {

enum PortKind : int {
    kPortUnwatched = 0,
    kPortParallel = 1,
    kPortIrDA = 2,
    kPortUsb = 3,
    kPortIeee1394 = 5,
    kPortOtherMonitor = 6,
    kPortLptUsb = -1,
};

// The kind by name; `hint` changes only how an "LPTn:" name is taken (see the rows in the .cpp).
int ClassifyPort(std::string_view port, int hint);
// A present device of class Ports with this port name whose port driver is ircomm.vxd.
bool IsIrCommPort(std::string_view port);
// The port belongs to a monitor listed under the WQR or the print server's key; the monitor's
// "Driver" file name when it does.
std::optional<std::string> WqrPortMonitor(std::string_view port);
std::optional<std::string> PrintServerPortMonitor(std::string_view port);
// Kind 6 first, then by name.
int SelectPortKind(std::string_view port);
// "USBPRN" followed by two figures.
bool IsUsbPortName(std::string_view port);
// Kind 6 ports and names longer than 8 characters are published under an alias.
bool UsesPortAlias(int kind, std::string_view port);

// The first printer on the port whose driver file begins "QVPDRV".
std::optional<std::string> FindFamilyPrinterOnPort(std::string_view port);
// -1 when the printer has no key, 1 when its Attributes have the bidirectional bit, else 0.
int PrinterBidiEnabled(std::string_view printer);
// The printer still has its key under Print\Printers.
bool PrinterExists(std::string_view printer);

} // namespace linkora
