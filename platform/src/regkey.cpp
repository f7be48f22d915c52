/*
 * Wraps a registry key handle so that callers get optionals instead of status codes. Opening or
 * creating yields an object whose handle is null on failure, and the readers check for that and
 * return nothing, so a chain of open and read needs one test at its end. The setters pass the
 * handle on as it is and drop the result, so callers must have a key opened for writing first.
 */
#include "qp/regkey.h"

#include <vector>

namespace qp {

RegKey::RegKey(HKEY root, const std::string& path) {
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &m_Key) != ERROR_SUCCESS)
        m_Key = nullptr;
}

RegKey RegKey::Open(HKEY root, std::string_view path, REGSAM access) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, std::string(path).c_str(), 0, access, &key) != ERROR_SUCCESS)
        return RegKey();
    return RegKey(key);
}

RegKey RegKey::Create(HKEY root, std::string_view path) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(root, std::string(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return RegKey();
    return RegKey(key);
}

// Clearing the handle makes a second Reset harmless.
void RegKey::Reset() {
    if (m_Key)
        RegCloseKey(m_Key);
    m_Key = nullptr;
}

// The buffer has one zeroed byte beyond limit, so data stored without a terminator still ends. The
// text stops at the first NUL, and types other than REG_SZ give nothing.
std::optional<std::string> RegKey::String(std::string_view name, std::size_t limit) const {
    std::vector<char> data(limit + 1, 0);
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(limit);
    if (!m_Key ||
        RegQueryValueExA(m_Key, std::string(name).c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return std::nullopt;
    return std::string(data.data());
}

std::optional<DWORD> RegKey::Dword(std::string_view name) const {
    DWORD value = 0;
    DWORD type = 0;
    DWORD size = sizeof value;
    if (!m_Key ||
        RegQueryValueExA(m_Key, std::string(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value),
                         &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return std::nullopt;
    return value;
}

void RegKey::SetString(std::string_view name, std::string_view value) const {
    // The copy supplies a terminator, which a string_view need not have; size + 1 stores it with
    // the text.
    const std::string text(value);
    RegSetValueExA(m_Key, std::string(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
}

void RegKey::SetDword(std::string_view name, DWORD value) const {
    RegSetValueExA(m_Key, std::string(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                   sizeof value);
}

void RegKey::SetBinary(std::string_view name, const void* data, DWORD size) const {
    RegSetValueExA(m_Key, std::string(name).c_str(), 0, REG_BINARY, static_cast<const BYTE*>(data), size);
}

// longest excludes the terminator, hence the extra character. On success size holds the length
// without it, so the resize trims the padding. An index past the last subkey gives nothing, which
// ends a caller's loop.
std::optional<std::string> RegKey::SubKey(DWORD index, DWORD longest) const {
    std::string name(longest + 1, '\0');
    DWORD size = longest + 1;
    if (!m_Key ||
        RegEnumKeyExA(m_Key, index, name.data(), &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return std::nullopt;
    name.resize(size);
    return name;
}

} // namespace qp
