// The lock rule headless: the UI thread never blocks without serving requests. A worker holds
// something the UI thread then waits for (a critical section, an event it has not set yet, its
// own window's reply, its own end) and, before letting go, asks the UI thread for a box or a
// dialog. Every such wait on the UI thread must answer the request and then get what it waited
// for. Sleep does not serve, and a timed wait keeps its deadline while it serves.
#include "qp/msgbox.h"
#include "qp/resource.h"
#include "qp/sync.h"
#include "qp/test/machine.h"
#include "qp/trace.h"
#include "qp/ui.h"
#include "qp/ui_test.h"
#include "qp/window.h"
#include "ui_guards.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

using namespace qp;
namespace t = qp::ui::test;

namespace {

constexpr const char* kScript = R"(
DIALOG 300
  CAPTION "Missing Parameters"
  STYLE   popup caption sysmenu modalframe
  FONT    8 "MS Sans Serif"
  SIZE    120 60
  defbutton    1 10 40 50 14  tabstop group "OK"
  button       2 64 40 50 14  tabstop       "Cancel"
END
)";

HMODULE Resources() {
    static HMODULE h = [] {
        std::vector<std::uint8_t> blob;
        std::string error;
        EXPECT_TRUE(rsrc::CompileScript(kScript, ".", blob, error)) << error;
        return rsrc::RegisterResourceBlob(std::move(blob), "test_ui_lockrule");
    }();
    return h;
}

