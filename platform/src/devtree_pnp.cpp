// The Plug and Play manager over the kernel model and the device tree (qp/pnp.h). Arrivals run
// on the thread that plugs; put-off NT removals run on the manager's own thread, which waits for
// the stack's last handle. One mutex orders every removal, so the bus's final unplug and that
// thread never remove one device twice.
#include "qp/pnp.h"

#include "qp/cm.h"
#include "qp/devtree.h"
#include "qp/files.h"
#include "qp/module.h"
#include "qp/registry.h"
#include "qp/runtime.h"
#include "qp/version.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <mutex>
#include <thread>

namespace qp::pnp {

using namespace km;

namespace {

// Turns USB functions that arrive and depart into device nodes with running drivers, and takes
// them down again. Arrived builds the node from the descriptors, adds it to the device tree, finds
// or loads the driver and records the start status. Departing removes the device at once, or marks
// it for the waiter thread when a started NT stack still has open handles. Both ways end in
// State::Remove, which takes the device off the list that the query methods read. The Manager's
// destructor stops the waiter first and then unloads the drivers.
constexpr auto kHandlePoll = std::chrono::milliseconds(10);
// These three are byte offsets of 16-bit fields in the USB device descriptor, read through Word.
constexpr std::size_t kVendorOffset = 8;
constexpr std::size_t kProductOffset = 10;
constexpr std::size_t kReleaseOffset = 12;
constexpr std::uint8_t kInterfaceDescriptor = 4;
constexpr std::string_view kSystemRoot = "\\SystemRoot\\";

std::uint16_t Word(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    // The low byte comes first, so the bytes 34 12 give 0x1234. A descriptor too short for the
    // field yields 0 and is not read past its end.
    return at + 1 < bytes.size() ? static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8) : 0;
}

std::string Hex4(std::uint16_t value) {
    char text[5];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// The node's ids as the USB hub reports them: the device with and without its release, then the
// first interface's class triple, shortest last.
devtree::DevNode NodeFor(const usb::UsbFunction& function, int port) {
    const auto device = function.DeviceDescriptor();
    const std::uint16_t vendor = Word(device, kVendorOffset), product = Word(device, kProductOffset);
    devtree::DevNode node;
    node.instanceId = UsbInstanceId(vendor, product, port);
    node.parent = kRootHubInstance;
    const std::string base = "USB\\VID_" + Hex4(vendor) + "&PID_" + Hex4(product);
    // The most specific id comes first, so a match on the exact release ranks above one on the
    // product alone.
    node.hardwareIds = {base + "&REV_" + Hex4(Word(device, kReleaseOffset)), base};
    const auto config = function.ConfigurationDescriptor();
    // Each descriptor starts with its own length, which is the step to the next one. A length of 0
    // would never advance, so it ends the walk, and the bound of 8 bytes covers the reads up to at
    // + 7.
    for (std::size_t at = 0; at + 8 <= config.size() && config[at] != 0; at += config[at]) {
        if (config[at + 1] != kInterfaceDescriptor)
            continue;
        char text[64];
        std::snprintf(text, sizeof text, "USB\\CLASS_%02X&SUBCLASS_%02X&PROT_%02X", config[at + 5],
                      config[at + 6], config[at + 7]);
        const std::string full = text;
        // Cutting at the last and then at the first ampersand gives the shorter forms.
        // USB\CLASS_07&SUBCLASS_01&PROT_02 is followed by USB\CLASS_07&SUBCLASS_01 and
        // USB\CLASS_07.
        node.compatibleIds = {full, full.substr(0, full.rfind('&')), full.substr(0, full.find('&'))};
        break;
    }
    char location[32];
    std::snprintf(location, sizeof location, "Port_#%04d.Hub_#0001", port);
    node.location = location;
    return node;
}

// The Windows paths the node's driver file may be at, in the order they are tried.
std::vector<std::string> DriverCandidates(const devtree::DevNode& node) {
    if (IsWin9x()) {
        // Without a driver key there is no place to read NTMPDriver from, and the empty list makes
        // Arrived skip loading.
        if (node.driver.empty())
            return {};
        const std::string file =
            RegReadString(HKEY_LOCAL_MACHINE, devtree::DriverKeyPath(node.driver), "NTMPDriver");
        if (!IsPlainFileName(file))
            return {};
        return {SystemDirectory() + "\\" + file, WindowsDirectory() + "\\SYSTEM32\\DRIVERS\\" + file};
    }
    if (!IsPlainFileName(node.service))
        return {};
    std::string image =
        RegReadString(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\" + node.service, "ImagePath",
                      "System32\\DRIVERS\\" + node.service + ".sys");
    // The prefix is removed because the Windows directory is put in front below:
    // \SystemRoot\System32\DRIVERS\x.sys becomes System32\DRIVERS\x.sys. The test for a longer
    // string keeps a bare prefix from turning into an empty path.
    if (image.size() > kSystemRoot.size() && EqualNoCase(image.substr(0, kSystemRoot.size()), kSystemRoot))
        image = image.substr(kSystemRoot.size());
    // The image has to lie below the Windows directory, so a path with a parent step or a drive
    // letter gives no candidate.
    if (image.find("..") != std::string::npos || image.find(':') != std::string::npos)
        return {};
    return {WindowsDirectory() + "\\" + image};
}

std::string StemOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('\\');
    const std::string file = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // The name is cut at its first dot, so C:\WINDOWS\x.sys gives x, and a name without a dot is
    // returned whole.
    return file.substr(0, file.find('.'));
}

} // namespace

