// Spooler installation side: port monitors, their ports, printer drivers and connections.
//
// A monitor is a library with InitializeMonitorEx. Nothing of it stays loaded between calls: each
// call that needs the monitor loads the library, takes its table, makes its call and frees it
// again, so a monitor's state is what it keeps itself (its registry root, its files). Drivers are
// registry records with full paths; on the NT family their files are copied into the version
// folder first, as the NT spooler does, so the records never point back at the install medium.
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

std::string_view OrEmpty(LPCSTR s) {
    return s ? std::string_view(s) : std::string_view();
}

const char* OwnEnvironment() {
    return IsWin9x() ? ENVIRONMENT_9X : ENVIRONMENT_NT;
}

// A null or empty environment is the machine's own; another one is not served here.
bool OwnEnvironment(LPCSTR environment) {
    return OrEmpty(environment).empty() || EqualNoCase(environment, OwnEnvironment());
}

// The installation calls act on this machine only: a null or empty server, or its own name.
bool LocalServer(LPCSTR server) {
    std::string_view name = OrEmpty(server);
    while (!name.empty() && name.front() == '\\')
        name.remove_prefix(1);
    if (name.empty())
        return true;
    char local[MAX_PATH];
    DWORD size = sizeof local;
    return GetComputerNameA(local, &size) && EqualNoCase(name, std::string_view(local, size));
}

