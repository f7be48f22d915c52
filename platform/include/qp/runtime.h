// Runtime basics: C-locale number text, the Windows string and printf helpers the code is written
// against, code pages, UTF-16 helpers, the global/local/process heaps and system message texts.
//
// Numbers in PostScript, INI files and every file format are written and read in the C locale,
// whatever locale a toolkit sets: qp::fmt and the conversions below never look at the locale
// (std::to_chars / std::from_chars underneath). Qplat.so also sets LC_NUMERIC to "C" when it is
// loaded.
#pragma once

#include "qp/types.h"

#include <cstdarg>
#include <string>
#include <string_view>

namespace qp {

// ---------------------------------------------------------------------------------------------
// C-locale formatting.
//
// printf-like: flags "-+ #0", width and precision (also "*"), length modifiers h hh l ll z j t L
// and I64, conversions d i u x X o c s f F e E g G p %. "%s" of a null pointer gives "(null)".
QP_API std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
QP_API std::string vfmt(const char* format, std::va_list args);

// snprintf in the C locale: writes at most size-1 characters and a terminator (when size > 0)
// and returns the length the whole text needs.
QP_API int FormatC(char* buf, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
QP_API int VFormatC(char* buf, std::size_t size, const char* format, std::va_list args);

// Locale-free conversions with the C library's rules: leading blanks, an optional sign, the
// longest valid prefix; no digits gives 0 (and *end == text).
QP_API double atof(const char* text);
QP_API int atoi(const char* text);
QP_API long atol(const char* text);
QP_API double strtod(const char* text, char** end);
QP_API long strtol(const char* text, char** end, int base);
QP_API unsigned long strtoul(const char* text, char** end, int base);

// ---------------------------------------------------------------------------------------------
// Windows printf family.
//
// wsprintfA: the user32 formatter (no floating point; "%s", "%c", "%d", "%i", "%u", "%x", "%X",
// "%ld", "%lu", "%lx", "%lX", flags "-#0", width, precision); the output stops at 1024
// characters including the terminator. Returns the length written without the terminator.
QP_API int wsprintfA(LPSTR buf, LPCSTR format, ...);
QP_API int wvsprintfA(LPSTR buf, LPCSTR format, std::va_list args);

// _vsnprintf/_snprintf (MSVC CRT rules): when the text fits with its terminator, it is written
// and its length returned; when it is exactly `count` long it is written without a terminator
// and `count` returned; when it is longer, `count` characters are written, no terminator, and
// the result is -1. A null buffer with count 0 returns -1 unless the text is empty.
QP_API int _vsnprintf(char* buf, std::size_t count, const char* format, std::va_list args);
// No printf format check: the Win32 "%ld" takes a 32-bit LONG.
QP_API int _snprintf(char* buf, std::size_t count, const char* format, ...);

// ---------------------------------------------------------------------------------------------
// kernel32/CRT string helpers, ANSI in the machine's code page.
//
// lstrcpynA copies at most max-1 characters and always terminates (max 0 writes nothing).
// Null arguments are tolerated as on Windows: lstrlenA(NULL) is 0, the copies return NULL.
QP_API LPSTR lstrcpynA(LPSTR dst, LPCSTR src, int max);
QP_API LPSTR lstrcpyA(LPSTR dst, LPCSTR src);
QP_API LPSTR lstrcatA(LPSTR dst, LPCSTR src);
QP_API int lstrlenA(LPCSTR text);
QP_API int lstrcmpA(LPCSTR a, LPCSTR b);
// Compares after code-page case folding (a null string sorts first).
QP_API int lstrcmpiA(LPCSTR a, LPCSTR b);
QP_API int _stricmp(const char* a, const char* b);
QP_API int _strnicmp(const char* a, const char* b, std::size_t count);
QP_API char* _strupr(char* text);
QP_API char* _strlwr(char* text);
QP_API char* _itoa(int value, char* buf, int radix);
QP_API char* _ltoa(long value, char* buf, int radix);
QP_API char* _ultoa(unsigned long value, char* buf, int radix);

// CharUpperA/CharLowerA convert a string in place and return it; the Buff forms a counted run.
// The single-character form of Windows (a character in the low word of the pointer) is
// CharUpperChar/CharLowerChar here.
QP_API LPSTR CharUpperA(LPSTR text);
QP_API LPSTR CharLowerA(LPSTR text);
QP_API DWORD CharUpperBuffA(LPSTR text, DWORD length);
QP_API DWORD CharLowerBuffA(LPSTR text, DWORD length);
QP_API char CharUpperChar(char c);
QP_API char CharLowerChar(char c);
// C++ wrappers for new code, with the same code-page case folding as CharUpperA and lstrcmpiA:
// the one case-insensitive equality and the one upper/lower pair of the system.
QP_API bool EqualNoCase(std::string_view a, std::string_view b);
QP_API std::string ToUpper(std::string_view text);
QP_API std::string ToLower(std::string_view text);
// Next and previous character of a double-byte aware walk.
QP_API LPSTR CharNextA(LPCSTR text);
QP_API LPSTR CharPrevA(LPCSTR start, LPCSTR current);

// ---------------------------------------------------------------------------------------------
// Code pages. The ANSI code page is the machine's ([Locale] ACP in machine.ini, default 1252;
// 932 on a machine set up for double-byte tests); conversions use glibc iconv.

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_MACCP = 2;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_UTF7 = 65000;
inline constexpr UINT CP_UTF8 = 65001;

inline constexpr DWORD MB_PRECOMPOSED = 0x1;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
inline constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;

QP_API UINT GetACP();
QP_API UINT GetOEMCP();
QP_API BOOL IsValidCodePage(UINT codePage);
// Lead bytes of 932: 0x81-0x9F and 0xE0-0xFC; single-byte code pages have none.
QP_API BOOL IsDBCSLeadByte(BYTE c);
QP_API BOOL IsDBCSLeadByteEx(UINT codePage, BYTE c);

// The Windows protocol: a source length of -1 includes the terminator; a destination size of 0
// asks for the size needed (in characters or bytes); a destination that is too small gives 0
// and 122. Characters the target cannot hold become the default character ("?" unless given)
// and *usedDefault is set.
QP_API int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcBytes, LPWSTR dst,
                               int dstChars);
QP_API int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcChars, LPSTR dst, int dstBytes,
                               LPCSTR defaultChar, LPBOOL usedDefault);

