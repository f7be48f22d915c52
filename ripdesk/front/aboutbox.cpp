// The About box and the credits dialog; see aboutbox.h.
#include "aboutbox.h"

#include "consoleresources.h"

#include "qp/resource.h"
#include "qp/trace.h"

#include <string>
#include <vector>

namespace ripdesk {

namespace {

// The step each blank button takes the count to, from the count it needs before it; any other
// count puts it back to 0. 1069 ends the sequence.
struct Step {
    int button;
    int from;
    int to;
};
constexpr Step kSteps[] = {
    {CAboutDlg::kHidden2, 0, 1},
    {CAboutDlg::kHidden3, 1, 2},
    {CAboutDlg::kHidden4, 2, 3},
};
constexpr int kCreditsCount = 3;

} // namespace

CAboutDlg::CAboutDlg(qp::mfc::CWnd* parent) : CDialog(kTemplate, parent, DialogResources(kTemplate)) {}

int CAboutDlg::NextClickCount(int count, int button, bool& openCredits) {
    openCredits = false;
    if (button == kHidden1) {
        openCredits = count == kCreditsCount;
        return 0;
    }
    for (const Step& step : kSteps)
        if (step.button == button)
            return count == step.from ? step.to : 0;
    return count; // not a blank button
}

void CAboutDlg::OnHiddenButton(qp::UINT id) {
    bool openCredits = false;
    m_ClickCount = NextClickCount(m_ClickCount, static_cast<int>(id), openCredits);
    if (openCredits) {
        CCreditsDlg credits(this);
        credits.DoModal();
    }
}

const qp::mfc::MessageMap& CAboutDlg::GetMessageMap() const {
    using namespace qp::mfc;
    static const auto map = MessageMap::Of<CAboutDlg, CDialog>({
        MessageEntry{qp::WM_COMMAND, qp::BN_CLICKED, kHidden1, kHidden4, false, false,
                     [](CWnd* w, qp::WPARAM wp, qp::LPARAM, qp::LRESULT*) {
                         static_cast<CAboutDlg*>(w)->OnHiddenButton(QP_LOWORD(wp));
                         return true;
                     }},
    });
    return map;
}

CCreditsDlg::CCreditsDlg(qp::mfc::CWnd* parent) : CDialog(kTemplate, parent, DialogResources(kTemplate)) {}

void RunAboutBox(qp::mfc::CWnd* parent) {
    CAboutDlg about(parent);
    about.DoModal();
}

} // namespace ripdesk
