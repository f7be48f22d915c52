// Spooler installation side: port monitors, their ports and printer connections (the drivers
// are spool_drivers.cpp).
//
// A monitor is a library with InitializeMonitorEx. Nothing of it stays loaded between calls: each
// call that needs the monitor loads the library, takes its table, makes its call and frees it
// again, so a monitor's state is what it keeps itself (its registry root, its files).
#include "spool_internal.h"

#include "machine_internal.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/module.h"
#include "qp/registry.h"
#include "qp/runtime.h"
#include "qp/spoolinst.h"
#include "qp/version.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qp {

namespace {

namespace sd = spool::detail;

// Turns a null string into an empty one, so the checks below treat both as "not given".
std::string_view OrEmpty(LPCSTR s) {
    return s ? std::string_view(s) : std::string_view();
}

using sd::LocalServer;
using sd::OwnEnvironment;

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// ---- Monitors (spool_monitor.cpp) ----------------------------------------------------------
using sd::LoadedMonitor;
using sd::MonitorKey;
using sd::MonitorLibrary;

} // namespace

const char* sd::OwnEnvironment() {
    return IsWin9x() ? ENVIRONMENT_9X : ENVIRONMENT_NT;
}

// A null or empty environment means the machine's own; otherwise the name must match it, ignoring
// case.
bool sd::OwnEnvironment(LPCSTR environment) {
    return OrEmpty(environment).empty() || EqualNoCase(environment, OwnEnvironment());
}

// Leading backslashes are dropped, so "\\PC" and "PC" name the same server. A null, empty or
// all-backslash name means this machine.
bool sd::LocalServer(LPCSTR server) {
    std::string_view name = OrEmpty(server);
    while (!name.empty() && name.front() == '\\')
        name.remove_prefix(1);
    if (name.empty())
        return true;
    char local[MAX_PATH];
    DWORD size = sizeof local;
    // On success GetComputerNameA sets `size` to the length without the terminator, which is what
    // the view needs. If the name can't be read, the server counts as not local.
    return GetComputerNameA(local, &size) && EqualNoCase(name, std::string_view(local, size));
}

