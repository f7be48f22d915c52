// The display window: the list of monitored printers, the messages of the status-analysis
// library, the menu, timers, showing and closing. Every handler runs on the UI thread; the
// library's pointers (texts, blocks) are copied before the handler returns.
#include "exchange.h"
#include "ids.h"
#include "monitor.h"

#include "statusmon/codes.h"

#include "qp/msgbox.h"
#include "qp/resource.h"
#include "qp/shelllink.h"
#include "qp/ui.h"

#include <algorithm>
#include <cstring>

namespace statora {

using namespace qp;
using namespace statusmon;

namespace {

constexpr int kExtraBytes = 30;
// Menu positions count from 0, so the printers' submenu becomes the second entry of the bar.
constexpr int kMenuBarPosition = 1;
// PopupAllowed holds these codes back unless the ink warning setting is 1; a code not listed may
// raise the window freely.
constexpr int32_t kPopupOnlyWithSetting[] = {15, 17, 19, 21, 310, 311, 312, 350, 351, 352};
// For these codes the detail text is part of the status, so OnMainBlock redraws on a new text even
// when the code stays the same.
constexpr int32_t kDetailCodes[] = {41, 42, 43, 60, 61, 94};
constexpr int32_t kInkLowDetailCode = 364;
constexpr int32_t kGuideAlwaysCode = 305;
// This is the order in which set bits fill a printer's lowInk list, not their numeric order: flags
// 0x102 give 0x100 first and then 0x2.
constexpr uint32_t kLowInkOrder[] = {0x100, 0x2, 0x1, 0x80, 0x40, 0x20, 0x10, 0x8};

template <class T, std::size_t N> bool Contains(const T (&table)[N], T value) {
    return std::ranges::find(table, value) != std::end(table);
}

// Without a running monitor the message gets the default handling, so the window still works while
// the object is not reachable.
LRESULT DisplayWindowProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    Monitor* m = RunningMonitor();
    return m ? m->DisplayProc(h, msg, w, l) : DefWindowProcA(h, msg, w, l);
}

LRESULT MainWindowEntry(HWND h, UINT msg, WPARAM w, LPARAM l) {
    Monitor* m = RunningMonitor();
    return m ? m->MainProc(h, msg, w, l) : DefWindowProcA(h, msg, w, l);
}

// Reads at most STATUS_TEXT_FIELD - 1 characters, so a text without an end mark cannot run on; a
// null pointer gives an empty string.
std::string CopyText(LPARAM text) {
    const char* p = reinterpret_cast<const char*>(text);
    return p ? std::string(p, strnlen(p, STATUS_TEXT_FIELD - 1)) : std::string();
}

struct Pair {
    std::string port, model;
};
// A null pair gives two empty texts. The message is then looked up under an empty port, like any
// other port name.
Pair CopyPair(LPARAM l) {
    const auto* pair = reinterpret_cast<const StatusPortPair*>(l);
    if (!pair)
        return {};
    return {CopyText(reinterpret_cast<LPARAM>(pair->port)), CopyText(reinterpret_cast<LPARAM>(pair->model))};
}

// Messages whose lParam is a pair of texts; the others carry a port text.
constexpr UINT kPairMessages[] = {
    SMD_ANNOUNCE,        SMD_SELECT,         SMD_MAIN_BLOCK,    SMD_GUIDE_BLOCK,   SMD_WARNINGS,
    SMD_MENU_1220_STATE, SMD_SUPPORT_CODE,   SMD_NO_PAGE_COUNT, SMD_DETAIL_TEXT,   SMD_END_1059,
    SMD_REANNOUNCE,      SMD_INK_VALID,      SMD_JOB_START,     SMD_FORCED_CANCEL, SMD_INK_OUT,
    SMD_NOTE_TEXT,       SMD_INK_LOW_DETAIL, SMD_CARTRIDGE};
// DisplayProc uses these two tables to decide how to read lParam. A printer message missing from
// both skips the printer switch altogether, so a new one needs an entry here or above as well as
// its case.
constexpr UINT kPortMessages[] = {
    SMD_PRINTER_NAME, SMD_DOCUMENT,        SMD_SHOW,           SMD_PROGRESS,   SMD_PAGES,
    SMD_INK_TYPE,     SMD_LM_DATA,         SMD_LM_DATA_DETACH, SMD_LM_COMMAND, SMD_DRIVER_NOTICE,
    SMD_REMOVE,       SMD_CANCEL_DISABLED, SMD_MENU_ENTRY,     SMD_GAUGE,      SMD_SETTINGS_WORD,
    SMD_END_1061,     SMD_MONITORING_END};

// Ties a menu command to the settings field it toggles. WM_CREATE sets the check marks and
// OnCommand flips the values from the same table, so a new setting needs one row.
struct MenuSetting {
    unsigned command;
    int32_t MonitorSettingsRecord::*field;
};
constexpr MenuSetting kMenuSettings[] = {
    {kCmdPrinting, &MonitorSettingsRecord::printing},
    {kCmdAlwaysTop, &MonitorSettingsRecord::alwaysTop},
    {kCmdStartUp, &MonitorSettingsRecord::startUp},
    {kCmdBanner, &MonitorSettingsRecord::bannerGuide},
    {kCmdPopupInk, &MonitorSettingsRecord::popupInkWarning},
};

} // namespace

// The list holds each printer through a unique_ptr, so the returned pointer stays good while the
// list grows and ends when Unlink erases that printer.
const MonitoredPrinter* Monitor::Find(std::string_view port) const {
    for (const auto& p : m_Printers)
        if (p->port == port)
            return p.get();
    return nullptr;
}

MonitoredPrinter* Monitor::FindMutable(std::string_view port) {
    return const_cast<MonitoredPrinter*>(Find(port));
}

// The row is looked up afresh on each call because Announce and Select may change the model; it is
// null with no current printer.
const MonitorModelRow* Monitor::CurrentRow() const {
    return m_Current ? FindMonitorModel(m_Current->model) : nullptr;
}

