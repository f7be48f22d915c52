// Spooler core, port side: EnumPorts over the built-in local-port monitor. Its fixed ports come
// first in the order the monitor has always listed them, then the ports added to it, which live
// as values (in the order they were added) under the monitor's Ports key, so a remote reader of
// the hive sees the same list. Then each installed monitor of this machine, in registration
// order, reports its own ports (qp/spoolinst.h).
//
// Records are native PORT_INFO_1/2 structures; the strings are packed from the end of the
// caller's buffer, and the size probe is the usual one: FALSE, 122 and the bytes needed.
#include "spool_internal.h"

#include "qp/error.h"
#include "qp/registry.h"
#include "qp/spoolinst.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace qp {

namespace {

struct PortFacts {
    std::string name;
    DWORD type;
    std::string monitor = LOCAL_PORT_MONITOR;
    std::string description = LOCAL_PORT_MONITOR; // the local monitor's ports go by its name
};

// The local monitor's own ports. Parallel and serial ports talk both ways; FILE: only takes data.
constexpr struct {
    const char* name;
    DWORD type;
} kBuiltInPorts[] = {
    {"LPT1:", PORT_TYPE_WRITE | PORT_TYPE_READ}, {"LPT2:", PORT_TYPE_WRITE | PORT_TYPE_READ},
    {"LPT3:", PORT_TYPE_WRITE | PORT_TYPE_READ}, {"COM1:", PORT_TYPE_WRITE | PORT_TYPE_READ},
    {"COM2:", PORT_TYPE_WRITE | PORT_TYPE_READ}, {"COM3:", PORT_TYPE_WRITE | PORT_TYPE_READ},
    {"COM4:", PORT_TYPE_WRITE | PORT_TYPE_READ}, {"FILE:", PORT_TYPE_WRITE},
};

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if ((x >= 'a' && x <= 'z' ? x - 32 : x) != (y >= 'a' && y <= 'z' ? y - 32 : y))
            return false;
    }
    return true;
}

// The names of the ports added to the local monitor, in the order they were added.
std::vector<std::string> AddedLocalPorts(HKEY hive) {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(hive, spool::LOCAL_PORTS_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    for (DWORD index = 0;; ++index) {
        char name[260];
        DWORD nameSize = sizeof name;
        if (RegEnumValueA(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, nameSize);
    }
    RegCloseKey(key);
    return names;
}

bool ListPorts(const char* server, std::vector<PortFacts>& ports) {
    spool::detail::Hive hive(server ? server : "");
    if (hive.result() != ERROR_SUCCESS) {
        SetLastError(DWORD(hive.result()));
        return false;
    }
    for (const auto& p : kBuiltInPorts)
        ports.push_back({p.name, p.type});
    for (auto& name : AddedLocalPorts(hive.key()))
        ports.push_back({std::move(name), PORT_TYPE_WRITE});
    // Monitors load into the calling process, so only this machine's own are asked.
    if (hive.key() == HKEY_LOCAL_MACHINE)
        for (const auto& monitor : spool::InstalledMonitors())
            for (auto& port : spool::detail::MonitorPortRecords(monitor))
                ports.push_back({std::move(port.name), port.type, monitor, std::move(port.description)});
    return true;
}

template <typename Char> std::basic_string<Char> Convert(const std::string& s) {
    return std::basic_string<Char>(s.begin(), s.end());
}

// Fills the records front to back and their strings back to front. Every record size is a
// multiple of the pointer size and every string a multiple of its character size, so each
// string lands aligned for its character type.
template <typename Info1, typename Info2, typename Char>
BOOL FillPorts(const char* server, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned) {
    if (returned)
        *returned = 0;
    if (!needed || !returned) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *needed = 0;
    if (level != 1 && level != 2) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    std::vector<PortFacts> ports;
    if (!ListPorts(server, ports))
        return FALSE;
    auto bytes = [](const std::basic_string<Char>& s) { return (s.size() + 1) * sizeof(Char); };
    std::size_t need = 0;
    for (const auto& p : ports) {
        const auto name = Convert<Char>(p.name);
        need += level == 1 ? sizeof(Info1) + bytes(name)
                           : sizeof(Info2) + bytes(name) + bytes(Convert<Char>(p.monitor)) +
                                 bytes(Convert<Char>(p.description));
    }
    *needed = DWORD(need);
    if (!buffer || size < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::size_t end = need;
    auto put = [&](const std::basic_string<Char>& s) {
        end -= bytes(s);
        auto* at = reinterpret_cast<Char*>(buffer + end);
        std::memcpy(at, s.c_str(), bytes(s));
        return at;
    };
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const auto name = Convert<Char>(ports[i].name);
        if (level == 1) {
            auto* info = reinterpret_cast<Info1*>(buffer) + i;
            info->pName = put(name);
        } else {
            auto* info = reinterpret_cast<Info2*>(buffer) + i;
            const auto monitor = Convert<Char>(ports[i].monitor);
            info->pPortName = put(name);
            info->pMonitorName = put(monitor);
            info->pDescription = put(Convert<Char>(ports[i].description));
            info->fPortType = ports[i].type;
            info->Reserved = 0;
        }
    }
    *returned = DWORD(ports.size());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace

BOOL EnumPortsA(LPSTR server, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned) {
    return FillPorts<PORT_INFO_1A, PORT_INFO_2A, char>(server, level, buffer, size, needed, returned);
}

BOOL EnumPortsW(LPWSTR server, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned) {
    const std::string narrow = spool::detail::Narrow(server);
    return FillPorts<PORT_INFO_1W, PORT_INFO_2W, char16_t>(server ? narrow.c_str() : nullptr, level, buffer,
                                                           size, needed, returned);
}

namespace spool {

BOOL AddLocalPort(LPCSTR name) {
    const std::string_view port = name ? name : "";
    if (port.empty() || port.size() >= 260 || port.find_first_of("\\,") != std::string_view::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    std::vector<PortFacts> ports;
    if (!ListPorts(nullptr, ports))
        return FALSE;
    for (const auto& p : ports)
        if (SameName(p.name, port)) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
    HKEY key = nullptr;
    LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, LOCAL_PORTS_KEY, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (result == ERROR_SUCCESS) {
        const std::string value(port);
        result = RegSetValueExA(key, value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);
        RegCloseKey(key);
    }
    if (result != ERROR_SUCCESS) {
        SetLastError(DWORD(result));
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace spool

} // namespace qp
