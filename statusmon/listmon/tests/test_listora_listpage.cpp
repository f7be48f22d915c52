// The list page against a scripted communication process over the real mailslots: the rows of
// the installed family printers with the analysis library's device information (the built
// stand-in, loaded by file name), the query records of a pass, the answers decoded into the
// rows and the list control, an answer for another printer, a row dropped by its port's code
// and a printer that never answers.
#include "ids.h"
#include "listpage.h"

#include "listscript.h"

#include "qp/ui.h"

using namespace listora;
using namespace listora::test;
using namespace statusmon;

TEST(ListoraListPage, PassDecodesTheAnswersIntoRowsAndTheList) {
    qp::test::Machine machine("win98");
    machine.Set("Clock", "Scale", "10");
    SeedPrinters();

    ScriptedList list(NumberText, 0, "list");
    ASSERT_TRUE(list.Ready());
    ListPage& page = list.page;
    const qp::HWND display = list.display;

    page.Build(list.fn);
    auto rows = page.Rows();
    ASSERT_EQ(rows.size(), 4u) << "the foreign printer has no row";
    EXPECT_EQ(rows[1].server, "studio");
    EXPECT_TRUE(rows[1].network);
    EXPECT_EQ(rows[1].info.mdl, "K2");
    page.CreateControl(display, kIdList, {0, 0, 600, 260}, qp::LVS_REPORT, ListLayout{}.columns);
    ASSERT_TRUE(page.Control());
    page.StartPass(display);

    const auto queries = RunScriptedPass(list.lstToCom);
    ASSERT_TRUE(g_Display.ended);
    page.EndPass();

    ASSERT_EQ(queries.size(), 4u);
    EXPECT_EQ(queries[0].command, command::kListQuery);
    const auto model = DecodeModelRecord(queries[0].extra);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->printer, "A K1 desk");
    EXPECT_EQ(model->modelName, "K1");
    EXPECT_EQ(model->pollPeriod, 2000u);
    EXPECT_EQ(model->flags, kModelLookup);

    rows = page.Rows();
    ASSERT_EQ(rows.size(), 3u) << "the bridge printer's row went";
    struct Expect {
        const char* printer;
        const char* status;
        int image;
        const char* cartridge;
    };
    const Expect expected[] = {{"A K1 desk", "#1409", 0, "Standard / Colour"},
                               {"B K2 shared", "#1402", 5, "Photo Black"},
                               {"E K1 silent", "#1412", 4, "#1411"}};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(rows[i].printer, expected[i].printer);
        EXPECT_EQ(rows[i].status, expected[i].status) << rows[i].printer;
        EXPECT_EQ(rows[i].image, expected[i].image) << rows[i].printer;
        EXPECT_EQ(rows[i].cartridge, expected[i].cartridge) << rows[i].printer;
    }
    EXPECT_EQ(page.LargestImage(), 5);

    page.ShowRows();
    ASSERT_EQ(qp::SendMessageA(page.Control(), qp::LVM_GETITEMCOUNT, 0, 0), 3);
    EXPECT_EQ(ListItemText(page.Control(), 0, 0), "A K1 desk");
    EXPECT_EQ(ListItemText(page.Control(), 0, 1), "USBPRN01");
    EXPECT_EQ(ListItemText(page.Control(), 0, 2), "#1409");
    EXPECT_EQ(ListItemText(page.Control(), 1, 3), "Photo Black");

    // The commands on the selected printer take its row by the item's text.
    EXPECT_FALSE(page.SelectedRow());
    qp::LVITEMA select{};
    select.stateMask = qp::LVIS_SELECTED;
    select.state = qp::LVIS_SELECTED;
    qp::SendMessageA(page.Control(), qp::LVM_SETITEMSTATE, 1, reinterpret_cast<qp::LPARAM>(&select));
    const auto selected = page.SelectedRow();
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->printer, "B K2 shared");
    EXPECT_EQ(selected->driverModel, "HX K2 Photo");
    EXPECT_EQ(selected->port, "\\\\studio\\k2");
}
