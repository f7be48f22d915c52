// "Folder Scanner Configuration" (dialog 149): the hot folders, their watched extensions and,
// per folder, the destination device, its port or the spooler, the device's own settings and
// the calibration file.
//
// The dialog edits a working copy of the console's list while every scanning thread is
// stopped and the HotFolderLock is held. OK saves each folder's device settings file and puts
// the copy in place under the settings lock (the settings file is written from other threads
// too, so it never sees a half-edited list); Cancel drops the copy, so the list comes back as
// it was, seen files and all. Both restart the scanners.
#pragma once

#include "scannerdestination.h"
#include "settings.h"

#include "qp/ui_mfc.h"

#include <list>
#include <string>

namespace ripdesk {

class CFolderScannersDialog : public qp::mfc::CDialog, public destination::Controls {
public:
    static constexpr qp::UINT kTemplate = 149;
    enum Control : int {
        kFolders = 1054,
        kAddFolder = 1058,
        kRemoveFolder = 1055,
        kAdvanced = 1056,
        kExtensions = 1021,
        kAddExtension = 1062,
        kRemoveExtension = 1061,
    };

    // list: the working copy the dialog edits.
    CFolderScannersDialog(std::list<FolderScannerRecord>& list, qp::mfc::CWnd* parent);

    qp::BOOL OnInitDialog() override;
    void OnOK() override;

    FolderScannerRecord* CurrentRecord() const { return m_Current; }
    const std::string& SettingName() const { return m_SettingName; }
    const std::string& CalibrationName() const { return m_CalibrationName; }

protected:
    const qp::mfc::MessageMap& GetMessageMap() const override;

private:
    void Refresh();
    void FillExtensions();
    void ShowPortControls(bool show);
    void FillPorts();
    void OnFolderChanged();
    void OnAddFolder();
    void OnRemoveFolder();
    void RemoveCurrentFolder();
    void OnAdvanced();
    void OnAddExtension();
    void OnRemoveExtension();
    void OnPrinterChanged();
    void OnUseDocumentSettings();
    void OnSpecifySettings();
    void OnPortChanged();
    void OnUsePrintManager();
    void OnDirectToPort();
    void OnUseCalibration();
    void OnAdjustCalibration();
    void EnableAll(bool on);
    std::string DeviceFolder() const; // of the current record's device
    DeviceJobSettings* CurrentSettings() const;

    std::list<FolderScannerRecord>& m_List;
    FolderScannerRecord* m_Current = nullptr;
    std::string m_SettingName;
    std::string m_CalibrationName;
};

// Menu command 32789: stops the scanners, runs the dialog on a copy of the console's list,
// commits it on OK, restarts the scanners. Returns the dialog's result.
qp::INT_PTR RunFolderScannerConfiguration(qp::mfc::CWnd* parent);

} // namespace ripdesk
