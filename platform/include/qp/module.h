// Dynamic libraries: deliverables find each other by Windows file name. A bare name is searched
// in the Windows order, "X.DLL" finds the installed link or <stem>.so, and the loader keeps its
// own table (file identity, reference count, Windows path), so a second load returns the same
// module with the same globals. GetProcAddress finds only the module's own exports.
#pragma once

#include "qp/types.h"

#include <string>

namespace qp {

inline constexpr DWORD DONT_RESOLVE_DLL_REFERENCES = 0x00000001;
inline constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;
inline constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x00000008;

// DllMain reasons; a module that exports "DllMain" gets attach after its first load and detach
// before its last unload.
inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
inline constexpr DWORD DLL_THREAD_ATTACH = 2;
inline constexpr DWORD DLL_THREAD_DETACH = 3;
using DllMainProc = BOOL (*)(HINSTANCE, DWORD, LPVOID);

// Last error: 126 missing file, 193 not a loadable module, 1114 DllMain refused.
QP_API HMODULE LoadLibraryA(LPCSTR fileName);
QP_API HMODULE LoadLibraryW(LPCWSTR fileName);
// LOAD_LIBRARY_AS_DATAFILE maps the file for its resources only: nothing of it runs and
// GetProcAddress on it fails.
QP_API HMODULE LoadLibraryExA(LPCSTR fileName, HANDLE reserved, DWORD flags);
QP_API BOOL FreeLibrary(HMODULE module);
// NULL with 127 for a name the module does not export itself; NULL with 6 for a null or stale handle.
// A name below 0x10000 is an ordinal (MAKEINTRESOURCE).
QP_API FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
// A loaded module by base name (".DLL" assumed without an extension); null name: the program.
QP_API HMODULE GetModuleHandleA(LPCSTR moduleName);
// The Windows path the module was loaded as; for the program itself, its Windows name in the
// machine when it was started through an installed link. Cut to size-1 with 122 when too long.
QP_API DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
QP_API DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
QP_API BOOL DisableThreadLibraryCalls(HMODULE module);

// Typed lookup for new code: GetProcAddress cast to the entry's exact type.
template <typename Fn> Fn GetProc(HMODULE module, LPCSTR name) {
    return reinterpret_cast<Fn>(GetProcAddress(module, name));
}

// ---- System pseudo-modules ------------------------------------------------------------------
// kernel32, user32, gdi32, advapi32, shell32, winspool.drv, setupapi, mscms and comctl32 are
// export tables inside Qplat.so: LoadLibrary by bare name or by a path into the system folder and
// GetModuleHandle give their handle, GetProcAddress looks their tables up. The layers that
// implement an entry register it; `available` (null: always) lets an entry exist only on the
// Windows versions that have it. MAKEINTRESOURCE(n) names an ordinal.
using SystemExportAvailable = bool (*)();
QP_API void RegisterSystemExport(const char* module, const char* name, FARPROC proc,
                                 SystemExportAvailable available = nullptr);
QP_API void RegisterSystemOrdinal(const char* module, WORD ordinal, FARPROC proc,
                                  SystemExportAvailable available = nullptr);
// True for the names above (with or without ".DLL"/".DRV"), without regard to case.
QP_API bool IsSystemModuleName(const char* name);

#define QP_MAKEINTRESOURCEA(i)                                                                               \
    (reinterpret_cast<::qp::LPCSTR>(static_cast<::qp::ULONG_PTR>(static_cast<::qp::WORD>(i))))

// The host file a loaded module came from (empty for a stale handle).
QP_API std::string ModuleHostPath(HMODULE module);

// Resolves a Windows module name as LoadLibrary would, without loading it: the host path, or
// empty with the last error set (126).
QP_API std::string ResolveModulePath(LPCSTR fileName);

// RAII owner of one reference.
class Library {
public:
    Library() = default;
    explicit Library(LPCSTR name) : m_Module(LoadLibraryA(name)) {}
    ~Library() {
        if (m_Module)
            FreeLibrary(m_Module);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    Library(Library&& other) noexcept : m_Module(other.m_Module) { other.m_Module = nullptr; }
    Library& operator=(Library&& other) noexcept {
        if (this != &other) {
            if (m_Module)
                FreeLibrary(m_Module);
            m_Module = other.m_Module;
            other.m_Module = nullptr;
        }
        return *this;
    }
    HMODULE get() const { return m_Module; }
    explicit operator bool() const { return m_Module != nullptr; }
    template <typename Fn> Fn proc(LPCSTR name) const { return GetProc<Fn>(m_Module, name); }

private:
    HMODULE m_Module = nullptr;
};

} // namespace qp
