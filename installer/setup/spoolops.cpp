// What the installer adds to the spooler: printers, monitors, drivers (from the INF's model
// entry, with their language monitor) and print processors, and the lookups around them
// (printers and drivers by name, the ports a user may choose, the driver folder).
//
// Every call goes to the local machine. An add that fails after its language monitor went in
// takes the monitor out again, so a failed driver add leaves the spooler as it found it. The
// manufacturer's name of the driver record is read as long as the record's other texts, so a
// models section with decorations still names its maker.
#include "infread.h"
#include "setutils.h"
#include "setwright.h"
#include "spoolcalls.h"

#include "qp/error.h"
#include "qp/module.h"
#include "qp/msgbox.h"
#include "qp/profile.h"
#include "qp/runtime.h"
#include "qp/spooldrivers.h"
#include "qp/spoolinst.h"
#include "qp/spoolremove.h"
#include "qp/spoolsetup.h"
#include "qp/sync.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace qp;

namespace setwright {
namespace {

// Returned by InstAddMonitor, AddHXPrinterInfo and DLL_AddPrintProcessor. kAlreadyInstalled counts
// as success: AddHXPrinterInfo goes on after it, and a later failure then leaves the monitor in
// place.
enum AddResult : int {
    kAdded = 107,
    kAddFailed = 108,
    kAlreadyInstalled = 109,
};

constexpr DWORD kDoCompleteFirst = 0x200;
constexpr DWORD kSetupModeDriverVersion = 3;
constexpr DWORD kDriverVersion = 2;
constexpr std::size_t kPrinterNameLimit = 259;
// Sizes count the terminator where Field applies them: it keeps limit - 1 characters, so a monitor
// file name is cut at 32.
constexpr std::size_t kFileField = 33;
constexpr std::size_t kDatatypeField = 32;
constexpr std::size_t kDriverVerField = 50;
constexpr std::size_t kLongValue = 3900;
constexpr std::size_t kSectionName = 1024;
constexpr std::size_t kShortText = 100;
constexpr std::size_t kProviderText = 1024;
constexpr std::size_t kProcessorValue = 260;
constexpr std::size_t kLanguageValue = 32;
constexpr DWORD kLanguageEvent = 3;
constexpr const char* kWinPrint = "winprint";
constexpr const char* kUsbPrefix = "USB";
constexpr const char* kDriverEvent = "MervanDriverEvent";
constexpr const char* kDeviceIdEntry = "DLL_GetDeviceID";

using DeviceIdFn = decltype(&DLL_GetDeviceID);
using DriverEventFn = BOOL (*)(LPCWSTR driver, DWORD event, DWORD value);

struct UsedPort {
    std::string name, description;
};
// The ports between InzUsedPortSelect and EndUsedPortSelect, and the read position.
struct UsedPortSnapshot {
    std::vector<UsedPort> ports;
    // Index of the next port to look at. It only moves forward until the snapshot is replaced, so
    // a port that was skipped is not offered again in the same listing.
    std::size_t at = 0;
};
// One listing at a time for the whole module: a new InzUsedPortSelect replaces the ports and the
// position of a listing still being read.
UsedPortSnapshot g_UsedPorts;

// A string_view made from a null pointer is undefined behaviour, so exported functions pass their
// optional texts through here. The view borrows the caller's text and must not outlive it.
std::string_view OrEmpty(LPCSTR s) {
    return s ? std::string_view(s) : std::string_view();
}

// Takes off spaces only, not tabs. Text made of nothing but spaces finds no last character and
// comes out empty.
std::string TrimTrailingBlanks(std::string_view text) {
    const std::size_t end = text.find_last_not_of(' ');
    return std::string(end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1));
}

SpoolRecords<PORT_INFO_2A> Ports() {
    return SpoolRecords<PORT_INFO_2A>(
        [](LPBYTE b, DWORD s, LPDWORD n, LPDWORD r) { return EnumPortsA(nullptr, 2, b, s, n, r); });
}

// The dependent files as the spooler takes them: each "," a terminator, the list ended by an
// empty name.
std::string DependentFiles(std::string_view list) {
    // "A.DLL,,B.DLL" becomes "A.DLL\0B.DLL\0\0". An empty list still gives one '\0', and the
    // string's own terminator after it makes the closing pair.
    std::string out;
    for (std::size_t at = 0; at < list.size();) {
        // Without a further comma, find gives npos; the min turns that into the end of the list,
        // so the last name is taken and the next position ends the loop.
        const std::size_t comma = std::min(list.find(',', at), list.size());
        // Empty names are dropped because an empty name ends the spooler's list: everything after
        // it would be lost.
        if (comma > at)
            out.append(list.substr(at, comma - at)).push_back('\0');
        at = comma + 1;
    }
    out.push_back('\0');
    return out;
}

// "[Version] DriverVer" = "month/day/year,a.b.c.d": the date as a FILETIME (0 when there is
// none) and the version packed 16 bits a part.
struct DriverVer {
    FILETIME date{};
    std::uint64_t version = 0;
};
DriverVer ReadDriverVer(const char* inf) {
    DriverVer out;
    const std::string text = ReadValue(inf, "Version", "DriverVer", kDriverVerField, "");
    if (text.empty())
        return out;
    SYSTEMTIME time{};
    char* at = nullptr;
    // Each strtoul leaves "at" on the first character it did not read. A missing "/" therefore
    // leaves the day or year at 0, which SystemTimeToFileTime refuses, and the date falls back to
    // 0.
    time.wMonth = static_cast<WORD>(std::strtoul(text.c_str(), &at, 10));
    if (*at == '/')
        time.wDay = static_cast<WORD>(std::strtoul(at + 1, &at, 10));
    if (*at == '/')
        time.wYear = static_cast<WORD>(std::strtoul(at + 1, &at, 10));
    if (!SystemTimeToFileTime(&time, &out.date))
        out.date = {};
    const std::size_t comma = text.rfind(',');
    if (comma == std::string::npos)
        return out;
    const char* part = text.c_str() + comma + 1;
    // The first part lands in the top 16 bits. Reading stops at a part with no "." after it, so
    // "1.23" gives 0x0001001700000000. The mask keeps a part above 65535 from spilling into the
    // part before it.
    for (int shift = 48; shift >= 0; shift -= 16) {
        char* end = nullptr;
        out.version |= (std::strtoull(part, &end, 10) & 0xFFFF) << shift;
        if (*end != '.')
            break;
        part = end + 1;
    }
    return out;
}

// Empty when the model has no such item. Returning through c_str() cuts the text at its
// terminator; the buffer itself is always "size" long and would carry its trailing zeros into
// later comparisons and joins.
std::string ModelItem(const char* inf, const char* model, int code, std::size_t size) {
    std::string buffer(size, '\0');
    if (!FindInfModelSection(inf, model, code, buffer.data(), size))
        return {};
    return buffer.c_str();
}

// A value whose text begins with "%key%" has that key's [Strings] value in its place.
std::optional<std::string> Resolved(const char* inf, std::string value) {
    // With MON=Mervan Monitor in [Strings], "%MON%,mvmon.dll" becomes "Mervan Monitor,mvmon.dll".
    // Text without a leading "%", or with no closing one, comes back unchanged; a key that is not
    // found gives nothing. The replacement is not resolved again.
    if (value.empty() || value.front() != '%')
        return value;
    const std::size_t close = value.find('%', 1);
    if (close == std::string::npos)
        return value;
    const std::string strings =
        ReadValue(inf, "Strings", value.substr(1, close - 1).c_str(), kProcessorValue);
    if (!Found(strings))
        return std::nullopt;
    return strings + value.substr(close + 1);
}

// The index counts from 0: field 1 of "Mervan Monitor, mvmon.dll" is "mvmon.dll". Leading spaces
// go, trailing ones stay, and a field past the last comma is empty. The limit includes room for a
// terminator, which lets callers copy the result into a buffer of that size.
std::string Field(std::string_view text, std::size_t index, std::size_t limit) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < index && at != std::string_view::npos; ++i)
        at = text.find(',', at) == std::string_view::npos ? std::string_view::npos : text.find(',', at) + 1;
    if (at == std::string_view::npos)
        return {};
    // For the last field, find gives npos, and npos - at is still longer than the rest, so substr
    // runs to the end of the text.
    std::string field(text.substr(at, text.find(',', at) - at));
    const std::size_t first = field.find_first_not_of(' ');
    field = first == std::string::npos ? std::string() : field.substr(first);
    return field.substr(0, limit - 1);
}

