/*
 * Runs the printer-list monitor from its start-up checks to the end of its message loop. Run makes
 * the checks in order, loads the resources, starts the link and creates the hidden frame window,
 * whose WM_CREATE handler adds the tray icon and creates the display window. Both window
 * procedures reach the object through g_App, so it must be set before the first window is made.
 * The ways to exit meet in the frame's kCmdExit, which saves the layout and destroys the frame;
 * WM_DESTROY then posts the quit message that ends the loop and leads to Shutdown.
 */
#include "app.h"

#include "ids.h"
#include "logon.h"
#include "monitorstart.h"
#include "notice.h"

#include "statusmon/codes.h"

#include "qp/module.h"
#include "qp/msgbox.h"
#include "qp/resource.h"
#include "qp/runtime.h"
#include "qp/shell.h"
#include "qp/ui.h"
#include "qp/version.h"
#include "qp/window.h"

#include <algorithm>
#include <cstring>

namespace listora {

using namespace statusmon;

namespace {

constexpr const char* kFrameClass = "Mervan HX Status Monitor WW Class";
constexpr std::string_view kFrameTitlePrefix = "Mervan HX Printer Monitor WW ";
constexpr const char* kDisplayClass = "Status Monitor WW Display Class";
constexpr const char* kQuitRequest = "HXINST_QUITREQUEST";
constexpr int kWindowBytes = 30;
constexpr int kSmallIcon = 16;
constexpr int kFrameBackground = 6;
constexpr int kDisplayBackground = 5;
// Indexed by the numeric value of TrayState, as are the two icon arrays filled from it, so the
// order here must stay normal, warning, error.
constexpr qp::UINT kIconOfState[] = {kIconNormal, kIconWarning, kIconError};
constexpr qp::DWORD kMinorWin98 = 10;
constexpr qp::DWORD kMinorMillennium = 90;
constexpr std::string_view kServiceTexts[] = {" B", " C"};

// Set by Run just before the frame is created and cleared by Shutdown. While it is null the two
// window procedures fall back to the default handling.
ListApp* g_App = nullptr;

qp::LRESULT FrameProcOf(qp::HWND h, qp::UINT msg, qp::WPARAM w, qp::LPARAM l) {
    return g_App ? g_App->FrameProc(h, msg, w, l) : qp::DefWindowProcA(h, msg, w, l);
}
qp::LRESULT DisplayProcOf(qp::HWND h, qp::UINT msg, qp::WPARAM w, qp::LPARAM l) {
    return g_App ? g_App->DisplayProc(h, msg, w, l) : qp::DefWindowProcA(h, msg, w, l);
}

std::string FrameTitle() {
    return std::string(kFrameTitlePrefix) + std::string(kVersionWord);
}

// Windows accepts a small integer in a class's brush field, read as a system colour index plus
// one, so no brush is created that would have to be deleted.
qp::HBRUSH ColourBrush(int index) {
    return reinterpret_cast<qp::HBRUSH>(static_cast<std::uintptr_t>(index));
}

// A size of 0 without the default-size flag makes LoadImageA use the size stored in the resource.
qp::HICON OwnIcon(qp::UINT id, int size) {
    return static_cast<qp::HICON>(qp::LoadImageA(qp::ThisModule(), qp::MAKEINTRESOURCEA(id), qp::IMAGE_ICON,
                                                 size, size, qp::LR_DEFAULTCOLOR));
}

// Both classes redraw on size changes and carry the class icon and the extra window bytes.
bool RegisterMonitorClass(const char* name, qp::WNDPROC proc, int background) {
    qp::WNDCLASSA wc{};
    wc.style = qp::CS_HREDRAW | qp::CS_VREDRAW;
    wc.lpfnWndProc = proc;
    wc.cbWndExtra = kWindowBytes;
    wc.hIcon = OwnIcon(kIconClass, 0);
    wc.hbrBackground = ColourBrush(background);
    wc.lpszClassName = name;
    // Registering a class name a second time in one process fails, so CreateFrame and
    // CreateDisplay can each succeed once.
    return qp::RegisterClassA(&wc) != 0;
}

} // namespace

// Windows 98 (4.10) gives aboutClass 1 and windows98OrLater; 4.90 gives aboutClass 2. Major
// version 5 leaves aboutClass at 0 but still counts as windows98OrLater, whatever its minor
// version.
WindowsFamily FamilyOf(qp::DWORD major, qp::DWORD minor, std::string_view service) {
    WindowsFamily f;
    if (major == 4 && minor >= kMinorWin98)
        f.aboutClass = minor >= kMinorMillennium ? 2 : 1;
    f.windows98OrLater = major > 4 || (major == 4 && minor > 9);
    // The minor version must be 0 and the service text neither " B" nor " C"; the leading blank is
    // part of the comparison, letter case is not. So 4.0 with " B" is not a first release.
    f.firstRelease = major <= 4 && minor == 0 &&
                     std::none_of(std::begin(kServiceTexts), std::end(kServiceTexts),
                                  [service](std::string_view t) { return qp::EqualNoCase(service, t); });
    return f;
}

// Blanks are dropped at the front alone and case counts: "  ICON" is a logon start, "ICON " and
// "icon" are not.
bool IsLogonStart(std::string_view commandLine) {
    while (!commandLine.empty() && commandLine.front() == ' ')
        commandLine.remove_prefix(1);
    return commandLine == "ICON";
}

TrayState TrayStateOf(int state) {
    if (state == 0 || state == 1)
        return TrayState::Normal;
    if (state == 2 || state == 3)
        return TrayState::Warning;
    return TrayState::Error;
}

// A failed check and an instance already running both return 0, the same value the normal exit
// passes to PostQuitMessage, so the result does not tell them apart.
int ListApp::Run(std::string_view commandLine) {
    const auto files = FindOwnFiles(OwnFileName());
    if (!files)
        return 0;
    m_Files = *files;
    // Windows hands out this message number at run time, the same one to each process that
    // registers the same string. It is therefore no constant and FrameProc has to compare it
    // outside its switch.
    m_QuitRequest = qp::RegisterWindowMessageA(kQuitRequest);
    if (!m_QuitRequest)
        return 0;
    m_Logon = IsLogonStart(commandLine);
    // GetVersionExA fails unless the structure's size is filled in first.
    qp::OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!qp::GetVersionExA(&version))
        return 0;
    // The minor version is the low byte of the high word of the build number.
    m_Family = FamilyOf(version.dwMajorVersion, (version.dwBuildNumber >> 16) & 0xFF, version.szCSDVersion);
    if (BoxMutexExists())
        return 0;
    // The title searched for contains the version word, so a running monitor with another version
    // word in its title is not found here. A logon start leaves the running one alone; an ordinary
    // start asks it to show its window.
    if (const qp::HWND running = qp::FindWindowA(kFrameClass, FrameTitle().c_str())) {
        if (!m_Logon)
            qp::PostMessageA(running, kMsgSecondStart, 0, 0);
        return 0;
    }
    if (!LoadResources())
        return 0;
    m_Caption = ResourceText(m_Resources, kResStrCaption);
    m_Link.SetProgram(m_Files.comProcess, m_Caption, ResourceText(m_Resources, kResStrFileMissing));
    // From here on the resource library is loaded, so each failing exit goes through Shutdown,
    // while the earlier ones had nothing to release.
    if (!m_Link.Create()) {
        Shutdown();
        return 0;
    }
    if (!SystemFile(m_Files.analysis)) {
        GuardedBox(0, m_Caption, ResourceText(m_Resources, kResStrFileMissing), qp::MB_ICONWARNING);
        Shutdown();
        return 0;
    }
    const ComStart started = m_Link.Start();
    if (started == ComStart::NotStarted) {
        Shutdown();
        return 0;
    }
    // The wait applies just to a process that this call started; with the other successful result
    // the first command is sent at once.
    if (started == ComStart::Started)
        m_Link.WaitReady();
    m_Link.Send(command::kListRunning, {}, {});
    // The icons must be loaded before CreateFrame, because the frame's WM_CREATE handler puts
    // m_SmallIcons[0] into the notification area.
    for (std::size_t i = 0; i < std::size(kIconOfState); ++i) {
        m_SmallIcons[i] = OwnIcon(kIconOfState[i], kSmallIcon);
        m_LargeIcons[i] = OwnIcon(kIconOfState[i], 0);
    }
    // CreateWindowExA sends WM_CREATE before it returns, and FrameProcOf can pass it on only when
    // this pointer is set.
    g_App = this;
    if (!CreateFrame()) {
        Shutdown();
        return 0;
    }
    // The display window exists once CreateFrame has succeeded, since it is created inside the
    // frame's WM_CREATE handler. The link gets its handle before the watcher is started.
    m_Link.SetDisplay(m_Display);
    // Every model's device information, which the device tree matches its printers against.
    WithDeviceInfo([this](GetDeviceInfoFn fn) {
        // If the information cannot be fetched, the tree gets an empty vector and the start goes
        // on.
        m_Tree.SetDeviceInfo(FetchDeviceInfo(fn, kAllModels, nullptr).value_or(std::vector<DeviceInfo>{}));
    });
    RefreshList();
    // After a logon start the display window stays hidden until the tray icon, its menu or a
    // second start opens it.
    if (!m_Logon)
        OpenDisplay();
    m_Link.StartWatcher();

