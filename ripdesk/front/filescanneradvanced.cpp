// Scan timing of one hot folder (see filescanneradvanced.h).
#include "filescanneradvanced.h"

#include "consoleresources.h"

#include "qp/resource.h"
#include "qp/trace.h"

#include <mutex>
#include <string>
#include <vector>

namespace ripdesk {

CFileScannerAdvancedDialog::CFileScannerAdvancedDialog(FolderScannerRecord& record, qp::mfc::CWnd* parent)
    : CDialog(kTemplate, parent, DialogResources(kTemplate)), m_Record(record) {}

qp::BOOL CFileScannerAdvancedDialog::OnInitDialog() {
    m_ScanInterval = m_Record.scanInterval;
    m_StableScans = m_Record.stableScans;
    return CDialog::OnInitDialog(); // UpdateData(FALSE) shows the values
}

void CFileScannerAdvancedDialog::DoDataExchange(qp::mfc::CDataExchange* dx) {
    qp::mfc::DDX_Text(dx, kIntervalEdit, m_ScanInterval);
    qp::mfc::DDV_MinMaxInt(dx, m_ScanInterval, kScanIntervalRange.low, kScanIntervalRange.high);
    qp::mfc::DDX_Text(dx, kScansEdit, m_StableScans);
    qp::mfc::DDV_MinMaxInt(dx, m_StableScans, kStableScansRange.low, kStableScansRange.high);
}

void CFileScannerAdvancedDialog::OnOK() {
    if (!UpdateData(qp::TRUE))
        return; // the standard message was shown; the record stays as it was
    m_Record.scanInterval = m_ScanInterval;
    m_Record.stableScans = m_StableScans;
    EndDialog(qp::IDOK);
}

} // namespace ripdesk