// A text that cannot be found gives an empty string, and one longer than the buffer is cut to fit
// its 1024 bytes.
std::string Monitor::Res(unsigned id) const {
    char text[1024] = {};
    // The program's own strings first for its two, the resource library's for the rest.
    const bool own = id == kStrCaption || id == kStrMissingResource;
    int n = own ? LoadStringA(GetModuleHandleA(nullptr), id, text, sizeof text) : 0;
    if (n <= 0 && m_Resources)
        n = LoadStringA(m_Resources, id, text, sizeof text);
    return std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

bool Monitor::CreateWindows() {
    WNDCLASSA main{};
    main.style = CS_HREDRAW | CS_VREDRAW;
    main.lpfnWndProc = MainWindowEntry;
    main.cbClsExtra = kExtraBytes;
    main.cbWndExtra = kExtraBytes;
    main.hIcon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kIconProgram));
    main.lpszClassName = kMainClass;
    RegisterClassA(&main);
    // This window has no size and is not made visible; it is destroyed together with the display
    // window.
    m_Main = CreateWindowExA(0, kMainClass, MainTitle().c_str(), 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
    if (!m_Main)
        return false;

    WNDCLASSA display{};
    display.lpfnWndProc = DisplayWindowProc;
    display.hIcon = main.hIcon;
    display.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_BTNFACE + 1));
    display.lpszClassName = kDisplayClass;
    RegisterClassA(&display);
    // WM_CREATE runs inside this call. It loads the menu and m_Settings, which the placement below
    // depends on, and the window stays hidden until ShowDisplay.
    m_Display = CreateWindowExA(0, kDisplayClass, Res(kStrCaption).c_str(),
                                WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, 0, nullptr, nullptr, nullptr);
    if (!m_Display)
        return false;
    CreateTabs();
    if (!m_Tabs)
        return false;
    // Placement: the remembered origin when it lies on the screen, else the middle of it.
    RECT r{};
    GetWindowRect(m_Display, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    // An orgX of -1 means that no place was remembered. In the centred case a 300 wide window on
    // an 800 wide screen starts at (800 - 300) / 2 = 250.
    if (m_Settings.orgX != -1 && m_Settings.orgX < sw && m_Settings.orgY < sh)
        SetWindowPos(m_Display, 0, m_Settings.orgX, m_Settings.orgY, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    else
        SetWindowPos(m_Display, 0, (sw - w) / 2, (sh - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    return true;
}

// A minimised window is left alone, because SC_MINIMIZE has given it the plain caption to show as
// an icon.
void Monitor::Retitle() {
    if (!m_Current || m_Current->printer.empty() || !IsWindowVisible(m_Display) || IsIconic(m_Display))
        return;
    SetWindowTextA(m_Display, (m_Current->printer + " - " + m_Current->port).c_str());
}

// Code 15 needs the setting at 1; code 4 is not in the table and is allowed whatever the setting
// says.
bool Monitor::PopupAllowed(int32_t code) const {
    return !Contains(kPopupOnlyWithSetting, code) || m_Settings.popupInkWarning == 1;
}

// Works in two stages. Messages in the two tables name a printer by its port and are finished in
// the first switch; the rest, which concern the window or no listed printer, go to the second.
LRESULT Monitor::DisplayProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    const bool pairMessage = Contains(kPairMessages, msg);
    const bool portMessage = Contains(kPortMessages, msg);
    if (pairMessage || portMessage) {
        const Pair pair = pairMessage ? CopyPair(l) : Pair{CopyText(l), {}};
        // An announcement is taken before the lookup because it may name a printer that is not in
        // the list yet.
        if (msg == SMD_ANNOUNCE) {
            Announce(pair.port, pair.model);
            return 0;
        }
        // A message for an unlisted port is dropped here, so the cases below can rely on p. Most
        // of them store the value first and touch the window just for the current printer;
        // SelectPrinter draws the stored state later.
        MonitoredPrinter* p = FindMutable(pair.port);
        if (!p)
            return 0;
        const bool current = p == m_Current;
        switch (msg) {
        case SMD_SELECT:
            Select(*p, pair.model);
            break;
        case SMD_PRINTER_NAME: {
            const std::string name = CopyText(static_cast<LPARAM>(w));
            p->printer = name;
            p->request.printer = name;
            m_Analysis.SetPrinterName(p->port, name);
            // JobStart cannot attach a printer whose name is still unknown, so the attach is made
            // up for here once the name arrives; attachSent keeps it from going out twice.
            if (p->printing && !p->attachSent) {
                SendAttach(*p, command::kAttach);
                p->attachSent = true;
            }
            if (current)
                Retitle();
            break;
        }
        case SMD_DOCUMENT:
            p->document = CopyText(static_cast<LPARAM>(w));
            if (current && m_Page && m_Tab == 0)
                SetDlgItemTextA(m_Page, kCtlDocument, p->document.c_str());
            break;
        case SMD_SHOW:
            if (current) {
                SetCancelButton(p->cancelDisabled);
                // A disabled display means that the question or the About dialog is open, and the
                // window is then not raised.
                if (IsWindowEnabled(m_Display)) {
                    ShowDisplay(static_cast<int>(w));
                    ShowGauge(p->gauge);
                }
            }
            break;
        case SMD_MAIN_BLOCK:
            // A block made for another model than the printer now has is dropped, since its words
            // would be drawn with the wrong pictures and texts.
            if (w && pair.model == p->model)
                OnMainBlock(*p, *reinterpret_cast<const StatusBlock*>(w));
            break;
        case SMD_GUIDE_BLOCK:
            if (w && pair.model == p->model)
                OnGuideBlock(*p, *reinterpret_cast<const StatusBlock*>(w));
            break;
        case SMD_PROGRESS: {
            const auto percent = static_cast<int32_t>(w);
            // A repeated percentage is skipped, but 0 always passes, so a reset of the bar is
            // drawn even if 0 was the last value.
            if (percent != 0 && percent == p->progress)
                break;
            p->progress = percent;
            if (current) {
                if (p->gauge)
                    ShowGauge(true);
                SetProgress(percent);
            }
            break;
        }
        case SMD_PAGES:
            p->pages = static_cast<int32_t>(w);
            if (current && m_Page && m_Tab == 0)
                SetDlgItemTextA(m_Page, kCtlPages, p->pages ? std::to_string(p->pages).c_str() : "");
            break;
        case SMD_INK_TYPE:
            // The index comes from the library and is checked against 0 and 1 before it selects an
            // entry.
            if (const auto* ink = reinterpret_cast<const InkTypeWord*>(w);
                ink && (ink->index == 0 || ink->index == 1)) {
                const bool changed = p->inkType[ink->index] != ink->value;
                p->inkType[ink->index] = ink->value;
                if (current) {
                    DrawInkPicture();
                    // A new ink type needs the whole page again; an unchanged one needs just its
                    // pictures repainted.
                    changed ? RefreshPage() : RepaintInkPictures();
                }
            }
            break;
        case SMD_WARNINGS:
            OnWarnings(*p, static_cast<int32_t>(w));
            break;
        case SMD_LM_DATA:
        case SMD_LM_DATA_DETACH:
            // Either pointer, the block or its data, may be null, and nothing is sent then.
            if (const auto* block = reinterpret_cast<const StatusDataBlock*>(w); block && block->data) {
                SendSmToLmData(msg == SMD_LM_DATA ? kLmData : kLmDataDetach, {block->data, block->length},
                               p->port);
                if (msg == SMD_LM_DATA_DETACH) {
                    // Once detached, the printer no longer counts for DetachAll, which collects
                    // active printers that are attached.
                    p->attached = false;
                    if (current)
                        SetStatusControls(true);
                }
            }
            break;
        case SMD_LM_COMMAND: {
            const auto cmd = static_cast<int16_t>(w);
            // An end without a reported start is not passed on, so the language monitor does not
            // hear of the end of a job it was never told about.
            if (cmd == kLmJobEnded && !p->lmJob)
                break;
            SendSmToLm(cmd, p->port);
            // lmJob follows the message just sent. ForcedCancel reads it to choose between the
            // forced message and the asked and confirmed pair.
            if (cmd == kLmJobStarted)
                p->lmJob = true;
            else if (cmd == kLmJobEnded || cmd == kLmCancelForced)
                p->lmJob = false;
            break;
        }
        case SMD_DRIVER_NOTICE:
            WriteSmToDriver(LmPortPart(p->port));
            break;
        case SMD_REMOVE:
            RemovePrinter(*p);
            break;
        case SMD_CANCEL_DISABLED:
            p->cancelDisabled = w != 0;
            if (current)
                SetCancelButton(p->cancelDisabled);
            break;
        case SMD_MENU_ENTRY:
            // Just the value 1 adds the entry; any other value takes it out.
            SetMenuEntry(*p, w == 1);
            break;
        case SMD_GAUGE:
            p->gauge = w != 0;
            // While the window is hidden the flag is merely stored, and SMD_SHOW draws the gauge
            // from it later.
            if (current && IsWindowVisible(m_Display))
                ShowGauge(p->gauge);
            break;
        case SMD_MENU_1220_STATE:
            if (current && p->menu1220 != static_cast<int32_t>(w)) {
                p->menu1220 = static_cast<int32_t>(w);
                UpdateMenuStates();
                RefreshPage();
                if (const MonitorModelRow* row = CurrentRow(); row && row->inkState == 1)
                    InvalidateRect(m_Display, nullptr, TRUE);
            }
            break;
        case SMD_SUPPORT_CODE:
            p->supportCode = static_cast<int32_t>(w);
            break;
        case SMD_NO_PAGE_COUNT:
            p->noPageCount = static_cast<int32_t>(w);
            // The page field is live only when the printer reports pages and no job is printing,
            // so either flag alone greys it.
            if (current && m_Page && m_Tab == 0)
                EnableWindow(GetDlgItem(m_Page, kCtlPages), !p->noPageCount && !p->printing);
            break;
        case SMD_DETAIL_TEXT:
            // The text is only stored here; OnMainBlock compares it with detailShown when the next
            // block comes and decides on the redraw.
            p->detail = CopyText(static_cast<LPARAM>(w));
            break;
        case SMD_SETTINGS_WORD: {
            const uint16_t word = static_cast<uint16_t>(m_Settings.lmWord);
            // The word goes out low byte first: 0x1234 is sent as 0x34, 0x12.
            const uint8_t bytes[2] = {static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)};
            SendSmToLmData(kLmSettingsWord, bytes, p->port);
            break;
        }
        case SMD_END_1059:
            EndNotice1059(*p);
            break;
        case SMD_REANNOUNCE: {
            const MonitorModelRow* row = CurrentRow();
            Synthesise(row && row->busyCode == 1 ? kRecordBusy : kRecordNotReady, p->port, p->model);
            break;
        }
        case SMD_END_1061:
            EndNotice1061(*p);
            break;
        case SMD_MONITORING_END:
            MonitoringEnd(*p);
            break;
        case SMD_INK_VALID:
            if (current && p->inkValid != static_cast<int32_t>(w)) {
                p->inkValid = static_cast<int32_t>(w);
                RefreshPage();
            }
            break;
        case SMD_JOB_START:
            JobStart(*p);
            break;
        case SMD_FORCED_CANCEL:
            ForcedCancel(*p);
            break;
        case SMD_INK_OUT:
            if (p->inkOut != static_cast<uint32_t>(w)) {
                p->inkOut = static_cast<uint32_t>(w);
                if (current)
                    RefreshPage();
            }
            break;
        case SMD_NOTE_TEXT: {
            const MonitorModelRow* row = FindMonitorModel(p->model);
            if (!row || row->noteScheme == 0)
                break;
            const bool scheme13 = row->noteScheme == 1 || row->noteScheme == 3;
            // Schemes 1 and 3 use 8261 for the value 1 and 8260 for 2, the other schemes 4530 and
            // 4529. Any other value gives 4519 under each scheme.
            const int32_t id = w == 1 ? (scheme13 ? 8261 : 4530) : w == 2 ? (scheme13 ? 8260 : 4529) : 4519;
            if (id == p->noteId)
                break;
            p->noteId = id;
            if (current && m_Tab == 0 && m_Page)
                SetDlgItemTextA(m_Page, kCtlNote, Res(static_cast<unsigned>(id)).c_str());
            break;
        }
        case SMD_INK_LOW_DETAIL:
            if (p->inkLowDetail != static_cast<uint32_t>(w)) {
                p->inkLowDetail = static_cast<uint32_t>(w);
                const MonitorModelRow* row = FindMonitorModel(p->model);
                // The value is kept for every model, but the status text depends on it just where
                // the row's detail field is 1.
                if (current && row && row->detail == 1)
                    RefreshStatusText();
            }
            break;
        case SMD_CARTRIDGE:
            if (p->cartridge != static_cast<uint16_t>(w)) {
                p->cartridge = static_cast<uint16_t>(w);
                if (current)
                    RefreshStatusText();
            }
            break;
        default:
            break;
        }
        return 0;
    }

    switch (msg) {
    case SMD_LMTOSM_WAITING:
        HandleLmMessage();
        return 0;
    case SMD_COMTOSM_WAITING:
        HandleComReply();
        return 0;
    case SMD_CLOSE_PENDING:
        // Starts the countdown to an automatic close; an Announce before it runs out stops the
        // timer and clears the pending mark.
        SetTimer(h, kTimerAutoClose, kAutoCloseMs, nullptr);
        m_ClosePending = true;
        return 0;
    case SMD_CANCEL_NOW:
        if (m_Current)
            CancelPrintJob(m_Current->port);
        return 0;
    case SMD_LIBRARY_WINDOW:
        m_LibraryWindow = static_cast<HWND>(l);
        if (m_About) {
            DestroyWindow(m_About);
            m_About = 0;
        }
        CloseConfirm(true);
        return 0;
    case SMD_FORGET_LIBRARY_WINDOW:
        m_LibraryWindow = 0;
        return 0;
    case SMD_REBUILD_PAGE:
        BuildPage();
        RefreshPage();
        return 0;
    case SMD_LM_PORT:
        // Here wParam names the port and lParam carries the language monitor's port, the reverse
        // of the printer messages, so this one belongs to neither table.
        if (MonitoredPrinter* p = FindMutable(CopyText(static_cast<LPARAM>(w))))
            p->lmPort = CopyText(l);
        return 0;
    case WM_CREATE:
        m_Menu = LoadMenuA(m_Resources, MAKEINTRESOURCEA(kMenuDisplay));
        if (m_Menu)
            SetMenu(h, m_Menu);
        m_Settings = LoadMonitorSettings();
        for (const MenuSetting& s : kMenuSettings)
            CheckMenuItem(m_Menu, s.command,
                          MF_BYCOMMAND | (m_Settings.*s.field == 1 ? MF_CHECKED : MF_UNCHECKED));
        // CreateWindowExA has not returned yet, so m_Display is set here for the calls below and
        // for messages that arrive meanwhile.
        m_Display = h;
        m_Analysis.SetHxstmonHandle(h);
        CallSetMenuItem();
        SetTimer(h, kTimerBlink, kBlinkMs, nullptr);
        SetTimer(h, kTimerRename, kRenameMs, nullptr);
        return 0;
    case WM_COMMAND:
        OnCommand(QP_LOWORD(w));
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps{};
        HDC dc = BeginPaint(h, &ps);
        PaintPageLines(dc);
        EndPaint(h, &ps);
        return 0;
    }
    case WM_SETFOCUS:
        // The remembered control may have gone with a rebuilt page, hence the IsWindow test; the
        // tabs take the focus in its place.
        if (IsWindowVisible(h))
            SetFocus(m_FocusControl && IsWindow(m_FocusControl) ? m_FocusControl : m_Tabs);
        return 0;
    case WM_TIMER:
        switch (w) {
        case kTimerBlink:
            if (m_Current) {
                static constexpr int32_t kBlinkCodes[] = {4, 7, 8, 9, 56, 71, 350, 351, 354, 355, 367, 371};
                if (Contains(kBlinkCodes, m_Current->main.word[MAIN_CODE])) {
                    // The flag flips on every tick for these codes, but the picture is repainted
                    // only on the first tab, where it is shown.
                    m_Current->blink = !m_Current->blink;
                    if (m_Tab == 0 && m_Page)
                        RepaintPicture(kCtlPicture);
                }
            }
            break;
        case kTimerAutoClose:
            if (m_About) {
                DestroyWindow(m_About);
                m_About = 0;
                EnableWindow(h, TRUE);
            }
            // Tells OnClose that the timer asked for the close and not the user; the two take
            // different paths there.
            m_AutoClose = true;
            PostMessageA(h, WM_CLOSE, 0, 0);
            break;
        case kTimerWatchdog:
            Watchdog();
            break;
        case kTimerRename:
            FollowPrinterRename();
            break;
        case kTimerQueue:
            // Windows timers repeat until they are killed, and this one is meant to fire once per
            // press of the queue button.
            KillTimer(h, kTimerQueue);
            m_QueueOpening = false;
            if (m_Page && m_Tab == 0)
                EnableWindow(GetDlgItem(m_Page, kCtlQueue), TRUE);
            break;
        default:
            break;
        }
        return 0;
    case WM_NOTIFY:
        if (const auto* n = reinterpret_cast<const NMHDR*>(l); n && n->code == TCN_SELCHANGE) {
            // The control reports the change after it has been made, so the selection read here is
            // the new tab.
            m_Tab = static_cast<int>(SendMessageA(m_Tabs, TCM_GETCURSEL, 0, 0));
            BuildPage();
            RefreshPage();
        }
        return 0;
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of the command itself, so they are masked off before the
        // comparison.
        if ((w & 0xFFF0) == SC_MINIMIZE)
            SetWindowTextA(h, Res(kStrCaption).c_str());
        return DefWindowProcA(h, msg, w, l);
    case WM_QUERYOPEN:
        Retitle();
        // The message is posted and not handled here, so that the page is built after this query
        // has been answered and not in the middle of it.
        PostMessageA(h, SMD_REBUILD_PAGE, 0, 0);
        return TRUE;
    case WM_QUERYENDSESSION:
        // The session may end the process without EndDisplay ever running, so the settings are
        // saved at this point.
        SaveMonitorSettings(m_Settings);
        return TRUE;
    case WM_WINDOWPOSCHANGED:
        // A minimised or hidden window is passed over, as its position would replace the origin
        // that CreateWindows restores at the next start.
        if (IsWindowVisible(h) && !IsIconic(h)) {
            RECT r{};
            GetWindowRect(h, &r);
            m_Settings.orgX = r.left;
            m_Settings.orgY = r.top;
        }
        return DefWindowProcA(h, msg, w, l);
    case WM_CLOSE:
        OnClose();
        return 0;
    case WM_DESTROY:
        RebuildResumeList();
        m_Analysis.Free();
        KillTimer(h, kTimerBlink);
        KillTimer(h, kTimerAutoClose);
        // ShowDisplay tests this handle, so a late request to show the window does nothing after
        // the destruction.
        m_Display = 0;
        if (m_Main)
            DestroyWindow(m_Main);
        m_Main = 0;
        return 0;
    default:
        return DefWindowProcA(h, msg, w, l);
    }
}

