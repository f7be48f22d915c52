// The console's own windows; see consoleboxes.h.
#include "consoleboxes.h"

#include "MessageDialog.h"
#include "ripengine.h"
#include "settings.h"

#include "qp/resource.h"
#include "qp/trace.h"

#include <memory>
#include <mutex>

namespace ripdesk {

namespace {

constexpr const char* kTemplates = R"(
DIALOG 137
  STYLE   child visible
  FONT    8 "MS Sans Serif"
  SIZE    400 50
  label      -1    4   2  40   8                  "Progress:"
  progress 1001   48   2 290   8
  button   1007  344   1  50  12  tabstop         "Cancel"
  label      -1    4  14 100   8                  "Current Process"
  listview 1011    4  24 392  24  border
END
DIALOG 141
  STYLE   child visible
  FONT    8 "MS Sans Serif"
  SIZE    400 100
  label      -1    4   2 100   8                  "Status Messages:"
  edit     1010    4  12 392  84  multiline readonly vscroll
END
DIALOG 142
  CAPTION "Quintrel 2000"
  STYLE   popup caption
  FONT    8 "MS Sans Serif"
  SIZE    180 64
  icon     1068    4   4  20  20
  edit     1015   30   4 146  12  readonly
  edit     1016   30  18 146  12  readonly
  progress 1012    4  34 172   8
  button   1045   30  46  60  14  tabstop         "Cancel"
  button   1046  100  46  70  14  tabstop         "Main Window"
END
)";

qp::HMODULE BoxTemplates() {
    static qp::HMODULE module = [] {
        std::vector<std::uint8_t> blob;
        std::string error;
        if (!qp::rsrc::CompileScript(kTemplates, "", blob, error)) {
            qp::OutputDebugStringA(("console box templates: " + error + "\n").c_str());
            return qp::HMODULE{};
        }
        return qp::rsrc::RegisterResourceBlob(std::move(blob), "RipDesk boxes");
    }();
    return module;
}

std::mutex g_BoxesLock;
std::unique_ptr<CRipStatus> g_Status;
std::unique_ptr<CProgressWindow> g_Progress;
std::unique_ptr<CMessageWindow> g_Messages;

} // namespace

CRipStatus::CRipStatus() : CDialog(kTemplate, nullptr, BoxTemplates()) {}

bool CRipStatus::Create(qp::mfc::CWnd* parent) {
    m_pParentWnd = parent;
    return CDialog::Create(kTemplate, parent) != 0;
}

qp::BOOL CRipStatus::OnInitDialog() {
    CDialog::OnInitDialog();
    send(kProgress, qp::PBM_SETRANGE, 0, qp::LPARAM(100) << 16);
    const ConsoleSettings& s = Settings();
    for (int i = 0; i < 6; ++i) {
        qp::LVCOLUMNA column{};
        column.mask = qp::LVCF_FMT | qp::LVCF_WIDTH | qp::LVCF_TEXT | qp::LVCF_SUBITEM;
        column.cx = (s.initialized && s.statusColumns[i].width > 0) ? s.statusColumns[i].width
                                                                    : kStatusColumnWidths[i];
        column.pszText = const_cast<char*>(kStatusColumnHeaders[i]);
        column.iSubItem = i;
        send(kList, qp::LVM_INSERTCOLUMNA, qp::WPARAM(i), reinterpret_cast<qp::LPARAM>(&column));
    }
    Show(CurrentStatusView());
    return qp::FALSE;
}

void CRipStatus::Show(const StatusView& view) {
    if (!m_hWnd)
        return;
    send(kProgress, qp::PBM_SETPOS, qp::WPARAM(view.progress));
    send(kList, qp::LVM_DELETEALLITEMS);
    std::string first = view.row.cells[0];
    qp::LVITEMA item{};
    item.mask = qp::LVIF_TEXT | qp::LVIF_IMAGE;
    item.pszText = first.data();
    send(kList, qp::LVM_INSERTITEMA, 0, reinterpret_cast<qp::LPARAM>(&item));
    for (int sub = 1; sub < 6; ++sub) {
        std::string text = view.row.cells[std::size_t(sub)];
        qp::LVITEMA cell{};
        cell.mask = qp::LVIF_TEXT;
        cell.iSubItem = sub;
        cell.pszText = text.data();
        send(kList, qp::LVM_SETITEMTEXTA, 0, reinterpret_cast<qp::LPARAM>(&cell));
    }
}

