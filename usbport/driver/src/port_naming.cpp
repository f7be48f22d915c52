// AddDevice: the printer's port name, its port key under "SOFTWARE\Orlamede\USB\TMQX\" (volatile,
// rebuilt from the driver nodes at the first arrival after the driver loads), the port device
// object with its \DosDevices link (re-used when a removal still waits for its owner's close),
// and the connected bit of `VornStatus`.
//
// Every name that comes from a registry value and becomes a key or device name is checked to
// stay one key below its parent, so a value such as "..\x" never reaches another part of the
// registry or the object namespace.
#include "port_registry.h"
#include "vornppa.h"

#include "qp/runtime.h"

#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace vornppa {
namespace {

constexpr std::u16string_view kUsbClass = u"System\\CurrentControlSet\\Services\\Class\\USB";
constexpr std::u16string_view kEnumUsb = u"Enum\\USB\\";
constexpr std::u16string_view kTmqxChain[] = {u"SOFTWARE", u"Orlamede", u"USB", u"TMQX"};
constexpr std::u16string_view kTmqxRoot = u"SOFTWARE\\Orlamede\\USB\\TMQX";
constexpr std::u16string_view kRecentPorts =
    u"\\Registry\\User\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\PrnPortsMRU";
constexpr std::u16string_view kDevicePrefix = u"\\Device\\";
constexpr std::u16string_view kLinkPrefix = u"\\DosDevices\\";
constexpr std::u16string_view kVornStatus = u"VornStatus";
constexpr ULONG kConnected = 0x1;
constexpr unsigned kMaxPortNumber = 9999;
constexpr ULONG kPoolTag = 0x4D414E56; // "VNAM" in a pool dump

struct DeviceAssignmentNode {
    std::u16string classValue;
    std::u16string deviceKey;
    std::u16string driverPath;
    std::u16string friendlyName;
};

// The instance below "Enum\USB\<id>" whose "Driver" is `wanted`. While the port table is built
// (no device key), every instance visited loses its connected bit: only printers that really
// arrive set it again.
std::u16string GetInstallNodeKey(const std::optional<std::u16string>& id, const RegKey* deviceKey,
                                 const std::optional<std::u16string>& wanted) {
    if (!id || !wanted || !IsKeyName(*id))
        return {};
    const RegKey type = RegKey::Open(std::u16string(kEnumUsb) + *id);
    if (!type)
        return {};
    for (const std::u16string& name : type.Subkeys()) {
        const RegKey instance = RegKey::OpenBelow(type, name);
        if (!instance)
            continue;
        if (deviceKey == nullptr) {
            if (const auto status = instance.Dword(kVornStatus))
                instance.SetDword(kVornStatus, *status & ~kConnected);
        }
        const auto driver = instance.String(u"Driver");
        if (driver && EqualNoCase(*driver, *wanted))
            return name;
    }
    return {};
}

// Creates the chain of the TMQX root step by step (volatile where it is new) and, for an entry,
// its port key with its values. The TMQX root itself when no entry is given.
RegKey CreateDeviceAssignmentNode(const DeviceAssignmentNode* entry) {
    RegKey key = RegKey::Open(u"\\Registry\\Machine");
    for (std::u16string_view step : kTmqxChain) {
        if (!key)
            return key;
        key = RegKey::CreateBelow(key, step, true);
    }
    if (entry == nullptr || !key)
        return key;
    RegKey port = RegKey::CreateBelow(key, entry->friendlyName, true);
    if (!port)
        return port;
    port.SetString(u"Class", entry->classValue);
    port.SetString(u"DriverPath", entry->driverPath);
    if (!entry->deviceKey.empty())
        port.SetString(u"DeviceKey", entry->deviceKey);
    return port;
}

RegKey FindDeviceAssignmentNode() {
    if (RegKey root = RegKey::Open(kTmqxRoot))
        return root;
    return CreateDeviceAssignmentNode(nullptr);
}

NTSTATUS BuildDeviceInstallTree() {
    if (RegKey old = RegKey::Open(kTmqxRoot))
        old.DeleteTree();
    std::vector<DeviceAssignmentNode> table;
    if (const RegKey usbClass = RegKey::Open(kUsbClass)) {
        for (const std::u16string& name : usbClass.Subkeys()) {
            const RegKey node = RegKey::OpenBelow(usbClass, name);
            const auto classValue = node.String(u"Orlamede");
            const auto friendly = node.String(u"FriendlyName");
            if (!classValue || !friendly || !IsKeyName(*friendly))
                continue;
            const std::u16string deviceKey =
                GetInstallNodeKey(node.String(u"ID"), nullptr, node.String(u"Driver"));
            // A node whose printer instance is gone gets no port key; the others still do.
            if (deviceKey.empty())
                continue;
            table.push_back(
                {*classValue, deviceKey, std::u16string(kClassRoot) + u"USB\\" + name, *friendly});
        }
    }
    for (const DeviceAssignmentNode& entry : table) {
        if (!CreateDeviceAssignmentNode(&entry))
            return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

std::u16string NumberedName(std::u16string_view base, unsigned n) {
    std::u16string name(base);
    if (n < 10)
        name += u'0';
    for (char c : std::to_string(n))
        name += static_cast<char16_t>(c);
    return name;
}

// A port key is free when it does not exist, or when it is stale: no "DriverPath", or one that
// names a driver node that is gone or has no "FriendlyName".
bool IsStale(const RegKey& port) {
    const auto driverPath = port.String(u"DriverPath");
    if (!driverPath || !IsKeyPath(*driverPath))
        return true;
    const RegKey node = RegKey::Open(*driverPath);
    return !node || !node.String(u"FriendlyName");
}

std::optional<std::u16string> FindNextFriendlyNameSuffixByEnumeration(const RegKey& root,
                                                                      const RegKey& driverNode,
                                                                      std::u16string_view driverPath,
                                                                      std::u16string_view deviceKeyName) {
    const auto base = driverNode.String(u"Device");
    const auto classValue = driverNode.String(u"Orlamede");
    if (!base || !classValue || base->empty())
        return std::nullopt;
    for (unsigned n = 1; n <= kMaxPortNumber; ++n) {
        const std::u16string candidate = NumberedName(*base, n);
        if (!IsKeyName(candidate))
            return std::nullopt;
        RegKey port = RegKey::OpenBelow(root, candidate);
        if (port && !IsStale(port))
            continue;
        if (!port)
            port = RegKey::CreateBelow(root, candidate, true);
        if (!port)
            return std::nullopt;
        port.SetString(u"Class", *classValue);
        port.SetString(u"DriverPath", driverPath);
        if (!deviceKeyName.empty())
            port.SetString(u"DeviceKey", deviceKeyName);
        return candidate;
    }
    return std::nullopt;
}

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Drops the port from the shell's list of recent printer ports.
void CleanRecentPorts(std::u16string_view portName) {
    const RegKey recent = RegKey::Open(kRecentPorts);
    if (!recent)
        return;
    const auto order = recent.String(u"MRUList");
    if (!order)
        return;
    std::u16string kept;
    for (char16_t letter : *order) {
        const auto value = recent.String(std::u16string(1, letter));
        if (value && !EqualNoCase(*value, portName))
            kept += letter;
    }
    if (kept.size() != order->size())
        recent.SetString(u"MRUList", kept);
}

char* PoolAnsi(std::u16string_view text) {
    const std::string ansi = qp::Utf16ToAnsi(text);
    auto* copy = static_cast<char*>(ExAllocatePoolWithTag(NonPagedPool, ansi.size() + 1, kPoolTag));
    if (copy != nullptr)
        std::memcpy(copy, ansi.c_str(), ansi.size() + 1);
    return copy;
}

void StoreName(UNICODE_STRING& string, char16_t* buffer, std::u16string_view text) {
    std::memcpy(buffer, text.data(), text.size() * 2);
    buffer[text.size()] = u'\0';
    string =
        UNICODE_STRING{static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(kNameChars * 2), buffer};
}

DEVICE_OBJECT* FindPortDevice(DRIVER_OBJECT* driver, std::u16string_view deviceName) {
    for (DEVICE_OBJECT* device = driver->DeviceObject; device != nullptr; device = device->NextDevice) {
        if (EqualNoCase(IoDeviceName(device), deviceName))
            return device;
    }
    return nullptr;
}

// Re-attaches a port device whose removal still waits for its owner's close.
VorppaDeviceExtension* Reattach(DEVICE_OBJECT* device, DEVICE_OBJECT* physicalDevice) {
    VorppaDeviceExtension* extension = Extension(device);
    LockDevice(extension);
    // A port that is in service keeps its printer: only a removal waiting for its close is taken.
    if (!(extension->flags & kRemoved)) {
        UnlockDevice(extension);
        return nullptr;
    }
    VORPPA_RemoveDeviceConfig(extension);
    if (extension->lower != nullptr)
        IoDetachDevice(extension->lower);
    extension->flags &= ~kRemoved;
    extension->physical = physicalDevice;
    extension->lower = IoAttachDeviceToDeviceStack(device, physicalDevice);
    return extension;
}

VorppaDeviceExtension* CreatePortDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* physicalDevice,
                                        std::u16string_view deviceName, std::u16string_view linkName) {
    UNICODE_STRING name{static_cast<USHORT>(deviceName.size() * 2),
                        static_cast<USHORT>(deviceName.size() * 2), const_cast<char16_t*>(deviceName.data())};
    DEVICE_OBJECT* device = nullptr;
    if (!NT_SUCCESS(
            IoCreateDevice(driver, sizeof(VorppaDeviceExtension), &name, FILE_DEVICE_UNKNOWN, 0, 0, &device)))
        return nullptr;
    device->Flags = (device->Flags | DO_DIRECT_IO) & ~DO_DEVICE_INITIALIZING;
    VorppaDeviceExtension* extension = Extension(device);
    extension->self = device;
    extension->logicalNumber = ulNumLogDev;
    extension->physical = physicalDevice;
    extension->lower = IoAttachDeviceToDeviceStack(device, physicalDevice);
    KeInitializeMutex(&extension->mutex, 1);
    LockDevice(extension);
    StoreName(extension->deviceName, extension->deviceNameBuffer, deviceName);
    StoreName(extension->linkName, extension->linkNameBuffer, linkName);
    VORPPA_InitPipeContexts(extension);
    if (extension->lower == nullptr ||
        !NT_SUCCESS(IoCreateUnprotectedSymbolicLink(&extension->linkName, &extension->deviceName))) {
        if (extension->lower != nullptr)
            IoDetachDevice(extension->lower);
        UnlockDevice(extension);
        IoDeleteDevice(device);
        return nullptr;
    }
    ++ulNumLogDev;
    return extension;
}

} // namespace

// The topology of the device instance: the hub port numbers before each "USB" ahead of
// "ROOT_HUB", nearest hub first, each followed by ":"; the whole name when there are none.
std::u16string ConstructUsbTopologyString(std::u16string_view deviceKeyName) {
    const std::size_t hub = deviceKeyName.find(u"ROOT_HUB");
    std::u16string result;
    if (hub != std::u16string_view::npos) {
        for (std::size_t at = hub; at-- > 0;) {
            if (deviceKeyName.substr(at, 3) != u"USB" || at + 3 > hub)
                continue;
            for (std::size_t digit = at; digit-- > 0 && IsDigit(deviceKeyName[digit]);)
                result += deviceKeyName[digit];
            result += u':';
        }
    }
    return result.empty() ? std::u16string(deviceKeyName) : result;
}

NTSTATUS VORPPA_PnPAddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* physicalDevice) {
    HANDLE handle = nullptr;
    if (!NT_SUCCESS(IoOpenDeviceRegistryKey(physicalDevice, PLUGPLAY_REGKEY_DEVICE, KEY_ALL_ACCESS, &handle)))
        return STATUS_UNSUCCESSFUL;
    const RegKey deviceKey(handle);
    if (BuildInstallTree) {
        if (!NT_SUCCESS(BuildDeviceInstallTree()))
            return STATUS_UNSUCCESSFUL;
        BuildInstallTree = 0;
    }
    std::u16string driverPath;
    const std::optional<RegKey> driverNode = OpenDriverNode(deviceKey, &driverPath);
    if (!driverNode)
        return STATUS_UNSUCCESSFUL;

    std::u16string portName;
    std::u16string deviceKeyName;
    ULONG status = 0;
    if (const auto friendly = driverNode->String(u"FriendlyName")) {
        const auto known = deviceKey.Dword(kVornStatus);
        if (!known)
            return STATUS_UNSUCCESSFUL;
        portName = *friendly;
        status = *known;
    } else {
        const auto device = driverNode->String(u"Device");
        const auto instance = driverNode->String(u"Instance");
        const bool single = instance && EqualNoCase(*instance, u"Single");
        if (single && device) {
            portName = *device;
        } else if (single || (instance && EqualNoCase(*instance, u"Multiple"))) {
            const auto id = driverNode->String(u"ID");
            const auto driverValue = deviceKey.String(u"Driver");
            if (!id || !driverValue)
                return STATUS_UNSUCCESSFUL;
            driverNode->SetString(u"Driver", *driverValue);
            deviceKeyName = GetInstallNodeKey(id, &deviceKey, driverValue);
            const RegKey root = FindDeviceAssignmentNode();
            if (!root)
                return STATUS_UNSUCCESSFUL;
            const auto numbered =
                FindNextFriendlyNameSuffixByEnumeration(root, *driverNode, driverPath, deviceKeyName);
            if (!numbered)
                return STATUS_UNSUCCESSFUL;
            portName = *numbered;
            const std::u16string topology = ConstructUsbTopologyString(deviceKeyName);
            driverNode->SetString(u"FriendlyName", portName);
            driverNode->SetString(u"DeviceKey", deviceKeyName);
            driverNode->SetString(u"UsbPath", topology);
            const auto description = driverNode->String(u"DeviceDesc");
            if (!description)
                return STATUS_UNSUCCESSFUL;
            driverNode->SetString(u"DeviceDesc", *description + u":" + topology);
        } else {
            return STATUS_UNSUCCESSFUL;
        }
    }
    const std::u16string deviceName = std::u16string(kDevicePrefix) + portName;
    const std::u16string linkName = std::u16string(kLinkPrefix) + portName;
    if (!IsKeyName(portName) || linkName.size() >= kNameChars)
        return STATUS_UNSUCCESSFUL;
    CleanRecentPorts(portName);

    VorppaDeviceExtension* extension = nullptr;
    if (DEVICE_OBJECT* existing = FindPortDevice(driver, deviceName))
        extension = Reattach(existing, physicalDevice);
    else
        extension = CreatePortDevice(driver, physicalDevice, deviceName, linkName);
    if (extension == nullptr)
        return STATUS_UNSUCCESSFUL;
    if (deviceKeyName.empty())
        deviceKeyName = driverNode->String(u"DeviceKey").value_or(u"");
    if (extension->deviceKey != nullptr)
        ExFreePool(std::exchange(extension->deviceKey, nullptr));
    extension->deviceKey = PoolAnsi(deviceKeyName);
    const NTSTATUS written = deviceKey.SetDword(kVornStatus, status | kConnected);
    UnlockDevice(extension);
    return written;
}

void ResetStatus(VorppaDeviceExtension* extension) {
    if (extension->physical == nullptr)
        return;
    HANDLE handle = nullptr;
    if (!NT_SUCCESS(
            IoOpenDeviceRegistryKey(extension->physical, PLUGPLAY_REGKEY_DEVICE, KEY_ALL_ACCESS, &handle)))
        return;
    const RegKey deviceKey(handle);
    if (const auto status = deviceKey.Dword(kVornStatus))
        deviceKey.SetDword(kVornStatus, *status & ~kConnected);
}

} // namespace vornppa
