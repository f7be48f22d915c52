// The display window's frame: its menu, the status bar with the help texts of menu items, the
// tab control with the list page and (on Windows 98 and later) the device tree page, the
// commands that act on the selected printer, the print-queue guard and the About box.
#include "app.h"

#include "ids.h"
#include "logon.h"
#include "printers.h"
#include "treeview.h"

#include "qp/gdi.h"
#include "qp/module.h"
#include "qp/resource.h"
#include "qp/shelllink.h"
#include "qp/toolbar.h"
#include "qp/ui.h"
#include "qp/window.h"

#include <algorithm>
#include <array>
#include <memory>

namespace listora {

namespace {

constexpr qp::DWORD kStatusBarStyle = 0x0100; // size grip
// In simple mode the status bar takes its one text under this part number instead of a pane index.
constexpr qp::WPARAM kSimplePane = 255;
constexpr qp::UINT kScSize = 0xF000;
constexpr qp::UINT kScMove = 0xF010;
constexpr int kPointsPerInch = 72;
constexpr qp::UINT kCmdToolbarFirst = 1428; // 1428 to 1430: the three button groups
constexpr qp::UINT kCmdToolbarLast = 1430;

// The status bar's help text of each menu item and system command.
struct MenuHelp {
    qp::WPARAM item;
    qp::UINT text;
};
// Toolbar buttons such as 1444 to 1447 are listed beside their menu commands with the same text,
// because OnNotify passes a button's id to ShowMenuHelp when its tool tip is asked for.
constexpr MenuHelp kMenuHelp[] = {
    {qp::SC_RESTORE, 1341},
    {kScMove, 1342},
    {kScSize, 1343},
    {qp::SC_MINIMIZE, 1344},
    {qp::SC_MAXIMIZE, 1345},
    {qp::SC_CLOSE, 1346},
    {kCmdHide, 1346},
    {kCmdStartMonitor, 1347},
    {1441, 1347},
    {kCmdOpenQueue, 1348},
    {1442, 1348},
    {1428, 1351},
    {1429, 1352},
    {1430, 1353},
    {kCmdStatusBar, 1354},
    {kCmdViewLarge, 1355},
    {1444, 1355},
    {kCmdViewSmall, 1356},
    {1445, 1356},
    {kCmdViewList, 1357},
    {1446, 1357},
    {kCmdViewDetails, 1358},
    {1447, 1358},
    {kCmdRefresh, 1359},
    {1448, 1359},
    {kCmdHelp, 1360},
    {1449, 1360},
    {kCmdAbout, 1361},
    {1450, 1361},
    {kCmdLogonStart, 1374},
    {kCmdExitRequest, 1376},
};

// The toolbar's three groups of buttons (kSeparatorButton: a separator; 0 ends a group), the menu command
// that switches each, and the bitmap of each combination, whose cells are its buttons' pictures in order.
constexpr qp::UINT kSeparatorButton = ~0u;
// The bits of the groups that are on add up to the index into kGroupBitmaps, so they must stay 1,
// 2 and 4. Unused places in the button array are zero-filled, which gives a short group its end.
struct ToolGroup {
    unsigned bit;
    qp::UINT command;
    std::array<qp::UINT, 6> buttons;
};
constexpr ToolGroup kToolGroups[] = {
    {1, 1428, {kCmdStartMonitorButton, kCmdOpenQueueButton}},
    {2, 1429, {1444, 1445, 1446, 1447, kSeparatorButton, kCmdRefreshButton}},
    {4, 1430, {kCmdAboutButton, kCmdHelpButton}},
};
constexpr unsigned kAllGroups = 7;
// Indexed by the sum of the group bits: the first and third group give 1 + 4 = 5 and so bitmap
// 1255. Index 0 is a placeholder, as CreateToolbar returns before using it.
constexpr qp::UINT kGroupBitmaps[] = {0, 1243, 1252, 1253, 1254, 1255, 1256, 1257};
constexpr int kToolbarId = 1451;
constexpr int kButtonImageWidth = 16, kButtonImageHeight = 15;
// The view buttons lie one fixed offset above the view menu commands, in the same order, so loops
// can run from the first to the last.
constexpr qp::UINT kViewButtonFirst = kCmdViewLarge + kViewButtonOffset;
constexpr qp::UINT kViewButtonLast = kCmdViewDetails + kViewButtonOffset;

// The tool tips of the buttons.
constexpr std::pair<qp::UINT, qp::UINT> kButtonTips[] = {{kCmdStartMonitorButton, 1331},
                                                         {kCmdOpenQueueButton, 1332},
                                                         {1444, 1334},
                                                         {1445, 1335},
                                                         {1446, 1336},
                                                         {1447, 1337},
                                                         {kCmdRefreshButton, 1338},
                                                         {kCmdHelpButton, 1339},
                                                         {kCmdAboutButton, 1340}};

// The commands that act on the selected printer, each with its toolbar button.
constexpr std::pair<qp::UINT, qp::UINT> kSelectionCommands[] = {{kCmdStartMonitor, kCmdStartMonitorButton},
                                                                {kCmdOpenQueue, kCmdOpenQueueButton}};

// A list page's queue request: the texts travel with the message, so a rebuilt row table
// never leaves it pointing at freed rows.
struct QueueRequest {
    std::string printer;
    std::string port;
};

// Window procedures are plain functions with no object of their own, so they reach the application
// through this pointer. It has to be set before a control is subclassed, since the tree and tab
// procedures use it unchecked.
ListApp* g_Display = nullptr;

qp::LRESULT TreeKeyProcOf(qp::HWND h, qp::UINT msg, qp::WPARAM w, qp::LPARAM l) {
    return g_Display->TreeKeyProc(h, msg, w, l);
}
qp::LRESULT TabProcOf(qp::HWND h, qp::UINT msg, qp::WPARAM w, qp::LPARAM l) {
    return g_Display->TabProc(h, msg, w, l);
}
qp::INT_PTR AboutProcOf(qp::HWND h, qp::UINT msg, qp::WPARAM w, qp::LPARAM l) {
    return g_Display ? g_Display->AboutProc(h, msg, w, l) : qp::FALSE;
}

} // namespace

// Builds the frame in dependent steps and gives false when the status bar, the tab control or the
// toolbar cannot be created. A menu that fails to load is tolerated. m_Display is stored first
// because the helpers called further down work on it.
bool ListApp::CreateFrameControls(qp::HWND display) {
    g_Display = this;
    m_Display = display;
    if (const qp::HMENU menu = qp::LoadMenuA(m_Resources, qp::MAKEINTRESOURCEA(kResMenuDisplay))) {
        qp::SetMenu(display, menu);
        // The check marks match the start state: the three toolbar groups are switched on below
        // and the status bar is created visible.
        for (qp::UINT c : {1428u, 1429u, 1430u, kCmdStatusBar, kCmdViewDetails})
            qp::CheckMenuItem(menu, c, qp::MF_CHECKED);
    }
    // Comes after SetMenu, because the check mark is set on the menu the display window has by
    // then.
    SetLogonCheck(ListLogonStart());
    m_StatusBar = qp::CreateWindowExA(
        0, "msctls_statusbar32", "", qp::WS_CHILD | qp::WS_VISIBLE | kStatusBarStyle, 0, 0, 0, 0, display,
        reinterpret_cast<qp::HMENU>(static_cast<std::uintptr_t>(kIdStatusBar)), nullptr, nullptr);
    m_Tab = qp::CreateWindowExA(0, "SysTabControl32", "",
                                qp::WS_CHILD | qp::WS_VISIBLE | qp::WS_CLIPSIBLINGS | qp::WS_TABSTOP, 0, 0, 0,
                                0, display, nullptr, nullptr, nullptr);
    if (!m_StatusBar || !m_Tab)
        return false;
    // The pages are children of the tab control, which hands their notifications on.
    m_TabProc = reinterpret_cast<qp::WNDPROC>(
        qp::SetWindowLongPtrA(m_Tab, qp::GWLP_WNDPROC, reinterpret_cast<qp::LONG_PTR>(&TabProcOf)));
    qp::SendMessageA(m_StatusBar, qp::SB_SIMPLE, qp::TRUE, 0);
    qp::SendMessageA(m_StatusBar, qp::SB_SETTEXTA, kSimplePane, reinterpret_cast<qp::LPARAM>(""));
    // The tabs' font: the face and point size the resource library names.
    const qp::HDC dc = qp::GetDC(display);
    // The size is kept as text in the resources. At 96 dots per inch, 9 points give 9 * 96 / 72 =
    // 12, and the minus sign asks for a character height of 12 pixels rather than a cell height.
    const int points = std::atoi(ResourceText(m_Resources, kResStrFontSize).c_str());
    const std::string face = ResourceText(m_Resources, kResStrFontFace);
    m_TabFont = qp::CreateFontA(-(points * qp::GetDeviceCaps(dc, qp::LOGPIXELSY) / kPointsPerInch), 0, 0, 0,
                                0, 0, 0, 0, 0, 0, 0, 0, 0, face.c_str());
    qp::ReleaseDC(display, dc);
    if (m_TabFont)
        qp::SendMessageA(m_Tab, qp::WM_SETFONT, reinterpret_cast<qp::WPARAM>(m_TabFont), qp::FALSE);
    // A page's number is the index of its tab, as ShowPage and OnNotify use one for the other, so
    // the order of insertion here matters.
    std::vector<qp::UINT> tabs{kResStrListTab};
    if (m_Family.windows98OrLater)
        tabs.push_back(kResStrTreeTab);
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        std::string text = ResourceText(m_Resources, tabs[i]);
        qp::TCITEMA item{};
        item.mask = qp::TCIF_TEXT;
        item.pszText = text.data();
        qp::SendMessageA(m_Tab, qp::TCM_INSERTITEMA, i, reinterpret_cast<qp::LPARAM>(&item));
    }
    // Set before CreateToolbar, which makes no toolbar while no group is on.
    m_ToolbarGroups = kAllGroups;
    if (!CreateToolbar())
        return false;
    EnableCommand(kCmdStartMonitor, false);
    EnableCommand(kCmdOpenQueue, false);
    // The tab control was created with no size. It has to be laid out before ShowPage, which
    // places the new page by the tab's client area.
    LayoutPage();
    ShowPage(kListPage);
    return true;
}

