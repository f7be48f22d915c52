// Portroll: the Windows 9x install step's list of printer ports. It knows no port kind itself:
// SETUP.INI [PORTS] names, per port-name prefix, the port library that reads the printer's
// device ID and writes its enumerator entries. The maker's installer library (hxinst95) reads
// the INI and turns device-ID keys into printer names; both are bound by name at every use.
// One list and one read cursor per process: the installer calls from one thread.
#include "portlib.h"

#include "qp/module.h"
#include "qp/profile.h"
#include "qp/registry.h"
#include "qp/runtime.h"
#include "qp/spool.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace qp;
using namespace portlib;

namespace {

// Builds a list of spooler ports with the printer found on each, and routes registration calls to
// the port library responsible for a port. For a list, FillList matches INI keys with spooler
// ports, asks each port's library for a device key and has the installer library turn that key
// into a printer name. The one-shot queries build the same global list, look something up and free
// it, so they discard a list a caller is still reading through the cursor. Registration calls skip
// the list and find their library through the INI.
constexpr const char* kInstallerLibrary = "hxinst95.dll";
constexpr const char* kPortsSection = "PORTS";
// Counts the terminator, so a name handed to a caller has at most 299 characters.
constexpr std::size_t kNameChars = 300;
constexpr DWORD kKeyListBytes = 1024;
constexpr DWORD kSectionBytes = 2048;
constexpr DWORD kProfileValueChars = 1024;
constexpr DWORD kDeviceKeyBytes = 1024;
constexpr std::size_t kOsLangBytes = 20;
constexpr std::size_t kEnumNameChars = 128;
constexpr std::size_t kListSlack = 32;
constexpr const char* kIrdaPortDriver = "ircomm.vxd";

using OsLang = std::array<char, kOsLangBytes>;

// ---- The installer library ----------------------------------------------------------------

HMODULE gLoadedInstaller = nullptr; // loaded by us at attach, freed at detach
// Starts as this module's own folder and is replaced by the INI's folder whenever a list is built.
// PrinterNameForKey passes it on, and DLL_PLHXAddReg reads SETUP.INI from it, so the last list
// built decides which INI registration uses.
std::string gIniFolder;

// A copy the process already has is used without taking a reference, so only the handle loaded
// here may be freed at detach. A failed load is tried again at the next call.
HMODULE Installer() {
    if (const HMODULE present = GetModuleHandleA(kInstallerLibrary))
        return present;
    if (!gLoadedInstaller)
        gLoadedInstaller = LoadLibraryA(kInstallerLibrary);
    return gLoadedInstaller;
}

// Null stands for a missing library and a missing function alike; callers test only the pointer.
template <typename Fn> Fn InstallerProc(const char* name) {
    const HMODULE module = Installer();
    return module ? GetProc<Fn>(module, name) : nullptr;
}

// "LPT\0USB\0\0" gives LPT and USB: the offset moves from 0 to 4 to 8, where an empty item ends
// the walk. The size bounds both the loop and strnlen, so a block without its final NUL still
// ends.
std::vector<std::string> MultiString(const char* block, std::size_t size) {
    std::vector<std::string> items;
    for (std::size_t at = 0; at < size && block[at];) {
        const std::size_t length = strnlen(block + at, size - at);
        items.emplace_back(block + at, length);
        at += length + 1;
    }
    return items;
}

std::vector<std::string> PortKeys(const char* ini) {
    const auto getKeys = InstallerProc<int (*)(const char*, const char*, char*, DWORD)>("DLL_GetKeyList");
    if (!getKeys)
        return {};
    // The block starts zeroed, so a call that writes nothing reads back as an empty list.
    std::vector<char> block(kKeyListBytes + 2, '\0');
    getKeys(ini, kPortsSection, block.data(), kKeyListBytes);
    return MultiString(block.data(), kKeyListBytes);
}

// The [PORTS] lines, or none when the installer cannot read sections.
bool PortLines(const char* ini, std::vector<std::string>& lines) {
    const auto getSection =
        InstallerProc<DWORD (*)(const char*, char*, DWORD, const char*)>("DLL_GetPrivateProfileSection");
    if (!getSection)
        return false;
    std::vector<char> block(kSectionBytes + 2, '\0');
    // Here the INI path comes last, while DLL_GetKeyList takes it first.
    getSection(kPortsSection, block.data(), kSectionBytes, ini);
    lines = MultiString(block.data(), kSectionBytes);
    return true;
}

// Stays all zero when the installer lacks the function; callers pass it on either way.
OsLang InstallOsLang() {
    OsLang record{};
    if (const auto fill = InstallerProc<void (*)(void*)>("DLL_GetInstallOSLang"))
        fill(record.data());
    return record;
}

// The printer name the installer's INF files give for a device-ID key; none when no INF file
// was found to ask.
std::optional<std::string> PrinterNameForKey(OsLang& lang, const std::string& key) {
    // Two steps: the key selects an INF file, then that file gives the name. An empty optional
    // means the steps could not be carried out; a present but empty text means an INF file was
    // found and gave no name. DLL_PLGetPrnDLLName reports these two cases differently, while Fill
    // treats both as no printer.
    const auto infName =
        InstallerProc<void (*)(void*, const char*, const char*, char*)>("DLL_GetInfFileNameDevice");
    const auto printerName = InstallerProc<void (*)(const char*, char*)>("DLL_GetPrinterName");
    if (key.empty() || !infName)
        return std::nullopt;
    std::array<char, MAX_PATH + 1> inf{};
    infName(lang.data(), gIniFolder.c_str(), key.c_str(), inf.data());
    if (!inf[0] || !printerName)
        return std::nullopt;
    std::array<char, kNameChars + 1> name{};
    printerName(inf.data(), name.data());
    return std::string(name.data(), strnlen(name.data(), kNameChars));
}

// ---- Port libraries -----------------------------------------------------------------------

struct PortLibrary {
    // Not owned: modules taken with GetModuleHandleA are left alone, and code that used
    // LoadLibraryA frees the module itself after the last call into it.
    HMODULE module = nullptr;
    template <typename Fn> Fn Proc(const char* name) const { return GetProc<Fn>(module, name); }
    // PortLibInitialize, the operation with a live handle, PortLibEnd; kNoHandle when the
    // library lacks PortLibInitialize.
    template <typename Op> Handle Use(Op&& op) const {
        const auto init = Proc<Handle (*)()>("PortLibInitialize");
        if (!init)
            return kNoHandle;
        // The caller's operation runs between init and end, so the handle must not be kept beyond
        // it.
        const Handle handle = init();
        if (handle != kNoHandle)
            op(handle);
        if (const auto end = Proc<int (*)(Handle)>("PortLibEnd"))
            end(handle);
        return handle;
    }
    std::string DeviceKey(Handle handle, const char* port) const {
        const auto getId = Proc<int (*)(Handle, const char*, char*, DWORD, DWORD*)>("PortLibGetDeviceID");
        if (!getId)
            return {};
        std::array<char, kDeviceKeyBytes> key{};
        DWORD needed = 0;
        // The result is not needed: the buffer starts zeroed, and a library that fails or finds
        // the key too long leaves an empty key.
        getId(handle, port, key.data(), DWORD(key.size()), &needed);
        return std::string(key.data(), strnlen(key.data(), key.size()));
    }
};

// "key=library,fields": the library; empty when the line has no "=" or no ",".
std::string LibraryOfValue(std::string_view value) {
    // "Usbtap.DLL,1" gives "Usbtap.DLL".
    const std::size_t comma = value.find(',');
    return comma == std::string_view::npos ? std::string() : std::string(value.substr(0, comma));
}

struct PortLine {
    std::string key, library;
};
// Stops at the first line without "=" (and, with stopAtNoComma, without ","); ";" lines skipped.
std::vector<PortLine> ParseLines(const std::vector<std::string>& lines, bool stopAtNoComma) {
    std::vector<PortLine> parsed;
    for (const std::string& line : lines) {
        if (line.starts_with(';'))
            continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            break;
        std::string library = LibraryOfValue(std::string_view(line).substr(equals + 1));
        // With stopAtNoComma, no line in the result has an empty library, so those callers can
        // hand the name straight to GetModuleHandleA. Without it such lines are kept, and Fill
        // skips them itself.
        if (library.empty() && stopAtNoComma)
            break;
        parsed.push_back({line.substr(0, equals), std::move(library)});
    }
    return parsed;
}

// A port name without its trailing digits and ":" (LPT1: gives LPT).
std::string_view Prefix(std::string_view port) {
    // "COM10:" gives "COM" and "FILE:" gives "FILE"; the result is what the [PORTS] keys are
    // compared with.
    while (!port.empty() && (port.back() == ':' || (port.back() >= '0' && port.back() <= '9')))
        port.remove_suffix(1);
    return port;
}

// Drops a single colon and keeps the number, so "LPT1:" and "LPT1" compare as the same port.
std::string WithoutColon(std::string_view port) {
    if (port.ends_with(':'))
        port.remove_suffix(1);
    return std::string(port);
}

// "C:\SETUP\SETUP.INI" gives "C:\SETUP"; a bare file name gives an empty folder.
std::string FolderOf(std::string_view path) {
    const std::size_t slash = path.rfind('\\');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// The library file name with a suffix: "Usbtap.DLL" with "2" gives "Usbtap2.DLL".
std::string WithSuffix(std::string library, const char* suffix) {
    if (!suffix || !*suffix)
        return library;
    // The name is cut at its first dot; without a dot all of it is kept before the suffix.
    return library.substr(0, library.find('.')) + suffix + ".DLL";
}

// The output must hold 300 bytes for the longest text; longer text is cut and still terminated. A
// null output is ignored.
void CopyOut(char* out, std::string_view text) {
    if (!out)
        return;
    const std::size_t length = std::min(text.size(), kNameChars - 1);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

// ---- The list ------------------------------------------------------------------------------

struct Entry {
    // An empty printer means none was found on the port. The device ID is stored only together
    // with a printer name, cut to what CopyOut can deliver.
    std::string port, printer, deviceId;
};
std::vector<Entry> gList;
// Index of the next entry DLL_PLGetConnectPrinter looks at. It must return to 0 whenever the list
// is cleared, or it could point past the end of a shorter list.
std::size_t gCursor = 0;

std::vector<std::string> SpoolerPorts() {
    DWORD needed = 0, returned = 0;
    // The first call has no buffer and only learns the size. If the port list outgrows that size
    // plus the slack before the second call, that call fails and no ports are returned.
    EnumPortsA(nullptr, 1, nullptr, 0, &needed, &returned);
    std::vector<BYTE> block(needed + kListSlack);
    if (!EnumPortsA(nullptr, 1, block.data(), DWORD(block.size()), &needed, &returned))
        return {};
    const auto* info = reinterpret_cast<const PORT_INFO_1A*>(block.data());
    std::vector<std::string> ports;
    // The names point into the block, so they are copied before it is released.
    for (DWORD i = 0; i < returned; ++i)
        ports.emplace_back(info[i].pName ? info[i].pName : "");
    return ports;
}

bool IrdaPnPPort(const char* port);

// Asks the library of the matching INI line what is attached to the port, then stores the printer
// name and device key.
void Fill(Entry& entry, const std::vector<PortLine>& lines, OsLang& lang) {
    for (const PortLine& line : lines) {
        if (line.key != Prefix(entry.port) || line.library.empty())
            continue;
        // Only libraries already in the process are asked; nothing is loaded here, so a line whose
        // library is absent is skipped.
        const PortLibrary library{GetModuleHandleA(line.library.c_str())};
        if (!library.module)
            continue;
        library.Use([&](Handle handle) {
            const std::string key = library.DeviceKey(handle, entry.port.c_str());
            entry.printer = PrinterNameForKey(lang, key).value_or("");
            if (!entry.printer.empty())
                entry.deviceId = key.substr(0, kNameChars - 1);
        });
    }
}

DWORD FillList(const char* ini) {
    gList.clear();
    gCursor = 0;
    gIniFolder = FolderOf(ini ? ini : "");
    const std::vector<std::string> keys = PortKeys(ini);
    const std::vector<std::string> ports = SpoolerPorts();
    // The list follows the order of the INI keys, then the port names within a key. Ports whose
    // prefix has no key are left out.
    for (const std::string& key : keys) {
        std::vector<std::string> matching;
        for (const std::string& port : ports)
            if (Prefix(port) == key)
                matching.push_back(port);
        // The order is by characters, not by number: "LPT10:" comes before "LPT2:".
        std::sort(matching.begin(), matching.end());
        for (std::string& port : matching)
            gList.push_back({std::move(port), {}, {}});
    }
    std::vector<std::string> lines;
    // If the section cannot be read the ports stay listed without printers, which is enough for
    // DLL_PLCreateDeviceList.
    if (PortLines(ini, lines)) {
        OsLang lang = InstallOsLang();
        const std::vector<PortLine> parsed = ParseLines(lines, false);
        // A port driven by the IrDA port driver is not asked for a device ID and keeps an empty
        // printer.
        for (Entry& entry : gList)
            if (!IrdaPnPPort(entry.port.c_str()))
                Fill(entry, parsed, lang);
    }
    // Counts all spooler ports, including those that did not enter the list.
    return DWORD(ports.size());
}

// The port must match exactly as the spooler spells it, so "LPT1" does not find "LPT1:". The
// pointer refers into gList and ends with FreeList or the next build.
const Entry* PrinterOn(std::string_view port) {
    const auto found = std::find_if(gList.begin(), gList.end(),
                                    [&](const Entry& e) { return !e.printer.empty() && e.port == port; });
    return found == gList.end() ? nullptr : &*found;
}

void FreeList() {
    gList.clear();
    gCursor = 0;
}

// Memory running out leaves no list and gives 0.
DWORD CreateList(const char* ini) {
    // Stops the exception here, so it does not pass through the exported functions to the
    // installer.
    try {
        return FillList(ini);
    } catch (const std::bad_alloc&) {
        FreeList();
        return 0;
    }
}

// Tells whether a present device of class Ports owns this port and is run by the IrDA port driver.
// It goes from the live node to the device's Enum key, and from that key's Driver value to the
// class key that names the port driver. All comparisons ignore letter case and a trailing colon on
// the port.
bool IrdaPnPPort(const char* portName) {
    if (!portName)
        return false;
    const std::string port = WithoutColon(portName);
    const HKEY enumKey = OpenKey(HKEY_DYN_DATA, "Config Manager\\Enum");
    if (!enumKey)
        return false;
    bool found = false;
    std::array<char, kEnumNameChars + 1> node{};
    for (DWORD index = 0;
         !found && RegEnumKeyA(enumKey, index, node.data(), DWORD(node.size())) == ERROR_SUCCESS; ++index) {
        const std::string hardwareKey = ReadText(enumKey, node.data(), "HardWareKey", kHardwareKeyBytes);
        if (hardwareKey.empty())
            continue;
        const std::string device = "Enum\\" + hardwareKey;
        if (!EqualNoCase(ReadText(HKEY_LOCAL_MACHINE, device, "Class", MAX_PATH), "Ports") ||
            !EqualNoCase(WithoutColon(ReadText(HKEY_LOCAL_MACHINE, device, "PortName", MAX_PATH)), port))
            continue;
        const std::string driver = ReadText(HKEY_LOCAL_MACHINE, device, "Driver", MAX_PATH);
        // A Driver value such as "Ports\0002" is the path below Class, so it is appended as it
        // stands.
        const std::string classKey = "System\\CurrentControlSet\\Services\\Class\\" + driver;
        // An empty Driver would leave the path at the Class key itself, so it is ruled out first.
        found = !driver.empty() &&
                EqualNoCase(ReadText(HKEY_LOCAL_MACHINE, classKey, "PortDriver", MAX_PATH), kIrdaPortDriver);
    }
    RegCloseKey(enumKey);
    return found;
}

// Looks up the port's prefix, so "LPT1:" reads the key "LPT". A missing key gives an empty text,
// from which LibraryOfValue gives no library.
std::string ProfileValue(const std::string& ini, std::string_view port) {
    std::array<char, kProfileValueChars> value{};
    const std::string key(Prefix(port));
    GetPrivateProfileStringA(kPortsSection, key.c_str(), "", value.data(), DWORD(value.size()), ini.c_str());
    return value.data();
}

} // namespace

// ---- Exports -------------------------------------------------------------------------------

PORTLIB_EXPORT BOOL DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        std::array<char, MAX_PATH> path{};
        GetModuleFileNameA(self, path.data(), DWORD(path.size()));
        // A default for calls that come before any list is built.
        gIniFolder = FolderOf(path.data());
        Installer();
    } else if (reason == DLL_PROCESS_DETACH) {
        FreeList();
        // Only the reference taken by Installer is given back; a copy loaded by someone else
        // stays.
        if (gLoadedInstaller)
            FreeLibrary(gLoadedInstaller);
        gLoadedInstaller = nullptr;
    }
    return TRUE;
}

