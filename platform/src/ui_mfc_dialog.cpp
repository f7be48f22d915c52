// The framework's dialog: CDialog over the dialog manager, with the framework's initialisation
// (the DLGINIT items, then the members through data exchange), OK and Cancel, and modal and
// modeless creation from the template of its resource handle.
//
// Design: a dialog procedure says "handled" by its return value, a window procedure does not;
// so WindowProc records in a thread-local whether the map handled the message, and
// DialogProc turns that into the dialog protocol (DWLP_MSGRESULT for the result). A modeless
// dialog is created on the UI thread, since creation is a blocking UI request.
#include "ui_mfc_internal.h"

#include "qp/resource.h"

namespace qp::mfc {
namespace {

// DLGINIT records name the 16-bit add-string messages (WM_USER + 3 and WM_USER + 1).
constexpr WORD kDlgInitComboAdd = 0x0403;
constexpr WORD kDlgInitListAdd = 0x0401;

// Whether the message map handled the message WindowProc last dispatched on this thread.
thread_local bool t_LastHandled = false;

} // namespace

CDialog::~CDialog() {
    if (m_hWnd && !m_bModal)
        qp::DestroyWindow(m_hWnd);
}

const MessageMap& CDialog::StaticMessageMap() {
    static const MessageMap map(&CWnd::StaticMessageMap(), {});
    return map;
}

INT_PTR CDialog::DialogProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CDialog*>(l);
        if (!self)
            return TRUE;
        self->Attach(h);
        return self->OnInitDialog();
    }
    CWnd* cw = FromHandlePermanent(h);
    auto* self = dynamic_cast<CDialog*>(cw);
    if (!self)
        return FALSE;
    t_LastHandled = false;
    LRESULT r = self->WindowProc(msg, w, l);
    bool handled = t_LastHandled;
    if (handled && msg != WM_COMMAND)
        SetWindowLongPtrA(h, DWLP_MSGRESULT, r);
    if (msg == WM_NCDESTROY)
        self->Detach();
    return handled ? TRUE : FALSE;
}

LRESULT CDialog::WindowProc(UINT msg, WPARAM w, LPARAM l) {
    LRESULT r = 0;
    if (msg == WM_COMMAND) {
        t_LastHandled = OnCommand(w, l) != 0;
        return 0;
    }
    if (msg == WM_NOTIFY) {
        t_LastHandled = OnNotify(w, l, &r) != 0;
        return r;
    }
    if (Dispatch(msg, w, l, &r)) {
        t_LastHandled = true;
        return r;
    }
    t_LastHandled = false;
    return 0;
}

LRESULT CDialog::DefWindowProc(UINT msg, WPARAM w, LPARAM l) {
    return DefDlgProcA(m_hWnd, msg, w, l);
}

BOOL CDialog::OnCommand(WPARAM w, LPARAM l) {
    if (CWnd::OnCommand(w, l))
        return TRUE;
    if (QP_HIWORD(w) != BN_CLICKED)
        return FALSE;
    if (QP_LOWORD(w) == IDOK) {
        OnOK();
        return TRUE;
    }
    if (QP_LOWORD(w) == IDCANCEL) {
        OnCancel();
        return TRUE;
    }
    return FALSE;
}

BOOL CDialog::OnInitDialog() {
    ExecuteDlgInit(m_nIDTemplate);
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::EndDialog(int result) {
    qp::EndDialog(m_hWnd, result);
}

BOOL CDialog::UpdateData(BOOL save) {
    CDataExchange dx(this, save);
    DoDataExchange(&dx);
    return dx.m_bFailed ? FALSE : TRUE;
}

void CDialog::NextDlgCtrl() const {
    HWND next = GetNextDlgTabItem(m_hWnd, GetFocus(), FALSE);
    if (next)
        SetFocus(next);
}

BOOL CDialog::ExecuteDlgInit(UINT templateId) {
    HRSRC r = FindResourceA(m_hResources, MAKEINTRESOURCEA(templateId), MAKEINTRESOURCEA(RT_DLGINIT));
    if (!r)
        return TRUE;
    const auto* p = static_cast<const std::uint8_t*>(LockResource(LoadResource(m_hResources, r)));
    DWORD size = SizeofResource(m_hResources, r);
    DWORD at = 0;
    while (at + 2 <= size) {
        WORD id = static_cast<WORD>(p[at] | (p[at + 1] << 8));
        if (id == 0 || at + 8 > size)
            break;
        WORD msg = static_cast<WORD>(p[at + 2] | (p[at + 3] << 8));
        DWORD len = p[at + 4] | (p[at + 5] << 8) | (p[at + 6] << 16) | (static_cast<DWORD>(p[at + 7]) << 24);
        at += 8;
        if (at + len > size)
            break;
        std::string text =
            wnd::FromUtf8(std::string_view(reinterpret_cast<const char*>(p + at), len ? len - 1 : 0));
        at += len;
        // The framework's records name the 16-bit messages; they map onto the add-string calls.
        UINT real = msg == kDlgInitComboAdd ? CB_ADDSTRING : msg == kDlgInitListAdd ? LB_ADDSTRING : msg;
        SendDlgItemMessageA(m_hWnd, id, real, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    return TRUE;
}

INT_PTR CDialog::DoModal() {
    ui::detail::DlgTemplate t;
    // A resource handle without the template (a language library lacking it) leaves the
    // template to the module that made the dialog.
    HMODULE source = m_hResources;
    if (!ui::detail::LoadDialogTemplate(source, m_nIDTemplate, t)) {
        source = m_hOwnModule;
        if (!ui::detail::LoadDialogTemplate(source, m_nIDTemplate, t))
            return -1;
    }
    m_bModal = true;
    INT_PTR r = ui::detail::RunModal(source, m_nIDTemplate, t, m_pParentWnd ? m_pParentWnd->m_hWnd : 0,
                                     &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
    m_hWnd = 0;
    return r;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
    m_nIDTemplate = templateId;
    m_pParentWnd = parent;
    ui::detail::DlgTemplate t;
    if (!ui::detail::LoadDialogTemplate(m_hResources, templateId, t))
        return FALSE;
    m_bModal = false;
    HWND h = 0;
    ui::RunOnUi([&] {
        h = ui::detail::CreateFromTemplate(m_hResources, templateId, t, parent ? parent->m_hWnd : 0,
                                           &CDialog::DialogProc, reinterpret_cast<LPARAM>(this), false);
    });
    return h ? TRUE : FALSE;
}

} // namespace qp::mfc
