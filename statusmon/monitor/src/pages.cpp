// The tab control with its two pages (templates of the resource library), the texts that the
// status page shows, the gauge and the pictures. The status message is put together from the
// resource library's strings by status code.
#include "ids.h"
#include "inkpictures.h"
#include "monitor.h"
#include "pagerules.h"
#include "pictures.h"

#include "qp/gdi.h"
#include "qp/resource.h"
#include "qp/runtime.h"
#include "qp/ui.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <span>

namespace statora {

using namespace qp;

namespace {

constexpr int kPointsPerInch = 72;
constexpr DWORD kDefaultCharset = 1;
// Must cover at least the four bytes at offset 0, where SetProgress stores the percentage and
// GaugeWindowProc reads it.
constexpr int kGaugeExtraBytes = 30;
constexpr COLORREF kGaugeColour = 0xFF0000;
constexpr int kPictureInset = 2;
constexpr std::size_t kMaxMessage = 768;

INT_PTR PageDialogProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    Monitor* m = RunningMonitor();
    return m ? m->PageProc(h, msg, w, l) : FALSE;
}

// The gauge keeps its percentage in its first window word.
LRESULT GaugeWindowProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg != WM_PAINT)
        return DefWindowProcA(h, msg, w, l);
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(h, &ps);
    RECT client{};
    GetClientRect(h, &client);
    // SetProgress stores the value as it comes, so the limit is applied here to keep the bar
    // inside the window.
    const int percent = std::clamp(static_cast<int>(GetWindowLongA(h, 0)), 0, 100);
    // The class has no background: the part past the bar is cleared here, so a lower
    // percentage than the last one shows.
    FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
    RECT bar = client;
    // Zero percent still draws a bar one pixel wide. At 45 percent a gauge 200 pixels wide gets a
    // bar of 90.
    bar.right = percent == 0 ? 1 : client.right * percent / 100;
    HBRUSH brush = CreateSolidBrush(kGaugeColour);
    FillRect(dc, &bar, brush);
    DeleteObject(brush);
    EndPaint(h, &ps);
    return 0;
}

// A subclassed control keeps the procedure it had in its user word.
LRESULT CallOriginal(HWND h, UINT msg, WPARAM w, LPARAM l) {
    return CallWindowProcA(reinterpret_cast<WNDPROC>(GetWindowLongPtrA(h, GWLP_USERDATA)), h, msg, w, l);
}

// Swaps in the new procedure and puts the old one in the control's user word, which nothing else
// may then use. A second call for the same control must do nothing: it would store `proc` as its
// own original, and CallOriginal would call itself without end.
void Subclass(HWND control, WNDPROC proc) {
    if (!control || GetWindowLongPtrA(control, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(proc))
        return;
    SetWindowLongPtrA(control, GWLP_USERDATA,
                      SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc)));
}

// The status and guide pictures, and the ink pictures where the printer has a run for them.
LRESULT PictureProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    Monitor* m = RunningMonitor();
    if (msg != WM_PAINT || !m)
        return CallOriginal(h, msg, w, l);
    const int id = GetDlgCtrlID(h);
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(h, &ps);
    RECT client{};
    GetClientRect(h, &client);
    // Clears the whole control first, so a control with no picture to show is left in the plain
    // button colour instead of keeping the last one.
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    // Ink runs come first. PaintPicture ignores every id except the two picture controls, so an
    // ink control without a run stays blank.
    if (!m->PaintInk(id, dc))
        m->PaintPicture(id, dc, client);
    EndPaint(h, &ps);
    return 0;
}

// Texts that never take the focus from the buttons: the focus goes back, right clicks do
// nothing, the cursor stays the arrow.
std::optional<LRESULT> Passive(Monitor& m, HWND h, UINT msg) {
    switch (msg) {
    case WM_SETFOCUS:
        // The remembered control may have gone with its page, hence IsWindow; the test against h
        // keeps the control from handing the focus to itself.
        if (HWND back = m.FocusControl(); back && back != h && IsWindow(back))
            SetFocus(back);
        return 0;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
        return 0;
    case WM_SETCURSOR:
        return TRUE;
    default:
        // No value means that the message is not handled here and goes on to the control's
        // original procedure.
        return std::nullopt;
    }
}

LRESULT PassiveProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    Monitor* m = RunningMonitor();
    if (m)
        if (const auto r = Passive(*m, h, msg))
            return *r;
    return CallOriginal(h, msg, w, l);
}

// The message boxes are passive, and after painting look for a line that needs a hard break.
LRESULT MessageBoxProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    Monitor* m = RunningMonitor();
    if (m)
        if (const auto r = Passive(*m, h, msg))
            return *r;
    // The control paints first, because MessageBoxPainted may replace the text and ask for another
    // painting.
    const LRESULT r = CallOriginal(h, msg, w, l);
    if (msg == WM_PAINT && m)
        m->MessageBoxPainted(h);
    return r;
}

