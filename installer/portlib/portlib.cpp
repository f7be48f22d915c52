// Shared steps of the port libraries. Every registry path built here is made of names that were
// checked first: a printer's device ID or a registry value with "\", "." or ".." in the wrong
// place never widens which keys are written or deleted.
#include "portlib.h"

#include "qp/error.h"
#include "qp/registry.h"
#include "qp/runtime.h"

#include <algorithm>
#include <cstring>
#include <ranges>
#include <vector>

using namespace qp;

namespace portlib {

namespace {

// Reads device IDs and walks the Windows 9x hardware tree on behalf of the port libraries. Live
// devices are found under HKEY_DYN_DATA, where a node's HardWareKey value names the device's
// lasting key below "Enum" in HKEY_LOCAL_MACHINE; IsPnP follows that link for a device and again
// for its parent. The text functions produce or test key names, and the registry functions open a
// key, do one job and close it. Failures come back as null, false or an empty text, which callers
// treat as nothing found.
constexpr const char* kConfigManagerEnum = "Config Manager\\Enum";
constexpr const char* kUnknownClass = "Unknown";

struct FieldNames {
    std::string_view name;
    bool model;
};
// Names are compared exactly, in capitals; the flag picks whether the value after the name is the
// model or the manufacturer.
constexpr FieldNames kFields[] = {{"MFG", false}, {"MANUFACTURER", false}, {"MDL", true}, {"MODEL", true}};

// A key path below "Enum\": plain names separated by single "\".
bool PlainKeyPath(std::string_view path) {
    // "BIOS\*PNP0400\0A" passes as three names. An empty path, a leading or trailing "\" and a
    // doubled one fail, because each leaves an empty name for PlainKeyName to reject.
    for (;;) {
        const std::size_t cut = path.find('\\');
        if (!PlainKeyName(path.substr(0, cut)))
            return false;
        if (cut == std::string_view::npos)
            return true;
        path.remove_prefix(cut + 1);
    }
}

// Node 0xC29B8F40 gives "Config Manager\Enum\c29b8f40": lower-case hex without padding.
std::string NodeKey(std::uint32_t node) {
    return fmt("%s\\%x", kConfigManagerEnum, node);
}

} // namespace

// "MFG:ACME;MDL:Jet 200;" splits into MFG, ACME, MDL, "Jet 200" and a last empty token, and gives
// "ACMEJet_200". When a field occurs twice, the later value replaces the earlier one.
std::string MfgModelKey(std::string_view deviceId) {
    std::vector<std::string_view> tokens;
    for (std::size_t start = 0; start <= deviceId.size();) {
        const std::size_t cut = deviceId.find_first_of(":;", start);
        // At the last token cut is npos, and the huge count that results is clamped by substr to
        // the rest of the text.
        tokens.push_back(deviceId.substr(start, cut - start));
        if (cut == std::string_view::npos)
            break;
        start = cut + 1;
    }
    std::string manufacturer, model;
    bool haveManufacturer = false, haveModel = false;
    // The bound leaves out the last token, since a name there has no value after it.
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        for (const FieldNames& field : kFields) {
            if (tokens[i] != field.name)
                continue;
            (field.model ? model : manufacturer).assign(tokens[i + 1]);
            (field.model ? haveModel : haveManufacturer) = true;
        }
    }
    if (!haveManufacturer || !haveModel)
        return {};
    std::replace(model.begin(), model.end(), ' ', '_');
    std::string key = manufacturer + model;
    return PlainKeyName(key) ? key : std::string();
}

std::string_view DeviceIdText(std::string_view reply) {
    // The length is stored high byte first, so for any ID shorter than 8192 bytes the first byte
    // is below 0x20, while ID text starts with a printable character. It has to go before the NUL
    // search: under 256 bytes that first byte is itself zero and would cut the text to nothing.
    if (reply.size() >= 2 && static_cast<unsigned char>(reply[0]) < 0x20)
        reply.remove_prefix(2);
    return reply.substr(0, reply.find('\0'));
}

int DeliverKey(const std::string& key, char* buffer, DWORD size, DWORD* needed) {
    if (key.empty())
        return 0;
    if (needed)
        *needed = DWORD(key.size());
    // The length reported leaves out the NUL. For the 11 characters of "ACMEJet_200" a buffer of
    // 11 gets no copy and one of 12 does; the result is 1 both times, so a caller compares *needed
    // with its size.
    if (buffer && key.size() < size)
        std::memcpy(buffer, key.c_str(), key.size() + 1);
    return 1;
}

bool PlainKeyName(std::string_view name) {
    // The cast keeps bytes from 0x80 up out of the control range; as signed char they would be
    // negative and fail the test.
    return !name.empty() && name != "." && name != ".." && std::none_of(name.begin(), name.end(), [](char c) {
        return c == '\\' || static_cast<unsigned char>(c) < 0x20;
    });
}

std::string LptEnumName(std::string_view hardwareId) {
    constexpr std::string_view kPrefix = "LPTENUM\\";
    if (!hardwareId.starts_with(kPrefix) || !PlainKeyName(hardwareId.substr(kPrefix.size())))
        return {};
    return std::string(hardwareId.substr(kPrefix.size()));
}

// An existing key is opened as it is; creation is tried only after the open fails. The caller
// closes the key.
HKEY CreateKey(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS)
        return key;
    DWORD disposition = 0;
    return RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                           &disposition) == ERROR_SUCCESS
               ? key
               : nullptr;
}

HKEY OpenKey(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    return RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS ? key : nullptr;
}

