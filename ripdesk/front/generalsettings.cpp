// The general settings dialog; see generalsettings.h. The values take effect in memory at
// once (the housekeeping thread reads them at its next pass) and reach RipDesk.INI at the next
// write of the settings.
#include "generalsettings.h"

#include "resourcescript.h"

#include "qp/resource.h"
#include "qp/trace.h"

namespace ripdesk {

namespace {

constexpr const char* kTemplates = R"(
DIALOG 143
  CAPTION "Configure Quintrel"
  STYLE   popup caption sysmenu modalframe
  FONT    8 "MS Sans Serif"
  SIZE    220 110
  label      -1    8  10  90   8                  "Keep printed documents for"
  edit     1048  100   8  24  12  tabstop number
  updown   1050  124   8  10  12
  label      -1  138  10  24   8                  "Hours"
  edit     1049  100  24  24  12  tabstop number
  updown   1051  124  24  10  12
  label      -1  138  26  30   8                  "Minutes"
  label      -1    8  44 130   8                  "Maximum printed documents in queue:"
  edit     1052  140  42  40  12  tabstop number
  label      -1    8  62  90   8                  "Filename for Log File:"
  edit     1070    8  72 204  12  tabstop
  defbutton   1  106  92  50  14  tabstop group   "OK"
  button      2  162  92  50  14  tabstop         "Cancel"
END
)";

qp::HMODULE SettingsTemplates() {
    static const qp::HMODULE module =
        RegisterResourceScript(kTemplates, "RipDesk general settings", "general settings template");
    return module;
}

} // namespace

CGeneralSettingsDialog::CGeneralSettingsDialog(qp::mfc::CWnd* parent)
    : CDialog(kTemplate, parent, SettingsTemplates()) {
    std::lock_guard lock(SettingsLock());
    m_Values = GeneralSettingsFrom(Settings());
}

qp::BOOL CGeneralSettingsDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    send(kHoursSpin, qp::UDM_SETBUDDY, qp::WPARAM(GetDlgItem(kHours)));
    send(kHoursSpin, qp::UDM_SETRANGE, 0,
         qp::LPARAM((kHoldHoursRange.low << 16) | kHoldHoursRange.high)); // high word minimum
    send(kHoursSpin, qp::UDM_SETPOS, 0, qp::LPARAM(m_Values.hours));
    send(kMinutesSpin, qp::UDM_SETBUDDY, qp::WPARAM(GetDlgItem(kMinutes)));
    send(kMinutesSpin, qp::UDM_SETRANGE, 0,
         qp::LPARAM((kHoldMinutesRange.low << 16) | kHoldMinutesRange.high));
    send(kMinutesSpin, qp::UDM_SETPOS, 0, qp::LPARAM(m_Values.minutes));
    return qp::TRUE;
}

void CGeneralSettingsDialog::DoDataExchange(qp::mfc::CDataExchange* dx) {
    qp::mfc::DDX_Text(dx, kHours, m_Values.hours);
    qp::mfc::DDV_MinMaxInt(dx, m_Values.hours, kHoldHoursRange.low, kHoldHoursRange.high);
    qp::mfc::DDX_Text(dx, kMinutes, m_Values.minutes);
    qp::mfc::DDV_MinMaxInt(dx, m_Values.minutes, kHoldMinutesRange.low, kHoldMinutesRange.high);
    qp::mfc::DDX_Text(dx, kMaximum, m_Values.maximum);
    qp::mfc::DDV_MinMaxInt(dx, m_Values.maximum, kMaxJobsRange.low, kMaxJobsRange.high);
    qp::mfc::DDX_Text(dx, kLogFile, m_Values.logFileName);
    qp::mfc::DDV_MaxChars(dx, m_Values.logFileName, 259);
}

void CGeneralSettingsDialog::OnOK() {
    if (!UpdateData(qp::TRUE))
        return; // the range message was shown; the dialog stays open
    ApplyGeneralSettings(m_Values, Settings());
    EndDialog(qp::IDOK);
}

void RunGeneralSettingsDialog(qp::mfc::CWnd* parent) {
    CGeneralSettingsDialog dialog(parent);
    dialog.DoModal();
}

} // namespace ripdesk