// Buttons and the tab control take the Tab key themselves, to walk the page's own order.
LRESULT FocusKeys(HWND h, UINT msg, WPARAM w, LPARAM l) {
    Monitor* m = RunningMonitor();
    if (!m)
        return CallOriginal(h, msg, w, l);
    switch (msg) {
    case WM_SETFOCUS:
        m->FocusTaken(h);
        break;
    case WM_GETDLGCODE:
        // Without this flag a dialog message loop would use the Tab key itself and move in
        // template order, and WM_KEYDOWN would not bring it here.
        return CallOriginal(h, msg, w, l) | DLGC_WANTTAB;
    case WM_KEYDOWN:
        if (static_cast<int>(w) == VK_TAB) {
            // GetKeyState is negative while the key is down, so a result of zero or more means
            // that Shift is not held and the walk goes forward.
            m->TabFrom(h, GetKeyState(VK_SHIFT) >= 0);
            return 0;
        }
        break;
    default:
        break;
    }
    return CallOriginal(h, msg, w, l);
}

LRESULT TabControlProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_CHAR)
        if (Monitor* m = RunningMonitor()) {
            // Typed characters end here and are not passed to the tab control, whether or not they
            // match a hot key.
            m->TabControlChar(static_cast<char>(w));
            return 0;
        }
    return FocusKeys(h, msg, w, l);
}

// The gauge frame paints itself, then the gauge inside it again.
LRESULT GaugeFrameProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    // The gauge is a sibling of the frame and lies over it, so the frame's painting can cover it.
    // It is invalidated afterwards to come out on top.
    const LRESULT r = CallOriginal(h, msg, w, l);
    if (msg == WM_PAINT)
        if (Monitor* m = RunningMonitor(); m && m->Gauge())
            InvalidateRect(m->Gauge(), nullptr, TRUE);
    return r;
}

constexpr int kInkControls[] = {5301, 5302, 5303, 5305, 5306, 5307, 5308};
constexpr int kPassiveControls[] = {kCtlDocument, kCtlPercent, kCtlPages};
constexpr int kStatusButtons[] = {kCtlCancel, kCtlQueue, kCtlOption};
constexpr int kGuideButtons[] = {kCtlGuidePrev, kCtlGuideNext, kCtlOption};
constexpr COLORREF kLineGray = 0x808080, kLineWhite = 0xFFFFFF;
constexpr std::size_t kMaxWrapText = 512;

int FontPixels(int points) {
    HDC screen = GetDC(0);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(0, screen);
    // Integer division rounds down: 8 points at 96 dpi are 8 * 96 / 72 = 10 pixels.
    return points * dpi / kPointsPerInch;
}

// The ink-type text of a value.
unsigned InkTypeId(int32_t value) {
    static constexpr std::pair<int32_t, unsigned> kIds[] = {{0, 4527}, {1, 4512}, {2, 4513}, {3, 4511},
                                                            {4, 4514}, {5, 4523}, {6, 4524}, {7, 4525},
                                                            {9, 4526}, {10, 4522}};
    const auto it = std::ranges::find(kIds, value, &std::pair<int32_t, unsigned>::first);
    // Values that the table does not list, such as 8, get text 4528.
    return it == std::end(kIds) ? 4528 : it->second;
}

// Puts `a` in place of each "%s" and copies everything else as it stands, so "%d" or a lone '%' in
// a resource string comes out unchanged and reads no argument.
std::string Format(const std::string& format, const std::string& a) {
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
            out += a;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

} // namespace