// C++ wrappers for new code (same conversions; unconvertible characters become "?").
QP_API std::u16string AnsiToUtf16(std::string_view ansi, UINT codePage = CP_ACP);
QP_API std::string Utf16ToAnsi(std::u16string_view text, UINT codePage = CP_ACP);
QP_API std::string AnsiToUtf8(std::string_view ansi, UINT codePage = CP_ACP);
QP_API std::string Utf8ToAnsi(std::string_view utf8, UINT codePage = CP_ACP);
QP_API std::u16string Utf8ToUtf16(std::string_view utf8);
QP_API std::string Utf16ToUtf8(std::u16string_view text);

// Case folding of one ANSI character of the machine's code page (letters of 1252 and
// Latin-1; double-byte code pages fold ASCII only).
QP_API unsigned char FoldAnsiChar(unsigned char c);
// Case-folded key of a UTF-8 host name (for lookups and the listing order).
QP_API std::string FoldUtf8(std::string_view utf8);

// ---------------------------------------------------------------------------------------------
// UTF-16 helpers over char16_t (never wchar_t, which is 32 bits here).

QP_API std::size_t u16len(const char16_t* text);
QP_API int u16cmp(const char16_t* a, const char16_t* b);
// Compares ignoring case (ASCII and Latin-1 letters).
QP_API int u16icmp(const char16_t* a, const char16_t* b);
QP_API int u16nicmp(const char16_t* a, const char16_t* b, std::size_t count);
// Copies at most max-1 characters and terminates (max 0 writes nothing); returns dst.
QP_API char16_t* u16cpyn(char16_t* dst, const char16_t* src, std::size_t max);
QP_API char16_t* u16cat(char16_t* dst, const char16_t* src);
// wcstol/wcstoul over UTF-16, any base 2-36 (0: prefix decides), C-library rules.
QP_API long u16tol(const char16_t* text, char16_t** end, int base);
QP_API unsigned long u16toul(const char16_t* text, char16_t** end, int base);
// _wtoi.
QP_API int u16toi(const char16_t* text);

