// Property sheets: a dialog with a tab control and OK, Cancel and Apply; pages are child
// dialogs created at their first activation (INIT, then SETACTIVE), placed in the tab's
// display area. OK sends KILLACTIVE to the active page, then APPLY to every created page in
// index order; Cancel sends QUERYCANCEL, then RESET to the created pages.
#include "ui_internal.h"

#include "qp/ui_mfc.h"

#include <algorithm>

namespace qp::mfc {
namespace {

// Runs a modal property sheet and moves the user between its pages. DoModal builds the sheet's
// template in memory and passes the object to SheetProc, which binds it to the window and from
// then on forwards commands and notifications. Page windows appear on demand: m_Created tells
// which exist, and m_nActive is the current index, or -1 before the first activation. The sheet
// talks to its pages through synchronous PSN_ notifications, whose results can veto a switch, an
// apply or a cancel. Tab index and page index must stay equal throughout.
LRESULT SendPageNotify(HWND page, UINT code) {
    // The header can live on the stack because SendMessage returns only after the page has dealt
    // with it.
    NMHDR nm{page, 0, code};
    // A page's answer is its DWLP_MSGRESULT, which the dialog procedure returns.
    return SendMessageA(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm));
}

// The sheet pointer arrives in lParam with WM_INITDIALOG alone, so Attach must run there before
// OnInitDialog uses m_hWnd. Later messages find the object through the handle; messages that come
// before the attach are left to default handling.
INT_PTR SheetProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_INITDIALOG) {
        auto* sheet = reinterpret_cast<CPropertySheet*>(l);
        sheet->Attach(h);
        return sheet->OnInitDialog();
    }
    auto* sheet = dynamic_cast<CPropertySheet*>(CWnd::FromHandlePermanent(h));
    if (!sheet)
        return FALSE;
    if (msg == WM_COMMAND)
        return sheet->OnCommand(w, l);
    if (msg == WM_NOTIFY) {
        LRESULT r = 0;
        BOOL handled = sheet->OnNotify(w, l, &r);
        // A dialog procedure's return value says only whether the message was handled. The answer
        // itself, such as the veto of a tab change, has to go through DWLP_MSGRESULT.
        SetWindowLongPtrA(h, DWLP_MSGRESULT, r);
        return handled;
    }
    // WM_NCDESTROY is the last message a window gets, so the object stays bound until then.
    if (msg == WM_NCDESTROY)
        sheet->Detach();
    return FALSE;
}

} // namespace

// ---- pages ----
BOOL CPropertyPage::OnSetActive() {
    // From the second activation on, the controls are refreshed from the members.
    if (++m_nActivations > 1)
        UpdateData(FALSE);
    return TRUE;
}
// Moves the control contents into the members. If UpdateData fails, for instance on validation,
// the FALSE becomes a nonzero notification result and the sheet stays on this page.
BOOL CPropertyPage::OnKillActive() {
    return UpdateData(TRUE);
}
// Reports success whatever OnOK does. A FALSE from here would turn into PSNRET_INVALID and stop
// ApplyAll at this page.
BOOL CPropertyPage::OnApply() {
    OnOK();
    return TRUE;
}
void CPropertyPage::OnReset() {
    OnCancel();
}
// Has an effect only while the sheet has a window; a call made earlier is dropped and not
// remembered.
void CPropertyPage::SetModified(BOOL changed) {
    if (m_pSheet && m_pSheet->m_hWnd)
        qp::EnableWindow(qp::GetDlgItem(m_pSheet->m_hWnd, CPropertySheet::IdApply), changed);
}

// The base class gets the notification first, so a handler found there replaces the default
// treatment below.
BOOL CPropertyPage::OnNotify(WPARAM w, LPARAM l, LRESULT* result) {
    if (CWnd::OnNotify(w, l, result))
        return TRUE;
    auto* nm = reinterpret_cast<const NMHDR*>(l);
    if (!nm)
        return FALSE;
    // The handlers return TRUE for success, while several notifications use nonzero for refusal,
    // hence the inverted results. OnKillActive returning FALSE, for example, gives TRUE, which
    // SetActivePage reads as "stay here".
    switch (nm->code) {
    case PSN_SETACTIVE:
        *result = OnSetActive() ? 0 : -1;
        return TRUE;
    case PSN_KILLACTIVE:
        *result = OnKillActive() ? FALSE : TRUE;
        return TRUE;
    case PSN_APPLY:
        *result = OnApply() ? PSNRET_NOERROR : PSNRET_INVALID;
        return TRUE;
    case PSN_RESET:
        OnReset();
        *result = 0;
        return TRUE;
    case PSN_QUERYCANCEL:
        *result = OnQueryCancel() ? FALSE : TRUE;
        return TRUE;
    default:
        return FALSE;
    }
}

