// The kernel host's Plug and Play side: a printer arriving on the simulated bus meets the device
// installer first, then the PnP manager (qp/pnp.h), which gives it its devnode and finds and
// starts its function driver the way the machine's family does.
//
// The installer stands in for the setup step that runs when Windows 98 first sees a device: a
// new instance whose devnode names no driver yet gets a driver node of the USB class whose `ID`
// is the device's "VID_vvvv&PID_pppp". A node no device has claimed (no `DeviceKey`) is taken as
// it is; when every matching node belongs to another instance, the instance gets a copy of the
// first one's install values, as a second printer of one model gets its own node. A device
// instance the tree already knows keeps the driver it has.
//
// On Windows 2000 and XP a new printer-class instance (first interface class 7) gets the
// system's printing driver: service "usbprint", class "USB". A node that names a service keeps
// it; a device plugged with a driver of its own (its script names one) gets none.
#pragma once

#include "qp/pnp.h"
#include "qp/usb.h"

namespace qp::km {

class InstallingListener final : public usb::BusListener {
public:
    explicit InstallingListener(Kernel& kernel) : m_Manager(kernel) {}

    void Arrived(DEVICE_OBJECT* physicalDevice, const usb::UsbFunction& function, int port) override;
    void Departing(DEVICE_OBJECT* physicalDevice, bool final) override;

    const pnp::Manager& Manager() const { return m_Manager; }
    // Whether the next arrival brings its own function driver.
    void SetOwnDriver(bool own) { m_OwnDriver = own; }

private:
    pnp::Manager m_Manager;
    bool m_OwnDriver = false;
};

} // namespace qp::km
