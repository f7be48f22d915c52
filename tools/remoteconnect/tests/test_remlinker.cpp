// The connection tool's pieces: the type guess, the driver-folder rule, and installing a shared
// RIP printer of a simulated print server on this workstation.
#include "install.h"
#include "netlists.h"
#include "remlinkerdlg.h"
#include "remotetypes.h"
#include "tests/SharedPrinter.h"

#include "qp/files.h"
#include "qp/machine.h"
#include "qp/msgbox.h"
#include "qp/registry.h"
#include "qp/spool.h"
#include "qp/spoolinst.h"
#include "qp/test/machine.h"
#include "qp/test/run.h"
#include "qp/ui_test.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace remlinker;

TEST(GuessRemotePrinterType, ByNameThenByWords) {
    const struct {
        const char* name;
        int type;
    } cases[] = {
        {"quintrel pdf", 3}, // the whole name, without regard to case
        {"K5 Proof", 2},     // "K5" is found in "Quintrel Mervan K5"
        {"proof", -1},       // no word anywhere
        {"big-K3", 1},       // hyphens split words too
        {"PDF K1", 0},       // one word each: the first best type wins
        {"quintrel", -1},    // words are upper-cased and found case-sensitively
    };
    for (const auto& c : cases)
        EXPECT_EQ(GuessRemotePrinterType(c.name), c.type) << c.name;
}

TEST(DriverFolderTarget, NamesNeverLeaveTheFolder) {
    EXPECT_EQ(DriverFolderTarget("C:\\D", "PSCRIPT.DLL"), "C:\\D\\PSCRIPT.DLL");
    for (const char* bad : {"", ".", "..", "..\\x.dll", "a\\b.dll", "a/b.dll", "C:x.dll", "x..dll"})
        EXPECT_FALSE(DriverFolderTarget("C:\\D", bad)) << bad;
}

// The level-3 record of the one installed driver; empty when there is not exactly one.
std::vector<qp::BYTE> OnlyDriver() {
    qp::DWORD need = 0, count = 0;
    qp::EnumPrinterDriversA(nullptr, nullptr, 3, nullptr, 0, &need, &count);
    std::vector<qp::BYTE> buffer(need);
    if (!qp::EnumPrinterDriversA(nullptr, nullptr, 3, buffer.data(), need, &need, &count) || count != 1)
        buffer.clear();
    return buffer;
}

// A print server PS1 sharing the RIP's first printer, and this workstation's supplied files.
class Workstation : public ::testing::Test {
protected:
    qp::test::Machine machine{"winxp"};
    void SetUp() override {
        test::SharePrinter(machine, "PS1", "K1 Proof", "Room 2", "Quintrel Mervan K1");
        test::SupplyDriverFiles(machine);
        machine.Write("C:\\QUINTREL\\PPD\\GERMAN\\LWMVNK1_.PPD", "*PPD-Adobe: \"4.3\"\n");
        ASSERT_TRUE(qp::SetCurrentDirectoryA("C:\\QUINTREL"));
    }
};

TEST_F(Workstation, ConnectsTheSharedPrinterAndInstallsItsDriver) {
    const auto servers = EnumNetworkResources();
    ASSERT_EQ(servers.size(), 1u);
    ASSERT_EQ(servers[0].shares.size(), 1u);
    const SharedPrinter& share = servers[0].shares[0];
    EXPECT_EQ(share.printer, "K1 Proof");
    EXPECT_EQ(share.comment, "Room 2");
    EXPECT_EQ(GuessRemotePrinterType(share.printer), 0);

    ASSERT_TRUE(InstallRemotePrinter(share, 0, LanguageFolder(7, true)));
    const auto boxes = qp::MessageBoxLog();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Setup");
    EXPECT_EQ(boxes[0].text, "Printer Connection Added");

    const std::string folder = "C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\";
    EXPECT_EQ(machine.Read(folder + "PSCRIPT.DLL"), "NT\\PSCRIPT.DLL");
    EXPECT_EQ(machine.Read(folder + "2\\LWMVNK1_.PPD"), "*PPD-Adobe: \"4.3\"\n");
    const auto buffer = OnlyDriver();
    ASSERT_FALSE(buffer.empty());
    const auto& driver = *reinterpret_cast<const qp::DRIVER_INFO_3A*>(buffer.data());
    EXPECT_STREQ(driver.pName, "Quintrel Mervan K1");
    EXPECT_EQ(driver.cVersion, 2u);
    EXPECT_EQ(std::string(driver.pConfigFile), folder + "2\\PSCRPTUI.DLL");
    EXPECT_EQ(qp::RegReadString(qp::HKEY_CURRENT_USER, "Printers\\Connections\\,,PS1,K1 Proof", "Server"),
              "\\\\PS1");

    // Once more: the driver is there, so only the files are copied again, and the connection
    // is made anew.
    machine.Write("C:\\QUINTREL\\PPD\\GERMAN\\LWMVNK1_.PPD", "*PPD-Adobe: \"4.3\"\n*% newer\n");
    EXPECT_TRUE(InstallRemotePrinter(share, 0, "GERMAN"));
    EXPECT_EQ(machine.Read(folder + "LWMVNK1_.PPD"), "*PPD-Adobe: \"4.3\"\n*% newer\n");
}

TEST_F(Workstation, AnApplicationPrintsThroughTheConnectionIntoTheServersQueue) {
    const auto servers = EnumNetworkResources();
    ASSERT_EQ(servers.size(), 1u);
    ASSERT_TRUE(InstallRemotePrinter(servers[0].shares[0], 0, "GERMAN"));
    ASSERT_TRUE(test::PrintRaw("\\\\PS1\\K1 Proof", "Proof sheet", "%!PS\nshowpage\n"));
    EXPECT_EQ(test::ServerJobs(machine, "PS1", "K1 Proof"),
              (std::vector<std::pair<std::string, std::string>>{{"Proof sheet", "%!PS\nshowpage\n"}}));
    // Nothing of the document stays in the workstation's spool folder.
    EXPECT_TRUE(fs::is_empty(qp::MapPath(qp::spool::SpoolFolder())));
}

