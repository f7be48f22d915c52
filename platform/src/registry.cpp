// Registry calls over the host store (registry_store.h). Names are resolved one component at a
// time through the folded folder names, so lookups ignore case while .key keeps the created
// spelling. A handle remembers its key folder's identity (device, inode): once the key is deleted
// the handle's calls give 1018, even when a key of the same name is created again.
#include "qp/registry.h"

#include "qp/error.h"
#include "qp/machine.h"
#include "qp/runtime.h"
#include "qp/version.h"
#include "registry_store.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <strings.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace qp {
namespace {

namespace fs = std::filesystem;
using reg::KeyMeta;
using reg::Value;

// The limit counts UTF-16 units in one path component, not the whole path. OpenKey and CreateKey
// test it before the component is turned into a folder name.
constexpr std::size_t MaxKeyNameChars = 255;

// What an opened HKEY refers to in the handle table. The identity is taken once by NewHandle and
// compared again by ResolveHandle on later calls, so dir alone never proves that the key is still
// the same one.
struct KeyObject final : KernelObject {
    fs::path dir;
    // CreateKey tests this for KEY_CREATE_SUB_KEY, and SetValue and DeleteValue test it for
    // KEY_SET_VALUE. Queries and enumeration do not look at it.
    REGSAM access = KEY_ALL_ACCESS;
    dev_t dev = 0;
    ino_t ino = 0;
    // Inherited by handles opened or created beneath HKEY_DYN_DATA, so that CreateKey still makes
    // volatile keys several levels down.
    bool dynData = false;
};

// The common form in which predefined roots and opened handles reach the calls below. The default
// access is what a predefined root gets, because PredefinedFolder never sets it.
struct Resolved {
    fs::path dir;
    REGSAM access = KEY_ALL_ACCESS;
    bool dynData = false;
    bool checkIdentity = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

// Returns false when the folder cannot be examined and then leaves dev and ino as they were, so
// callers must not read them after a failure unless they set them first.
bool Identity(const fs::path& dir, dev_t& dev, ino_t& ino) {
    // A deleted key's inode number is soon handed to the next new folder, so the folder's birth
    // time is folded in: a key deleted and created again is another key.
    struct statx st {};
    if (::statx(AT_FDCWD, dir.c_str(), 0, STATX_INO | STATX_BTIME, &st) != 0)
        return false;
    // Major number in the high 32 bits, minor in the low: device 8:1 becomes 0x800000001. This is
    // not the system's own dev_t layout, so compare it only with values made by this function.
    dev = static_cast<dev_t>((std::uint64_t(st.stx_dev_major) << 32) | st.stx_dev_minor);
    std::uint64_t born = 0;
    // A file system without birth times leaves this bit clear. born then stays 0, the XOR below
    // changes nothing, and the identity rests on the inode number alone.
    if (st.stx_mask & STATX_BTIME)
        born = std::uint64_t(st.stx_btime.tv_sec) * 1000000000u + st.stx_btime.tv_nsec;
    // The unsigned product wraps, which is harmless because the result is only compared for
    // equality. It is no longer a real inode number and must not be used as one.
    ino = static_cast<ino_t>(st.stx_ino ^ (born * 0x9E3779B97F4A7C15ull));
    return true;
}

// Names the current user's hive folder. The fixed fallback keeps HKEY_CURRENT_USER resolvable when
// the user name cannot be had.
std::string UserName() {
    char name[256];
    DWORD size = sizeof name;
    if (GetUserNameA(name, &size))
        return name;
    return "User";
}

// Makes sure a root-level key folder exists (hive roots and the user's hive are always there).
fs::path EnsureKeyFolder(const fs::path& dir, std::u16string_view spelling) {
    std::error_code ec;
    // Metadata is written only when the folder is missing, so an existing key keeps its spelling,
    // time and security. create_directories would also make missing parents, but without metadata,
    // which is why callers ensure the parent key first.
    if (!fs::is_directory(dir, ec)) {
        fs::create_directories(dir, ec);
        KeyMeta meta;
        meta.name = spelling;
        meta.written = reg::NowFileTime();
        reg::WriteMeta(dir, meta);
    }
    return dir;
}

// Folder of a predefined root key on the machine whose registry folder is `hives`.
LONG PredefinedFolder(HKEY root, const fs::path& hives, Resolved& out) {
    // Predefined roots are fixed numbers carried in the handle itself, so they are matched by
    // value and never looked up in the handle table.
    const auto value = reinterpret_cast<std::uintptr_t>(root);
    switch (value) {
    case 0x80000002u: // HKEY_LOCAL_MACHINE
        out.dir = EnsureKeyFolder(hives / "HKLM", u"HKEY_LOCAL_MACHINE");
        return ERROR_SUCCESS;
    case 0x80000003u: // HKEY_USERS
        out.dir = EnsureKeyFolder(hives / "HKU", u"HKEY_USERS");
        return ERROR_SUCCESS;
    case 0x80000001u: { // HKEY_CURRENT_USER: the machine user's hive under HKU
        const std::u16string user = AnsiToUtf16(UserName());
        // HKU must come first: otherwise creating the user's folder would make HKU as a bare
        // parent, and the later check would find it present and never write its metadata.
        EnsureKeyFolder(hives / "HKU", u"HKEY_USERS");
        out.dir = EnsureKeyFolder(hives / "HKU" / reg::FolderName(user), user);
        return ERROR_SUCCESS;
    }
    // An alias, not a copy: a key made under this root is at once visible below
    // HKLM\SOFTWARE\Classes. The literal folder names must equal what reg::FolderName gives for
    // those two components, or the two routes would part.
    case 0x80000000u: // HKEY_CLASSES_ROOT: HKLM\SOFTWARE\Classes
        EnsureKeyFolder(hives / "HKLM", u"HKEY_LOCAL_MACHINE");
        EnsureKeyFolder(hives / "HKLM" / "software", u"SOFTWARE");
        out.dir = EnsureKeyFolder(hives / "HKLM" / "software" / "classes", u"Classes");
        return ERROR_SUCCESS;
    case 0x80000005u: // HKEY_CURRENT_CONFIG
        out.dir = EnsureKeyFolder(hives / "HKCC", u"HKEY_CURRENT_CONFIG");
        return ERROR_SUCCESS;
    case 0x80000006u: // HKEY_DYN_DATA: the 9x family only
        // On other systems this root gets the same answer as an unknown one, and no DYN folder is
        // created.
        if (!IsWin9x())
            return ERROR_INVALID_HANDLE;
        out.dir = EnsureKeyFolder(hives / "DYN", u"HKEY_DYN_DATA");
        out.dynData = true;
        return ERROR_SUCCESS;
    default:
        return ERROR_INVALID_HANDLE;
    }
}

// Tests the number range only. 0x80000004 lies inside it but has no case in PredefinedFolder, so
// resolving it still gives ERROR_INVALID_HANDLE.
bool IsPredefined(HKEY key) {
    const auto value = reinterpret_cast<std::uintptr_t>(key);
    return value >= 0x80000000u && value <= 0x80000006u;
}

fs::path LocalHives() {
    return MachineRoot() / "registry";
}

// The gate through which calls turn an HKEY into a folder and its rights. It answers
// ERROR_INVALID_HANDLE for something that is not a key handle and ERROR_KEY_DELETED for a key
// handle whose key has gone.
LONG ResolveHandle(HKEY key, Resolved& out) {
    if (IsPredefined(key))
        return PredefinedFolder(key, LocalHives(), out);
    const DWORD saved = GetLastError(); // registry calls leave the last error alone
    // The cast gives null both for an unknown handle and for a handle to another kind of object.
    // The shared pointer keeps the object alive for this call even if the handle is closed
    // meanwhile.
    auto object = std::dynamic_pointer_cast<KeyObject>(LookupHandle(reinterpret_cast<HANDLE>(key)));
    SetLastError(saved);
    if (!object)
        return ERROR_INVALID_HANDLE;
    dev_t dev;
    ino_t ino;
    // The order matters: dev and ino are uninitialised until Identity succeeds. A folder that
    // exists but is no longer a live key also counts as deleted.
    if (!Identity(object->dir, dev, ino) || dev != object->dev || ino != object->ino ||
        !reg::KeyAlive(object->dir))
        return ERROR_KEY_DELETED;
    out.dir = object->dir;
    out.access = object->access;
    out.dynData = object->dynData;
    return ERROR_SUCCESS;
}

std::vector<std::u16string> SplitPath(std::u16string_view path) {
    std::vector<std::u16string> parts;
    std::u16string part;
    for (char16_t c : path) {
        if (c == u'\\') {
            if (!part.empty())
                parts.push_back(std::move(part));
            // Also puts the string back into a known state after the move above.
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(std::move(part));
    return parts;
}

// Records the folder's identity at the moment of opening. If that fails, the zeros from KeyObject
// stay in place and do not stand for the folder. The last error is restored because inserting the
// handle may change it.
HKEY NewHandle(const fs::path& dir, REGSAM access, bool dynData) {
    auto object = std::make_shared<KeyObject>();
    object->dir = dir;
    object->access = access;
    object->dynData = dynData;
    Identity(dir, object->dev, object->ino);
    const DWORD saved = GetLastError();
    HANDLE h = InsertHandle(std::move(object));
    SetLastError(saved);
    return reinterpret_cast<HKEY>(h);
}

// The requested access is stored in the new handle without being judged here; later calls test it.
// The result is cleared before anything can fail, so a caller never sees a stale handle after an
// error.
LONG OpenKey(HKEY key, std::u16string_view subKey, REGSAM access, PHKEY result) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Resolved base;
    if (LONG rc = ResolveHandle(key, base); rc != ERROR_SUCCESS)
        return rc;
    const auto parts = SplitPath(subKey);
    // A root opened with no path is handed back as itself and needs no table entry. An ordinary
    // handle opened with no path goes on and yields a second, independent handle to the same key
    // with its own access.
    if (parts.empty() && IsPredefined(key)) {
        *result = key;
        return ERROR_SUCCESS;
    }
    fs::path dir = base.dir;
    for (const auto& part : parts) {
        if (part.size() > MaxKeyNameChars)
            return ERROR_INVALID_PARAMETER;
        dir /= reg::FolderName(part);
        // Tested at each level, so a folder left beneath a dead key cannot be reached through it.
        if (!reg::KeyAlive(dir))
            return ERROR_FILE_NOT_FOUND;
    }
    *result = NewHandle(dir, access, base.dynData);
    return ERROR_SUCCESS;
}

// Walks the path, opening components that exist and creating those that do not. There is no
// rollback: if a later component fails, keys made earlier in the walk remain. An access of 0
// becomes KEY_ALL_ACCESS in the new handle.
LONG CreateKey(HKEY key, std::u16string_view subKey, DWORD options, REGSAM access, PHKEY result,
               LPDWORD disposition) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Resolved base;
    if (LONG rc = ResolveHandle(key, base); rc != ERROR_SUCCESS)
        return rc;
    // An empty path creates nothing and so needs no right. With a path the right is required even
    // if every component turns out to exist.
    if (!(base.access & KEY_CREATE_SUB_KEY) && !SplitPath(subKey).empty())
        return ERROR_ACCESS_DENIED;
    // HKEY_DYN_DATA lives only in the current boot, as if every key of it were volatile.
    const bool makeVolatile = (options & REG_OPTION_VOLATILE) || base.dynData;
    fs::path dir = base.dir;
    auto parentMeta = reg::ReadMeta(dir);
    // Follows the walk: it describes the key in dir, under which the next component would be made.
    bool parentVolatile = parentMeta && parentMeta->volatileEpoch != 0;
    bool created = false;
    for (const auto& part : SplitPath(subKey)) {
        if (part.size() > MaxKeyNameChars)
            return ERROR_INVALID_PARAMETER;
        const fs::path child = dir / reg::FolderName(part);
        if (reg::KeyAlive(child)) {
            auto meta = reg::ReadMeta(child);
            // An existing key answers from its own metadata, whatever the caller asked for.
            // Without metadata it counts as permanent.
            parentVolatile = meta && meta->volatileEpoch != 0;
            dir = child;
            created = false;
            continue;
        }
        // A permanent key may not sit below a volatile one, because DropVolatile removes a
        // volatile key with its whole tree.
        if (parentVolatile && !makeVolatile)
            return ERROR_CHILD_MUST_BE_VOLATILE;
        // Locks the parent while the folder is made and its metadata written, so that two creators
        // do not both write it. The lock ends with this pass of the loop, before the child is
        // locked as the next parent.
        reg::KeyLock lock(dir);
        std::error_code ec;
        // create_directory also returns false when the folder already exists, but then without an
        // error. Only a set error code is a failure.
        if (!fs::create_directory(child, ec) && ec)
            return ERROR_ACCESS_DENIED;
        if (!reg::ReadMeta(child)) { // another process may have made it at the same moment
            KeyMeta meta;
            meta.name = part;
            // Zero marks a permanent key; the tests elsewhere ask only whether this is non-zero.
            meta.volatileEpoch = makeVolatile ? reg::CurrentEpoch() : 0;
            meta.written = reg::NowFileTime();
            if (!reg::WriteMeta(child, meta))
                return ERROR_ACCESS_DENIED;
            created = true;
        }
        parentVolatile = makeVolatile;
        dir = child;
    }
    // created speaks for the last component: creating A\B where A exists reports a new key if B
    // was made here, and an existing one if B was there too.
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = NewHandle(dir, access ? access : KEY_ALL_ACCESS, base.dynData);
    return ERROR_SUCCESS;
}

// Data of these types is held as UTF-16 and converted for A calls. Other types pass through byte
// for byte.
bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// ASCII is the same in every ANSI code page the machine may use: convert it without a converter.
std::u16string Widen(std::string_view text) {
    std::u16string out(text.size(), u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cast is needed where char is signed: 0xE9 would be negative and slip through as
        // ASCII. One such byte sends the whole text to the converter, since in a multi-byte code
        // page a character may span several bytes.
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return AnsiToUtf16(text);
        out[i] = static_cast<char16_t>(text[i]);
    }
    return out;
}

// Counterpart of Widen. A single unit from 0x80 up discards the partial result and converts the
// full text, so the length may then differ from the number of units.
std::string Narrow(std::u16string_view text) {
    std::string out(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] >= 0x80)
            return Utf16ToAnsi(text);
        out[i] = static_cast<char>(text[i]);
    }
    return out;
}