void Monitor::CreateTabs() {
    const int size = std::atoi(Res(kStrFontSize).c_str());
    // A font size string that is missing, not a number or not positive falls back to 8 points.
    const int h = FontPixels(size > 0 ? size : 8);
    RECT client{};
    GetClientRect(m_Display, &client);
    m_Tabs = CreateWindowExA(0, "SysTabControl32", "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP,
                             0, 2 * h / 8, client.right, client.bottom, m_Display, nullptr, nullptr, nullptr);
    if (!m_Tabs)
        return;
    Subclass(m_Tabs, TabControlProc);
    const std::string face = Res(kStrFontFace).substr(0, 32);
    // The negative height asks for characters of that size, without the extra leading that a
    // positive cell height would include.
    HFONT font = CreateFontA(-h, 0, 0, 0, 0, 0, 0, 0, kDefaultCharset, 0, 0, 0, 0, face.c_str());
    SendMessageA(m_Tabs, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    for (int tab = 0; tab < 2; ++tab) {
        std::string text = Res(tab == 0 ? kStrTab0 : kStrTab1).substr(0, 32);
        TCITEMA item{};
        item.mask = TCIF_TEXT;
        item.pszText = text.data();
        // A failed insert takes the whole tab control down again. m_Tabs then reads 0, the same
        // state as when the control could not be created at all.
        if (SendMessageA(m_Tabs, TCM_INSERTITEMA, static_cast<WPARAM>(tab), reinterpret_cast<LPARAM>(&item)) <
            0) {
            DestroyWindow(m_Tabs);
            m_Tabs = 0;
            return;
        }
    }
}

// Replaces the page for the current tab and model, then sizes everything from the inside out:
// page, tab control, display window. It can be called again at any time after CreateTabs, since it
// first removes what the last page left behind.
void Monitor::BuildPage() {
    if (m_Gauge) {
        DestroyWindow(m_Gauge);
        m_Gauge = 0;
        // A window class can't be unregistered while one of its windows exists, so the gauge goes
        // first. PageProc registers the class again when the next page has a gauge frame.
        UnregisterClassA(kGaugeClass, nullptr);
    }
    // A remembered button is about to be destroyed with its page. The tab control outlives the
    // page, so it may stay remembered.
    if (m_FocusControl != m_Tabs)
        m_FocusControl = 0;
    if (m_Page) {
        DestroyWindow(m_Page);
        m_Page = 0;
    }
    const MonitorModelRow* row = CurrentRow();
    // Tab 1 takes the guide template. On tab 0 a model row with layout 2 takes the second status
    // template; any other layout, or no row, takes the first.
    const unsigned templ = m_Tab == 1 ? kDlgGuide : (row && row->pageLayout == 2 ? kDlgStatusB : kDlgStatusA);
    // WM_INITDIALOG runs inside this call, before m_Page is set, which is why PageProc works with
    // the handle it is given.
    m_Page = CreateDialogParamA(m_Resources, MAKEINTRESOURCEA(templ), m_Tabs, PageDialogProc, 0);
    if (!m_Page)
        return;
    // The page sits in the tab control's display area; the window fits around both.
    RECT page{};
    GetWindowRect(m_Page, &page);
    const int pw = page.right - page.left, ph = page.bottom - page.top;
    RECT area{0, 0, pw, ph};
    // TRUE turns the wanted display area into the tab control's full size, and FALSE below turns
    // that size back into the area's position. If the control needs 4 pixels at the sides and
    // bottom and 26 at the top, a page of 300 by 200 gives a control of 308 by 230 with the page
    // at 4, 26.
    SendMessageA(m_Tabs, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&area));
    const int tw = area.right - area.left, th = area.bottom - area.top;
    RECT inner{0, 0, tw, th};
    SendMessageA(m_Tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&inner));
    MoveWindow(m_Page, inner.left, inner.top, pw, ph, TRUE);
    RECT tabs{};
    GetWindowRect(m_Tabs, &tabs);
    POINT origin{tabs.left, tabs.top};
    // Keeps the strip that CreateTabs left above the tab control; its height is added to the
    // window height below.
    ScreenToClient(m_Display, &origin);
    MoveWindow(m_Tabs, 0, origin.y, tw, th, TRUE);
    // The frame (caption, menu, borders) is what the window has beyond its client area.
    RECT now{}, client{};
    GetWindowRect(m_Display, &now);
    GetClientRect(m_Display, &client);
    const int frameW = (now.right - now.left) - client.right, frameH = (now.bottom - now.top) - client.bottom;
    MoveWindow(m_Display, now.left, now.top, tw + frameW, th + origin.y + frameH, TRUE);
    if (IsWindowVisible(m_Display))
        ShowWindow(m_Page, SW_SHOW);
}

INT_PTR Monitor::PageProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    switch (msg) {
    case WM_INITDIALOG:
        // The gauge frame tells a status template from the guide template, which has no gauge to
        // set up.
        if (GetDlgItem(h, kCtlGaugeFrame)) {
            EnableWindow(GetDlgItem(h, kCtlGaugeFrame), FALSE);
            WNDCLASSA gauge{};
            gauge.lpfnWndProc = GaugeWindowProc;
            gauge.cbWndExtra = kGaugeExtraBytes;
            gauge.hCursor = nullptr;
            gauge.lpszClassName = kGaugeClass;
            RegisterClassA(&gauge);
            RECT frame{};
            HWND f = GetDlgItem(h, kCtlGaugeFrame);
            GetWindowRect(f, &frame);
            POINT at{frame.left, frame.top};
            // GetWindowRect gives screen coordinates, but the gauge is a child of the page and
            // needs the page's own.
            ScreenToClient(h, &at);
            // Created without WS_VISIBLE, so it stays hidden until ShowGauge turns it on. The
            // extra bytes of a new window are zero, so it starts at 0 percent.
            m_Gauge = CreateWindowExA(0, kGaugeClass, kGaugeTitle, WS_CHILD, at.x + 1, at.y + 2,
                                      frame.right - frame.left + 1, frame.bottom - frame.top, h, nullptr,
                                      nullptr, nullptr);
            SetProgress(0);
            SetDlgItemTextA(h, kCtlPages, "");
            EnableWindow(GetDlgItem(h, kCtlPercent), FALSE);
        }
        SubclassPage(h, GetDlgItem(h, kCtlGuidePicture) != 0);
        if (GetDlgItem(h, kCtlGuidePicture) && GetFocus() != m_Tabs)
            SetFocus(GetDlgItem(h, kCtlGuideNext));
        return TRUE;
    case WM_PAINT: {
        PAINTSTRUCT ps{};
        HDC dc = BeginPaint(h, &ps);
        PaintPageLines(dc);
        EndPaint(h, &ps);
        // TRUE tells the dialog manager that the painting is done, so its default handling does
        // not follow.
        return TRUE;
    }
    case WM_COMMAND:
        // Button presses arrive here because the page is the buttons' parent. TabControlChar calls
        // OnCommand with the same ids, so hot keys and clicks share one path.
        OnCommand(QP_LOWORD(w));
        return TRUE;
    default:
        return FALSE;
    }
}

