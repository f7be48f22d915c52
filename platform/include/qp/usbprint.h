// USB printing on Windows 2000 and XP. Three pieces meet over the device tree:
//  - the USB printing driver (service "usbprint", in the kernel host) drives a plugged printer's
//    USB device; it gives the printer a devnode of its own below that device,
//    "USBPRINT\<id>\<the device's instance part>", whose hardware ids are "USBPRINT\<id>" and
//    "<id>" (the Plug-and-Play identifier of its IEEE 1284 device id), and a numbered port,
//    "USB001" upwards, in the devnode's PortName; user mode reaches the port as "\\.\USB001";
//  - the spooler's USB port monitor ("USB Monitor", usbmon.dll) lists those ports and writes jobs
//    to them;
//  - the printer class installer makes the printer on the port once its devnode takes a driver.
// A devnode whose device has left keeps its port, so a printer plugged again finds its queue.
#pragma once

#include "qp/types.h"

#include <string>
#include <string_view>
#include <vector>

namespace qp::usbprint {

inline constexpr std::string_view kEnumerator = "USBPRINT";
inline constexpr std::string_view kService = "usbprint";
inline constexpr std::string_view kMonitorName = "USB Monitor";
inline constexpr std::string_view kMonitorLibrary = "usbmon.dll";
inline constexpr std::string_view kPortDescription = "Virtual printer port for USB";
inline constexpr std::string_view kPortBase = "USB";
// Ports run from USB001 to USB999.
inline constexpr DWORD kMaxPortNumber = 999;

// "USB001" for 1; empty outside 1..kMaxPortNumber.
QP_API std::string PortName(DWORD number);
// 1 for "USB001" (any case); 0 for anything else.
QP_API DWORD PortNumber(std::string_view port);
// "\\.\USB001": the port's device as user mode opens it.
QP_API std::string DevicePath(std::string_view port);

struct Port {
    std::string name;     // "USB001"
    std::string instance; // the printer's devnode
    bool present = false; // its device is plugged
};
// The ports of every USBPRINT devnode, present or not, by port number.
QP_API std::vector<Port> Ports();
// The lowest port number no USBPRINT devnode holds; 0 when all are taken.
QP_API DWORD FreePortNumber();

} // namespace qp::usbprint