// Stored UTF-16LE bytes -> the bytes an A call returns (same terminators, counted in bytes).
std::vector<BYTE> ToAnsiData(const Value& v) {
    if (!IsStringType(v.type))
        return v.data;
    // The length comes from the data, not from a terminator, so embedded NULs of REG_MULTI_SZ
    // survive. The stored bytes 48 00 69 00 00 00 become 48 69 00, three bytes.
    std::u16string text(v.data.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(v.data[2 * i] | (v.data[2 * i + 1] << 8));
    const std::string ansi = Narrow(text);
    std::vector<BYTE> out(ansi.begin(), ansi.end());
    // An odd last byte belongs to no UTF-16 unit and is passed on unchanged, so five stored bytes
    // give two converted units and that byte.
    if (v.data.size() % 2)
        out.push_back(v.data.back());
    return out;
}

// Brings A-call data into the stored form that ToAnsiData reads back. Null data gives an empty
// value whatever size says.
std::vector<BYTE> FromAnsiData(DWORD type, const BYTE* data, DWORD size) {
    if (!data)
        return {};
    if (!IsStringType(type))
        return {data, data + size};
    // The view is built with the given size, so terminators inside or at the end are stored as
    // passed; none is added.
    const std::u16string text = Widen(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<BYTE> out;
    for (char16_t c : text) {
        // Low byte first, independent of the host's byte order, as ToAnsiData expects.
        out.push_back(static_cast<BYTE>(c & 0xFF));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    return out;
}

// Null and empty names become the same thing: the unnamed value in value calls, the key itself in
// key paths.
std::u16string Wide(LPCSTR text) {
    return text ? Widen(text) : std::u16string();
}
std::u16string Wide(LPCWSTR text) {
    return text ? std::u16string(text) : std::u16string();
}

// Value names are folded at comparison time, unlike key names, whose folding is already in the
// folder name.
bool SameName(std::u16string_view a, std::u16string_view b) {
    return reg::Fold(a) == reg::Fold(b);
}

// The size protocol shared by query and enumeration: null buffer -> size; too small -> 234.
LONG CopyData(const std::vector<BYTE>& bytes, LPBYTE data, LPDWORD dataSize) {
    // With neither size nor buffer the call succeeds, which lets a caller ask just for a value's
    // type or existence.
    if (!dataSize)
        return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    const DWORD needed = static_cast<DWORD>(bytes.size());
    if (!data) {
        *dataSize = needed;
        return ERROR_SUCCESS;
    }
    // Nothing is copied in part. A 6-byte value with a 4-byte buffer sets the size to 6 and gives
    // ERROR_MORE_DATA, so the caller can retry with the right size.
    if (*dataSize < needed) {
        *dataSize = needed;
        return ERROR_MORE_DATA;
    }
    // An empty vector may give a null pointer, which must not be passed to memcpy.
    if (needed)
        std::memcpy(data, bytes.data(), needed);
    *dataSize = needed;
    return ERROR_SUCCESS;
}

LONG QueryValue(HKEY key, std::u16string_view name, LPDWORD type, LPBYTE data, LPDWORD dataSize, bool ansi) {
    Resolved r;
    if (LONG rc = ResolveHandle(key, r); rc != ERROR_SUCCESS)
        return rc;
    for (const auto& v : reg::ReadValues(r.dir)) {
        if (!SameName(v.name, name))
            continue;
        // Set before the data is copied, so the caller learns the type even when the buffer is too
        // small. For ANSI callers the size refers to the converted bytes.
        if (type)
            *type = v.type;
        return CopyData(ansi ? ToAnsiData(v) : v.data, data, dataSize);
    }
    return ERROR_FILE_NOT_FOUND;
}

// Rewrites the metadata with a new time, keeping name, volatility and security. It takes no lock
// itself: callers hold the one for this folder across the read and write. A key without metadata
// is left alone.
void TouchKey(const fs::path& dir) {
    if (auto meta = reg::ReadMeta(dir)) {
        meta->written = reg::NowFileTime();
        reg::WriteMeta(dir, *meta);
    }
}

LONG SetValue(HKEY key, std::u16string_view name, DWORD type, std::vector<BYTE> data) {
    Resolved r;
    if (LONG rc = ResolveHandle(key, r); rc != ERROR_SUCCESS)
        return rc;
    if (!(r.access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    // Taken before reading, because the whole value list is read, changed and written back.
    // Locking only the write would let two writers lose each other's values.
    reg::KeyLock lock(r.dir);
    auto values = reg::ReadValues(r.dir);
    auto it =
        std::find_if(values.begin(), values.end(), [&](const Value& v) { return SameName(v.name, name); });
    if (it != values.end()) { // a value keeps its place in creation order when rewritten
        it->type = type;
        it->data = std::move(data);
    } else {
        // New values go to the end, so the indexes that EnumValue gives to existing ones do not
        // move.
        values.push_back(Value{std::u16string(name), type, std::move(data)});
    }
    if (!reg::WriteValues(r.dir, values))
        return ERROR_ACCESS_DENIED;
    TouchKey(r.dir);
    return ERROR_SUCCESS;
}

LONG DeleteValue(HKEY key, std::u16string_view name) {
    Resolved r;
    if (LONG rc = ResolveHandle(key, r); rc != ERROR_SUCCESS)
        return rc;
    if (!(r.access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    reg::KeyLock lock(r.dir);
    auto values = reg::ReadValues(r.dir);
    auto it =
        std::find_if(values.begin(), values.end(), [&](const Value& v) { return SameName(v.name, name); });
    if (it == values.end())
        return ERROR_FILE_NOT_FOUND;
    // Later values move down one index, so a caller that deletes while enumerating upwards would
    // skip the value after the deleted one.
    values.erase(it);
    if (!reg::WriteValues(r.dir, values))
        return ERROR_ACCESS_DENIED;
    TouchKey(r.dir);
    return ERROR_SUCCESS;
}

// Deletes a key below the given handle's key. wholeTree decides whether subkeys go with it or make
// the call fail.
LONG DeleteKey(HKEY key, std::u16string_view subKey, bool wholeTree) {
    Resolved r;
    if (LONG rc = ResolveHandle(key, r); rc != ERROR_SUCCESS)
        return rc;
    const auto parts = SplitPath(subKey);
    if (parts.empty())
        return ERROR_INVALID_PARAMETER; // a key cannot delete itself through its own handle
    fs::path parent = r.dir;
    // Stops one short of the end: for a\b\c the parent becomes a\b and the target c. With a single
    // component the loop does not run and the handle's own key is the parent.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        parent /= reg::FolderName(parts[i]);
        if (!reg::KeyAlive(parent))
            return ERROR_FILE_NOT_FOUND;
    }
    const fs::path dir = parent / reg::FolderName(parts.back());
    if (!reg::KeyAlive(dir))
        return ERROR_FILE_NOT_FOUND;
    // The parent is locked, as in CreateKey, since its set of subkeys and its write time change.
    reg::KeyLock lock(parent);
    if (!wholeTree && !reg::SubkeyFolders(dir).empty())
        return ERROR_ACCESS_DENIED;
    std::error_code ec;
    // Handles still open on these keys stay in the table; their next call finds the folder gone
    // and gives ERROR_KEY_DELETED.
    fs::remove_all(dir, ec);
    if (ec)
        return ERROR_ACCESS_DENIED;
    TouchKey(parent);
    return ERROR_SUCCESS;
}

// Sizes count characters, including the terminator on input and without it on return. For Run, a
// size of 3 gives ERROR_MORE_DATA and 4 succeeds, setting it to 3. Unlike CopyData, a failure
// leaves the size unchanged.
template <typename Char> LONG CopyName(const std::basic_string<Char>& name, Char* buffer, LPDWORD size) {
    if (!size || !buffer)
        return ERROR_INVALID_PARAMETER;
    if (*size <= name.size()) // room for the terminator needed
        return ERROR_MORE_DATA;
    std::memcpy(buffer, name.data(), name.size() * sizeof(Char));
    buffer[name.size()] = 0;
    *size = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// One body serves both call families: a one-byte Char selects conversion to ANSI. The list is read
// afresh on each call, so an index is stable only while no subkeys are added or removed.
template <typename Char>
LONG EnumKey(HKEY key, DWORD index, Char* name, LPDWORD nameSize, FILETIME* lastWrite) {
    Resolved r;
    if (LONG rc = ResolveHandle(key, r); rc != ERROR_SUCCESS)
        return rc;
    const auto folders = reg::SubkeyFolders(r.dir);
    if (index >= folders.size())
        return ERROR_NO_MORE_ITEMS;
    const auto meta = reg::ReadMeta(folders[index]);
    // Without metadata the created spelling is unknown, so the folder's own name stands in.
    const std::u16string spelling = meta ? meta->name : reg::Utf16(folders[index].filename().string());
    LONG rc;
    if constexpr (sizeof(Char) == 1)
        rc = CopyName(Narrow(spelling), name, nameSize);
    else
        rc = CopyName(spelling, name, nameSize);
    // The time is left untouched if the name did not fit or the key has no metadata. The 64-bit
    // value is split into low and high halves.
    if (rc == ERROR_SUCCESS && lastWrite && meta)
        *lastWrite = FILETIME{static_cast<DWORD>(meta->written), static_cast<DWORD>(meta->written >> 32)};
    return rc;
}

template <typename Char>
LONG EnumValue(HKEY key, DWORD index, Char* name, LPDWORD nameSize, LPDWORD type, LPBYTE data,
               LPDWORD dataSize) {
    Resolved r;
    if (LONG rc = ResolveHandle(key, r); rc != ERROR_SUCCESS)
        return rc;
    const auto values = reg::ReadValues(r.dir);
    if (index >= values.size())
        return ERROR_NO_MORE_ITEMS;
    const Value& v = values[index];
    LONG rc;
    if constexpr (sizeof(Char) == 1)
        rc = CopyName(Narrow(v.name), name, nameSize);
    else
        rc = CopyName(v.name, name, nameSize);
    // The name comes first: if it does not fit, type and data stay untouched. If only the data is
    // too small, the name size has already been overwritten with the name's length, so a retry
    // must set it again.
    if (rc != ERROR_SUCCESS)
        return rc;
    if (type)
        *type = v.type;
    return CopyData(sizeof(Char) == 1 ? ToAnsiData(v) : v.data, data, dataSize);
}

bool IsLocalMachineName(std::string_view name) {
    char local[256];
    DWORD size = sizeof local;
    if (!GetComputerNameA(local, &size))
        return false;
    // On success GetComputerNameA has changed size to the length without the terminator, which is
    // what the view needs.
    return EqualNoCase(name, std::string_view(local, size));
}

// net/<name> found without regard to case.
fs::path RemoteMachine(std::string_view name) {
    std::error_code ec;
    const fs::path net = MachineRoot() / "net";
    // The error-code forms end the loop on a failure instead of throwing. If the net folder is
    // missing, the loop does not run and the empty path means not found.
    for (fs::directory_iterator it(net, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec) && FoldUtf8(it->path().filename().string()) == FoldUtf8(AnsiToUtf8(name)))
            return it->path();
    }
    return {};
}

// Removes volatile keys beneath dir but never dir itself. A volatile key goes with its whole
// subtree, so descent is needed only into permanent keys and those without metadata.
void DropVolatile(const fs::path& dir) {
    for (const auto& child : reg::SubkeyFolders(dir)) {
        auto meta = reg::ReadMeta(child);
        std::error_code ec;
        if (meta && meta->volatileEpoch != 0)
            fs::remove_all(child, ec);
        else
            DropVolatile(child);
    }
}

} // namespace

// ---- Keys -----------------------------------------------------------------------------------
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result) {
    return OpenKey(key, Wide(subKey), access, result);
}
LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result) {
    return OpenKey(key, Wide(subKey), access, result);
}
LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
    // This form has no access argument, so the handle gets full rights and can be used for
    // writing.
    return OpenKey(key, Wide(subKey), KEY_ALL_ACCESS, result);
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD options, REGSAM access,
                     LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
    // The class string and security attributes are accepted but not used.
    return CreateKey(key, Wide(subKey), options, access, result, disposition);
}
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD options, REGSAM access,
                     LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
    return CreateKey(key, Wide(subKey), options, access, result, disposition);
}
LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
    return CreateKey(key, Wide(subKey), REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, result, nullptr);
}

