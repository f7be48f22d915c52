// Registry access of the driver over the kernel registry calls.
#include "port_registry.h"

#include "qp/registry.h"

#include <cstring>

namespace vornppa {
namespace {

// Data bytes asked for on the first try of Read. A value of up to 64 bytes needs only one query.
constexpr ULONG kFirstReadBytes = 64;
constexpr ULONG kRetrySlack = 256;

// Owns a copy of the text together with the UNICODE_STRING that points into it. Keep it in place
// while the string is in use: a copied or moved Counted would still point at the old text. Lengths
// are in bytes without a terminator, so "Driver" gives 12.
struct Counted {
    std::u16string text;
    UNICODE_STRING string;
    explicit Counted(std::u16string_view from) : text(from) {
        string = UNICODE_STRING{static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2),
                                text.data()};
    }
};

// With a null root the path must be a full registry path; with a root it is relative to that key.
// `options` counts only when creating. Every failure comes back as an empty RegKey, so callers
// test the key and cannot learn the status.
RegKey OpenOrCreate(HANDLE root, std::u16string_view path, bool create, ULONG options) {
    Counted name(path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name.string, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root,
                               nullptr);
    HANDLE key = nullptr;
    const NTSTATUS status = create
                                ? ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, options, nullptr)
                                : ZwOpenKey(&key, KEY_ALL_ACCESS, &attributes);
    return NT_SUCCESS(status) ? RegKey(key) : RegKey();
}

} // namespace

RegKey RegKey::Open(std::u16string_view path) {
    if (path.starts_with(u"\\Registry\\") || path.starts_with(u"\\REGISTRY\\"))
        return OpenOrCreate(nullptr, path, false, 0);
    return OpenOrCreate(nullptr, std::u16string(kMachine) + std::u16string(path), false, 0);
}

// `parent` should be open: an empty one passes a null root, and `name` would then be taken as a
// full path.
RegKey RegKey::OpenBelow(const RegKey& parent, std::u16string_view name) {
    return OpenOrCreate(parent.Handle(), name, false, 0);
}

// The volatile option takes effect only when the key is new; an existing key is opened as it is.
RegKey RegKey::CreateBelow(const RegKey& parent, std::u16string_view name, bool isVolatile) {
    return OpenOrCreate(parent.Handle(), name, true, isVolatile ? REG_OPTION_VOLATILE : 0);
}

// The handle is cleared as it is closed, so the destructor may run after an explicit Close without
// closing twice.
void RegKey::Close() {
    if (m_Handle != nullptr)
        ZwClose(std::exchange(m_Handle, nullptr));
}

std::optional<std::vector<UCHAR>> RegKey::Read(std::u16string_view name, ULONG* type) const {
    if (m_Handle == nullptr)
        return std::nullopt;
    Counted value(name);
    constexpr ULONG kHeader = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
    std::vector<UCHAR> buffer(kHeader + kFirstReadBytes);
    ULONG needed = 0;
    NTSTATUS status = ZwQueryValueKey(m_Handle, &value.string, KeyValuePartialInformation, buffer.data(),
                                      static_cast<ULONG>(buffer.size()), &needed);
    // `needed` counts the header as well as the data. A value of 100 bytes reports 112, so the
    // second buffer has 368 bytes; the slack covers a value that grows between the two calls. If
    // it outgrows even that, the read fails.
    if (status == STATUS_BUFFER_OVERFLOW || status == STATUS_BUFFER_TOO_SMALL) {
        buffer.assign(needed + kRetrySlack, 0);
        status = ZwQueryValueKey(m_Handle, &value.string, KeyValuePartialInformation, buffer.data(),
                                 static_cast<ULONG>(buffer.size()), &needed);
    }
    if (!NT_SUCCESS(status))
        return std::nullopt;
    KEY_VALUE_PARTIAL_INFORMATION info;
    // Only the fixed part is copied into `info`; the data stays in the buffer and is cut out by
    // DataLength, so slack bytes never reach the caller.
    std::memcpy(&info, buffer.data(), kHeader);
    *type = info.Type;
    return std::vector<UCHAR>(buffer.begin() + kHeader, buffer.begin() + kHeader + info.DataLength);
}

