// Resource modules: the compiled blob, where it lives (the ELF section ".qprsrc" of the module
// file, read from the file so data-file loads run no code), lookups with the language
// fallback (exact, neutral, US English, any), typed loads and the per-module resource handle.
//
// Blob: "QPRS" u32 version(1), u32 total size, u32 count, then per entry u32 typeId,
// str typeName, u32 nameId, str name, u16 language, u32 offset, u32 size; then the data.
// Several blobs may sit back to back (the linker concatenates sections), 16-byte aligned.
#include "ui_internal.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/module.h"
#include "qp/resource.h"
#include "qp/runtime.h"
#include "qp/version.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

namespace qp {
namespace {

// Low byte first: 0x1234 is stored as 34 12. GetU16 and GetU32 read the same order.
void PutU16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutU32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    PutU16(b, static_cast<std::uint16_t>(v));
    PutU16(b, static_cast<std::uint16_t>(v >> 16));
}
// The length field has 16 bits, so a string must not exceed 65535 bytes.
void PutStr(std::vector<std::uint8_t>& b, const std::string& s) {
    PutU16(b, static_cast<std::uint16_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}
// Assembled byte by byte, so p needs no alignment and the host's byte order does not matter. The
// top byte is widened first because shifting it as an int could reach the sign bit.
std::uint32_t GetU32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t GetU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// The address of this struct is what callers hold as an HRSRC, so a module's vector must not grow
// or be cleared while such handles are in use.
struct Resource {
    rsrc::Key key;
    std::vector<std::uint8_t> data;
};

// One module or data file. Its resources are read on first use, not when the slot is made.
struct ModuleRes {
    std::string path;
    bool dataFile = false;
    // Means that reading was tried, not that it succeeded; a file that failed is not read again.
    bool loaded = false;
    std::vector<Resource> resources;
    HMODULE resourceHandle = nullptr; // AfxSetResourceHandle of this module
};

// The mutex guards the slots and also the image cache and the issued icons further down. Slots are
// appended and not removed, because handles encode their index; unique_ptr keeps each ModuleRes in
// place while the vector grows. byPath leaves out files opened through OpenResourceFile.
struct Table {
    std::mutex mutex;
    std::vector<std::unique_ptr<ModuleRes>> slots;
    std::map<std::string, std::size_t> byPath;
    ModulePathResolver resolver = &ModuleHostPath; // the loader's modules
    // Loaded resources handed out by LoadResource: HGLOBAL is the data pointer itself.
};
// Allocated once and not destroyed, so it can still be used from destructors that run at exit.
Table& T() {
    static auto* t = new Table;
    return *t;
}

// Handles: a tag in the top 16 bits (so they never meet the loader's), ((slot + 1) << 4),
// plus 1 for a data-file handle.
constexpr std::uintptr_t kTag = std::uintptr_t{0x5153} << 48;
// Below the tag, slot 0 gives 0x10, and slot 2 opened as a data file gives 0x31.
HMODULE HandleOf(std::size_t slot, bool dataFile) {
    return reinterpret_cast<HMODULE>(kTag | ((slot + 1) << 4) | (dataFile ? 1u : 0u));
}
// Returns null for handles this table did not make, which Load relies on to try the other sources.
// The tag must match and bits 1 to 3 must be clear; bit 0 is ignored, as the slot's own dataFile
// flag decides.
ModuleRes* SlotOf(HMODULE h) {
    auto v = reinterpret_cast<std::uintptr_t>(h);
    if ((v & ~((std::uintptr_t{1} << 48) - 1)) != kTag || (v & 0xE) != 0)
        return nullptr;
    v &= (std::uintptr_t{1} << 48) - 1;
    // Below 0x10 the slot number would be 0 - 1 and wrap around.
    if (v < 0x10)
        return nullptr;
    std::size_t slot = (v >> 4) - 1;
    if (slot >= T().slots.size())
        return nullptr;
    return T().slots[slot].get();
}

// readlink adds no terminator, so the string is built from the returned length. It is empty when
// the link cannot be read.
std::string MainProgramPath() {
    char buf[4096];
    auto n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Reads the ".qprsrc" section of an ELF file.
bool ReadSection(const std::string& path, std::vector<std::uint8_t>& out) {
    // False means that the file could not be opened or the section's bytes could not be read. A
    // file that is not 64-bit ELF, or has no such section, gives true and leaves out as it was.
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    Elf64_Ehdr eh{};
    if (!f.read(reinterpret_cast<char*>(&eh), sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0)
        return true; // not ELF: a file without resources
    std::vector<Elf64_Shdr> sh(eh.e_shnum);
    f.seekg(static_cast<std::streamoff>(eh.e_shoff));
    if (!f.read(reinterpret_cast<char*>(sh.data()),
                static_cast<std::streamsize>(sh.size() * sizeof(Elf64_Shdr))))
        return true;
    if (eh.e_shstrndx >= sh.size())
        return true;
    const Elf64_Shdr& strs = sh[eh.e_shstrndx];
    // The extra zero byte ends the last name even if the table lacks a terminator, which keeps
    // strcmp inside the buffer.
    std::vector<char> names(strs.sh_size + 1, 0);
    f.seekg(static_cast<std::streamoff>(strs.sh_offset));
    f.read(names.data(), static_cast<std::streamsize>(strs.sh_size));
    for (const auto& s : sh) {
        if (s.sh_name >= strs.sh_size || std::strcmp(names.data() + s.sh_name, ".qprsrc") != 0)
            continue;
        // A section of this type takes up no bytes in the file, so there is nothing to read.
        if (s.sh_type == SHT_NOBITS)
            return true;
        out.resize(s.sh_size);
        f.seekg(static_cast<std::streamoff>(s.sh_offset));
        f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(s.sh_size));
        return static_cast<bool>(f);
    }
    return true;
}

// Walks back-to-back blobs: after one of 40 bytes it resumes at offset 40 and steps over 8 bytes
// of padding to find the next at 48.
void ParseBlobs(const std::vector<std::uint8_t>& bytes, std::vector<Resource>& out) {
    std::size_t at = 0;
    while (at + 16 <= bytes.size()) {
        if (std::memcmp(bytes.data() + at, "QPRS", 4) != 0) {
            ++at; // padding between concatenated blobs
            continue;
        }
        std::uint32_t total = GetU32(bytes.data() + at + 8);
        // Without a believable size the next blob cannot be located, so parsing stops and keeps
        // what came before.
        if (total < 16 || at + total > bytes.size())
            break;
        // Decoding goes into a fresh vector, so a blob that turns out damaged halfway adds none of
        // its entries, and the walk goes on behind it.
        std::vector<rsrc::Entry> entries;
        if (rsrc::DecodeBlob({bytes.data() + at, total}, entries))
            for (auto& e : entries)
                out.push_back({std::move(e.key), std::move(e.data)});
        at += total;
    }
}

// Turns a handle into its module: one of this table's own handles directly, null as the main
// program, others through the resolver and then the dynamic linker, with the resulting path
// selecting or creating the slot. Because the mutex is not recursive, nothing called from here,
// the resolver included, may enter a function that locks it.
ModuleRes* Load(HMODULE h) {
    // Called with the table locked.
    ModuleRes* m = SlotOf(h);
    if (!m) {
        std::string path;
        if (!h) {
            path = MainProgramPath();
            if (auto it = T().byPath.find(path); it != T().byPath.end())
                return Load(HandleOf(it->second, false));
        } else if (T().resolver)
            path = T().resolver(h);
        if (path.empty()) {
            // A dlopen handle: ask the dynamic linker for its file.
            link_map* lm = nullptr;
            if (h && ::dlinfo(reinterpret_cast<void*>(h), RTLD_DI_LINKMAP, &lm) == 0 && lm && lm->l_name)
                path = lm->l_name;
        }
        if (path.empty())
            return nullptr;
        // Slots are shared by path, so different handles to one file see the same resources and
        // the same resource handle setting.
        auto it = T().byPath.find(path);
        if (it == T().byPath.end()) {
            T().slots.push_back(std::make_unique<ModuleRes>());
            T().slots.back()->path = path;
            it = T().byPath.emplace(path, T().slots.size() - 1).first;
        }
        m = T().slots[it->second].get();
    }
    if (!m->loaded) {
        m->loaded = true;
        std::vector<std::uint8_t> bytes;
        if (!m->path.empty() && ReadSection(m->path, bytes))
            ParseBlobs(bytes, m->resources);
    }
    return m;
}

// A nonzero wanted number decides alone; otherwise the names are compared without regard to case.
bool KeyMatches(const std::string& wantName, std::uint32_t wantId, const std::string& name,
                std::uint32_t id) {
    if (wantId)
        return id == wantId;
    return qp::ToUpper(name) == qp::ToUpper(wantName);
}

// Fills either id or name and leaves the other as it was, so callers start with 0 and an empty
// string. Small integers travel inside the pointer itself and must be recognized before it is read
// as text.
void SplitName(LPCSTR n, std::uint32_t& id, std::string& name) {
    if (IS_INTRESOURCE(n)) {
        id = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(n));
        return;
    }
    // "#123" names the number 123, as Windows reads it.
    if (n[0] == '#') {
        id = static_cast<std::uint32_t>(std::strtoul(n + 1, nullptr, 10));
        return;
    }
    name = qp::ToUpper(n);
}

// Gathers the entries matching type and name, then picks by language. Asking for German where just
// French and US English exist gives US English; where just French exists, it gives French. The
// result points into the module's own vector.
const Resource* Lookup(ModuleRes& m, LPCSTR type, LPCSTR name, std::optional<LANGID> language) {
    std::uint32_t tid = 0, nid = 0;
    std::string tname, nname;
    SplitName(type, tid, tname);
    SplitName(name, nid, nname);
    std::vector<const Resource*> hits;
    for (const auto& r : m.resources)
        if (KeyMatches(tname, tid, r.key.typeName, r.key.typeId) &&
            KeyMatches(nname, nid, r.key.name, r.key.nameId))
            hits.push_back(&r);
    if (hits.empty())
        return nullptr;
    std::vector<LANGID> order;
    if (language)
        order.push_back(*language);
    order.push_back(LANG_NEUTRAL_ID);
    order.push_back(LANG_ENGLISH_US);
    for (LANGID l : order)
        for (const Resource* r : hits)
            if (r->key.language == l)
                return r;
    return hits.front();
}

// The string table of a module: RT_STRING resource 1 per language: u32 id, u32 length, bytes.
bool FindString(ModuleRes& m, UINT id, std::string& out) {
    // The user's language first, then neutral, then US English, then any.
    std::vector<LANGID> order{GetUserDefaultLangID(), LANG_NEUTRAL_ID, LANG_ENGLISH_US};
    // The rank is the position in the preference list. A language not listed gets 3, the list's
    // size, and so sorts last.
    auto rank = [&](LANGID l) {
        auto it = std::find(order.begin(), order.end(), l);
        return static_cast<std::size_t>(it - order.begin());
    };
    std::vector<const Resource*> tables;
    for (const auto& r : m.resources)
        if (r.key.typeId == RT_STRING)
            tables.push_back(&r);
    // Stable, so tables of equal rank keep their order in the file. The tables are searched in
    // turn: an id missing from the user's language is still found in a later one.
    std::stable_sort(tables.begin(), tables.end(), [&](const Resource* a, const Resource* b) {
        return rank(a->key.language) < rank(b->key.language);
    });
    for (const Resource* r : tables) {
        const auto& d = r->data;
        std::size_t at = 0;
        while (at + 8 <= d.size()) {
            std::uint32_t sid = GetU32(d.data() + at), len = GetU32(d.data() + at + 4);
            // An entry that runs past the end finishes this table; the remaining tables are still
            // searched.
            if (at + 8 + len > d.size())
                break;
            if (sid == id) {
                out.assign(reinterpret_cast<const char*>(d.data() + at + 8), len);
                return true;
            }
            at += 8 + len;
        }
    }
    return false;
}

// Resource search order: the given handle, else the calling module's current resource handle,
// then the module itself.
std::vector<ModuleRes*> SearchOrder(HMODULE h) {
    // The substitute module comes first, so a string it lacks is still found in the module itself.
    // One step is followed: the substitute's own resource handle is not consulted. An unknown
    // handle gives an empty list.
    std::vector<ModuleRes*> order;
    if (ModuleRes* m = Load(h)) {
        if (m->resourceHandle)
            if (ModuleRes* r = Load(m->resourceHandle))
                order.push_back(r);
        order.push_back(m);
    }
    return order;
}

} // namespace

namespace rsrc {

// Offsets count from the start of the blob, so the directory's size must be known before the first
// entry is written. The sum here has to match the Put calls in the next loop: 22 bytes plus the
// two names. Two entries without names give 16 + 44, so the first data starts at 60.
std::vector<std::uint8_t> EncodeBlob(std::span<const Entry> entries) {
    std::vector<std::uint8_t> dir;
    std::size_t dirSize = 0;
    for (const auto& e : entries)
        dirSize += 4 + 2 + e.key.typeName.size() + 4 + 2 + e.key.name.size() + 2 + 4 + 4;
    std::size_t dataAt = 16 + dirSize;
    std::vector<std::uint8_t> data;
    for (const auto& e : entries) {
        PutU32(dir, e.key.typeId);
        PutStr(dir, e.key.typeName);
        PutU32(dir, e.key.nameId);
        PutStr(dir, e.key.name);
        PutU16(dir, e.key.language);
        PutU32(dir, static_cast<std::uint32_t>(dataAt + data.size()));
        PutU32(dir, static_cast<std::uint32_t>(e.data.size()));
        data.insert(data.end(), e.data.begin(), e.data.end());
        // Pads the data so that successive entries start a multiple of 4 apart; the recorded size
        // excludes the padding. With 5 bytes at offset 60, the next entry starts at 68.
        while (data.size() % 4)
            data.push_back(0);
    }
    std::vector<std::uint8_t> out{'Q', 'P', 'R', 'S'};
    PutU32(out, 1);
    PutU32(out, static_cast<std::uint32_t>(16 + dir.size() + data.size()));
    PutU32(out, static_cast<std::uint32_t>(entries.size()));
    out.insert(out.end(), dir.begin(), dir.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Checks lengths against the blob's own total and ignores bytes after it. On false, entries
// decoded before the damage may already be in out.
bool DecodeBlob(std::span<const std::uint8_t> b, std::vector<Entry>& out) {
    if (b.size() < 16 || std::memcmp(b.data(), "QPRS", 4) != 0 || GetU32(b.data() + 4) != 1)
        return false;
    std::uint32_t total = GetU32(b.data() + 8), count = GetU32(b.data() + 12);
    if (total > b.size())
        return false;
    std::size_t at = 16;
    // Reads a length-prefixed string and moves at past it, checking the prefix and then the text
    // against the end.
    auto str = [&](std::string& s) {
        if (at + 2 > total)
            return false;
        std::size_t n = GetU16(b.data() + at);
        at += 2;
        if (at + n > total)
            return false;
        s.assign(reinterpret_cast<const char*>(b.data() + at), n);
        at += n;
        return true;
    };
    for (std::uint32_t i = 0; i < count; ++i) {
        Entry e;
        if (at + 4 > total)
            return false;
        e.key.typeId = GetU32(b.data() + at);
        at += 4;
        if (!str(e.key.typeName) || at + 4 > total)
            return false;
        e.key.nameId = GetU32(b.data() + at);
        at += 4;
        // The ten bytes are the language (2), the offset (4) and the size (4).
        if (!str(e.key.name) || at + 10 > total)
            return false;
        e.key.language = GetU16(b.data() + at);
        std::uint32_t off = GetU32(b.data() + at + 2), size = GetU32(b.data() + at + 6);
        at += 10;
        // Added in 64 bits, since in 32 bits an offset of 0xFFFFFFF0 plus a size of 0x20 would
        // wrap to 0x10 and pass.
        if (static_cast<std::uint64_t>(off) + size > total)
            return false;
        e.data.assign(b.data() + off, b.data() + off + size);
        out.push_back(std::move(e));
    }
    return true;
}

// Registers resources that have no file. The slot number makes the path unique even for equal
// labels, such as "memory:x:3", and loaded is set so that Load does not try to open that path.
HMODULE RegisterResourceBlob(std::vector<std::uint8_t> blob, const char* label) {
    std::lock_guard lock(T().mutex);
    auto m = std::make_unique<ModuleRes>();
    m->path = std::string("memory:") + (label ? label : "") + ":" + std::to_string(T().slots.size());
    m->loaded = true;
    ParseBlobs(blob, m->resources);
    T().slots.push_back(std::move(m));
    T().byPath[T().slots.back()->path] = T().slots.size() - 1;
    return HandleOf(T().slots.size() - 1, false);
}

} // namespace rsrc

HMODULE ModuleOfAddress(const void* address) {
    Dl_info info{};
    std::string path;
    // The main program may report the name it was started by; use real files throughout.
    if (::dladdr(address, &info) && info.dli_fname && *info.dli_fname) {
        // Resolving links gives one file one path, and so one slot. realpath allocates the result,
        // which is freed here.
        if (char* real = ::realpath(info.dli_fname, nullptr)) {
            path = real;
            std::free(real);
        }
    }
    // An address that belongs to no known module file counts as the main program's.
    if (path.empty())
        path = MainProgramPath();
    std::lock_guard lock(T().mutex);
    auto it = T().byPath.find(path);
    if (it == T().byPath.end()) {
        T().slots.push_back(std::make_unique<ModuleRes>());
        T().slots.back()->path = path;
        it = T().byPath.emplace(path, T().slots.size() - 1).first;
    }
    return HandleOf(it->second, false);
}

// Checks just that the file is readable; parsing waits for the first lookup, so a file without
// resources still gets a handle. Each call makes a slot of its own outside byPath, so closing one
// handle does not disturb another on the same file.
HMODULE OpenResourceFile(const char* hostPath) {
    if (!hostPath || ::access(hostPath, R_OK) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard lock(T().mutex);
    T().slots.push_back(std::make_unique<ModuleRes>());
    T().slots.back()->path = hostPath;
    T().slots.back()->dataFile = true;
    return HandleOf(T().slots.size() - 1, true);
}

BOOL CloseResourceFile(HMODULE h) {
    std::lock_guard lock(T().mutex);
    ModuleRes* m = SlotOf(h);
    // Module handles are refused, as their resources may be in use elsewhere in the process.
    if (!m || !m->dataFile) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Frees the data, so HRSRC values and pointers obtained through this handle end here. The slot
    // stays and remains marked as loaded, which makes later lookups find nothing instead of
    // reading the file again.
    m->resources.clear();
    m->loaded = true;
    return TRUE;
}

std::string ResourceModulePath(HMODULE h) {
    std::lock_guard lock(T().mutex);
    ModuleRes* m = Load(h);
    return m ? m->path : std::string();
}

void SetModulePathResolver(ModulePathResolver resolver) {
    std::lock_guard lock(T().mutex);
    T().resolver = resolver;
}

// Null means that the module uses its own resources or that the handle is unknown.
HMODULE GetResourceHandleOf(HMODULE module) {
    std::lock_guard lock(T().mutex);
    ModuleRes* m = Load(module);
    return m ? m->resourceHandle : nullptr;
}

void SetResourceHandleOf(HMODULE module, HMODULE resources) {
    std::lock_guard lock(T().mutex);
    // A module set to itself is stored as null, which keeps SearchOrder from listing it twice.
    if (ModuleRes* m = Load(module))
        m->resourceHandle = resources == module ? nullptr : resources;
}

HMODULE UseLanguageLibrary(HMODULE module, const char* hostPath) {
    if (!hostPath)
        return nullptr;
    // The table is not locked here: initializers of the library run inside dlopen and may call
    // functions that take the lock, as SetResourceHandleOf does below.
    void* lib = ::dlopen(hostPath, RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return nullptr;
    using GetLangInstFn = void (*)(HINSTANCE*);
    auto fn = reinterpret_cast<GetLangInstFn>(::dlsym(lib, "GetLangInst"));
    if (!fn)
        return nullptr;
    HINSTANCE inst = nullptr;
    // The library hands back its own instance through the pointer; that handle becomes the
    // module's first place to look for strings.
    fn(&inst);
    if (!inst)
        return nullptr;
    SetResourceHandleOf(module, inst);
    return inst;
}

HRSRC FindResourceExA(HMODULE h, LPCSTR type, LPCSTR name, LANGID language) {
    if (!type || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard lock(T().mutex);
    ModuleRes* m = Load(h);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Searches this one module; the substitute set by SetResourceHandleOf is used for strings, not
    // here.
    const Resource* r = Lookup(*m, type, name, language);
    if (!r) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HRSRC>(const_cast<Resource*>(r));
}

// The name comes before the type here, the reverse of FindResourceExA, as in the Windows API.
HRSRC FindResourceA(HMODULE h, LPCSTR name, LPCSTR type) {
    if (!type || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard lock(T().mutex);
    ModuleRes* m = Load(h);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // With no language given, neutral is tried first, then US English, then whatever comes first
    // in the module.
    const Resource* r = Lookup(*m, type, name, std::nullopt);
    if (!r) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HRSRC>(const_cast<Resource*>(r));
}

HGLOBAL LoadResource(HMODULE, HRSRC r) {
    if (!r) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto* res = reinterpret_cast<Resource*>(r);
    // An empty resource has no data pointer, so its own address stands in to keep the result from
    // being null, which would read as failure. SizeofResource gives 0 for it, so nothing may be
    // read through it.
    return res->data.empty() ? static_cast<HGLOBAL>(res) : static_cast<HGLOBAL>(res->data.data());
}

// The handle from LoadResource already is the data pointer.
LPVOID LockResource(HGLOBAL g) {
    return g;
}

DWORD SizeofResource(HMODULE, HRSRC r) {
    return r ? static_cast<DWORD>(reinterpret_cast<Resource*>(r)->data.size()) : 0;
}

// The data belongs to the module, so there is nothing to release; in the Windows API zero means
// success here.
BOOL FreeResource(HGLOBAL) {
    return FALSE;
}

BOOL EnumResourceTypesA(HMODULE h, ENUMRESTYPEPROCA proc, LONG_PTR param) {
    if (!proc)
        return FALSE;
    // The keys are copied under the lock and the callback runs after it is released, since a
    // callback will often call FindResource, which locks again.
    std::vector<rsrc::Key> keys;
    {
        std::lock_guard lock(T().mutex);
        ModuleRes* m = Load(h);
        if (!m)
            return FALSE;
        for (const auto& r : m->resources) {
            // Keeps the first key of each type, so types are reported in the order they first
            // appear.
            bool seen = false;
            for (const auto& k : keys)
                seen = seen || (k.typeId == r.key.typeId && k.typeName == r.key.typeName);
            if (!seen)
                keys.push_back(r.key);
        }
    }
    if (keys.empty()) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    for (auto& k : keys) {
        // A numbered type is passed as an integer inside the pointer. A named one points into the
        // local copy and is valid just during the callback.
        LPSTR t =
            k.typeId ? reinterpret_cast<LPSTR>(static_cast<std::uintptr_t>(k.typeId)) : k.typeName.data();
        if (!proc(h, t, param))
            break;
    }
    return TRUE;
}

BOOL EnumResourceNamesA(HMODULE h, LPCSTR type, ENUMRESNAMEPROCA proc, LONG_PTR param) {
    if (!proc || !type)
        return FALSE;
    std::uint32_t tid = 0;
    std::string tname;
    SplitName(type, tid, tname);
    // Copied for the same reason as in EnumResourceTypesA: the callback must run without the lock.
    std::vector<rsrc::Key> keys;
    {
        std::lock_guard lock(T().mutex);
        ModuleRes* m = Load(h);
        if (!m)
            return FALSE;
        for (const auto& r : m->resources)
            if (KeyMatches(tname, tid, r.key.typeName, r.key.typeId))
                keys.push_back(r.key);
    }
    for (auto& k : keys) {
        LPSTR n = k.nameId ? reinterpret_cast<LPSTR>(static_cast<std::uintptr_t>(k.nameId)) : k.name.data();
        if (!proc(h, type, n, param))
            break;
    }
    return TRUE;
}

// found tells an empty string in the table from a missing one, as both return empty text.
std::string LoadStringUtf8(HINSTANCE h, UINT id, bool* found) {
    std::lock_guard lock(T().mutex);
    std::string out;
    for (ModuleRes* m : SearchOrder(h))
        if (FindString(*m, id, out)) {
            if (found)
                *found = true;
            return out;
        }
    if (found)
        *found = false;
    return {};
}

int LoadStringA(HINSTANCE h, UINT id, LPSTR buf, int n) {
    bool found = false;
    std::string s = wnd::FromUtf8(LoadStringUtf8(h, id, &found));
    if (!buf || n <= 0)
        return 0;
    if (!found) {
        buf[0] = 0;
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return 0;
    }
    // One place is kept for the terminator: "Hello" with n = 4 stores "Hel" and returns 3. Cutting
    // comes after the conversion, so n counts converted bytes.
    std::size_t k = std::min<std::size_t>(s.size(), static_cast<std::size_t>(n - 1));
    std::memcpy(buf, s.data(), k);
    buf[k] = 0;
    return static_cast<int>(k);
}

int LoadStringW(HINSTANCE h, UINT id, LPWSTR buf, int n) {
    bool found = false;
    std::string s = LoadStringUtf8(h, id, &found);
    if (!buf || n <= 0)
        return 0;
    // Table texts are plain 8-bit; widen byte by byte (Latin-1), as the tables hold.
    std::size_t k = std::min<std::size_t>(s.size(), static_cast<std::size_t>(n - 1));
    for (std::size_t i = 0; i < k; ++i)
        buf[i] = static_cast<unsigned char>(s[i]);
    // A missing string arrives empty, so k is 0 and the buffer becomes an empty string.
    buf[k] = 0;
    return found ? static_cast<int>(k) : 0;
}

HMENU LoadMenuA(HINSTANCE h, LPCSTR name) {
    HRSRC r = FindResourceA(h, name, MAKEINTRESOURCEA(RT_MENU));
    if (!r)
        return nullptr;
    return ui::detail::DecodeMenu(LockResource(LoadResource(h, r)), SizeofResource(h, r));
}

namespace {
// Icons and bitmaps loaded once per resource: handles stay valid for the process.
std::map<const void*, void*>& ImageCache() {
    // Keyed by the address of the resource's data and guarded by the table's mutex.
    static std::map<const void*, void*> c;
    return c;
}
std::set<HRSRC>& IssuedIcons() {
    static std::set<HRSRC> s;
    return s;
}
} // namespace

HICON LoadIconA(HINSTANCE h, LPCSTR name) {
    // FindResourceA takes the table's lock itself, so the lock below must wait until the lookups
    // are done.
    HRSRC r = FindResourceA(h, name, MAKEINTRESOURCEA(RT_ICON));
    if (!r)
        r = FindResourceA(h, name, MAKEINTRESOURCEA(RT_GROUP_ICON));
    if (!r)
        return nullptr;
    // The handle names the resource; the Painter decodes it when it is drawn. Handles are
    // remembered so that IconBytes can tell one of ours from any other value.
    std::lock_guard lock(T().mutex);
    IssuedIcons().insert(r);
    return reinterpret_cast<HICON>(r);
}

namespace rsrc {
// Gives an empty span for a handle LoadIconA did not issue, so a foreign value is not
// dereferenced. The span points into the module's data and does not own it.
std::span<const std::uint8_t> IconBytes(HICON icon) {
    auto r = reinterpret_cast<HRSRC>(icon);
    {
        std::lock_guard lock(T().mutex);
        if (!icon || !IssuedIcons().count(r))
            return {};
    }
    const auto* data = static_cast<const std::uint8_t*>(LockResource(LoadResource(nullptr, r)));
    return {data, SizeofResource(nullptr, r)};
}
} // namespace rsrc

// The name pointer itself becomes the handle, without a lookup, so integer cursor names pass
// through; a text name must outlive the handle.
HCURSOR LoadCursorA(HINSTANCE, LPCSTR name) {
    return reinterpret_cast<HCURSOR>(const_cast<char*>(name));
}

HBITMAP LoadBitmapA(HINSTANCE h, LPCSTR name) {
    HRSRC r = FindResourceA(h, name, MAKEINTRESOURCEA(RT_BITMAP));
    if (!r)
        return nullptr;
    // Held through the drawing below, so two threads cannot decode the same bitmap twice.
    // LoadResource and LockResource take no lock and may be called under it.
    std::lock_guard lock(T().mutex);
    auto& cache = ImageCache();
    const void* key = LockResource(LoadResource(h, r));
    if (auto it = cache.find(key); it != cache.end())
        return static_cast<HBITMAP>(it->second);
    const auto* bmi = static_cast<const BITMAPINFO*>(key);
    // Up to 8 bits per pixel a color table precedes the pixels, and a biClrUsed of 0 means a full
    // one. At 4 bits that is 16 colors of 4 bytes, so behind a 40-byte header the pixels start at
    // 104.
    std::size_t colors =
        bmi->bmiHeader.biBitCount <= 8
            ? (bmi->bmiHeader.biClrUsed ? bmi->bmiHeader.biClrUsed : 1u << bmi->bmiHeader.biBitCount)
            : 0;
    const auto* bits = static_cast<const std::uint8_t*>(key) + bmi->bmiHeader.biSize + colors * 4;
    // A negative height marks rows stored top-down. The sizes use its absolute value, while the
    // header is passed on with its sign so that the drawing call can tell the row order.
    HBITMAP bmp = CreateBitmap(bmi->bmiHeader.biWidth, std::abs(bmi->bmiHeader.biHeight), 1, 32, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bmp);
    StretchDIBits(dc, 0, 0, bmi->bmiHeader.biWidth, std::abs(bmi->bmiHeader.biHeight), 0, 0,
                  bmi->bmiHeader.biWidth, std::abs(bmi->bmiHeader.biHeight), bits, bmi, DIB_RGB_COLORS,
                  SRCCOPY);
    // The bitmap must leave the context before that is deleted, because it lives on in the cache.
    SelectObject(dc, old);
    DeleteDC(dc);
    cache[key] = bmp;
    return bmp;
}

// The requested size and the load flags are ignored, so name is looked up as a resource even where
// a flag asks for a file. Types other than bitmap and icon are treated as cursors.
void* LoadImageA(HINSTANCE h, LPCSTR name, UINT type, int, int, UINT) {
    switch (type) {
    case IMAGE_BITMAP:
        return LoadBitmapA(h, name);
    case IMAGE_ICON:
        return LoadIconA(h, name);
    default:
        return LoadCursorA(h, name);
    }
}

// ---- version information ----
// RT_VERSION data: VS_FIXEDFILEINFO (52 bytes), u16 language, u16 code page, u16 count, then
// per value u16 key length, key, NUL, u16 value length, value, NUL. The block a caller gets
// is this data, so VerQueryValue can point into it.
// Callers name files by their Windows paths ("C:\...", "\\server\..."); a host path (the
// tests' fixtures) is taken as it is.
static std::string VersionFileHost(LPCSTR path) {
    // A null path becomes empty text, which OpenResourceFile then reports as a file not found.
    const std::string_view text = path ? path : "";
    const bool windows = (text.size() > 1 && text[1] == ':') || text.starts_with("\\\\");
    return windows ? MapPath(text).string() : std::string(text);
}

DWORD GetFileVersionInfoSizeA(LPCSTR path, DWORD* handle) {
    if (handle)
        *handle = 0;
    HMODULE h = OpenResourceFile(VersionFileHost(path).c_str());
    if (!h)
        return 0;
    HRSRC r = FindResourceA(h, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(RT_VERSION));
    // The size must be taken before the file is closed, because closing destroys the resource r
    // points to.
    DWORD size = r ? SizeofResource(h, r) : 0;
    CloseResourceFile(h);
    if (!size)
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return size;
}

BOOL GetFileVersionInfoA(LPCSTR path, DWORD, DWORD len, LPVOID data) {
    HMODULE h = OpenResourceFile(VersionFileHost(path).c_str());
    if (!h)
        return FALSE;
    HRSRC r = FindResourceA(h, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(RT_VERSION));
    BOOL ok = FALSE;
    if (r && data) {
        DWORD size = SizeofResource(h, r);
        // Copies what fits. A short buffer gets the beginning of the data, and the call still
        // fails with ERROR_INSUFFICIENT_BUFFER. The copy has to precede the close, which frees the
        // source.
        std::memcpy(data, LockResource(LoadResource(h, r)), std::min(size, len));
        ok = len >= size;
        if (!ok)
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
    } else {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    }
    CloseResourceFile(h);
    return ok;
}

// Results point into block, so they last as long as the caller's buffer. No length is passed in,
// so block must hold the complete data from a successful GetFileVersionInfoA.
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* value, UINT* len) {
    if (!block || !subBlock || !value)
        return FALSE;
    const auto* b = static_cast<const std::uint8_t*>(block);
    std::string q = subBlock;
    if (q == "\\" || q.empty()) {
        *value = const_cast<std::uint8_t*>(b);
        if (len)
            *len = sizeof(VS_FIXEDFILEINFO);
        return TRUE;
    }
    if (qp::EqualNoCase(q, "\\VarFileInfo\\Translation")) {
        *value = const_cast<std::uint8_t*>(b + 52);
        if (len)
            *len = 4;
        return TRUE;
    }
    const std::string prefix = "\\STRINGFILEINFO\\";
    std::string uq = qp::ToUpper(q);
    // Beyond the prefix there must be at least eight digits, a backslash and one character of a
    // name.
    if (uq.rfind(prefix, 0) != 0 || uq.size() < prefix.size() + 10)
        return FALSE;
    char want[9];
    // The query must name the block's one language and code page: 0x0409 and 0x04B0 give
    // "040904B0".
    std::snprintf(want, sizeof want, "%04X%04X", GetU16(b + 52), GetU16(b + 54));
    if (uq.compare(prefix.size(), 8, want) != 0 || uq[prefix.size() + 8] != '\\')
        return FALSE;
    std::string key = uq.substr(prefix.size() + 9);
    // The values start after the count at offset 56. A first key of 4 characters has its length at
    // 58, its text at 60 and a NUL at 64; the value's length follows at 65 and its text at 67.
    std::size_t at = 58;
    std::uint16_t count = GetU16(b + 56);
    for (std::uint16_t i = 0; i < count; ++i) {
        std::uint16_t kl = GetU16(b + at);
        std::string k(reinterpret_cast<const char*>(b + at + 2), kl);
        at += 2 + kl + 1;
        std::uint16_t vl = GetU16(b + at);
        const std::uint8_t* v = b + at + 2;
        at += 2 + vl + 1;
        if (qp::ToUpper(k) == key) {
            *value = const_cast<std::uint8_t*>(v);
            if (len)
                *len = vl + 1u;
            return TRUE;
        }
    }
    return FALSE;
}

} // namespace qp
