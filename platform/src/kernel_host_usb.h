// The kernel host's USB side: the simulated bus and the printers plugged into it from their
// scripts ($ROOT/kernel/usb/<name>.ini, see qp/kernelhost.h), with the control verbs that plug,
// unplug and drive them.
#pragma once

#include "kernel_host.h"

#include "qp/usb.h"

#include <optional>

namespace qp::km {

struct PrinterScript {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::string deviceId;
    std::optional<std::uint8_t> status;
    std::optional<std::pair<std::uint8_t, std::uint8_t>> portModes; // supported, current
    std::string driver;
    // A responder plug-in (qp/portsim.h) that answers each bulk OUT block, and its argument.
    std::string responder;
    std::string responderArgument;
    std::vector<usb::PrinterModel::OutStep> out;
    std::vector<std::string> in;
};

// False with *error naming the line at fault.
bool ParsePrinterScript(std::string_view text, PrinterScript& script, std::string& error);
// One [Out] step ("accept", "short 100", "fail 0xC0000030", "hold"), also the "usb fault" words.
bool ParseOutStep(std::string_view text, usb::PrinterModel::OutStep& step, std::string& error);

class UsbRack {
public:
    UsbRack(Kernel& kernel, DriverShelf& drivers);
    // Unplugs every printer, then the bus goes.
    ~UsbRack();
    UsbRack(const UsbRack&) = delete;
    UsbRack& operator=(const UsbRack&) = delete;

    // Adds "usb". Control commands run one at a time, so the rack needs no lock of its own.
    void AddVerbs(ControlVerbs& verbs);

    struct State;

private:
    std::unique_ptr<State> m_State;
};

} // namespace qp::km
