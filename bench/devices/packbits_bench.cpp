// PackBits throughput: the devices' encoder and decoder against libtiff's PackBits codec,
// on the same plate bands (8-bit, one component), one TIFF strip per band for libtiff.
// Prints MB/s of uncompressed data for each side and the ratio; asserts nothing.
#include "packbits.h"

#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace quintrel::device;
using Clock = std::chrono::steady_clock;

namespace {

// Times two PackBits codecs over one set of generated bands held in memory, so no disk is
// involved. Each band goes through PackBitsEncode into its own buffer and back through
// PackBitsDecode, and the result is compared with the source. The same bands are then written as
// strips through libtiff into a MemFile, which a second libtiff handle reads back through the same
// callbacks. That MemFile must outlive both handles, and the write handle has to be closed before
// the read handle is opened. The exit status is 1 when the devices' own round trip is not exact.
constexpr uint32_t kWidth = 4800; // a 16-inch plate line at 300 dpi
constexpr uint32_t kBandLines = 64;
constexpr int kBands = 160; // about 49 MB per pass

// Plate-like content: paper (0), solid areas, gradients and a little noise.
std::vector<uint8_t> MakeBand(std::mt19937& rng, int band) {
    std::vector<uint8_t> data(kWidth * kBandLines);
    for (uint32_t y = 0; y < kBandLines; ++y) {
        uint8_t* row = data.data() + y * kWidth;
        for (uint32_t x = 0; x < kWidth; ++x) {
            // Zones are 600 pixels wide and shift by one with each band. For x = 1300 in band 3,
            // 1300 / 600 = 2, 2 + 3 = 5 and 5 % 4 = 1, so the pixel is solid 200.
            const uint32_t zone = (x / 600 + static_cast<uint32_t>(band)) % 4;
            uint8_t v = 0;
            // The gradient holds a value for 8 pixels before it steps and wraps past 255, which
            // gives short runs. The noise zone gives mostly literals, and the other two give long
            // runs.
            if (zone == 1)
                v = 200;
            else if (zone == 2)
                v = static_cast<uint8_t>((x + y) / 8);
            else if (zone == 3)
                v = static_cast<uint8_t>(rng() & 0xFF);
            row[x] = v;
        }
    }
    return data;
}

// A TIFF in memory.
struct MemFile {
    std::vector<uint8_t> bytes;
    toff_t pos = 0;
};
// Reads are clipped to what is left: with 100 bytes held and pos at 90, a request for 20 returns
// 10. The min inside avail keeps the unsigned subtraction from wrapping when pos lies past the
// end.
tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t n) {
    auto* f = static_cast<MemFile*>(h);
    const auto avail = static_cast<tsize_t>(f->bytes.size() - std::min<std::size_t>(f->pos, f->bytes.size()));
    n = std::min(n, avail);
    std::memcpy(buf, f->bytes.data() + f->pos, static_cast<std::size_t>(n));
    f->pos += static_cast<toff_t>(n);
    return n;
}
// Overwrites in place where bytes exist and grows the vector only past its end, because libtiff
// goes back to patch offsets it wrote earlier. A gap left by a seek past the end is filled with
// zeros by resize.
tsize_t MemWrite(thandle_t h, tdata_t buf, tsize_t n) {
    auto* f = static_cast<MemFile*>(h);
    if (f->pos + static_cast<toff_t>(n) > f->bytes.size())
        f->bytes.resize(f->pos + static_cast<toff_t>(n));
    std::memcpy(f->bytes.data() + f->pos, buf, static_cast<std::size_t>(n));
    f->pos += static_cast<toff_t>(n);
    return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemFile*>(h);
    if (whence == SEEK_SET)
        f->pos = off;
    else if (whence == SEEK_CUR)
        f->pos += off;
    else
        f->pos = f->bytes.size() + off;
    return f->pos;
}
// Nothing is released here: main owns the MemFile and still needs its bytes after the first
// TIFFClose.
int MemClose(thandle_t) {
    return 0;
}
toff_t MemSize(thandle_t h) {
    return static_cast<MemFile*>(h)->bytes.size();
}
// Returning 0 tells libtiff that no mapping is available, so it reads through MemRead instead.
int MemMap(thandle_t, tdata_t*, toff_t*) {
    return 0;
}
void MemUnmap(thandle_t, tdata_t, toff_t) {}

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

} // namespace

