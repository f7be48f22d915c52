// The printer device's pages (see printersheet.h).
#pragma once

#include "nestinggroup.h"
#include "printersheet.h"
#include "setupsheet.h"

#include <optional>

namespace quintrel::inkjet::pages {

// What the pages of one sheet share.
struct PrinterSheetState {
    // Every media lookup of the sheet passes this folder, so it must be set before the sheet runs.
    std::string modelFolder;
    // Borrowed from the caller's request and used without a null test; it must outlive the sheet.
    MediaList* media = nullptr;
    // Taken once in CPrinterSetup::BeforeRun; it caps how many titles the Paper page lists.
    std::size_t mediaCount = 0;
    // A copy, so a list rebuilt on another thread never leaves the sheet holding freed records.
    std::optional<MediaDefinition> current;
};

// Strings of the device's own table.
enum PageStringId : int { IDS_DEFAULT_SOURCE = 3, IDS_NONE_SOURCE = 35, IDS_AUTO_SELECT = 39 };

// Common base that gives the four pages their shared state and the printer's part of the settings.
// ShowPrinterSetup sets m_State after construction and before the sheet runs; the handlers use it
// unchecked, so a page added elsewhere needs the same step.
class PrinterPage : public device::setup::SetupPage {
public:
    PrinterPage(unsigned templateId, qp::HMODULE own) : SetupPage(templateId, own) {}
    PrinterSheetState* m_State = nullptr;

protected:
    // Returns a reference, so assigning through it changes the settings the sheet is editing.
    PrinterDeviceSettings& Printer() { return Specific().printer; }
};

class CPrinterQualityPage : public PrinterPage {
public:
    enum : int { kSlider = 1110, kPureBlacks = 1057, kResolution = 1000 };
    // The order is that of the levels, not of the ids: level 1 has label 1113 and level 4 has
    // 1112.
    static constexpr int kLevelLabels[] = {1111, 1113, 1114, 1115, 1112}; // Draft .. Fine
    // Must equal the number of kLevelLabels, because RefreshQualitySlider indexes that array by
    // level.
    static constexpr int kLevels = 5;
    explicit CPrinterQualityPage(qp::HMODULE own) : PrinterPage(135, own) {}
    qp::BOOL OnInitDialog() override;
    qp::BOOL OnSetActive() override;
    // Public because CPaper calls it when the media changes.
    void RefreshQualitySlider();

    static const qp::mfc::MessageMap& StaticMessageMap();
    // Being virtual, it finds this class's map through a pointer to a base page.
    const qp::mfc::MessageMap& GetMessageMap() const override { return StaticMessageMap(); }

private:
    bool Allowed(int32_t level) const;
    void ReleaseQualitySlider(qp::NMHDR*, qp::LRESULT*);
    void OnPureBlacks();
    // Filled by RefreshQualitySlider from the current media; a slider release is judged by the
    // latest refresh.
    bool m_Allowed[kLevels] = {};
};

class CPrinterColorPage : public PrinterPage {
public:
    enum : int {
        kColor = 1029,
        kMonochrome = 1030,
        kTrueSpot = 1080,
        kSpotColors = 1040,
        kOutputProfile = 1045,
        kIntent = 1044,
        kCmykSource = 1032,
        kRgbSource = 1033,
        kGamut = 1005,
    };
    explicit CPrinterColorPage(qp::HMODULE own) : PrinterPage(136, own) {}
    qp::BOOL OnInitDialog() override;
    qp::BOOL OnSetActive() override;
    // Public for CPaper, which calls it after a media change.
    void Refresh();

    static const qp::mfc::MessageMap& StaticMessageMap();
    const qp::mfc::MessageMap& GetMessageMap() const override { return StaticMessageMap(); }

private:
    void FillOutputProfileList();
    void OnColor();
    void OnMonochrome();
    void OnTrueSpot();
    void OnSpotColors();
    void OnOutputProfile();
    void OnIntent();
    void OnCmykSource();
    void OnRgbSource();
};

class CPaper : public PrinterPage {
public:
    // The ids belong to this page's template: Mirrored is 1036 here but 1043 on the Separations
    // page, while Negative is 1042 on both.
    enum : int {
        kMedia = 1003,
        kMirrored = 1036,
        kNegative = 1042,
        kNestingGroup = 1073,
        kActivateNesting = 1078,
        kOverrideNesting = 1079,
        kConfigureNesting = 1072,
        kTrayGroup = 1071,
        kTray = 1004,
    };
    explicit CPaper(qp::HMODULE own) : PrinterPage(137, own) {}
    qp::BOOL OnInitDialog() override;
    qp::BOOL OnSetActive() override;
    // Neither page is owned. ShowPrinterSetup links them, and a null pointer just means that page
    // is not refreshed by a media choice.
    CPrinterColorPage* m_ColorPage = nullptr;
    CPrinterQualityPage* m_QualityPage = nullptr;

    static const qp::mfc::MessageMap& StaticMessageMap();
    const qp::mfc::MessageMap& GetMessageMap() const override { return StaticMessageMap(); }

private:
    device::setup::NestingFields Nesting();
    void Refresh();
    void FillMediaList();
    void ApplyMedia();
    void OnMirrored();
    void OnNegative();
    void OnActivateNesting();
    void OnOverrideNesting();
    void OnConfigureNesting();
};

class CPrinterSeparations : public PrinterPage {
public:
    // Only Make Composite and Spot Colors stay visible; OnInitDialog hides the other four.
    enum : int {
        kMakeComposite = 1039,
        kSpotColors = 1040,
        kCompositeGroup = 1037,
        kMakeSeparations = 1041,
        kNegative = 1042,
        kMirrored = 1043,
    };
    explicit CPrinterSeparations(qp::HMODULE own) : PrinterPage(138, own) {}
    qp::BOOL OnInitDialog() override;
    qp::BOOL OnSetActive() override;

    static const qp::mfc::MessageMap& StaticMessageMap();
    const qp::mfc::MessageMap& GetMessageMap() const override { return StaticMessageMap(); }

private:
    void Refresh();
    void OnMakeComposite();
    void OnSpotColors();
};

} // namespace quintrel::inkjet::pages
