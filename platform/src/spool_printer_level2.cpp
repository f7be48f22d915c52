// SetPrinter at level 2: the record's printer name, which renames the printer.
//
// The printer's key moves to the new name with every value and subkey, and a printer that was
// the default stays the default under its new name. A printer with jobs keeps its name: its
// jobs are filed under the name they were spooled to. The record's other fields are not
// applied.
#include "spool_internal.h"

#include "qp/registry.h"
#include "qp/spoolsetup.h"

#include <array>
#include <vector>

namespace qp {
namespace {

constexpr DWORD kNameChars = 256;
constexpr DWORD ERROR_PRINTER_HAS_JOBS_QUEUED = 3009;
constexpr DWORD kValueBytes = 1 << 16;

struct OpenKey {
    HKEY key = nullptr;
    ~OpenKey() {
        if (key)
            RegCloseKey(key);
    }
};

// Copies the values and subkeys of `from` into `to` (created), depth first.
LONG CopyTree(const std::string& from, const std::string& to) {
    OpenKey source, target;
    if (const LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, from.c_str(), 0, KEY_READ, &source.key); r != 0)
        return r;
    if (const LONG r = RegCreateKeyA(HKEY_LOCAL_MACHINE, to.c_str(), &target.key); r != 0)
        return r;
    std::vector<BYTE> data(kValueBytes);
    for (DWORD i = 0;; ++i) {
        std::array<char, kNameChars> name{};
        DWORD nameSize = kNameChars, type = 0, size = kValueBytes;
        const LONG r =
            RegEnumValueA(source.key, i, name.data(), &nameSize, nullptr, &type, data.data(), &size);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != 0)
            return r;
        if (const LONG w = RegSetValueExA(target.key, name.data(), 0, type, data.data(), size); w != 0)
            return w;
    }
    for (DWORD i = 0;; ++i) {
        std::array<char, kNameChars> name{};
        DWORD nameSize = kNameChars;
        const LONG r =
            RegEnumKeyExA(source.key, i, name.data(), &nameSize, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != 0)
            return r;
        if (const LONG c = CopyTree(from + "\\" + name.data(), to + "\\" + name.data()); c != 0)
            return c;
    }
    return 0;
}

bool ValidName(std::string_view name) {
    return !name.empty() && name.size() < MAX_PATH && name.find_first_of("\\,") == std::string_view::npos;
}

std::string DefaultPrinter() {
    std::array<char, MAX_PATH> name{};
    DWORD size = DWORD(name.size());
    return GetDefaultPrinterA(name.data(), &size) ? std::string(name.data()) : std::string();
}

} // namespace

BOOL spool::detail::SetPrinterLevel2(HANDLE h, LPBYTE info) {
    const auto ref = LocalPrinterOf(h, info);
    if (!ref)
        return FALSE;
    if (!(ref->access & PRINTER_ACCESS_ADMINISTER)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const std::string oldPath = PrinterKeyPath(ref->printer);
    const std::string oldName = RegReadString(HKEY_LOCAL_MACHINE, oldPath, "Name", ref->printer);
    const char* wanted = reinterpret_cast<const PRINTER_INFO_2A*>(info)->pPrinterName;
    const std::string newName = wanted ? wanted : "";
    if (newName == oldName) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    if (!ValidName(newName)) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return FALSE;
    }
    const std::string newPath = PrinterKeyPath(newName);
    const bool wasDefault = DefaultPrinter() == oldName;
    {
        StoreLock lock(StoreLock::Exclusive);
        HKEY probe = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, newPath.c_str(), 0, KEY_READ, &probe) == 0) {
            RegCloseKey(probe);
            SetLastError(ERROR_PRINTER_ALREADY_EXISTS);
            return FALSE;
        }
        if (CountJobs(oldName) != 0) {
            SetLastError(ERROR_PRINTER_HAS_JOBS_QUEUED);
            return FALSE;
        }
        if (const LONG r = CopyTree(oldPath, newPath); r != 0) {
            SHDeleteKeyA(HKEY_LOCAL_MACHINE, newPath.c_str());
            SetLastError(DWORD(r));
            return FALSE;
        }
        RegWriteString(HKEY_LOCAL_MACHINE, newPath, "Name", newName);
        SHDeleteKeyA(HKEY_LOCAL_MACHINE, oldPath.c_str());
        RenameHandles(ref->printer, newName);
    }
    if (wasDefault)
        SetDefaultPrinterA(newName.c_str());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace qp
