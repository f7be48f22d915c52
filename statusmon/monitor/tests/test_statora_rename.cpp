// The built status monitor following a printer the user renames in the Printers folder: within
// the two-second check the display's title, the analysis library and the communication process
// (command 2 with a fresh model record) take the new name; when two printers of the driver share
// the port and neither has the remembered name, the name is kept.
#include "monitor_peers.h"

#include "statusmon/names.h"

using namespace statora::test;
using namespace statusmon;

namespace {

const std::string kPrinters = "System\\CurrentControlSet\\Control\\Print\\Printers\\";

void InstallPrinter(const std::string& key, const std::string& name, const std::string& port,
                    const std::string& driver) {
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, kPrinters + key, "Name", name);
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, kPrinters + key, "Port", port);
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, kPrinters + key, "Printer Driver", driver);
    qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, kPrinters + key, "Attributes", 0);
}

} // namespace

TEST(StatoraRename, RenamedPrinterIsFollowedUnlessTheChoiceIsAmbiguous) {
    qp::test::Machine machine("win98");
    PrepareMonitorMachine(machine);
    InstallPrinter("Desk", "K1 desk", "LPT1:", kModel);
    InstallPrinter("Other", "Office laser", "LPT2:", "Quintrel PostScript");
    FakeComProcess com;
    ASSERT_TRUE(com.Ok());

    MonitorProcess monitor("LPT1:;HX K1 Series;K1 desk;");
    ASSERT_TRUE(com.SmToCom().Await(command::kAttach, 10000ms));
    ASSERT_TRUE(WaitDisplay("K1 desk - LPT1:", 10000ms));
    EXPECT_FALSE(com.SmToCom().Await(command::kAttachCopy, 3000ms)) << "an unchanged name sends nothing";

    // The only printer of the driver is renamed.
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, kPrinters + "Desk", "Name", "K1 front desk");
    const auto again = com.SmToCom().Await(command::kAttachCopy, 10000ms);
    ASSERT_TRUE(again) << "the printer is attached again under its new name";
    EXPECT_EQ(again->port, "LPT1:");
    const auto model = DecodeModelRecord(again->extra);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->printer, "K1 front desk");
    EXPECT_TRUE(WaitDisplay("K1 front desk - LPT1:", 10000ms));

    // A second printer of the driver on the same port, and the shown one renamed once more:
    // neither has the remembered name, so nothing is followed.
    InstallPrinter("Spare", "K1 spare", "LPT1:", kModel);
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, kPrinters + "Desk", "Name", "K1 back desk");
    EXPECT_FALSE(com.SmToCom().Await(command::kAttachCopy, 5000ms));
    EXPECT_TRUE(qp::FindWindowA(kDisplayClass, "K1 front desk - LPT1:"));
}
