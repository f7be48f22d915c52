// The Images page (see imagespage.h).
#include "imagespage.h"

#include <algorithm>
#include <cstdio>

namespace quintrel::device::pdf {

namespace {

using namespace qp::mfc;
using S = PdfDeviceSettings;

// Ties the page's radio groups, check boxes and resolution edit to integer fields of the job's PDF
// settings. Two tables pair controls with fields; the initial fill and the click handlers both
// walk them, so a new option needs a table entry and a place in the message map. Clicks and typing
// write to the settings at once. Downsampling and compression also decide which dependent controls
// are enabled, and are refreshed after the fill and after a click in their group.
constexpr int32_t kMaxResolution = 3000;
constexpr int32_t kLowestKeptResolution = 10;
constexpr int32_t kRaisedResolution = 72;
// The edit's text is read up to this many characters.
constexpr std::size_t kResolutionChars = 19;
constexpr int32_t kJpegCompression = 1;

} // namespace

SubsampleText CheckSubsampleResolution(std::string_view typed) {
    typed = typed.substr(0, kResolutionChars);
    int32_t value = 0;
    std::size_t i = 0;
    for (; i < typed.size() && typed[i] >= '0' && typed[i] <= '9'; ++i) {
        // The value is at most 3000 before each step, so the product stays near 30000 and cannot
        // overflow. "30001" reaches 3000, is then capped at 3001 and gives 0 with an empty text;
        // "12a5" stops at the letter and gives 12 with "12".
        value = std::min(value * 10 + (typed[i] - '0'), kMaxResolution + 1);
        if (value > kMaxResolution)
            return {0, std::string(typed.substr(0, 0))};
    }
    return {value, std::string(typed.substr(0, i))};
}

const std::vector<CImagesPage::RadioGroup>& CImagesPage::Groups() {
    // A radio's position in its row is the value stored in the field, so the order matters:
    // kAverage stands third and stores 2.
    static const std::vector<RadioGroup> groups = {
        {&S::transferFunctions, {kTransferRemove, kTransferApply, kTransferPreserve}, true},
        {&S::undercolourRemoval, {kUcrRemove, kUcrPreserve}, true},
        {&S::downsampling, {kSampleNone, kSubsample, kAverage}, false},
        {&S::imageCompression, {kCompressNone, kJpeg, kZip}, false},
        {&S::jpegQuality, {kQualityLow, kQualityMedium, kQualityHigh}, false},
    };
    return groups;
}

const std::vector<std::pair<int, int32_t PdfDeviceSettings::*>>& CImagesPage::Checks() {
    static const std::vector<std::pair<int, int32_t S::*>> checks = {
        {kKeepHalftone, &S::keepHalftone}, {kDeviceDependent, &S::deviceDependentColour},
        {kCmykToRgb, &S::cmykImagesToRgb}, {kCcitt, &S::ccittMono},
        {kOpi, &S::opiComments},           {kOverprint, &S::overprint},
    };
    return checks;
}

const MessageMap& CImagesPage::StaticMessageMap() {
    // The ranges are split because check box ids lie among the radio ids: 1089 and 1093 go to
    // OnCheck, their neighbours to OnRadio.
    static const auto map = MessageMap::Of<CImagesPage, SetupPage>({
        OnCommandRange(kKeepHalftone, kCmykToRgb, &CImagesPage::OnCheck),
        OnCommandRange(kCcitt, kCcitt, &CImagesPage::OnCheck),
        OnCommandRange(kOpi, kOpi, &CImagesPage::OnCheck),
        OnCommandRange(kOverprint, kOverprint, &CImagesPage::OnCheck),
        OnCommandRange(kSubsample, kZip, &CImagesPage::OnRadio),
        OnCommandRange(kTransferRemove, kUcrRemove, &CImagesPage::OnRadio),
        OnCommandRange(kUcrPreserve, kUcrPreserve, &CImagesPage::OnRadio),
        OnCommandRange(kQualityLow, kQualityHigh, &CImagesPage::OnRadio),
        OnEditChange(kResolution, &CImagesPage::OnResolutionChange),
    });
    return map;
}

qp::BOOL CImagesPage::OnInitDialog() {
    SetupPage::OnInitDialog();
    S& s = Specific().pdf;
    for (const auto& [id, field] : Checks())
        check(id, s.*field != 0);
    for (const RadioGroup& g : Groups()) {
        const int32_t value = s.*(g.field);
        // A job can hold a number outside the group, which must not be used as an index.
        const bool known = value >= 0 && value < static_cast<int32_t>(g.ids.size());
        if (g.untouchedOthers) {
            if (known)
                check(g.ids[static_cast<std::size_t>(value)]);
            continue;
        }
        // The JPEG quality shows Low for any value other than Medium and High.
        const std::size_t shown = known                        ? static_cast<std::size_t>(value)
                                  : g.field == &S::jpegQuality ? 0
                                                               : g.ids.size();
        for (std::size_t i = 0; i < g.ids.size(); ++i)
            check(g.ids[i], i == shown);
    }
    ShowDownsampling();
    ShowCompression();
    return qp::TRUE;
}

void CImagesPage::OnCheck(qp::UINT id) {
    for (const auto& [control, field] : Checks())
        if (control == static_cast<int>(id))
            Specific().pdf.*field = checked(control) ? 1 : 0;
}

void CImagesPage::OnRadio(qp::UINT id) {
    S& s = Specific().pdf;
    for (const RadioGroup& g : Groups()) {
        const auto at = std::find(g.ids.begin(), g.ids.end(), static_cast<int>(id));
        if (at == g.ids.end())
            continue;
        // Sets the whole group by hand, so a group marked untouchedOthers also ends with a single
        // ticked radio after a click.
        for (int other : g.ids)
            check(other, other == static_cast<int>(id));
        s.*(g.field) = static_cast<int32_t>(at - g.ids.begin());
        if (g.field == &S::downsampling)
            ShowDownsampling();
        if (g.field == &S::imageCompression)
            ShowCompression();
    }
}

void CImagesPage::ShowDownsampling() {
    S& s = Specific().pdf;
    const bool on = s.downsampling != 0;
    // Changes the setting itself, not just the display: switching downsampling on with a stored 0
    // stores 72, while a stored 10 is kept.
    if (on && s.downsamplingResolution < kLowestKeptResolution)
        s.downsamplingResolution = kRaisedResolution;
    enable(kResolution, on);
    setText(kResolution, on ? std::to_string(s.downsamplingResolution) : std::string());
}

void CImagesPage::ShowCompression() {
    const bool jpeg = Specific().pdf.imageCompression == kJpegCompression;
    for (int id : {kQualityLow, kQualityMedium, kQualityHigh})
        enable(id, jpeg);
}

void CImagesPage::OnResolutionChange() {
    const std::string typed = text(kResolution);
    const SubsampleText checkedText = CheckSubsampleResolution(typed);
    // Text is put back only when it was cut or emptied, which leaves the edit alone during normal
    // typing. Notifications are held off meanwhile so that this write does not come back as
    // another change.
    if (checkedText.text != typed) {
        qp::ui::SuppressNotifications quiet(m_hWnd);
        setText(kResolution, checkedText.text);
    }
    // Small numbers are stored as typed, since "1" may be the start of "150"; the raise to 72
    // happens in ShowDownsampling.
    Specific().pdf.downsamplingResolution = checkedText.value;
}

} // namespace quintrel::device::pdf