// The toolbar of the groups that are on; none when all are off.
bool ListApp::CreateToolbar() {
    // The old toolbar is destroyed and a new one built on each change, since every combination of
    // groups has its own bitmap.
    if (m_Toolbar)
        qp::DestroyWindow(m_Toolbar);
    // Cleared at once, so that with no group on LayoutPage finds no toolbar and starts the tab at
    // the top.
    m_Toolbar = 0;
    if (!m_ToolbarGroups)
        return true;
    std::vector<qp::TBBUTTON> buttons;
    // Counts real buttons and skips separators, which have no cell in the bitmap. With all groups
    // on, the first group takes 0 and 1, the views 2 to 5, refresh 6, and about and help 7 and 8.
    int image = 0;
    const auto separator = [&buttons] { buttons.push_back({0, 0, 0, qp::TBSTYLE_SEP, {}, 0, 0}); };
    for (const ToolGroup& group : kToolGroups) {
        if (!(m_ToolbarGroups & group.bit))
            continue;
        // Two separators set a group apart from the one before it; the first group shown gets
        // none, whichever it is.
        if (!buttons.empty()) {
            separator();
            separator();
        }
        for (qp::UINT command : group.buttons) {
            if (!command)
                break;
            if (command == kSeparatorButton) {
                separator();
                continue;
            }
            // View buttons form a check group, in which pressing one releases the others; the rest
            // are plain push buttons.
            const bool view = command >= kViewButtonFirst && command <= kViewButtonLast;
            buttons.push_back({image++,
                               static_cast<int>(command),
                               qp::TBSTATE_ENABLED,
                               view ? qp::TBSTYLE_CHECKGROUP : qp::TBSTYLE_BUTTON,
                               {},
                               0,
                               0});
        }
    }
    m_Toolbar = qp::CreateToolbarEx(
        m_Display, qp::WS_CHILD | qp::WS_VISIBLE | qp::WS_BORDER | qp::TBSTYLE_TOOLTIPS, kToolbarId, image,
        qp::ThisModule(), kGroupBitmaps[m_ToolbarGroups], buttons.data(), static_cast<int>(buttons.size()), 0,
        0, kButtonImageWidth, kButtonImageHeight, sizeof(qp::TBBUTTON));
    if (!m_Toolbar)
        return false;
    // The new buttons all start enabled, so the selection's state has to be applied again after
    // each rebuild.
    UpdateSelectionCommands();
    // The order must match the view buttons: LVS_REPORT stands at position 3 and so checks the
    // fourth of them.
    const qp::DWORD views[] = {qp::LVS_ICON, qp::LVS_SMALLICON, qp::LVS_LIST, qp::LVS_REPORT};
    const auto view = std::find(std::begin(views), std::end(views), m_View) - std::begin(views);
    qp::SendMessageA(m_Toolbar, qp::TB_CHECKBUTTON, kViewButtonFirst + static_cast<qp::UINT>(view), qp::TRUE);
    for (qp::UINT b = kViewButtonFirst; b <= kViewButtonLast; ++b)
        qp::SendMessageA(m_Toolbar, qp::TB_ENABLEBUTTON, b, OnTreePage() ? qp::FALSE : qp::TRUE);
    return true;
}

