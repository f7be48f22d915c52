// The view: the box arrangement, the first paint, and the main window's placement kept for
// the next start (headless back end).
#include "ConsoleFolder.h"
#include "consoleboxes.h"
#include "mainframe.h"
#include "ripdeskview.h"

#include "qp/ui_test.h"
#include "qp/window.h"

#include <gtest/gtest.h>

using namespace ripdesk;
namespace uit = qp::ui::test;

namespace qp {
// Found by argument-dependent lookup from the assertions.
bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::ostream& operator<<(std::ostream& out, const RECT& r) {
    return out << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
}
} // namespace qp

namespace {

// A window's rectangle in its parent's client coordinates.
qp::RECT RectInParent(qp::HWND window) {
    qp::RECT r{};
    qp::GetWindowRect(window, &r);
    qp::POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
    for (qp::POINT& p : corners)
        qp::ScreenToClient(qp::GetParent(window), &p);
    return {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

} // namespace

TEST(BoxArrangement, StacksTheBoxesAndTheQueueBoxTakesTheSpareHeight) {
    // Boxes created at the view's top left; a main window 800 wide; SM_CXDLGFRAME 3; the
    // status list 6 from its box's left edge. Right edges: 800 - 4 x 3 = 788; list width:
    // 788 - 2 x 3 - 2 x 6 = 770.
    const BoxRects created{{0, 0, 600, 80}, {0, 0, 600, 200}, {0, 0, 600, 160}};
    struct Case {
        const char* name;
        int viewHeight;
        qp::RECT queue, messages;
        int growth;
    } cases[] = {
        {"taller view: the queue box grows", 540, {0, 80, 788, 380}, {0, 380, 788, 540}, 100},
        {"shorter view: the queue box shrinks", 390, {0, 80, 788, 230}, {0, 230, 788, 390}, -50},
        {"the queue box would be 100 high: nothing moves", 340, {0, 80, 788, 280}, {0, 280, 788, 440}, 0},
        {"no difference", 440, {0, 80, 788, 280}, {0, 280, 788, 440}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BoxArrangement a = ArrangeBoxes(created, 800, c.viewHeight, 3, 6);
        EXPECT_EQ(a.boxes.status, (qp::RECT{0, 0, 788, 80}));
        EXPECT_EQ(a.boxes.queue, c.queue);
        EXPECT_EQ(a.boxes.messages, c.messages);
        EXPECT_EQ(a.queueListGrowth, c.growth);
        EXPECT_EQ(a.listWidth, 770);
    }
    // Left edges stay where they are.
    const BoxRects indented{{5, 0, 600, 80}, {7, 0, 600, 200}, {9, 0, 600, 160}};
    const BoxArrangement a = ArrangeBoxes(indented, 800, 440, 3, 6);
    EXPECT_EQ(a.boxes.queue.left, 7);
    EXPECT_EQ(a.boxes.messages.left, 9);
    EXPECT_EQ(a.listWidth, 788 - 5 - 6 - 12);
}

class View : public ::testing::Test {
protected:
    void SetUp() override {
        uit::Reset();
        // As the console ships: no placement saved yet.
        folder.Start(ConsoleFolder::DefaultIni() + "[WindowPlacement]\r\nInitialized=0\r\n");
        StartJobQueue(folder.Queue());
    }
    void TearDown() override {
        DestroyConsoleBoxes();
        uit::Reset();
    }
    ConsoleFolder folder;
};

TEST_F(View, EveryPaintArrangesTheBoxesAndTheFirstPaintStartsTheConsoleOnce) {
    int firstPaints = 0;
    FrameRoutes routes;
    CMainFrame* framePointer = nullptr;
    CQueueDialog queue;
    routes.firstPaint = [&] {
        ++firstPaints;
        ASSERT_TRUE(CreateConsoleBoxes(&framePointer->View(), framePointer->Window()));
        ASSERT_TRUE(queue.Create(&framePointer->View()));
    };
    CMainFrame frame(routes);
    framePointer = &frame;
    ASSERT_TRUE(frame.Create());
    qp::MoveWindow(frame.Window(), 40, 30, 820, 640, qp::TRUE);
    qp::ShowWindow(frame.Window(), qp::SW_SHOW);
    uit::RunUntilIdle();
    ASSERT_EQ(firstPaints, 1);
    const qp::HWND view = frame.m_hView;
    EXPECT_EQ(ConsoleWindow(), view);

    auto check = [&](int mainWidth) {
        qp::RECT client{};
        qp::GetClientRect(view, &client);
        const int frameWidth = qp::GetSystemMetrics(qp::SM_CXDLGFRAME);
        const qp::RECT status = RectInParent(StatusBox()->m_hWnd), rows = RectInParent(queue.m_hWnd),
                       messages = RectInParent(MessagesBox()->m_hWnd);
        for (const qp::RECT& r : {status, rows, messages}) {
            EXPECT_EQ(r.left, 0);
            EXPECT_EQ(r.right, mainWidth - 4 * frameWidth);
        }
        EXPECT_EQ(status.top, 0);
        EXPECT_EQ(rows.top, status.bottom);
        EXPECT_EQ(messages.top, rows.bottom);
        EXPECT_EQ(messages.bottom, client.bottom); // the queue box took the difference
        const qp::RECT statusList = RectInParent(qp::GetDlgItem(StatusBox()->m_hWnd, CStatusBox::kList));
        const int width = (status.right - status.left) - 2 * frameWidth - 2 * statusList.left;
        for (qp::HWND list : {qp::GetDlgItem(StatusBox()->m_hWnd, CStatusBox::kList),
                              qp::GetDlgItem(queue.m_hWnd, CQueueDialog::kList),
                              qp::GetDlgItem(MessagesBox()->m_hWnd, CMessagesBox::kText)}) {
            const qp::RECT r = RectInParent(list);
            EXPECT_EQ(r.right - r.left, width);
        }
        // The queue list grew with its box: its bottom margin is the template's.
        const qp::RECT queueList = RectInParent(qp::GetDlgItem(queue.m_hWnd, CQueueDialog::kList));
        return (rows.bottom - rows.top) - queueList.bottom;
    };
    const int margin = check(820);
    // A resize and a repaint: the boxes follow, the first paint is not run again.
    qp::MoveWindow(frame.Window(), 40, 30, 760, 700, qp::TRUE);
    qp::InvalidateRect(view, nullptr, qp::TRUE);
    uit::RunUntilIdle();
    EXPECT_EQ(firstPaints, 1);
    EXPECT_EQ(check(760), margin);
    DestroyConsoleBoxes();
    queue.DestroyWindow();
    frame.DestroyWindow();
}

TEST_F(View, TheMainWindowComesBackWhereTheUserLeftIt) {
    {
        CMainFrame frame;
        ASSERT_TRUE(frame.Create());
        qp::ShowWindow(frame.Window(), qp::SW_SHOW);
        qp::MoveWindow(frame.Window(), 120, 90, 700, 500, qp::TRUE);
        qp::ShowWindow(frame.Window(), qp::SW_SHOWMINIMIZED); // closed while minimised, as it usually is
        frame.DestroyWindow();
    }
    EXPECT_EQ(Settings().initialized, 1);
    const WindowPlacementImage& saved = Settings().mainWindow;
    EXPECT_EQ(saved.normalLeft, 120);
    EXPECT_EQ(saved.normalTop, 90);
    EXPECT_EQ(saved.normalRight, 820);
    EXPECT_EQ(saved.normalBottom, 590);
    SaveSettings();
    {
        std::lock_guard lock(SettingsLock());
        Settings() = ConsoleSettings{};
    }
    LoadSettings();
    CMainFrame again;
    ASSERT_TRUE(again.Create());
    qp::RECT r{};
    qp::GetWindowRect(again.Window(), &r);
    EXPECT_EQ(r, (qp::RECT{120, 90, 820, 590}));
    again.DestroyWindow();
}
