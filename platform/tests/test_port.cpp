// Port devices: the DOS names and the machine's [Ports] map, paced writes that end with their
// time-out and a partial count on the fake clock, comm time-outs and DCB round trips, the device
// id in both formats, the IrDA port's purge, DTR and events, replies made by a responder, and one
// owner per port.
#include "helpers/test_machine.h"

#include "qp/comm.h"
#include "qp/deviceio.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/portsim.h"
#include "qp/test/kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

using namespace qp;

namespace {

// Drives the simulated ports from both ends: the Win32 file and comm functions act on a handle,
// while the test scripts or inspects the device object behind it. Each test gets a fresh machine,
// in-process kernel and driver with both devices attached, then opens a port by its DOS name. Data
// written goes through the device's scripted pace, data read comes from its reply queue or
// responder, and the tests compare byte counts, last errors and elapsed milliseconds. Timed tests
// install the fake clock before they open the port, so the handle closes while that clock is still
// in place.
constexpr const char* kDeviceId = "MFG:Mervan;MDL:HX-550;CMD:HXL,STA;";

// Asks for reading and writing because one handle carries both the data and the replies. Share
// mode 0 asks for the port alone. Failure is INVALID_HANDLE_VALUE, with the reason in
// GetLastError.
HANDLE OpenPort(const char* name) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// A handle closed with the test.
struct Port {
    explicit Port(const char* name) : handle(OpenPort(name)) {}
    ~Port() {
        // CreateFileA reports failure with INVALID_HANDLE_VALUE, not null. A test that closes the
        // handle early stores the same value here to keep it from being closed twice.
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    // A copy would close the same handle a second time.
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    HANDLE handle;
};

// A machine whose kernel model runs the port driver with a printer on LPT1 and an IrDA port on
// COM4.
class PortTest : public ::testing::Test {
protected:
    // ASSERT_TRUE cannot be used in a constructor, so the result is kept for SetUp to check. If
    // LPT1 fails to attach, COM4 is not tried.
    PortTest() { attached = driver.Attach("LPT1", printer) && driver.Attach("COM4", irda); }
    void SetUp() override { ASSERT_TRUE(attached); }

