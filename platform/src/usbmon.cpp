// The spooler's USB port monitor, "USB Monitor" of the system module usbmon.dll (Windows 2000
// and later). Its ports are those of the USBPRINT devnodes (qp/usbprint.h), present or not:
// the port of an unplugged printer stays, so the printer's queue keeps it, and a job to it
// fails when the document starts, with the error of opening the missing device. The ports come
// and go with the devices, so the monitor refuses to add, configure or delete one.
//
// A port handle is the monitor's own object, handed to the spooler and back; the device is open
// only between StartDocPort and EndDocPort, as a printer plugged out between two jobs must not
// hold a dead handle.
#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/module.h"
#include "qp/registry.h"
#include "qp/runtime.h"
#include "qp/usbprint.h"
#include "qp/version.h"

#include "spool_internal.h"

#include <algorithm>
#include <string>

namespace qp {
namespace {

constexpr DWORD kPortTypes = PORT_TYPE_WRITE | PORT_TYPE_READ;
// Marks a live port object, so a handle the spooler got elsewhere is refused.
constexpr DWORD kPortTag = 0x55534250; // "USBP"

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

struct UsbPort {
    DWORD tag = kPortTag;
    std::string name;
    HANDLE device = INVALID_HANDLE_VALUE; // open while a document is
};

UsbPort* PortOf(HANDLE handle) {
    auto* port = static_cast<UsbPort*>(handle);
    return port && port->tag == kPortTag ? port : nullptr;
}

bool Listed(std::string_view name) {
    const auto ports = usbprint::Ports();
    return std::any_of(ports.begin(), ports.end(),
                       [&](const usbprint::Port& port) { return EqualNoCase(port.name, name); });
}

BOOL EnumUsbPorts(LPSTR, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned) {
    if (returned)
        *returned = 0;
    if (!needed || !returned)
        return Fail(ERROR_INVALID_PARAMETER);
    *needed = 0;
    const auto ports = usbprint::Ports();
    const std::string monitor(usbprint::kMonitorName), description(usbprint::kPortDescription);
    if (level == 1)
        return spool::detail::FillRecords<PORT_INFO_1A>(
            ports.size(), buffer, size, needed, returned,
            [&](std::size_t i, PORT_INFO_1A& info, spool::detail::Packer& pack) {
                info.pName = pack.Put(ports[i].name);
            });
    if (level == 2)
        return spool::detail::FillRecords<PORT_INFO_2A>(
            ports.size(), buffer, size, needed, returned,
            [&](std::size_t i, PORT_INFO_2A& info, spool::detail::Packer& pack) {
                info.pPortName = pack.Put(ports[i].name);
                info.pMonitorName = pack.Put(monitor);
                info.pDescription = pack.Put(description);
                info.fPortType = kPortTypes;
            });
    return Fail(ERROR_INVALID_LEVEL);
}

BOOL OpenUsbPort(LPSTR name, HANDLE* handle) {
    if (!name || !handle)
        return Fail(ERROR_INVALID_PARAMETER);
    if (!Listed(name))
        return Fail(ERROR_UNKNOWN_PORT);
    *handle = new UsbPort{kPortTag, ToUpper(name)};
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL StartDocUsbPort(HANDLE handle, LPSTR, DWORD, DWORD, LPBYTE) {
    UsbPort* port = PortOf(handle);
    if (!port)
        return Fail(ERROR_INVALID_HANDLE);
    if (port->device != INVALID_HANDLE_VALUE)
        return Fail(ERROR_BUSY);
    // The printer may answer (its status, its device id) as well as take the job.
    port->device = CreateFileA(usbprint::DevicePath(port->name).c_str(), GENERIC_WRITE | GENERIC_READ,
                               FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    return port->device != INVALID_HANDLE_VALUE; // else the open's own error
}

// A transfer needs the device of an open document; `io` is WriteFile or ReadFile on it.
template <typename Buffer, typename Io>
BOOL Transfer(HANDLE handle, Buffer buffer, DWORD size, LPDWORD done, Io io) {
    const UsbPort* port = PortOf(handle);
    if (done)
        *done = 0;
    if (!port || port->device == INVALID_HANDLE_VALUE)
        return Fail(ERROR_INVALID_HANDLE);
    return io(port->device, buffer, size, done, nullptr);
}

BOOL WriteUsbPort(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD written) {
    return Transfer(handle, static_cast<LPCVOID>(buffer), size, written, WriteFile);
}

BOOL ReadUsbPort(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD read) {
    return Transfer(handle, static_cast<LPVOID>(buffer), size, read, ReadFile);
}

BOOL EndDocUsbPort(HANDLE handle) {
    UsbPort* port = PortOf(handle);
    if (!port || port->device == INVALID_HANDLE_VALUE)
        return Fail(ERROR_INVALID_HANDLE);
    const BOOL closed = CloseHandle(port->device);
    port->device = INVALID_HANDLE_VALUE;
    return closed;
}

BOOL CloseUsbPort(HANDLE handle) {
    UsbPort* port = PortOf(handle);
    if (!port)
        return Fail(ERROR_INVALID_HANDLE);
    if (port->device != INVALID_HANDLE_VALUE)
        CloseHandle(port->device);
    port->tag = 0;
    delete port;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL RefusePortChange(LPSTR, HWND, LPSTR) {
    return Fail(ERROR_NOT_SUPPORTED);
}

BOOL InitializeUsbMonitor(LPSTR, MONITOR* table) {
    if (!table)
        return Fail(ERROR_INVALID_PARAMETER);
    *table = MONITOR{};
    table->pfnEnumPorts = EnumUsbPorts;
    table->pfnOpenPort = OpenUsbPort;
    table->pfnStartDocPort = StartDocUsbPort;
    table->pfnWritePort = WriteUsbPort;
    table->pfnReadPort = ReadUsbPort;
    table->pfnEndDocPort = EndDocUsbPort;
    table->pfnClosePort = CloseUsbPort;
    table->pfnAddPort = RefusePortChange;
    table->pfnConfigurePort = RefusePortChange;
    table->pfnDeletePort = RefusePortChange;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

const bool g_Registered = [] {
    RegisterSystemExport(std::string(usbprint::kMonitorLibrary).c_str(), INITIALIZE_MONITOR_EX,
                         reinterpret_cast<FARPROC>(&InitializeUsbMonitor), IsWin2000OrLater);
    // The spooler of Windows 2000 and later comes with the monitor installed.
    machine::RegisterSeedHook([](std::string_view) {
        if (IsWin2000OrLater())
            RegWriteString(HKEY_LOCAL_MACHINE,
                           std::string(SPOOL_MONITORS_KEY) + "\\" + std::string(usbprint::kMonitorName),
                           "Driver", usbprint::kMonitorLibrary);
    });
    return true;
}();

} // namespace
} // namespace qp