std::string HardwareId(const char* inf, const std::string& quotedModel, const char* library) {
    if (!library)
        return {};
    const HMODULE module = LoadLibraryA(library);
    if (!module)
        return {};
    std::string id(kShortText, '\0');
    // A missing entry or a zero result clears the buffer, so text left behind by a failed call is
    // not taken for an id.
    if (const auto get = reinterpret_cast<DeviceIdFn>(GetProcAddress(module, kDeviceIdEntry));
        !get || !get(inf, quotedModel.c_str(), id.data(), setutils::kIdLptenum))
        id.clear();
    FreeLibrary(module);
    return id.c_str();
}

// The dependent files the model's "CopyFiles" names, each followed by ",".
std::string CopyFileList(const char* inf, const std::string& installSection) {
    // Both lists are matched against the whole item, case included. The second applies only in
    // setup mode; otherwise its names are handled like any other section.
    static constexpr std::string_view kNeverListed[] = {"COLOR_PROFILE", "QZTVS"};
    static constexpr std::string_view kSetupModeSkipped[] = {"QZTLMON", "QZTPP"};
    const std::string copyFiles = ReadValue(inf, installSection.c_str(), "CopyFiles", kSectionName, "");
    std::string out;
    FieldReader items(copyFiles, inf);
    while (const auto item = items.Next()) {
        const auto is = [&](std::string_view name) { return *item == name; };
        if (item->empty() || std::any_of(std::begin(kNeverListed), std::end(kNeverListed), is) ||
            (SetupMode() && std::any_of(std::begin(kSetupModeSkipped), std::end(kSetupModeSkipped), is)))
            continue;
        // "@A.DLL" names one file directly and adds "A.DLL,". Any other item is the name of a
        // section that lists files.
        if (item->front() == '@') {
            out += item->substr(1) + ",";
            continue;
        }
        DWORD read = 0;
        // Only the text before a line's first comma is the file name: "A.DLL,,,1" adds "A.DLL,". A
        // line that starts with a comma adds an empty name, which DependentFiles drops later.
        for (const std::string& line : SectionLines(inf, item->c_str(), kLongValue, read))
            out += line.substr(0, line.find(',')) + ",";
    }
    return out;
}

