// The main frame's commands, headless, on the console's real queue with its test device:
// enable rules, purge, the clipboard commands, the log switch and Configure Document.
#include "ConsoleFolder.h"
#include "configurejob.h"
#include "mainframe.h"

#include "qp/ui_test.h"

#include <gtest/gtest.h>

#include <set>

using namespace ripdesk;
namespace uit = qp::ui::test;

// The enable rules are checked first as a pure function over a table, and then the frame's
// commands run on a live queue. The fixture stands in for the list window: a set of row numbers is
// the selection, and a hook lets the queue ask for it. A typical test adds spooled jobs, sets the
// selection, runs a command and compares the titles and spool files that remain. Since the set
// does not follow the queue, a test must assign it again when a command has moved the rows. Later
// tests send window messages to check prompts, tool tips and menus.
TEST(FrameRules, EnableRulesOverTheQueue) {
    // The view's values are: queue exists, job count, selected rows, clipboard filled. Cut, Copy
    // and Delete need at least one selected row, Configure Document exactly one, and Purge a job
    // in the queue. Paste Before needs a row to stand before, while Paste After does without one.
    struct Row {
        qp::UINT id;
        QueueView view;
        bool enabled;
    } rows[] = {
        {ID_EDIT_CUT, {false, 0, 0, false}, false},
        {ID_EDIT_CUT, {true, 3, 0, false}, false},
        {ID_EDIT_CUT, {true, 3, 2, false}, true},
        {ID_EDIT_COPY, {true, 3, 1, false}, true},
        {ID_EDIT_DELETE, {false, 3, 1, false}, false},
        {ID_CONFIG_DOCUMENT, {true, 3, 1, false}, true},
        {ID_CONFIG_DOCUMENT, {true, 3, 2, false}, false},
        {ID_CONFIG_DOCUMENT, {true, 3, 0, false}, false},
        {ID_FILE_PURGE_QUEUE, {true, 0, 0, false}, false},
        {ID_FILE_PURGE_QUEUE, {true, 1, 0, false}, true},
        {ID_FILE_PURGE_QUEUE, {false, 1, 0, false}, false},
        {ID_EDIT_PASTE_BEFORE, {true, 2, 1, false}, false},
        {ID_EDIT_PASTE_BEFORE, {true, 0, 1, true}, false},
        {ID_EDIT_PASTE_BEFORE, {true, 2, 0, true}, false},
        {ID_EDIT_PASTE_BEFORE, {true, 2, 1, true}, true},
        {ID_EDIT_PASTE_AFTER, {true, 0, 0, true}, true}, // appends to an empty queue
        {ID_EDIT_PASTE_AFTER, {false, 0, 0, true}, false},
        {ID_EDIT_PASTE_AFTER, {true, 2, 1, false}, false},
        {ID_FILE_PRINT_POSTSCRIPT, {false, 0, 0, false}, true},
        {ID_INPUTS_FOLDER_SCANNERS, {false, 0, 0, false}, true},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CMainFrame::CommandEnabled(r.id, r.view), r.enabled)
            << r.id << " exists " << r.view.exists << " count " << r.view.count << " selected "
            << r.view.selected << " clipboard " << r.view.clipboard;
}

namespace {

// Members are destroyed in reverse order, so the frame goes before the selection set and the
// console whose queue it shows.
class Frame : public ::testing::Test {
protected:
    void SetUp() override {
        uit::Reset();
        uit::SetStrict(true);
        folder.Start(ConsoleFolder::DefaultIni());
        StartJobQueue(folder.Queue());
        QueueViewHooks hooks;
        // Read at the moment of the query, so a test changes the selection just by assigning the
        // set.
        hooks.isSelected = [this](std::size_t row) { return selected.count(row) > 0; };
        // Passes the queue's edit request on to the job settings dialog, which the Configure
        // Document test relies on.
        hooks.editJob = [](QueueEntry& entry) { return EditJobSettings(entry); };
        folder.Queue().SetHooks(hooks);
        // The queue is running and has its hooks before the frame is created.
        ASSERT_TRUE(frame.Create());
    }
    void TearDown() override {
        EXPECT_TRUE(uit::Failures().empty());
        frame.DestroyWindow();
        uit::Reset();
    }
    // Spools a small PostScript job under HOT whose title equals its file name, so Titles can
    // identify it.
    QueueEntry* Add(const std::string& name) {
        QueueEntry* e = folder.AddJob("HOT/" + name, "%!PS\n%%Title: " + name + "\n");
        EXPECT_NE(e, nullptr);
        return e;
    }
    std::vector<std::string> Titles() {
        // The queue is already running, so its lock is held while the entries are walked; the
        // titles are copied out for use without it.
        std::lock_guard lock(folder.Queue().Lock());
        std::vector<std::string> out;
        for (const QueueEntryPtr& e : folder.Queue().Entries())
            out.push_back(e->title);
        return out;
    }
    void EverySpoolFileExists() {
        std::lock_guard lock(folder.Queue().Lock());
        // The spool path is in Windows form and has to be mapped before the host can be asked.
        for (const QueueEntryPtr& e : folder.Queue().Entries())
            EXPECT_TRUE(fs::exists(hostsys::MapPath(e->spoolPath))) << e->title << " " << e->spoolPath;
    }

