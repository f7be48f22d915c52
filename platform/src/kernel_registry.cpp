// The kernel registry calls over the machine's registry. A kernel path names its hive by
// prefix; volatile keys are the registry layer's own, so they vanish with the boot as any other.
// Handles are kernel-object handles, so ZwClose and a stale value behave as CloseHandle does.
#include "kernel_internal.h"

#include "qp/error.h"
#include "qp/registry.h"
#include "qp/runtime.h"

#include <cstring>
#include <memory>
#include <string>

namespace qp::km {
namespace {

// Carries the Zw registry calls out with the Win32 registry functions and turns their error codes
// back into NTSTATUS through StatusOf. Opening runs from Resolve, which splits a kernel name into
// hive and path, through OpenOrCreate, which puts a ZwKey into the handle table. Later calls look
// that object up again from the handle, and a failed lookup gives STATUS_INVALID_PARAMETER. ZwKey
// keeps the hive and path beside the open HKEY because relative opens and key deletion work from
// the name. The HKEY is closed when the last reference to the object goes.
struct ZwKey final : KernelObject {
    HKEY hive = nullptr;
    std::string path; // below the hive, ANSI
    HKEY key = nullptr;
    ~ZwKey() override {
        if (key != nullptr)
            RegCloseKey(key);
    }
};

// Prefixes must be written in upper case, since Resolve compares them with an upper-cased copy of
// the name.
struct HivePrefix {
    std::string_view prefix;
    HKEY hive;
};

const HivePrefix kHives[] = {
    {"\\REGISTRY\\MACHINE", HKEY_LOCAL_MACHINE},
    {"\\REGISTRY\\USER", HKEY_USERS},
};

// An error without a row becomes STATUS_UNSUCCESSFUL, so a caller that must tell a new error apart
// needs a row for it here.
NTSTATUS StatusOf(LONG error) {
    struct Mapping {
        LONG error = 0;
        NTSTATUS status;
    };
    static constexpr Mapping kTable[] = {
        {ERROR_SUCCESS, STATUS_SUCCESS},
        {ERROR_FILE_NOT_FOUND, STATUS_OBJECT_NAME_NOT_FOUND},
        {ERROR_ACCESS_DENIED, STATUS_ACCESS_DENIED},
        {ERROR_MORE_DATA, STATUS_BUFFER_OVERFLOW},
        {ERROR_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
        {ERROR_NOT_ENOUGH_MEMORY, STATUS_INSUFFICIENT_RESOURCES},
        {ERROR_CHILD_MUST_BE_VOLATILE, STATUS_CHILD_MUST_BE_VOLATILE},
    };
    return MapOr(kTable, error, STATUS_UNSUCCESSFUL);
}

// Resolves the attributes to a hive and a path below it.
NTSTATUS Resolve(const OBJECT_ATTRIBUTES* attributes, HKEY& hive, std::string& path) {
    const std::string name = Utf16ToAnsi(ToU16(*attributes->ObjectName));
    // With a root handle the name is relative: the hive comes from the root and the two paths are
    // joined. A root at \Registry\Machine has an empty path, so the name is taken alone, without a
    // leading backslash.
    if (attributes->RootDirectory != nullptr) {
        auto root = LookupHandleAs<ZwKey>(attributes->RootDirectory);
        if (!root)
            return STATUS_INVALID_PARAMETER;
        hive = root->hive;
        path = root->path.empty() ? name : root->path + "\\" + name;
        return STATUS_SUCCESS;
    }
    // The upper-cased copy serves for matching, while the path is cut from the original name and
    // so keeps its case.
    const std::string upper = ToUpper(name);
    for (const HivePrefix& h : kHives) {
        // The prefix must end at the end of the name or at a backslash, otherwise
        // \Registry\MachineX would pass as the machine hive.
        if (upper.starts_with(h.prefix) &&
            (upper.size() == h.prefix.size() || upper[h.prefix.size()] == '\\')) {
            hive = h.hive;
            // Skips the prefix and the backslash after it. For \Registry\Machine\Enum the prefix
            // is 17 characters, so substr(18) gives Enum; a name equal to the prefix gives an
            // empty path, the hive itself.
            path = name.size() > h.prefix.size() ? name.substr(h.prefix.size() + 1) : std::string();
            return STATUS_SUCCESS;
        }
    }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

// Shared body of ZwCreateKey and ZwOpenKey. The handle is written on success alone, so a caller
// must not read it after a failed status.
NTSTATUS OpenOrCreate(HANDLE* handle, const OBJECT_ATTRIBUTES* attributes, bool create, ULONG options,
                      ULONG* disposition) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "kernel registry call");
    // Until a registry call fills in the HKEY it stays null, and the destructor then has nothing
    // to close on the early return.
    auto key = std::make_shared<ZwKey>();
    if (const NTSTATUS status = Resolve(attributes, key->hive, key->path); !NT_SUCCESS(status))
        return status;
    LONG error = 0;
    if (create) {
        DWORD made = 0;
        // Of the create options, the volatile bit alone is passed on; the others are dropped.
        const DWORD regOptions = options & REG_OPTION_VOLATILE;
        // The registry reports through made whether the key was created or already existed.
        error = RegCreateKeyExA(key->hive, key->path.c_str(), 0, nullptr, regOptions, KEY_ALL_ACCESS, nullptr,
                                &key->key, &made);
        if (disposition != nullptr)
            *disposition = made;
    } else {
        error = RegOpenKeyExA(key->hive, key->path.c_str(), 0, KEY_ALL_ACCESS, &key->key);
    }
    if (error != ERROR_SUCCESS)
        return StatusOf(error);
    *handle = InsertHandle(std::move(key));
    return STATUS_SUCCESS;
}

} // namespace

// The access mask, title index and class are ignored: keys are opened with KEY_ALL_ACCESS whatever
// the caller asks for.
NTSTATUS ZwCreateKey(HANDLE* key, ACCESS_MASK, OBJECT_ATTRIBUTES* attributes, ULONG, UNICODE_STRING*,
                     ULONG createOptions, ULONG* disposition) {
    return OpenOrCreate(key, attributes, true, createOptions, disposition);
}

NTSTATUS ZwOpenKey(HANDLE* key, ACCESS_MASK, OBJECT_ATTRIBUTES* attributes) {
    return OpenOrCreate(key, attributes, false, 0, nullptr);
}

NTSTATUS ZwSetValueKey(HANDLE key, UNICODE_STRING* valueName, ULONG, ULONG type, void* data, ULONG dataSize) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "kernel registry call");
    auto zw = LookupHandleAs<ZwKey>(key);
    if (!zw)
        return STATUS_INVALID_PARAMETER;
    // A null name becomes an empty one, which the registry functions take as the key's default
    // value.
    const std::u16string name = valueName ? ToU16(*valueName) : std::u16string();
    return StatusOf(RegSetValueExW(zw->key, name.c_str(), 0, type, static_cast<const BYTE*>(data), dataSize));
}

