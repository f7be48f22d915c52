// The Windows 98 printer child devnode. At the start of a printer of the maker the driver reads
// its device ID in two steps (the length prefix, then the whole reply), derives the printer's
// Plug-and-Play identifier, writes it with the port name and description to the USB devnode and
// registers `OnEnumerate` there. When the configuration manager enumerates that devnode, the
// enumerator creates one LPTENUM child of class "Printer" whose hardware ID is the identifier,
// so that Windows installs the printer driver on the port.
//
// Values read back from devnodes become registry paths (the spooler's port key, the child's
// instance key): they are checked to stay inside their folder first.
#include "port_registry.h"
#include "printer_id.h"
#include "vornppa.h"

#include "qp/cm.h"
#include "qp/error.h"
#include "qp/registry.h"
#include "qp/runtime.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace vornppa {
namespace {

using namespace qp::cm;

constexpr ULONG kRegisterFlags = 3;
constexpr ULONG kAllPowerStates = CM_POWERSTATE_D0 | CM_POWERSTATE_D1 | CM_POWERSTATE_D2 | CM_POWERSTATE_D3;
constexpr std::size_t kWorkBuffers = 10;
constexpr std::size_t kWorkBytes = 256;
constexpr std::size_t kInstanceNameChars = 200;
constexpr ULONG kIdPrinterPnpBytes = 25;
constexpr ULONG kPortNameBytes = 35;
constexpr ULONG kDescriptionBytes = 128;
constexpr ULONG kPowerValueBytes = 254;
constexpr std::size_t kVendorProductChars = 17; // VID_vvvv&PID_pppp
constexpr std::size_t kInstancePartFrom = 22;   // behind "USB\VID_vvvv&PID_pppp\"
constexpr std::size_t kInstancePartChars = 100;
constexpr int kPortKeyTries = 10;
constexpr LONGLONG kPortKeyPause = -200 * 10'000; // 200 ms, relative, in 100 ns units

const char* const kSpoolerPorts = "System\\CurrentControlSet\\Control\\Print\\Ports\\";
const char* const kPrinterClass = "Printer";

bool IsName(std::string_view name) {
    return IsKeyName(std::u16string(name.begin(), name.end()));
}

// The ten work buffers every event takes from the VMM heap, released on every way out.
class WorkBuffers {
public:
    WorkBuffers() {
        for (auto& buffer : m_Buffers)
            buffer = static_cast<char*>(HeapAllocate(kWorkBytes, 0));
    }
    ~WorkBuffers() {
        for (char* buffer : m_Buffers) {
            if (buffer != nullptr)
                HeapFree(buffer, 0);
        }
    }
    WorkBuffers(const WorkBuffers&) = delete;
    WorkBuffers& operator=(const WorkBuffers&) = delete;
    bool Complete() const {
        for (const char* buffer : m_Buffers) {
            if (buffer == nullptr)
                return false;
        }
        return true;
    }
    char* operator[](std::size_t i) { return m_Buffers[i]; }

private:
    std::array<char*, kWorkBuffers> m_Buffers{};
};

// A string value of the devnode's hardware key, at most `limit` bytes with its terminator.
CONFIGRET ReadValue(DEVNODE node, const char* name, char* buffer, ULONG limit) {
    ULONG length = limit;
    const CONFIGRET result =
        CONFIGMG_Read_Registry_Value(node, nullptr, name, REG_SZ, buffer, &length, CM_REGISTRY_HARDWARE);
    if (result == CR_SUCCESS)
        buffer[length < limit ? length : limit - 1] = '\0';
    return result;
}

CONFIGRET WriteValue(DEVNODE node, const char* name, std::string_view value) {
    const std::string text(value);
    return CONFIGMG_Write_Registry_Value(node, nullptr, name, REG_SZ, text.c_str(),
                                         static_cast<ULONG>(text.size() + 1), CM_REGISTRY_HARDWARE);
}

bool KeyExists(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

CONFIGRET Test(DEVNODE to, WorkBuffers& work) {
    if (CONFIGMG_Get_DevNode_Key(to, nullptr, work[0], kWorkBytes, CM_REGISTRY_HARDWARE) != CR_SUCCESS)
        return CR_SUCCESS;
    const std::string value =
        RegReadString(HKEY_LOCAL_MACHINE, work[0], "PowerManagement").substr(0, kPowerValueBytes);
    return value == "Disable" ? CR_FAILURE : CR_SUCCESS;
}

CONFIGRET Enumerate(DEVNODE to, WorkBuffers& work) {
    char* deviceId = work[0];
    char* idPrinterPnp = work[1];
    char* portName = work[2];
    if (const CONFIGRET r = CONFIGMG_Get_Device_ID(to, deviceId, kWorkBytes, 0); r != CR_SUCCESS)
        return r;
    if (const CONFIGRET r = ReadValue(to, "idPrinterPNP", idPrinterPnp, kIdPrinterPnpBytes); r != CR_SUCCESS)
        return r;
    if (const CONFIGRET r = ReadValue(to, "PortName", portName, kPortNameBytes); r != CR_SUCCESS)
        return r;
    const std::string_view id(deviceId);
    if (!IsName(idPrinterPnp) || !IsName(portName) || id.size() < kInstancePartFrom)
        return CR_FAILURE;
    const std::string child = std::string("LPTENUM\\") + idPrinterPnp + "\\" + idPrinterPnp + "USB&" +
                              std::string(id.substr(4, kVendorProductChars)) +
                              std::string(id.substr(kInstancePartFrom, kInstancePartChars));
    // The spooler's port key may follow the port by a moment; the child comes either way.
    const std::string portKey = kSpoolerPorts + std::string(portName);
    for (int attempt = 0; attempt < kPortKeyTries && !KeyExists(portKey); ++attempt) {
        LARGE_INTEGER pause{};
        pause.QuadPart = kPortKeyPause;
        KeDelayExecutionThread(KernelMode, 0, &pause);
    }
    const std::string childKey = "Enum\\" + child;
    if (KeyExists(childKey) && RegReadString(HKEY_LOCAL_MACHINE, childKey, "Class") != kPrinterClass)
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, childKey.c_str());
    DEVNODE created = 0;
    const CONFIGRET result = CONFIGMG_Create_DevNode(&created, child.c_str(), to, 0);
    return result == CR_ALREADY_SUCH_DEVNODE ? CR_SUCCESS : result;
}

CONFIGRET SetUp(DEVNODE to, DEVNODE about, WorkBuffers& work) {
    char* childId = work[0];
    char* value = work[1];
    if (CONFIGMG_Get_Device_ID(about, childId, kWorkBytes, 0) != CR_SUCCESS ||
        !KeyExists(std::string("Enum\\") + childId))
        return CR_FAILURE;
    if (const CONFIGRET r = ReadValue(to, "idPrinterPNP", value, kIdPrinterPnpBytes); r != CR_SUCCESS)
        return r;
    if (const CONFIGRET r = WriteValue(about, "HardwareID", value); r != CR_SUCCESS)
        return r;
    if (const CONFIGRET r = WriteValue(about, "Class", kPrinterClass); r != CR_SUCCESS)
        return r;
    if (const CONFIGRET r = ReadValue(to, "DeviceDesc", value, kDescriptionBytes); r != CR_SUCCESS)
        return r;
    return WriteValue(about, "DeviceDesc", value);
}

CONFIGRET OnEnumerate(CONFIGFUNC func, SUBCONFIGFUNC, DEVNODE to, DEVNODE about, ULONG) {
    WorkBuffers work;
    if (!work.Complete())
        return CR_OUT_OF_MEMORY;
    switch (func) {
    case CONFIG_START:
        CONFIGMG_Set_DevNode_PowerCapabilities(about, kAllPowerStates, 0);
        return CR_SUCCESS;
    case CONFIG_TEST:
        return Test(to, work);
    case CONFIG_REMOVE:
        return CR_SUCCESS;
    case CONFIG_ENUMERATE:
        return Enumerate(to, work);
    case CONFIG_SETUP:
        return SetUp(to, about, work);
    default:
        // Verify, the other numbered events and every later one: nothing to add.
        return CR_DEFAULT;
    }
}

// Copies a string value of the port's driver node to the devnode.
NTSTATUS FieldDrivernodeToDevnode(VorppaDeviceExtension* extension, DEVNODE node, std::u16string_view from,
                                  const char* to) {
    const std::optional<RegKey> driverNode = OpenPortDriverNode(extension->physical);
    if (!driverNode)
        return STATUS_UNSUCCESSFUL;
    const auto value = driverNode->String(from);
    if (!value)
        return STATUS_UNSUCCESSFUL;
    return WriteValue(node, to, qp::Utf16ToAnsi(*value)) == CR_SUCCESS ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

std::string Hex4(USHORT value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text(4, '0');
    for (int i = 3; i >= 0; --i, value = static_cast<USHORT>(value >> 4))
        text[static_cast<std::size_t>(i)] = kHex[value & 15u];
    return text;
}

// The USB devnode of this port: the first instance of the printer's vendor and product whose
// devnode exists, has no child yet and is the port's own device key (any, when it has none).
CONFIGRET GetDeviceID(VorppaDeviceExtension* extension, const std::string& description, DEVNODE* found) {
    const std::string path = "USB\\VID_" + Hex4(extension->deviceDescriptor->idVendor) + "&PID_" +
                             Hex4(extension->deviceDescriptor->idProduct);
    HKEY type = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ("ENUM\\" + path).c_str(), 0, KEY_READ, &type) != ERROR_SUCCESS)
        return CR_NO_SUCH_DEVNODE;
    const std::string own = extension->deviceKey ? extension->deviceKey : "";
    DEVNODE chosen = 0;
    char name[kInstanceNameChars + 1];
    for (DWORD index = 0; chosen == 0 && RegEnumKeyA(type, index, name, sizeof name) == ERROR_SUCCESS;
         ++index) {
        DEVNODE node = 0;
        DEVNODE child = 0;
        if (CONFIGMG_Locate_DevNode(&node, (path + "\\" + name).c_str(), 0) != CR_SUCCESS ||
            CONFIGMG_Get_Child(&child, node, 0) == CR_SUCCESS)
            continue;
        if (own.empty() || own == name)
            chosen = node;
    }
    RegCloseKey(type);
    if (chosen == 0)
        return CR_NO_SUCH_DEVNODE;
    FieldDrivernodeToDevnode(extension, chosen, u"FriendlyName", "PortName");
    if (!description.empty())
        WriteValue(chosen, "DeviceDesc", description);
    if (!NT_SUCCESS(FieldDrivernodeToDevnode(extension, chosen, u"OveridPrinterPnP", "idPrinterPNP")) &&
        extension->idPrinterPNP[0] != '\0')
        WriteValue(chosen, "idPrinterPNP", extension->idPrinterPNP);
    *found = chosen;
    return CR_SUCCESS;
}

} // namespace

