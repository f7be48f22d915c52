// The machine's simulated ports in the kernel host: one owner across processes (a killed owner
// frees the port), and a printer scripted from another process through the host's "port" verbs,
// a responder plug-in included.
#include "helpers/test_machine.h"

#include "qp/comm.h"
#include "qp/despool.h"
#include "qp/deviceio.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/kernelhost.h"
#include "qp/process.h"
#include "qp/spool.h"
#include "qp/test/guards.h"
#include "qp/test/kernelhost.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

using namespace qp;

namespace {

// Runs the ports in a separate kernel host, so that other processes can share them. A test opens a
// port with the ordinary file calls, while text commands sent through KernelControl set the
// printer's id, pace, replies and responder, or fetch the bytes it received. Control sends
// commands that must succeed; KernelControl is called directly where the reply is the result or a
// refusal is expected. No fake clock is installed here, so polling loops and time-outs take real
// time.
HANDLE OpenPort(const char* name) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// Sends one command, with its payload apart from the command text, and reports the host's reply if
// it fails. The result is also returned so that a caller can stop with ASSERT_TRUE.
bool Control(const std::string& command, std::string_view data = {}) {
    std::string reply;
    const bool ok = km::KernelControl(command, reply, data);
    EXPECT_TRUE(ok) << command << ": " << reply;
    return ok;
}

class PortHostTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host.Ready()) << host.Error(); }

    // Declared before the host, so the host is destroyed first, while the machine it serves still
    // exists.
    qpt::TempMachine machine;
    test::KernelHost host;
};

} // namespace