std::string UsbInstanceId(std::uint16_t vendor, std::uint16_t product, int port) {
    // The port is part of the id, so a device that returns to the same port gets its old instance
    // id, while another port gives it a new one. Port 3 ends in 5&QPBUS&0&3.
    return "USB\\VID_" + Hex4(vendor) + "&PID_" + Hex4(product) + "\\5&QPBUS&0&" + std::to_string(port);
}

struct LoadedDriver {
    std::string path; // the Windows path it was loaded as
    HMODULE module = nullptr;
    DRIVER_OBJECT* driver = nullptr;
};

// One plugged device, listed from its arrival until Remove has sent the final IRP.
struct Device {
    DEVICE_OBJECT* pdo = nullptr;
    std::string instanceId;
    // Stays STATUS_PENDING while the driver is being loaded and started, then holds the outcome
    // that Departing uses to tell a started stack from a failed one.
    NTSTATUS status = STATUS_PENDING;
    // Set when the surprise removal has been sent but open handles hold back the final one.
    bool removalPending = false;
};

template <class List> auto FindDevice(List& devices, DEVICE_OBJECT* pdo) {
    // The list type is a template parameter so that a const list yields a const Device. The
    // pointer refers into the list, so use it only while holding the lock.
    const auto at =
        std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.pdo == pdo; });
    return at == devices.end() ? nullptr : &*at;
}

struct Manager::State {
    Kernel& kernel;
    mutable std::mutex lock; // devices, drivers, stopping
    mutable std::condition_variable changed;
    std::list<Device> devices;
    std::vector<LoadedDriver> drivers;
    bool stopping = false;
    // Where both mutexes are needed, this one is taken before lock. Taking them the other way
    // round could deadlock Departing against the waiter.
    std::mutex removing; // one removal at a time
    std::thread waiter;

    explicit State(Kernel& k) : kernel(k) {}

    // The driver object for a file, loading the module and running DriverEntry the first time.
    DRIVER_OBJECT* DriverFor(const std::vector<std::string>& candidates, NTSTATUS& status) {
        // The caller holds lock, also while DriverEntry runs. All candidates are compared with the
        // loaded drivers before any file is tried, so a driver loaded from the second path is
        // found again.
        for (const std::string& path : candidates) {
            for (const LoadedDriver& d : drivers)
                if (EqualNoCase(d.path, path))
                    return d.driver;
        }
        for (const std::string& path : candidates) {
            HMODULE module = LoadLibraryA(path.c_str());
            if (!module)
                continue;
            const auto entry = GetProc<PDRIVER_INITIALIZE>(module, "DriverEntry");
            const std::u16string stem = Utf8ToUtf16(StemOf(path));
            DRIVER_OBJECT* driver =
                entry
                    ? kernel.LoadDriver(u"\\Driver\\" + stem, entry,
                                        u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + stem,
                                        &status)
                    : nullptr;
            // Only a file that cannot be loaded lets the search go on. One that loads but has no
            // DriverEntry, or whose DriverEntry fails, ends it, and in the second case status
            // keeps what LoadDriver reported.
            if (!driver) {
                FreeLibrary(module);
                if (!entry)
                    status = STATUS_OBJECT_NAME_NOT_FOUND;
                return nullptr;
            }
            drivers.push_back({path, module, driver});
            return driver;
        }
        status = STATUS_OBJECT_NAME_NOT_FOUND;
        return nullptr;
    }