// Checks the arguments, then that the library really loads as a monitor, and writes the registry
// value last. A monitor that fails to load therefore gets no "Driver" value from this call.
BOOL AddMonitorA(LPSTR server, DWORD level, LPBYTE info) {
    if (!LocalServer(server))
        return Fail(ERROR_NOT_SUPPORTED);
    if (level != 2)
        return Fail(ERROR_INVALID_LEVEL);
    const auto* monitor = reinterpret_cast<const MONITOR_INFO_2A*>(info);
    // The null test must stay first, as the other two read through the pointer.
    if (!monitor || OrEmpty(monitor->pName).empty() || OrEmpty(monitor->pDLLName).empty())
        return Fail(ERROR_INVALID_PARAMETER);
    if (!OwnEnvironment(monitor->pEnvironment))
        return Fail(ERROR_INVALID_ENVIRONMENT);
    if (!MonitorLibrary(monitor->pName).empty())
        return Fail(ERROR_PRINT_MONITOR_ALREADY_INSTALLED);
    // A nonzero result ends the call with that error before the library is loaded or the value is
    // written.
    if (const DWORD error = fault::Take("spool.AddMonitor"))
        return Fail(error);
    {
        // The inner block ends this object's life before the registry write; it is needed just to
        // find out whether the monitor loads.
        LoadedMonitor loaded(monitor->pName, monitor->pDLLName);
        if (!loaded.Ready())
            return Fail(loaded.Error());
    }
    if (const LONG r =
            RegWriteString(HKEY_LOCAL_MACHINE, MonitorKey(monitor->pName), "Driver", monitor->pDLLName);
        r != ERROR_SUCCESS)
        return Fail(DWORD(r));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// The monitor does the work of adding the port; this function finds its library, loads it and
// passes the arguments on.
BOOL AddPortA(LPSTR server, HWND hwnd, LPSTR monitorName) {
    if (!LocalServer(server))
        return Fail(ERROR_NOT_SUPPORTED);
    const std::string library = MonitorLibrary(OrEmpty(monitorName));
    if (library.empty())
        return Fail(ERROR_INVALID_NAME);
    LoadedMonitor loaded(monitorName, library);
    if (!loaded.Ready())
        return Fail(loaded.Error());
    // A monitor may leave this entry of its table null, which means it cannot add ports.
    if (!loaded.Table().pfnAddPort)
        return Fail(ERROR_NOT_SUPPORTED);
    // Cleared before the call and not after it, so an error the monitor sets is not wiped here.
    // `loaded` stays in scope until the monitor's function has returned.
    SetLastError(ERROR_SUCCESS);
    return loaded.Table().pfnAddPort(server, hwnd, monitorName);
}

// Looks up a shared printer on the named server and records the connection under the current user.
// A malformed name, a server whose hive does not open and a printer that is not found all give
// ERROR_INVALID_PRINTER_NAME.
BOOL AddPrinterConnectionA(LPSTR name) {
    std::string_view text = OrEmpty(name);
    if (text.size() < 3 || text.substr(0, 2) != "\\\\")
        return Fail(ERROR_INVALID_PRINTER_NAME);
    // The search starts after the two leading backslashes. In "\\PC\Laser" it finds position 4, so
    // the server is "PC" and the wanted name "Laser". A name that ends at this backslash is
    // refused.
    const auto slash = text.find('\\', 2);
    if (slash == std::string_view::npos || slash + 1 == text.size())
        return Fail(ERROR_INVALID_PRINTER_NAME);
    const std::string server(text.substr(2, slash - 2));
    const std::string_view wanted = text.substr(slash + 1);
    sd::Hive hive(server);
    if (hive.result() != ERROR_SUCCESS)
        return Fail(ERROR_INVALID_PRINTER_NAME);
    for (const auto& printer : sd::PrinterNames(hive.key())) {
        sd::PrinterFacts facts;
        // A printer that can't be read or isn't shared is passed over, so one bad entry does not
        // stop the search.
        if (!sd::ReadPrinterFacts(server, printer, facts) || !(facts.attributes & PRINTER_ATTRIBUTE_SHARED))
            continue;
        // The caller may give either the printer's own name or its share name.
        if (!EqualNoCase(printer, wanted) && !EqualNoCase(facts.share, wanted))
            continue;
        // The key takes the printer's own name even when the share name was given, so both
        // spellings lead to the same connection. For printer "Laser" on "PC" it ends in
        // ",,PC,Laser".
        const std::string key = "Printers\\Connections\\,," + server + "," + printer;
        const std::array<std::pair<const char*, std::string>, 2> values = {{
            {"Server", "\\\\" + server},
            {"Provider", "win32spl.dll"},
        }};
        for (const auto& [value, data] : values)
            if (const LONG r = RegWriteString(HKEY_CURRENT_USER, key, value, data); r != ERROR_SUCCESS)
                return Fail(DWORD(r));
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    return Fail(ERROR_INVALID_PRINTER_NAME);
}

namespace spool::detail {
namespace {

// The monitor's ports at one level, through its own table; none when it does not answer it.
template <typename Record, typename Take>
bool EnumMonitorPorts(const MONITOR& table, DWORD level, Take take) {
    DWORD need = 0, count = 0;
    // The first call passes no buffer and just learns the size. Its result is ignored, because
    // failing for lack of room is the normal answer here.
    table.pfnEnumPorts(nullptr, level, nullptr, 0, &need, &count);
    std::vector<BYTE> buffer(need);
    // A size of zero counts as no answer, so a monitor without ports and one that lacks this level
    // both return false.
    if (!need || !table.pfnEnumPorts(nullptr, level, buffer.data(), need, &need, &count))
        return false;
    const auto* records = reinterpret_cast<const Record*>(buffer.data());
    // The records may point at text inside `buffer`, which is gone after the return, so `take`
    // must copy what it keeps.
    for (DWORD i = 0; i < count; ++i)
        take(records[i]);
    return true;
}

} // namespace

// Asks the monitor for level 2 records and falls back to level 1. A monitor that is not installed,
// does not load or cannot list ports gives an empty list and no error.
std::vector<MonitorPort> MonitorPortRecords(std::string_view monitor) {
    std::vector<MonitorPort> ports;
    const std::string library = MonitorLibrary(monitor);
    if (library.empty())
        return ports;
    // Calls into the monitor may change the last error. It is put back below, so listing ports
    // does not disturb the error a caller is about to report.
    const DWORD saved = GetLastError();
    LoadedMonitor loaded(monitor, library);
    if (loaded.Ready() && loaded.Table().pfnEnumPorts) {
        // A null or empty description is replaced by the fallback, here the monitor's name.
        const auto text = [](const char* s, std::string_view fallback) {
            return s && *s ? std::string(s) : std::string(fallback);
        };
        // A monitor that answers only level 1 describes its ports by its own name.
        if (!EnumMonitorPorts<PORT_INFO_2A>(loaded.Table(), 2, [&](const PORT_INFO_2A& r) {
                ports.push_back({r.pPortName, text(r.pDescription, monitor), r.fPortType});
            })) {
            ports.clear();
            // Level 1 records carry a name alone, so the description and the port type are filled
            // in here. This also runs when level 2 reported no ports.
            EnumMonitorPorts<PORT_INFO_1A>(loaded.Table(), 1, [&](const PORT_INFO_1A& r) {
                ports.push_back({r.pName, std::string(monitor), PORT_TYPE_WRITE});
            });
        }
    }
    SetLastError(saved);
    return ports;
}

} // namespace spool::detail

namespace spool {

// A subkey counts as a monitor when a library is found for it; other subkeys are skipped.
std::vector<std::string> InstalledMonitors() {
    std::vector<std::string> monitors;
    for (auto& name : sd::Subkeys(HKEY_LOCAL_MACHINE, SPOOL_MONITORS_KEY))
        if (!MonitorLibrary(name).empty())
            monitors.push_back(std::move(name));
    return monitors;
}

// Keeps just the names, in the order the monitor gave them. An empty result does not tell a
// monitor without ports from one that failed to load.
std::vector<std::string> MonitorPorts(std::string_view monitor) {
    std::vector<std::string> names;
    for (auto& port : sd::MonitorPortRecords(monitor))
        names.push_back(std::move(port.name));
    return names;
}

} // namespace spool

} // namespace qp
