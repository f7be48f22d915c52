// The Color page (dialog 136) of the file devices: colour mode, the intended colour appearance
// (media definitions, then ICC profiles), rendering intent, the CMYK and RGB sources, the
// effects and the spot colours. The TIFF and PDF pages differ in a few rules, tabled in
// ColorPageStyle. The source lists' filling and storing are shared with the printer device.
#pragma once

#include "setupsheet.h"

namespace quintrel::device::setup {

// Strings of the device's own table that the source lists begin with.
enum SourceStringId : int { IDS_SOURCE_NONE = 42, IDS_SOURCE_DEFAULT = 43 };

struct SourceListTexts {
    std::string defaultText; // item 0
    std::string noneText;    // item 1
};

// Items: "Default", "None", the colour-space files' short names, the profiles' names; selects
// the field's item (item 0 when none matches). The field is not written.
void FillSourceList(qp::mfc::CWnd& page, int id, SourceKind kind, const char* field,
                    ColorResourceLists& lists, const SourceListTexts& texts);
// Stores the chosen item: "Default", "None", a profile name, or a colour-space file's file name.
void ApplySource(qp::mfc::CWnd& page, int id, SourceKind kind, char* field, std::size_t fieldSize,
                 ColorResourceLists& lists);
// The device's string id from its resources (the language library first).
std::string PageString(int id);

struct ColorFields {
    int32_t* renderingIntent;
    int32_t* mirror;
    int32_t* negative;
    char* cmykSource; // char[50]
    char* rgbSource;  // char[50]
    int32_t* mediaIsIccProfile;
    int32_t* trueSpotColours; // null where the page has no spot controls
};

enum class ColorPageStyle { Tiff, Pdf };

class CColorPage : public SetupPage {
public:
    enum : int {
        kCmykColor = 1029,
        kMonochrome = 1030,
        kRgbColor = 1031,
        kNegative = 1042,
        kMirrored = 1036,
        kAppearance = 1003,
        kIntent = 1044,
        kCmykSource = 1032,
        kRgbSource = 1033,
        kTrueSpot = 1118,
        kSpotColors = 1040,
        kGamut = 1005,
    };
    static constexpr unsigned kTemplate = 136;

    CColorPage(qp::HMODULE own, ColorPageStyle style) : SetupPage(kTemplate, own), m_Style(style) {}
    qp::BOOL OnInitDialog() override;
    qp::BOOL OnSetActive() override;

    static const qp::mfc::MessageMap& StaticMessageMap();
    const qp::mfc::MessageMap& GetMessageMap() const override { return StaticMessageMap(); }

private:
    ColorFields Fields();
    SourceKind AppearanceKind() const;
    void Refresh();
    void RefreshModeRadios();
    void FillAppearanceList();
    void ApplyAppearance();
    void ChooseMode(int id, int32_t mode);
    void OnCmyk() { ChooseMode(kCmykColor, 3); }
    void OnRgb() { ChooseMode(kRgbColor, 2); }
    void OnMonochrome() { ChooseMode(kMonochrome, 0); }
    void OnIntent();
    void OnCmykSource();
    void OnRgbSource();
    void OnNegative();
    void OnMirrored();
    void OnTrueSpot();
    void OnSpotColors();

    ColorPageStyle m_Style;
};

} // namespace quintrel::device::setup