// Updates a known printer or adds a new one. A new printer is inactive and is not selected here;
// that takes a separate SMD_SELECT.
void Monitor::Announce(const std::string& port, const std::string& model) {
    // A printer has work again, so a countdown to the automatic close must not run on and end the
    // monitoring.
    KillTimer(m_Display, kTimerAutoClose);
    if (MonitoredPrinter* p = FindMutable(port)) {
        const bool current = p == m_Current;
        if (p->active && current)
            SetStatusControls(!p->attached);
        if (current && model != p->model) {
            if (p->pictures)
                FreeLibrary(p->pictures);
            p->pictures = nullptr;
            const MonitorModelRow* row = FindMonitorModel(model);
            if (row)
                p->pictures = LoadLibraryA(SystemFile(row->pictures).c_str());
            if (!p->pictures)
                return;
            LoadOptionPlugin(p->model);
        }
        // While the current printer is attached, the library is asked to change the displayed port
        // and the stored port and model stay as they are. m_Background, raised around a
        // registration for a printer that is not current, forces the other branch.
        if (!m_Background && m_Current && m_Current->attached) {
            m_Analysis.CurDispPort(port, model);
        } else {
            p->port = port;
            p->model = model;
        }
        p->warnings = 0;
    } else {
        auto added = std::make_unique<MonitoredPrinter>();
        added->port = port;
        added->model = model;
        added->request.port = port;
        added->request.model = model;
        m_Printers.push_back(std::move(added));
        // RemovePrinter parks the last printer because the list may not become empty there. With
        // the new entry added there are two, so the parked one can go now, unless it is the very
        // port announced.
        if (m_ClosePending && !m_WaitingRemoval.empty() && m_WaitingRemoval != port)
            if (MonitoredPrinter* waiting = FindMutable(m_WaitingRemoval))
                RemovePrinter(*waiting);
    }
    m_ClosePending = false;
    m_WaitingRemoval.clear();
}