// ---- the sheet ----
CPropertySheet::CPropertySheet(const std::string& caption, CWnd* parent, UINT startPage)
    : m_strCaption(caption), m_pParentWnd(parent), m_nStartPage(startPage) {}

CPropertySheet::~CPropertySheet() = default;

// Stores the bare pointer: the caller keeps ownership, and the page must outlive its use by the
// sheet. m_Pages and m_Created grow together because both are read with the same index. Tabs are
// inserted in OnInitDialog, so a page added later gets none.
void CPropertySheet::AddPage(CPropertyPage* page) {
    page->m_pSheet = this;
    m_Pages.push_back(page);
    m_Created.push_back(false);
}

HWND CPropertySheet::GetTabControl() const {
    return qp::GetDlgItem(m_hWnd, IdTab);
}

// Creates the page window hidden and moves it into the tab's display area. On failure the
// m_Created flag stays false, so the next activation tries again.
bool CPropertySheet::CreatePage(int index) {
    CPropertyPage* page = m_Pages[static_cast<std::size_t>(index)];
    ui::detail::DlgTemplate t;
    if (!ui::detail::LoadDialogTemplate(page->m_hResources, page->m_nIDTemplate, t))
        return false;
    // A page template may describe a free-standing dialog. Its caption and popup styles must go
    // before it can be a child, and without WS_VISIBLE it stays hidden until it is activated.
    // DS_CONTROL lets the Tab key move between the page's controls and the sheet's buttons.
    t.style = (t.style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE)) | WS_CHILD |
              DS_CONTROL;
    t.x = t.y = 0;
    HWND h = ui::detail::CreateFromTemplate(page->m_hResources, page->m_nIDTemplate, t, m_hWnd,
                                            &CDialog::DialogProc, reinterpret_cast<LPARAM>(page), false);
    if (!h)
        return false;
    RECT tab{};
    GetWindowRect(GetTabControl(), &tab);
    POINT o{tab.left, tab.top};
    ScreenToClient(m_hWnd, &o);
    // The page is a child of the sheet, so the tab's screen rectangle is first converted to the
    // sheet's client coordinates. TCM_ADJUSTRECT with FALSE then shrinks it to the area below the
    // tab row.
    RECT display{o.x, o.y, o.x + (tab.right - tab.left), o.y + (tab.bottom - tab.top)};
    SendMessageA(GetTabControl(), TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
    RECT pr{};
    GetWindowRect(h, &pr);
    // Only the position comes from the display area; the page keeps the size its own template gave
    // it.
    SetWindowPos(h, 0, display.left, display.top, pr.right - pr.left, pr.bottom - pr.top, SWP_NOZORDER);
    m_Created[static_cast<std::size_t>(index)] = true;
    return true;
}

