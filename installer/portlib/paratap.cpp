// Paratap: the port library of parallel and IrDA ports. Stateless: its handle is the constant 1.
// The device ID comes from the parallel port's device-ID request; the enumerator entries it
// writes hang below the instance of the port's present device.
#include "portlib.h"

#include "qp/comm.h"
#include "qp/deviceio.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/registry.h"
#include "qp/runtime.h"

#include <algorithm>
#include <array>
#include <cstring>

using namespace qp;
using namespace portlib;

namespace {

// Answers Portroll's calls for parallel and IrDA printers. Reading a device ID opens the port,
// asks the driver, and passes the reply through DeviceIdText, MfgModelKey and DeliverKey in that
// order. Registering turns a hardware ID and a port into a two-level registry path: the ID's key,
// then an instance key that PortInstance derives from the live hardware tree. Removal and
// recognition lean on the shared steps in portlib.cpp. Since no call leaves anything behind for
// the next, the exports can be called in any order.
constexpr Handle kParatapHandle = 1;
constexpr DWORD kMaxPresentDevices = 9999;
constexpr std::string_view kIrdaPrefix = "QXI";
constexpr const char* kIrdaClassGuid = "{4d36e979-e325-11ce-bfc1-08002be10318}";
constexpr std::array<std::uint8_t, 4> kParallelConfigFlags = {0, 0, 0, 4};
constexpr std::array<std::uint8_t, 4> kIrdaCapabilities = {20, 0, 0, 0};
constexpr std::array<std::uint8_t, 4> kZeroFlags = {0, 0, 0, 0};

// "\" + the present device's hardware key (with "&" for "\") whose PORTNAME is the port.
std::string PortInstance(std::string_view port) {
    // "LPT1:" is compared as "LPT1", because the match below is against PORTNAME exactly as
    // stored, letter case included.
    if (port.ends_with(':'))
        port.remove_suffix(1);
    const HKEY enumKey = OpenKey(HKEY_DYN_DATA, "Config Manager\\Enum");
    if (!enumKey)
        return {};
    std::string instance;
    char node[MAX_PATH];
    // The walk stops at the first match, at the end of the enumeration or at the cap, whichever
    // comes first.
    for (DWORD index = 0; index < kMaxPresentDevices && instance.empty() &&
                          RegEnumKeyA(enumKey, index, node, sizeof node) == ERROR_SUCCESS;
         ++index) {
        const std::string hardwareKey = ReadText(enumKey, node, "HardWareKey", kHardwareKeyBytes);
        if (hardwareKey.empty() ||
            ReadText(HKEY_LOCAL_MACHINE, "Enum\\" + hardwareKey, "PORTNAME", MAX_PATH) != port)
            continue;
        instance = "\\" + hardwareKey;
        // Starting one past the front keeps the leading separator, so "BIOS\*PNP0400\0A" becomes
        // "\BIOS&*PNP0400&0A": one key name that can be appended to the ID's path as a single
        // level.
        std::replace(instance.begin() + 1, instance.end(), '\\', '&');
    }
    RegCloseKey(enumKey);
    return instance;
}

// The ID's key is created before the instance is looked at, so a port without a present device
// still leaves that key behind while the result is false. True means the instance key was opened;
// failures of single values are not reported.
bool WriteEntry(const std::string& above, const std::string& instance, auto&& values) {
    const HKEY parent = CreateKey(above);
    if (!parent)
        return false;
    RegCloseKey(parent);
    if (instance.empty())
        return false;
    const HKEY key = CreateKey(above + instance);
    if (!key)
        return false;
    values(key);
    RegCloseKey(key);
    return true;
}

// "Acme Jet 200" gives "Jet 200"; a description of one word gives an empty text.
std::string AfterFirstWord(std::string_view description) {
    const std::size_t blank = description.find(' ');
    return blank == std::string_view::npos ? std::string() : std::string(description.substr(blank + 1));
}

} // namespace

PORTLIB_EXPORT Handle PortLibInitialize() {
    return kParatapHandle;
}

PORTLIB_EXPORT int PortLibEnd(Handle) {
    return 1;
}

