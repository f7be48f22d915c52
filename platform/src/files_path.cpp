// Path mapping: Windows path texts -> host paths under the machine root, and back.
//
// Mapping is two steps. NormalizeWindowsPath makes the text absolute and lexical (the Windows
// rules of GetFullPathName: drive, UNC or current folder applied, "." and ".." folded without
// climbing above the root, trailing dots and blanks stripped). MapPath then finds the host base
// folder (drive folder or share) and resolves every component without regard to case: the
// spelling given first (the common case costs one stat), else a folder scan with case folding,
// kept in a small cache keyed by the folder's change time.
#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/runtime.h"
#include "qp/trace.h"
#include "qp/version.h"

#include "files_internal.h"
#include "machine_internal.h"
#include "runtime_internal.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace qp {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Current folder (Windows text).

std::mutex g_cwdLock;
std::string g_cwd; // empty: not yet initialised
// Once the text is cleared, the next Cwd() call works out the first value again instead of keeping
// a folder that belonged to the earlier state.
const ResetOnSwitch resetCwd([] {
    std::lock_guard guard(g_cwdLock);
    g_cwd.clear();
});

// Tries three sources in order: a non-empty environment variable, then the host's current folder
// if it lies on a mapped drive, then the root of C.
std::string InitialCurrentDirectory() {
    if (const char* env = std::getenv("QP_CURRENT_DIRECTORY"); env && *env)
        return env;
    std::error_code ec;
    fs::path host = fs::current_path(ec);
    if (!ec) {
        std::string windows = ToWindowsPath(host);
        // ToWindowsPath hands back host text when nothing maps, and a share path for folders under
        // "net". Neither has a colon as its second character, so "/home/x" and "\\srv\data" both
        // fall through to the default.
        if (windows.size() >= 2 && windows[1] == ':')
            return windows;
    }
    return "C:\\";
}

std::string Cwd() {
    {
        std::lock_guard guard(g_cwdLock);
        if (!g_cwd.empty())
            return g_cwd;
    }
    // Outside the lock: finding the first value may seed the machine, which resets this cache.
    std::string initial = InitialCurrentDirectory();
    std::lock_guard guard(g_cwdLock);
    // Another thread may have set the folder while the lock was released. Its value wins, so a
    // SetCurrentDirectoryA made in that gap is not overwritten by the initial value.
    if (g_cwd.empty())
        g_cwd = initial;
    return g_cwd;
}

// ---------------------------------------------------------------------------------------------
// Case-insensitive lookup cache: folder -> (change time, folded name -> host name).

struct FolderEntry {
    // Change time of the folder when it was last scanned. A new entry holds zero here and an empty
    // map, and the empty map alone is enough to force the first scan.
    timespec mtime{};
    // Maps the case-folded name to the spelling on the host. Only the first of several names that
    // fold alike is stored.
    std::map<std::string, std::string> byFolded;
    std::set<std::string> ambiguous; // folded keys that more than one host name shares
};
// Guards g_caseCache and every entry in it. FindNoCaseLocked takes it itself, so callers must not
// already hold it.
std::mutex g_caseLock;
std::map<std::string, FolderEntry> g_caseCache;
const ResetOnSwitch resetCaseCache([] {
    std::lock_guard guard(g_caseLock);
    g_caseCache.clear();
});

// The host spelling of `name` inside `folder`, or empty when none matches.
std::string FindNoCaseLocked(const fs::path& folder, const std::string& name, bool& ambiguous);

// Names that differ only by case: the first in sorted order is used, and a trace says so
// (emitted outside the cache lock, since the trace sink may itself write a file).
std::string FindNoCase(const fs::path& folder, const std::string& name) {
    bool ambiguous = false;
    std::string found = FindNoCaseLocked(folder, name, ambiguous);
    if (ambiguous)
        TraceFormat(TraceChannel::Platform,
                    "files: \"%s\" matches several names in %s that differ by case; \"%s\" is used",
                    name.c_str(), folder.c_str(), found.c_str());
    return found;
}

