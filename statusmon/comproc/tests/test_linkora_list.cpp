// The list monitor's queries to the built communication process, with printers on the kernel
// host's parallel ports: a query behind a status monitor's busy printer is held back and answered
// on a later retry, and the record of a printer deleted from the spooler goes at the next query
// of a new printer.
#include "peers.h"
#include "statusprinter.h"

#include "qp/kernelhost.h"
#include "qp/test/kernelhost.h"

#include "statusmon/codes.h"

using namespace linkora::test;
using namespace statusmon;

namespace {

constexpr const char* kDriverModel = "HX K1 Series";
constexpr const char* kKeys = "SSR=PID,CHD,DWS;";

// A status-protocol printer on `link` answering with `replies` ("silent": never).
void Answering(const std::string& link, std::string_view replies) {
    ASSERT_TRUE(Control("port id " + link + " length", statusprinter::DeviceId({})));
    ASSERT_TRUE(Control("port pace " + link + " 0 0"));
    ASSERT_TRUE(Control("port responder " + link + " " +
                        qp::test::BuiltFile("StatusPrinterPort.so").string() + " " + std::string(replies)));
}

void Query(std::string_view printer, std::string_view port) {
    SendRecord(Channel::LstToCom, command::kListQuery, kDriverModel, port,
               EncodeModelRecord(Model(printer, 0, kKeys)));
}

class LinkoraList : public ::testing::Test {
protected:
    void SetUp() override {
        PrepareMachine(machine);
        ASSERT_TRUE(host.Ready()) << host.Error();
        toSm.emplace(MailslotPath(Channel::ComToSm));
        toList.emplace(MailslotPath(Channel::ComToLst));
    }

    qp::test::Machine machine{"win98"};
    qp::test::KernelHost host;
    std::optional<Reader> toSm;
    std::optional<Reader> toList;
};

} // namespace

TEST_F(LinkoraList, AQueryBehindABusyStatusMonitorIsAnsweredOnALaterRetry) {
    AddPrinter("K1 lpt", "LPT1:", true);
    Answering("LPT1", "silent");
    Process p(" SM;");
    ASSERT_TRUE(toSm->Await(command::kReady));
    SendRecord(Channel::SmToCom, command::kAttach, kDriverModel,
               "LPT1:", EncodeModelRecord(Model("K1 lpt", 0, kKeys)));
    ASSERT_TRUE(Eventually([] { return PrinterValue("LPT1") == 5; })) << "busy while the grace runs";

    SendRecord(Channel::LstToCom, command::kListRunning, {}, {});
    const auto asked = Clock::now();
    Query("K1 lpt", "LPT1:");
    // 1500 ms between retries and 4000 ms of busy grace, at ten times the speed.
    EXPECT_FALSE(toList->Next(100ms)) << "no answer while the printer is busy";
    const auto answer = toList->NextRecord(5000ms);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->command, status::kNoReply);
    EXPECT_EQ(answer->port, "LPT1:");
    EXPECT_GE(Clock::now() - asked, 300ms);
    EXPECT_TRUE(p.Running());
}

TEST_F(LinkoraList, ADeletedPrintersRecordGoesAtTheNextQueryOfANewPrinter) {
    AddPrinter("K1 a", "LPT1:", true);
    AddPrinter("K1 b", "LPT1:", true);
    AddPrinter("K1 gone", "LPT2:", true);
    Answering("LPT1", "PID:K1;CHD:5;DWS:0;");
    Answering("LPT2", "PID:K1;CHD:6;DWS:0;");
    Process p(" LST;");
    ASSERT_TRUE(Eventually([] {
        qp::HANDLE h = qp::CreateFileA(MailslotPath(Channel::LstToCom).c_str(), qp::GENERIC_WRITE,
                                       qp::FILE_SHARE_READ, nullptr, qp::OPEN_EXISTING, 0, nullptr);
        if (h != qp::INVALID_HANDLE_VALUE)
            qp::CloseHandle(h);
        return h != qp::INVALID_HANDLE_VALUE;
    })) << "the process reads the list monitor's mailslot";
    SendRecord(Channel::LstToCom, command::kListRunning, {}, {});

    struct Step {
        const char* printer;
        const char* port;
        const char* reply;
    };
    const Step steps[] = {
        {"K1 a", "LPT1:", "PID:K1;CHD:5;DWS:0;"},
        {"K1 gone", "LPT2:", "PID:K1;CHD:6;DWS:0;"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.printer);
        Query(step.printer, step.port);
        const auto answer = toList->Await(command::kReplyText, 10000ms);
        ASSERT_TRUE(answer);
        EXPECT_EQ(ExtraText(*answer), step.reply);
        EXPECT_EQ(answer->port, step.port);
    }
    EXPECT_TRUE(Eventually([] { return PrinterValue("LPT2") == 1; }));

    ASSERT_EQ(qp::RegDeleteKeyA(qp::HKEY_LOCAL_MACHINE, (std::string(kPrintersKey) + "K1 gone").c_str()), 0);
    Query("K1 b", "LPT1:");
    const auto next = toList->Await(command::kReplyText, 10000ms);
    ASSERT_TRUE(next);
    EXPECT_EQ(ExtraText(*next), "PID:K1;CHD:5;DWS:0;");
    // The deleted printer's record went with that query: its status is withdrawn.
    EXPECT_TRUE(Eventually([] { return PrinterValue("LPT2") != 1; }));
}