TEST_F(Workstation, AMissingDescriptionFileFailsTheDriverInstallation) {
    const auto servers = EnumNetworkResources();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_FALSE(InstallRemotePrinter(servers[0].shares[0], 1, "US"));
    const auto boxes = qp::MessageBoxLog();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Error Adding Printer Driver Error #: 2");
}

// The type selector answers the guessed type unless the user picks a line; a guess the list does
// not show (types 2 and 3) stands when nothing is picked.
TEST(TypeSelector, AnswersTheGuessUnlessALineIsChosen) {
    namespace uit = qp::ui::test;
    qp::test::Machine machine("winxp");
    const struct {
        int guessed;
        int pick; // -1: none
        int answer;
    } cases[] = {{0, -1, 0}, {3, -1, 3}, {2, 1, 1}, {1, 0, 0}};
    for (const auto& c : cases) {
        uit::Reset();
        uit::SetStrict(true);
        std::vector<std::string> lines;
        uit::OnDialog(129, [&](uit::Dialog& d) {
            lines = d.Items(CTypeSelectorDlg::kTypes);
            if (c.pick >= 0)
                d.Select(CTypeSelectorDlg::kTypes, c.pick);
            d.Ok();
        });
        CTypeSelectorDlg selector(129, c.guessed);
        EXPECT_EQ(selector.DoModal(), qp::IDOK);
        EXPECT_EQ(selector.Type(), c.answer) << c.guessed << " " << c.pick;
        EXPECT_EQ(lines, (std::vector<std::string>{"Quintrel Mervan K1", "Quintrel Mervan K3"}));
        EXPECT_TRUE(uit::Failures().empty());
    }
    uit::Reset();
}

// On the 9x family the driver is the 9x PostScript driver with its language monitor, and the
// description file is the type's .SPD with its .PPD twin beside it.
TEST(Workstation9x, InstallsThe9xDriverFromItsOwnFiles) {
    qp::test::Machine machine("win98");
    test::SharePrinter(machine, "PS1", "K1 Proof", "Room 2", "Quintrel Mervan K1");
    for (const char* file : {"APPLE380.SPD", "ICONLIB.DLL", "TESTPS.TXT", "PSCRIPT.DRV", "PSCRIPT.HLP",
                             "PSCRIPT.INI", "PSMON.DLL", "FONTS.MFM"})
        machine.Write(std::string("C:\\QUINTREL\\98\\") + file, file);
    machine.Write("C:\\QUINTREL\\PPD\\UK\\LWMVNK1_.SPD", "spd");
    machine.Write("C:\\QUINTREL\\PPD\\UK\\LWMVNK1_.PPD", "ppd");
    ASSERT_TRUE(qp::SetCurrentDirectoryA("C:\\QUINTREL"));
    const auto servers = EnumNetworkResources();
    ASSERT_EQ(servers.size(), 1u);
    ASSERT_TRUE(InstallRemotePrinter(servers[0].shares[0], 0, LanguageFolder(9, true)));
    EXPECT_EQ(machine.Read("C:\\WINDOWS\\SYSTEM\\PSMON.DLL"), "PSMON.DLL");
    EXPECT_EQ(machine.Read("C:\\WINDOWS\\SYSTEM\\LWMVNK1_.PPD"), "ppd");
    const auto buffer = OnlyDriver();
    ASSERT_FALSE(buffer.empty());
    const auto& driver = *reinterpret_cast<const qp::DRIVER_INFO_3A*>(buffer.data());
    EXPECT_EQ(driver.cVersion, 0x400u);
    EXPECT_STREQ(driver.pEnvironment, "Windows 4.0");
    EXPECT_STREQ(driver.pDriverPath, "C:\\WINDOWS\\SYSTEM\\PSCRIPT.DRV");
    EXPECT_STREQ(driver.pDataFile, "C:\\WINDOWS\\SYSTEM\\LWMVNK1_.SPD");
    EXPECT_STREQ(driver.pMonitorName, "PostScript Language Monitor");
    EXPECT_STREQ(driver.pDefaultDataType, "RAW");
}

// The built program ends at once, with its one box, when the sockets layer does not start.
TEST(RemlinkerProgram, EndsWhenTheSocketsLayerDoesNotStart) {
    qp::test::Machine machine("winxp");
    ASSERT_TRUE(qp::fault::Set("net.WSAStartup", 10091));
    ASSERT_EQ(qp::test::RunBuiltToEnd("Remlinker", {}, machine.Root()), 0);
    EXPECT_NE(qp::test::ReadHostFile(machine.Root() / "log" / "msgbox.log")
                  .find("Remlinker\tWindows sockets initialization failed."),
              std::string::npos);
}

TEST(LanguageFolder, ByLanguageAndTheUkFlag) {
    EXPECT_EQ(LanguageFolder(7, true), "GERMAN");
    EXPECT_EQ(LanguageFolder(12, false), "FRENCH");
    EXPECT_EQ(LanguageFolder(16, false), "ITALIAN");
    EXPECT_EQ(LanguageFolder(10, false), "SPANISH");
    EXPECT_EQ(LanguageFolder(9, true), "UK");
    EXPECT_EQ(LanguageFolder(9, false), "US");
    EXPECT_EQ(LanguageFolder(17, false), "US");
}

} // namespace