// An empty model keeps the one already known.
void Monitor::Select(MonitoredPrinter& p, const std::string& model) {
    if (model != p.model && !model.empty())
        p.model = model;
    // A printer newly brought forward starts on the first tab; the tab has to be set before
    // SelectPrinter builds the page for it.
    if (!p.active && &p != m_Current && m_Tab != 0) {
        m_Tab = 0;
        SendMessageA(m_Tabs, TCM_SETCURSEL, 0, 0);
    }
    SelectPrinter(p);
    const int32_t mainIcon = p.main.word[MAIN_ICON];
    const int32_t guideIcon = p.guide.word[GUIDE_ICON];
    // A main warning, a main error or a guide warning raises the window, unless the main code is
    // one that the ink setting holds back.
    if ((mainIcon == kIconKindWarning || mainIcon == kIconKindError || guideIcon == kIconKindWarning) &&
        PopupAllowed(p.main.word[MAIN_CODE]))
        ShowDisplay(kShowReasonSelect);
    Retitle();
}

// Makes a printer the current one and rebuilds all that depends on it. m_Current has to change
// before the menu states and the page are refreshed, since both read it.
void Monitor::SelectPrinter(MonitoredPrinter& p) {
    // The old printer's check mark goes first, while m_Current still points to it.
    if (m_Current && m_Current->menuId && m_PrintersMenu)
        CheckMenuItem(m_PrintersMenu, kCmdPrinterFirst + m_Current->menuId - 1, MF_BYCOMMAND | MF_UNCHECKED);
    m_Current = &p;
    // The library is loaded afresh on each selection, as the model may have changed; freeing the
    // old one first keeps the load count even.
    if (p.pictures)
        FreeLibrary(p.pictures);
    p.pictures = nullptr;
    p.picturesFailed = false;
    if (const MonitorModelRow* row = FindMonitorModel(p.model))
        p.pictures = LoadLibraryA(SystemFile(row->pictures).c_str());
    if (!p.pictures) {
        MessageBoxA(m_Display, Res(kStrNoPictures).c_str(), Res(kStrCaption).c_str(), MB_ICONWARNING);
        // A missing picture library is not fatal: the user is told, the flag is set and the page
        // is built all the same.
        p.picturesFailed = true;
    }
    LoadOptionPlugin(p.model);
    if (p.menuId && m_PrintersMenu)
        CheckMenuItem(m_PrintersMenu, kCmdPrinterFirst + p.menuId - 1, MF_BYCOMMAND | MF_CHECKED);
    UpdateMenuStates();
    BuildPage();
    RefreshPage();
}