std::string FindNoCaseLocked(const fs::path& folder, const std::string& name, bool& ambiguous) {
    // The change time is read before the scan. If the folder changes while it is being read, the
    // entry keeps the older time, and the next lookup sees a difference and scans again.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    std::string key = FoldUtf8(name);
    std::lock_guard guard(g_caseLock);
    FolderEntry& entry = g_caseCache[folder.string()];
    // Both parts of the time are compared, so two changes within one second can still be told
    // apart. An empty map also counts as stale, so an empty folder, or one that could not be
    // opened, is read again on each lookup.
    if (entry.mtime.tv_sec != st.st_mtim.tv_sec || entry.mtime.tv_nsec != st.st_mtim.tv_nsec ||
        entry.byFolded.empty()) {
        entry.byFolded.clear();
        entry.ambiguous.clear();
        entry.mtime = st.st_mtim;
        if (DIR* dir = ::opendir(folder.c_str())) {
            // Sorted scan: the first name in order wins among names that differ only by case.
            std::vector<std::string> names;
            while (dirent* d = ::readdir(dir))
                if (std::strcmp(d->d_name, ".") && std::strcmp(d->d_name, ".."))
                    names.emplace_back(d->d_name);
            ::closedir(dir);
            // readdir gives no fixed order, so sorting is what makes the choice repeatable. With
            // "Readme" and "README" in one folder, "README" sorts first because upper-case letters
            // have lower byte values, and it becomes the stored spelling.
            std::sort(names.begin(), names.end());
            for (const std::string& n : names) {
                std::string folded = FoldUtf8(n);
                // emplace leaves an existing key alone, so the first name stays and a later one
                // only marks the key as ambiguous.
                if (!entry.byFolded.emplace(folded, n).second)
                    entry.ambiguous.insert(folded);
            }
        }
        // Bounds the cache by dropping everything at once rather than tracking use. The fresh
        // entry is copied out first because clear() destroys the object that `entry` refers to.
        if (g_caseCache.size() > 4096) {
            FolderEntry keep = entry;
            g_caseCache.clear();
            g_caseCache[folder.string()] = keep;
        }
    }
    // Looked up again because `entry` dangles if the cache was cleared just above.
    FolderEntry& current = g_caseCache[folder.string()];
    auto it = current.byFolded.find(key);
    if (it == current.byFolded.end())
        return {};
    ambiguous = current.ambiguous.count(key) > 0;
    return it->second;
}

