// The driver's registry access over the kernel registry calls: keys that close themselves,
// values read in full (a small buffer first, then the reported length plus 256 bytes), string and
// DWORD values, and subkey enumeration. Paths are below HKEY_LOCAL_MACHINE unless they start
// with "\Registry\".
#pragma once

#include "qp/kernel.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vornppa {

using namespace qp;
using namespace qp::km;

class RegKey {
public:
    RegKey() = default;
    explicit RegKey(HANDLE handle) : m_Handle(handle) {}
    ~RegKey() { Close(); }
    RegKey(RegKey&& other) noexcept : m_Handle(std::exchange(other.m_Handle, nullptr)) {}
    RegKey& operator=(RegKey&& other) noexcept {
        if (this != &other) {
            Close();
            m_Handle = std::exchange(other.m_Handle, nullptr);
        }
        return *this;
    }

    // Opens an existing key by path, or a subkey of `parent`.
    static RegKey Open(std::u16string_view path);
    static RegKey OpenBelow(const RegKey& parent, std::u16string_view name);
    // Creates (or opens) a subkey of `parent`, volatile when asked.
    static RegKey CreateBelow(const RegKey& parent, std::u16string_view name, bool isVolatile);

    explicit operator bool() const { return m_Handle != nullptr; }
    HANDLE Handle() const { return m_Handle; }

    std::optional<std::u16string> String(std::u16string_view name) const;
    std::optional<ULONG> Dword(std::u16string_view name) const;
    bool SetString(std::u16string_view name, std::u16string_view value) const;
    NTSTATUS SetDword(std::u16string_view name, ULONG value) const;
    // Subkey names in order.
    std::vector<std::u16string> Subkeys() const;
    // Deletes this key with every key below it.
    void DeleteTree();

private:
    void Close();
    std::optional<std::vector<UCHAR>> Read(std::u16string_view name, ULONG* type) const;
    HANDLE m_Handle = nullptr;
};

inline constexpr std::u16string_view kMachine = u"\\Registry\\Machine\\";
inline constexpr std::u16string_view kClassRoot = u"System\\CurrentControlSet\\Services\\Class\\";

// The driver node a device key's "Driver" value names (its path below HKLM in *path).
std::optional<RegKey> OpenDriverNode(const RegKey& deviceKey, std::u16string* path);
// The driver node of the printer behind a physical device.
std::optional<RegKey> OpenPortDriverNode(DEVICE_OBJECT* physicalDevice);

bool EqualNoCase(std::u16string_view a, std::u16string_view b);
// A name that stays one key below its parent: not empty, no separator, not "." or "..".
bool IsKeyName(std::u16string_view name);
// A relative path of key names.
bool IsKeyPath(std::u16string_view path);

} // namespace vornppa
