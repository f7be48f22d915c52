// Usbtap: the port library of USB ports. A live handle holds the USB port monitor loaded and
// its function table; one handle at a time per process. The handle the installer sees is a
// slot number (never -1 or 0), so a stale or made-up handle is refused instead of dereferenced.
#include "portlib.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/module.h"
#include "qp/profile.h"
#include "qp/registry.h"
#include "qp/runtime.h"
#include "qp/spool.h"
#include "qp/spoolinst.h"

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace qp;
using namespace portlib;

namespace {

// Reads a USB printer's device ID through the port monitor, and writes, removes and recognises
// enumerator entries for USB printers. PortLibInitialize loads the monitor, fills its function
// table and gives out a slot number, which PortLibGetDeviceID and PortLibEnd compare with the live
// one before they touch the table. A failed device-ID read ends the handle just as PortLibEnd
// does, so the caller must initialise again. The registry calls ignore the handle or take none,
// and work without the monitor. PortLibDelUnknownReg gathers hardware IDs from INF files and
// passes them to DeleteUnknownInstances.
constexpr const char* kMonitorFile = "VORNMON.DLL";
constexpr const char* kUsbPortMark = "USBPRN";
constexpr DWORD kDeviceIdControl = 17;
constexpr DWORD kPortListLevel = 2;
constexpr DWORD kDocInfoLevel = 2;
constexpr std::array<std::uint8_t, 4> kCapabilities = {20, 0, 0, 0};
constexpr std::array<std::uint8_t, 4> kZeroFlags = {0, 0, 0, 0};
constexpr std::size_t kManufacturerBytes = 512;
constexpr std::size_t kModelsBytes = 2048;
constexpr std::size_t kUsbVariantPosition = 2;

// Strips blanks and tabs at both ends; a text of nothing else gives an empty string.
std::string Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// The document record StartDocPort gets at level kDocInfoLevel. The monitor reads it by layout, so
// field order and types must stay as they are and match that level.
struct DocInfo2 {
    LPSTR docName;
    LPSTR outputFile;
    LPSTR datatype;
    DWORD mode;
    DWORD jobId;
};

// The loaded monitor and the table it filled. The table's pointers lead into the module, so they
// are valid until FreeLibrary.
struct MonitorLink {
    HMODULE module = nullptr;
    MONITOR table{};
};

// Claims the one handle of the process: whoever changes it from false to true may set g_Link and
// the slots, which are not atomic themselves.
std::atomic<bool> g_Taken{false};
std::unique_ptr<MonitorLink> g_Link;
Handle g_LiveSlot = kNoHandle;
// Outlives Release, so the next handle gets a new number: after slot 1 ends, the next is 2 and a
// kept 1 is refused.
Handle g_LastSlot = 0;

// Unloads the monitor and ends the handle. The claim is given back last, because another
// PortLibInitialize may start as soon as g_Taken is false.
void Release() {
    if (g_Link && g_Link->module)
        FreeLibrary(g_Link->module);
    g_Link.reset();
    g_LiveSlot = kNoHandle;
    g_Taken.exchange(false);
}

bool Live(Handle handle) {
    return handle != kNoHandle && handle == g_LiveSlot && g_Link;
}

// Asks for the size first, then for the list. The spare record keeps the block from being empty
// when the spooler reports 0 bytes. A failed listing counts as no USB port.
bool SpoolerHasUsbPort() {
    DWORD needed = 0, count = 0;
    EnumPortsA(nullptr, kPortListLevel, nullptr, 0, &needed, &count);
    std::vector<BYTE> block(needed + sizeof(PORT_INFO_2A));
    if (!EnumPortsA(nullptr, kPortListLevel, block.data(), DWORD(block.size()), &needed, &count))
        return false;
    const auto* ports = reinterpret_cast<const PORT_INFO_2A*>(block.data());
    for (DWORD i = 0; i < count; ++i)
        if (ports[i].pPortName && std::strstr(ports[i].pPortName, kUsbPortMark))
            return true;
    return false;
}

// The device ID through the monitor: open, start a document, ask, end and close.
bool ReadDeviceId(const MONITOR& table, const char* port, std::string& deviceId) {
    // Opening and asking are required of the monitor; starting, ending and closing are checked for
    // null at their calls. Without a start function the read fails, since started stays false.
    if (!table.pfnOpenPort || !table.pfnGetPrinterDataFromPort)
        return false;
    std::string name = port;
    HANDLE opened = nullptr;
    if (!table.pfnOpenPort(name.data(), &opened))
        return false;
    DocInfo2 doc{};
    const bool started = table.pfnStartDocPort && table.pfnStartDocPort(opened, nullptr, 0, kDocInfoLevel,
                                                                        reinterpret_cast<LPBYTE>(&doc));
    std::array<char, kDeviceIdBytes> output{};
    DWORD returned = 0;
    // The order matters: the monitor is asked only after the document has started and the spooler
    // lists a USB port. One byte less than the array is offered, so the zero at its end stays.
    const bool read = started && SpoolerHasUsbPort() &&
                      table.pfnGetPrinterDataFromPort(opened, kDeviceIdControl, nullptr, nullptr, 0,
                                                      output.data(), DWORD(output.size() - 1), &returned);
    // Runs after a failed read too, so a started document is ended before the port is closed.
    if (started && table.pfnEndDocPort)
        table.pfnEndDocPort(opened);
    if (table.pfnClosePort)
        table.pfnClosePort(opened);
    // The returned count is capped at the bytes offered, so a larger count from the monitor cannot
    // reach past the array.
    if (read)
        deviceId.assign(DeviceIdText({output.data(), std::min<std::size_t>(returned, output.size() - 1)}));
    return read;
}

// The device key under "Enum\USB" followed by its instance key whose PortName is the port.
// The models section an INF's [Manufacturer] names, read from a temporary copy when one can be
// made (the copy goes again at once).
std::string ModelsSection(const std::string& windows, const std::string& inf, const char* fileName) {
    // The section arrives as zero-terminated lines with an empty one at the end. The vector starts
    // zeroed, so a missing section reads as an empty list.
    std::vector<char> lines(kManufacturerBytes);
    GetPrivateProfileSectionA("Manufacturer", lines.data(), DWORD(lines.size()), inf.c_str());
    std::string section;
    // Takes the first line that is not a comment and stops there: "%Mfg% = Models" gives "Models",
    // while a line without "=" gives an empty section name and thus no models.
    for (const char* line = lines.data(); *line && section.empty(); line += std::strlen(line) + 1) {
        if (*line == ';')
            continue;
        const char* equals = std::strchr(line, '=');
        section = Trim(equals ? equals + 1 : "");
        break;
    }
    if (section.empty())
        return {};
    const std::string copy = fmt("%s\\Temp\\%s", windows.c_str(), fileName);
    const bool copied = CopyFileA(inf.c_str(), copy.c_str(), FALSE);
    // Replaces the copied attributes, as DeleteFileA fails on a file that is still read-only.
    if (copied)
        SetFileAttributesA(copy.c_str(), FILE_ATTRIBUTE_ARCHIVE);
    std::vector<char> models(kModelsBytes);
    GetPrivateProfileSectionA(section.c_str(), models.data(), DWORD(models.size()),
                              copied ? copy.c_str() : inf.c_str());
    if (copied)
        DeleteFileA(copy.c_str());
    // The full block is returned with its inner zeros, since ModelHardwareIds needs them to step
    // from line to line.
    return std::string(models.data(), models.size());
}

// Hardware IDs of a models section's lines: after the first "," (from the "=", or the line's
// start) up to the next ",".
std::vector<std::string> ModelHardwareIds(const std::string& block) {
    std::vector<std::string> ids;
    for (const char* line = block.c_str(); *line; line += std::strlen(line) + 1) {
        std::string_view text = line;
        const std::size_t equals = text.find('=');
        // Searching from the "=" passes over a comma inside the description: "K5,
        // Jet"=K5.Install,LPTENUM\MervanK5ABCD gives LPTENUM\MervanK5ABCD. A line without such a
        // comma has no hardware ID and is skipped.
        const std::size_t comma = text.find(',', equals == std::string_view::npos ? 0 : equals);
        if (comma == std::string_view::npos)
            continue;
        text.remove_prefix(comma + 1);
        ids.emplace_back(Trim(text.substr(0, text.find(','))));
    }
    return ids;
}

// Walks the two key levels below Enum\USB until an instance's PortName equals the port, case
// included, then joins both names without a separator: VID_04B8&PID_0005 and 5&1 give
// VID_04B8&PID_00055&1. No match, or a name PlainKeyName refuses, gives an empty string.
std::string UsbInstance(std::string_view port) {
    const HKEY usb = OpenKey(HKEY_LOCAL_MACHINE, "Enum\\USB");
    if (!usb)
        return {};
    std::string found;
    char device[MAX_PATH], instance[MAX_PATH];
    for (DWORD d = 0; found.empty() && RegEnumKeyA(usb, d, device, sizeof device) == ERROR_SUCCESS; ++d) {
        const HKEY deviceKey = OpenKey(usb, device);
        if (!deviceKey)
            continue;
        for (DWORD i = 0;
             found.empty() && RegEnumKeyA(deviceKey, i, instance, sizeof instance) == ERROR_SUCCESS; ++i)
            if (ReadText(deviceKey, instance, "PortName", MAX_PATH) == port)
                found = std::string(device) + instance;
        RegCloseKey(deviceKey);
    }
    RegCloseKey(usb);
    return PlainKeyName(found) ? found : std::string();
}

} // namespace

