// Two processes find each other's windows by class and title and exchange a posted message
// (with a global atom), a registered message and a sent message; a killed process's window
// is gone from the directory.
#include "qp/test/machine.h"
#include "qp/ui_test.h"
#include "qp/window.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

using namespace qp;

extern char** environ;

namespace {

std::vector<std::pair<UINT, WPARAM>> g_Got;

LRESULT TestProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg >= WM_USER)
        g_Got.emplace_back(msg, w);
    return DefWindowProcA(h, msg, w, l);
}

// Pumps until pred or a real-time limit.
template <class Pred> bool PumpUntil(Pred pred, int ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred() && std::chrono::steady_clock::now() < end) {
        MSG m;
        while (PeekMessageA(&m, 0, 0, 0, PM_REMOVE))
            DispatchMessageA(&m);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

} // namespace

TEST(WindowTwoProcesses, FindPostRegisteredSendAndGone) {
    ui::test::Reset();
    test::Machine machine;
    WNDCLASSA wc{};
    wc.lpfnWndProc = TestProc;
    wc.lpszClassName = "QuiTestClass";
    RegisterClassA(&wc);
    HWND mine =
        CreateWindowExA(0, "QuiTestClass", "Test Window", 0, 0, 0, 10, 10, 0, nullptr, nullptr, nullptr);
    ASSERT_TRUE(mine);

    std::string peer = (test::BinDir() / "QuiWindowPeer").string();
    char* argv[] = {peer.data(),
                    const_cast<char*>("QuiPeerClass"),
                    const_cast<char*>("Peer Window"),
                    const_cast<char*>("QuiTestClass"),
                    const_cast<char*>("Test Window"),
                    nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, peer.c_str(), nullptr, nullptr, argv, environ), 0);

    HWND theirs = 0;
    ASSERT_TRUE(PumpUntil([&] { return (theirs = FindWindowA("quipeerclass", "PEER WINDOW")) != 0; }));
    DWORD owner = 0;
    GetWindowThreadProcessId(theirs, &owner);
    EXPECT_EQ(owner, static_cast<DWORD>(pid));

    // A posted message carrying an atom; the answer carries the peer's atom.
    ATOM atom = GlobalAddAtomA("HX-550");
    ASSERT_TRUE(PostMessageA(theirs, WM_USER + 57, atom, 0));
    ASSERT_TRUE(PumpUntil([&] { return !g_Got.empty(); }));
    EXPECT_EQ(g_Got[0].first, WM_USER + 58u);
    char text[32] = {};
    GlobalGetAtomNameA(static_cast<ATOM>(g_Got[0].second), text, sizeof text);
    EXPECT_STREQ(text, "055-XH");
    GlobalDeleteAtom(atom);

    // The registered message has the same value in both processes.
    UINT ping = RegisterWindowMessageA("QuintrelWindowTestPing");
    g_Got.clear();
    ASSERT_TRUE(PostMessageA(theirs, ping, 41, 0));
    ASSERT_TRUE(PumpUntil([&] { return !g_Got.empty(); }));
    EXPECT_EQ(g_Got[0], (std::pair<UINT, WPARAM>{ping, 42}));

    // A sent message comes back with the peer's result.
    DWORD_PTR result = 0;
    EXPECT_TRUE(SendMessageTimeoutA(theirs, WM_USER + 60, 21, 0, SMTO_ABORTIFHUNG, 3000, &result));
    EXPECT_EQ(result, 42u);

    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(FindWindowA("QuiPeerClass", "Peer Window"), 0u);
    EXPECT_FALSE(IsWindow(theirs));
    EXPECT_FALSE(PostMessageA(theirs, WM_USER, 0, 0));
    DestroyWindow(mine);
}
