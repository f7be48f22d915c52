// The console's frame window and its menu commands (see mainframe.h).
#include "mainframe.h"

#include "MessageDialog.h"
#include "aboutbox.h"
#include "configurejob.h"
#include "consoleresources.h"
#include "filescannerfs.h"
#include "filescannerhost.h"
#include "filescanners.h"
#include "filescannersdialog.h"
#include "jobqueue.h"
#include "queuewindow.h"
#include "ripengine.h"
#include "ripstatus.h"
#include "settings.h"

#include "qp/resource.h"
#include "qp/trace.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace ripdesk {

namespace {

// Turns menu commands, tool bar buttons and window messages into calls on the queue, status and
// settings modules or on the routines in FrameRoutes. A command comes through the message map to
// RunCommand, which tests its enable rule against the live queue and then calls its handler;
// OnUpdate applies the same rule to the menu items. Cut, Copy and Paste count the selection again
// under the queue lock, because it can change after that test, and they share the job held in
// m_Clipboard. Create publishes the frame in g_Frame once the window and both bars exist, and the
// destructor withdraws it.
std::atomic<CMainFrame*> g_Frame{nullptr};

// Titles the question boxes and answers the progress windows' title hook. The frame's own caption
// is the resource text of kIdrMainFrame, so changing one leaves the other as it was.
constexpr const char* kMainTitle = "Quintrel 2000";

// Every command the frame handles: menu 128's items, the tool bar's buttons and 32787.
constexpr qp::UINT kFrameCommands[] = {
    ID_FILE_PRINT_POSTSCRIPT,
    ID_FILE_LOG_SWITCH,
    ID_FILE_PURGE_QUEUE,
    ID_APP_EXIT,
    ID_EDIT_CUT,
    ID_EDIT_COPY,
    ID_EDIT_PASTE_BEFORE,
    ID_EDIT_PASTE_AFTER,
    ID_EDIT_DELETE,
    ID_VIEW_TOOLBAR,
    ID_VIEW_STATUS_BAR,
    ID_INPUTS_FOLDER_SCANNERS,
    ID_INPUTS_PM_SCANNERS,
    ID_CONFIG_GENERAL,
    ID_CONFIG_DOCUMENT,
    ID_APP_ABOUT,
    ID_FONT_MANAGER,
};

// The buttons of tool bar id in their order (0: a separator): the RT_TOOLBAR resource is a
// version word, the button width and height, the count and the command ids, all 16-bit.
std::vector<qp::UINT> ToolBarButtons(qp::HMODULE module, qp::UINT id) {
    qp::HRSRC found =
        qp::FindResourceA(module, qp::MAKEINTRESOURCEA(id), qp::MAKEINTRESOURCEA(qp::RT_TOOLBAR));
    const auto* data =
        found ? static_cast<const std::uint8_t*>(qp::LockResource(qp::LoadResource(module, found))) : nullptr;
    const std::size_t size = found ? qp::SizeofResource(module, found) : 0;
    constexpr std::size_t kHeader = 8;
    // A missing resource and one too short for its four header words both give an empty list;
    // word(6) below relies on those 8 bytes.
    if (!data || size < kHeader)
        return {};
    // Reads low byte first, one byte at a time, so the resource data needs no particular
    // alignment.
    auto word = [data](std::size_t at) { return qp::UINT(data[at] | (data[at + 1] << 8)); };
    // The stored count is capped by the bytes that follow the header, which keeps the loop inside
    // the resource. A 20-byte resource that claims 10 buttons yields (20 - 8) / 2 = 6.
    const std::size_t count = std::min<std::size_t>(word(6), (size - kHeader) / 2);
    std::vector<qp::UINT> buttons;
    for (std::size_t i = 0; i < count; ++i)
        buttons.push_back(word(kHeader + 2 * i));
    return buttons;
}

// Where the frame opens while no placement has been saved: room for the three boxes at
// their template widths, on the smallest screen the console is run on (1024 x 768).
constexpr qp::RECT kFirstStartRect = {40, 40, 720, 640};

// RIP states in which minimising the frame shows the compact progress window.
constexpr std::array<int32_t, 8> kCompactStates = {kRipInitializing, kRipStarting,    kRipProcessing,
                                                   kRipRendering,    kRipSendingToPM, kRipError,
                                                   kRipResetting,    kRipConfiguring};

} // namespace

CMainFrame* MainFrame() {
    return g_Frame.load();
}

