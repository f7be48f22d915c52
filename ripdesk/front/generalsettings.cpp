// The general settings dialog; see generalsettings.h. The values take effect in memory at
// once (the housekeeping thread reads them at its next pass) and reach RipDesk.INI at the next
// write of the settings.
#include "generalsettings.h"

#include "consoleresources.h"

#include "qp/resource.h"
#include "qp/trace.h"

namespace ripdesk {

CGeneralSettingsDialog::CGeneralSettingsDialog(qp::mfc::CWnd* parent)
    : CDialog(kTemplate, parent, DialogResources(kTemplate)) {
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
