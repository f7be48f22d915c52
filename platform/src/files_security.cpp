// File and folder security descriptors, stored and not enforced: the SDDL text a caller gives
// is kept in the files layer's store beside the file (the attribute bits' store), read back
// with the Windows size protocol, and shown by the machine snapshot. Nothing checks access by
// it; installers that set an access list see it again as they wrote it.
#include "qp/error.h"
#include "qp/files.h"
#include "qp/runtime.h"

#include "files_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace qp {
namespace {

namespace fs = std::filesystem;

bool IsTrustee(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// "type;flags;rights;object;inherited object;trustee": a type, rights and a trustee given.
bool IsEntry(std::string_view entry) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t semi = entry.find(';', start);
        fields.push_back(entry.substr(start, semi == std::string_view::npos ? semi : semi - start));
        if (semi == std::string_view::npos)
            break;
        start = semi + 1;
    }
    constexpr std::size_t kEntryFields = 6;
    return fields.size() == kEntryFields && !fields[0].empty() && !fields[2].empty() && IsTrustee(fields[5]);
}

// The access list after "D:" or "S:": flags (P, AI, AR, NO_ACCESS_CONTROL) then entries.
bool IsAccessList(std::string_view list) {
    const std::size_t open = std::min(list.find('('), list.size());
    const std::string_view flags = list.substr(0, open);
    if (!std::all_of(flags.begin(), flags.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }))
        return false;
    for (std::size_t pos = open; pos < list.size();) {
        const std::size_t close = list.find(')', pos);
        if (list[pos] != '(' || close == std::string_view::npos ||
            !IsEntry(list.substr(pos + 1, close - pos - 1)))
            return false;
        pos = close + 1;
    }
    return true;
}

bool IsSection(char tag, std::string_view body) {
    return tag == 'O' || tag == 'G' ? IsTrustee(body) : IsAccessList(body);
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The host path of a file or folder that exists, and whether it is a symbolic link (whose
// target's store is never the link's); false with the last error (2, 3 ...) otherwise.
bool MapExisting(LPCSTR name, fs::path& host, bool& link) {
    if (!MapForOperation(name, host))
        return false;
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0)
        return Fail(MissingError(host));
    link = S_ISLNK(st.st_mode);
    return true;
}

} // namespace

bool IsDescriptorText(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7F; }))
        return false;
    constexpr std::string_view kOrder = "OGDS";
    std::size_t next = 0; // the first tag still allowed
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t tag = kOrder.find(text[pos], next);
        if (tag == std::string_view::npos || pos + 1 >= text.size() || text[pos + 1] != ':')
            return false;
        // No ':' appears inside a section outside parentheses: the next one ends it, one
        // character on (its tag).
        std::size_t end = pos + 2;
        for (int depth = 0; end < text.size(); ++end) {
            depth += text[end] == '(' ? 1 : text[end] == ')' ? -1 : 0;
            if (depth == 0 && text[end] == ':') {
                --end;
                break;
            }
        }
        if (end <= pos + 1)
            return false;
        if (!IsSection(text[pos], text.substr(pos + 2, end - pos - 2)))
            return false;
        next = tag + 1;
        pos = end;
    }
    return true;
}

std::string AccessListText(std::span<const AccessEntry> entries) {
    std::string text = "D:";
    for (const AccessEntry& e : entries)
        text += std::string("(") + (e.allow ? "A" : "D") + ";" + std::string(e.inheritance) + ";" +
                std::string(e.rights) + ";;;" + std::string(e.trustee) + ")";
    return text;
}

bool StoreSecurity(const fs::path& host, const SECURITY_ATTRIBUTES* security) {
    if (!security || !security->lpSecurityDescriptor)
        return true;
    return WriteStoredItem(host, kSecurityItem, static_cast<const char*>(security->lpSecurityDescriptor));
}

bool AcceptableSecurity(const SECURITY_ATTRIBUTES* security) {
    return !security || !security->lpSecurityDescriptor ||
           IsDescriptorText(static_cast<const char*>(security->lpSecurityDescriptor));
}

std::optional<std::string> StoredFileSecurity(std::string_view windowsPath) {
    const std::string name(windowsPath);
    fs::path host;
    bool link = false;
    if (!MapExisting(name.c_str(), host, link) || link)
        return std::nullopt;
    return ReadStoredItem(host, kSecurityItem);
}

BOOL SetFileSecurityA(LPCSTR name, DWORD information, const void* descriptor) {
    fs::path host;
    bool link = false;
    if (!MapExisting(name, host, link))
        return FALSE;
    if (!(information & DACL_SECURITY_INFORMATION))
        return TRUE;
    if (link)
        return Fail(ERROR_ACCESS_DENIED);
    const char* text = static_cast<const char*>(descriptor);
    if (!text || !IsDescriptorText(text))
        return Fail(ERROR_INVALID_SECURITY_DESCR);
    if (!WriteStoredItem(host, kSecurityItem, text))
        return Fail(Win32FromErrno(errno));
    return TRUE;
}

BOOL GetFileSecurityA(LPCSTR name, DWORD, void* descriptor, DWORD length, LPDWORD needed) {
    if (!needed)
        return Fail(ERROR_INVALID_PARAMETER);
    fs::path host;
    bool link = false;
    if (!MapExisting(name, host, link))
        return FALSE;
    const std::string text =
        (link ? std::nullopt : ReadStoredItem(host, kSecurityItem)).value_or(std::string(kNoAccessControl));
    *needed = static_cast<DWORD>(text.size() + 1);
    if (!descriptor || length < *needed)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(descriptor, text.c_str(), text.size() + 1);
    return TRUE;
}

} // namespace qp
