// The printer-list monitor's process: the start-up checks, the single instance, the hidden main
// window with the notification-area icon and its menu, the installer's quit request, the
// display window's frame and the exit. The refresh threads and the watcher reach the windows
// only by posted (or, for a waiting record, sent) messages.
#pragma once

#include "files.h"
#include "link.h"
#include "listpage.h"
#include "notice.h"

#include "qp/types.h"

#include <array>
#include <string>
#include <string_view>

namespace listora {

// What the Windows version decides.
struct WindowsFamily {
    int aboutClass = 0;
    bool windows98OrLater = false;
    bool firstRelease = false;
};
// From the major and minor version and the service text.
WindowsFamily FamilyOf(qp::DWORD major, qp::DWORD minor, std::string_view service);

// The command line is the logon mark when, after leading blanks, it is "ICON" exactly.
bool IsLogonStart(std::string_view commandLine);

// State 0 or 1 normal, 2 or 3 warning, anything else error.
enum class TrayState { Normal, Warning, Error };
TrayState TrayStateOf(int state);

class ListApp {
public:
    int Run(std::string_view commandLine);

    qp::LRESULT FrameProc(qp::HWND h, qp::UINT msg, qp::WPARAM w, qp::LPARAM l);
    qp::LRESULT DisplayProc(qp::HWND h, qp::UINT msg, qp::WPARAM w, qp::LPARAM l);

    void SetTrayState(int state);

private:
    bool LoadResources();
    bool CreateFrame();
    bool CreateDisplay();
    void ShowTrayMenu(qp::HWND h);
    void OpenDisplay();
    void Shutdown();
    void RefreshList();
    void LayoutPage();

    OwnFiles m_Files{};
    WindowsFamily m_Family{};
    bool m_Logon = false;
    qp::UINT m_QuitRequest = 0;
    qp::HMODULE m_Resources = nullptr;
    qp::HWND m_Frame = 0;
    qp::HWND m_Display = 0;
    qp::HMENU m_TrayMenu = nullptr;
    std::array<qp::HICON, 3> m_SmallIcons{};
    std::array<qp::HICON, 3> m_LargeIcons{};
    std::string m_Caption;
    ComLink m_Link;
    ListPage m_List{m_Link, [this](qp::UINT id) { return ResourceText(m_Resources, id); }};
};

} // namespace listora