// A deadlock would hang the test binary; this turns it into a failure with a name.
class Watchdog {
public:
    explicit Watchdog(std::string what, std::chrono::seconds limit = std::chrono::seconds(30))
        : m_Thread([this, what = std::move(what), limit] {
              std::unique_lock lock(m_Mutex);
              if (!m_Done.wait_for(lock, limit, [this] { return m_Stop; })) {
                  std::fprintf(stderr, "deadlock: %s did not finish within %llds\n", what.c_str(),
                               static_cast<long long>(limit.count()));
                  std::_Exit(3);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(m_Mutex);
            m_Stop = true;
        }
        m_Done.notify_all();
        m_Thread.join();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Done;
    bool m_Stop = false;
    std::thread m_Thread;
};

template <typename Pred> bool Eventually(Pred done) {
    for (int i = 0; i < 10000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// What the worker asks the UI thread for while it holds the resource.
enum class Ask { Box, Dialog };

// Where the UI thread answered and what the worker got back.
struct Answered {
    std::atomic<DWORD> onThread{0};
    std::atomic<int> result{0};
};

// The worker's request, made the way Part code makes it.
void AskUi(Ask ask, Answered& answered) {
    if (ask == Ask::Box) {
        answered.result =
            MessageBoxA(0, "Spot color PANTONE 123 not defined. Define?", "Spot", MB_YESNO | MB_DEFBUTTON2);
        const auto boxes = t::Boxes();
        if (!boxes.empty() && boxes.back().threadId == GetCurrentThreadId())
            answered.onThread = boxes.back().answeredOn;
    } else {
        answered.result =
            static_cast<int>(DialogBoxParamA(Resources(), MAKEINTRESOURCEA(300), 0, nullptr, 0));
    }
}

// A longer grace for TerminateThread's join while the guard lives; then the default again.
struct TerminateGrace {
    explicit TerminateGrace(DWORD ms) { SetTerminateGraceMs(ms); }
    ~TerminateGrace() { SetTerminateGraceMs(kDefaultTerminateGraceMs); }
    static constexpr DWORD kDefaultTerminateGraceMs = 5000;
};

class UiLockRule : public ::testing::Test {
protected:
    void SetUp() override {
        // This thread is the UI thread of the test binary.
        ui::RunOnUi([] {});
        ASSERT_TRUE(ui::IsUiThread());
        ASSERT_TRUE(HasWaitService());
        // No presenter: headless, the answer policy answers each box where it runs, which must be
        // this thread.
    }
    // A script answers one modal loop.
    void ScriptDialog() {
        t::OnDialog(300, [this](t::Dialog& d) {
            m_Dialog.onThread = GetCurrentThreadId();
            d.Ok();
        });
    }
    Answered& For(Ask ask) { return ask == Ask::Box ? m_Box : m_Dialog; }

    qp::test::Machine m_Machine;
    t::DriverReset m_Driver;
    Answered m_Box;
    Answered m_Dialog;
};

// One kind of wait the UI thread makes on something a worker holds.
struct WaitCase {
    const char* name;
    // Runs the worker: take the resource, call held(), ask, then let go.
    std::function<void(const std::function<void()>& held, const std::function<void()>& ask)> worker;
    // The UI thread's blocking call; true when it got what it waited for.
    std::function<bool()> uiWait;
};

struct Resources_ {
    CRITICAL_SECTION queueLock{};
    HANDLE ready = nullptr;
    HANDLE other = nullptr;
    std::atomic<HWND> workerWindow{0};
    std::atomic<HANDLE> workerThread{nullptr};
    Resources_() {
        InitializeCriticalSection(&queueLock);
        ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        other = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~Resources_() {
        DeleteCriticalSection(&queueLock);
        CloseHandle(ready);
        CloseHandle(other);
    }
};

// The worker window's procedure asks the UI thread while the UI thread's send to it waits.
thread_local std::function<void()> t_AskInReply;
std::atomic<bool> g_Replied{false};

LRESULT ReplyProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_USER + 7) {
        t_AskInReply();
        g_Replied = true;
        return 4242;
    }
    return DefWindowProcA(h, msg, w, l);
}

std::vector<WaitCase> Cases(Resources_& r) {
    return {
        {"EnterCriticalSection",
         [&r](auto& held, auto& ask) {
             EnterCriticalSection(&r.queueLock); // the queue lock, held across the question
             held();
             Sleep(50); // most often the UI thread is blocked by now; either order must work
             ask();
             LeaveCriticalSection(&r.queueLock);
         },
         [&r] {
             EnterCriticalSection(&r.queueLock);
             LeaveCriticalSection(&r.queueLock);
             return true;
         }},
        {"WaitForSingleObject",
         [&r](auto& held, auto& ask) {
             held();
             Sleep(50);
             ask();
             SetEvent(r.ready);
         },
         [&r] { return WaitForSingleObject(r.ready, INFINITE) == WAIT_OBJECT_0; }},
        {"WaitForMultipleObjects",
         [&r](auto& held, auto& ask) {
             held();
             Sleep(50);
             ask();
             SetEvent(r.ready);
         },
         [&r] {
             HANDLE both[] = {r.other, r.ready};
             return WaitForMultipleObjects(2, both, FALSE, 60000) == WAIT_OBJECT_0 + 1;
         }},
        {"SendMessage",
         [&r](auto& held, auto& ask) {
             // The worker's own window: a send to it is answered only when the worker serves.
             WNDCLASSA wc{};
             wc.lpfnWndProc = ReplyProc;
             wc.lpszClassName = "LockRuleReply";
             RegisterClassA(&wc);
             HWND own =
                 CreateWindowExA(0, "LockRuleReply", "", 0, 0, 0, 10, 10, 0, nullptr, nullptr, nullptr);
             r.workerWindow = own;
             t_AskInReply = ask;
             g_Replied = false;
             held();
             MSG m;
             while (!g_Replied) {
                 if (PeekMessageA(&m, 0, 0, 0, PM_REMOVE))
                     DispatchMessageA(&m);
                 else
                     Sleep(1);
             }
             DestroyWindow(own);
         },
         [&r] { return SendMessageA(r.workerWindow, WM_USER + 7, 0, 0) == 4242; }},
        {"TerminateThread",
         [](auto& held, auto& ask) {
             held();
             while (!StopRequested())
                 Sleep(1);
             ask(); // asked on the way out, while the UI thread joins
         },
         [&r] { return TerminateThread(r.workerThread, 5) != FALSE; }},
    };
}

} // namespace

TEST_F(UiLockRule, EveryWaitOnTheUiThreadServesRequests) {
    TerminateGrace grace(60000);
    for (Ask ask : {Ask::Box, Ask::Dialog}) {
        Resources_ r;
        for (const WaitCase& c : Cases(r)) {
            const std::string label = std::string(c.name) + (ask == Ask::Box ? " / box" : " / dialog");
            SCOPED_TRACE(label);
            Watchdog dog(label);
            Answered& answered = For(ask);
            answered.onThread = 0;
            answered.result = 0;
            if (ask == Ask::Dialog)
                ScriptDialog();
            ResetEvent(r.ready);
            std::atomic<bool> held{false};
            struct Start {
                const WaitCase* c;
                std::atomic<bool>* held;
                Ask ask;
                Answered* answered;
            } start{&c, &held, ask, &answered};
            HANDLE worker = CreateThread(
                nullptr, 0,
                [](LPVOID p) -> DWORD {
                    auto* s = static_cast<Start*>(p);
                    s->c->worker([s] { *s->held = true; }, [s] { AskUi(s->ask, *s->answered); });
                    return 0;
                },
                &start, 0, nullptr);
            ASSERT_TRUE(worker);
            r.workerThread = worker;
            ASSERT_TRUE(Eventually([&] { return held.load(); }));
            EXPECT_TRUE(c.uiWait());
            EXPECT_EQ(WaitForSingleObject(worker, 60000), WAIT_OBJECT_0);
            CloseHandle(worker);
            EXPECT_EQ(answered.onThread.load(), GetCurrentThreadId()) << "the request ran on the UI thread";
            EXPECT_EQ(answered.result.load(), ask == Ask::Box ? IDNO : IDOK);
        }
    }
    EXPECT_TRUE(t::Failures().empty());
}

TEST_F(UiLockRule, SleepDoesNotServe) {
    Watchdog dog("Sleep");
    std::atomic<bool> asking{false};
    std::atomic<bool> served{false};
    std::thread worker([&] {
        asking = true;
        ui::RunOnUi([&] { served = true; });
    });
    ASSERT_TRUE(Eventually([&] { return asking.load(); }));
    Sleep(300);
    EXPECT_FALSE(served.load()) << "Sleep ran a request";
    // The next serviced wait takes it.
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(never, 300), WAIT_TIMEOUT);
    CloseHandle(never);
    EXPECT_TRUE(served.load());
    worker.join();
}

TEST_F(UiLockRule, TimedWaitKeepsItsDeadlineWhileServing) {
    // Fake time moves only inside the requests: 200 ms each. A 300 ms wait that resumed with a
    // fresh time-out after each one would still be waiting; counted from its start it is over.
    FakeClockScope clock(1000);
    Watchdog dog("timed wait");
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> served{0};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        for (int i = 0; i < 2; ++i)
            ui::RunOnUi([&] {
                Clock::Advance(200);
                ++served;
            });
        finished = true;
    });
    // A wrong implementation would wait for ever on the stopped clock; end it so it shows.
    std::atomic<bool> returned{false};
    std::thread rescue([&] {
        Eventually([&] { return finished.load(); });
        if (!Eventually([&] { return returned.load(); }))
            Clock::Advance(100000);
    });
    const auto start = Clock::NowMs();
    EXPECT_EQ(WaitForSingleObject(never, 300), WAIT_TIMEOUT);
    returned = true;
    EXPECT_EQ(Clock::NowMs() - start, 400u);
    EXPECT_EQ(served.load(), 2);
    worker.join();
    rescue.join();
    CloseHandle(never);
}

