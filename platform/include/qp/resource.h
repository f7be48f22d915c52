// Resources and version information: per-module resource tables compiled by Qrc, found in the
// module file's ELF section ".qprsrc" (so resource-only and data-file loads run no code),
// typed loads (strings, dialog templates, menus, icons, bitmaps, DLGINIT, custom types),
// language libraries exporting GetLangInst, and VERSIONINFO.
//
// A module declares its table with quintrel_resources(target file.qrc) (platform/cmake/
// QuintrelResources.cmake); its strings, dialogs and menus are then found through
// qp::ThisModule() or through the module's current resource handle.
#pragma once

#include "qp/types.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qp {
namespace gdi {
class Surface;
}

// A resource name or type is a number below 0x10000 (MAKEINTRESOURCE) or a string.
inline LPCSTR MAKEINTRESOURCEA(UINT id) {
    return reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(id & 0xFFFF));
}
inline bool IS_INTRESOURCE(LPCSTR p) {
    return (reinterpret_cast<std::uintptr_t>(p) >> 16) == 0;
}

inline constexpr UINT RT_CURSOR = 1;
inline constexpr UINT RT_BITMAP = 2;
inline constexpr UINT RT_ICON = 3;
inline constexpr UINT RT_MENU = 4;
inline constexpr UINT RT_DIALOG = 5;
inline constexpr UINT RT_STRING = 6;
inline constexpr UINT RT_RCDATA = 10;
inline constexpr UINT RT_GROUP_ICON = 14;
inline constexpr UINT RT_VERSION = 16;
inline constexpr UINT RT_TOOLBAR = 241;
inline constexpr UINT RT_DLGINIT = 240;

inline constexpr LANGID LANG_NEUTRAL_ID = 0;
inline constexpr LANGID LANG_ENGLISH_US = 1033;

using ENUMRESTYPEPROCA = BOOL (*)(HMODULE, LPSTR, LONG_PTR);
using ENUMRESNAMEPROCA = BOOL (*)(HMODULE, LPCSTR, LPSTR, LONG_PTR);

// ---- module handles for resources ----
// The module holding `address` (a function or static of that module): a stable handle that
// every call below accepts. A null HMODULE means the main program.
QP_API HMODULE ModuleOfAddress(const void* address);
// The calling module (inline, so it resolves in the module that calls it).
namespace detail {
// One per module (hidden), so its address names the module that calls ThisModule().
__attribute__((visibility("hidden"))) inline const char g_ThisModuleAnchor = 0;
} // namespace detail
inline HMODULE ThisModule() {
    return ModuleOfAddress(&detail::g_ThisModuleAnchor);
}
// A resource handle for any file, reading only its ".qprsrc" section (no code runs). The
// handle has its low bit set, as a data-file load does. NULL with ERROR_FILE_NOT_FOUND.
QP_API HMODULE OpenResourceFile(const char* hostPath);
QP_API BOOL CloseResourceFile(HMODULE h);
// The host file behind a handle ("" when unknown). Module loaders with handles of their own
// install a resolver so that their HMODULEs work here too.
QP_API std::string ResourceModulePath(HMODULE h);
using ModulePathResolver = std::string (*)(HMODULE);
QP_API void SetModulePathResolver(ModulePathResolver resolver);

// The module's current resource handle (MFC's AfxSetResourceHandle): per calling module.
// Null restores the module's own table.
QP_API HMODULE GetResourceHandleOf(HMODULE module);
QP_API void SetResourceHandleOf(HMODULE module, HMODULE resources);
inline HMODULE AfxGetResourceHandle() {
    HMODULE r = GetResourceHandleOf(ThisModule());
    return r ? r : ThisModule();
}
inline void AfxSetResourceHandle(HMODULE h) {
    SetResourceHandleOf(ThisModule(), h);
}
// A language library's GetLangInst(&instance), as the language choosers call it: a null
// instance, a missing export or a missing library leaves the module's own resources in use.
// Returns the instance that became the resource handle, or null.
QP_API HMODULE UseLanguageLibrary(HMODULE module, const char* hostPath);