    qp::MSG msg{};
    while (qp::GetMessageA(&msg, 0, 0, 0)) {
        // The About box is served from this loop, so its keyboard messages have to go through
        // IsDialogMessageA. A message handled there must not be dispatched again.
        if (m_About && qp::IsDialogMessageA(m_About, &msg))
            continue;
        qp::TranslateMessage(&msg);
        qp::DispatchMessageA(&msg);
    }
    // Counterpart of kListRunning, sent while the link is still open; Shutdown closes it two steps
    // later.
    m_Link.Send(command::kListEnds, {}, {});
    m_Link.StopWatcher();
    Shutdown();
    return static_cast<int>(msg.wParam);
}

bool ListApp::LoadResources() {
    const auto path = SystemFile(m_Files.resources);
    m_Resources = path ? qp::LoadLibraryA(path->c_str()) : nullptr;
    if (m_Resources)
        return true;
    // The resource library is what failed to load, so both texts are asked for with a null module
    // instead of m_Resources.
    GuardedBox(0, ResourceText(nullptr, kStrCaption), ResourceText(nullptr, kStrMissingResources),
               qp::MB_ICONWARNING);
    return false;
}

bool ListApp::CreateFrame() {
    if (!RegisterMonitorClass(kFrameClass, FrameProcOf, kFrameBackground))
        return false;
    // The frame has zero size and no visible style: it exists to own the tray icon and receive
    // messages. The result is 0 when WM_CREATE returned -1, so a failure in CreateDisplay also
    // ends up here.
    m_Frame = qp::CreateWindowExA(0, kFrameClass, FrameTitle().c_str(), 0, 0, 0, 0, 0, 0, nullptr, nullptr,
                                  nullptr);
    return m_Frame != 0;
}