// Uses lstat, so a symbolic link counts as existing even when its target is missing, and Resolve
// then keeps the spelling that was given.
bool ExistsExact(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// Appends UTF-8 components to `base`, resolving each existing one without regard to case.
fs::path Resolve(fs::path base, const std::vector<std::string>& components) {
    // Stays true while each component so far was found on disk. For "Windows\new\a.txt" with only
    // a "windows" folder present, the first step yields "windows", "new" is not found and is
    // appended as given, and "a.txt" is appended without any lookup. The result is thus usable for
    // creating new files.
    bool resolving = true;
    for (const std::string& c : components) {
        if (resolving) {
            fs::path exact = base / c;
            if (ExistsExact(exact)) {
                base = std::move(exact);
                continue;
            }
            std::string found = FindNoCase(base, c);
            if (!found.empty()) {
                base /= found;
                continue;
            }
            resolving = false; // nothing below a missing component exists
        }
        base /= c;
    }
    return base;
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// The parameter is unsigned so that bytes from 0x80 up, used by non-ASCII ANSI text, do not turn
// negative and count as control characters. A colon is refused because the drive's own colon has
// been cut off before names get here.
bool RefusedChar(unsigned char c) {
    return c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*';
}

// Splits the part after the root into components, folding "." and "..", and stripping trailing
// dots and blanks. False with 123 for a refused character.
bool SplitComponents(std::string_view rest, std::vector<std::string>& out, DWORD& error,
                     bool allowWildcards) {
    std::size_t i = 0;
    // The bound is inclusive: `i` equals the size after a trailing separator or for empty text,
    // which gives one empty component that is skipped. Moving to j + 1 after the last component
    // ends the loop.
    while (i <= rest.size()) {
        std::size_t j = i;
        while (j < rest.size() && !IsSeparator(rest[j]))
            ++j;
        std::string c(rest.substr(i, j - i));
        i = j + 1;
        if (c.empty() || c == ".")
            continue;
        // At the root there is nothing left to remove and ".." is dropped, so "a\..\..\b" gives
        // just "b".
        if (c == "..") {
            if (!out.empty())
                out.pop_back();
            continue;
        }
        // Only a component that runs to the end of the text may hold wildcards. "a*\b" is refused,
        // and so is "*.txt\", since a separator follows the pattern.
        bool last = j >= rest.size();
        // A pattern keeps its trailing dot: "*." means names without one.
        bool pattern = allowWildcards && last && c.find_first_of("*?") != std::string::npos;
        // Dots and blanks are removed in any mix, so "name. ." becomes "name". A component such as
        // "..." is emptied entirely and skipped below.
        while (!pattern && !c.empty() && (c.back() == '.' || c.back() == ' '))
            c.pop_back();
        if (c.empty())
            continue;
        for (unsigned char ch : c) {
            if (allowWildcards && last && (ch == '*' || ch == '?'))
                continue;
            if (RefusedChar(ch)) {
                error = ERROR_INVALID_NAME;
                return false;
            }
        }
        out.push_back(std::move(c));
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------

bool ParseWindowsPath(std::string_view text, ParsedPath& parsed, DWORD& error, bool allowWildcards) {
    // Starts from a blank result, so nothing from an earlier use of `parsed` survives. The prefix
    // tests that follow run from the most specific to the most general, and each relies on the
    // earlier ones having failed.
    parsed = ParsedPath{};
    error = ERROR_SUCCESS;
    if (text.empty()) {
        error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    std::string s(text);
    // Slashes are unified first, so the prefix tests below need to know only the backslash form;
    // "//?/C:/x" is accepted too.
    for (char& c : s)
        if (c == '/')
            c = '\\';
    // The longer prefix, eight characters, must be tested first. Otherwise "\\?\UNC\srv\data"
    // would lose only "\\?\" and be taken as the relative path "UNC\srv\data".
    if (s.rfind("\\\\?\\UNC\\", 0) == 0)
        s = "\\\\" + s.substr(8);
    else if (s.rfind("\\\\?\\", 0) == 0)
        s = s.substr(4);
    // Tested before the share form, which would otherwise read "." as a server name. The device
    // text is kept whole, with no folding of components or check of characters.
    if (s.rfind("\\\\.\\", 0) == 0) {
        parsed.kind = ParsedPath::Device;
        parsed.device = s.substr(4);
        return true;
    }
    std::string rest;
    if (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') {
        std::size_t serverEnd = s.find('\\', 2);
        parsed.server = s.substr(2, serverEnd == std::string::npos ? std::string::npos : serverEnd - 2);
        if (parsed.server.empty()) {
            error = ERROR_BAD_NETPATH;
            return false;
        }
        // A server with no share, such as "\\srv", is a bad network path, while "\\srv\" gets as
        // far as the empty share name and reports that instead.
        if (serverEnd == std::string::npos) {
            error = ERROR_BAD_NETPATH;
            return false;
        }
        std::size_t shareEnd = s.find('\\', serverEnd + 1);
        parsed.share = s.substr(serverEnd + 1,
                                shareEnd == std::string::npos ? std::string::npos : shareEnd - serverEnd - 1);
        if (parsed.share.empty()) {
            error = ERROR_BAD_NET_NAME;
            return false;
        }
        for (char c : parsed.server + parsed.share)
            if (RefusedChar(static_cast<unsigned char>(c))) {
                error = ERROR_INVALID_NAME; // "\\?\" twice, "\\a:b\c" ...
                return false;
            }
        parsed.kind = ParsedPath::Unc;
        rest = shareEnd == std::string::npos ? std::string() : s.substr(shareEnd + 1);
    } else if (s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]))) {
        // The letter is stored in upper case, which the comparison with the current folder and the
        // formatted text both rely on.
        parsed.kind = ParsedPath::Drive;
        parsed.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
        if (s.size() >= 3 && s[2] == '\\') {
            rest = s.substr(3);
        } else {
            // Drive-relative: the current folder when it is on that drive.
            std::string cwd = Cwd();
            // With "D:\work" current, "D:x" becomes "work\x"; with a folder on another drive
            // current, it is "x" from the root of D. The min() covers a current folder of just
            // "D:", where substr(3) would start past the end and throw.
            if (cwd.size() >= 2 && std::toupper(static_cast<unsigned char>(cwd[0])) == parsed.drive &&
                cwd[1] == ':')
                rest = cwd.substr(std::min<std::size_t>(3, cwd.size())) + "\\" + s.substr(2);
            else
                rest = s.substr(2);
        }
    } else {
        // Relative or root-relative: through the current folder.
        std::string cwd = Cwd();
        ParsedPath base;
        DWORD baseError;
        if (!ParseWindowsPath(cwd, base, baseError, false) || base.kind == ParsedPath::Device) {
            error = ERROR_PATH_NOT_FOUND;
            return false;
        }
        parsed = base;
        // A leading backslash keeps only the drive or share of the current folder: with "C:\a\b"
        // current, "\x" means "C:\x".
        if (s[0] == '\\') {
            parsed.components.clear();
            rest = s.substr(1);
        } else {
            rest = s;
        }
        // ".." in `rest` may climb out of the current folder but not above the root.
        std::string combined;
        // The current folder's components are joined with the new text and split again together,
        // so ".." can remove them. With "C:\a\b" current, "..\c" becomes "a\b\..\c" and ends as
        // "a", "c".
        for (const auto& c : parsed.components)
            combined += c + "\\";
        combined += rest;
        // SplitComponents appends to its output, so the components already copied into `combined`
        // must be removed first or they would appear twice.
        parsed.components.clear();
        if (!SplitComponents(combined, parsed.components, error, allowWildcards))
            return false;
        parsed.trailingSeparator = IsSeparator(s.back());
        return true;
    }
    if (!SplitComponents(rest, parsed.components, error, allowWildcards))
        return false;
    parsed.trailingSeparator = !s.empty() && IsSeparator(s.back());
    return true;
}

// Rebuilds the text from the parts. Only a bare root ends in a backslash, as in "C:\" or
// "\\srv\data\"; trailingSeparator is not applied here, and a caller that needs it must add it.
std::string FormatWindowsPath(const ParsedPath& parsed) {
    std::string out;
    if (parsed.kind == ParsedPath::Device)
        return "\\\\.\\" + parsed.device;
    if (parsed.kind == ParsedPath::Unc)
        out = "\\\\" + parsed.server + "\\" + parsed.share;
    else
        out = std::string(1, parsed.drive) + ":";
    if (parsed.components.empty())
        return out + "\\";
    for (const std::string& c : parsed.components)
        out += "\\" + c;
    return out;
}

// Success means that the drive or share was found, not that the full path exists; Resolve accepts
// missing components. `host` is written only on success.
bool MapParsed(const ParsedPath& parsed, fs::path& host, DWORD& error) {
    std::vector<std::string> utf8;
    utf8.reserve(parsed.components.size());
    for (const std::string& c : parsed.components)
        utf8.push_back(AnsiToUtf8(c));
    fs::path base;
    if (parsed.kind == ParsedPath::Drive) {
        base = DriveFolder(parsed.drive);
        if (base.empty()) {
            error = ERROR_PATH_NOT_FOUND;
            return false;
        }
    } else if (parsed.kind == ParsedPath::Unc) {
        fs::path net = MachineRoot() / "net";
        // Server and share must both exist under net/<server>/shares/<share>. They are looked up
        // one after the other so that a missing server and a missing share give different errors.
        std::string server = FindNoCase(net, AnsiToUtf8(parsed.server));
        if (server.empty()) {
            error = ERROR_BAD_NETPATH;
            return false;
        }
        fs::path shares = net / server / "shares";
        std::string share = FindNoCase(shares, AnsiToUtf8(parsed.share));
        if (share.empty()) {
            error = ERROR_BAD_NET_NAME;
            return false;
        }
        base = shares / share;
    } else {
        error = ERROR_INVALID_NAME;
        return false;
    }
    host = Resolve(base, utf8);
    return true;
}

// One trailing colon is ignored, so "COM1:" matches. "COM0" fails on the digit range and "COM10"
// on the length; a name with an extension, such as "NUL.txt", does not match either.
bool IsDeviceName(std::string_view name) {
    if (!name.empty() && name.back() == ':')
        name.remove_suffix(1);
    static constexpr std::string_view kDevices[] = {"NUL", "CON", "PRN", "AUX"};
    static constexpr std::string_view kNumbered[] = {"LPT", "COM"}; // LPT1 to LPT9, COM1 to COM9
    for (std::string_view device : kDevices)
        if (EqualNoCase(name, device))
            return true;
    for (std::string_view device : kNumbered)
        if (name.size() == 4 && EqualNoCase(name.substr(0, 3), device) && name[3] >= '1' && name[3] <= '9')
            return true;
    return false;
}

fs::path MapPath(std::string_view windowsPath, DWORD* errorOut) {
    DWORD error = ERROR_SUCCESS;
    fs::path host;
    // Text with a single leading slash is taken as a host path and used unchanged, with no folding
    // or case lookup. A double slash is left to the parser, which reads "//srv/data" as a share.
    if (!windowsPath.empty() && windowsPath.front() == '/' &&
        (windowsPath.size() < 2 || windowsPath[1] != '/')) {
        host = fs::path(std::string(windowsPath));
    } else if (EqualNoCase(windowsPath, "NUL") || EqualNoCase(windowsPath, "NUL:")) {
        host = "/dev/null";
    } else {
        ParsedPath parsed;
        if (ParseWindowsPath(windowsPath, parsed, error, false)) {
            if (parsed.kind == ParsedPath::Device)
                error = ERROR_INVALID_NAME;
            else
                MapParsed(parsed, host, error);
        }
    }
    // Failures from parsing and from mapping meet here. They yield an empty path plus the error,
    // while success leaves the thread's last error untouched.
    if (error != ERROR_SUCCESS) {
        if (errorOut)
            *errorOut = error;
        SetLastError(error);
        return {};
    }
    if (errorOut)
        *errorOut = ERROR_SUCCESS;
    return host;
}

fs::path MapPathW(std::u16string_view windowsPath, DWORD* error) {
    return MapPath(Utf16ToAnsi(windowsPath), error);
}

// Works on text alone and does not look for the target on the host, so missing paths are fine.
// Wildcards are allowed in the last component, which MapPath refuses.
std::string NormalizeWindowsPath(std::string_view windowsPath, DWORD* errorOut) {
    ParsedPath parsed;
    DWORD error = ERROR_SUCCESS;
    if (!ParseWindowsPath(windowsPath, parsed, error, true)) {
        if (errorOut)
            *errorOut = error;
        SetLastError(error);
        return {};
    }
    if (errorOut)
        *errorOut = ERROR_SUCCESS;
    return FormatWindowsPath(parsed);
}

// An empty path means that there is no such drive, which MapParsed reports as path not found. A
// configured folder is returned without checking the disk, whereas the default folder counts only
// if it exists as a directory.
fs::path DriveFolder(char letter) {
    char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (upper < 'A' || upper > 'Z')
        return {};
    std::string configured = MachineSetting("Drives", std::string(1, upper));
    const fs::path& root = MachineRoot();
    if (!configured.empty()) {
        fs::path p(configured);
        return p.is_absolute() ? p : root / p;
    }
    fs::path p =
        root / "drives" / std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(upper))));
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? p : fs::path();
}

