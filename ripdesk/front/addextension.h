// "Scan for files with extension:" (dialog 152): one new extension for a hot folder, at most
// 10 characters; the edit has the focus whenever the dialog is shown.
#pragma once

#include "qp/ui_mfc.h"

#include <string>

namespace ripdesk {

class CAddExtensionDialog : public qp::mfc::CDialog {
public:
    static constexpr qp::UINT kTemplate = 152;
    static constexpr int kExtensionEdit = 1066;
    static constexpr int kMaxExtension = 10;

    explicit CAddExtensionDialog(qp::mfc::CWnd* parent);
    qp::BOOL OnInitDialog() override;
    void DoDataExchange(qp::mfc::CDataExchange* dx) override;

    std::string m_Extension;

protected:
    const qp::mfc::MessageMap& GetMessageMap() const override;
    qp::LRESULT OnShowWindow(qp::WPARAM shown, qp::LPARAM);
};

} // namespace ripdesk
