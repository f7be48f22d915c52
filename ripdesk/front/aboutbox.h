// The About box (dialog 100) and the credits dialog (dialog 154) it can open.
//
// Four blank buttons (1069 to 1072) hide the way to the credits: clicking 1070, 1071 and 1072
// in that order and then 1069 opens them. Any other click breaks the sequence, and a click on
// 1069 always starts it again.
#pragma once

#include "qp/ui_mfc.h"

namespace ripdesk {

class CAboutDlg : public qp::mfc::CDialog {
public:
    static constexpr qp::UINT kTemplate = 100;
    static constexpr int kHidden1 = 1069; // opens the credits at the end of the sequence
    static constexpr int kHidden2 = 1070; // the sequence's first step
    static constexpr int kHidden3 = 1071;
    static constexpr int kHidden4 = 1072;

    explicit CAboutDlg(qp::mfc::CWnd* parent = nullptr);
    // The count after a click on one of the blank buttons; `openCredits` is set when that click
    // opens the credits dialog.
    static int NextClickCount(int count, int button, bool& openCredits);
    int ClickCount() const { return m_ClickCount; }

protected:
    const qp::mfc::MessageMap& GetMessageMap() const override;

private:
    void OnHiddenButton(qp::UINT id);
    int m_ClickCount = 0;
};

class CCreditsDlg : public qp::mfc::CDialog {
public:
    static constexpr qp::UINT kTemplate = 154;
    static constexpr int kTeamList = 1000;
    explicit CCreditsDlg(qp::mfc::CWnd* parent = nullptr);
};

// Command 57664: shows the About box, modal, owned by parent.
void RunAboutBox(qp::mfc::CWnd* parent);

} // namespace ripdesk
