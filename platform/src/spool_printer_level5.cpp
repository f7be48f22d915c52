// SetPrinter at level 5: a printer's attributes, the default-printer bit among them.
//
// The default printer is the user's own choice, not the printer's: the bit makes the printer
// the default (as SetDefaultPrinterA does, WIN.INI and the broadcast) without administer access
// and is not kept among the printer's stored attributes. Any other change of the attributes is
// the administrator's and needs administer access on the handle. The port of the record stays
// as it is: level 2 is the call that moves a printer.
#include "spool_internal.h"

#include "qp/registry.h"
#include "qp/spoolsetup.h"

namespace qp {

BOOL spool::detail::SetPrinterLevel5(HANDLE h, LPBYTE info) {
    const auto ref = LocalPrinterOf(h, info);
    if (!ref)
        return FALSE;
    const DWORD wanted = reinterpret_cast<const PRINTER_INFO_5A*>(info)->Attributes;
    const std::string path = PrinterKeyPath(ref->printer);
    const DWORD stored = RegReadDword(HKEY_LOCAL_MACHINE, path, "Attributes");
    const DWORD kept = wanted & ~PRINTER_ATTRIBUTE_DEFAULT;
    if (kept != (stored & ~PRINTER_ATTRIBUTE_DEFAULT)) {
        if (!(ref->access & PRINTER_ACCESS_ADMINISTER)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        StoreLock lock(StoreLock::Exclusive);
        if (const LONG r = RegWriteDword(HKEY_LOCAL_MACHINE, path, "Attributes", kept); r != ERROR_SUCCESS) {
            SetLastError(DWORD(r));
            return FALSE;
        }
    }
    if (wanted & PRINTER_ATTRIBUTE_DEFAULT) {
        const std::string name = RegReadString(HKEY_LOCAL_MACHINE, path, "Name", ref->printer);
        if (!SetDefaultPrinterA(name.c_str()))
            return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace qp
