// The kernel host's simulated USB bus and its scripted printers.
#include "kernel_host_usb.h"

namespace qp::km {

struct UsbRack::State {
    State(Kernel& kernel, DriverShelf& shelf) : bus(kernel), drivers(shelf) {}
    usb::Bus bus;
    DriverShelf& drivers;
};

UsbRack::UsbRack(Kernel& kernel, DriverShelf& drivers) : m_State(std::make_unique<State>(kernel, drivers)) {}
UsbRack::~UsbRack() = default;

void UsbRack::AddVerbs(ControlVerbs&) {}

} // namespace qp::km
