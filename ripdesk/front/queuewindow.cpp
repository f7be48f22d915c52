// Queue window (see queuewindow.h).
#include "queuewindow.h"

#include "configurejob.h"
#include "consoleresources.h"
#include "ripstatus.h"
#include "settings.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace ripdesk {

namespace {

// Shows the job queue in a list view that is rebuilt whole, under the queue lock, at every
// refresh. OnInitDialog publishes the window in g_QueueWindow, binds to the console's queue or one
// of its own, and installs hooks through which the queue asks for a refresh, the selection or the
// job editor. A row's index is its entry's position in the queue, which is how a selected row
// finds its job. Closing stores the column widths and clears the pointer; the destructor takes the
// hooks back.
std::atomic<CQueueDialog*> g_QueueWindow{nullptr};

constexpr const char* kMainTitle = "Quintrel 2000";

} // namespace

CQueueDialog* QueueWindow() {
    return g_QueueWindow.load();
}

CQueueDialog::CQueueDialog(std::function<void()> insertKey)
    : CDialog(kTemplate, nullptr, DialogResources(kTemplate)), m_InsertKey(std::move(insertKey)) {}

// The exchange clears the global pointer only if it still names this window, so a newer one is
// left alone. The hooks hold this object's address and must go before it does; an own queue is
// shut down after that, while m_Own still keeps it alive.
CQueueDialog::~CQueueDialog() {
    CQueueDialog* self = this;
    g_QueueWindow.compare_exchange_strong(self, nullptr);
    if (m_Queue)
        m_Queue->SetHooks({});
    if (m_Own)
        ShutDownJobQueue();
}

bool CQueueDialog::Create(qp::mfc::CWnd* parent) {
    m_pParentWnd = parent;
    return CDialog::Create(kTemplate, parent) != 0;
}

// The widths are texts under consecutive string numbers, one per column. A text that does not
// start with a number gives 0.
std::array<int, CQueueDialog::kColumns> CQueueDialog::DefaultWidths() {
    std::array<int, kColumns> widths{};
    for (int i = 0; i < kColumns; ++i)
        widths[static_cast<std::size_t>(i)] =
            std::atoi(ConsoleText(kStrQueueColumnWidth + uint32_t(i)).c_str());
    return widths;
}

std::array<int, CQueueDialog::kColumns> CQueueDialog::StartWidths() {
    std::array<int, kColumns> widths = DefaultWidths();
    const ConsoleSettings& s = Settings();
    if (s.initialized)
        for (int i = 0; i < kColumns; ++i)
            if (s.queueColumns[i].width > 0)
                widths[static_cast<std::size_t>(i)] = s.queueColumns[i].width;
    return widths;
}

std::array<std::string, CQueueDialog::kColumns> CQueueDialog::RowTexts(const QueueEntry& e) {
    return {e.title, e.statusText, e.owner, e.sizeText, e.submittedText};
}

qp::BOOL CQueueDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    g_QueueWindow = this;

    QueueViewHooks hooks;
    hooks.refresh = [this] { RefreshQueueList(); };
    hooks.isSelected = [this](std::size_t row) { return IsRowSelected(row); };
    hooks.editJob = [](QueueEntry& entry) { return EditJobSettings(entry); };
    m_Queue = GlobalQueue();
    if (!m_Queue) {
        m_Own = std::make_unique<JobQueue>();
        StartJobQueue(*m_Own);
        m_Queue = m_Own.get();
    }
    // The hooks go in only once m_Queue is settled, whether it is shared or just started here.
    m_Queue->SetHooks(std::move(hooks));
    m_Images.AttachTo(qp::GetDlgItem(m_hWnd, kList));

    const auto widths = StartWidths();
    for (int i = 0; i < kColumns; ++i) {
        qp::LVCOLUMNA column{};
        column.mask = qp::LVCF_FMT | qp::LVCF_WIDTH | qp::LVCF_TEXT | qp::LVCF_SUBITEM;
        column.fmt = 0; // left-aligned
        column.cx = widths[static_cast<std::size_t>(i)];
        std::string title = ConsoleText(kStrQueueColumnTitle + uint32_t(i));
        column.pszText = title.data();
        column.iSubItem = i;
        send(kList, qp::LVM_INSERTCOLUMNA, static_cast<qp::WPARAM>(i), reinterpret_cast<qp::LPARAM>(&column));
    }
    // This first fill picks up jobs that were queued before the hooks were set. It has to follow
    // the column loop, since the cells of columns 1 to 4 need their columns to exist.
    RefreshQueueList();
    return qp::FALSE;
}

