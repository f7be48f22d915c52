// Taking the driver out again: the whole removals the uninstaller and the setup program run
// (printers, every driver version, the driver's OEM INFs or its copied files, a default printer
// put back), and the single steps they are made of.
//
// A whole removal refuses while the driver is busy and says so once, with the caller's texts;
// nothing is deleted before the checks pass. A utility library that cannot be loaded or lacks
// an entry is a failure, reported as one, as the caller would otherwise install over a driver
// that is still there. The delete entry bound by a whole removal is unbound when its library is
// freed, so a later single step finds none instead of calling into an unloaded library.
#include "removal.h"
#include "infread.h"
#include "setutils.h"
#include "setwright.h"
#include "spoolcalls.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/module.h"
#include "qp/msgbox.h"
#include "qp/process.h"
#include "qp/profile.h"
#include "qp/registry.h"
#include "qp/resource.h"
#include "qp/runtime.h"
#include "qp/spool.h"
#include "qp/spoolinst.h"
#include "qp/spoolremove.h"
#include "qp/spoolsetup.h"
#include "qp/sync.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

using namespace qp;

namespace setwright {
namespace {

// These string ids are looked up in the module the caller passes as texts, so that module has to
// carry strings with the same numbers.
constexpr UINT kCaptionText = 8002;
constexpr UINT kJobsWaitingText = 5013;
constexpr UINT kBusyText = 5050;
constexpr int kMessageText = 512;
constexpr int kCopyMode = 11;
// InstDelPrinterDriver pauses before every try but the first, so 31 tries mean 30 pauses of 100
// ms: a driver that cannot be deleted costs at least 3 seconds per version.
constexpr int kDeleteTries = 31;
constexpr DWORD kRetryMs = 100;
constexpr DWORD kNt4DriverVersion = 2;
constexpr DWORD kNt5DriverVersion = 3;
constexpr DWORD kRemovalEvent = 2;
constexpr std::size_t kProcessorName = 20;
constexpr std::size_t kProcessorFile = 1024;
constexpr std::size_t kCommonFilesRead = 4096;
constexpr const char* kHelperSwitch = "-HELPERDLL";
constexpr const char* kUninstallKey = "SOFTWARE\\Mervan\\QztUninst";
constexpr const char* kUninstallDriverValue = "Uninstall Driver";

using DeleteDriver5Fn = decltype(&DeletePrinterDriver5);
using DeleteDriver4Fn = decltype(&DeletePrinterDriver4);
using DelInfFilesFn = decltype(&DelInfFiles);
using SetDefault5Fn = decltype(&DLL_SetDefaultPrinter5);
using GetDefault5Fn = decltype(&DLL_GetDefaultPrinter5);
using SetDefault4Fn = decltype(&DLL_SetDefaultPrinter4);

// The delete entry of the utility library a whole removal has loaded; none outside one.
struct BoundDelete {
    DeleteDriver4Fn nt4 = nullptr;
    DeleteDriver5Fn nt5 = nullptr;
};
// At most one of the two pointers is set, and InstDelPrinterDriver chooses its call by which one
// it is. The variable is shared by the whole module, so only one UtilityLibrary may live at a
// time: the destructor of one would clear the entries bound by another.
BoundDelete g_Bound;

// The version's utility library, loaded for one removal with its entries bound.
class UtilityLibrary {
public:
    explicit UtilityLibrary(const std::string& path) : m_Nt4(GetInstallerOsCode() == kOsNt4) {
        m_Module = LoadLibraryA(path.c_str());
        // With no module m_Ready stays false, and both whole removals give up on that before using
        // an entry.
        if (!m_Module)
            return;
        // The target type of the cast comes from the variable being filled, so each entry is
        // called with the signature of its declaration. A missing entry leaves null and returns
        // false.
        const auto bind = [&](auto& entry, const char* name) {
            entry =
                reinterpret_cast<std::remove_reference_t<decltype(entry)>>(GetProcAddress(m_Module, name));
            return entry != nullptr;
        };
        if (m_Nt4) {
            // A missing entry stops the chain, leaving the ones after it null; nothing may be
            // called through this object unless Ready() is true.
            m_Ready =
                bind(g_Bound.nt4, "DeletePrinterDriver4") && bind(m_SetDefault4, "DLL_SetDefaultPrinter4");
        } else {
            m_Ready = bind(g_Bound.nt5, "DeletePrinterDriver5") && bind(m_DelInfFiles, "DelInfFiles") &&
                      bind(m_SetDefault5, "DLL_SetDefaultPrinter5");
            // This entry is optional and does not count towards m_Ready. Without it
            // EnsureDefaultPrinter cannot read the current default and takes the first printer of
            // the list.
            bind(m_GetDefault5, "DLL_GetDefaultPrinter5");
        }
    }
    ~UtilityLibrary() {
        // The pointers are cleared before FreeLibrary, as they point into the module that is about
        // to go.
        g_Bound = {};
        if (m_Module)
            FreeLibrary(m_Module);
    }
    // A copy would free the same module a second time.
    UtilityLibrary(const UtilityLibrary&) = delete;
    UtilityLibrary& operator=(const UtilityLibrary&) = delete;