    ConsoleFolder folder;
    std::set<std::size_t> selected;
    CMainFrame frame;
};

} // namespace

TEST_F(Frame, IsPublishedAndDisablesWhatTheQueueRules) {
    EXPECT_EQ(MainFrame(), &frame);
    EXPECT_FALSE(frame.IsCommandEnabled(ID_FILE_PURGE_QUEUE)); // empty queue
    // A disabled command is refused by RunCommand as well, and reports that by returning false.
    EXPECT_FALSE(frame.RunCommand(ID_EDIT_CUT));
    Add("A.P_");
    EXPECT_TRUE(frame.IsCommandEnabled(ID_FILE_PURGE_QUEUE));
    EXPECT_FALSE(frame.IsCommandEnabled(ID_EDIT_COPY));
    selected = {0};
    EXPECT_TRUE(frame.IsCommandEnabled(ID_EDIT_COPY));
    // The queue exists and a row is selected, so the empty clipboard alone disables the command.
    EXPECT_FALSE(frame.IsCommandEnabled(ID_EDIT_PASTE_AFTER)); // nothing copied yet
}

TEST_F(Frame, PurgeKeepsTheJobBeingPrinted) {
    Add("A.P_");
    // Only the job in processing survives. The waiting A and the already printed C are removed,
    // and A's spool file is deleted with it.
    Add("B.P_")->state = kJobProcessing;
    Add("C.P_")->state = kJobPrinted;
    // Strict mode is on, so the confirmation needs its answer in advance.
    uit::AnswerBoxes({{"Quintrel 2000", "Are you sure you want to delete all jobs?", qp::IDYES}});
    EXPECT_TRUE(frame.RunCommand(ID_FILE_PURGE_QUEUE));
    EXPECT_EQ(Titles(), std::vector<std::string>{"B.P_"});
    EXPECT_FALSE(fs::exists(folder / "HOT/A.P_"));
    EXPECT_TRUE(fs::exists(folder / "HOT/B.P_"));
}

// After the paste, A is in the queue while the clipboard may still refer to it. The second cut
// replaces the clipboard's content, and releasing the old content must not delete the file that
// the queued A now needs.
TEST_F(Frame, CutPasteCutNeverLosesAJobFile) {
    Add("A.P_");
    Add("B.P_");
    Add("C.P_");
    selected = {0};
    ASSERT_TRUE(frame.RunCommand(ID_EDIT_CUT)); // A to the clipboard
    EXPECT_EQ(Titles(), (std::vector<std::string>{"B.P_", "C.P_"}));
    selected = {};
    ASSERT_TRUE(frame.RunCommand(ID_EDIT_PASTE_AFTER)); // no row selected: appended
    EXPECT_EQ(Titles(), (std::vector<std::string>{"B.P_", "C.P_", "A.P_"}));
    selected = {0};
    ASSERT_TRUE(frame.RunCommand(ID_EDIT_CUT)); // B; the clipboard's A is released
    EverySpoolFileExists();
    // Row 0 is now C, so pasting before it restores the order B, C, A.
    selected = {0};
    ASSERT_TRUE(frame.RunCommand(ID_EDIT_PASTE_BEFORE));
    EXPECT_EQ(Titles(), (std::vector<std::string>{"B.P_", "C.P_", "A.P_"}));
    EverySpoolFileExists();
}

