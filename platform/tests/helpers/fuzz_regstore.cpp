// Fuzzes the registry store's file parsers through the API: the input becomes a key's .values
// (first half) and .key (second half) files, then the key is opened, enumerated and queried.
// A damaged store must never crash a caller.
#include "qp/error.h"
#include "qp/machine.h"
#include "qp/registry.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qp;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Fuzz", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        0)
        return 0;
    RegCloseKey(key);
    const auto dir = MachineRoot() / "registry" / "HKLM" / "fuzz";
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::ofstream(dir / ".values", std::ios::binary) << input.substr(0, size / 2);
    std::ofstream(dir / ".key", std::ios::binary) << input.substr(size / 2);
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "fuzz", 0, KEY_READ, &key) != 0)
        return 0;
    char name[300];
    BYTE value[512];
    for (DWORD i = 0; i < 64; ++i) {
        DWORD nameSize = sizeof name, valueSize = sizeof value, type = 0;
        if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, value, &valueSize) ==
            static_cast<LONG>(ERROR_NO_MORE_ITEMS))
            break;
        DWORD querySize = sizeof value;
        RegQueryValueExA(key, name, nullptr, &type, value, &querySize);
    }
    DWORD subKeys = 0, values = 0;
    RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                     nullptr, nullptr);
    RegCloseKey(key);
    return 0;
}