// The command must be one of those in kToolGroups, because the search result is used without a
// test; OnDisplayCommand's range check ensures that.
void ListApp::SwitchToolbarGroup(qp::UINT command) {
    const auto group = std::find_if(std::begin(kToolGroups), std::end(kToolGroups),
                                    [command](const ToolGroup& g) { return g.command == command; });
    const qp::HMENU menu = qp::GetMenu(m_Display);
    // Flips one group: 7 ^ 2 = 5 switches the middle group off and leaves the other two. The new
    // mask then decides both the check mark and the toolbar that is built.
    m_ToolbarGroups ^= group->bit;
    qp::CheckMenuItem(menu, command, (m_ToolbarGroups & group->bit) ? qp::MF_CHECKED : qp::MF_UNCHECKED);
    if (CreateToolbar())
        LayoutPage();
}

// The place of a page in the tab control's own client coordinates, as the pages are its children.
// In a very low window the bottom is held at the top edge, so the height becomes 0 and not
// negative.
qp::RECT ListApp::PageRect() const {
    qp::RECT tab{};
    qp::GetClientRect(m_Tab, &tab);
    return {0, kPageTop, tab.right, std::max<qp::LONG>(kPageTop, tab.bottom)};
}

// Stacks the toolbar, the tab control and the status bar, and fits the page into the tab. With a
// client height of 400, a toolbar 28 high and the status bar shown, the tab starts at 30 and ends
// at 379, so it is 349 high.
void ListApp::LayoutPage() {
    if (!m_Display || !m_Tab)
        return;
    qp::RECT client{};
    qp::GetClientRect(m_Display, &client);
    int bottom = client.bottom, top = 0;
    if (m_Toolbar) {
        qp::RECT bar{};
        qp::GetWindowRect(m_Toolbar, &bar);
        qp::MoveWindow(m_Toolbar, 0, 0, client.right, bar.bottom - bar.top, qp::TRUE);
        top = bar.bottom - bar.top + 2;
    }
    if (m_StatusBar && qp::IsWindowVisible(m_StatusBar)) {
        constexpr int kStatusHeight = 20;
        qp::MoveWindow(m_StatusBar, 0, client.bottom - kStatusHeight, client.right, kStatusHeight, qp::TRUE);
        bottom -= kStatusHeight + 1;
    }
    qp::MoveWindow(m_Tab, 0, top, client.right, std::max(0, bottom - top), qp::TRUE);
    // Read after the tab control has moved, because the page takes its size from the tab's new
    // client area.
    const qp::RECT page = PageRect();
    for (qp::HWND control : {m_List.Control(), m_Tree.Control()})
        if (control)
            qp::MoveWindow(control, page.left, page.top, page.right - page.left, page.bottom - page.top,
                           qp::TRUE);
}

