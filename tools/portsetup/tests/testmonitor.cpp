// A port monitor for the installer's tests: it adds one port named after the monitor, kept under
// its registry root, and refuses a second with 183, as a monitor whose port exists does. Each
// AddPort call also notes the owner window it was given.
#include "qp/error.h"
#include "qp/registry.h"
#include "qp/spoolinst.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Keeps its ports as value names in a registry key below the root handed to InitializeMonitorEx.
// That call must come first, because both handlers it puts in the table build their keys from this
// string. The port list is read afresh from the registry on each request, so only the root is held
// in memory.
std::string g_Root;

std::string PortsKey() {
    return g_Root + "\\Ports";
}

std::vector<std::string> Ports() {
    std::vector<std::string> ports;
    qp::HKEY key = nullptr;
    if (qp::RegOpenKeyExA(qp::HKEY_LOCAL_MACHINE, PortsKey().c_str(), 0, qp::KEY_READ, &key) != 0)
        return ports;
    for (qp::DWORD i = 0;; ++i) {
        char name[260];
        // Goes in as the capacity and comes back as the name's length, so it is reset on every
        // round.
        qp::DWORD size = sizeof name;
        if (qp::RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != 0)
            break;
        ports.emplace_back(name, size);
    }
    qp::RegCloseKey(key);
    return ports;
}

qp::BOOL EnumPorts(qp::LPSTR, qp::DWORD level, qp::LPBYTE buffer, qp::DWORD size, qp::LPDWORD needed,
                   qp::LPDWORD returned) {
    if (level != 1) {
        qp::SetLastError(qp::ERROR_INVALID_LEVEL);
        return qp::FALSE;
    }
    const auto ports = Ports();
    // The buffer holds the fixed records first and the strings after them: one port named
    // "Quintdoc-Port" needs one record plus 14 bytes.
    std::size_t need = ports.size() * sizeof(qp::PORT_INFO_1A);
    for (const auto& p : ports)
        need += p.size() + 1;
    *needed = qp::DWORD(need);
    *returned = 0;
    if (!buffer || size < need) {
        qp::SetLastError(qp::ERROR_INSUFFICIENT_BUFFER);
        return qp::FALSE;
    }
    char* text = reinterpret_cast<char*>(buffer) + ports.size() * sizeof(qp::PORT_INFO_1A);
    for (std::size_t i = 0; i < ports.size(); ++i) {
        std::memcpy(text, ports[i].c_str(), ports[i].size() + 1);
        reinterpret_cast<qp::PORT_INFO_1A*>(buffer)[i].pName = text;
        text += ports[i].size() + 1;
    }
    *returned = qp::DWORD(ports.size());
    return qp::TRUE;
}

qp::BOOL AddPort(qp::LPSTR, qp::HWND owner, qp::LPSTR monitor) {
    // Written before the duplicate check, so a refused request still leaves proof that the monitor
    // was asked.
    qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, g_Root, "LastOwner", owner);
    for (const auto& p : Ports())
        if (p == monitor) {
            qp::SetLastError(qp::ERROR_ALREADY_EXISTS);
            return qp::FALSE;
        }
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, PortsKey(), monitor, "");
    return qp::TRUE;
}

} // namespace

extern "C" __attribute__((visibility("default"))) qp::BOOL InitializeMonitorEx(qp::LPSTR root,
                                                                               qp::MONITOR* table) {
    // Copies the text, so later calls do not depend on the caller's buffer.
    g_Root = root;
    *table = qp::MONITOR{};
    table->pfnEnumPorts = EnumPorts;
    table->pfnAddPort = AddPort;
    return qp::TRUE;
}
