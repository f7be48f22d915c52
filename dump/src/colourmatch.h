// The colour matcher of one parameter set: turns the pixels of a raster row (24-bit RGB or
// 8-bit grey) into one byte per ink plane through its adjustment, inversion and gamma tables
// and its two lookup tables (RGB correction and inks), read from the model's table file.
#pragma once

#include "colourlut.h"
#include "modelbase_api.h"
#include "tablefile.h"

#include <cstdint>
#include <memory>

namespace dmp {

// Built once per band by the pipelines.
struct ColourSpanRequest {
    std::int32_t format = 0; // line-format code: 9 grey, 0 blue-green-red, 3 red-green-blue
    const std::uint8_t* source = nullptr;
    std::uint8_t* planes[7] = {}; // destination rows of planes 0..6, null when absent
    std::int32_t end = 0;
};

struct ColourMatcher {
    std::int16_t method = 0; // planes: 1 black, 3 none written, 4, 6, 7
    std::uint8_t inversion[256] = {};
    std::uint8_t gamma[256] = {};
    std::uint8_t adjust[4][256] = {}; // T_C, T_M, T_Y, T_K
    bool hasRgb = false, hasInk = false;
    ColourTableSet rgb, ink;
    std::int16_t prePass = 0;
};

std::int16_t CreateColourMatcher(ColourMatcher** out, const PrintModeRecord* mode);
std::int16_t SelectColourTables(ColourMatcher* m, int type, const void* palette);
std::int16_t ConvertColourSpan(const ColourSpanRequest& r, int width, int first, int leftOut, int step,
                               ColourMatcher* m);
std::int16_t ConvertRgbSpan(int format, const std::uint8_t* source, std::uint8_t* dest, int width, int first,
                            int leftOut, ColourMatcher* m);
void ReleaseColourMatcher(ColourMatcher* m);
// Resizes a block: in place or by copying; on failure the old block is freed too.
void* GrowBlock(void* block, std::size_t oldSize, std::size_t newSize);

// Tables of the matcher, exposed for their tests.
void DensityCurve(int d, std::uint8_t out[256]);
void BalanceCurve(int b, std::uint8_t out[256]);
void GammaTable(int code, std::uint8_t out[256]);
extern const std::uint8_t BuiltInInversion[256];
void InversionFromRgb(ColourMatcher& m, std::uint8_t out[256]);

} // namespace dmp
