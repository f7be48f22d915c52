// The general settings dialog (dialog 143, "Configure Quintrel"): how long printed documents
// are kept, how many printed documents the queue keeps, and the log file's name.
#pragma once

#include "settings.h"

#include "qp/ui_mfc.h"

#include <string>

namespace ripdesk {

class CGeneralSettingsDialog : public qp::mfc::CDialog {
public:
    static constexpr qp::UINT kTemplate = 143;
    static constexpr int kHours = 1048;
    static constexpr int kMinutes = 1049;
    static constexpr int kHoursSpin = 1050;
    static constexpr int kMinutesSpin = 1051;
    static constexpr int kMaximum = 1052;
    static constexpr int kLogFile = 1070;

    explicit CGeneralSettingsDialog(qp::mfc::CWnd* parent = nullptr);
    qp::BOOL OnInitDialog() override;
    void DoDataExchange(qp::mfc::CDataExchange* dx) override;
    void OnOK() override;

private:
    GeneralSettingsValues m_Values;
};

// Command 32771: shows the dialog on the console's settings; OK stores the new values.
void RunGeneralSettingsDialog(qp::mfc::CWnd* parent);

} // namespace ripdesk
