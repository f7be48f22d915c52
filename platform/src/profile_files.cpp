// The Win32 profile calls over ProfileText.
//
// Concurrency: every call takes a flock on a lock file kept under the machine root
// (sync/profile/<hash>.lock, so user folders get no litter): shared to read, exclusive for the
// whole read-modify-replace of a write, and the new text is written to a temporary name beside
// the file and renamed into place. A reader therefore never sees half a file and two writers,
// in threads or processes, never lose each other's update.
#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/profile.h"
#include "qp/runtime.h"

#include "runtime_internal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qp {
namespace {

namespace fs = std::filesystem;

// A bare name lives in the Windows folder; anything else is a path of the files layer.
fs::path ProfileHostPath(LPCSTR file) {
    std::string name = file && *file ? file : "WIN.INI"; // no file name: WIN.INI, as on Windows
    if (name.find('\\') == std::string::npos && name.find('/') == std::string::npos)
        name = WindowsDirectory() + "\\" + name;
    return MapPath(name);
}

// Holds an advisory flock for the life of the object, so a caller sets how long the file is
// guarded by the block it declares the lock in. The lock sits on a separate file because a write
// replaces the profile by rename: a lock on the profile itself would stay with the old inode, and
// a later opener would lock a different one.
class ProfileLock {
public:
    ProfileLock(const fs::path& host, bool exclusive) {
        fs::path folder = MachineRoot() / "sync" / "profile";
        std::error_code ec;
        fs::create_directories(folder, ec);
        // The path is normalised before hashing so that spellings such as "a/./b.ini" and
        // "a/b.ini" meet on one lock file. Two paths that happen to share a hash merely wait for
        // each other.
        std::string name = fmt("%016zx.lock", std::hash<std::string>{}(host.lexically_normal().string()));
        m_Fd = ::open((folder / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_Fd >= 0) {
            // A signal can break off the wait, so EINTR tries again; another error ends the loop.
            while (::flock(m_Fd, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
            }
        }
    }
    ~ProfileLock() {
        if (m_Fd >= 0)
            ::close(m_Fd); // releases the flock
    }
    // A copy would close the same descriptor a second time, so copying is ruled out.
    ProfileLock(const ProfileLock&) = delete;
    ProfileLock& operator=(const ProfileLock&) = delete;

private:
    // -1 means no lock file was opened, and the destructor then has nothing to close.
    int m_Fd = -1;
};

// Reads and parses the file; a missing file is an empty profile (`exists` false).
bool Load(const fs::path& host, ProfileText& profile, bool& exists) {
    std::string bytes;
    exists = false;
    // Only the two "not found" errors count as an empty profile. Other failures return false,
    // which keeps Modify from replacing a file whose contents it could not read. GetLastError must
    // be read before another call can change it.
    if (!ReadWholeHostFile(host, bytes)) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    exists = true;
    profile = ProfileText(bytes);
    return true;
}

// Copies a double-terminated list with the Windows truncation rule (size-2 when cut).
DWORD CopyList(const std::vector<std::string>& items, LPSTR buf, DWORD size) {
    if (!buf || size == 0)
        return 0;
    // Handled apart because size is unsigned: size - 2 below would wrap to a huge count.
    if (size == 1) {
        buf[0] = '\0';
        return 0;
    }
    std::string list;
    for (const std::string& item : items) {
        list += item;
        list += '\0';
    }
    // The extra 1 is the terminator that ends the whole list. For "a" and "bc" the list is 5
    // bytes, so size 6 fits and returns 5. With size 5 the cut copies 3 bytes ("a", NUL, "b"),
    // puts NULs at 3 and 4 and returns 3.
    if (list.size() + 1 <= size) {
        std::memcpy(buf, list.data(), list.size());
        buf[list.size()] = '\0';
        // An empty list has no item terminator of its own, so the second NUL is added here for
        // callers that look for two in a row.
        if (list.empty() && size >= 2)
            buf[1] = '\0';
        return static_cast<DWORD>(list.size() == 0 ? 0 : list.size());
    }
    std::memcpy(buf, list.data(), size - 2);
    buf[size - 2] = '\0';
    buf[size - 1] = '\0';
    return size - 2;
}

// Cuts the value to size - 1 characters, ends it with a NUL and returns the count without that
// NUL: "hello" into 4 bytes gives "hel" and 3.
DWORD CopyValue(std::string_view value, LPSTR buf, DWORD size) {
    if (!buf || size == 0)
        return 0;
    std::size_t n = value.size() < size - 1 ? value.size() : size - 1;
    std::memcpy(buf, value.data(), n);
    buf[n] = '\0';
    return static_cast<DWORD>(n);
}

// The one path for writes: lock, load, edit, replace. The edit works on the parsed profile in
// memory and returns false when it changed nothing, in which case the file is not rewritten and
// the call still succeeds. A missing file reaches the edit as an empty profile, so an edit can
// create it.
template <class Edit> BOOL Modify(LPCSTR file, Edit edit) {
    fs::path host = ProfileHostPath(file);
    if (host.empty())
        return FALSE;
    // Taken before the load and held until the function returns. If it were taken only around the
    // write, two writers could both start from the same old text and one change would be lost.
    ProfileLock lock(host, true);
    ProfileText profile;
    bool exists = false;
    if (!Load(host, profile, exists))
        return FALSE;
    // The read-only attribute has to be tested by hand, since a rename over a file depends on the
    // rights of its folder and not on the file's own mode.
    if (exists) {
        DWORD attributes = HostFileAttributes(host);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    if (!edit(profile))
        return TRUE; // nothing to change
    return WriteHostFileAtomic(host, profile.Bytes()) ? TRUE : FALSE;
}

} // namespace

// A null section lists the section names, a null key lists the keys of the section, and otherwise
// one value is copied. The default is used only when the key is absent: a key with nothing after
// "=" gives an empty string. A file that can't be loaded acts as an empty profile, since the
// result of Load is not used.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buf, DWORD size,
                               LPCSTR file) {
    if (!buf || size == 0)
        return 0;
    ProfileText profile;
    bool exists = false;
    fs::path host = ProfileHostPath(file);
    if (!host.empty()) {
        // The lock covers only the load; the copying below works on the parsed text in memory.
        ProfileLock lock(host, false);
        Load(host, profile, exists);
    }
    if (!section)
        return CopyList(profile.Sections(), buf, size);
    if (!key)
        return CopyList(profile.Keys(section), buf, size);
    if (auto value = profile.Get(section, key))
        return CopyValue(*value, buf, size);
    std::string_view fallback = defaultValue ? defaultValue : "";
    // Trailing blanks of the default are dropped, leading ones are kept.
    while (!fallback.empty() && (fallback.back() == ' ' || fallback.back() == '\t'))
        fallback.remove_suffix(1);
    return CopyValue(fallback, buf, size);
}

// Reads the value as text and converts its leading decimal digits. The default is returned when
// the key is missing or its text does not start with a number.
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR file) {
    char buf[256];
    // A marker passed as the default, so that a missing key can be told from one that is present
    // but empty.
    char none[] = "\x01";
    DWORD n = GetPrivateProfileStringA(section, key, none, buf, sizeof buf, file);
    if (n == 1 && buf[0] == '\x01')
        return static_cast<UINT>(defaultValue);
    const char* p = buf;
    while (*p == ' ' || *p == '\t')
        ++p;
    // A negative number gives 0 and not the default: "-5" returns 0, while "-x" returns the
    // default.
    if (*p == '-')
        return *(p + 1) >= '0' && *(p + 1) <= '9' ? 0u : static_cast<UINT>(defaultValue);
    if (*p == '+')
        ++p;
    if (*p < '0' || *p > '9')
        return static_cast<UINT>(defaultValue);
    // Conversion stops at the first character that is not a digit, so "12ab" gives 12. The
    // arithmetic is unsigned, so a number too large for UINT wraps round without an error.
    UINT value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = value * 10 + static_cast<UINT>(*p - '0');
    return value;
}

// Returns the non-blank lines of the section as a double-terminated list, under the truncation
// rule of CopyList. A null section gives an empty list.
DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR buf, DWORD size, LPCSTR file) {
    if (!buf || size == 0)
        return 0;
    ProfileText profile;
    bool exists = false;
    fs::path host = ProfileHostPath(file);
    if (!host.empty()) {
        ProfileLock lock(host, false);
        Load(host, profile, exists);
    }
    return CopyList(section ? profile.SectionLines(section) : std::vector<std::string>{}, buf, size);
}

