#include "bandout.h"

#include <algorithm>

namespace quintrel::inkjet {

namespace {
// The ink curves and the black replacement work on 8-bit components only.
constexpr int32_t kCorrectedBits = 8;
} // namespace

void BandOutput::Band(const RenderPageInfo& page, const RenderBandInfo& band, bool cancelled,
                      const std::function<PrintPage()>& pageSettings) {
    const bool firstBand = band.firstLine == 0;
    const bool lastBand = band.firstLine + band.lineCount >= page.pageHeight;
    // A cancel at the first band skips the branch below, so no job is opened.
    if (cancelled && m_State == BandState::Running)
        m_State = BandState::PageFailed;
    else {
        if (firstBand) {
            // A page that never saw its last band still holds its document.
            if (m_PageOpen)
                m_Job.EndGdiPrintJob();
            m_PageOpen = true;
            m_Page = pageSettings();
            if (!m_Job.StartGdiPrintJob(m_Page.job, m_Page.media))
                m_State = BandState::JobNotStarted;
            else if (!m_Job.StartGdiPage())
                m_State = BandState::PageFailed;
        }
        if (m_State == BandState::Running)
            Draw(page, band);
    }
    if (lastBand)
        EndOfPage();
}

void BandOutput::Draw(const RenderPageInfo& page, const RenderBandInfo& band) {
    if (page.bitsPerComponent == kCorrectedBits && band.raster && band.byteCount > 0 &&
        page.bytesPerLine > 0) {
        // Only complete lines count: 1000 bytes at 300 a line make 3, even if the band claims 5.
        const auto lines = std::min<int64_t>(band.lineCount, band.byteCount / page.bytesPerLine);
        // The curves need ink values, so they run before the replacement, which turns the band
        // into RGB in place.
        m_Curves.Apply({static_cast<uint8_t*>(band.raster),
                        static_cast<std::size_t>(std::max<int64_t>(lines, 0) * page.bytesPerLine)});
        m_Replacement.EnsureLoaded(m_Page.modelFolder);
        m_Replacement.Apply(page, band, m_Page.pureBlacks);
    }
    switch (m_Job.SendColorRasters(page, band)) {
    case BandResult::Sent:
    case BandResult::Skipped:
        break;
    case BandResult::NoMemory:
    case BandResult::DrawFailed:
        m_State = BandState::PageFailed;
        break;
    }
}

void BandOutput::EndOfPage() {
    if (m_State == BandState::Running)
        m_Job.EndGdiPage();
    m_Job.EndGdiPrintJob();
    m_PageOpen = false;
    m_State = BandState::Running;
}

} // namespace quintrel::inkjet
