// Wakora's start: paths, the stale-shortcut sweep, the command line, one instance, then the
// hidden window whose creation runs the command. A failing step ends the program with 0.
#include "restarter.h"

#include "qp/process.h"
#include "qp/window.h"

namespace {

// Hands two pointers to main's locals through the last argument of CreateWindowExA. They stay
// valid because WM_CREATE is delivered before that call returns.
struct Work {
    const wakora::Command* command;
    const wakora::Paths* paths;
};

qp::LRESULT RestarterProc(qp::HWND hwnd, qp::UINT msg, qp::WPARAM w, qp::LPARAM l) {
    switch (msg) {
    case qp::WM_CREATE: {
        const auto* create = reinterpret_cast<const qp::CREATESTRUCTA*>(l);
        const auto* work = static_cast<const Work*>(create->lpCreateParams);
        // The command runs to its end inside window creation, so the window that marks a running
        // instance exists for the whole of it. The quit message posted next waits in the queue
        // until main's loop reads it.
        wakora::RunCommand(*work->command, *work->paths);
        qp::PostQuitMessage(0);
        return 0;
    }
    case qp::WM_DESTROY:
        qp::PostQuitMessage(0);
        return 0;
    // FALSE refuses a request to end the session while this window exists.
    case qp::WM_QUERYENDSESSION:
        return qp::FALSE;
    default:
        return qp::DefWindowProcA(hwnd, msg, w, l);
    }
}

} // namespace

int main() {
    const auto paths = wakora::FindPaths();
    if (!paths)
        return 0;
    // The sweep comes before parsing and the instance check, so it runs even when the line is
    // invalid or another instance is active.
    wakora::SweepStaleShortcuts(*paths);
    const auto command = wakora::ParseRestarterCommand(qp::WinMainCommandTail());
    if (!command || qp::FindWindowA(wakora::kWindowClass, wakora::kWindowTitle))
        return 0;
    qp::WNDCLASSA wc{};
    wc.lpfnWndProc = RestarterProc;
    wc.lpszClassName = wakora::kWindowClass;
    if (!qp::RegisterClassA(&wc))
        return 0;
    Work work{&*command, &*paths};
    const qp::HWND hwnd = qp::CreateWindowExA(0, wakora::kWindowClass, wakora::kWindowTitle,
                                              qp::WS_OVERLAPPEDWINDOW, qp::CW_USEDEFAULT, qp::CW_USEDEFAULT,
                                              qp::CW_USEDEFAULT, qp::CW_USEDEFAULT, 0, 0, nullptr, &work);
    if (!hwnd)
        return 0;
    qp::MSG msg{};
    while (qp::GetMessageA(&msg, 0, 0, 0) > 0)
        qp::DispatchMessageA(&msg);
    qp::DestroyWindow(hwnd);
    return int(msg.wParam);
}