    bool Ready() const { return m_Ready; }
    bool Nt4() const { return m_Nt4; }
    // Bound only on the branch that is not NT 4, so callers must check both Ready() and Nt4()
    // first.
    void DelInfFiles(const char* driver) const { m_DelInfFiles(driver); }
    // A default printer when there is none: the first printer left.
    void EnsureDefaultPrinter() const;

private:
    HMODULE m_Module = nullptr;
    bool m_Nt4;
    bool m_Ready = false;
    DelInfFilesFn m_DelInfFiles = nullptr;
    SetDefault5Fn m_SetDefault5 = nullptr;
    GetDefault5Fn m_GetDefault5 = nullptr;
    SetDefault4Fn m_SetDefault4 = nullptr;
};

struct DeviceLine {
    std::string printer, driver, port;
};
// WIN.INI "[windows] device" = "printer,driver,port".
DeviceLine WinIniDefault() {
    char device[MAX_PATH] = {};
    GetProfileStringA("windows", "device", "", device, sizeof device);
    const std::string text(device);
    DeviceLine line;
    std::string* parts[] = {&line.printer, &line.driver, &line.port};
    std::size_t at = 0;
    // "Office,winspool,LPT1:" has commas at 6 and 15, so the parts start at 0, 7 and 16; the last
    // search finds none and is clipped to the length, 21, giving "LPT1:".
    for (std::string* part : parts) {
        // After a text without enough commas the start lies past the end, where substr would
        // throw. "Office" alone sets at to 7 with a length of 6, so driver and port stay empty.
        if (at > text.size())
            break;
        const std::size_t comma = std::min(text.find(',', at), text.size());
        *part = text.substr(at, comma - at);
        at = comma + 1;
    }
    return line;
}

// Finds the current default first and falls back to the first printer listed, then sets the result
// in either case, so an existing default is simply set again.
void UtilityLibrary::EnsureDefaultPrinter() const {
    DeviceLine current;
    if (m_Nt4) {
        current = WinIniDefault();
    } else if (m_GetDefault5) {
        DWORD size = 0;
        // The call without a buffer only asks for the size. A size still 0 afterwards means there
        // is no default to read.
        m_GetDefault5(nullptr, &size);
        std::string name(size, '\0');
        if (size && m_GetDefault5(name.data(), &size))
            current.printer = name.c_str();
    }
    if (current.printer.empty()) {
        const auto printers = Printers<PRINTER_INFO_2A>(2, true);
        if (!printers.All().empty() && printers.All()[0].pPrinterName) {
            current.printer = printers.All()[0].pPrinterName;
            // The NT 4 entry wants the three parts of the WIN.INI device line, so the driver part
            // is filled in here beside the name and port from the printer list.
            current.driver = "winspool";
            current.port = printers.All()[0].pPortName ? printers.All()[0].pPortName : "";
        }
    }
    // No default and no printer left: there is nothing to set.
    if (current.printer.empty())
        return;
    if (!m_Nt4)
        m_SetDefault5(current.printer.c_str());
    else if (!current.driver.empty() && !current.port.empty())
        m_SetDefault4(current.printer.c_str(), current.driver.c_str(), current.port.c_str());
}

void Refuse(HWND owner, HINSTANCE texts, UINT text) {
    // Zeroed buffers make a text that cannot be loaded show as empty instead of as stray bytes.
    char caption[kMessageText] = {}, message[kMessageText] = {};
    LoadStringA(texts, kCaptionText, caption, kMessageText);
    LoadStringA(texts, text, message, kMessageText);
    MessageBoxA(owner, message, caption, MB_ICONERROR | MB_OK);
}

// The setup INI beside the helper library the command line names ("-HELPERDLL<path>").
std::string SetupIniOfCommandLine() {
    // With -HELPERDLL"C:\Temp\helper.dll" as the end of the line, the rest after the switch loses
    // its quotes and is cut after the last backslash, giving C:\Temp\setup.ini.
    const std::string line = GetCommandLineA() ? GetCommandLineA() : "";
    const std::size_t at = line.find(kHelperSwitch);
    std::string path = at == std::string::npos ? std::string() : line.substr(at + std::strlen(kHelperSwitch));
    // If only spaces follow the switch, the search returns npos; clipping it to the length erases
    // the whole text.
    path.erase(0, std::min(path.find_first_not_of(' '), path.size()));
    if (!path.empty() && path.front() == '"')
        path.erase(0, 1);
    if (!path.empty() && path.back() == '"')
        path.pop_back();
    const std::size_t slash = path.rfind('\\');
    // Without the switch, or without a backslash after it, the result is the bare name
    // "setup.ini".
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "setup.ini";
}

// The files the setup INI's "[Common Files]" names, shared with the maker's other drivers.
std::vector<std::string> CommonFiles(const std::string& setupIni) {
    DWORD read = 0;
    std::vector<std::string> files;
    for (const std::string& line : SectionLines(setupIni.c_str(), "Common Files", kCommonFilesRead, read)) {
        const std::size_t first = line.find_first_not_of(' ');
        // Blank lines and lines starting with ";" name no file.
        if (first == std::string::npos || line[first] == ';')
            continue;
        const std::string name = FieldReader(line.substr(first), setupIni.c_str()).Next().value_or("");
        if (!name.empty())
            files.push_back(ToLower(name.substr(0, name.find('='))));
    }
    return files;
}

// Each name gets its own terminator and the list one more: "a.dll" and "b.dll" become
// a.dll\0b.dll\0\0. An empty name would look like the end of the list, which is why CommonFiles
// drops those.
std::string MultiString(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names)
        out.append(name).push_back('\0');
    out.push_back('\0');
    return out;
}

// Callers append the name to a system folder and delete the result; refusing separators, colons
// and dot names keeps that path directly inside the folder.
bool PlainName(std::string_view name) {
    return !name.empty() && name.find_first_of("\\/:") == std::string_view::npos && name != "." &&
           name != "..";
}

// What both whole removals do once the checks have passed.
void RemoveDriver(const UtilityLibrary& library, const std::string& driver,
                  const std::vector<DriverRemovalEntry>& entries,
                  const std::vector<std::string>& commonFiles) {
    // Read before the printers go, because InstDelAllPrinter blanks this entry when it deletes the
    // default printer. On other Windows versions both parts stay empty and are passed as null.
    const DeviceLine winIni = library.Nt4() ? WinIniDefault() : DeviceLine{};
    // Printers go first: the spooler refuses to delete a driver that a printer still uses.
    InstDelAllPrinter(driver.c_str(), winIni.printer.empty() ? nullptr : winIni.printer.c_str(),
                      winIni.port.empty() ? nullptr : winIni.port.c_str());
    for (const DriverRemovalEntry& entry : entries) {
        // The event is sent with the path of the version's configuration file, so it has to come
        // before that version is deleted.
        CallDriverEvent(entry.configFile.c_str(), entry.name, kRemovalEvent, 0);
        InstDelPrinterDriver(entry.name.c_str(), entry.version);
    }
    // NT 4 has no DelInfFiles bound, so the collected files are deleted by name there, with the
    // common ones passed along as exceptions.
    if (library.Nt4())
        InstDelCopyFiles(MultiString(DriverFiles()).c_str(), MultiString(commonFiles).c_str());
    else
        library.DelInfFiles(driver.c_str());
}

std::string WithoutTrailingSlash(std::string_view path) {
    // Stopping at three characters keeps a drive root whole: "C:\Temp\\" becomes "C:\Temp", but
    // "C:\" stays as it is.
    while (path.size() > 3 && path.back() == '\\')
        path.remove_suffix(1);
    return std::string(path);
}

// The folders no removal may take, nor one that holds them.
std::vector<std::string> ProtectedFolders() {
    char windows[MAX_PATH] = {}, temp[MAX_PATH] = {};
    GetWindowsDirectoryA(windows, sizeof windows);
    GetTempPathA(sizeof temp, temp);
    const std::string system = SystemDirectory(), spool = system + "\\spool";
    // The first three characters of the Windows folder, such as "C:\" from "C:\Windows", give the
    // drive for the last two entries.
    const std::string drive = std::string(windows).substr(0, 3);
    // SafeToRemoveTree refuses these folders and their parents, not what lies below them, so a
    // subfolder of the temporary folder can still be removed.
    return {windows,
            system,
            spool,
            spool + "\\drivers",
            spool + "\\drivers\\w32x86",
            spool + "\\drivers\\w32x86\\2",
            spool + "\\drivers\\w32x86\\3",
            spool + "\\prtprocs",
            spool + "\\prtprocs\\w32x86",
            std::string(windows) + "\\inf",
            std::string(windows) + "\\fonts",
            WithoutTrailingSlash(temp),
            drive + "Program Files",
            drive + "Documents and Settings"};
}

bool IsLink(const std::string& path) {
    std::error_code ec;
    // symlink_status examines the link itself, where status would follow it and report the target.
    return std::filesystem::is_symlink(std::filesystem::symlink_status(MapPath(path), ec));
}

// Empties the folder depth first and leaves the folder itself to the caller, since
// RemoveDirectoryA accepts only an empty one.
bool RemoveEntries(const std::string& folder) {
    WIN32_FIND_DATAA data{};
    const HANDLE search = FindFirstFileA((folder + "\\*.*").c_str(), &data);
    // Finding no entry at all counts as already empty; any other error, such as a missing path, is
    // a failure.
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    // Overwritten for each entry, yet no failure is lost, because the loop ends as soon as it
    // turns false.
    bool ok = true;
    do {
        const std::string name = data.cFileName;
        // Following these two entries would recurse into the same folder or climb into its parent.
        if (name == "." || name == "..")
            continue;
        const std::string child = folder + "\\" + name;
        // A link goes itself; what it points at stays.
        if (IsLink(child) || !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            ok = DeleteFileA(child.c_str()) != FALSE;
        else
            ok = RemoveEntries(child) && RemoveDirectoryA(child.c_str());
    } while (ok && FindNextFileA(search, &data));
    FindClose(search);
    return ok;
}

} // namespace

bool SafeToRemoveTree(std::string_view folder) {
    const std::string path = WithoutTrailingSlash(folder);
    // The shortest accepted path is like "C:\a". The length is tested first, so the two index
    // accesses stay in range; relative and network paths fail the colon test.
    if (path.size() < 4 || path[1] != ':' || path[2] != '\\' || path.find('/') != std::string::npos)
        return false;
    // Walks the parts after the drive: "C:\a\..\b" yields "a" at 3, then ".." at 5 and is refused.
    // A doubled backslash yields an empty part and is refused too.
    for (std::size_t at = 3; at <= path.size();) {
        const std::size_t end = std::min(path.find('\\', at), path.size());
        const std::string_view part = std::string_view(path).substr(at, end - at);
        if (part.empty() || part == "." || part == "..")
            return false;
        at = end + 1;
    }
    for (const std::string& kept : ProtectedFolders()) {
        // The added backslash limits the match to whole folder names: "C:\WINDOWS" is refused as a
        // parent of "C:\WINDOWS\SYSTEM32", while "C:\WIN" is not taken for one.
        const std::string upper = ToUpper(WithoutTrailingSlash(kept)), wanted = ToUpper(path);
        if (upper == wanted || upper.starts_with(wanted + "\\"))
            return false;
    }
    DWORD error = 0;
    const std::filesystem::path host = MapPath(path, &error), drive = MapPath(path.substr(0, 3));
    if (host.empty() || error || drive.empty() || IsLink(path))
        return false;
    // No link on the way may lead out of the drive.
    std::error_code ec;
    // weakly_canonical resolves the links in the part of the path that exists. If this call fails
    // it returns an empty path, which cannot pass the prefix test below even though the next call
    // resets ec.
    const std::string real = std::filesystem::weakly_canonical(host, ec).string();
    const std::string driveReal = std::filesystem::weakly_canonical(drive, ec).string();
    return !ec && real.starts_with(driveReal + "/");
}

bool RemoveTree(const std::string& folder) {
    if (!SafeToRemoveTree(folder)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // The folder itself is tried only after everything in it is gone.
    return RemoveEntries(folder) && RemoveDirectoryA(folder.c_str());
}

} // namespace setwright

using namespace setwright;

// Returns 0 once the removal has run and -1 for everything else, whether a step failed or the user
// was shown a refusal.
int UninstallProcess(HWND owner, HINSTANCE texts, LPCSTR driver) {
    // An uninstaller without a window of its own gets its refusals without an owner.
    if (!texts || !driver)
        return -1;
    CollectDrivers({}, std::nullopt);
    const auto installer = InstallerFolder(driver, kFolderInstaller);
    char temp[MAX_PATH];
    if (!installer || !DLL_GetTempDirPath(temp))
        return -1;
    const char* file = GetInstallerOsCode() == kOsNt4 ? "Setwright4.dll" : "Setwright5.dll";
    // The temporary path is joined to the file name without a separator, so it has to end in a
    // backslash.
    const std::string source = *installer + "\\Inst2\\" + file, copy = std::string(temp) + file;
    // The library is loaded from a copy, so the installed original is not held open by this
    // process during the removal.
    if (!DLL_CopyFile(source.c_str(), copy.c_str(), kCopyMode))
        return -1;
    int result = -1;
    {
        // The enclosing block ends the library's life before DelDriverFile below, as Windows does
        // not delete a DLL that is still loaded.
        const UtilityLibrary library(copy);
        // Has to precede FileInUse and RemoveDriver, which work on DriverFiles(), the list this
        // call fills.
        const std::vector<DriverRemovalEntry> entries = CollectDrivers(driver, std::nullopt);
        const std::string setupIni = SetupIniOfCommandLine();
        const std::vector<std::string> commonFiles = CommonFiles(setupIni);
        // One version whose printers hold any job is enough to refuse the removal of all versions.
        const bool jobs = std::any_of(entries.begin(), entries.end(), [](const DriverRemovalEntry& e) {
            return PrinterHoldsJobs(ToLower(FileNameOf(e.configFile)), true);
        });
        // Tested before the busy checks, so a library that is not usable returns -1 without a
        // message.
        if (!library.Ready()) {
            result = -1;
        } else if (jobs) {
            Refuse(owner, texts, kJobsWaitingText);
        } else if (FileInUse(DriverFiles()) || DLL_IsAppRunning(setupIni.c_str())) {
            Refuse(owner, texts, kBusyText);
        } else {
            RemoveDriver(library, driver, entries, commonFiles);
            // The default may have been among the deleted printers. This needs the library's
            // entries, so it has to stay inside the block.
            library.EnsureDefaultPrinter();
            result = 0;
        }
    }
    // Runs after failures and refusals too, so the temporary copy does not stay behind.
    DelDriverFile(copy.c_str());
    return result;
}

// Returns 1 once the removal has run and 0 otherwise. Unlike UninstallProcess it loads the library
// straight from the caller's path, collects a single driver version and does not set a default
// printer.
int DLL_DeletePrinterAndDriver(LPCSTR driver, LPCSTR setwright5, LPCSTR setwright4, LPCSTR setupIni,
                               HWND owner, HINSTANCE texts) {
    CollectDrivers({}, std::nullopt);
    const bool nt4 = GetInstallerOsCode() == kOsNt4;
    // Only the path for the running Windows has to be given; the other one may be null.
    const char* path = nt4 ? setwright4 : setwright5;
    if (!driver || !path)
        return 0;
    // Freed on every return below, which also unbinds the delete entry.
    const UtilityLibrary library(path);
    if (!library.Ready())
        return 0;
    // Asks for version 2 on NT 4 and version 3 elsewhere; other installed versions of the driver
    // are not collected.
    const std::vector<DriverRemovalEntry> entries =
        CollectDrivers(driver, nt4 ? kNt4DriverVersion : kNt5DriverVersion);
    const std::string ini = setupIni ? setupIni : "";
    const std::vector<std::string> commonFiles = CommonFiles(ini);
    if (FileInUse(DriverFiles())) {
        Refuse(owner, texts, kBusyText);
        return 0;
    }
    // Matches by configuration file name rather than by the collected entries, so waiting jobs of
    // another driver whose file name contains this text also stop the removal.
    if (PrinterHoldsJobs("qztui", true)) {
        Refuse(0, texts, kJobsWaitingText);
        return 0;
    }
    if (DLL_IsAppRunning(ini.c_str())) {
        Refuse(0, texts, kBusyText);
        return 0;
    }
    RemoveDriver(library, driver, entries, commonFiles);
    return 1;
}

int UninstUnInitialize(int, int, int) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        char name[MAX_PATH] = {};
        DWORD size = sizeof name;
        if (RegEnumValueA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
            std::strcmp(name, kUninstallDriverValue) == 0)
            RegDeleteKeyA(key, kUninstallDriverValue);
        // The handle is closed before the key it refers to is deleted below.
        RegCloseKey(key);
    }
    // RegDeleteKeyA fails on a key that still has subkeys; the result is not passed on, and the
    // function returns 0 either way.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kUninstallKey);
    return 0;
}