std::string CRipStatus::Cell(int column) const {
    char text[260] = {};
    qp::LVITEMA cell{};
    cell.iSubItem = column;
    cell.pszText = text;
    cell.cchTextMax = sizeof text;
    send(kList, qp::LVM_GETITEMTEXTA, 0, reinterpret_cast<qp::LPARAM>(&cell));
    return text;
}

void CRipStatus::OnCancelJob() {
    CancelJob();
}

qp::LRESULT CRipStatus::OnDestroy(qp::WPARAM, qp::LPARAM) {
    std::lock_guard lock(SettingsLock());
    for (int i = 0; i < 6; ++i) {
        Settings().statusColumns[i].mask = qp::LVCF_WIDTH;
        Settings().statusColumns[i].width = int32_t(send(kList, qp::LVM_GETCOLUMNWIDTH, qp::WPARAM(i)));
    }
    return 0;
}

const qp::mfc::MessageMap& CRipStatus::GetMessageMap() const {
    using namespace qp::mfc;
    static const auto map = MessageMap::Of<CRipStatus, CDialog>({
        OnClicked(kCancel, &CRipStatus::OnCancelJob),
        OnMessage(qp::WM_DESTROY, &CRipStatus::OnDestroy),
    });
    return map;
}

CProgressWindow::CProgressWindow(qp::HWND mainWindow)
    : CDialog(kTemplate, nullptr, BoxTemplates()), m_Main(mainWindow) {}

bool CProgressWindow::Create(qp::mfc::CWnd* parent) {
    m_pParentWnd = parent;
    return CDialog::Create(kTemplate, parent) != 0;
}

