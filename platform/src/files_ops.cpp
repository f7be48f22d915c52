// Names and folders: attributes, folders, deletes, moves, copies, listings with Windows
// wildcards, temporary names, disk space, and the whole-file wrappers.
#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/registry.h"
#include "qp/runtime.h"
#include "qp/version.h"

#include "files_internal.h"
#include "host_descriptor.h"
#include "runtime_internal.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace qp {
namespace {

namespace fs = std::filesystem;

// A function-local static, built on first use. Both users, MoveFileExA and SetDelayedMoveHandler,
// hold g_delayedLock while they touch the returned reference. An empty handler means that delayed
// moves go to the registry queue.
DelayedMoveHandler& DelayedHandler() {
    static DelayedMoveHandler handler;
    return handler;
}
// Held just long enough to copy or replace the handler, never while the handler runs.
std::mutex g_delayedLock;

// The failure of a missing host path (2 or 3).
BOOL Missing(const fs::path& host) {
    // Returns FALSE so that a BOOL caller can end with `return Missing(host)`. GetFileAttributesA
    // calls it for the last error alone.
    SetLastError(MissingError(host));
    return FALSE;
}

// Follows symbolic links: a link to a folder counts as a folder. A dangling link or any other stat
// failure gives false.
bool IsDirectory(const fs::path& host) {
    struct stat st {};
    return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Looks at the name itself and not at what a link points to, so a dangling link still occupies its
// name. Creating or moving onto such a name is then refused as for an existing file.
bool LExists(const fs::path& host) {
    struct stat st {};
    return ::lstat(host.c_str(), &st) == 0;
}

// Decided by the stored attribute bits, not by the host's permission bits. A file without stored
// bits is not read-only.
bool ReadOnly(const fs::path& host) {
    DWORD bits = 0;
    return ReadStoredAttributes(host, bits) && (bits & FILE_ATTRIBUTE_READONLY);
}

// The "delete" checks of Windows: in use as a module or program (5), open without
// share-delete (32).
bool DeleteBlocked(const fs::path& host) {
    // True comes with the last error already set, so callers just return FALSE. A file that cannot
    // be probed counts as not blocked, which leaves the verdict to the host call that follows.
    ShareState state;
    if (!ProbeShareState(host, state))
        return false;
    // Tested before the share bytes, so a loaded module whose handles also deny deletion reports 5
    // and not 32.
    if (state.image) {
        SetLastError(ERROR_ACCESS_DENIED);
        return true;
    }
    if (state.denyDelete) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return true;
    }
    return false;
}

// FILETIME counts 100 ns ticks from 1601, and the constant is the number of seconds from there to
// 1970. Unix time 0 becomes 116444736000000000 ticks, and 250 ns add 2 ticks. A negative tv_sec
// wraps in the unsigned cast and the addition wraps it back, so dates between 1601 and 1970 come
// out right.
FILETIME ToFileTime(const statx_timestamp& t) {
    std::uint64_t v = (static_cast<std::uint64_t>(t.tv_sec) + 11644473600ull) * 10000000ull + t.tv_nsec / 100;
    return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// Describes the target of a link first and falls back to the link itself when the target cannot be
// reached, so a dangling link is still listed. False only when both calls fail; `data` is then
// untouched.
bool FillFindData(const fs::path& host, const std::string& ansiName, WIN32_FIND_DATAA& data) {
    struct statx sx {};
    if (::statx(AT_FDCWD, host.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0 &&
        ::statx(AT_FDCWD, host.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    std::memset(&data, 0, sizeof data);
    data.dwFileAttributes = HostFileAttributes(host);
    // Not every host file system records a birth time. The mask tells whether it was delivered;
    // the inode change time stands in otherwise.
    data.ftCreationTime = ToFileTime((sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime);
    data.ftLastAccessTime = ToFileTime(sx.stx_atime);
    data.ftLastWriteTime = ToFileTime(sx.stx_mtime);
    bool folder = S_ISDIR(sx.stx_mode);
    // Folders report size 0 whatever the host says. The size is split into halves: 5 GiB is
    // 0x140000000, giving high 1 and low 0x40000000.
    std::uint64_t size = folder ? 0 : sx.stx_size;
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size);
    // At most 259 bytes are copied, so the zero byte left by the memset above ends the name.
    std::size_t n = std::min<std::size_t>(ansiName.size(), MAX_PATH - 1);
    std::memcpy(data.cFileName, ansiName.data(), n);
    return true;
}

// The listing behind a find handle. FindFirstFileA fills `entries` once, and FindNextFileA walks
// them through `next`, so later changes to the folder do not show in a running search.
struct FindObject : KernelObject {
    std::vector<WIN32_FIND_DATAA> entries;
    std::size_t next = 0;
};

// Matches with '?' that may match nothing only where the rest of the pattern up to a dot or
// the end is '?'s and the name is at a dot or at its end. Memoised over (pattern, name)
// positions, so patterns full of '*' stay polynomial.
class Matcher {
public:
    // One memo cell for each pair of positions, the end positions included, hence the + 1 on both
    // lengths. -1 means not yet computed. Both texts are views and must outlive the matcher.
    Matcher(std::string_view p, std::string_view n)
        : m_P(p), m_N(n), m_Memo((p.size() + 1) * (n.size() + 1), -1) {}
    bool Match(std::size_t pi, std::size_t ni) {
        // Row `pi`, column `ni`: with a three-character name, (2, 1) is cell 2 * 4 + 1 = 9. The
        // reference stays valid through the recursion because the vector is never resized.
        signed char& memo = m_Memo[pi * (m_N.size() + 1) + ni];
        if (memo < 0)
            memo = Compute(pi, ni) ? 1 : 0;
        return memo == 1;
    }

private:
    // Decides whether the pattern from `pi` matches the whole rest of the name from `ni`. Each
    // recursive call moves `pi` forward, so the recursion ends and never asks for a cell that is
    // still being computed.
    bool Compute(std::size_t pi, std::size_t ni) {
        if (pi == m_P.size())
            return ni == m_N.size();
        char c = m_P[pi];
        if (c == '*') {
            // The star may take nothing, dots, or everything: `k` runs up to and including the end
            // of the name.
            for (std::size_t k = ni; k <= m_N.size(); ++k)
                if (Match(pi + 1, k))
                    return true;
            return false;
        }
        if (c == '?') {
            // The ordinary case comes first: '?' takes one character, which may be a dot.
            if (ni < m_N.size() && Match(pi + 1, ni + 1))
                return true;
            std::size_t q = pi;
            while (q < m_P.size() && m_P[q] == '?')
                ++q;
            bool atBoundary = ni == m_N.size() || m_N[ni] == '.';
            bool restBoundary = q == m_P.size() || m_P[q] == '.';
            return atBoundary && restBoundary && Match(q, ni);
        }
        // Literals compare without regard to case. The casts keep ANSI bytes above 0x7F from
        // turning negative where char is signed.
        return ni < m_N.size() &&
               FoldAnsiChar(static_cast<unsigned char>(c)) ==
                   FoldAnsiChar(static_cast<unsigned char>(m_N[ni])) &&
               Match(pi + 1, ni + 1);
    }
    std::string_view m_P, m_N;
    std::vector<signed char> m_Memo;
};

bool MatchFrom(std::string_view p, std::string_view n) {
    return Matcher(p, n).Match(0, 0);
}

} // namespace

// The order of the cases matters: "*.*" must be caught first, since matched literally it would
// demand a dot, while Windows lets it match every name.
bool WildcardMatch(std::string_view pattern, std::string_view name) {
    if (pattern == "*" || pattern == "*.*")
        return true;
    if (!pattern.empty() && pattern.back() == '.') {
        // "*." and "name.": names without a dot.
        if (name.find('.') != std::string_view::npos)
            return false;
        // Without its dot, "*." becomes "*" and matches "README", while "readme.txt" was already
        // refused above.
        pattern.remove_suffix(1);
        return MatchFrom(pattern, name);
    }
    // "setup.*" is first tried as "setup", which accepts a bare "SETUP". If that fails, the full
    // pattern below accepts "setup.exe".
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
        MatchFrom(pattern.substr(0, pattern.size() - 2), name))
        return true; // a trailing ".*" also matches names without an extension
    return MatchFrom(pattern, name);
}

// A failed mapping has set the last error itself. A mapped name without attributes gets 2 or 3
// from Missing, depending on whether its parent folder exists.
DWORD GetFileAttributesA(LPCSTR name) {
    fs::path host;
    if (!MapForOperation(name, host))
        return INVALID_FILE_ATTRIBUTES;
    DWORD attributes = HostFileAttributes(host);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        Missing(host);
    return attributes;
}

DWORD GetFileAttributesW(LPCWSTR name) {
    // Tested before u16len, which would have to read the text. The converted temporary string
    // lives until the end of the full return expression, so its c_str() is valid throughout the
    // call.
    if (!name) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    return GetFileAttributesA(Utf16ToAnsi(std::u16string_view(name, u16len(name))).c_str());
}

BOOL GetFileAttributesExA(LPCSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
    // Only the standard level is served, and this is checked before the name is looked at.
    if (level != GetFileExInfoStandard || !info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    fs::path host;
    if (!MapForOperation(name, host))
        return FALSE;
    WIN32_FIND_DATAA data;
    // Shares the statx work of the listings. The name is left empty because the structure filled
    // below has no field for one.
    if (!FillFindData(host, "", data))
        return Missing(host);
    auto* out = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
    out->dwFileAttributes = data.dwFileAttributes;
    out->ftCreationTime = data.ftCreationTime;
    out->ftLastAccessTime = data.ftLastAccessTime;
    out->ftLastWriteTime = data.ftLastWriteTime;
    out->nFileSizeHigh = data.nFileSizeHigh;
    out->nFileSizeLow = data.nFileSizeLow;
    return TRUE;
}

BOOL SetFileAttributesA(LPCSTR name, DWORD attributes) {
    fs::path host;
    if (!MapForOperation(name, host))
        return FALSE;
    if (!LExists(host))
        return Missing(host);
    // Other bits are dropped without an error. FILE_ATTRIBUTE_NORMAL (0x80) alone therefore leaves
    // 0, which clears all four; 0x81 leaves just read-only.
    DWORD kept = attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                               FILE_ATTRIBUTE_ARCHIVE);
    if (!WriteStoredAttributes(host, kept)) {
        SetLastError(Win32FromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES security) {
    fs::path host;
    if (!MapForOperation(name, host))
        return FALSE;
    // Comes before the parent check and covers files and dangling links as well as folders:
    // whatever holds the name gives ERROR_ALREADY_EXISTS.
    if (LExists(host)) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (!IsDirectory(host.parent_path())) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // Checked before mkdir, so a malformed descriptor leaves nothing on disk.
    if (!AcceptableSecurity(security)) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    // Can still fail on an existing name when another process creates it after the check above;
    // the errno then decides the error.
    if (::mkdir(host.c_str(), 0755) != 0) {
        SetLastError(Win32FromErrno(errno, true));
        return FALSE;
    }
    if (!StoreSecurity(host, security)) {
        // A folder without the access list its maker asked for is not made.
        const DWORD error = Win32FromErrno(errno, true);
        ::rmdir(host.c_str());
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES security) {
    if (!name) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    return CreateDirectoryA(Utf16ToAnsi(std::u16string_view(name, u16len(name))).c_str(), security);
}

BOOL RemoveDirectoryA(LPCSTR name) {
    fs::path host;
    if (!MapForOperation(name, host))
        return FALSE;
    struct stat st {};
    // lstat, so a symbolic link to a folder is not itself a folder here and ends in
    // ERROR_DIRECTORY.
    if (::lstat(host.c_str(), &st) != 0)
        return Missing(host);
    if (!S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    if (ReadOnly(host)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    RemoveStoreSideFiles(host);
    if (::rmdir(host.c_str()) != 0) {
        // POSIX lets rmdir report a folder that still has entries with either of the two codes.
        SetLastError(errno == EEXIST || errno == ENOTEMPTY ? ERROR_DIR_NOT_EMPTY
                                                           : Win32FromErrno(errno, true));
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileA(LPCSTR name) {
    fs::path host;
    if (!MapForOperation(name, host))
        return FALSE;
    struct stat st {};
    // lstat matches unlink, which removes a link and not its target. A dangling link can thus be
    // found and deleted.
    if (::lstat(host.c_str(), &st) != 0)
        return Missing(host);
    // Folders and read-only files both give 5. The host would not stop the second case, because
    // unlink knows nothing of the stored bit.
    if (S_ISDIR(st.st_mode) || ReadOnly(host)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (DeleteBlocked(host))
        return FALSE;
    if (::unlink(host.c_str()) != 0) {
        SetLastError(Win32FromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR name) {
    if (!name) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    return DeleteFileA(Utf16ToAnsi(std::u16string_view(name, u16len(name))).c_str());
}

namespace {

// Content, stored attributes and the last-write time.
bool CopyHost(const fs::path& from, const fs::path& to) {
    // The source is read completely before the target is opened, so an unreadable source leaves an
    // existing target as it was.
    std::string contents;
    if (!ReadWholeHostFile(from, contents))
        return false;
    // Goes through the layer's own CreateFileA, so the target is opened under the share rules,
    // with no sharing granted. Windows refuses CREATE_ALWAYS on an existing hidden or system file
    // unless the call names these bits; the final attributes are written further down.
    HANDLE out = CreateFileA(ToWindowsPath(to).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok =
        WriteFile(out, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr) != FALSE;
    CloseHandle(out);
    if (!ok)
        return false;
    DWORD bits = 0;
    // The copy always carries the archive bit: stored bits 0x01 become 0x21, and a source without
    // stored bits gives 0x20. The source's bits also replace the hidden and system bits named at
    // the opening.
    WriteStoredAttributes(to, ReadStoredAttributes(from, bits) ? bits | FILE_ATTRIBUTE_ARCHIVE
                                                               : FILE_ATTRIBUTE_ARCHIVE);
    struct stat st {};
    if (::stat(from.c_str(), &st) == 0) {
        // Set last, after the handle is closed, because writing the contents moves the last-write
        // time. The result is not part of the copy's success.
        timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, to.c_str(), times, 0);
    }
    return true;
}

BOOL Move(LPCSTR from, LPCSTR to, DWORD flags) {
    fs::path src, dst;
    if (!MapForOperation(from, src))
        return FALSE;
    // Comes before the test of `to`, so a missing source reports 2 or 3 even when the target is
    // null.
    if (!LExists(src))
        return Missing(src);
    if (!to) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!MapForOperation(to, dst))
        return FALSE;
    if (!IsDirectory(dst.parent_path())) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // Only files have share bytes to probe here; folders go straight on to the rename.
    if (!IsDirectory(src) && DeleteBlocked(src))
        return FALSE;
    bool sameFile = src == dst; // a change of case only: case resolution found the source
    if (sameFile) {
        // Rebuilds the target with the spelling the caller asked for. With "readme.txt" on disk
        // and "README.TXT" wanted, both names map to "readme.txt"; the text after the last
        // backslash restores "README.TXT" as the new name.
        fs::path wanted =
            dst.parent_path() /
            AnsiToUtf8(NormalizeWindowsPath(to).substr(NormalizeWindowsPath(to).rfind('\\') + 1));
        // The same spelling too: the file is already where it should be, which counts as success.
        if (wanted == src)
            return TRUE;
        dst = wanted;
    }
    // A change of case replaces nothing, so it takes the other branch of the rename below whatever
    // the flags say.
    bool replace = (flags & MOVEFILE_REPLACE_EXISTING) && !sameFile;
    if (LExists(dst) && !sameFile) {
        if (!replace) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
        // Even with replacement asked for, a folder or a read-only file is not replaced. The plain
        // rename would not notice the stored read-only bit.
        if (IsDirectory(dst) || ReadOnly(dst)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (DeleteBlocked(dst))
            return FALSE;
    }
    // Plain rename swaps the target in one step. RENAME_NOREPLACE makes the kernel refuse a target
    // that appeared after the check above, which a plain rename would silently overwrite.
    int rc = replace
                 ? ::rename(src.c_str(), dst.c_str())
                 : ::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), sameFile ? 0 : RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL && !replace) {
        // No RENAME_NOREPLACE on this file system: link then unlink keeps the refusal.
        rc = ::link(src.c_str(), dst.c_str());
        if (rc == 0)
            ::unlink(src.c_str());
    }
    if (rc == 0)
        return TRUE;
    // Reached by both the refused rename and the refused link, so a target that appears late gives
    // the same error as one found early.
    if (errno == EEXIST) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    // A rename cannot cross host file systems. Files may be copied instead when the flags allow
    // it; a folder falls through to the general error.
    if (errno == EXDEV && !IsDirectory(src)) {
        if (!(flags & MOVEFILE_COPY_ALLOWED)) {
            SetLastError(ERROR_NOT_SAME_DEVICE);
            return FALSE;
        }
        // The source is unlinked only after the copy has succeeded, so a failed copy never costs
        // the original.
        if (!CopyHost(src, dst))
            return FALSE;
        ::unlink(src.c_str());
        return TRUE;
    }
    SetLastError(Win32FromErrno(errno));
    return FALSE;
}

} // namespace

namespace {

// The NT family keeps the operations for the next start in Session Manager's
// PendingFileRenameOperations (REG_MULTI_SZ): pairs of "\\??\\<source>" and "" for a delete, or
// "\\??\\<target>" ("!" first when an existing target may be replaced). The restart runs them.
BOOL QueuePendingRename(const char* from, const char* to, DWORD flags) {
    const char* key = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
    const char* name = "PendingFileRenameOperations";
    std::string source = NormalizeWindowsPath(from);
    if (source.empty())
        return FALSE;
    std::string target;
    // A null or empty target leaves `target` empty, which is the form of a delete.
    if (to && *to) {
        target = NormalizeWindowsPath(to);
        if (target.empty())
            return FALSE;
        target = ((flags & MOVEFILE_REPLACE_EXISTING) ? "!\\??\\" : "\\??\\") + target;
    }
    RegValue current;
    std::vector<BYTE> list;
    // A missing value, or one of another type, starts an empty list.
    if (RegReadValue(HKEY_LOCAL_MACHINE, key, name, current) && current.type == REG_MULTI_SZ) {
        // Every entry ends with its terminator and the list with one more; an empty entry (the
        // target of a delete) is just a terminator, so only the list's own one comes off.
        list = current.data;
        // A list ending in a delete has three zero bytes: the source's terminator, the empty
        // target and the list's end. Dropping more than one would lose the empty target and pair
        // each later source with the wrong text.
        if (!list.empty() && list.back() == 0)
            list.pop_back();
    }
    // Source before target: readers of the value take the strings two at a time, so both are added
    // even when the target is empty.
    for (const std::string& item : {"\\??\\" + source, target}) {
        list.insert(list.end(), item.begin(), item.end());
        list.push_back(0);
    }
    list.push_back(0);
    HKEY session = nullptr;
    // Opens the key, or creates it when it does not exist yet.
    LONG rc =
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &session, nullptr);
    if (rc == ERROR_SUCCESS) {
        rc = RegSetValueExA(session, name, 0, REG_MULTI_SZ, list.data(), static_cast<DWORD>(list.size()));
        RegCloseKey(session);
    }
    if (rc != ERROR_SUCCESS) {
        // Registry calls return their error instead of setting the last error, so it is passed on
        // here.
        SetLastError(static_cast<DWORD>(rc));
        return FALSE;
    }
    return TRUE;
}

} // namespace

// MoveFile may move a file to another volume (not a folder), as MoveFileEx does with COPY_ALLOWED.
BOOL MoveFileA(LPCSTR from, LPCSTR to) {
    // No MOVEFILE_REPLACE_EXISTING: an existing target fails with ERROR_ALREADY_EXISTS.
    return Move(from, to, MOVEFILE_COPY_ALLOWED);
}

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
        if (IsWin9x()) {
            SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
            return FALSE;
        }
        // A copy taken under the lock and called outside it, so the handler may take its time or
        // even install another handler without a deadlock.
        DelayedMoveHandler handler;
        {
            std::lock_guard guard(g_delayedLock);
            handler = DelayedHandler();
        }
        if (!from) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // An installed handler takes the place of the registry queue; the operation is not put in
        // both.
        if (handler)
            return handler(from, to, flags);
        return QueuePendingRename(from, to, flags);
    }
    if (!to) {
        // A null target deletes (the immediate form of the restart-time delete).
        return DeleteFileA(from);
    }
    return Move(from, to,
                flags & (MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH));
}

// Installing an empty handler brings the registry queue back. Calls already under way finish with
// the copy they took.
void SetDelayedMoveHandler(DelayedMoveHandler handler) {
    std::lock_guard guard(g_delayedLock);
    DelayedHandler() = std::move(handler);
}

BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists) {
    fs::path src, dst;
    if (!MapForOperation(from, src))
        return FALSE;
    struct stat st {};
    // stat follows links: a link is copied as the file it points to, and a dangling one counts as
    // missing.
    if (::stat(src.c_str(), &st) != 0)
        return Missing(src);
    if (S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!to || !MapForOperation(to, dst))
        return FALSE;
    if (LExists(dst)) {
        // CopyFile reports ERROR_FILE_EXISTS (80) here, where Move gives ERROR_ALREADY_EXISTS
        // (183) for an occupied target.
        if (failIfExists) {
            SetLastError(ERROR_FILE_EXISTS);
            return FALSE;
        }
        if (ReadOnly(dst) || IsDirectory(dst)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    } else if (!IsDirectory(dst.parent_path())) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // The source is read as Windows opens it (shared for reading and writing), so a source held
    // open for writing by another handle that allows readers still copies.
    HANDLE in = CreateFileA(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
    if (in == INVALID_HANDLE_VALUE)
        return FALSE;
    // The handle was only a check of access and sharing, with CreateFileA setting the error. The
    // contents are read through the host path in CopyHost.
    CloseHandle(in);
    return CopyHost(src, dst) ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------------------------
// Listing.

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
    if (!pattern || !*pattern || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    ParsedPath parsed;
    DWORD error = ERROR_SUCCESS;
    // A device name can parse without an error, which leaves `error` at 0; such a pattern gets
    // ERROR_INVALID_NAME.
    if (!ParseWindowsPath(pattern, parsed, error, true) || parsed.kind == ParsedPath::Device) {
        SetLastError(error ? error : ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    std::string last;
    if (parsed.trailingSeparator || parsed.components.empty()) {
        last = "*"; // "C:\dir\" lists the folder; Windows gives 2 for it, the Parts never ask
    } else {
        // Split into what to match and where: "C:\dir\*.txt" leaves "*.txt" here and "C:\dir" in
        // `parsed`, which is then mapped as the folder.
        last = parsed.components.back();
        parsed.components.pop_back();
    }
    bool wildcard = last.find_first_of("*?") != std::string::npos;
    fs::path folder;
    if (!MapParsed(parsed, folder, error)) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    if (!IsDirectory(folder)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Asked after the last component came off, so "C:\*" counts as the root. A root lists no "."
    // or "..".
    bool atRoot = parsed.components.empty();
    struct Named {
        std::string key;
        std::string host;
        std::string ansi;
    };
    // Names are gathered and sorted before any details are read, since readdir promises no order.
    std::vector<Named> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* d = ::readdir(dir)) {
            std::string host = d->d_name;
            if (IsStoreSideFile(host))
                continue;
            if ((host == "." || host == "..") && atRoot)
                continue;
            std::string ansi = Utf8ToAnsi(host);
            // cFileName holds 259 bytes and a terminator. A cut name would not open the file, so a
            // longer one is left out.
            if (ansi.size() >= MAX_PATH)
                continue;
            // A plain name is compared as a whole without regard to case; the special rules for
            // dots apply only to patterns.
            bool matches = wildcard ? WildcardMatch(last, ansi) : EqualNoCase(last, ansi);
            if (!matches)
                continue;
            // These control characters sort "." and then ".." ahead of ordinary names, which sort
            // by their folded text.
            std::string key = host == "."    ? std::string("\x01")
                              : host == ".." ? std::string("\x02")
                                             : FoldUtf8(host);
            names.push_back(Named{key, host, ansi});
        }
        ::closedir(dir);
    }
    // The host spelling breaks ties, so "a" and "A" in one host folder come in a fixed order.
    std::sort(names.begin(), names.end(), [](const Named& a, const Named& b) {
        return a.key != b.key ? a.key < b.key : a.host < b.host;
    });
    auto find = std::make_shared<FindObject>();
    for (const Named& n : names) {
        WIN32_FIND_DATAA entry;
        // An entry deleted since readdir fails here and is skipped. The details for "." and ".."
        // come from the folder and its parent.
        if (FillFindData(n.host == "."    ? folder
                         : n.host == ".." ? folder.parent_path()
                                          : folder / n.host,
                         n.ansi, entry))
            find->entries.push_back(entry);
    }
    if (find->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *data = find->entries[0];
    // Entry 0 has just been handed to the caller, so FindNextFileA starts with the second.
    find->next = 1;
    HANDLE h = InsertHandle(find);
    // Callers of FindFirstFile test for INVALID_HANDLE_VALUE, so a null handle is turned into it.
    return h ? h : INVALID_HANDLE_VALUE;
}

BOOL FindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA data) {
    auto find = LookupHandleAs<FindObject>(handle);
    if (!find) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // `next` stays put at the end, so further calls keep giving ERROR_NO_MORE_FILES.
    if (find->next >= find->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *data = find->entries[find->next++];
    return TRUE;
}

BOOL FindClose(HANDLE handle) {
    // The type is checked first, so a handle of another kind is refused and stays open.
    if (!LookupHandleAs<FindObject>(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(handle);
}

// Returns names in FindFirstFileA's order, without "." and "..". A failed search and one without
// matches both give an empty list. An empty folder text gets no separator, so the pattern is then
// taken relative to the current folder.
std::vector<std::string> ListFolder(std::string_view windowsFolder, std::string_view pattern) {
    std::vector<std::string> names;
    std::string full(windowsFolder);
    if (!full.empty() && full.back() != '\\' && full.back() != '/')
        full += '\\';
    full += pattern;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(full.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    // The search has already delivered its first entry in `data`, hence the test at the end.
    do {
        if (std::strcmp(data.cFileName, ".") && std::strcmp(data.cFileName, ".."))
            names.emplace_back(data.cFileName);
    } while (FindNextFileA(h, &data));
    FindClose(h);
    return names;
}

// ---------------------------------------------------------------------------------------------
// Temporary names, disk space, drive types.

UINT GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR buf) {
    if (!path || !buf) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string folder = path;
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/')
        folder += '\\';
    std::string pre = prefix ? std::string(prefix).substr(0, 3) : std::string();
    // A number given by the caller just builds the name: no file is made and the folder is not
    // checked. 0x1A2B3 is cut to 16 bits and gives "A2B3.TMP".
    if (unique != 0) {
        std::string name = folder + pre + fmt("%X.TMP", unique & 0xFFFF);
        std::memcpy(buf, name.c_str(), std::min<std::size_t>(name.size() + 1, MAX_PATH));
        return unique & 0xFFFF;
    }
    fs::path host;
    if (!MapForOperation(folder.c_str(), host))
        return 0;
    if (!IsDirectory(host)) {
        SetLastError(ERROR_DIRECTORY);
        return 0;
    }
    // Shared by all threads of the process. Starting from the process id makes processes begin at
    // different numbers and so collide less often.
    static std::atomic<unsigned> counter{static_cast<unsigned>(::getpid() * 2654435761u)};
    for (int attempt = 0; attempt < 65535; ++attempt) {
        unsigned number = (counter++ & 0xFFFF);
        // 0 is the failure result, so it cannot serve as a number.
        if (number == 0)
            continue;
        std::string name = folder + pre + fmt("%X.TMP", number);
        // CREATE_NEW claims the name in one step, so two callers cannot get the same one. The
        // empty file stays behind to keep the name reserved.
        HANDLE h =
            CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            std::memcpy(buf, name.c_str(), std::min<std::size_t>(name.size() + 1, MAX_PATH));
            SetLastError(ERROR_SUCCESS);
            return number;
        }
        // Only a name already taken is worth another try; an error such as a refused folder would
        // repeat for each number.
        if (GetLastError() != ERROR_FILE_EXISTS)
            return 0;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

namespace {
// The drive letter a text names (for [Drives] overrides), or 0.
char DriveOf(LPCSTR text) {
    // Normalising first gives a relative text the drive it resolves to. A UNC text has a backslash
    // as its second character and yields 0.
    std::string full = NormalizeWindowsPath(text ? text : CurrentDirectory().c_str());
    return full.size() >= 2 && full[1] == ':' ? full[0] : 0;
}
} // namespace

BOOL GetDiskFreeSpaceExA(LPCSTR directory, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree) {
    std::string text = directory ? directory : CurrentDirectory();
    fs::path host;
    if (!MapForOperation(text.c_str(), host))
        return FALSE;
    struct statvfs sv {};
    if (::statvfs(host.c_str(), &sv) != 0)
        return Missing(host);
    // f_bavail leaves out blocks reserved for the superuser. Both counts are in units of f_frsize
    // and are widened to 64 bits before the multiplication.
    std::uint64_t freeBytes = static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize;
    std::uint64_t totalBytes = static_cast<std::uint64_t>(sv.f_blocks) * sv.f_frsize;
    if (char letter = DriveOf(text.c_str())) {
        // For drive C the setting is "CFreeBytes". Base 0 in strtoull accepts decimal as well as
        // 0x numbers.
        std::string fixed = MachineSetting("Drives", std::string(1, letter) + "FreeBytes");
        if (!fixed.empty()) {
            freeBytes = std::strtoull(fixed.c_str(), nullptr, 0);
            // Free space must not exceed the total: 10 GB set on a 5 GB disk raises the total to
            // 10 GB.
            totalBytes = std::max(totalBytes, freeBytes);
        }
    }
    if (freeToCaller)
        freeToCaller->QuadPart = freeBytes;
    if (total)
        total->QuadPart = totalBytes;
    if (totalFree)
        totalFree->QuadPart = freeBytes;
    return TRUE;
}

BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector, LPDWORD freeClusters,
                       LPDWORD totalClusters) {
    ULARGE_INTEGER freeBytes{}, totalBytes{};
    if (!GetDiskFreeSpaceExA(root, &freeBytes, &totalBytes, nullptr))
        return FALSE;
    // Must equal the 8 sectors of 512 bytes reported below, because callers multiply the values
    // back together. 1 GiB free gives 262144 clusters.
    constexpr std::uint64_t cluster = 4096;
    // Counts beyond 32 bits stop at the largest DWORD instead of wrapping; with this cluster size
    // that is reached at about 16 TiB.
    auto clamp = [](std::uint64_t v) { return static_cast<DWORD>(std::min<std::uint64_t>(v, 0xFFFFFFFFu)); };
    if (sectorsPerCluster)
        *sectorsPerCluster = 8;
    if (bytesPerSector)
        *bytesPerSector = 512;
    if (freeClusters)
        *freeClusters = clamp(freeBytes.QuadPart / cluster);
    if (totalClusters)
        *totalClusters = clamp(totalBytes.QuadPart / cluster);
    return TRUE;
}

UINT GetDriveTypeA(LPCSTR root) {
    std::string text = root ? root : CurrentDirectory();
    // Judged by the text alone: two leading backslashes mean remote, and no server is asked.
    if (text.rfind("\\\\", 0) == 0)
        return DRIVE_REMOTE;
    // Only the letter counts; the rest of the path is not checked. A letter with no folder behind
    // it has no root.
    if (text.size() >= 2 && text[1] == ':')
        return DriveFolder(text[0]).empty() ? DRIVE_NO_ROOT_DIR : DRIVE_FIXED;
    return DRIVE_NO_ROOT_DIR;
}

// ---------------------------------------------------------------------------------------------
// Whole-file wrappers.

bool ReadWholeHostFile(const fs::path& host, std::string& contents) {
    // Reads until end of file without asking for the size first, so a file that grows meanwhile is
    // no problem. `contents` keeps its old value when the open fails.
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(errno == ENOENT ? MissingError(host) : Win32FromErrno(errno));
        return false;
    }
    contents.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Mapped before close, which may change errno.
            SetLastError(Win32FromErrno(errno));
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        contents.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

namespace {

bool FailWith(DWORD error) {
    SetLastError(error);
    return false;
}
// Call it directly after the failed host call, before anything else can change errno. Always
// false, so it can end an || chain.
bool FailFromErrno() {
    return FailWith(Win32FromErrno(errno));
}

// The temporary name beside a target; removed again unless it has been renamed into place.
class TemporaryName {
public:
    // Placed in the target's folder because rename and link work only within one file system. The
    // process id and the counter keep writers apart, as in ".data.bin.1234.0.tmp".
    explicit TemporaryName(const fs::path& target) {
        static std::atomic<unsigned> counter{0};
        m_Path = target.parent_path() /
                 fmt(".%s.%d.%u.tmp", target.filename().c_str(), static_cast<int>(::getpid()), counter++);
    }
    // Runs on early returns too, so a failed write leaves no temporary file. After a link it
    // removes the second name only.
    ~TemporaryName() {
        if (!m_Released)
            ::unlink(m_Path.c_str());
    }
    // A copy would unlink the same name a second time.
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    const fs::path& Path() const { return m_Path; }
    // The name is no longer ours to remove: renamed into place, or never created.
    void Release() { m_Released = true; }

private:
    fs::path m_Path;
    bool m_Released = false;
};

// write may take only part of the data, so the loop continues from `done`. Empty contents succeed
// without a call.
bool WriteAll(int fd, std::string_view contents) {
    std::size_t done = 0;
    while (done < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return FailFromErrno();
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// fsync of a file or folder; EINVAL is a file system that keeps nothing to sync (a pipe-backed
// or memory file system), which is durable as far as it can be.
bool Sync(int fd) {
    return ::fsync(fd) == 0 || errno == EINVAL || FailFromErrno();
}

// A rename lasts a crash only once the folder's entry is on disk.
bool SyncFolder(const fs::path& folder) {
    // An empty parent comes from a relative name without a folder and means the current one.
    Descriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0)
        return FailFromErrno();
    return Sync(dir.Get()) && (dir.Close() || FailFromErrno());
}

// Puts the synced temporary file at the target: over it, or only where there is none (a hard
// link fails on an existing name, where a rename would replace it).
bool MoveIntoPlace(TemporaryName& temp, const fs::path& host, AtomicWrite mode) {
    if (mode == AtomicWrite::CreateOnly) {
        if (::link(temp.Path().c_str(), host.c_str()) != 0)
            return errno == EEXIST ? FailWith(ERROR_FILE_EXISTS) : FailFromErrno();
        return true; // the temporary name goes; the linked one stays
    }
    if (::rename(temp.Path().c_str(), host.c_str()) != 0)
        return FailFromErrno();
    // After the rename this name no longer belongs to the object, so the destructor must leave it
    // alone.
    temp.Release();
    return true;
}

} // namespace

bool WriteHostFileAtomic(const fs::path& host, std::string_view contents, AtomicWrite mode, AtomicSync sync) {
    const bool durable = sync == AtomicSync::Durable;
    struct stat st {};
    // An existing file's mode bits are asked for again, since the new contents arrive in a new
    // inode; a new file asks for 0644.
    const mode_t permissions = ::stat(host.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    TemporaryName temp(host);
    {
        // O_EXCL refuses a name that already exists instead of writing into it. The inner block
        // ends the descriptor's life before the file is moved into place.
        Descriptor file(::open(temp.Path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions));
        if (file.Get() < 0) {
            // Nothing was created, so the destructor must not unlink a file that someone else has
            // under this name.
            temp.Release();
            return errno == ENOENT ? FailWith(ERROR_PATH_NOT_FOUND) : FailFromErrno();
        }
        // The data is synced before the rename; otherwise a crash could leave the target's name on
        // unfinished contents. Close is checked too, because some file systems report a write
        // error only there.
        if (!WriteAll(file.Get(), contents) || (durable && !Sync(file.Get())) ||
            !(file.Close() || FailFromErrno()))
            return false;
    }
    // The store's items travel with the inode: carry them over to the new one.
    for (const StoredItem* item : kStoredItems)
        if (const auto value = ReadStoredItem(host, *item);
            value && !WriteStoredItem(temp.Path(), *item, *value))
            return FailFromErrno();
    // When only the folder sync fails, the result is false although the target already has the new
    // contents.
    return MoveIntoPlace(temp, host, mode) && (!durable || SyncFolder(host.parent_path()));
}

bool ReadWholeFile(std::string_view windowsPath, std::string& contents) {
    // A string_view need not end in a zero byte, which the mapping call relies on.
    std::string name(windowsPath);
    fs::path host;
    if (!MapForOperation(name.c_str(), host))
        return false;
    // Opening a folder for reading succeeds on Linux and only the read fails, so folders are
    // turned away here with 5.
    if (IsDirectory(host)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return ReadWholeHostFile(host, contents);
}

bool WriteFileAtomic(std::string_view windowsPath, std::string_view contents, AtomicWrite mode) {
    std::string name(windowsPath);
    fs::path host;
    if (!MapForOperation(name.c_str(), host))
        return false;
    if (!IsDirectory(host.parent_path())) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    // Checked here because WriteHostFileAtomic does not look at the stored bit, and its rename
    // would replace a read-only file.
    if (ReadOnly(host)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return WriteHostFileAtomic(host, contents, mode);
}

} // namespace qp
