// Setwright5's Plug-and-Play exports: the model's hardware IDs, the driver update through each of
// them, waiting for and starting device installation, the printer device nodes of the model, and
// the stale IEEE 1394 device keys an earlier connection left.
//
// A user's cancel of the driver update (or a package whose signature cannot be checked) ends the
// update: the IDs tried after it do not overwrite that answer with "no such device", so the
// connect dialog ends as cancelled instead of asking again.
#include "modelline.h"
#include "setutils.h"

#include "qp/cm.h"
#include "qp/com.h"
#include "qp/error.h"
#include "qp/registry.h"
#include "qp/runtime.h"
#include "qp/setupapi.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace qp;
using namespace setutils;

namespace {

constexpr const char* kPortsClass = "{4D36E978-E325-11CE-BFC1-08002BE10318}";
constexpr const char* kUsbClass = "{36FC9E60-C465-11CF-8056-444553540000}";
constexpr std::string_view kParallelService = "Parport";
constexpr std::string_view kUsbPrintService = "usbprint";
constexpr const char* kSbp2Key = "SYSTEM\\CurrentControlSet\\Enum\\SBP2";
constexpr std::size_t kHardwareIdRead = 260;
constexpr std::size_t kLocationSize = 260;
constexpr std::size_t kKeyNameSize = 260;
// Administrators, full control, inherited by every key below: the descriptor the key gets
// before it is deleted.
constexpr std::string_view kAdministratorsFullControl = "D:(A;OICI;KA;;;BA)";
constexpr DWORD kDaclSecurityInformation = 0x4;
constexpr REGSAM kWriteDac = 0x40000;

// The ID kinds in the order the driver update tries them, with what success reports.
constexpr std::pair<int, PnpUpdateResult> kUpdateOrder[] = {
    {kIdUsbprint, kPnpUsbprint},
    {kIdLptenum, kPnpLptenum},
    {kIdBare, kPnpBareId},
};

// A device property read with the size protocol; nothing with the last error set.
std::optional<std::string> DeviceProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    std::vector<BYTE> buffer(64);
    DWORD type = 0, need = 0;
    while (!SetupDiGetDeviceRegistryPropertyA(set, &device, property, &type, buffer.data(),
                                              DWORD(buffer.size()), &need)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || need <= buffer.size())
            return std::nullopt;
        buffer.resize(need);
    }
    return std::string(reinterpret_cast<const char*>(buffer.data()), need);
}

// The owner of a device information set.
class DeviceSet {
public:
    DeviceSet(const GUID& guid, DWORD flags) : m_Set(SetupDiGetClassDevsA(&guid, nullptr, 0, flags)) {}
    ~DeviceSet() {
        if (m_Set != INVALID_DEVINFO_HANDLE)
            SetupDiDestroyDeviceInfoList(m_Set);
    }
    DeviceSet(const DeviceSet&) = delete;
    DeviceSet& operator=(const DeviceSet&) = delete;
    HDEVINFO get() const { return m_Set; }
    bool Valid() const { return m_Set != INVALID_DEVINFO_HANDLE; }

private:
    HDEVINFO m_Set;
};

// Calls visit(set, device) for each device of the set until it returns false.
void ForEachDevice(const DeviceSet& set, const std::function<bool(SP_DEVINFO_DATA&)>& visit) {
    SP_DEVINFO_DATA device{};
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set.get(), i, &device); ++i)
        if (!visit(device))
            return;
}

std::optional<GUID> PrinterClass() {
    GUID guid{};
    DWORD count = 0;
    if (!SetupDiClassGuidsFromNameA("Printer", &guid, 1, &count) || count == 0)
        return std::nullopt;
    return guid;
}

// Walks the printer devices, present or not, whose hardware IDs hold the model's bare ID;
// found(set, device) returns false to stop. False when the walk ended on a read error.
bool WalkModelPrinters(LPCSTR model, LPCSTR inf,
                       const std::function<bool(HDEVINFO, SP_DEVINFO_DATA&)>& found) {
    if (!model || !inf)
        return false;
    const auto id = BareId(inf);
    const auto guid = PrinterClass();
    if (!id || !guid)
        return false;
    const DeviceSet set(*guid, 0);
    if (!set.Valid())
        return false;
    bool readable = true;
    ForEachDevice(set, [&](SP_DEVINFO_DATA& device) {
        const auto ids = DeviceProperty(set.get(), device, SPDRP_HARDWAREID);
        if (!ids) {
            readable = GetLastError() == ERROR_INVALID_DATA;
            return readable;
        }
        for (const char* p = ids->c_str(); *p; p += std::strlen(p) + 1)
            if (*id == p)
                return found(set.get(), device);
        return true;
    });
    return readable;
}

// Re-enumerates the devices of a class whose service name begins with `service` (byte-wise).
void Reenumerate(const char* classGuid, std::string_view service, bool firstOnly) {
    const auto guid = ParseGuid(classGuid);
    if (!guid)
        return;
    const DeviceSet set(*guid, DIGCF_PRESENT);
    if (!set.Valid())
        return;
    ForEachDevice(set, [&](SP_DEVINFO_DATA& device) {
        const auto name = DeviceProperty(set.get(), device, SPDRP_SERVICE);
        if (!name || std::string_view(name->c_str()).rfind(service, 0) != 0)
            return true;
        CM_Reenumerate_DevNode(device.DevInst, 0);
        return !firstOnly;
    });
}

// The owner of an open registry key.
struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h)
            RegCloseKey(h);
    }
};