PORTLIB_EXPORT Handle PortLibInitialize() {
    // A second caller is turned away here without disturbing the handle that is live.
    if (g_Taken.exchange(true))
        return kNoHandle;
    auto link = std::make_unique<MonitorLink>();
    link->module = LoadLibraryA(kMonitorFile);
    const auto init =
        link->module ? GetProc<InitializeMonitorExFn>(link->module, INITIALIZE_MONITOR_EX) : nullptr;
    // The link is still local, so a monitor that fails to load or initialise is unloaded and the
    // claim given back by hand; otherwise later calls would be refused for good.
    if (!init || !init(nullptr, &link->table)) {
        if (link->module)
            FreeLibrary(link->module);
        g_Taken.exchange(false);
        return kNoHandle;
    }
    g_Link = std::move(link);
    // Wraps from 0x7FFFFFFF to 1, which keeps 0 and negative numbers out of the handles.
    g_LastSlot = g_LastSlot >= 0x7FFFFFFF ? 1 : g_LastSlot + 1;
    g_LiveSlot = g_LastSlot;
    return g_LiveSlot;
}

PORTLIB_EXPORT int PortLibEnd(Handle handle) {
    if (!Live(handle))
        return 0;
    Release();
    return 1;
}

PORTLIB_EXPORT int PortLibGetDeviceID(Handle handle, const char* port, char* buffer, DWORD size,
                                      DWORD* needed) {
    if (!Live(handle) || !port)
        return 0;
    std::string deviceId;
    // A failed read gives up the monitor as well, so the same handle is refused from then on.
    if (!ReadDeviceId(g_Link->table, port, deviceId)) {
        Release();
        return 0;
    }
    return DeliverKey(MfgModelKey(deviceId), buffer, size, needed);
}