BOOL InstDelPrinter(const PRINTER_INFO_2A* printer) {
    if (!printer || !printer->pPrinterName)
        return FALSE;
    // A copy, because DeletePrinterConnectionA takes a writable string.
    std::string name = printer->pPrinterName;
    // A server name marks a connection to a shared printer; only this user's connection is
    // removed, not the printer on the server.
    if (printer->pServerName)
        return DeletePrinterConnectionA(name.data());
    // Deleting needs more than the default access, so OpenPrinterA already fails here for a user
    // without the rights.
    PRINTER_DEFAULTSA defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE h = nullptr;
    if (!OpenPrinterA(name.c_str(), &h, &defaults))
        return FALSE;
    const BOOL deleted = DeletePrinter(h);
    ClosePrinter(h);
    return deleted;
}

// The result tells whether the printers could be listed, not whether any was deleted.
int InstDelAllPrinter(LPCSTR driver, LPCSTR defaultPrinter, LPCSTR defaultPort) {
    DWORD needed = 0, count = 0;
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    // The first call only reports the size needed. The buffer then holds the records and the
    // strings they point to, so it has to outlive the loop.
    EnumPrintersA(flags, nullptr, 2, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed);
    const BOOL listed =
        needed == 0 || EnumPrintersA(flags, nullptr, 2, buffer.data(), needed, &needed, &count);
    // Without a driver name nothing is deleted and only the listing result is returned.
    if (!driver || !listed || needed == 0)
        return listed;
    const bool nt4 = GetInstallerOsCode() == kOsNt4;
    const auto* printers = reinterpret_cast<const PRINTER_INFO_2A*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
        // The driver name must match exactly, including case. A printer that could not be deleted
        // is skipped, so the WIN.INI entry is not blanked for it.
        if (!printers[i].pDriverName || std::strcmp(printers[i].pDriverName, driver) != 0 ||
            !InstDelPrinter(&printers[i]))
            continue;
        // The name is still readable after the deletion because it lies in the local buffer.
        // Blanking the entry lets EnsureDefaultPrinter see that no default is left. The port only
        // has to be given; it is not compared.
        if (nt4 && defaultPrinter && defaultPort && printers[i].pPrinterName &&
            std::strcmp(printers[i].pPrinterName, defaultPrinter) == 0)
            WriteProfileStringA("windows", "device", "");
    }
    return listed;
}

