// The printer device's Color page: colour or monochrome, spot colours, the output profile
// (the CMYK profiles, "Auto Select" first), rendering intent and the two source lists.
#include "printerpages.h"

#include "colorpage.h"
#include "sheetservices.h"

#include "qp/runtime.h"

namespace quintrel::inkjet::pages {

namespace {
using namespace qp::mfc;
using device::setup::SourceKind;
// The size is taken from cmykSource but is passed for rgbSource too, so the two fields must keep
// the same size.
constexpr std::size_t kSourceSize = sizeof(PrinterDeviceSettings::cmykSource);
} // namespace

const MessageMap& CPrinterColorPage::StaticMessageMap() {
    static const auto map = MessageMap::Of<CPrinterColorPage, PrinterPage>({
        OnClicked(kColor, &CPrinterColorPage::OnColor),
        OnClicked(kMonochrome, &CPrinterColorPage::OnMonochrome),
        OnClicked(kTrueSpot, &CPrinterColorPage::OnTrueSpot),
        OnClicked(kSpotColors, &CPrinterColorPage::OnSpotColors),
        OnSelChange(kOutputProfile, &CPrinterColorPage::OnOutputProfile),
        OnSelChange(kIntent, &CPrinterColorPage::OnIntent),
        OnSelChange(kCmykSource, &CPrinterColorPage::OnCmykSource),
        OnSelChange(kRgbSource, &CPrinterColorPage::OnRgbSource),
    });
    return map;
}

qp::BOOL CPrinterColorPage::OnInitDialog() {
    PrinterPage::OnInitDialog();
    // The template's Gamut control is not used by the printer device, so it is disabled as well as
    // hidden.
    show(kGamut, false);
    enable(kGamut, false);
    Refresh();
    return qp::TRUE;
}

qp::BOOL CPrinterColorPage::OnSetActive() {
    Refresh();
    return PrinterPage::OnSetActive();
}

// Loads the controls from the settings and stores nothing itself in the colour mode or output
// profile. Modes 1 and 3 both show as colour and 0 as monochrome; another value, such as 2, leaves
// both buttons clear and stays in the record until one is clicked.
void CPrinterColorPage::Refresh() {
    const int32_t mode = m_Work->colourMode;
    check(kColor, mode == 1 || mode == 3);
    check(kMonochrome, mode == 0);
    PrinterDeviceSettings& s = Printer();
    select(kIntent, s.renderingIntent);
    FillOutputProfileList();
    auto& lists = *m_Context->colorLists;
    const device::setup::SourceListTexts texts{device::setup::PageString(IDS_DEFAULT_SOURCE),
                                               device::setup::PageString(IDS_NONE_SOURCE)};
    FillSourceList(*this, kCmykSource, SourceKind::Cmyk, s.cmykSource, lists, texts);
    FillSourceList(*this, kRgbSource, SourceKind::Rgb, s.rgbSource, lists, texts);
    check(kTrueSpot, s.trueSpotColours != 0);
}

// "Auto Select" is item 0, so the profiles count from 1. With profiles a.icm and b.icm and a
// stored "B.ICM", index reaches 2 at the match and item 2 is selected. A stored name that is not
// in the list shows "Auto Select", yet the field keeps that name.
void CPrinterColorPage::FillOutputProfileList() {
    send(kOutputProfile, qp::CB_RESETCONTENT);
    addItem(kOutputProfile, device::setup::PageString(IDS_AUTO_SELECT));
    auto& lists = *m_Context->colorLists;
    // The list is read again before Profiles is walked, so the box follows the current profile
    // list.
    lists.ReadIcmList(SourceKind::Cmyk);
    int chosen = 0, index = 1;
    for (const auto& profile : lists.Profiles(SourceKind::Cmyk)) {
        addItem(kOutputProfile, profile.profileName);
        // chosen doubles as the "nothing found yet" mark, which works because no profile has index
        // 0. The first of repeated names therefore wins, unlike in the Paper page's media list.
        if (chosen == 0 && Printer().outputProfile[0] &&
            qp::EqualNoCase(profile.profileName, Printer().outputProfile))
            chosen = index;
        ++index;
    }
    select(kOutputProfile, chosen);
}

// The two buttons are switched by hand. A record that arrived with mode 1 gets 3 as soon as Color
// is clicked.
void CPrinterColorPage::OnColor() {
    check(kMonochrome, false);
    check(kColor);
    m_Work->colourMode = 3;
}

void CPrinterColorPage::OnMonochrome() {
    check(kColor, false);
    check(kMonochrome);
    m_Work->colourMode = 0;
}

void CPrinterColorPage::OnTrueSpot() {
    Printer().trueSpotColours = checked(kTrueSpot) ? 1 : 0;
}

// The dialog gets the spot colour library from the sheet's context and not the job settings.
void CPrinterColorPage::OnSpotColors() {
    device::setup::RunSpotColorConfig(*m_Context->spots, 0);
}

void CPrinterColorPage::OnOutputProfile() {
    const int index = selection(kOutputProfile);
    // Item 0 and "no selection" (-1) both store an empty name, which FillOutputProfileList shows
    // as "Auto Select". The translated caption of item 0 thus never reaches the settings.
    const std::string text =
        index > 0 ? items(kOutputProfile).at(static_cast<std::size_t>(index)) : std::string();
    device::setup::CopyField(Printer().outputProfile, text);
}

void CPrinterColorPage::OnIntent() {
    // The list position itself is the stored value, and Refresh selects by it, so the order of the
    // items in the control must not change.
    Printer().renderingIntent = selection(kIntent);
}

void CPrinterColorPage::OnCmykSource() {
    ApplySource(*this, kCmykSource, SourceKind::Cmyk, Printer().cmykSource, kSourceSize,
                *m_Context->colorLists);
}

void CPrinterColorPage::OnRgbSource() {
    ApplySource(*this, kRgbSource, SourceKind::Rgb, Printer().rgbSource, kSourceSize, *m_Context->colorLists);
}

} // namespace quintrel::inkjet::pages
