// One open registry key, closed with its owner; the small set of reads and writes the
// communication process makes on it.
#pragma once

#include "qp/error.h"
#include "qp/registry.h"

#include <optional>
#include <string>
#include <string_view>

namespace linkora {

class RegKey {
public:
    RegKey() = default;
    ~RegKey() { Reset(); }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    RegKey(RegKey&& other) noexcept : m_Key(other.m_Key) { other.m_Key = nullptr; }

    static RegKey Open(qp::HKEY root, std::string_view path, qp::REGSAM access = qp::KEY_READ);
    static RegKey Create(qp::HKEY root, std::string_view path);

    explicit operator bool() const { return m_Key != nullptr; }
    qp::HKEY get() const { return m_Key; }

    std::optional<std::string> String(std::string_view name, std::size_t limit = 1024) const;
    std::optional<qp::DWORD> Dword(std::string_view name) const;
    void SetString(std::string_view name, std::string_view value) const;
    void SetDword(std::string_view name, qp::DWORD value) const;
    void SetBinary(std::string_view name, const void* data, qp::DWORD size) const;
    // The name of subkey `index`, none past the last.
    std::optional<std::string> SubkeyName(qp::DWORD index) const;

private:
    explicit RegKey(qp::HKEY key) : m_Key(key) {}
    void Reset();
    qp::HKEY m_Key = nullptr;
};

} // namespace linkora