std::string EnvironmentKey() {
    return std::string("System\\CurrentControlSet\\Control\\Print\\Environments\\") + OwnEnvironment();
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// ---- Monitors (spool_monitor.cpp) ----------------------------------------------------------
using sd::LoadedMonitor;
using sd::MonitorKey;
using sd::MonitorLibrary;

// ---- Drivers --------------------------------------------------------------------------------
std::string DriverFolder() {
    return machine::Layout().drivers;
}

// A file named in a driver record: a full path as it stands, a bare name in the driver folder.
std::string DriverFilePath(std::string_view file) {
    if (file.find_first_of("\\:") != std::string_view::npos)
        return std::string(file);
    return DriverFolder() + "\\" + std::string(file);
}

std::string FileNameOf(std::string_view path) {
    const auto cut = path.find_last_of("\\:");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::vector<std::string> MultiString(LPCSTR s) {
    std::vector<std::string> items;
    if (!s)
        return items;
    while (*s) {
        items.emplace_back(s);
        s += items.back().size() + 1;
    }
    return items;
}

// The driver's files, each copied where the records will point (the version folder on the NT
// family, where files are taken from the driver folder or a full path); false with 2 for a
// file that is not there.
struct PlacedFiles {
    std::string driver, data, config, help;
    std::vector<std::string> dependent;
};

std::optional<std::string> Place(std::string_view file, const std::string& targetFolder) {
    if (file.empty())
        return std::string();
    const std::string source = DriverFilePath(file);
    if (GetFileAttributesA(source.c_str()) == INVALID_FILE_ATTRIBUTES) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return std::nullopt;
    }
    if (targetFolder.empty())
        return source;
    const std::string target = targetFolder + "\\" + FileNameOf(source);
    if (!EqualNoCase(target, source) && !CopyFileA(source.c_str(), target.c_str(), FALSE))
        return std::nullopt;
    return target;
}

std::optional<PlacedFiles> PlaceFiles(const DRIVER_INFO_3A& info, const std::string& targetFolder) {
    PlacedFiles placed;
    const std::pair<LPCSTR, std::string*> files[] = {
        {info.pDriverPath, &placed.driver},
        {info.pDataFile, &placed.data},
        {info.pConfigFile, &placed.config},
        {info.pHelpFile, &placed.help},
    };
    for (const auto& [file, out] : files) {
        auto path = Place(OrEmpty(file), targetFolder);
        if (!path)
            return std::nullopt;
        *out = std::move(*path);
    }
    for (const auto& file : MultiString(info.pDependentFiles)) {
        auto path = Place(file, targetFolder);
        if (!path)
            return std::nullopt;
        placed.dependent.push_back(std::move(*path));
    }
    return placed;
}

std::string DriverKey(std::string_view name, DWORD version) {
    if (IsWin9x())
        return EnvironmentKey() + "\\Drivers\\" + std::string(name);
    return EnvironmentKey() + "\\Drivers\\Version-" + std::to_string(version) + "\\" + std::string(name);
}

LONG WriteMultiString(const std::string& path, const char* value, const std::vector<std::string>& items) {
    std::string bytes;
    for (const auto& item : items)
        bytes += item + '\0';
    bytes += '\0';
    HKEY key = nullptr;
    LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (r == ERROR_SUCCESS) {
        r = RegSetValueExA(key, value, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(bytes.data()),
                           DWORD(bytes.size()));
        RegCloseKey(key);
    }
    return r;
}

LONG WriteDriverKey(const std::string& path, const DRIVER_INFO_3A& info, const PlacedFiles& files) {
    const std::pair<const char*, std::string_view> texts[] = {
        {"Driver", files.driver},
        {"Data File", files.data},
        {"Configuration File", files.config},
        {"Help File", files.help},
        {"Monitor", OrEmpty(info.pMonitorName)},
        {"Datatype", OrEmpty(info.pDefaultDataType)},
    };
    for (const auto& [value, text] : texts)
        if (const LONG r = RegWriteString(HKEY_LOCAL_MACHINE, path, value, text); r != ERROR_SUCCESS)
            return r;
    if (const LONG r = RegWriteDword(HKEY_LOCAL_MACHINE, path, "Version", info.cVersion); r != ERROR_SUCCESS)
        return r;
    return WriteMultiString(path, "Dependent Files", files.dependent);
}

// An installed driver as its key holds it.
struct DriverFacts {
    DWORD version = 0;
    std::string name, driver, data, config, help, monitor, datatype;
    std::string dependent; // the multi-string's bytes without its last terminator
};

DriverFacts ReadDriverFacts(const std::string& key, std::string name) {
    DriverFacts f;
    f.name = std::move(name);
    f.version = RegReadDword(HKEY_LOCAL_MACHINE, key, "Version", 0);
    f.driver = RegReadString(HKEY_LOCAL_MACHINE, key, "Driver", "");
    f.data = RegReadString(HKEY_LOCAL_MACHINE, key, "Data File", "");
    f.config = RegReadString(HKEY_LOCAL_MACHINE, key, "Configuration File", "");
    f.help = RegReadString(HKEY_LOCAL_MACHINE, key, "Help File", "");
    f.monitor = RegReadString(HKEY_LOCAL_MACHINE, key, "Monitor", "");
    f.datatype = RegReadString(HKEY_LOCAL_MACHINE, key, "Datatype", "");
    RegValue v;
    if (RegReadValue(HKEY_LOCAL_MACHINE, key, "Dependent Files", v) && !v.data.empty()) {
        f.dependent.assign(v.data.begin(), v.data.end());
        while (f.dependent.size() >= 2 && f.dependent.back() == '\0' &&
               f.dependent[f.dependent.size() - 2] == '\0')
            f.dependent.pop_back();
        if (f.dependent == std::string(1, '\0'))
            f.dependent.clear();
    }
    return f;
}

// Every installed driver of this machine's environment, 9x keys first, then by version.
std::vector<DriverFacts> InstalledDrivers() {
    std::vector<DriverFacts> drivers;
    const std::string base = EnvironmentKey() + "\\Drivers";
    for (const auto& sub : sd::Subkeys(HKEY_LOCAL_MACHINE, base)) {
        if (sub.rfind("Version-", 0) == 0) {
            for (const auto& name : sd::Subkeys(HKEY_LOCAL_MACHINE, base + "\\" + sub))
                drivers.push_back(ReadDriverFacts(base + "\\" + sub + "\\" + name, name));
        } else {
            drivers.push_back(ReadDriverFacts(base + "\\" + sub, sub));
        }
    }
    return drivers;
}

// One driver record of level 1, 2 or 3.
template <typename Info> void EmitDriver(const DriverFacts& f, Info& r, sd::Packer& pack) {
    r.pName = pack.Put(f.name);
    if constexpr (!std::is_same_v<Info, DRIVER_INFO_1A>) {
        r.cVersion = f.version;
        r.pEnvironment = pack.Put(std::string(OwnEnvironment()));
        r.pDriverPath = pack.Put(f.driver);
        r.pDataFile = pack.Put(f.data);
        r.pConfigFile = pack.Put(f.config);
    }
    if constexpr (std::is_same_v<Info, DRIVER_INFO_3A>) {
        r.pHelpFile = pack.Put(f.help);
        // Put adds the last terminator, so the list ends in two.
        r.pDependentFiles = pack.Put(f.dependent + (f.dependent.empty() ? "" : std::string(1, '\0')));
        r.pMonitorName = f.monitor.empty() ? nullptr : pack.Put(f.monitor);
        r.pDefaultDataType = f.datatype.empty() ? nullptr : pack.Put(f.datatype);
    }
}

template <typename Info>
BOOL FillDrivers(const std::vector<DriverFacts>& drivers, LPBYTE buffer, DWORD size, LPDWORD needed,
                 LPDWORD returned) {
    return sd::FillRecords<Info>(
        drivers.size(), buffer, size, needed, returned,
        [&](std::size_t i, Info& r, sd::Packer& pack) { EmitDriver(drivers[i], r, pack); });
}

BOOL FillDriversAt(DWORD level, const std::vector<DriverFacts>& drivers, LPBYTE buffer, DWORD size,
                   LPDWORD needed, LPDWORD returned) {
    switch (level) {
    case 1:
        return FillDrivers<DRIVER_INFO_1A>(drivers, buffer, size, needed, returned);
    case 2:
        return FillDrivers<DRIVER_INFO_2A>(drivers, buffer, size, needed, returned);
    case 3:
        return FillDrivers<DRIVER_INFO_3A>(drivers, buffer, size, needed, returned);
    default:
        return Fail(ERROR_INVALID_LEVEL);
    }
}

} // namespace