// m_View takes its first-paint routine from the member m_Routes, because the parameter has already
// been moved from. This depends on m_Routes being declared before m_View in the class.
CMainFrame::CMainFrame(FrameRoutes routes) : m_Routes(std::move(routes)), m_View(m_Routes.firstPaint) {
    m_hResources = ConsoleResources();
}

// Clears the published pointer only if it still names this frame. A frame whose Create failed was
// never published, so its destruction leaves another frame's entry alone.
CMainFrame::~CMainFrame() {
    CMainFrame* self = this;
    g_Frame.compare_exchange_strong(self, nullptr);
}

// Builds the window first and then the bars inside it. Each failure returns before the frame is
// published and before the status hooks are set.
bool CMainFrame::Create() {
    qp::HMENU menu =
        qp::LoadMenuA(ResourceModuleFor(kIdrMainFrame, qp::RT_MENU), qp::MAKEINTRESOURCEA(kIdrMainFrame));
    qp::RECT rect = kFirstStartRect;
    {
        std::lock_guard lock(SettingsLock());
        const WindowPlacementImage& p = Settings().mainWindow;
        // The saved rectangle counts only when it was really stored and has a positive width and
        // height. With left and right both 100, for example, the first-start rectangle is used,
        // 680 wide and 600 high.
        if (Settings().initialized && p.normalRight > p.normalLeft && p.normalBottom > p.normalTop)
            rect = {p.normalLeft, p.normalTop, p.normalRight, p.normalBottom};
    }
    if (!CFrameWnd::Create(nullptr, ConsoleText(kIdrMainFrame).c_str(), qp::WS_OVERLAPPEDWINDOW, rect,
                           nullptr, menu))
        return false;
    m_View.AttachTo(m_hView);
    if (!CreateToolBar(ToolBarButtons(ResourceModuleFor(kIdrMainFrame, qp::RT_TOOLBAR), kIdrMainFrame))) {
        qp::OutputDebugStringA("Failed to create toolbar\n");
        return false;
    }
    if (!CreateStatusBar({-1})) {
        qp::OutputDebugStringA("Failed to create status bar\n");
        return false;
    }
    // Placed after the last failure return, so MainFrame() does not hand out a frame that lacks a
    // bar.
    g_Frame = this;
    // The progress windows ask whether the console is minimised (compact window rules).
    StatusHooks hooks;
    // The hook captures the window handle and not the frame object, so it can still be called
    // after the frame is gone; IsIconic answers 0 for a handle that is no longer a window.
    const qp::HWND window = m_hWnd;
    hooks.mainMinimized = [window] { return qp::IsIconic(window) != 0; };
    hooks.mainTitle = [] { return std::string(kMainTitle); };
    SetStatusHooks(std::move(hooks));
    return true;
}

// Works from the given view alone and touches no live state. An id without a case is always
// enabled. With an empty queue and a held clipboard job, Paste After is enabled, since it can
// append, but Paste Before is not, since it needs a row to go before.
bool CMainFrame::CommandEnabled(qp::UINT id, const QueueView& q) {
    switch (id) {
    case ID_EDIT_CUT:
    case ID_EDIT_COPY:
    case ID_EDIT_DELETE:
        return q.exists && q.selected > 0;
    case ID_CONFIG_DOCUMENT:
        return q.selected == 1;
    case ID_FILE_PURGE_QUEUE:
        return q.exists && q.count > 0;
    case ID_EDIT_PASTE_BEFORE:
        return q.clipboard && q.count > 0 && q.selected > 0;
    case ID_EDIT_PASTE_AFTER:
        return q.exists && q.clipboard;
    default:
        return true;
    }
}

// Takes the count and the selection under one lock, so both describe the same moment. Without a
// queue they stay 0, which disables the commands that need a selected row.
bool CMainFrame::IsCommandEnabled(qp::UINT id) const {
    QueueView view;
    if (JobQueue* queue = GlobalQueue()) {
        std::lock_guard lock(queue->Lock());
        view.exists = true;
        view.count = static_cast<int>(queue->Count());
        view.selected = queue->CountSelectedJobsUnlocked();
    }
    view.clipboard = m_Clipboard != nullptr;
    return CommandEnabled(id, view);
}

