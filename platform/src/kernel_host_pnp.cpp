/*
 * Gives a USB device arriving on the bus its device-tree node before the manager hears of it. On
 * Windows 9x the node points to a driver key, found among the installed USB driver nodes or copied
 * from one; on Windows 2000 and later a printer-class device gets the system's printing service
 * unless it brings its own driver. A device whose node already names its driver or service is left
 * alone. The arrival is passed on in every case, even when no node was written.
 */
#include "kernel_host_pnp.h"

#include "qp/devtree.h"
#include "qp/error.h"
#include "qp/registry.h"
#include "qp/runtime.h"
#include "qp/usbprint.h"
#include "qp/version.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace qp::km {
namespace {

constexpr std::string_view kUsbClass = "USB";
constexpr std::size_t kVendorOffset = 8;
constexpr std::size_t kProductOffset = 10;
constexpr std::size_t kClassOffset = 5; // in an interface descriptor
constexpr std::uint8_t kPrinterClass = 7;
// What a driver node's install leaves; the driver writes the rest once it numbered the port.
constexpr const char* kInstallValues[] = {"NTMPDriver", "Orlamede",   "Device",       "Instance",
                                          "ID",         "DeviceDesc", "ProviderName", "Mfg"};

// USB descriptors are little-endian: bytes 34 12 read as 0x1234. A descriptor too short for the
// field gives 0.
std::uint16_t Word(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return at + 1 < bytes.size() ? static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8) : 0;
}

std::vector<std::string> DriverNodes() {
    std::vector<std::string> names;
    HKEY key = nullptr;
    const std::string root = devtree::ClassRoot() + "\\" + std::string(kUsbClass);
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, root.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    char name[256];
    for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i)
        names.push_back(std::string(kUsbClass) + "\\" + name);
    RegCloseKey(key);
    return names;
}

std::string Value(const std::string& driver, const char* name) {
    return RegReadString(HKEY_LOCAL_MACHINE, devtree::DriverKeyPath(driver), name);
}

// The class of the configuration's first interface; 0 when it has none.
std::uint8_t FirstInterfaceClass(const std::vector<std::uint8_t>& config) {
    // Each descriptor starts with its own length, which is the step to the next one. A zero length
    // would loop forever, so it ends the walk, and the size test keeps the type and class reads
    // inside the buffer.
    for (std::size_t at = 0; at + sizeof(USB_INTERFACE_DESCRIPTOR) <= config.size() && config[at] != 0;
         at += config[at])
        if (config[at + 1] == USB_INTERFACE_DESCRIPTOR_TYPE)
            return config[at + kClassOffset];
    return 0;
}

void AddRootHub() {
    // Makes repeated calls harmless: the hub is added once and later devices share it.
    if (devtree::Locate(pnp::kRootHubInstance))
        return;
    devtree::DevNode hub;
    hub.instanceId = pnp::kRootHubInstance;
    hub.className = std::string(kUsbClass);
    devtree::Add(hub);
}

// The driver node the new instance gets, empty when the kit knows no such device.
std::string InstallDriverNode(const std::string& hardware, const std::string& deviceKey) {
    std::string model;
    for (const std::string& driver : DriverNodes()) {
        // Only nodes with an NTMPDriver value and this hardware ID count.
        if (Value(driver, "NTMPDriver").empty() || !EqualNoCase(Value(driver, "ID"), hardware))
            continue;
        const std::string owner = Value(driver, "DeviceKey");
        // A node without an owner, or one already owned by this device, is used as it stands.
        // Nodes owned by other devices serve only as a model, the first match being kept.
        if (owner.empty() || EqualNoCase(owner, deviceKey))
            return driver;
        if (model.empty())
            model = driver;
    }
    if (model.empty())
        return {};
    // A second device of the same model gets a key of its own with the install values copied.
    // DeviceKey isn't among them, so the copy doesn't inherit the other device's ownership.
    std::vector<std::pair<std::string, std::string>> values;
    for (const char* name : kInstallValues)
        if (std::string value = Value(model, name); !value.empty())
            values.emplace_back(name, std::move(value));
    return devtree::CreateDriverKey(kUsbClass, values);
}

} // namespace

void InstallingListener::Arrived(DEVICE_OBJECT* physicalDevice, const usb::UsbFunction& function, int port) {
    const auto device = function.DeviceDescriptor();
    const std::uint16_t vendor = Word(device, kVendorOffset), product = Word(device, kProductOffset);
    const std::string instance = pnp::UsbInstanceId(vendor, product, port);
    const auto known = devtree::Read(instance);
    // Windows 98 finds the driver through the node; the NT family's services are installed apart.
    if (IsWin9x() && (!known || known->driver.empty())) {
        char hardware[32];
        std::snprintf(hardware, sizeof hardware, "VID_%04X&PID_%04X", vendor, product);
        // The last part of the instance ID is what a driver node's DeviceKey is compared with, so
        // a known device finds its own node again.
        const std::string deviceKey = instance.substr(instance.rfind('\\') + 1);
        if (std::string driver = InstallDriverNode(hardware, deviceKey); !driver.empty()) {
            AddRootHub();
            devtree::DevNode node;
            node.instanceId = instance;
            node.parent = pnp::kRootHubInstance;
            node.className = std::string(kUsbClass);
            node.driver = std::move(driver);
            node.present = false;
            devtree::Add(node);
        }
    }
    // Windows 2000 and XP install their own printing driver on a printer-class device.
    const bool printingDriver = IsWin2000OrLater() && !m_OwnDriver &&
                                FirstInterfaceClass(function.ConfigurationDescriptor()) == kPrinterClass;
    // Cannot follow the Windows 9x branch in the same call, so the earlier reading of known still
    // holds.
    if (printingDriver && (!known || known->service.empty())) {
        AddRootHub();
        devtree::DevNode node;
        node.instanceId = instance;
        node.parent = pnp::kRootHubInstance;
        node.className = std::string(kUsbClass);
        node.service = std::string(usbprint::kService);
        node.present = false;
        devtree::Add(node);
    }
    // Comes last so that the node is already in the tree when the manager handles the device.
    m_Manager.Arrived(physicalDevice, function, port);
}

// Only forwards; nodes written on arrival aren't removed here.
void InstallingListener::Departing(DEVICE_OBJECT* physicalDevice, bool final) {
    m_Manager.Departing(physicalDevice, final);
}

} // namespace qp::km