NTSTATUS ZwQueryValueKey(HANDLE key, UNICODE_STRING* valueName, KEY_VALUE_INFORMATION_CLASS infoClass,
                         void* information, ULONG length, ULONG* resultLength) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "kernel registry call");
    // The partial layout is the one supported; other classes are refused before the handle is
    // looked at.
    if (infoClass != KeyValuePartialInformation)
        return STATUS_NOT_SUPPORTED;
    auto zw = LookupHandleAs<ZwKey>(key);
    if (!zw)
        return STATUS_INVALID_PARAMETER;
    const std::u16string name = valueName ? ToU16(*valueName) : std::u16string();
    DWORD type = 0;
    DWORD size = 0;
    // The first query passes no buffer and so learns just the type and size, which the length
    // checks below need.
    if (const LONG error = RegQueryValueExW(zw->key, name.c_str(), nullptr, &type, nullptr, &size);
        error != ERROR_SUCCESS)
        return StatusOf(error);
    // Fixed part of the result, up to where the data starts. For a 4-byte value with a 12-byte
    // header the result length is 16: a length of 16 gets everything, 12 to 15 gets the header and
    // STATUS_BUFFER_OVERFLOW, and less than 12 gets STATUS_BUFFER_TOO_SMALL with nothing written
    // but the result length.
    constexpr ULONG kHeader = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
    *resultLength = kHeader + size;
    if (length < kHeader)
        return STATUS_BUFFER_TOO_SMALL;
    auto* out = static_cast<KEY_VALUE_PARTIAL_INFORMATION*>(information);
    // The header is filled in before the data length is checked, so a caller with a short buffer
    // still learns the type and size.
    out->TitleIndex = 0;
    out->Type = type;
    out->DataLength = size;
    if (length < kHeader + size)
        return STATUS_BUFFER_OVERFLOW;
    // size still holds the length that was checked, which bounds the write. If the value has grown
    // since the first query, the registry answers ERROR_MORE_DATA and the caller sees
    // STATUS_BUFFER_OVERFLOW.
    return StatusOf(RegQueryValueExW(zw->key, name.c_str(), nullptr, &type, out->Data, &size));
}

