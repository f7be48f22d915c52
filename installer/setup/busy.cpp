// Whether the driver is still busy: print jobs waiting on its printers, or its files in use in
// the spooler's folders. Also the list of the driver's files that the checks and the NT 4
// removal walk.
//
// A file counts as in use when it cannot be opened for writing without sharing (a sharing
// violation): the check opens and closes, it never copies over the installed files, so a
// failed probe cannot leave a driver file changed or cut short.
#include "removal.h"
#include "setwright.h"
#include "spoolcalls.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/registry.h"
#include "qp/runtime.h"
#include "qp/spool.h"
#include "qp/spoolinst.h"

#include <algorithm>
#include <cstring>

using namespace qp;

namespace setwright {
namespace {

// Tells the setup program whether print jobs or open driver files stand in the way of an install,
// and collects the installed driver's records for removal. CollectDrivers rebuilds the shared file
// list and monitor file name in g_Files; AddDriverFile extends the list, and the file checks and
// DLL_AskSharedFile read this state, so their answers depend on the last collection. DLL_CheckInst
// runs the sequence: jobs first, then collection, then the file probe. File lists from the setup
// program go through CheckList, which answers with a pointer into the caller's own block.
constexpr const char* kMakerMarker = "qztui";
// CollectDrivers stops at this many entries, so the files of further records are not listed
// either.
constexpr std::size_t kMaxEntries = 260;
constexpr std::size_t kMonitorFileLimit = 49;
// A job with any of these bits counts as active. A job that merely waits with status 0 counts only
// when the caller asks for any job.
constexpr DWORD kActiveJob =
    JOB_STATUS_PAUSED | JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING | JOB_STATUS_RESTART;

// These numbers are DLL_CheckInst's answers to its caller, so they must not be renumbered.
enum CheckInstResult : int {
    kFilesInUse = 110,
    kJobsWaiting = 111,
    kDriverFree = 112,
};

// The driver file list and the shared monitor file of the last collection.
struct DriverFileState {
    std::vector<std::string> files;
    std::string monitorFile;
};
DriverFileState g_Files;

// Looks for the marker in the lower-cased file name without its folder, so the marker itself must
// be lower case.
bool IsMakerDriver(const char* configFile) {
    return configFile && ToLower(FileNameOf(configFile)).find(kMakerMarker) != std::string::npos;
}

// A file's name, with the companions Windows makes of help files before it.
void AddWithCompanions(std::string_view path) {
    // The extension is taken after the last dot but the stem before the first. k5.hlp lists
    // k5.gid, k5.ftg and then k5.hlp; k5.cnt lists k5.fts and k5.cnt.
    const std::string name = ToLower(FileNameOf(path));
    const std::size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    const std::string stem = name.substr(0, name.find('.'));
    static constexpr std::pair<std::string_view, std::string_view> kCompanions[] = {
        {"cnt", ".fts"}, {"hlp", ".gid"}, {"hlp", ".ftg"}};
    for (const auto& [ext, companion] : kCompanions)
        if (extension == ext)
            AddDriverFile(stem + std::string(companion));
    AddDriverFile(name);
}

// Looks up the monitor's "Driver" value and returns it in lower case, cut to 49 characters. No
// monitor name or no value gives an empty string, which CollectDrivers ignores.
std::string MonitorFile(const char* monitor) {
    if (!monitor || !*monitor)
        return {};
    const std::string file =
        RegReadString(HKEY_LOCAL_MACHINE, std::string(SPOOL_MONITORS_KEY) + "\\" + monitor, "Driver", "");
    return ToLower(file.substr(0, kMonitorFileLimit));
}

bool InUse(const std::string& path) {
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return false;
    // Share mode 0 makes the open fail while anyone else holds the file, and OPEN_EXISTING keeps
    // the probe from creating one.
    const HANDLE h =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    // Other failures, such as denied access, do not count as in use. The error must be read before
    // another call can replace it.
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

// The folders each family's check looks in.
std::vector<std::string> CheckedFolders(InstallerOsCode os) {
    const std::string system = SystemDirectory();
    const std::string drivers = system + "\\SPOOL\\DRIVERS\\W32X86";
    // NT 4 is checked in the driver folder itself and its "2" folder; every other code gets "2"
    // and "3".
    if (os == kOsNt4)
        return {system, drivers, drivers + "\\2"};
    return {system, drivers + "\\2", drivers + "\\3"};
}

std::optional<std::string> FirstInUse(const std::vector<std::string>& names, InstallerOsCode os) {
    const std::vector<std::string> folders = CheckedFolders(os);
    for (const std::string& name : names) {
        // The monitor file of the last collection is passed over. The outer loop runs over names,
        // so the answer is the first busy name in list order, whichever folder holds it.
        if (name.empty() || EqualNoCase(name, g_Files.monitorFile))
            continue;
        for (const std::string& folder : folders)
            if (InUse(folder + "\\" + name))
                return name;
    }
    return std::nullopt;
}

LPCSTR CheckList(LPCSTR files, InstallerOsCode os) {
    if (!files)
        return nullptr;
    const auto name = FirstInUse(MultiStringNames(files), os);
    if (!name)
        return nullptr;
    // FirstInUse returns a copy, so the block is walked again for the matching entry. The pointer
    // returned is valid as long as the caller's list is.
    for (const char* at = files; *at; at += std::strlen(at) + 1)
        if (*name == at)
            return at;
    return nullptr;
}

} // namespace

// Splits a block of zero-terminated names that ends with an empty one: "a.dll\0b.dll\0\0" gives
// two names, and null gives none.
std::vector<std::string> MultiStringNames(const char* list) {
    std::vector<std::string> names;
    for (const char* at = list; at && *at; at += std::strlen(at) + 1)
        names.emplace_back(at);
    return names;
}

// Drops empty names and duplicates. The comparison is case-sensitive, which is why names are
// lower-cased before they come here.
void AddDriverFile(std::string name) {
    if (!name.empty() && std::find(g_Files.files.begin(), g_Files.files.end(), name) == g_Files.files.end())
        g_Files.files.push_back(std::move(name));
}

// Refers to the live list, so the next CollectDrivers changes what the caller sees.
const std::vector<std::string>& DriverFiles() {
    return g_Files.files;
}

const std::string& SharedMonitorFile() {
    return g_Files.monitorFile;
}

// Clears the previous collection, then takes the maker's records whose name equals the driver
// exactly, case included. Without a version, records of every version are taken.
std::vector<DriverRemovalEntry> CollectDrivers(std::string_view driver, std::optional<DWORD> version) {
    g_Files = {};
    std::vector<DriverRemovalEntry> entries;
    const auto drivers = InstalledDrivers();
    for (const DRIVER_INFO_3A& d : drivers.All()) {
        if (entries.size() == kMaxEntries)
            break;
        if (!d.pName || d.pName != driver || !IsMakerDriver(d.pConfigFile) ||
            (version && d.cVersion != *version))
            continue;
        entries.push_back({d.pName, d.pConfigFile, d.cVersion});
        // With several records, the last one that has a monitor file decides the shared name.
        if (const std::string monitor = MonitorFile(d.pMonitorName); !monitor.empty())
            g_Files.monitorFile = monitor;
        for (const std::string& file : MultiStringNames(d.pDependentFiles))
            AddWithCompanions(file);
    }
    // Highest version first: 2, 3, 0 becomes 3, 2, 0. Records of equal version keep the spooler's
    // order.
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const DriverRemovalEntry& a, const DriverRemovalEntry& b) { return a.version > b.version; });
    return entries;
}

