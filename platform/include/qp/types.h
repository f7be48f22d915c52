// Basic types of the platform layer, in the Windows shape the rest of the system is written in.
// Sizes are the Win32 ones where a record's byte layout depends on them; handles are
// pointer-sized slots of the platform's handle tables, window handles machine-wide 32-bit ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#if defined(QPLAT_BUILDING)
#define QP_API __attribute__((visibility("default")))
#else
#define QP_API
#endif

namespace qp {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using QWORD = std::uint64_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using INT = int;
using UINT = unsigned int;
using BOOL = int;
using BOOLEAN = std::uint8_t;
using CHAR = char;
using UCHAR = unsigned char;
using WCHAR = char16_t;
using FLOAT = float;

using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using LPLONG = LONG*;
using LPBOOL = BOOL*;

using UINT_PTR = std::uintptr_t;
using INT_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using DWORD_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using HRESULT = std::int32_t;
using NTSTATUS = std::int32_t;
using ATOM = WORD;
using COLORREF = DWORD;
using LCID = DWORD;
using LANGID = WORD;

// In-process handles: slots of per-process tables (with a generation), never raw pointers to
// our objects, so a stale or foreign value is refused with ERROR_INVALID_HANDLE.
using HANDLE = void*;
using HMODULE = struct HMODULE__*;
using HINSTANCE = HMODULE;
using HKEY = struct HKEY__*;
using HGLOBAL = HANDLE;
using HLOCAL = HANDLE;
using HRSRC = struct HRSRC__*;
using HDC = struct HDC__*;
using HICON = struct HICON__*;
using HBITMAP = struct HBITMAP__*;
using HMENU = struct HMENU__*;
using HFONT = struct HFONT__*;
using HPEN = struct HPEN__*;
using HBRUSH = struct HBRUSH__*;
using HGDIOBJ = void*;
using HCURSOR = HICON;
using HPROFILE = HANDLE;

// Window handles are machine-wide ids handed out by the window directory, so they keep
// their meaning across processes.
using HWND = std::uint32_t;

using FARPROC = void (*)();

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
inline constexpr DWORD MAX_PATH = 260;
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;

#define QP_MAKELONG(lo, hi) ((::qp::LONG)(((::qp::WORD)(lo)) | (((::qp::DWORD)((::qp::WORD)(hi))) << 16)))
#define QP_LOWORD(l) ((::qp::WORD)(((::qp::DWORD_PTR)(l)) & 0xffff))
#define QP_HIWORD(l) ((::qp::WORD)((((::qp::DWORD_PTR)(l)) >> 16) & 0xffff))
#define QP_LOBYTE(w) ((::qp::BYTE)(((::qp::DWORD_PTR)(w)) & 0xff))
#define QP_HIBYTE(w) ((::qp::BYTE)((((::qp::DWORD_PTR)(w)) >> 8) & 0xff))
#define QP_RGB(r, g, b)                                                                                      \
    ((::qp::COLORREF)(((::qp::BYTE)(r) | ((::qp::WORD)((::qp::BYTE)(g)) << 8)) |                             \
                      (((::qp::DWORD)(::qp::BYTE)(b)) << 16)))

// FILETIME: 100-ns intervals since 1601-01-01, as two little-endian 32-bit halves (8 bytes).
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
static_assert(sizeof(FILETIME) == 8);

// SYSTEMTIME: 16 bytes.
struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

struct POINT {
    LONG x;
    LONG y;
};
struct SIZE {
    LONG cx;
    LONG cy;
};
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
static_assert(sizeof(RECT) == 16);

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// In-process record (native layout): the offset and event of an asynchronous I/O.
struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

struct LARGE_INTEGER_PARTS {
    DWORD LowPart;
    LONG HighPart;
};
union LARGE_INTEGER {
    LARGE_INTEGER_PARTS u;
    LONGLONG QuadPart;
};
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};
static_assert(sizeof(LARGE_INTEGER) == 8 && sizeof(ULARGE_INTEGER) == 8);

// ---------------------------------------------------------------------------------------------
// Kernel-object handles. Every layer that hands out a HANDLE (files, find handles, file
// mappings, events, mutexes, threads, processes, device handles ...) derives its object from
// KernelObject and inserts it here, so that one CloseHandle closes every kind and a stale or
// foreign value is refused with ERROR_INVALID_HANDLE (6). The value encodes a slot and a
// generation; it is never 0 and never INVALID_HANDLE_VALUE. Switching machine roots closes
// every handle of the previous machine.

// An object releases its resources in its destructor, which runs once the last handle is closed
// and no call in flight still holds it.
struct KernelObject {
    virtual ~KernelObject() = default;
    // Called by CloseHandle when the last handle to the object goes; FALSE (with a last error)
    // makes CloseHandle fail, as a failed flush does on Windows.
    virtual BOOL OnClose() { return TRUE; }
};

QP_API HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
// The object behind a handle, or null (and last error 6) for 0, -1, stale or foreign values.
QP_API std::shared_ptr<KernelObject> LookupHandle(HANDLE h);
// Removes the slot and runs OnClose when this was the last reference; 6 for a bad handle.
QP_API BOOL CloseHandle(HANDLE h);
// A second handle to the same object (DuplicateHandle within the process).
QP_API HANDLE DuplicateKernelHandle(HANDLE h);
// Number of open handles, for leak checks in tests.
QP_API std::size_t OpenHandleCount();

QP_API void SetLastError(DWORD code); // qp/error.h

// The object behind a handle when it is of kind T; a handle of another kind gives null and 6.
template <class T> std::shared_ptr<T> LookupHandleAs(HANDLE h) {
    auto any = LookupHandle(h);
    auto object = std::dynamic_pointer_cast<T>(any);
    if (any && !object)
        SetLastError(6);
    return object;
}

} // namespace qp
