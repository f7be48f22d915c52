// The devices' Nesting Setup dialog (see nestingsetup.h).
#include "nestingsetup.h"

#include "sizegroup.h"

#include "qp/resource.h"
#include "qp/ui.h"

namespace quintrel::device {

namespace {

using namespace quintrel::nesting;

// The combo and its two edit fields travel as one group, so filling and choosing work on the same
// controls.
constexpr SizeGroupIds kMedia{CNestingSetup::kMediaCombo, CNestingSetup::kMediaWidth,
                              CNestingSetup::kMediaHeight};
// Both percent limits are inclusive: OnOK takes 15 and 100 but refuses 14.9.
constexpr double kMinPercent = 15;
constexpr double kMaxPercent = 100;
constexpr double kMinSide = 1; // points

// The chosen language library's template, or the device's own when that library has none.
qp::HMODULE TemplateSource(qp::UINT templateId) {
    // The lookup tests for this one dialog template, so a language library that lacks it still
    // leaves the dialog usable in the device's own language.
    const qp::HMODULE chosen = qp::AfxGetResourceHandle();
    return qp::FindResourceA(chosen, qp::MAKEINTRESOURCEA(templateId), qp::MAKEINTRESOURCEA(qp::RT_DIALOG))
               ? chosen
               : qp::ThisModule();
}

} // namespace

CNestingSetup::CNestingSetup(qp::UINT templateId, qp::mfc::CWnd* parent, float& mediaWidth,
                             float& mediaHeight, float& percent, std::string invalidValueText)
    : CDialog(templateId, parent, TemplateSource(templateId)), m_MediaWidth(mediaWidth),
      m_MediaHeight(mediaHeight), m_Percent(percent), m_InvalidValue(std::move(invalidValueText)) {}

qp::BOOL CNestingSetup::OnInitDialog() {
    // The base class runs first, before the fills below touch the controls.
    CDialog::OnInitDialog();
    // Lives until the function returns, so both fills happen while notifications are held back and
    // the handlers don't react to them as if the user had typed.
    qp::ui::SuppressNotifications quiet(m_hWnd);
    FillSizeGroup(*this, kMedia, m_MediaWidth, m_MediaHeight);
    FillReductionCombo(*this, kReduction, m_Percent);
    return qp::TRUE;
}

void CNestingSetup::OnMediaChosen() {
    ShowChosenSize(*this, kMedia, m_MediaWidth, m_MediaHeight);
}

void CNestingSetup::OnReductionTyped() {
    CheckTypedReduction(*this, kReduction, m_InvalidValue);
}

// Checks all three fields before storing any, so a refused entry leaves the stored values as they
// were. Returning without EndDialog keeps the dialog open for correction.
void CNestingSetup::OnOK() {
    const double percent = TypedNumber(text(kReduction));
    const double width = TypedNumber(text(kMediaWidth)), height = TypedNumber(text(kMediaHeight));
    // A side of 0.5 points fails the minimum; larger values must still pass UsableSize.
    auto side = [](double v) { return v >= kMinSide && UsableSize(v); };
    // Written as a negated range test so that a NaN, for which every comparison is false, is
    // refused too.
    if (!(percent >= kMinPercent && percent <= kMaxPercent) || !side(width) || !side(height)) {
        NestingComplaint(m_hWnd, m_InvalidValue);
        return;
    }
    m_MediaWidth = static_cast<float>(width);
    m_MediaHeight = static_cast<float>(height);
    m_Percent = static_cast<float>(percent);
    EndDialog(qp::IDOK);
}

const qp::mfc::MessageMap& CNestingSetup::GetMessageMap() const {
    using namespace qp::mfc;
    // Built at the first call and shared by all instances, since it holds member pointers and no
    // object. Naming CDialog as the base ties this map to that class's own handling.
    static const auto map = MessageMap::Of<CNestingSetup, CDialog>({
        OnSelChange(kMediaCombo, &CNestingSetup::OnMediaChosen),
        OnControl(qp::CBN_EDITCHANGE, kReduction, &CNestingSetup::OnReductionTyped),
    });
    return map;
}

} // namespace quintrel::device
