// Spooler core, printer side: opening printers kept in the registry layout (Print\Printers\<name>
// with its PrinterDriverData subkey), printer information level 2, printer data and driver
// information level 1. A connection "\\server\printer" reads the same layout in the server's
// remote hive. The access a handle is given is checked here, once, against the machine's user.
#include "spool_internal.h"

#include "qp/error.h"
#include "qp/runtime.h"
#include "qp/version.h"

#include <string>
#include <vector>

namespace qp {

namespace {

using spool::detail::PrinterRef;

// Splits "\\server\printer"; a plain name is local.
void SplitName(const std::string& name, std::string& server, std::string& printer) {
    // A name of just two backslashes is too short to be a connection and stays a plain local name.
    // The server part may end up empty, and the printer part may too, which the caller has to sort
    // out.
    if (name.size() > 2 && name[0] == '\\' && name[1] == '\\') {
        // For "\\srv\Laser" the search from index 2 finds the separator at 5, so the server is the
        // 3 characters "srv" and the printer is "Laser". "\\srv" has no separator and names a
        // server alone, with the printer left empty. Anything after the first separator, further
        // backslashes included, belongs to the printer.
        const auto slash = name.find('\\', 2);
        server = name.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        printer = slash == std::string::npos ? std::string() : name.substr(slash + 1);
    } else {
        server.clear();
        printer = name;
    }
}

// Yields either a printer handle or a server handle, the latter being a reference whose printer is
// empty. Failure reports through the last error and, once `out` is known to be usable, leaves a
// null handle there.
BOOL OpenByName(const std::string& name, bool nameGiven, DWORD access, HANDLE* out) {
    if (!out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *out = nullptr;
    PrinterRef ref;
    // A request for no particular access becomes plain use.
    ref.access = access ? access : PRINTER_ACCESS_USE;
    if (nameGiven)
        SplitName(name, ref.server, ref.printer);
    if (!ref.printer.empty()) {
        spool::detail::Hive hive(ref.server);
        if (hive.result() != 0) {
            SetLastError(DWORD(hive.result()));
            return FALSE;
        }
        HKEY key = nullptr;
        // The key is opened only to prove that the printer exists. The handle keeps names, not
        // registry keys, so later calls open what they need again. Whatever code the registry
        // gives here, the caller sees an invalid printer name.
        if (RegOpenKeyExA(hive.key(), spool::detail::PrinterKeyPath(ref.printer).c_str(), 0, KEY_READ,
                          &key) != 0) {
            SetLastError(ERROR_INVALID_PRINTER_NAME);
            return FALSE;
        }
        // Three cases reach this branch with no printer. A null or empty name is the local server
        // and "\\srv" is a remote one, and both pass. A name such as three backslashes yields
        // neither server nor printer and is refused.
        RegCloseKey(key);
    } else if (nameGiven && !name.empty() && ref.server.empty()) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return FALSE;
    }
    // This comes after the name checks, so a bad name is reported as such even to a user without
    // administrator rights. The level 2 and level 5 setters later test only the access bits stored
    // here.
    if ((ref.access & PRINTER_ACCESS_ADMINISTER) && !UserIsAdministrator()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    *out = spool::detail::OpenHandle(std::move(ref));
    return TRUE;
}

template <typename Char>
BOOL PrinterRecord(HANDLE h, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
    const auto ref = spool::detail::LookupHandle(h);
    if (!ref) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The level is judged before the kind of handle: a server handle fails with an invalid level
    // at level 1, but with an invalid handle at level 2.
    if (level != 2 && level != 5) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    if (ref->printer.empty()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The record filler works on a list, so the single printer goes in as a list of one, and no
    // count is asked back.
    std::vector<spool::detail::PrinterFacts> facts(1);
    if (!spool::detail::ReadPrinterFacts(ref->server, ref->printer, facts[0]))
        return FALSE;
    return spool::detail::FillPrinterRecords<Char>(facts, level, buffer, size, needed, nullptr);
}

// The spooler's own values on a server handle.
DWORD ServerData(std::string_view valueName, LPDWORD type, LPBYTE data, DWORD size, LPDWORD needed) {
    if (!EqualNoCase(valueName, SPLREG_DEFAULT_SPOOL_DIRECTORY))
        return ERROR_FILE_NOT_FOUND;
    const std::string folder = spool::SpoolFolder();
    // The size includes the terminating null: a folder of 20 characters needs 21 bytes, and the
    // copy below carries the null along.
    const DWORD need = DWORD(folder.size() + 1);
    if (type)
        *type = REG_SZ;
    if (needed)
        *needed = need;
    // Type and size are already stored at this point, so a probe with a null buffer learns both
    // from a call that returns ERROR_MORE_DATA.
    if (!data || size < need)
        return ERROR_MORE_DATA;
    std::memcpy(data, folder.c_str(), need);
    return ERROR_SUCCESS;
}

// Opens, or with `create` makes, the PrinterDriverData key of a handle's printer: 0 with the
// key, or the error the data calls give (6 for a bad or server handle, 2 for no data yet).
DWORD OpenDriverData(HANDLE h, bool create, HKEY& key) {
    const auto ref = spool::detail::LookupHandle(h);
    if (!ref || ref->printer.empty())
        return ERROR_INVALID_HANDLE;
    spool::detail::Hive hive(ref->server);
    if (hive.result() != 0)
        return DWORD(hive.result());
    const std::string path = spool::detail::PrinterKeyPath(ref->printer, "PrinterDriverData");
    // Creating also opens a key that already exists, and passes on the registry's own code. In
    // either mode a key handed back is the caller's to close.
    if (create)
        return DWORD(RegCreateKeyExA(hive.key(), path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_ALL_ACCESS, nullptr, &key, nullptr));
    return RegOpenKeyExA(hive.key(), path.c_str(), 0, KEY_READ, &key) == 0 ? 0 : ERROR_FILE_NOT_FOUND;
}

// Shared by the A and W forms: `query` binds the value name and the matching registry function. It
// runs once for type and size, then again for the data if the buffer is large enough.
template <typename Query>
DWORD PrinterData(HANDLE h, LPDWORD type, LPBYTE data, DWORD size, LPDWORD needed, Query query) {
    HKEY key = nullptr;
    if (const DWORD error = OpenDriverData(h, false, key))
        return error;
    DWORD need = 0, t = 0;
    LONG r = query(key, &t, nullptr, &need);
    if (r == 0) {
        if (needed)
            *needed = need;
        if (type)
            *type = t;
        // The registry counts a size query without a buffer as a success, so the error is set by
        // hand. A 4-byte value asked for with size 0 gives needed 4 and ERROR_MORE_DATA.
        if (!data || size < need) {
            r = LONG(ERROR_MORE_DATA);
        } else {
            // `got` goes in as the buffer's capacity and comes back as the value's size. Should
            // the value have grown since the first query, the second one's error and size are what
            // the caller receives.
            DWORD got = size;
            r = query(key, &t, data, &got);
            if (needed)
                *needed = got;
        }
    }
    RegCloseKey(key);
    return DWORD(r);
}

// The first write creates the data key, so a printer needs no preparation before it can store
// values. The result is returned as a code, not through the last error.
template <typename Set> DWORD WritePrinterData(HANDLE h, Set set) {
    HKEY key = nullptr;
    if (const DWORD error = OpenDriverData(h, true, key))
        return error;
    const LONG r = set(key);
    RegCloseKey(key);
    return DWORD(r);
}

template <typename Info, typename Char>
BOOL DriverInfo1(HANDLE h, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
    const auto ref = spool::detail::LookupHandle(h);
    if (!ref || ref->printer.empty()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    spool::detail::PrinterFacts f;
    if (!spool::detail::ReadPrinterFacts(ref->server, ref->printer, f))
        return FALSE;
    // A printer without a driver fails here at any level, even an invalid one.
    if (f.driver.empty()) {
        SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
        return FALSE;
    }
    // The records with files are the installation side's (the A form only).
    if constexpr (std::is_same_v<Char, char>)
        if (level == 2 || level == 3)
            return spool::detail::FillDriverRecord(f.driver, level, buffer, size, needed);
    // In the W form levels 2 and 3 also end here, because the branch above is compiled for char
    // only.
    if (level != 1) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    return spool::detail::FillRecords<Info>(1, buffer, size, needed, nullptr,
                                            [&](std::size_t, Info& r, spool::detail::Packer& pack) {
                                                r.pName = pack.Put(spool::detail::Text<Char>(f.driver));
                                            });
}

} // namespace

// Of the defaults only the desired access is read.
BOOL OpenPrinterA(LPCSTR name, HANDLE* printer, const PRINTER_DEFAULTSA* defaults) {
    return OpenByName(name ? name : "", name != nullptr, defaults ? defaults->DesiredAccess : 0, printer);
}

// Whether a name was given is taken from the original pointer, since the narrowed string cannot
// tell null from empty.
BOOL OpenPrinterW(LPCWSTR name, HANDLE* printer, const PRINTER_DEFAULTSW* defaults) {
    return OpenByName(spool::detail::Narrow(name), name != nullptr, defaults ? defaults->DesiredAccess : 0,
                      printer);
}

BOOL ClosePrinter(HANDLE printer) {
    const auto ref = spool::detail::LookupHandle(printer);
    if (!ref) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A document left open is ended, so what the application wrote is not lost with the handle.
    if (ref->document)
        EndDocPrinter(printer);
    // The handle must go last, because ending the document still needs it. The close succeeds
    // whatever ending the document returned.
    spool::detail::CloseHandle(printer);
    return TRUE;
}

BOOL GetPrinterA(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
    return PrinterRecord<char>(printer, level, buffer, size, needed);
}

BOOL GetPrinterW(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
    return PrinterRecord<char16_t>(printer, level, buffer, size, needed);
}

DWORD GetPrinterDataA(HANDLE printer, LPCSTR valueName, LPDWORD type, LPBYTE data, DWORD size,
                      LPDWORD needed) {
    // Only the local server handle is answered here. A remote server handle or an unknown one
    // falls through to PrinterData, which returns ERROR_INVALID_HANDLE for both.
    if (const auto ref = spool::detail::LookupHandle(printer);
        ref && ref->printer.empty() && ref->server.empty())
        return ServerData(valueName ? valueName : "", type, data, size, needed);
    return PrinterData(printer, type, data, size, needed, [&](HKEY k, LPDWORD t, LPBYTE d, LPDWORD s) {
        return RegQueryValueExA(k, valueName, nullptr, t, d, s);
    });
}

// Server handles get ERROR_INVALID_HANDLE in this form, the local one included. Sizes are in
// bytes, not characters.
DWORD GetPrinterDataW(HANDLE printer, LPCWSTR valueName, LPDWORD type, LPBYTE data, DWORD size,
                      LPDWORD needed) {
    return PrinterData(printer, type, data, size, needed, [&](HKEY k, LPDWORD t, LPBYTE d, LPDWORD s) {
        return RegQueryValueExW(k, valueName, nullptr, t, d, s);
    });
}

DWORD SetPrinterDataA(HANDLE printer, LPCSTR valueName, DWORD type, const BYTE* data, DWORD size) {
    return WritePrinterData(printer,
                            [&](HKEY k) { return RegSetValueExA(k, valueName, 0, type, data, size); });
}

DWORD SetPrinterDataW(HANDLE printer, LPCWSTR valueName, DWORD type, const BYTE* data, DWORD size) {
    return WritePrinterData(printer,
                            [&](HKEY k) { return RegSetValueExW(k, valueName, 0, type, data, size); });
}

// The unnamed string argument is not read, so the answer depends only on the handle's printer and
// the level.
BOOL GetPrinterDriverA(HANDLE printer, LPSTR, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
    return DriverInfo1<DRIVER_INFO_1A, char>(printer, level, buffer, size, needed);
}

BOOL GetPrinterDriverW(HANDLE printer, LPWSTR, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
    return DriverInfo1<DRIVER_INFO_1W, char16_t>(printer, level, buffer, size, needed);
}

} // namespace qp
