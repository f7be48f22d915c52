// The printer device's Separations page: Make Composite and the spot colour dialog. The
// printer prints separations itself, so the Composite Files group stays hidden; the page
// clears no field.
#include "printerpages.h"

#include "sheetservices.h"

namespace quintrel::inkjet::pages {

namespace {
using namespace qp::mfc;
// These controls exist in the template, so OnInitDialog has to hide and disable each one.
constexpr int kHidden[] = {CPrinterSeparations::kCompositeGroup, CPrinterSeparations::kMakeSeparations,
                           CPrinterSeparations::kNegative, CPrinterSeparations::kMirrored};
} // namespace

const MessageMap& CPrinterSeparations::StaticMessageMap() {
    static const auto map = MessageMap::Of<CPrinterSeparations, PrinterPage>({
        OnClicked(kMakeComposite, &CPrinterSeparations::OnMakeComposite),
        OnClicked(kSpotColors, &CPrinterSeparations::OnSpotColors),
    });
    return map;
}

qp::BOOL CPrinterSeparations::OnInitDialog() {
    PrinterPage::OnInitDialog();
    for (int id : kHidden) {
        show(id, false);
        enable(id, false);
    }
    Refresh();
    return qp::TRUE;
}

qp::BOOL CPrinterSeparations::OnSetActive() {
    Refresh();
    return PrinterPage::OnSetActive();
}

// Copies the settings into the controls and never back, so opening the tab alone changes nothing.
// The hidden boxes are filled as well, and Negative and Mirrored only while makeSeparations is
// set.
void CPrinterSeparations::Refresh() {
    const PrinterDeviceSettings& s = Printer();
    check(kMakeComposite, s.makeComposite != 0);
    check(kMakeSeparations, s.makeSeparations != 0);
    if (s.makeSeparations) {
        check(kNegative, s.negative != 0);
        check(kMirrored, s.mirror != 0);
    }
}

// Composite and separations exclude each other, so ticking the box clears makeSeparations.
// Unticking does not bring it back: a record that starts with separations on has composite 1 and
// separations 0 after one click, and both 0 after the second.
void CPrinterSeparations::OnMakeComposite() {
    PrinterDeviceSettings& s = Printer();
    if (checked(kMakeComposite)) {
        check(kMakeSeparations, false);
        s.makeComposite = 1;
        s.makeSeparations = 0;
    } else {
        s.makeComposite = 0;
    }
}

void CPrinterSeparations::OnSpotColors() {
    // Opens the same dialog, on the same library, as the Color page's button.
    device::setup::RunSpotColorConfig(*m_Context->spots, 0);
}

} // namespace quintrel::inkjet::pages
