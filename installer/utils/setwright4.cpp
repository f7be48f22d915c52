// Setwright4: the NT 4 installer's default printer (WIN.INI, as NT 4's own shell keeps it),
// driver deletion and file installation from an INF section.
#include "infcopy.h"
#include "setutils.h"

#include "qp/profile.h"
#include "qp/spooldrivers.h"
#include "qp/window.h"

#include <string>

using namespace qp;

namespace {
constexpr UINT kBroadcastTimeoutMs = 1000;
} // namespace

BOOL DLL_SetDefaultPrinter4(LPCSTR printer, LPCSTR driverText, LPCSTR port) {
    // An empty part would leave a device line that names no printer, driver or port.
    for (LPCSTR part : {printer, driverText, port})
        if (!part || !*part)
            return FALSE;
    const std::string device = std::string(printer) + "," + driverText + "," + port;
    const BOOL written = WriteProfileStringA("windows", "device", device.c_str());
    SendMessageTimeoutA(HWND_BROADCAST, WM_WININICHANGE, 0, 0, SMTO_NORMAL, kBroadcastTimeoutMs, nullptr);
    return written;
}

BOOL DeletePrinterDriver4(LPCSTR driver) {
    return DeletePrinterDriverA(nullptr, nullptr, const_cast<LPSTR>(driver));
}

int DLL_CopyInfCopyNT4(LPCSTR inf, LPCSTR section, LPCSTR sourceRoot) {
    return setutils::CopyInfSection(inf, section, sourceRoot, false);
}
