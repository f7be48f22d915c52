// The calibration curve file: a text that is also a PostScript program. Its knot lists (in
// comments between "mark" and "cleartomark") are what the editor reads back; the four
// 256-value arrays and the fixed tail are what the interpreter runs, which replaces the
// transfer operators so that every transfer a job installs passes through the curves.
// Reading and snapping go through the curve control's command channel; writing is pure text.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tonvex {

inline constexpr int kChannels = 4; // cyan, magenta, yellow, black
inline constexpr int kPercents = 101;
inline constexpr int kLevels = 256;

// The control's Array(row, col) property.
using CurveChannel = std::function<std::int16_t(int row, int col)>;

// Output percent of the knot at each input percent of each channel, -1 where there is none.
using HandleTable = std::array<std::array<int, kPercents>, kChannels>;
// Each channel's curve at levels 0..255 as fractions 0..1.
using CurveSamples = std::array<std::array<float, kLevels>, kChannels>;

enum class LoadResult {
    Nothing,   // no name, or the file does not open: the curves stay as they were
    Loaded,    // the knot lists were applied (an empty file applies none)
    Malformed, // a knot line was bad: the knots before it stay, every curve's end knots are reset
};

// Applies the file's knot lists to the control; with `backup` the loaded curves become the
// control's backup.
LoadResult LoadCurveFile(const std::string& windowsPath, const CurveChannel& control, bool backup);
// Every channel's end knots back to 0 -> 0 and 100 -> 100 (the knots between stay).
void ResetEndKnots(const CurveChannel& control);
// Reads every knot into the table and snaps it onto its whole percents.
HandleTable CollectHandles(const CurveChannel& control);
CurveSamples ReadSamples(const CurveChannel& control);

// The file's text: LF line ends, numbers in the C locale, then the tail as it is.
std::string FormatCurveFile(const HandleTable& handles, const CurveSamples& samples, std::string_view tail);
// Writes the text to a new name beside the file and renames it into place; false (the file as
// it was) when it cannot be written.
bool SaveCurveFile(const std::string& windowsPath, std::string_view text);

} // namespace tonvex
