// The loader. Names are resolved by this layer, never by dlopen: a path with a folder is mapped
// by the files layer, a bare name is searched in the Windows order (the program's folder, the
// current folder, the system folder, the Windows folder, then the machine's PATH). In each folder
// a Windows name "X.DLL" matches the file as written (the installed link) or "X.so", both without
// regard to case. Modules are counted by file identity (device, inode), so a load through a link
// and one through the real file share one instance and its globals.
//
// GetProcAddress checks, with dladdr1, that the symbol dlsym found belongs to the module itself:
// dlsym on a handle also searches the module's dependencies, which Windows never does.
#include "qp/module.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/process.h"
#include "qp/runtime.h"
#include "qp/trace.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include <dlfcn.h>
#include <link.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qp {
namespace {

namespace fs = std::filesystem;

std::string BaseName(std::string_view path);

struct Module {
    std::uint16_t generation = 1;
    bool used = false;
    void* dl = nullptr; // null for a data file and for the program
    dev_t dev = 0;
    ino_t ino = 0;
    int references = 0;
    bool dataFile = false;
    bool program = false;
    std::string pseudo; // a system pseudo-module's canonical name ("shell32.dll")
    bool attached = false;
    fs::path hostPath;
    std::string windowsPath;
    std::size_t loadOrder = 0;
    int image = -1; // the in-use mark of a loaded library's file (qp::HoldImageFile)
};

// Drops a slot, letting go of its file; the next use of the slot gets a new generation.
void ClearSlot(Module& m) {
    if (m.image >= 0)
        ReleaseImageFile(m.image);
    const std::uint16_t next = static_cast<std::uint16_t>(m.generation + 1);
    m = Module{};
    m.generation = next ? next : 1;
}

struct Loader {
    std::recursive_mutex lock; // DllMain may load further modules
    std::vector<Module> modules;
    std::size_t loads = 0;
    bool exitHook = false;
};

Loader& TheLoader() {
    static Loader* loader = new Loader; // outlives every static destructor, for the exit detach
    return *loader;
}

// ---- System pseudo-modules ------------------------------------------------------------------
struct SystemExport {
    std::string name; // empty for an ordinal entry
    WORD ordinal = 0;
    FARPROC proc = nullptr;
    SystemExportAvailable available = nullptr;
};

// Canonical names, with the extension each has on Windows.
constexpr const char* SystemModules[] = {"kernel32.dll", "user32.dll",   "gdi32.dll",    "advapi32.dll",
                                         "shell32.dll",  "winspool.drv", "setupapi.dll", "mscms.dll",
                                         "comctl32.dll", "usbmon.dll",   "usbprint.sys"};

std::map<std::string, std::vector<SystemExport>>& SystemExports() {
    static auto* table = new std::map<std::string, std::vector<SystemExport>>;
    return *table;
}

// Exports are registered from static initialisers, before a program chooses its machine: an
// ASCII name must compare without reading the machine's code page (which seeds a machine).
std::string CanonicalSystemName(std::string_view name) {
    const std::string base = BaseName(name);
    for (const char* module : SystemModules) {
        const std::string_view m(module);
        if (EqualNoCase(base, m) || EqualNoCase(base, m.substr(0, m.size() - 4)))
            return module;
    }
    return {};
}

HMODULE Encode(std::size_t index, std::uint16_t generation) {
    return reinterpret_cast<HMODULE>(((index + 1) << 16) | generation);
}

Module* Find(HMODULE h) {
    const auto value = reinterpret_cast<std::uintptr_t>(h);
    if (value < 0x10000)
        return nullptr;
    const std::size_t index = (value >> 16) - 1;
    auto& l = TheLoader();
    if (index >= l.modules.size())
        return nullptr;
    Module& m = l.modules[index];
    return m.used && m.generation == static_cast<std::uint16_t>(value & 0xFFFF) ? &m : nullptr;
}

// Module names are matched against host file names, so they fold as the file layer folds
// host names (qp::FoldUtf8, to upper case).
std::string Extension(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : FoldUtf8(name.substr(dot));
}

std::string Stem(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string BaseName(std::string_view path) {
    const auto cut = path.find_last_of("\\/");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

bool IsModuleExtension(const std::string& ext) {
    static const char* const Windows[] = {".DLL", ".DRV", ".OCX", ".SYS", ".CPL", ".EXE"};
    return std::any_of(std::begin(Windows), std::end(Windows), [&](const char* e) { return ext == e; });
}

// A file in `folder` for a module name: as written, then "<stem>.so", both without regard to case.
fs::path FindInFolder(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec))
        return {};
    const std::string wanted = FoldUtf8(name);
    const std::string ext = Extension(name);
    const std::string soName = IsModuleExtension(ext) ? FoldUtf8(Stem(name) + ".so") : std::string();
    fs::path asWritten, asSo;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = FoldUtf8(it->path().filename().string());
        if (file == wanted && asWritten.empty())
            asWritten = it->path();
        else if (!soName.empty() && file == soName && asSo.empty())
            asSo = it->path();
    }
    if (!asWritten.empty() && fs::is_regular_file(asWritten, ec))
        return asWritten;
    if (!asSo.empty() && fs::is_regular_file(asSo, ec))
        return asSo;
    return {};
}

