// The port list of this process and its registry scan. The port keys of the driver name the
// ports; each key leads through its driver node to the printer's device key, whose VornStatus
// says whether the printer is connected (bit 0) or its port hidden (bit 2). The first scan after
// the library was first loaded anywhere on the machine also probes each port's device until one
// opens, so a status left "connected" by a printer that went away is corrected; the flag that
// says so lives in a section shared by every process of the machine.
#include "vornmon.h"

#include "qp/error.h"
#include "qp/registry.h"
#include "qp/regkey.h"
#include "qp/runtime.h"
#include "qp/sync.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace qp;

namespace vornmon {

namespace {

constexpr const char* kPortsRoot = "SOFTWARE\\Orlamede\\USB\\TMQX";
constexpr const char* kLocalPort = "Local Port";
constexpr const char* kNotConnected = "Device Not Connected";
constexpr DWORD kConnected = 0x1;
constexpr DWORD kHidden = 0x4;
// Registry texts are read into buffers of this size.
constexpr DWORD kTextRoom = 256;
// The device path "\\.\<port>" is built in an 80-character buffer.
constexpr std::size_t kPortNameMost = 75;

std::mutex g_Lock;
std::vector<PortRecord*> g_Ports;   // in the order first found
std::vector<PortRecord*> g_Retired; // dropped by a scan while a client still holds them
bool g_RescanPending = false;
// Every record goes when the library is unloaded (defined after the lists, so it runs first).
struct Unload {
    ~Unload() { FreeAllPorts(); }
} g_Unload;

// The machine-wide probe flag: 1 until the first scan anywhere on the machine has run.
volatile LONG* ProbeFlag() {
    static const LONG initial = 1;
    return static_cast<volatile LONG*>(SharedSection(".vornmon", sizeof(LONG), &initial));
}

bool ProbePending() {
    volatile LONG* flag = ProbeFlag();
    return flag && *flag != 0;
}

void ClearProbe() {
    if (volatile LONG* flag = ProbeFlag())
        InterlockedExchange(flag, 0);
}

// A port name that may become a device path: letters, digits, "_" and "-", and at most a
// trailing ":".
bool PlainPortName(std::string_view name) {
    if (!name.empty() && name.back() == ':')
        name.remove_suffix(1);
    return !name.empty() && name.size() <= kPortNameMost && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-';
    });
}

bool ReadText(HKEY key, const char* name, std::string& text) {
    char buffer[kTextRoom] = {};
    DWORD size = sizeof buffer - 1;
    DWORD type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
        return false;
    text = buffer;
    return true;
}

// What the registry says about one port; false when its chain breaks.
struct PortFacts {
    std::string description;
    std::string deviceKey; // "Enum\USB\<ID>\<DeviceKey>"
    DWORD status = 0;
};

bool ReadPortFacts(HKEY root, const std::string& port, PortFacts& facts) {
    const RegKey portKey = RegKey::Open(root, port);
    std::string driverPath, deviceKey, id;
    if (!portKey || !ReadText(portKey.get(), "DriverPath", driverPath))
        return false;
    const RegKey node = RegKey::Open(HKEY_LOCAL_MACHINE, driverPath);
    if (!node || !ReadText(node.get(), "DeviceDesc", facts.description) ||
        !ReadText(portKey.get(), "DeviceKey", deviceKey) || !ReadText(node.get(), "ID", id))
        return false;
    // Parts of one key name each, so the path stays under Enum\USB.
    if (id.empty() || deviceKey.empty() || id.find('\\') != std::string::npos ||
        deviceKey.find('\\') != std::string::npos || id == ".." || deviceKey == "..")
        return false;
    facts.deviceKey = "Enum\\USB\\" + id + "\\" + deviceKey;
    const RegKey device = RegKey::Open(HKEY_LOCAL_MACHINE, facts.deviceKey);
    DWORD size = sizeof facts.status;
    return device && RegQueryValueExA(device.get(), "VornStatus", nullptr, nullptr,
                                      reinterpret_cast<BYTE*>(&facts.status), &size) == ERROR_SUCCESS;
}

// A device that cannot be opened is not connected; one that another handle holds is (busy).
void Probe(const std::string& port, PortFacts& facts) {
    std::unique_ptr<PortDevice> device;
    const DWORD error = PortDevice::Open(port, device);
    if (error == ERROR_SUCCESS) {
        device.reset();
        ClearProbe();
        return;
    }
    if (error == ERROR_BUSY || !(facts.status & kConnected))
        return;
    facts.status &= ~kConnected;
    RegWriteDword(HKEY_LOCAL_MACHINE, facts.deviceKey, "VornStatus", facts.status);
}

void Release(PortRecord* port) {
    if (--port->references == 0) {
        std::erase(g_Retired, port);
        delete port;
    }
}