LONG RegCloseKey(HKEY key) {
    if (IsPredefined(key))
        return ERROR_SUCCESS;
    const DWORD saved = GetLastError();
    auto object = std::dynamic_pointer_cast<KeyObject>(LookupHandle(reinterpret_cast<HANDLE>(key)));
    // CloseHandle is reached only when the handle is a key, so passing a handle to another kind of
    // object fails and leaves that object open.
    const BOOL closed = object && CloseHandle(reinterpret_cast<HANDLE>(key));
    SetLastError(saved);
    return closed ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegFlushKey(HKEY key) {
    // The call still reports a bad handle or a deleted key.
    Resolved r;
    return ResolveHandle(key, r); // every write is already on disk
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    // On the 9x family a key goes with its subkeys; elsewhere a key that has subkeys gives
    // ERROR_ACCESS_DENIED.
    return DeleteKey(key, Wide(subKey), IsWin9x());
}
LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
    return DeleteKey(key, Wide(subKey), IsWin9x());
}
LONG SHDeleteKeyA(HKEY key, LPCSTR subKey) {
    return DeleteKey(key, Wide(subKey), true);
}

// ---- Values ---------------------------------------------------------------------------------
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    return QueryValue(key, Wide(valueName), type, data, dataSize, true);
}
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    return QueryValue(key, Wide(valueName), type, data, dataSize, false);
}
LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
    return SetValue(key, Wide(valueName), type, FromAnsiData(type, data, dataSize));
}
LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
    // A null pointer stores an empty value and dataSize is ignored, matching FromAnsiData.
    return SetValue(key, Wide(valueName), type,
                    data ? std::vector<BYTE>(data, data + dataSize) : std::vector<BYTE>{});
}
LONG RegDeleteValueA(HKEY key, LPCSTR valueName) {
    return DeleteValue(key, Wide(valueName));
}
LONG RegDeleteValueW(HKEY key, LPCWSTR valueName) {
    return DeleteValue(key, Wide(valueName));
}