fs::path ProgramHostPath() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec);
}

// Started from a Linux shell through an installed link, argv[0] still names the link: its
// Windows path is the program's name in the machine (/proc/self/exe names the built file).
std::string LinkWindowsPath() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string argv0;
    std::getline(in, argv0, '\0');
    if (argv0.find('/') == std::string::npos)
        return {};
    std::error_code ec;
    const fs::path link = fs::absolute(argv0, ec).lexically_normal();
    const fs::path drives = (MachineRoot() / "drives").lexically_normal();
    const auto [end, rest] = std::mismatch(drives.begin(), drives.end(), link.begin(), link.end());
    if (ec || end != drives.end() || !fs::is_symlink(link, ec))
        return {};
    return ToWindowsPath(link);
}

std::string ProgramWindowsPath() {
    if (const char* env = std::getenv("QP_MODULE"); env && *env)
        return env;
    if (std::string viaLink = LinkWindowsPath(); !viaLink.empty())
        return viaLink;
    return ToWindowsPath(ProgramHostPath());
}

// Host folder of the program's Windows path (its install folder when started through a link).
fs::path ApplicationFolder() {
    const std::string windowsPath = ProgramWindowsPath();
    const auto cut = windowsPath.find_last_of("\\/");
    if (cut == std::string::npos)
        return ProgramHostPath().parent_path();
    return MapPath(windowsPath.substr(0, cut == 2 ? 3 : cut));
}

std::vector<fs::path> SearchFolders() {
    std::vector<fs::path> folders = {ApplicationFolder(), MapPath(CurrentDirectory()),
                                     machine::SystemFolderHost(), machine::WindowsFolderHost()};
    char path[4096];
    const DWORD n = GetEnvironmentVariableA("PATH", path, sizeof path);
    if (n > 0 && n < sizeof path) {
        std::string_view rest(path, n);
        while (!rest.empty()) {
            const auto semi = rest.find(';');
            const std::string entry(rest.substr(0, semi));
            if (!entry.empty())
                folders.push_back(MapPath(entry));
            if (semi == std::string_view::npos)
                break;
            rest.remove_prefix(semi + 1);
        }
    }
    return folders;
}

fs::path Resolve(std::string name) {
    if (name.find_first_of("\\/:") != std::string::npos) {
        const fs::path mapped = MapPath(name);
        if (mapped.empty())
            return {};
        std::error_code ec;
        if (fs::is_regular_file(mapped, ec))
            return mapped;
        return FindInFolder(mapped.parent_path(), mapped.filename().string());
    }
    if (Extension(name).empty() && name.back() != '.')
        name += ".DLL"; // as Windows does for a bare name without an extension
    for (const auto& folder : SearchFolders())
        if (auto found = FindInFolder(folder, name); !found.empty())
            return found;
    return {};
}

bool IsElf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    return in.gcount() == 4 && std::memcmp(magic,
                                           "\x7f"
                                           "ELF",
                                           4) == 0;
}