    // Members are built in this order and destroyed in reverse: the kernel exists before the
    // driver takes its model, and the driver is gone before the kernel and the machine are.
    qpt::TempMachine machine;
    test::InProcessKernel kernel;
    // The fixture keeps its own pointer to the attached device, so a test can change the pace, id
    // or replies while the port is open.
    std::shared_ptr<port::ParallelPrinter> printer = std::make_shared<port::ParallelPrinter>(kDeviceId);
    std::shared_ptr<port::IrdaPort> irda = std::make_shared<port::IrdaPort>();
    port::PortDriver driver{kernel.Model()};
    bool attached = false;
};

// Reads the current values first so that the read time-outs survive the change. The limit for a
// write is constant + multiplier * bytes, and zero for both means no limit. Returns false, with
// nothing set, if the handle has no time-outs to read.
bool SetWriteTimeouts(HANDLE h, DWORD constant, DWORD multiplier) {
    COMMTIMEOUTS t{};
    if (!GetCommTimeouts(h, &t))
        return false;
    t.WriteTotalTimeoutConstant = constant;
    t.WriteTotalTimeoutMultiplier = multiplier;
    return SetCommTimeouts(h, &t);
}

class EchoResponder : public port::Responder {
public:
    // The prefix tells an answer apart from the written bytes merely coming back: "ST?" gives the
    // seven bytes "ACK:ST?".
    std::string Answer(std::string_view block) override { return "ACK:" + std::string(block); }
};

} // namespace

TEST_F(PortTest, AWriteThePrinterDoesNotTakeInTimeEndsWithThePartThatWentOut) {
    FakeClockScope clock(1000);
    // Ten bytes per 150 ms step against a 200 ms limit: the first step ends at 150, the second
    // would end at 300, so the write must stop at 200 with 10 of 30 bytes.
    printer->ScriptWrites(10, 150);
    Port lpt("LPT1:");
    ASSERT_NE(lpt.handle, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetWriteTimeouts(lpt.handle, 200, 0));
    const std::string data(30, 'x');
    // Atomic because the test reads it while the writer still runs. The plain ok and written are
    // read after join.
    std::atomic<bool> done{false};
    BOOL ok = FALSE;
    DWORD written = 99;
    std::thread writer([&] {
        ok = WriteFile(lpt.handle, data.data(), 30, &written, nullptr);
        done = true;
    });
    // Time may move only once the writer is asleep on the clock; an earlier advance would pass
    // before its wait began and shift the timeline. The loop gives up after 2000 tries, so a
    // writer that never sleeps cannot hang it here.
    auto waitForSleeper = [] {
        for (int i = 0; i < 2000 && Clock::Waiters() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    waitForSleeper();
    Clock::Advance(150);
    waitForSleeper();
    // Brings the total to 199 ms, one short of the limit.
    Clock::Advance(49);
    // A real pause, since the fake clock stands still: a writer that wrongly finished early gets
    // the chance to set done.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done.load()) << "199 ms: the write still waits for its time-out";
    Clock::Advance(1);
    writer.join();
    EXPECT_TRUE(ok) << "a time-out is no failure";
    EXPECT_EQ(written, 10u);
    EXPECT_EQ(printer->Received(), std::string(10, 'x'));
}

// Each case writes 30 bytes, so a pace of 10 needs three steps. With the multiplier the limit is
// 200 + 10 * 30 = 500 ms, enough for 3 * 150 = 450. The busy printer's first step would take 500
// ms, so the write ends at 200 with nothing taken.
TEST_F(PortTest, WritePaceAgainstTheWriteTimeOut) {
    struct Case {
        const char* what;
        // Zero, together with a zero delay, sets no pace: the whole block goes at once.
        std::size_t perStep;
        DWORD stepDelay, constant, multiplier;
        DWORD expectWritten;
        std::uint64_t expectMs;
    } cases[] = {
        {"a quick printer takes all at once", 0, 0, 200, 0, 30, 0},
        {"three steps inside the time-out", 10, 50, 200, 0, 30, 150},
        {"the multiplier lengthens the time-out", 10, 150, 200, 10, 30, 450},
        {"a busy printer takes nothing", 10, 500, 200, 0, 0, 200},
        {"no time-out waits for every step", 10, 1000, 0, 0, 30, 3000},
    };
    FakeClockScope clock(1000);
    // The clock moves by itself when a call waits, so a single thread can run the timed writes and
    // measure them exactly.
    Clock::SetAutoAdvance(true);
    Port lpt("LPT1");
    ASSERT_NE(lpt.handle, INVALID_HANDLE_VALUE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        printer->ScriptWrites(c.perStep, c.stepDelay);
        ASSERT_TRUE(SetWriteTimeouts(lpt.handle, c.constant, c.multiplier));
        const std::uint64_t start = Clock::NowMs();
        // A count no case expects, so a call that leaves it unset is noticed.
        DWORD written = 99;
        EXPECT_TRUE(WriteFile(lpt.handle, std::string(30, 'y').data(), 30, &written, nullptr));
        EXPECT_EQ(written, c.expectWritten);
        EXPECT_EQ(Clock::NowMs() - start, c.expectMs);
    }
}

TEST_F(PortTest, TimeOutsRoundTripAndOnlyTheSerialPortHasALine) {
    const COMMTIMEOUTS values[] = {
        {0, 0, 300, 0, 200}, {0xFFFFFFFFu, 0, 0, 0, 0}, {500, 1988, 500, 500, 1000}};
    for (const char* name : {"LPT1", "COM4"}) {
        SCOPED_TRACE(name);
        Port p(name);
        ASSERT_NE(p.handle, INVALID_HANDLE_VALUE);
        // Taken by copy because SetCommTimeouts wants a pointer to non-const.
        for (COMMTIMEOUTS set : values) {
            ASSERT_TRUE(SetCommTimeouts(p.handle, &set));
            // No value in the table is 1, so a field the call leaves unwritten makes the
            // comparison fail.
            COMMTIMEOUTS got{1, 1, 1, 1, 1};
            ASSERT_TRUE(GetCommTimeouts(p.handle, &got));
            EXPECT_EQ(std::memcmp(&got, &set, sizeof got), 0);
        }
    }
    // Can be opened again because the loop's Port closed its handle at the end of each pass.
    Port lpt("LPT1");
    DCB dcb{};
    EXPECT_FALSE(GetCommState(lpt.handle, &dcb));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_FALSE(SetCommState(lpt.handle, &dcb));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);

    // A handle that is no port: the comm functions refuse it.
    HANDLE file =
        CreateFileA("C:\\QUINTREL\\plain.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    COMMTIMEOUTS t{};
    EXPECT_FALSE(GetCommTimeouts(file, &t));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    CloseHandle(file);
}

TEST_F(PortTest, TheDeviceIdInBothFormats) {
    const std::string id = kDeviceId;
    // The prefix is two bytes, high byte first, and counts itself: 34 characters of id give 0 and
    // 36. The fixed zero high byte holds while the total stays below 256.
    const std::string withLength = std::string{'\0', static_cast<char>(id.size() + 2)} + id;
    struct Case {
        port::DeviceIdFormat format;
        std::string expect;
    } cases[] = {{port::DeviceIdFormat::WithLength, withLength}, {port::DeviceIdFormat::Bare, id}};
    Port lpt("LPT1:");
    ASSERT_NE(lpt.handle, INVALID_HANDLE_VALUE);
    for (const Case& c : cases) {
        // Changes the id behind the open handle; the next query must see it without reopening the
        // port.
        printer->SetDeviceId(id, c.format);
        char out[260] = {};
        DWORD returned = 0;
        ASSERT_TRUE(DeviceIoControl(lpt.handle, IOCTL_PAR_QUERY_DEVICE_ID, nullptr, 0, out, sizeof out,
                                    &returned, nullptr));
        // Built from the returned count, because the leading zero byte of the length form would
        // end a C string at once.
        EXPECT_EQ(std::string(out, returned), c.expect);
        // Eight bytes are too few for either format.
        char small[8];
        EXPECT_FALSE(DeviceIoControl(lpt.handle, IOCTL_PAR_QUERY_DEVICE_ID, nullptr, 0, small, sizeof small,
                                     &returned, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    }
    Port com("COM4");
    char out[260];
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(com.handle, IOCTL_PAR_QUERY_DEVICE_ID, nullptr, 0, out, sizeof out,
                                 &returned, nullptr))
        << "an IrDA port has no printer id to ask";
}

TEST_F(PortTest, TheIrdaPortKeepsItsLineAndPurgesItsReplies) {
    Port com("\\\\.\\COM4");
    ASSERT_NE(com.handle, INVALID_HANDLE_VALUE);
    DCB dcb{};
    // Starts from the port's own DCB so that the fields not set below hold valid values when it is
    // handed back.
    ASSERT_TRUE(GetCommState(com.handle, &dcb));
    dcb.BaudRate = 115200;
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = TWOSTOPBITS;
    dcb.XonChar = static_cast<char>(0xFF);
    dcb.XoffChar = static_cast<char>(0xFE);
    dcb.XonLim = 100;
    dcb.XoffLim = 100;
    dcb.fOutxCtsFlow = 1;
    dcb.fOutxDsrFlow = 0;
    dcb.fOutX = 1;
    dcb.fInX = 0;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    ASSERT_TRUE(SetCommState(com.handle, &dcb));
    DCB got{};
    ASSERT_TRUE(GetCommState(com.handle, &got));
    // Compares the whole block, so a field that is dropped or adjusted on the way shows up.
    EXPECT_EQ(std::memcmp(&got, &dcb, sizeof dcb), 0);

    ASSERT_TRUE(SetupComm(com.handle, 4096, 4096));
    EXPECT_EQ(irda->QueueSizes(), (std::pair<DWORD, DWORD>{4096, 4096}));
    EXPECT_FALSE(irda->Dtr());
    ASSERT_TRUE(EscapeCommFunction(com.handle, SETDTR));
    EXPECT_TRUE(irda->Dtr());

    irda->PushReply("stale reply");
    COMSTAT status{};
    // Starts at 1 so that the zero expected below must come from the call.
    DWORD errors = 1;
    ASSERT_TRUE(ClearCommError(com.handle, &errors, &status));
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(status.cbInQue, 11u);
    const DWORD all = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
    ASSERT_TRUE(PurgeComm(com.handle, all));
    EXPECT_EQ(irda->QueuedReplyBytes(), 0u);
    // One call must be recorded as one purge with its four flags together.
    EXPECT_EQ(irda->Purges(), std::vector<DWORD>{all});

    // Set before the write, so that the end of the transmission is an event being watched for.
    ASSERT_TRUE(SetCommMask(com.handle, EV_TXEMPTY | EV_ERR | EV_PERR));
    DWORD mask = 0;
    ASSERT_TRUE(GetCommMask(com.handle, &mask));
    EXPECT_EQ(mask, EV_TXEMPTY | EV_ERR | EV_PERR);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(com.handle, "\x1b@", 2, &written, nullptr));
    DWORD events = 0;
    ASSERT_TRUE(WaitCommEvent(com.handle, &events, nullptr));
    EXPECT_EQ(events, EV_TXEMPTY);
    // With nothing new sent, the second wait must succeed with an empty mask instead of blocking.
    ASSERT_TRUE(WaitCommEvent(com.handle, &events, nullptr));
    EXPECT_EQ(events, 0u) << "each event is told once";
}

TEST_F(PortTest, RepliesComeFromTheQueueOrTheResponderWithinTheReadTimeOut) {
    FakeClockScope clock(1000);
    Clock::SetAutoAdvance(true);
    Port lpt("lpt1");
    ASSERT_NE(lpt.handle, INVALID_HANDLE_VALUE);
    // The third field is the read constant, 300 ms, and the last the write constant, 200 ms. A
    // zero interval and multiplier leave the read limit at 300 whatever the buffer size.
    COMMTIMEOUTS t{0, 0, 300, 0, 200};
    ASSERT_TRUE(SetCommTimeouts(lpt.handle, &t));
    char buf[64] = {};
    DWORD got = 99;
    std::uint64_t start = Clock::NowMs();
    EXPECT_TRUE(ReadFile(lpt.handle, buf, sizeof buf, &got, nullptr)) << "a silent printer is no failure";
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(Clock::NowMs() - start, 300u);

    printer->PushReply("pushed");
    start = Clock::NowMs();
    // The buffer has room for 64 bytes, but the read must return the six queued ones without
    // waiting for more.
    ASSERT_TRUE(ReadFile(lpt.handle, buf, sizeof buf, &got, nullptr));
    EXPECT_EQ(std::string(buf, got), "pushed");
    EXPECT_EQ(Clock::NowMs() - start, 0u) << "what is there comes at once";

    printer->SetResponder(std::make_shared<EchoResponder>());
    DWORD written = 0;
    // The responder turns this block into "ACK:ST?", which the two reads below take as four bytes
    // and then three.
    ASSERT_TRUE(WriteFile(lpt.handle, "ST?", 3, &written, nullptr));
    ASSERT_TRUE(ReadFile(lpt.handle, buf, 4, &got, nullptr));
    EXPECT_EQ(std::string(buf, got), "ACK:") << "a short read leaves the rest";
    ASSERT_TRUE(ReadFile(lpt.handle, buf, sizeof buf, &got, nullptr));
    EXPECT_EQ(std::string(buf, got), "ST?");
}

TEST_F(PortTest, DosNamesFollowThePortsSection) {
    const auto hostFile = machine.Root() / "lpt2-capture.bin";
    SetMachineSetting("Ports", "LPT2", hostFile.string());
    SetMachineSetting("Ports", "COM1", "none");
    // OpenPort uses OPEN_EXISTING, so an empty file is put in place first.
    std::ofstream(hostFile).close();
    struct Case {
        const char* name;
        DWORD error; // 0: opens
    } cases[] = {
        {"LPT1", 0},        {"lpt1:", 0}, {"Lpt1", 0},
        {"\\\\.\\LPT1", 0}, {"LPT2:", 0}, {"LPT3", 2}, // a default kernel port with no device behind it
        {"LPT5", 2},                                   // no entry, past the default ports
        {"COM1:", 2},                                  // mapped to none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE h = OpenPort(c.name);
        if (c.error == 0) {
            EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
            // Needed before the next case: several spellings name the same port, and a handle left
            // open would make the next open fail.
            CloseHandle(h);
        } else {
            EXPECT_EQ(h, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    Port lpt2("lpt2");
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(lpt2.handle, "to the host", 11, &written, nullptr));
    // Read while the port is still open, so the bytes must reach the host file without waiting for
    // the close.
    EXPECT_EQ(test::ReadHostFile(hostFile), "to the host");

    // A file whose name only begins like a port is a file of the current folder.
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\QUINTREL"));
    HANDLE file = CreateFileA("COMMANDS.TXT", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_TRUE(std::filesystem::exists(machine.C("QUINTREL/COMMANDS.TXT")));
}

TEST_F(PortTest, APortHasOneOwner) {
    Port first("LPT1:");
    ASSERT_NE(first.handle, INVALID_HANDLE_VALUE);
    // Another spelling of the same port, so ownership must follow the device and not the text of
    // the name.
    EXPECT_EQ(OpenPort("\\\\.\\lpt1"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(first.handle);
    // Keeps the destructor from closing the handle again.
    first.handle = INVALID_HANDLE_VALUE;
    Port again("LPT1");
    EXPECT_NE(again.handle, INVALID_HANDLE_VALUE) << "free again once the owner closed it";
}