// Both entries carry the title A.P_, so titles cannot tell them apart; the files can. The
// original's file goes with it, and the remaining entry's own spool path must still exist.
TEST_F(Frame, CopyPasteGivesThePasteItsOwnFile) {
    Add("A.P_");
    selected = {0};
    ASSERT_TRUE(frame.RunCommand(ID_EDIT_COPY));
    ASSERT_TRUE(frame.RunCommand(ID_EDIT_PASTE_AFTER));
    ASSERT_EQ(Titles().size(), 2u);
    uit::AnswerBoxes({{"Quintrel 2000", "Are you sure you want to delete the selected item(s)", qp::IDYES}});
    // The copy was pasted after row 0, so row 0 is still the original.
    selected = {0};
    ASSERT_TRUE(frame.RunCommand(ID_EDIT_DELETE)); // the original goes, with its file
    EXPECT_EQ(Titles(), std::vector<std::string>{"A.P_"});
    EXPECT_FALSE(fs::exists(folder / "HOT/A.P_"));
    EverySpoolFileExists();
}

TEST_F(Frame, LogSwitchAppendsABannerEachTimeItOpens) {
    // Four switches open, close, open and close the log, which makes two banners. Finding both
    // shows that the second opening kept the earlier text.
    for (int i = 0; i < 4; ++i)
        frame.RunCommand(ID_FILE_LOG_SWITCH);
    const std::string log = qp::test::ReadHostFile(folder / "ripdesk.log");
    std::size_t banners = 0;
    // Each search starts one character past the last match, so no banner is counted twice.
    for (std::size_t at = log.find("***** Logging Messages"); at != std::string::npos;
         at = log.find("***** Logging Messages", at + 1))
        ++banners;
    EXPECT_EQ(banners, 2u);
    EXPECT_EQ(log.find("NOT Logging"), std::string::npos); // that line reaches the box only
}

TEST_F(Frame, ConfigureDocumentWaitsForTheInterpreter) {
    Add("A.P_");
    selected = {0};
    // Before the interpreter has started nothing opens (strict mode fails any dialog).
    EXPECT_TRUE(frame.RunCommand(ID_CONFIG_DOCUMENT));
    // The frame looks at the interpreter's status, so leaving the initial state is enough to let
    // the dialog open.
    SetStatus(kRipIdle);
    bool shown = false;
    uit::OnDialog(144, [&](uit::Dialog& d) {
        shown = true;
        EXPECT_EQ(d.Text(1027), "A.P_");
        d.Cancel();
    });
    // The command returns true in both cases, so only the flag set by the script proves that the
    // dialog opened.
    EXPECT_TRUE(frame.RunCommand(ID_CONFIG_DOCUMENT));
    EXPECT_TRUE(shown);
}

TEST_F(Frame, MinimisingShowsTheCompactWindowOnlyWhileBusy) {
    struct Row {
        int32_t state;
        bool shown;
    } rows[] = {{kRipIdle, false}, {kRipRendering, true}, {kRipInitializing, true}, {kRipPrinting, false}};
    for (const Row& r : rows) {
        // Each row starts from a restored frame with the compact window hidden, so no result
        // carries over from the row before.
        qp::ShowWindow(frame.m_hWnd, qp::SW_RESTORE);
        frame.OnActivate();
        SetStatus(r.state);
        qp::ShowWindow(frame.m_hWnd, qp::SW_MINIMIZE);
        // The size handler is called directly after minimising; it decides from the current status
        // whether to show the compact window. Rendering and initializing count as busy, idle and
        // printing do not.
        frame.OnSize(true);
        EXPECT_EQ(CurrentStatusView().compactShown, r.shown) << r.state;
        frame.OnActivate(); // activating the frame hides it again
        EXPECT_FALSE(CurrentStatusView().compactShown) << r.state;
    }
}

namespace {

// What the frame answers when a tool-tip control asks for the text of a button.
std::string ToolTipOf(const CMainFrame& frame, qp::UINT id) {
    // Builds the request a tool-tip control would send, with the button's id both in the header
    // and as the message parameter. The answer is copied into a string before info goes away,
    // since the text pointer may refer to a buffer inside it. No answer gives an empty string.
    qp::mfc::NMTTDISPINFOA info{};
    info.hdr = {frame.m_hToolBar, id, qp::mfc::TTN_NEEDTEXTA};
    qp::SendMessageA(frame.m_hWnd, qp::WM_NOTIFY, id, reinterpret_cast<qp::LPARAM>(&info));
    return info.lpszText ? info.lpszText : "";
}

// Packs the message parameter as Windows does, item in the low word and flags in the high word.
// Item 0 with flags 0xFFFF, together with a null menu handle, announces that the menu was closed.
qp::WPARAM MenuSelect(qp::UINT item, qp::UINT flags) {
    return static_cast<qp::WPARAM>((item & 0xFFFF) | (flags << 16));
}

} // namespace