std::vector<std::string> SubkeyNames(HKEY key) {
    std::vector<std::string> names;
    char name[kKeyNameSize];
    for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i)
        names.emplace_back(name);
    return names;
}

// Gives the key and every key below it the administrators' full control.
void GrantAdministrators(HKEY parent, const std::string& path) {
    Key key;
    if (RegOpenKeyExA(parent, path.c_str(), 0, KEY_ALL_ACCESS | kWriteDac, &key.h) != ERROR_SUCCESS)
        return;
    RegSetKeySecurity(key.h, kDaclSecurityInformation, kAdministratorsFullControl.data(),
                      DWORD(kAdministratorsFullControl.size()));
    for (const auto& sub : SubkeyNames(key.h))
        GrantAdministrators(key.h, sub);
}

// An instance no driver took: without a class, of the class "Unknown", or without a service.
bool IsUnclaimed(HKEY instance) {
    const std::string cls = RegReadString(instance, "", "Class", "");
    return cls.empty() || cls == "Unknown" || RegReadString(instance, "", "Service", "").empty();
}

bool FirstIdContains(HKEY instance, const std::string& wanted) {
    char ids[kHardwareIdRead] = {};
    DWORD size = sizeof ids - 1, type = 0;
    if (RegQueryValueExA(instance, "HardwareID", nullptr, &type, reinterpret_cast<LPBYTE>(ids), &size) !=
        ERROR_SUCCESS)
        return false;
    return ToLower(ids).find(wanted) != std::string::npos;
}

} // namespace

int DLL_GetDeviceID(LPCSTR inf, LPCSTR model, LPSTR buffer, int kind) {
    if (!inf || !model || !buffer)
        return 0;
    const auto line = ModelLine(inf);
    const auto id = line ? DeviceIdFromLine(*line, kind) : std::nullopt;
    if (!id || id->size() >= MAX_PATH)
        return 0;
    std::memcpy(buffer, id->c_str(), id->size() + 1);
    return 1;
}

int DLL_UpdateDriverForPnpEx(HWND owner, LPCSTR model, LPCSTR inf, BOOL* restart) {
    if (!model || !inf)
        return kPnpFailed;
    int result = kPnpFailed;
    char id[MAX_PATH];
    for (const auto& [kind, success] : kUpdateOrder) {
        if (!DLL_GetDeviceID(inf, model, id, kind))
            continue;
        if (UpdateDriverForPlugAndPlayDevicesA(owner, id, inf, INSTALLFLAG_FORCE, restart))
            return success;
        const DWORD error = GetLastError();
        if (error == ERROR_CANCELLED || error == TRUST_E_NOSIGNATURE_SUBJECT)
            return kPnpCancelled;
        result = error == ERROR_NO_SUCH_DEVINST ? kPnpNoDevice : kPnpFailed;
    }
    return result;
}

DWORD DLL_WaitNoPendingInstallEvents(DWORD milliseconds) {
    return CMP_WaitNoPendingInstallEvents(milliseconds);
}

int DLL_IsPrinterInEnumTree(LPCSTR model, LPCSTR inf, LPSTR location) {
    int found = 0;
    WalkModelPrinters(model, inf, [&](HDEVINFO set, SP_DEVINFO_DATA& device) {
        found = 1;
        if (location) {
            const auto text = DeviceProperty(set, device, SPDRP_LOCATION_INFORMATION);
            const std::string_view where = text ? std::string_view(text->c_str()) : std::string_view();
            const std::size_t n = std::min(where.size(), kLocationSize - 1);
            std::memcpy(location, where.data(), n);
            location[n] = '\0';
        }
        return false;
    });
    return found;
}

int DLL_DeletePrinterInEnumTree(LPCSTR model, LPCSTR inf) {
    int removed = 0;
    WalkModelPrinters(model, inf, [&](HDEVINFO set, SP_DEVINFO_DATA& device) {
        if (SetupDiCallClassInstaller(DIF_REMOVE, set, &device))
            removed = 1;
        return true;
    });
    return removed;
}

int DLL_StartPlugAndPlay(int, int, int flags) {
    if (flags & kReenumerateParallel)
        Reenumerate(kPortsClass, kParallelService, false);
    if (flags & kReenumerateUsb)
        Reenumerate(kUsbClass, kUsbPrintService, true);
    return 1;
}

int DLL_DeleteUnknown1394Registry(LPCSTR hardwareId) {
    // An empty ID would be contained in every instance's ID and take every unclaimed device.
    if (!hardwareId || !*hardwareId)
        return 0;
    Key root;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSbp2Key, 0, KEY_ALL_ACCESS, &root.h) != ERROR_SUCCESS)
        return 0;
    const std::string wanted = ToLower(hardwareId);
    for (const auto& device : SubkeyNames(root.h)) {
        Key deviceKey;
        if (RegOpenKeyExA(root.h, device.c_str(), 0, KEY_READ | kWriteDac, &deviceKey.h) != ERROR_SUCCESS)
            continue;
        for (const auto& instance : SubkeyNames(deviceKey.h)) {
            Key instanceKey;
            if (RegOpenKeyExA(deviceKey.h, instance.c_str(), 0, KEY_READ | kWriteDac, &instanceKey.h) !=
                ERROR_SUCCESS)
                continue;
            if (!FirstIdContains(instanceKey.h, wanted) || !IsUnclaimed(instanceKey.h))
                continue;
            GrantAdministrators(deviceKey.h, instance);
            SHDeleteKeyA(deviceKey.h, instance.c_str());
            break;
        }
    }
    return 1;
}