TEST_F(UiLockRule, RequestLeftUnservedIsTraced) {
    // The UI thread that waits another way (here: Sleep) leaves a request queued; after 5 s the
    // asking side says so.
    Watchdog dog("unserved trace");
    ClearTraceCapture();
    std::thread worker([&] { ui::RunOnUi([] {}); });
    Sleep(5600);
    ui::ServiceUiRequests();
    worker.join();
    EXPECT_TRUE(TraceContains("has waited 5 s unserved"));
}

TEST_F(UiLockRule, LongBlockedEntryIsTraced) {
    // Serving requests keeps the UI thread alive, but a lock another thread keeps for good (a
    // lock-order cycle) still leaves it stuck; after 5 s the wait says so, once.
    Watchdog dog("long entry trace");
    ClearTraceCapture();
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    std::atomic<bool> held{false};
    std::thread holder([&] {
        EnterCriticalSection(&cs);
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5600));
        LeaveCriticalSection(&cs);
    });
    ASSERT_TRUE(Eventually([&] { return held.load(); }));
    EnterCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    holder.join();
    DeleteCriticalSection(&cs);
    int lines = 0;
    for (const auto& line : TraceCapture())
        lines += line.text.find("has waited 5 s on a critical section") != std::string::npos;
    EXPECT_EQ(lines, 1);
}
