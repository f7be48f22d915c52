// The UI model headless: a dialog template made here, driven through its handlers by the
// test driver, with every state read back; control semantics as tables; modal results,
// data exchange, property sheets, the frame, popup menus, the tray and worker-thread boxes.
#include "qp/files.h"
#include "qp/msgbox.h"
#include "qp/resource.h"
#include "qp/shell.h"
#include "qp/test/machine.h"
#include "qp/ui.h"
#include "qp/ui_mfc.h"
#include "qp/ui_test.h"
#include "state_frame.h"
#include "ui_guards.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

using namespace qp;
namespace t = qp::ui::test;

namespace {

// One script feeds the tests in this file. Several details are there to be tested: 1000 is hidden
// and 1060 disabled, the DLGINIT strings are out of order although 1098 sorts, and dialog 920
// names a class that is not registered. A control marked group starts a new group, so the radio
// buttons 1070 to 1072 end where 1098 begins. Ids, order and positions are repeated as numbers in
// the tests, so change both together.
constexpr const char* kScript = R"(
STRINGTABLE
  100 "Job Name+.TIF"
END
DIALOG 900
  CAPTION "Folder Scanner Test"
  STYLE   popup caption sysmenu modalframe
  FONT    8 "MS Sans Serif"
  SIZE    300 200
  group       -1   4   4 150  60                       "Timing"
  label       -1  10  16  60   8                       "Scan every"
  edit      1062  78  14  36  12  tabstop group number
  edit      1063  78  30  36  12  tabstop
  edit      1064 160  14 100  40  tabstop multiline
  autocheck 1059  10  48  80  10  tabstop group        "Use document settings"
  check     1058  10  60  80  10  tabstop              "Plain check"
  autoradio 1070  10  80  60  10  tabstop group        "One"
  autoradio 1071  10  92  60  10                       "Two"
  autoradio 1072  10 104  60  10                       "Three"
  droplist  1098 100  80  80  60  tabstop group sort
  combo     1099 100  96  80  60  tabstop
  listbox   1100 190  60 100  40  tabstop multiplesel
  listview  1000   7   7 147 139  tabstop hidden
  treeview  1101 190 104 100  40  tabstop
  trackbar  1102  10 120  80  14  tabstop
  edit      1103  10 140  30  12  tabstop number
  updown    1104  40 140  10  12  setbuddyint alignright
  progress  1105 100 120  80  10
  tab       1106 100 136  80  20
  defbutton    1 190 180  50  14  tabstop group        "OK"
  button       2 244 180  50  14  tabstop              "Cancel"
  button    1060 100 180  50  14  tabstop disabled     "Browse..."
END
DLGINIT 900
  1098 "Job Name+.TIF" "File Name+.TIF" "User Defined" "Prompt"
END
DIALOG 901
  CAPTION "Geometry"
  FONT 8 "MS Sans Serif"
  SIZE 200 160
  listview 1000 7 7 147 139
  listview 1001 6 7 147 139
END
DIALOG 910
  CAPTION "Output"
  STYLE child control
  FONT 8 "MS Sans Serif"
  SIZE 200 100
  edit 2001 10 10 50 12 tabstop
END
DIALOG 911
  CAPTION "Color"
  STYLE child control
  FONT 8 "MS Sans Serif"
  SIZE 200 100
  autocheck 2101 10 10 80 10 tabstop "Separations"
END
DIALOG 912
  CAPTION "Media"
  STYLE child control
  FONT 8 "MS Sans Serif"
  SIZE 180 120
  label -1 10 10 80 8 "Media"
END
DIALOG 920
  CAPTION "Broken"
  SIZE 100 50
  custom 1 0 0 10 10 class="NoSuchClass"
END
MENU 128
  POPUP "&File"
    MENUITEM "&Open...\tCtrl+O" 57601
    MENUITEM SEPARATOR
    MENUITEM "E&xit" 57665
  END
  POPUP "&View"
    MENUITEM "&Toolbar" 59392 checked
  END
END
)";

// The function-local static compiles and registers the script on the first call, and later calls
// return the same handle. A compile error is reported with EXPECT, so the test that happens to
// call first shows it and still goes on.
HMODULE Resources() {
    static HMODULE h = [] {
        std::vector<std::uint8_t> blob;
        std::string error;
        EXPECT_TRUE(rsrc::CompileScript(kScript, ".", blob, error)) << error;
        return rsrc::RegisterResourceBlob(std::move(blob), "test_ui");
    }();
    return h;
}

// A record of what a dialog's handlers saw, in order.
struct Log {
    // Lines stay in arrival order, so a test can compare the whole vector when the sequence
    // matters.
    std::vector<std::string> lines;
    void Add(std::string s) { lines.push_back(std::move(s)); }
    // Matches a whole line, not a part of one: "cmd 1" does not find "cmd 1 0".
    bool Has(const std::string& s) const { return std::find(lines.begin(), lines.end(), s) != lines.end(); }
    long Count(const std::string& s) const { return std::count(lines.begin(), lines.end(), s); }
};
// A dialog procedure is a plain function and cannot capture the fixture, so it reaches the log
// through this pointer. It must be set before a dialog with RecordProc opens, because the
// procedure does not test it for null.
Log* g_Log = nullptr;

// Turns each message into one line of text that the tests compare with Cmd or with a "notify"
// string. A change of format here must be made there too.
INT_PTR RecordProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    switch (msg) {
    case WM_INITDIALOG:
        g_Log->Add("init");
        // TRUE asks the dialog manager to put the focus on the first tab stop itself.
        return TRUE;
    case WM_COMMAND:
        // WM_COMMAND carries the control id in the low word and the notification code in the high
        // word. A click on OK has id 1 and BN_CLICKED, which is 0, so it gives "cmd 1 0".
        g_Log->Add("cmd " + std::to_string(QP_LOWORD(w)) + " " + std::to_string(QP_HIWORD(w)));
        // A modal dialog stays open until EndDialog is called. The button id becomes the result of
        // DialogBoxParamA, which is what Run returns.
        if (QP_LOWORD(w) == IDOK || QP_LOWORD(w) == IDCANCEL)
            EndDialog(h, QP_LOWORD(w));
        return TRUE;
    case WM_NOTIFY: {
        auto* nm = reinterpret_cast<NMHDR*>(l);
        // Notification codes are negative numbers kept in an unsigned field. The cast to int gives
        // "notify 1102 -16" for NM_RELEASEDCAPTURE instead of a huge positive number.
        g_Log->Add("notify " + std::to_string(nm->idFrom) + " " + std::to_string(static_cast<int>(nm->code)));
        return TRUE;
    }
    case WM_HSCROLL:
        // The low word is the scroll code, such as a line step or a thumb move, not the control
        // id.
        g_Log->Add("hscroll " + std::to_string(QP_LOWORD(w)));
        return TRUE;
    default:
        // FALSE tells the dialog manager that the message was not handled, so its default
        // processing runs.
        return FALSE;
    }
}

class UiTest : public ::testing::Test {
protected:
    // Runs dialog 900 with the recording procedure and the script; returns the end id.
    INT_PTR Run(t::DialogScript script) {
        // The script has to be registered first, since DialogBoxParamA does not return until the
        // dialog has ended.
        t::OnDialog(900, std::move(script));
        return DialogBoxParamA(Resources(), MAKEINTRESOURCEA(900), 0, &RecordProc, 0);
    }
    qp::test::Machine m_Machine;
    // Members are built in this order and destroyed in reverse, so the log exists before the hook
    // points at it and is still alive while the hook is being destroyed.
    Log m_Log;
    t::Hook<Log> m_LogHook{g_Log, &m_Log};
    t::DriverReset m_Driver;
};

// The UI clock in manual time for the life of the guard.
struct ManualUiClock {
    // Tying the switch to the object's life puts the clock back even when a failed ASSERT leaves
    // the test early.
    ManualUiClock() { UseManualUiClock(true); }
    ~ManualUiClock() { UseManualUiClock(false); }
};

// Builds the same text as RecordProc's WM_COMMAND branch: Cmd(1058, BN_CLICKED) is "cmd 1058 0".
std::string Cmd(int id, int code) {
    return "cmd " + std::to_string(id) + " " + std::to_string(code);
}

} // namespace

TEST_F(UiTest, TemplateGeometryMapsEachEdgeOnItsOwn) {
    // 147 dialog units at x = 7 are 220 px; at x = 6, 221 px (each edge rounds on its own).
    t::OnDialog(901, [](t::Dialog& d) {
        // Four horizontal units are 6 px here. At x = 7 the left edge is 10.5, rounded to 11, and
        // the right edge is 154 units or 231, so the width is 220. At x = 6 the edges are 9 and
        // 229.5, rounded to 230, so the width is 221. Converting the width of 147 by itself would
        // give the same result for both.
        RECT a = d.Rect(1000), b = d.Rect(1001);
        EXPECT_EQ(a.left, 11);
        EXPECT_EQ(a.right - a.left, 220);
        EXPECT_EQ(b.right - b.left, 221);
        EXPECT_EQ(a.top, 11);
        // Eight vertical units are 13 px, so the bottom edge, 7 + 139 = 146 units, is 237.25 and
        // becomes 237.
        EXPECT_EQ(a.bottom, MulDiv(146, 13, 8));
        d.Close();
    });
    // With no dialog procedure there is no one to call EndDialog, so this also shows that closing
    // ends the box by default with IDCANCEL.
    EXPECT_EQ(DialogBoxParamA(Resources(), MAKEINTRESOURCEA(901), 0, nullptr, 0), IDCANCEL);
    EXPECT_TRUE(t::Failures().empty());
}

