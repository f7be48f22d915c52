// The window system within one process: classes, creation and destruction order, queue
// order, timers on the manual clock, sends between threads, Z order, atoms and registered
// messages.
#include "qp/error.h"
#include "qp/sync.h"
#include "qp/test/machine.h"
#include "qp/ui_test.h"
#include "qp/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace qp;

namespace {

// Exercises the window calls within one process: classes, creation, queues, sends between threads,
// timers, Z order, atoms and the end of a session. Windows of TraceClass run TraceProc, which
// writes the messages it knows by name to g_Trace and counts its test sends in g_Sends. WindowTest
// points g_Trace at its own list before a test and detaches it afterwards, resetting the window
// system at both ends. Messages sent from another thread are handled when the receiving thread
// retrieves messages, so the tests have to keep their queues moving.
std::vector<std::string>* g_Trace = nullptr;
// Atomic because TraceProc runs on whichever thread owns the window, and tests have windows on
// several threads.
std::atomic<int> g_Sends{0};

// User messages are traced with their wParam, so a posted WM_USER + 1 carrying 2 reads "user1 2".
LRESULT TraceProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    static const std::map<UINT, const char*> names = {{WM_NCCREATE, "nccreate"}, {WM_CREATE, "create"},
                                                      {WM_DESTROY, "destroy"},   {WM_NCDESTROY, "ncdestroy"},
                                                      {WM_USER + 1, "user1"},    {WM_USER + 2, "user2"}};
    if (g_Trace)
        if (auto it = names.find(msg); it != names.end())
            g_Trace->push_back(it->second + std::string(msg >= WM_USER ? " " + std::to_string(w) : ""));
    // A creation parameter that is not null makes the window refuse its own creation.
    if (msg == WM_CREATE && reinterpret_cast<CREATESTRUCTA*>(l)->lpCreateParams)
        return -1;
    // Answers one more than it was sent, so a reply of 42 to 41 shows that the value went there
    // and back.
    if (msg == WM_USER + 3) {
        ++g_Sends;
        return static_cast<LRESULT>(w + 1);
    }
    return DefWindowProcA(h, msg, w, l);
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::Reset();
        g_Trace = &m_Trace;
        WNDCLASSA wc{};
        wc.lpfnWndProc = TraceProc;
        wc.lpszClassName = "TraceClass";
        // Room for one pointer-sized value at offset 0, used by the creation test.
        wc.cbWndExtra = 8;
        RegisterClassA(&wc); // once per process; later calls fail with 1410
    }
    void TearDown() override {
        ui::test::Reset();
        // m_Trace is destroyed with the fixture, so no later message may write through this
        // pointer.
        g_Trace = nullptr;
    }
    HWND Make(const char* title, void* param = nullptr) {
        return CreateWindowExA(0, "TraceClass", title, WS_OVERLAPPED, 0, 0, 100, 50, 0, nullptr, nullptr,
                               param);
    }
    test::Machine m_Machine;
    std::vector<std::string> m_Trace;
};

} // namespace

TEST_F(WindowTest, ClassesAndCreationOrder) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = TraceProc;
    wc.lpszClassName = "traceclass"; // names compare without regard to case
    EXPECT_EQ(RegisterClassA(&wc), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    HWND h = Make("one");
    ASSERT_TRUE(h);
    // Returns the value held before, which is 0 in a new window.
    EXPECT_EQ(SetWindowLongPtrA(h, 0, 77), 0);
    EXPECT_EQ(GetWindowLongPtrA(h, 0), 77);
    EXPECT_TRUE(DestroyWindow(h));
    EXPECT_FALSE(IsWindow(h));
    // Compared before the refused creation below, which would add entries of its own.
    EXPECT_EQ(m_Trace, (std::vector<std::string>{"nccreate", "create", "destroy", "ncdestroy"}));
    // WM_CREATE answering -1 fails the creation.
    EXPECT_EQ(Make("refused", reinterpret_cast<void*>(1)), 0u);
    EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 1, 1, 0, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
}

