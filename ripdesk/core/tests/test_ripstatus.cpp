// The RIP state, the status row and the compact progress window's state.
#include "ConsoleFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace ripdesk;

TEST(RipStatus, ProgressCodeChangesOnlyTheBars) {
    ConsoleFolder folder;
    folder.Start();
    SetStatus(kRipIdle);
    StatusView before = CurrentStatusView();
    SetProgressValue(42);
    // The progress code is a request to redraw the bars and not a state: the RIP must still be
    // idle afterwards.
    SetStatus(kStatusProgress);
    StatusView after = CurrentStatusView();
    EXPECT_EQ(after.progress, 42);
    EXPECT_EQ(after.row.cells, before.row.cells);
    EXPECT_EQ(CurrentRipState(), kRipIdle);
}

TEST(RipStatus, RowColumns) {
    ConsoleFolder folder;
    folder.Start();
    SelectDeviceByName("Test Device");
    // The resolution column takes its text from this record. It stays empty while initializing and
    // when idle, and shows 300x600 once configuring.
    FillStartRecord(StartRecord()); // 300 by 600
    SetStatus(kRipInitializing);
    EXPECT_EQ(CurrentStatusView().row.cells,
              (std::array<std::string, 6>{"---", "Intializing Interpreter", "", "", "", "Test Device"}));
    QueueJob job{};
    std::snprintf(job.title, sizeof job.title, "Report");
    std::snprintf(job.settings.media, sizeof job.settings.media, "Glossy");
    // The current job is a local variable here, so it has to be cleared again before the test
    // returns.
    SetCurrentJob(&job);
    SetPageCounter(3);
    SetStatus(kRipConfiguring);
    EXPECT_EQ(CurrentStatusView().row.cells,
              (std::array<std::string, 6>{"Report", "Configuring", "3", "Glossy", "300x600", "Test Device"}));
    SetStatus(kRipIdle);
    EXPECT_EQ(CurrentStatusView().row.cells[4], "");
    SetDeviceStatus(7); // not a device state: the row is rebuilt, the state kept
    EXPECT_EQ(CurrentRipState(), kRipIdle);
    SetDeviceStatus(kRipSendingToPM);
    EXPECT_EQ(CurrentStatusView().compactState, "Sending to Print Manager");
    SetCurrentJob(nullptr);
    // A number without a text of its own is still shown, as "State" and the number.
    EXPECT_EQ(RipStateText(13), "State 13");
}

TEST(RipStatus, CompactWindowOnlyWhileMinimised) {
    ConsoleFolder folder;
    folder.Start();
    // Read by the first hook through a reference.
    bool minimized = false;
    SetStatusHooks(
        {[&] { return minimized; }, [] { return std::string("Quintrel 2000 Test Device"); }, nullptr});
    SetStatus(kRipRendering);
    EXPECT_FALSE(CurrentStatusView().compactShown);
    minimized = true;
    // Changing the flag alone shows nothing; the hook is asked during SetStatus, so the same state
    // is set again.
    SetStatus(kRipRendering);
    EXPECT_TRUE(CurrentStatusView().compactShown);
    EXPECT_EQ(CurrentStatusView().compactTitle, "Quintrel 2000 Test Device");
    SetStatus(kRipIdle);
    EXPECT_FALSE(CurrentStatusView().compactShown);
}

TEST(RipStatus, IconCyclesWhileBusyAndRestsWhenIdle) {
    // Both are carried from call to call. From the resting icon 128 the first busy call jumps to
    // 131, the sixth reaches 136 and the seventh starts over at 131.
    int32_t last = -1, icon = 128;
    std::vector<int32_t> frames;
    for (int i = 0; i < 8; ++i)
        frames.push_back(icon = NextProgressIcon(kRipRendering, last, icon));
    EXPECT_EQ(frames, (std::vector<int32_t>{131, 132, 133, 134, 135, 136, 131, 132}));
    EXPECT_EQ(icon = NextProgressIcon(kRipIdle, last, icon), 128);
    EXPECT_EQ(NextProgressIcon(kRipIdle, last, 999), 999); // set once, then left alone
}