void CQueueDialog::RefreshQueueList() {
    if (!m_hWnd || !m_Queue)
        return;
    // Only list-view messages: they never wait for the UI thread, so holding the queue lock
    // here cannot deadlock with a UI thread that waits for it.
    std::lock_guard lock(m_Queue->Lock());
    // Emptying the list also drops its selection, so a refresh leaves no row selected.
    send(kList, qp::LVM_DELETEALLITEMS);
    int row = 0;
    for (const QueueEntryPtr& entry : m_Queue->Entries()) {
        // A job that did not print keeps its own status text; only the others follow their state.
        if (!JobFailed(*entry))
            std::snprintf(entry->statusText, sizeof entry->statusText, "%s",
                          QueueStateText(entry->state).c_str());
        else if (!entry->outcome.empty())
            std::snprintf(entry->statusText, sizeof entry->statusText, "%s", entry->outcome.c_str());
        // The list gets pointers into these strings, so they must live until the row's last
        // message has returned.
        auto texts = RowTexts(*entry);
        qp::LVITEMA item{};
        item.mask = qp::LVIF_TEXT | qp::LVIF_IMAGE;
        item.iItem = row;
        item.pszText = texts[0].data();
        item.iImage = 0;
        send(kList, qp::LVM_INSERTITEMA, 0, reinterpret_cast<qp::LPARAM>(&item));
        // Inserting an item sets column 0 only; the other columns are filled one by one
        // afterwards.
        for (int sub = 1; sub < kColumns; ++sub) {
            qp::LVITEMA cell{};
            cell.mask = qp::LVIF_TEXT;
            cell.iItem = row;
            cell.iSubItem = sub;
            cell.pszText = texts[static_cast<std::size_t>(sub)].data();
            send(kList, qp::LVM_SETITEMTEXTA, static_cast<qp::WPARAM>(row),
                 reinterpret_cast<qp::LPARAM>(&cell));
        }
        ++row;
    }
}

// Reads the selection live from the list instead of keeping a copy. Without a window, nothing
// counts as selected.
bool CQueueDialog::IsRowSelected(std::size_t row) const {
    if (!m_hWnd)
        return false;
    return (send(kList, qp::LVM_GETITEMSTATE, row, qp::LVIS_SELECTED) & qp::LVIS_SELECTED) != 0;
}

void CQueueDialog::OnDeleteKey() {
    // With nothing selected the question is not asked at all. No and Cancel both leave the queue
    // as it is.
    if (m_Queue->CountSelectedJobs() < 1)
        return;
    const int answer = qp::ui::ShowMessageBox(m_hWnd, ConsoleText(kStrDeleteSelected).c_str(), kMainTitle,
                                              qp::MB_YESNOCANCEL | qp::MB_ICONQUESTION);
    if (answer == qp::IDYES)
        m_Queue->DeleteSelectedJobs();
}

void CQueueDialog::OnInsertKey() {
    if (m_InsertKey)
        m_InsertKey();
}

void CQueueDialog::OnDoubleClick() {
    // Job settings open only while the RIP is idle; at other times the double click is ignored.
    if (CurrentRipState() == kRipIdle)
        m_Queue->EditSelectedJob();
}

void CQueueDialog::OnListKeyDown(qp::NMHDR* header, qp::LRESULT* result) {
    // The cast holds because LVN_KEYDOWN delivers an NMLVKEYDOWN, whose first member is the NMHDR.
    const auto* key = reinterpret_cast<const qp::NMLVKEYDOWN*>(header);
    if (key->wVKey == qp::VK_DELETE)
        OnDeleteKey();
    else if (key->wVKey == qp::VK_INSERT)
        OnInsertKey();
    *result = 0;
}

void CQueueDialog::OnListDoubleClick(qp::NMHDR*, qp::LRESULT* result) {
    OnDoubleClick();
    *result = 0;
}

void CQueueDialog::StoreColumnWidths() {
    ConsoleSettings& s = Settings();
    std::lock_guard lock(SettingsLock());
    for (int i = 0; i < kColumns; ++i) {
        s.queueColumns[i].mask = qp::LVCF_WIDTH;
        s.queueColumns[i].width =
            static_cast<int32_t>(send(kList, qp::LVM_GETCOLUMNWIDTH, static_cast<qp::WPARAM>(i)));
    }
}

qp::LRESULT CQueueDialog::OnDestroy(qp::WPARAM, qp::LPARAM) {
    // A parent gets WM_DESTROY before its children are destroyed, so the list can still report its
    // widths here. In the destructor it would be too late.
    StoreColumnWidths();
    CQueueDialog* self = this;
    g_QueueWindow.compare_exchange_strong(self, nullptr);
    return 0;
}

const qp::mfc::MessageMap& CQueueDialog::GetMessageMap() const {
    using namespace qp::mfc;
    using D = CQueueDialog;
    static const auto map = MessageMap::Of<D, CDialog>({
        qp::mfc::OnNotify(qp::LVN_KEYDOWN, kList, &D::OnListKeyDown),
        qp::mfc::OnNotify(qp::NM_DBLCLK, kList, &D::OnListDoubleClick),
        OnMessage(qp::WM_DESTROY, &D::OnDestroy),
    });
    return map;
}

} // namespace ripdesk
