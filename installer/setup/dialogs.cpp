// The installer's modal dialogs, built from the templates, strings and bitmap of the caller's
// module: the port chooser, three notices about the driver already installed, and the dialog
// that polls the Plug-and-Play connect check once a second until the printer is there.
//
// The connect check runs inside the timer tick with the timer stopped, so a slow check never
// lets ticks pile up.
#include "picture.h"
#include "setwright.h"

#include "qp/gdi.h"
#include "qp/module.h"
#include "qp/resource.h"
#include "qp/ui.h"
#include "qp/window.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using namespace qp;

namespace setwright {
namespace {

// The port chooser.
constexpr int kPortTemplate = 1080;
// The template's control with this ID only marks the list's place: MakePortList destroys it and
// gives the list view the same ID.
constexpr int kPortPlaceholder = 1081;
constexpr int kPortBack = 1084;
constexpr int kPortNext = 1085;
constexpr int kPortCancel = 1086;
constexpr int kNameColumnWidth = 100;
constexpr std::size_t kPortText = 512;
// Kept apart from -1, which this dialog already returns for its Cancel button.
constexpr int kPortTemplateMissing = -100;
// The order here is the sort order in PortBefore, and the first entry is the row FillPortList
// preselects.
constexpr std::string_view kFirstPorts[] = {"LPT1:", "LPT2:", "LPT3:"};

// The three notices: template and the buttons that end them.
struct Notice {
    int templateId;
    std::array<int, 3> ends; // 0: unused
};
// IDCANCEL, which Esc and the close box send, is listed here alone, so the other two notices
// ignore both and wait for one of their buttons.
constexpr Notice kNewDriver{1180, {1182, IDCANCEL, 0}};
constexpr Notice kOlderDriver{1200, {1202, 1203, 0}};
constexpr Notice kPreinstalledDriver{1220, {1222, 1223, 0}};
// The same value DialogBoxIndirectParamA returns on failure, so a missing template and a dialog
// that could not be created look alike to the caller.
constexpr INT_PTR kNoDialog = -1;

// The connect dialog.
constexpr int kConnectTemplate = 1060;
constexpr int kConnectBack = 1061;
constexpr int kConnectSkip = 1062;
constexpr int kPictureControl = 1063;
constexpr int kHeadlineControl = 1065;
constexpr int kLateHintControl = 1067;
constexpr int kHintControl = 1068;
constexpr INT_PTR kEndBack = 103;
constexpr INT_PTR kEndSkip = 100;
constexpr INT_PTR kEndConnected = 101;
constexpr INT_PTR kEndConnectedRestart = 102;
constexpr INT_PTR kEndCancelled = 104;
constexpr UINT_PTR kPollTimer = 1;
constexpr UINT kPollMs = 1000;
// Counted in polls, not seconds: the timer stands still during a check, so 120 ticks take two
// minutes plus the time spent in the checks.
constexpr unsigned kHintTicks = 120;
// The check copies its text here without knowing the size. The longest outcome text has 45
// characters and a scanned port name is held to 50 bytes, so a longer outcome text must be
// measured against this buffer.
constexpr std::size_t kConnectPortBuffer = 100;
constexpr int kPictureBitmap = 12001;

// Texts of the owner-drawn and static controls: the second of each pair for model kind 4.
struct KindText {
    int control;
    UINT plain;
    UINT kind4;
};
constexpr KindText kHeadline{kHeadlineControl, 5000, 5001};
constexpr KindText kHint{kHintControl, 5005, 5006};
constexpr KindText kLateHint{kLateHintControl, 5080, 5081};
constexpr std::size_t kTextChars = 1024;
constexpr std::size_t kDeviceIdBuffer = 260;
constexpr int kModelKind4 = 4;

// Only one of these dialogs is open at a time.
HWND g_PortList = 0;
// Polls since the connect dialog opened; WM_INITDIALOG sets it back to 0, so a second dialog
// starts its hint delay afresh.
unsigned g_Ticks = 0;

// Lives on the stack of DLL_ShowConnectPrinterDlg. The dialog and its controls hold just a pointer
// to it, which stays valid because the modal call returns after the dialog is gone.
struct ConnectContext {
    HINSTANCE module;
    LPARAM value;
};

// The pointer belongs to the module's resources: it needs no freeing and is valid while the module
// stays loaded. Null when the template is not found.
const void* DialogTemplate(HINSTANCE module, int id) {
    const HRSRC found = FindResourceA(module, QP_MAKEINTRESOURCEA(id), QP_MAKEINTRESOURCEA(RT_DIALOG));
    return found ? LockResource(LoadResource(module, found)) : nullptr;
}

void CentreOnDesktop(HWND dialog) {
    RECT own{};
    GetWindowRect(dialog, &own);
    const int cx = own.right - own.left, cy = own.bottom - own.top;
    // Centres on the primary screen: a dialog 400 pixels wide on a 1024 pixel screen starts at x =
    // 312. The zero size is ignored because of SWP_NOSIZE.
    SetWindowPos(dialog, 0, (GetSystemMetrics(SM_CXSCREEN) - cx) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - cy) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

// Whether the model answers hardware-ID kind 4 (a second family of the maker's models).
bool IsModelKind4() {
    if (GetInstallerOsCode() == kOsNt4)
        return false;
    const std::string driver = Slot(kSlotDriverName), inf = Slot(kSlotInfPath);
    const std::string inst2 = Inst2Folder(driver.c_str());
    if (inst2.empty())
        return false;
    const Library utility((inst2 + "Setwright5.dll").c_str());
    using DeviceIdFn = int (*)(LPCSTR, LPCSTR, LPSTR, int);
    const auto deviceId = utility.proc<DeviceIdFn>("DLL_GetDeviceID");
    std::array<char, kDeviceIdBuffer> id{};
    // The result alone decides; the ID text is not used. If the library or its entry is missing,
    // the model counts as not kind 4 and gets the plain texts.
    return deviceId && deviceId(inf.c_str(), driver.c_str(), id.data(), kModelKind4) != 0;
}

std::string KindString(HINSTANCE module, const KindText& text, bool kind4) {
    // The zeroed buffer turns a missing string into an empty text; a string longer than 1023
    // characters is cut.
    std::array<char, kTextChars> buffer{};
    LoadStringA(module, kind4 ? text.kind4 : text.plain, buffer.data(), int(buffer.size()));
    return buffer.data();
}

// ---- Port chooser -------------------------------------------------------------------------

// LPT1: to LPT3: first, then the rest byte-wise.
bool PortBefore(const std::string& a, const std::string& b) {
    const auto rank = [](const std::string& name) {
        // A name outside the table gets the end position as its rank: "LPT2:" ranks 1, while
        // "COM1:" and "LPT10:" both rank 3 and are then compared byte by byte.
        const auto it = std::find(std::begin(kFirstPorts), std::end(kFirstPorts), name);
        return static_cast<std::size_t>(it - std::begin(kFirstPorts));
    };
    const std::size_t ra = rank(a), rb = rank(b);
    if (ra != rb)
        return ra < rb;
    // Comparing as unsigned char puts bytes from 0x80 up after the ASCII characters, whether or
    // not plain char is signed.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

struct PortRow {
    std::string name;
    std::string description;
};

std::vector<PortRow> UsedPorts() {
    std::vector<PortRow> rows;
    // EndUsedPortSelect is paired with a successful start, so a failed one returns here without it
    // and the chooser opens with an empty list.
    if (!InzUsedPortSelect())
        return rows;
    std::array<char, kPortText> name{}, description{};
    while (NextUsedPortSelect(name.data(), description.data(), WORD(kPortText))) {
        // A port reported more than once keeps its first description. The comparison is exact, so
        // names that differ in case stay separate rows.
        if (std::none_of(rows.begin(), rows.end(), [&](const PortRow& r) { return r.name == name.data(); }))
            rows.push_back({name.data(), description.data()});
    }
    EndUsedPortSelect();
    std::stable_sort(rows.begin(), rows.end(),
                     [](const PortRow& a, const PortRow& b) { return PortBefore(a.name, b.name); });
    return rows;
}

void InsertColumn(HWND list, int index, int width) {
    LVCOLUMNA column{};
    column.mask = LVCF_WIDTH | LVCF_SUBITEM;
    column.cx = width;
    column.iSubItem = index;
    SendMessageA(list, LVM_INSERTCOLUMNA, WPARAM(index), reinterpret_cast<LPARAM>(&column));
}

HWND MakePortList(HWND dialog) {
    const HWND placeholder = GetDlgItem(dialog, kPortPlaceholder);
    RECT area{};
    GetWindowRect(placeholder, &area);
    // GetWindowRect gives screen coordinates, while a child window is placed in the dialog's
    // client coordinates, so both corners are converted before use.
    POINT topLeft{area.left, area.top}, bottomRight{area.right, area.bottom};
    ScreenToClient(dialog, &topLeft);
    ScreenToClient(dialog, &bottomRight);
    // Removed before the list is created, as both carry the same control ID and GetDlgItem could
    // otherwise find the wrong one.
    DestroyWindow(placeholder);
    const int width = bottomRight.x - topLeft.x;
    const HWND list = CreateWindowExA(WS_EX_CLIENTEDGE, "SysListView32", "",
                                      WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | LVS_REPORT |
                                          LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOCOLUMNHEADER,
                                      topLeft.x, topLeft.y, width, bottomRight.y - topLeft.y, dialog,
                                      reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(kPortPlaceholder)),
                                      nullptr, nullptr);
    SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    InsertColumn(list, 0, kNameColumnWidth);
    // The second column takes what the first, the borders and a vertical scroll bar leave, so no
    // horizontal scroll bar is needed. With a width of 360, a border of 1 and a scroll bar of 17
    // that is 360 - 100 - 4 - 17 = 239.
    InsertColumn(list, 1,
                 width - kNameColumnWidth - 4 * GetSystemMetrics(SM_CXBORDER) -
                     GetSystemMetrics(SM_CXVSCROLL));
    return list;
}

void FillPortList(HWND list) {
    const std::vector<PortRow> rows = UsedPorts();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Copies, because the item structure wants a writable pointer; the list view keeps its own
        // text, so they may go at the end of the pass.
        std::string name = rows[i].name, description = rows[i].description;
        LVITEMA item{};
        item.mask = LVIF_TEXT;
        item.iItem = int(i);
        item.pszText = name.data();
        // The second column's text can be set only once the row exists, and it goes to the index
        // the list view returned.
        const int at = int(SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
        item.iItem = at;
        item.iSubItem = 1;
        item.pszText = description.data();
        SendMessageA(list, LVM_SETITEMTEXTA, WPARAM(at), reinterpret_cast<LPARAM>(&item));
        // Without an "LPT1:" row nothing is preselected, and SelectedPort returns an empty name
        // until the user picks a row.
        if (rows[i].name == kFirstPorts[0]) {
            LVITEMA state{};
            // stateMask tells the list view which state bits to change; both are set here, so they
            // carry the same flags.
            state.stateMask = state.state = LVIS_SELECTED | LVIS_FOCUSED;
            SendMessageA(list, LVM_SETITEMSTATE, WPARAM(at), reinterpret_cast<LPARAM>(&state));
            SetFocus(list);
        }
    }
}

std::string SelectedPort(HWND list) {
    // Starting at -1 makes the search include row 0; the answer is -1 when no row is selected.
    const int row = int(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
    if (row < 0)
        return {};
    // As large as the buffer UsedPorts reads names into, so a listed name comes back whole.
    std::array<char, kPortText> name{};
    LVITEMA item{};
    item.iSubItem = 0;
    item.pszText = name.data();
    item.cchTextMax = int(name.size());
    SendMessageA(list, LVM_GETITEMTEXTA, WPARAM(row), reinterpret_cast<LPARAM>(&item));
    return name.data();
}

INT_PTR PortDialogProc(HWND dialog, UINT msg, WPARAM w, LPARAM) {
    if (msg == WM_INITDIALOG) {
        g_PortList = MakePortList(dialog);
        FillPortList(g_PortList);
        CentreOnDesktop(dialog);
        // FALSE leaves the focus where FillPortList put it; TRUE would let Windows move it to the
        // dialog's default control.
        return FALSE;
    }
    if (msg != WM_COMMAND)
        return FALSE;
    switch (QP_LOWORD(w)) {
    case kPortNext:
        // A port name too long for its slot leaves no port chosen, never the one chosen before.
        if (!SetSlot(kSlotPort, SelectedPort(g_PortList)))
            SetSlot(kSlotPort, "");
        // Next returns 1 even with no row selected, in which case the port slot is empty; the
        // caller has to look at the slot as well as the result.
        EndDialog(dialog, 1);
        return TRUE;
    case kPortBack:
        EndDialog(dialog, 0);
        return TRUE;
    case kPortCancel:
        EndDialog(dialog, -1);
        return TRUE;
    default:
        return FALSE;
    }
}

// ---- Notices ------------------------------------------------------------------------------

const Notice* g_Notice = nullptr;

INT_PTR NoticeDialogProc(HWND dialog, UINT msg, WPARAM w, LPARAM) {
    if (msg == WM_INITDIALOG) {
        CentreOnDesktop(dialog);
        return TRUE;
    }
    if (msg != WM_COMMAND || !g_Notice)
        return FALSE;
    const int id = QP_LOWORD(w);
    // ID 0 is turned away first because it would match the unused 0 entries in ends.
    if (id == 0 || std::find(g_Notice->ends.begin(), g_Notice->ends.end(), id) == g_Notice->ends.end())
        return FALSE;
    // The new-driver notice ends with its button also when it is closed.
    EndDialog(dialog, id == IDCANCEL ? g_Notice->ends[0] : id);
    return TRUE;
}

INT_PTR ShowNotice(HWND owner, HINSTANCE module, const Notice& notice) {
    const void* block = DialogTemplate(module, notice.templateId);
    if (!block)
        return kNoDialog;
    // Set before the dialog opens, since NoticeDialogProc learns from it which buttons end this
    // notice. The result is the ID of the button, for example 1202 or 1203 for the older-driver
    // notice.
    g_Notice = &notice;
    const INT_PTR result = DialogBoxIndirectParamA(module, block, owner, NoticeDialogProc, 0);
    g_Notice = nullptr;
    return result;
}

// ---- Connect dialog -----------------------------------------------------------------------

const ConnectContext* ContextOf(HWND dialog) {
    // Null until WM_INITDIALOG has stored the pointer, so code that can run earlier has to test
    // it.
    return reinterpret_cast<const ConnectContext*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
}

void BringToForeground(HWND window) {
    if (!IsWindow(window))
        return;
    // Windows NT 4 has no foreground lock time-out, so the plain call is enough there.
    if (GetInstallerOsCode() == kOsNt4) {
        SetForegroundWindow(window);
        return;
    }
    if (GetActiveWindow() != window) {
        // Windows lets a window forward only from the foreground's thread, or with the lock
        // time-out at 0: take the foreground thread's input and lift the lock for the one call.
        const DWORD own = GetWindowThreadProcessId(window, nullptr);
        // The thread is 0 when there is no foreground window, and a thread cannot be attached to
        // itself; both cases skip the attachment.
        const DWORD front = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
        const bool attached = front != 0 && front != own && AttachThreadInput(own, front, TRUE);
        DWORD lockTimeout = 0;
        const bool saved = SystemParametersInfoA(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &lockTimeout, 0);
        // The lock is lifted only if its old value was read, since otherwise there would be
        // nothing to restore. It is a setting of the whole user session, not of this process.
        if (saved)
            SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, SPIF_SENDCHANGE);
        SetForegroundWindow(window);
        // For this setting the value itself travels in the pointer argument, not an address, hence
        // the cast.
        if (saved)
            SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0,
                                  reinterpret_cast<LPVOID>(static_cast<std::uintptr_t>(lockTimeout)),
                                  SPIF_SENDCHANGE);
        // The input queues are parted again, since threads left attached would go on sharing focus
        // and key state.
        if (attached)
            AttachThreadInput(own, front, FALSE);
        SetActiveWindow(window);
    } else if (!(GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_TOPMOST)) {
        // Going topmost and back lifts an already active window above the others without leaving
        // it topmost. A window that was topmost to begin with is left out, as the second call
        // would take that style away.
        SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
}

// The palette selected into the DC while the picture is drawn; the one before comes back.
class SelectedPalette {
public:
    // Takes ownership of the palette. With a null palette, as for pictures of more than 8 bits per
    // pixel, the object does nothing.
    SelectedPalette(HDC dc, HPALETTE palette) : m_Dc(dc), m_Palette(palette) {
        if (m_Palette) {
            m_Old = SelectPalette(m_Dc, m_Palette, FALSE);
            RealizePalette(m_Dc);
        }
    }
    ~SelectedPalette() {
        if (!m_Palette)
            return;
        // The old palette goes back first, because a GDI object should not be deleted while it is
        // selected into a DC.
        SelectPalette(m_Dc, m_Old, FALSE);
        DeleteObject(m_Palette);
    }
    // A copy would delete the same palette a second time.
    SelectedPalette(const SelectedPalette&) = delete;
    SelectedPalette& operator=(const SelectedPalette&) = delete;

private:
    HDC m_Dc;
    HPALETTE m_Palette;
    HPALETTE m_Old = nullptr;
};

void PaintPicture(HWND control, HDC dc, HINSTANCE module) {
    const HRSRC found =
        FindResourceA(module, QP_MAKEINTRESOURCEA(kPictureBitmap), QP_MAKEINTRESOURCEA(RT_BITMAP));
    const auto* info =
        found ? static_cast<const BITMAPINFO*>(LockResource(LoadResource(module, found))) : nullptr;
    if (!info)
        return;
    // In a bitmap resource the header, the colour table and the pixels follow one another: a
    // 40-byte header with 256 colours puts the pixels at 40 + 256 * 4 = 1064.
    const BITMAPINFOHEADER& header = info->bmiHeader;
    const auto* bits =
        reinterpret_cast<const BYTE*>(info) + header.biSize + gdi::DibColourCount(header) * sizeof(RGBQUAD);
    RECT client{};
    GetClientRect(control, &client);
    // A negative height marks a bitmap stored from the top row down; the size to draw is its
    // absolute value.
    const int cx = header.biWidth, cy = std::abs(header.biHeight);
    // Has to be a named object that lives until the function returns, so the palette is still
    // selected while StretchDIBits draws. The picture is centred across the control and starts at
    // its top edge; one wider than the control loses the same amount on both sides.
    const SelectedPalette palette(dc, PicturePalette(*info, SizeofResource(module, found)));
    StretchDIBits(dc, (client.right - cx) / 2, 0, cx, cy, 0, 0, cx, cy, bits, info, DIB_RGB_COLORS, SRCCOPY);
}

void PaintText(HWND control, HDC dc, const std::string& text) {
    LOGFONTA bold{};
    // Takes the stock dialog font's face and size, so that only the weight differs from the other
    // controls.
    GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof bold, &bold);
    bold.lfWeight = FW_BOLD;
    const HFONT font = CreateFontIndirectA(&bold);
    const HGDIOBJ old = SelectObject(dc, font);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkMode(dc, TRANSPARENT);
    RECT client{};
    GetClientRect(control, &client);
    DrawTextA(dc, text.c_str(), -1, &client, DT_LEFT | DT_WORDBREAK);
    // The font is selected out of the DC before it is deleted.
    SelectObject(dc, old);
    DeleteObject(font);
}

// The owner-drawn controls paint themselves: the dialog's window words hold the module.
LRESULT OwnerDrawnProc(HWND control, UINT msg, WPARAM w, LPARAM l) {
    // This procedure replaces the control's own and does not keep it, so other messages get the
    // default window handling, not that of the control's class.
    if (msg != WM_PAINT)
        return DefWindowProcA(control, msg, w, l);
    const HWND dialog = GetParent(control);
    const ConnectContext* context = ContextOf(dialog);
    PAINTSTRUCT ps{};
    // BeginPaint and EndPaint run even without a context: they validate the area, and without them
    // Windows would send WM_PAINT again and again.
    const HDC dc = BeginPaint(control, &ps);
    RECT client{};
    GetClientRect(control, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    if (context) {
        // The control's own user data holds the kind flag, the dialog's holds the context;
        // WM_INITDIALOG fills both.
        const bool kind4 = GetWindowLongPtrA(control, GWLP_USERDATA) != 0;
        switch (GetDlgCtrlID(control)) {
        case kPictureControl:
            PaintPicture(control, dc, context->module);
            break;
        case kHeadlineControl:
            PaintText(control, dc, KindString(context->module, kHeadline, kind4));
            break;
        case kHintControl:
            PaintText(control, dc, KindString(context->module, kHint, kind4));
            break;
        default:
            break;
        }
    }
    EndPaint(control, &ps);
    return 0;
}

void PollOnce(HWND dialog) {
    // Stops at the largest value instead of wrapping to 0.
    if (g_Ticks < std::numeric_limits<unsigned>::max())
        ++g_Ticks;
    if (g_Ticks >= kHintTicks)
        ShowWindow(GetDlgItem(dialog, kHintControl), SW_SHOW);
    const std::string driver = Slot(kSlotDriverName), inf = Slot(kSlotInfPath),
                      setupIni = Slot(kSlotSetupIni);
    // Each timer run gives one poll: the timer is started again at the end, and only if the dialog
    // goes on, so the full second counts from the end of the check.
    KillTimer(dialog, kPollTimer);
    std::array<char, kConnectPortBuffer> port{};
    // The check can wait on Plug and Play for minutes: the wait cursor says so.
    SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    const int result =
        MvsCheckConnectHxPrinterEx(driver.c_str(), inf.c_str(), setupIni.c_str(), port.data(), dialog, 0, 0);
    SetCursor(LoadCursorA(nullptr, IDC_ARROW));
    struct End {
        int result;
        INT_PTR end;
        bool storesPort;
    };
    // "Not connected" has no entry here and falls through to the next poll.
    constexpr End kEnds[] = {{kConnected, kEndConnected, true},
                             {kConnectedRestart, kEndConnectedRestart, true},
                             {kConnectCancelled, kEndCancelled, false}};
    for (const End& e : kEnds) {
        if (e.result != result)
            continue;
        // Stored before the dialog ends, so the slot is filled when the caller gets the result. It
        // holds either a port such as "LPT1:" or an outcome text such as "The printer installed by
        // USBPRINT PnP"; cancelling leaves the slot as it was.
        if (e.storesPort)
            SetSlot(kSlotPort, port.data());
        EndDialog(dialog, e.end);
        return;
    }
    SetTimer(dialog, kPollTimer, kPollMs, nullptr);
}

INT_PTR ConnectDialogProc(HWND dialog, UINT msg, WPARAM w, LPARAM l) {
    switch (msg) {
    case WM_INITDIALOG: {
        // Done first, because the controls reach the module through this pointer when they paint.
        SetWindowLongPtrA(dialog, GWLP_USERDATA, l);
        CentreOnDesktop(dialog);
        BringToForeground(dialog);
        SetFocus(dialog);
        // Asked once, since the answer means loading the utility library; the controls keep it for
        // their later repaints.
        const bool kind4 = IsModelKind4();
        const auto* context = reinterpret_cast<const ConnectContext*>(l);
        for (const int id : {kPictureControl, kHeadlineControl, kHintControl}) {
            const HWND control = GetDlgItem(dialog, id);
            // The flag is stored before the procedure is swapped, so the first paint by
            // OwnerDrawnProc already picks the right text.
            SetWindowLongPtrA(control, GWLP_USERDATA, kind4 ? 1 : 0);
            SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&OwnerDrawnProc));
        }
        // Hidden until PollOnce has counted kHintTicks polls.
        ShowWindow(GetDlgItem(dialog, kHintControl), SW_HIDE);
        SetDlgItemTextA(dialog, kLateHintControl, KindString(context->module, kLateHint, kind4).c_str());
        SetTimer(dialog, kPollTimer, kPollMs, nullptr);
        g_Ticks = 0;
        // FALSE keeps the focus set above.
        return FALSE;
    }
    case WM_TIMER:
        if (w == kPollTimer)
            PollOnce(dialog);
        return TRUE;
    case WM_COMMAND:
        if (QP_LOWORD(w) == kConnectBack || QP_LOWORD(w) == kConnectSkip) {
            // Stopped before the dialog ends, so no further check starts while it closes.
            KillTimer(dialog, kPollTimer);
            EndDialog(dialog, QP_LOWORD(w) == kConnectBack ? kEndBack : kEndSkip);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

} // namespace

HPALETTE PicturePalette(const BITMAPINFO& info, DWORD size) {
    constexpr WORD kIndexedBits = 8;
    const BITMAPINFOHEADER& header = info.bmiHeader;
    // Pictures of more than 8 bits per pixel carry their colours in the pixels and need no
    // palette.
    if (header.biBitCount > kIndexedBits)
        return nullptr;
    // The bit depth caps the count the header claims: a 4-bit picture gets at most 16 entries,
    // even if its header says 200.
    const DWORD colours = std::min(gdi::DibColourCount(header), DWORD{1} << header.biBitCount);
    // The first test keeps the unsigned subtraction from wrapping, and dividing avoids an overflow
    // in a product. For 256 colours after a 40-byte header 1064 bytes are enough, while 1063 hold
    // just 255 whole entries and give no palette.
    if (size < header.biSize || (size - header.biSize) / sizeof(RGBQUAD) < colours)
        return nullptr;
    // LOGPALETTE declares a single entry, so the room for the rest is added by hand: 4 + 256 * 4 =
    // 1028 bytes for 256 colours.
    std::vector<BYTE> block(offsetof(LOGPALETTE, palPalEntry) + colours * sizeof(PALETTEENTRY));
    auto* palette = reinterpret_cast<LOGPALETTE*>(block.data());
    palette->palVersion = kLogPaletteVersion;
    palette->palNumEntries = static_cast<WORD>(colours);
    const auto* table =
        reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(&info) + header.biSize);
    PALETTEENTRY* entries = palette->palPalEntry;
    // Copied field by field because the two structures order their colours differently: RGBQUAD
    // starts with blue, PALETTEENTRY with red.
    for (DWORD i = 0; i < colours; ++i)
        entries[i] = {table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 0};
    // The caller owns the palette and has to delete it; PaintPicture leaves that to
    // SelectedPalette.
    return CreatePalette(palette);
}

} // namespace setwright

using namespace setwright;

// Returns 1 for Next, 0 for Back, -1 for Cancel or a dialog that could not be created, and -100
// without a template. The chosen port is handed over in the port slot.
INT_PTR DLL_ShowPortDlg(HWND owner, HINSTANCE module) {
    const void* block = DialogTemplate(module, kPortTemplate);
    if (!block)
        return kPortTemplateMissing;
    const INT_PTR result = DialogBoxIndirectParamA(module, block, owner, PortDialogProc, 0);
    g_PortList = 0;
    return result;
}

INT_PTR DLL_ShowNewDriverInstalledDlg(HWND owner, HINSTANCE module) {
    return ShowNotice(owner, module, kNewDriver);
}

INT_PTR DLL_ShowOlderDriverInstaledDlg(HWND owner, HINSTANCE module) {
    return ShowNotice(owner, module, kOlderDriver);
}

INT_PTR DLL_ShowPreInstallDrvInstalled(HWND owner, HINSTANCE module) {
    return ShowNotice(owner, module, kPreinstalledDriver);
}

// The driver name, INF path and setup INI slots must be filled beforehand, as each poll reads
// them. Returns 100 for Skip, 101 when connected, 102 when connected with a restart due, 103 for
// Back, 104 when the driver update was cancelled, and -1 when no dialog could be shown.
INT_PTR DLL_ShowConnectPrinterDlg(HWND owner, HINSTANCE module, LPARAM value) {
    const void* block = DialogTemplate(module, kConnectTemplate);
    if (!block)
        return kNoDialog;
    const ConnectContext context{module, value};
    return DialogBoxIndirectParamA(module, block, owner, ConnectDialogProc,
                                   reinterpret_cast<LPARAM>(&context));
}
