// The language-monitor stand-in drives the built communication process through a job: it
// takes the port, names the job's printer, model and frame, forwards a reply and a device ID,
// and gives the port back; the registry shows what it reported and the process ends after it.
#include "peers.h"

#include "qp/test/run.h"

#include "statusmon/codes.h"

using namespace linkora::test;
using namespace statusmon;

namespace {

constexpr const char* kLingmonPath = "C:\\WINDOWS\\SYSTEM\\LINGMON.EXE";

struct LingmonRun {
    int exit;
    std::string output;
};

LingmonRun RunLingmon(qp::test::Machine& machine, std::vector<std::string> args) {
    const auto out = machine.Root() / "lingmon.txt";
    const int exit =
        qp::test::RunFileToEnd(qp::test::BuiltFile("Lingmon"), args, machine.Root(), {}, {out, out, true});
    return {exit, qp::test::ReadHostFile(out)};
}

// The job tests hold no Process object to wait on, so a missing window stands for the ended
// process. Class and title must both match what the process registers.
bool LinkoraGone() {
    return !qp::FindWindowA("Mervan HX Status Monitor WW Class", "Mervan HX Status COM WW 550");
}

// Reads below the port's K1 subkey, so it sees only what was published for that model. The port
// key is written without its colon: LPT1, not LPT1:.
std::string PrinterText(std::string_view portKey, std::string_view name) {
    return qp::RegReadString(qp::HKEY_LOCAL_MACHINE,
                             PrinterStatusKey() + "\\" + std::string(portKey) + "\\K1", name);
}
std::string PortText(std::string_view portKey, std::string_view name) {
    return qp::RegReadString(qp::HKEY_LOCAL_MACHINE, PrinterStatusKey() + "\\" + std::string(portKey), name);
}

} // namespace

TEST(LinkoraLingmon, AJobFromTakeToGiveBack) {
    qp::test::Machine machine("win98");
    PrepareMachine(machine);
    ASSERT_TRUE(qp::test::InstallEntries(machine, {{kLingmonPath, "Lingmon"}}));
    // The steps run in order: expect:515 follows send:518 so that the job's data goes out once the
    // port is granted, and send:519 comes last because it gives the port back.
    const auto run = RunLingmon(machine, {"LPT1:", "send:518", "expect:515", "send:780:K1", "send:774:K1 job",
                                          "frame:SSR=PID,CHD;", "send:1:PID:K1;CHD:5;XYZ:1;",
                                          "send:2:MFG:Mervan;MDL:K1;CMD:QMRS,HXRaster3;", "send:264",
                                          "sleep:200", "send:519", "sleep:100"});
    EXPECT_EQ(run.exit, 0) << run.output;
    EXPECT_NE(run.output.find("COMtolm 769"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("COMtolm 515"), std::string::npos) << run.output;
    // The process handles what the stand-in sent after the stand-in ended.
    EXPECT_TRUE(Eventually(LinkoraGone, 5000ms));
    EXPECT_EQ(PrinterText("LPT1", "PID"), "K1");
    EXPECT_EQ(PrinterText("LPT1", "CHD"), "5");
    EXPECT_EQ(PrinterText("LPT1", "XYZ"), "") << "a key the frame did not ask for is not published";
    EXPECT_EQ(PortText("LPT1", "Device ID"), "MFG:Mervan;MDL:K1;CMD:QMRS,HXRaster3;");
    EXPECT_EQ(PortText("LPT1", "Printer"), "K1");
    EXPECT_EQ(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, PrinterStatusKey(), "HX K1 Series"), "K1");
    // Given back with no status monitor attached: unwatched, and the process ends.
    EXPECT_EQ(PortValue("LPT1", "PortMonitoring"), 0u);
    EXPECT_EQ(PrinterValue("LPT1"), 0u);
}

TEST(LinkoraLingmon, AnAliasOnTheCommandLineIsAnsweredUnderTheAlias) {
    qp::test::Machine machine("win98");
    PrepareMachine(machine);
    ASSERT_TRUE(qp::test::InstallEntries(machine, {{kLingmonPath, "Lingmon"}}));
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, PortEntryKey(), "HXP0003", "MVHX1394_001");
    const auto run = RunLingmon(
        machine, {"HXP0003", "send:518", "expect:515", "send:2:MFG:Mervan;MDL:K1;", "sleep:100", "send:519"});
    EXPECT_EQ(run.exit, 0) << run.output;
    EXPECT_TRUE(Eventually(LinkoraGone, 5000ms));
    // This script sends no printer name and no frame, so K1 can only come from the MDL field of
    // the device ID.
    EXPECT_EQ(PortText("HXP0003", "Printer"), "K1");
    EXPECT_EQ(PortText("MVHX1394_001", "Printer"), "") << "the long port name is never a key";
}

TEST(LinkoraLingmon, SecondStartIsRefusedToTheLanguageMonitor) {
    qp::test::Machine machine("win98");
    PrepareMachine(machine);
    ASSERT_TRUE(qp::test::InstallEntries(machine, {{kLingmonPath, "Lingmon"}}));
    Reader toSm(MailslotPath(Channel::ComToSm));
    Process first(" SM;");
    ASSERT_TRUE(toSm.Await(command::kReady));
    const auto run = RunLingmon(machine, {"LPT1:"});
    EXPECT_EQ(run.exit, 1) << "no 769 for a second instance";
    EXPECT_NE(run.output.find("COMtolm 770"), std::string::npos) << run.output;
    EXPECT_TRUE(first.Running());
}
