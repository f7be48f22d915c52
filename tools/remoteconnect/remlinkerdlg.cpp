// The connection tool's dialogs (see remlinkerdlg.h).
#include "remlinkerdlg.h"

#include "install.h"
#include "remotetypes.h"

#include "qp/module.h"
#include "qp/resource.h"
#include "toolabout.h"

#include <array>

namespace remlinker {

namespace {

// Picks dialog templates by language and runs the tool's two dialogs. In the main dialog a network
// walk fills the server list, choosing a server fills the share list, and choosing a share enables
// Connect. Connecting guesses the printer type, lets the type selector confirm or change it, and
// on OK hands share, type and language folder to the installer. Line numbers in the lists serve as
// indexes into the data behind them, so lines must be added in the order of that data.
struct LanguageTemplates {
    unsigned language;
    DialogTemplates templates;
};
constexpr std::array<LanguageTemplates, 4> kTranslated = {{
    {7, {130, 131}},
    {12, {132, 133}},
    {16, {134, 136}},
    {10, {135, 137}},
}};
constexpr DialogTemplates kEnglish = {102, 129};

bool HasTemplate(qp::UINT id) {
    return qp::FindResourceA(qp::AfxGetResourceHandle(), QP_MAKEINTRESOURCEA(id),
                             QP_MAKEINTRESOURCEA(qp::RT_DIALOG));
}

} // namespace

DialogTemplates TemplatesFor(unsigned language) {
    // Both templates come from the same row: language 7 gives 130 and 131 if template 130 is in
    // the resources, and a language without a row, such as 9, gives 102 and 129.
    for (const auto& t : kTranslated)
        if (t.language == language && HasTemplate(t.templates.main))
            return t.templates;
    return kEnglish;
}

// ---- Type selector --------------------------------------------------------------------------
qp::BOOL CTypeSelectorDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    for (int i = 0; i < kListedTypes; ++i)
        addItem(kTypes, kRemotePrinterTypes[std::size_t(i)].name);
    // A guessed type the list does not show keeps no line selected.
    select(kTypes, m_Type < kListedTypes ? m_Type : -1);
    return qp::TRUE;
}

void CTypeSelectorDlg::OnSelection() {
    // With no line selected the type stays as it was, so a guess of 3 survives OK.
    if (const int line = selection(kTypes); line >= 0)
        m_Type = line;
}

const qp::mfc::MessageMap& CTypeSelectorDlg::GetMessageMap() const {
    using namespace qp::mfc;
    static const auto map = MessageMap::Of<CTypeSelectorDlg, CDialog>({
        OnControl(qp::LBN_SELCHANGE, kTypes, &CTypeSelectorDlg::OnSelection),
    });
    return map;
}

// ---- Main dialog ----------------------------------------------------------------------------
CRemlinkerDlg::CRemlinkerDlg(const DialogTemplates& templates, std::string languageFolder)
    : CDialog(templates.main), m_Templates(templates), m_LanguageFolder(std::move(languageFolder)) {}

qp::BOOL CRemlinkerDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    tools::AddAboutEntry(*this);
    RefreshLists();
    return qp::TRUE;
}

void CRemlinkerDlg::RefreshLists() {
    enable(kConnect, false);
    // Both pointers lead into m_Servers, which the new walk replaces, so they are dropped first.
    m_Server = nullptr;
    m_Share = nullptr;
    m_Servers = EnumNetworkResources();
    send(kServers, qp::LB_RESETCONTENT);
    send(kShares, qp::LB_RESETCONTENT);
    for (const auto& server : m_Servers)
        addItem(kServers, server.name);
}

void CRemlinkerDlg::OnServer() {
    send(kShares, qp::LB_RESETCONTENT);
    setText(kComment, "");
    enable(kConnect, false);
    // The chosen share belongs to the server chosen before; OnConnect does nothing until OnShare
    // sets a new one.
    m_Share = nullptr;
    const int line = selection(kServers);
    m_Server = line >= 0 && std::size_t(line) < m_Servers.size() ? &m_Servers[std::size_t(line)] : nullptr;
    if (m_Server)
        for (const auto& share : m_Server->shares)
            addItem(kShares, share.printer);
}

void CRemlinkerDlg::OnShare() {
    const int line = selection(kShares);
    if (!m_Server || line < 0 || std::size_t(line) >= m_Server->shares.size())
        return;
    m_Share = &m_Server->shares[std::size_t(line)];
    enable(kConnect, true);
    setText(kComment, m_Share->comment);
}

void CRemlinkerDlg::OnConnect() {
    // A double click on the share list also leads here, without passing through the Connect
    // button's enabled state.
    if (!m_Share)
        return;
    // No match (-1) becomes type 0, so the selector opens with its first line chosen; a guess of 3
    // is passed on unchanged.
    const int guessed = std::max(0, GuessRemotePrinterType(m_Share->printer));
    CTypeSelectorDlg selector(m_Templates.selector, guessed);
    if (selector.DoModal() != qp::IDOK)
        return;
    InstallRemotePrinter(*m_Share, selector.Type(), m_LanguageFolder);
}

qp::LRESULT CRemlinkerDlg::OnSysCommand(qp::WPARAM command, qp::LPARAM where) {
    if (tools::ShowAboutFor(*this, command))
        return 0;
    // Other system commands, such as moving or closing the window, need the default handling to
    // work.
    return DefWindowProc(qp::WM_SYSCOMMAND, command, where);
}

const qp::mfc::MessageMap& CRemlinkerDlg::GetMessageMap() const {
    using namespace qp::mfc;
    using D = CRemlinkerDlg;
    static const auto map = MessageMap::Of<D, CDialog>({
        OnMessage(qp::WM_SYSCOMMAND, &D::OnSysCommand),
        OnClicked(kRefresh, &D::RefreshLists),
        OnControl(qp::LBN_SELCHANGE, kServers, &D::OnServer),
        OnControl(qp::LBN_SELCHANGE, kShares, &D::OnShare),
        OnDblClk(kShares, &D::OnConnect),
        OnClicked(kConnect, &D::OnConnect),
    });
    return map;
}

} // namespace remlinker