bool ListApp::CreateDisplay() {
    if (!RegisterMonitorClass(kDisplayClass, DisplayProcOf, kDisplayBackground))
        return false;
    m_Layout = ReadLayout(qp::GetSystemMetrics(qp::SM_CXSCREEN), qp::GetSystemMetrics(qp::SM_CYSCREEN));
    // Created without the visible style; OpenDisplay or a second start shows it later.
    m_Display = qp::CreateWindowExA(0, kDisplayClass, m_Caption.c_str(),
                                    qp::WS_POPUP | qp::WS_OVERLAPPEDWINDOW, m_Layout.x, m_Layout.y,
                                    m_Layout.width, m_Layout.height, 0, nullptr, nullptr, nullptr);
    if (!m_Display || !CreateFrameControls(m_Display))
        return false;
    // Items added to the system menu arrive as WM_SYSCOMMAND, not WM_COMMAND, so DisplayProc
    // handles kCmdExitRequest in both places.
    if (const qp::HMENU system = qp::GetSystemMenu(m_Display, qp::FALSE)) {
        qp::AppendMenuA(system, qp::MF_SEPARATOR, 0, nullptr);
        qp::AppendMenuA(system, qp::MF_STRING, kCmdExitRequest,
                        ResourceText(m_Resources, kResStrExitItem).c_str());
    }
    return true;
}

// The analysis library is loaded for each use and freed after it.
void ListApp::WithDeviceInfo(const std::function<void(GetDeviceInfoFn)>& use) {
    const auto path = SystemFile(m_Files.analysis);
    const qp::HMODULE analysis = path ? qp::LoadLibraryA(path->c_str()) : nullptr;
    const auto fn = analysis
                        ? reinterpret_cast<GetDeviceInfoFn>(qp::GetProcAddress(analysis, kGetDeviceInfoName))
                        : nullptr;
    // The callback also runs with a null function when the library or its export is missing, so it
    // must cope with that. It must not keep the pointer, because the library is freed right after
    // the call.
    use(fn);
    if (analysis)
        qp::FreeLibrary(analysis);
}