TEST_F(UiTest, DrivenDialogReportsEveryGestureAndState) {
    INT_PTR r = Run([&](t::Dialog& d) {
        // The driver's script starts after WM_INITDIALOG has been handled, so the dialog is fully
        // set up here.
        EXPECT_TRUE(m_Log.Has("init"));
        // Raw dialogs ignore DLGINIT.
        EXPECT_TRUE(d.Items(1098).empty());
        EXPECT_TRUE(d.Visible(1062));
        // Hidden and disabled come from the template's own keywords; no code has touched these
        // controls yet.
        EXPECT_FALSE(d.Visible(1000));
        EXPECT_FALSE(d.Enabled(1060));
        EXPECT_EQ(d.Focus(), 1062); // WM_INITDIALOG returned TRUE: the first tab stop

        d.Type(1062, "1a5"); // a number edit drops the letter
        EXPECT_EQ(d.Text(1062), "15");
        // One EN_CHANGE for "1" and one for "5". The refused "a" changes nothing and so reports
        // nothing.
        EXPECT_EQ(m_Log.Count(Cmd(1062, EN_CHANGE)), 2);

        d.Click(1059); // auto check toggles, then BN_CLICKED
        EXPECT_TRUE(d.Checked(1059));
        d.Click(1058); // a plain check box springs back: the program decides
        EXPECT_FALSE(d.Checked(1058));
        EXPECT_TRUE(m_Log.Has(Cmd(1058, BN_CLICKED)));

        // The second click must clear the first, because both buttons belong to the group that
        // starts at 1070.
        d.Click(1071);
        d.Click(1072);
        EXPECT_FALSE(d.Checked(1070));
        EXPECT_FALSE(d.Checked(1071));
        EXPECT_TRUE(d.Checked(1072));

        // TryClick reports the refusal through its result. It adds no entry to the failure list,
        // which is still expected to be empty at the end.
        EXPECT_FALSE(d.TryClick(1060)); // disabled: refused
        EXPECT_FALSE(m_Log.Has(Cmd(1060, BN_CLICKED)));

        d.SetText(1063, "hello");
        EXPECT_EQ(d.Text(1063), "hello");
        d.Ok();
    });
    // The id of the OK button travelled through RecordProc's EndDialog to the caller.
    EXPECT_EQ(r, IDOK);
    EXPECT_TRUE(m_Log.Has(Cmd(IDOK, BN_CLICKED)));
    EXPECT_TRUE(t::Failures().empty());
}

TEST_F(UiTest, ComboFindAndSortFollowWindowsRules) {
    Run([&](t::Dialog& d) {
        HWND dlg = d.Hwnd();
        for (const char* s : {"beta", "Alpha", "alpha", "Gamma"})
            SendDlgItemMessageA(dlg, 1098, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
        // A sorted insert goes after equal items; sorting ignores case.
        EXPECT_EQ(d.Items(1098), (std::vector<std::string>{"Alpha", "alpha", "beta", "Gamma"}));
        // Searches run over Alpha 0, alpha 1, beta 2, Gamma 3. The search begins at the item after
        // start, so -1 begins at the top. From 0, "al" finds item 1; from 1 it passes beta and
        // Gamma, wraps, and finds item 0. "gam" is a prefix of Gamma but not the whole text, so
        // the exact search fails, while "GAMMA" differs only in case and gives 3.
        struct Row {
            WPARAM start;
            const char* text;
            UINT msg;
            LRESULT want;
        } rows[] = {
            {static_cast<WPARAM>(-1), "AL", CB_FINDSTRING, 0}, // prefix, case ignored, from the top
            {0, "al", CB_FINDSTRING, 1},                       // starts after wParam
            {1, "al", CB_FINDSTRING, 0},                       // wraps round
            {static_cast<WPARAM>(-1), "gam", CB_FINDSTRINGEXACT, CB_ERR},
            {static_cast<WPARAM>(-1), "GAMMA", CB_FINDSTRINGEXACT, 3},
            {static_cast<WPARAM>(-1), "zeta", CB_FINDSTRING, CB_ERR},
        };
        for (const auto& row : rows)
            EXPECT_EQ(SendDlgItemMessageA(dlg, 1098, row.msg, row.start, reinterpret_cast<LPARAM>(row.text)),
                      row.want)
                << row.text;
        // Insert never sorts.
        SendDlgItemMessageA(dlg, 1098, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>("zulu"));
        // The list is no longer in sorted order from here on: zulu, Alpha, alpha, beta, Gamma.
        EXPECT_EQ(d.Items(1098).front(), "zulu");

        // A program's selection does not notify; the user's does, and sets the text.
        SendDlgItemMessageA(dlg, 1098, CB_SETCURSEL, 2, 0);
        // Index 2 really was selected, but a change made by message is not reported back to the
        // program that made it.
        EXPECT_FALSE(m_Log.Has(Cmd(1098, CBN_SELCHANGE)));
        d.Select(1098, "beta");
        EXPECT_EQ(m_Log.Count(Cmd(1098, CBN_SELCHANGE)), 1);
        // beta was item 2 before "zulu" went in at the front, which moved it to 3.
        EXPECT_EQ(d.Selection(1098), 3);
        EXPECT_EQ(d.Text(1098), "beta");
        EXPECT_FALSE(m_Log.Has(Cmd(1098, CBN_EDITCHANGE)));

        // Typing in a drop-down notifies per character; choosing an item does not.
        d.Type(1099, "ab");
        // Two characters typed, two notifications, just as an edit control sends EN_CHANGE for
        // each one.
        EXPECT_EQ(m_Log.Count(Cmd(1099, CBN_EDITCHANGE)), 2);
        d.Cancel();
    });
}

TEST_F(UiTest, EditChangeAndLimitRules) {
    Run([&](t::Dialog& d) {
        HWND dlg = d.Hwnd();
        // WM_SETTEXT reports EN_CHANGE on single-line edits only.
        SetDlgItemTextA(dlg, 1063, "x");
        SetDlgItemTextA(dlg, 1064, "y");
        // Both edits were given text in the same way; the multiline style of 1064 is what keeps it
        // silent.
        EXPECT_EQ(m_Log.Count(Cmd(1063, EN_CHANGE)), 1);
        EXPECT_EQ(m_Log.Count(Cmd(1064, EN_CHANGE)), 0);
        // The limit binds typing and EM_REPLACESEL (what fits goes in, then EN_MAXTEXT), not WM_SETTEXT.
        SendDlgItemMessageA(dlg, 1063, EM_LIMITTEXT, 3, 0);
        // Six characters go in although the limit is already 3.
        SetDlgItemTextA(dlg, 1063, "abcdef");
        EXPECT_EQ(d.Text(1063), "abcdef");
        // Leaves two free places under the limit for the replacement below.
        SetDlgItemTextA(dlg, 1063, "a");
        // An empty selection at position 1 is a caret after "a", so the replacement inserts and
        // deletes nothing.
        SendDlgItemMessageA(dlg, 1063, EM_SETSEL, 1, 1);
        SendDlgItemMessageA(dlg, 1063, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("xyz"));
        // Of "xyz" the first two characters fit, giving "axy" at the full length of 3, and the
        // lost "z" causes the one EN_MAXTEXT.
        EXPECT_EQ(d.Text(1063), "axy");
        EXPECT_EQ(m_Log.Count(Cmd(1063, EN_MAXTEXT)), 1);
        // The edit is now full, so a typed character is dropped whole and EN_MAXTEXT comes a
        // second time.
        d.Type(1063, "q");
        EXPECT_EQ(d.Text(1063), "axy");
        EXPECT_EQ(m_Log.Count(Cmd(1063, EN_MAXTEXT)), 2);
        d.Cancel();
    });
}

TEST_F(UiTest, MultipleSelectionListAndListView) {
    Run([&](t::Dialog& d) {
        HWND dlg = d.Hwnd();
        for (const char* s : {"a", "b", "c", "d"})
            SendDlgItemMessageA(dlg, 1100, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
        // Each toggle flips one item: 1 on, 3 on, 1 off, 2 on. Items 2 and 3 are left.
        d.Toggle(1100, 1);
        d.Toggle(1100, 3);
        d.Toggle(1100, 1);
        d.Toggle(1100, 2);
        int sel[8] = {};
        // The 8 is the room in the array, and the answer is the number of indices written. They
        // come in list order, not in the order in which they were toggled.
        EXPECT_EQ(SendDlgItemMessageA(dlg, 1100, LB_GETSELITEMS, 8, reinterpret_cast<LPARAM>(sel)), 2);
        EXPECT_EQ(sel[0], 2);
        EXPECT_EQ(sel[1], 3);
        // A call meant for the other selection kind answers LB_ERR.
        EXPECT_EQ(SendDlgItemMessageA(dlg, 1100, LB_SETCURSEL, 1, 0), LB_ERR);

        HWND lv = GetDlgItem(dlg, 1000);
        // The template creates 1000 hidden, so it is shown before the driver selects rows and
        // presses keys in it.
        ShowWindow(lv, SW_SHOW);
        // Extended styles: the mask picks the bits that change (none named: all of them).
        EXPECT_EQ(SendMessageA(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_GRIDLINES), 0);
        // The value has all bits set, yet just the bit named by the mask may change, so the grid
        // lines survive. The answer is the style from before the call, which is why it holds the
        // grid lines alone.
        EXPECT_EQ(SendMessageA(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, ~LPARAM{0}),
                  LRESULT{LVS_EX_GRIDLINES});
        EXPECT_EQ(SendMessageA(lv, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0),
                  LRESULT{LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT});
        // The mask tells the control which fields to read; here those are the text and the width
        // of 80.
        LVCOLUMNA col{LVCF_TEXT | LVCF_WIDTH, 0, 80, const_cast<char*>("Name"), 0, 0};
        SendMessageA(lv, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&col));
        // The structure is used again for the second column, with a new text and the same width.
        col.pszText = const_cast<char*>("Status");
        SendMessageA(lv, LVM_INSERTCOLUMNA, 1, reinterpret_cast<LPARAM>(&col));
        for (int i = 0; i < 3; ++i) {
            std::string name = "job" + std::to_string(i);
            // The row has to be inserted before its second column can be set. The text pointer
            // belongs to a local string, which lives until the end of this pass of the loop.
            LVITEMA it{LVIF_TEXT, i, 0, 0, 0, name.data(), 0, 0, 0};
            SendMessageA(lv, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it));
            // Subitem 1 is the second column. The row is taken from wParam, as LVM_SETITEMTEXTA
            // requires.
            LVITEMA sub{LVIF_TEXT, i, 1, 0, 0, const_cast<char*>("Waiting"), 0, 0, 0};
            SendMessageA(lv, LVM_SETITEMTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&sub));
        }
        // A row reads back as one string per column, so both the insert and the later subitem text
        // show up here.
        EXPECT_EQ(d.Rows(1000)[2], (std::vector<std::string>{"job2", "Waiting"}));
        d.Select(1000, 1);
        // A plain selection replaces the one before it, so row 1 is dropped.
        d.Select(1000, 2);
        EXPECT_EQ(d.Selections(1000), (std::vector<int>{2}));
        // The search starts after the given index, and -1 means from the beginning. Starting at 2
        // therefore passes over the selected row itself and finds nothing more.
        EXPECT_EQ(SendMessageA(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 2);
        EXPECT_EQ(SendMessageA(lv, LVM_GETNEXTITEM, 2, LVNI_SELECTED), -1);
        // State changes always notify, the program's too.
        long before = m_Log.Count("notify 1000 " + std::to_string(static_cast<int>(LVN_ITEMCHANGED)));
        // The selections above have been able to log this notification already, so the test
        // compares with the count taken just before.
        LVITEMA st{};
        st.state = LVIS_SELECTED;
        // The mask names the bits to change. Without it the new state would have no effect.
        st.stateMask = LVIS_SELECTED;
        SendMessageA(lv, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&st));
        EXPECT_GT(m_Log.Count("notify 1000 " + std::to_string(static_cast<int>(LVN_ITEMCHANGED))), before);
        d.Key(1000, VK_DELETE);
        EXPECT_TRUE(m_Log.Has("notify 1000 " + std::to_string(static_cast<int>(LVN_KEYDOWN))));
        d.Cancel();
    });
}

