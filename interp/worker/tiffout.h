// TIFF files from Ghostscript's raw page files (pgm, ppm, pam CMYK).
#pragma once

#include <string>

namespace jaws::worker {

// The largest strip of a TIFF page, on both routes. Each strip is one write of a buffer that was
// filled row by row: a strip of the whole band budget (megabytes) has left the cache by the time
// it is written, and the kernel's copy of it then costs more CPU than rendering the page.
constexpr long kMaxStripBytes = 256 * 1024;

struct TiffOptions {
    bool lzw = false;
    bool negative = false;
    bool mirror = false;
    float xResolution = 72, yResolution = 72;
    long totalsize = 6000000; // strip memory budget (capped at kMaxStripBytes)
};

enum class TiffResult { Ok, BadInput, CannotCreate, DiskFull };

// Converts one raw page file into a TIFF file named target.
TiffResult WriteTiffFromRaw(const std::string& raw, const std::string& target, const TiffOptions& options);

// Moves a finished TIFF file to target: a rename, or a copy when target lies on another file
// system. A partly copied target is removed.
TiffResult MoveTiff(const std::string& from, const std::string& target);

// The pattern with its last "%d" replaced by page; every other "%" is literal.
std::string PageFileName(const std::string& pattern, int page);

} // namespace jaws::worker
