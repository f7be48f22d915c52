// The Plug and Play manager of a kernel model: a USB function that arrives on the bus gets its
// devnode, its function driver is found the way the machine's family finds it and started on
// the device's stack; a function that leaves is removed in the family's order.
//
// Finding the driver. 9x: the instance key's `Driver` names a driver key whose `NTMPDriver`
// value is the driver file ("Vornppa.sys"), looked up in the system folder, then in
// SYSTEM32\DRIVERS of the Windows folder (the loader maps "X.sys" to X.so). NT: the instance's
// `Service` names HKLM\SYSTEM\CurrentControlSet\Services\<Service>, whose `ImagePath` (relative
// to the Windows folder, "\SystemRoot\" allowed) is the file, else System32\DRIVERS\<Service>.sys.
// Only a bare file name is taken from `NTMPDriver`. A driver module is loaded and its
// DriverEntry run once per manager; every device it drives gets AddDevice and START.
//
// Leaving. 9x: the devnode leaves (its enumerator hears CONFIG_REMOVE) and IRP_MN_REMOVE_DEVICE
// goes down at once. NT: IRP_MN_SURPRISE_REMOVAL at once, IRP_MN_REMOVE_DEVICE (and the devnode's
// present part) once the last user handle on the stack has closed.
#pragma once

#include "qp/kernel.h"
#include "qp/usb.h"

#include <memory>
#include <string>
#include <vector>

namespace qp::pnp {

// The parent of every device of the simulated bus.
inline constexpr std::string_view kRootHubInstance = "USB\\ROOT_HUB\\0000";

// The instance id the bus's device on `port` gets: USB\VID_vvvv&PID_pppp\5&QPBUS&0&<port>.
QP_API std::string UsbInstanceId(std::uint16_t vendor, std::uint16_t product, int port);

// Constructed before the bus it listens to and destroyed after it (the bus's destructor still
// reports departures); set it with Bus::SetListener.
class QP_API Manager final : public usb::BusListener {
public:
    explicit Manager(km::Kernel& kernel);
    ~Manager() override;
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    void Arrived(km::DEVICE_OBJECT* physicalDevice, const usb::UsbFunction& function, int port) override;
    void Departing(km::DEVICE_OBJECT* physicalDevice, bool final) override;

    // The devnode instance id of a plugged device; empty when unknown.
    std::string InstanceOf(km::DEVICE_OBJECT* physicalDevice) const;
    // How the arrival ended: STATUS_SUCCESS once started; STATUS_NO_SUCH_DEVICE when the node
    // names no driver; STATUS_OBJECT_NAME_NOT_FOUND when the file or DriverEntry is missing;
    // otherwise the failing status of DriverEntry, AddDevice or START.
    NTSTATUS ArrivalStatus(km::DEVICE_OBJECT* physicalDevice) const;
    // The Windows paths of the driver modules loaded so far, in load order.
    std::vector<std::string> LoadedDrivers() const;
    // Waits until no removal is put off; false when `milliseconds` ran out first.
    bool WaitRemovals(unsigned milliseconds) const;

    struct State;

private:
    std::unique_ptr<State> m_State;
};

} // namespace qp::pnp
