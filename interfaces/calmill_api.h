// The calibration module's boundary: the three records the raster dump module fills and hands
// to HXCalibration, and the entry itself. The module makes (or finds) a calibrated copy of the
// model's table file in the calibration folder and names it in the name buffer.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Only the first 16 bytes are read by the module; the rest stays zero.
struct CalibrationRequest {
    std::int16_t model;   // Drv 0x1039
    std::int16_t kind;    // Drv 0x103A
    std::uint32_t value3; // calibration value of kind 3
    std::uint32_t value1; // of kind 1
    std::uint32_t value2; // of kind 2
    std::uint8_t rest[40];
};
static_assert(sizeof(CalibrationRequest) == 56);
static_assert(offsetof(CalibrationRequest, value3) == 4 && offsetof(CalibrationRequest, value2) == 12);

// Calibration levels per ink, in the order of the printer's calibration value.
enum CalibrationInk { InkC, InkM, InkY, InkK, InkLC, InkLM, InkLY, CalibrationInkCount };
struct InkCorrections {
    std::int16_t level[CalibrationInkCount];
    std::uint8_t rest[40 - 2 * CalibrationInkCount];
};
static_assert(sizeof(InkCorrections) == 40);

// ANSI text fields of the 160-byte name buffer.
inline constexpr std::size_t CAL_NAME_FIELD = 16;
inline constexpr std::size_t CAL_BASE_NAME = 0;    // in: the base table file
inline constexpr std::size_t CAL_RESULT_NAME = 16; // out: the table file to print with
inline constexpr std::size_t CAL_MODULE_NAME = 32; // in: the module's own file name
inline constexpr std::size_t CAL_NAME_BUFFER = 160;

#define CAL_ENTRY "HXCalibration"
// (request, name buffer, inks, base folder, calibration folder) -> 0, or a negative code with
// the base name at the result field.
using HXCalibrationFn = std::int16_t (*)(const CalibrationRequest* request, char* names,
                                         const InkCorrections* inks, const char16_t* baseFolder,
                                         const char16_t* calibrationFolder);
}