TEST_F(UiTest, TreeHandlesGoStaleAndTrackbarReleaseAndUpDownBuddy) {
    Run([&](t::Dialog& d) {
        HWND tv = GetDlgItem(d.Hwnd(), 1101);
        // TVI_ROOT makes a top-level item and TVI_LAST puts it after its siblings. The structure
        // is used again below with just the parent and the text changed.
        TVINSERTSTRUCTA ins{
            TVI_ROOT, TVI_LAST, {TVIF_TEXT, nullptr, 0, 0, const_cast<char*>("root"), 0, 0, 0, 0, 0}};
        auto root =
            reinterpret_cast<HTREEITEM>(SendMessageA(tv, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
        ins.hParent = root;
        ins.item.pszText = const_cast<char*>("child");
        auto child =
            reinterpret_cast<HTREEITEM>(SendMessageA(tv, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
        // The steps that follow depend on a real handle, so the script stops here if the insert
        // failed.
        ASSERT_TRUE(child);
        // "Visible" means every ancestor is expanded.
        EXPECT_EQ(SendMessageA(tv, TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, reinterpret_cast<LPARAM>(root)), 0);
        // Adding a child does not expand its parent. The same question therefore gives nothing
        // before this call and the child after it.
        SendMessageA(tv, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));
        EXPECT_EQ(SendMessageA(tv, TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, reinterpret_cast<LPARAM>(root)),
                  reinterpret_cast<LRESULT>(child));
        // The variable child keeps its old value on purpose, as a stale handle to test with.
        SendMessageA(tv, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(child));
        // Re-inserting reuses the slot; the old handle stays stale.
        auto again =
            reinterpret_cast<HTREEITEM>(SendMessageA(tv, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
        // Equal values would let old code that kept the first handle reach the new item without
        // noticing.
        EXPECT_NE(again, child);
        char buf[16];
        // The structure names the item by handle and gives a 16-byte buffer for the text. The
        // query with the stale handle must fail, and the same structure with the new handle must
        // fill the buffer.
        TVITEMA item{TVIF_TEXT, child, 0, 0, buf, sizeof buf, 0, 0, 0, 0};
        EXPECT_FALSE(SendMessageA(tv, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)));
        item.hItem = again;
        EXPECT_TRUE(SendMessageA(tv, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)));
        EXPECT_STREQ(buf, "child");

        // A program's TBM_SETPOS says nothing; the mouse's release sends NM_RELEASEDCAPTURE.
        SendDlgItemMessageA(d.Hwnd(), 1102, TBM_SETPOS, TRUE, 40);
        const std::string released = "notify 1102 " + std::to_string(static_cast<int>(NM_RELEASEDCAPTURE));
        EXPECT_FALSE(m_Log.Has(released));
        // The last argument says whether the mouse button is let go at the end of the drag. While
        // it is held, no release is reported.
        d.Slide(1102, 60, false);
        EXPECT_FALSE(m_Log.Has(released));
        d.Slide(1102, 70, true);
        EXPECT_TRUE(m_Log.Has(released));
        // The position follows the drag itself: 40 from the message, then 60, then 70.
        EXPECT_EQ(SendDlgItemMessageA(d.Hwnd(), 1102, TBM_GETPOS, 0, 0), 70);

        // The up-down writes its buddy's text (EN_CHANGE follows) and reads it back.
        HWND ud = GetDlgItem(d.Hwnd(), 1104);
        // The template gives this up-down the style that writes numbers into a buddy but not one
        // that picks the buddy, so the edit is named here.
        SendMessageA(ud, UDM_SETBUDDY, GetDlgItem(d.Hwnd(), 1103), 0);
        // The low word is the maximum and the high word the minimum, so this is the range 0 to 10.
        SendMessageA(ud, UDM_SETRANGE, 0, QP_MAKELONG(10, 0));
        SendMessageA(ud, UDM_SETPOS, 0, 9);
        EXPECT_EQ(d.Text(1103), "9");
        // One step up from 9 reaches 10, the top of the range.
        d.Key(1104, VK_UP);
        EXPECT_EQ(d.Text(1103), "10");
        d.Key(1104, VK_UP); // clamped at the maximum
        EXPECT_EQ(d.Text(1103), "10");
        EXPECT_TRUE(m_Log.Has(Cmd(1103, EN_CHANGE)));
        SetDlgItemTextA(d.Hwnd(), 1103, "4");
        // The control last set 10, so an answer of 4 shows that it reads the number from the
        // edit's text. The low word holds the position; the high word of this message reports an
        // error.
        EXPECT_EQ(QP_LOWORD(SendMessageA(ud, UDM_GETPOS, 0, 0)), 4);
        d.Cancel();
    });
}

// The dialog manager sends WM_GETDLGCODE to learn which keys a control handles itself. The answers
// decide, for instance, whether Return goes into a multiline edit or presses the default button.
TEST_F(UiTest, EachClassTellsTheDialogManagerWhichKeysItWants) {
    Run([&](t::Dialog& d) {
        const struct {
            int id;
            LRESULT code;
        } rows[] = {
            {1062, DLGC_WANTARROWS | DLGC_HASSETSEL | DLGC_WANTCHARS},                    // edit
            {1064, DLGC_WANTARROWS | DLGC_HASSETSEL | DLGC_WANTCHARS | DLGC_WANTALLKEYS}, // multi-line
            {IDOK, DLGC_DEFPUSHBUTTON | DLGC_BUTTON},
            {IDCANCEL, DLGC_UNDEFPUSHBUTTON | DLGC_BUTTON},
            {1070, DLGC_RADIOBUTTON | DLGC_BUTTON},
            {1059, DLGC_BUTTON},     // a check box
            {1098, DLGC_WANTARROWS}, // every other class
            {1101, DLGC_WANTARROWS},
        };
        // The id is printed on failure because the rows share one assertion.
        for (const auto& r : rows)
            EXPECT_EQ(SendDlgItemMessageA(d.Hwnd(), r.id, WM_GETDLGCODE, 0, 0), r.code) << r.id;
        d.Cancel();
    });
}

TEST_F(UiTest, KeyboardNavigationAndDefaultButton) {
    INT_PTR r = Run([&](t::Dialog& d) {
        EXPECT_EQ(d.Focus(), 1062);
        // Edits 1062 and 1063 are both tab stops and follow each other in the template, and tab
        // order is template order.
        d.Key(1062, VK_TAB);
        EXPECT_EQ(d.Focus(), 1063);
        // Arrows move within a radio group and check the auto radio they reach.
        d.Click(1070);
        // Tab would leave the group; the arrow key stays in it and goes from 1070 to 1071.
        d.Key(1070, VK_DOWN);
        EXPECT_EQ(d.Focus(), 1071);
        EXPECT_TRUE(d.Checked(1071));
        EXPECT_FALSE(d.Checked(1070));
        // Return presses the default button.
        d.Key(1063, VK_RETURN);
    });
    // Return was pressed in an ordinary single-line edit, so the key went to OK, declared as
    // defbutton, and RecordProc ended the dialog.
    EXPECT_EQ(r, IDOK);
}

TEST_F(UiTest, CloseIsCancelAndUnscriptedDialogFailsStrictMode) {
    // Closing the window reaches the procedure as a command with the id IDCANCEL, so a dialog
    // needs no separate code for it.
    EXPECT_EQ(Run([](t::Dialog& d) { d.Close(); }), IDCANCEL);
    EXPECT_TRUE(m_Log.Has(Cmd(IDCANCEL, BN_CLICKED)));
    // The script given to Run was used up by the first dialog. This one opens with none, so the
    // driver cancels it and records a failure instead of leaving the test hanging.
    EXPECT_EQ(DialogBoxParamA(Resources(), MAKEINTRESOURCEA(900), 0, &RecordProc, 0), IDCANCEL);
    ASSERT_EQ(t::Failures().size(), 1u);
    // An unregistered custom class fails the whole creation.
    EXPECT_EQ(DialogBoxParamA(Resources(), MAKEINTRESOURCEA(920), 0, nullptr, 0), -1);
}

// ---- the framework classes ----
namespace {

// A framework dialog over template 900. Its public members are the data that DoDataExchange moves
// to the controls when the dialog starts and back when OK is accepted.
class CScanDialog : public mfc::CDialog {
public:
    explicit CScanDialog(HMODULE res) : CDialog(900, nullptr, res) {}
    int m_Every = 5;
    int m_UseDoc = 0;
    // Holds a position in the radio group counted from 0, not a control id: 1070 is 0 and 1072 is
    // 2.
    int m_Radio = 0;
    int m_Clicks = 0;

protected:
    // The same calls serve both directions; the exchange object knows which one is running. The
    // range check must come directly after the DDX_Text of its own field, because a failure sends
    // the focus to the control exchanged last.
    void DoDataExchange(mfc::CDataExchange* dx) override {
        mfc::DDX_Text(dx, 1062, m_Every);
        mfc::DDV_MinMaxInt(dx, m_Every, 1, 99999);
        mfc::DDX_Check(dx, 1059, m_UseDoc);
        mfc::DDX_Radio(dx, 1070, m_Radio);
    }
    // 1059 is an automatic check box and has already switched when the click arrives, so checked
    // gives the new state.
    void OnUseDocumentSettings() {
        enable(1060, checked(1059));
        ++m_Clicks;
    }
    const mfc::MessageMap& GetMessageMap() const override {
        // The map is built once and shared by all objects of the class. Naming CDialog as the base
        // lets messages without an entry here go on to its handlers.
        static const auto map = mfc::MessageMap::Of<CScanDialog, CDialog>(
            {mfc::OnClicked(1059, &CScanDialog::OnUseDocumentSettings)});
        return map;
    }
};

} // namespace

// A resource handle that lacks the template (a language library without it) leaves the template
// to the module that made the dialog, not to the platform library.
TEST_F(UiTest, FrameworkDialogFallsBackToTheModuleThatMadeIt) {
    // The script has no dialog 930, so the handle passed in cannot supply the template.
    mfc::CDialog dlg(930, nullptr, Resources());
    t::OnDialog(930, [](t::Dialog& d) { d.Ok(); });
    // The box could open and return IDOK, which means that a template was found.
    EXPECT_EQ(dlg.DoModal(), IDOK);
}

TEST_F(UiTest, FrameworkDialogRunsDlgInitHandlersAndDataExchange) {
    CScanDialog dlg(Resources());
    t::OnDialog(900, [&](t::Dialog& d) {
        // The framework's initialisation applies DLGINIT and then the members.
        EXPECT_EQ(d.Items(1098),
                  (std::vector<std::string>{"File Name+.TIF", "Job Name+.TIF", "Prompt", "User Defined"}));
        // The member's starting value of 5 has been copied into the edit.
        EXPECT_EQ(d.Text(1062), "5");
        // m_Radio is 0, which is the first button of the group.
        EXPECT_TRUE(d.Checked(1070));
        // One click runs the whole chain: the box becomes checked, the message map calls the
        // handler, and the handler enables 1060, which the template had disabled.
        d.Click(1059);
        EXPECT_TRUE(d.Enabled(1060));
        EXPECT_EQ(dlg.m_Clicks, 1);
        d.Click(1072);
        // Out of range: the standard message, the control focused, the dialog stays.
        d.SetText(1062, "100001");
        // 100001 is above the maximum of 99999, so this OK fails in the range check. The dialog
        // must still be open for the next lines to work.
        d.Ok();
        EXPECT_EQ(d.Focus(), 1062);
        d.SetText(1062, "12");
        // The second OK passes the check, so the control values reach the members.
        d.Ok();
    });
    // The answer is queued before DoModal, since the box appears while DoModal is still running.
    qp::test::ScriptMessageBox("Please enter an integer between 1 and 99999.", IDOK);
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_Every, 12);
    EXPECT_EQ(dlg.m_UseDoc, 1);
    // The click on 1072 comes back as position 2.
    EXPECT_EQ(dlg.m_Radio, 2);
    auto boxes = MessageBoxLog();
    // One box for two presses of OK: the accepted value of 12 caused none.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, MB_ICONEXCLAMATION);
}

// Blanks before and after the number are accepted. Empty text, trailing letters and a sign parted
// from its digits are not. 100001 parses without trouble, because the range is a matter for the
// DDV check and not for the parser.
TEST(DdxParse, FollowsTheFrameworkRule) {
    struct Row {
        const char* text;
        bool ok;
        long long value;
    } rows[] = {{"12", true, 12}, {" 7", true, 7},          {"12a", false, 0}, {"", false, 0},
                {"-1", true, -1}, {"100001", true, 100001}, {" 3 ", true, 3},  {"- 3", false, 0}};
    for (const auto& r : rows) {
        long long v = 0;
        EXPECT_EQ(mfc::ParseDdxInt(r.text, v), r.ok) << r.text;
        // The number is compared just where parsing is expected to succeed; nothing is claimed
        // about it after a failure.
        if (r.ok) {
            EXPECT_EQ(v, r.value) << r.text;
        }
    }
}

namespace {

// Kept apart from g_Log because the pages write to it and not RecordProc. Both sheet tests point
// it at the fixture's log.
Log* g_SheetLog = nullptr;

// A page that writes down each call the sheet makes to it, with its own name in front, so that
// calls to several pages can be compared as one sequence.
class CRecordingPage : public mfc::CPropertyPage {
public:
    CRecordingPage(UINT id, HMODULE res, std::string name)
        : CPropertyPage(id, res), m_Name(std::move(name)) {}
    // While set, the page refuses to be left, the way a page with invalid input does.
    bool m_Veto = false;
    BOOL OnInitDialog() override {
        // Logged before the base class runs, so the line stands at the moment of the call whatever
        // the base then does.
        g_SheetLog->Add(m_Name + " INIT");
        return CPropertyPage::OnInitDialog();
    }
    BOOL OnSetActive() override {
        g_SheetLog->Add(m_Name + " SETACTIVE");
        return CPropertyPage::OnSetActive();
    }
    BOOL OnKillActive() override {
        g_SheetLog->Add(m_Name + " KILLACTIVE");
        // FALSE makes the sheet stay on this page. The attempt is logged either way.
        return m_Veto ? FALSE : CPropertyPage::OnKillActive();
    }
    BOOL OnApply() override {
        g_SheetLog->Add(m_Name + " APPLY");
        return TRUE;
    }
    // Logs the call a page gets when the sheet is cancelled.
    void OnReset() override { g_SheetLog->Add(m_Name + " RESET"); }
    std::string m_Name;
};

} // namespace

TEST_F(UiTest, PropertySheetActivatesPagesInOrderAndAppliesOnlyCreatedOnes) {
    t::Hook<Log> sheetLog(g_SheetLog, &m_Log);
    // The sheet is given pointers to the pages, so they are declared before it and are destroyed
    // after it.
    CRecordingPage output(910, Resources(), "output"), color(911, Resources(), "color"),
        media(912, Resources(), "media");
    mfc::CPropertySheet sheet("Setup", nullptr, 0);
    sheet.AddPage(&output);
    sheet.AddPage(&color);
    sheet.AddPage(&media);
    t::OnSheet("Setup", [&](t::Dialog& d) {
        // The 3, 2, 1, 0 walk: index 3 has no page and does nothing.
        for (int i : {3, 2, 1, 0})
            sheet.SetActivePage(i);
        // The walk has also visited each of the three pages, so all of them are created by now.
        // The APPLY lines at the end depend on that.
        EXPECT_EQ(sheet.GetActiveIndex(), 0);
        // A failing kill-active keeps the page.
        output.m_Veto = true;
        // SetActivePage reports the refusal, and the index does not move.
        EXPECT_FALSE(sheet.SetActivePage(1));
        EXPECT_EQ(sheet.GetActiveIndex(), 0);
        output.m_Veto = false;
        // Goes the way of the user, through the tab control, instead of calling the sheet.
        d.ChooseTab(mfc::CPropertySheet::IdTab, 1);
        EXPECT_EQ(sheet.GetActiveIndex(), 1);
        // Moving between pages does not count as a change; a page has to report one with
        // SetModified.
        EXPECT_FALSE(d.Enabled(mfc::CPropertySheet::IdApply));
        color.SetModified(TRUE);
        EXPECT_TRUE(d.Enabled(mfc::CPropertySheet::IdApply));
        // Drops the lines of the walk, so that the comparison below sees what OK does and nothing
        // before it.
        m_Log.lines.clear();
        d.Ok();
    });
    EXPECT_EQ(sheet.DoModal(), IDOK);
    // The page in front is asked first whether it may be left. Then the created pages are applied
    // in the order they were added, not just the one marked as modified.
    EXPECT_EQ(m_Log.lines,
              (std::vector<std::string>{"color KILLACTIVE", "output APPLY", "color APPLY", "media APPLY"}));
}

TEST_F(UiTest, PropertySheetStartSequenceAndCancelResetsCreatedPages) {
    t::Hook<Log> sheetLog(g_SheetLog, &m_Log);
    CRecordingPage a(910, Resources(), "a"), b(911, Resources(), "b"), c(912, Resources(), "c");
    mfc::CPropertySheet sheet("Setup2", nullptr, 0);
    for (auto* p : {&a, &b, &c})
        sheet.AddPage(p);
    t::OnSheet("Setup2", [&](t::Dialog& d) {
        for (int i : {3, 2, 1, 0})
            sheet.SetActivePage(i);
        d.Cancel();
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    // The sheet opens on a. Index 3 does nothing, 2 creates c, 1 creates b, and 0 goes back to a,
    // which gets SETACTIVE without a second INIT. Cancel resets the pages in the order they were
    // added, a, b, c, although they were created as a, c, b.
    EXPECT_EQ(m_Log.lines,
              (std::vector<std::string>{"a INIT", "a SETACTIVE", "a KILLACTIVE", "c INIT", "c SETACTIVE",
                                        "c KILLACTIVE", "b INIT", "b SETACTIVE", "b KILLACTIVE",
                                        "a SETACTIVE", "a RESET", "b RESET", "c RESET"}));
}

// ---- threads ----
TEST_F(UiTest, BoxAskedOnWorkerIsAnsweredWhileUiThreadPumps) {
    HWND main = CreateWindowExA(0, "QpWnd", "Main", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, 0, nullptr, nullptr,
                                nullptr);
    // Without a registered class of that name no window is made, so the test registers a class of
    // its own and tries again.
    if (!main) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "TestMain";
        RegisterClassA(&wc);
        main = CreateWindowExA(0, "TestMain", "Main", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, 0, nullptr,
                               nullptr, nullptr);
    }
    ASSERT_TRUE(main);
    // The worker's box is to be answered by this thread, so the test makes no sense unless this is
    // the UI thread.
    ASSERT_TRUE(ui::IsUiThread());
    // Part of the message is enough to match the question asked below.
    qp::test::ScriptMessageBox("not defined", IDNO);
    // Written on the worker and read on this thread, and done is read while the worker may still
    // be running.
    std::atomic<int> answer{0};
    std::atomic<bool> done{false};
    std::mutex queueLock;
    std::thread worker([&] {
        // A worker holding its own lock asks; the UI thread answers; the worker goes on.
        std::lock_guard hold(queueLock);
        answer = ui::ShowMessageBox(0, "Spot color PANTONE 123 not defined. Define?", "Spot",
                                    MB_YESNO | MB_ICONQUESTION);
        done = true;
        // Setting done does not wake a GetMessageA that is already waiting. The posted message
        // does, and it comes after done is set, so the loop then sees the flag and ends.
        PostMessageA(main, WM_USER + 1, 0, 0);
    });
    MSG m;
    // The loop keeps this thread taking messages, so that it can serve the box the worker is
    // waiting for.
    while (!done && GetMessageA(&m, 0, 0, 0))
        DispatchMessageA(&m);
    // The worker uses locals of this test by reference, so it has to finish before they go out of
    // scope.
    worker.join();
    EXPECT_EQ(answer, IDNO);
    ASSERT_EQ(MessageBoxLog().size(), 1u);
    DestroyWindow(main);
}

TEST_F(UiTest, WorkerControlUpdatesNeverWaitAndNotifyOnTheUiThread) {
    Run([&](t::Dialog& d) {
        HWND dlg = d.Hwnd();
        DWORD uiThread = GetCurrentThreadId();
        std::thread worker([&] {
            // Direct calls from a worker return at once; their notifications are deferred.
            for (int i = 0; i < 200; ++i)
                SetDlgItemTextA(dlg, 1063, std::to_string(i).c_str());
            SendDlgItemMessageA(dlg, 1105, PBM_SETPOS, 50, 0);
        });
        // The UI thread blocks here without handling messages. If one of the worker's calls waited
        // for the UI thread, neither would go on, so getting past this line is part of the test.
        worker.join();
        // The text is already the last one written, though no notification has been delivered yet.
        EXPECT_EQ(d.Text(1063), "199");
        EXPECT_EQ(SendDlgItemMessageA(dlg, 1105, PBM_GETPOS, 0, 0), 50);
        EXPECT_EQ(m_Log.Count(Cmd(1063, EN_CHANGE)), 0); // not yet: they wait for the UI thread
        d.RunUntilIdle();
        // One notification for each of the 200 writes; the waiting ones are not merged.
        EXPECT_EQ(m_Log.Count(Cmd(1063, EN_CHANGE)), 200);
        EXPECT_EQ(GetCurrentThreadId(), uiThread);
        d.Cancel();
    });
}

// ---- frame, menus, popup, tray, timers ----
namespace {
class CTestFrame : public mfc::CFrameWnd {
public:
    // Ids in the order in which the handler ran, so a refused command leaves no entry.
    std::vector<UINT> m_Commands;
    bool m_CanOpen = true;
    void OnOpen() { m_Commands.push_back(57601); }
    // The framework asks this before it shows the menu item and also before it carries the command
    // out, so one flag controls both.
    void OnUpdateOpen(mfc::CCmdUI* ui) { ui->Enable(m_CanOpen); }
    const mfc::MessageMap& GetMessageMap() const override {
        // The command and its update handler are separate entries under the same id, and CFrameWnd
        // handles what the map lacks.
        static const auto map = mfc::MessageMap::Of<CTestFrame, CFrameWnd>(
            {mfc::OnCommand(57601, &CTestFrame::OnOpen),
             mfc::OnUpdateCommandUI(57601, &CTestFrame::OnUpdateOpen)});
        return map;
    }
};
} // namespace

TEST_F(UiTest, FrameLaysOutBarsAndRoutesCommandsThroughUpdateHandlers) {
    CTestFrame frame;
    HMENU menu = LoadMenuA(Resources(), MAKEINTRESOURCEA(128));
    ASSERT_TRUE(menu);
    ASSERT_TRUE(frame.Create(nullptr, "RipDesk Test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, {0, 0, 640, 480},
                             nullptr, menu));
    frame.CreateToolBar({57600, 57601, 0, 57603});
    frame.CreateStatusBar({200, -1});
    frame.SetStatusText(0, "Ready");
    EXPECT_EQ(frame.GetStatusText(0), "Ready");
    RECT client{}, view{};
    GetClientRect(frame.m_hWnd, &client);
    // The menu bar and caption come off the window; the bars off the client.
    EXPECT_EQ(client.bottom, 480 - 19 - 19 - 2 * 4);
    GetWindowRect(frame.m_hView, &view);
    EXPECT_EQ(view.bottom - view.top, client.bottom - 28 - 20);
    // The script marks this item as checked. MF_BYCOMMAND finds it by id although it sits in a
    // submenu.
    EXPECT_EQ(GetMenuState(menu, 59392, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);

    SendMessageA(frame.m_hWnd, WM_COMMAND, 57601, 0);
    frame.m_CanOpen = false;
    SendMessageA(frame.m_hWnd, WM_COMMAND, 57601, 0); // refused: its update handler disables it
    // Two commands were sent, and the one from before the flag was cleared is the one recorded.
    EXPECT_EQ(frame.m_Commands.size(), 1u);
    // This message announces that the File menu is about to open, which is when the update
    // handlers set its items. m_CanOpen is still false, so Open becomes gray.
    SendMessageA(frame.m_hWnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(GetSubMenu(menu, 0)), 0);
    EXPECT_EQ(GetMenuState(menu, 57601, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);

    // A popup menu scripted to an item posts its command; a grayed one is refused.
    t::OnPopupMenu([](HMENU) { return 57665u; });
    // Without TPM_RETURNCMD the result means success, and the chosen command goes to the frame as
    // a message.
    EXPECT_TRUE(TrackPopupMenu(GetSubMenu(menu, 0), TPM_RIGHTBUTTON, 0, 0, 0, frame.m_hWnd, nullptr));
    t::OnPopupMenu([](HMENU) { return 57601u; });
    // With TPM_RETURNCMD the result is the chosen id, so 0 means that nothing was chosen: 57601 is
    // still gray.
    EXPECT_EQ(TrackPopupMenu(GetSubMenu(menu, 0), TPM_RETURNCMD, 0, 0, 0, frame.m_hWnd, nullptr), 0);
    frame.DestroyWindow();
}

TEST_F(UiTest, TrayClicksReachTheCallbackMessage) {
    // A window procedure cannot capture, so its results go to a static. It is cleared because a
    // static would keep entries when the test is repeated in one process.
    static std::vector<std::pair<WPARAM, LPARAM>> seen;
    seen.clear();
    WNDCLASSA wc{};
    wc.lpfnWndProc = [](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        // 1025 is the callback message named in the icon data below. wParam brings the icon's id
        // and lParam the mouse message.
        if (msg == 1025)
            seen.emplace_back(w, l);
        return DefWindowProcA(h, msg, w, l);
    };
    wc.lpszClassName = "TrayOwner";
    RegisterClassA(&wc);
    HWND h = CreateWindowExA(0, "TrayOwner", "", 0, 0, 0, 10, 10, 0, nullptr, nullptr, nullptr);
    // The window and the id 100 together identify the icon in the later calls. The flags say that
    // the message and the tip are valid; no icon handle is given.
    NOTIFYICONDATAA nid{sizeof nid, h, 100, NIF_MESSAGE | NIF_TIP, 1025, nullptr, "Status"};
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &nid));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &nid)); // a duplicate add
    std::strcpy(nid.szTip, "Printing");
    ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &nid));
    EXPECT_EQ(shell::TrayIcons().back().tip, "Printing");
    shell::TrayClick(h, 100, WM_LBUTTONDBLCLK);
    shell::TrayClick(h, 100, WM_RBUTTONUP);
    // The clicks wait in the queue as messages, so they have to be run before the window procedure
    // has seen them.
    t::RunUntilIdle();
    // 515 is the double click. The right button's release (517) is preceded by its press (516),
    // although the test asked for just the release.
    EXPECT_EQ(seen, (std::vector<std::pair<WPARAM, LPARAM>>{{100, 515}, {100, 516}, {100, 517}}));
    ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &nid));
    // The icon is gone, so there is nothing left to change.
    EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &nid));
    DestroyWindow(h);
}