// The language chosen in the setup, told to the driver's own library.
void ApplyLanguage(const char* model, const char* setupIni) {
    if (!setupIni)
        return;
    const std::string selected = ReadValue(setupIni, "Language", "Selected", kLanguageValue, "Notfound");
    // The value is hexadecimal: "0409" gives 0x409. The fallback "Notfound" starts with a letter
    // that is no hex digit, so it parses to 0 and the driver is not told anything.
    const DWORD language = static_cast<DWORD>(std::strtoul(selected.c_str(), nullptr, 16));
    if (language == 0)
        return;
    // The library's path comes from the spooler's own record, so the driver must already be
    // installed when this runs. Names are compared without case here, unlike in DLL_IsInstalled.
    const auto drivers = InstalledDrivers();
    for (const DRIVER_INFO_3A& driver : drivers.All())
        if (driver.pName && driver.pConfigFile && EqualNoCase(driver.pName, model)) {
            CallDriverEvent(driver.pConfigFile, model, kLanguageEvent, language);
            return;
        }
}

} // namespace

SpoolRecords<DRIVER_INFO_3A> InstalledDrivers() {
    return SpoolRecords<DRIVER_INFO_3A>([](LPBYTE b, DWORD s, LPDWORD n, LPDWORD r) {
        return EnumPrinterDriversA(nullptr, nullptr, 3, b, s, n, r);
    });
}