bool CMainFrame::RunCommand(qp::UINT id) {
    using Handler = void (CMainFrame::*)();
    // A new command needs a row here and an entry in kFrameCommands. Without the row RunCommand
    // returns false and nothing happens; without the entry the message map does not bring the
    // command here.
    static const std::pair<qp::UINT, Handler> table[] = {
        {ID_FILE_PRINT_POSTSCRIPT, &CMainFrame::OnPrintPostScriptFile},
        {ID_FILE_LOG_SWITCH, &CMainFrame::OnLogSwitch},
        {ID_FILE_PURGE_QUEUE, &CMainFrame::OnPurge},
        {ID_APP_EXIT, &CMainFrame::OnExit},
        {ID_EDIT_CUT, &CMainFrame::OnCut},
        {ID_EDIT_COPY, &CMainFrame::OnCopy},
        {ID_EDIT_PASTE_BEFORE, &CMainFrame::OnPasteBefore},
        {ID_EDIT_PASTE_AFTER, &CMainFrame::OnPasteAfter},
        {ID_EDIT_DELETE, &CMainFrame::OnDelete},
        {ID_VIEW_TOOLBAR, &CMainFrame::OnToggleToolbar},
        {ID_VIEW_STATUS_BAR, &CMainFrame::OnToggleStatusBar},
        {ID_INPUTS_FOLDER_SCANNERS, &CMainFrame::OnFolderScanners},
        {ID_INPUTS_PM_SCANNERS, &CMainFrame::OnPrintManagerScanners},
        {ID_CONFIG_GENERAL, &CMainFrame::OnGeneralSettings},
        {ID_CONFIG_DOCUMENT, &CMainFrame::OnConfigureDocument},
        {ID_APP_ABOUT, &CMainFrame::OnAbout},
        {ID_FONT_MANAGER, &CMainFrame::OnFontManager},
    };
    for (const auto& [command, handler] : table)
        if (command == id) {
            // Tested again here because the queue may have changed since the menu item was last
            // updated, and because callers can reach RunCommand without a menu. The queue lock is
            // free again when the handler starts.
            if (!IsCommandEnabled(id))
                return false;
            (this->*handler)();
            return true;
        }
    return false;
}

void CMainFrame::OnUpdate(qp::mfc::CCmdUI* ui) {
    ui->Enable(IsCommandEnabled(ui->m_nID));
    // The View menu marks the bars that are shown, as the framework's own bar commands do.
    if (ui->m_nID == ID_VIEW_TOOLBAR)
        ui->SetCheck(m_ToolbarShown);
    else if (ui->m_nID == ID_VIEW_STATUS_BAR)
        ui->SetCheck(m_StatusBarShown);
}

// Minimising brings up the compact progress window only while the interpreter is in one of
// kCompactStates; in other states the frame just goes to the task bar. A compact window that is
// already shown is left as it is.
void CMainFrame::OnSize(bool minimized) {
    if (!minimized) {
        // Restored, whether or not the window manager activates it too: the compact window goes.
        OnActivate();
        return;
    }
    if (CurrentStatusView().compactShown)
        return;
    const int32_t state = CurrentRipState();
    if (std::find(kCompactStates.begin(), kCompactStates.end(), state) != kCompactStates.end())
        SetStatus(kStatusReshow);
}

void CMainFrame::OnActivate() {
    if (CurrentStatusView().compactShown)
        HideCompactWindow();
}

// Closing is handed over whole: the frame does not destroy its window here. With no closeConsole
// routine, WM_CLOSE therefore has no effect.
void CMainFrame::OnClose() {
    if (m_Routes.closeConsole)
        m_Routes.closeConsole();
}

// The bars and the view are laid out before the compact window is dealt with, for minimising as
// well as for restoring.
qp::LRESULT CMainFrame::OnSizeMessage(qp::WPARAM kind, qp::LPARAM) {
    RecalcLayout();
    OnSize(kind == qp::SIZE_MINIMIZED);
    return 0;
}

qp::LRESULT CMainFrame::OnActivateMessage(qp::WPARAM, qp::LPARAM) {
    OnActivate();
    return 0;
}

qp::LRESULT CMainFrame::OnCloseMessage(qp::WPARAM, qp::LPARAM) {
    OnClose();
    return 0;
}

