// The OEM INF store: installed INFs live in "<Windows>\INF" as OEM<n>.INF, each with a .PNF
// beside it (here a marker naming where the INF came from). A driver key's InfPath names the INF
// a device uses, which keeps an unforced uninstall away from it.
#include "qp/setupapi.h"

#include "machine_internal.h"
#include "qp/devtree.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/module.h"
#include "qp/registry.h"
#include "qp/runtime.h"
#include "qp/version.h"
#include "setupapi_internal.h"

#include <cstdlib>
#include <optional>

namespace qp {
namespace {

constexpr DWORD kXpMajor = 5;
constexpr DWORD kXpMinor = 1;

std::string InfFolder() {
    return machine::Layout().inf;
}

// n of "OEM<n>.INF"; nullopt for any other name.
std::optional<unsigned long> OemNumber(std::string_view name) {
    constexpr std::string_view kPrefix = "OEM", kSuffix = ".INF";
    // The name must be longer than prefix and suffix together, which guarantees at least one
    // character between them: "OEM.INF" is refused and "OEM12.INF" leaves "12".
    if (name.size() <= kPrefix.size() + kSuffix.size() ||
        !EqualNoCase(name.substr(0, kPrefix.size()), kPrefix) ||
        !EqualNoCase(name.substr(name.size() - kSuffix.size()), kSuffix))
        return std::nullopt;
    const std::string digits(name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()));
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::strtoul(digits.c_str(), nullptr, 10);
}

std::string PnfOf(const std::string& infPath) {
    return infPath.substr(0, infPath.size() - 3) + "PNF";
}

// Whether a device's driver key names the INF.
bool InUse(std::string_view name) {
    // Devices without a driver value are skipped. InfPath is compared as a whole without case, so
    // `name` must be the bare file name.
    for (const std::string& instance : devtree::AllInstances())
        if (const auto node = devtree::Read(instance); node && !node->driver.empty())
            if (EqualNoCase(
                    RegReadString(HKEY_LOCAL_MACHINE, devtree::DriverKeyPath(node->driver), "InfPath"), name))
                return true;
    return false;
}

// NT 5.1 and up: 5.0 fails on the minor number, while 6.0 passes on the major number alone.
bool FromXpOn() {
    const MachineVersion v = CurrentVersion();
    return IsNT() && (v.major > kXpMajor || (v.major == kXpMajor && v.minor >= kXpMinor));
}

// The comma expression runs the registration while the file's statics are initialized; the
// constant itself just holds true.
const bool g_Exported = (RegisterSystemExport("setupapi.dll", "SetupUninstallOEMInfA",
                                              reinterpret_cast<FARPROC>(&SetupUninstallOEMInfA), FromXpOn),
                         true);

} // namespace

BOOL SetupCopyOEMInfA(LPCSTR source, LPCSTR mediaLocation, DWORD mediaType, DWORD copyStyle,
                      LPSTR destination, DWORD size, DWORD* required, LPSTR* component) {
    if (const DWORD error = fault::Take("setupapi.SetupCopyOEMInf")) {
        SetLastError(error);
        return FALSE;
    }
    std::string bytes;
    if (!source || !ReadWholeFile(source, bytes))
        return FALSE;
    std::optional<std::string> name;
    unsigned long next = 0;
    std::vector<bool> used;
    // One pass does two jobs: it marks the numbers in use and looks for an installed INF with the
    // same bytes. It goes on after a match, but reads no more files.
    for (const std::string& file : ListFolder(InfFolder(), "OEM*.INF")) {
        const auto n = OemNumber(file);
        if (!n)
            continue;
        // Numbers skipped by the resize stay false and count as free.
        if (*n >= used.size())
            used.resize(*n + 1);
        used[*n] = true;
        std::string present;
        if (!name && ReadWholeFile(InfFolder() + "\\" + file, present) && present == bytes)
            name = file;
    }
    // Identical content counts as the existing file here, whatever the source is called.
    if (name && (copyStyle & SP_COPY_NOOVERWRITE)) {
        SetLastError(ERROR_FILE_EXISTS);
        return FALSE;
    }
    if (!name) {
        // Takes the lowest free number: with OEM0 and OEM2 present it is 1, and with OEM0 and OEM1
        // it runs off the end and is 2.
        while (next < used.size() && used[next])
            ++next;
        name = "OEM" + std::to_string(next) + ".INF";
        CreateDirectoryA(InfFolder().c_str(), nullptr);
        const std::string target = InfFolder() + "\\" + *name;
        // The media location is recorded only when a media type comes with it; otherwise the
        // source path is.
        const std::string origin = mediaType == SPOST_NONE || !mediaLocation ? source : mediaLocation;
        if (!WriteFileAtomic(target, bytes, AtomicWrite::CreateOnly) ||
            !WriteFileAtomic(PnfOf(target), "[Source]\r\nPath=" + origin + "\r\n")) {
            // Kept because DeleteFileA may change the last error, and the caller needs the one
            // from the failed write.
            const DWORD error = GetLastError();
            DeleteFileA(target.c_str());
            SetLastError(error);
            return FALSE;
        }
    }
    const std::string full = InfFolder() + "\\" + *name;
    // A caller that wants no path is done; CopyText would refuse a null buffer with a null
    // `required`.
    if (!destination && !required && !component)
        return TRUE;
    // The INF is already in the store when this fails. A retry with a larger buffer and without
    // SP_COPY_NOOVERWRITE finds the same bytes and returns the same name.
    if (!setupapi::CopyText(full, destination, size, required))
        return FALSE;
    if (component && destination)
        *component = destination + (full.size() - name->size());
    return TRUE;
}

BOOL SetupUninstallOEMInfA(LPCSTR infFileName, DWORD flags, LPVOID) {
    if (const DWORD error = fault::Take("setupapi.SetupUninstallOEMInf")) {
        SetLastError(error);
        return FALSE;
    }
    // The whole argument must have the OEM<n>.INF form, so a path is refused and the deletion
    // stays inside the INF folder.
    if (!infFileName || !OemNumber(infFileName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string path = InfFolder() + "\\" + infFileName;
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // SUOI_FORCEDELETE skips the search through the devices altogether.
    if (!(flags & SUOI_FORCEDELETE) && InUse(infFileName)) {
        SetLastError(ERROR_INF_IN_USE_BY_DEVICES);
        return FALSE;
    }
    if (!DeleteFileA(path.c_str()))
        return FALSE;
    // The result is ignored: once the INF is gone the uninstall has succeeded, even if there was
    // no .PNF to delete.
    DeleteFileA(PnfOf(path).c_str());
    return TRUE;
}

} // namespace qp
