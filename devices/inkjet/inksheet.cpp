// The printer device's set-up sheet: the pages live in the device's pages library; the device
// gives them the current model's media folder and its media list, so the sheet and the running
// device see the same media definitions.
#include "inkhavendevice.h"
#include "printersheet.h"
#include "setupsheet.h"

namespace quintrel::inkjet {

void InkhavenDevice::ShowSetupSheet(DeviceJobSettings& record) {
    // Loading the caption chooses the language library, whose dialogs and strings the pages use.
    std::string caption = device::setup::DeviceSetupCaption(*this);
    pages::ShowPrinterSetup(record, {std::move(caption), ModelFolder(), &m_Media, &SpotColours()});
}

} // namespace quintrel::inkjet