TEST_F(UiTest, TimersFireOnTheUiClockInDeadlineOrder) {
    // Time moves just when the test moves it, so the tick counts do not depend on how fast the
    // machine is.
    ManualUiClock manual;
    static std::vector<UINT_PTR> ticks;
    ticks.clear();
    WNDCLASSA wc{};
    wc.lpfnWndProc = [](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        if (msg == WM_TIMER) {
            ticks.push_back(w);
            // A Windows timer repeats until it is killed, so stopping it at its first tick makes
            // it fire once.
            if (w == 80)
                KillTimer(h, 80); // a one-shot
        }
        return DefWindowProcA(h, msg, w, l);
    };
    wc.lpszClassName = "TimerOwner";
    RegisterClassA(&wc);
    HWND h = CreateWindowExA(0, "TimerOwner", "", 0, 0, 0, 10, 10, 0, nullptr, nullptr, nullptr);
    SetTimer(h, 1, 250, nullptr);
    SetTimer(h, 80, 100, nullptr);
    // Timer 1 is due at 250, 500, 750 and 1000, and the last of these still counts, so it ticks
    // four times. Timer 80 is due at 100 and then stops itself.
    t::AdvanceAndRun(1000);
    EXPECT_EQ(std::count(ticks.begin(), ticks.end(), 1u), 4);
    EXPECT_EQ(std::count(ticks.begin(), ticks.end(), 80u), 1);
    // Timer 80 was set second but is due at 100, before the first tick of timer 1 at 250.
    EXPECT_EQ(ticks.front(), 80u);
    DestroyWindow(h);
}

