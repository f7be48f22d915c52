// The built list monitor started by its Windows name: the records it writes to the
// communication process at start and at exit, the single instance and the logon mark, the
// installer's quit request, the start of the communication process and the missing files.
#include "peers.h"

#include "statusmon/codes.h"

#include "qp/registry.h"

using namespace listora::test;
using namespace statusmon;

namespace {

// Layout and logon start both live under this key in HKEY_LOCAL_MACHINE, so the tests can seed and
// read them directly.
constexpr const char* kSettingsKey = "Software\\Mervan\\QVPDRV\\Monitors\\HX Language Monitor 550\\HX Status";

// A machine with the list monitor installed, a communication window and its reader end.
struct ListMachine {
    // Members are built before this body runs, so the window and the reader already exist when the
    // machine is filled. They are destroyed in reverse order, which leaves the machine until last.
    ListMachine() { PrepareMachine(machine); }
    qp::test::Machine machine{"win98"};
    ComWindow com;
    Reader lstToCom{MailslotPath(Channel::LstToCom)};
};

// A registered name gives the same number to each process of a session, so the monitor recognises
// the number obtained here. It is asked for at each use because the tests set up a new machine
// each time.
qp::UINT QuitRequest() {
    return qp::RegisterWindowMessageA("HXINST_QUITREQUEST");
}

} // namespace

TEST(ListoraProcess, SaysItRunsAndEndsOnTheInstallersQuitRequest) {
    qp::test::Machine machine("win98");
    PrepareMachine(machine);
    // This window makes the test play the communication process. The list mode test below leaves
    // it out and gets the real process instead.
    ComWindow com;
    // The reader has to exist before the monitor starts: a mailslot is created by its reading
    // side, and a record written earlier would be lost.
    Reader lstToCom(MailslotPath(Channel::LstToCom));
    ASSERT_TRUE(lstToCom.Ok());

    Process list(kListoraPath, "");
    ASSERT_TRUE(list.Started());
    const auto running = lstToCom.NextRecord();
    ASSERT_TRUE(running);
    EXPECT_EQ(running->command, command::kListRunning);
    ASSERT_TRUE(Eventually([] { return TopWindow(kDisplayClass).has_value(); }));
    // The window may exist before it is shown, so visibility is a second wait. The lambda reads
    // through the optional and relies on the assertion before it.
    EXPECT_TRUE(Eventually([] { return TopWindow(kDisplayClass)->visible; }));
    const auto frame = TopWindow(kFrameClass, kFrameTitle);
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame->visible);

    qp::PostMessageA(frame->hwnd, QuitRequest(), 0, 0);
    EXPECT_EQ(list.WaitEnd(5000ms), 0u);
    // The last record stays in the mailslot, whose reading end this process holds, so it can be
    // fetched after the writer has ended.
    const auto ends = lstToCom.NextRecord();
    ASSERT_TRUE(ends);
    EXPECT_EQ(ends->command, command::kListEnds);
    EXPECT_FALSE(TopWindow(kDisplayClass));
}

TEST(ListoraProcess, SecondStartShowsTheRunningWindowUnlessItIsALogonStart) {
    qp::test::Machine machine("win98");
    PrepareMachine(machine);
    ComWindow com;
    Reader lstToCom(MailslotPath(Channel::LstToCom));

    Process first(kListoraPath, "ICON");
    ASSERT_TRUE(lstToCom.NextRecord());
    ASSERT_TRUE(Eventually([] { return TopWindow(kDisplayClass).has_value(); }));
    // That a window stays hidden cannot be awaited, so a showing that comes late gets some time to
    // appear before the check.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(TopWindow(kDisplayClass)->visible) << "a logon start keeps the window hidden";

    struct Case {
        const char* line;
        bool shows;
    };
    // "ICON " with its trailing blank is no logon mark.
    for (const Case c : {Case{"ICON", false}, Case{"ICON ", true}}) {
        // The order of the two cases matters: "ICON " makes the window visible and nothing hides
        // it again, so the hidden case must come first.
        Process second(kListoraPath, c.line);
        EXPECT_EQ(second.WaitEnd(5000ms), 0u) << c.line;
        EXPECT_EQ(Eventually([] { return TopWindow(kDisplayClass)->visible; }, 1000ms), c.shows) << c.line;
    }
    EXPECT_TRUE(first.Running());
    // The first instance's start record was taken above, so a record found here could only mean
    // that a later start had written one.
    EXPECT_FALSE(lstToCom.NextRecord(300ms)) << "a second start writes nothing";
}

TEST(ListoraProcess, StartsTheCommunicationProcessInListMode) {
    qp::test::Machine machine("win98");
    PrepareMachine(machine);
    Process list(kListoraPath, "ICON");
    // Both processes use the same frame class, so only the title tells their windows apart.
    ASSERT_TRUE(Eventually([] { return TopWindow(kFrameClass, kComTitle).has_value(); }));
    ASSERT_TRUE(Eventually([] { return TopWindow(kFrameClass, kFrameTitle).has_value(); }));
    // The communication process stays while the list monitor it serves runs, and goes after it.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(TopWindow(kFrameClass, kComTitle));
    qp::PostMessageA(TopWindow(kFrameClass, kFrameTitle)->hwnd, QuitRequest(), 0, 0);
    EXPECT_EQ(list.WaitEnd(5000ms), 0u);
    // The communication process ends by itself some time after the monitor, so waiting for the
    // monitor's end is not enough here.
    EXPECT_TRUE(Eventually([] { return !TopWindow(kFrameClass, kComTitle); }, 8000ms));
}

