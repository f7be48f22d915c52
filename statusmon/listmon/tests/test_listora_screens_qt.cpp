// The list page as a user sees it: shown by the Qt back end offscreen after a scripted pass,
// in each of its four views, and saved under build/screens/listora.
#include "listscript.h"
#include "notice.h"

#include "qp/module.h"
#include "qp/test/qtoffscreen.h"
#include "qp/ui.h"
#include "qp/ui_test.h"

#include <filesystem>

namespace t = qp::ui::test;
using namespace listora;
using namespace listora::test;

namespace {

const qp::test::UseQtOffscreen g_UseQt;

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
    ScriptedList list([resources](qp::UINT id) { return ResourceText(resources, id); },
                      qp::WS_OVERLAPPEDWINDOW, "Mervan HX Printer Monitor Version 5.50");
    ASSERT_TRUE(list.Ready());
    ListPage& page = list.page;
    const qp::HWND display = list.display;
    qp::RECT client{};
    qp::GetClientRect(display, &client);
    page.Build(list.fn);
    page.CreateControl(display, kIdList, client, qp::LVS_REPORT, ListLayout{}.columns);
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
        t::RunUntilIdle();
        EXPECT_TRUE(t::Grab(display, Screen(std::string("list-") + name + ".png"))) << name;
    }
    EXPECT_EQ(ListItemText(page.Control(), 0, 2), "Ready");
    EXPECT_EQ(ListItemText(page.Control(), 1, 2), "Paper out");
    EXPECT_EQ(ListItemText(page.Control(), 2, 2), "No communication");
    qp::FreeLibrary(resources);
}
