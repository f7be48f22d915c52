// The built communication process watching simulated printers on the machine's kernel host:
// a printer on LPT1 that answers the status frame through the status-protocol responder, and
// printers that stay silent, take nothing or give no device ID. The status monitor stand-in
// gets the replies and codes, the registry shows them, and the grace times run on the machine's
// sped-up clock.
#include "peers.h"
#include "statusprinter.h"

#include "qp/kernelhost.h"
#include "qp/test/kernelhost.h"

#include "statusmon/codes.h"

using namespace linkora::test;
using namespace statusmon;

namespace {

// Plays printers on LPT1 through commands to the machine's kernel host and checks what the
// communication process makes of them. A test sets the device ID, pace and responder first, then
// starts the process, and Attach waits for its ready record before asking it to watch the port.
// Replies and codes come back through the status monitor's mailslot, while the registry and the
// bytes the port received are checked on the side. Detaching the last user ends the process, which
// the tests wait for before starting another.
constexpr const char* kDriverModel = "HX K1 Series";

// A refused command is reported here with the kernel host's reply text, and the result is returned
// so that the caller can stop the test with ASSERT_TRUE. The data argument carries a payload such
// as the device ID apart from the command line.
bool Control(const std::string& command, std::string_view data = {}) {
    std::string reply;
    const bool ok = qp::km::KernelControl(command, reply, data);
    EXPECT_TRUE(ok) << command << ": " << reply;
    return ok;
}

std::string Responder() {
    return qp::test::BuiltFile("StatusPrinterPort.so").string();
}

class LinkoraPorts : public ::testing::Test {
protected:
    void SetUp() override {
        PrepareMachine(machine);
        ASSERT_TRUE(host.Ready()) << host.Error();
        AddPrinter("K1 lpt", "LPT1:", true);
        // Made after the machine's settings changed, which drops the handles made before.
        toSm.emplace(MailslotPath(Channel::ComToSm));
    }
    // Needs a started Process, since it first consumes that process's ready record; an attach sent
    // earlier could find no mailslot to go to. The flags are 0 because a parallel port needs no
    // USB permission.
    void Attach() {
        ASSERT_TRUE(toSm->Await(command::kReady));
        SendRecord(Channel::SmToCom, command::kAttach, kDriverModel,
                   "LPT1:", EncodeModelRecord(Model("K1 lpt", 0, "SSR=PID,CHD,DWS;")));
    }

    qp::test::Machine machine{"win98"};
    qp::test::KernelHost host;
    std::optional<Reader> toSm;
};

} // namespace

TEST_F(LinkoraPorts, ParallelPrinterAnswersTheStatusFrame) {
    ASSERT_TRUE(Control("port id LPT1 length", statusprinter::DeviceId({})));
    ASSERT_TRUE(Control("port pace LPT1 0 0"));
    ASSERT_TRUE(Control("port responder LPT1 " + Responder() + " PID:K1;CHD:5;DWS:0;"));
    Process p(" SM;");
    Attach();
    const auto r = toSm->Await(command::kReplyText, 10000ms);
    ASSERT_TRUE(r);
    EXPECT_EQ(ExtraText(*r), "PID:K1;CHD:5;DWS:0;");
    EXPECT_EQ(r->port, "LPT1:");
    // The reply alone does not show what was asked, so the bytes that reached the port are
    // searched for the frame given in the attach.
    std::string received;
    ASSERT_TRUE(qp::km::KernelControl("port received LPT1", received));
    EXPECT_NE(received.find("SSR=PID,CHD,DWS;"), std::string::npos);

    // The registry is polled because the reply record may arrive before the values are written.
    EXPECT_TRUE(Eventually([] {
        return qp::RegReadString(qp::HKEY_LOCAL_MACHINE, PrinterStatusKey() + "\\LPT1\\K1", "CHD") == "5" &&
               PrinterValue("LPT1") == 1;
    }));
    EXPECT_EQ(PortValue("LPT1", "PortConnection"), 1u);
    EXPECT_EQ(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, PrinterStatusKey() + "\\LPT1", "Printer"), "K1");

    SendRecord(Channel::SmToCom, command::kDetach, kDriverModel, "LPT1:");
    EXPECT_EQ(p.WaitEnd(5000ms), 0u);
    EXPECT_EQ(PortValue("LPT1", "PortMonitoring"), 0u);
}

