// The print dialog; see printdlg.h.
#include "printdlg.h"

#include "consoleresources.h"
#include "ripengine.h"

#include "qp/resource.h"

namespace ripdesk {

// Mirrors a StatusView in one modeless dialog that is created hidden and then kept. Show receives
// each new view and decides from the view alone whether the window is on screen. It remembers the
// last visibility and icon, so repeated views neither show the window again nor reload the icon.
// The buttons act through functions outside the class.
CPrintDialog::CPrintDialog(qp::HWND mainWindow)
    : CDialog(kTemplate, nullptr, DialogResources(kTemplate)), m_Main(mainWindow) {}

bool CPrintDialog::Create(qp::mfc::CWnd* parent) {
    m_pParentWnd = parent;
    return CDialog::Create(kTemplate, parent) != 0;
}

qp::BOOL CPrintDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // The range packs its minimum in the low word and its maximum in the high word, so this sets 0
    // to 100.
    send(kProgress, qp::PBM_SETRANGE, 0, qp::LPARAM(100) << 16);
    // The lower-right corner of the screen, above the minimised windows' row.
    qp::RECT r{};
    qp::GetWindowRect(m_hWnd, &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    // On a 1024 by 768 screen with SM_CYMIN 30, a 300 by 120 dialog lands at x 724, y 618.
    qp::SetWindowPos(m_hWnd, qp::HWND_TOP, qp::GetSystemMetrics(qp::SM_CXSCREEN) - width,
                     qp::GetSystemMetrics(qp::SM_CYSCREEN) - height - qp::GetSystemMetrics(qp::SM_CYMIN), 0,
                     0, qp::SWP_NOSIZE | qp::SWP_NOACTIVATE);
    ShowWindow(qp::SW_HIDE);
    return qp::FALSE;
}

void CPrintDialog::Show(const StatusView& view) {
    if (!m_hWnd)
        return;
    // m_Visible starts false to match the hidden window. The title is written only on the change
    // to visible, before the window appears, and showing it never takes the focus.
    if (view.compactShown != m_Visible) {
        m_Visible = view.compactShown;
        if (m_Visible)
            SetWindowText(view.compactTitle);
        ShowWindow(m_Visible ? qp::SW_SHOWNOACTIVATE : qp::SW_HIDE);
    }
    setText(kDocument, view.compactDocument);
    setText(kState, view.compactState);
    send(kProgress, qp::PBM_SETPOS, qp::WPARAM(view.progress));
    if (view.compactIcon != m_Icon) {
        m_Icon = view.compactIcon;
        send(kIcon, qp::STM_SETICON, reinterpret_cast<qp::WPARAM>(LoadConsoleIcon(uint32_t(m_Icon))));
    }
}

void CPrintDialog::OnCancelJob() {
    CancelJob();
}

void CPrintDialog::OnMainWindow() {
    HideCompactWindow();
    if (m_Main)
        qp::ShowWindow(m_Main, qp::SW_RESTORE);
}

qp::LRESULT CPrintDialog::OnPositionChanged(qp::WPARAM, qp::LPARAM) {
    // Back to the top of the window order, without moving, sizing or activating.
    qp::SetWindowPos(m_hWnd, qp::HWND_TOP, 0, 0, 0, 0, qp::SWP_NOMOVE | qp::SWP_NOSIZE | qp::SWP_NOACTIVATE);
    return 0;
}

const qp::mfc::MessageMap& CPrintDialog::GetMessageMap() const {
    using namespace qp::mfc;
    static const auto map = MessageMap::Of<CPrintDialog, CDialog>({
        OnClicked(kCancel, &CPrintDialog::OnCancelJob),
        OnClicked(kMainWindow, &CPrintDialog::OnMainWindow),
        OnMessage(qp::WM_WINDOWPOSCHANGED, &CPrintDialog::OnPositionChanged),
    });
    return map;
}

} // namespace ripdesk