NTSTATUS ZwDeleteValueKey(HANDLE key, UNICODE_STRING* valueName) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "kernel registry call");
    auto zw = LookupHandleAs<ZwKey>(key);
    if (!zw)
        return STATUS_INVALID_PARAMETER;
    const std::u16string name = valueName ? ToU16(*valueName) : std::u16string();
    return StatusOf(RegDeleteValueW(zw->key, name.c_str()));
}

NTSTATUS ZwDeleteKey(HANDLE key) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "kernel registry call");
    auto zw = LookupHandleAs<ZwKey>(key);
    if (!zw)
        return STATUS_INVALID_PARAMETER;
    // A key with subkeys is refused here, before the delete is tried.
    DWORD subkeys = 0;
    RegQueryInfoKeyA(zw->key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr);
    if (subkeys != 0)
        return STATUS_CANNOT_DELETE;
    // Deletes by hive and stored path, since RegDeleteKeyA takes a name and not the open key
    // itself. The handle stays in the table and still has to be closed.
    return StatusOf(RegDeleteKeyA(zw->hive, zw->path.c_str()));
}

NTSTATUS ZwClose(HANDLE handle) {
    return CloseHandle(handle) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// ---------------------------------------------------------------------------------------------
NTSTATUS IoOpenDeviceRegistryKey(DEVICE_OBJECT* physicalDevice, ULONG keyType, ACCESS_MASK access,
                                 HANDLE* key) {
    const std::u16string instance = IoDeviceInstanceId(physicalDevice);
    // An empty instance id means there is no device key to name, so the request fails before a
    // path is built.
    if (keyType != PLUGPLAY_REGKEY_DEVICE || instance.empty())
        return STATUS_INVALID_DEVICE_REQUEST;
    std::u16string path = u"\\Registry\\Machine\\Enum\\" + instance;
    // UNICODE_STRING lengths count bytes, hence two per character. The string borrows the buffer
    // of path, which must outlive the open call below.
    UNICODE_STRING name{static_cast<USHORT>(path.size() * 2), static_cast<USHORT>(path.size() * 2),
                        path.data()};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    return ZwOpenKey(key, access, &attributes);
}

NTSTATUS ZwEnumerateKey(HANDLE key, ULONG index, KEY_INFORMATION_CLASS infoClass, void* information,
                        ULONG length, ULONG* resultLength) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "kernel registry call");
    if (infoClass != KeyBasicInformation)
        return STATUS_NOT_SUPPORTED;
    auto zw = LookupHandleAs<ZwKey>(key);
    if (!zw)
        return STATUS_INVALID_PARAMETER;
    char16_t name[256];
    // Counts characters, not bytes: the buffer's capacity going in, and the name's length without
    // its terminator coming out.
    DWORD size = std::size(name);
    const LONG error = RegEnumKeyExW(zw->key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
    // Marks the normal end of an enumeration. It is handled apart from StatusOf, whose table has
    // no row for it, so a caller can count the index up from 0 until this status.
    if (error == ERROR_NO_MORE_ITEMS)
        return STATUS_NO_MORE_ENTRIES;
    if (error != ERROR_SUCCESS)
        return StatusOf(error);
    constexpr ULONG kHeader = offsetof(KEY_BASIC_INFORMATION, Name);
    const ULONG bytes = size * sizeof(char16_t);
    *resultLength = kHeader + bytes;
    // A four-character name takes 8 bytes after the header. The needed length is already reported,
    // but a short buffer gets neither header nor name, unlike in ZwQueryValueKey.
    if (length < kHeader + bytes)
        return length < kHeader ? STATUS_BUFFER_TOO_SMALL : STATUS_BUFFER_OVERFLOW;
    auto* out = static_cast<KEY_BASIC_INFORMATION*>(information);
    *out = KEY_BASIC_INFORMATION{};
    out->NameLength = bytes;
    std::memcpy(out->Name, name, bytes);
    return STATUS_SUCCESS;
}

} // namespace qp::km
