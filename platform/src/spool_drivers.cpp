// Printer drivers: the driver folder, adding, listing and deleting driver records and files.
//
// Drivers are registry records with full paths; on the NT family their files are copied into the
// version folder first, as the NT spooler does, so the records never point back at the install
// medium. Records share files (a driver's versions, drivers of one family), so a delete counts
// what the remaining records still name before it removes a file, and leaves a file that is
// loaded or open to the next restart rather than failing half-way after its records went.
#include "spool_internal.h"

#include "machine_internal.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/registry.h"
#include "qp/runtime.h"
#include "qp/spooldrivers.h"
#include "qp/version.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qp {

namespace {

namespace sd = spool::detail;
using sd::LocalServer;
using sd::OwnEnvironment;

// Both fault names are taken after the argument checks and before any file or registry change, so
// an injected failure leaves the installed drivers as they were.
constexpr const char* kAddFault = "spool.AddPrinterDriver";
constexpr const char* kDeleteFault = "spool.DeletePrinterDriver";
// Level 6 came with Windows 2000 (NT 5).
constexpr DWORD kLevel6Major = 5;
// The two copy flags exclude each other: AddPrinterDriverExA refuses both together, and any bit
// outside this mask.
constexpr DWORD kCopyFlags = APD_COPY_ALL_FILES | APD_COPY_NEW_FILES;
constexpr DWORD kDeleteFlags = DPD_DELETE_UNUSED_FILES | DPD_DELETE_SPECIFIC_VERSION | DPD_DELETE_ALL_FILES;

// Makes a null pointer and an empty string the same, so the required-field checks and the registry
// writes need no null test of their own.
std::string_view OrEmpty(LPCSTR s) {
    return s ? std::string_view(s) : std::string_view();
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Clears the last error as well, since a successful run can leave one behind, for instance from
// creating a version folder that already exists.
BOOL Succeed() {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

std::string EnvironmentKey() {
    return std::string("System\\CurrentControlSet\\Control\\Print\\Environments\\") + OwnEnvironment();
}

std::string DriverFolder() {
    return machine::Layout().drivers;
}

// A file named in a driver record: a full path as it stands, a bare name in the driver folder.
std::string DriverFilePath(std::string_view file) {
    // One backslash or colon is enough to count as a path: "C:a.dll" and "sub\a.dll" come back
    // unchanged, while "a.dll" gets the driver folder in front.
    if (file.find_first_of("\\:") != std::string_view::npos)
        return std::string(file);
    return DriverFolder() + "\\" + std::string(file);
}

// Cuts after the last backslash or colon, so "C:\drv\a.dll" and "C:a.dll" both give "a.dll"; a
// bare name is returned whole.
std::string FileNameOf(std::string_view path) {
    const auto cut = path.find_last_of("\\:");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Splits a list that ends in an empty string; null gives no items. The input must carry that last
// terminator, because it is the only thing that stops the walk.
std::vector<std::string> MultiString(LPCSTR s) {
    std::vector<std::string> items;
    if (!s)
        return items;
    while (*s) {
        items.emplace_back(s);
        // Steps over the item and its NUL, to the next item or to the terminator that ends the
        // loop.
        s += items.back().size() + 1;
    }
    return items;
}

// The bytes of a multi-string value: each item with its terminator, then the last one.
std::string MultiStringBytes(const std::vector<std::string>& items) {
    // The items "a" and "bc" become six bytes: a, NUL, b, c, NUL, NUL. An empty list becomes a
    // single NUL, which ReadMultiString turns back into an empty string.
    std::string bytes;
    for (const auto& item : items)
        bytes += item + '\0';
    return bytes + '\0';
}

// Also true when either file's times cannot be read. A missing target must be copied, and an
// unreadable source is left for CopyFileA to report. Equal times count as not later.
bool WrittenLater(const std::string& source, const std::string& target) {
    WIN32_FILE_ATTRIBUTE_DATA s{}, t{};
    if (!GetFileAttributesExA(target.c_str(), GetFileExInfoStandard, &t))
        return true;
    return !GetFileAttributesExA(source.c_str(), GetFileExInfoStandard, &s) ||
           CompareFileTime(&s.ftLastWriteTime, &t.ftLastWriteTime) > 0;
}

// The driver's files, each copied where the records will point (the version folder on the NT
// family, where files are taken from the driver folder or a full path); nothing with 2 for a
// file that is not there.
struct PlacedFiles {
    // Full paths as the record will store them; a string stays empty when the caller named no such
    // file.
    std::string driver, data, config, help;
    std::vector<std::string> dependent;
};

// Three results: an empty string when no file was named, the path the record should hold, or
// nothing on failure with the last error already set.
std::optional<std::string> Place(std::string_view file, const std::string& targetFolder, DWORD copyFlags) {
    if (file.empty())
        return std::string();
    const std::string source = DriverFilePath(file);
    // The source is tested even when nothing will be copied, so a record cannot be written for a
    // file that is absent at this point.
    if (GetFileAttributesA(source.c_str()) == INVALID_FILE_ATTRIBUTES) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return std::nullopt;
    }
    // No target folder means the 9x case: the file is used where it lies and the record gets that
    // path.
    if (targetFolder.empty())
        return source;
    const std::string target = targetFolder + "\\" + FileNameOf(source);
    // A file already in the version folder must not be copied onto itself. With
    // APD_COPY_NEW_FILES, a target at least as new as the source is kept, and the record still
    // points at it.
    if (EqualNoCase(target, source) || ((copyFlags & APD_COPY_NEW_FILES) && !WrittenLater(source, target)))
        return target;
    // FALSE lets the copy overwrite an older file of the same name.
    if (!CopyFileA(source.c_str(), target.c_str(), FALSE))
        return std::nullopt;
    return target;
}

// Places the four single files and then the dependent ones, stopping at the first that fails.
// AddDriver writes no record unless this returns a value.
std::optional<PlacedFiles> PlaceFiles(const DRIVER_INFO_6A& info, const std::string& targetFolder,
                                      DWORD copyFlags) {
    PlacedFiles placed;
    const std::pair<LPCSTR, std::string*> files[] = {
        {info.pDriverPath, &placed.driver},
        {info.pDataFile, &placed.data},
        {info.pConfigFile, &placed.config},
        {info.pHelpFile, &placed.help},
    };
    for (const auto& [file, out] : files) {
        auto path = Place(OrEmpty(file), targetFolder, copyFlags);
        if (!path)
            return std::nullopt;
        *out = std::move(*path);
    }
    // Level 2 has no dependent files; AddDriver's zeroed record leaves the pointer null there, and
    // the loop does not run.
    for (const auto& file : MultiString(info.pDependentFiles)) {
        auto path = Place(file, targetFolder, copyFlags);
        if (!path)
            return std::nullopt;
        placed.dependent.push_back(std::move(*path));
    }
    return placed;
}

// On the NT family the version is part of the path, so versions 2 and 3 of one driver are separate
// keys under "Version-2" and "Version-3". On 9x a name has one key, whatever its version.
std::string DriverKey(std::string_view name, DWORD version) {
    if (IsWin9x())
        return EnvironmentKey() + "\\Drivers\\" + std::string(name);
    return EnvironmentKey() + "\\Drivers\\Version-" + std::to_string(version) + "\\" + std::string(name);
}

// Creates the key if needed and hands back the registry's own error code. The last error is not
// set here, so AddDriver passes the code to Fail.
LONG WriteBytes(const std::string& path, const char* value, DWORD type, const void* data, std::size_t size) {
    HKEY key = nullptr;
    LONG r = RegCreateKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &key);
    if (r == ERROR_SUCCESS) {
        r = RegSetValueExA(key, value, 0, type, static_cast<const BYTE*>(data), DWORD(size));
        RegCloseKey(key);
    }
    return r;
}

LONG WriteMultiString(const std::string& path, const char* value, const std::vector<std::string>& items) {
    const std::string bytes = MultiStringBytes(items);
    return WriteBytes(path, value, REG_MULTI_SZ, bytes.data(), bytes.size());
}

// The values of a level-6 record beyond level 3, as the NT spooler names them.
constexpr const char* kPreviousNames = "Previous Names";
constexpr const char* kDriverDate = "DriverDate";
constexpr const char* kDriverVersion = "DriverVersion";

// Writes the values one by one and returns the first error. AddDriver deletes the old key
// beforehand, so values skipped for a lower level are absent rather than stale.
LONG WriteDriverKey(const std::string& path, DWORD level, const DRIVER_INFO_6A& info,
                    const PlacedFiles& files) {
    // The views borrow from files and info, which must outlive this call. For level 2 the fields
    // from "Help File" on are written as empty strings.
    std::vector<std::pair<const char*, std::string_view>> texts = {
        {"Driver", files.driver},
        {"Data File", files.data},
        {"Configuration File", files.config},
        {"Help File", files.help},
        {"Monitor", OrEmpty(info.pMonitorName)},
        {"Datatype", OrEmpty(info.pDefaultDataType)},
    };
    if (level == 6) {
        texts.insert(texts.end(), {{"Manufacturer", OrEmpty(info.pszMfgName)},
                                   {"OEM Url", OrEmpty(info.pszOEMUrl)},
                                   {"HardwareID", OrEmpty(info.pszHardwareID)},
                                   {"Provider", OrEmpty(info.pszProvider)}});
    }
    for (const auto& [value, text] : texts)
        if (const LONG r = RegWriteString(HKEY_LOCAL_MACHINE, path, value, text); r != ERROR_SUCCESS)
            return r;
    // The version is stored as a value too, because the 9x key path does not carry it and
    // ReadDriverFacts takes it from here.
    if (const LONG r = RegWriteDword(HKEY_LOCAL_MACHINE, path, "Version", info.cVersion); r != ERROR_SUCCESS)
        return r;
    if (const LONG r = WriteMultiString(path, "Dependent Files", files.dependent); r != ERROR_SUCCESS)
        return r;
    if (level != 6)
        return ERROR_SUCCESS;
    if (const LONG r = WriteMultiString(path, kPreviousNames, MultiString(info.pszzPreviousNames));
        r != ERROR_SUCCESS)
        return r;
    // Date and version are stored as raw bytes of the structure's size; ReadBinary accepts them
    // only at exactly that size.
    if (const LONG r =
            WriteBytes(path, kDriverDate, REG_BINARY, &info.ftDriverDate, sizeof info.ftDriverDate);
        r != ERROR_SUCCESS)
        return r;
    return WriteBytes(path, kDriverVersion, REG_BINARY, &info.dwlDriverVersion, sizeof info.dwlDriverVersion);
}

// An installed driver as its key holds it.
struct DriverFacts {
    // The full path below HKEY_LOCAL_MACHINE, kept so that DeleteDriver can remove exactly the
    // record it read.
    std::string key;
    DWORD version = 0;
    std::string name, driver, data, config, help, monitor, datatype;
    std::string dependent; // a multi-string's bytes without its last terminator
    std::string previous;  // the same
    FILETIME date{};
    ULONGLONG driverVersion = 0;
    std::string manufacturer, oemUrl, hardwareId, provider;

    // Every file the record names, in the record's order.
    std::vector<std::string> Files() const {
        // Empty names are left out; otherwise two records without a help file would seem to share
        // one.
        std::vector<std::string> files;
        for (const std::string* file : {&driver, &data, &config, &help})
            if (!file->empty())
                files.push_back(*file);
        // The stored bytes end in one NUL and c_str() supplies the second, which is the end
        // MultiString looks for.
        for (auto& file : MultiString(dependent.c_str()))
            files.push_back(std::move(file));
        return files;
    }
};

// Gives an empty string both for a missing value and for a list without items, so callers need
// only test empty().
std::string ReadMultiString(const std::string& key, const char* name) {
    RegValue v;
    if (!RegReadValue(HKEY_LOCAL_MACHINE, key, name, v) || v.data.empty())
        return {};
    std::string bytes(v.data.begin(), v.data.end());
    // Trims the end to a single NUL: a, NUL, b, NUL, NUL becomes a, NUL, b, NUL. The NULs between
    // items are not touched.
    while (bytes.size() >= 2 && bytes.back() == '\0' && bytes[bytes.size() - 2] == '\0')
        bytes.pop_back();
    return bytes == std::string(1, '\0') ? std::string() : bytes;
}

// A missing value or one of another size gives zeros instead of a partly filled result. T must be
// a type that can be copied byte by byte.
template <typename T> T ReadBinary(const std::string& key, const char* name) {
    T value{};
    RegValue v;
    if (RegReadValue(HKEY_LOCAL_MACHINE, key, name, v) && v.data.size() == sizeof value)
        std::memcpy(&value, v.data.data(), sizeof value);
    return value;
}

// Missing values read as empty or zero, so a record written at level 2 or 3 can still be listed at
// level 6.
DriverFacts ReadDriverFacts(const std::string& key, std::string name) {
    DriverFacts f;
    f.key = key;
    f.name = std::move(name);
    f.version = RegReadDword(HKEY_LOCAL_MACHINE, key, "Version", 0);
    const std::pair<const char*, std::string*> texts[] = {
        {"Driver", &f.driver},
        {"Data File", &f.data},
        {"Configuration File", &f.config},
        {"Help File", &f.help},
        {"Monitor", &f.monitor},
        {"Datatype", &f.datatype},
        {"Manufacturer", &f.manufacturer},
        {"OEM Url", &f.oemUrl},
        {"HardwareID", &f.hardwareId},
        {"Provider", &f.provider},
    };
    for (const auto& [value, out] : texts)
        *out = RegReadString(HKEY_LOCAL_MACHINE, key, value, "");
    f.dependent = ReadMultiString(key, "Dependent Files");
    f.previous = ReadMultiString(key, kPreviousNames);
    f.date = ReadBinary<FILETIME>(key, kDriverDate);
    f.driverVersion = ReadBinary<ULONGLONG>(key, kDriverVersion);
    return f;
}

// Every installed driver of this machine's environment, 9x keys first, then by version.
std::vector<DriverFacts> InstalledDrivers() {
    std::vector<DriverFacts> drivers;
    const std::string base = EnvironmentKey() + "\\Drivers";
    for (const auto& sub : sd::Subkeys(HKEY_LOCAL_MACHINE, base)) {
        // A subkey that begins with "Version-" holds one NT record per subkey below it; any other
        // subkey is itself a record, named after the driver.
        if (sub.rfind("Version-", 0) == 0) {
            for (const auto& name : sd::Subkeys(HKEY_LOCAL_MACHINE, base + "\\" + sub))
                drivers.push_back(ReadDriverFacts(base + "\\" + sub + "\\" + name, name));
        } else {
            drivers.push_back(ReadDriverFacts(base + "\\" + sub, sub));
        }
    }
    return drivers;
}

// A multi-string of the records: Put adds the last terminator, so the list ends in two.
LPSTR PutMultiString(sd::Packer& pack, const std::string& bytes) {
    return pack.Put(bytes + (bytes.empty() ? "" : std::string(1, '\0')));
}

// For the fields a driver may lack: the reader sees a null pointer there instead of an empty
// string.
LPSTR PutOrNull(sd::Packer& pack, const std::string& text) {
    return text.empty() ? nullptr : pack.Put(text);
}

// One driver record of level 1, 2, 3 or 6.
template <typename Info> void EmitDriver(const DriverFacts& f, Info& r, sd::Packer& pack) {
    constexpr bool kLevel6 = std::is_same_v<Info, DRIVER_INFO_6A>;
    // A level-6 record has every level-3 field, so it takes that branch too.
    constexpr bool kLevel3 = std::is_same_v<Info, DRIVER_INFO_3A> || kLevel6;
    r.pName = pack.Put(f.name);
    // The tests must be if constexpr, since the level-1 record has no such fields and a plain if
    // would not compile.
    if constexpr (!std::is_same_v<Info, DRIVER_INFO_1A>) {
        r.cVersion = f.version;
        r.pEnvironment = pack.Put(std::string(OwnEnvironment()));
        r.pDriverPath = pack.Put(f.driver);
        r.pDataFile = pack.Put(f.data);
        r.pConfigFile = pack.Put(f.config);
    }
    if constexpr (kLevel3) {
        r.pHelpFile = pack.Put(f.help);
        r.pDependentFiles = PutMultiString(pack, f.dependent);
        r.pMonitorName = PutOrNull(pack, f.monitor);
        r.pDefaultDataType = PutOrNull(pack, f.datatype);
    }
    if constexpr (kLevel6) {
        // Null when there are no previous names, whereas the dependent files above go through
        // PutMultiString even when empty.
        r.pszzPreviousNames = f.previous.empty() ? nullptr : PutMultiString(pack, f.previous);
        r.ftDriverDate = f.date;
        r.dwlDriverVersion = f.driverVersion;
        r.pszMfgName = PutOrNull(pack, f.manufacturer);
        r.pszOEMUrl = PutOrNull(pack, f.oemUrl);
        r.pszHardwareID = PutOrNull(pack, f.hardwareId);
        r.pszProvider = PutOrNull(pack, f.provider);
    }
}

template <typename Info>
BOOL FillDrivers(const std::vector<DriverFacts>& drivers, LPBYTE buffer, DWORD size, LPDWORD needed,
                 LPDWORD returned) {
    // FillRecords asks for the records by index; the lambda holds drivers by reference, so the
    // vector must live until it returns.
    return sd::FillRecords<Info>(
        drivers.size(), buffer, size, needed, returned,
        [&](std::size_t i, Info& r, sd::Packer& pack) { EmitDriver(drivers[i], r, pack); });
}

// Turns the level number into a record type. It tests the level alone; the system version needed
// for level 6 is tested in RecordSize, which serves adding.
BOOL FillDriversAt(DWORD level, const std::vector<DriverFacts>& drivers, LPBYTE buffer, DWORD size,
                   LPDWORD needed, LPDWORD returned) {
    switch (level) {
    case 1:
        return FillDrivers<DRIVER_INFO_1A>(drivers, buffer, size, needed, returned);
    case 2:
        return FillDrivers<DRIVER_INFO_2A>(drivers, buffer, size, needed, returned);
    case 3:
        return FillDrivers<DRIVER_INFO_3A>(drivers, buffer, size, needed, returned);
    case 6:
        return FillDrivers<DRIVER_INFO_6A>(drivers, buffer, size, needed, returned);
    default:
        return Fail(ERROR_INVALID_LEVEL);
    }
}

// The size of the record a level reads: each level's record begins with the one below it.
std::optional<std::size_t> RecordSize(DWORD level) {
    switch (level) {
    case 2:
        return sizeof(DRIVER_INFO_2A);
    case 3:
        return sizeof(DRIVER_INFO_3A);
    case 6:
        // Before NT 5, and on 9x, level 6 falls through to the default and is refused like an
        // unknown level.
        if (IsNT() && CurrentVersion().major >= kLevel6Major)
            return sizeof(DRIVER_INFO_6A);
        [[fallthrough]];
    default:
        return std::nullopt;
    }
}

// The order matters: arguments first, then the files, then the registry. A missing or uncopied
// file therefore ends the call while an earlier record of the driver is still in place.
BOOL AddDriver(LPSTR server, DWORD level, LPBYTE info, DWORD copyFlags) {
    if (!LocalServer(server))
        return Fail(ERROR_NOT_SUPPORTED);
    const auto recordSize = RecordSize(level);
    if (!recordSize)
        return Fail(ERROR_INVALID_LEVEL);
    if (!info)
        return Fail(ERROR_INVALID_PARAMETER);
    // The largest record starts as zeros and the caller's smaller one is copied over its front. At
    // level 2 only the size of DRIVER_INFO_2A is read from the caller, and the later pointers stay
    // null.
    DRIVER_INFO_6A record{};
    std::memcpy(&record, info, *recordSize);
    // Only the name and the driver file are required; the other files and texts may be null or
    // empty.
    if (OrEmpty(record.pName).empty() || OrEmpty(record.pDriverPath).empty())
        return Fail(ERROR_INVALID_PARAMETER);
    if (!OwnEnvironment(record.pEnvironment))
        return Fail(ERROR_INVALID_ENVIRONMENT);
    if (const DWORD fault = fault::Take(kAddFault))
        return Fail(fault);
    // Stays empty on 9x, which tells Place to leave the files where they are.
    std::string target;
    if (!IsWin9x()) {
        target = DriverFolder() + "\\" + std::to_string(record.cVersion);
        // The result is not tested: the folder often exists already, and one that could not be
        // made shows up as a failed copy.
        CreateDirectoryA(target.c_str(), nullptr);
    }
    // Failure returns FALSE directly because Place has left the right last error, either its own
    // or CopyFileA's.
    const auto files = PlaceFiles(record, target, copyFlags);
    if (!files)
        return FALSE;
    // A driver of that name and version is replaced whole: no value of the old record stays.
    const std::string key = DriverKey(record.pName, record.cVersion);
    // The result is ignored, since on a first install there is no key to delete.
    SHDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());
    if (const LONG r = WriteDriverKey(key, level, record, *files); r != ERROR_SUCCESS)
        return Fail(DWORD(r));
    return Succeed();
}

// The printers of this machine that use the driver.
bool DriverHasPrinters(std::string_view driver) {
    // Compares names without regard to case or version; which version is in use is worked out in
    // DeleteDriver. Printers whose facts cannot be read are passed over.
    for (const auto& printer : sd::PrinterNames(HKEY_LOCAL_MACHINE)) {
        sd::PrinterFacts facts;
        if (sd::ReadPrinterFacts({}, printer, facts) && EqualNoCase(facts.driver, driver))
            return true;
    }
    return false;
}

// Compares whole paths without regard to case, so equal file names in different version folders
// are different files.
bool Names(const DriverFacts& record, std::string_view file) {
    const auto files = record.Files();
    return std::any_of(files.begin(), files.end(),
                       [&](const std::string& f) { return EqualNoCase(f, file); });
}

// Deletes a file no record names any more; one that is loaded or open goes at the next restart.
void RemoveDriverFile(const std::string& file) {
    if (DeleteFileA(file.c_str()))
        return;
    // Errors other than these two, such as a file already gone, are dropped: the records are
    // deleted by now and the call still succeeds.
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
        MoveFileExA(file.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

// Sorts the records into doomed and staying, makes every refusal while nothing has changed, then
// deletes the records and lastly the files.
BOOL DeleteDriver(LPSTR server, LPSTR environment, LPSTR driverName, DWORD flags, DWORD version) {
    if (!LocalServer(server))
        return Fail(ERROR_NOT_SUPPORTED);
    if (!OwnEnvironment(environment))
        return Fail(ERROR_INVALID_ENVIRONMENT);
    const std::string_view name = OrEmpty(driverName);
    if (name.empty() || (flags & ~kDeleteFlags))
        return Fail(ERROR_INVALID_PARAMETER);
    std::vector<DriverFacts> doomed, staying;
    for (auto& record : InstalledDrivers()) {
        // Without DPD_DELETE_SPECIFIC_VERSION every version of the name is chosen and the version
        // argument is ignored. With it and version 2, a version 3 record goes to staying.
        const bool chosen = EqualNoCase(record.name, name) &&
                            (!(flags & DPD_DELETE_SPECIFIC_VERSION) || record.version == version);
        (chosen ? doomed : staying).push_back(std::move(record));
    }
    if (doomed.empty())
        return Fail(ERROR_UNKNOWN_PRINTER_DRIVER);
    // The version a printer runs is the driver's highest; the others are only kept for clients.
    if (DriverHasPrinters(name)) {
        // The highest version is sought in both lists because it may be staying. With versions 2
        // and 3 and a printer on the driver, deleting 2 alone is allowed; deleting 3, or both, is
        // refused.
        DWORD highest = 0;
        for (const auto& records : {&doomed, &staying})
            for (const auto& record : *records)
                if (EqualNoCase(record.name, name))
                    highest = std::max(highest, record.version);
        if (std::any_of(doomed.begin(), doomed.end(),
                        [&](const DriverFacts& d) { return d.version == highest; }))
            return Fail(ERROR_PRINTER_DRIVER_IN_USE);
    }
    // Each path is kept once, so a file named by two doomed versions is not deleted twice.
    std::vector<std::string> files;
    for (const auto& record : doomed)
        for (auto& file : record.Files())
            if (std::none_of(files.begin(), files.end(),
                             [&](const std::string& f) { return EqualNoCase(f, file); }))
                files.push_back(std::move(file));
    // Only staying records count; a file shared among doomed ones alone is free to go.
    const auto sharedFile = [&](const std::string& file) {
        return std::any_of(staying.begin(), staying.end(),
                           [&](const DriverFacts& d) { return Names(d, file); });
    };
    // DPD_DELETE_ALL_FILES refuses the whole call if one file is shared, while
    // DPD_DELETE_UNUSED_FILES goes on and leaves shared files in place.
    if ((flags & DPD_DELETE_ALL_FILES) && std::any_of(files.begin(), files.end(), sharedFile))
        return Fail(ERROR_PRINTER_DRIVER_IN_USE);
    if (const DWORD fault = fault::Take(kDeleteFault))
        return Fail(fault);
    // Records go before files, and an error here returns before any file is deleted, so a record
    // that remains still finds its files.
    for (const auto& record : doomed)
        if (const LONG r = SHDeleteKeyA(HKEY_LOCAL_MACHINE, record.key.c_str()); r != ERROR_SUCCESS)
            return Fail(DWORD(r));
    // With neither flag set only the records are removed, and the driver's files stay on disk.
    if (flags & (DPD_DELETE_UNUSED_FILES | DPD_DELETE_ALL_FILES))
        for (const auto& file : files)
            if (!sharedFile(file))
                RemoveDriverFile(file);
    return Succeed();
}

} // namespace

BOOL GetPrinterDriverDirectoryA(LPSTR server, LPSTR environment, DWORD level, LPBYTE buffer, DWORD size,
                                LPDWORD needed) {
    if (!LocalServer(server))
        return Fail(ERROR_NOT_SUPPORTED);
    if (!OwnEnvironment(environment))
        return Fail(ERROR_INVALID_ENVIRONMENT);
    if (level != 1)
        return Fail(ERROR_INVALID_LEVEL);
    const std::string folder = DriverFolder();
    // Set before the buffer is judged, so a first call with a null buffer fails but learns the
    // size, which includes the NUL.
    if (needed)
        *needed = DWORD(folder.size() + 1);
    if (!buffer || size < folder.size() + 1)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return Succeed();
}

// Copies every file, replacing what the version folder holds regardless of dates.
BOOL AddPrinterDriverA(LPSTR server, DWORD level, LPBYTE info) {
    return AddDriver(server, level, info, APD_COPY_ALL_FILES);
}

BOOL AddPrinterDriverExA(LPSTR server, DWORD level, LPBYTE info, DWORD fileCopyFlags) {
    // Zero passes this test and copies like APD_COPY_ALL_FILES, because Place looks only for
    // APD_COPY_NEW_FILES.
    if (fileCopyFlags & ~kCopyFlags || (fileCopyFlags & kCopyFlags) == kCopyFlags)
        return Fail(ERROR_INVALID_PARAMETER);
    return AddDriver(server, level, info, fileCopyFlags);
}

BOOL EnumPrinterDriversA(LPSTR server, LPSTR environment, DWORD level, LPBYTE buffer, DWORD size,
                         LPDWORD needed, LPDWORD returned) {
    if (!LocalServer(server))
        return Fail(ERROR_NOT_SUPPORTED);
    if (!OwnEnvironment(environment))
        return Fail(ERROR_INVALID_ENVIRONMENT);
    // The registry is read afresh on each call, so the size needed can change between a sizing
    // call and the one that fills the buffer.
    return FillDriversAt(level, InstalledDrivers(), buffer, size, needed, returned);
}

BOOL DeletePrinterDriverA(LPSTR server, LPSTR environment, LPSTR driverName) {
    // No flags: every version's record is removed, the files stay, and the version argument has no
    // effect.
    return DeleteDriver(server, environment, driverName, 0, 0);
}

BOOL DeletePrinterDriverExA(LPSTR server, LPSTR environment, LPSTR driverName, DWORD deleteFlags,
                            DWORD versionFlag) {
    return DeleteDriver(server, environment, driverName, deleteFlags, versionFlag);
}

BOOL sd::FillDriverRecord(std::string_view driver, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
    const std::string key = DriverKeyPath(driver);
    // The stand-in driver has no key and no files.
    DriverFacts facts = key.empty() ? DriverFacts{} : ReadDriverFacts(key, std::string(driver));
    // Needed for the driver without a key, whose facts are otherwise empty; its record then
    // carries the name with empty paths and version 0.
    facts.name = std::string(driver);
    return FillDriversAt(level, {facts}, buffer, size, needed, nullptr);
}

} // namespace qp