TEST_F(UiTest, OpenAndSaveDialogsApplyTheirChecks) {
    // The answer has no extension, so that the default one has to be added.
    t::OnFileDialog([](const OPENFILENAMEA&) { return std::optional<std::string>("C:\\JOBS\\A"); });
    // The bars become the null characters that the Windows structure expects, and each name is
    // followed by its pattern.
    std::string filter = ui::ConvertMfcFilter("TIFF Files (*.TIF)|*.TIF|All Files *.*|*.*||");
    auto pairs = ui::ParseFilter(filter.c_str());
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].second, "*.TIF");
    // Patterns are separated by semicolons, one match is enough, and case is ignored.
    EXPECT_TRUE(ui::MatchesFilter("job.tif", "*.PS;*.TIF"));
    EXPECT_FALSE(ui::MatchesFilter("job.pdf", "*.PS;*.TIF"));
    // "*.*" matches a name with no dot in it, as it does in Windows.
    EXPECT_TRUE(ui::MatchesFilter("README", "*.*"));

    char buf[MAX_PATH] = {};
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = buf;
    ofn.nMaxFile = sizeof buf;
    ofn.lpstrDefExt = "TIF";
    EXPECT_TRUE(GetSaveFileNameA(&ofn));
    EXPECT_STREQ(buf, "C:\\JOBS\\A.TIF");
    // "C:\JOBS\" is 8 characters long, so the offset points at the file name in the full path.
    EXPECT_STREQ(buf + ofn.nFileOffset, "A.TIF");
    // Too small for the path, which makes the next call fail.
    ofn.nMaxFile = 8;
    EXPECT_FALSE(GetSaveFileNameA(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
    WORD need;
    std::memcpy(&need, buf, 2);
    // On this error the first two bytes of the buffer hold the size needed: 13 characters of
    // "C:\JOBS\A.TIF" and the final null make 14.
    EXPECT_EQ(need, 14);
    // A file that must exist and does not: the standard box, then the user cancels.
    int calls = 0;
    t::OnFileDialog([&](const OPENFILENAMEA&) {
        // The first call names a file that does not exist and the second gives no answer, which
        // counts as Cancel. The dialog therefore has to ask again after the box.
        return ++calls == 1 ? std::optional<std::string>("C:\\NOPE.PS") : std::nullopt;
    });
    // The small size from the check above must not spoil this one.
    ofn.nMaxFile = sizeof buf;
    ofn.Flags = OFN_FILEMUSTEXIST;
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    // Zero tells a cancelled dialog from a failed one; both return FALSE.
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    ASSERT_EQ(MessageBoxLog().size(), 1u);
    EXPECT_EQ(MessageBoxLog()[0].text,
              "C:\\NOPE.PS\nFile not found.\nPlease verify the correct file name was given.");
}

TEST_F(UiTest, WorkersModalDialogRunsItsHandlersOnTheUiThread) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "ModalHost";
    RegisterClassA(&wc);
    HWND main =
        CreateWindowExA(0, "ModalHost", "Host", WS_OVERLAPPED, 0, 0, 10, 10, 0, nullptr, nullptr, nullptr);
    ASSERT_TRUE(ui::IsUiThread());
    DWORD uiThread = GetCurrentThreadId();
    std::atomic<DWORD> handlerThread{0};
    std::atomic<bool> done{false};
    INT_PTR result = 0;
    CScanDialog dlg(Resources()); // built on the worker's side, alive while it waits
    // Registered before the worker starts, since the dialog may open as soon as the thread runs.
    t::OnDialog(900, [&](t::Dialog& d) {
        handlerThread = GetCurrentThreadId();
        d.SetText(1062, "7");
        d.Ok();
    });
    std::thread worker([&] {
        // The call comes from the worker and blocks it, while the dialog itself is run by the loop
        // below.
        result = dlg.DoModal();
        done = true;
        // WM_NULL does nothing in the window; it is there to wake GetMessageA after done has been
        // set.
        PostMessageA(main, WM_NULL, 0, 0);
    });
    MSG m;
    while (!done && GetMessageA(&m, 0, 0, 0))
        DispatchMessageA(&m);
    // result is an ordinary variable, and the join is what makes it ready to be read here.
    worker.join();
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dlg.m_Every, 7);
    // The script ran on the thread that pumps messages, not on the one that called DoModal.
    EXPECT_EQ(handlerThread.load(), uiThread);
    DestroyWindow(main);
}

