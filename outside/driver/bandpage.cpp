/*
 * Turns drawing calls into a run of fixed-height bands and passes each to the sink exactly as
 * drawing moves past it. Draw allocates white bands down to a call's last row, emits the held ones
 * that end above its first row, then paints the rest through Copy or Compose. Finish must follow
 * the last Draw, since the lowest bands leave only there. The held bands are contiguous, from the
 * front one's top to m_NextTop, the first row that has no band yet.
 */
#include "bandpage.h"

#include "dump_api.h"
#include "qp/error.h"

#include <algorithm>
#include <cstring>

namespace mervan {

using namespace qp;

namespace {

constexpr int kBitsPerPixel = 24;
constexpr int kBytesPerPixel = 3;
constexpr std::uint8_t kWhite = 0xFF;

// Copy overwrites pixels one for one, so it fits only a plain SRCCOPY of equal size; another
// raster operation needs the destination's old pixels.
bool Unscaled24(const print::DibCall& call) {
    const auto& h = call.bmi->bmiHeader;
    return h.biBitCount == kBitsPerPixel && call.rop == SRCCOPY &&
           call.dst.right - call.dst.left == call.src.right - call.src.left &&
           call.dst.bottom - call.dst.top == call.src.bottom - call.src.top;
}

} // namespace

// A band height below 1 is raised to 1, as the loops over m_NextTop would otherwise not advance.
BandPage::BandPage(int width, int height, int bandRows, Sink sink)
    : m_Width(width), m_Height(height), m_BandRows(std::max(1, bandRows)),
      m_RowBytes(DmpRowBytes(width, kBitsPerPixel)), m_Sink(std::move(sink)) {}

// The last band may be short: with 600 rows and bands of 64, the one at 576 has 24. The result is
// positive only for a top above the page's end.
int BandPage::Rows(int top) const {
    return std::min(m_BandRows, m_Height - top);
}

bool BandPage::Draw(const print::DibCall& call) {
    const LONG top = std::max<LONG>(call.dst.top, 0);
    const LONG bottom = std::min<LONG>(call.dst.bottom, m_Height);
    if (top >= bottom || call.dst.right <= 0 || call.dst.left >= m_Width)
        return true;
    // With bands of 64, a call on rows 400 to 499 leaves the bands at 384 and 448 held, so a later
    // call may start at 384 but not at 383.
    if (top < m_NextTop && (m_Held.empty() || top < m_Held.front().top)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    gdi::Surface image;
    // Decoding comes before any band is added or emitted, so an unreadable DIB leaves the page
    // unchanged.
    const bool direct = Unscaled24(call);
    if (!direct && !gdi::DibToSurface(call.bits, *call.bmi, image)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    while (m_NextTop < bottom) {
        const int rows = Rows(m_NextTop);
        m_Held.push_back(
            {m_NextTop, rows, std::vector<std::uint8_t>(std::size_t(m_RowBytes * rows), kWhite)});
        m_NextTop += rows;
    }
    // Bands above the call are finished: later calls come further down the page.
    while (m_Held.front().top + m_Held.front().rows <= top) {
        if (!Emit(m_Held.front()))
            return false;
        m_Held.pop_front();
    }
    for (Band& band : m_Held) {
        const int from = std::max<int>(top, band.top), to = std::min<int>(bottom, band.top + band.rows);
        // Bands left from an earlier, lower-reaching call can lie wholly below this one.
        if (from >= to)
            continue;
        if (direct)
            Copy(band, call, from, to);
        else
            Compose(band, call, image, from, to);
        band.drawn = true;
    }
    return true;
}

void BandPage::Copy(Band& band, const print::DibCall& call, int top, int bottom) const {
    const auto& h = call.bmi->bmiHeader;
    const LONG height = std::abs(h.biHeight);
    // DIB rows are padded to four bytes: 5 pixels take 15 bytes, stored as 16.
    const std::size_t stride = std::size_t(h.biWidth * kBytesPerPixel + 3) / 4 * 4;
    const LONG left = std::max<LONG>(call.dst.left, 0), right = std::min<LONG>(call.dst.right, m_Width);
    // Source columns and rows of the destination's first pixel; a bottom-up DIB counts its
    // source rows from the bottom, as Windows does.
    const LONG sx = call.src.left + (left - call.dst.left);
    for (int y = top; y < bottom; ++y) {
        const LONG fromTop = call.src.bottom - call.src.top - 1 - (y - call.dst.top);
        const LONG row = h.biHeight > 0 ? call.src.top + fromTop : call.src.top + (y - call.dst.top);
        // Rows missing from the DIB keep what the band already shows.
        if (row < 0 || row >= height || sx < 0)
            continue;
        const LONG pixels = std::min<LONG>(right - left, h.biWidth - sx);
        if (pixels <= 0)
            continue;
        const auto* from = static_cast<const std::uint8_t*>(call.bits) + std::size_t(row) * stride +
                           std::size_t(sx) * kBytesPerPixel;
        std::memcpy(band.pixels.data() + std::size_t(m_RowBytes) * std::size_t(y - band.top) +
                        std::size_t(left) * kBytesPerPixel,
                    from, std::size_t(pixels) * kBytesPerPixel);
    }
}

void BandPage::Compose(Band& band, const print::DibCall& call, const gdi::Surface& image, int top,
                       int bottom) const {
    // The band's rows as a surface, so the raster operation sees what is already drawn.
    gdi::Surface rows(m_Width, bottom - top);
    auto at = [&](int y) { return band.pixels.data() + std::size_t(m_RowBytes) * std::size_t(y - band.top); };
    for (int y = top; y < bottom; ++y) {
        const std::uint8_t* p = at(y);
        std::uint32_t* to = rows.Row(y - top);
        for (int x = 0; x < m_Width; ++x, p += kBytesPerPixel)
            to[x] = 0xFF000000u | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    }
    const LONG srcRows = call.src.bottom - call.src.top;
    // The image is addressed from its top row, so a bottom-up source is flipped: rows 0 to 20 of a
    // 100-row DIB start at 80.
    const LONG srcTop =
        call.bmi->bmiHeader.biHeight > 0 ? image.Height() - call.src.top - srcRows : call.src.top;
    // The whole destination rectangle is passed, only shifted to the strip's origin, so a
    // stretched call keeps one scale across its bands.
    gdi::Blit(rows, {call.dst.left, call.dst.top - top, call.dst.right, call.dst.bottom - top}, &image,
              {call.src.left, srcTop, call.src.right, srcTop + srcRows}, call.rop, RGB(255, 255, 255),
              RGB(0, 0, 0));
    for (int y = top; y < bottom; ++y) {
        std::uint8_t* p = at(y);
        const std::uint32_t* from = rows.Row(y - top);
        for (int x = 0; x < m_Width; ++x, p += kBytesPerPixel) {
            p[0] = std::uint8_t(from[x]);
            p[1] = std::uint8_t(from[x] >> 8);
            p[2] = std::uint8_t(from[x] >> 16);
        }
    }
}

bool BandPage::Emit(Band& band) {
    // Drawn bands that are still all white also go out as null. Bytes past the last pixel stay
    // white, so they don't upset the test.
    const bool blank = !band.drawn || std::all_of(band.pixels.begin(), band.pixels.end(),
                                                  [](std::uint8_t v) { return v == kWhite; });
    return m_Sink(band.top, band.rows, blank ? nullptr : band.pixels.data(), m_RowBytes);
}

bool BandPage::Finish() {
    for (; !m_Held.empty(); m_Held.pop_front())
        if (!Emit(m_Held.front()))
            return false;
    // Rows never reached by a call need no buffer.
    for (; m_NextTop < m_Height; m_NextTop += Rows(m_NextTop))
        if (!m_Sink(m_NextTop, Rows(m_NextTop), nullptr, m_RowBytes))
            return false;
    return true;
}

} // namespace mervan