// ---- Enumeration ----------------------------------------------------------------------------
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPSTR className,
                   LPDWORD classSize, FILETIME* lastWrite) {
    // Classes are reported as empty. The terminator is written only if the buffer has room for it,
    // and this happens before the key is resolved, so it holds on failure too.
    if (className && classSize && *classSize)
        *className = 0;
    if (classSize)
        *classSize = 0;
    return EnumKey(key, index, name, nameSize, lastWrite);
}
LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD, LPWSTR className,
                   LPDWORD classSize, FILETIME* lastWrite) {
    if (className && classSize && *classSize)
        *className = 0;
    if (classSize)
        *classSize = 0;
    return EnumKey(key, index, name, nameSize, lastWrite);
}
LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize) {
    // The size is passed by value here, so the resulting length stays in this copy and the caller
    // has to rely on the terminator.
    DWORD size = nameSize;
    return EnumKey(key, index, name, &size, nullptr);
}
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameSize, LPDWORD, LPDWORD type,
                   LPBYTE data, LPDWORD dataSize) {
    return EnumValue(key, index, valueName, valueNameSize, type, data, dataSize);
}
LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameSize, LPDWORD, LPDWORD type,
                   LPBYTE data, LPDWORD dataSize) {
    return EnumValue(key, index, valueName, valueNameSize, type, data, dataSize);
}

