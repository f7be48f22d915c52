#include "bandpage.h"

#include "dump_api.h"
#include "qp/error.h"

#include <algorithm>

namespace mervan {

using namespace qp;

namespace {

constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
constexpr int kBytesPerPixel = 3;

} // namespace

BandPage::BandPage(int width, int height, int bandRows, Sink sink)
    : m_Width(width), m_Height(height), m_BandRows(std::max(1, bandRows)), m_Sink(std::move(sink)) {}

int BandPage::Rows(int top) const {
    return std::min(m_BandRows, m_Height - top);
}

bool BandPage::Draw(const qp::print::DibCall& call) {
    const LONG top = std::max<LONG>(call.dst.top, 0);
    const LONG bottom = std::min<LONG>(call.dst.bottom, m_Height);
    if (top >= bottom || call.dst.right <= 0 || call.dst.left >= m_Width)
        return true;
    if (top < m_NextTop && (m_Held.empty() || top < m_Held.front().top)) {
        qp::SetLastError(qp::ERROR_INVALID_PARAMETER);
        return false;
    }
    qp::gdi::Surface image;
    if (!qp::gdi::DibToSurface(call.bits, *call.bmi, image)) {
        qp::SetLastError(qp::ERROR_INVALID_PARAMETER);
        return false;
    }
    while (m_NextTop < bottom) {
        m_Held.push_back({m_NextTop, qp::gdi::Surface(m_Width, Rows(m_NextTop))});
        m_NextTop += Rows(m_NextTop);
    }
    // Bands above the call are finished: later calls come further down the page.
    while (m_Held.front().top + m_Held.front().pixels.Height() <= top) {
        if (!Emit(m_Held.front()))
            return false;
        m_Held.pop_front();
    }
    // The source's top counts from the bottom of a bottom-up DIB.
    const LONG rows = call.src.bottom - call.src.top;
    const LONG srcTop =
        call.bmi->bmiHeader.biHeight > 0 ? image.Height() - call.src.top - rows : call.src.top;
    const RECT src{call.src.left, srcTop, call.src.right, srcTop + rows};
    for (Band& band : m_Held) {
        if (band.top >= bottom || band.top + band.pixels.Height() <= top)
            continue;
        const RECT dst{call.dst.left, call.dst.top - band.top, call.dst.right, call.dst.bottom - band.top};
        qp::gdi::Blit(band.pixels, dst, &image, src, call.rop, RGB(255, 255, 255), RGB(0, 0, 0));
        band.drawn = true;
    }
    return true;
}

bool BandPage::Emit(Band& band) {
    const int rows = band.pixels.Height();
    const std::int64_t rowBytes = DmpRowBytes(m_Width, 24);
    bool blank = !band.drawn;
    if (!blank) {
        const std::uint32_t* p = band.pixels.Data();
        blank = std::all_of(p, p + std::size_t(m_Width) * std::size_t(rows),
                            [](std::uint32_t px) { return (px | 0xFF000000u) == kWhite; });
    }
    if (blank)
        return m_Sink(band.top, rows, nullptr, rowBytes);
    m_Rows.assign(std::size_t(rowBytes) * std::size_t(rows), 0xFF);
    for (int y = 0; y < rows; ++y) {
        const std::uint32_t* from = band.pixels.Row(y);
        std::uint8_t* to = m_Rows.data() + std::size_t(rowBytes) * std::size_t(y);
        for (int x = 0; x < m_Width; ++x, to += kBytesPerPixel) {
            to[0] = std::uint8_t(from[x]);
            to[1] = std::uint8_t(from[x] >> 8);
            to[2] = std::uint8_t(from[x] >> 16);
        }
    }
    return m_Sink(band.top, rows, m_Rows.data(), rowBytes);
}

bool BandPage::Finish() {
    for (; !m_Held.empty(); m_Held.pop_front())
        if (!Emit(m_Held.front()))
            return false;
    for (; m_NextTop < m_Height; m_NextTop += Rows(m_NextTop))
        if (!m_Sink(m_NextTop, Rows(m_NextTop), nullptr, DmpRowBytes(m_Width, 24)))
            return false;
    return true;
}

} // namespace mervan