DWORD GetPrivateProfileSectionNamesA(LPSTR buf, DWORD size, LPCSTR file) {
    return GetPrivateProfileStringA(nullptr, nullptr, nullptr, buf, size, file);
}

// Decodes the form that ProfileStructText writes: two hex digits for each byte, then two for a
// checksum. The caller's buffer is written only after length, digits and checksum have all passed.
BOOL GetPrivateProfileStructA(LPCSTR section, LPCSTR key, LPVOID data, UINT size, LPCSTR file) {
    if (!section || !key || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string value;
    {
        ProfileText profile;
        bool exists = false;
        fs::path host = ProfileHostPath(file);
        if (host.empty())
            return FALSE;
        ProfileLock lock(host, false);
        Load(host, profile, exists);
        auto found = profile.Get(section, key);
        if (!found) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
        value = *found;
    }
    // The length must match exactly: a 4-byte struct needs 8 digits plus 2 for the checksum, 10 in
    // all. The cast makes the multiplication run in size_t, where doubling a large UINT does not
    // wrap on a 64-bit build.
    if (value.size() != 2 * static_cast<std::size_t>(size) + 2) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    // One element more than the struct, for the checksum byte that ends up at bytes[size].
    std::vector<unsigned char> bytes(size + 1u);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        int hi = nibble(value[2 * i]), lo = nibble(value[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            SetLastError(ERROR_INVALID_DATA);
            return FALSE;
        }
        bytes[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    unsigned sum = 0;
    for (UINT i = 0; i < size; ++i)
        sum += bytes[i];
    if ((sum & 0xFF) != bytes[size]) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    std::memcpy(data, bytes.data(), size);
    return TRUE;
}

// Null arguments select the operation: a null key deletes the section, a null value deletes the
// key, and an empty value is still written, as "key=".
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
    if (!section) {
        if (!key && !value)
            return TRUE; // a flush request: nothing is cached
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Modify(file, [&](ProfileText& profile) {
        if (!key)
            return profile.DeleteSection(section); // nothing deleted: the file stays as it is
        if (!value)
            return profile.DeleteKey(section, key);
        profile.Set(section, key, value);
        return true;
    });
}

BOOL WritePrivateProfileSectionA(LPCSTR section, LPCSTR lines, LPCSTR file) {
    if (!section) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Modify(file, [&](ProfileText& profile) {
        if (!lines)
            return profile.DeleteSection(section);
        std::vector<std::string> list;
        // Each step skips one string and its NUL, and the empty string that ends the list stops
        // the loop. A list that is empty from the start clears the section but leaves its header.
        for (const char* p = lines; *p; p += std::strlen(p) + 1)
            list.emplace_back(p);
        profile.SetSectionLines(section, list);
        return true;
    });
}

// Writes upper-case hex followed by the low byte of the sum of all bytes. For 01 02 FF the sum is
// 0x102, so the text is "0102FF02".
std::string ProfileStructText(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string hex;
    hex.reserve(2 * size + 2);
    unsigned sum = 0;
    static const char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < size; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
        sum += bytes[i];
    }
    hex += digits[(sum >> 4) & 15];
    hex += digits[sum & 15];
    return hex;
}

// Null data passes a null value on, which deletes the key.
BOOL WritePrivateProfileStructA(LPCSTR section, LPCSTR key, LPCVOID data, UINT size, LPCSTR file) {
    if (!data)
        return WritePrivateProfileStringA(section, key, nullptr, file);
    return WritePrivateProfileStringA(section, key, ProfileStructText(data, size).c_str(), file);
}

// The edit runs while the exclusive lock is held. It must not call a profile function on the same
// file, because that opens the lock file again and would wait for a lock this thread already
// holds.
BOOL EditPrivateProfile(LPCSTR file, const std::function<bool(ProfileText&)>& edit) {
    return Modify(file, edit);
}

// The bare name "WIN.INI" makes ProfileHostPath look in the Windows folder.
DWORD GetProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buf, DWORD size) {
    return GetPrivateProfileStringA(section, key, defaultValue, buf, size, "WIN.INI");
}
UINT GetProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue) {
    return GetPrivateProfileIntA(section, key, defaultValue, "WIN.INI");
}
BOOL WriteProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value) {
    return WritePrivateProfileStringA(section, key, value, "WIN.INI");
}