std::string ReadText(HKEY root, const std::string& path, const char* name, std::size_t limit) {
    const HKEY key = OpenKey(root, path);
    if (!key)
        return {};
    std::string value(limit, '\0');
    DWORD size = DWORD(limit);
    const LONG result =
        RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(value.data()), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS)
        return {};
    // The size is cut back twice: first to the bytes the registry delivered, then to the first
    // NUL, which drops the stored terminator and anything after it. A value longer than the limit
    // makes the query fail and gives an empty text, not a shortened one.
    value.resize(std::min<std::size_t>(size, limit));
    value.resize(std::strlen(value.c_str()));
    return value;
}

void SetText(HKEY key, const char* name, std::string_view value) {
    // The copy guarantees a terminator, which a string_view need not have; the stored size counts
    // it, as REG_SZ expects.
    const std::string text(value);
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), DWORD(text.size() + 1));
}

void SetBinary(HKEY key, const char* name, std::span<const std::uint8_t> bytes) {
    RegSetValueExA(key, name, 0, REG_BINARY, bytes.data(), DWORD(bytes.size()));
}

bool DeleteChild(const std::string& parent, const std::string& child) {
    const HKEY key = OpenKey(HKEY_LOCAL_MACHINE, parent);
    if (!key)
        return false;
    // The name check keeps the deletion to a direct child. Its outcome is not reported: true says
    // only that the parent opened.
    if (PlainKeyName(child))
        RegDeleteKeyA(key, child.c_str());
    RegCloseKey(key);
    return true;
}

void DeleteUnknownInstances(const std::string& id, bool wholeKey) {
    if (!PlainKeyPath(id))
        return;
    const std::string parent = "Enum\\" + id;
    const HKEY key = OpenKey(HKEY_LOCAL_MACHINE, parent);
    if (!key)
        return;
    // Names are collected before anything is deleted, because removing a subkey during RegEnumKeyA
    // shifts the indexes and would skip entries.
    std::vector<std::string> unknown;
    char name[MAX_PATH];
    for (DWORD index = 0; RegEnumKeyA(key, index, name, sizeof name) == ERROR_SUCCESS; ++index)
        if (ReadText(key, name, "Class", MAX_PATH) == kUnknownClass)
            unknown.emplace_back(name);
    if (!wholeKey)
        for (const std::string& instance : unknown)
            RegDeleteKeyA(key, instance.c_str());
    RegCloseKey(key);
    if (wholeKey && !unknown.empty()) {
        // "Enum\Infrared\QXI12" splits into the parent "Enum\Infrared" and the child "QXI12",
        // which DeleteChild removes together with its other instances.
        const std::size_t cut = parent.rfind('\\');
        DeleteChild(parent.substr(0, cut), parent.substr(cut + 1));
    }
}

int IsPnP(const void* deviceRecord, char* hardwareId, char* description, DWORD descriptionSize,
          char* portName, DWORD portNameSize, std::string_view parentKind, bool descriptionDirect) {
    if (!deviceRecord || !hardwareId)
        return 0;
    std::uint32_t node = 0;
    // Copied bytewise because the record arrives untyped and its alignment is not known.
    std::memcpy(&node, static_cast<const std::uint8_t*>(deviceRecord) + kDeviceNodeOffset, sizeof node);
    const HKEY nodeKey = OpenKey(HKEY_DYN_DATA, NodeKey(node));
    if (!nodeKey)
        return 0;
    const std::string hardwareKey = ReadText(nodeKey, "", "HardWareKey", kHardwareKeyBytes);
    std::uint32_t parent = 0;
    DWORD parentSize = sizeof parent;
    const bool haveParent = RegQueryValueExA(nodeKey, "Parent", nullptr, nullptr,
                                             reinterpret_cast<LPBYTE>(&parent), &parentSize) == ERROR_SUCCESS;
    RegCloseKey(nodeKey);
    // This also catches a HardWareKey that could not be read, since an empty path is not plain.
    if (!PlainKeyPath(hardwareKey))
        return 0;
    std::string ids = ReadText(HKEY_LOCAL_MACHINE, "Enum\\" + hardwareKey, "HardwareID", kHardwareIdBytes);
    ids = ToUpper(ids);
    const std::string wanted = ToUpper(hardwareId);
    // The caller's ID is put into capitals in place, even when the match then fails. The length is
    // unchanged, so the terminator already in the buffer still ends it.
    std::memcpy(hardwareId, wanted.c_str(), wanted.size());
    // The match is a substring search, so an ID is found anywhere in the device's stored list.
    if (wanted.empty() || ids.find(wanted) == std::string::npos)
        return 0;
    const std::string text =
        ReadText(HKEY_LOCAL_MACHINE, "Enum\\" + hardwareKey, "DeviceDesc", descriptionSize);
    // In direct mode the description reaches the caller even if the parent steps below return 0.
    if (descriptionDirect && description && descriptionSize)
        std::snprintf(description, descriptionSize, "%s", text.c_str());
    if (text.empty() || !haveParent)
        return 0;
    const std::string parentKey = ReadText(HKEY_DYN_DATA, NodeKey(parent), "HardWareKey", kHardwareKeyBytes);
    // The kind is tested with its trailing "\" and in exact case, so a parent on another bus ends
    // the search here.
    if (!parentKey.starts_with(parentKind) || !PlainKeyPath(parentKey))
        return 0;
    const std::string port = ReadText(HKEY_LOCAL_MACHINE, "Enum\\" + parentKey, "PortName", portNameSize);
    if (portName && portNameSize)
        std::snprintf(portName, portNameSize, "%s", port.c_str());
    if (description && descriptionSize)
        std::snprintf(description, descriptionSize, "%s", text.c_str());
    // An unreadable PortName still gives 1 with an empty port text; DLL_PLPortLibIsPnP looks at
    // the texts themselves.
    return 1;
}

} // namespace portlib
