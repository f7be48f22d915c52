// The built communication process driven from stand-in peers over real mailslots: its start
// for each peer, the single instance, the status and list monitors' requests on ports that the
// admission refuses or that do not open, the registry values, bad records, idle exit and the
// end of the Windows session.
#include "peers.h"

#include "statusmon/codes.h"

using namespace linkora::test;
using namespace statusmon;

namespace {

// Starts the communication process with different command lines and talks to it as the status or
// list monitor, sending mailslot records and reading the answers. Each reader is made before the
// process it listens to, and most tests wait for the ready record before they send requests. Many
// cases use ports that are refused or cannot be opened, so they need no simulated printer and the
// answer is a status code. The process lives as long as a monitor uses it, so detaching or ending
// the list monitor is also how several tests bring it to its end.
constexpr const char* kDriverModel = "HX K1 Series";
// Without this flag even a USB port name is refused: USBPRN03 with flags 0 gets kNotWatchable
// below.
constexpr uint32_t kUsbModel = modelflag::kUsbAllowed;

// Builds only the extra data of an attach or list query; the caller sends it with SendRecord or
// packs it into a full record.
std::vector<uint8_t> Attach(std::string_view printer, uint32_t flags) {
    return EncodeModelRecord(Model(printer, flags));
}

} // namespace