// 1219 follows the model's banner field; 1220 (the ink warning pop-up) its menu-1220 mode, which
// may leave the choice to the printer's menu-1220 state.
void Monitor::UpdateMenuStates() {
    const MonitorModelRow* row = CurrentRow();
    EnableMenuItem(m_Menu, kCmdBanner, MF_BYCOMMAND | (row && row->banner == 1 ? MF_ENABLED : MF_GRAYED));
    const bool menu1220 =
        row && m_Current && (row->menu1220Mode == 2 || (row->menu1220Mode != 0 && m_Current->menu1220 == 1));
    EnableMenuItem(m_Menu, kCmdPopupInk, MF_BYCOMMAND | (menu1220 ? MF_ENABLED : MF_GRAYED));
}

// Adds or removes the printer's line in the printers' submenu; asking for the state it already has
// changes nothing.
void Monitor::SetMenuEntry(MonitoredPrinter& p, bool on) {
    if (!on) {
        if (p.menuId && m_PrintersMenu)
            DeleteMenu(m_PrintersMenu, kCmdPrinterFirst + p.menuId - 1, MF_BYCOMMAND);
        p.menuId = 0;
        return;
    }
    if (p.menuId)
        return;
    // The submenu is made for the first printer that needs a line and is kept afterwards, even if
    // all lines go.
    if (!m_PrintersMenu) {
        m_PrintersMenu = CreatePopupMenu();
        InsertMenuA(m_Menu, kMenuBarPosition, MF_BYPOSITION | MF_POPUP,
                    reinterpret_cast<UINT_PTR>(m_PrintersMenu), Res(kStrPrintersMenu).c_str());
    }
    // Identifiers are never reused; the stored number is one more than its offset, so 0 says none.
    p.menuId = ++m_NextMenu;
    const std::string text = p.printer.empty() ? p.port : p.printer + " (" + p.port + ")";
    AppendMenuA(m_PrintersMenu, MF_STRING, kCmdPrinterFirst + p.menuId - 1, text.c_str());
    if (&p == m_Current)
        CheckMenuItem(m_PrintersMenu, kCmdPrinterFirst + p.menuId - 1, MF_BYCOMMAND | MF_CHECKED);
}