// Looks the bitmap up in the printer's picture module at each painting, so a changed status block
// needs no more than RepaintPicture. Without a printer, a module or a bitmap it draws nothing, and
// the background that PictureProc filled remains.
void Monitor::PaintPicture(int control, HDC dc, const RECT& r) {
    const MonitoredPrinter* p = m_Current;
    if (!p || !p->pictures || p->picturesFailed)
        return;
    const MonitorModelRow* row = CurrentRow();
    int32_t bitmapId = 0, background = 0;
    if (control == kCtlPicture) {
        // While `blink` is set the model's default picture stands in for the one that the status
        // block names.
        bitmapId = p->blink && row ? static_cast<int32_t>(row->defaultPicture) : p->main.word[MAIN_PICTURE];
        background = p->main.word[MAIN_BACKGROUND];
    } else if (control == kCtlGuidePicture) {
        // Keeps the page number inside the guide block's picture entries, whatever the printer's
        // state holds.
        const int n = std::clamp(p->guidePage, 0, GUIDE_MAX_PAGES - 1);
        bitmapId = p->guide.word[GUIDE_PICTURE + n];
        // The picture number comes from the guide block, but its background comes from the main
        // block.
        background = p->main.word[MAIN_GUIDE_BACKGROUND + n];
    } else {
        return;
    }
    HBITMAP bitmap =
        bitmapId ? LoadBitmapA(p->pictures, MAKEINTRESOURCEA(static_cast<UINT>(bitmapId))) : nullptr;
    if (!bitmap)
        return;
    const int w = r.right - r.left, h = r.bottom - r.top;
    // A picture with a background is drawn 2 pixels in from each edge, so in a control 100 wide it
    // gets 96. Without a background it fills the control.
    if (background != 0)
        DrawBitmapOnGradient(dc, background, bitmap, r.left + kPictureInset, r.top + kPictureInset,
                             w - 2 * kPictureInset, h - 2 * kPictureInset, SRCCOPY, 5);
    else
        DrawBitmapScaled(dc, bitmap, r.left, r.top, w, h, SRCCOPY, 5);
}

void Monitor::RepaintPicture(int control) {
    if (m_Page)
        if (HWND c = GetDlgItem(m_Page, control))
            InvalidateRect(c, nullptr, TRUE);
}

// Draws nothing itself: it rebuilds the list of entries that PaintInk reads when the ink controls
// are next painted. Callers therefore invalidate those controls afterwards, as RefreshStatusText
// does.
void Monitor::DrawInkPicture() {
    const MonitorModelRow* row = CurrentRow();
    if (!m_Current || !row)
        return;
    MonitoredPrinter& p = *m_Current;
    p.inkPictures = BuildInkPictures(row->inkBuilder, {.state = p.inkType[0],
                                                       .warnings = p.warnings,
                                                       .inkValid = p.inkValid,
                                                       .inkOut = p.inkOut,
                                                       .lowInk = p.lowInk,
                                                       .inkLowDetail = p.inkLowDetail,
                                                       .menu1220 = p.menu1220,
                                                       .cartridge = p.cartridge});
    // Holds the list to the limit that MonitoredPrinter states for it, however many entries the
    // builder returns.
    if (p.inkPictures.size() > kMaxInkEntries)
        p.inkPictures.resize(kMaxInkEntries);
}

void Monitor::RepaintInkPictures() {
    for (int id : kInkControls)
        RepaintPicture(id);
}

bool Monitor::PaintInk(int control, HDC dc) {
    // Without a current printer this is false as well, and PictureProc goes on to PaintPicture.
    return m_Current && DrawInkRun(dc, m_Current->inkPictures, control, GetModuleHandleA(nullptr));
}

// PageProc calls this for each new page, because the controls are created anew with it. An id that
// the template lacks gives a null handle, which Subclass skips.
void Monitor::SubclassPage(HWND page, bool guide) {
    auto each = [page](std::span<const int> ids, WNDPROC proc) {
        for (int id : ids)
            Subclass(GetDlgItem(page, id), proc);
    };
    each(kInkControls, PictureProc);
    if (guide) {
        each(std::array{kCtlGuidePicture}, PictureProc);
        each(std::array{kCtlGuideText}, MessageBoxProc);
        each(kGuideButtons, FocusKeys);
    } else {
        each(std::array{kCtlPicture}, PictureProc);
        each(std::array{kCtlMessage}, MessageBoxProc);
        each(kPassiveControls, PassiveProc);
        each(kStatusButtons, FocusKeys);
        each(std::array{kCtlGaugeFrame}, GaugeFrameProc);
    }
}

