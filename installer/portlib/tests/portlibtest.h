// What the port-library tests share: built libraries loaded by Windows file name, and the
// enumerator-tree seeds of a Windows 9x machine.
#pragma once

#include "qp/module.h"
#include "qp/registry.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace portlib::test {

// A loaded library whose exports are looked up by name.
struct Library {
    qp::HMODULE module;
    explicit Library(const char* file) : module(qp::LoadLibraryA(file)) {}
    ~Library() {
        if (module)
            qp::FreeLibrary(module);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    template <typename Fn> Fn Get(const char* name) const { return qp::GetProc<Fn>(module, name); }
};

inline bool KeyExists(const std::string& path) {
    qp::HKEY key = nullptr;
    if (qp::RegOpenKeyExA(qp::HKEY_LOCAL_MACHINE, path.c_str(), 0, qp::KEY_READ, &key) != 0)
        return false;
    qp::RegCloseKey(key);
    return true;
}

struct RegSeed {
    qp::HKEY root;
    const char* key;
    const char* name;
    const char* value;
};
inline void SeedAll(std::initializer_list<RegSeed> seeds) {
    for (const RegSeed& seed : seeds)
        EXPECT_EQ(qp::RegWriteString(seed.root, seed.key, seed.name, seed.value), 0) << seed.key;
}

} // namespace portlib::test
