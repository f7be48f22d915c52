// Halftone table adjustment: turns the image of a fresh copy of a model's table file into a
// calibrated one by replacing the tone curves of the halftone sections its print modes use.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace calmill {

// Calibration levels of plane slots 0 to 5 (the six inks of calibration kind 3).
using SlotLevels = std::span<const std::int16_t, 6>;

// 0, or -138 when a section cannot be found, lies outside its bounds or has an unexpected
// shape. Sections keep their length and place; a scrambled block is written back plain.
std::int16_t AdjustHalftoneSections(std::vector<std::uint8_t>& image, SlotLevels levels);

} // namespace calmill
