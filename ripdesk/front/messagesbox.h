// The Messages box window (dialog 141): a read-only view of the Messages text that
// MessageDialog keeps, refreshed whenever the text changes.
#pragma once

#include "qp/ui_mfc.h"

namespace ripdesk {

class CMessagesBox : public qp::mfc::CDialog {
public:
    static constexpr qp::UINT kTemplate = 141;
    static constexpr int kText = 1010;

    CMessagesBox();
    bool Create(qp::mfc::CWnd* parent);
    qp::BOOL OnInitDialog() override;
    void OnCancel() override {}
    void OnOK() override {}
    void Refresh(); // shows the Messages text as it stands
};

} // namespace ripdesk