    // The removal itself: the devnode leaves (its enumerator hears of it), then the IRP goes down.
    void Remove(DEVICE_OBJECT* pdo, const std::string& instanceId) {
        // Must be called with removing held and lock free, since lock is taken further down and
        // the IRP is sent without it.
        if (const auto node = devtree::Locate(instanceId))
            cm::RemoveDevNode(node);
        kernel.SendPnp(pdo, IRP_MN_REMOVE_DEVICE);
        std::lock_guard guard(lock);
        devices.remove_if([&](const Device& d) { return d.pdo == pdo; });
        // Wakes WaitRemovals, which may have been waiting for this device.
        changed.notify_all();
    }

    // Sends the removals that wait for the last handle, once it has closed.
    void WaitForHandles() {
        std::unique_lock guard(lock);
        while (!stopping) {
            // Closing a handle does not signal the condition, so the 10 ms timeout is what notices
            // it. A notification merely shortens the wait.
            changed.wait_for(guard, kHandlePoll);
            // Copies are taken because the list may change as soon as the lock is released for the
            // removals.
            std::vector<std::pair<DEVICE_OBJECT*, std::string>> ready;
            for (Device& d : devices)
                if (d.removalPending && Kernel::OpenHandles(d.pdo) == 0)
                    ready.emplace_back(d.pdo, d.instanceId);
            guard.unlock();
            for (const auto& [pdo, instance] : ready) {
                std::lock_guard one(removing);
                bool still = false;
                {
                    std::lock_guard check(lock);
                    const Device* d = FindDevice(devices, pdo);
                    // Between the snapshot and this point a final Departing may already have
                    // removed the device, so the flag is read again now that removals are held
                    // off.
                    still = d && d->removalPending;
                }
                if (still)
                    Remove(pdo, instance);
            }
            guard.lock();
        }
    }
};

Manager::Manager(Kernel& kernel) : m_State(std::make_unique<State>(kernel)) {
    // The thread uses the state through a plain pointer, which stays valid because the destructor
    // joins the thread before the state goes away.
    m_State->waiter = std::thread([state = m_State.get()] { state->WaitForHandles(); });
}

Manager::~Manager() {
    {
        std::lock_guard guard(m_State->lock);
        m_State->stopping = true;
    }
    m_State->changed.notify_all();
    // After the join no removal can be running in the waiter, so the drivers can be unloaded.
    m_State->waiter.join();
    // Drivers leave in the reverse of their load order. UnloadDriver comes before FreeLibrary
    // because the driver's code lies in that module.
    for (auto it = m_State->drivers.rbegin(); it != m_State->drivers.rend(); ++it) {
        m_State->kernel.UnloadDriver(it->driver);
        FreeLibrary(it->module);
    }
}