// The rows are built and shown first, then the pass starts. It reports to m_Display, where
// kMsgRefreshEnded completes it, so the display window must already exist.
void ListApp::RefreshList() {
    WithDeviceInfo([this](GetDeviceInfoFn fn) { m_List.Build(fn); });
    m_List.ShowRows();
    m_List.StartPass(m_Display);
}

// The place is remembered only while the window shows and is not minimised, so a window
// minimised at exit keeps the place it had before.
void ListApp::RememberPlace() {
    // m_Display is still zero while CreateWindowExA sends the window its first size and move
    // messages, so those cannot overwrite the layout that was just read.
    if (!m_Display || !qp::IsWindowVisible(m_Display) || qp::IsIconic(m_Display))
        return;
    qp::RECT r{};
    qp::GetWindowRect(m_Display, &r);
    m_Layout.x = r.left;
    m_Layout.y = r.top;
    m_Layout.width = r.right - r.left;
    m_Layout.height = r.bottom - r.top;
}

// Must run before the display window is destroyed, because the place and the column widths are
// read from live windows. Without column widths the earlier ones stay in m_Layout and are written
// again.
void ListApp::SaveLayout() {
    if (!m_Display)
        return;
    if (!qp::IsIconic(m_Display))
        RememberPlace();
    if (const auto widths = m_List.ColumnWidths())
        m_Layout.columns = SoundColumns(*widths);
    WriteLayout(m_Layout);
}

void ListApp::SetView(qp::UINT command) {
    // Menu items and toolbar buttons in the same order: large icons, small icons, list, details.
    constexpr qp::DWORD kViews[] = {qp::LVS_ICON, qp::LVS_SMALLICON, qp::LVS_LIST, qp::LVS_REPORT};
    // A toolbar button's id is its menu item's id plus kViewButtonOffset, so both lead to the same
    // view: kCmdViewLarge + kViewButtonOffset becomes kCmdViewLarge, index 0, LVS_ICON. The four
    // menu ids must be consecutive, as the index here and the loop below both count through them.
    const qp::UINT menuCommand =
        command >= kCmdViewLarge + kViewButtonOffset ? command - kViewButtonOffset : command;
    // Done before the switch, while the old view is still in place.
    SaveColumns();
    m_View = kViews[menuCommand - kCmdViewLarge];
    m_List.SetView(m_View);
    if (const qp::HMENU menu = qp::GetMenu(m_Display))
        for (qp::UINT c = kCmdViewLarge; c <= kCmdViewDetails; ++c)
            qp::CheckMenuItem(menu, c, c == menuCommand ? qp::MF_CHECKED : qp::MF_UNCHECKED);
}

// State 3, for example, maps to Warning, index 1, and so to the second icon of both sizes.
void ListApp::SetTrayState(int state) {
    const auto index = static_cast<std::size_t>(TrayStateOf(state));
    qp::NOTIFYICONDATAA data{};
    data.cbSize = sizeof data;
    data.hWnd = m_Frame;
    data.uID = kTrayId;
    data.uFlags = qp::NIF_ICON;
    data.hIcon = m_SmallIcons[index];
    qp::Shell_NotifyIconA(qp::NIM_MODIFY, &data);
    // The large icon belongs to the window class, so the display window's icon changes without a
    // message to the window itself.
    if (m_Display)
        qp::SetClassLongA(m_Display, qp::GCL_HICON,
                          static_cast<qp::LONG>(reinterpret_cast<std::uintptr_t>(m_LargeIcons[index])));
}

void ListApp::OpenDisplay() {
    qp::ShowWindow(m_Display, qp::IsIconic(m_Display) ? qp::SW_RESTORE : qp::SW_SHOWNORMAL);
    qp::SetForegroundWindow(m_Display);
}

void ListApp::ShowTrayMenu(qp::HWND h) {
    if (!m_TrayMenu)
        return;
    qp::POINT cursor{};
    qp::GetCursorPos(&cursor);
    // The owner must be the foreground window before the menu opens; otherwise a click outside the
    // menu would not close it.
    qp::SetForegroundWindow(h);
    qp::TrackPopupMenu(m_TrayMenu, qp::TPM_BOTTOMALIGN | qp::TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, h,
                       nullptr);
}

