// Output modes: the OutputDevice string grammar and the raster model.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace jaws::worker {

enum class Kind { Band, BandSep, File, Distill };

struct OutputMode {
    Kind kind = Kind::Band;
    int bits = 32;            // the bits= option (prbandsep: bytes per plate pixel x 8)
    int model = 32;           // raster model: 8 gray, 24 RGB, 32 CMYK
    long totalsize = 6000000; // band memory budget, bytes
    bool lzw = false;
    std::string filename; // fileband name pattern (job scope: first one wins)
    bool negative = false;
    bool mirror = false;
    std::string gsDevice = "display"; // the Ghostscript device this mode selected
    // The job resolution last applied (AdjustRes answer or dpi=). The raster devices carry it
    // themselves; pdfwrite never sees it (see kPdfResolution), so PDF pages report this one.
    float xRes = 72, yRes = 72;
};

struct ParsedDevice {
    bool ok = false;      // false: unknown kind
    float dpi = 0;        // 0: not given
    std::string filename; // empty: not given
    std::vector<std::string> warnings;
};

// Applies "kind;opt;opt=value;..." to mode. Options not given take the kind's defaults.
ParsedDevice ParseOutputDevice(std::string_view text, OutputMode& mode);

// DeviceGray/DeviceRGB/DeviceCMYK -> 8/24/32; 0 for anything else.
int BitsForColorModel(std::string_view model);

// The Ghostscript raw device of a fileband raster model and its file suffix.
const char* RawDeviceForBits(int bits);
// Ghostscript's own TIFF device of a raster model (8 MinIsBlack, 24 RGB, 32 Separated CMYK).
const char* TiffDeviceForBits(int bits);
const char* RawSuffixForBits(int bits);

} // namespace jaws::worker
