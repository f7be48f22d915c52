// The console's own windows show the state model and the Messages text (headless back end).
#include "ConsoleFolder.h"
#include "consoleboxes.h"

#include <gtest/gtest.h>

using namespace ripdesk;

TEST(ConsoleBoxes, StatusRowProgressAndMessagesFollowTheModel) {
    ConsoleFolder folder;
    folder.Start();
    SelectDeviceByName("Test Device");
    ASSERT_TRUE(CreateConsoleBoxes(nullptr, 0));
    ASSERT_TRUE(StatusBox());
    ASSERT_TRUE(MessagesBox());
    ASSERT_TRUE(PrintDialog());
    QueueJob job{};
    std::snprintf(job.title, sizeof job.title, "Brochure");
    SetCurrentJob(&job);
    SetPageCounter(2);
    SetStatus(kRipConfiguring);
    EXPECT_EQ(StatusBox()->Cell(0), "Brochure");
    EXPECT_EQ(StatusBox()->Cell(1), "Configuring");
    EXPECT_EQ(StatusBox()->Cell(2), "2");
    EXPECT_EQ(StatusBox()->Cell(5), "Test Device");
    SetProgressValue(37);
    SetStatus(kStatusProgress);
    EXPECT_EQ(StatusBox()->send(CStatusBox::kProgress, qp::PBM_GETPOS), 37);
    HostLogText(1, "a line\r\n");
    EXPECT_EQ(MessagesBox()->text(CMessagesBox::kText), "a line\r\n");
    SetCurrentJob(nullptr);
    DestroyConsoleBoxes();
    EXPECT_EQ(StatusBox(), nullptr);
}
