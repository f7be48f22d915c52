// The nesting library's job-start protocol (see nester.h).
#include "nester.h"

#include "headerscan.h"
#include "jobheader.h"
#include "missingparams.h"
#include "nestcode.h"

#include <algorithm>
#include <cstring>

namespace quintrel::nesting {

namespace {
constexpr float kJobsOwnMode = -1;
} // namespace

int32_t Nester::Set(float mediaWidth, float mediaHeight, float percent) {
    m_Override = m_JobsOwn = false;
    if (mediaWidth == kJobsOwnMode) {
        m_JobsOwn = true;
        m_Params.mediaWidth = m_Params.mediaHeight = m_Params.scale = 0;
        return 1;
    }
    const double scale = percent / 100.0;
    if (!UsableSize(mediaWidth) || !UsableSize(mediaHeight) || !UsableScale(scale))
        return 0;
    m_Override = true;
    m_Params.mediaWidth = mediaWidth;
    m_Params.mediaHeight = mediaHeight;
    m_Params.scale = static_cast<float>(scale);
    return 1;
}

int32_t Nester::Code(const char* jobFile, char* buffer, int32_t maxLength) {
    // The device's medium and scale stand in override mode; the page size of a job that states
    // none stays from the job before.
    if (!m_Override) {
        m_Params = NestingParams{};
    } else {
        m_Params.pageCount = 0;
        m_Params.requested = 0;
    }
    HeaderScan scan(m_Params, m_Override);
    const int read = ReadJobHeader(jobFile ? jobFile : "", scan, m_Params);
    if (!((read == 1 && m_Params.requested) || m_Override || m_JobsOwn))
        return 0;
    if (!BuildNestCode() || !buffer || maxLength <= 0)
        return 0;
    const std::size_t n = std::min(m_Code.size(), static_cast<std::size_t>(maxLength) - 1);
    std::memcpy(buffer, m_Code.data(), n);
    buffer[n] = '\0';
    return 1;
}

bool Nester::BuildNestCode() {
    if (!Complete(m_Params)) {
        CMissingParams dialog(m_Params);
        if (dialog.DoModal() != qp::IDOK) {
            m_Params.requested = 0;
            return false;
        }
    }
    const auto layout = LayoutNestMatrices(m_Params, MaxCellsFor(kNestingCodeBufferSize));
    if (!layout)
        return false; // not one page fits the medium: the job goes out unnested
    m_Code = NestingText(m_Params, *layout, kNestingCodeBufferSize);
    return true;
}

} // namespace quintrel::nesting
