// The fields of a printer's IEEE 1284 device ID that decide whether it may be polled: its model
// (MDL), the command sets it speaks (CMD) and its state (STA).
#pragma once

#include <string>
#include <string_view>

namespace linkora {

struct DeviceIdFields {
    std::string mdl;
    bool alternativeRaster = false; // "PLOX"
    int rasterLevel = 0;            // 1 "HXRaster", 3 "HXRaster3"
    bool statusCommands = false;    // "QMRS"
    int sta = 0;                    // 0 before the first parse, then 1, 2, 16 or 32
};

inline constexpr int kFoundMdl = 1;
inline constexpr int kFoundCmd = 2;
inline constexpr int kFoundSta = 4;

// Parses into `fields` (command-set marks are only ever set, the state follows its rules);
// returns the mask of the keys found.
int ParseDeviceId(std::string_view text, DeviceIdFields& fields);

// The MDL value of a device ID text, none without an "MDL:" field.
bool MdlValue(std::string_view text, std::string& value);

} // namespace linkora