void CallDriverEvent(const char* configFile, std::string_view driver, DWORD event, DWORD value) {
    const HMODULE module = configFile ? LoadLibraryA(configFile) : nullptr;
    if (!module)
        return;
    // The wide copy of the driver name lives until the call returns, and the library is freed only
    // after that. The entry's result is not passed on.
    if (const auto call = reinterpret_cast<DriverEventFn>(GetProcAddress(module, kDriverEvent)))
        call(AnsiToUtf16(driver).c_str(), event, value);
    FreeLibrary(module);
}

void ShowSpoolerError(HWND owner, const char* caption, DWORD error) {
    // Zeroed so that an error without a system text shows an empty box rather than stray bytes.
    char text[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, error, QP_MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                   text, sizeof text, nullptr);
    MessageBoxA(owner, text, caption, MB_OK);
}

} // namespace setwright

using namespace setwright;

// Returns 1 when a local printer has the name, 0 when none has it or the listing fails, and -1
// when there is no memory for the listing. The wanted name is cut to 259 characters, then trailing
// spaces are ignored on both sides; case counts.
int InstFindPrinter(LPCSTR printer) {
    const std::string wanted = TrimTrailingBlanks(OrEmpty(printer).substr(0, kPrinterNameLimit));
    DWORD needed = 0, count = 0;
    EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer;
    try {
        // The enumeration is done here rather than through Printers() because an allocation
        // failure must turn into -1; SpoolRecords would let the exception out.
        buffer.resize(needed);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (needed == 0 || !EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 1, buffer.data(), needed, &needed, &count))
        return 0;
    const auto* printers = reinterpret_cast<const PRINTER_INFO_1A*>(buffer.data());
    for (DWORD i = 0; i < count; ++i)
        if (printers[i].pName && TrimTrailingBlanks(printers[i].pName) == wanted)
            return 1;
    return 0;
}