TEST_F(PortHostTest, APortHasOneOwnerAcrossProcesses) {
    const auto out = machine.Root() / "port.out";
    // Set before the child starts, so that the child inherits it.
    qp::test::ScopedEnv outEnv("QPT_OUT", out.string());
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessArgs((qpt::TestsFolder() / "helpers" / "qpt_port").string(), {"LPT1:"}, &pi));
    bool opened = false;
    // Starting the process does not mean it has the port yet, so the test polls for its "open="
    // line, up to 5000 times with a 1 ms pause.
    for (int i = 0; i < 5000 && !opened; ++i) {
        opened = qp::test::ReadHostFile(out).find("open=") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(opened);
    EXPECT_EQ(qp::test::ReadHostFile(out), "open=0\n");

    EXPECT_EQ(OpenPort("lpt1"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "the other process owns it";
    HANDLE other = OpenPort("LPT2:");
    EXPECT_NE(other, INVALID_HANDLE_VALUE) << "another port is free";
    CloseHandle(other);

    ::kill(static_cast<pid_t>(pi.dwProcessId), SIGKILL);
    // SIGKILL gives the child no chance to close its handle, so the port can come free only
    // through the host's own handling of the death. The wait is limited to 5 seconds.
    WaitForSingleObject(pi.hProcess, 5000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    HANDLE mine = INVALID_HANDLE_VALUE;
    // The port may come free slightly after the process has ended, so the open is retried.
    for (int i = 0; i < 2000 && mine == INVALID_HANDLE_VALUE; ++i) {
        mine = OpenPort("LPT1");
        if (mine == INVALID_HANDLE_VALUE)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_NE(mine, INVALID_HANDLE_VALUE) << "the killed owner's handle closed with it";
    CloseHandle(mine);
}

TEST_F(PortHostTest, APrinterScriptedFromAnotherProcess) {
    const std::string id = "MFG:Mervan;MDL:HX-550;CMD:HXL;";
    // Bare means no length bytes before the text, so the query below must return exactly this id.
    ASSERT_TRUE(Control("port id LPT1 bare", id));
    ASSERT_TRUE(Control("port pace LPT1 0 0"));
    HANDLE lpt = OpenPort("LPT1:");
    ASSERT_NE(lpt, INVALID_HANDLE_VALUE) << GetLastError();
    char out[260] = {};
    DWORD returned = 0;
    ASSERT_TRUE(
        DeviceIoControl(lpt, IOCTL_PAR_QUERY_DEVICE_ID, nullptr, 0, out, sizeof out, &returned, nullptr));
    EXPECT_EQ(std::string(out, returned), id);

    // Reads wait up to 300 ms and writes up to 200 ms.
    COMMTIMEOUTS t{0, 0, 300, 0, 200};
    ASSERT_TRUE(SetCommTimeouts(lpt, &t));
    const std::string responder = qpt::Fixture("responder.so").string();
    // The last word of the command is the prefix for answers: the write of "Q?" below must be
    // answered with "ST:Q?".
    ASSERT_TRUE(Control("port responder LPT1 " + responder + " ST:"));
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(lpt, "Q?", 2, &written, nullptr));
    EXPECT_EQ(written, 2u);
    char buf[64] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(lpt, buf, sizeof buf, &got, nullptr));
    EXPECT_EQ(std::string(buf, got), "ST:Q?");

    // Ends the scripted answers, so that the next read returns just the pushed text.
    ASSERT_TRUE(Control("port silent LPT1"));
    ASSERT_TRUE(Control("port reply LPT1", "pushed"));
    ASSERT_TRUE(ReadFile(lpt, buf, sizeof buf, &got, nullptr));
    EXPECT_EQ(std::string(buf, got), "pushed");

    // A printer that takes 10 bytes and then nothing within the 200 ms write time-out.
    ASSERT_TRUE(Control("port pace LPT1 10 150"));
    // The first step ends at 150 ms and the second would end at 300, past the limit. The write
    // still succeeds, with 10 of its 30 bytes.
    ASSERT_TRUE(WriteFile(lpt, std::string(30, 'z').data(), 30, &written, nullptr));
    EXPECT_EQ(written, 10u);
    std::string received;
    ASSERT_TRUE(km::KernelControl("port received LPT1", received));
    // Holds what the printer took since the start: the two bytes of the query, then the ten that
    // went out in time.
    EXPECT_EQ(received, "Q?" + std::string(10, 'z'));
    CloseHandle(lpt);

    std::string reply;
    // Calls KernelControl directly because Control would count the expected refusal as a test
    // failure.
    EXPECT_FALSE(km::KernelControl("port reply LPT7", reply, "x")) << "no such port";
}

// The spooler's local monitor writes a job to a device port through the port device: a printer
// that takes a few bytes at a time gets the whole job in order; a port another program holds
// fails the job, which keeps its place with the error bit.
TEST_F(PortHostTest, AJobDespooledToAParallelPortReachesItsPrinterWhole) {
    ASSERT_TRUE(spool::AddLocalPrinter("Parallel Printer", "LPT1:"));
    ASSERT_TRUE(spool::AddLocalPrinter("Busy Printer", "LPT2:"));
    // 1000 bytes per 1 ms step, so the 9000-byte job needs nine steps.
    ASSERT_TRUE(Control("port pace LPT1 1000 1"));
    std::string data(9000, '\0');
    // The values repeat every 253 bytes, which does not divide the distance between any two of the
    // nine steps, so a lost or swapped step changes the data.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 % 253);
    // A failed ASSERT in here leaves this lambda only, not the whole test.
    const auto print = [](const char* printer, const std::string& bytes) {
        spool::Printer queue(printer);
        char name[] = "Job";
        DOC_INFO_1A doc{name, nullptr, nullptr};
        ASSERT_NE(StartDocPrinterA(queue.get(), 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
        DWORD written = 0;
        ASSERT_TRUE(
            WritePrinter(queue.get(), const_cast<char*>(bytes.data()), DWORD(bytes.size()), &written));
        ASSERT_TRUE(EndDocPrinter(queue.get()));
    };
    print("Parallel Printer", data);
    print("Busy Printer", "held");
    // Taken after both jobs are queued and before the pump runs, so LPT2: is busy just when its
    // job is due.
    const HANDLE held = OpenPort("LPT2:");
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
    // Two jobs are waiting, but only the one for LPT1: can go out.
    EXPECT_EQ(spool::Pump(), 1u);
    CloseHandle(held);
    std::string received;
    ASSERT_TRUE(km::KernelControl("port received LPT1", received));
    // Compared inside EXPECT_TRUE so that a mismatch prints the size and not 9000 raw bytes.
    EXPECT_TRUE(received == data) << "the printer got " << received.size() << " bytes";
    const std::string log = qp::test::ReadHostFile(spool::LogFile());
    EXPECT_NE(log.find("9000 bytes to LPT1:"), std::string::npos) << log;
    // Error 5 is ERROR_ACCESS_DENIED, the same refusal a second open of an owned port gets.
    EXPECT_NE(log.find("\"Busy Printer\": not sent to LPT2: (error 5)"), std::string::npos) << log;
}
