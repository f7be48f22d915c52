// An open registry key closed with its owner, for code that reads or writes several values or
// walks the subkeys of one key.
#pragma once

#include "qp/error.h"
#include "qp/registry.h"

#include <optional>
#include <string>
#include <string_view>

namespace qp {

class QP_API RegKey {
public:
    RegKey() = default;
    // Opened for reading; empty when it does not open.
    RegKey(HKEY root, const std::string& path);
    ~RegKey() { Reset(); }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    RegKey(RegKey&& other) noexcept : m_Key(other.m_Key) { other.m_Key = nullptr; }

    // Empty when the key does not open (or cannot be made).
    static RegKey Open(HKEY root, std::string_view path, REGSAM access = KEY_READ);
    static RegKey Create(HKEY root, std::string_view path);

    HKEY get() const { return m_Key; }
    explicit operator bool() const { return m_Key != nullptr; }

    // A REG_SZ value of up to `limit` bytes; none when absent or of another type.
    std::optional<std::string> String(std::string_view name, std::size_t limit = 1024) const;
    // A REG_DWORD value; none when absent or of another type.
    std::optional<DWORD> Dword(std::string_view name) const;
    void SetString(std::string_view name, std::string_view value) const;
    void SetDword(std::string_view name, DWORD value) const;
    void SetBinary(std::string_view name, const void* data, DWORD size) const;
    // The name of subkey `index` in registry order (names of up to `longest` characters); none
    // at the end or on an error.
    std::optional<std::string> SubKey(DWORD index, DWORD longest = MAX_PATH) const;

private:
    explicit RegKey(HKEY key) : m_Key(key) {}
    void Reset();
    HKEY m_Key = nullptr;
};

} // namespace qp
