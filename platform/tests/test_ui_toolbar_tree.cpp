// Raw tool bars (their buttons' states and check groups) and what a back end is shown of a tree
// view: its items parents first with their parents, expansion and images, and a user's choice
// of an item by its place.
#include "qp/test/machine.h"
#include "qp/toolbar.h"
#include "qp/ui.h"
#include "qp/ui_backend.h"
#include "qp/ui_test.h"

#include <gtest/gtest.h>

#include <vector>

using namespace qp;

namespace {

std::vector<NMHDR> g_Notes;

LRESULT OwnerProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_NOTIFY)
        g_Notes.push_back(*reinterpret_cast<const NMHDR*>(l));
    return DefWindowProcA(h, msg, w, l);
}

class Owner {
public:
    Owner() {
        WNDCLASSA wc{};
        wc.lpfnWndProc = OwnerProc;
        wc.lpszClassName = "ToolbarTreeOwner";
        RegisterClassA(&wc);
        m_Window = CreateWindowExA(0, "ToolbarTreeOwner", "Owner", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, 0,
                                   nullptr, nullptr, nullptr);
        g_Notes.clear();
    }
    ~Owner() {
        DestroyWindow(m_Window);
        g_Notes.clear();
    }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;
    HWND Get() const { return m_Window; }

private:
    HWND m_Window;
};

TBBUTTON Button(int command, BYTE style, BYTE state = TBSTATE_ENABLED) {
    return {0, command, state, style, {}, 0, 0};
}

HTREEITEM Insert(HWND tree, HTREEITEM parent, const char* text, int image) {
    TVINSERTSTRUCTA in{};
    in.hParent = parent;
    in.hInsertAfter = TVI_LAST;
    in.item.mask = TVIF_TEXT | TVIF_IMAGE;
    in.item.pszText = const_cast<char*>(text);
    in.item.iImage = image;
    return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&in)));
}

} // namespace

