// Print processors and the default printer, for driver installers (qp/spoolsetup.h).
// Print processors are recorded under the environment's "Print Processors\<name>" key with
// their "Driver" file, which is where the spooler looks when a printer names one.
#include "qp/spoolsetup.h"

#include "machine_internal.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/module.h"
#include "qp/profile.h"
#include "qp/registry.h"
#include "qp/runtime.h"
#include "qp/spool.h"
#include "qp/spoolinst.h"
#include "qp/spoolremove.h"
#include "qp/version.h"
#include "qp/window.h"
#include "spool_internal.h"

#include <cstring>

namespace qp {
namespace {

namespace sd = spool::detail;

// DeletePrintProcessorA refuses this name.
constexpr std::string_view kBuiltInProcessor = "WinPrint";
// With a broadcast the limit applies to each window in turn, so the total wait can be longer than
// one second.
constexpr UINT kBroadcastTimeoutMs = 1000;
constexpr const char* kUserWindowsKey = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Tells whether a request is for this machine and its own environment; null or empty means yes for
// either. When both are wrong the server's error is the one reported, since the environment is
// checked only while error is 0.
bool LocalAndOwn(LPCSTR server, LPCSTR environment, DWORD& error) {
    const std::string_view env = environment ? environment : "";
    error = 0;
    // A server made of backslashes alone counts as not given.
    if (server && *server && std::string_view(server).find_first_not_of('\\') != std::string_view::npos) {
        char local[MAX_PATH];
        DWORD size = sizeof local;
        std::string_view name(server);
        // Leading backslashes are dropped, so "\\PC1" and "PC1" compare alike.
        while (!name.empty() && name.front() == '\\')
            name.remove_prefix(1);
        // On success the size has become the length without the terminator, which bounds the view.
        // If the computer's name cannot be read, the server is treated as another machine.
        if (!GetComputerNameA(local, &size) || !EqualNoCase(name, std::string_view(local, size)))
            error = ERROR_NOT_SUPPORTED;
    }
    if (!error && !env.empty() && !EqualNoCase(env, IsWin9x() ? ENVIRONMENT_9X : ENVIRONMENT_NT))
        error = ERROR_INVALID_ENVIRONMENT;
    return error == 0;
}

// The 9x family keeps processors directly in the system folder, the NT family in a subfolder of
// it. AddPrintProcessorA looks for the file in the same place that GetPrintProcessorDirectoryA
// tells installers to use.
std::string ProcessorFolder() {
    const machine::FamilyLayout layout = machine::Layout();
    return IsWin9x() ? layout.system : layout.system + "\\spool\\prtprocs\\w32x86";
}

std::string ProcessorsKey() {
    return std::string("System\\CurrentControlSet\\Control\\Print\\Environments\\") +
           (IsWin9x() ? ENVIRONMENT_9X : ENVIRONMENT_NT) + "\\Print Processors";
}

// The variable exists for its initialiser, which registers both functions when static objects are
// set up. The comma operator runs the calls in order and leaves true as the value.
// IsWin2000OrLater is passed as a function, not called here.
const bool g_Exported =
    (RegisterSystemOrdinal("winspool.drv", WINSPOOL_ORDINAL_GET_DEFAULT_PRINTER,
                           reinterpret_cast<FARPROC>(&GetDefaultPrinterA), IsWin2000OrLater),
     RegisterSystemOrdinal("winspool.drv", WINSPOOL_ORDINAL_SET_DEFAULT_PRINTER,
                           reinterpret_cast<FARPROC>(&SetDefaultPrinterA), IsWin2000OrLater),
     true);

} // namespace

BOOL GetPrintProcessorDirectoryA(LPSTR server, LPSTR environment, DWORD level, LPBYTE buffer, DWORD size,
                                 LPDWORD needed) {
    DWORD error = 0;
    if (!LocalAndOwn(server, environment, error))
        return Fail(error);
    if (level != 1)
        return Fail(ERROR_INVALID_LEVEL);
    const std::string folder = ProcessorFolder();
    // Set before the size check and counting the terminator, so a first call without a buffer
    // learns how much to allocate: a folder of 30 characters needs 31 bytes.
    if (needed)
        *needed = static_cast<DWORD>(folder.size() + 1);
    if (!buffer || size < folder.size() + 1)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return TRUE;
}

BOOL AddPrintProcessorA(LPSTR server, LPSTR environment, LPSTR pathName, LPSTR printProcessorName) {
    DWORD error = 0;
    if (!LocalAndOwn(server, environment, error))
        return Fail(error);
    const std::string_view file = pathName ? pathName : "";
    const std::string_view name = printProcessorName ? printProcessorName : "";
    // The file must be a bare name, so that the path built below stays inside the processor
    // folder. A backslash in the processor's name would create nested keys instead of one entry.
    if (file.empty() || name.empty() || file.find_first_of("\\/:") != std::string_view::npos ||
        name.find('\\') != std::string_view::npos || file == "..")
        return Fail(ERROR_INVALID_PARAMETER);
    const std::string path = ProcessorFolder() + "\\" + std::string(file);
    // Nothing is copied here, so the installer must have put the file in the folder before this
    // call.
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return Fail(ERROR_FILE_NOT_FOUND);
    // Names are compared without case, so "MyProc" is refused when "myproc" is present.
    for (const std::string& present : InstalledPrintProcessors())
        if (EqualNoCase(present, name))
            return Fail(ERROR_PRINT_PROCESSOR_ALREADY_INSTALLED);
    const LONG rc =
        RegWriteString(HKEY_LOCAL_MACHINE, ProcessorsKey() + "\\" + std::string(name), "Driver", file);
    return rc == ERROR_SUCCESS ? TRUE : Fail(static_cast<DWORD>(rc));
}

BOOL DeletePrintProcessorA(LPSTR server, LPSTR environment, LPSTR printProcessorName) {
    DWORD error = 0;
    if (!LocalAndOwn(server, environment, error))
        return Fail(error);
    const std::string_view name = printProcessorName ? printProcessorName : "";
    if (name.empty() || name.find('\\') != std::string_view::npos || EqualNoCase(name, kBuiltInProcessor))
        return Fail(ERROR_INVALID_PARAMETER);
    // The loop walks a list of names already copied from the registry and returns right after the
    // delete, so removing a key does not disturb it.
    for (const std::string& present : InstalledPrintProcessors())
        if (EqualNoCase(present, name)) {
            // The key is removed under the spelling found in the registry; the driver file stays
            // in its folder.
            const LONG rc = SHDeleteKeyA(HKEY_LOCAL_MACHINE, (ProcessorsKey() + "\\" + present).c_str());
            return rc == ERROR_SUCCESS ? TRUE : Fail(static_cast<DWORD>(rc));
        }
    return Fail(ERROR_UNKNOWN_PRINTPROCESSOR);
}

std::vector<std::string> InstalledPrintProcessors() {
    return sd::Subkeys(HKEY_LOCAL_MACHINE, ProcessorsKey());
}

BOOL GetDefaultPrinterA(LPSTR buffer, LPDWORD size) {
    if (!size)
        return Fail(ERROR_INVALID_PARAMETER);
    char device[MAX_PATH] = {};
    GetProfileStringA("windows", "device", "", device, sizeof device);
    const std::string_view text(device);
    const std::string name(text.substr(0, text.find(',')));
    // With no default printer set, the call fails before the caller's size is changed.
    if (name.empty())
        return Fail(ERROR_FILE_NOT_FOUND);
    // The size is both input and output, so the room is saved before it is overwritten. For
    // "Laser" the caller gets 6 back, and a room of 5 fails with that size reported.
    const DWORD room = *size;
    *size = static_cast<DWORD>(name.size() + 1);
    if (!buffer || room < name.size() + 1)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return TRUE;
}

BOOL SetDefaultPrinterA(LPCSTR printer) {
    std::string device;
    // Null and "" both leave the device text empty, which the steps below take as a request to
    // clear the default.
    if (printer && *printer) {
        sd::PrinterFacts facts;
        // An unknown printer fails here with the error ReadPrinterFacts set, before the old
        // default is touched.
        if (!sd::ReadPrinterFacts({}, printer, facts))
            return FALSE;
        // A printer without a driver gets "winspool" in its place, as in "Laser,winspool,LPT1:".
        // The name part is what GetDefaultPrinterA later reads back, up to the first comma.
        device = facts.name + "," + (facts.driver.empty() ? "winspool" : facts.driver) + "," + facts.port;
    }
    // A null value deletes the entry, where an empty string would leave one behind.
    if (!WriteProfileStringA("windows", "device", device.empty() ? nullptr : device.c_str()))
        return FALSE;
    // On NT the user's registry key holds a "Device" value as well, so it is set or deleted along
    // with the profile entry.
    if (IsNT()) {
        if (device.empty()) {
            HKEY key = nullptr;
            if (RegOpenKeyExA(HKEY_CURRENT_USER, kUserWindowsKey, 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
                RegDeleteValueA(key, "Device");
                RegCloseKey(key);
            }
        } else {
            RegWriteString(HKEY_CURRENT_USER, kUserWindowsKey, "Device", device);
        }
    }
    static const char kSection[] = "windows";
    // Tells running programs that the "windows" section changed so they can read the default
    // again. Hung windows are passed over and the result is not looked at, so a silent program
    // cannot make the call fail.
    SendMessageTimeoutA(HWND_BROADCAST, WM_WININICHANGE, 0, reinterpret_cast<LPARAM>(kSection),
                        SMTO_ABORTIFHUNG, kBroadcastTimeoutMs, nullptr);
    return TRUE;
}

BOOL DeleteMonitorA(LPSTR server, LPSTR environment, LPSTR monitorName) {
    DWORD error = 0;
    if (!LocalAndOwn(server, environment, error))
        return Fail(error);
    const std::string_view name = monitorName ? monitorName : "";
    // The name becomes part of a key path that is deleted below, so a backslash could lead to a
    // different key.
    if (name.empty() || name.find('\\') != std::string_view::npos)
        return Fail(ERROR_INVALID_PARAMETER);
    if (sd::MonitorLibrary(name).empty())
        return Fail(ERROR_UNKNOWN_PRINT_MONITOR);
    // A printer that prints to one of the monitor's ports keeps the monitor.
    const std::vector<std::string> ports = spool::MonitorPorts(name);
    for (const std::string& printer : spool::LocalPrinterNames()) {
        sd::PrinterFacts facts;
        // A printer that has gone since the names were listed uses no port, so it is skipped.
        if (!sd::ReadPrinterFacts({}, printer, facts))
            continue;
        for (const std::string& port : ports)
            if (EqualNoCase(port, facts.port))
                return Fail(ERROR_PRINT_MONITOR_IN_USE);
    }
    // Placed after the checks and just before the delete, so a fault reported here leaves the
    // monitor installed.
    if (const DWORD fault = fault::Take("spool.DeleteMonitor"))
        return Fail(fault);
    // SHDeleteKeyA takes the subkeys with it, where a plain RegDeleteKey on NT refuses a key that
    // still has some.
    const LONG rc = SHDeleteKeyA(HKEY_LOCAL_MACHINE, sd::MonitorKey(name).c_str());
    return rc == ERROR_SUCCESS ? TRUE : Fail(static_cast<DWORD>(rc));
}

} // namespace qp
