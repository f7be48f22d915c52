// The per-model device information of the status-analysis library: its records as a byte
// codec (every length checked against the bytes the library gave, every text ended where the
// lengths put its NUL), and the library's call with its too-small rule.
#pragma once

#include "decode.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace listora {

inline constexpr uint32_t kModelLookup = 0x00080000;
inline constexpr uint32_t kTreeOnParent = 0x00200000;
inline constexpr std::size_t kMaxCartridges = 9;

struct DeviceInfo {
    uint32_t flags = 0;
    uint32_t second = 0;
    std::string model;
    std::string mdl;
    std::vector<uint8_t> frame;
    std::vector<CartridgePair> cartridges;
};

// All records of a buffer; none when any record breaks its layout.
std::optional<std::vector<DeviceInfo>> ParseDeviceInfo(std::span<const uint8_t> bytes, uint32_t count);
// One record in the library's layout (the stand-ins and the tests build them).
std::vector<uint8_t> EncodeDeviceInfo(const DeviceInfo& info);

// The library's export: mode 1 and no model gives all records, 0x10000 and a model its record.
using GetDeviceInfoFn = int32_t (*)(uint32_t mode, const char* model, uint8_t* buffer, uint32_t size,
                                    uint32_t* count, uint32_t* needed, uint32_t* status);
inline constexpr const char* kGetDeviceInfoName = "HXS_GetDeviceInfo";
inline constexpr uint32_t kAllModels = 1;
inline constexpr uint32_t kOneModel = 0x10000;

// Calls it with a 21-byte buffer and once more with the size it asks for.
std::optional<std::vector<DeviceInfo>> FetchDeviceInfo(GetDeviceInfoFn fn, uint32_t mode, const char* model);

} // namespace listora