namespace {

// C:\JOBS with two print files, a text file and a subfolder IN.
void MakeJobFolder() {
    // A failed ASSERT returns from this function alone, so the calling test would go on without
    // the folder.
    ASSERT_TRUE(CreateDirectoryA("C:\\JOBS", nullptr));
    ASSERT_TRUE(CreateDirectoryA("C:\\JOBS\\IN", nullptr));
    // The three extensions tell the filters apart: the first filter takes .PS and .PRN, while .TXT
    // appears just under "All Files". MapPath turns the Windows path into one the standard stream
    // can open.
    for (const char* name : {"C:\\JOBS\\A.PS", "C:\\JOBS\\B.PRN", "C:\\JOBS\\C.TXT"})
        std::ofstream(MapPath(name)) << "%!PS\n";
}

struct HookLog {
    std::vector<std::string> events;
    int refusals = 1; // commdlg_FileNameOK answers nonzero this many times
    std::string picked;
};
// The hooks are plain functions too, so each test sets this pointer before it opens the dialog.
HookLog* g_Hook = nullptr;

UINT_PTR RecordingHook(HWND h, UINT msg, WPARAM w, LPARAM l) {
    // Windows hands out the numbers of these messages at run time, so they cannot be case labels.
    // The same name gives the same number, and asking once is enough.
    static const UINT selChanged = RegisterWindowMessageA("commdlg_LBSelChangedNotify");
    static const UINT nameOk = RegisterWindowMessageA("commdlg_FileNameOK");
    if (msg == WM_INITDIALOG) {
        auto* ofn = reinterpret_cast<OPENFILENAMEA*>(l);
        // For a file dialog hook, lParam of WM_INITDIALOG points at the caller's request, which
        // carries the 77 that HookedRequest put there.
        g_Hook->events.push_back("init " + std::to_string(ofn->lCustData));
        return TRUE;
    }
    if (msg == selChanged) {
        // Written as the list's id, the item's index and the kind of change, so "sel 1120 1 0" is
        // the second file in the list.
        g_Hook->events.push_back("sel " + std::to_string(w) + " " + std::to_string(QP_LOWORD(l)) + " " +
                                 std::to_string(QP_HIWORD(l)));
        return 0;
    }
    if (msg == nameOk) {
        auto* ofn = reinterpret_cast<OPENFILENAMEA*>(l);
        g_Hook->events.push_back(std::string("nameok ") + ofn->lpstrFile);
        // Nonzero keeps the dialog open. With refusals at 1 the first name is refused and the
        // counter falls to 0, so the second is accepted.
        return g_Hook->refusals-- > 0 ? 1 : 0;
    }
    return 0;
}

// The folder picker's way: no file name to pick ("Junk" stands in), the file list hidden, and
// OK taken by the hook, which reads the folder the dialog shows and ends the dialog itself.
UINT_PTR FolderPickerHook(HWND h, UINT msg, WPARAM w, LPARAM) {
    if (msg == WM_INITDIALOG) {
        SetDlgItemTextA(h, 1152, "Junk");
        ShowWindow(GetDlgItem(h, 1120), SW_HIDE);
        return TRUE;
    }
    if (msg == WM_COMMAND && QP_LOWORD(w) == IDOK) {
        char folder[MAX_PATH] = {};
        // 1088 is the label that shows the current folder.
        GetDlgItemTextA(h, 1088, folder, sizeof folder);
        g_Hook->picked = folder;
        EndDialog(h, IDOK);
        // TRUE marks the command as handled, so the dialog does not go on to look for a file
        // called "Junk", which OFN_FILEMUSTEXIST would reject.
        return TRUE;
    }
    return 0;
}

// Fills the request that the hook tests share. It keeps a pointer to the caller's buffer, which
// therefore has to outlive the dialog call.
OPENFILENAMEA HookedRequest(char* file, DWORD size, UINT_PTR (*hook)(HWND, UINT, WPARAM, LPARAM)) {
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    // Names and patterns alternate, and an empty string ends the list. The written null at the end
    // and the one the compiler adds together form that ending.
    ofn.lpstrFilter = "PostScript Files\0*.PS;*.PRN\0All Files\0*.*\0";
    // Filters count from 1 here, unlike the items of the combo box in the dialog.
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = size;
    ofn.lpstrInitialDir = "C:\\JOBS";
    ofn.Flags = OFN_ENABLEHOOK | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    ofn.lCustData = 77;
    ofn.lpfnHook = hook;
    return ofn;
}

} // namespace

