// A new watched extension (see addextension.h).
#include "addextension.h"

#include "consoleresources.h"

#include "filescanneradvanced.h"

namespace ripdesk {

// Asks for one file extension in a modal dialog and hands it back in m_Extension. Initialisation
// caps the typed length and places the focus, and the data exchange then moves the text between
// edit and member.
CAddExtensionDialog::CAddExtensionDialog(qp::mfc::CWnd* parent)
    : CDialog(kTemplate, parent, DialogResources(kTemplate)) {}

qp::BOOL CAddExtensionDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    send(kExtensionEdit, qp::EM_LIMITTEXT, kMaxExtension);
    qp::SetFocus(GetDlgItem(kExtensionEdit));
    return qp::FALSE; // the focus is set
}

void CAddExtensionDialog::DoDataExchange(qp::mfc::CDataExchange* dx) {
    qp::mfc::DDX_Text(dx, kExtensionEdit, m_Extension);
}

// Initialisation runs once, so this handler puts the focus back on the edit at later showings.
qp::LRESULT CAddExtensionDialog::OnShowWindow(qp::WPARAM shown, qp::LPARAM) {
    if (shown)
        qp::SetFocus(GetDlgItem(kExtensionEdit));
    return 0;
}

const qp::mfc::MessageMap& CAddExtensionDialog::GetMessageMap() const {
    using namespace qp::mfc;
    static const auto map = MessageMap::Of<CAddExtensionDialog, CDialog>({
        OnMessage(qp::WM_SHOWWINDOW, &CAddExtensionDialog::OnShowWindow),
    });
    return map;
}

} // namespace ripdesk
