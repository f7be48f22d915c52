// The About box and the credits dialog; see aboutbox.h.
#include "aboutbox.h"

#include "resourcescript.h"

#include "qp/resource.h"
#include "qp/trace.h"

#include <string>
#include <vector>

namespace ripdesk {

namespace {

// The blank buttons have no text and no border of their own worth noticing: they sit along the
// box's bottom edge, where nobody clicks by chance in the right order.
constexpr const char* kTemplates = R"(
DIALOG 100
  CAPTION "About Quintrel 2000"
  STYLE   popup caption sysmenu modalframe
  FONT    8 "MS Sans Serif"
  SIZE    217 70
  label      -1   14  10 150   8  noprefix          "Quintrel 2000"
  label      -1   14  24 150   8  noprefix          "Version 5.3"
  label      -1   14  38 196   8  noprefix          "Copyright (C) Quintrel development team"
  defbutton   1  174   7  36  14  tabstop group     "OK"
  button   1069    2  60   8   8
  button   1070   70  60   8   8
  button   1071  140  60   8   8
  button   1072  207  60   8   8
END
DIALOG 154
  CAPTION "Quintrel 2000 Development Team"
  STYLE   popup caption sysmenu modalframe
  FONT    8 "MS Sans Serif"
  SIZE    180 120
  label      -1    7   7 166   8                    "Quintrel 2000 was built by:"
  listbox  1000    7  18 166  76  vscroll tabstop
  defbutton   1   65  99  50  14  tabstop group     "OK"
END
DLGINIT 154
  1000 "Quintrel development team" "Interpreter and engine" "Output devices" "Colour management" "User interface" "Test and quality" "Documentation"
END
)";

qp::HMODULE AboutTemplates() {
    static const qp::HMODULE module =
        RegisterResourceScript(kTemplates, "RipDesk about box", "about box templates");
    return module;
}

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

CAboutDlg::CAboutDlg(qp::mfc::CWnd* parent) : CDialog(kTemplate, parent, AboutTemplates()) {}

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

CCreditsDlg::CCreditsDlg(qp::mfc::CWnd* parent) : CDialog(kTemplate, parent, AboutTemplates()) {}

void RunAboutBox(qp::mfc::CWnd* parent) {
    CAboutDlg about(parent);
    about.DoModal();
}

} // namespace ripdesk
