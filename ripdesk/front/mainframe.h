// The console's frame window: menu 128, tool bar, status bar, the menu commands and their
// enable rules, the minimise/activate reaction of the compact progress window, and the close
// hand-off to the console's shut-down.
//
// The console's start-up owns the order: it loads the settings and scans the device
// libraries (the frame's pre-creation step), then constructs the frame, hands it the few
// routines that live elsewhere (FrameRoutes) and calls Create(). Everything the frame does
// afterwards reaches the rest of the console through the queue, settings, status and message
// modules, or through FrameRoutes.
#pragma once

#include "queuewindow.h"
#include "ripdeskview.h"

#include "qp/ui_mfc.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ripdesk {

struct QueueEntry;

// Command ids of menu 128 and tool bar 128 (the resource string of the same id is the prompt).
enum FrameCommand : qp::UINT {
    ID_FILE_PRINT_POSTSCRIPT = 57601,
    ID_FILE_LOG_SWITCH = 32790,
    ID_FILE_PURGE_QUEUE = 32776,
    ID_APP_EXIT = 57665,
    ID_EDIT_CUT = 57635,
    ID_EDIT_COPY = 57634,
    ID_EDIT_PASTE_BEFORE = 57637,
    ID_EDIT_PASTE_AFTER = 32777,
    ID_EDIT_DELETE = 32780,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
    ID_INPUTS_FOLDER_SCANNERS = 32789,
    ID_INPUTS_PM_SCANNERS = 32797,
    ID_CONFIG_GENERAL = 32771,
    ID_CONFIG_DOCUMENT = 32784,
    ID_APP_ABOUT = 57664,
    ID_FONT_MANAGER = 32787, // handled by the frame, carried by no menu item or button
};

// Routines the frame calls but does not own. Each may be left empty: the command then does
// nothing (a test frame without a console, or a piece that has not been built).
struct FrameRoutes {
    std::function<void()> closeConsole;         // WM_CLOSE and Exit: the console's shut-down
    std::function<void()> generalSettings;      // 32771
    std::function<void()> printManagerScanners; // 32797
    std::function<void()> fontManager;          // 32787
    std::function<void()> about;                // 57664; empty: the frame shows the About box
    // Holds (true) or releases (false) the job monitor thread and then the interpreter thread
    // around a modal file dialog; a refused hold or release is only traced.
    std::function<void(bool hold)> holdEngineThreads;
    std::function<void()> firstPaint; // the console's start-up steps at the view's first paint
};

// What the frame's enable rules look at; the queue module answers it under its lock.
struct QueueView {
    bool exists = false;    // the job queue has been created (queue window initialised)
    int count = 0;          // entries in the queue
    int selected = 0;       // selected rows of the queue list
    bool clipboard = false; // a clipboard job is held
};

class CMainFrame : public qp::mfc::CFrameWnd {
public:
    explicit CMainFrame(FrameRoutes routes = {});
    ~CMainFrame() override;
    CMainFrame(const CMainFrame&) = delete;
    CMainFrame& operator=(const CMainFrame&) = delete;

    // Creates the frame window with menu 128, the tool bar and the status bar, at the rectangle
    // the settings saved when [WindowPlacement] Initialized is nonzero, and publishes the frame
    // and its status bar. false when the window or a bar cannot be made (traced).
    bool Create();
    qp::HWND Window() const { return m_hWnd; }
    CRipDeskView& View() { return m_View; } // the parent of the console's boxes

    // Runs command id when its enable rule allows it (what choosing it in the menu does).
    // Returns false for an id the frame does not handle or a disabled command.
    bool RunCommand(qp::UINT id);
    // The update rule of one command, taken from the live queue.
    bool IsCommandEnabled(qp::UINT id) const;
    // The same rules over a given queue view (a table a test can walk).
    static bool CommandEnabled(qp::UINT id, const QueueView& queue);

    // Window messages after the framework's own handling.
    void OnSize(bool minimized); // minimised: shows the compact window in the busy states; else hides it
    void OnActivate();           // hides it again
    void OnClose();              // the console's shut-down

    // Print PostScript File with an already chosen path (the file dialog's result); also the
    // entry of the queue list's Insert key after its dialog. Scripts (".SCR") are expanded.
    void QueueChosenFile(std::string_view path);
    // Shows the open-file dialog and queues what the user chose (command 57601).
    void OnPrintPostScriptFile();
    void OnLogSwitch();

protected:
    const qp::mfc::MessageMap& GetMessageMap() const override;

private:
    void OnUpdate(qp::mfc::CCmdUI* ui);
    qp::LRESULT OnSizeMessage(qp::WPARAM kind, qp::LPARAM);
    qp::LRESULT OnActivateMessage(qp::WPARAM, qp::LPARAM);
    qp::LRESULT OnCloseMessage(qp::WPARAM, qp::LPARAM);
    void OnExit();
    void OnToggleToolbar();
    void OnToggleStatusBar();
    void OnGeneralSettings();
    void OnPrintManagerScanners();
    void OnFontManager();
    void OnAbout();
    void Paste(bool before);
    void OnPurge();
    void OnCut();
    void OnCopy();
    void OnPasteBefore();
    void OnPasteAfter();
    void OnDelete();
    void OnConfigureDocument();
    void OnFolderScanners();

    FrameRoutes m_Routes;
    CRipDeskView m_View;
    bool m_ToolbarShown = true;
    bool m_StatusBarShown = true;
    // The clipboard job of Copy and Cut (a copy with its own fields; pasting duplicates the
    // spool file whenever another entry still names it).
    std::unique_ptr<QueueEntry> m_Clipboard;
};

// The frame published at creation (null before and after); message-box owners use it.
CMainFrame* MainFrame();

} // namespace ripdesk