TEST_F(UiTest, ClassicFileDialogHookSeesInitSelectionAndMayRefuseTheName) {
    MakeJobFolder();
    HookLog log;
    t::Hook<HookLog> hook(g_Hook, &log);
    char cwdBefore[MAX_PATH] = {}, cwdAfter[MAX_PATH] = {};
    GetCurrentDirectoryA(sizeof cwdBefore, cwdBefore);
    char file[MAX_PATH] = {};
    OPENFILENAMEA ofn = HookedRequest(file, sizeof file, &RecordingHook);
    // Shows that the script really ran, since its checks would otherwise be skipped without a
    // word.
    bool ran = false;
    t::OnDialog(1536, [&](t::Dialog& d) {
        ran = true;
        // The first filter is active, so C.TXT is missing.
        EXPECT_EQ(d.Items(1120), (std::vector<std::string>{"A.PS", "B.PRN"}));
        // The folder list shows the path from the root to the current folder and then the
        // subfolders.
        EXPECT_EQ(d.Items(1121), (std::vector<std::string>{"C:\\", "JOBS", "IN"}));
        EXPECT_EQ(d.Text(1088), "C:\\JOBS");
        EXPECT_EQ(d.Text(1152), "*.PS;*.PRN");
        EXPECT_FALSE(d.Visible(1040)); // OFN_HIDEREADONLY
        d.Select(1120, "B.PRN");
        EXPECT_EQ(d.Text(1152), "B.PRN");
        d.Ok(); // refused by the hook: the dialog stays
        EXPECT_TRUE(IsWindow(d.Hwnd()));
        // Combo item 1 is filter 2, the number that comes back in nFilterIndex.
        d.Select(1136, 1); // "All Files" lists the text file too
        EXPECT_EQ(d.Items(1120), (std::vector<std::string>{"A.PS", "B.PRN", "C.TXT"}));
        d.SetText(1152, "A");
        d.Ok(); // "A" is not there: a box, the dialog stays
        d.SetText(1152, "B.PRN");
        d.Ok();
    });
    // Meant for the name "A", which is not in the folder. The check that no answers are left over
    // proves that the box was shown.
    qp::test::ScriptMessageBox("File not found.", IDOK);
    ASSERT_TRUE(GetOpenFileNameA(&ofn));
    EXPECT_TRUE(ran);
    EXPECT_EQ(qp::test::PendingMessageBoxAnswers(), 0u);
    EXPECT_STREQ(file, "C:\\JOBS\\B.PRN");
    // The path begins with the 8 characters of "C:\JOBS\", so the name starts at 8.
    EXPECT_EQ(ofn.nFileOffset, 8);
    EXPECT_EQ(ofn.nFilterIndex, 2u);
    // Two nameok lines for three presses of OK: the missing "A" was turned away before the hook
    // was asked. Changing the filter and typing a name add no sel line.
    EXPECT_EQ(log.events, (std::vector<std::string>{"init 77", "sel 1120 1 0", "nameok C:\\JOBS\\B.PRN",
                                                    "nameok C:\\JOBS\\B.PRN"}));
    GetCurrentDirectoryA(sizeof cwdAfter, cwdAfter);
    // The dialog moved through folders, but the current directory of the process must be as it
    // was.
    EXPECT_STREQ(cwdAfter, cwdBefore);
}

TEST_F(UiTest, FolderPickerHookEndsTheClassicDialogWithTheFolderItShows) {
    MakeJobFolder();
    HookLog log;
    t::Hook<HookLog> hook(g_Hook, &log);
    char cwdBefore[MAX_PATH] = {}, cwdAfter[MAX_PATH] = {};
    GetCurrentDirectoryA(sizeof cwdBefore, cwdBefore);
    char file[MAX_PATH] = {};
    OPENFILENAMEA ofn = HookedRequest(file, sizeof file, &FolderPickerHook);
    t::OnDialog(1536, [&](t::Dialog& d) {
        EXPECT_EQ(d.Text(1152), "Junk");
        EXPECT_FALSE(d.Visible(1120));
        // A double click acts on the selected item, so the item is selected first.
        d.Select(1121, "IN");
        d.DblClk(1121);
        // IN has no subfolders, so its list is just the path down to it and looks the same as the
        // list for JOBS.
        EXPECT_EQ(d.Items(1121), (std::vector<std::string>{"C:\\", "JOBS", "IN"}));
        EXPECT_EQ(d.Text(1088), "C:\\JOBS\\IN");
        d.Select(1121, 0); // up to the root and back down one level
        d.DblClk(1121);
        EXPECT_EQ(d.Text(1088), "C:\\");
        d.Select(1121, "JOBS");
        d.DblClk(1121);
        d.Ok();
    });
    EXPECT_TRUE(GetOpenFileNameA(&ofn)); // the hook ended the dialog with IDOK
    // The hook reads the folder at the moment of OK, so the visits to IN and to the root leave no
    // trace.
    EXPECT_EQ(log.picked, "C:\\JOBS");
    GetCurrentDirectoryA(sizeof cwdAfter, cwdAfter);
    EXPECT_STREQ(cwdAfter, cwdBefore);
}