// ---- finding and reading ----
QP_API HRSRC FindResourceA(HMODULE h, LPCSTR name, LPCSTR type);
QP_API HRSRC FindResourceExA(HMODULE h, LPCSTR type, LPCSTR name, LANGID language);
QP_API HGLOBAL LoadResource(HMODULE h, HRSRC r);
QP_API LPVOID LockResource(HGLOBAL g);
QP_API DWORD SizeofResource(HMODULE h, HRSRC r);
QP_API BOOL FreeResource(HGLOBAL g);
QP_API BOOL EnumResourceTypesA(HMODULE h, ENUMRESTYPEPROCA proc, LONG_PTR param);
QP_API BOOL EnumResourceNamesA(HMODULE h, LPCSTR type, ENUMRESNAMEPROCA proc, LONG_PTR param);

// The text cut to n - 1 bytes (ANSI) and terminated; the length, or 0 for a missing id.
QP_API int LoadStringA(HINSTANCE h, UINT id, LPSTR buf, int n);
QP_API int LoadStringW(HINSTANCE h, UINT id, LPWSTR buf, int n);
// UTF-8 form for the UI model; found = false for a missing id.
QP_API std::string LoadStringUtf8(HINSTANCE h, UINT id, bool* found = nullptr);

QP_API HMENU LoadMenuA(HINSTANCE h, LPCSTR name);
QP_API HICON LoadIconA(HINSTANCE h, LPCSTR name);
// The system's cursors by their numbers.
inline const LPCSTR IDC_ARROW = MAKEINTRESOURCEA(32512);
inline const LPCSTR IDC_WAIT = MAKEINTRESOURCEA(32514);
QP_API HCURSOR LoadCursorA(HINSTANCE h, LPCSTR name);
QP_API HBITMAP LoadBitmapA(HINSTANCE h, LPCSTR name);
inline constexpr UINT IMAGE_BITMAP = 0;
inline constexpr UINT IMAGE_ICON = 1;
inline constexpr UINT IMAGE_CURSOR = 2;
inline constexpr UINT LR_DEFAULTCOLOR = 0;
inline constexpr UINT LR_LOADFROMFILE = 0x10;
QP_API void* LoadImageA(HINSTANCE h, LPCSTR name, UINT type, int cx, int cy, UINT flags);

// ---- version information ----
struct VS_FIXEDFILEINFO {
    DWORD dwSignature; // 0xFEEF04BD
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);
QP_API DWORD GetFileVersionInfoSizeA(LPCSTR path, DWORD* handle);
QP_API BOOL GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD len, LPVOID data);
QP_API BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* value, UINT* len);

// ---- the compiled blob and the script form (Qrc and tests) ----
namespace rsrc {

// One resource of a blob: type and name are numbers or upper-cased strings.
struct Key {
    std::uint32_t typeId = 0; // 0 when typeName is used
    std::string typeName;
    std::uint32_t nameId = 0;
    std::string name;
    LANGID language = LANG_ENGLISH_US;
};
struct Entry {
    Key key;
    std::vector<std::uint8_t> data;
};

// Compiles a resource script (the Qrc text form) into blob bytes. `baseDir` resolves file
// references (BITMAP, ICON, RCDATA file "..."). On error returns false with "line N: why".
QP_API bool CompileScript(std::string_view script, const std::string& baseDir,
                          std::vector<std::uint8_t>& blob, std::string& error);
QP_API std::vector<std::uint8_t> EncodeBlob(std::span<const Entry> entries);
QP_API bool DecodeBlob(std::span<const std::uint8_t> blob, std::vector<Entry>& out);
// Registers a blob in memory as a resource module (tests, generated tables); stays for the process.
QP_API HMODULE RegisterResourceBlob(std::vector<std::uint8_t> blob, const char* label);
// The stored bytes of an icon that LoadIconA handed out (.ico or .png as Qrc stored the file),
// for a back end to decode; empty for any other handle.
QP_API std::span<const std::uint8_t> IconBytes(HICON icon);
// Decodes such an icon: the .ico entry nearest `size` pixels wide, as a colour image and a mono
// mask (1 = transparent). DIB entries of 1, 4, 8, 24 and 32 bits; false for PNG entries (a
// toolkit decodes IconBytes) and for any other handle.
QP_API bool DecodeIcon(HICON icon, int size, gdi::Surface& image, gdi::Surface& mask);

} // namespace rsrc
} // namespace qp