TEST_F(WindowTest, QueueOrderSentBeforePostedAndQuitCode) {
    HWND h = Make("q");
    // Drops the entries left by the creation.
    m_Trace.clear();
    PostMessageA(h, WM_USER + 1, 1, 0);
    PostMessageA(h, WM_USER + 1, 2, 0);
    std::thread sender([&] { EXPECT_EQ(SendMessageA(h, WM_USER + 3, 41, 0), 42); });
    // The other thread's send waits in our queue and is handled by any retrieval, before
    // the posted messages, which stay queued.
    g_Sends = 0;
    while (g_Sends == 0) {
        MSG m;
        // No posted message lies in this range, so the call returns none of them, yet it still
        // delivers the waiting send.
        PeekMessageA(&m, 0, WM_USER + 10, WM_USER + 10, PM_NOREMOVE);
        // Asked again because the peek may just have handled the send; waiting then could block.
        if (g_Sends == 0)
            WaitMessage();
    }
    PostQuitMessage(7);
    MSG m;
    std::vector<WPARAM> posted;
    // Quit comes after the posted messages, in order 1 and 2. GetMessageA then returns 0 with
    // WM_QUIT and its code left in `m`.
    while (GetMessageA(&m, 0, 0, 0)) {
        posted.push_back(m.wParam);
        DispatchMessageA(&m);
    }
    sender.join();
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_EQ(posted, (std::vector<WPARAM>{1, 2}));
    EXPECT_EQ(PostMessageA(0x7FFFFFF0, WM_USER, 0, 0), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowTest, CrossThreadSendsWhileBothSendDoNotDeadlock) {
    HWND mine = Make("ui");
    std::atomic<HWND> theirs{0};
    std::atomic<bool> stop{false};
    std::thread other([&] {
        HWND h = Make("worker");
        theirs = h;
        // The worker sends to us while we are sending to it.
        EXPECT_EQ(SendMessageA(mine, WM_USER + 3, 10, 0), 11);
        MSG m;
        while (!stop) {
            if (PeekMessageA(&m, 0, 0, 0, PM_REMOVE))
                DispatchMessageA(&m);
            else
                WaitMessage();
        }
        // Done here because a window is destroyed by the thread that made it.
        DestroyWindow(h);
    });
    while (!theirs)
        std::this_thread::yield();
    EXPECT_EQ(SendMessageA(theirs, WM_USER + 3, 20, 0), 21);
    // A send to a thread that never answers times out with 1460.
    std::atomic<bool> release{false};
    HWND deaf = 0;
    std::thread sleeper([&] {
        deaf = Make("deaf");
        // Sleeps without retrieving messages, so the send below goes unanswered for its full 100
        // ms.
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    while (!deaf)
        std::this_thread::yield();
    DWORD_PTR result = 99;
    EXPECT_EQ(SendMessageTimeoutA(deaf, WM_USER + 3, 1, 0, SMTO_ABORTIFHUNG, 100, &result), 0);
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    release = true;
    sleeper.join();
    // Set before the post: WM_NULL wakes the worker from WaitMessage, and it has to find the flag
    // set or it would wait again.
    stop = true;
    PostMessageA(theirs, WM_NULL, 0, 0);
    other.join();
}

TEST_F(WindowTest, TimersOneShotAndDeadlineOrder) {
    // Switched on before the timers are set, so their deadlines count from one fixed time.
    UseManualUiClock(true);
    HWND h = Make("t");
    // Static because the callbacks are plain function pointers and capture nothing; it keeps its
    // contents, hence the clear.
    static std::vector<UINT_PTR> fired;
    fired.clear();
    SetTimer(h, 81, 300, [](HWND hw, UINT, UINT_PTR id, DWORD) {
        fired.push_back(id);
        KillTimer(hw, id);
    });
    SetTimer(h, 80, 200, [](HWND, UINT, UINT_PTR id, DWORD) { fired.push_back(id); });
    // Within 650 ms timer 80 is due at 200, 400 and 600, and timer 81 at 300, where it kills
    // itself.
    ui::test::AdvanceAndRun(650);
    EXPECT_EQ(fired, (std::vector<UINT_PTR>{80, 81, 80, 80}));
    // A timer set again replaces the old one.
    fired.clear();
    // Left in place, the 200 ms timer would fire at 800, inside the next advance, which ends at
    // 1150.
    SetTimer(h, 80, 1000, nullptr);
    ui::test::AdvanceAndRun(500);
    EXPECT_TRUE(fired.empty());
    // The clock setting belongs to the process, so it is put back for the tests that follow.
    UseManualUiClock(false);
}

TEST_F(WindowTest, FindWindowAndZOrder) {
    HWND a = Make("Alpha"), b = Make("Beta"), c = Make("Gamma");
    EXPECT_EQ(FindWindowA("TRACECLASS", "beta"), b);
    EXPECT_EQ(FindWindowA(nullptr, "GAMMA"), c);
    EXPECT_EQ(FindWindowA("TraceClass", "Delta"), 0u);
    // Each window goes above those raised before it: b, then a over b, then c over both.
    for (HWND h : {b, a, c})
        SetWindowPos(h, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    std::vector<HWND> order;
    EnumWindows(
        [](HWND h, LPARAM p) {
            reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&order));
    EXPECT_EQ(order, (std::vector<HWND>{c, a, b}));
    // The walk "after the topmost" starts at the second.
    EXPECT_EQ(GetWindow(GetWindow(c, GW_HWNDFIRST), GW_HWNDNEXT), a);
    char title[3];
    // Three bytes hold two characters and the terminator, and the result counts the characters.
    EXPECT_EQ(GetWindowTextA(a, title, sizeof title), 2);
    EXPECT_STREQ(title, "Al");
}

TEST_F(WindowTest, AtomsAndRegisteredMessages) {
    ATOM a = GlobalAddAtomA("Printer 550");
    EXPECT_GE(a, 0xC000);
    // A different case gives the same atom and adds a reference; the spelling stored first is the
    // one read back. Two deletions are therefore needed before the name is gone.
    EXPECT_EQ(GlobalAddAtomA("PRINTER 550"), a); // a second reference
    EXPECT_EQ(GlobalFindAtomA("printer 550"), a);
    char buf[64];
    EXPECT_EQ(GlobalGetAtomNameA(a, buf, sizeof buf), 11u);
    EXPECT_STREQ(buf, "Printer 550");
    EXPECT_EQ(GlobalDeleteAtom(a), 0);
    EXPECT_EQ(GlobalFindAtomA("Printer 550"), a); // one reference left
    EXPECT_EQ(GlobalDeleteAtom(a), 0);
    EXPECT_EQ(GlobalGetAtomNameA(a, buf, sizeof buf), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // A "#" and a number name an integer atom, whose value is the number itself, below the 0xC000
    // where string atoms start.
    EXPECT_EQ(GlobalAddAtomA("#42"), 42);
    UINT m = RegisterWindowMessageA("QuintrelPing");
    EXPECT_GE(m, 0xC000u);
    EXPECT_EQ(RegisterWindowMessageA("quintrelping"), m);
    EXPECT_NE(RegisterWindowMessageA("QuintrelPong"), m);
}

TEST_F(WindowTest, SessionEndAsksThenEnds) {
    // Static, since the window procedure below is a lambda without captures.
    static std::vector<UINT> got;
    got.clear();
    WNDCLASSA wc{};
    wc.lpfnWndProc = [](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        if (msg == WM_QUERYENDSESSION || msg == WM_ENDSESSION)
            got.push_back(msg);
        if (msg == WM_QUERYENDSESSION)
            return FALSE; // vetoes a logoff
        return DefWindowProcA(h, msg, w, l);
    };
    wc.lpszClassName = "SessionClass";
    RegisterClassA(&wc);
    HWND h = CreateWindowExA(0, "SessionClass", "s", 0, 0, 0, 1, 1, 0, nullptr, nullptr, nullptr);
    // The veto stops a logoff: the window is asked, and WM_ENDSESSION does not follow.
    EXPECT_FALSE(EndSession(true, 200));
    EXPECT_EQ(got, (std::vector<UINT>{WM_QUERYENDSESSION}));
    got.clear();
    EXPECT_FALSE(EndSession(false, 200)); // a reboot goes on, and reports the veto
    EXPECT_EQ(got, (std::vector<UINT>{WM_QUERYENDSESSION, WM_ENDSESSION}));
    DestroyWindow(h);
}