std::optional<std::string> FileInUse(const std::vector<std::string>& names) {
    const InstallerOsCode os = GetInstallerOsCode();
    // On other systems, Windows 9x among them, no file is probed and the answer is that none is in
    // use.
    if (os != kOsNt4 && os != kOsWin2000 && os != kOsXpOrLater)
        return std::nullopt;
    return FirstInUse(names, os);
}

// An empty pattern counts every printer that can be opened; otherwise the printer driver's config
// file name must contain the pattern, ignoring case.
bool PrinterHoldsJobs(std::string_view pattern, bool anyJob) {
    const std::string wanted = ToLower(pattern);
    const auto printers = Printers<PRINTER_INFO_4A>(4);
    for (const PRINTER_INFO_4A& printer : printers.All()) {
        PRINTER_DEFAULTSA defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
        HANDLE h = nullptr;
        // A printer that cannot be opened with full access is skipped and does not count as busy.
        if (!printer.pPrinterName || !OpenPrinterA(printer.pPrinterName, &h, &defaults))
            continue;
        bool counted = wanted.empty();
        if (!counted) {
            const SpoolRecords<DRIVER_INFO_3A> driver([&](LPBYTE b, DWORD s, LPDWORD n, LPDWORD r) {
                *r = 1;
                return GetPrinterDriverA(h, nullptr, 3, b, s, n);
            });
            counted = !driver.All().empty() && driver.All()[0].pConfigFile &&
                      ToLower(FileNameOf(driver.All()[0].pConfigFile)).find(wanted) != std::string::npos;
        }
        bool holds = false;
        if (counted) {
            const SpoolRecords<JOB_INFO_2A> jobs([&](LPBYTE b, DWORD s, LPDWORD n, LPDWORD r) {
                return EnumJobsA(h, 0, 0xFFFFFFFF, 2, b, s, n, r);
            });
            holds = std::any_of(jobs.All().begin(), jobs.All().end(),
                                [&](const JOB_INFO_2A& job) { return anyJob || (job.Status & kActiveJob); });
        }
        // The answer is kept in holds until here, so the printer is closed on both outcomes.
        ClosePrinter(h);
        if (holds)
            return true;
    }
    return false;
}

} // namespace setwright

using namespace setwright;

// Looks in the folders for Windows 2000 and later whatever system is running; ChkHXPrnDriverFile4
// does the same for NT 4. Null means no listed file is in use.
LPCSTR ChkHXPrnDriverFile(LPCSTR files) {
    return CheckList(files, kOsXpOrLater);
}

LPCSTR ChkHXPrnDriverFile4(LPCSTR files) {
    return CheckList(files, kOsNt4);
}

// Exactly 1 counts any job; other values count active jobs alone. A null pattern covers all
// printers.
int ChkLeftData_Spool(LPCSTR pattern, int anyJob) {
    return PrinterHoldsJobs(pattern ? pattern : "", anyJob == 1) ? 1 : 0;
}

// Waiting jobs on any printer, not just the maker's, end the check early. In that case nothing is
// collected and g_Files keeps its earlier content.
int DLL_CheckInst(LPCSTR driver, int) {
    if (PrinterHoldsJobs({}, false))
        return kJobsWaiting;
    CollectDrivers(driver ? driver : "", std::nullopt);
    AddDriverFile(SharedMonitorFile());
    return FileInUse(DriverFiles()) ? kFilesInUse : kDriverFree;
}

int DLL_AskSharedFile(LPCSTR file) {
    return file && !SharedMonitorFile().empty() && EqualNoCase(file, SharedMonitorFile()) ? 1 : 0;
}