std::string ToWindowsPath(const fs::path& hostIn) {
    std::error_code ec;
    fs::path host =
        hostIn.is_absolute() ? hostIn.lexically_normal() : fs::absolute(hostIn, ec).lexically_normal();
    // Matches whole components only: "/r/drives/c" contains "/r/drives/c/x", with "x" as the
    // remainder, but not "/r/drives/cd". Trailing slashes are cut from the base because
    // lexically_normal keeps one.
    auto under = [](const fs::path& base, const fs::path& p, fs::path& rel) {
        std::string b = base.lexically_normal().string();
        std::string s = p.string();
        while (b.size() > 1 && b.back() == '/')
            b.pop_back();
        if (s == b) {
            rel.clear();
            return true;
        }
        if (s.size() > b.size() && s.compare(0, b.size(), b) == 0 && s[b.size()] == '/') {
            rel = s.substr(b.size() + 1);
            return true;
        }
        return false;
    };
    // An empty remainder still needs a backslash, so "C:" becomes "C:\" and not a drive-relative
    // text. Otherwise "a/b/" after "C:" becomes "C:\a\b".
    auto join = [](std::string prefix, const fs::path& rel) {
        std::string r = rel.string();
        while (!r.empty() && r.back() == '/')
            r.pop_back();
        for (char& c : r)
            if (c == '/')
                c = '\\';
        return Utf8ToAnsi(prefix + (r.empty() ? "\\" : "\\" + r));
    };
    fs::path rel;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        // Follows the same folder rule as DriveFolder but without its check on disk; a change to
        // one must be matched in the other or paths will not map back. Letters are tried from A
        // on, so when one drive's folder lies inside another's, the earlier letter wins.
        std::string configured = MachineSetting("Drives", std::string(1, letter));
        fs::path folder;
        if (!configured.empty())
            folder = fs::path(configured).is_absolute() ? fs::path(configured) : MachineRoot() / configured;
        else if (letter <= 'Z')
            folder = MachineRoot() / "drives" / std::string(1, static_cast<char>(letter + 32));
        if (under(folder, host, rel))
            return join(std::string(1, letter) + ":", rel);
    }
    if (under(MachineRoot() / "net", host, rel)) {
        // net/<server>/shares/<share>/...
        auto it = rel.begin();
        std::vector<std::string> parts(it, rel.end());
        // "srv/shares/data/x/y" has its share at index 2 and its tail from index 3, giving
        // "\\srv\data\x\y". Anything shorter names no share and falls through to the host text.
        if (parts.size() >= 3 && parts[1] == "shares") {
            fs::path tail;
            for (std::size_t i = 3; i < parts.size(); ++i)
                tail /= parts[i];
            return join("\\\\" + parts[0] + "\\" + parts[2], tail);
        }
    }
    return Utf8ToAnsi(hostIn.string());
}

