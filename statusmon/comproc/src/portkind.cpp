// Port classification. The IrDA test walks the devices present (HKEY_DYN_DATA) to their
// hardware keys; the other-monitor test walks the monitors that the WQR and print-server keys
// name to their port lists.
#include "portkind.h"

#include "qp/regkey.h"

#include "statusmon/names.h"

#include "qp/runtime.h"

#include <algorithm>

namespace linkora {

using namespace qp;

namespace {

constexpr std::string_view kDevicesPresent = "Config Manager\\Enum";
constexpr std::string_view kPortsClass = "Ports";
constexpr std::string_view kIrCommDriver = "ircomm.vxd";
constexpr std::string_view kServiceClasses = "System\\CurrentControlSet\\Services\\Class\\";
constexpr std::string_view kMonitors = "System\\CurrentControlSet\\Control\\Print\\Monitors\\";
constexpr std::string_view kPrinters = "System\\CurrentControlSet\\Control\\Print\\Printers";
constexpr std::string_view kDrivers9x =
    "System\\CurrentControlSet\\Control\\Print\\Environments\\Windows 4.0\\Drivers\\";
constexpr std::string_view kWqrKey = "Software\\WQR";
constexpr std::string_view kPrintServerKey = "Software\\Mervan\\HX Print Server";
constexpr std::string_view kFamilyDriverPrefix = "QVPDRV";
// The spooler's PRINTER_ATTRIBUTE_ENABLE_BIDI bit.
constexpr DWORD kBidiAttribute = 0x800;
constexpr std::size_t kHardwareKeyLimit = 254;
constexpr std::size_t kDosPortLength = 5;   // "LPT1:"
constexpr std::size_t kAliasFreeLength = 8; // longer names use an alias
constexpr std::size_t kUsbLongerThan = 7;   // "USBPRN" + two figures
constexpr std::size_t kIeeeLongerThan = 11; // "MVHX1394_" + three figures
constexpr std::string_view kUsbPrefix = "USBPRN";
constexpr std::string_view kIeeePrefix = "MVHX1394_";
constexpr std::string_view kLptUsbPrefix = "LPT-USB";

bool Figures(std::string_view text) {
    // The empty test is needed because all_of is true for an empty range.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// "LPTn:" or "COMn:" of exactly five characters.
bool IsDosPort(std::string_view port, std::string_view prefix) {
    // The length is tested first, which keeps port[4] in range.
    return port.size() == kDosPortLength && StartsNoCase(port, prefix) && port[4] == ':';
}

// The subkey names under listKey are taken as monitor names, and the first whose Print\Monitors
// entry has this port under Ports wins. A monitor without a "Driver" value gives an empty string,
// which still means found, so callers must test for a value and not for text.
std::optional<std::string> MonitorOfPort(std::string_view listKey, std::string_view port) {
    RegKey monitors = RegKey::Open(HKEY_LOCAL_MACHINE, listKey);
    for (DWORD i = 0; monitors; ++i) {
        const auto monitor = monitors.SubKey(i);
        if (!monitor)
            break;
        const std::string monitorKey = std::string(kMonitors) + *monitor;
        if (RegKey::Open(HKEY_LOCAL_MACHINE, monitorKey + "\\Ports\\" + std::string(port)))
            return RegKey::Open(HKEY_LOCAL_MACHINE, monitorKey).String("Driver").value_or("");
    }
    return std::nullopt;
}

} // namespace

bool IsIrCommPort(std::string_view port) {
    RegKey present = RegKey::Open(HKEY_DYN_DATA, kDevicesPresent);
    for (DWORD i = 0; present; ++i) {
        const auto device = present.SubKey(i);
        if (!device)
            break;
        // Each present device leads to its Enum key through this value; a device without it is
        // passed over.
        const auto hardware = RegKey::Open(present.get(), *device).String("HardWareKey", kHardwareKeyLimit);
        if (!hardware)
            continue;
        RegKey enumKey = RegKey::Open(HKEY_LOCAL_MACHINE, "Enum\\" + *hardware);
        // PortName is compared with a colon added, so a stored "LPT3" matches the port "LPT3:".
        if (!EqualNoCase(enumKey.String("Class").value_or(""), kPortsClass) ||
            !EqualNoCase(enumKey.String("PortName").value_or("") + ":", port))
            continue;
        // "Driver" names a subkey of the service classes, and PortDriver there decides. A device
        // that matches the port but has another driver does not end the search.
        const auto driver = enumKey.String("Driver");
        if (driver && EqualNoCase(RegKey::Open(HKEY_LOCAL_MACHINE, std::string(kServiceClasses) + *driver)
                                      .String("PortDriver")
                                      .value_or(""),
                                  kIrCommDriver))
            return true;
    }
    return false;
}

// For "LPT1:", the parallel hint answers at once without walking the registry. The IrDA hint gives
// kPortIrDA or kPortUnwatched, never parallel. Any other hint gives IrDA if the device is found,
// else parallel. COM names ignore the hint and are watched only as IrDA.
int ClassifyPort(std::string_view port, int hint) {
    if (IsDosPort(port, "LPT")) {
        if (hint == kPortParallel)
            return kPortParallel;
        const bool irda = IsIrCommPort(port);
        if (hint == kPortIrDA)
            return irda ? kPortIrDA : kPortUnwatched;
        return irda ? kPortIrDA : kPortParallel;
    }
    if (IsDosPort(port, "COM"))
        return IsIrCommPort(port) ? kPortIrDA : kPortUnwatched;
    if (IsUsbPortName(port))
        return kPortUsb;
    if (port.size() > kUsbLongerThan && StartsNoCase(port, kLptUsbPrefix))
        return kPortLptUsb;
    if (port.size() > kIeeeLongerThan && StartsNoCase(port, kIeeePrefix)) {
        // The length test leaves at least three characters after the nine of the prefix.
        // "MVHX1394_001" passes, "MVHX1394_000" is refused, and "MVHX1394_12", with eleven
        // characters, never gets here.
        const std::string_view number = port.substr(kIeeePrefix.size(), 3);
        if (Figures(number) && number.size() == 3 && number != "000")
            return kPortIeee1394;
    }
    return kPortUnwatched;
}

bool IsUsbPortName(std::string_view port) {
    // "USBPRN01" has eight characters and passes; "USBPRN1" has seven and fails. Only the two
    // characters after the prefix must be figures.
    return port.size() > kUsbLongerThan && StartsNoCase(port, kUsbPrefix) &&
           Figures(port.substr(kUsbPrefix.size(), 2)) && port.substr(kUsbPrefix.size(), 2).size() == 2;
}

std::optional<std::string> WqrPortMonitor(std::string_view port) {
    return MonitorOfPort(kWqrKey, port);
}

std::optional<std::string> PrintServerPortMonitor(std::string_view port) {
    return MonitorOfPort(kPrintServerKey, port);
}

// The monitor lists are asked before the name, so a port named "USBPRN01" that a listed monitor
// owns is kPortOtherMonitor and not kPortUsb.
int SelectPortKind(std::string_view port) {
    if (WqrPortMonitor(port) || PrintServerPortMonitor(port))
        return kPortOtherMonitor;
    return ClassifyPort(port, kPortUnwatched);
}

bool UsesPortAlias(int kind, std::string_view port) {
    // "USBPRN01", at exactly eight characters, keeps its own name; "MVHX1394_001", at twelve,
    // takes an alias. Kind 6 takes one at any length.
    return kind == kPortOtherMonitor || port.size() > kAliasFreeLength;
}

// Goes from printer to driver name to the driver's file name in the Windows 4.0 environment. Port
// and file prefix are compared with case, unlike the port tests above. A printer with a missing
// value is skipped and the search goes on.
std::optional<std::string> FindFamilyPrinterOnPort(std::string_view port) {
    RegKey printers = RegKey::Open(HKEY_LOCAL_MACHINE, kPrinters);
    for (DWORD i = 0; printers; ++i) {
        const auto printer = printers.SubKey(i);
        if (!printer)
            break;
        RegKey key = RegKey::Open(printers.get(), *printer);
        if (key.String("Port").value_or("") != port)
            continue;
        const auto driver = key.String("Printer Driver");
        if (!driver)
            continue;
        const std::string file =
            RegKey::Open(HKEY_LOCAL_MACHINE, std::string(kDrivers9x) + *driver).String("Driver").value_or("");
        if (file.compare(0, kFamilyDriverPrefix.size(), kFamilyDriverPrefix) == 0)
            return printer;
    }
    return std::nullopt;
}

int PrinterBidiEnabled(std::string_view printer) {
    // The name is joined into a registry path, so it must pass IsPlainName first; a refused name
    // gives the same -1 as a missing key.
    if (!statusmon::IsPlainName(printer))
        return -1;
    RegKey key = RegKey::Open(HKEY_LOCAL_MACHINE, std::string(kPrinters) + "\\" + std::string(printer));
    if (!key)
        return -1;
    // A printer key without Attributes counts as not bidirectional, so the answer is 0 and not -1.
    return (key.Dword("Attributes").value_or(0) & kBidiAttribute) ? 1 : 0;
}

bool PrinterExists(std::string_view printer) {
    // A name that IsPlainName refuses is reported as absent without opening the registry.
    return statusmon::IsPlainName(printer) &&
           static_cast<bool>(
               RegKey::Open(HKEY_LOCAL_MACHINE, std::string(kPrinters) + "\\" + std::string(printer)));
}

} // namespace linkora
