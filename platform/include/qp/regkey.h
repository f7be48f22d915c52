// An open registry key closed with its owner, for code that reads several values or walks the
// subkeys of one key.
#pragma once

#include "qp/error.h"
#include "qp/registry.h"

#include <optional>
#include <string>

namespace qp {

class RegKey {
public:
    // Opened for reading; empty when it does not open.
    RegKey(HKEY root, const std::string& path) {
        if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &m_Key) != ERROR_SUCCESS)
            m_Key = nullptr;
    }
    ~RegKey() {
        if (m_Key)
            RegCloseKey(m_Key);
    }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    HKEY get() const { return m_Key; }
    explicit operator bool() const { return m_Key != nullptr; }
    // The name of subkey `index` in registry order (names of up to `longest` characters); none
    // at the end or on an error.
    std::optional<std::string> SubKey(DWORD index, DWORD longest = MAX_PATH) const {
        std::string name(longest + 1, '\0');
        DWORD size = longest + 1;
        if (!m_Key || RegEnumKeyExA(m_Key, index, name.data(), &size, nullptr, nullptr, nullptr, nullptr) !=
                          ERROR_SUCCESS)
            return std::nullopt;
        name.resize(size);
        return name;
    }

private:
    HKEY m_Key = nullptr;
};

} // namespace qp