void ListApp::SaveColumns() {
    // Without widths from the list the stored layout stays as it was.
    if (const auto widths = m_List.ColumnWidths())
        m_Layout.columns = SoundColumns(*widths);
}

// Replaces the page's control instead of hiding it: both controls are destroyed and the one for
// the new page is created. Whatever has to survive the switch must be saved before that.
void ListApp::ShowPage(int page) {
    // The column widths live in the list control, so they are taken before it is destroyed and
    // given to the next one through m_Layout.
    if (m_List.Control())
        SaveColumns();
    m_List.DestroyControl();
    m_Tree.DestroyControl();
    m_Page = page;
    const bool list = page == kListPage;
    // The four view commands apply to the list alone, so the menu items here and the buttons below
    // are greyed on the tree page.
    if (const qp::HMENU menu = qp::GetMenu(m_Display))
        for (qp::UINT c = kCmdViewLarge; c <= kCmdViewDetails; ++c)
            qp::EnableMenuItem(menu, c, list ? qp::MF_ENABLED : qp::MF_GRAYED);
    if (m_Toolbar)
        for (qp::UINT b = kViewButtonFirst; b <= kViewButtonLast; ++b)
            qp::SendMessageA(m_Toolbar, qp::TB_ENABLEBUTTON, b, list ? qp::TRUE : qp::FALSE);
    const qp::RECT place = PageRect();
    if (list) {
        m_List.CreateControl(m_Tab, kIdList, place, m_View, m_Layout.columns);
        m_List.ShowRows();
        // A running pass needs no further start; otherwise a timer brings the first refresh
        // shortly after the page is shown.
        if (!m_List.PassRunning())
            qp::SetTimer(m_Display, kTimerRefresh, kFirstRefreshMs, nullptr);
    } else {
        // Each new tree control has to be subclassed again, and its former procedure kept for
        // TreeKeyProc to call.
        m_Tree.CreateControl(m_Tab, kIdTree, place);
        // The tree wants Enter and Tab for itself.
        m_TreeProc = reinterpret_cast<qp::WNDPROC>(qp::SetWindowLongPtrA(
            m_Tree.Control(), qp::GWLP_WNDPROC, reinterpret_cast<qp::LONG_PTR>(&TreeKeyProcOf)));
        m_Tree.StartPass(m_Display, true);
    }
    // Setting the tab by message sends no TCN_SELCHANGE, so this does not lead back into ShowPage.
    qp::SendMessageA(m_Tab, qp::TCM_SETCURSEL, static_cast<qp::WPARAM>(page), 0);
    // The new control has its own selection, so the commands are set only once it exists.
    UpdateSelectionCommands();
    qp::SetFocus(m_Tab);
}