// Destroys the printer, so the reference is dead on return. m_JobEndClose is cleared here but
// m_Current is not: each caller has to deal with that pointer itself.
void Monitor::Unlink(MonitoredPrinter& p) {
    SetMenuEntry(p, false);
    if (p.pictures)
        FreeLibrary(p.pictures);
    if (m_JobEndClose == &p)
        m_JobEndClose = nullptr;
    std::erase_if(m_Printers, [&p](const auto& q) { return q.get() == &p; });
}

// An active printer is never removed this way, and the last one is only remembered by port until
// Announce brings another.
void Monitor::RemovePrinter(MonitoredPrinter& p) {
    if (p.active)
        return;
    if (m_Printers.size() <= 1) {
        m_WaitingRemoval = p.port;
        return;
    }
    const bool wasCurrent = &p == m_Current;
    const auto it = std::ranges::find_if(m_Printers, [&p](const auto& q) { return q.get() == &p; });
    // The neighbour is chosen before the erase: of A, B and C, removing B selects C and removing C
    // selects B. The size check above ensures that one exists, and its address survives the erase.
    MonitoredPrinter* next = (it + 1 != m_Printers.end()) ? (it + 1)->get() : (it - 1)->get();
    Unlink(p);
    if (wasCurrent) {
        m_Current = nullptr;
        SelectPrinter(*next);
    }
}

// Stores a new main status and draws it for the current printer. A repeated code is ignored unless
// the text or ink detail that belongs to it has changed since it was last shown.
void Monitor::OnMainBlock(MonitoredPrinter& p, const StatusBlock& block) {
    const int32_t code = block.word[MAIN_CODE];
    const bool detailCode = Contains(kDetailCodes, code);
    if (code == p.main.word[MAIN_CODE]) {
        if (detailCode) {
            if (p.detail == p.detailShown)
                return;
            p.detailShown = p.detail;
        } else if (code == kInkLowDetailCode) {
            if (p.inkLowDetail == p.inkLowDetailShown)
                return;
            p.inkLowDetailShown = p.inkLowDetail;
        } else {
            return;
        }
    }
    // The block is kept for a printer in the background too, so that its state is ready when it is
    // selected.
    p.main = block;
    if (&p != m_Current)
        return;
    RefreshPage();
    if (detailCode)
        p.detailShown = p.detail;
    const int32_t icon = block.word[MAIN_ICON];
    // The window is raised for a warning or an error, but not while a dialog has disabled it.
    if ((icon == kIconKindWarning || icon == kIconKindError) && PopupAllowed(code) &&
        IsWindowEnabled(m_Display))
        ShowDisplay(kShowReasonSelect);
}

void Monitor::OnGuideBlock(MonitoredPrinter& p, const StatusBlock& block) {
    // A guide without pages has nothing to show, so the previous one is kept.
    if (block.word[GUIDE_PAGES] == 0)
        return;
    const bool changed = block.word[GUIDE_CODE] != p.guide.word[GUIDE_CODE];
    // Another guide starts at its first page; the same guide sent again leaves the user on the
    // page being read.
    if (changed)
        p.guidePage = 0;
    p.guide = block;
    // A changed guide is drawn at once when the guide tab is open. Code 305 is drawn on any tab,
    // even if unchanged; in the remaining cases just the window icon follows.
    if ((changed && m_Tab == 1) || block.word[GUIDE_CODE] == kGuideAlwaysCode) {
        if (&p == m_Current) {
            RefreshPage();
            const int32_t icon = block.word[GUIDE_ICON];
            if ((icon == kIconKindWarning || icon == kIconKindError) && IsWindowEnabled(m_Display))
                ShowDisplay(kShowReasonSelect);
        }
    } else if (&p == m_Current) {
        UpdateWindowIcon();
    }
}

// Turns the warning bits into two texts and a list of low inks, then redraws if the bits differ
// from the last ones. The model's row decides which bits count.
void Monitor::OnWarnings(MonitoredPrinter& p, int32_t flags) {
    // Joins the texts of the set bits behind a line break: 0x18 gives the break, then texts 8252
    // and 8253. With no bit set, or when the result would not fit the text field, it returns an
    // empty string.
    auto compose = [this](std::initializer_list<std::pair<uint32_t, unsigned>> parts, uint32_t f) {
        std::string text = "\r\n";
        bool any = false;
        for (const auto& [bit, id] : parts)
            if (f & bit) {
                text += Res(id);
                any = true;
            }
        return any && text.size() < STATUS_TEXT_FIELD ? text : std::string();
    };
    const MonitorModelRow* row = FindMonitorModel(p.model);
    const bool inkState = row && row->inkState != 0;
    const auto f = static_cast<uint32_t>(flags);
    // The first ink text stands for 0x4001 without the ink-state field, the last for 0x800.
    const uint32_t first = inkState ? 0x2 : 0x4001 | 0x2;
    // Flags 0x800 thus give text 8257 for a model without the ink state and no text for a model
    // with it.
    const uint32_t last = inkState ? 0x4 : 0x4 | 0x800;
    p.cartridgeWarning = compose({{first, 8251},
                                  {0x8, 8252},
                                  {0x10, 8253},
                                  {0x20, 8254},
                                  {0x40, 8255},
                                  {0x80, 8256},
                                  {0x100, 8287},
                                  {0x200, 8262},
                                  {last, 8257},
                                  {0x400, 8263}},
                                 f);
    // These two bits reuse the first and last ink texts, but for the second warning, which is kept
    // apart.
    p.secondWarning = compose({{0x1000, 8251}, {0x2000, 8257}}, f);
    if (!row)
        return;
    // The list is emptied for every known model, so old entries do not linger when the scheme is
    // outside 3 to 7 or fewer inks are low.
    std::fill(std::begin(p.lowInk), std::end(p.lowInk), 0);
    if (row->warningScheme >= 3 && row->warningScheme <= 7) {
        std::size_t n = 0;
        for (uint32_t bit : kLowInkOrder)
            if ((f & bit) && n < std::size(p.lowInk))
                p.lowInk[n++] = static_cast<int32_t>(bit);
    }
    // The texts above are composed on every call, as the model may have changed; only the redraw
    // is saved when the flags are the same.
    if (flags == p.warnings)
        return;
    p.warnings = flags;
    if (&p == m_Current)
        inkState ? RefreshPage() : RefreshStatusText();
}