// The list stays until it is destroyed, rebuilt or dropped by one of the one-shot queries;
// DLL_PLGetConnectPrinter reads it.
PORTLIB_EXPORT DWORD DLL_PLCreateConnectPList(const char* ini) {
    return CreateList(ini);
}

PORTLIB_EXPORT int DLL_PLDestoryConnectPList() {
    FreeList();
    return 0;
}

PORTLIB_EXPORT BOOL DLL_PLGetConnectPrinter(char* port, char* deviceId) {
    // Ports without a printer are passed over, so each call gives the next connected printer. At
    // the end both outputs are emptied and FALSE is returned, and further calls repeat that until
    // a new list is built.
    while (gCursor < gList.size() && gList[gCursor].printer.empty())
        ++gCursor;
    if (gCursor == gList.size()) {
        CopyOut(port, "");
        CopyOut(deviceId, "");
        return FALSE;
    }
    const Entry& entry = gList[gCursor++];
    CopyOut(port, entry.port);
    CopyOut(deviceId, entry.deviceId);
    return TRUE;
}

PORTLIB_EXPORT int DLL_PLGetConnectPortPrinter(const char* port, char* deviceId, const char* ini) {
    CreateList(ini);
    const Entry* entry = port ? PrinterOn(port) : nullptr;
    // The ID is copied out before FreeList, which destroys the entry. Afterwards the pointer is
    // only tested for null: 0 means found, 1 means no printer on the port.
    if (entry)
        CopyOut(deviceId, entry->deviceId);
    FreeList();
    return entry ? 0 : 1;
}

