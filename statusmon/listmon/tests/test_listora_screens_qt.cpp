// The list page as a user sees it: shown by the Qt back end offscreen after a scripted pass,
// in each of its four views, and saved under build/screens/listora.
#include "listscript.h"
#include "notice.h"
#include "treepage.h"
#include "treeview.h"

#include "qp/devtree.h"
#include "qp/module.h"
#include "qp/test/qtoffscreen.h"
#include "qp/ui.h"
#include "qp/ui_test.h"

#include <filesystem>

namespace t = qp::ui::test;
using namespace listora;
using namespace listora::test;

namespace {

// A global object, so it is built before main and the back end is chosen before a test opens its
// first window.
const qp::test::UseQtOffscreen g_UseQt;

// Creating directories that already exist is no error, so each picture can ask for its path
// without any setup.
std::string Screen(const std::string& name) {
    const auto dir = qp::test::BinDir().parent_path() / "screens" / "listora";
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

} // namespace

TEST(ListoraScreensQt, ListPageInItsFourViews) {
    qp::test::Machine machine("win98");
    machine.Set("Clock", "Scale", "10");
    t::Reset();
    ASSERT_TRUE(qp::test::InstallEntries(machine, {{kResmintPath, "ResmintStandin"}}));
    const qp::HMODULE resources = qp::LoadLibraryA(kResmintPath);
    ASSERT_TRUE(resources);
    SeedPrinters();
    // The lambda keeps the module handle, so the library must stay loaded as long as the page may
    // ask for a text. It is freed only after the last check.
    ScriptedList list([resources](qp::UINT id) { return ResourceText(resources, id); },
                      qp::WS_OVERLAPPEDWINDOW, "Mervan HX Printer Monitor Version 5.50");
    ASSERT_TRUE(list.Ready());
    ListPage& page = list.page;
    const qp::HWND display = list.display;
    qp::RECT client{};
    qp::GetClientRect(display, &client);
    page.Build(list.fn);
    page.CreateControl(display, kIdList, client, qp::LVS_REPORT, ListLayout{}.columns);
    // The steps depend on each other: the rows must be built before they can be queried, and the
    // control gets its content from ShowRows only once the answers are in and the pass has ended.
    page.StartPass(display);
    RunScriptedPass(list.lstToCom);
    ASSERT_TRUE(g_Display.ended);
    page.EndPass();
    page.ShowRows();
    qp::ShowWindow(display, qp::SW_SHOWNORMAL);
    EXPECT_STREQ(qp::ui::BackendName(), "qt");

    const std::pair<qp::DWORD, const char*> views[] = {{qp::LVS_REPORT, "details"},
                                                       {qp::LVS_ICON, "large-icons"},
                                                       {qp::LVS_SMALLICON, "small-icons"},
                                                       {qp::LVS_LIST, "list"}};
    for (const auto& [view, name] : views) {
        page.SetView(view);
        // Pending messages are handled before the grab; otherwise the picture could still show the
        // previous view.
        t::RunUntilIdle();
        EXPECT_TRUE(t::Grab(display, Screen(std::string("list-") + name + ".png"))) << name;
    }
    // The loop ends in the list view, yet the status column can still be read: changing the view
    // leaves the texts of the items in place. Real strings appear here instead of numbers such as
    // "#1409".
    EXPECT_EQ(ListItemText(page.Control(), 0, 2), "Ready");
    EXPECT_EQ(ListItemText(page.Control(), 1, 2), "Paper out");
    EXPECT_EQ(ListItemText(page.Control(), 2, 2), "No communication");
    qp::FreeLibrary(resources);
}

TEST(ListoraScreensQt, DeviceTreeWithItsPrinters) {
    qp::test::Machine machine("win98");
    t::Reset();
    ASSERT_TRUE(PlugUsbPrinters());
    // Only one port is known to this query. For any other the empty answer leaves the device a
    // plain one.
    const auto records = TreeWalk("USB Devices", [](const std::string& port) -> std::optional<TreePrinter> {
        if (port != "USBPRN01")
            return std::nullopt;
        // The closing false gives the printer an item of its own instead of showing it on its
        // parent's.
        return TreePrinter{"HX K1 Series", "K1 desk", "Ready", 0, false};
    });
    ASSERT_EQ(records.size(), 5u);

    qp::WNDCLASSA wc{};
    // The window only has to hold the tree, so the default procedure is enough.
    wc.lpfnWndProc = qp::DefWindowProcA;
    wc.lpszClassName = "TreeScreens";
    qp::RegisterClassA(&wc);
    const qp::HWND window =
        qp::CreateWindowExA(0, "TreeScreens", "Mervan HX Printer Monitor Version 5.50",
                            qp::WS_OVERLAPPEDWINDOW, 40, 40, 640, 300, 0, nullptr, nullptr, nullptr);
    qp::RECT client{};
    qp::GetClientRect(window, &client);
    // The page's own control, with its image list.
    ComLink link;
    // The page takes the link declared just before it, and that order lets the link outlive the
    // page.
    TreePage page(link, [](qp::UINT id) { return NumberText(id); });
    page.CreateControl(window, kIdTree, client);
    const qp::HWND tree = page.Control();
    ASSERT_TRUE(tree);
    EXPECT_EQ(ShowTreeRecords(tree, records), 5u);
    // The items stand below their parents: the root's child is the root hub, whose children are
    // the hub and the camera.
    const auto next = [tree](qp::UINT how, qp::HTREEITEM from) {
        // The message returns the item handle as a plain number, and null when there is no such
        // item, which ends the walk over the children.
        return reinterpret_cast<qp::HTREEITEM>(
            qp::SendMessageA(tree, qp::TVM_GETNEXTITEM, how, reinterpret_cast<qp::LPARAM>(from)));
    };
    const auto text = [tree](qp::HTREEITEM item) {
        char buffer[256] = {};
        qp::TVITEMA it{};
        it.mask = qp::TVIF_TEXT | qp::TVIF_HANDLE;
        it.hItem = item;
        // The control copies the text into this buffer, up to cchTextMax characters. Since the
        // buffer starts zeroed, a failed request reads as an empty string.
        it.pszText = buffer;
        it.cchTextMax = sizeof buffer;
        qp::SendMessageA(tree, qp::TVM_GETITEMA, 0, reinterpret_cast<qp::LPARAM>(&it));
        return std::string(buffer);
    };
    const qp::HTREEITEM root = next(qp::TVGN_ROOT, nullptr);
    EXPECT_EQ(text(root), "USB Devices");
    const qp::HTREEITEM rootHub = next(qp::TVGN_CHILD, root);
    EXPECT_EQ(text(rootHub), "USB Root Hub");
    std::vector<std::string> below;
    // Takes the first child and then each next sibling, so deeper items such as those below the
    // hub are not collected.
    for (qp::HTREEITEM i = next(qp::TVGN_CHILD, rootHub); i; i = next(qp::TVGN_NEXT, i))
        below.push_back(text(i));
    // The order of siblings is not what is tested, so the names are sorted before the comparison.
    std::sort(below.begin(), below.end());
    EXPECT_EQ(below, (std::vector<std::string>{"Camera", "Generic USB Hub"}));
    qp::ShowWindow(window, qp::SW_SHOWNORMAL);
    t::RunUntilIdle();
    EXPECT_TRUE(t::Grab(window, Screen("device-tree.png")));
    // The page gives up its control first, because destroying the parent window would destroy the
    // child with it and leave the page a dead handle.
    page.DestroyControl();
    qp::DestroyWindow(window);
}