// The port must already be known to the spooler under exactly this name; otherwise the result is
// false with no message box. A failed AddPrinterA does show one, unless the printer exists and
// existingIsAdded lets that count as success. The existing printer is then left as it is, whatever
// its port or driver.
bool setwright::AddPrinterOnPort(HWND owner, LPCSTR printer, LPCSTR port, LPCSTR driver, LPCSTR datatype,
                                 bool existingIsAdded) {
    const auto ports = Ports();
    if (!port || std::none_of(ports.All().begin(), ports.All().end(), [&](const PORT_INFO_2A& p) {
            return p.pPortName && std::strcmp(p.pPortName, port) == 0;
        }))
        return false;
    // The record takes writable pointers, so each text is copied. The copies must stay alive and
    // unchanged until AddPrinterA has returned.
    std::string name(OrEmpty(printer)), portName(port), driverName(OrEmpty(driver)), processor(kWinPrint),
        type(OrEmpty(datatype));
    PRINTER_INFO_2A info{};
    info.pPrinterName = name.data();
    info.pPortName = portName.data();
    info.pDriverName = driverName.data();
    info.pPrintProcessor = processor.data();
    info.pDatatype = type.data();
    const InstallerOsCode os = GetInstallerOsCode();
    info.Attributes =
        PRINTER_ATTRIBUTE_DEFAULT | (os == kOsWin2000 || os == kOsXpOrLater ? kDoCompleteFirst : 0);
    const HANDLE h = AddPrinterA(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    if (!h) {
        // Read at once, before the message calls can overwrite the thread's last error.
        const DWORD error = GetLastError();
        if (existingIsAdded && error == ERROR_PRINTER_ALREADY_EXISTS)
            return true;
        ShowSpoolerError(owner, "AddPrinter Error", error);
        return false;
    }
    // Closing the handle does not remove the printer; it only releases what AddPrinterA opened.
    ClosePrinter(h);
    return true;
}

// A printer that already exists is a failure here: the user sees the spooler's error and the
// result is 0.
int InstAddPrinter(HWND owner, LPCSTR printer, LPCSTR port, LPCSTR driver, LPCSTR datatype) {
    return AddPrinterOnPort(owner, printer, port, driver, datatype, false) ? 1 : 0;
}

int InstAddMonitor(LPCSTR monitor, LPCSTR monitorFile) {
    std::string name(OrEmpty(monitor)), environment(ENVIRONMENT_NT), file(OrEmpty(monitorFile));
    MONITOR_INFO_2A info{name.data(), environment.data(), file.data()};
    if (AddMonitorA(nullptr, 2, reinterpret_cast<LPBYTE>(&info)))
        return kAdded;
    return GetLastError() == ERROR_PRINT_MONITOR_ALREADY_INSTALLED ? kAlreadyInstalled : kAddFailed;
}

BOOL InstAddPrinterDriver(HWND owner, LPCSTR driver, LPCSTR driverFile, LPCSTR dataFile, LPCSTR configFile,
                          LPCSTR helpFile, LPCSTR dependentFiles, LPCSTR monitor, LPCSTR datatype,
                          LPCSTR oemUrl, LPCSTR manufacturer, LPCSTR provider, LPCSTR hardwareId,
                          DWORD versionLow, DWORD versionHigh, const FILETIME* date) {
    // The record fields below pick these texts by index, so the order must not change alone. The
    // manufacturer is at 9 and the URL at 10, the reverse of their order in the parameters.
    std::string texts[] = {std::string(OrEmpty(driver)),
                           std::string(ENVIRONMENT_NT),
                           std::string(OrEmpty(driverFile)),
                           std::string(OrEmpty(dataFile)),
                           std::string(OrEmpty(configFile)),
                           std::string(OrEmpty(helpFile)),
                           DependentFiles(OrEmpty(dependentFiles)),
                           std::string(OrEmpty(monitor)),
                           std::string(OrEmpty(datatype)),
                           std::string(OrEmpty(manufacturer)),
                           std::string(OrEmpty(oemUrl)),
                           std::string(OrEmpty(hardwareId)),
                           std::string(OrEmpty(provider))};
    DRIVER_INFO_6A info{};
    info.pName = texts[0].data();
    info.pEnvironment = texts[1].data();
    info.pDriverPath = texts[2].data();
    info.pDataFile = texts[3].data();
    info.pConfigFile = texts[4].data();
    info.pHelpFile = texts[5].data();
    info.pDependentFiles = texts[6].data();
    info.pMonitorName = texts[7].data();
    info.pDefaultDataType = texts[8].data();
    // One structure serves both levels: the level 3 record is the start of the level 6 one.
    // Outside setup mode the call asks for level 3, so the spooler does not read the fields that
    // follow.
    const bool full = SetupMode();
    if (full) {
        info.cVersion = kSetupModeDriverVersion;
        info.pszMfgName = texts[9].data();
        info.pszOEMUrl = texts[10].data();
        info.pszHardwareID = texts[11].data();
        info.pszProvider = texts[12].data();
        info.dwlDriverVersion = (ULONGLONG{versionHigh} << 32) | versionLow;
        if (date)
            info.ftDriverDate = *date;
    } else {
        info.cVersion = kDriverVersion;
    }
    if (AddPrinterDriverA(nullptr, full ? 6 : 3, reinterpret_cast<LPBYTE>(&info)))
        return TRUE;
    ShowSpoolerError(owner, "AddPrinterDriver Error", GetLastError());
    return FALSE;
}

// Reads everything from the INF first, then adds the monitor, the driver and last the language, so
// a missing argument changes nothing. kAlreadyInstalled as the result speaks of the monitor: the
// driver was added in that case too.
int AddHXPrinterInfo(HWND owner, LPCSTR model, LPCSTR inf, LPCSTR setupIni, LPCSTR deviceIdLibrary, int) {
    if (!model || !inf)
        return kAddFailed;
    // The device id entry is given the model in quotation marks, while ModelItem takes it without
    // them.
    const std::string quoted = "\"" + std::string(model) + "\"";
    std::string oemUrl, manufacturer, provider, hardwareId;
    DriverVer driverVer = ReadDriverVer(inf);
    if (!SetupMode())
        driverVer.version = 0;
    if (SetupMode()) {
        // The manufacturer key is not shown to anyone; it is the entry name under which "OEM URLS"
        // keeps the address.
        const std::string manufacturerKey = ModelItem(inf, model, kManufacturerKey, kShortText);
        oemUrl = ReadValue(inf, "OEM URLS", manufacturerKey.c_str(), kShortText, "");
        manufacturer = ModelItem(inf, model, kModelsBase, kShortText);
        std::string buffer(kProviderText, '\0');
        if (DLL_GetProvider(inf, buffer.data()))
            provider = buffer.c_str();
        hardwareId = HardwareId(inf, quoted, deviceIdLibrary);
    }
    const std::string data = ModelItem(inf, model, kDataSection, kSectionName);
    const auto dataValue = [&](const char* key, std::size_t size, const char* fallback = "") {
        return ReadValue(inf, data.c_str(), key, size, fallback);
    };
    const std::string driverFile = dataValue("DriverFile", kFileField);
    const std::string configFile = dataValue("ConfigFile", kFileField);
    const std::string helpFile = dataValue("HelpFile", kFileField);
    const std::string datatype = dataValue("DefaultDataType", kDatatypeField, "RAW");
    // A "%key%" that cannot be resolved counts as no monitor, so the driver is added without one
    // instead of the whole add failing.
    const std::string monitorValue = Resolved(inf, dataValue("LanguageMonitor", kLongValue)).value_or("");
    const std::string monitorName = Field(monitorValue, 0, kLongValue);
    const std::string monitorFile = Field(monitorValue, 1, kFileField);
    const std::string install = ModelItem(inf, model, kInstallSection, kSectionName);
    // The data file comes from the model's install section, unlike the driver, configuration and
    // help files, which come from its data section.
    const std::string dataFile = ReadValue(inf, install.c_str(), "DataFile", kFileField, "");
    const std::string dependents = CopyFileList(inf, install);

    int result = kAdded;
    // The monitor goes in before the driver, whose record refers to it by name.
    if (!monitorName.empty()) {
        result = InstAddMonitor(monitorName.c_str(), monitorFile.c_str());
        if (result == kAddFailed)
            return kAddFailed;
    }
    if (!InstAddPrinterDriver(owner, model, driverFile.c_str(), dataFile.c_str(), configFile.c_str(),
                              helpFile.c_str(), dependents.c_str(), monitorName.c_str(), datatype.c_str(),
                              oemUrl.c_str(), manufacturer.c_str(), provider.c_str(), hardwareId.c_str(),
                              static_cast<DWORD>(driverVer.version),
                              static_cast<DWORD>(driverVer.version >> 32), &driverVer.date)) {
        // A monitor that was there before this call gave kAlreadyInstalled and is kept, since
        // other drivers may depend on it.
        if (result == kAdded) {
            std::string name = monitorName;
            DeleteMonitorA(nullptr, nullptr, name.data());
        }
        return kAddFailed;
    }
    // Must follow the driver add, because ApplyLanguage looks the model up among the installed
    // drivers. It reports nothing, so a language that could not be set does not change the result.
    ApplyLanguage(model, setupIni);
    return result;
}

int DLL_AddPrintProcessor(LPSTR server, LPSTR environment, LPSTR file, LPSTR processor) {
    if (AddPrintProcessorA(server, environment, file, processor))
        return kAdded;
    return GetLastError() == ERROR_PRINT_PROCESSOR_ALREADY_INSTALLED ? kAlreadyInstalled : kAddFailed;
}

// Returns 1 and fills both buffers, or 0 and leaves them untouched. "MVPROC,mvproc.dll" gives
// "MVPROC" in processor and "mvproc.dll" in file.
int DLL_GetPrintProcessorInfo(LPSTR file, LPCSTR model, LPSTR processor, LPCSTR inf) {
    if (!file || !model || !processor || !inf)
        return 0;
    const std::string data = ModelItem(inf, model, kDataSection, kSectionName);
    const std::string value = ReadValue(inf, data.c_str(), "PrintProcessor", kProcessorValue);
    const auto resolved = Found(value) ? Resolved(inf, value) : std::nullopt;
    if (!resolved)
        return 0;
    // Resolving can make the value longer than it was read. Field cuts each part to MAX_PATH - 1
    // characters, so each caller's buffer needs MAX_PATH bytes at most.
    const std::string name = Field(*resolved, 0, MAX_PATH), processorFile = Field(*resolved, 1, MAX_PATH);
    std::memcpy(processor, name.c_str(), name.size() + 1);
    std::memcpy(file, processorFile.c_str(), processorFile.size() + 1);
    return 1;
}

// The whole name must match, case included; a null name is reported as not installed.
int DLL_IsInstalled(LPCSTR driver) {
    const auto drivers = InstalledDrivers();
    return driver && std::any_of(drivers.All().begin(), drivers.All().end(),
                                 [&](const DRIVER_INFO_3A& d) {
                                     return d.pName && std::strcmp(d.pName, driver) == 0;
                                 })
               ? 1
               : 0;
}

// A buffer that is too small fails the call and leaves the size required in "needed", so callers
// can ask first and allocate afterwards.
BOOL InstGetPrinterDriverDirectory(LPSTR buffer, DWORD size, LPDWORD needed) {
    return GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(buffer), size, needed);
}

