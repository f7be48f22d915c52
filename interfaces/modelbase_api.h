// The printer-dependence database's boundary: six query entries answering numeric ids of
// one printer model, the query context, the result codes, and the print-mode record that the
// database starts (driver id 0x101E) and the raster dump module completes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#ifndef MPD_CALL
#define MPD_CALL
#endif

extern "C" {

// The seven words of a query context, at native width. The library copies it and never
// writes to it.
struct MpdQueryContext {
    void* printer;                // word 0: printer handle, or 0
    const void* passOn;           // word 1: handed on unchanged to derived contexts
    std::uint32_t stringCount;    // word 2
    const char* const* strings;   // word 3: NUL-terminated ANSI strings for string switches
    std::uint32_t settingCount;   // word 4
    const std::int32_t* settings; // word 5: job settings by setting number
    const char16_t* printerName;  // word 6: used only when word 0 is 0
};

// Results common to all six entries.
inline constexpr std::int32_t MPD_OK = 0;        // copied; *size holds the size
inline constexpr std::int32_t MPD_NO_BRANCH = 1; // outside the range, or no branch applies
inline constexpr std::int32_t MPD_MORE_DATA = 2; // buffer missing or small; *size holds the need
inline constexpr std::int32_t MPD_NOT_FOUND = 3; // id not in the table
inline constexpr std::int32_t MPD_BAD_DATA = -1;
inline constexpr std::int32_t MPD_NO_STRING = -2;
inline constexpr std::int32_t MPD_NO_SETTING = -3;
inline constexpr std::int32_t MPD_NO_CONTEXT = -4;

// (id, context, buffer size in bytes, buffer, receives the size) -> result.
using MpdAccessFn = std::int32_t(MPD_CALL*)(std::uint16_t id, const MpdQueryContext* context,
                                            std::uint32_t bufferSize, void* buffer, std::uint32_t* size);

// Entry names and the id range each answers.
#define MPD_ROOT_ENTRY "MPD_AccessRootDataBase" /* 0x0001..0x0FFF */
#define MPD_DRV_ENTRY "MPD_AccessDrvDataBase"   /* 0x1001..0x1FFF */
#define MPD_LM_ENTRY "MPD_AccessLMDataBase"     /* 0x2001..0x2FFF */
#define MPD_MNT_ENTRY "MPD_AccessMntDataBase"   /* 0x3001..0x3FFF */
#define MPD_PA_ENTRY "MPD_AccessPADataBase"     /* 0x4001..0x4FFF */
#define MPD_SM_ENTRY "MPD_AccessSMDataBase"     /* 0x6001..0x6FFF */

// Root ids the raster dump module asks.
enum : std::uint16_t {
    MPD_ROOT_PRINTER_VALUE_NAME = 8, // UTF-16 name of a printer-data value for the context's sub-id
    MPD_ROOT_DOT_GRID_EQUAL = 9,
    MPD_ROOT_PRINTER_CODE = 21,
    MPD_ROOT_CALIBRATION = 22,
    MPD_ROOT_CALIBRATION_MODULE = 0x1E,
    MPD_ROOT_EXTRA_SUBIDS = 48,
    MPD_ROOT_EXTRA_PREFIX = 49,
};

// Driver ids the raster dump module asks.
enum : std::uint16_t {
    MPD_DRV_TRANSLATION = 0x1015, // 16 bytes: int16 mode at 8, uint32 packed levels at 12
    MPD_DRV_PRINT_MODE = 0x101E,  // the 192-byte print-mode image
    MPD_DRV_DATA_PATH = 0x1034,
    MPD_DRV_OUTPUT_MODULE = 0x1035,
    MPD_DRV_TABLE_MODE = 0x1037,
    MPD_DRV_MODEL_NUMBER = 0x1039,
    MPD_DRV_CALIBRATION_KIND = 0x103A,
    MPD_DRV_OUTPUT_INIT_VALUE = 0x103D,
    MPD_DRV_COLOUR_MODES = 0x103E,      // {int32 key, 8 bytes, int32 value} records
    MPD_DRV_GAMMA_CODES = 0x103F,       // same shape
    MPD_DRV_SETTING_OVERRIDES = 0x1041, // {int32 setting, int32 value} pairs
    MPD_DRV_TABLE_NAME = 0x1042,
    MPD_DRV_COLOUR_DATA = 0x1047,
    MPD_DRV_HALFTONE_DATA = 0x1048,
    MPD_DRV_RGB_CORRECTION = 0x104A,
    MPD_DRV_EXTRA_BLOCK = 0x1055,
    MPD_DRV_VALUE_88 = 0x1059,
};

// One item of an enumeration answer (five uint32).
struct MpdEnumItem {
    std::uint32_t candidate;
    std::uint32_t associated;
    std::uint32_t result1;
    std::uint32_t result2;
    std::uint32_t current;
};
static_assert(sizeof(MpdEnumItem) == 20);

// ---- Print-mode record --------------------------------------------------------------------
// The database answers id 0x101E with a 192-byte little-endian image; every numeric field is
// read and written at its byte offset in that image. The image's pointer slots (136, 140, 148,
// 152, 172) stay zero: the handles and pointers they held on 32-bit Windows live at native
// width in the fields that follow the image.
inline constexpr std::size_t MPD_PRINT_MODE_IMAGE = 192;

struct ExtraCommandNode;

struct PrintModeRecord {
    std::uint8_t image[MPD_PRINT_MODE_IMAGE];
    void* colourData;                // slot 136: colour data module (set-up only)
    void* halftoneData;              // slot 140: halftone data module (initialisation only)
    void* outputData;                // slot 148: output module loaded as a data file (whole job)
    const char16_t* tableFolder;     // slot 152: folder of the table file (Windows path)
    ExtraCommandNode* extraCommands; // slot 172: extra commands (shared by both print modes)
};

// Byte offsets of the numeric fields in the image.
enum : std::size_t {
    PMR_MODE_NUMBER = 2,
    PMR_KEY14 = 14,
    PMR_BALANCE_OFF = 16,
    PMR_XRES = 18,
    PMR_YRES = 20,
    PMR_DOT_XRES = 22,
    PMR_DOT_YRES = 24,
    PMR_FORM_FEED = 26,
    PMR_TABLE_NAME = 28, // char[16]
    PMR_RGB_CORRECTION = 48,
    PMR_COLOUR_MODE = 50,
    PMR_GAMMA_CODE = 52,
    PMR_VALUE54 = 54,
    PMR_BALANCE_C = 56,
    PMR_BALANCE_M = 58,
    PMR_BALANCE_Y = 60,
    PMR_BALANCE_K = 62,
    PMR_DENSITY = 64,
    PMR_RGB_OUTPUT = 66,
    PMR_VALUE88 = 88,
    PMR_KEY94 = 94,
    PMR_SETTING96 = 96,
    PMR_SETTING97 = 100,
    PMR_KEY104 = 104,
    PMR_KEY106 = 106,
    PMR_KEY108 = 108,
    PMR_PAGE_WIDTH = 124,
    PMR_FORM_FEED_LENGTH = 126,
    PMR_VALUE128 = 128,
    PMR_PRINTER_CODE = 156, // char[6]
    PMR_VALUE162 = 162,
};

inline std::int16_t PmrGet16(const PrintModeRecord& r, std::size_t at) {
    return std::int16_t(r.image[at] | (r.image[at + 1] << 8));
}
inline void PmrSet16(PrintModeRecord& r, std::size_t at, std::int32_t v) {
    r.image[at] = std::uint8_t(v);
    r.image[at + 1] = std::uint8_t(v >> 8);
}
inline std::int32_t PmrGet32(const PrintModeRecord& r, std::size_t at) {
    return std::int32_t(std::uint32_t(r.image[at]) | std::uint32_t(r.image[at + 1]) << 8 |
                        std::uint32_t(r.image[at + 2]) << 16 | std::uint32_t(r.image[at + 3]) << 24);
}
inline void PmrSet32(PrintModeRecord& r, std::size_t at, std::int32_t v) {
    for (int i = 0; i < 4; ++i)
        r.image[at + i] = std::uint8_t(std::uint32_t(v) >> (8 * i));
}

// Node of the extra-command list read by the output module.
struct ExtraCommandNode {
    std::int16_t kind; // 0 = bytes as they are; 2 = ANSI text (length counts its NUL)
    std::int16_t reserved;
    std::uint32_t length;
    std::uint8_t* bytes;
    ExtraCommandNode* next;
};

} // extern "C"