// The symbol's address only when it lies inside this module's own mapping.
void* OwnSymbol(void* dl, const char* name) {
    void* address = ::dlsym(dl, name);
    if (!address)
        return nullptr;
    struct link_map* own = nullptr;
    if (::dlinfo(dl, RTLD_DI_LINKMAP, &own) != 0 || !own)
        return nullptr;
    Dl_info info{};
    struct link_map* owner = nullptr;
    if (!::dladdr1(address, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) || owner != own)
        return nullptr;
    return address;
}

void CallDllMain(Module& m, HMODULE h, DWORD reason, bool& result) {
    result = true;
    if (!m.dl)
        return;
    if (auto entry = reinterpret_cast<DllMainProc>(OwnSymbol(m.dl, "DllMain")))
        result = entry(reinterpret_cast<HINSTANCE>(h), reason, nullptr) != FALSE;
}

// Process exit: modules still loaded get their detach in reverse load order.
void DetachAllAtExit() {
    auto& l = TheLoader();
    std::lock_guard guard(l.lock);
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < l.modules.size(); ++i)
        if (l.modules[i].used && l.modules[i].attached)
            order.push_back(i);
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return l.modules[a].loadOrder > l.modules[b].loadOrder; });
    for (std::size_t i : order) {
        Module& m = l.modules[i];
        m.attached = false;
        if (auto entry = reinterpret_cast<DllMainProc>(OwnSymbol(m.dl, "DllMain")))
            entry(reinterpret_cast<HINSTANCE>(Encode(i, m.generation)), DLL_PROCESS_DETACH,
                  reinterpret_cast<LPVOID>(1));
    }
}

std::size_t NewSlot(Loader& l) {
    for (std::size_t i = 0; i < l.modules.size(); ++i)
        if (!l.modules[i].used)
            return i;
    l.modules.emplace_back();
    return l.modules.size() - 1;
}

HMODULE ProgramModule() {
    auto& l = TheLoader();
    std::lock_guard guard(l.lock);
    for (std::size_t i = 0; i < l.modules.size(); ++i)
        if (l.modules[i].used && l.modules[i].program)
            return Encode(i, l.modules[i].generation);
    const std::size_t index = NewSlot(l);
    Module& m = l.modules[index];
    m.used = true;
    m.program = true;
    m.references = 1;
    m.hostPath = ProgramHostPath();
    struct stat st {};
    if (::stat(m.hostPath.c_str(), &st) == 0) {
        m.dev = st.st_dev;
        m.ino = st.st_ino;
    }
    return Encode(index, m.generation);
}

// The pseudo-module's slot, made on first use; never unloaded.
HMODULE SystemModule(const std::string& canonical) {
    auto& l = TheLoader();
    std::lock_guard guard(l.lock);
    for (std::size_t i = 0; i < l.modules.size(); ++i)
        if (l.modules[i].used && l.modules[i].pseudo == canonical)
            return Encode(i, l.modules[i].generation);
    const std::size_t index = NewSlot(l);
    Module& m = l.modules[index];
    m.used = true;
    m.pseudo = canonical;
    m.references = 1;
    m.windowsPath = SystemDirectory() + "\\" + canonical;
    return Encode(index, m.generation);
}

// A bare system name, or one whose folder is the system folder (or, for the system's own kernel
// drivers, its DRIVERS folder, which a machine need not have on disk), names the pseudo-module.
HMODULE AsSystemModule(const std::string& name) {
    const std::string canonical = CanonicalSystemName(name);
    if (canonical.empty())
        return nullptr;
    const auto cut = name.find_last_of("\\/");
    if (cut != std::string::npos) {
        const std::string folder = name.substr(0, cut == 2 ? 3 : cut);
        std::error_code ec;
        const bool drivers = EqualNoCase(NormalizeWindowsPath(folder), SystemDirectory() + "\\DRIVERS");
        if (!drivers && !fs::equivalent(MapPath(folder), machine::SystemFolderHost(), ec))
            return nullptr;
    }
    return SystemModule(canonical);
}

FARPROC SystemProc(const Module& m, LPCSTR procName) {
    const auto value = reinterpret_cast<std::uintptr_t>(procName);
    auto& table = SystemExports();
    auto it = table.find(m.pseudo);
    if (it == table.end())
        return nullptr;
    for (const auto& e : it->second) {
        const bool match = value < 0x10000 ? (e.name.empty() && e.ordinal == value)
                                           : (!e.name.empty() && e.name == procName);
        if (match && (!e.available || e.available()))
            return e.proc;
    }
    return nullptr;
}

