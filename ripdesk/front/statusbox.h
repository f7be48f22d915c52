// The status box (dialog 137): the progress bar and the one-row list of the current process,
// shown from ripstatus's model, with the Cancel button of the running job. The list's column
// widths are kept in the settings when the box closes.
#pragma once

#include "ripstatus.h"

#include "documentimages.h"

#include "qp/ui_mfc.h"

#include <string>

namespace ripdesk {

class CStatusBox : public qp::mfc::CDialog {
public:
    static constexpr qp::UINT kTemplate = 137;
    static constexpr int kProgress = 1001;
    static constexpr int kList = 1011;
    static constexpr int kCancel = 1007;

    CStatusBox();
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
    DocumentImages m_Images;
    qp::LRESULT OnDestroy(qp::WPARAM, qp::LPARAM);
};

} // namespace ripdesk