void Monitor::PaintPageLines(HDC dc) {
    RECT tabs{};
    if (!m_Tabs || !GetWindowRect(m_Tabs, &tabs))
        return;
    const int width = tabs.right - tabs.left;
    // One gray and one white row of pixels together look like an engraved line along the top of
    // the page.
    for (const auto& [row, colour] : {std::pair{0, kLineGray}, std::pair{1, kLineWhite}}) {
        const RECT line{0, row, width, row + 1};
        HBRUSH brush = CreateSolidBrush(colour);
        FillRect(dc, &line, brush);
        DeleteObject(brush);
    }
}

// Moves the default-button frame along with the focus: the button that had it becomes plain before
// the new one gets it, so that two buttons are not marked at once. Passive reads the control
// remembered here to give the focus back.
void Monitor::FocusTaken(HWND control) {
    if (control == m_FocusControl)
        return;
    // The remembered handle may belong to a page that has been destroyed, so it must still be a
    // window before it gets a message.
    auto isButton = [this](HWND h) { return h && h != m_Tabs && IsWindow(h); };
    if (isButton(m_FocusControl))
        SendMessageA(m_FocusControl, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    m_FocusControl = control;
    if (isButton(control)) {
        SendMessageA(control, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    } else if (m_Tab == 1 && m_Page) {
        for (int id : {kCtlGuidePrev, kCtlGuideNext})
            SendMessageA(GetDlgItem(m_Page, id), BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    }
}

// Translates between window handles and the chain of control ids, in which the tab control is 0. A
// hidden option button or a disabled cancel button is passed over. The SetFocus at the end leads
// to FocusTaken through the control's own procedure.
void Monitor::TabFrom(HWND control, bool forward) {
    if (!m_Page)
        return;
    const int from = control == m_Tabs ? 0 : GetDlgCtrlID(control);
    const int to = NextFocusControl(m_Tab == 1, from, forward, [this](int id) {
        HWND c = GetDlgItem(m_Page, id);
        return c && IsWindowVisible(c) && IsWindowEnabled(c);
    });
    SetFocus(to == 0 ? m_Tabs : GetDlgItem(m_Page, to));
}

void Monitor::TabControlChar(char typed) {
    if (m_Tab != 0 || !m_Page)
        return;
    // Only the typed character is put in lower case, so the hot key strings must hold a single
    // lower-case letter to match one.
    const std::string key = ToLower(std::string_view(&typed, 1));
    if (key == Res(kStrHotKeyQueue)) {
        OnCommand(kCtlQueue);
    } else if (key == Res(kStrHotKeyCancel)) {
        // A hot key does not pass through the button, so the disabled state that would stop a
        // click has to be checked here.
        if (IsWindowEnabled(GetDlgItem(m_Page, kCtlCancel)))
            OnCommand(kCtlCancel);
    }
}

// Runs after each painting of a message box but works only when m_WrapPending is set, that is,
// after the text has changed. Without the flag each ordinary repaint would measure the whole text
// again.
void Monitor::MessageBoxPainted(HWND box) {
    if (!m_WrapPending)
        return;
    m_WrapPending = false;
    char buffer[kMaxWrapText + 1] = {};
    const int n = GetWindowTextA(box, buffer, sizeof buffer);
    const std::string_view text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    RECT client{};
    GetClientRect(box, &client);
    HDC dc = GetDC(box);
    // Measuring needs the font that the box draws with; with the default font of a fresh device
    // context the computed lines would not match those on the screen.
    HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(box, WM_GETFONT, 0, 0)));
    auto measure = [dc](std::string_view part) {
        SIZE extent{};
        GetTextExtentPoint32A(dc, part.data(), static_cast<int>(part.size()), &extent);
        return static_cast<int>(extent.cx);
    };
    auto lead = [](unsigned char c) { return IsDBCSLeadByte(c) != FALSE; };
    const auto starts = WrapLineStarts(text, client.right - client.left, measure, lead);
    // The box's font must be out of the device context before the context is released.
    SelectObject(dc, oldFont);
    ReleaseDC(box, dc);
    // Each pass moves one mark; the next painting looks at the next line.
    if (const auto broken = BreakBeforeClosingMark(text, starts, lead, kMaxWrapText)) {
        SetWindowTextA(box, broken->c_str());
        m_WrapPending = true;
        InvalidateRect(box, nullptr, TRUE);
    }
}

// Sets the number and the bar together. The number is shown as given, while the bar is limited to
// 0 to 100 when it is painted.
void Monitor::SetProgress(int32_t percent) {
    if (!m_Page || m_Tab != 0)
        return;
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", percent);
    SetDlgItemTextA(m_Page, kCtlPercent, text);
    if (m_Gauge) {
        SetWindowLongA(m_Gauge, 0, percent);
        InvalidateRect(m_Gauge, nullptr, TRUE);
    }
}

void Monitor::ShowGauge(bool on) {
    if (!m_Page || m_Tab != 0)
        return;
    if (on) {
        EnableWindow(GetDlgItem(m_Page, kCtlPercent), TRUE);
        // The gauge is shown without activating it, and not at all while the display window is
        // hidden.
        if (m_Gauge && IsWindowVisible(m_Display))
            ShowWindow(m_Gauge, SW_SHOWNOACTIVATE);
    } else {
        // Turning the gauge off also sets number and bar back to 0, so a caller that wants a
        // percentage to stay must leave the gauge on.
        SetProgress(0);
        EnableWindow(GetDlgItem(m_Page, kCtlPercent), FALSE);
        if (m_Gauge)
            ShowWindow(m_Gauge, SW_HIDE);
    }
}

// Switches the status page between a printer that is attached and one that is not. Disabling also
// empties the document name and hides the gauge; enabling does not bring these back, so
// RefreshPage or another caller has to fill them in.
void Monitor::SetStatusControls(bool disabled) {
    if (!m_Page || m_Tab != 0)
        return;
    for (int id : {kCtlLabel1, kCtlLabel2, kCtlLabel3, kCtlDocument})
        EnableWindow(GetDlgItem(m_Page, id), !disabled);
    // The percentage is enabled only where the gauge is in use; with no current printer just
    // `disabled` decides.
    EnableWindow(GetDlgItem(m_Page, kCtlPercent), !disabled && (!m_Current || m_Current->gauge));
    EnableWindow(GetDlgItem(m_Page, kCtlPages),
                 !disabled && !(m_Current && (m_Current->noPageCount == 1 || m_Current->printing)));
    if (disabled) {
        SetDlgItemTextA(m_Page, kCtlDocument, "");
        if (m_Gauge)
            ShowWindow(m_Gauge, SW_HIDE);
    }
}

void Monitor::UpdateWindowIcon() {
    if (!m_Current)
        return;
    // An icon kind in the guide block wins over the one in the main block; 0 there means that the
    // guide has none.
    const int32_t kind = m_Current->guide.word[GUIDE_ICON] ? m_Current->guide.word[GUIDE_ICON]
                                                           : m_Current->main.word[MAIN_ICON];
    static constexpr std::pair<int32_t, unsigned> kIcons[] = {
        {kIconKindReady, kIconReady}, {kIconKindWarning, kIconWarning}, {kIconKindError, kIconError}};
    const auto it = std::ranges::find(kIcons, kind, &std::pair<int32_t, unsigned>::first);
    // An unknown kind leaves the present icon in place.
    if (it == std::end(kIcons))
        return;
    if (HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(it->second)))
        SetClassLongA(m_Display, GCL_HICON, static_cast<LONG>(reinterpret_cast<std::intptr_t>(icon)));
}