bool NameMatches(const Module& m, const std::string& wanted) {
    // The base name the module was loaded as, or its host file; "X.DLL" also matches "X.so".
    const std::string wantedFolded = FoldUtf8(wanted);
    for (const std::string& candidate : {BaseName(m.windowsPath), m.hostPath.filename().string()}) {
        const std::string c = FoldUtf8(candidate);
        if (c == wantedFolded)
            return true;
        if (Extension(c) == ".SO" && IsModuleExtension(Extension(wantedFolded)) &&
            Stem(c) == Stem(wantedFolded))
            return true;
    }
    return false;
}

} // namespace

// A later registration of a name or ordinal replaces the earlier one (a test's stand-in over
// the platform's own entry).
static void Register(const std::string& canonical, SystemExport entry) {
    auto& l = TheLoader();
    std::lock_guard guard(l.lock);
    auto& entries = SystemExports()[canonical];
    const auto same = std::find_if(entries.begin(), entries.end(), [&](const SystemExport& e) {
        return e.name == entry.name && e.ordinal == entry.ordinal;
    });
    if (same == entries.end())
        entries.push_back(std::move(entry));
    else
        *same = std::move(entry);
}

void RegisterSystemExport(const char* module, const char* name, FARPROC proc,
                          SystemExportAvailable available) {
    const std::string canonical = CanonicalSystemName(module ? module : "");
    if (canonical.empty() || !name)
        return;
    Register(canonical, SystemExport{name, 0, proc, available});
}

void RegisterSystemOrdinal(const char* module, WORD ordinal, FARPROC proc, SystemExportAvailable available) {
    const std::string canonical = CanonicalSystemName(module ? module : "");
    if (canonical.empty())
        return;
    Register(canonical, SystemExport{{}, ordinal, proc, available});
}

bool IsSystemModuleName(const char* name) {
    return name && !CanonicalSystemName(name).empty();
}

std::string ResolveModulePath(LPCSTR fileName) {
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return {};
    }
    const fs::path found = Resolve(fileName);
    if (found.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return {};
    }
    return found.string();
}

HMODULE LoadLibraryExA(LPCSTR fileName, HANDLE, DWORD flags) {
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (HMODULE system = AsSystemModule(fileName)) {
        auto& l = TheLoader();
        std::lock_guard guard(l.lock);
        ++Find(system)->references;
        return system;
    }
    const fs::path file = Resolve(fileName);
    if (file.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    const bool dataFile = (flags & LOAD_LIBRARY_AS_DATAFILE) != 0;
    auto& l = TheLoader();
    std::lock_guard guard(l.lock);
    for (std::size_t i = 0; i < l.modules.size(); ++i) {
        Module& m = l.modules[i];
        if (m.used && !m.program && m.dev == st.st_dev && m.ino == st.st_ino &&
            (m.dataFile == dataFile || !m.dataFile)) {
            ++m.references;
            return Encode(i, m.generation);
        }
    }
    void* dl = nullptr;
    if (!dataFile) {
        if (!IsElf(file)) {
            SetLastError(ERROR_BAD_EXE_FORMAT);
            return nullptr;
        }
        dl = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!dl) {
            const char* why = ::dlerror();
            Trace(TraceChannel::Platform,
                  std::string("LoadLibrary ") + fileName + ": " + (why ? why : "dlopen failed"));
            SetLastError(ERROR_BAD_EXE_FORMAT);
            return nullptr;
        }
    }
    const std::size_t index = NewSlot(l);
    Module& m = l.modules[index];
    m.used = true;
    m.dl = dl;
    m.dev = st.st_dev;
    m.ino = st.st_ino;
    m.references = 1;
    m.dataFile = dataFile;
    m.program = false;
    m.attached = false;
    m.hostPath = file;
    m.windowsPath = ToWindowsPath(file);
    m.loadOrder = ++l.loads;
    // A loaded library's file is in use: deleting it is refused, as Windows refuses it.
    if (dl)
        m.image = HoldImageFile(file);
    const HMODULE h = Encode(index, m.generation);
    if (dl) {
        if (!l.exitHook) {
            l.exitHook = true;
            std::atexit(DetachAllAtExit);
        }
        bool ok;
        CallDllMain(m, h, DLL_PROCESS_ATTACH, ok);
        Module& again = l.modules[index]; // DllMain may have grown the table
        if (!ok) {
            ::dlclose(again.dl);
            ClearSlot(again);
            SetLastError(ERROR_DLL_INIT_FAILED);
            return nullptr;
        }
        again.attached = true;
    }
    return h;
}