void ScanLocked() {
    for (PortRecord* port : g_Ports)
        port->flags &= ~kSeen;
    if (const RegKey root = RegKey::Open(HKEY_LOCAL_MACHINE, kPortsRoot); root) {
        char name[kTextRoom];
        for (DWORD i = 0; RegEnumKeyA(root.get(), i, name, sizeof name) == ERROR_SUCCESS; ++i) {
            PortFacts facts;
            if (!PlainPortName(name) || !ReadPortFacts(root.get(), name, facts))
                continue;
            if (ProbePending())
                Probe(name, facts);
            if (facts.status & kHidden)
                continue;
            const std::string description = (facts.status & kConnected) ? facts.description : kNotConnected;
            const auto found = std::find_if(g_Ports.begin(), g_Ports.end(),
                                            [&](const PortRecord* port) { return port->name == name; });
            if (found != g_Ports.end()) {
                (*found)->description = description;
                (*found)->flags |= kSeen;
                continue;
            }
            auto* port = new PortRecord;
            port->name = name;
            port->description = description;
            port->flags = kFixedPort | kSeen;
            g_Ports.push_back(port);
        }
    }
    ClearProbe();
    std::vector<PortRecord*> kept;
    for (PortRecord* port : g_Ports) {
        if (port->flags & kSeen) {
            kept.push_back(port);
            continue;
        }
        port->listed = false;
        if (port->references > 1)
            g_Retired.push_back(port);
        Release(port);
    }
    g_Ports = std::move(kept);
}

PortRecord* FindLocked(std::string_view name) {
    const auto find = [](std::string_view wanted) -> PortRecord* {
        for (PortRecord* port : g_Ports)
            if (EqualNoCase(port->name, wanted))
                return port;
        return nullptr;
    };
    if (PortRecord* port = find(name); port || name.empty())
        return port;
    if (name.back() == ':')
        return find(name.substr(0, name.size() - 1));
    return find(std::string(name) + ":");
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Port records laid out as the level asks: records from the start of the buffer, their strings
// from its end backwards, in list order.
template <typename Info> std::size_t Needed(std::size_t strings) {
    return sizeof(Info) + strings;
}

std::size_t NeededFor(DWORD level, const PortRecord& port) {
    if (level == 1)
        return Needed<PORT_INFO_1A>(port.name.size() + 1);
    return Needed<PORT_INFO_2A>(port.name.size() + 1 + std::strlen(kLocalPort) + 1 + port.description.size() +
                                1);
}

void Lay(DWORD level, LPBYTE buffer, DWORD size) {
    std::size_t end = size;
    const auto put = [&](std::string_view text) {
        end -= text.size() + 1;
        std::memcpy(buffer + end, text.data(), text.size());
        buffer[end + text.size()] = 0;
        return reinterpret_cast<LPSTR>(buffer + end);
    };
    for (std::size_t i = 0; i < g_Ports.size(); ++i) {
        const PortRecord& port = *g_Ports[i];
        if (level == 1) {
            reinterpret_cast<PORT_INFO_1A*>(buffer)[i] = PORT_INFO_1A{put(port.name)};
            continue;
        }
        PORT_INFO_2A& info = reinterpret_cast<PORT_INFO_2A*>(buffer)[i];
        info.pPortName = put(port.name);
        info.pMonitorName = put(kLocalPort);
        info.pDescription = put(port.description);
        info.fPortType = PORT_TYPE_WRITE;
        info.Reserved = 0;
    }
}

} // namespace

PortRecord* Record(HANDLE handle) {
    auto* port = static_cast<PortRecord*>(handle);
    return port && port->signature == kRecordSignature ? port : nullptr;
}

void MarkRescanPending() {
    std::lock_guard lock(g_Lock);
    g_RescanPending = true;
}

void RescanPorts() {
    std::lock_guard lock(g_Lock);
    ScanLocked();
}

BOOL EnumPorts(LPSTR, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned) {
    if (level != 1 && level != 2)
        return Fail(ERROR_INVALID_LEVEL);
    std::lock_guard lock(g_Lock);
    if (g_RescanPending)
        ScanLocked();
    g_RescanPending = false;
    std::size_t need = 0;
    for (const PortRecord* port : g_Ports)
        need += NeededFor(level, *port);
    if (needed)
        *needed = DWORD(need);
    if (returned)
        *returned = 0;
    if (need > size || (need > 0 && !buffer))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    if (need > 0)
        Lay(level, buffer, DWORD(need));
    if (returned)
        *returned = DWORD(g_Ports.size());
    g_RescanPending = true;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL OpenPort(LPSTR name, HANDLE* handle) {
    std::lock_guard lock(g_Lock);
    PortRecord* port = FindLocked(name ? name : "");
    if (!port || !handle)
        return FALSE;
    ++port->references;
    *handle = port;
    return TRUE;
}

BOOL ClosePort(HANDLE handle) {
    std::lock_guard lock(g_Lock);
    // A handle closed twice must not take the list's own reference.
    if (PortRecord* port = Record(handle); port && port->references > (port->listed ? 1 : 0))
        Release(port);
    return TRUE;
}

BOOL DeletePort(LPSTR, HWND, LPSTR name) {
    std::lock_guard lock(g_Lock);
    const bool listed = std::any_of(g_Ports.begin(), g_Ports.end(), [&](const PortRecord* port) {
        return name && EqualNoCase(port->name, name);
    });
    ScanLocked();
    return Fail(listed ? ERROR_INVALID_PRINTER_COMMAND : ERROR_UNKNOWN_PORT);
}

bool TakeStart(PortRecord& port) {
    std::lock_guard lock(g_Lock);
    if (port.flags & kStarted)
        return false;
    port.flags |= kStarted;
    return true;
}

void DropStart(PortRecord& port) {
    std::lock_guard lock(g_Lock);
    port.flags &= ~kStarted;
}

void FreeAllPorts() {
    std::lock_guard lock(g_Lock);
    for (PortRecord* port : g_Ports)
        delete port;
    for (PortRecord* port : g_Retired)
        delete port;
    g_Ports.clear();
    g_Retired.clear();
}

} // namespace vornmon