qp::LRESULT ListApp::TabProc(qp::HWND h, qp::UINT msg, qp::WPARAM w, qp::LPARAM l) {
    const auto* nm = msg == qp::WM_NOTIFY ? reinterpret_cast<const qp::NMHDR*>(l) : nullptr;
    // Notifications go to a control's parent, which for the pages is the tab control. They are
    // passed to the display window, where OnNotify deals with them; those that name the tab itself
    // take the normal way.
    if (nm && nm->hwndFrom != h)
        return qp::SendMessageA(m_Display, msg, w, l);
    // Adds the wish for Tab to the control's own answer, so that dialog key handling delivers the
    // key here instead of moving the focus itself.
    if (msg == qp::WM_GETDLGCODE)
        return qp::DLGC_WANTTAB | qp::CallWindowProcA(m_TabProc, h, msg, w, l);
    return qp::CallWindowProcA(m_TabProc, h, msg, w, l);
}

// Enter starts the monitor for the selected printer and Tab moves the focus back to the tab
// control. Both return 0 without calling the tree's own procedure; every other message reaches it.
qp::LRESULT ListApp::TreeKeyProc(qp::HWND h, qp::UINT msg, qp::WPARAM w, qp::LPARAM l) {
    if (msg == qp::WM_GETDLGCODE)
        return qp::DLGC_WANTTAB | qp::CallWindowProcA(m_TreeProc, h, msg, w, l);
    if (msg == qp::WM_KEYDOWN && w == qp::VK_RETURN) {
        StartSelectedMonitor();
        return 0;
    }
    if (msg == qp::WM_KEYDOWN && w == qp::VK_TAB) {
        qp::SetFocus(m_Tab);
        return 0;
    }
    return qp::CallWindowProcA(m_TreeProc, h, msg, w, l);
}

