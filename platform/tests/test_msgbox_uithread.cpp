// Message boxes of worker threads in a process with a UI thread: the box becomes a request to the
// UI thread, where the answer policy (script, strict mode, default button) answers it, and the
// worker waits still serving the messages sent to it and its own thread timers. A UI thread that
// keeps a box waiting 5 s is traced; one that has ended leaves the box to the asking thread.
#include "qp/msgbox.h"
#include "qp/sync.h"
#include "qp/test/machine.h"
#include "qp/trace.h"
#include "qp/ui.h"
#include "qp/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace qp;

namespace {

template <typename Pred> bool Eventually(Pred done) {
    for (int i = 0; i < 10000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::atomic<int> g_Ticks{0};
void CountTick(HWND, UINT, UINT_PTR, DWORD) {
    ++g_Ticks;
}

constexpr UINT kPing = WM_USER + 11;
LRESULT PingProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    return msg == kPing ? 77 : DefWindowProcA(h, msg, w, l);
}

// A worker that keeps a thread timer and a window of its own while it asks its box.
class AskingWorker {
public:
    AskingWorker(const char* text, UINT type) {
        m_Thread = std::thread([this, text, type] {
            m_Id = GetCurrentThreadId();
            WNDCLASSA wc{};
            wc.lpfnWndProc = PingProc;
            wc.lpszClassName = "MsgBoxPing";
            RegisterClassA(&wc);
            m_Window = CreateWindowExA(0, "MsgBoxPing", "", 0, 0, 0, 10, 10, 0, nullptr, nullptr, nullptr);
            const UINT_PTR timer = SetTimer(0, 0, 5, CountTick);
            m_Answer = MessageBoxA(0, text, "Spot", type);
            m_Answered = true;
            KillTimer(0, timer);
            DestroyWindow(m_Window);
        });
    }
    ~AskingWorker() {
        if (m_Thread.joinable())
            m_Thread.join();
    }
    void Join() { m_Thread.join(); }

    std::atomic<DWORD> m_Id{0};
    std::atomic<HWND> m_Window{0};
    std::atomic<int> m_Answer{0};
    std::atomic<bool> m_Answered{false};

private:
    std::thread m_Thread;
};

} // namespace

TEST(MessageBoxUiThread, WorkersBoxRunsOnTheUiThreadWhileTheWorkerServes) {
    qp::test::Machine machine;
    ui::RunOnUi([] {}); // this thread is the UI thread
    machine.AnswerMessageBox("not defined", IDYES);
    g_Ticks = 0;

    AskingWorker worker("Spot color PANTONE 123 not defined. Define?", MB_YESNO | MB_DEFBUTTON2);
    // This thread serves nothing yet, so the worker is waiting for it: its timer still ticks
    // and a send to its window is still answered.
    ASSERT_TRUE(Eventually([] { return g_Ticks.load() >= 2; })) << "the waiting worker runs its thread timer";
    LRESULT ping = 0;
    std::thread sender([&] { ping = SendMessageA(worker.m_Window, kPing, 0, 0); });
    sender.join();
    EXPECT_EQ(ping, 77) << "the waiting worker serves what is sent to it";
    EXPECT_FALSE(worker.m_Answered.load()) << "the box waits for the UI thread";
    EXPECT_TRUE(MessageBoxLog().empty());

    ui::ServiceUiRequests();
    worker.Join();
    EXPECT_EQ(worker.m_Answer.load(), IDYES);
    const auto log = MessageBoxLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].thread, worker.m_Id.load()) << "recorded as the worker's box";
    EXPECT_EQ(log[0].answeredOn, GetCurrentThreadId()) << "answered on the UI thread";
}

TEST(MessageBoxUiThread, StrictModeJudgesWorkersBoxesOnTheUiThread) {
    qp::test::Machine machine;
    ui::RunOnUi([] {});
    machine.StrictMessageBoxes(true);
    machine.AnswerMessageBox("expected", IDCANCEL);

    struct Case {
        const char* text;
        int answer; // 0: failed, as strict mode answers an unexpected box
    };
    const Case cases[] = {{"an expected box", IDCANCEL}, {"a surprise", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        AskingWorker worker(c.text, MB_OKCANCEL);
        // A serviced wait of the UI thread answers it.
        HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        while (!worker.m_Answered)
            WaitForSingleObject(never, 20);
        CloseHandle(never);
        worker.Join();
        EXPECT_EQ(worker.m_Answer.load(), c.answer);
    }
    const auto unexpected = qp::test::UnexpectedMessageBoxes();
    ASSERT_EQ(unexpected.size(), 1u);
    EXPECT_EQ(unexpected[0].text, "a surprise");
    EXPECT_EQ(unexpected[0].answeredOn, GetCurrentThreadId());
    EXPECT_NE(unexpected[0].thread, GetCurrentThreadId());
    machine.StrictMessageBoxes(false);
}

TEST(MessageBoxUiThread, UiThreadThatEndsLeavesTheBoxToTheAskingThread) {
    qp::test::Machine machine;
    std::mutex lock;
    std::condition_variable cv;
    bool release = false;
    std::atomic<DWORD> uiId{0};
    // A UI thread that never serves and then ends, as a program's UI thread does at exit.
    std::thread uiThread([&] {
        ui::RunOnUi([] {});
        uiId = GetCurrentThreadId();
        std::unique_lock guard(lock);
        cv.wait(guard, [&] { return release; });
    });
    ASSERT_TRUE(Eventually([&] { return uiId.load() != 0; }));
    ASSERT_EQ(ui::UiThreadId(), uiId.load());
    g_Ticks = 0;

    AskingWorker worker("Media missing", MB_RETRYCANCEL | MB_DEFBUTTON2);
    ASSERT_TRUE(Eventually([] { return g_Ticks.load() >= 1; })) << "the worker waits for the UI thread";
    EXPECT_FALSE(worker.m_Answered.load());
    {
        std::lock_guard guard(lock);
        release = true;
    }
    cv.notify_all();
    uiThread.join();
    worker.Join();
    EXPECT_EQ(worker.m_Answer.load(), IDCANCEL) << "the default button, from the policy";
    // A box asked after the UI thread has gone is answered at once where it is asked.
    EXPECT_EQ(MessageBoxA(0, "after the end", "T", MB_OK), IDOK);

    const auto log = MessageBoxLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].answeredOn, worker.m_Id.load());
    EXPECT_EQ(log[1].answeredOn, GetCurrentThreadId());
}

TEST(MessageBoxUiThread, BoxLeftWaitingByABlockedUiThreadIsTraced) {
    // The UI thread waits in a way that serves nothing (Sleep) while a worker's box waits for it:
    // after 5 s the worker says so, once, and still gets its answer when the UI thread serves.
    qp::test::Machine machine;
    ui::RunOnUi([] {});
    ClearTraceCapture();
    AskingWorker worker("Save changes to Job 3?", MB_YESNO);
    Sleep(5600);
    ui::ServiceUiRequests();
    worker.Join();
    EXPECT_EQ(worker.m_Answer.load(), IDYES);
    int lines = 0;
    for (const auto& line : TraceCapture())
        lines += line.text.find("message box \"Spot\" on thread " + std::to_string(worker.m_Id.load()) +
                                " has waited 5 s for the UI thread") != std::string::npos;
    EXPECT_EQ(lines, 1);
}