TEST(ListoraProcess, MissingFilesEndTheStartWithoutWindows) {
    struct Case {
        bool resources;
        bool analysis;
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        qp::test::Machine machine("win98");
        PrepareMachine(machine, c.resources);
        // PrepareMachine can leave out the resources by its argument, but the analysis library has
        // to be deleted after it was installed.
        if (!c.analysis)
            std::filesystem::remove(machine.Host(kStatlyzePath));
        ComWindow com;
        Reader lstToCom(MailslotPath(Channel::LstToCom));
        Process list(kListoraPath, "");
        // The exit code is 0 here as in a normal run. What marks the failed start is that it ends
        // without a quit request, opens no frame and writes no record.
        EXPECT_EQ(list.WaitEnd(5000ms), 0u);
        EXPECT_FALSE(TopWindow(kFrameClass, kFrameTitle));
        EXPECT_FALSE(lstToCom.NextRecord(200ms));
    }
}

TEST(ListoraProcess, LayoutIsKeptAcrossRestarts) {
    ListMachine m;
    Reader& lstToCom = m.lstToCom;
    const std::string key = kSettingsKey;
    // The default 99999 matches none of the expected values, so a value that was never stored
    // fails the comparison.
    const auto value = [&key](const char* name) {
        return qp::RegReadDword(qp::HKEY_LOCAL_MACHINE, key, name, 99999);
    };
    // One whole run, from start to quit request. It takes both the start and the end record; a
    // record left behind would be mistaken for the next run's first one. An ASSERT in here leaves
    // only the lambda, not the test.
    const auto runOnce = [&] {
        Process list(kListoraPath, "ICON");
        ASSERT_TRUE(lstToCom.NextRecord());
        ASSERT_TRUE(Eventually([] { return TopWindow(kFrameClass, kFrameTitle).has_value(); }));
        qp::PostMessageA(TopWindow(kFrameClass, kFrameTitle)->hwnd, QuitRequest(), 0, 0);
        ASSERT_EQ(list.WaitEnd(5000ms), 0u);
        ASSERT_TRUE(lstToCom.NextRecord());
    };

    // A first start stores the defaults: 640 x 300 in the middle of the screen.
    runOnce();
    const qp::DWORD screenWidth = static_cast<qp::DWORD>(qp::GetSystemMetrics(qp::SM_CXSCREEN));
    EXPECT_EQ(value("List SizeX"), 640u);
    EXPECT_EQ(value("List SizeY"), 300u);
    // On a screen 1024 wide, for example, the left edge is (1024 - 640) / 2 = 192.
    EXPECT_EQ(value("List OrgX"), (screenWidth - 640) / 2);
    EXPECT_EQ(value("List PrtnameSize"), 120u);
    EXPECT_EQ(value("List OtherinfoSize"), 115u);

    // A stored layout comes back as it was.
    const std::pair<const char*, qp::DWORD> stored[] = {
        {"List OrgX", 20},        {"List OrgY", 30},          {"List SizeX", 500},
        {"List SizeY", 280},      {"List PrtnameSize", 140},  {"List PortnameSize", 60},
        {"List StatusSize", 100}, {"List CartridgeSize", 80}, {"List InkinfoSize", 70},
        {"List JobcntSize", 40},  {"List OtherinfoSize", 90}};
    // The sizes whose defaults were checked above get other values here, such as 500 for 640, so
    // falling back to the defaults would show.
    for (const auto& [name, v] : stored)
        qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, key, name, v);
    runOnce();
    for (const auto& [name, v] : stored)
        EXPECT_EQ(value(name), v) << name;

    // A place off the screen opens 640 x 300 centred with the default widths.
    qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, key, "List OrgX", screenWidth + 10);
    // Only the left edge was changed; size 500 and name width 140 are still stored from before.
    // Getting 640 and 120 back shows that one bad place discards the whole layout.
    runOnce();
    EXPECT_EQ(value("List OrgX"), (screenWidth - 640) / 2);
    EXPECT_EQ(value("List SizeX"), 640u);
    EXPECT_EQ(value("List PrtnameSize"), 120u);
}

TEST(ListoraProcess, TrayMenuSwitchesTheLogonStart) {
    ListMachine m;
    Reader& lstToCom = m.lstToCom;
    const std::string key = kSettingsKey;
    Process list(kListoraPath, "ICON");
    ASSERT_TRUE(lstToCom.NextRecord());
    ASSERT_TRUE(Eventually([] { return TopWindow(kFrameClass, kFrameTitle).has_value(); }));
    const qp::HWND frame = TopWindow(kFrameClass, kFrameTitle)->hwnd;
    // The same command flips the setting each time. Starting from a machine without a stored
    // value, the first one switches it on.
    for (const qp::DWORD expected : {1u, 0u, 1u}) {
        qp::PostMessageA(frame, qp::WM_COMMAND, 1436, 0);
        EXPECT_TRUE(Eventually([&] {
            // Waiting for each value keeps the posted commands apart, and the default 9 equals
            // neither state, so a missing value does not pass.
            return qp::RegReadDword(qp::HKEY_LOCAL_MACHINE, key, "StartUpLST", 9) == expected;
        })) << expected;
    }
    // The title follows the setting's value.
    EXPECT_TRUE(Eventually([&] {
        // Three flips leave the setting at 1, and this is the title that belongs to it.
        return qp::RegReadString(qp::HKEY_LOCAL_MACHINE, key, "ResTitle") == "HX Status Monitor 550.lnk";
    }));
}