// Fills a newly built or newly selected page from the printer's stored state. RefreshStatusText
// does the part that changes with each status, so it can also run alone.
void Monitor::RefreshPage() {
    if (!m_Current || !m_Page)
        return;
    MonitoredPrinter& p = *m_Current;
    const MonitorModelRow* row = CurrentRow();
    if (m_Tab == 0) {
        SetDlgItemTextA(m_Page, kCtlDocument, p.document.c_str());
        // A count of 0 is shown as an empty field rather than as a number.
        SetDlgItemTextA(m_Page, kCtlPages, p.pages ? std::to_string(p.pages).c_str() : "");
        SetProgress(p.progress);
        ShowGauge(p.gauge);
        // Has to follow ShowGauge: for a printer that is not attached it hides the gauge that
        // ShowGauge may just have shown.
        SetStatusControls(!p.attached);
        EnableWindow(GetDlgItem(m_Page, kCtlPages), !p.printing && p.noPageCount != 1);
        SetCancelButton(p.cancelDisabled);
        EnableWindow(GetDlgItem(m_Page, kCtlQueue), !m_QueueOpening);
        if (row && row->noteScheme != 0 && p.noteId)
            SetDlgItemTextA(m_Page, kCtlNote, Res(static_cast<unsigned>(p.noteId)).substr(0, 64).c_str());
    }
    RefreshStatusText();
    if (m_Tab == 0) {
        // A single-ink model shows one label in place of the pair; both sets exist in the template
        // and one of them is hidden.
        const bool single = row && row->singleInk == 1;
        auto show = [this](int id, bool on) { ShowWindow(GetDlgItem(m_Page, id), on ? SW_SHOW : SW_HIDE); };
        show(1164, !single);
        show(kCtlInk1, !single);
        show(1163, single);
        show(kCtlInkSingle, single);
        show(kCtlInk0, !single);
        auto label = [&](int id, int32_t value) {
            unsigned text = InkTypeId(value);
            if (row && row->cartridgeText) {
                static constexpr std::pair<unsigned, unsigned> kVariant[] = {
                    {4522, 4537}, {4527, 4535}, {4528, 4536}};
                const auto it = std::ranges::find(kVariant, text, &std::pair<unsigned, unsigned>::first);
                // With cartridge texts only three of the ink texts are kept, and the rest become
                // empty. Value 0 gives 4527, shown as 4535 for variant 1 and as 4527 otherwise;
                // value 3 gives 4511, which is not listed, so the label is cleared.
                text = it == std::end(kVariant) ? 0 : (row->variant == 1 ? it->second : it->first);
            }
            SetDlgItemTextA(m_Page, id, text ? Res(text).c_str() : "");
        };
        if (single) {
            label(kCtlInkSingle, p.inkType[0]);
        } else {
            label(kCtlInk0, p.inkType[0]);
            label(kCtlInk1, p.inkType[1]);
        }
    }
    // The option button carries the plug-in's text, as wide as the text; without one it is hidden.
    if (HWND option = GetDlgItem(m_Page, kCtlOption)) {
        if (m_OptionText.empty()) {
            ShowWindow(option, SW_HIDE);
        } else {
            HDC dc = GetDC(option);
            SIZE extent{};
            GetTextExtentPoint32A(dc, m_OptionText.c_str(), static_cast<int>(m_OptionText.size()), &extent);
            ReleaseDC(option, dc);
            RECT r{};
            GetWindowRect(option, &r);
            POINT at{r.left, r.top};
            ScreenToClient(m_Page, &at);
            // The button takes the text's width plus 16 pixels but does not shrink: a text of 80
            // pixels widens a button of 75 to 96, while a button of 120 stays as it is.
            MoveWindow(option, at.x, at.y, std::max<LONG>(extent.cx + 16, r.right - r.left), r.bottom - r.top,
                       TRUE);
            SetWindowTextA(option, m_OptionText.c_str());
            ShowWindow(option, SW_SHOW);
        }
    }
    if (m_Tabs)
        SetFocus(m_Tabs);
}