std::optional<std::u16string> RegKey::String(std::u16string_view name) const {
    ULONG type = 0;
    const auto data = Read(name, &type);
    if (!data || (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    // Registry data need not be terminated or of even length. Seven bytes give three characters
    // and the odd byte is dropped.
    std::u16string text(data->size() / 2, u'\0');
    std::memcpy(text.data(), data->data(), text.size() * 2);
    // The length without the terminator.
    if (const auto end = text.find(u'\0'); end != std::u16string::npos)
        text.resize(end);
    return text;
}

std::optional<ULONG> RegKey::Dword(std::u16string_view name) const {
    ULONG type = 0;
    const auto data = Read(name, &type);
    // Longer data is accepted and its first four bytes are used.
    if (!data || type != REG_DWORD || data->size() < sizeof(ULONG))
        return std::nullopt;
    ULONG value = 0;
    std::memcpy(&value, data->data(), sizeof value);
    return value;
}

bool RegKey::SetString(std::u16string_view name, std::u16string_view value) const {
    Counted valueName(name);
    std::u16string data(value);
    // The size includes the terminator that std::u16string keeps behind its text: "ab" is written
    // as 6 bytes.
    return NT_SUCCESS(ZwSetValueKey(m_Handle, &valueName.string, 0, REG_SZ, data.data(),
                                    static_cast<ULONG>((data.size() + 1) * 2)));
}

NTSTATUS RegKey::SetDword(std::u16string_view name, ULONG value) const {
    Counted valueName(name);
    return ZwSetValueKey(m_Handle, &valueName.string, 0, REG_DWORD, &value, sizeof value);
}

std::vector<std::u16string> RegKey::Subkeys() const {
    std::vector<std::u16string> names;
    std::vector<UCHAR> buffer(offsetof(KEY_BASIC_INFORMATION, Name) + 512);
    // The index runs until a call fails, which is how the end of the list shows. Any other failure
    // also ends the loop and gives the names collected so far.
    for (ULONG index = 0;; ++index) {
        ULONG needed = 0;
        NTSTATUS status = ZwEnumerateKey(m_Handle, index, KeyBasicInformation, buffer.data(),
                                         static_cast<ULONG>(buffer.size()), &needed);
        // The larger buffer is kept for the following subkeys. The same index is asked again, so
        // no name is skipped.
        if (status == STATUS_BUFFER_OVERFLOW) {
            buffer.assign(needed, 0);
            status = ZwEnumerateKey(m_Handle, index, KeyBasicInformation, buffer.data(),
                                    static_cast<ULONG>(buffer.size()), &needed);
        }
        if (!NT_SUCCESS(status))
            return names;
        KEY_BASIC_INFORMATION info;
        std::memcpy(&info, buffer.data(), offsetof(KEY_BASIC_INFORMATION, Name));
        std::u16string name(info.NameLength / 2, u'\0');
        std::memcpy(name.data(), buffer.data() + offsetof(KEY_BASIC_INFORMATION, Name), info.NameLength);
        names.push_back(std::move(name));
    }
}

void RegKey::DeleteTree() {
    // The names are collected before anything is deleted, because deleting during the enumeration
    // would shift the indexes. Children go first, since ZwDeleteKey refuses a key that still has
    // subkeys. A child that cannot be opened is passed over.
    for (const std::u16string& name : Subkeys()) {
        RegKey child = OpenBelow(*this, name);
        if (child)
            child.DeleteTree();
    }
    ZwDeleteKey(m_Handle);
    // The object is empty afterwards and tests as false.
    Close();
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
    Counted left(a);
    Counted right(b);
    return RtlCompareUnicodeString(&left.string, &right.string, 1) == 0;
}

bool IsKeyName(std::u16string_view name) {
    return !name.empty() && name != u"." && name != u".." && name.find(u'\\') == std::u16string_view::npos &&
           name.find(u'/') == std::u16string_view::npos;
}

bool IsKeyPath(std::u16string_view path) {
    std::size_t start = 0;
    for (;;) {
        // For "Printer\0001" the pieces are "Printer" (0 to 7) and "0001" (from 8). A leading,
        // trailing or doubled backslash gives an empty piece, which IsKeyName turns down, as does
        // an empty path.
        const std::size_t end = path.find(u'\\', start);
        if (!IsKeyName(path.substr(start, end == std::u16string_view::npos ? end : end - start)))
            return false;
        if (end == std::u16string_view::npos)
            return true;
        start = end + 1;
    }
}

std::optional<RegKey> OpenDriverNode(const RegKey& deviceKey, std::u16string* path) {
    const auto driver = deviceKey.String(u"Driver");
    // The value is checked before it is joined to the class root, so it cannot name a key outside
    // that root.
    if (!driver || !IsKeyPath(*driver))
        return std::nullopt;
    *path = std::u16string(kClassRoot) + *driver;
    // *path is already set here, so it holds the path even when the open fails; it is untouched
    // when the value is missing or refused.
    RegKey node = RegKey::Open(*path);
    if (!node)
        return std::nullopt;
    return node;
}

std::optional<RegKey> OpenPortDriverNode(DEVICE_OBJECT* physicalDevice) {
    HANDLE handle = nullptr;
    if (physicalDevice == nullptr ||
        !NT_SUCCESS(IoOpenDeviceRegistryKey(physicalDevice, PLUGPLAY_REGKEY_DEVICE, KEY_ALL_ACCESS, &handle)))
        return std::nullopt;
    // Takes over the handle and closes it on return; the driver node has its own handle.
    const RegKey deviceKey(handle);
    std::u16string path;
    return OpenDriverNode(deviceKey, &path);
}

} // namespace vornppa
