// Which function driver a device arriving on the simulated bus gets. This is the device tree's
// decision (the instance's driver key names the file); until the tree answers, the printer's
// script names it. One seam, so the tree's lookup replaces this file alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qp::km {

struct Arrival {
    std::string_view name; // the printer's script name
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::string_view deviceId;
    std::string_view scriptDriver; // the script's Driver value
};

// The driver file for the device, or empty when it gets none.
std::string ArrivalDriverFile(const Arrival& arrival);

} // namespace qp::km