// Shows the status or guide text for the current tab, then rebuilds the ink entries and has them
// painted. On the status tab the plain text is set first, and ComposeStatusMessage may then
// replace it.
void Monitor::RefreshStatusText() {
    if (!m_Current || !m_Page)
        return;
    MonitoredPrinter& p = *m_Current;
    const MonitorModelRow* row = CurrentRow();
    UpdateWindowIcon();
    if (m_Tab == 0) {
        const std::string main = Res(static_cast<unsigned>(p.main.word[MAIN_TEXT])).substr(0, 512);
        std::string text = main;
        switch (p.main.word[MAIN_CODE]) {
        case 24:
        case 201: {
            char code[16];
            // Shows the low 16 bits in hexadecimal, padded with blanks to four places: 0x1a
            // becomes "[  1a]".
            std::snprintf(code, sizeof code, "[%4x]", static_cast<unsigned>(p.supportCode) & 0xFFFFu);
            text = main + code;
            break;
        }
        case 60:
            text = main + p.detail + (row && row->cartridgeText ? "\r\n" + Res(8371) : std::string());
            break;
        case 364: {
            std::string a;
            // The two bits are independent, so a value of 0x3000 puts both texts into the message.
            if (p.inkLowDetail & 0x1000)
                a += Res(8251);
            if (p.inkLowDetail & 0x2000)
                a += Res(8257);
            text = main + "\r\n" + a.substr(0, 512) + Res(8420);
            // Records which ink details the message on the screen covers.
            p.inkLowDetailShown = p.inkLowDetail;
            break;
        }
        default:
            break;
        }
        SetDlgItemTextA(m_Page, kCtlMessage, text.c_str());
        m_WrapPending = true;
        // The codes handled in the switch above are not among those that ComposeStatusMessage
        // knows, so for them it returns and the text just set stays. A code handled in both places
        // would lose the text made here.
        ComposeStatusMessage();
        // Cleared before the picture is invalidated, so the coming painting takes the picture of
        // the status block and not the model's default.
        p.blink = false;
        RepaintPicture(kCtlPicture);
    } else {
        RepaintPicture(kCtlGuidePicture);
        const int pages = std::clamp(p.guide.word[GUIDE_PAGES], 0, GUIDE_MAX_PAGES);
        const int n = std::clamp(p.guidePage, 0, GUIDE_MAX_PAGES - 1);
        std::string text = Res(static_cast<unsigned>(p.guide.word[GUIDE_TEXT + n])).substr(0, kMaxMessage);
        // The detail and the model name belong to the first guide page only; later pages show
        // their text unchanged.
        if (n == 0 && p.main.word[MAIN_CODE] == 61)
            text += p.detail;
        else if (n == 0 && p.main.word[MAIN_CODE] == 301)
            text = Format(text, p.request.model.size() > 6 ? p.request.model.substr(6) : std::string());
        SetDlgItemTextA(m_Page, kCtlGuideText, text.c_str());
        m_WrapPending = true;
        UpdateGuideButtons(pages);
    }
    // The entries must be rebuilt before the controls are invalidated, because painting reads the
    // list.
    DrawInkPicture();
    RepaintInkPictures();
}