TEST(LinkoraProcess, OneInstanceServesEveryPeerAndEndsAfterTheLastUser) {
    qp::test::Machine machine("win98");
    PrepareMachine(machine);
    Reader toSm(MailslotPath(Channel::ComToSm));
    Reader toList(MailslotPath(Channel::ComToLst));
    ASSERT_TRUE(toSm.Ok() && toList.Ok());

    Process first(" SM;");
    ASSERT_TRUE(first.Started());
    const auto ready = toSm.Next();
    ASSERT_TRUE(ready);
    // The raw bytes pin the record layout, low byte first: 0x000F is the total length of 15, and
    // 0x0301 is 769, the ready command. The zeros that follow go with empty names and no extra
    // data.
    EXPECT_EQ(*ready, (std::vector<uint8_t>{0x0F, 0, 0x01, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // A second start finds the window, tells its starter and ends; the first keeps serving.
    Process second(" LST;");
    // The second process ends with code 0 as well, so a start that finds another instance does not
    // count as a failure.
    EXPECT_EQ(second.WaitEnd(5000ms), 0u);
    const auto listReady = toList.NextRecord();
    ASSERT_TRUE(listReady);
    EXPECT_EQ(listReady->command, command::kReady);
    EXPECT_TRUE(first.Running());
    EXPECT_TRUE(qp::FindWindowA("Mervan HX Status Monitor WW Class", "Mervan HX Status COM WW 550"));

    // The list monitor connects and ends; a detach of a port never attached leaves nothing, so
    // the process ends about a second later.
    SendRecord(Channel::LstToCom, command::kListRunning, {}, {});
    SendRecord(Channel::SmToCom, command::kDetach, kDriverModel, "LPT1:");
    // Leaves time for the detach to be handled, so that the check shows the list monitor alone
    // keeping the process alive.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(first.Running()) << "the connected list monitor keeps it";
    SendRecord(Channel::LstToCom, command::kListEnds, {}, {});
    EXPECT_EQ(first.WaitEnd(5000ms), 0u);
}

TEST(LinkoraProcess, CommandLinesThatEndAtOnce) {
    qp::test::Machine machine("win98");
    PrepareMachine(machine);
    Reader toSm(MailslotPath(Channel::ComToSm));
    // The lines taken elsewhere are \" SM;\" and \" LST;\". These differ from them in the leading
    // space, the case, the semicolon or the name of the peer, and the process still ends with code
    // 0.
    for (const char* line : {"SMX", "sm", "LM;", "LM", ""}) {
        Process p(line);
        ASSERT_TRUE(p.Started()) << line;
        EXPECT_EQ(p.WaitEnd(5000ms), 0u) << line;
    }
    // Read once after all five processes have ended, so anything one of them had sent to the
    // status monitor would already be waiting.
    EXPECT_FALSE(toSm.Next(100ms)) << "nothing is sent for a line it does not take";
}

TEST(LinkoraProcess, StatusMonitorGetsTheCodesOfRefusedAndUnopenedPorts) {
    qp::test::Machine machine("win98");
    PrepareMachine(machine);
    AddPrinter("K1 bidi", "USBPRN01", true);
    AddPrinter("K1 plain", "USBPRN02", false);
    Reader toSm(MailslotPath(Channel::ComToSm));
    Process p(" SM;");
    ASSERT_TRUE(toSm.Await(command::kReady));

    struct Case {
        const char* port;
        const char* printer;
        uint32_t flags;
        int16_t code;
    };
    // The first four cases are turned down before any open: by port name, by a missing USB flag,
    // as an LPT-USB port, and by a printer with bidirectional support off. The last is admitted
    // and fails only when the port is opened.
    const Case cases[] = {
        {"COM1:", "K1 bidi", kUsbModel, status::kNotWatchable},
        {"USBPRN03", "K1 bidi", 0, status::kNotWatchable},
        {"LPT-USB1", "K1 bidi", modelflag::kLptUsbKnown, status::kLptUsb},
        {"USBPRN02", "K1 plain", kUsbModel, status::kBidiOff},
        // The USB port monitor is not there: the port cannot be opened.
        {"USBPRN01", "K1 bidi", kUsbModel, status::kOpenFailed},
    };
    // Each answer is awaited before the next attach goes out, so a code can be matched to its
    // port. The answer repeats the port as it was sent, colon included, although the registry key
    // drops the colon.
    for (const Case& c : cases) {
        SendRecord(Channel::SmToCom, command::kAttach, kDriverModel, c.port, Attach(c.printer, c.flags));
        const auto r = toSm.Await(c.code, 5000ms);
        ASSERT_TRUE(r) << c.port << " " << c.code;
        EXPECT_EQ(r->port, c.port);
        EXPECT_EQ(r->model, kDriverModel);
    }
    // An admitted port is published even though it did not open: it counts as monitored, but its
    // printer shows 2 and its connection 0.
    EXPECT_TRUE(Eventually(
        [] { return PortValue("USBPRN01", "PortMonitoring") == 1 && PrinterValue("USBPRN01") == 2; }));
    EXPECT_EQ(PortValue("USBPRN01", "PortConnection"), 0u);
    // The 99 stands for a value that was not written, which keeps it apart from the 0 of a port
    // that was watched and then released.
    EXPECT_EQ(PortValue("COM1", "PortMonitoring"), 99u) << "a refused port is not published";
    EXPECT_EQ(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, PrinterStatusKey(), kDriverModel), "K1");

    // Every port is detached, the refused ones too, so that no use by the status monitor is left
    // to keep the process running.
    for (const Case& c : cases)
        SendRecord(Channel::SmToCom, command::kDetach, kDriverModel, c.port);
    EXPECT_EQ(p.WaitEnd(5000ms), 0u);
    EXPECT_EQ(PortValue("USBPRN01", "PortMonitoring"), 0u);
    EXPECT_EQ(PrinterValue("USBPRN01"), 0u);
}

TEST(LinkoraProcess, MissingPrinterKeyIsTransientForSixSeconds) {
    qp::test::Machine machine("win98");
    PrepareMachine(machine);
    Reader toSm(MailslotPath(Channel::ComToSm));
    Process p(" SM;");
    ASSERT_TRUE(toSm.Await(command::kReady));
    const auto start = Clock::now();
    // No AddPrinter call made \"K1 gone\", so its key is missing from the start and stays missing
    // through the whole grace.
    SendRecord(Channel::SmToCom, command::kAttach, kDriverModel, "USBPRN01", Attach("K1 gone", kUsbModel));
    // Takes the very next record, whatever its code, so a different code sent during the grace
    // would fail the test instead of being passed over.
    const auto r = toSm.NextRecord(5000ms);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command, status::kNoDeviceId);
    // 6000 ms of grace at ten times the speed, never less.
    EXPECT_GE(Clock::now() - start, 550ms);
}

TEST(LinkoraProcess, ReplyRequestWaitsForTheNextPollWithNothingNew) {
    qp::test::Machine machine("win98");
    PrepareMachine(machine);
    Reader toSm(MailslotPath(Channel::ComToSm));
    Process p(" SM;");
    ASSERT_TRUE(toSm.Await(command::kReady));
    // A reply request for a port without a session makes one; its locks exist, nothing breaks.
    SendRecord(Channel::SmToCom, command::kReplyRequest, kDriverModel, "LPT2:");
    // The reply request itself brings no answer to wait for. This attach to a port that is refused
    // serves as a probe: its code shows that records are still being handled.
    SendRecord(Channel::SmToCom, command::kAttach, kDriverModel, "COM1:", Attach("K1", kUsbModel));
    EXPECT_TRUE(toSm.Await(status::kNotWatchable));
    EXPECT_TRUE(p.Running());
}

TEST(LinkoraProcess, BadRecordsAreDroppedAndTheProcessGoesOn) {
    qp::test::Machine machine("win98");
    PrepareMachine(machine);
    Reader toSm(MailslotPath(Channel::ComToSm));
    Process p(" SM;");
    ASSERT_TRUE(toSm.Await(command::kReady));
    // COM1: is refused without any port being opened, so the intact record gets a quick and known
    // answer. The damaged copies below each change one byte of it.
    auto good = *EncodeMailslotRecord({command::kAttach, kDriverModel, "COM1:", Attach("K1", kUsbModel)});
    std::vector<std::vector<uint8_t>> bad;
    // The length word claims 65535 bytes while the record has four, fewer than the 12-byte header.
    bad.push_back({0xFF, 0xFF, 1, 0});
    auto lying = good;
    lying[10] = 0xFF; // extra data past the record
    bad.push_back(lying);
    auto noNul = good;
    // The header takes 12 bytes and the model name \"HX K1 Series\" another 12, so index 24 is the
    // NUL that ends the name. Overwriting it lets the name run on into the port.
    noNul[12 + 12] = 'x';
    bad.push_back(noNul);
    auto badModel = good;
    // 12 + 12 + 1 + 5 + 1 = 31 is where the extra data starts, after both names and their NULs.
    // Byte 16 of it, index 47, then claims at least 240 characters for a printer name of two.
    badModel[12 + 12 + 1 + 5 + 1 + 16] = 0xF0; // the ModelRecord's printer length
    bad.push_back(badModel);
    // Here the length word reads 0x4141, or 16705, for a record of 1500 bytes.
    bad.push_back(std::vector<uint8_t>(1500, 0x41));
    for (const auto& b : bad)
        Send(Channel::SmToCom, b);
    // The intact record goes last, so the process has to read past all five bad ones to reach it.
    Send(Channel::SmToCom, good);
    const auto r = toSm.NextRecord(5000ms);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command, status::kNotWatchable);
    EXPECT_TRUE(p.Running());
}

