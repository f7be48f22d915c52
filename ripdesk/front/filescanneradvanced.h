// "Folder Scanner Advanced Settings" (dialog 150): the scan interval and the number of scans
// of one hot folder. Input outside 1-1000000 seconds or 1-1000 scans, or not a number, is
// refused with the framework's standard message and the dialog stays open.
#pragma once

#include "settings.h"

#include "qp/ui_mfc.h"

namespace ripdesk {

class CFileScannerAdvancedDialog : public qp::mfc::CDialog {
public:
    static constexpr qp::UINT kTemplate = 150;
    static constexpr int kIntervalEdit = 1062;
    static constexpr int kScansEdit = 1063;

    CFileScannerAdvancedDialog(FolderScannerRecord& record, qp::mfc::CWnd* parent);
    qp::BOOL OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(qp::mfc::CDataExchange* dx) override;

    int m_ScanInterval = 0; // seconds
    int m_StableScans = 0;

private:
    FolderScannerRecord& m_Record;
};

} // namespace ripdesk