// Writes the printer's entry below LPTENUM, named after the hardware ID and the USB device:
// MERVANK5ABCD on USBPRN01 gives MERVANK5ABCD\MERVANK5ABCDUSB&VID_04B8&PID_00055&1. An ID without
// an LPTENUM name is refused before anything is written.
PORTLIB_EXPORT int PortLibAddReg(Handle, const char*, const char* description, const char* hardwareId,
                                 const char* port, int) {
    if (!hardwareId || !*hardwareId)
        return 0;
    const std::string name = LptEnumName(hardwareId);
    if (name.empty())
        return 0;
    const std::string upper = ToUpper(name);
    // Only the key's existence is wanted here, so it is closed at once. It stays if creating the
    // entry below fails.
    const HKEY above = CreateKey("Enum\\" + ToUpper(hardwareId));
    if (!above)
        return 0;
    RegCloseKey(above);
    const std::string instance = UsbInstance(port ? port : "");
    const HKEY key =
        CreateKey(fmt("Enum\\LPTENUM\\%s\\%sUSB&%s", upper.c_str(), upper.c_str(), instance.c_str()));
    if (!key)
        return 0;
    SetBinary(key, "Capabilities", kCapabilities);
    SetText(key, "HardwareID", fmt("%s,%s", name.c_str(), ToUpper(hardwareId).c_str()));
    SetText(key, "Class", "Printer");
    SetText(key, "DeviceDesc", description ? description : "");
    SetBinary(key, "ConfigFlags", kZeroFlags);
    RegCloseKey(key);
    return 1;
}

