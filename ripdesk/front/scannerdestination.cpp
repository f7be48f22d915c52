// The scanner dialogs' destination controls (see scannerdestination.h).
#include "scannerdestination.h"

#include "configurejob.h"
#include "hostsys.h"

namespace ripdesk::destination {

namespace {
using C = Controls;
// Does the shared work behind the destination clicks: each routine brings controls and job
// settings into step, finding the controls by id, so one body serves both dialogs.
// CalibrationChanged alone takes its settings by reference and so needs a record.
constexpr int kPortControls[] = {C::kPort, C::kUsePrintManager, C::kDirectToPort, C::kOnPortLabel};
} // namespace

void ShowPortControls(qp::mfc::CWnd& dialog, bool show) {
    for (int id : kPortControls)
        dialog.show(id, show);
}

void ChooseSpooler(qp::mfc::CWnd& dialog, DeviceJobSettings* settings, bool usePrintManager) {
    dialog.check(C::kUsePrintManager, usePrintManager);
    dialog.check(C::kDirectToPort, !usePrintManager);
    if (settings)
        settings->usePrintManager = usePrintManager ? 1 : 0;
}

// The field's own size goes with the copy, so port must stay an array; sizeof a pointer would give
// the wrong limit.
void PortChanged(qp::mfc::CWnd& dialog, DeviceJobSettings* settings) {
    if (settings)
        hostsys::CopyText(settings->port, sizeof settings->port, SelectedText(dialog, C::kPort));
}

void DocumentSettingsChanged(qp::mfc::CWnd& dialog, DeviceJobSettings* settings) {
    const bool on = dialog.checked(C::kUseDocumentSettings);
    dialog.enable(C::kSpecifySettings, !on);
    if (settings)
        settings->useDocumentSettings = on ? 1 : 0;
}

void CalibrationChanged(qp::mfc::CWnd& dialog, DeviceJobSettings& settings, const std::string& deviceFolder,
                        const std::string& calibrationName) {
    const bool on = dialog.checked(C::kUseCalibration);
    dialog.show(C::kAdjustCalibration, on);
    dialog.enable(C::kAdjustCalibration, on);
    // Folder "Rastoon" and name "FFIT0.DCF" store "^Rastoon\FFIT0.DCF"; switching off keeps the
    // path and turns the first character into "*".
    if (on)
        SetCalibrationFile(settings, deviceFolder, calibrationName);
    else
        SetCalibrationOff(settings);
}

} // namespace ripdesk::destination