qp::LRESULT ListApp::FrameProc(qp::HWND h, qp::UINT msg, qp::WPARAM w, qp::LPARAM l) {
    if (msg == m_QuitRequest) {
        // Posted, not handled in place, so the sender gets its answer before the windows are
        // destroyed.
        qp::PostMessageA(h, qp::WM_COMMAND, kCmdExit, 0);
        return 0;
    }
    switch (msg) {
    case qp::WM_CREATE: {
        qp::NOTIFYICONDATAA data{};
        data.cbSize = sizeof data;
        data.hWnd = h;
        data.uID = kTrayId;
        data.uFlags = qp::NIF_MESSAGE | qp::NIF_ICON | qp::NIF_TIP;
        data.uCallbackMessage = kMsgTray;
        data.hIcon = m_SmallIcons[0];
        const std::string tip = ResourceText(m_Resources, kResStrCaption);
        // The structure starts zeroed and the copy stops one byte short, so a caption too long for
        // the tip is cut and still terminated.
        std::strncpy(data.szTip, tip.c_str(), sizeof data.szTip - 1);
        qp::Shell_NotifyIconA(qp::NIM_ADD, &data);
        m_Frame = h;
        // TrackPopupMenu needs a popup, so the first submenu of the loaded menu is kept. If the
        // menu does not load, m_TrayMenu stays null and a right click does nothing.
        if (const qp::HMENU menu = qp::LoadMenuA(m_Resources, qp::MAKEINTRESOURCEA(kResMenuTray)))
            m_TrayMenu = qp::GetSubMenu(menu, 0);
        if (m_TrayMenu)
            qp::CheckMenuItem(m_TrayMenu, kCmdLogonStart,
                              ListLogonStart() ? qp::MF_CHECKED : qp::MF_UNCHECKED);
        // Returning -1 makes the frame's CreateWindowExA fail, so Run stops when the display
        // window cannot be made.
        return CreateDisplay() ? 0 : -1;
    }
    case kMsgTray:
        if (l == qp::WM_LBUTTONDBLCLK)
            OpenDisplay();
        else if (l == qp::WM_RBUTTONDOWN)
            ShowTrayMenu(h);
        return 0;
    case kMsgSecondStart:
        if (!m_Family.windows98OrLater)
            qp::SetForegroundWindow(m_Display);
        qp::ShowWindow(m_Display, qp::SW_SHOWNORMAL);
        return 0;
    case qp::WM_COMMAND:
        switch (QP_LOWORD(w)) {
        case kCmdOpen:
            OpenDisplay();
            return 0;
        case kCmdExit:
            // The layout is saved first because WM_DESTROY destroys the display window and clears
            // m_Display.
            SaveLayout();
            qp::DestroyWindow(h);
            return 0;
        case kCmdExitRequest:
            qp::PostMessageA(h, qp::WM_COMMAND, kCmdExit, 0);
            return 0;
        default:
            // Tray menu commands reach the frame, which owns the menu; those it does not know,
            // such as kCmdLogonStart, are carried out by DisplayProc.
            return qp::SendMessageA(m_Display, msg, w, l);
        }
    case qp::WM_DESTROY: {
        // Both pages are stopped before the display window that receives their messages goes away.
        m_List.Stop();
        m_Tree.Stop();
        qp::NOTIFYICONDATAA data{};
        data.cbSize = sizeof data;
        data.hWnd = h;
        data.uID = kTrayId;
        qp::Shell_NotifyIconA(qp::NIM_DELETE, &data);
        if (m_Display)
            qp::DestroyWindow(m_Display);
        m_Display = 0;
        qp::PostQuitMessage(0);
        return 0;
    }
    default:
        return qp::DefWindowProcA(h, msg, w, l);
    }
}