TEST(RawToolbar, CheckGroupButtonsAreCheckedAloneWithinTheirRun) {
    test::Machine machine("win98");
    ui::test::Reset();
    Owner owner;
    // Two runs of check-group buttons, apart by a separator, and a plain button.
    const TBBUTTON buttons[] = {Button(11, TBSTYLE_CHECKGROUP, TBSTATE_ENABLED | TBSTATE_CHECKED),
                                Button(12, TBSTYLE_CHECKGROUP),
                                Button(13, TBSTYLE_CHECKGROUP),
                                Button(0, TBSTYLE_SEP),
                                Button(21, TBSTYLE_CHECKGROUP, TBSTATE_ENABLED | TBSTATE_CHECKED),
                                Button(22, TBSTYLE_CHECKGROUP),
                                Button(31, TBSTYLE_BUTTON, 0)};
    const HWND bar = CreateToolbarEx(owner.Get(), WS_CHILD | WS_VISIBLE | TBSTYLE_TOOLTIPS, 1451, 6, nullptr,
                                     1, buttons, 7, 0, 0, 16, 15, sizeof(TBBUTTON));
    ASSERT_TRUE(bar);
    EXPECT_EQ(GetDlgItem(owner.Get(), 1451), bar);
    EXPECT_EQ(SendMessageA(bar, TB_BUTTONCOUNT, 0, 0), 7);
    EXPECT_TRUE(SendMessageA(bar, TB_CHECKBUTTON, 13, TRUE));
    struct Case {
        int command;
        bool checked;
        bool enabled;
    };
    const Case cases[] = {{11, false, true}, {12, false, true}, {13, true, true},
                          {21, true, true},  {22, false, true}, {31, false, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(SendMessageA(bar, TB_ISBUTTONCHECKED, c.command, 0) != 0, c.checked) << c.command;
        EXPECT_EQ(SendMessageA(bar, TB_ISBUTTONENABLED, c.command, 0) != 0, c.enabled) << c.command;
    }
    // A plain button is checked without touching the others; an unknown command is refused.
    EXPECT_TRUE(SendMessageA(bar, TB_CHECKBUTTON, 31, TRUE));
    EXPECT_TRUE(SendMessageA(bar, TB_ISBUTTONCHECKED, 13, 0));
    EXPECT_FALSE(SendMessageA(bar, TB_ENABLEBUTTON, 99, TRUE));
    EXPECT_TRUE(SendMessageA(bar, TB_ENABLEBUTTON, 12, FALSE));
    // A back end is shown each item's command and state.
    ui::WindowView v;
    ASSERT_TRUE(ui::TakeView(bar, v));
    EXPECT_EQ(v.items, (std::vector<std::string>{"11", "12", "13", "0", "21", "22", "31"}));
    const std::vector<BYTE> states{TBSTATE_ENABLED,
                                   0,
                                   TBSTATE_ENABLED | TBSTATE_CHECKED,
                                   TBSTATE_ENABLED,
                                   TBSTATE_ENABLED | TBSTATE_CHECKED,
                                   TBSTATE_ENABLED,
                                   TBSTATE_CHECKED};
    EXPECT_EQ(v.buttonStates, states);
    EXPECT_EQ(v.toolbarCell.cx, 16);
    EXPECT_EQ(v.toolbarCell.cy, 15);
}

TEST(TreeView, ShowsItsItemsParentsFirstWithTheirImagesAndChoosesThemByPlace) {
    test::Machine machine("win98");
    ui::test::Reset();
    Owner owner;
    const HWND tree = CreateWindowExA(
        0, "SysTreeView32", "", WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS, 0, 0, 200, 200, owner.Get(),
        reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(7)), nullptr, nullptr);
    ASSERT_TRUE(tree);
    const HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32, 2, 0);
    const HICON first = reinterpret_cast<HICON>(static_cast<std::uintptr_t>(0x7001));
    const HICON second = reinterpret_cast<HICON>(static_cast<std::uintptr_t>(0x7002));
    ImageList_AddIcon(images, first);
    ImageList_AddIcon(images, second);
    EXPECT_EQ(SendMessageA(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images)), 0);
    EXPECT_EQ(SendMessageA(tree, TVM_GETIMAGELIST, TVSIL_NORMAL, 0), reinterpret_cast<LRESULT>(images));
    // A slot freed by a delete is reused by a later item, which still comes after its parent.
    const HTREEITEM root = Insert(tree, TVI_ROOT, "root", 0);
    const HTREEITEM gone = Insert(tree, root, "gone", 1);
    const HTREEITEM hub = Insert(tree, root, "hub", 1);
    SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(gone));
    const HTREEITEM printer = Insert(tree, hub, "printer", 0);
    Insert(tree, TVI_ROOT, "other", 5);
    SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));
    TVITEMA image{};
    image.mask = TVIF_IMAGE | TVIF_HANDLE;
    image.hItem = printer;
    image.iImage = 1;
    EXPECT_TRUE(SendMessageA(tree, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&image)));

    ui::WindowView v;
    ASSERT_TRUE(ui::TakeView(tree, v));
    EXPECT_EQ(v.items, (std::vector<std::string>{"root", "hub", "printer", "other"}));
    EXPECT_EQ(v.itemParents, (std::vector<int>{-1, 0, 1, -1}));
    EXPECT_EQ(v.itemExpanded, (std::vector<bool>{true, false, false, false}));
    // An image outside the list shows none.
    EXPECT_EQ(v.rowIcons, (std::vector<HICON>{first, second, second, nullptr}));
    EXPECT_EQ(v.iconSize.cx, 16);
    EXPECT_EQ(v.curSel, -1);

    // A user's choice of the third item makes it the caret and tells the owner; a double click
    // on the tree tells it too.
    ui::UserSelect(tree, 2);
    EXPECT_EQ(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0), reinterpret_cast<LRESULT>(printer));
    ui::UserMouse(tree, WM_LBUTTONDBLCLK, {5, 5}, 0);
    std::vector<UINT> codes;
    for (const NMHDR& n : g_Notes)
        codes.push_back(n.code);
    EXPECT_EQ(codes, (std::vector<UINT>{TVN_SELCHANGEDA, NM_DBLCLK}));
    ASSERT_TRUE(ui::TakeView(tree, v));
    EXPECT_EQ(v.curSel, 2);
    DestroyWindow(tree);
    ImageList_Destroy(images);
}
