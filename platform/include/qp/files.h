// Paths and files: Windows path texts mapped onto the machine's folders, Win32 file handles with
// share modes that hold across processes, attributes, wildcard listings, moves and copies,
// well-known folders, file mappings and CRT-style stdio with text mode.
//
// Path texts stay Windows texts everywhere above this layer ("\" separators, drive letters,
// \\server\share). They are mapped only where a file is touched:
//   X:\a\b, X:/a/b      $ROOT/drives/x/a/b, or the folder [Drives] of machine.ini names for X
//   \a\b                the current folder's drive, then a\b
//   X:a                 the current folder when it is on X, else X:\a
//   a\b, .\a, ..\a      against the process's current folder (kept here as Windows text)
//   \\server\share\a    $ROOT/net/<server>/shares/<share>/a (53 missing server, 67 missing share)
//   \\?\X:\...          the prefix is dropped
//   NUL, \\.\NAME, LPTn, COMn   the device namespace (NUL is /dev/null; the rest is served by
//                       the layers that register a device opener)
//   /...                a host absolute path, passed through unchanged
// Normalisation is lexical: "." dropped, ".." never above the drive root or share, repeated
// separators collapsed, trailing dots and blanks of a component stripped. Every existing
// component is resolved without regard to case (an exact spelling wins); created names keep the
// spelling given. ANSI texts are Windows-1252 (the machine's code page); host names are UTF-8.
#pragma once

#include "qp/types.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qp {

// ---------------------------------------------------------------------------------------------
// Constants.

inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD GENERIC_EXECUTE = 0x20000000u;
inline constexpr DWORD GENERIC_ALL = 0x10000000u;
inline constexpr DWORD DELETE = 0x00010000u;
inline constexpr DWORD FILE_READ_DATA = 0x0001;
inline constexpr DWORD FILE_WRITE_DATA = 0x0002;
inline constexpr DWORD FILE_APPEND_DATA = 0x0004;
inline constexpr DWORD FILE_READ_ATTRIBUTES = 0x0080;
inline constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x0100;

inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;

inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
inline constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
inline constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
inline constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
inline constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

inline constexpr DWORD LOCKFILE_FAIL_IMMEDIATELY = 0x1;
inline constexpr DWORD LOCKFILE_EXCLUSIVE_LOCK = 0x2;

inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;
inline constexpr DWORD PAGE_WRITECOPY = 0x08;
inline constexpr DWORD FILE_MAP_COPY = 0x0001;
inline constexpr DWORD FILE_MAP_WRITE = 0x0002;
inline constexpr DWORD FILE_MAP_READ = 0x0004;
inline constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001Fu;

inline constexpr UINT DRIVE_UNKNOWN = 0;
inline constexpr UINT DRIVE_NO_ROOT_DIR = 1;
inline constexpr UINT DRIVE_REMOVABLE = 2;
inline constexpr UINT DRIVE_FIXED = 3;
inline constexpr UINT DRIVE_REMOTE = 4;
inline constexpr UINT DRIVE_CDROM = 5;

inline constexpr DWORD FILE_TYPE_UNKNOWN = 0;
inline constexpr DWORD FILE_TYPE_DISK = 1;
inline constexpr DWORD FILE_TYPE_CHAR = 2;

// ---------------------------------------------------------------------------------------------
// Records.

// In-process record in the Windows field order (320 bytes, as on Win32).
struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};
static_assert(sizeof(WIN32_FIND_DATAA) == 320);
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };
struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};
static_assert(sizeof(WIN32_FILE_ATTRIBUTE_DATA) == 36);

// ---------------------------------------------------------------------------------------------
// Path mapping.

// The host path a Windows text names, with existing components resolved without regard to
// case; components that do not exist keep their spelling (the file operation then decides
// between 2 and 3). On failure the result is empty and *error (when given) and the last error
// say why: 3 unknown drive, 123 a refused character, 53/67 missing server/share.
QP_API std::filesystem::path MapPath(std::string_view windowsPath, DWORD* error = nullptr);
QP_API std::filesystem::path MapPathW(std::u16string_view windowsPath, DWORD* error = nullptr);
// The full Windows form of a text (what GetFullPathName gives): drive or UNC prefix, current
// folder applied, normalised. Empty with *error on failure.
QP_API std::string NormalizeWindowsPath(std::string_view windowsPath, DWORD* error = nullptr);
// A file's name alone, which cannot lead out of the folder it is joined to: not empty, no "\",
// "/" or ":", and not "." or "..".
QP_API bool IsPlainFileName(std::string_view name);
// The Windows form of a host path under the machine root ($ROOT/drives/c/X -> C:\X, shares ->
// \\server\share\...); any other host path comes back as its own text. ANSI; characters the
// code page cannot hold become "?".
QP_API std::string ToWindowsPath(const std::filesystem::path& host);
// Host folder of a drive letter, or empty when the machine has no such drive.
QP_API std::filesystem::path DriveFolder(char letter);