// ---------------------------------------------------------------------------------------------
// Heaps. Every heap sits on the C library's malloc, so a block from one module may be freed by
// another. Handles of moveable blocks are the block pointer itself; lock counts are kept aside.

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GMEM_DDESHARE = 0x2000;
inline constexpr UINT GMEM_SHARE = 0x2000;
inline constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
inline constexpr UINT LMEM_FIXED = 0x0000;
inline constexpr UINT LMEM_MOVEABLE = 0x0002;
inline constexpr UINT LMEM_ZEROINIT = 0x0040;
inline constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;
inline constexpr UINT LHND = LMEM_MOVEABLE | LMEM_ZEROINIT;
inline constexpr DWORD HEAP_NO_SERIALIZE = 0x01;
inline constexpr DWORD HEAP_GENERATE_EXCEPTIONS = 0x04;
inline constexpr DWORD HEAP_ZERO_MEMORY = 0x08;
inline constexpr DWORD HEAP_REALLOC_IN_PLACE_ONLY = 0x10;

// A failing allocation returns NULL with last error 8.
QP_API HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
QP_API HGLOBAL GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags);
// NULL on success; the handle itself (and 6) for a value that is not a live block.
QP_API HGLOBAL GlobalFree(HGLOBAL mem);
QP_API LPVOID GlobalLock(HGLOBAL mem);
// TRUE while the block stays locked; FALSE with last error 0 when the count reaches zero.
QP_API BOOL GlobalUnlock(HGLOBAL mem);
QP_API SIZE_T GlobalSize(HGLOBAL mem);
QP_API HGLOBAL GlobalHandle(LPCVOID block);
QP_API UINT GlobalFlags(HGLOBAL mem);

QP_API HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
QP_API HLOCAL LocalReAlloc(HLOCAL mem, SIZE_T bytes, UINT flags);
QP_API HLOCAL LocalFree(HLOCAL mem);
QP_API LPVOID LocalLock(HLOCAL mem);
QP_API BOOL LocalUnlock(HLOCAL mem);
QP_API SIZE_T LocalSize(HLOCAL mem);

QP_API HANDLE GetProcessHeap();
QP_API HANDLE HeapCreate(DWORD options, SIZE_T initialSize, SIZE_T maximumSize);
QP_API BOOL HeapDestroy(HANDLE heap);
QP_API LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
QP_API LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T bytes);
QP_API BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block);
// (SIZE_T)-1 for a block the heap does not know.
QP_API SIZE_T HeapSize(HANDLE heap, DWORD flags, LPCVOID block);

enum class HeapKind { Global, Local, Process };
struct HeapCounters {
    std::size_t liveBlocks;  // allocated and not yet freed
    std::size_t liveBytes;   // requested bytes of the live blocks
    std::size_t allocations; // every allocation since the last reset, reallocations included
};
QP_API HeapCounters GetHeapCounters(HeapKind kind);
QP_API void ResetHeapCounters();
// Test hook: the n-th allocation from now (1 = the next one) on any heap fails; 0 switches the
// hook off. Reallocations count as allocations.
QP_API void FailNthAllocation(std::size_t n);

// ---------------------------------------------------------------------------------------------
// System message texts.

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
inline constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
inline constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;

inline constexpr WORD LANG_NEUTRAL = 0x00;
inline constexpr WORD SUBLANG_DEFAULT = 0x01;
#define QP_MAKELANGID(p, s) ((::qp::WORD)((((::qp::WORD)(s)) << 10) | (::qp::WORD)(p)))

// FROM_SYSTEM gives the English text of the code followed by "\r\n" ("Unknown error <n>" for
// codes without one); FROM_STRING formats `source` ("%1" ... "%99" inserts, "%%", "%n", "%0",
// "%1!d!" printf forms) unless IGNORE_INSERTS. With ALLOCATE_BUFFER, `buf` is really a LPSTR*
// that receives a LocalAlloc block (free with LocalFree) and `size` is a minimum. The result is
// the length without the terminator, or 0 with a last error (122 when the buffer is too small).
// Only English texts exist, whatever language id is asked for.
QP_API DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buf,
                            DWORD size, std::va_list* args);
// The text of a code without the trailing "\r\n" (for new code and traces).
QP_API std::string SystemErrorText(DWORD code);

// ---------------------------------------------------------------------------------------------
// errno -> Win32 code: ENOENT 2, EACCES/EPERM/EROFS 5, EEXIST 80 (183 for a folder), ENOTEMPTY
// 145, ENOSPC/EDQUOT 112, EBUSY/ETXTBSY 32, EINVAL 87, ENOMEM 8, ENAMETOOLONG 206, ENOTDIR 3,
// EMFILE/ENFILE 4, EBADF 6, EISDIR 5, EXDEV 17 (not same device), EAGAIN/EWOULDBLOCK 33,
// others 31.
QP_API DWORD Win32FromErrno(int error, bool folder = false);

} // namespace qp
