// QZTLMON: the maker's language monitor as the spooler installs it. A language monitor sits over
// the port monitors' ports, so its table reports no ports of its own.
#include "qp/spoolinst.h"

using namespace qp;

namespace {

BOOL NoPorts(LPSTR, DWORD, LPBYTE, DWORD, LPDWORD needed, LPDWORD returned) {
    if (needed)
        *needed = 0;
    if (returned)
        *returned = 0;
    return TRUE;
}

} // namespace

extern "C" __attribute__((visibility("default"))) BOOL InitializeMonitorEx(LPSTR, MONITOR* table) {
    if (!table)
        return FALSE;
    *table = MONITOR{};
    table->pfnEnumPorts = NoPorts;
    return TRUE;
}