TEST_F(Frame, HighlightedItemsShowTheirPromptAndClosingTheMenuShowsReady) {
    EXPECT_EQ(frame.GetStatusText(0), "Ready");
    qp::HMENU menu = qp::GetMenu(frame.m_hWnd);
    ASSERT_TRUE(menu);
    struct Row {
        qp::UINT id;
        const char* status;
    } rows[] = {
        {ID_FILE_PRINT_POSTSCRIPT, "Insert PostScript job into queue"},
        {ID_FILE_LOG_SWITCH, "Open/Close Output log (RDESK.LOG)"},
        {ID_CONFIG_DOCUMENT, "Configure Document Parameters"},
        {ID_APP_ABOUT, "Display program information"},
        {ID_INPUTS_PM_SCANNERS, ""},           // it has no prompt
        {ID_APP_EXIT, "Quit the application"}, // the framework's own
        {ID_VIEW_TOOLBAR, "Show or hide the tool bar"},
    };
    // The File popup's handle is sent for each row, even for items from other menus, as the prompt
    // depends on the item's id.
    for (const Row& r : rows) {
        qp::SendMessageA(frame.m_hWnd, qp::WM_MENUSELECT, MenuSelect(r.id, qp::mfc::MF_HILITE),
                         reinterpret_cast<qp::LPARAM>(qp::GetSubMenu(menu, 0)));
        EXPECT_EQ(frame.GetStatusText(0), r.status) << r.id;
    }
    // A popup's title has no prompt of its own; the line is cleared under it.
    qp::SendMessageA(frame.m_hWnd, qp::WM_MENUSELECT, MenuSelect(1, qp::MF_POPUP | qp::mfc::MF_HILITE),
                     reinterpret_cast<qp::LPARAM>(menu));
    EXPECT_EQ(frame.GetStatusText(0), "");
    // Puts a prompt back on the line first, so that closing the menu has text to replace.
    qp::SendMessageA(frame.m_hWnd, qp::WM_MENUSELECT,
                     MenuSelect(ID_FILE_PRINT_POSTSCRIPT, qp::mfc::MF_HILITE),
                     reinterpret_cast<qp::LPARAM>(qp::GetSubMenu(menu, 0)));
    EXPECT_EQ(frame.GetStatusText(0), "Insert PostScript job into queue");
    qp::SendMessageA(frame.m_hWnd, qp::WM_MENUSELECT, MenuSelect(0, 0xFFFF), 0); // the menu closed
    EXPECT_EQ(frame.GetStatusText(0), "Ready");
}

TEST_F(Frame, ToolBarButtonsShowTheirToolTipAndPromptWhileThePointerRests) {
    struct Row {
        qp::UINT id;
        const char* tip;
    } rows[] = {
        {ID_FILE_PRINT_POSTSCRIPT, "Insert Job"},
        {ID_EDIT_PASTE_BEFORE, "Paste Before"},
        {ID_FILE_PURGE_QUEUE, "Purge Queue"},
        {ID_APP_ABOUT, "About Quintrel 2000"},
    };
    // The tips are shorter than the prompts shown in the status line for the same commands.
    for (const Row& r : rows)
        EXPECT_EQ(ToolTipOf(frame, r.id), r.tip) << r.id;
    // The pointer on a button, then off it.
    qp::SendMessageA(frame.m_hWnd, qp::mfc::WM_SETMESSAGESTRING, ID_EDIT_CUT, 0);
    // The prompt stays until the pop message arrives, which brings back the idle text.
    EXPECT_EQ(frame.GetStatusText(0), "Cut the selected job and put it on the Clipboard");
    qp::SendMessageA(frame.m_hWnd, qp::mfc::WM_POPMESSAGESTRING, 0, 0);
    EXPECT_EQ(frame.GetStatusText(0), "Ready");
}

TEST_F(Frame, AboutCommandShowsTheAboutBox) {
    bool shown = false;
    uit::OnDialog(100, [&](uit::Dialog& d) {
        char caption[64] = {};
        // The caption is read from the live window while the script runs, as the box is gone
        // afterwards.
        qp::GetWindowTextA(d.Hwnd(), caption, sizeof caption);
        EXPECT_STREQ(caption, "About Quintrel 2000");
        EXPECT_EQ(qp::GetWindow(d.Hwnd(), qp::GW_OWNER), frame.m_hWnd); // owned by the frame
        shown = true;
        d.Ok();
    });
    // Sent as a window message and not through RunCommand, so the frame's own message routing is
    // covered too. The call returns once the box has closed, so the flag is final by then.
    qp::SendMessageA(frame.m_hWnd, qp::WM_COMMAND, ID_APP_ABOUT, 0);
    EXPECT_TRUE(shown);
}

