// Defprint: the vendor-setup entry the driver INF names for the printer class installer, which
// makes the printer it has just installed the default one. The result is whether the printer's
// record with the default bit was written: closing the printer cannot fail in a way that says
// anything about that.
#include "setutils.h"

#include "qp/spool.h"

#include <vector>

using namespace qp;

BOOL SetDefaultPrinter(HWND, HINSTANCE, LPCSTR printer, int) {
    HANDLE handle = nullptr;
    if (!printer || !OpenPrinterA(printer, &handle, nullptr))
        return FALSE;
    DWORD need = 0;
    GetPrinterA(handle, 5, nullptr, 0, &need);
    std::vector<BYTE> record(need);
    BOOL set = need > 0 && GetPrinterA(handle, 5, record.data(), need, &need);
    if (set) {
        reinterpret_cast<PRINTER_INFO_5A*>(record.data())->Attributes |= PRINTER_ATTRIBUTE_DEFAULT;
        set = SetPrinterA(handle, 5, record.data(), 0);
    }
    ClosePrinter(handle);
    return set;
}