// ---------------------------------------------------------------------------------------------
// Current folder and well-known folders.

namespace {
// Returns the length without the terminator when the text fits, else the size needed including it.
// For "C:\" a buffer of 4 is filled and gives 3, while a buffer of 3 is left alone and gives 4. A
// null buffer is treated as too small.
DWORD CopyOut(const std::string& text, DWORD size, LPSTR buf) {
    if (!buf || size < text.size() + 1)
        return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buf, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}
// Sizes count UTF-16 units, not bytes, hence the factor 2 in the copy.
UINT CopyOutW(const std::string& text, UINT size, LPWSTR buf) {
    std::u16string wide = AnsiToUtf16(text);
    if (!buf || size < wide.size() + 1)
        return static_cast<UINT>(wide.size() + 1);
    std::memcpy(buf, wide.c_str(), (wide.size() + 1) * 2);
    return static_cast<UINT>(wide.size());
}
} // namespace

std::string CurrentDirectory() {
    return Cwd();
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buf) {
    return CopyOut(Cwd(), size, buf);
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD error = ERROR_SUCCESS;
    ParsedPath parsed;
    if (!ParseWindowsPath(path, parsed, error, false) || parsed.kind == ParsedPath::Device) {
        // A device path parses without an error code, so one is supplied here; otherwise the
        // parser's own code is passed on.
        SetLastError(error ? error : ERROR_INVALID_NAME);
        return FALSE;
    }
    fs::path host;
    if (!MapParsed(parsed, host, error)) {
        SetLastError(error);
        return FALSE;
    }
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0) {
        SetLastError(MissingError(host));
        return FALSE;
    }
    if (!S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    // The lock is taken only now because ParseWindowsPath may call Cwd(), which locks the same
    // non-recursive mutex. Storing after all the checks also means that a failed call keeps the
    // old folder.
    std::lock_guard guard(g_cwdLock);
    // Stores the normalised Windows text in the caller's spelling, not the host's. The host
    // process's own current folder does not change.
    g_cwd = FormatWindowsPath(parsed);
    return TRUE;
}