qp::LRESULT ListApp::DisplayProc(qp::HWND h, qp::UINT msg, qp::WPARAM w, qp::LPARAM l) {
    switch (msg) {
    // Closing only hides the window; the process and its tray icon go on.
    case qp::WM_CLOSE:
        SaveLayout();
        qp::ShowWindow(h, qp::SW_HIDE);
        return 0;
    case qp::WM_QUERYENDSESSION:
        // The session may end without kCmdExit ever arriving, so the layout is saved here too.
        SaveLayout();
        return qp::TRUE;
    case qp::WM_MOVE:
        RememberPlace();
        return 0;
    case kMsgSecondStart:
        qp::ShowWindow(h, qp::SW_SHOWNORMAL);
        return 0;
    case kMsgRecordWaits:
        // A record announced by anything other than a refresh pass switches the watch on again
        // before it is read.
        if (l != kFromPass)
            m_Link.SetWatch(Watch::On);
        if (const auto record = m_Link.Read())
            m_List.HandleRecord(*record, w);
        return 0;
    case kMsgRefreshEnded:
        if (w == kTreePass) {
            m_Tree.EndPass();
            // The tray icon follows the page in view, so a pass that ends for the other page
            // leaves the icon alone.
            if (OnTreePage())
                SetTrayState(m_Tree.LargestState());
        } else {
            m_List.EndPass();
            m_List.ShowRows();
            if (!OnTreePage())
                SetTrayState(m_List.LargestImage());
            UpdateSelectionCommands();
        }
        // The next refresh is timed from the end of a pass, so a slow pass does not shorten the
        // pause after it.
        qp::SetTimer(h, kTimerRefresh, kRefreshMs, nullptr);
        return 0;
    case kMsgOpenQueue:
        OnQueueRequest(l);
        return 0;
    case qp::WM_TIMER:
        if (w == kTimerRefresh)
            Refresh(false);
        else if (w == kTimerQueueGuard)
            EndQueueGuard();
        return 0;
    case qp::WM_SIZE:
        RememberPlace();
        if (w == qp::SIZE_MINIMIZED && !OnTreePage())
            SaveColumns();
        LayoutPage();
        return 0;
    case qp::WM_SETFOCUS:
        if (m_Tab)
            qp::SetFocus(m_Tab);
        return 0;
    case qp::WM_NOTIFY:
        return OnNotify(*reinterpret_cast<const qp::NMHDR*>(l), l);
    case qp::WM_MENUSELECT:
        ShowMenuHelp(QP_LOWORD(w));
        return 0;
    case qp::WM_DESTROY:
        qp::KillTimer(h, kTimerRefresh);
        qp::KillTimer(h, kTimerQueueGuard);
        return 0;
    case qp::WM_COMMAND:
        // OnDisplayCommand has first choice; the switch below sees just the commands it declined.
        if (OnDisplayCommand(QP_LOWORD(w)))
            return 0;
        switch (QP_LOWORD(w)) {
        case kCmdHide:
            qp::ShowWindow(h, qp::SW_HIDE);
            return 0;
        case kCmdLogonStart: {
            // The new setting is the opposite of the check mark.
            const bool on = !m_TrayMenu || !(qp::GetMenuState(m_TrayMenu, kCmdLogonStart, qp::MF_BYCOMMAND) &
                                             qp::MF_CHECKED);
            // Without a tray menu there is no check mark to read, and the command then turns the
            // setting on.
            SetLogonCheck(on);
            SetListLogonStart(on, m_Files.restarter);
            return 0;
        }
        case kCmdViewLarge:
        case kCmdViewSmall:
        case kCmdViewList:
        case kCmdViewDetails:
        case kCmdViewLarge + kViewButtonOffset:
        case kCmdViewSmall + kViewButtonOffset:
        case kCmdViewList + kViewButtonOffset:
        case kCmdViewDetails + kViewButtonOffset:
            SetView(QP_LOWORD(w));
            return 0;
        case kCmdExitRequest:
            qp::PostMessageA(m_Frame, qp::WM_COMMAND, kCmdExit, 0);
            return 0;
        default:
            return 0;
        }
    case qp::WM_SYSCOMMAND:
        if (w == kCmdExitRequest) {
            qp::PostMessageA(m_Frame, qp::WM_COMMAND, kCmdExit, 0);
            return 0;
        }
        return qp::DefWindowProcA(h, msg, w, l);
    default:
        return qp::DefWindowProcA(h, msg, w, l);
    }
}

// Also serves starts that broke off halfway, so it has to work with any part not yet set up.
// Clearing g_App last sends later window messages to the default handling.
void ListApp::Shutdown() {
    m_Link.Close();
    m_SmallIcons.fill(nullptr);
    m_LargeIcons.fill(nullptr);
    if (m_Resources)
        qp::FreeLibrary(m_Resources);
    m_Resources = nullptr;
    g_App = nullptr;
}

} // namespace listora