// The device namespace. A layer that serves names such as "\\.\mailslot\", "\\.\" or "LPT"
// registers an opener for a prefix (compared without regard to case; the longest prefix wins);
// CreateFile hands it the whole name. The opener returns a handle (whose object derives from
// IoObject so that ReadFile/WriteFile reach it) or INVALID_HANDLE_VALUE with a last error.
using DeviceOpener =
    std::function<HANDLE(std::string_view name, DWORD access, DWORD share, DWORD disposition, DWORD flags)>;
QP_API void RegisterDeviceOpener(std::string prefix, DeviceOpener opener);

// What ReadFile, WriteFile, FlushFileBuffers and CloseHandle reach behind a handle.
struct IoObject : KernelObject {
    virtual BOOL Read(void* buf, DWORD bytes, DWORD* done, OVERLAPPED* overlapped) = 0;
    virtual BOOL Write(const void* buf, DWORD bytes, DWORD* done, OVERLAPPED* overlapped) = 0;
    virtual BOOL Flush() { return TRUE; }
    virtual DWORD FileType() const { return FILE_TYPE_CHAR; }
};

// ---------------------------------------------------------------------------------------------
// Handles and I/O.

// Dispositions, share modes, FILE_FLAG_DELETE_ON_CLOSE and FILE_FLAG_BACKUP_SEMANTICS as on
// Windows; OPEN_ALWAYS and CREATE_ALWAYS set last error 183 over an existing file, else 0.
// Share modes hold between every handle of every process of the machine (32 on conflict);
// access 0 opens a query handle that is never refused.
QP_API HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);
QP_API HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);
// TRUE with 0 bytes at the end of the file. With an OVERLAPPED, a disk file is read or written
// at its offset and completes at once (Internal 0, InternalHigh the count, hEvent set).
QP_API BOOL ReadFile(HANDLE file, LPVOID buf, DWORD bytes, LPDWORD read, LPOVERLAPPED overlapped);
QP_API BOOL WriteFile(HANDLE file, LPCVOID buf, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped);
QP_API DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
QP_API BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPointer, DWORD method);
QP_API DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
QP_API BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
QP_API BOOL SetEndOfFile(HANDLE file);
QP_API BOOL FlushFileBuffers(HANDLE file);
QP_API DWORD GetFileType(HANDLE file);
QP_API BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
QP_API BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess,
                        const FILETIME* lastWrite);
// -1, 0, 1.
QP_API LONG CompareFileTime(const FILETIME* a, const FILETIME* b);
// Byte-range locks between all processes of the machine (33 when refused). They conflict with
// locks only: ReadFile and WriteFile do not check them.
QP_API BOOL LockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD bytesLow, DWORD bytesHigh);
QP_API BOOL UnlockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD bytesLow, DWORD bytesHigh);
QP_API BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytesLow, DWORD bytesHigh,
                       LPOVERLAPPED overlapped);
QP_API BOOL UnlockFileEx(HANDLE file, DWORD reserved, DWORD bytesLow, DWORD bytesHigh,
                         LPOVERLAPPED overlapped);
// The host descriptor behind a file handle (-1 for other kinds), for layers that pass it on.
QP_API int HostDescriptor(HANDLE file);

// File mapping. A size beyond the end grows the file to that size, as Windows does.
QP_API HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD sizeHigh,
                                 DWORD sizeLow, LPCSTR name);
QP_API LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
QP_API BOOL UnmapViewOfFile(LPCVOID view);
QP_API BOOL FlushViewOfFile(LPCVOID view, SIZE_T bytes);

// ---------------------------------------------------------------------------------------------
// Names, attributes, folders.

// Attributes kept: read-only, hidden, system, archive (folder and normal are derived).
QP_API DWORD GetFileAttributesA(LPCSTR name);
QP_API DWORD GetFileAttributesW(LPCWSTR name);
QP_API BOOL GetFileAttributesExA(LPCSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID info);
QP_API BOOL SetFileAttributesA(LPCSTR name, DWORD attributes);
// 3 when the parent is missing, 183 when it exists.
QP_API BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES security);
QP_API BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES security);
// 145 when not empty, 5 when read-only.
QP_API BOOL RemoveDirectoryA(LPCSTR name);
// 2 missing, 5 read-only or a loaded module or running program, 32 open without share-delete.
QP_API BOOL DeleteFileA(LPCSTR name);
QP_API BOOL DeleteFileW(LPCWSTR name);
// Refuses an existing target with 183.
QP_API BOOL MoveFileA(LPCSTR from, LPCSTR to);
// MOVEFILE_REPLACE_EXISTING replaces, MOVEFILE_COPY_ALLOWED moves across host file systems,
// MOVEFILE_DELAY_UNTIL_REBOOT is 120 on the 9x family and queued for the restart on NT.
QP_API BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
// Content, attributes and last-write time; 80 for an existing target with failIfExists, 5 for a
// read-only target, 32 for a target open without write sharing.
QP_API BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists);