PORTLIB_EXPORT int DLL_PLCheckConnectPort(const char* port, const char* ini) {
    const auto pnp = InstallerProc<BOOL (*)(const char*, const char*)>("DLL_CheckPnPPort");
    // 0 covers a missing check function, a null port and a port the installer does not count as
    // plug and play, as well as a printer that was found. Only a plug-and-play port without a
    // printer gives 1.
    if (!pnp || !port || !pnp(ini, port))
        return 0;
    CreateList(ini);
    // The answer is taken before FreeList empties the list it came from.
    const bool connected = PrinterOn(port) != nullptr;
    FreeList();
    return connected ? 0 : 1;
}

PORTLIB_EXPORT int DLL_PLPortLibIsPnP(const char* ini, const void* record, char* hardwareId,
                                      char* description, DWORD descriptionSize, char* port, DWORD portSize) {
    std::vector<std::string> lines;
    if (!PortLines(ini, lines))
        return 0;
    // The libraries are tried in INI order and the first that recognises the record ends the
    // search.
    for (const PortLine& line : ParseLines(lines, true)) {
        const PortLibrary library{GetModuleHandleA(line.library.c_str())};
        if (!library.module)
            continue;
        const auto isPnP =
            library.Proc<int (*)(Handle, const void*, char*, char*, DWORD, char*, DWORD)>("PortLibIsPnP");
        if (!isPnP)
            continue;
        library.Use([&](Handle handle) {
            isPnP(handle, record, hardwareId, description, descriptionSize, port, portSize);
        });
        // Success is judged by the two texts, not by the library's own result: a description
        // without a port name does not count, and the next library is tried.
        if (description && port && *description && *port)
            return 1;
    }
    return 0;
}