// Gives the selection in one form for both pages, so that the commands need not know which page is
// shown; none when no printer is selected.
std::optional<MonitorRequest> ListApp::SelectedPrinter() const {
    if (OnTreePage())
        return m_Tree.SelectedPrinter();
    if (const auto row = m_List.SelectedRow())
        return MonitorRequest{row->driverModel, row->printer, row->port};
    return std::nullopt;
}

// Takes the menu command, not the button's id: the button is found through kSelectionCommands, and
// a command outside that table changes the menu alone.
void ListApp::EnableCommand(qp::UINT command, bool on) {
    if (const qp::HMENU menu = qp::GetMenu(m_Display))
        qp::EnableMenuItem(menu, command, on ? qp::MF_ENABLED : qp::MF_GRAYED);
    for (const auto& [menuCommand, button] : kSelectionCommands)
        if (menuCommand == command && m_Toolbar)
            qp::SendMessageA(m_Toolbar, qp::TB_ENABLEBUTTON, button, on ? qp::TRUE : qp::FALSE);
}

// Starting the monitor needs a selection; opening the queue also needs the guard to be off. To be
// called whenever the selection, the page, the toolbar or the guard changes.
void ListApp::UpdateSelectionCommands() {
    const bool selected = SelectedPrinter().has_value();
    EnableCommand(kCmdStartMonitor, selected);
    EnableCommand(kCmdOpenQueue, selected && !m_QueueGuard);
}

void ListApp::StartSelectedMonitor() {
    if (const auto printer = SelectedPrinter())
        StartMonitorForPrinter(*printer, m_Files.statusMonitor, m_Display, m_Caption,
                               ResourceText(m_Resources, kResStrMonitorMissing));
}

void ListApp::ShowMenuHelp(qp::UINT item) {
    const auto help = std::find_if(std::begin(kMenuHelp), std::end(kMenuHelp),
                                   [item](const MenuHelp& h) { return h.item == item; });
    // An item without an entry clears the pane, so the help of the item before it does not stay
    // behind.
    const std::string text =
        help == std::end(kMenuHelp) ? std::string() : ResourceText(m_Resources, help->text);
    if (m_StatusBar)
        qp::SendMessageA(m_StatusBar, qp::SB_SETTEXTA, kSimplePane,
                         reinterpret_cast<qp::LPARAM>(text.c_str()));
}

// The queue opens for the printer installed on that port; while the guard is on (five seconds
// after a queue opened) the queue commands stay disabled.
void ListApp::OpenQueue(const std::string& printer, const std::string& port) {
    // Disabled before the attempt, so the command is already off while the queue opens. A failure,
    // or an empty printer name, turns it on again at once.
    EnableCommand(kCmdOpenQueue, false);
    if (printer.empty() || !statusmon::OpenPrinterQueue(m_Display, printer, port)) {
        EnableCommand(kCmdOpenQueue, true);
        return;
    }
    // A request that was already posted can arrive while the guard is on; it does not restart the
    // five seconds.
    if (!m_QueueGuard) {
        qp::SetTimer(m_Display, kTimerQueueGuard, kQueueGuardMs, nullptr);
        m_QueueGuard = true;
    }
}

void ListApp::EndQueueGuard() {
    // A window timer repeats until it is killed, and the guard is to end once.
    qp::KillTimer(m_Display, kTimerQueueGuard);
    m_QueueGuard = false;
    // The selection may have changed during the guard, so it is looked at again instead of simply
    // enabling the command. The flag has to be cleared before this call, which reads it.
    UpdateSelectionCommands();
}

// The box is modeless and m_About marks it as open, so a second command while it is shown does
// nothing.
void ListApp::ShowAbout() {
    if (m_About)
        return;
    m_About = qp::CreateDialogParamA(m_Resources, qp::MAKEINTRESOURCEA(kResDialogAbout), m_Display,
                                     &AboutProcOf, 0);
    if (m_About)
        qp::ShowWindow(m_About, qp::SW_SHOW);
}

