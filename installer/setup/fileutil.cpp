// The small file operations the setup program calls while it copies the driver from the install
// disks: copies that clear the read-only attribute, copies of compressed files, the
// version-and-date test, replacement at the next restart, disk-folder stepping, in-use probes,
// temporary files and text operations on paths and lists.
//
// Buffers the setup program passes without a size hold MAX_PATH characters. The in-use probe
// that deletes and restores a file refuses links and anything outside the machine's drives, so
// a probe never removes what a link points at.
#include "infread.h"
#include "setwright.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/resource.h"
#include "qp/runtime.h"
#include "qp/setupapi.h"
#include "qp/sync.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

using namespace qp;

namespace setwright {
namespace {

// The two modes DLL_CopyFile acts on: 11 copies now, 10 copies now and also stages a second copy
// that Windows puts in place at the next restart.
constexpr int kModeCopy = 11;
constexpr int kModeCopyAndAtRestart = 10;
constexpr DWORD kRetryMs = 1000;
constexpr DWORD kSleepMask = 0xFFFF;
constexpr std::uint64_t kThousand = 1000;

// The one search EnumFile carries from call to call. Starting a new search closes this one, so two
// enumerations cannot be interleaved.
HANDLE g_Search = INVALID_HANDLE_VALUE;

// The install disks' name for a compressed file: the last character becomes an underscore, so
// DRIVER.DLL gives DRIVER.DL_. A name already ending in an underscore comes back unchanged, which
// DLL_FileOpenCheck tests for.
std::string CompressedName(const std::string& path) {
    return path.empty() ? path : path.substr(0, path.size() - 1) + "_";
}

// True for a folder as well as a file; callers that need a folder test the attribute themselves.
bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void MakeNormalIfReadOnly(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
}

// Drops the leading disk folder of a listed file: DISK1\X.DLL gives X.DLL, and a name without a
// backslash stays whole.
std::string AfterFirstSlash(const std::string& file) {
    const std::size_t slash = file.find('\\');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

// Holds the MAX_PATH limit for the exports that fill an unsized buffer. The longest text accepted
// is 259 characters plus the terminator; a longer one leaves the buffer untouched.
bool CopyIntoBuffer(const std::string& text, char* buffer) {
    if (text.size() >= MAX_PATH)
        return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

std::optional<double> ProductVersionNumber(const char* path) {
    const std::string text = ProductVersion(path);
    if (text.empty())
        return std::nullopt;
    // strtod stops at the second dot, so 1.2.3 counts as 1.2.
    return std::strtod(text.c_str(), nullptr);
}

std::optional<std::uint64_t> FixedVersion(const std::string& path) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    std::vector<BYTE> block(size);
    LPVOID value = nullptr;
    UINT length = 0;
    if (!size || !GetFileVersionInfoA(path.c_str(), handle, size, block.data()) ||
        !VerQueryValueA(block.data(), "\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO))
        return std::nullopt;
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
    // Widening before the shift keeps the high half, and the packed value orders like the
    // four-part version: 5.1.2600.0 becomes 0x000500010A280000.
    return (std::uint64_t{info->dwFileVersionMS} << 32) | info->dwFileVersionLS;
}

// A plain file on one of the machine's drives, reached without a link.
bool SafeToProbe(const char* path) {
    DWORD error = 0;
    const std::filesystem::path host = MapPath(path, &error);
    std::error_code ec;
    if (host.empty() || error)
        return false;
    // symlink_status describes a link itself instead of its target, so a link fails the
    // regular-file test below.
    const auto status = std::filesystem::symlink_status(host, ec);
    return !ec && std::filesystem::is_regular_file(status);
}

} // namespace

// Gives 1 when the source is newer, -1 when it is older, 0 when equal and 2 when either version is
// missing. Callers must treat 2 as unknown, not as newer.
int CompareProductVersions(const char* source, const char* target) {
    const auto s = ProductVersionNumber(source), t = ProductVersionNumber(target);
    if (!s || !t)
        return 2;
    return *s > *t ? 1 : (*s < *t ? -1 : 0);
}

// Uses the same result scheme as CompareProductVersions, with 2 when either file's times cannot be
// read.
int CompareWriteTimes(const char* source, const char* target) {
    WIN32_FILE_ATTRIBUTE_DATA s{}, t{};
    if (!GetFileAttributesExA(source, GetFileExInfoStandard, &s) ||
        !GetFileAttributesExA(target, GetFileExInfoStandard, &t))
        return 2;
    return static_cast<int>(CompareFileTime(&s.ftLastWriteTime, &t.ftLastWriteTime));
}

} // namespace setwright

using namespace setwright;

BOOL DLL_CopyFile(LPCSTR source, LPCSTR target, int mode) {
    if (mode != kModeCopy && mode != kModeCopyAndAtRestart)
        return mode;
    if (!source || !target)
        return FALSE;
    // CopyFileA refuses to overwrite a read-only target, so the attribute has to go first. It also
    // carries the source's attributes over, so a file from read-only media needs clearing again
    // after the copy.
    MakeNormalIfReadOnly(target);
    const BOOL copied = CopyFileA(source, target, FALSE);
    if (copied)
        MakeNormalIfReadOnly(target);
    // This runs whether or not the copy above worked, which covers a target in use now. The
    // temporary file is made in the target's own folder because a move delayed until restart
    // cannot cross volumes. The return value reports the immediate copy alone.
    if (mode == kModeCopyAndAtRestart) {
        std::string folder(target);
        folder = folder.substr(0, folder.find_last_of('\\'));
        char temp[MAX_PATH];
        if (DLL_CreateTempFile(temp, folder.c_str()) && CopyFileA(source, temp, FALSE))
            MoveFileExA(temp, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT);
    }
    return copied;
}

// Nothing moves during this call: TRUE means the replacement is registered for the next restart,
// and the source must stay in place until then.
BOOL DLL_MoveFile(LPCSTR source, LPCSTR target) {
    if (!source || !target)
        return FALSE;
    MakeNormalIfReadOnly(source);
    return MoveFileExA(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT);
}

// The folders are joined to the name without a separator, so both must end in a backslash. With
// file DISK1\X.DLL the source keeps the DISK1 level while the target gets X.DLL directly.
BOOL DLL_DrvFileCopy(LPCSTR file, LPCSTR sourceFolder, LPCSTR targetFolder) {
    if (!file || !sourceFolder || !targetFolder)
        return FALSE;
    const std::string target = std::string(targetFolder) + AfterFirstSlash(file);
    std::string source = std::string(sourceFolder) + file;
    if (!Exists(source))
        source = CompressedName(source);
    return DLL_CopyFile(source.c_str(), target.c_str(), kModeCopy);
}

BOOL DLL_DrvCompressFileCopy(LPCSTR file, LPCSTR sourceFolder, LPCSTR targetFolder) {
    if (!file || !sourceFolder || !targetFolder)
        return FALSE;
    // Both ends take the underscore name, so the file arrives still compressed.
    const std::string target = CompressedName(std::string(targetFolder) + AfterFirstSlash(file));
    const std::string source = CompressedName(std::string(sourceFolder) + file);
    return DLL_CopyFile(source.c_str(), target.c_str(), kModeCopy);
}

int DLL_MSExpandFileCopy(LPCSTR file, LPCSTR sourceFolder, LPCSTR targetFolder) {
    if (!file || !sourceFolder || !targetFolder)
        return -1;
    const std::string target = std::string(targetFolder) + AfterFirstSlash(file);
    const std::string source = std::string(sourceFolder) + file;
    if (Exists(source)) {
        CopyFileA(source.c_str(), target.c_str(), FALSE);
        // Replaces the attributes copied from the source, so a read-only flag from the disk does
        // not stay on the target.
        SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_ARCHIVE);
        return 1;
    }
    // This call returns a Win32 error code, not a BOOL, so zero is the success value.
    return SetupDecompressOrCopyFileA(CompressedName(source).c_str(), target.c_str(), nullptr) ==
                   ERROR_SUCCESS
               ? 1
               : -1;
}

int DLL_IsCopyOk(LPCSTR source, LPCSTR target) {
    if (!source || !target)
        return 0;
    // The version decides first: source 2.1 over target 2.0 is allowed without looking at dates.
    // Equal or unknown versions fall through to the write times, where a source known to be older
    // is refused; a missing target therefore allows the copy.
    const int version = CompareProductVersions(source, target);
    if (version == -1)
        return 0;
    if (version == 1)
        return 1;
    return CompareWriteTimes(source, target) == -1 ? 0 : 1;
}

int DLL_SetNextDirectory(LPSTR buffer, LPCSTR path, int next) {
    if (!buffer || !path)
        return 0;
    std::string upper = ToUpper(path);
    char from[32], to[32];
    std::snprintf(from, sizeof from, "DISK%d\\", next - 1);
    std::snprintf(to, sizeof to, "DISK%d", next);
    const std::string_view tail(from);
    if (upper.size() < tail.size() || upper.compare(upper.size() - tail.size(), tail.size(), tail) != 0)
        return 0;
    upper.replace(upper.size() - tail.size(), tail.size(), to);
    const DWORD attributes = GetFileAttributesA(upper.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return 0;
    return CopyIntoBuffer(upper + "\\", buffer) ? 1 : 0;
}

// Returns -1 when the INF or its names cannot be used, 0 when no replacement is registered and 1
// when one is set for the next restart.
int DLL_Update1394Driver(LPCSTR inf, LPCSTR sourceFolder) {
    char file[MAX_PATH];
    if (!inf || !sourceFolder || !DLL_GetCopyFileNameFromInf(inf, file))
        return -1;
    const HINF handle = SetupOpenInfFileA(inf, nullptr, INF_STYLE_WIN4, nullptr);
    if (handle == INVALID_INF_HANDLE)
        return -1;
    char folder[MAX_PATH];
    DWORD needed = 0;
    const BOOL found = SetupGetTargetPathA(handle, nullptr, nullptr, folder, sizeof folder, &needed);
    // Closed before the result is tested, so both outcomes release the INF. The name from the INF
    // must then be a bare file name, since it is appended to both folders.
    SetupCloseInfFile(handle);
    if (!found || std::strpbrk(file, "\\/:"))
        return -1;
    const std::string source = std::string(sourceFolder) + "\\" + file;
    const std::string target = std::string(folder) + "\\" + file;
    if (!Exists(target))
        return 0;
    const auto s = FixedVersion(source), t = FixedVersion(target);
    // An unreadable version on either side counts as no update, as does an equal or older source.
    if (!s || !t || *s <= *t)
        return 0;
    return MoveFileExA(source.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT)
               ? 1
               : 0;
}

int FileOpenCheck(LPCSTR path) {
    if (!path || !Exists(path))
        return 1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Share mode 0 makes the open fail while another handle to the file is open. One retry
        // after a second lets a brief use pass.
        const HANDLE h =
            CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return 1;
        }
        if (attempt == 0)
            Sleep(kRetryMs);
    }
    // Only a sharing violation means in use; other failures, such as denied access, report 1.
    // Nothing may be called between the last CreateFileA and this line, or the error code could
    // change.
    return GetLastError() == ERROR_SHARING_VIOLATION ? 0 : 1;
}

int DLL_FileOpenCheck(LPCSTR path) {
    if (!path || !Exists(path))
        return 1;
    // Must come before the copy and delete below, as this probe really removes the file for a
    // moment.
    if (!SafeToProbe(path))
        return 0;
    const std::string copy = CompressedName(path);
    // The backup needs a name of its own: one equal to the path or already taken ends the probe
    // before anything is deleted.
    if (copy == path || Exists(copy) || !CopyFileA(path, copy.c_str(), FALSE))
        return 0;
    if (!DeleteFileA(path)) {
        DeleteFileA(copy.c_str());
        return 0;
    }
    CopyFileA(copy.c_str(), path, FALSE);
    DeleteFileA(copy.c_str());
    return 1;
}

// Setting *first to 1 starts a search; the call resets it to 0, so later calls with the same
// variable continue. At the end the handle is closed, the buffer emptied and 0 returned.
int EnumFile(LPCSTR pattern, LPSTR buffer, int* first) {
    if (!buffer || !first)
        return 0;
    WIN32_FIND_DATAA data{};
    bool found = false;
    if (*first == 1) {
        *first = 0;
        if (g_Search != INVALID_HANDLE_VALUE)
            FindClose(g_Search);
        g_Search = pattern ? FindFirstFileA(pattern, &data) : INVALID_HANDLE_VALUE;
        found = g_Search != INVALID_HANDLE_VALUE;
    } else if (g_Search != INVALID_HANDLE_VALUE) {
        found = FindNextFileA(g_Search, &data) != FALSE;
    }
    if (!found) {
        if (g_Search != INVALID_HANDLE_VALUE)
            FindClose(g_Search);
        g_Search = INVALID_HANDLE_VALUE;
        buffer[0] = '\0';
        return 0;
    }
    return CopyIntoBuffer(data.cFileName, buffer) ? 1 : 0;
}

// Both lists are null-terminated strings closed by an empty one. Entries starting with a semicolon
// are dropped and quoted ones cut to the text between the quotes: "a.dll", ;b.dll, c.dll becomes
// a.dll, c.dll. The input is measured again after each write, so the buffers must not overlap.
void RemoveDoubleQuotation(int, LPCSTR in, LPSTR out) {
    if (!in || !out)
        return;
    char* at = out;
    for (const char* entry = in; *entry; entry += std::strlen(entry) + 1) {
        std::string text = entry;
        if (text.front() == ';')
            continue;
        if (text.front() == '"') {
            text = text.substr(1);
            text = text.substr(0, text.find('"'));
        }
        std::memcpy(at, text.c_str(), text.size() + 1);
        at += text.size() + 1;
    }
    *at = '\0';
}

int DLL_GetTempDirPath(LPSTR buffer) {
    if (!buffer)
        return 0;
    char temp[MAX_PATH];
    const DWORD n = GetTempPathA(sizeof temp, temp);
    if (n == 0 || n >= sizeof temp)
        return 0;
    std::string folder(temp, n);
    // The backslashes come off for the existence test and the creation, then exactly one is put
    // back for the caller.
    while (!folder.empty() && folder.back() == '\\')
        folder.pop_back();
    if (!Exists(folder) && !CreateDirectoryA(folder.c_str(), nullptr))
        return 0;
    return CopyIntoBuffer(folder + "\\", buffer) ? 1 : 0;
}

int DLL_CreateTempFile(LPSTR buffer, LPCSTR folder) {
    if (!buffer)
        return 0;
    char temp[MAX_PATH];
    std::string where = folder ? folder : "";
    if (where.empty()) {
        const DWORD n = GetTempPathA(sizeof temp, temp);
        if (n == 0 || n >= sizeof temp)
            return 0;
        where.assign(temp, n);
    }
    // With 0 as the number, Windows picks an unused name and creates the file. It is left empty on
    // success, and the caller owns it and must delete or move it.
    if (!GetTempFileNameA(where.c_str(), "qzt", 0, temp))
        return 0;
    const HANDLE h = CreateFileA(temp, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    CloseHandle(h);
    return CopyIntoBuffer(temp, buffer) ? 1 : 0;
}

LPSTR DLL_GetNameOnly(LPSTR buffer, LPCSTR path) {
    if (!buffer)
        return buffer;
    const char* slash = path ? std::strrchr(path, '\\') : nullptr;
    // A null path gives an empty string; a name too long for MAX_PATH leaves the buffer as it was.
    CopyIntoBuffer(path ? (slash ? slash + 1 : path) : "", buffer);
    return buffer;
}

int DLL_MakeSubDirectory(LPCSTR path) {
    if (!path)
        return 0;
    // An existing folder is success and a file of that name is failure. Only the last level is
    // created, so the parent must exist.
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
    return CreateDirectoryA(path, nullptr) ? 1 : 0;
}

int DLL_RemoveLastSpaceFromPath(LPSTR text) {
    if (!text)
        return 0;
    std::size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == ' ')
        text[--length] = '\0';
    return static_cast<int>(length);
}

int IsEnoughDiskSpace(DWORD thousands) {
    ULARGE_INTEGER caller{}, total{}, free{};
    const std::string drive = SystemDirectory().substr(0, 3);
    if (!GetDiskFreeSpaceExA(drive.c_str(), &caller, &total, &free))
        return 1;
    // The caller's share can be smaller than the volume's free space under a quota, so the lower
    // figure counts. The 64-bit product matters: 5,000,000 thousands is 5,000,000,000 bytes,
    // beyond 32 bits. If the query above fails, the answer is 1 and setup goes on.
    const std::uint64_t available = std::min(caller.QuadPart, free.QuadPart);
    return available >= std::uint64_t{thousands} * kThousand ? 1 : 0;
}

void DLL_Sleep(DWORD milliseconds) {
    // Only the low 16 bits count, so the longest wait is 65,535 ms and 70,000 waits 4,464 ms.
    Sleep(milliseconds & kSleepMask);
}
