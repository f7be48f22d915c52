// The built list monitor started by its Windows name: the records it writes to the
// communication process at start and at exit, the single instance and the logon mark, the
// installer's quit request, the start of the communication process and the missing files.
#include "peers.h"

#include "statusmon/codes.h"

using namespace listora::test;
using namespace statusmon;

namespace {

qp::UINT QuitRequest() {
    return qp::RegisterWindowMessageA("HXINST_QUITREQUEST");
}

} // namespace

TEST(ListoraProcess, SaysItRunsAndEndsOnTheInstallersQuitRequest) {
    qp::test::Machine machine("win98");
    PrepareMachine(machine);
    ComWindow com;
    Reader lstToCom(MailslotPath(Channel::LstToCom));
    ASSERT_TRUE(lstToCom.Ok());

    Process list(kListoraPath, "");
    ASSERT_TRUE(list.Started());
    const auto running = lstToCom.NextRecord();
    ASSERT_TRUE(running);
    EXPECT_EQ(running->command, command::kListRunning);
    ASSERT_TRUE(Eventually([] { return TopWindow(kDisplayClass).has_value(); }));
    EXPECT_TRUE(Eventually([] { return TopWindow(kDisplayClass)->visible; }));
    const auto frame = TopWindow(kFrameClass, kFrameTitle);
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame->visible);

    qp::PostMessageA(frame->hwnd, QuitRequest(), 0, 0);
    EXPECT_EQ(list.WaitEnd(5000ms), 0u);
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
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(TopWindow(kDisplayClass)->visible) << "a logon start keeps the window hidden";

    struct Case {
        const char* line;
        bool shows;
    };
    // "ICON " with its trailing blank is no logon mark.
    for (const Case c : {Case{"ICON", false}, Case{"ICON ", true}}) {
        Process second(kListoraPath, c.line);
        EXPECT_EQ(second.WaitEnd(5000ms), 0u) << c.line;
        EXPECT_EQ(Eventually([] { return TopWindow(kDisplayClass)->visible; }, 1000ms), c.shows) << c.line;
    }
    EXPECT_TRUE(first.Running());
    EXPECT_FALSE(lstToCom.NextRecord(300ms)) << "a second start writes nothing";
}

TEST(ListoraProcess, StartsTheCommunicationProcessInListMode) {
    qp::test::Machine machine("win98");
    PrepareMachine(machine);
    Process list(kListoraPath, "ICON");
    ASSERT_TRUE(Eventually([] { return TopWindow(kFrameClass, kComTitle).has_value(); }));
    ASSERT_TRUE(Eventually([] { return TopWindow(kFrameClass, kFrameTitle).has_value(); }));
    // The communication process stays while the list monitor it serves runs, and goes after it.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(TopWindow(kFrameClass, kComTitle));
    qp::PostMessageA(TopWindow(kFrameClass, kFrameTitle)->hwnd, QuitRequest(), 0, 0);
    EXPECT_EQ(list.WaitEnd(5000ms), 0u);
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
        if (!c.analysis)
            std::filesystem::remove(machine.Host(kStatlyzePath));
        ComWindow com;
        Reader lstToCom(MailslotPath(Channel::LstToCom));
        Process list(kListoraPath, "");
        EXPECT_EQ(list.WaitEnd(5000ms), 0u);
        EXPECT_FALSE(TopWindow(kFrameClass, kFrameTitle));
        EXPECT_FALSE(lstToCom.NextRecord(200ms));
    }
}