// Returns nullopt for a missing key, so callers can tell it from an empty value, which the
// buffer-based calls can't show without a marker default.
std::optional<std::string> ReadProfileValue(std::string_view file, std::string_view section,
                                            std::string_view key) {
    std::string name(file);
    fs::path host = ProfileHostPath(name.c_str());
    if (host.empty())
        return std::nullopt;
    ProfileText profile;
    bool exists = false;
    ProfileLock lock(host, false);
    Load(host, profile, exists);
    return profile.Get(section, key);
}

bool WriteProfileValue(std::string_view file, std::string_view section, std::string_view key,
                       std::string_view value) {
    // A string_view need not end in a NUL, hence the copies. Their pointers are never null, so
    // this call can't turn into one of the delete operations.
    std::string f(file), s(section), k(key), v(value);
    return WritePrivateProfileStringA(s.c_str(), k.c_str(), v.c_str(), f.c_str()) != FALSE;
}

// Gives the keys as a vector, free of the buffer size and truncation of the Win32 call. An unknown
// section gives an empty vector.
std::vector<std::string> ProfileKeys(std::string_view file, std::string_view section) {
    std::string name(file);
    fs::path host = ProfileHostPath(name.c_str());
    if (host.empty())
        return {};
    ProfileText profile;
    bool exists = false;
    ProfileLock lock(host, false);
    Load(host, profile, exists);
    return profile.Keys(section);
}

} // namespace qp
