// The list page against a scripted communication process over the real mailslots: the rows of
// the installed family printers with the analysis library's device information (the built
// stand-in, loaded by file name), the query records of a pass, the answers decoded into the
// rows and the list control, an answer for another printer, a row dropped by its port's code
// and a printer that never answers.
#include "ids.h"
#include "listpage.h"

#include "peers.h"

#include "statusmon/codes.h"

#include "qp/registry.h"
#include "qp/ui.h"

using namespace listora;
using namespace listora::test;
using namespace statusmon;

namespace {

constexpr const char* kPrinters = "System\\CurrentControlSet\\Control\\Print\\Printers\\";

void AddPrinter(const std::string& name, const std::string& port, const std::string& driver) {
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, kPrinters + name, "Name", name);
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, kPrinters + name, "Port", port);
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, kPrinters + name, "Printer Driver", driver);
}

void FamilyDriver(const std::string& driver) {
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, "Software\\Mervan\\QVPDRV\\Models\\" + driver, "SMVER",
                       "HX Language Monitor 550");
}

std::string Text(qp::UINT id) {
    return "#" + std::to_string(id);
}

struct Display {
    ComLink* link = nullptr;
    ListPage* page = nullptr;
    bool ended = false;
};
Display g_Display;

qp::LRESULT DisplayProc(qp::HWND h, qp::UINT msg, qp::WPARAM w, qp::LPARAM l) {
    if (msg == kMsgRecordWaits) {
        if (const auto record = g_Display.link->Read())
            g_Display.page->HandleRecord(*record, w);
        return 0;
    }
    if (msg == kMsgRefreshEnded) {
        g_Display.ended = true;
        return 0;
    }
    return qp::DefWindowProcA(h, msg, w, l);
}

void Answer(int16_t command, const std::string& model, const std::string& port, std::string_view text = {}) {
    linkora::test::Send(Channel::ComToLst, *EncodeMailslotRecord(TextRecord(command, text, model, port)));
}

} // namespace

TEST(ListoraListPage, PassDecodesTheAnswersIntoRowsAndTheList) {
    qp::test::Machine machine("win98");
    machine.Set("Clock", "Scale", "10");
    AddPrinter("A K1 desk", "USBPRN01", "HX K1 Series");
    AddPrinter("B K2 shared", "\\\\studio\\k2", "HX K2 Photo");
    AddPrinter("C foreign", "LPT1:", "Other Driver");
    AddPrinter("D K1 bridge", "LPT-USB1", "HX K1 Series");
    AddPrinter("E K1 silent", "USBPRN07", "HX K1 Series");
    FamilyDriver("HX K1 Series");
    FamilyDriver("HX K2 Photo");

    qp::test::BuiltLibrary statlyze("StatlyzeStandin");
    const auto fn = statlyze.Get<std::remove_pointer_t<GetDeviceInfoFn>>(kGetDeviceInfoName);
    ASSERT_TRUE(fn);

    ComWindow com;
    Reader lstToCom(MailslotPath(Channel::LstToCom));
    ComLink link;
    ASSERT_TRUE(link.Create());
    ListPage page(link, Text);
    g_Display = {&link, &page, false};
    qp::WNDCLASSA wc{};
    wc.lpfnWndProc = DisplayProc;
    wc.lpszClassName = "ListPageTest";
    qp::RegisterClassA(&wc);
    const qp::HWND display =
        qp::CreateWindowExA(0, "ListPageTest", "list", 0, 0, 0, 640, 300, 0, nullptr, nullptr, nullptr);
    ASSERT_TRUE(display);

    page.Build(fn);
    auto rows = page.Rows();
    ASSERT_EQ(rows.size(), 4u) << "the foreign printer has no row";
    EXPECT_EQ(rows[1].server, "studio");
    EXPECT_TRUE(rows[1].network);
    EXPECT_EQ(rows[1].info.mdl, "K2");
    page.CreateControl(display, kIdList, {0, 0, 600, 260}, qp::LVS_REPORT);
    ASSERT_TRUE(page.Control());
    page.StartPass(display);

    std::vector<MailslotRecord> queries;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!g_Display.ended && std::chrono::steady_clock::now() < end) {
        qp::MSG msg{};
        while (qp::PeekMessageA(&msg, 0, 0, 0, qp::PM_REMOVE))
            qp::DispatchMessageA(&msg);
        if (auto q = lstToCom.NextRecord(10ms)) {
            queries.push_back(*q);
            if (q->port == "USBPRN01") {
                Answer(command::kReplyText, q->model, q->port, "DBS:NO;CHD:SC,CL;");
            } else if (q->port == "\\\\studio\\k2") {
                Answer(command::kReplyText, "HX K1 Series", "USBPRN09", "DSC:1;"); // another printer's
                Answer(command::kReplyText, q->model, q->port, "DOC:0,0,1000;CHD:PB;");
            } else if (q->port == "LPT-USB1") {
                Answer(status::kLptUsb, q->model, q->port);
            }
        }
    }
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
    page.DestroyControl();
    qp::DestroyWindow(display);
    g_Display = {};
}