int main() {
    // A fixed seed gives the same noise on each run, so the byte counts can be compared between
    // runs.
    std::mt19937 rng(7);
    std::vector<std::vector<uint8_t>> bands;
    for (int i = 0; i < kBands; ++i)
        bands.push_back(MakeBand(rng, i));
    const double megabytes = static_cast<double>(kBands) * kWidth * kBandLines / 1e6;

    // Ours.
    std::vector<std::vector<uint8_t>> encoded(kBands);
    auto t0 = Clock::now();
    std::size_t ourBytes = 0;
    for (int i = 0; i < kBands; ++i) {
        auto& out = encoded[static_cast<std::size_t>(i)];
        // The buffer must have its worst-case size before the call. The length goes in as the
        // source size and comes back as the encoded size, to which the buffer is then cut.
        out.resize(PackBitsMaxEncodedSize(bands[static_cast<std::size_t>(i)].size()));
        int32_t length = static_cast<int32_t>(bands[static_cast<std::size_t>(i)].size());
        PackBitsEncode(bands[static_cast<std::size_t>(i)].data(), out.data(), &length);
        out.resize(static_cast<std::size_t>(length));
        ourBytes += out.size();
    }
    auto t1 = Clock::now();
    std::vector<uint8_t> back(kWidth * kBandLines);
    bool same = true;
    for (int i = 0; i < kBands; ++i) {
        int32_t length = static_cast<int32_t>(encoded[static_cast<std::size_t>(i)].size());
        PackBitsDecode(encoded[static_cast<std::size_t>(i)].data(), back.data(), &length, back.size());
        // The buffer is reused for the next band, so the comparison has to happen before the next
        // decode.
        same = same && back == bands[static_cast<std::size_t>(i)];
    }
    auto t2 = Clock::now();

    // libtiff.
    MemFile file;
    TIFF* tif =
        TIFFClientOpen("mem", "w", &file, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
    // The layout tags must be set before the first strip is written. 64 * 160 = 10240 lines at 64
    // rows per strip make 160 strips, so the band index serves directly as the strip number.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kBandLines * kBands);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kBandLines);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    auto t3 = Clock::now();
    for (int i = 0; i < kBands; ++i)
        TIFFWriteEncodedStrip(tif, static_cast<uint32_t>(i), bands[static_cast<std::size_t>(i)].data(),
                              static_cast<tmsize_t>(bands[static_cast<std::size_t>(i)].size()));
    // Closing flushes buffered data and writes the directory, so it belongs to the timed part, and
    // the file size is complete only after it.
    TIFFClose(tif);
    auto t4 = Clock::now();
    const std::size_t tiffBytes = file.bytes.size();
    // Writing left the position elsewhere, and the reader expects to begin at the header.
    file.pos = 0;
    tif = TIFFClientOpen("mem", "r", &file, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
    auto t5 = Clock::now();
    for (int i = 0; i < kBands; ++i)
        TIFFReadEncodedStrip(tif, static_cast<uint32_t>(i), back.data(), static_cast<tmsize_t>(back.size()));
    auto t6 = Clock::now();
    TIFFClose(tif);

    const double ourEnc = megabytes / Seconds(t0, t1);
    const double ourDec = megabytes / Seconds(t1, t2);
    const double tiffEnc = megabytes / Seconds(t3, t4);
    const double tiffDec = megabytes / Seconds(t5, t6);
    std::printf("PackBits on %d bands of %u x %u bytes (%.1f MB), round trip %s\n", kBands, kWidth,
                kBandLines, megabytes, same ? "exact" : "WRONG");
    std::printf("%-8s %14s %14s %12s\n", "", "ours MB/s", "libtiff MB/s", "ours/libtiff");
    std::printf("%-8s %14.0f %14.0f %12.2f\n", "encode", ourEnc, tiffEnc, ourEnc / tiffEnc);
    std::printf("%-8s %14.0f %14.0f %12.2f\n", "decode", ourDec, tiffDec, ourDec / tiffDec);
    std::printf("%-8s %14zu %14zu %12.3f\n", "bytes", ourBytes, tiffBytes,
                static_cast<double>(ourBytes) / static_cast<double>(tiffBytes));
    return same ? 0 : 1;
}