// Starts a listing: InzUsedPortSelect, then NextUsedPortSelect until it gives FALSE, then
// EndUsedPortSelect. The texts are copied because the spooler's records vanish with the local
// buffer. TRUE means that ports exist, not that one will be offered: with USB001 alone, the first
// NextUsedPortSelect gives FALSE.
BOOL InzUsedPortSelect() {
    g_UsedPorts = {};
    const auto ports = Ports();
    for (const PORT_INFO_2A& port : ports.All())
        g_UsedPorts.ports.push_back(
            {port.pPortName ? port.pPortName : "", port.pDescription ? port.pDescription : ""});
    return g_UsedPorts.ports.empty() ? FALSE : TRUE;
}

// The size holds for each of the two buffers and includes the terminator, so "LPT1:" needs at
// least 6. Ports that do not fit are passed over, not cut, and FALSE marks the end of the list. A
// null buffer gives FALSE without moving the position.
BOOL NextUsedPortSelect(LPSTR port, LPSTR description, WORD size) {
    if (!port || !description)
        return FALSE;
    while (g_UsedPorts.at < g_UsedPorts.ports.size()) {
        // The position moves before the checks; otherwise a skipped port would be looked at
        // forever.
        const UsedPort& next = g_UsedPorts.ports[g_UsedPorts.at++];
        if (next.name.starts_with(kUsbPrefix) || next.name.size() >= size || next.description.size() >= size)
            continue;
        std::memcpy(port, next.name.c_str(), next.name.size() + 1);
        std::memcpy(description, next.description.c_str(), next.description.size() + 1);
        return TRUE;
    }
    return FALSE;
}

// Frees the copies. A NextUsedPortSelect after this finds an empty list and gives FALSE.
void EndUsedPortSelect() {
    g_UsedPorts = {};
}