// Needs a current printer and a page, which RefreshStatusText has checked. Of three pages, page 0
// has only the next button enabled, page 1 has both and page 2 only the previous one. With no
// pages or just one, both are disabled on page 0.
void Monitor::UpdateGuideButtons(int pages) {
    const MonitoredPrinter& p = *m_Current;
    HWND prev = GetDlgItem(m_Page, kCtlGuidePrev), next = GetDlgItem(m_Page, kCtlGuideNext);
    // A button that is about to be disabled hands the focus on first.
    if (GetFocus() == prev && prev)
        SetFocus(pages < 2 ? m_Tabs : next);
    if (p.guidePage == 0 && GetFocus() == prev && prev)
        SetFocus(next);
    EnableWindow(prev, p.guidePage != 0);
    if (p.guidePage >= pages - 1 && GetFocus() == next && next)
        SetFocus(m_Tabs);
    EnableWindow(next, p.guidePage < pages - 1);
}

void Monitor::GuidePageStep(int step) {
    if (!m_Current || m_Tab != 1)
        return;
    MonitoredPrinter& p = *m_Current;
    const int pages = std::clamp(p.guide.word[GUIDE_PAGES], 0, GUIDE_MAX_PAGES);
    // The inner max keeps the upper bound from becoming -1 when the guide has no pages, since
    // clamp needs a range that is not reversed.
    const int page = std::clamp(p.guidePage + step, 0, std::max(pages - 1, 0));
    // At either end the step changes nothing, and the text and pictures are not drawn again.
    if (page == p.guidePage)
        return;
    p.guidePage = page;
    RefreshStatusText();
}

// Builds the longer messages, which join the status text with warnings and notes. For a code that
// it does not handle, or whose condition is not met, it returns before touching the box, so the
// text from RefreshStatusText remains.
void Monitor::ComposeStatusMessage() {
    if (!m_Current || !m_Page || m_Tab != 0)
        return;
    const MonitoredPrinter& p = *m_Current;
    const MonitorModelRow* row = CurrentRow();
    const int32_t f = p.warnings;
    // Both 0 and the undetermined value count as having no warning to report.
    const bool known = f != 0 && f != kWarningsUndetermined;
    const bool cartridgeWord = row && row->cartridgeWord == 1;
    const bool inkState = row && row->inkState != 0;
    const std::string word = Res(cartridgeWord ? 8440 : 8442);
    const std::string main = Res(static_cast<unsigned>(p.main.word[MAIN_CODE] ? p.main.word[MAIN_TEXT] : 0))
                                 .substr(0, kMaxMessage);
    // A menu1220 of 1 picks the first note; 0 and the initial -1 both pick the second.
    auto menuNote = [&] { return main + "\r\n\r\n" + Res(p.menu1220 == 1 ? 8387 : 8388); };
    // Adds the extra paragraph only for known warnings. The format number matters only for models
    // that use the cartridge wording; the others get the same general text for each code. The
    // printer's cartridge warning is appended either way.
    auto withExtra = [&](unsigned formatId) {
        const std::string extra =
            known ? (cartridgeWord ? Format(Res(formatId), word) : Res(kStrExtra)) : std::string();
        return extra.empty() ? main + p.cartridgeWarning : main + "\r\n\r\n" + extra + p.cartridgeWarning;
    };
    std::string text;
    switch (p.main.word[MAIN_CODE]) {
    case 4:
    case 56:
        if (!inkState)
            return;
        text = menuNote();
        break;
    case 5:
        text = inkState ? menuNote() : withExtra(8436);
        break;
    case 350:
        // Unlike the other codes, this one drops the status text when no warning is known and
        // leaves just the cartridge warning, which may be empty.
        text =
            (known ? (cartridgeWord ? Format(Res(8437), word) : main) : std::string()) + p.cartridgeWarning;
        break;
    case 351:
        text = withExtra(8438);
        break;
    case 352:
        text = withExtra(8436);
        break;
    case 354:
    case 355:
    case 356: {
        // At least one of the bits 0x1000 and 0x2000 must be set for these codes to get the longer
        // text.
        if (!(f & 0x3000) || f == kWarningsUndetermined)
            return;
        const std::string extra = cartridgeWord ? Format(Res(8439), word) : Res(8385);
        const std::string third = Res(8386);
        // The closing text 8386 goes with the extra paragraph; when that string is empty, it is
        // left out too.
        text = extra.empty() ? main + p.secondWarning : main + "\r\n\r\n" + extra + p.secondWarning + third;
        break;
    }
    case 371:
    case 372:
        text = main + "\r\n\r\n" + Res(8441);
        break;
    default:
        return;
    }
    SetDlgItemTextA(m_Page, kCtlMessage, text.c_str());
    // The new text has not been checked for closing marks yet, so the next painting has to look at
    // it.
    m_WrapPending = true;
}

void Monitor::SetCancelButton(bool disabled) {
    if (!m_Page || m_Tab != 0)
        return;
    HWND button = GetDlgItem(m_Page, kCtlCancel);
    if (disabled) {
        // A confirmation that is still open would ask about a cancel that is no longer possible,
        // so it is closed before the button is disabled.
        CloseConfirm(true);
        // A disabled button must not keep the default-button frame that FocusTaken may have given
        // it.
        SendMessageA(button, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    }
    EnableWindow(button, !disabled);
}

} // namespace statora