qp::BOOL CProgressWindow::OnInitDialog() {
    CDialog::OnInitDialog();
    send(kProgress, qp::PBM_SETRANGE, 0, qp::LPARAM(100) << 16);
    // The lower-right corner of the screen, above the minimised windows' row.
    qp::RECT r{};
    qp::GetWindowRect(m_hWnd, &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    qp::SetWindowPos(m_hWnd, qp::HWND_TOP, qp::GetSystemMetrics(qp::SM_CXSCREEN) - width,
                     qp::GetSystemMetrics(qp::SM_CYSCREEN) - height - qp::GetSystemMetrics(qp::SM_CYMIN), 0,
                     0, qp::SWP_NOSIZE | qp::SWP_NOACTIVATE);
    ShowWindow(qp::SW_HIDE);
    return qp::FALSE;
}

void CProgressWindow::Show(const StatusView& view) {
    if (!m_hWnd)
        return;
    if (view.compactShown != m_Visible) {
        m_Visible = view.compactShown;
        if (m_Visible)
            SetWindowText(view.compactTitle);
        ShowWindow(m_Visible ? qp::SW_SHOWNOACTIVATE : qp::SW_HIDE);
    }
    setText(kDocument, view.compactDocument);
    setText(kState, view.compactState);
    send(kProgress, qp::PBM_SETPOS, qp::WPARAM(view.progress));
    m_Icon = view.compactIcon;
}

void CProgressWindow::OnCancelJob() {
    CancelJob();
}

void CProgressWindow::OnMainWindow() {
    HideCompactWindow();
    if (m_Main)
        qp::ShowWindow(m_Main, qp::SW_RESTORE);
}

qp::LRESULT CProgressWindow::OnPositionChanged(qp::WPARAM, qp::LPARAM) {
    // Back to the top of the window order, without moving, sizing or activating.
    qp::SetWindowPos(m_hWnd, qp::HWND_TOP, 0, 0, 0, 0, qp::SWP_NOMOVE | qp::SWP_NOSIZE | qp::SWP_NOACTIVATE);
    return 0;
}

const qp::mfc::MessageMap& CProgressWindow::GetMessageMap() const {
    using namespace qp::mfc;
    static const auto map = MessageMap::Of<CProgressWindow, CDialog>({
        OnClicked(kCancel, &CProgressWindow::OnCancelJob),
        OnClicked(kMainWindow, &CProgressWindow::OnMainWindow),
        OnMessage(qp::WM_WINDOWPOSCHANGED, &CProgressWindow::OnPositionChanged),
    });
    return map;
}

CMessageWindow::CMessageWindow() : CDialog(kTemplate, nullptr, BoxTemplates()) {}

bool CMessageWindow::Create(qp::mfc::CWnd* parent) {
    m_pParentWnd = parent;
    return CDialog::Create(kTemplate, parent) != 0;
}

qp::BOOL CMessageWindow::OnInitDialog() {
    CDialog::OnInitDialog();
    send(kText, qp::EM_SETLIMITTEXT, CMessageDialog::kTextLimit);
    Refresh();
    return qp::FALSE;
}

void CMessageWindow::Refresh() {
    if (!m_hWnd)
        return;
    CMessageDialog* box = GlobalMessageDialog();
    setText(kText, box ? box->Text() : std::string());
}

bool CreateConsoleBoxes(qp::mfc::CWnd* parent, qp::HWND mainWindow) {
    std::lock_guard lock(g_BoxesLock);
    g_Status = std::make_unique<CRipStatus>();
    g_Messages = std::make_unique<CMessageWindow>();
    g_Progress = std::make_unique<CProgressWindow>(mainWindow);
    bool ok = true;
    if (!g_Messages->Create(parent)) {
        qp::ui::ShowMessageBox(0, "Could not create Messages box", "DEBUG", qp::MB_OK);
        g_Messages.reset();
        ok = false;
    }
    if (!g_Status->Create(parent)) // not reported
        g_Status.reset();
    if (!g_Progress->Create(parent)) {
        qp::ui::ShowMessageBox(0, "Could not create Print Dialog box", "DEBUG", qp::MB_OK);
        g_Progress.reset();
    }
    if (g_Messages)
        if (CMessageDialog* box = GlobalMessageDialog())
            box->SetChanged([](const std::string&) {
                if (CMessageWindow* w = MessagesWindow())
                    w->Refresh();
            });
    StatusHooks hooks;
    hooks.mainMinimized = [mainWindow] { return mainWindow && qp::IsIconic(mainWindow); };
    hooks.mainTitle = [mainWindow] {
        char title[128] = {};
        qp::GetWindowTextA(mainWindow, title, sizeof title);
        return std::string(title);
    };
    hooks.changed = [](const StatusView& view) {
        if (CRipStatus* s = StatusBox())
            s->Show(view);
        if (CProgressWindow* p = ProgressWindow())
            p->Show(view);
    };
    SetStatusHooks(std::move(hooks));
    return ok;
}

void DestroyConsoleBoxes() {
    SetStatusHooks({});
    if (CMessageDialog* box = GlobalMessageDialog())
        box->SetChanged(nullptr);
    std::unique_ptr<CRipStatus> status;
    std::unique_ptr<CProgressWindow> progress;
    std::unique_ptr<CMessageWindow> messages;
    {
        std::lock_guard lock(g_BoxesLock);
        status = std::move(g_Status);
        progress = std::move(g_Progress);
        messages = std::move(g_Messages);
    }
    for (qp::mfc::CWnd* w :
         {static_cast<qp::mfc::CWnd*>(status.get()), static_cast<qp::mfc::CWnd*>(progress.get()),
          static_cast<qp::mfc::CWnd*>(messages.get())})
        if (w && w->m_hWnd)
            qp::DestroyWindow(w->m_hWnd);
}

CRipStatus* StatusBox() {
    std::lock_guard lock(g_BoxesLock);
    return g_Status.get();
}

CProgressWindow* ProgressWindow() {
    std::lock_guard lock(g_BoxesLock);
    return g_Progress.get();
}

CMessageWindow* MessagesWindow() {
    std::lock_guard lock(g_BoxesLock);
    return g_Messages.get();
}

} // namespace ripdesk
