// The printer-list monitor's process: the start-up checks, the single instance, the hidden main
// window with the notification-area icon and its menu, the installer's quit request, the
// display window's frame and the exit. The refresh threads and the watcher reach the windows
// only by posted (or, for a waiting record, sent) messages.
#pragma once

#include "files.h"
#include "link.h"
#include "listpage.h"
#include "notice.h"
#include "treepage.h"

#include "qp/types.h"

#include <array>
#include <functional>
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
    qp::INT_PTR AboutProc(qp::HWND h, qp::UINT msg, qp::WPARAM w, qp::LPARAM l);
    qp::LRESULT TreeKeyProc(qp::HWND h, qp::UINT msg, qp::WPARAM w, qp::LPARAM l);

private:
    bool LoadResources();
    bool CreateFrame();
    bool CreateDisplay();
    void ShowTrayMenu(qp::HWND h);
    void OpenDisplay();
    void Shutdown();
    void WithDeviceInfo(const std::function<void(GetDeviceInfoFn)>& use);
    void RefreshList();
    void RememberPlace();
    void SaveLayout();
    void LayoutPage();
    void SetView(qp::UINT command);

    // The display window's frame (display.cpp).
    bool CreateFrameControls(qp::HWND display);
    void ShowPage(int page);
    qp::RECT PageRect() const;
    void SaveColumns();
    bool OnTreePage() const { return m_Page == kTreePage; }
    void UpdateSelectionCommands();
    void EnableCommand(qp::UINT command, bool on);
    void ShowMenuHelp(qp::UINT item);
    qp::LRESULT OnNotify(const qp::NMHDR& nm, qp::LPARAM l);
    bool OnDisplayCommand(qp::UINT command);
    std::optional<MonitorRequest> SelectedPrinter() const;
    void StartSelectedMonitor();
    void OpenQueue(const std::string& printer, const std::string& port);
    void EndQueueGuard();
    void OnQueueRequest(qp::LPARAM l);
    void ShowAbout();
    void Refresh(bool byCommand);
    void SetLogonCheck(bool on);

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
    ListLayout m_Layout;
    ComLink m_Link;
    ListPage m_List{m_Link, [this](qp::UINT id) { return ResourceText(m_Resources, id); }};
    TreePage m_Tree{m_Link, [this](qp::UINT id) { return ResourceText(m_Resources, id); }};

    static constexpr int kListPage = 0;
    static constexpr int kTreePage = 1;
    qp::HWND m_Tab = 0;
    qp::HWND m_StatusBar = 0;
    qp::HFONT m_TabFont = nullptr;
    qp::HWND m_About = 0;
    int m_Page = kListPage;
    qp::DWORD m_View = qp::LVS_REPORT;
    bool m_QueueGuard = false;
    qp::WNDPROC m_TreeProc = nullptr;
};

} // namespace listora
