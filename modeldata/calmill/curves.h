// The replacement tone curves of the calibration module: for each adjusted halftone-table id,
// for each calibration level, one 256-entry curve per plane slot. The values are generated at
// build time (Mkcurves) from the shapes below; every curve starts at 0, never falls and stays
// within the tone-curve range.
#pragma once

#include <array>
#include <cstdint>

namespace calmill {

inline constexpr std::array<std::uint32_t, 5> CurveIds = {1302, 1303, 1304, 1308, 1309};
inline constexpr std::array<int, 4> CurveLevels = {-5, -3, 3, 5};
inline constexpr int CurveSlots = 6;
inline constexpr int CurveEntries = 256;
inline constexpr int CurveTop = 3920;

using Curve = std::array<std::uint16_t, CurveEntries>;
using CurveTable = std::array<std::array<std::array<Curve, CurveSlots>, CurveLevels.size()>, CurveIds.size()>;

// Generated data.
extern const CurveTable ReplacementCurves;

// The curve for a level and plane slot of an id, or null when the id has no record, the level
// no group or the slot no table.
const Curve* ReplacementCurve(std::uint32_t id, int level, int slot);
bool HasReplacement(std::uint32_t id);

} // namespace calmill
