// The built Remlinker on the desktop, as a user meets it: the print server of the network and its
// shared RIP printer are listed, Connect asks for the printer type with the guessed one chosen,
// and Continue installs the driver from the supplied files and connects the printer.
#include "qp/machine.h"
#include "qp/registry.h"
#include "qp/spool.h"
#include "qp/spoolinst.h"
#include "qp/test/machine.h"
#include "qp/test/tooldesktop.h"
#include "tests/SharedPrinter.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Drives the built program through one complete connection on a simulated machine, then checks
// what it left behind. The shared printer, the driver files and the scripted message box answer
// are laid out before the program starts, since it works on that machine's root. The clicks follow
// the order the dialogs demand: server, share, Connect, type. After the exit the test process
// itself reads the message log, the registry and the driver list, and prints through the new
// connection.
TEST(RemlinkerDesktop, ConnectsTheSharedPrinterOfTheServer) {
    qp::test::ToolDesktop desktop("remlinker");
    // Without a display server the test is skipped; if the server runs but the display did not
    // start, it fails.
    if (!desktop.Display().ServerStarted())
        GTEST_SKIP() << "no X display: " << desktop.Display().Error();
    ASSERT_TRUE(desktop.Display().Started()) << desktop.Display().Error();

    qp::test::Machine machine("winxp");
    // The "K3" in the printer's name is what makes the program guess type 1, whose description
    // file is LWMVNK3_.
    remlinker::test::SharePrinter(machine, "PS1", "K3 Proof", "Room 2", "Quintrel Mervan K3");
    remlinker::test::SupplyDriverFiles(machine);
    machine.Write("C:\\QUINTREL\\PPD\\US\\LWMVNK3_.PPD", "*PPD-Adobe: \"4.3\"\n");
    machine.Write("C:\\answers.txt", "IDOK\tPrinter Connection Added\tSetup\n");

    ASSERT_TRUE(desktop.Start("Remlinker", "C:\\QUINTREL", machine.Root(),
                              {"QP_MSGBOX_SCRIPT=" + machine.Host("C:\\answers.txt").string()}));
    const qp::test::ProbeWidget* main = nullptr;
    ASSERT_TRUE(desktop.WaitWindow("Connect To  Remote Quintrel", &main));
    EXPECT_EQ(qp::test::ProbeDump::Texts(*desktop.Last().Control(*main, 1000)),
              std::vector<std::string>{"PS1"});
    ASSERT_TRUE(desktop.ClickLine("Connect To  Remote Quintrel", 1000, "PS1"));
    ASSERT_TRUE(desktop.ClickLine("Connect To  Remote Quintrel", 1001, "K3 Proof"));
    // The program handles the click in its own process, so the test waits until the chosen share
    // has enabled Connect.
    ASSERT_TRUE(desktop.WaitEnabled("Connect To  Remote Quintrel", 1002));
    EXPECT_EQ(desktop.Last().Control(*desktop.Last().Window("Connect To"), 1003)->text, "Room 2");
    desktop.Shot("Connect To  Remote Quintrel", "main");
    ASSERT_TRUE(desktop.Click("Connect To  Remote Quintrel", 1002));

    const qp::test::ProbeWidget* selector = nullptr;
    ASSERT_TRUE(desktop.WaitWindow("Select Printer Type", &selector));
    EXPECT_EQ(qp::test::ProbeDump::Texts(*desktop.Last().Control(*selector, 1002)),
              (std::vector<std::string>{"Quintrel Mervan K1", "Quintrel Mervan K3"}));
    desktop.Shot("Select Printer Type", "type");
    // No line is picked before OK, so the driver name checked below shows that the guessed type
    // was used.
    ASSERT_TRUE(desktop.Click("Select Printer Type", 1));
    ASSERT_TRUE(desktop.WaitGone("Select Printer Type"));
    ASSERT_TRUE(desktop.Click("Connect To  Remote Quintrel", 1));
    EXPECT_EQ(desktop.WaitExit(), 0);

    qp::ResetMachineCaches();
    EXPECT_NE(qp::test::ReadHostFile(machine.Root() / "log" / "msgbox.log").find("Printer Connection Added"),
              std::string::npos);
    // The key name is the printer's "\\PS1\K3 Proof" with commas in place of the backslashes,
    // which a registry key name cannot hold.
    EXPECT_EQ(qp::RegReadString(qp::HKEY_CURRENT_USER, "Printers\\Connections\\,,PS1,K3 Proof", "Server"),
              "\\\\PS1");
    qp::DWORD need = 0, count = 0;
    // The first call passes no buffer and only learns the size needed.
    qp::EnumPrinterDriversA(nullptr, nullptr, 1, nullptr, 0, &need, &count);
    std::vector<qp::BYTE> buffer(need);
    ASSERT_TRUE(qp::EnumPrinterDriversA(nullptr, nullptr, 1, buffer.data(), need, &need, &count));
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(reinterpret_cast<const qp::DRIVER_INFO_1A*>(buffer.data())->pName, "Quintrel Mervan K3");

    // A workstation application prints to the connected printer; the job is in the server's queue.
    ASSERT_TRUE(remlinker::test::PrintRaw("\\\\PS1\\K3 Proof", "Proof sheet", "%!PS\nshowpage\n"));
    EXPECT_EQ(remlinker::test::ServerJobs(machine, "PS1", "K3 Proof"),
              (std::vector<std::pair<std::string, std::string>>{{"Proof sheet", "%!PS\nshowpage\n"}}));
}

} // namespace