// MOVEFILE_DELAY_UNTIL_REBOOT on the NT family appends to the REG_MULTI_SZ value
// PendingFileRenameOperations of HKLM "SYSTEM\CurrentControlSet\Control\Session Manager" ("\??\src" then ""
// for a delete, "\??\dst" or, replacing, "!\??\dst"). A restart layer may take the requests itself with a
// handler
// (`to` null for a delete).
using DelayedMoveHandler = std::function<BOOL(std::string_view from, const char* to, DWORD flags)>;
QP_API void SetDelayedMoveHandler(DelayedMoveHandler handler);

// Listing: a snapshot sorted by case-folded name with "." and ".." first (not at a drive root),
// Windows wildcards in the last component (`*.*` matches names without a dot, `*.` only those,
// `?` one character, trailing `?`s may match nothing). 2 for no match, 3 for a missing folder;
// FindNextFile gives FALSE with 18 at the end.
QP_API HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
QP_API BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data);
QP_API BOOL FindClose(HANDLE find);
// The wildcard rule alone (case-insensitive), for code that lists by itself.
QP_API bool WildcardMatch(std::string_view pattern, std::string_view name);

// ---------------------------------------------------------------------------------------------
// Security (stored, not enforced), as the registry's: a file's or folder's descriptor is SDDL
// text ("D:(A;OICI;FA;;;BA)"), NUL-terminated where a call takes a bare pointer. The layer keeps
// it beside the file, never through a symbolic link, and grants every access regardless. Only
// the access list is asked for (DACL_SECURITY_INFORMATION); owner, group and audit parts given
// with it are kept as text. A file or folder without a stored descriptor answers
// kNoAccessControl (no access list: everyone may do everything), inheriting nothing from its
// folder. CreateDirectoryA/W keep lpSecurityDescriptor when given (a malformed one gives 1338
// and no folder).

inline constexpr DWORD OWNER_SECURITY_INFORMATION = 0x1;
inline constexpr DWORD GROUP_SECURITY_INFORMATION = 0x2;
inline constexpr DWORD DACL_SECURITY_INFORMATION = 0x4;
inline constexpr DWORD SACL_SECURITY_INFORMATION = 0x8;
inline constexpr DWORD ERROR_INVALID_SECURITY_DESCR = 1338;
inline constexpr std::string_view kNoAccessControl = "D:NO_ACCESS_CONTROL";

// Stores the descriptor when `information` holds DACL_SECURITY_INFORMATION (anything else
// changes nothing and succeeds). 2/3 missing, 5 on a symbolic link, 1338 malformed.
QP_API BOOL SetFileSecurityA(LPCSTR name, DWORD information, const void* descriptor);
// The stored text with its terminator. A buffer smaller than that gives 122 and *needed.
QP_API BOOL GetFileSecurityA(LPCSTR name, DWORD information, void* descriptor, DWORD length, LPDWORD needed);

// An access entry and the descriptor text of an access list made of them: allow (or deny)
// `rights` (an SDDL right code string such as "FA", "FRFWSD", or "0x1301bf") to `trustee` (an
// alias such as "BA", "SY", "BU" or an "S-1-..." id), with inheritance flags such as "OICI".
struct AccessEntry {
    bool allow = true;
    std::string_view inheritance;
    std::string_view rights;
    std::string_view trustee;
};
QP_API std::string AccessListText(std::span<const AccessEntry> entries);
// Whether a text is a descriptor this layer keeps: sections "O:", "G:", "D:", "S:" in that
// order, each list a run of "(type;flags;rights;;;trustee)" entries of printable characters.
QP_API bool IsDescriptorText(std::string_view text);
// The descriptor stored for a file or folder (Windows path), nullopt when it has none.
QP_API std::optional<std::string> StoredFileSecurity(std::string_view windowsPath);

// ---------------------------------------------------------------------------------------------
// Current folder and well-known folders. Buffer rule: the length without the terminator, or,
// when the buffer is too small, the size needed including it (buffer untouched).

// The process's current folder, kept by this layer as Windows text. It never moves the host
// process's own working folder. It starts from $QP_CURRENT_DIRECTORY (a Windows text, set by
// the process layer for the programs it starts) or else the host working folder, back-mapped.
QP_API DWORD GetCurrentDirectoryA(DWORD size, LPSTR buf);
// 2 or 3 for a missing folder.
QP_API BOOL SetCurrentDirectoryA(LPCSTR path);
QP_API std::string CurrentDirectory();