// Handles the menu and the page's buttons alike, since both arrive as command numbers. The
// settings come first, then help, About, the printers' range and last the controls.
void Monitor::OnCommand(unsigned id) {
    if (const auto it = std::ranges::find(kMenuSettings, id, &MenuSetting::command);
        it != std::end(kMenuSettings)) {
        int32_t& value = m_Settings.*it->field;
        // Any value other than 1 counts as off, so the first toggle of an odd stored value turns
        // the setting on.
        value = value == 1 ? 0 : 1;
        CheckMenuItem(m_Menu, id, MF_BYCOMMAND | (value == 1 ? MF_CHECKED : MF_UNCHECKED));
        if (id == kCmdAlwaysTop)
            SetWindowPos(m_Display, value == 1 ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE);
        if (id == kCmdStartUp)
            RebuildResumeList();
        // The library is not told about the start-up and ink pop-up settings; the other three are
        // passed on at once.
        if (id != kCmdStartUp && id != kCmdPopupInk)
            CallSetMenuItem();
        return;
    }
    if (id == kCmdHelp) {
        if (m_Row && !m_Row->monitorHelp.empty())
            WinHelpA(m_Display, SystemFile(m_Row->monitorHelp).c_str(), HELP_FINDER, 0);
        return;
    }
    if (id == kCmdAbout) {
        if (!m_About)
            OpenAbout();
        return;
    }
    if (id >= kCmdPrinterFirst && id <= kCmdPrinterLast) {
        // Looks for the printer whose stored number gives this command: number 1 stands for
        // kCmdPrinterFirst itself. A command whose printer has gone finds none and does nothing.
        for (const auto& p : m_Printers)
            if (p->menuId && kCmdPrinterFirst + p->menuId - 1 == id) {
                if (p.get() != m_Current) {
                    m_Tab = 0;
                    SendMessageA(m_Tabs, TCM_SETCURSEL, 0, 0);
                    SelectPrinter(*p);
                    // The library learns of the switch after the display has made it, and not at
                    // all when the user picks the printer already shown.
                    m_Analysis.CurDispPort(p->port, p->model);
                }
                return;
            }
        return;
    }
    if (id == static_cast<unsigned>(kCtlCancel)) {
        CancelPressed();
    } else if (id == static_cast<unsigned>(kCtlQueue)) {
        QueuePressed();
    } else if (id == static_cast<unsigned>(kCtlGuidePrev) || id == static_cast<unsigned>(kCtlGuideNext)) {
        GuidePageStep(id == static_cast<unsigned>(kCtlGuideNext) ? 1 : -1);
    } else if (id == static_cast<unsigned>(kCtlOption) && m_Page) {
        ExecuteOption(GetDlgItem(m_Page, kCtlOption));
    }
}