BOOL InstDelPrinterDriver(LPCSTR driver, DWORD version) {
    // Outside a whole removal no entry is bound, so the call fails at once instead of retrying for
    // seconds.
    if (!driver || (!g_Bound.nt4 && !g_Bound.nt5))
        return FALSE;
    BOOL deleted = FALSE;
    for (int attempt = 0; attempt < kDeleteTries; ++attempt) {
        if (attempt > 0)
            Sleep(kRetryMs);
        // The NT 4 entry takes no version, so the argument is ignored there.
        deleted = g_Bound.nt4 ? g_Bound.nt4(driver) : g_Bound.nt5(driver, version);
        if (deleted)
            break;
    }
    return deleted;
}

int InstDelMonitor(LPCSTR monitor) {
    // A writable copy for DeleteMonitorA; a null name becomes an empty one.
    std::string name = monitor ? monitor : "";
    return DeleteMonitorA(nullptr, nullptr, name.data()) ? 1 : 0;
}

int InstDelProcessor(LPCSTR ini) {
    if (!ini)
        return 0;
    std::string name = ReadValue(ini, "config", "PrintProcessor", kProcessorName, "");
    const std::string file = ReadValue(ini, "config", "PrintProcessorDLL", kProcessorFile, "");
    // The processor is unregistered before its file is touched; if that fails, the DLL stays where
    // it is.
    if (!DeletePrintProcessorA(nullptr, nullptr, name.data()))
        return 0;
    // A file name with a path in it is left alone, and the call still returns 1 because the
    // processor itself is gone.
    if (PlainName(file))
        DelDriverFile((SystemDirectory() + "\\spool\\prtprocs\\w32x86\\" + file).c_str());
    return 1;
}

