// Removing printers and connections (qp/spoolremove.h). A printer goes with its queue: its job
// records and spool files are removed under the store's lock before its key, so no job is left
// that names a printer no longer there. The default printer that named it is cleared, as the
// shell's printer folder does when its default goes.
#include "qp/spoolremove.h"

#include "qp/error.h"
#include "qp/machine.h"
#include "qp/profile.h"
#include "qp/registry.h"
#include "qp/runtime.h"
#include "qp/spoolsetup.h"
#include "spool_internal.h"

#include <string>
#include <string_view>

namespace qp {
namespace {

namespace sd = spool::detail;

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

bool IsDefaultPrinter(std::string_view printer) {
    char device[MAX_PATH] = {};
    GetProfileStringA("windows", "device", "", device, sizeof device);
    const std::string_view text(device);
    return EqualNoCase(text.substr(0, text.find(',')), printer);
}

} // namespace

BOOL DeletePrinter(HANDLE printer) {
    const auto ref = sd::LookupHandle(printer);
    if (!ref || ref->printer.empty())
        return Fail(ERROR_INVALID_HANDLE);
    if (!ref->server.empty())
        return Fail(ERROR_NOT_SUPPORTED);
    if (!(ref->access & PRINTER_ACCESS_ADMINISTER))
        return Fail(ERROR_ACCESS_DENIED);
    if (const DWORD error = fault::Take("spool.DeletePrinter"))
        return Fail(error);
    {
        sd::StoreLock lock(sd::StoreLock::Exclusive);
        for (const sd::JobRecord& job : sd::ListJobs(ref->printer)) {
            sd::RemoveJob(ref->printer, job.id);
            sd::RemoveSpoolFile(job);
        }
        if (const LONG rc = SHDeleteKeyA(HKEY_LOCAL_MACHINE, sd::PrinterKeyPath(ref->printer).c_str()))
            return Fail(static_cast<DWORD>(rc));
    }
    if (IsDefaultPrinter(ref->printer))
        SetDefaultPrinterA(nullptr);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL DeletePrinterConnectionA(LPSTR name) {
    const std::string_view text = name ? std::string_view(name) : std::string_view();
    const auto slash =
        text.size() > 2 && text.starts_with("\\\\") ? text.find('\\', 2) : std::string_view::npos;
    if (slash == std::string_view::npos || slash == 2 || slash + 1 == text.size())
        return Fail(ERROR_INVALID_PRINTER_NAME);
    const std::string wanted =
        ",," + std::string(text.substr(2, slash - 2)) + "," + std::string(text.substr(slash + 1));
    if (const DWORD error = fault::Take("spool.DeletePrinterConnection"))
        return Fail(error);
    constexpr const char* kConnections = "Printers\\Connections";
    for (const std::string& key : sd::Subkeys(HKEY_CURRENT_USER, kConnections)) {
        if (!EqualNoCase(key, wanted))
            continue;
        if (const LONG rc = SHDeleteKeyA(HKEY_CURRENT_USER, (std::string(kConnections) + "\\" + key).c_str()))
            return Fail(static_cast<DWORD>(rc));
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    return Fail(ERROR_INVALID_PRINTER_NAME);
}

} // namespace qp