DWORD GetFullPathNameA(LPCSTR name, DWORD size, LPSTR buf, LPSTR* filePart) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    DWORD error = ERROR_SUCCESS;
    ParsedPath parsed;
    if (!ParseWindowsPath(name, parsed, error, true)) {
        SetLastError(error);
        return 0;
    }
    std::string full = FormatWindowsPath(parsed);
    std::string_view n(name);
    // Formatting drops a trailing separator, so it is put back here: "C:\a\" stays "C:\a\". A root
    // already ends in one and gets no second.
    if ((n.back() == '\\' || n.back() == '/') && full.back() != '\\')
        full += '\\';
    DWORD result = CopyOut(full, size, buf);
    if (filePart && result < size) {
        // Points into the caller's buffer at the last component, or is null when the text ends in
        // a backslash and so has no file part.
        std::size_t slash = full.rfind('\\');
        *filePart = slash + 1 < full.size() ? buf + slash + 1 : nullptr;
    }
    return result;
}

DWORD GetShortPathNameA(LPCSTR name, LPSTR buf, DWORD size) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // No short names are made up: a name that exists is returned exactly as given, and one that
    // does not gives 0. GetLongPathNameA shares this behaviour.
    if (GetFileAttributesA(name) == INVALID_FILE_ATTRIBUTES)
        return 0;
    return CopyOut(name, size, buf);
}

