// The queue window, headless, inside the main frame, over the console's real queue: rows,
// columns, the Delete key, double click, Escape and the widths kept at destruction.
#include "ConsoleFolder.h"
#include "mainframe.h"
#include "queuewindow.h"

#include "qp/ui_test.h"

#include <gtest/gtest.h>

using namespace ripdesk;
namespace uit = qp::ui::test;
using Q = CQueueDialog;

namespace {

class QueueBox : public ::testing::Test {
protected:
    void SetUp() override {
        uit::Reset();
        uit::SetStrict(true);
        folder.Start(ConsoleFolder::DefaultIni());
        StartJobQueue(folder.Queue());
        ASSERT_TRUE(frame.Create());
        qp::ShowWindow(frame.m_hWnd, qp::SW_SHOW);
        window = std::make_unique<CQueueDialog>();
        ASSERT_TRUE(window->Create(&frame));
        ASSERT_EQ(QueueWindow(), window.get());
    }
    void TearDown() override {
        for (const std::string& f : uit::Failures())
            ADD_FAILURE() << f;
        if (window && window->m_hWnd)
            window->DestroyWindow();
        window.reset();
        frame.DestroyWindow();
        uit::Reset();
    }
    qp::LRESULT List(qp::UINT msg, qp::WPARAM w = 0, qp::LPARAM l = 0) {
        return qp::SendDlgItemMessageA(window->m_hWnd, Q::kList, msg, w, l);
    }
    void SelectRows(std::initializer_list<int> rows) {
        for (int row : rows) {
            qp::LVITEMA item{};
            item.stateMask = qp::LVIS_SELECTED;
            item.state = qp::LVIS_SELECTED;
            List(qp::LVM_SETITEMSTATE, static_cast<qp::WPARAM>(row), reinterpret_cast<qp::LPARAM>(&item));
        }
    }
    uit::Dialog Box() { return uit::Dialog(window->m_hWnd); }
    // The engine's threads refresh the list from their own threads, rebuilding it row by row
    // under the queue lock; read under that lock, the rows are those of a whole refresh.
    std::vector<std::vector<std::string>> Rows() {
        std::lock_guard lock(folder.Queue().Lock());
        return Box().Rows(Q::kList);
    }
    std::size_t Count() {
        std::lock_guard lock(folder.Queue().Lock());
        return folder.Queue().Count();
    }

    ConsoleFolder folder;
    CMainFrame frame;
    std::unique_ptr<CQueueDialog> window;
};

} // namespace

TEST_F(QueueBox, RowsShowTheQueueWithTheStateTexts) {
    folder.AddJob("HOT/A.P_", "%!PS\n%%Title: Alpha\n%%For: ann\n");
    folder.AddJob("HOT/B.P_", "%!PS\n%%Title: Beta\n")->state = kJobProcessing;
    folder.AddJob("HOT/C.P_", "%!PS\n%%Title: <47616d6d61>\n")->state = kJobPrinted;
    window->RefreshQueueList();
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], "Alpha");
    EXPECT_EQ(rows[0][1], "Waiting");
    EXPECT_EQ(rows[0][2], "ann");
    EXPECT_EQ(rows[1][1], "Processing");
    EXPECT_EQ(rows[2][0], "Gamma");
    EXPECT_EQ(rows[2][1], "Printed");
    // Initialized 0: the default widths.
    const int defaults[Q::kColumns] = {150, 100, 120, 100, 100};
    for (int i = 0; i < Q::kColumns; ++i)
        EXPECT_EQ(List(qp::LVM_GETCOLUMNWIDTH, static_cast<qp::WPARAM>(i)), defaults[i]);
}