// Every path after the hold must reach the release at the end, so an early return must not be
// added between them. Both ends choose the same route, either the console's routine or HoldEngine.
void CMainFrame::OnPrintPostScriptFile() {
    // No job starts and no band renders while the dialog is open and the files are queued.
    if (m_Routes.holdEngineThreads)
        m_Routes.holdEngineThreads(true);
    else
        HoldEngine(true);
    // The framework's filter text becomes the form the common dialog reads, with embedded zero
    // bytes between its parts. The string must stay alive until the dialog returns, because ofn
    // keeps only a pointer to it.
    const std::string filter = qp::ui::ConvertMfcFilter(ConsoleText(kStrPostScriptFilter).c_str());
    // A zero first byte opens the dialog with no file name filled in. The dialog is told 499 of
    // the 500 bytes, so the last one remains a terminator.
    std::vector<char> file(500, '\0');
    std::string initial;
    {
        // The folder is copied out so that the settings lock is not held while the user has the
        // dialog open.
        std::lock_guard lock(SettingsLock());
        initial = Settings().lastInsert;
    }
    qp::OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m_hWnd;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<qp::DWORD>(file.size() - 1);
    ofn.lpstrInitialDir = initial.empty() ? nullptr : initial.c_str();
    ofn.lpstrDefExt = "PS";
    // The working folder never moves: the dialog hands back its folder in the path.
    ofn.Flags = qp::OFN_FILEMUSTEXIST | qp::OFN_NOCHANGEDIR;
    if (qp::GetOpenFileNameA(&ofn)) {
        const std::string path = file.data();
        const std::size_t cut = path.find_last_of("\\/");
        {
            std::lock_guard lock(SettingsLock());
            // Keeps the folder without its final separator: "C:\jobs\a.ps" is cut at index 7 and
            // stores "C:\jobs". At most 98 characters and the terminator are written; a longer
            // folder is shortened.
            std::snprintf(Settings().lastInsert, 99, "%s",
                          cut == std::string::npos ? "" : path.substr(0, cut).c_str());
        }
        QueueChosenFile(path);
    }
    if (m_Routes.holdEngineThreads)
        m_Routes.holdEngineThreads(false);
    else
        HoldEngine(false);
}

// QueueChosenFiles reports problems through the callback, which puts them in a box owned by this
// frame.
void CMainFrame::QueueChosenFile(std::string_view path) {
    QueueChosenFiles(path, [this](const char* text) {
        qp::ui::ShowMessageBox(m_hWnd, text, "ERROR", qp::MB_OK | qp::MB_SYSTEMMODAL);
    });
}

void CMainFrame::OnLogSwitch() {
    ToggleLogging();
}

void CMainFrame::OnPurge() {
    JobQueue* queue = GlobalQueue();
    if (!queue)
        return;
    // Only Yes empties the queue; No, Cancel and closing the box leave it alone. The lock is not
    // taken here, so jobs can still come and go while the question is open.
    if (qp::ui::ShowMessageBox(m_hWnd, ConsoleText(kStrPurgeQueue).c_str(), kMainTitle,
                               qp::MB_YESNOCANCEL | qp::MB_ICONQUESTION) == qp::IDYES)
        queue->PurgeQueue();
}

// Acts only on exactly one selected job. The lock is held from the count to the removal, so the
// job that was counted is the job that is cut.
void CMainFrame::OnCut() {
    JobQueue* queue = GlobalQueue();
    if (!queue)
        return;
    std::lock_guard lock(queue->Lock());
    if (queue->CountSelectedJobsUnlocked() != 1)
        return;
    QueueEntry* entry = queue->FirstSelectedJob();
    if (!entry)
        return;
    // The copy must be made before the cut, while the entry still exists. A Processing job gets
    // none, because its cut will be refused.
    auto copy = entry->state == kJobProcessing ? nullptr : std::make_unique<QueueEntry>(*entry);
    queue->CutSelectedJob(); // refuses a Processing job with its alert
    // The clipboard is replaced only once the entry has really left the queue, so a refused cut
    // keeps the job held before.
    if (copy && !queue->IsInQueue(entry))
        m_Clipboard = std::move(copy);
}

// Leaves the queue as it is, so a Processing job may be copied although it cannot be cut. With
// several rows selected nothing is copied and the clipboard keeps its job.
void CMainFrame::OnCopy() {
    JobQueue* queue = GlobalQueue();
    if (!queue)
        return;
    std::lock_guard lock(queue->Lock());
    if (queue->CountSelectedJobsUnlocked() != 1)
        return;
    if (QueueEntry* entry = queue->FirstSelectedJob())
        m_Clipboard = std::make_unique<QueueEntry>(*entry);
}

// Each paste inserts a fresh entry made from the clipboard job, which stays held and can be pasted
// again. The position is worked out under the same lock as the insertion, so the reference row
// cannot vanish in between.
void CMainFrame::Paste(bool before) {
    JobQueue* queue = GlobalQueue();
    if (!queue || !m_Clipboard)
        return;
    std::lock_guard lock(queue->Lock());
    const int selected = queue->CountSelectedJobsUnlocked();
    if (before && selected != 1)
        return;
    QueueEntryPtr entry = PasteCopy(*m_Clipboard);
    // The new entry is made before the queue is touched, so a failure leaves the queue unchanged.
    if (!entry) {
        AlertById(kStrOutOfMemory);
        return;
    }
    if (selected == 1) {
        QueueEntry* reference = queue->FirstSelectedJob();
        if (before)
            queue->InsertJobBefore(reference, std::move(entry));
        else
            queue->InsertJobAfter(reference, std::move(entry));
    } else {
        // Reached only by Paste After, with no row or with several rows selected: there is no
        // single row to follow, so the job goes to the end.
        queue->AppendJob(std::move(entry));
    }
}

