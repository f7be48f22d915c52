// A frame window procedure for the window-state tests (headless, Qt offscreen and on a
// real X display): what the window heard of its state, and its answer to WM_QUERYOPEN.
#pragma once

#include "qp/gdi.h"
#include "qp/window.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace qp::ui::statetest {

// What a frame saw of its state changes; WM_QUERYOPEN is answered from `allowRestore`.
struct StateSeen {
    bool allowRestore = true;
    int queryOpens = 0;
    int activations = 0; // WM_ACTIVATE with WA_ACTIVE
    int paints = 0;
    std::vector<WPARAM> sizes;
    std::vector<std::pair<WPARAM, LPARAM>> shows;
};
inline StateSeen g_State;

struct StateSeenReset {
    StateSeenReset() { g_State = {}; }
    ~StateSeenReset() { g_State = {}; }
};

inline LRESULT StateFrameProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    switch (msg) {
    case WM_QUERYOPEN:
        ++g_State.queryOpens;
        return g_State.allowRestore;
    case WM_SIZE:
        g_State.sizes.push_back(w);
        return 0;
    case WM_PAINT: {
        ++g_State.paints;
        PAINTSTRUCT ps;
        BeginPaint(h, &ps);
        EndPaint(h, &ps);
        return 0;
    }
    case WM_ACTIVATE:
        g_State.activations += w == WA_ACTIVE;
        return 0;
    case WM_SHOWWINDOW:
        g_State.shows.emplace_back(w, l);
        return 0;
    default:
        return DefWindowProcA(h, msg, w, l);
    }
}

// Registers the class `name` with StateFrameProc and a white background.
inline void RegisterStateFrame(const char* name) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &StateFrameProc;
    wc.lpszClassName = name;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
    RegisterClassA(&wc);
}

// A hidden pop-up of class `cls`, registered here with `proc`: a tray icon's owner.
inline HWND CreateHiddenWindow(const char* cls, WNDPROC proc, const char* title) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = cls;
    RegisterClassA(&wc);
    return CreateWindowExA(0, cls, title, WS_POPUP, 0, 0, 10, 10, 0, nullptr, nullptr, nullptr);
}

// A frame (of a class made by RegisterStateFrame) started minimised, with an owned pop-up
// that was shown before: the console's main window and its compact progress window.
struct MinimisedFrame {
    HWND frame = 0, popup = 0;
};
inline MinimisedFrame StartMinimised(const char* cls, const char* frameTitle, const char* popupTitle) {
    RegisterStateFrame(cls);
    MinimisedFrame m;
    m.frame = CreateWindowExA(0, cls, frameTitle, WS_OVERLAPPEDWINDOW, 60, 60, 400, 300, 0, nullptr, nullptr,
                              nullptr);
    m.popup = CreateWindowExA(0, cls, popupTitle, WS_POPUP | WS_CAPTION, 700, 500, 200, 80, m.frame, nullptr,
                              nullptr, nullptr);
    ShowWindow(m.popup, SW_SHOWNOACTIVATE);
    ShowWindow(m.frame, SW_SHOWMINIMIZED);
    return m;
}

} // namespace qp::ui::statetest
