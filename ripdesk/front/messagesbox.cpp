// The Messages box window; see messagesbox.h.
#include "messagesbox.h"

#include "MessageDialog.h"
#include "consoleresources.h"

namespace ripdesk {

// Shows the Messages text in a modeless box by copying it whole from the global message dialog at
// each Refresh. OK and Cancel are overridden to do nothing, so keys cannot close it.
CMessagesBox::CMessagesBox() : CDialog(kTemplate, nullptr, DialogResources(kTemplate)) {}

bool CMessagesBox::Create(qp::mfc::CWnd* parent) {
    m_pParentWnd = parent;
    return CDialog::Create(kTemplate, parent) != 0;
}

qp::BOOL CMessagesBox::OnInitDialog() {
    CDialog::OnInitDialog();
    send(kText, qp::EM_SETLIMITTEXT, CMessageDialog::kTextLimit);
    Refresh();
    return qp::FALSE;
}

void CMessagesBox::Refresh() {
    // A text change may come before the window exists; OnInitDialog fetches the text then.
    if (!m_hWnd)
        return;
    CMessageDialog* box = GlobalMessageDialog();
    setText(kText, box ? box->Text() : std::string());
}

} // namespace ripdesk