qp::INT_PTR ListApp::AboutProc(qp::HWND h, qp::UINT msg, qp::WPARAM w, qp::LPARAM) {
    if (msg == qp::WM_INITDIALOG) {
        qp::RECT display{}, box{};
        qp::GetWindowRect(m_Display, &display);
        qp::GetWindowRect(h, &box);
        // Centred across the display window and set at two fifths of the spare height: a window at
        // 100 that is 500 high and a box 200 high give 100 + 300 * 2 / 5 = 220.
        qp::SetWindowPos(h, 0, display.left + (display.right - display.left - (box.right - box.left)) / 2,
                         display.top + (display.bottom - display.top - (box.bottom - box.top)) * 2 / 5, 0, 0,
                         qp::SWP_NOSIZE | qp::SWP_NOZORDER);
        // The version texts have consecutive ids, and aboutClass is the distance from the first.
        qp::SetDlgItemTextA(
            h, kAboutVersionItem,
            ResourceText(m_Resources, kResStrAboutFirst + static_cast<qp::UINT>(m_Family.aboutClass))
                .c_str());
        // Disabling the display window makes the modeless box behave as a modal one towards it;
        // the closing branch has to undo this.
        qp::EnableWindow(m_Display, qp::FALSE);
        return qp::TRUE;
    }
    if (msg == qp::WM_COMMAND && (QP_LOWORD(w) == qp::IDOK || QP_LOWORD(w) == qp::IDCANCEL)) {
        // Enabled before the box is destroyed, because Windows would otherwise pass the activation
        // to another window while this one is still disabled.
        qp::EnableWindow(m_Display, qp::TRUE);
        qp::SetFocus(m_Display);
        qp::DestroyWindow(h);
        m_About = 0;
        return qp::TRUE;
    }
    return qp::FALSE;
}

// The command stands in both the tray menu and the display window's menu, and the two must agree.
// Either may be absent at the time of the call.
void ListApp::SetLogonCheck(bool on) {
    for (const qp::HMENU menu : {m_TrayMenu, m_Display ? qp::GetMenu(m_Display) : nullptr})
        if (menu)
            qp::CheckMenuItem(menu, kCmdLogonStart, on ? qp::MF_CHECKED : qp::MF_UNCHECKED);
}

// Serves the refresh timer and the user's command. A timed call gives way to a pass running on
// either page; a command first makes sure the link is running, and then gives way to a pass on the
// page shown.
void ListApp::Refresh(bool byCommand) {
    if (!byCommand) {
        // Makes the repeating timer fire once, even when the call goes no further.
        qp::KillTimer(m_Display, kTimerRefresh);
        if (m_List.PassRunning() || m_Tree.PassRunning())
            return;
    }
    m_Link.EnsureRunning();
    if (byCommand) {
        if (OnTreePage() && m_Tree.PassRunning())
            return;
        // The command takes the place of a timed refresh that is still pending.
        qp::KillTimer(m_Display, kTimerRefresh);
    }
    if (!OnTreePage()) {
        if (!m_List.PassRunning()) {
            // A command empties the list at once, while a timed refresh leaves the rows in view.
            if (byCommand && m_List.Control())
                qp::SendMessageA(m_List.Control(), qp::LVM_DELETEALLITEMS, 0, 0);
            RefreshList();
        }
        return;
    }
    m_Tree.StartPass(m_Display, byCommand);
}

