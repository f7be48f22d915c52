// The destination half that the hot-folder and print-manager dialogs share: one scanner's
// device, its port or the spooler, the use of the document's settings and its calibration,
// under the same control ids in both dialogs. Each routine is what a click on its control does
// to the controls and to the scanner's job settings (none: the controls only).
#pragma once

#include "devicerecords.h"

#include "qp/ui_mfc.h"

#include <string>

namespace ripdesk::destination {

// The dialogs take the ids as their own by deriving from this.
struct Controls {
    enum : int {
        kPrinter = 1057,
        kUseDocumentSettings = 1059,
        kSpecifySettings = 1060,
        kOnPortLabel = 1087,
        kPort = 1063,
        kUsePrintManager = 1064,
        kDirectToPort = 1065,
        kUseCalibration = 1073,
        kAdjustCalibration = 1074,
    };
};

// The port box, both radio buttons and the "On Port:" label (hidden for a device without port).
void ShowPortControls(qp::mfc::CWnd& dialog, bool show);
// The two radio buttons are groups of their own: they exclude each other by hand.
void ChooseSpooler(qp::mfc::CWnd& dialog, DeviceJobSettings* settings, bool usePrintManager);
void PortChanged(qp::mfc::CWnd& dialog, DeviceJobSettings* settings);
// "Use Document Settings" leaves the device's own settings out.
void DocumentSettingsChanged(qp::mfc::CWnd& dialog, DeviceJobSettings* settings);
// Shows "Adjust Calibration" as the check box says and names the scanner's calibration file in
// the device's folder, or turns the entry off.
void CalibrationChanged(qp::mfc::CWnd& dialog, DeviceJobSettings& settings, const std::string& deviceFolder,
                        const std::string& calibrationName);

} // namespace ripdesk::destination
