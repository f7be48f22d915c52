// TIFF files from raw page files (see tiffout.h).
//
// Raw pages are read one row at a time and written one scanline at a time, so a page never
// needs its whole raster in memory; libtiff's handlers are silenced because every failure is
// returned as a TiffResult and reported by the caller as one line.
#include "tiffout.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <tiffio.h>
#include <vector>

namespace jaws::worker {
namespace {

// Samples counts the bytes per pixel, since only 8-bit samples are accepted. The zero defaults
// stand for fields the header never gave, which the final check in ReadRawHeader refuses.
struct RawHeader {
    int width = 0, height = 0, samples = 0;
};

// Collects bytes up to the next whitespace and consumes exactly that one whitespace byte. After
// the last header token the stream therefore stands on the first sample; reading one byte more
// would shift the whole raster.
bool ReadToken(FILE* f, std::string& token) {
    token.clear();
    int c;
    while ((c = fgetc(f)) != EOF) {
        if (c == '#') {
            while ((c = fgetc(f)) != EOF && c != '\n') {
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!token.empty())
                return true;
            continue;
        }
        token.push_back(char(c));
    }
    // A token ended by the end of the file still counts; false means there was nothing left to
    // read.
    return !token.empty();
}

// P5 (gray), P6 (RGB) and P7 (PAM, CMYK) with 8-bit samples; the file position ends at the data.
bool ReadRawHeader(FILE* f, RawHeader& h) {
    std::string magic, t;
    if (!ReadToken(f, magic))
        return false;
    if (magic == "P5" || magic == "P6") {
        std::string w, hh, maxval;
        if (!ReadToken(f, w) || !ReadToken(f, hh) || !ReadToken(f, maxval) || maxval != "255")
            return false;
        h.width = std::atoi(w.c_str());
        h.height = std::atoi(hh.c_str());
        h.samples = magic == "P5" ? 1 : 3;
    } else if (magic == "P7") {
        // Keys and values are read in pairs, so the value of an unknown key such as TUPLTYPE is
        // consumed too and cannot be taken for the next key.
        while (ReadToken(f, t) && t != "ENDHDR") {
            std::string v;
            if (!ReadToken(f, v))
                return false;
            if (t == "WIDTH")
                h.width = std::atoi(v.c_str());
            else if (t == "HEIGHT")
                h.height = std::atoi(v.c_str());
            else if (t == "DEPTH")
                h.samples = std::atoi(v.c_str());
            else if (t == "MAXVAL" && v != "255")
                return false;
        }
        // At the end of the file ReadToken leaves t empty, so a header cut off before ENDHDR is
        // refused here.
        if (t != "ENDHDR")
            return false;
    } else {
        return false;
    }
    // atoi gives 0 for text that is not a number, so such sizes fail here as well. Later code
    // relies on height being at least 1.
    return h.width > 0 && h.height > 0 && (h.samples == 1 || h.samples == 3 || h.samples == 4);
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

} // namespace

// With page 3, "a%d_%d.tif" becomes "a%d_3.tif". A pattern without "%d" comes back unchanged, so
// its pages all share one name.
std::string PageFileName(const std::string& pattern, int page) {
    size_t at = pattern.rfind("%d");
    if (at == std::string::npos)
        return pattern;
    return pattern.substr(0, at) + std::to_string(page) + pattern.substr(at + 2);
}

TiffResult MoveTiff(const std::string& from, const std::string& target) {
    if (std::rename(from.c_str(), target.c_str()) == 0)
        return TiffResult::Ok;
    // Only a move between file systems goes on to the copy; other rename errors are final.
    if (errno != EXDEV)
        return errno == ENOSPC ? TiffResult::DiskFull : TiffResult::CannotCreate;
    std::error_code ec;
    std::filesystem::copy_file(from, target, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec)
        return TiffResult::Ok;
    // A separate error code keeps the copy's own error in ec for the result below.
    std::error_code ignored;
    std::filesystem::remove(target, ignored);
    return ec.value() == ENOSPC ? TiffResult::DiskFull : TiffResult::CannotCreate;
}

TiffResult WriteTiffFromRaw(const std::string& raw, const std::string& target, const TiffOptions& o) {
    std::unique_ptr<FILE, FileCloser> in(std::fopen(raw.c_str(), "rb"));
    RawHeader h;
    if (!in || !ReadRawHeader(in.get(), h))
        return TiffResult::BadInput;
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    // Cleared so that an ENOSPC left by an earlier call is not reported as a full disk.
    errno = 0;
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(target.c_str(), "w"));
    if (!tif)
        return errno == ENOSPC ? TiffResult::DiskFull : TiffResult::CannotCreate;
    const size_t rowBytes = size_t(h.width) * h.samples;
    TIFF* t = tif.get();
    // The tags must be set before the first scanline, because libtiff fixes the file's layout when
    // writing starts.
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(h.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(h.samples));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                 h.samples == 1   ? PHOTOMETRIC_MINISBLACK
                 : h.samples == 3 ? PHOTOMETRIC_RGB
                                  : PHOTOMETRIC_SEPARATED);
    if (h.samples == 4)
        TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, o.lzw ? COMPRESSION_LZW : COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, o.xResolution);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, o.yResolution);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // Whole rows that fit the strip budget: 2480 RGB pixels make 7440 bytes, and 262144 / 7440
    // gives 35 rows. A row larger than the budget gives 0, raised to 1.
    long rows =
        std::clamp<long>(std::min(o.totalsize, kMaxStripBytes) / long(rowBytes ? rowBytes : 1), 1, h.height);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(rows));

    // Two buffers, because mirroring in place would overwrite pixels not yet read.
    std::vector<uint8_t> row(rowBytes), out(rowBytes);
    for (int y = 0; y < h.height; ++y) {
        if (std::fread(row.data(), 1, rowBytes, in.get()) != rowBytes)
            return TiffResult::BadInput;
        for (int x = 0; x < h.width; ++x) {
            // Mirroring moves whole pixels: at width 4, pixel 0 goes to 3, with its samples in
            // their old order.
            int dx = o.mirror ? h.width - 1 - x : x;
            for (int c = 0; c < h.samples; ++c) {
                uint8_t v = row[size_t(x) * h.samples + c];
                out[size_t(dx) * h.samples + c] = o.negative ? uint8_t(255 - v) : v;
            }
        }
        errno = 0;
        if (TIFFWriteScanline(t, out.data(), uint32_t(y), 0) < 0)
            return errno == ENOSPC ? TiffResult::DiskFull : TiffResult::CannotCreate;
    }
    errno = 0;
    // Flushed here because TIFFClose returns no result, so a write failing only at closing would
    // go unnoticed.
    if (!TIFFFlush(t))
        return errno == ENOSPC ? TiffResult::DiskFull : TiffResult::CannotCreate;
    return TiffResult::Ok;
}

} // namespace jaws::worker