TEST_F(QueueBox, JobsThatDidNotPrintKeepTheirOwnStatusText) {
    // Two jobs run through the engine and the scripted interpreter, one whose spool file is
    // gone, and one cancelled earlier; every refresh on the way must leave their texts alone.
    folder.AddJob("HOT/F.P_", "%!PS\n%%Title: Broken\n%%FAKE fail 1\n");
    folder.AddJob("HOT/G.P_", "%!PS\n%%Title: Gone\n");
    fs::remove(folder / "HOT/G.P_");
    QueueJob* cancelled = folder.AddJob("HOT/C.P_", "%!PS\n%%Title: Stopped\n");
    {
        std::lock_guard lock(folder.Queue().Lock());
        cancelled->state = kJobPrinted;
        SetJobOutcome(*cancelled, kStatusCancelled);
    }
    folder.AddJob("HOT/P.P_", "%!PS\n%%Title: Fine\n%%FAKE pages 1 4 4\n");
    ResetEngineState();
    StartRip();
    ASSERT_TRUE(folder.AllPrinted());
    window->RefreshQueueList();
    window->RefreshQueueList();
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 4u);
    const std::pair<const char*, const char*> expected[] = {{"Broken", kStatusFailed},
                                                            {"Gone", kStatusNotOpened},
                                                            {"Stopped", kStatusCancelled},
                                                            {"Fine", kStatusPrinted}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i][0], expected[i].first);
        EXPECT_EQ(rows[i][1], expected[i].second) << expected[i].first;
    }
    std::lock_guard lock(folder.Queue().Lock());
    EXPECT_STREQ(folder.Queue().Entries().front()->statusText, kStatusFailed);
}

// The engine looks for work many times a second; a look that finds none leaves the list, and
// the row the user selected, as they are.
TEST_F(QueueBox, IdleEnginePassesKeepTheUsersSelection) {
    for (const char* file : {"HOT/A.P_", "HOT/B.P_", "HOT/C.P_"})
        folder.AddJob(file, "%!PS\n%%FAKE pages 1 4 4\n");
    ResetEngineState();
    StartRip();
    ASSERT_TRUE(folder.AllPrinted());
    SelectRows({1});
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // twenty idle passes
    std::lock_guard lock(folder.Queue().Lock());
    EXPECT_FALSE(window->IsRowSelected(0));
    EXPECT_TRUE(window->IsRowSelected(1));
    EXPECT_FALSE(window->IsRowSelected(2));
}

TEST_F(QueueBox, DeleteKeyAsksOnceAndKeepsTheRunningJob) {
    folder.AddJob("HOT/A.P_", "%!PS\n");
    folder.AddJob("HOT/B.P_", "%!PS\n")->state = kJobProcessing;
    folder.AddJob("HOT/C.P_", "%!PS\n");
    window->RefreshQueueList();
    SelectRows({0, 1, 2});
    uit::AnswerBoxes({{"Quintrel 2000", "Are you sure you want to delete the selected item(s)", qp::IDYES}});
    Box().Key(Q::kList, qp::VK_DELETE);
    int asked = 0;
    for (const uit::BoxRecord& b : uit::Boxes())
        asked += b.text == "Are you sure you want to delete the selected item(s)";
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Count(), 1u);
    bool refused = false;
    for (const std::string& text : folder.BoxTexts())
        refused |= text.find("cannot be deleted") != std::string::npos;
    EXPECT_TRUE(refused);
    EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(QueueBox, DoubleClickOpensTheJobOnlyWhenIdle) {
    folder.AddJob("HOT/A.P_", "%!PS\n%%Title: Alpha\n");
    window->RefreshQueueList();
    SelectRows({0});
    SetStatus(kRipRendering);
    window->OnDoubleClick(); // strict mode would fail a dialog here
    SetStatus(kRipIdle);
    bool shown = false;
    uit::OnDialog(144, [&](uit::Dialog& d) {
        shown = true;
        EXPECT_EQ(d.Text(1027), "Alpha");
        d.Cancel();
    });
    Box().DblClk(Q::kList);
    EXPECT_TRUE(shown);
}

TEST_F(QueueBox, EscapeLeavesItOpenAndDestructionKeepsTheWidths) {
    Box().Key(Q::kList, qp::VK_ESCAPE);
    qp::SendMessageA(window->m_hWnd, qp::WM_COMMAND, qp::IDCANCEL, 0);
    EXPECT_TRUE(qp::IsWindow(window->m_hWnd));
    List(qp::LVM_SETCOLUMNWIDTH, 2, 77);
    window->DestroyWindow();
    EXPECT_EQ(Settings().queueColumns[2].width, 77);
    EXPECT_EQ(Settings().queueColumns[2].mask, qp::LVCF_WIDTH);
    EXPECT_EQ(Settings().queueColumns[0].width, 150);
    EXPECT_EQ(QueueWindow(), nullptr);

    // The next start shows the kept widths.
    Settings().initialized = 1;
    window = std::make_unique<CQueueDialog>();
    ASSERT_TRUE(window->Create(&frame));
    EXPECT_EQ(List(qp::LVM_GETCOLUMNWIDTH, 2), 77);
}
