// Vellix's set-up sheet: Output, Images, Color, Fonts and Separations. Its initialisation
// selects Fonts, Color, Images and Output, so the Separations page initialises only when the
// user first chooses it, and the Fonts page is left (and writes its lists) before the user
// sees the sheet.
#include "pdfdevice.h"

#include "colorpage.h"
#include "fonts.h"
#include "imagespage.h"
#include "qualitypage.h"
#include "separationspage.h"

#include "qp/resource.h"

namespace quintrel::device {

namespace {

using namespace setup;
using namespace qp::mfc;

// The PDF Output page: the shared controls, the Output Format checks and the Thumbnails radios.
class CPdfOutputPage : public CQualityPage {
public:
    enum : int {
        kAscii = 1037,
        kAutoRotate = 1076,
        kCompressed = 1077,
        kThumbOff = 1073,
        kThumbMono = 1075,
        kThumbColor = 1074
    };
    static constexpr unsigned kPickerTemplate = 154;
    explicit CPdfOutputPage(qp::HMODULE own) : CQualityPage(own, kPickerTemplate) {}

    static const MessageMap& StaticMessageMap() {
        static const auto map = MessageMap::Of<CPdfOutputPage, CQualityPage>({
            OnCommandRange(kThumbOff, kCompressed, &CPdfOutputPage::OnButton),
            OnCommandRange(kAscii, kAscii, &CPdfOutputPage::OnButton),
        });
        return map;
    }
    const MessageMap& GetMessageMap() const override { return StaticMessageMap(); }

protected:
    OutputFields Fields() override {
        PdfDeviceSettings& s = Specific().pdf;
        return {&s.outputNameSource, s.userFileName, s.outputFolder, &s.existsPolicy, &s.viewFile};
    }
    void RefreshDeviceGroups() override {
        const PdfDeviceSettings& s = Specific().pdf;
        for (const auto& [id, field] : kChecks)
            check(id, s.*field != 0);
        if (s.thumbnails >= 0 && s.thumbnails < static_cast<int32_t>(std::size(kThumbnails)))
            for (std::size_t i = 0; i < std::size(kThumbnails); ++i)
                check(kThumbnails[i], static_cast<int32_t>(i) == s.thumbnails);
    }

private:
    static constexpr std::pair<int, int32_t PdfDeviceSettings::*> kChecks[] = {
        {kAscii, &PdfDeviceSettings::ascii85},
        {kAutoRotate, &PdfDeviceSettings::autoRotate},
        {kCompressed, &PdfDeviceSettings::compressPages},
    };
    static constexpr int kThumbnails[] = {kThumbOff, kThumbMono, kThumbColor}; // by value

    void OnButton(qp::UINT id) {
        PdfDeviceSettings& s = Specific().pdf;
        for (const auto& [control, field] : kChecks)
            if (control == static_cast<int>(id))
                s.*field = checked(control) ? 1 : 0;
        const auto* at = std::find(std::begin(kThumbnails), std::end(kThumbnails), static_cast<int>(id));
        if (at == std::end(kThumbnails))
            return;
        for (int radio : kThumbnails)
            check(radio, radio == static_cast<int>(id));
        s.thumbnails = static_cast<int32_t>(at - std::begin(kThumbnails));
    }
};

} // namespace

void PdfDevice::ShowSetupSheet(DeviceJobSettings& record) {
    SheetContext context;
    FillFileDeviceContext(*this, context);
    const qp::HMODULE own = qp::ThisModule();
    CPdfOutputPage output(own);
    pdf::CImagesPage images(own);
    CColorPage color(own, ColorPageStyle::Pdf);
    pdf::CFonts fonts(own);
    CSeparations separations(own, SeparationsStyle::Pdf);
    CSetup sheet(DeviceSetupCaption(*this), context);
    for (SetupPage* page : std::initializer_list<SetupPage*>{&output, &images, &color, &fonts, &separations})
        sheet.AddSetupPage(page);
    sheet.SetRecord(&record);
    sheet.DoModal();
}

} // namespace quintrel::device