qp::LRESULT ListApp::OnNotify(const qp::NMHDR& nm, qp::LPARAM l) {
    if (nm.hwndFrom == m_Tab) {
        // This notification comes before the tab changes, while the list control and its widths
        // still exist.
        if (nm.code == qp::TCN_SELCHANGING && !OnTreePage())
            SaveColumns();
        if (nm.code == qp::TCN_SELCHANGE)
            ShowPage(static_cast<int>(qp::SendMessageA(m_Tab, qp::TCM_GETCURSEL, 0, 0)));
        return 0;
    }
    // Handled before the test for the page controls, because it comes from a tool tip window and
    // would be dropped there.
    if (nm.code == qp::TTN_NEEDTEXTA) {
        const auto tip = std::find_if(std::begin(kButtonTips), std::end(kButtonTips),
                                      [&nm](const auto& t) { return t.first == nm.idFrom; });
        // Kept in a member because the tool tip reads the text through the pointer after this
        // function has returned.
        m_TipText = tip == std::end(kButtonTips) ? std::string() : ResourceText(m_Resources, tip->second);
        reinterpret_cast<qp::NMTTDISPINFOA*>(l)->lpszText = m_TipText.data();
        ShowMenuHelp(static_cast<qp::UINT>(nm.idFrom));
        return 0;
    }
    if (nm.hwndFrom != m_List.Control() && nm.hwndFrom != m_Tree.Control())
        return 0;
    switch (nm.code) {
    case qp::NM_DBLCLK:
        UpdateSelectionCommands();
        StartSelectedMonitor();
        break;
    // Enter in the list starts the monitor here; in the tree TreeKeyProc does the same.
    case qp::LVN_KEYDOWN:
        if (reinterpret_cast<const qp::NMLVKEYDOWN*>(l)->wVKey == qp::VK_RETURN)
            StartSelectedMonitor();
        UpdateSelectionCommands();
        break;
    case qp::NM_CLICK:
    case qp::NM_RCLICK:
    case qp::LVN_ITEMCHANGED:
    case qp::TVN_SELCHANGEDA:
        UpdateSelectionCommands();
        break;
    default:
        break;
    }
    return 0;
}

// Gives true for a command it knows, even when nothing came of it, such as a queue command with no
// printer selected; false leaves the command to the caller.
bool ListApp::OnDisplayCommand(qp::UINT command) {
    switch (command) {
    case kCmdHelp:
    case kCmdHelpButton: {
        const std::string help = SystemFolder() + "\\" + std::string(m_Files.monitorHelp);
        qp::WinHelpA(m_Display, help.c_str(), qp::HELP_FINDER, 0);
        return true;
    }
    case kCmdAbout:
    case kCmdAboutButton:
        ShowAbout();
        return true;
    case kCmdRefresh:
    case kCmdRefreshButton:
        Refresh(true);
        return true;
    case kCmdStartMonitor:
    case kCmdStartMonitorButton:
        StartSelectedMonitor();
        return true;
    case kCmdOpenQueue:
    case kCmdOpenQueueButton:
        if (const auto printer = SelectedPrinter()) {
            if (OnTreePage()) {
                OpenQueue(printer->printer, printer->port);
            } else {
                // The request belongs to this pointer until the message is posted. Release follows
                // success alone, so a failed post frees it here and a posted one is freed by
                // OnQueueRequest.
                auto request = std::make_unique<QueueRequest>(QueueRequest{printer->printer, printer->port});
                if (qp::PostMessageA(m_Display, kMsgOpenQueue, 0,
                                     reinterpret_cast<qp::LPARAM>(request.get())))
                    request.release();
            }
        }
        return true;
    case kCmdStatusBar: {
        // The bar's real visibility is the state that is toggled; the check mark follows it, and
        // the layout then gives or takes back its room.
        const bool shown = !qp::IsWindowVisible(m_StatusBar);
        qp::ShowWindow(m_StatusBar, shown ? qp::SW_SHOW : qp::SW_HIDE);
        qp::CheckMenuItem(qp::GetMenu(m_Display), kCmdStatusBar, shown ? qp::MF_CHECKED : qp::MF_UNCHECKED);
        LayoutPage();
        return true;
    }
    default:
        if (command >= kCmdToolbarFirst && command <= kCmdToolbarLast) {
            SwitchToolbarGroup(command);
            return true;
        }
        return false;
    }
}

void ListApp::OnQueueRequest(qp::LPARAM l) {
    // Takes over the posted request and frees it on return, so each message may be handled only
    // once.
    const std::unique_ptr<QueueRequest> request(reinterpret_cast<QueueRequest*>(l));
    OpenQueue(request->printer, request->port);
}

} // namespace listora
