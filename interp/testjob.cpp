// The library's test job and its check (see testjob.h).
#include "testjob.h"

namespace jaws {
namespace {

constexpr int kSide = 8;        // pixels (points at 72 dpi)
constexpr int kBlackColumn = 1; // inside the painted left half
constexpr int kPaperColumn = 6; // inside the right half
constexpr int kPlanar = 2;      // the band's plane mode for one plate a band
constexpr int kBlackPlate = 0;  // plate-sequential CMYK sends Black first
constexpr uint8_t kFull = 255;
constexpr std::string_view kDone = "JAWStest done";

} // namespace

const char TestJob::kText[] =
    "<< /OutputDevice (prband;bits=32;dpi=72) /PageSize [8 8] /NegativePrint false /MirrorPrint false >> "
    "setpagedevice 0 0 0 1 setcmykcolor 0 0 4 8 rectfill showpage (JAWStest done\\n) print flush\n";

void TestJob::OnBand(const wire::BandMsg& band, const uint8_t* raster) {
    // Chunky CMYK, or one plate a band (the device's answer to the page query decides).
    if (band.pixelsPerLine != kSide || band.bytesPerLine < kSide) {
        ++m_BadRows;
        return;
    }
    const bool planar = band.planeMode == kPlanar;
    const int pixelBytes = band.bytesPerLine / kSide;
    const bool keyPlate = !planar || band.plateIndex == kBlackPlate;
    for (int row = 0; row < band.lineCount; ++row) {
        const uint8_t* ink = raster + size_t(row) * size_t(band.bytesPerLine) + kBlackColumn * pixelBytes;
        const uint8_t* paper = ink + (kPaperColumn - kBlackColumn) * pixelBytes;
        // The painted pixel: full K in chunky CMYK; on the Black plate, full on the last byte.
        bool ok = true;
        for (int c = 0; c < pixelBytes; ++c) {
            const bool key = keyPlate && c == pixelBytes - 1;
            ok &= ink[c] == (key ? kFull : 0) && paper[c] == 0;
        }
        m_BadRows += !ok;
        m_InkRows += ok && keyPlate;
    }
}

bool TestJob::Passed() const {
    return m_BadRows == 0 && m_InkRows == kSide && m_Text.find(kDone) != std::string::npos;
}

} // namespace jaws
