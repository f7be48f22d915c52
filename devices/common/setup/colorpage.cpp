// The Color page (see colorpage.h).
#include "colorpage.h"

#include "devicecore.h"
#include "sheetservices.h"

#include "qp/resource.h"
#include "qp/runtime.h"

#include <array>

namespace quintrel::device::setup {

namespace {

using namespace qp::mfc;

constexpr std::string_view kProfileMarks[] = {".ICM", ".icm", ".ICC", ".icc"};
constexpr std::string_view kSourceProfileMarks[] = {".ICM", ".icm"};
constexpr int kDefaultItem = 0, kNoneItem = 1, kFirstFileItem = 2;

template <std::size_t N> bool ContainsAny(const std::string& text, const std::string_view (&marks)[N]) {
    for (std::string_view mark : marks)
        if (text.find(mark) != std::string::npos)
            return true;
    return false;
}

std::string SelectedText(const CWnd& page, int id) {
    const int index = page.selection(id);
    if (index < 0)
        return {};
    return page.items(id).at(static_cast<std::size_t>(index));
}

} // namespace

std::string PageString(int id) {
    std::array<char, 256> text{};
    const int n = qp::LoadStringA(qp::ThisModule(), static_cast<qp::UINT>(id), text.data(),
                                  static_cast<int>(text.size()));
    return std::string(text.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
}

void FillSourceList(CWnd& page, int id, SourceKind kind, const char* field, ColorResourceLists& lists,
                    const SourceListTexts& texts) {
    page.send(id, qp::CB_RESETCONTENT);
    page.addItem(id, texts.defaultText);
    page.addItem(id, texts.noneText);
    lists.ListColorSpaceFiles(kind);
    lists.ReadIcmList(kind);
    int chosen = -1;
    if (qp::EqualNoCase(field, "Default"))
        chosen = kDefaultItem;
    else if (qp::EqualNoCase(field, "None"))
        chosen = kNoneItem;
    int index = kFirstFileItem;
    for (const auto& file : lists.ColorSpaceFiles(kind)) {
        page.addItem(id, file.shortName);
        if (chosen < 0 && qp::EqualNoCase(file.fileName, field))
            chosen = index;
        ++index;
    }
    int profileMatch = -1;
    for (const auto& profile : lists.Profiles(kind)) {
        page.addItem(id, profile.profileName);
        if (profileMatch < 0 && qp::EqualNoCase(profile.profileName, field))
            profileMatch = index;
        ++index;
    }
    page.select(id, chosen >= 0 ? chosen : profileMatch >= 0 ? profileMatch : kDefaultItem);
}

void ApplySource(CWnd& page, int id, SourceKind kind, char* field, std::size_t fieldSize,
                 ColorResourceLists& lists) {
    const int index = page.selection(id);
    const std::string text = SelectedText(page, id);
    if (index == kDefaultItem || index < 0) {
        CopyField(field, fieldSize, "Default");
    } else if (index == kNoneItem) {
        CopyField(field, fieldSize, "None");
    } else if (ContainsAny(text, kSourceProfileMarks)) {
        CopyField(field, fieldSize, text);
    } else {
        const ColorSpaceFileEntry* file = nullptr;
        for (ColorSpaceField how :
             {ColorSpaceField::FileName, ColorSpaceField::Title, ColorSpaceField::ShortName})
            if (!file)
                file = lists.FindColorSpaceFile(text, kind, how);
        CopyField(field, fieldSize, file ? file->fileName : "Default");
    }
}

const MessageMap& CColorPage::StaticMessageMap() {
    static const auto map = MessageMap::Of<CColorPage, SetupPage>({
        OnClicked(kCmykColor, &CColorPage::OnCmyk),
        OnClicked(kRgbColor, &CColorPage::OnRgb),
        OnClicked(kMonochrome, &CColorPage::OnMonochrome),
        OnSelChange(kAppearance, &CColorPage::ApplyAppearance),
        OnSelChange(kIntent, &CColorPage::OnIntent),
        OnSelChange(kCmykSource, &CColorPage::OnCmykSource),
        OnSelChange(kRgbSource, &CColorPage::OnRgbSource),
        OnClicked(kNegative, &CColorPage::OnNegative),
        OnClicked(kMirrored, &CColorPage::OnMirrored),
        OnClicked(kTrueSpot, &CColorPage::OnTrueSpot),
        OnClicked(kSpotColors, &CColorPage::OnSpotColors),
    });
    return map;
}

ColorFields CColorPage::Fields() {
    if (m_Style == ColorPageStyle::Pdf) {
        PdfDeviceSettings& s = Specific().pdf;
        return {&s.renderingIntent,   &s.mirror, &s.negative, s.cmykSource, s.rgbSource,
                &s.mediaIsIccProfile, nullptr};
    }
    TiffDeviceSettings& s = Specific().tiff;
    return {&s.renderingIntent,   &s.mirror,         &s.negative, s.cmykSource, s.rgbSource,
            &s.mediaIsIccProfile, &s.trueSpotColours};
}

SourceKind CColorPage::AppearanceKind() const {
    // The PDF device's appearance is always an RGB profile; the TIFF device's follows the mode.
    if (m_Style == ColorPageStyle::Pdf)
        return SourceKind::Rgb;
    const int32_t mode = m_Work->colourMode;
    return mode == 0 || mode == 2 ? SourceKind::Rgb : SourceKind::Cmyk;
}

qp::BOOL CColorPage::OnInitDialog() {
    SetupPage::OnInitDialog();
    Refresh();
    return qp::TRUE;
}

qp::BOOL CColorPage::OnSetActive() {
    Refresh();
    return SetupPage::OnSetActive();
}

void CColorPage::RefreshModeRadios() {
    if (m_Style == ColorPageStyle::Pdf) {
        check(kCmykColor);
        check(kMonochrome, false);
        enable(kMonochrome, false);
        m_Work->colourMode = 3;
        return;
    }
    const bool rgb = m_Work->colourMode == 2;
    check(kRgbColor, rgb);
    check(kCmykColor, !rgb);
    check(kMonochrome, false);
    enable(kMonochrome, false);
    show(kMonochrome, false);
}

void CColorPage::Refresh() {
    const ColorFields f = Fields();
    if (m_Style == ColorPageStyle::Pdf) {
        enable(kNegative, false);
        show(kNegative, false);
        FillAppearanceList();
        RefreshModeRadios();
    } else {
        RefreshModeRadios();
        FillAppearanceList();
    }
    select(kIntent, *f.renderingIntent);
    ColorResourceLists& lists = *m_Context->colorLists;
    const SourceListTexts texts{PageString(IDS_SOURCE_DEFAULT), PageString(IDS_SOURCE_NONE)};
    FillSourceList(*this, kCmykSource, SourceKind::Cmyk, f.cmykSource, lists, texts);
    FillSourceList(*this, kRgbSource, SourceKind::Rgb, f.rgbSource, lists, texts);
    check(kMirrored, *f.mirror != 0);
    check(kNegative, *f.negative != 0);
    if (f.trueSpotColours)
        check(kTrueSpot, *f.trueSpotColours != 0);
}

void CColorPage::FillAppearanceList() {
    const ColorFields f = Fields();
    send(kAppearance, qp::CB_RESETCONTENT);
    MediaList& media = m_Context->media;
    const std::size_t mediaCount = media.Scan(m_Context->deviceFolder);
    const SourceKind kind = AppearanceKind();
    ColorResourceLists& lists = *m_Context->colorLists;
    lists.ReadIcmList(kind);
    int chosen = -1, index = 0;
    for (const MediaDefinition& definition : media.Items()) {
        addItem(kAppearance, definition.title);
        if (chosen < 0 && *f.mediaIsIccProfile == 0 && qp::EqualNoCase(definition.title, m_Work->media))
            chosen = index;
        ++index;
    }
    for (const IcmListEntry& profile : lists.Profiles(kind)) {
        addItem(kAppearance, profile.profileName);
        if (chosen < 0 && *f.mediaIsIccProfile == 1 && qp::EqualNoCase(profile.profileName, m_Work->media))
            chosen = index;
        ++index;
    }
    if (m_Style == ColorPageStyle::Pdf) {
        // Nothing matching selects the first profile; the record changes only by a user's choice.
        const bool anyProfile = static_cast<int>(mediaCount) < index;
        select(kAppearance, chosen >= 0 ? chosen : anyProfile ? static_cast<int>(mediaCount) : -1);
        return;
    }
    select(kAppearance, chosen >= 0 ? chosen : index > 0 ? 0 : -1);
    ApplyAppearance();
}

void CColorPage::ApplyAppearance() {
    const std::string text = SelectedText(*this, kAppearance);
    if (text.empty())
        return;
    const ColorFields f = Fields();
    if (ContainsAny(text, kProfileMarks)) {
        if (m_Context->colorLists->FindIcmEntry(text, AppearanceKind())) {
            CopyField(m_Work->media, text);
            *f.mediaIsIccProfile = 1;
        }
    } else if (m_Context->media.Find(m_Context->deviceFolder, text)) {
        CopyField(m_Work->media, text);
        *f.mediaIsIccProfile = 0;
    }
}

void CColorPage::ChooseMode(int id, int32_t mode) {
    for (int radio : {kCmykColor, kRgbColor, kMonochrome})
        check(radio, radio == id);
    m_Work->colourMode = mode;
    if (m_Style == ColorPageStyle::Tiff)
        FillAppearanceList();
}

void CColorPage::OnIntent() {
    *Fields().renderingIntent = selection(kIntent);
}

void CColorPage::OnCmykSource() {
    ApplySource(*this, kCmykSource, SourceKind::Cmyk, Fields().cmykSource, device::kSourceFieldSize,
                *m_Context->colorLists);
}

void CColorPage::OnRgbSource() {
    ApplySource(*this, kRgbSource, SourceKind::Rgb, Fields().rgbSource, device::kSourceFieldSize,
                *m_Context->colorLists);
}

void CColorPage::OnNegative() {
    *Fields().negative = checked(kNegative) ? 1 : 0;
}

void CColorPage::OnMirrored() {
    *Fields().mirror = checked(kMirrored) ? 1 : 0;
}

void CColorPage::OnTrueSpot() {
    if (int32_t* field = Fields().trueSpotColours)
        *field = checked(kTrueSpot) ? 1 : 0;
}

void CColorPage::OnSpotColors() {
    RunSpotColorConfig(*m_Context->spots, 0);
}

} // namespace quintrel::device::setup