PORTLIB_EXPORT int DLL_PLGetPrnDLLName(const char* port, const char* libraryName, char* name) {
    CopyOut(name, "");
    const PortLibrary library{libraryName ? GetModuleHandleA(libraryName) : nullptr};
    if (!library.module || !port)
        return 0;
    std::optional<std::string> printer;
    library.Use([&](Handle handle) {
        OsLang lang = InstallOsLang();
        printer = PrinterNameForKey(lang, library.DeviceKey(handle, port));
    });
    // The result is 1 once an INF file was consulted, even if the name it gave is empty; 0 means
    // there was nothing to ask.
    CopyOut(name, printer.value_or(""));
    return printer ? 1 : 0;
}

PORTLIB_EXPORT int DLL_PLCreateDeviceList(const char* ini, char* out) {
    CreateList(ini);
    if (out) {
        // Writes every listed port, with or without a printer, as NUL-terminated names followed by
        // an empty one: "LPT1:\0LPT2:\0\0". With no ports the output is a single NUL.
        for (const Entry& entry : gList) {
            std::memcpy(out, entry.port.c_str(), entry.port.size() + 1);
            out += entry.port.size() + 1;
        }
        *out = '\0';
    }
    FreeList();
    return 1;
}

PORTLIB_EXPORT int DLL_PLHXAddReg(const char* manufacturer, const char* description, const char* hardwareIds,
                                  const char* port) {
    if (!port)
        return 0;
    // Decided once for the port and passed with every ID, because the library picks its registry
    // branch by this flag.
    const int irda = IrdaPnPPort(port) ? 1 : 0;
    const std::string library = LibraryOfValue(ProfileValue(gIniFolder + "\\SETUP.INI", port));
    const PortLibrary lib{library.empty() ? nullptr : GetModuleHandleA(library.c_str())};
    if (!lib.module)
        return 0;
    const auto init = lib.Proc<Handle (*)()>("PortLibInitialize");
    const auto add =
        lib.Proc<int (*)(Handle, const char*, const char*, const char*, const char*, int)>("PortLibAddReg");
    const auto end = lib.Proc<int (*)(Handle)>("PortLibEnd");
    if (!init)
        return 0;
    // Init and end are called directly instead of through Use, because the result of PortLibEnd is
    // what this function returns.
    const Handle handle = init();
    if (handle == kNoHandle)
        return kNoHandle;
    if (add && hardwareIds)
        for (const char* id = hardwareIds; *id; id += std::strlen(id) + 1)
            add(handle, manufacturer, description, id, port, irda);
    // The results of the single registrations are not collected. With Paratap a completed pass
    // gives 1 even if no entry was written.
    return end ? end(handle) : 0;
}

