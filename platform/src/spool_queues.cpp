// The printers of a machine as queues: enumerating them, adding local ones, and the commands of
// SetPrinter level 0 (pause, resume, purge). Pausing is the printer's state, a "Status" value
// in its registry key, so every process and a direct registry reader see it; it is changed
// under the job store's lock so that it orders with the job changes around it.
#include "spool_internal.h"

#include "machine_internal.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/profile.h"
#include "qp/runtime.h"
#include "qp/version.h"

#include <algorithm>
#include <filesystem>

namespace qp {

namespace {

namespace sd = spool::detail;

// The buffer starts zeroed, so the result is a terminated string, empty if the call writes
// nothing.
std::string ComputerName() {
    char name[MAX_PATH] = {};
    DWORD size = sizeof name;
    GetComputerNameA(name, &size);
    return name;
}

// Null, "" and "\\<this computer>" name the local machine; another "\\server" gives its name.
std::optional<std::string> ServerOf(std::string_view name) {
    // An empty string inside the optional means this machine, while nullopt means the text is no
    // server name. Callers must therefore test the optional before they look at the string.
    if (name.empty())
        return std::string();
    if (!name.starts_with("\\\\"))
        return std::nullopt;
    const std::string server(name.substr(2));
    // On a machine called PC1, "\\pc1" gives "" and "\\SRV" gives "SRV", without the backslashes,
    // which is the form ReadPrinterFacts and Hive take.
    return EqualNoCase(server, ComputerName()) ? std::string() : server;
}

// A printer whose facts cannot be read is left out of the list. The callers here ignore the
// result, so one unreadable key does not end an enumeration.
bool AddFacts(const std::string& server, const std::string& printer, std::vector<sd::PrinterFacts>& out) {
    sd::PrinterFacts f;
    if (!sd::ReadPrinterFacts(server, printer, f))
        return false;
    out.push_back(std::move(f));
    return true;
}

// The printers of one machine, in registry order; false with the last error when the server
// cannot be reached.
bool MachinePrinters(const std::string& server, std::vector<sd::PrinterFacts>& out) {
    // This connection serves the listing of names and the check that the server answers. AddFacts
    // goes through ReadPrinterFacts, which opens a Hive of its own for each printer.
    sd::Hive hive(server);
    if (hive.result() != 0) {
        SetLastError(DWORD(hive.result()));
        return false;
    }
    for (const std::string& name : sd::PrinterNames(hive.key()))
        AddFacts(server, name, out);
    return true;
}

// WIN.INI [windows] device = "name,driver,port".
void DefaultPrinter(std::vector<sd::PrinterFacts>& out) {
    char device[MAX_PATH] = {};
    GetProfileStringA("windows", "device", "", device, sizeof device);
    const std::string_view text(device);
    // "Laser,winspool,LPT1:" gives "Laser". Without a comma find returns npos, and substr then
    // takes the whole text as the name.
    const std::string name(text.substr(0, text.find(',')));
    if (!name.empty())
        AddFacts({}, name, out);
}

// The connections this user made (HKCU\Printers\Connections\",,server,printer"), read from
// their servers as "\\server\printer"; one whose server or printer has gone is left out.
void Connections(std::vector<sd::PrinterFacts>& out) {
    for (const std::string& key : sd::Subkeys(HKEY_CURRENT_USER, "Printers\\Connections")) {
        const std::string_view text(key);
        if (!text.starts_with(",,"))
            continue;
        // For ",,SRV,Laser" the search from index 2 finds the comma at 5, so the server is the 3
        // characters from 2 and the printer starts at 6.
        const auto comma = text.find(',', 2);
        // A missing third comma, an empty server and an empty printer are all skipped. An empty
        // server has to go because ReadPrinterFacts would take it for the local machine.
        if (comma == std::string_view::npos || comma == 2 || comma + 1 == text.size())
            continue;
        AddFacts(std::string(text.substr(2, comma - 2)), std::string(text.substr(comma + 1)), out);
    }
}

// Facts are gathered as narrow text for both character widths, and Char only picks the record
// layout at the end. Local, name and default are alternatives tried in that order, so LOCAL wins
// when several are set; connections can be added to the result afterwards.
template <typename Char>
BOOL Enumerate(DWORD flags, std::string_view name, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
               LPDWORD returned) {
    // Both counts are cleared before any check, so a caller that passed only one of the pointers
    // still gets a zero along with the error.
    if (returned)
        *returned = 0;
    if (needed)
        *needed = 0;
    if (!needed || !returned) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<sd::PrinterFacts> printers;
    if (flags & PRINTER_ENUM_LOCAL) {
        MachinePrinters({}, printers);
    } else if (flags & PRINTER_ENUM_NAME) {
        const auto server = ServerOf(name);
        if (!server) {
            SetLastError(ERROR_INVALID_NAME);
            return FALSE;
        }
        // The last error is already set by MachinePrinters, so it must not be overwritten here.
        if (!MachinePrinters(*server, printers))
            return FALSE;
    } else if (flags & PRINTER_ENUM_DEFAULT) {
        DefaultPrinter(printers);
    }
    // LOCAL with CONNECTIONS and a null name lists the local printers first and the user's
    // connections after them. A request for the default stays at one printer at most, because that
    // flag keeps the connections out.
    if ((flags & PRINTER_ENUM_CONNECTIONS) && !(flags & PRINTER_ENUM_DEFAULT) && name.empty())
        Connections(printers);
    // The level is judged only here, after the printers have been gathered, so an unknown level
    // fails even when the list is empty.
    return sd::FillPrinterRecords<Char>(printers, level, buffer, size, needed, returned);
}

// ---- SetPrinter commands ----------------------------------------------------------------------
struct PrinterCommand {
    DWORD command;
    // Handed to fault::Take before the command changes anything; a non-zero answer becomes the
    // last error of the call.
    const char* faultPoint;
    // The set bits are OR-ed in before the clear bits are masked out, so a bit named in both would
    // end up cleared.
    DWORD setStatus, clearStatus;
    bool purge;
};
// Control accepts exactly the commands that have a row here. Purge has two zero masks, so a paused
// printer stays paused while its queue is emptied.
constexpr PrinterCommand kPrinterCommands[] = {
    {PRINTER_CONTROL_PAUSE, "spool.SetPrinter.Pause", PRINTER_STATUS_PAUSED, 0, false},
    {PRINTER_CONTROL_RESUME, "spool.SetPrinter.Resume", 0, PRINTER_STATUS_PAUSED, false},
    {PRINTER_CONTROL_PURGE, "spool.SetPrinter.Purge", 0, 0, true},
};

// The checks run from handle to level, command, server and access, and the first that fails gives
// the error. Nothing is written until all of them and the fault point have passed.
BOOL Control(HANDLE h, DWORD level, DWORD command) {
    const auto ref = sd::LookupHandle(h);
    // A handle that names no printer has no queue to act on, so it is refused like an unknown one.
    if (!ref || ref->printer.empty()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (level != 0) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    const auto* entry = std::find_if(std::begin(kPrinterCommands), std::end(kPrinterCommands),
                                     [&](const PrinterCommand& c) { return c.command == command; });
    if (entry == std::end(kPrinterCommands)) {
        SetLastError(ERROR_INVALID_PRINTER_COMMAND);
        return FALSE;
    }
    // The status and the jobs below are those of this machine, so a printer on another server
    // cannot be commanded from here.
    if (!ref->server.empty()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (!(ref->access & PRINTER_ACCESS_ADMINISTER)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (const DWORD fault = fault::Take(entry->faultPoint)) {
        SetLastError(fault);
        return FALSE;
    }
    const std::string path = sd::PrinterKeyPath(ref->printer);
    // The lock is taken before Status is read and held to the end of the function. Two processes
    // therefore cannot both start from the old value and lose each other's change, and a purge
    // sees a queue that no other lock holder is altering.
    sd::StoreLock lock(sd::StoreLock::Exclusive);
    // PRINTER_STATUS_PAUSED is 1, so pausing a printer with status 0 gives (0 | 1) & ~0 = 1, and
    // resuming it gives (1 | 0) & ~1 = 0. Other status bits pass through unchanged.
    const DWORD status =
        (RegReadDword(HKEY_LOCAL_MACHINE, path, "Status") | entry->setStatus) & ~entry->clearStatus;
    // A purge writes its unchanged status too, so a key that cannot be written stops the command
    // before any job is removed.
    if (const LONG r = RegWriteDword(HKEY_LOCAL_MACHINE, path, "Status", status); r != 0) {
        SetLastError(DWORD(r));
        return FALSE;
    }
    if (entry->purge) {
        // Jobs are looked up under the spelling in the key's "Name" value, which may differ in
        // case from the name the handle was opened with; the handle's own name is the fallback.
        const std::string name = RegReadString(HKEY_LOCAL_MACHINE, path, "Name", ref->printer);
        for (const auto& job : sd::ListJobs(name)) {
            // The record goes before its file, so the queue does not list a job whose spool file
            // is already gone.
            sd::RemoveJob(name, job.id);
            sd::RemoveSpoolFile(job);
        }
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// ---- AddPrinter -------------------------------------------------------------------------------
std::string Environment() {
    // This text becomes a component of the registry path, so it decides where drivers and print
    // processors are looked up.
    return IsWin9x() ? "Windows 4.0" : "Windows NT x86";
}

std::string EnvironmentKey() {
    return "System\\CurrentControlSet\\Control\\Print\\Environments\\" + Environment();
}

// Any failure to open the key counts as absent, not just a missing key.
bool KeyExists(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != 0)
        return false;
    RegCloseKey(key);
    return true;
}

// The built-in driver is accepted without a registry key; another one needs a key in one of the
// folders that DriverKeyPath tries.
bool KnownDriver(std::string_view driver) {
    return EqualNoCase(driver, spool::STANDIN_DRIVER) || !sd::DriverKeyPath(driver).empty();
}

bool KnownPort(std::string_view port) {
    DWORD need = 0, count = 0;
    // This first call has no buffer and is expected to fail; it is made for the byte count it
    // leaves in need.
    EnumPortsA(nullptr, 1, nullptr, 0, &need, &count);
    std::vector<BYTE> buffer(need);
    // If the list has grown since the size was asked for, this fails too, and the port is reported
    // as unknown.
    if (!EnumPortsA(nullptr, 1, buffer.data(), need, &need, &count))
        return false;
    // The records and the names they point to belong to the enumeration's buffer, so it must stay
    // alive until the search is done.
    const auto* ports = reinterpret_cast<const PORT_INFO_1A*>(buffer.data());
    return std::any_of(ports, ports + count,
                       [&](const PORT_INFO_1A& p) { return EqualNoCase(p.pName, port); });
}

// Used when a new printer names no processor, and accepted by KnownProcessor without a registry
// key.
constexpr const char* kBuiltInProcessor = "WinPrint";
// Used when a new printer leaves its datatype null or empty.
constexpr const char* kDefaultDatatype = "RAW";

bool KnownProcessor(std::string_view processor) {
    return EqualNoCase(processor, kBuiltInProcessor) ||
           KeyExists(EnvironmentKey() + "\\Print Processors\\" + std::string(processor));
}

// A backslash would turn the name into a path to a subkey, and a comma would break the
// "name,driver,port" and ",,server,printer" texts that are split at commas. At most 259 characters
// pass, which leaves room for the terminator in a MAX_PATH buffer.
bool ValidPrinterName(std::string_view name) {
    return !name.empty() && name.size() < MAX_PATH && name.find_first_of("\\,") == std::string_view::npos;
}

// DEVMODEA's dmSize and dmDriverExtra: the bytes of the record are both together.
constexpr std::size_t kDevModeSizeOffset = 36;
// The 32-byte device name and two 16-bit version words come first, which puts dmSize at 32 + 2 + 2
// = 36 and dmDriverExtra right behind it.
constexpr std::size_t kDevModeExtraOffset = 38;

// The caller's memory must hold as many bytes as the record's two size words add up to. Null gives
// an empty vector, which WritePrinterKey takes to mean there is nothing to store.
std::vector<BYTE> DevModeBytes(const DEVMODEA* devMode) {
    if (!devMode)
        return {};
    const auto* bytes = reinterpret_cast<const BYTE*>(devMode);
    // Joins two bytes, low byte first: 0x9C and 0x00 make 156. With 100 bytes of driver data
    // behind such a record, 256 bytes are copied.
    auto word = [&](std::size_t at) { return std::size_t(bytes[at] | bytes[at + 1] << 8); };
    return std::vector<BYTE>(bytes, bytes + word(kDevModeSizeOffset) + word(kDevModeExtraOffset));
}

// A string_view must not be built from a null pointer, so null becomes an empty view. The view
// borrows the caller's text and copies nothing.
std::string_view OrEmpty(LPCSTR s) {
    return s ? std::string_view(s) : std::string_view();
}

// The checks of the table, in its order; 0 when the printer may be added.
DWORD CheckNewPrinter(const PRINTER_INFO_2A& info, std::string_view processor) {
    const std::string_view name = OrEmpty(info.pPrinterName);
    // The name has to pass first, because the next check builds a registry path from it.
    if (!ValidPrinterName(name))
        return ERROR_INVALID_PRINTER_NAME;
    // Registry key names ignore case, so "laser" collides with an existing "Laser".
    if (KeyExists(sd::PrinterKeyPath(name)))
        return ERROR_PRINTER_ALREADY_EXISTS;
    if (!KnownDriver(OrEmpty(info.pDriverName)))
        return ERROR_UNKNOWN_PRINTER_DRIVER;
    if (!KnownPort(OrEmpty(info.pPortName)))
        return ERROR_UNKNOWN_PORT;
    if (!KnownProcessor(processor))
        return ERROR_UNKNOWN_PRINTPROCESSOR;
    return 0;
}

// Returns the first registry error, or 0. The caller holds the store lock and has already run
// CheckNewPrinter, so names are not checked again here.
LONG WritePrinterKey(const PRINTER_INFO_2A& info, std::string_view processor, std::string_view datatype) {
    const std::string path = sd::PrinterKeyPath(OrEmpty(info.pPrinterName));
    // "Name" keeps the caller's spelling, which ReadPrinterFacts later prefers to the spelling a
    // printer was opened with.
    const std::pair<const char*, std::string_view> texts[] = {
        {"Name", OrEmpty(info.pPrinterName)},    {"Share Name", OrEmpty(info.pShareName)},
        {"Port", OrEmpty(info.pPortName)},       {"Printer Driver", OrEmpty(info.pDriverName)},
        {"Description", OrEmpty(info.pComment)}, {"Location", OrEmpty(info.pLocation)},
        {"Print Processor", processor},          {"Datatype", datatype},
    };
    for (const auto& [value, text] : texts)
        if (const LONG r = RegWriteString(HKEY_LOCAL_MACHINE, path, value, text); r != 0)
            return r;
    const std::pair<const char*, DWORD> numbers[] = {
        {"Attributes", info.Attributes},
        {"Priority", info.Priority},
        {"Default Priority", info.DefaultPriority},
        {"Status", 0},
    };
    for (const auto& [value, number] : numbers)
        if (const LONG r = RegWriteDword(HKEY_LOCAL_MACHINE, path, value, number); r != 0)
            return r;
    const auto devMode = DevModeBytes(info.pDevMode);
    // Without a DEVMODE the value is not written at all, and ReadPrinterFacts then finds none to
    // report.
    if (devMode.empty())
        return 0;
    HKEY key = nullptr;
    LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (r == 0) {
        // The result is kept in r so that the key is closed before a failure is returned.
        r = RegSetValueExA(key, "Default DevMode", 0, REG_BINARY, devMode.data(), DWORD(devMode.size()));
        RegCloseKey(key);
    }
    return r;
}

} // namespace

std::string spool::detail::DriverKeyPath(std::string_view driver) {
    // The 9x family keeps drivers directly under Drivers, the NT family under a version key.
    for (const char* folder : {"\\Drivers\\", "\\Drivers\\Version-2\\", "\\Drivers\\Version-3\\"}) {
        // The first folder that holds the driver wins, so Version-2 is preferred to Version-3. An
        // empty result means the driver is not installed, which is what KnownDriver tests.
        std::string path = EnvironmentKey() + folder + std::string(driver);
        if (KeyExists(path))
            return path;
    }
    return {};
}

// Names the place for a driver about to be installed and does not check that the key exists. Each
// folder it can choose is also among those DriverKeyPath searches.
std::string spool::detail::NewDriverKeyPath(std::string_view driver) {
    return EnvironmentKey() + (IsWin9x() ? "\\Drivers\\" : "\\Drivers\\Version-3\\") + std::string(driver);
}

BOOL EnumPrintersA(DWORD flags, LPSTR name, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                   LPDWORD returned) {
    return Enumerate<char>(flags, OrEmpty(name), level, buffer, size, needed, returned);
}

BOOL EnumPrintersW(DWORD flags, LPWSTR name, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                   LPDWORD returned) {
    // Narrow turns a null name into an empty one, so null means the local machine here as it does
    // in EnumPrintersA.
    return Enumerate<char16_t>(flags, sd::Narrow(name), level, buffer, size, needed, returned);
}

BOOL SetPrinterA(HANDLE printer, DWORD level, LPBYTE info, DWORD command) {
    // Levels 5 and 2 are settled before Control and do not look at the command; Control then
    // rejects what is left except level 0.
    if (level == 5)
        return sd::SetPrinterLevel5(printer, info);
    if (level == 2)
        return sd::SetPrinterLevel2(printer, info);
    return Control(printer, level, command);
}

// The record pointer is not used: Control accepts level 0 only, and that level is described by the
// command alone.
BOOL SetPrinterW(HANDLE printer, DWORD level, LPBYTE, DWORD command) {
    return Control(printer, level, command);
}

HANDLE AddPrinterA(LPSTR server, DWORD level, LPBYTE info) {
    const auto where = ServerOf(OrEmpty(server));
    // Text that is no server name gives ERROR_INVALID_NAME, while a well-formed name of another
    // machine gives ERROR_NOT_SUPPORTED.
    if (!where || !where->empty()) {
        SetLastError(where ? ERROR_NOT_SUPPORTED : ERROR_INVALID_NAME);
        return nullptr;
    }
    if (level != 2) {
        SetLastError(ERROR_INVALID_LEVEL);
        return nullptr;
    }
    if (const DWORD error = fault::Take("spool.AddPrinter")) {
        SetLastError(error);
        return nullptr;
    }
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!UserIsAdministrator()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // The cast holds only because the level was checked to be 2 and the pointer to be non-null.
    const auto& printer = *reinterpret_cast<const PRINTER_INFO_2A*>(info);
    const std::string_view processor =
        OrEmpty(printer.pPrintProcessor).empty() ? kBuiltInProcessor : OrEmpty(printer.pPrintProcessor);
    const std::string_view datatype =
        OrEmpty(printer.pDatatype).empty() ? kDefaultDatatype : OrEmpty(printer.pDatatype);
    // The lock spans the check and the write, so two processes adding the same name cannot both
    // find the key absent.
    sd::StoreLock lock(sd::StoreLock::Exclusive);
    if (const DWORD error = CheckNewPrinter(printer, processor)) {
        SetLastError(error);
        return nullptr;
    }
    if (const LONG r = WritePrinterKey(printer, processor, datatype); r != 0) {
        SetLastError(DWORD(r));
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    // The new handle carries full access, so its owner can pause or purge the printer through
    // Control, which asks for PRINTER_ACCESS_ADMINISTER.
    return sd::OpenHandle({{}, printer.pPrinterName, PRINTER_ALL_ACCESS, 0});
}

namespace spool {

std::string SpoolFolder() {
    return machine::Layout().spool;
}

BOOL AddLocalPrinter(std::string_view name, std::string_view port, std::string_view driver) {
    // The views need not be terminated and the record takes writable pointers, so the texts are
    // copied into strings that live until AddPrinterA returns.
    std::string nameText(name), portText(port), driverText(driver.empty() ? STANDIN_DRIVER : driver);
    // The zeroed record leaves the processor and datatype null, which AddPrinterA fills in as
    // WinPrint and RAW.
    PRINTER_INFO_2A info{};
    info.pPrinterName = nameText.data();
    info.pPortName = portText.data();
    info.pDriverName = driverText.data();
    info.Attributes = PRINTER_ATTRIBUTE_LOCAL;
    info.Priority = 1;
    HANDLE h = AddPrinterA(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    if (!h)
        return FALSE;
    ClosePrinter(h);
    return TRUE;
}

std::vector<std::string> LocalPrinterNames() {
    DWORD need = 0, count = 0;
    // Asks for the size only; the records are fetched by the second call.
    EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 4, nullptr, 0, &need, &count);
    std::vector<BYTE> buffer(need);
    std::vector<std::string> names;
    if (!EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 4, buffer.data(), need, &need, &count))
        return names;
    const auto* printers = reinterpret_cast<const PRINTER_INFO_4A*>(buffer.data());
    // The names are copied out because the records point to text that goes with the buffer.
    for (DWORD i = 0; i < count; ++i)
        names.emplace_back(printers[i].pPrinterName);
    return names;
}

} // namespace spool

} // namespace qp
