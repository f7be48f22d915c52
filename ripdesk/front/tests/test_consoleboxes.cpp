// The console's own windows show the state model and the Messages text (headless back end).
#include "ConsoleFolder.h"
#include "consoleboxes.h"
#include "queuewindow.h"

#include <gtest/gtest.h>

using namespace ripdesk;

// Checks the console's windows from outside: the tests change the model through calls such as
// SetStatus and HostLogText, then read the controls back. The boxes are reached through global
// accessors, so each test starts its ConsoleFolder first, creates the boxes and destroys them
// before it ends.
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
    // The value is set before the status, as with the page counter above, so that it is in place
    // when the status is shown.
    SetProgressValue(37);
    SetStatus(kStatusProgress);
    EXPECT_EQ(StatusBox()->send(CStatusBox::kProgress, qp::PBM_GETPOS), 37);
    HostLogText(1, "a line\r\n");
    EXPECT_EQ(MessagesBox()->text(CMessagesBox::kText), "a line\r\n");
    // The model was given the address of a local, so it is cleared while job is still alive.
    SetCurrentJob(nullptr);
    DestroyConsoleBoxes();
    EXPECT_EQ(StatusBox(), nullptr);
}

TEST(ConsoleBoxes, TheCompactWindowsIconTurnsWhileRenderingAndRestsWhenIdle) {
    ConsoleFolder folder;
    folder.Start();
    ASSERT_TRUE(CreateConsoleBoxes(nullptr, 0));
    auto shown = [] {
        return reinterpret_cast<qp::HICON>(PrintDialog()->send(CPrintDialog::kIcon, qp::STM_GETICON));
    };
    ASSERT_NE(LoadConsoleIcon(kIdrMainFrame), nullptr);
    EXPECT_EQ(shown(), LoadConsoleIcon(kIdrMainFrame)); // icon 128 at first
    // The destructor also stops the thread when a failed ASSERT returns early, and it runs before
    // folder is destroyed.
    struct StopIcons {
        ~StopIcons() { StopProgressIconThread(); }
    } stopIcons;
    StartProgressIconThread();
    SetStatus(kRipRendering);
    // Frames 131 to 136 in turn, about four a second.
    std::vector<uint32_t> frames;
    // A frame is recorded only when it differs from the last one, so three entries mean two
    // observed changes. Polling must be quicker than the frame change, or a skipped frame would
    // fail the order check below.
    ASSERT_TRUE(WaitFor([&] {
        for (uint32_t id = kIconWorkingFirst; id <= kIconWorkingLast; ++id)
            if (shown() == LoadConsoleIcon(id) && (frames.empty() || frames.back() != id))
                frames.push_back(id);
        return frames.size() >= 3;
    }));
    // Sampling may begin anywhere in the cycle: 135, 136, 131 passes because the last frame wraps
    // to the first, while 131, 133 fails.
    for (std::size_t i = 1; i < frames.size(); ++i)
        EXPECT_EQ(frames[i], frames[i - 1] == kIconWorkingLast ? kIconWorkingFirst : frames[i - 1] + 1);
    SetStatus(kRipIdle);
    // Polled, since the icon need not be back at the moment SetStatus returns.
    EXPECT_TRUE(WaitFor([&] { return shown() == LoadConsoleIcon(kIdrMainFrame); }));
    DestroyConsoleBoxes();
}

TEST(ConsoleBoxes, TheStatusAndQueueListsShowTheDocumentIcon) {
    ConsoleFolder folder;
    folder.Start();
    StartJobQueue(folder.Queue());
    ASSERT_TRUE(CreateConsoleBoxes(nullptr, 0));
    CQueueDialog queue;
    ASSERT_TRUE(queue.Create(nullptr));
    struct Case {
        const char* list;
        qp::HWND window;
    } lists[] = {
        {"status", qp::GetDlgItem(StatusBox()->m_hWnd, CStatusBox::kList)},
        {"queue", qp::GetDlgItem(queue.m_hWnd, CQueueDialog::kList)},
    };
    ASSERT_NE(LoadConsoleIcon(kIconDocument), nullptr);
    for (const Case& c : lists) {
        SCOPED_TRACE(c.list);
        // Each list needs both image lists, 32 pixels for the normal view and 16 for the small
        // one.
        for (auto [kind, size] : {std::pair{qp::LVSIL_NORMAL, 32}, std::pair{qp::LVSIL_SMALL, 16}}) {
            auto images =
                reinterpret_cast<qp::HIMAGELIST>(qp::SendMessageA(c.window, qp::LVM_GETIMAGELIST, kind, 0));
            ASSERT_NE(images, nullptr);
            // A single image at index 0 is what the status row relies on, as its item leaves the
            // image index at zero.
            EXPECT_EQ(qp::ImageList_GetImageCount(images), 1);
            EXPECT_EQ(qp::ImageList_GetIcon(images, 0, 0), LoadConsoleIcon(kIconDocument));
            int cx = 0, cy = 0;
            qp::ImageList_GetIconSize(images, &cx, &cy);
            EXPECT_EQ(cx, size);
            EXPECT_EQ(cy, size);
        }
    }
    // This queue window is the test's own local, so it is destroyed here separately from the
    // console's boxes.
    queue.DestroyWindow();
    DestroyConsoleBoxes();
}
