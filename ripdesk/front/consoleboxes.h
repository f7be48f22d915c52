// The console's own windows: the status box (dialog 137) with its one-row list of the current
// process, the compact progress window (dialog 142) that stands in for the minimised main
// window while the RIP is busy, and the Messages box (dialog 141). Each shows a model kept by
// ripstatus and MessageDialog; workers change the model and the windows follow through
// control calls that never wait for the UI thread.
#pragma once

#include "ripstatus.h"

#include "qp/ui_mfc.h"

#include <string>

namespace ripdesk {

class CRipStatus : public qp::mfc::CDialog {
public:
    static constexpr qp::UINT kTemplate = 137;
    static constexpr int kProgress = 1001;
    static constexpr int kList = 1011;
    static constexpr int kCancel = 1007;

    CRipStatus();
    bool Create(qp::mfc::CWnd* parent);
    qp::BOOL OnInitDialog() override;
    void OnCancel() override {} // Escape leaves the box on screen
    void OnOK() override {}
    void Show(const StatusView& view);
    std::string Cell(int column) const; // the row as the list shows it

protected:
    const qp::mfc::MessageMap& GetMessageMap() const override;

private:
    void OnCancelJob();
    qp::LRESULT OnDestroy(qp::WPARAM, qp::LPARAM);
};

class CProgressWindow : public qp::mfc::CDialog {
public:
    static constexpr qp::UINT kTemplate = 142;
    static constexpr int kCancel = 1045;
    static constexpr int kMainWindow = 1046;
    static constexpr int kProgress = 1012;
    static constexpr int kDocument = 1015;
    static constexpr int kState = 1016;
    static constexpr int kIcon = 1068;

    explicit CProgressWindow(qp::HWND mainWindow);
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

class CMessageWindow : public qp::mfc::CDialog {
public:
    static constexpr qp::UINT kTemplate = 141;
    static constexpr int kText = 1010;

    CMessageWindow();
    bool Create(qp::mfc::CWnd* parent);
    qp::BOOL OnInitDialog() override;
    void OnCancel() override {}
    void OnOK() override {}
    void Refresh(); // shows the Messages text as it stands
};

// The three windows of a running console (created at the first show, children of parent).
bool CreateConsoleBoxes(qp::mfc::CWnd* parent, qp::HWND mainWindow);
void DestroyConsoleBoxes();
CRipStatus* StatusBox();
CProgressWindow* ProgressWindow();
CMessageWindow* MessagesWindow();

} // namespace ripdesk