DWORD GetLongPathNameA(LPCSTR name, LPSTR buf, DWORD size) {
    return GetShortPathNameA(name, buf, size);
}

std::string WindowsDirectory() {
    return machine::Layout().windows;
}
std::string SystemDirectory() {
    return machine::Layout().system;
}

UINT GetWindowsDirectoryA(LPSTR buf, UINT size) {
    return CopyOut(WindowsDirectory(), size, buf);
}
UINT GetWindowsDirectoryW(LPWSTR buf, UINT size) {
    return CopyOutW(WindowsDirectory(), size, buf);
}
UINT GetSystemDirectoryA(LPSTR buf, UINT size) {
    return CopyOut(SystemDirectory(), size, buf);
}
UINT GetSystemDirectoryW(LPWSTR buf, UINT size) {
    return CopyOutW(SystemDirectory(), size, buf);
}
UINT GetSystemWindowsDirectoryA(LPSTR buf, UINT size) {
    return GetWindowsDirectoryA(buf, size);
}

DWORD GetTempPathA(DWORD size, LPSTR buf) {
    std::string temp = machine::Layout().temp;
    fs::path host = MapPath(temp);
    std::error_code ec;
    // The folder is created on demand so that callers can write to it straight away. This is best
    // effort: a failure to create it is ignored and the text is returned all the same.
    if (!host.empty())
        fs::create_directories(host, ec);
    return CopyOut(temp + "\\", size, buf);
}

// ---------------------------------------------------------------------------------------------
// CRT path helpers.

void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext) {
    std::string_view p = path ? path : "";
    std::string_view d;
    if (p.size() >= 2 && p[1] == ':') {
        d = p.substr(0, 2);
        p.remove_prefix(2);
    }
    std::size_t lastSep = p.find_last_of("\\/");
    std::string_view folder =
        lastSep == std::string_view::npos ? std::string_view() : p.substr(0, lastSep + 1);
    std::string_view name = lastSep == std::string_view::npos ? p : p.substr(lastSep + 1);
    // Searching only the last component keeps dots in folder names out of the extension.
    // "C:\a.b\f.tar.gz" splits into "C:", "\a.b\", "f.tar" and ".gz"; separators and the dot stay
    // with their parts, so joining the four restores the text.
    std::size_t dot = name.rfind('.');
    std::string_view base = dot == std::string_view::npos ? name : name.substr(0, dot);
    std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    auto put = [](char* out, std::string_view v, std::size_t max) {
        if (!out)
            return;
        // `max` includes the terminator, so a drive gets at most two characters and the other
        // parts 255; longer parts are cut.
        std::size_t n = std::min(v.size(), max - 1);
        // An absent part is a default string_view with a null data pointer, which must not be
        // passed to memcpy even for zero bytes.
        if (n)
            std::memcpy(out, v.data(), n);
        out[n] = '\0';
    };
    put(drive, d, 3);
    put(dir, folder, 256);
    put(fname, base, 256);
    put(ext, extension, 256);
}

void _makepath(char* path, const char* drive, const char* dir, const char* fname, const char* ext) {
    std::string out;
    if (drive && *drive) {
        // Only the first character of `drive` is used, so "C" and "C:" give the same result.
        out += drive[0];
        out += ':';
    }
    if (dir && *dir) {
        out += dir;
        if (out.back() != '\\' && out.back() != '/')
            out += '\\';
    }
    if (fname)
        out += fname;
    if (ext && *ext) {
        if (ext[0] != '.')
            out += '.';
        out += ext;
    }
    // The text is complete in `out` before `path` is written, so an input may share its buffer
    // with `path`.
    std::memcpy(path, out.c_str(), out.size() + 1);
}

// Meant for a host path already known to be missing: it checks only the parent. An existing parent
// folder means that just the last name is absent; otherwise the path leading to it is.
DWORD MissingError(const fs::path& host) {
    struct stat st {};
    fs::path parent = host.parent_path();
    return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                   : ERROR_PATH_NOT_FOUND;
}

// Accepts a single component only; the colon is excluded so that "C:x" cannot pass as a name.
// Other refused characters, such as wildcards, are not checked here.
bool IsPlainFileName(std::string_view name) {
    return !name.empty() && name.find_first_of("\\/:") == std::string_view::npos && name != "." &&
           name != "..";
}

} // namespace qp
