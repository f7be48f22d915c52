// The removal of the USB kit in two passes over the kit's driver nodes below the USB class key:
// pass 1 surveys (a connected printer refuses, a configured one warns), pass 2 deletes each
// printer's device instance, its LPTENUM child, its spooler port, its interface class and
// problem entries, then the node itself. The kit's own keys and files follow, and a restart is
// offered so that files in use go.
#include "usbsweep.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/msgbox.h"
#include "qp/registry.h"
#include "qp/resource.h"
#include "qp/runtime.h"
#include "qp/trace.h"

#include <string>
#include <vector>

using namespace qp;

namespace usbsweep {

namespace {

constexpr const char* kClassKey = "System\\CurrentControlSet\\Services\\Class\\USB";
constexpr const char* kPortsKey = "System\\CurrentControlSet\\Control\\Print\\Ports\\";
constexpr const char* kMonitorsKey = "System\\CurrentControlSet\\Control\\Print\\Monitors\\";
constexpr const char* kDeviceClassesKey = "System\\CurrentControlSet\\Control\\DeviceClasses\\";
constexpr const char* kProblemKeys[] = {
    "System\\CurrentControlSet\\Control\\ASD\\Prob\\{CF2524C0-29AE-11CF-97EA-00AA0034319D}",
    "System\\CurrentControlSet\\Control\\ASD\\Prob\\{9B4E7760-3196-11CF-97EA-00AA0034319D}",
};
// The kit's keys, deepest first; true: only when empty.
constexpr struct {
    const char* path;
    bool onlyWhenEmpty;
} kKitKeys[] = {
    {"ENUM\\LPTENUM", true},      {"Software\\WPXI\\USB\\TMQX", false},     {"Software\\WPXI\\USB", true},
    {"Software\\WPXI", true},     {"Software\\Orlamede\\USB\\TMQX", false}, {"Software\\Orlamede\\USB", true},
    {"Software\\Orlamede", true},
};
constexpr const char* kCompanionFile = "QUILLSET.DLL";
constexpr const char* kMakerInf = "HXUSBPRN.INF";
constexpr const char* kMakerInfPatterns[] = {"QVD*.INF", "QVU*.INF"};
// Value texts are read into buffers of this size (39 characters and the terminator).
constexpr DWORD kValueRoom = 40;
constexpr std::size_t kMonitorNameMost = 333;
constexpr std::size_t kDeviceClassPathMost = 383;

enum Pass { Survey = 1, Removal = 2 };

struct Counters {
    int connected = 0;
    int configured = 0;
    std::string provider;
    bool providerTaken = false;
};

// A string value of at most 39 characters; empty when missing or longer.
std::string ReadShort(const std::string& path, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    char text[kValueRoom] = {};
    DWORD size = sizeof text - 1;
    const LONG r = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return r == ERROR_SUCCESS ? std::string(text) : std::string();
}

bool KeyExists(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::string Text(UINT id) {
    char text[512] = {};
    LoadStringA(ThisModule(), id, text, sizeof text);
    return text;
}

int Ask(UINT textId, UINT captionId, UINT type) {
    return MessageBoxA(0, Text(textId).c_str(), Text(captionId).c_str(), type);
}

// Whether a present device of HKEY_DYN_DATA has this hardware key.
bool Present(const std::string& hardwareKey) {
    HKEY enumKey = nullptr;
    if (RegOpenKeyExA(HKEY_DYN_DATA, "Config Manager\\Enum", 0, KEY_READ, &enumKey) != ERROR_SUCCESS)
        return false;
    bool found = false;
    char name[256];
    for (DWORD i = 0; !found && RegEnumKeyA(enumKey, i, name, sizeof name) == ERROR_SUCCESS; ++i) {
        const std::string value = RegReadString(enumKey, name, "HardWareKey", "");
        found = EqualNoCase(value, hardwareKey);
    }
    RegCloseKey(enumKey);
    return found;
}

// Deletes the first value of the key whose name is `name` (without regard to case).
void DeleteNamedValue(const char* keyPath, const std::string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return;
    char value[512];
    for (DWORD i = 0;; ++i) {
        DWORD size = sizeof value;
        if (RegEnumValueA(key, i, value, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        if (EqualNoCase(std::string_view(value, size), name)) {
            const LONG r = RegDeleteValueA(key, value);
            OutputDebugStringA(fmt(" Deleting value <%s> result %d\n", value, int(r)).c_str());
            break;
        }
    }
    RegCloseKey(key);
}

// One printer instance: the node's values name the device type key's instance and its child.
void CleanDeviceInstance(Pass pass, const std::string& typeKey, const std::string& node, Counters& counters) {
    const std::string friendly = ReadShort(node, "FriendlyName");
    if (pass == Removal && PlainKeyName(friendly))
        DeleteKeyChain(kPortsKey + friendly, false);
    const std::string deviceKey = ReadShort(node, "DeviceKey");
    const std::string id = ReadShort(node, "ID");
    if (!PlainKeyName(deviceKey) || !PlainKeyName(id))
        return;
    const std::string instance = typeKey + "\\" + deviceKey;
    HKEY instanceKey = nullptr;
    const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, instance.c_str(), 0, KEY_ALL_ACCESS, &instanceKey);
    OutputDebugStringA(fmt(" Opening key <%s> result %d\n", instance.c_str(), int(opened)).c_str());
    if (opened != ERROR_SUCCESS)
        return;
    RegCloseKey(instanceKey);
    const std::string hardwareKey = "USB\\" + id + "\\" + deviceKey;
    const std::string pnp = ReadShort(instance, "idPrinterPNP");
    if (PlainKeyName(pnp)) {
        const std::string child = "LPTENUM\\" + pnp + "\\" + pnp + "USB&" + id + deviceKey;
        if (pass == Removal) {
            DeleteKeyChain("Enum\\" + child, false);
            // The child's device key goes with its last instance, so the chain leaves nothing.
            DeleteKeyChain("Enum\\LPTENUM\\" + pnp, true);
            for (const char* problems : kProblemKeys) {
                DeleteNamedValue(problems, child);
                DeleteNamedValue(problems, hardwareKey);
            }
        } else {
            if (Present(hardwareKey))
                ++counters.connected;
            if (KeyExists(HKEY_LOCAL_MACHINE, "Enum\\" + child))
                ++counters.configured;
        }
    }
    if (pass != Removal)
        return;
    const std::string symbolic = RegReadString(HKEY_LOCAL_MACHINE, instance, "SymbolicName", "");
    if (const std::size_t brace = symbolic.find('{'); brace != std::string::npos) {
        std::string path = kDeviceClassesKey + symbolic.substr(brace);
        if (path.size() > kDeviceClassPathMost)
            path.resize(kDeviceClassPathMost);
        DeleteKeyChain(path, false);
    }
    DeleteKeyChain(instance, false);
}

// One pass over the driver nodes; in the removal pass a deleted node keeps its index for the
// next one.
void RunPass(Pass pass, HKEY classKey, const char* driverFile, Counters& counters) {
    char name[256];
    for (DWORD index = 0; RegEnumKeyA(classKey, index, name, sizeof name) == ERROR_SUCCESS;) {
        const std::string node = std::string(kClassKey) + "\\" + name;
        if (!EqualNoCase(ReadShort(node, "NTMPDriver"), driverFile)) {
            ++index;
            continue;
        }
        if (!counters.providerTaken) {
            counters.provider = ReadShort(node, "ProviderName");
            counters.providerTaken = true;
        }
        const std::string id = ReadShort(node, "ID");
        if (PlainKeyName(id)) {
            const std::string typeKey = "Enum\\USB\\" + id;
            if (KeyExists(HKEY_LOCAL_MACHINE, typeKey)) {
                CleanDeviceInstance(pass, typeKey, node, counters);
                if (pass == Removal)
                    DeleteKeyChain(typeKey, true);
            }
        }
        if (pass == Removal && DeleteKeyChain(node, false))
            continue;
        ++index;
    }
}

std::string Folder(UINT (*get)(LPSTR, UINT)) {
    char folder[MAX_PATH] = {};
    get(folder, sizeof folder);
    return folder;
}

// The maker's INF files of a folder that match the pattern and pass the INF check.
void DeleteMakerInfs(const std::string& folder, const std::string& prefix) {
    DeleteFileOrDefer(folder + prefix + kMakerInf);
    for (const char* pattern : kMakerInfPatterns) {
        std::vector<std::string> matches;
        WIN32_FIND_DATAA found;
        const HANDLE find = FindFirstFileA((folder + prefix + pattern).c_str(), &found);
        if (find == INVALID_HANDLE_VALUE)
            continue;
        do
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                matches.push_back(folder + found.cFileName);
        while (FindNextFileA(find, &found));
        FindClose(find);
        for (const auto& file : matches)
            if (IsMakerUsbInf(file))
                DeleteFileOrDefer(file);
    }
}

void DeleteKitFiles(const char* driverFile, const char* monitorName, const std::string& provider) {
    const std::string system = Folder(GetSystemDirectoryA) + "\\";
    for (const std::string& file :
         {std::string(monitorName) + ".DLL", std::string(driverFile), std::string(kCompanionFile)})
        if (PlainFileText(file))
            DeleteFileOrDefer(system + file);
    const std::string windows = Folder(GetWindowsDirectoryA) + "\\";
    // A provider that is not a plain name part would reach other folders: its files stay.
    if (PlainFileText(provider))
        DeleteMakerInfs(windows + "INF\\OTHER\\", provider);
    DeleteMakerInfs(windows + "INF\\", "");
}

} // namespace

int UninstallUsbDriver(const char* driverFile, const char* monitorName) {
    if (Ask(2, 1, MB_YESNO) != IDYES)
        return 0;
    HKEY classKey = nullptr;
    const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kClassKey, 0, KEY_ALL_ACCESS, &classKey);
    OutputDebugStringA(fmt(" Opening key <%s> result %d\n", kClassKey, int(opened)).c_str());
    if (opened != ERROR_SUCCESS)
        return 0;
    Counters counters;
    RunPass(Survey, classKey, driverFile, counters);
    if (counters.connected > 0) {
        Ask(6, 3, MB_OK);
        RegCloseKey(classKey);
        return 0;
    }
    if (counters.configured > 0 && Ask(5, 3, MB_YESNO) == IDYES) {
        RegCloseKey(classKey);
        return 0;
    }
    RunPass(Removal, classKey, driverFile, counters);
    RegCloseKey(classKey);
    const std::string monitor = monitorName ? monitorName : "";
    if (!monitor.empty() && monitor.size() <= kMonitorNameMost)
        DeleteKeyChain(kMonitorsKey + monitor, false);
    for (const auto& key : kKitKeys)
        DeleteKeyChain(key.path, key.onlyWhenEmpty);
    DeleteKitFiles(driverFile, monitor.c_str(), counters.provider);
    if (Ask(8, 7, MB_YESNO) == IDYES)
        RestartWindows();
    return 1;
}

} // namespace usbsweep
