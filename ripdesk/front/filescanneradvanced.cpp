// Scan timing of one hot folder (see filescanneradvanced.h).
#include "filescanneradvanced.h"

#include "resourcescript.h"

#include "qp/resource.h"
#include "qp/trace.h"

#include <mutex>
#include <string>
#include <vector>

namespace ripdesk {

namespace {

constexpr const char* kTemplates = R"(
DIALOG 149
  CAPTION "Folder Scanner Configuration"
  STYLE   popup caption sysmenu modalframe
  FONT    8 "MS Sans Serif"
  SIZE    330 196
  group      -1    6   4 154 164                  "Folder Settings"
  label      -1   12  16 140   8                  "Folders to scan:"
  droplist 1054   12  26 140  80  tabstop vscroll
  button   1058   12  44  40  14  tabstop         "Add"
  button   1055   56  44  40  14  tabstop         "Remove"
  button   1056  100  44  52  14  tabstop         "Advanced"
  label      -1   12  68 140   8                  "Scan for files with these extensions:"
  droplist 1021   12  78 140  80  tabstop vscroll
  button   1062   12  96  40  14  tabstop         "Add"
  button   1061   56  96  40  14  tabstop         "Remove"
  group      -1  166   4 158 164                  "Printer Settings"
  label      -1  172  16 140   8                  "Destination Printer"
  droplist 1057  172  26 146  80  tabstop vscroll sort
  autocheck 1059 172  44 146  10  tabstop         "Use Document Settings"
  button   1060  172  58  80  14  tabstop         "Specify Settings"
  label    1087  172  78  40   8                  "On Port:"
  droplist 1063  214  76 104  80  tabstop vscroll
  radio    1064  172  94 146  10  tabstop group   "Use Print Manager"
  radio    1065  172 106 146  10  tabstop group   "Print directly to port"
  autocheck 1073 172 124 146  10  tabstop group   "Use Calibration"
  button   1074  172 138  80  14  tabstop         "Adjust Calibration"
  defbutton   1  214 176  50  14  tabstop group   "OK"
  button      2  270 176  50  14  tabstop         "Cancel"
END
DIALOG 150
  CAPTION "Folder Scanner Advanced Settings"
  STYLE   popup caption sysmenu modalframe
  FONT    8 "MS Sans Serif"
  SIZE    186 92
  group      -1    7  4 172 56                     "Timing"
  label      -1   14 20  62  8                     "Scan Folder every"
  edit     1062   78 18  36 12  tabstop group number
  label      -1  118 20  40  8                     "Seconds"
  label      -1   14 38  62  8                     "Scan folder"
  edit     1063   78 36  36 12  tabstop number
  label      -1  118 38  60  8                     "times before processing"
  defbutton   1   37 68  50 14  tabstop group      "OK"
  button      2   99 68  50 14  tabstop            "Cancel"
END
DIALOG 152
  CAPTION "Scan for files with extension:"
  STYLE   popup caption sysmenu modalframe
  FONT    8 "MS Sans Serif"
  SIZE    160 56
  edit     1066   10 10 140 12  tabstop group
  defbutton   1   22 34  50 14  tabstop group      "OK"
  button      2   88 34  50 14  tabstop            "Cancel"
END
)";

} // namespace

qp::HMODULE HotFolderDialogTemplates() {
    static const qp::HMODULE module =
        RegisterResourceScript(kTemplates, "RipDesk hot-folder dialogs", "hot-folder dialog templates");
    return module;
}

CFileScannerAdvancedDialog::CFileScannerAdvancedDialog(FolderScannerRecord& record, qp::mfc::CWnd* parent)
    : CDialog(kTemplate, parent, HotFolderDialogTemplates()), m_Record(record) {}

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