int InstDelCopyFiles(LPCSTR files, LPCSTR commonFiles) {
    const std::vector<std::string> common = MultiStringNames(commonFiles);
    const std::string folder = SystemDirectory() + "\\spool\\drivers\\w32x86\\";
    for (const std::string& file : MultiStringNames(files)) {
        if (!PlainName(file))
            continue;
        // The common list protects only the copy in the "2" subfolder. For a common "a.dll",
        // w32x86\2\a.dll stays while w32x86\a.dll is still deleted below.
        if (std::none_of(common.begin(), common.end(),
                         [&](const std::string& c) { return EqualNoCase(c, file); }))
            DelDriverFile((folder + "2\\" + file).c_str());
        DelDriverFile((folder + file).c_str());
    }
    return 1;
}

BOOL DelDriverFile(LPCSTR path) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD attributes = GetFileAttributesA(path);
    // DeleteFileA answers a folder with "access denied", which would lead to the delayed deletion
    // below and schedule the folder, so folders are turned away first.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // DeleteFileA refuses a read-only file, so the attribute is cleared first.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
    if (DeleteFileA(path))
        return TRUE;
    // Kept because MoveFileExA may overwrite the last error, and the caller is to get the reason
    // the deletion failed.
    const DWORD error = GetLastError();
    // This is the error for a file such as a loaded DLL; it is then scheduled for the next
    // restart. Other errors, such as a missing file, are returned as they are.
    if (error == ERROR_ACCESS_DENIED && MoveFileExA(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
        return TRUE;
    SetLastError(error);
    return FALSE;
}

BOOL DelFolder(LPCSTR path) {
    if (!path || !SafeToRemoveTree(path)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Unlike RemoveDirAll this deletes no contents: a folder that is not empty is only scheduled,
    // and at the restart it goes only if it is empty by then.
    if (RemoveDirectoryA(path))
        return TRUE;
    return MoveFileExA(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

int RemoveDirAll(LPCSTR path) {
    return path && RemoveTree(path) ? 1 : 0;
}
