// The print dialog (dialog 142): the compact progress window that stands in for the minimised
// main window while the RIP is busy, in the lower-right corner of the screen and on top of
// the other windows; it shows the document, the state and the progress of ripstatus's model,
// cancels the running job and brings the main window back.
#pragma once

#include "ripstatus.h"

#include "qp/ui_mfc.h"

namespace ripdesk {

class CPrintDialog : public qp::mfc::CDialog {
public:
    static constexpr qp::UINT kTemplate = 142;
    static constexpr int kCancel = 1045;
    static constexpr int kMainWindow = 1046;
    static constexpr int kProgress = 1012;
    static constexpr int kDocument = 1015;
    static constexpr int kState = 1016;
    static constexpr int kIcon = 1068;

    explicit CPrintDialog(qp::HWND mainWindow);
    bool Create(qp::mfc::CWnd* parent);
    qp::BOOL OnInitDialog() override;
    void OnCancel() override {}
    void OnOK() override {}
    void Show(const StatusView& view);
    int32_t Icon() const { return m_Icon; }

protected:
    const qp::mfc::MessageMap& GetMessageMap() const override;

private:
    void OnCancelJob();
    void OnMainWindow();
    qp::LRESULT OnPositionChanged(qp::WPARAM, qp::LPARAM);

    qp::HWND m_Main;
    bool m_Visible = false;
    int32_t m_Icon = 128;
};

} // namespace ripdesk