void CMainFrame::OnPasteBefore() {
    Paste(true);
}

void CMainFrame::OnPasteAfter() {
    Paste(false);
}

// An existing queue window handles the deletion through its own Delete key routine. The question
// below is asked only when there is no such window, and again only Yes deletes.
void CMainFrame::OnDelete() {
    if (CQueueDialog* window = QueueWindow()) {
        window->OnDeleteKey();
        return;
    }
    JobQueue* queue = GlobalQueue();
    if (queue && queue->CountSelectedJobs() > 0 &&
        qp::ui::ShowMessageBox(m_hWnd, ConsoleText(kStrDeleteSelected).c_str(), kMainTitle,
                               qp::MB_YESNOCANCEL | qp::MB_ICONQUESTION) == qp::IDYES)
        queue->DeleteSelectedJobs();
}

void CMainFrame::OnConfigureDocument() {
    const int32_t state = CurrentRipState();
    if (state <= kRipRestarting && state >= kRipUninitialized)
        return; // before the interpreter has started
    if (JobQueue* queue = GlobalQueue())
        queue->EditSelectedJob();
}

void CMainFrame::OnFolderScanners() {
    RunFolderScannerConfiguration(this);
}

// Exit takes the same way out as the window's close button, so there is one shut-down path to
// maintain.
void CMainFrame::OnExit() {
    OnClose();
}

// The flag is also what OnUpdate shows as the menu's check mark. The layout is redone so that the
// view takes over the room of a hidden bar or gives it back.
void CMainFrame::OnToggleToolbar() {
    m_ToolbarShown = !m_ToolbarShown;
    qp::ShowWindow(m_hToolBar, m_ToolbarShown ? qp::SW_SHOW : qp::SW_HIDE);
    RecalcLayout();
}

void CMainFrame::OnToggleStatusBar() {
    m_StatusBarShown = !m_StatusBarShown;
    qp::ShowWindow(m_hStatusBar, m_StatusBarShown ? qp::SW_SHOW : qp::SW_HIDE);
    RecalcLayout();
}

void CMainFrame::OnGeneralSettings() {
    if (m_Routes.generalSettings)
        m_Routes.generalSettings();
}

void CMainFrame::OnPrintManagerScanners() {
    if (m_Routes.printManagerScanners)
        m_Routes.printManagerScanners();
}

void CMainFrame::OnFontManager() {
    if (m_Routes.fontManager)
        m_Routes.fontManager();
}

void CMainFrame::OnAbout() {
    if (m_Routes.about)
        m_Routes.about();
    else
        RunAboutBox(this);
}

// Builds the map once, at the first call, and all frames share it. Each id in kFrameCommands gets
// two entries, one for updating its menu item and one for running it.
const qp::mfc::MessageMap& CMainFrame::GetMessageMap() const {
    using namespace qp::mfc;
    using F = CMainFrame;
    static const auto map = [] {
        std::vector<MessageEntry> entries;
        for (qp::UINT id : kFrameCommands)
            entries.push_back(OnUpdateCommandUI(id, &F::OnUpdate));
        for (qp::UINT id : kFrameCommands)
            entries.push_back(MessageEntry{qp::WM_COMMAND, 0, id, id, true, false,
                                           [](CWnd* w, qp::WPARAM wp, qp::LPARAM, qp::LRESULT*) {
                                               // The id is in the low word; the high word tells
                                               // whether a menu, a key or a control sent it. The
                                               // result of RunCommand is dropped and the message
                                               // counts as handled even when the command was
                                               // disabled.
                                               static_cast<F*>(w)->RunCommand(QP_LOWORD(wp));
                                               return true;
                                           }});
        entries.push_back(OnMessage(qp::WM_SIZE, &F::OnSizeMessage));
        entries.push_back(OnMessage(qp::WM_ACTIVATE, &F::OnActivateMessage));
        entries.push_back(OnMessage(qp::WM_CLOSE, &F::OnCloseMessage));
        return MessageMap::Of<F, CFrameWnd>(std::move(entries));
    }();
    return map;
}

} // namespace ripdesk
