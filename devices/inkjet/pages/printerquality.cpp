// The Print Quality page: a five-level slider whose levels the current media definition allows
// (bit n of its first device-specific value allows level n), and Generate Pure Blacks. Only a
// release of the slider by the mouse stores a level.
#include "printerpages.h"

namespace quintrel::inkjet::pages {

namespace {
using namespace qp::mfc;
// Levels run from 0, so five levels end at 4.
constexpr int kHighestLevel = CPrinterQualityPage::kLevels - 1;
} // namespace

const MessageMap& CPrinterQualityPage::StaticMessageMap() {
    static const auto map = MessageMap::Of<CPrinterQualityPage, PrinterPage>({
        qp::mfc::OnNotify(qp::NM_RELEASEDCAPTURE, kSlider, &CPrinterQualityPage::ReleaseQualitySlider),
        OnClicked(kPureBlacks, &CPrinterQualityPage::OnPureBlacks),
    });
    return map;
}

qp::BOOL CPrinterQualityPage::OnInitDialog() {
    PrinterPage::OnInitDialog();
    show(kResolution, false);
    enable(kResolution, false);
    RefreshQualitySlider();
    // Only the exact value 1 shows as checked, which is also what OnPureBlacks stores.
    check(kPureBlacks, Printer().pureBlacks == 1);
    return qp::TRUE;
}

qp::BOOL CPrinterQualityPage::OnSetActive() {
    RefreshQualitySlider();
    check(kPureBlacks, Printer().pureBlacks == 1);
    return PrinterPage::OnSetActive();
}

// The range is tested before the array is read, because the level may be any number found in the
// record.
bool CPrinterQualityPage::Allowed(int32_t level) const {
    return level >= 0 && level <= kHighestLevel && m_Allowed[level];
}

// Rebuilds the allowed levels and then fits the stored quality to them. A media value of 6 (binary
// 110) allows levels 1 and 2, so a stored 4 becomes 2. The correction is written to m_Work, so
// merely showing the page can change the quality.
void CPrinterQualityPage::RefreshQualitySlider() {
    std::fill(std::begin(m_Allowed), std::end(m_Allowed), false);
    // The low word carries the minimum and the high word the maximum.
    send(kSlider, qp::TBM_SETRANGE, qp::TRUE, QP_MAKELONG(0, kHighestLevel));
    send(kSlider, qp::TBM_SETTICFREQ, 1);
    for (int label : kLevelLabels)
        enable(label, false);
    // The title is looked up only when no definition is held; one that is held, even the first
    // media standing in for an unknown title, is kept.
    if (!m_State->current)
        m_State->current = m_State->media->Find(m_State->modelFolder, m_Work->media);
    if (m_State->current) {
        for (int level = 0; level < kLevels; ++level) {
            if (m_State->current->deviceSpecificValue1 & (1 << level)) {
                m_Allowed[level] = true;
                enable(kLevelLabels[level]);
            }
        }
    }
    int32_t& quality = m_Work->screenQuality;
    if (!Allowed(quality)) {
        // The search runs downwards, so the highest allowed level wins. If the media allows none,
        // the quality and the slider position both stay as they are.
        for (int level = kHighestLevel; level >= 0; --level) {
            if (Allowed(level)) {
                quality = level;
                break;
            }
        }
    }
    if (Allowed(quality))
        send(kSlider, qp::TBM_SETPOS, qp::TRUE, quality);
}

void CPrinterQualityPage::ReleaseQualitySlider(qp::NMHDR*, qp::LRESULT* result) {
    // The control has already moved by now, so a refused level must be undone by sending the
    // stored position back.
    const auto position = static_cast<int32_t>(send(kSlider, qp::TBM_GETPOS));
    if (Allowed(position))
        m_Work->screenQuality = position;
    else
        send(kSlider, qp::TBM_SETPOS, qp::TRUE, m_Work->screenQuality);
    *result = 0;
}

void CPrinterQualityPage::OnPureBlacks() {
    Printer().pureBlacks = checked(kPureBlacks) ? 1 : 0;
}

} // namespace quintrel::inkjet::pages