// Removal goes by hardware ID alone, as the port is ignored. No ID means nothing to do and counts
// as success; DeleteChild's outcome is not looked at, so 1 does not prove that a key went.
PORTLIB_EXPORT int PortLibDelReg(Handle, const char* hardwareId, const char*) {
    if (!hardwareId || !*hardwareId)
        return 1;
    const std::string name = LptEnumName(hardwareId);
    if (name.empty())
        return 0;
    DeleteChild("Enum\\LPTENUM", name);
    return 1;
}

// The shared check does the work; this library contributes the "USB\" prefix.
PORTLIB_EXPORT int PortLibIsPnP(Handle, const void* deviceRecord, char* hardwareId, char* description,
                                DWORD descriptionSize, char* portName, DWORD portNameSize) {
    return IsPnP(deviceRecord, hardwareId, description, descriptionSize, portName, portNameSize, "USB\\",
                 false);
}

// Takes the file pattern as text, though typed void. Each path returns 1, so the result does not
// tell whether anything was found or deleted.
PORTLIB_EXPORT int PortLibDelUnknownReg(const void* osLanguage, const char*) {
    if (!osLanguage)
        return 1;
    std::string pattern(static_cast<const char*>(osLanguage),
                        strnlen(static_cast<const char*>(osLanguage), kDeviceIdBytes));
    // The third character selects the USB variant of the INF name: HXE*.INF searches for HXU*.INF.
    if (pattern.size() > kUsbVariantPosition)
        pattern[kUsbVariantPosition] = 'U';
    // Path separators, drive colons and ".." are refused, which keeps the search inside the INF
    // folder.
    if (pattern.find_first_of("\\/:") != std::string::npos || pattern.find("..") != std::string::npos)
        return 1;
    const std::string windows = WindowsDirectory();
    WIN32_FIND_DATAA entry{};
    const HANDLE find = FindFirstFileA(fmt("%s\\INF\\%s", windows.c_str(), pattern.c_str()).c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return 1;
    std::vector<std::string> ids;
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        const std::string inf = fmt("%s\\INF\\%s", windows.c_str(), entry.cFileName);
        for (std::string& id : ModelHardwareIds(ModelsSection(windows, inf, entry.cFileName)))
            ids.push_back(std::move(id));
    } while (FindNextFileA(find, &entry));
    FindClose(find);
    // Deleting starts after the search is closed and the IDs of all matching INFs are collected.
    for (const std::string& id : ids)
        DeleteUnknownInstances(id, false);
    return 1;
}
