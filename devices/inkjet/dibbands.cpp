/*
 * Cuts a band into runs of inked lines and draws each run with one StretchDIBits call. Send goes
 * down the lines, converts each inked one into the buffer row just before the previous one, and
 * hands the run to DrawRun at a blank line or at the band's end. Reserve has to come first in a
 * band, since it sets the row size and buffer length from which both find their rows. The buffer
 * is kept from band to band, but a run ends with its band.
 */
#include "dibbands.h"

#include <algorithm>
#include <new>

namespace quintrel::inkjet {

namespace {

constexpr int64_t kSourcePixelBytes = 4;
constexpr std::size_t kDibPixelBytes = 3;
constexpr std::size_t kDibRowAlignment = 4;
constexpr uint8_t kWhite = 255;
constexpr qp::WORD kDibBitCount = 24;

// IsBlankRow: red, green and blue of every pixel are white.
bool IsBlankRow(const uint8_t* line, int32_t pixels) {
    for (int32_t x = 0; x < pixels; ++x, line += kSourcePixelBytes)
        if (line[0] != kWhite || line[1] != kWhite || line[2] != kWhite)
            return false;
    return true;
}

// ConvertRowsToDib for one row: R, G, B, x becomes B, G, R; the row's filler stays white.
void ConvertRow(const uint8_t* line, int32_t pixels, uint8_t* row, std::size_t rowSize) {
    std::fill_n(row, rowSize, kWhite);
    for (int32_t x = 0; x < pixels; ++x, line += kSourcePixelBytes, row += kDibPixelBytes) {
        row[0] = line[2];
        row[1] = line[1];
        row[2] = line[0];
    }
}

} // namespace

// Rounds up by adding 3 before the division: 5 pixels are 15 bytes and give 16, 4 pixels are 12
// and stay 12. A negative count gives 0.
std::size_t DibRowSize(int32_t pixelsPerLine) {
    const std::size_t bytes = static_cast<std::size_t>(std::max(pixelsPerLine, 0)) * kDibPixelBytes;
    return (bytes + kDibRowAlignment - 1) / kDibRowAlignment * kDibRowAlignment;
}

void DibBandWriter::Release() {
    m_Rows = {};
    m_RowSize = 0;
}

bool DibBandWriter::Reserve(const RenderPageInfo& page, int32_t lines) {
    // Sized by the page's band lines, and grown for a band that brings more than it announced.
    const auto rows = static_cast<std::size_t>(std::max({page.bandBufferLines, lines, 1}));
    m_RowSize = DibRowSize(page.pixelsPerLine);
    // A larger buffer will do, since rows are addressed from its end. Old contents do not matter,
    // because ConvertRow overwrites a whole row.
    if (m_Rows.size() >= rows * m_RowSize)
        return true;
    try {
        m_Rows.assign(rows * m_RowSize, 0);
    } catch (const std::bad_alloc&) {
        Release();
        return false;
    }
    return true;
}

bool DibBandWriter::DrawRun(const RenderPageInfo& page, int32_t rows, int32_t pageLine, DibTarget& dc) {
    qp::BITMAPINFO info{};
    qp::BITMAPINFOHEADER& header = info.bmiHeader;
    header.biSize = sizeof(qp::BITMAPINFOHEADER);
    header.biWidth = page.pixelsPerLine;
    header.biHeight = rows; // positive: bottom-up
    header.biPlanes = 1;
    header.biBitCount = kDibBitCount;
    header.biCompression = qp::BI_RGB;
    header.biSizeImage = static_cast<qp::DWORD>(static_cast<std::size_t>(rows) * m_RowSize);
    header.biXPelsPerMeter = kDibPixelsPerMetre;
    header.biYPelsPerMeter = kDibPixelsPerMetre;
    // The run's last line lies lowest in memory, as a bottom-up DIB wants. In a 128-row buffer, a
    // run of 3 fills rows 127, 126 and 125, and the bits start at row 125.
    const uint8_t* bits = m_Rows.data() + m_Rows.size() - static_cast<std::size_t>(rows) * m_RowSize;
    return dc.StretchDIBits(0, pageLine, page.pixelsPerLine, rows, 0, 0, page.pixelsPerLine, rows, bits,
                            &info, qp::DIB_RGB_COLORS, qp::SRCCOPY) != kGdiError;
}

BandResult DibBandWriter::Send(const RenderPageInfo& page, const RenderBandInfo& band, DibTarget& dc) {
    const bool lastBand = band.firstLine + band.lineCount >= page.pageHeight;
    // A destructor does the release so that each return below, failures included, ends the page's
    // buffer once its last band has been handled.
    struct ReleaseAtPageEnd {
        DibBandWriter& writer;
        bool last;
        ~ReleaseAtPageEnd() {
            if (last)
                writer.Release();
        }
    } pageEnd{*this, lastBand};

    if (!band.raster || band.lineCount <= 0)
        return BandResult::Sent; // a band without raster is white
    // Passing this also means bytesPerLine is at least 4, which the division further down relies
    // on.
    if (page.pixelsPerLine <= 0 || static_cast<int64_t>(page.bytesPerLine) <
                                       static_cast<int64_t>(page.pixelsPerLine) * kSourcePixelBytes)
        return BandResult::Skipped;
    if (!Reserve(page, band.lineCount))
        return BandResult::NoMemory;

    // Only lines the band's bytes hold whole.
    const int32_t lines =
        std::min<int32_t>(band.lineCount, band.byteCount >= 0 ? band.byteCount / page.bytesPerLine : 0);
    const auto* source = static_cast<const uint8_t*>(band.raster);
    int32_t run = 0;
    int32_t runStart = band.firstLine;
    for (int32_t line = 0; line < lines; ++line) {
        const uint8_t* pixels =
            source + static_cast<std::size_t>(line) * static_cast<std::size_t>(page.bytesPerLine);
        if (IsBlankRow(pixels, page.pixelsPerLine)) {
            if (run && !DrawRun(page, run, runStart, dc))
                return BandResult::DrawFailed;
            run = 0;
            runStart = band.firstLine + line + 1;
            continue;
        }
        ++run;
        uint8_t* row = m_Rows.data() + m_Rows.size() - static_cast<std::size_t>(run) * m_RowSize;
        ConvertRow(pixels, page.pixelsPerLine, row, m_RowSize);
    }
    if (run && !DrawRun(page, run, runStart, dc))
        return BandResult::DrawFailed;
    return BandResult::Sent;
}

} // namespace quintrel::inkjet
