// The kernel host's USB side: the simulated bus and the printers plugged into it from their
// scripts ($ROOT/kernel/usb/<name>.ini), with the control verbs that plug, unplug and drive them.
#pragma once

#include "kernel_host.h"

#include "qp/usb.h"

namespace qp::km {

class UsbRack {
public:
    UsbRack(Kernel& kernel, DriverShelf& drivers);
    // Unplugs every printer, then the bus goes.
    ~UsbRack();
    UsbRack(const UsbRack&) = delete;
    UsbRack& operator=(const UsbRack&) = delete;

    void AddVerbs(ControlVerbs& verbs);

    struct State;

private:
    std::unique_ptr<State> m_State;
};

} // namespace qp::km