// The old page is asked first and the new one created second, and only then is anything hidden. If
// either step fails, the old page is still active and visible.
BOOL CPropertySheet::SetActivePage(int index) {
    if (index < 0 || index >= GetPageCount())
        return FALSE; // an index without a page does nothing
    if (index == m_nActive)
        return TRUE;
    // Without a window the call just chooses the page that OnInitDialog will open.
    if (!m_hWnd) {
        m_nStartPage = static_cast<UINT>(index);
        return TRUE;
    }
    if (CPropertyPage* old = GetActivePage()) {
        if (SendPageNotify(old->m_hWnd, PSN_KILLACTIVE))
            return FALSE; // TRUE keeps the page
    }
    if (!m_Created[static_cast<std::size_t>(index)] && !CreatePage(index))
        return FALSE;
    if (CPropertyPage* old = GetActivePage())
        qp::ShowWindow(old->m_hWnd, SW_HIDE);
    m_nActive = index;
    CPropertyPage* page = GetActivePage();
    qp::ShowWindow(page->m_hWnd, SW_SHOW);
    SendPageNotify(page->m_hWnd, PSN_SETACTIVE);
    // m_nActive already holds the new index, so a TCN_SELCHANGE for this tab would find nothing
    // left to switch.
    SendMessageA(GetTabControl(), TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
    return TRUE;
}

BOOL CPropertySheet::OnInitDialog() {
    HWND tab = GetTabControl();
    for (CPropertyPage* p : m_Pages) {
        ui::detail::DlgTemplate t;
        // A tab is inserted even if the template does not load, because skipping one would shift
        // the later tabs against their pages.
        ui::detail::LoadDialogTemplate(p->m_hResources, p->m_nIDTemplate, t);
        // Template texts are UTF-8; the tab holds Windows-1252 bytes like every window text.
        std::string caption = wnd::FromUtf8(t.caption);
        TCITEMA item{TCIF_TEXT, 0, 0, caption.data(), 0, -1, 0};
        SendMessageA(tab, TCM_INSERTITEMA, SendMessageA(tab, TCM_GETITEMCOUNT, 0, 0),
                     reinterpret_cast<LPARAM>(&item));
    }
    // Has to come before the start page is activated, so that a page calling SetModified(TRUE)
    // while it starts up leaves the button enabled.
    qp::EnableWindow(qp::GetDlgItem(m_hWnd, IdApply), FALSE);
    // The start page exists before a derived OnInitDialog runs.
    int start =
        static_cast<int>(std::min<UINT>(m_nStartPage, static_cast<UINT>(std::max(0, GetPageCount() - 1))));
    m_nActive = -1;
    // The start index is clamped to the last page: 7 with three pages becomes 2. With no pages it
    // is 0, which SetActivePage rejects.
    SetActivePage(start);
    return TRUE;
}

// The active page moves its controls into members before any page applies; if it refuses, nothing
// has been applied.
bool CPropertySheet::ApplyAll() {
    if (CPropertyPage* active = GetActivePage())
        if (SendPageNotify(active->m_hWnd, PSN_KILLACTIVE))
            return false;
    for (int i = 0; i < GetPageCount(); ++i) {
        if (!m_Created[static_cast<std::size_t>(i)])
            continue; // only created pages apply
        // Pages with a lower index have already applied when one reports PSNRET_INVALID, and they
        // are not rolled back. The failing page is brought to the front for the user to correct.
        if (SendPageNotify(GetPage(i)->m_hWnd, PSN_APPLY) == PSNRET_INVALID) {
            SetActivePage(i);
            return false;
        }
    }
    return true;
}

// A refusal in ApplyAll leaves the sheet open with m_nResult unchanged.
void CPropertySheet::PressOk() {
    if (!ApplyAll())
        return;
    m_nResult = IDOK;
    qp::EndDialog(m_hWnd, IDOK);
}

// The button goes grey after a successful apply and stays so until a page calls SetModified(TRUE).
void CPropertySheet::PressApply() {
    if (ApplyAll())
        qp::EnableWindow(qp::GetDlgItem(m_hWnd, IdApply), FALSE);
}

// Only the active page can refuse. The reset goes out before EndDialog, while the page windows
// still exist.
void CPropertySheet::PressCancel() {
    if (CPropertyPage* active = GetActivePage())
        if (SendPageNotify(active->m_hWnd, PSN_QUERYCANCEL))
            return;
    for (int i = 0; i < GetPageCount(); ++i)
        if (m_Created[static_cast<std::size_t>(i)])
            SendPageNotify(GetPage(i)->m_hWnd, PSN_RESET);
    m_nResult = IDCANCEL;
    qp::EndDialog(m_hWnd, IDCANCEL);
}

BOOL CPropertySheet::OnCommand(WPARAM w, LPARAM l) {
    if (CWnd::OnCommand(w, l))
        return TRUE;
    // BN_CLICKED is 0, so the IDOK and IDCANCEL commands that Enter and Escape produce pass this
    // test too.
    if (QP_HIWORD(w) != BN_CLICKED)
        return FALSE;
    switch (QP_LOWORD(w)) {
    case IDOK:
        PressOk();
        return TRUE;
    case IDCANCEL:
        PressCancel();
        return TRUE;
    case IdApply:
        PressApply();
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL CPropertySheet::OnNotify(WPARAM w, LPARAM l, LRESULT* result) {
    auto* nm = reinterpret_cast<const NMHDR*>(l);
    if (nm && nm->idFrom == static_cast<UINT_PTR>(IdTab)) {
        // A click on a tab arrives in two steps. This first one comes while the old tab is still
        // selected, and a TRUE result stops the change.
        if (nm->code == TCN_SELCHANGING) {
            CPropertyPage* active = GetActivePage();
            *result = active && SendPageNotify(active->m_hWnd, PSN_KILLACTIVE) ? TRUE : FALSE;
            m_bDone = *result == FALSE; // the kill-active already ran; the switch must not repeat it
            return TRUE;
        }
        // The control has already moved its selection here, and the old page agreed in the first
        // step. Calling SetActivePage instead would send PSN_KILLACTIVE a second time.
        if (nm->code == TCN_SELCHANGE) {
            int index = static_cast<int>(SendMessageA(GetTabControl(), TCM_GETCURSEL, 0, 0));
            int old = m_nActive;
            if (index != old && index >= 0) {
                if (!m_Created[static_cast<std::size_t>(index)])
                    CreatePage(index);
                if (CPropertyPage* op = GetActivePage())
                    qp::ShowWindow(op->m_hWnd, SW_HIDE);
                m_nActive = index;
                qp::ShowWindow(GetActivePage()->m_hWnd, SW_SHOW);
                SendPageNotify(GetActivePage()->m_hWnd, PSN_SETACTIVE);
            }
            return TRUE;
        }
    }
    return CWnd::OnNotify(w, l, result);
}

// Returns the value given to EndDialog. Pages whose template cannot be loaded do not count towards
// the size.
INT_PTR CPropertySheet::DoModal() {
    // The sheet's template: the tab control sized to the largest page, the buttons below it.
    int cx = 0, cy = 0;
    for (CPropertyPage* p : m_Pages) {
        ui::detail::DlgTemplate t;
        if (ui::detail::LoadDialogTemplate(p->m_hResources, p->m_nIDTemplate, t)) {
            cx = std::max<int>(cx, t.cx);
            cy = std::max<int>(cy, t.cy);
        }
    }
    ui::detail::DlgTemplate s;
    s.caption = m_strCaption;
    s.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
    // Tab display area: 2 px frames plus the 21 px tab row, in dialog units (6 x 13 base).
    short tabW = static_cast<short>(cx + 4), tabH = static_cast<short>(cy + 18);
    // For a largest page of 200 x 100 the tab is 204 x 118 and the sheet 212 x 148. The buttons
    // then start at y = 128 and end at 142, which leaves a margin of 6.
    s.cx = static_cast<short>(tabW + 8);
    s.cy = static_cast<short>(tabH + 4 + 6 + 14 + 6);
    // Writes a control line and parses it, so these controls get the same classes and base styles
    // as scripted ones; Cancel becomes: button 2 104 128 50 14 tabstop "Cancel". The text is not
    // escaped, so it must hold no quote or backslash.
    auto ctl = [](const char* kind, int id, int x, int y, int w, int h, const char* text, DWORD extra) {
        ui::detail::CtlTemplate c;
        std::string error;
        ui::detail::ParseControlLine(std::string(kind) + " " + std::to_string(id) + " " + std::to_string(x) +
                                         " " + std::to_string(y) + " " + std::to_string(w) + " " +
                                         std::to_string(h) + " tabstop" +
                                         (text ? std::string(" \"") + text + "\"" : std::string()),
                                     c, error);
        c.style |= extra;
        return c;
    };
    s.controls.push_back(ctl("tab", IdTab, 4, 4, tabW, tabH, nullptr, 0));
    int by = 4 + tabH + 6, right = s.cx - 4;
    // The buttons are aligned to the right edge with gaps of 4: with right = 208 they start at 50,
    // 104 and 158.
    s.controls.push_back(ctl("defbutton", IDOK, right - 3 * 50 - 2 * 4, by, 50, 14, "OK", 0));
    s.controls.push_back(ctl("button", IDCANCEL, right - 2 * 50 - 4, by, 50, 14, "Cancel", 0));
    s.controls.push_back(ctl("button", IdApply, right - 50, by, 50, 14, "&Apply", 0));
    // Clears what an earlier run left behind; a stale m_Created flag would make SetActivePage show
    // a page whose window is gone.
    m_nActive = -1;
    std::fill(m_Created.begin(), m_Created.end(), false);
    INT_PTR r = ui::detail::RunModal(AfxGetResourceHandle(), 0, s, m_pParentWnd ? m_pParentWnd->m_hWnd : 0,
                                     &SheetProc, reinterpret_cast<LPARAM>(this));
    // The window no longer exists, and a zero handle makes SetModified and SetActivePage treat the
    // sheet as closed.
    m_hWnd = 0;
    return r;
}

} // namespace qp::mfc
