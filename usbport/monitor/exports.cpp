// Vornmon's exports: the monitor's entry that fills the spooler's 13-slot table, and the two plain
// transfers the status tools use.
#include "vornmon.h"

#include "qp/spoolinst.h"

using namespace qp;

// Gives the monitor its C entry points, which hold no state and forward to namespace vornmon.
// InitializeMonitorEx scans the ports before it fills the table; slots it does not assign stay
// null. The two transfer exports need a handle whose port is started.
#define VORNMON_EXPORT extern "C" __attribute__((visibility("default")))

VORNMON_EXPORT BOOL InitializeMonitorEx(LPSTR, MONITOR* table) {
    // RescanPorts leaves this mark set, so the first EnumPorts scans again.
    vornmon::MarkRescanPending();
    vornmon::RescanPorts();
    *table = MONITOR{};
    table->pfnEnumPorts = vornmon::EnumPorts;
    table->pfnOpenPort = vornmon::OpenPort;
    table->pfnStartDocPort = vornmon::StartDocPort;
    table->pfnWritePort = vornmon::WritePort;
    table->pfnReadPort = vornmon::ReadPort;
    table->pfnEndDocPort = vornmon::EndDocPort;
    table->pfnClosePort = vornmon::ClosePort;
    table->pfnConfigurePort = vornmon::ConfigurePort;
    table->pfnDeletePort = vornmon::DeletePort;
    table->pfnGetPrinterDataFromPort = vornmon::GetPrinterDataFromPort;
    table->pfnSetPortTimeOuts = vornmon::SetPortTimeOuts;
    return TRUE;
}

VORNMON_EXPORT BOOL VornmonWritePortEx(HANDLE port, LPCVOID buffer, DWORD size, LPDWORD written,
                                       LPOVERLAPPED overlapped) {
    return vornmon::WritePortEx(port, buffer, size, written, overlapped);
}

// Reads one packet however large size is, and is refused once ReadPort has read from the device.
VORNMON_EXPORT BOOL VornmonReadPortEx(HANDLE port, LPVOID buffer, DWORD size, LPDWORD read,
                                      LPOVERLAPPED overlapped) {
    return vornmon::ReadPortEx(port, buffer, size, read, overlapped);
}