TEST(LinkoraProcess, ListMonitorAnswersTranslatedAndFromAdmission) {
    qp::test::Machine machine("win98");
    PrepareMachine(machine);
    AddPrinter("K1 bidi", "USBPRN01", true);
    Reader toList(MailslotPath(Channel::ComToLst));
    Process p(" LST;");
    ASSERT_TRUE(toList.Await(command::kReady));
    // The list monitor announces itself before it asks; this connection also keeps the process
    // alive between the queries.
    SendRecord(Channel::LstToCom, command::kListRunning, {}, {});

    struct Case {
        const char* port;
        const char* printer;
        uint32_t flags;
        int16_t answer;
    };
    const Case cases[] = {
        {"COM1:", "K1 bidi", kUsbModel, status::kNotWatchable},
        {"USBPRN01", "K1 gone", kUsbModel, status::kNoDeviceId},
        {"USBPRN01", "K1 bidi", kUsbModel, status::kOpenFailed},
        // 268 reaches the list monitor as 259.
        {"USBPRN01", "K1 bidi", kUsbModel | modelflag::kDeviceIdGrace, status::kOpenFailed},
    };
    for (const Case& c : cases) {
        SendRecord(Channel::LstToCom, command::kListQuery, kDriverModel, c.port, Attach(c.printer, c.flags));
        // NextRecord accepts no other record in between, so each query must bring exactly its own
        // answer, in order.
        const auto r = toList.NextRecord(5000ms);
        ASSERT_TRUE(r) << c.port << " " << c.printer;
        EXPECT_EQ(r->command, c.answer) << c.port << " " << c.printer;
        EXPECT_EQ(r->port, c.port);
    }
    // A device ID request for the refused port is answered with kNoDeviceId, whereas the status
    // query for the same port got kNotWatchable.
    SendRecord(Channel::LstToCom, command::kListDeviceId, kDriverModel, "COM1:");
    const auto id = toList.NextRecord(5000ms);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->command, status::kNoDeviceId);

    // No status monitor was ever attached, so the end of the list monitor leaves the process
    // without a user.
    SendRecord(Channel::LstToCom, command::kListEnds, {}, {});
    EXPECT_EQ(p.WaitEnd(5000ms), 0u);
    EXPECT_EQ(PrinterValue("USBPRN01"), 0u);
}

