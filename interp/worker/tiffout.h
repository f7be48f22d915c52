// TIFF files from Ghostscript's raw page files (pgm, ppm, pam CMYK).
#pragma once

#include <string>

namespace jaws::worker {

struct TiffOptions {
    bool lzw = false;
    bool negative = false;
    bool mirror = false;
    float xResolution = 72, yResolution = 72;
    long totalsize = 6000000; // strip memory budget
};

enum class TiffResult { Ok, BadInput, CannotCreate, DiskFull };

// Converts one raw page file into a TIFF file named target.
TiffResult WriteTiffFromRaw(const std::string &raw, const std::string &target, const TiffOptions &options);

// Moves a finished TIFF file to target: a rename, or a copy when target lies on another file
// system. A partly copied target is removed.
TiffResult MoveTiff(const std::string &from, const std::string &target);

// The pattern with its last "%d" replaced by page; every other "%" is literal.
std::string PageFileName(const std::string &pattern, int page);

} // namespace jaws::worker