TEST_F(LinkoraPorts, SilentBusyAndUnpluggedPrintersWithinTheirGraceTimes) {
    struct Case {
        const char* what;
        const char* id;
        const char* pace;
        const char* responder;
        int16_t code;
        // The lower bounds sit a little under the computed times: 4000 ms of grace at ten times
        // the speed is 400 ms, checked as 350, and two waits of 4 s make 800 ms, checked as 700. A
        // bound of 0 puts no lower limit on the answer.
        std::chrono::milliseconds atLeast;
    };
    // 4000 ms of busy grace and two 4 s waits between write tries, at ten times the speed.
    const Case cases[] = {
        {"silent", "MFG:Mervan;MDL:K1;CMD:QMRS,HXRaster3;", "0 0", "silent", status::kNoReply, 350ms},
        {"busy", "MFG:Mervan;MDL:K1;CMD:QMRS,HXRaster3;", "0 999999", nullptr, status::kNoReply, 700ms},
        {"unplugged", "", "0 0", nullptr, status::kNoDeviceId, 0ms},
        {"another model", "MFG:Mervan;MDL:K9;CMD:QMRS,HXRaster3;", "0 0", nullptr, status::kOtherModel, 0ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Device ID, pace and responder are all set again for each case, so nothing carries over
        // from the one before. The empty ID plays the unplugged printer.
        ASSERT_TRUE(Control("port id LPT1 length", c.id));
        ASSERT_TRUE(Control(std::string("port pace LPT1 ") + c.pace));
        const std::string responder =
            c.responder ? "port responder LPT1 " + Responder() + " " + c.responder : "port silent LPT1";
        ASSERT_TRUE(Control(responder));
        Process p(" SM;");
        Attach();
        const auto start = Clock::now();
        // Silent and busy share the code kNoReply, so the 350 ms bound is what picks out the
        // silent case, the one expected to show 5 during the grace.
        if (c.code == status::kNoReply && c.atLeast == 350ms) {
            EXPECT_TRUE(Eventually([] { return PrinterValue("LPT1") == 5; })) << "busy while the grace runs";
        }
        const auto r = toSm->Await(c.code, 10000ms);
        ASSERT_TRUE(r);
        EXPECT_GE(Clock::now() - start, c.atLeast);
        SendRecord(Channel::SmToCom, command::kDetach, kDriverModel, "LPT1:");
        // The old process must be gone before the next case starts one, because a second instance
        // would only announce itself and end.
        EXPECT_EQ(p.WaitEnd(10000ms), 0u);
        // Empties the mailslot until 20 ms pass without a record. Otherwise a leftover kNoReply of
        // the silent case could be taken for the answer of the busy case, which waits for the same
        // code.
        while (toSm->Next(20ms)) {
        }
    }
}

TEST_F(LinkoraPorts, LanguageMonitorTakesAWatchedPortAndGivesItBack) {
    ASSERT_TRUE(Control("port id LPT1 length", statusprinter::DeviceId({})));
    ASSERT_TRUE(Control("port pace LPT1 0 0"));
    ASSERT_TRUE(Control("port responder LPT1 " + Responder() + " PID:K1;CHD:5;DWS:0;"));
    // Both readers exist before the process starts, so their mailslots are there when it first has
    // something to send.
    Reader toLm(*PortMailslotPath(Channel::ComToLm, "LPT1:"));
    Reader toList(MailslotPath(Channel::ComToLst));
    Process p(" SM;");
    Attach();
    ASSERT_TRUE(toSm->Await(command::kReplyText, 10000ms));

    // The list monitor asking about the same printer is answered from the watching session.
    SendRecord(Channel::LstToCom, command::kListRunning, {}, {});
    SendRecord(Channel::LstToCom, command::kListQuery, kDriverModel,
               "LPT1:", EncodeModelRecord(Model("K1 lpt", 0, "SSR=PID,CHD,DWS;")));
    const auto listed = toList.Await(command::kReplyText, 5000ms);
    ASSERT_TRUE(listed);
    EXPECT_EQ(ExtraText(*listed), "PID:K1;CHD:5;DWS:0;");

    SendRecord(Channel::LmToCom, command::kLmTake, kDriverModel, "LPT1:");
    ASSERT_TRUE(toLm.AwaitLm(command::kPortGiven)) << "515 once polling has stopped";
    std::string before;
    // The snapshot is taken after the 515, when polling has stopped, so a request still on its way
    // cannot make the two readings differ.
    ASSERT_TRUE(qp::km::KernelControl("port received LPT1", before));
    std::this_thread::sleep_for(600ms); // three poll periods at ten times the speed
    std::string during;
    ASSERT_TRUE(qp::km::KernelControl("port received LPT1", during));
    EXPECT_EQ(during, before) << "nothing is sent to a port the language monitor holds";

    SendRecord(Channel::LmToCom, command::kLmGiveBack, kDriverModel, "LPT1:");
    // The received bytes accumulate, so a longer text than during the hold means that a new
    // request went out.
    EXPECT_TRUE(Eventually([&] {
        std::string after;
        return qp::km::KernelControl("port received LPT1", after) && after.size() > during.size();
    })) << "polling resumes with a fresh request";
    EXPECT_TRUE(toSm->Await(command::kReplyText, 10000ms));
    // The status monitor is still attached, so giving the port back does not end the process here.
    EXPECT_TRUE(p.Running());
}