LONG RegQueryInfoKeyA(HKEY key, LPSTR className, LPDWORD classSize, LPDWORD, LPDWORD subKeys,
                      LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                      LPDWORD maxValueLen, LPDWORD securityDescriptorSize, FILETIME* lastWrite) {
    Resolved r;
    if (LONG rc = ResolveHandle(key, r); rc != ERROR_SUCCESS)
        return rc;
    if (className && classSize && *classSize)
        *className = 0;
    if (classSize)
        *classSize = 0;
    if (maxClassLen)
        *maxClassLen = 0;
    const auto folders = reg::SubkeyFolders(r.dir);
    // Measured in ANSI characters, without the terminator. A buffer for CopyName therefore needs
    // one more than the reported maximum.
    DWORD longestKey = 0;
    for (const auto& f : folders)
        if (auto meta = reg::ReadMeta(f))
            longestKey = std::max<DWORD>(longestKey, static_cast<DWORD>(Narrow(meta->name).size()));
    DWORD longestName = 0, longestData = 0;
    const auto vals = reg::ReadValues(r.dir);
    for (const auto& v : vals) {
        longestName = std::max<DWORD>(longestName, static_cast<DWORD>(Narrow(v.name).size()));
        // Measured after conversion, because that is the size RegEnumValueA and RegQueryValueExA
        // deliver.
        longestData = std::max<DWORD>(longestData, static_cast<DWORD>(ToAnsiData(v).size()));
    }
    const auto meta = reg::ReadMeta(r.dir);
    if (subKeys)
        *subKeys = static_cast<DWORD>(folders.size());
    if (maxSubKeyLen)
        *maxSubKeyLen = longestKey;
    if (values)
        *values = static_cast<DWORD>(vals.size());
    if (maxValueNameLen)
        *maxValueNameLen = longestName;
    if (maxValueLen)
        *maxValueLen = longestData;
    if (securityDescriptorSize)
        *securityDescriptorSize = meta ? static_cast<DWORD>(meta->security.size()) : 0;
    if (lastWrite) {
        // A key without metadata reports a zero time rather than failing.
        const std::uint64_t w = meta ? meta->written : 0;
        *lastWrite = FILETIME{static_cast<DWORD>(w), static_cast<DWORD>(w >> 32)};
    }
    return ERROR_SUCCESS;
}