void Manager::Arrived(DEVICE_OBJECT* physicalDevice, const usb::UsbFunction& function, int port) {
    State& s = *m_State;
    devtree::DevNode hub;
    hub.instanceId = kRootHubInstance;
    hub.className = "USB";
    const devtree::DevNode fresh = NodeFor(function, port);
    // This value remains when the node could not be added or has no driver candidate.
    NTSTATUS status = STATUS_NO_SUCH_DEVICE;
    if (!devtree::Locate(kRootHubInstance))
        devtree::Add(hub);
    const devtree::DevNodeId id = devtree::Add(fresh);
    // The driver opens its device key through the physical device.
    IoSetDeviceInstanceId(physicalDevice, Utf8ToUtf16(fresh.instanceId));
    {
        std::lock_guard guard(s.lock);
        // The device is listed before its driver starts, so InstanceOf and ArrivalStatus can
        // already answer for it during the start.
        s.devices.push_back({physicalDevice, fresh.instanceId, STATUS_PENDING, false});
    }
    // NodeFor fills in neither driver nor service, the fields that lead to the driver file, so the
    // node is read back from the tree.
    const auto node = devtree::Read(fresh.instanceId);
    const auto candidates = node ? DriverCandidates(*node) : std::vector<std::string>{};
    if (id && !candidates.empty()) {
        DRIVER_OBJECT* driver = nullptr;
        {
            std::lock_guard guard(s.lock);
            driver = s.DriverFor(candidates, status);
        }
        // The lock is free again here, so the starting driver does not block the query methods.
        if (driver)
            status = s.kernel.AddAndStart(driver, physicalDevice);
    }
    // A Windows 98 driver that registered an enumerator while starting gets its first enumeration.
    if (NT_SUCCESS(status) && cm::HasEnumerator(id))
        cm::Reenumerate(id);
    std::lock_guard guard(s.lock);
    // The entry is looked up again because the device may have been removed while the lock was
    // free.
    if (Device* d = FindDevice(s.devices, physicalDevice))
        d->status = status;
}

void Manager::Departing(DEVICE_OBJECT* physicalDevice, bool final) {
    State& s = *m_State;
    std::lock_guard one(s.removing);
    std::string instance;
    bool surprised = false, started = false;
    {
        std::lock_guard guard(s.lock);
        const Device* d = FindDevice(s.devices, physicalDevice);
        if (!d) {
            // Not one of ours (plugged before the manager listened): the bus's own order.
            s.kernel.SendPnp(physicalDevice, IRP_MN_REMOVE_DEVICE);
            return;
        }
        // A repeated departure changes nothing while the removal is waiting. Only a final one goes
        // on without regard to open handles.
        if (d->removalPending && !final)
            return;
        instance = d->instanceId;
        // A device whose removal is pending has already had its surprise removal, which must not
        // be sent a second time.
        surprised = d->removalPending;
        started = NT_SUCCESS(d->status);
    }
    // On Windows 9x, or when the driver never started, there is neither a surprise removal nor a
    // wait for handles.
    const bool nt = !IsWin9x() && started;
    if (nt && !surprised)
        s.kernel.SendPnp(physicalDevice, IRP_MN_SURPRISE_REMOVAL);
    // With one handle open, a departure that is not final stops here and the waiter removes the
    // device after the handle closes. A final one goes straight to Remove.
    if (nt && !final && Kernel::OpenHandles(physicalDevice) > 0) {
        std::lock_guard guard(s.lock);
        if (Device* d = FindDevice(s.devices, physicalDevice))
            d->removalPending = true;
        s.changed.notify_all();
        return;
    }
    s.Remove(physicalDevice, instance);
}

std::string Manager::InstanceOf(DEVICE_OBJECT* physicalDevice) const {
    std::lock_guard guard(m_State->lock);
    const Device* d = FindDevice(m_State->devices, physicalDevice);
    return d ? d->instanceId : std::string();
}

NTSTATUS Manager::ArrivalStatus(DEVICE_OBJECT* physicalDevice) const {
    std::lock_guard guard(m_State->lock);
    const Device* d = FindDevice(m_State->devices, physicalDevice);
    // After the removal this answers STATUS_NO_SUCH_DEVICE, the same as for a device that was
    // never listed.
    return d ? d->status : STATUS_NO_SUCH_DEVICE;
}

std::vector<std::string> Manager::LoadedDrivers() const {
    std::lock_guard guard(m_State->lock);
    std::vector<std::string> paths;
    for (const LoadedDriver& d : m_State->drivers)
        paths.push_back(d.path);
    return paths;
}

bool Manager::WaitRemovals(unsigned milliseconds) const {
    std::unique_lock guard(m_State->lock);
    // Returns true at once when no removal is pending, which includes an empty list, and false
    // when the time runs out first.
    return m_State->changed.wait_for(guard, std::chrono::milliseconds(milliseconds), [&] {
        return std::none_of(m_State->devices.begin(), m_State->devices.end(),
                            [](const Device& d) { return d.removalPending; });
    });
}

} // namespace qp::pnp