TEST(LinkoraProcess, EndOfSessionStopsPollingAndResetsTheRegistry) {
    qp::test::Machine machine("win98");
    PrepareMachine(machine);
    AddPrinter("K1 bidi", "USBPRN01", true);
    Reader toSm(MailslotPath(Channel::ComToSm));
    Process p(" SM;");
    ASSERT_TRUE(toSm.Await(command::kReady));
    SendRecord(Channel::SmToCom, command::kAttach, kDriverModel, "USBPRN01", Attach("K1 bidi", kUsbModel));
    ASSERT_TRUE(toSm.Await(status::kOpenFailed));
    // The entry must show 2 before the session ends; otherwise the zeros expected afterwards could
    // simply be values not yet written.
    ASSERT_TRUE(Eventually([] { return PrinterValue("USBPRN01") == 2; }));

    const qp::HWND window =
        qp::FindWindowA("Mervan HX Status Monitor WW Class", "Mervan HX Status COM WW 550");
    ASSERT_TRUE(window);
    // A wParam of 1 tells the window that the session really is ending; with 0 the message would
    // mean that the shutdown was called off.
    ASSERT_TRUE(qp::PostMessageA(window, qp::WM_ENDSESSION, 1, 0));
    EXPECT_TRUE(Eventually(
        [] { return PortValue("USBPRN01", "PortMonitoring") == 0 && PrinterValue("USBPRN01") == 0; }));
    // Nothing polls any more, and the window stays until Windows closes it.
    while (toSm.Next(50ms)) {
    }
    // Records sent before the end of the session were drained above, so anything arriving in these
    // 600 ms would be new.
    EXPECT_FALSE(toSm.Next(600ms));
    EXPECT_EQ(PrinterValue("USBPRN01"), 0u);
    EXPECT_TRUE(p.Running());
}

TEST(LinkoraProcess, UsbPortsGoThroughTheInstalledPortMonitor) {
    qp::test::Machine machine("win98");
    PrepareMachine(machine);
    // The port monitor is put in place before the process starts, under the file name in the
    // system directory by which it is loaded.
    ASSERT_TRUE(qp::test::InstallEntries(machine, {{"C:\\WINDOWS\\SYSTEM\\VORNMON.DLL", "Vornmon.so"}}));
    AddPrinter("K1 bidi", "USBPRN01", true);
    Reader toSm(MailslotPath(Channel::ComToSm));
    Process p(" SM;");
    ASSERT_TRUE(toSm.Await(command::kReady));
    // The monitor loads, rescans at the first USB attach and knows no such port: it cannot open.
    SendRecord(Channel::SmToCom, command::kAttach, kDriverModel, "USBPRN01", Attach("K1 bidi", kUsbModel));
    // The code is the same as when no port monitor is installed, but it is reached another way:
    // here the monitor is loaded and does not know the port.
    EXPECT_TRUE(toSm.Await(status::kOpenFailed));
    SendRecord(Channel::SmToCom, command::kDetach, kDriverModel, "USBPRN01");
    EXPECT_EQ(p.WaitEnd(5000ms), 0u) << "the monitor is freed at the end of the loop";
}
