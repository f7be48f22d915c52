// The connection tool's dialogs: the main dialog (servers, their shared printers, the comment,
// Refresh and Connect) and the type selector that confirms the guessed printer type.
#pragma once

#include "netlists.h"

#include "qp/ui_mfc.h"

#include <string>
#include <vector>

namespace remlinker {

struct DialogTemplates {
    qp::UINT main, selector;
};
DialogTemplates TemplatesFor(unsigned language);

class CTypeSelectorDlg : public qp::mfc::CDialog {
public:
    enum : int { kTypes = 1002 };
    CTypeSelectorDlg(qp::UINT templateId, int type) : CDialog(templateId), m_Type(type) {}
    qp::BOOL OnInitDialog() override;
    int Type() const { return m_Type; }

protected:
    const qp::mfc::MessageMap& GetMessageMap() const override;

private:
    void OnSelection();
    int m_Type;
};

class CRemlinkerDlg : public qp::mfc::CDialog {
public:
    enum : int { kServers = 1000, kShares = 1001, kConnect = 1002, kComment = 1003, kRefresh = 3 };
    CRemlinkerDlg(const DialogTemplates& templates, std::string languageFolder);
    qp::BOOL OnInitDialog() override;

protected:
    const qp::mfc::MessageMap& GetMessageMap() const override;

private:
    qp::LRESULT OnSysCommand(qp::WPARAM command, qp::LPARAM where);
    void RefreshLists();
    void OnServer();
    void OnShare();
    void OnConnect();

    DialogTemplates m_Templates;
    std::string m_LanguageFolder;
    std::vector<PrintServer> m_Servers;
    const PrintServer* m_Server = nullptr;
    const SharedPrinter* m_Share = nullptr;
};

} // namespace remlinker
