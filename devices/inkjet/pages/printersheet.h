// The printer device's set-up sheet: Print Quality, Color, Paper and Separations, all four
// initialised (Separations, Paper, Color, Print Quality) before the user sees the sheet. The
// pages share the count of the model's media definitions and the current media definition,
// which the Paper page changes and the Print Quality page follows.
//
// ShowPrinterSetup is the one entry: the device's ConfigureDevice calls it on its record.
#pragma once

#include "device_api.h"
#include "medialist.h"
#include "spotcolours.h"

#include <string>

namespace quintrel::inkjet::pages {

struct PrinterSheetRequest {
    std::string caption;     // the device's string 34 with the model's display name
    std::string modelFolder; // where the model's media definitions lie
    MediaList* media = nullptr;
    device::SpotColorLibrary* spots = nullptr; // the device's spot colours
};

// Runs the sheet modally on record; OK stores the pages' changes, Cancel leaves it as it was.
void ShowPrinterSetup(DeviceJobSettings& record, const PrinterSheetRequest& request);

} // namespace quintrel::inkjet::pages