HMODULE LoadLibraryA(LPCSTR fileName) {
    return LoadLibraryExA(fileName, nullptr, 0);
}

HMODULE LoadLibraryW(LPCWSTR fileName) {
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string ansi = Utf16ToAnsi(fileName);
    return LoadLibraryA(ansi.c_str());
}

BOOL FreeLibrary(HMODULE module) {
    auto& l = TheLoader();
    std::lock_guard guard(l.lock);
    Module* m = Find(module);
    if (!m || m->program) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!m->pseudo.empty()) {
        m->references = std::max(1, m->references - 1); // system modules stay
        return TRUE;
    }
    if (--m->references > 0)
        return TRUE;
    const std::size_t index = static_cast<std::size_t>(m - l.modules.data());
    if (m->attached) {
        bool ok;
        m->attached = false;
        CallDllMain(*m, module, DLL_PROCESS_DETACH, ok);
    }
    Module& gone = l.modules[index];
    if (gone.dl)
        ::dlclose(gone.dl);
    ClearSlot(gone);
    return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    auto& l = TheLoader();
    std::lock_guard guard(l.lock);
    Module* m = Find(module);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!m->pseudo.empty() && procName) {
        if (FARPROC proc = SystemProc(*m, procName))
            return proc;
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (!procName || reinterpret_cast<std::uintptr_t>(procName) < 0x10000 || !m->dl) {
        // Ordinals are served only by modules that export an ordinal table; none here does.
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* address = OwnSymbol(m->dl, procName);
    if (!address) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(address);
}

HMODULE GetModuleHandleA(LPCSTR moduleName) {
    if (!moduleName)
        return ProgramModule();
    if (HMODULE system = AsSystemModule(moduleName))
        return system;
    std::string wanted = BaseName(moduleName);
    if (Extension(wanted).empty())
        wanted += ".DLL";
    auto& l = TheLoader();
    std::lock_guard guard(l.lock);
    for (std::size_t i = 0; i < l.modules.size(); ++i) {
        const Module& m = l.modules[i];
        if (m.used && !m.program && m.pseudo.empty() && NameMatches(m, wanted))
            return Encode(i, m.generation);
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

namespace {
std::string ModuleWindowsPath(HMODULE module, bool& ok) {
    ok = true;
    if (!module)
        return ProgramWindowsPath();
    auto& l = TheLoader();
    std::lock_guard guard(l.lock);
    const Module* m = Find(module);
    if (!m) {
        ok = false;
        return {};
    }
    return m->program ? ProgramWindowsPath() : m->windowsPath;
}
} // namespace

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
    bool ok;
    const std::string path = ModuleWindowsPath(module, ok);
    if (!ok) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!fileName || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() >= size) { // cut to size - 1 and terminated; the result is size, as XP gives
        std::memcpy(fileName, path.data(), size - 1);
        fileName[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(fileName, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
    bool ok;
    const std::u16string path = AnsiToUtf16(ModuleWindowsPath(module, ok));
    if (!ok) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!fileName || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() >= size) {
        std::memcpy(fileName, path.data(), (size - 1) * sizeof(char16_t));
        fileName[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(fileName, path.c_str(), (path.size() + 1) * sizeof(char16_t));
    return static_cast<DWORD>(path.size());
}

BOOL DisableThreadLibraryCalls(HMODULE) {
    return TRUE;
} // thread attach and detach are never sent

std::string ModuleHostPath(HMODULE module) {
    if (!module)
        return ProgramHostPath().string();
    auto& l = TheLoader();
    std::lock_guard guard(l.lock);
    const Module* m = Find(module);
    return m ? m->hostPath.string() : std::string();
}

} // namespace qp