QP_API DWORD GetFullPathNameA(LPCSTR name, DWORD size, LPSTR buf, LPSTR* filePart);
// Short names equal long names (8.3 generation off): both give the full path of an existing file.
QP_API DWORD GetShortPathNameA(LPCSTR name, LPSTR buf, DWORD size);
QP_API DWORD GetLongPathNameA(LPCSTR name, LPSTR buf, DWORD size);

// Per family: C:\WINDOWS and C:\WINDOWS\SYSTEM (9x), C:\WINNT and C:\WINNT\system32 (NT 4,
// 2000), C:\WINDOWS and C:\WINDOWS\system32 (XP and later).
QP_API UINT GetWindowsDirectoryA(LPSTR buf, UINT size);
QP_API UINT GetWindowsDirectoryW(LPWSTR buf, UINT size);
QP_API UINT GetSystemDirectoryA(LPSTR buf, UINT size);
QP_API UINT GetSystemDirectoryW(LPWSTR buf, UINT size);
QP_API UINT GetSystemWindowsDirectoryA(LPSTR buf, UINT size);
// With a trailing "\": C:\WINDOWS\TEMP\ on 9x, the user's temp folder on NT (created on use).
QP_API DWORD GetTempPathA(DWORD size, LPSTR buf);
// unique 0: creates an empty "<first 3 of prefix><hex>.TMP" that did not exist; else names it.
QP_API UINT GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR buf);
// The same folders as Windows text, for new code.
QP_API std::string WindowsDirectory();
QP_API std::string SystemDirectory();

QP_API BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                              LPDWORD freeClusters, LPDWORD totalClusters);
QP_API BOOL GetDiskFreeSpaceExA(LPCSTR directory, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                                ULARGE_INTEGER* totalFree);
QP_API UINT GetDriveTypeA(LPCSTR root);

// CRT path helpers (both separators; the extension is from the last "." of the name part).
QP_API void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext);
QP_API void _makepath(char* path, const char* drive, const char* dir, const char* fname, const char* ext);

// ---------------------------------------------------------------------------------------------
// CRT stdio with Windows paths. fopen maps the path and opens with full sharing. Without "b" it
// is the CRT's text mode: "\n" is written as "\r\n", "\r\n" reads as "\n" and a Ctrl-Z ends
// the read. The FILE* works with every stdio call (fgets, fprintf, fread, fclose ...).
QP_API std::FILE* fopen(const char* path, const char* mode);
// remove/rename/_access/_mkdir/_unlink with Windows paths and CRT results (0, or -1 and errno).
QP_API int remove(const char* path);
QP_API int rename(const char* from, const char* to);
QP_API int _access(const char* path, int mode);
QP_API int _mkdir(const char* path);
QP_API int _unlink(const char* path);

// ---------------------------------------------------------------------------------------------
// In-use marks for the loader and the process layer: while the returned descriptor is open,
// DeleteFile of that file gives 5 (a loaded module or a running program). -1 on failure.
QP_API int HoldImageFile(const std::filesystem::path& host);
QP_API void ReleaseImageFile(int descriptor);

// ---------------------------------------------------------------------------------------------
// C++ wrappers for new code (Windows path texts; the last error is set on failure).

QP_API bool ReadWholeFile(std::string_view windowsPath, std::string& contents);
// The one writer of state files: the contents go to a new name in the target's folder, are
// synced, renamed into place and the folder synced, so a reader never sees half a file and a
// crash leaves the old file or the new one. The folder must exist. Every failing step sets the
// last error and returns false and leaves no temporary file behind; up to the rename the target
// stays as it was (only the folder sync comes after it).
// CreateOnly keeps a file that is already there (ERROR_FILE_EXISTS): the first of several
// writers wins.
// Volatile leaves out both syncs, for state rewritten many times a second (the spooler's job
// records): a process that crashes still leaves the old file or the new one; only a crash of
// the whole host may lose the latest change.
enum class AtomicWrite { Replace, CreateOnly };
enum class AtomicSync { Durable, Volatile };
QP_API bool WriteFileAtomic(std::string_view windowsPath, std::string_view contents,
                            AtomicWrite mode = AtomicWrite::Replace);
// The same on host paths.
QP_API bool ReadWholeHostFile(const std::filesystem::path& host, std::string& contents);
QP_API bool WriteHostFileAtomic(const std::filesystem::path& host, std::string_view contents,
                                AtomicWrite mode = AtomicWrite::Replace,
                                AtomicSync sync = AtomicSync::Durable);
// Names in a folder (not "." and ".."), in listing order, matching a wildcard.
QP_API std::vector<std::string> ListFolder(std::string_view windowsFolder, std::string_view pattern = "*");

} // namespace qp