TEST_F(UiTest, ScriptedAnswersGoThroughTheHookedDialog) {
    MakeJobFolder();
    HookLog log;
    t::Hook<HookLog> hook(g_Hook, &log);
    char file[MAX_PATH] = {};
    // A folder answer to the picker: the hook reads the folder the dialog then shows.
    OPENFILENAMEA picker = HookedRequest(file, sizeof file, &FolderPickerHook);
    // Here the answer is given for the whole file dialog, with no script working its controls.
    t::OnFileDialog([](const OPENFILENAMEA&) { return std::optional<std::string>("C:\\JOBS\\IN"); });
    EXPECT_TRUE(GetOpenFileNameA(&picker));
    EXPECT_EQ(log.picked, "C:\\JOBS\\IN");
    // A file answer is typed into the name edit: the hook sees commdlg_FileNameOK with it.
    log.refusals = 0;
    OPENFILENAMEA open = HookedRequest(file, sizeof file, &RecordingHook);
    t::OnFileDialog([](const OPENFILENAMEA&) { return std::optional<std::string>("A.PS"); });
    EXPECT_TRUE(GetOpenFileNameA(&open));
    // The bare name was completed with the request's initial folder.
    EXPECT_STREQ(file, "C:\\JOBS\\A.PS");
    // FolderPickerHook writes no events, so both lines come from the second dialog.
    EXPECT_EQ(log.events, (std::vector<std::string>{"init 77", "nameok C:\\JOBS\\A.PS"}));
    // Cancel.
    t::OnFileDialog([](const OPENFILENAMEA&) { return std::optional<std::string>(); });
    // An empty answer is a cancel, which is not an error.
    EXPECT_FALSE(GetOpenFileNameA(&open));
    EXPECT_EQ(CommDlgExtendedError(), 0u);
}

TEST_F(UiTest, ClassicFileDialogUsesTheCallersTemplate) {
    MakeJobFolder();
    static HMODULE custom = [] {
        // The template keeps the ids the dialog and the hook work with: 1152 for the name, 1088
        // for the folder and 1121 for the folder list. It has no file list 1120 and no filter box
        // 1136, and adds a check box of its own, 1700.
        const char* script = R"(
DIALOG 1600
  CAPTION "Choose Hot Folder"
  FONT 8 "MS Sans Serif"
  SIZE 200 110
  edit      1152   6  6  90 12  tabstop
  label     1088   6 22 180  9  noprefix ""
  listbox   1121   6 34  90 50  tabstop vscroll style=0x1
  autocheck 1700 100 34  90 10  tabstop "Include &subfolders"
  defbutton    1 140  90 50 14  tabstop group "OK"
  button       2  84  90 50 14  tabstop "Cancel"
END
)";
        std::vector<std::uint8_t> blob;
        std::string error;
        EXPECT_TRUE(rsrc::CompileScript(script, ".", blob, error)) << error;
        return rsrc::RegisterResourceBlob(std::move(blob), "custom file dialog");
    }();
    HookLog log;
    t::Hook<HookLog> hook(g_Hook, &log);
    char file[MAX_PATH] = {};
    OPENFILENAMEA ofn = HookedRequest(file, sizeof file, &FolderPickerHook);
    // The flag is what makes the dialog use the module and the template name set below.
    ofn.Flags |= OFN_ENABLETEMPLATE;
    ofn.hInstance = custom;
    ofn.lpTemplateName = MAKEINTRESOURCEA(1600);
    // The script is registered under the template's own id, 1600, not the 1536 of the standard
    // dialog.
    t::OnDialog(1600, [&](t::Dialog& d) {
        EXPECT_EQ(d.Text(1152), "Junk");
        EXPECT_EQ(d.Items(1121), (std::vector<std::string>{"C:\\", "JOBS", "IN"}));
        d.Click(1700);
        d.Ok();
    });
    EXPECT_TRUE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(log.picked, "C:\\JOBS");
    // A template that is not there fails the call with CDERR_FINDRESFAILURE.
    ofn.lpTemplateName = MAKEINTRESOURCEA(1601);
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), 0x0004u);
}

TEST_F(UiTest, OwnerMinimiseHidesItsPopupsAndTheUsersRestoreAsksTheWindowFirst) {
    using namespace qp::ui::statetest;
    StateSeenReset seen;
    const MinimisedFrame started = StartMinimised("HeadlessStateFrame", "Frame", "Compact");
    const HWND frame = started.frame, popup = started.popup;
    ASSERT_TRUE(frame && popup);
    EXPECT_FALSE(IsWindowVisible(popup));
    // The pop-up was told that its owner was minimised, not that the program had hidden it. The
    // difference decides whether it comes back.
    EXPECT_EQ(g_State.shows.back(), (std::pair<WPARAM, LPARAM>{FALSE, SW_PARENTCLOSING}));

    // One action and the state expected after it. The steps run in order on the same two windows,
    // so each begins where the one before it ended.
    struct Step {
        const char* what;
        std::function<void()> act;
        bool allowRestore;
        int queryOpens; // asked by this step
        bool iconic, popupShown;
    };
    // A restore from the icon activates the window (WM_ACTIVATE after WM_SIZE); nothing else here does.
    const auto sys = [frame](WPARAM command) {
        // The returned function runs later, from the table, so it holds its own copies of the
        // frame and the command.
        return [frame, command] { SendMessageA(frame, WM_SYSCOMMAND, command, 0); };
    };
    // A pop-up hidden by minimising its owner returns with the owner. In the last steps the
    // program hides the pop-up itself, so the same restore leaves it hidden. A restore through
    // SC_RESTORE asks the window first, while ShowWindow does not.
    const Step steps[] = {
        {"a refused restore", sys(SC_RESTORE), false, 1, true, false},
        {"the user's restore", sys(SC_RESTORE), true, 1, false, true},
        {"the user's minimise", sys(SC_MINIMIZE), true, 0, true, false},
        {"the program's restore asks nothing", [frame] { ShowWindow(frame, SW_RESTORE); }, true, 0, false,
         true},
        {"minimised again", sys(SC_MINIMIZE), true, 0, true, false},
        {"the program shows the pop-up itself", [popup] { ShowWindow(popup, SW_SHOWNOACTIVATE); }, true, 0,
         true, true},
        {"and hides it itself", [popup] { ShowWindow(popup, SW_HIDE); }, true, 0, true, false},
        {"a restore leaves it hidden", sys(SC_RESTORE), true, 1, false, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        g_State.allowRestore = s.allowRestore;
        // The counters run on through the whole test, so each step is measured by the difference.
        const int asked = g_State.queryOpens, activations = g_State.activations;
        const bool wasIconic = IsIconic(frame) != 0;
        s.act();
        EXPECT_EQ(g_State.queryOpens - asked, s.queryOpens);
        // An activation is expected just when the frame was iconic before the step and is not
        // afterwards.
        EXPECT_EQ(g_State.activations - activations, wasIconic && !s.iconic ? 1 : 0);
        EXPECT_EQ(IsIconic(frame) != 0, s.iconic);
        EXPECT_EQ(IsWindowVisible(popup) != 0, s.popupShown);
    }
    // The pop-up goes first, because destroying its owner would destroy it too and leave this
    // handle stale.
    DestroyWindow(popup);
    DestroyWindow(frame);
}

TEST(ImageList, KeepsIconsByIndex) {
    // Makes up handles from plain numbers, which is enough because the list is never drawn.
    const auto icon = [](std::uintptr_t n) { return reinterpret_cast<HICON>(n); };
    EXPECT_EQ(ImageList_Create(0, 16, ILC_COLOR32, 1, 1), nullptr);
    HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 2, 2);
    ASSERT_TRUE(list);
    // Each call: the index it names, the icon, the index it answers.
    struct Call {
        int index;
        HICON icon;
        int answer;
    };
    // Index -1 appends, giving 0 and then 1. Index 0 replaces an icon and answers 0. Index 2 is
    // one past the end and does not append, and neither -2 nor a null icon is accepted.
    for (Call c : {Call{-1, icon(0x10), 0}, Call{-1, icon(0x20), 1}, Call{0, icon(0x30), 0},
                   Call{2, icon(0x40), -1}, Call{-2, icon(0x40), -1}, Call{-1, nullptr, -1}})
        EXPECT_EQ(ImageList_ReplaceIcon(list, c.index, c.icon), c.answer) << c.index;
    // Two were appended; the replacement and the three refused calls did not change the count.
    EXPECT_EQ(ImageList_GetImageCount(list), 2);
    int cx = 0, cy = 0;
    EXPECT_TRUE(ImageList_GetIconSize(list, &cx, &cy));
    EXPECT_EQ(cx, 16);
    EXPECT_EQ(cy, 16);
    EXPECT_TRUE(ImageList_Destroy(list));
    // The handle is no longer valid after the first call, and the calls that follow have to answer
    // with their failure values.
    EXPECT_FALSE(ImageList_Destroy(list));
    EXPECT_EQ(ImageList_GetImageCount(list), 0);
    EXPECT_EQ(ImageList_AddIcon(list, icon(0x10)), -1);
}