TEST_F(Frame, MenuAndCaptionComeFromTheConsolesResources) {
    struct Popup {
        const char* title;
        std::vector<qp::UINT> items; // 0: a separator
    } popups[] = {
        {"&File", {ID_FILE_PRINT_POSTSCRIPT, ID_FILE_LOG_SWITCH, 0, ID_FILE_PURGE_QUEUE, 0, ID_APP_EXIT}},
        {"&Edit", {ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE_BEFORE, ID_EDIT_PASTE_AFTER, ID_EDIT_DELETE}},
        {"&View", {ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR}},
        {"&Inputs", {ID_INPUTS_FOLDER_SCANNERS, ID_INPUTS_PM_SCANNERS}},
        {"&Configuration", {ID_CONFIG_GENERAL, ID_CONFIG_DOCUMENT}},
        {"&About", {ID_APP_ABOUT}},
    };
    qp::HMENU menu = qp::GetMenu(frame.Window());
    // The loop below indexes the table by position, so the number of popups must match exactly.
    ASSERT_EQ(qp::GetMenuItemCount(menu), 6);
    for (int i = 0; i < 6; ++i) {
        const Popup& p = popups[i];
        char title[64] = {};
        qp::GetMenuStringA(menu, static_cast<qp::UINT>(i), title, sizeof title, qp::MF_BYPOSITION);
        EXPECT_STREQ(title, p.title);
        qp::HMENU sub = qp::GetSubMenu(menu, i);
        // A separator reports id 0, so comparing the lists checks grouping and order along with
        // the commands.
        std::vector<qp::UINT> items;
        for (int k = 0; k < qp::GetMenuItemCount(sub); ++k)
            items.push_back(qp::GetMenuItemID(sub, k));
        EXPECT_EQ(items, p.items) << p.title;
    }
    char text[64] = {};
    // Looking up by command also searches the popups, so the menu bar's handle is enough. The tab
    // in the text separates the label from the shortcut.
    qp::GetMenuStringA(menu, ID_FILE_PRINT_POSTSCRIPT, text, sizeof text, qp::MF_BYCOMMAND);
    EXPECT_STREQ(text, "&Print PostScript File...\tCtrl+P");
    qp::GetWindowTextA(frame.Window(), text, sizeof text);
    EXPECT_STREQ(text, "Quintrel PC 2000");
}

TEST_F(Frame, RestoringTheFrameHidesTheCompactWindowWithoutAnActivation) {
    SetStatus(kRipRendering);
    qp::ShowWindow(frame.m_hWnd, qp::SW_MINIMIZE);
    frame.OnSize(true);
    // Without this the final check would pass even if the compact window had never appeared.
    ASSERT_TRUE(CurrentStatusView().compactShown);
    qp::ShowWindow(frame.m_hWnd, qp::SW_RESTORE);
    // The size handler is the only one called here; OnActivate, which also hides the window, is
    // left out on purpose.
    frame.OnSize(false);
    EXPECT_FALSE(CurrentStatusView().compactShown);
}

// The View menu marks the bars that are shown, and a toggled bar loses its mark.
TEST_F(Frame, ViewMenuMarksTheBarsThatAreShown) {
    // Positions count from 0, so 2 is View, after File and Edit.
    qp::HMENU view = qp::GetSubMenu(qp::GetMenu(frame.m_hWnd), 2);
    ASSERT_TRUE(view);
    // The marks are brought up to date when a popup is about to open, so that message is sent
    // before each reading. Its last parameter is the popup's position in the bar.
    auto marked = [&](qp::UINT id) {
        qp::SendMessageA(frame.m_hWnd, qp::WM_INITMENUPOPUP, reinterpret_cast<qp::WPARAM>(view), 2);
        return (qp::GetMenuState(view, id, qp::MF_BYCOMMAND) & qp::MF_CHECKED) != 0;
    };
    EXPECT_TRUE(marked(ID_VIEW_TOOLBAR));
    EXPECT_TRUE(marked(ID_VIEW_STATUS_BAR));
    // Hides the tool bar; the status bar's mark must stay as it was.
    frame.RunCommand(ID_VIEW_TOOLBAR);
    EXPECT_FALSE(marked(ID_VIEW_TOOLBAR));
    EXPECT_TRUE(marked(ID_VIEW_STATUS_BAR));
}
