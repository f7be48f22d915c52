// Rastoon's set-up sheet: Output, Color and Separations, initialised Separations first.
#include "tiffdevice.h"

#include "colorpage.h"
#include "qualitypage.h"
#include "separationspage.h"
#include "setupsheet.h"

#include "qp/resource.h"

namespace quintrel::device {

// Builds the sheet's three pages on the stack, where they outlive the modal loop that uses them.
// The order of the list is the order of the tabs, and the record has to be set before DoModal,
// which returns once the sheet is closed.
void TiffDevice::ShowSetupSheet(DeviceJobSettings& record) {
    using namespace setup;
    SheetContext context;
    FillFileDeviceContext(*this, context);
    const qp::HMODULE own = qp::ThisModule();
    CTiffOutputPage output(own);
    CColorPage color(own, ColorPageStyle::Tiff);
    CSeparations separations(own, SeparationsStyle::Tiff);
    CSetup sheet(DeviceSetupCaption(*this), context);
    for (SetupPage* page : std::initializer_list<SetupPage*>{&output, &color, &separations})
        sheet.AddSetupPage(page);
    sheet.SetRecord(&record);
    sheet.DoModal();
}

} // namespace quintrel::device
