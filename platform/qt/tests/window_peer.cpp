// The other process of the window tests: a hidden window with a class and a title that
// answers a posted message (carrying a global atom) and a registered message by posting back
// to the test's window, found by its class and title.
//
//   QuiWindowPeer <peer-class> <peer-title> <test-class> <test-title>
#include "qp/window.h"

#include <cstdio>
#include <string>

using namespace qp;

namespace {
UINT g_Ping = 0;
std::string g_TestClass, g_TestTitle;

LRESULT PeerProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_USER + 57) {
        // Read the atom's text, answer with a new atom holding it reversed.
        char text[256] = {};
        GlobalGetAtomNameA(static_cast<ATOM>(w), text, sizeof text);
        std::string r(text);
        r.assign(r.rbegin(), r.rend());
        ATOM reply = GlobalAddAtomA(r.c_str());
        PostMessageA(FindWindowA(g_TestClass.c_str(), g_TestTitle.c_str()), WM_USER + 58, reply,
                     static_cast<LPARAM>(h));
        return 0;
    }
    if (g_Ping && msg == g_Ping) {
        PostMessageA(FindWindowA(g_TestClass.c_str(), g_TestTitle.c_str()), g_Ping, w + 1, l);
        return 0;
    }
    if (msg == WM_USER + 60)
        return static_cast<LRESULT>(w * 2); // answered to a sent message
    if (msg == WM_DESTROY)
        PostQuitMessage(0);
    return DefWindowProcA(h, msg, w, l);
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 5)
        return 2;
    g_TestClass = argv[3];
    g_TestTitle = argv[4];
    g_Ping = RegisterWindowMessageA("QuintrelWindowTestPing");
    WNDCLASSA wc{};
    wc.lpfnWndProc = PeerProc;
    wc.lpszClassName = argv[1];
    if (!RegisterClassA(&wc))
        return 3;
    HWND h =
        CreateWindowExA(0, argv[1], argv[2], WS_OVERLAPPED, 0, 0, 100, 100, 0, nullptr, nullptr, nullptr);
    if (!h)
        return 4;
    std::printf("ready %u\n", h);
    std::fflush(stdout);
    MSG m;
    while (GetMessageA(&m, 0, 0, 0) > 0)
        DispatchMessageA(&m);
    return 0;
}