BOOL AddMonitorA(LPSTR server, DWORD level, LPBYTE info) {
    if (!LocalServer(server))
        return Fail(ERROR_NOT_SUPPORTED);
    if (level != 2)
        return Fail(ERROR_INVALID_LEVEL);
    const auto* monitor = reinterpret_cast<const MONITOR_INFO_2A*>(info);
    if (!monitor || OrEmpty(monitor->pName).empty() || OrEmpty(monitor->pDLLName).empty())
        return Fail(ERROR_INVALID_PARAMETER);
    if (!OwnEnvironment(monitor->pEnvironment))
        return Fail(ERROR_INVALID_ENVIRONMENT);
    if (!MonitorLibrary(monitor->pName).empty())
        return Fail(ERROR_PRINT_MONITOR_ALREADY_INSTALLED);
    if (const DWORD error = fault::Take("spool.AddMonitor"))
        return Fail(error);
    {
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

BOOL AddPortA(LPSTR server, HWND hwnd, LPSTR monitorName) {
    if (!LocalServer(server))
        return Fail(ERROR_NOT_SUPPORTED);
    const std::string library = MonitorLibrary(OrEmpty(monitorName));
    if (library.empty())
        return Fail(ERROR_INVALID_NAME);
    LoadedMonitor loaded(monitorName, library);
    if (!loaded.Ready())
        return Fail(loaded.Error());
    if (!loaded.Table().pfnAddPort)
        return Fail(ERROR_NOT_SUPPORTED);
    SetLastError(ERROR_SUCCESS);
    return loaded.Table().pfnAddPort(server, hwnd, monitorName);
}

BOOL GetPrinterDriverDirectoryA(LPSTR server, LPSTR environment, DWORD level, LPBYTE buffer, DWORD size,
                                LPDWORD needed) {
    if (!LocalServer(server))
        return Fail(ERROR_NOT_SUPPORTED);
    if (!OwnEnvironment(environment))
        return Fail(ERROR_INVALID_ENVIRONMENT);
    if (level != 1)
        return Fail(ERROR_INVALID_LEVEL);
    const std::string folder = DriverFolder();
    if (needed)
        *needed = DWORD(folder.size() + 1);
    if (!buffer || size < folder.size() + 1)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL AddPrinterDriverA(LPSTR server, DWORD level, LPBYTE info) {
    if (!LocalServer(server))
        return Fail(ERROR_NOT_SUPPORTED);
    if (level != 2 && level != 3)
        return Fail(ERROR_INVALID_LEVEL);
    if (!info)
        return Fail(ERROR_INVALID_PARAMETER);
    // A level-2 record is the head of a level-3 one.
    DRIVER_INFO_3A record{};
    std::memcpy(&record, info, level == 2 ? sizeof(DRIVER_INFO_2A) : sizeof(DRIVER_INFO_3A));
    if (OrEmpty(record.pName).empty() || OrEmpty(record.pDriverPath).empty())
        return Fail(ERROR_INVALID_PARAMETER);
    if (!OwnEnvironment(record.pEnvironment))
        return Fail(ERROR_INVALID_ENVIRONMENT);
    std::string target;
    if (!IsWin9x()) {
        target = DriverFolder() + "\\" + std::to_string(record.cVersion);
        CreateDirectoryA(target.c_str(), nullptr);
    }
    const auto files = PlaceFiles(record, target);
    if (!files)
        return FALSE;
    const std::string key = DriverKey(record.pName, record.cVersion);
    if (const LONG r = WriteDriverKey(key, record, *files); r != ERROR_SUCCESS)
        return Fail(DWORD(r));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL EnumPrinterDriversA(LPSTR server, LPSTR environment, DWORD level, LPBYTE buffer, DWORD size,
                         LPDWORD needed, LPDWORD returned) {
    if (!LocalServer(server))
        return Fail(ERROR_NOT_SUPPORTED);
    if (!OwnEnvironment(environment))
        return Fail(ERROR_INVALID_ENVIRONMENT);
    return FillDriversAt(level, InstalledDrivers(), buffer, size, needed, returned);
}

BOOL sd::FillDriverRecord(std::string_view driver, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
    const std::string key = DriverKeyPath(driver);
    // The stand-in driver has no key and no files.
    DriverFacts facts = key.empty() ? DriverFacts{} : ReadDriverFacts(key, std::string(driver));
    facts.name = std::string(driver);
    return FillDriversAt(level, {facts}, buffer, size, needed, nullptr);
}

BOOL AddPrinterConnectionA(LPSTR name) {
    std::string_view text = OrEmpty(name);
    if (text.size() < 3 || text.substr(0, 2) != "\\\\")
        return Fail(ERROR_INVALID_PRINTER_NAME);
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
        if (!sd::ReadPrinterFacts(server, printer, facts) || !(facts.attributes & PRINTER_ATTRIBUTE_SHARED))
            continue;
        if (!EqualNoCase(printer, wanted) && !EqualNoCase(facts.share, wanted))
            continue;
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

namespace spool {

std::vector<std::string> InstalledMonitors() {
    std::vector<std::string> monitors;
    for (auto& name : sd::Subkeys(HKEY_LOCAL_MACHINE, SPOOL_MONITORS_KEY))
        if (!MonitorLibrary(name).empty())
            monitors.push_back(std::move(name));
    return monitors;
}

std::vector<std::string> MonitorPorts(std::string_view monitor) {
    std::vector<std::string> ports;
    const std::string library = MonitorLibrary(monitor);
    if (library.empty())
        return ports;
    const DWORD saved = GetLastError();
    LoadedMonitor loaded(monitor, library);
    if (loaded.Ready() && loaded.Table().pfnEnumPorts) {
        DWORD need = 0, count = 0;
        loaded.Table().pfnEnumPorts(nullptr, 1, nullptr, 0, &need, &count);
        std::vector<BYTE> buffer(need);
        if (need && loaded.Table().pfnEnumPorts(nullptr, 1, buffer.data(), need, &need, &count)) {
            const auto* records = reinterpret_cast<const PORT_INFO_1A*>(buffer.data());
            for (DWORD i = 0; i < count; ++i)
                ports.emplace_back(records[i].pName);
        }
    }
    SetLastError(saved);
    return ports;
}

} // namespace spool

} // namespace qp
