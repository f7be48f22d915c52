// "Configure Print Manager Scanners" (dialog 158): which local printer queues the console scans
// and, per scanned queue, the destination device, its port or the spooler, the device's own
// settings and the calibration file.
//
// The dialog edits a working copy of the console's list while every queue scanner is stopped
// and the PrintManagerScannerLock is held. OK saves each queue's device settings file and puts
// the copy in place (a queue the console paused and no longer scans is resumed then); Cancel
// drops the copy, so a queue marked and cancelled was never paused. Both restart the scanners.
//
// Each line of the printer list carries the index of its printer name as item data, so a
// printer whose own name ends with "#" is told apart from the "  ###" mark of a scanned one.
#pragma once

#include "scannerdestination.h"
#include "settings.h"

#include "qp/ui_mfc.h"

#include <list>
#include <optional>
#include <string>
#include <vector>

namespace ripdesk {

class CPrintManagerScannersDialog : public qp::mfc::CDialog, public destination::Controls {
public:
    static constexpr qp::UINT kTemplate = 158;
    enum Control : int {
        kQueues = 1078,
        kRefresh = 1083,
        kScan = 1084,
        kScannedNote = 1085, // the label under the list
    };
    static constexpr const char* kScannedNoteText = "## = Currently being scanned";
    // The Scan button's texts.
    static constexpr const char* kScanText = "Scan";
    static constexpr const char* kStopScanningText = "Stop Scanning";
    static constexpr const char* kToggleScanText = "Toggle Scan";
    // The mark of a scanned printer's line.
    static constexpr const char* kScannedMark = "  ###";

    // list: the working copy the dialog edits.
    CPrintManagerScannersDialog(std::list<PrintManagerScannerRecord>& list, qp::mfc::CWnd* parent);

    qp::BOOL OnInitDialog() override;
    void OnOK() override;

    PrintManagerScannerRecord* CurrentRecord() const { return m_Current; }
    const std::string& CalibrationName() const { return m_CalibrationName; }

protected:
    const qp::mfc::MessageMap& GetMessageMap() const override;

private:
    int FillQueueList();
    std::optional<std::string> SelectedQueueName() const;
    void SelectQueue(const std::string& name);
    void ShowFields();
    void ShowNoRecord();
    void FillPorts();
    void DeriveNames();
    std::string DeviceFolder() const; // of the current record's device
    DeviceJobSettings* CurrentSettings() const;
    void OnQueueChanged();
    void OnScan();
    void OnRefresh();
    void OnPrinterChanged();
    void OnSpecifySettings();
    void OnPortChanged();
    void OnUsePrintManager();
    void OnDirectToPort();
    void OnUseDocumentSettings();
    void OnUseCalibration();
    void OnAdjustCalibration();

    std::list<PrintManagerScannerRecord>& m_List;
    std::vector<std::string> m_Printers; // of the last fill, in the spooler's order
    PrintManagerScannerRecord* m_Current = nullptr;
    std::string m_SettingName;
    std::string m_CalibrationName;
};

// Menu command 32797: stops the queue scanners, runs the dialog on a copy of the console's
// list, commits it on OK, restarts the scanners. Returns the dialog's result.
qp::INT_PTR RunPrintManagerScannerConfiguration(qp::mfc::CWnd* parent);

} // namespace ripdesk