PORTLIB_EXPORT int PortLibGetDeviceID(Handle, const char* port, char* buffer, DWORD size, DWORD* needed) {
    if (!port)
        return 0;
    const HANDLE device = CreateFileA(port, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE)
        return 0;
    std::array<char, kDeviceIdBytes> input{}, output{};
    DWORD returned = 0;
    // A refused request counts as a reply of zero bytes. That becomes an empty text, then an empty
    // key, and DeliverKey answers 0, so the handle is closed on the same path as after a success.
    if (!DeviceIoControl(device, IOCTL_PAR_QUERY_DEVICE_ID, input.data(), DWORD(input.size()), output.data(),
                         DWORD(output.size() - 1), &returned, nullptr))
        returned = 0;
    CloseHandle(device);
    return DeliverKey(MfgModelKey(DeviceIdText({output.data(), returned})), buffer, size, needed);
}

PORTLIB_EXPORT int PortLibAddReg(Handle, const char* manufacturer, const char* description,
                                 const char* hardwareId, const char* port, int irda) {
    if (!hardwareId || !port)
        return 0;
    const std::string id = hardwareId;
    const std::string desc = description ? description : "";
    const std::string maker = manufacturer ? manufacturer : "";
    // The whole ID serves as the path because it already carries its branch: "LPTENUM\ACMEJet_200"
    // goes to "Enum\LPTENUM\ACMEJET_200".
    if (!irda && !LptEnumName(id).empty()) {
        return WriteEntry("Enum\\" + ToUpper(id), PortInstance(port),
                          [&](HKEY key) {
                              SetText(key, "Model", AfterFirstWord(desc));
                              SetText(key, "Manufacturer", maker);
                              SetText(key, "DeviceDesc", desc);
                              SetText(key, "Class", "PRINTER");
                              SetText(key, "HardwareID", id);
                              SetBinary(key, "ConfigFlags", kParallelConfigFlags);
                          })
                   ? 1
                   : 0;
    }
    // An IrDA ID comes without a branch, so it must be one plain key name before it is placed
    // below INFRARED.
    if (irda && id.starts_with(kIrdaPrefix) && PlainKeyName(id)) {
        return WriteEntry("Enum\\INFRARED\\" + ToUpper(id), PortInstance(port),
                          [&](HKEY key) {
                              SetBinary(key, "Capabilities", kIrdaCapabilities);
                              SetText(key, "Class", "Printer");
                              SetText(key, "ClassGUID", kIrdaClassGuid);
                              SetBinary(key, "ConfigFlags", kZeroFlags);
                              SetText(key, "DeviceDesc", desc);
                              // For "QXI12" this stores "QXI12,INFRARED\QXI12". IsPnP searches
                              // this value for the wanted ID, so both the bare and the prefixed
                              // form are found.
                              SetText(key, "HardwareID", fmt("%s,INFRARED\\%s", id.c_str(), id.c_str()));
                              SetText(key, "Mfg", maker);
                          })
                   ? 1
                   : 0;
    }
    return 0;
}

PORTLIB_EXPORT int PortLibDelReg(Handle, const char* hardwareId, const char*) {
    if (!hardwareId || !*hardwareId)
        return 1;
    const std::string id = hardwareId;
    // The port is ignored: the ID's key goes with its subtree, which covers the instances of all
    // ports. The result is 1 whether or not a key was there.
    if (const std::string name = LptEnumName(id); !name.empty())
        DeleteChild("Enum\\LPTENUM", name);
    else if (id.starts_with(kIrdaPrefix))
        DeleteChild("Enum\\Infrared", id);
    return 1;
}

PORTLIB_EXPORT int PortLibIsPnP(Handle, const void* deviceRecord, char* hardwareId, char* description,
                                DWORD descriptionSize, char* portName, DWORD portNameSize) {
    return IsPnP(deviceRecord, hardwareId, description, descriptionSize, portName, portNameSize, "INFRARED\\",
                 true);
}

PORTLIB_EXPORT int PortLibDelUnknownReg(const void*, const char* hardwareIds) {
    if (!hardwareIds || !*hardwareIds)
        return 0;
    // The IDs are NUL-terminated texts in a row, ended by an empty one. Only IrDA IDs are swept
    // here; others in the list are passed over.
    for (const char* id = hardwareIds; *id; id += std::strlen(id) + 1)
        if (std::string_view(id).starts_with(kIrdaPrefix))
            DeleteUnknownInstances(std::string("Infrared\\") + id, true);
    return 1;
}