// ---- Security -------------------------------------------------------------------------------
LONG RegSetKeySecurity(HKEY key, DWORD, const void* descriptor, DWORD size) {
    Resolved r;
    if (LONG rc = ResolveHandle(key, r); rc != ERROR_SUCCESS)
        return rc;
    reg::KeyLock lock(r.dir);
    // Read under the lock and written back whole, so that the name, time and volatility survive
    // the change of descriptor.
    auto meta = reg::ReadMeta(r.dir).value_or(KeyMeta{});
    const auto* bytes = static_cast<const BYTE*>(descriptor);
    // The bytes are kept as given, without interpretation. A null descriptor clears the stored
    // one, whatever size says.
    meta.security.assign(bytes, bytes + (descriptor ? size : 0));
    return reg::WriteMeta(r.dir, meta) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG RegGetKeySecurity(HKEY key, DWORD, void* descriptor, LPDWORD size) {
    Resolved r;
    if (LONG rc = ResolveHandle(key, r); rc != ERROR_SUCCESS)
        return rc;
    if (!size)
        return ERROR_INVALID_PARAMETER;
    const auto meta = reg::ReadMeta(r.dir).value_or(KeyMeta{});
    const DWORD needed = static_cast<DWORD>(meta.security.size());
    // A null buffer gives ERROR_INSUFFICIENT_BUFFER along with the size, even when the descriptor
    // is empty. This differs from CopyData, where a size query succeeds.
    if (!descriptor || *size < needed) {
        *size = needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    if (needed)
        std::memcpy(descriptor, meta.security.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

// ---- Remote ---------------------------------------------------------------------------------
LONG RegConnectRegistryA(LPCSTR machineName, HKEY root, PHKEY result) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    const auto value = reinterpret_cast<std::uintptr_t>(root);
    // Only HKLM and HKU are accepted, unlike local use, where the other roots resolve as well.
    if (value != 0x80000002u && value != 0x80000003u)
        return ERROR_INVALID_HANDLE;
    std::string_view name = machineName ? machineName : "";
    // Callers may give the name with or without its leading backslashes; \\BOX and BOX are the
    // same machine.
    while (!name.empty() && name.front() == '\\')
        name.remove_prefix(1);
    // The local machine needs no new handle: the predefined root is returned and can be used and
    // closed like any other key.
    if (name.empty() || IsLocalMachineName(name)) {
        *result = root;
        return ERROR_SUCCESS;
    }
    const fs::path machine = RemoteMachine(name);
    if (machine.empty())
        return ERROR_BAD_NETPATH;
    Resolved r;
    // Resolves the root beneath the other machine's folder, creating the hive folder there if it
    // is missing.
    if (LONG rc = PredefinedFolder(root, machine / "registry", r); rc != ERROR_SUCCESS)
        return rc;
    *result = NewHandle(r.dir, KEY_ALL_ACCESS, false);
    return ERROR_SUCCESS;
}

// ---- C++ helpers ----------------------------------------------------------------------------
bool RegReadValue(HKEY key, std::string_view subKey, std::string_view name, RegValue& out) {
    // k differs from key only when a subkey was opened, and that test later decides whether there
    // is a handle to close. The caller's own key is never closed.
    HKEY k = key;
    if (!subKey.empty() && RegOpenKeyExA(key, std::string(subKey).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return false;
    const std::string n(name);
    DWORD size = 0, type = 0;
    // The first call gets the size, the second the data. If the value grows in between, the second
    // gives ERROR_MORE_DATA and the function returns false.
    LONG rc = RegQueryValueExA(k, n.c_str(), nullptr, &type, nullptr, &size);
    if (rc == ERROR_SUCCESS) {
        out.data.resize(size);
        rc = RegQueryValueExA(k, n.c_str(), nullptr, &type, out.data.data(), &size);
        // Trims the buffer if the value shrank between the two calls.
        out.data.resize(size);
        out.type = type;
    }
    if (k != key)
        RegCloseKey(k);
    return rc == ERROR_SUCCESS;
}

std::string RegReadString(HKEY key, std::string_view subKey, std::string_view name,
                          std::string_view fallback) {
    RegValue v;
    if (!RegReadValue(key, subKey, name, v) || !IsStringType(v.type))
        return std::string(fallback);
    std::string s(v.data.begin(), v.data.end());
    // Everything after the first NUL is dropped, so a REG_MULTI_SZ value yields its first string.
    // The text is ANSI, and REG_EXPAND_SZ variables are not expanded.
    if (const auto nul = s.find('\0'); nul != std::string::npos)
        s.resize(nul); // stored data may or may not carry the terminator
    return s;
}

// Does not insist on REG_DWORD: any value of at least four bytes is read from its first four, and
// a shorter one gives the fallback.
DWORD RegReadDword(HKEY key, std::string_view subKey, std::string_view name, DWORD fallback) {
    RegValue v;
    if (!RegReadValue(key, subKey, name, v) || v.data.size() < 4)
        return fallback;
    // The bytes 12 34 56 78 give 0x12345678 here; the little-endian line below needs 78 56 34 12
    // for the same number. Widening to DWORD before the shift keeps the top byte out of a signed
    // int.
    if (v.type == REG_DWORD_BIG_ENDIAN)
        return DWORD{v.data[0]} << 24 | DWORD{v.data[1]} << 16 | DWORD{v.data[2]} << 8 | v.data[3];
    return DWORD{v.data[0]} | DWORD{v.data[1]} << 8 | DWORD{v.data[2]} << 16 | DWORD{v.data[3]} << 24;
}

namespace {
// Shared by the write helpers. A missing subkey is created on the way, as a permanent key, and the
// handle opened for it is closed whether or not the write succeeded.
LONG WriteValue(HKEY key, std::string_view subKey, std::string_view name, DWORD type, const BYTE* data,
                DWORD size) {
    HKEY k = key;
    if (!subKey.empty()) {
        if (LONG rc = RegCreateKeyExA(key, std::string(subKey).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                      nullptr, &k, nullptr);
            rc != ERROR_SUCCESS)
            return rc;
    }
    const LONG rc = RegSetValueExA(k, std::string(name).c_str(), 0, type, data, size);
    if (k != key)
        RegCloseKey(k);
    return rc;
}
} // namespace

LONG RegWriteString(HKEY key, std::string_view subKey, std::string_view name, std::string_view value) {
    // The copy guarantees a terminator, which a string_view need not have. Size + 1 stores it: abc
    // is passed as 4 bytes and kept as 8 in UTF-16.
    const std::string s(value);
    return WriteValue(key, subKey, name, REG_SZ, reinterpret_cast<const BYTE*>(s.c_str()),
                      static_cast<DWORD>(s.size() + 1));
}

LONG RegWriteDword(HKEY key, std::string_view subKey, std::string_view name, DWORD value) {
    // Spelled out low byte first so that the stored form does not depend on the host and
    // RegReadDword reads it back.
    const BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                           static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
    return WriteValue(key, subKey, name, REG_DWORD, bytes, 4);
}

void RegDropVolatileState() {
    std::error_code ec;
    const fs::path hives = LocalHives();
    // Everything under HKEY_DYN_DATA is volatile, so the hive goes as a whole; PredefinedFolder
    // makes it again on next use.
    fs::remove_all(hives / "DYN", ec);
    // The user's hive and the classes root need no entry of their own, because they are folders
    // inside HKU and HKLM.
    for (const char* hive : {"HKLM", "HKU", "HKCC"})
        DropVolatile(hives / hive);
}

} // namespace qp