// The reason decides how far the window comes forward. The select reason opens it in full; 1 and 2
// do so only if the printing setting is 1 and the window is hidden or minimised, and otherwise
// show a hidden window as an icon.
void Monitor::ShowDisplay(int reason) {
    if (!m_Display)
        return;
    // Going topmost lifts the window above the others without activating it; the last step takes
    // the mark off again unless the user has chosen always on top.
    SetWindowPos(m_Display, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    const bool hiddenOrMin = !IsWindowVisible(m_Display) || IsIconic(m_Display);
    if (reason == kShowReasonSelect ||
        ((reason == 1 || reason == 2) && m_Settings.printing == 1 && hiddenOrMin)) {
        ShowWindow(m_Display, SW_SHOWNORMAL);
        if (m_Page)
            ShowWindow(m_Page, SW_SHOW);
        Retitle();
    } else if (reason == 4) {
        // Reason 4 hides the window, and only when the last port was a bare one.
        if (m_LastBarePort)
            ShowWindow(m_Display, SW_HIDE);
    } else if (reason != 1 && reason != 2 && !IsWindowVisible(m_Display)) {
        // The remaining reasons show a hidden window minimised and inactive, and leave a visible
        // one as it is.
        ShowWindow(m_Display, SW_SHOWMINNOACTIVE);
    } else if ((reason == 1 || reason == 2) && m_Settings.printing != 1 && !IsWindowVisible(m_Display)) {
        ShowWindow(m_Display, SW_SHOWMINNOACTIVE);
    }
    if (m_Settings.alwaysTop != 1)
        SetWindowPos(m_Display, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void Monitor::HideDisplay() {
    ShowWindow(m_Display, SW_HIDE);
    if (m_About) {
        DestroyWindow(m_About);
        m_About = 0;
    }
    // An open question counts as refused, so the language monitor hears that the cancel was
    // dropped.
    CloseConfirm(true);
}

// ---- job flow and closing ----

void Monitor::JobStart(MonitoredPrinter& p) {
    // An inactive printer is attached now if its name is known; if not, the attach waits for
    // SMD_PRINTER_NAME, which sends it because printing is set below.
    if (!p.active) {
        p.request.port = p.port;
        p.request.model = p.model;
        p.request.printer = p.printer;
        if (!p.printer.empty()) {
            SendAttach(p, command::kAttach);
            p.attachSent = true;
        }
    }
    // Both flags are set after the test above, so a second start on an active printer does not
    // attach it again.
    p.printing = true;
    p.active = true;
    m_Analysis.SetStatMode(RequestFields(p.request), 1);
    if (m_Page && m_Tab == 0 && &p == m_Current)
        EnableWindow(GetDlgItem(m_Page, kCtlPages), FALSE);
}

// The end of a job is reported by two notices, this one and 1061, in either order. Unless the user
// has closed the window, a printer that is attached or has had its 1061 is registered again for
// its next job.
void Monitor::EndNotice1059(MonitoredPrinter& p) {
    p.note1059 = true;
    if (!p.active)
        return;
    if (!m_ClosedByUser) {
        if (p.note1061 || p.attached) {
            m_Analysis.JobEnd(p.port);
            p.attached = true;
            // Raised only around the registration, so that Announce can tell a printer in the
            // background from the current one.
            m_Background = &p != m_Current;
            RegisterMonitoredPrinter(p.request);
            m_Background = false;
            // A renamed printer needs a new attach with its copied request; for the others a reply
            // request is enough.
            SendAttach(p, p.nameChanged ? command::kAttachCopy : command::kReplyRequest);
            p.nameChanged = false;
            if (m_Current)
                SetStatusControls(!m_Current->attached);
            // Both notices are cleared together, so that the next job has to report its own pair.
            p.note1059 = p.note1061 = false;
        }
    } else {
        // The user has already closed the window, so the job's end completes that close: attached
        // lets DetachAll collect the printer, and the posted message brings OnClose into its
        // automatic path.
        p.attached = true;
        m_AutoClose = true;
        PostMessageA(m_Display, WM_CLOSE, 0, 0);
    }
}

// Acts when 1059 has come before it; if this notice is the first, it is merely noted and
// EndNotice1059 does the work.
void Monitor::EndNotice1061(MonitoredPrinter& p) {
    p.note1061 = true;
    if (p.active && p.note1059) {
        p.attached = true;
        m_AutoClose = false;
        // OnClose handles this printer in place of the current one when the timer runs out, as the
        // user may have selected another by then.
        m_JobEndClose = &p;
        m_Analysis.JobEnd(p.port);
        SetTimer(m_Display, kTimerAutoClose, kAutoCloseMs, nullptr);
    }
    p.printing = false;
}

// Returns the printer to the state between jobs and stops a countdown that was started for it, so
// the window does not close on an old notice.
void Monitor::MonitoringEnd(MonitoredPrinter& p) {
    p.attached = false;
    if (p.active) {
        KillTimer(m_Display, kTimerAutoClose);
        m_AutoClose = false;
        p.note1059 = p.note1061 = false;
        m_Analysis.SetStatMode(RequestFields(p.request), 1);
    }
    p.printing = false;
    p.lmJob = false;
}

// Lets go of each printer that is both active and attached and returns true when none is left.
// Printers still busy or never asked for stay in the list.
bool Monitor::DetachAll() {
    const bool currentGoes = m_Current && m_Current->active && m_Current->attached;
    // The printers are gathered first because Unlink erases from m_Printers, which would break a
    // loop running over it.
    std::vector<MonitoredPrinter*> going;
    for (const auto& p : m_Printers)
        if (p->active && p->attached)
            going.push_back(p.get());
    for (MonitoredPrinter* p : going) {
        SendToComProcess(command::kDetach, p->request, false);
        m_Analysis.StatPortClose(p->port);
        // The detach, the port close and this entry all read the request or the port, so they come
        // before Unlink destroys the printer.
        m_Resume.Add(p->request);
        if (p == m_Current)
            m_Current = nullptr;
        Unlink(*p);
    }
    if (!m_Printers.empty() && currentGoes) {
        // The last printer left takes over as current, and the library is told which port to
        // display.
        m_Current = m_Printers.back().get();
        m_Analysis.CurDispPort(m_Current->port, m_Current->model);
    }
    return m_Printers.empty();
}

void Monitor::EndDisplay() {
    SaveMonitorSettings(m_Settings);
    // WM_DESTROY runs inside this call and frees the library, so the settings are saved before it
    // and nothing should use the library after it.
    DestroyWindow(m_Display);
}

// Serves two kinds of close. The automatic one, marked by m_AutoClose, registers the printer again
// or ends it; the user's own close detaches what it can and hides the window while a job is still
// running.
void Monitor::OnClose() {
    // The printer whose job has just ended takes precedence over the current one, and is forgotten
    // at once so that a later close does not find it.
    MonitoredPrinter* p = m_JobEndClose ? m_JobEndClose : m_Current;
    m_JobEndClose = nullptr;
    if (!p)
        return;
    if (m_AutoClose) {
        KillTimer(m_Display, kTimerAutoClose);
        KillTimer(m_Display, kTimerBlink);
        m_AutoClose = false;
        // The user still wants this printer watched, so it is registered for the next job if the
        // versions differ or both notices have come, and the window stays.
        if (p->active && !m_ClosedByUser) {
            if (p->versionMismatch || (p->note1059 && p->note1061)) {
                p->attached = true;
                m_Background = p != m_Current;
                RegisterMonitoredPrinter(p->request);
                m_Background = false;
                SendAttach(*p, command::kReplyRequest);
                if (m_Current)
                    SetStatusControls(!m_Current->attached);
                p->note1059 = p->note1061 = false;
            }
            // The blink timer was killed on entering this path, so each way out that keeps the
            // window has to start it again.
            SetTimer(m_Display, kTimerBlink, kBlinkMs, nullptr);
            return;
        }
        if (p->active) {
            // Some printers remain, so just the window goes out of sight and the monitoring
            // continues.
            if (!DetachAll()) {
                SetTimer(m_Display, kTimerBlink, kBlinkMs, nullptr);
                ShowWindow(m_Display, SW_HIDE);
                return;
            }
            m_ClosedByUser = false;
            EndDisplay();
            return;
        }
        // Shown only for a job the language monitor reported, it goes alone: the printers that
        // were asked for stay monitored, and the process ends with the last printer.
        const bool wasCurrent = p == m_Current;
        if (wasCurrent)
            m_Current = nullptr;
        // Destroys p, which is why the comparison with m_Current is made beforehand and p is not
        // used below.
        Unlink(*p);
        if (m_Printers.empty()) {
            EndDisplay();
            return;
        }
        if (wasCurrent) {
            SelectPrinter(*m_Printers.back());
            m_Analysis.CurDispPort(m_Current->port, m_Current->model);
        }
        SetTimer(m_Display, kTimerBlink, kBlinkMs, nullptr);
        ShowWindow(m_Display, SW_HIDE);
        return;
    }
    if (!DetachAll()) {
        // While the library has a window of its own registered, the display is not hidden.
        if (!m_LibraryWindow)
            HideDisplay();
        // Remembered for the job's end: EndNotice1059 sees the mark and finishes the close that
        // could not be completed now.
        m_ClosedByUser = true;
        if (m_Current)
            m_Analysis.ComCloseCheck(m_Current->port);
        return;
    }
    KillTimer(m_Display, kTimerBlink);
    EndDisplay();
}

} // namespace statora