PORTLIB_EXPORT int DLL_PLHXDelReg(const char* hardwareId, const char* port, const char* ini,
                                  const char* suffix) {
    if (!port || !ini)
        return 0;
    const std::string library = LibraryOfValue(ProfileValue(ini, port));
    if (library.empty())
        return 0;
    // The library is loaded for this one call, so removal works even when nothing else has it in
    // the process. The suffix selects a variant of the file named in the INI.
    const HMODULE module = LoadLibraryA(WithSuffix(library, suffix).c_str());
    if (!module)
        return 0;
    const PortLibrary lib{module};
    if (const auto del = lib.Proc<int (*)(Handle, const char*, const char*)>("PortLibDelReg"))
        lib.Use([&](Handle handle) { del(handle, hardwareId, port); });
    // Comes after Use has returned, since the functions called there live in this module. A
    // non-zero result says the library was released, not that a key was deleted.
    return FreeLibrary(module);
}

PORTLIB_EXPORT int DLL_PLDelUnknownReg(const char* ini, const char* hardwareIds) {
    OsLang lang = InstallOsLang();
    std::vector<std::string> lines;
    if (!PortLines(ini, lines))
        return 0;
    for (const PortLine& line : ParseLines(lines, true)) {
        const PortLibrary library{GetModuleHandleA(line.library.c_str())};
        const auto sweep = library.module
                               ? library.Proc<int (*)(const void*, const char*)>("PortLibDelUnknownReg")
                               : nullptr;
        // The sweep function takes the language record where the others take a handle, so Use
        // serves only to put init and end around it. A null ID list is passed as an empty text.
        if (sweep)
            library.Use([&](Handle) { sweep(lang.data(), hardwareIds ? hardwareIds : ""); });
    }
    return 0;
}

PORTLIB_EXPORT void DLL_PLAllDelReg(const char* hardwareId, const char* libraries, const char* suffix) {
    if (!libraries)
        return;
    // The library names are NUL-terminated texts in a row, ended by an empty one. No INI is read,
    // and the port is passed as an empty text.
    for (const char* name = libraries; *name; name += std::strlen(name) + 1) {
        const HMODULE module = LoadLibraryA(WithSuffix(name, suffix).c_str());
        if (!module)
            return;
        const PortLibrary lib{module};
        if (const auto del = lib.Proc<int (*)(Handle, const char*, const char*)>("PortLibDelReg"))
            lib.Use([&](Handle handle) { del(handle, hardwareId, ""); });
        FreeLibrary(module);
    }
}

PORTLIB_EXPORT int DLL_CheckIrDAPnPPort(const char* port) {
    return IrdaPnPPort(port) ? 1 : 0;
}
