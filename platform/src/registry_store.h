// The registry's host store: one folder per key.
//
//   <hive>/<folded name>/...   a key's folder; its name is the case-folded key name in UTF-8,
//                              escaped ("%" -> "%25", "/" -> "%2F", a leading "." -> "%2E")
//   .key                       the created spelling, the volatile boot epoch (0: persistent),
//                              the last write time and the security record
//   .volatile                  present only on a volatile key (its boot epoch), for a cheap check
//   .values                    the values in creation order: "<name>\t<type>\t<hex data>"
//   .lock                      flock'ed while the key's files or its child folders change
//
// Every file is replaced atomically (written to a new name and renamed), so readers need no
// lock and see each change at their next call. Metadata files start with "." and escaped key
// names never do, so no key name can collide with them.
#pragma once

#include "qp/registry.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qp::reg {

namespace fs = std::filesystem;

struct KeyMeta {
    std::u16string name;
    std::uint64_t volatileEpoch = 0; // 0: persistent
    std::uint64_t written = 0;       // FILETIME
    std::vector<BYTE> security;
};

struct Value {
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data; // as stored: strings are UTF-16LE
};

std::u16string Fold(std::u16string_view name);
std::string Utf8(std::u16string_view text);
std::u16string Utf16(std::string_view utf8);
std::string FolderName(std::u16string_view keyName);

std::optional<KeyMeta> ReadMeta(const fs::path& dir);
bool WriteMeta(const fs::path& dir, const KeyMeta& meta);
std::vector<Value> ReadValues(const fs::path& dir);
bool WriteValues(const fs::path& dir, const std::vector<Value>& values);

// True when the key folder exists in this boot (a volatile key of an older boot is removed).
bool KeyAlive(const fs::path& dir);

// Holds the key's .lock exclusively for its lifetime.
class KeyLock {
public:
    explicit KeyLock(const fs::path& dir);
    ~KeyLock();
    KeyLock(const KeyLock&) = delete;
    KeyLock& operator=(const KeyLock&) = delete;

private:
    int m_Fd = -1;
};

// Subkey folders of a key alive in this boot, in folded-name order.
std::vector<fs::path> SubkeyFolders(const fs::path& dir);

std::uint64_t CurrentEpoch();
std::uint64_t NowFileTime();

} // namespace qp::reg