int VORPPA_AddPrinterDevice(VorppaDeviceExtension* extension) {
    constexpr ULONG kPrefix = 2;
    UCHAR prefix[kPrefix] = {};
    if (!NT_SUCCESS(VORPPA_GetDeviceIdSize(extension, prefix, kPrefix)))
        return 0;
    const ULONG length = (ULONG{prefix[0]} << 8) | prefix[1];
    if (length <= kPrefix)
        return 0;
    // Room for the reply and a terminator right behind its last byte.
    std::vector<UCHAR> reply(length + kPrefix, 0);
    if (!NT_SUCCESS(VORPPA_GetCapabilities(extension, reply.data(), length)))
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(reply.data()) + kPrefix, length - kPrefix);
    const auto id = GetIdPrinterPnp(text.substr(0, text.find('\0')));
    if (!id)
        return 0;
    std::memset(extension->idPrinterPNP, 0, sizeof extension->idPrinterPNP);
    std::memcpy(extension->idPrinterPNP, id->idPrinterPNP.data(), id->idPrinterPNP.size());
    DEVNODE node = 0;
    if (GetDeviceID(extension, id->description, &node) != CR_SUCCESS)
        return 0;
    return CONFIGMG_Register_Enumerator(node, OnEnumerate, kRegisterFlags) == CR_SUCCESS ? 1 : 0;
}

} // namespace vornppa
