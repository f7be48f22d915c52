// The Separations page (see separations.h).
#include "separationspage.h"

#include "sheetservices.h"

namespace quintrel::device::setup {

namespace {

using namespace qp::mfc;

// Edits the separation fields of the sheet's working copy, for either the TIFF or the PDF
// settings. Fields picks the set by style, and the handlers write through its pointers, so a click
// changes the copy at once. Make Composite and Make Separations exclude each other, though both
// may be off, and the plate options can be set only while separations are on. Refresh carries
// fields to controls; the click handlers carry controls to fields.
int g_RightClicks = 0; // touched by the UI thread only

constexpr int kPlateOptions[] = {CSeparations::kNegative, CSeparations::kMirrored,
                                 CSeparations::kAllPlatesInBlack};

} // namespace

int SeparationsRightClicks() {
    return g_RightClicks;
}

// Make Separations is bound straight to SeparationsRule, which OnMakeComposite also calls.
const MessageMap& CSeparations::StaticMessageMap() {
    static const auto map = MessageMap::Of<CSeparations, SetupPage>({
        OnClicked(kMakeComposite, &CSeparations::OnMakeComposite),
        OnClicked(kMakeSeparations, &CSeparations::SeparationsRule),
        OnClicked(kNegative, &CSeparations::OnNegative),
        OnClicked(kMirrored, &CSeparations::OnMirrored),
        OnClicked(kAllPlatesInBlack, &CSeparations::OnAllPlatesInBlack),
        OnClicked(kSpotColors, &CSeparations::OnSpotColors),
        OnMessage(qp::WM_RBUTTONDOWN, &CSeparations::OnRightButtonDown),
    });
    return map;
}

// The pointers lead into the working copy, so the sheet must have set m_Work before this is
// called.
SeparationFields CSeparations::Fields() {
    if (m_Style == SeparationsStyle::Pdf) {
        PdfDeviceSettings& s = Specific().pdf;
        return {&s.makeComposite, &s.makeSeparations, &s.negative, &s.mirror, &s.allPlatesInBlack};
    }
    TiffDeviceSettings& s = Specific().tiff;
    return {&s.makeComposite, &s.makeSeparations, &s.negative, &s.mirror, &s.allPlatesInBlack};
}

qp::BOOL CSeparations::OnInitDialog() {
    SetupPage::OnInitDialog();
    // Only the PDF page starts the count afresh; a TIFF page goes on from the count it finds.
    if (m_Style == SeparationsStyle::Pdf)
        g_RightClicks = 0;
    Refresh();
    return qp::TRUE;
}

qp::BOOL CSeparations::OnSetActive() {
    // Another page may have changed negative or mirror since this one was last shown.
    Refresh();
    return SetupPage::OnSetActive();
}

void CSeparations::Refresh() {
    const SeparationFields f = Fields();
    check(kMakeComposite, *f.makeComposite != 0);
    if (*f.makeSeparations) {
        check(kMakeSeparations);
        check(kNegative, *f.negative != 0);
        check(kMirrored, *f.mirror != 0);
        check(kAllPlatesInBlack, *f.allPlatesInBlack != 0);
        for (int id : kPlateOptions)
            enable(id);
        return;
    }
    *f.negative = *f.mirror = *f.allPlatesInBlack = 0;
    for (int id : kPlateOptions)
        enable(id, false);
    check(kMakeSeparations, false);
}

void CSeparations::SeparationsRule() {
    const SeparationFields f = Fields();
    // Decides by the check box, not by the field, so a caller must set the box first.
    if (checked(kMakeSeparations)) {
        check(kMakeComposite, false);
        *f.makeSeparations = 1;
        *f.makeComposite = 0;
        for (int id : kPlateOptions)
            enable(id);
        return;
    }
    *f.makeSeparations = 0;
    *f.negative = *f.mirror = *f.allPlatesInBlack = 0;
    for (int id : kPlateOptions) {
        check(id, false);
        enable(id, false);
    }
}

void CSeparations::OnMakeComposite() {
    const SeparationFields f = Fields();
    // Switching composite off does not switch separations on.
    if (!checked(kMakeComposite)) {
        *f.makeComposite = 0;
        return;
    }
    // Must come before SeparationsRule, which would otherwise find the box checked and turn
    // composite off again.
    check(kMakeSeparations, false);
    *f.makeComposite = 1;
    *f.makeSeparations = 0;
    // With the box now clear, this takes the off branch: the plate options are zeroed, unchecked
    // and disabled.
    SeparationsRule();
}

void CSeparations::OnNegative() {
    *Fields().negative = checked(kNegative) ? 1 : 0;
}

void CSeparations::OnMirrored() {
    *Fields().mirror = checked(kMirrored) ? 1 : 0;
}

void CSeparations::OnAllPlatesInBlack() {
    *Fields().allPlatesInBlack = checked(kAllPlatesInBlack) ? 1 : 0;
}

void CSeparations::OnSpotColors() {
    // The PDF device's full listing keeps to the selected colour type.
    RunSpotColorConfig(*m_Context->spots, g_RightClicks,
                       m_Style == SeparationsStyle::Pdf ? FullSpotListing::SelectedType
                                                        : FullSpotListing::EveryType);
}

qp::LRESULT CSeparations::OnRightButtonDown(qp::WPARAM, qp::LPARAM) {
    ++g_RightClicks;
    return 0;
}

} // namespace quintrel::device::setup
