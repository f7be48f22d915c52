// The dialog manager: creation from templates (absolute geometry in dialog units, each edge
// mapped on its own as MapDialogRect does), the dialog procedure protocol, modal loops,
// keyboard navigation (IsDialogMessage) and the calls by control id.
#include "qp/com.h"
#include "ui_internal.h"

#include "qp/error.h"
#include "qp/resource.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qp::ui::detail {
namespace {

using wnd::Kind;
using wnd::StateLock;
using wnd::Window;

std::atomic<std::uint64_t> g_Serial{0};

// Gives the pixel size of the dialog font's average character, on which all template geometry
// rests. QP_UI_BASEUNITS, such as "6x13", fixes it, so that the layout does not depend on font
// metrics; a value that does not parse or is not positive is ignored.
SIZE BaseUnits(int pointSize) {
    if (const char* pin = std::getenv("QP_UI_BASEUNITS")) {
        int x = 0, y = 0;
        if (std::sscanf(pin, "%dx%d", &x, &y) == 2 && x > 0 && y > 0)
            return {x, y};
    }
    LOGFONTA lf{};
    // A negative height asks for character height rather than cell height. At 96 dpi, 8 points
    // give MulDiv(8, 96, 72) = 11, so -11.
    lf.lfHeight = -MulDiv(pointSize, 96, 72);
    TEXTMETRICA tm = HeadlessMetrics(lf);
    // The Windows formula: the average width of "A..Za..z" over 26, rounded up by halves.
    int bx = (52 * tm.tmAveCharWidth / 26 + 1) / 2;
    return {bx, tm.tmHeight};
}

// The right edge comes from x + cx, not from a scaled width. With a base width of 6, x = 1 and cx
// = 1 give edges 2 and 3, one pixel wide, where scaling cx alone would give 2. Controls that touch
// in dialog units therefore touch in pixels.
RECT MapRect(int x, int y, int cx, int cy, SIZE base) {
    return {MulDiv(x, base.cx, 4), MulDiv(y, base.cy, 8), MulDiv(x + cx, base.cx, 4),
            MulDiv(y + cy, base.cy, 8)};
}

// Looks only at the control's own styles; whether its parent is hidden or disabled is not asked.
bool IsTabStop(HWND h) {
    StateLock lock(wnd::StateMutex());
    Window* w = wnd::Find(h);
    return w && (w->style & WS_TABSTOP) && (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED);
}

void FocusControl(HWND ctl) {
    SetFocus(ctl);
    // An edit reached by the keyboard gets its text selected.
    bool edit = false;
    {
        StateLock lock(wnd::StateMutex());
        if (Window* w = wnd::Find(ctl))
            edit = w->kind == Kind::Edit;
    }
    // The kind was read under the lock, but the message is sent after its release, because sending
    // runs window procedures.
    if (edit)
        SendMessageA(ctl, EM_SETSEL, 0, -1);
}

} // namespace

// The counter is raised before it is returned, so the first serial is 1, and the atomic keeps
// serials distinct across threads.
std::uint64_t NextDialogSerial() {
    return ++g_Serial;
}

bool LoadDialogTemplate(HMODULE module, UINT templateId, DlgTemplate& out) {
    HRSRC r = FindResourceA(module, MAKEINTRESOURCEA(templateId), MAKEINTRESOURCEA(RT_DIALOG));
    if (!r)
        return false;
    return DecodeDialog(LockResource(LoadResource(module, r)), SizeofResource(module, r), out);
}

// Builds in a fixed order: window, dialog state, menu, font, controls, WM_INITDIALOG, focus, show.
// The procedure can therefore reach every control during WM_INITDIALOG. Returns 0 if a window
// cannot be made or if the procedure destroys the dialog while it initialises.
HWND CreateFromTemplate(HMODULE module, UINT templateId, const DlgTemplate& t, HWND owner, DLGPROC proc,
                        LPARAM param, bool modal) {
    SIZE base = BaseUnits(t.pointSize);
    RECT client = MapRect(t.x, t.y, t.cx, t.cy, base);
    // The dialog stays hidden while it is built; the template's own WS_VISIBLE is looked at again
    // at the end.
    DWORD style = (t.style & ~WS_VISIBLE);
    const bool child = (style & WS_CHILD) != 0;
    std::string cls = t.className.empty() ? "#32770" : t.className;

    // The window rectangle around the mapped client area.
    Window probe;
    // The probe is never a real window: it only carries the styles from which NonClient works out
    // the frame. DS_MODALFRAME adds an extended style, so it must be in place before the
    // measuring.
    probe.style = style;
    probe.exStyle = t.exStyle | ((style & DS_MODALFRAME) ? WS_EX_DLGMODALFRAME : 0);
    SIZE nc = wnd::NonClient(probe);
    int w = client.right - client.left + nc.cx, h = client.bottom - client.top + nc.cy;
    int x = client.left, y = client.top;
    // A child's position is already relative to its parent's client area. Any other dialog is
    // placed in screen coordinates, so the owner's client origin is added.
    if (!child) {
        RECT ownerRect{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        if (owner) {
            GetWindowRect(owner, &ownerRect);
            POINT o{0, 0};
            ClientToScreen(owner, &o);
            x += o.x;
            y += o.y;
        }
        if (style & DS_CENTER) {
            // Centring replaces the template position. An owner from 100 to 500 and a dialog 200
            // wide give 100 + (400 - 200) / 2 = 200. Without an owner the screen is used.
            x = ownerRect.left + ((ownerRect.right - ownerRect.left) - w) / 2;
            y = ownerRect.top + ((ownerRect.bottom - ownerRect.top) - h) / 2;
        }
    }
    HWND dlg = CreateWindowExA(probe.exStyle, cls.c_str(), wnd::FromUtf8(t.caption).c_str(), style, x, y, w,
                               h, owner, nullptr, module, nullptr);
    if (!dlg)
        return 0;
    {
        StateLock lock(wnd::StateMutex());
        Window& d = wnd::Get(dlg);
        if (!d.dlg)
            d.dlg = std::make_unique<wnd::DialogState>();
        // The procedure is stored only after CreateWindowExA has returned, so messages sent during
        // creation do not reach it.
        d.dlg->proc = proc;
        d.dlg->initParam = param;
        d.dlg->templateId = templateId;
        d.dlg->module = module;
        d.dlg->modal = modal;
        d.dlg->baseX = base.cx;
        d.dlg->baseY = base.cy;
        d.dlg->serial = NextDialogSerial();
        // With several default push buttons in the template, the last one wins.
        for (const auto& c : t.controls)
            if ((c.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && c.className == "Button")
                d.dlg->defId = c.id;
    }
    if (t.menuId)
        SetMenu(dlg, LoadMenuA(module, MAKEINTRESOURCEA(t.menuId)));
    LOGFONTA lf{};
    lf.lfHeight = -MulDiv(t.pointSize, 96, 72);
    lf.lfWeight = t.weight;
    lf.lfItalic = t.italic ? 1 : 0;
    // The copy stops one byte short of the field, and the structure was zeroed, so a long face
    // name is cut but still terminated.
    std::strncpy(lf.lfFaceName, t.face.c_str(), sizeof lf.lfFaceName - 1);
    HFONT font = CreateFontIndirectA(&lf);
    SendMessageA(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    for (const auto& c : t.controls) {
        RECT r = MapRect(c.x, c.y, c.cx, c.cy, base);
        // Only the height is overridden for a combo box: with a base height of 13 the window is 21
        // pixels high, whatever the template says.
        int cy = r.bottom - r.top;
        // A combo box's template height is its dropped height; the window is one edit line.
        if (c.className == "ComboBox")
            cy = base.cy + 8;
        // A component is made by its class id (className holds it) in the hosted-control slot.
        const bool component = c.kind == "component";
        // The hosting class must exist before the window is created. The component's class id goes
        // along as the creation parameter, a pointer into the template that is good only while the
        // template lives.
        if (component)
            EnsureHostedControlClass();
        const std::string cls2 = component ? std::string(kHostedControlClass) : c.className;
        HWND ctl = CreateWindowExA(c.exStyle, cls2.c_str(), wnd::FromUtf8(c.text).c_str(), c.style, r.left,
                                   r.top, r.right - r.left, cy, dlg,
                                   reinterpret_cast<HMENU>(static_cast<std::intptr_t>(c.id)), module,
                                   component ? const_cast<char*>(c.className.c_str()) : nullptr);
        if (!ctl) {
            // An unregistered class fails the whole creation.
            DestroyWindow(dlg);
            // The error is set after DestroyWindow, so that nothing done during the teardown can
            // replace it.
            SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
            return 0;
        }
        SendMessageA(ctl, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
        if (c.resId && c.className == "Static") {
            if ((c.style & SS_TYPEMASK) == SS_ICON)
                SendMessageA(ctl, STM_SETICON,
                             reinterpret_cast<WPARAM>(LoadIconA(module, MAKEINTRESOURCEA(c.resId))), 0);
            if ((c.style & SS_TYPEMASK) == SS_BITMAP)
                SendMessageA(ctl, STM_SETIMAGE, IMAGE_BITMAP,
                             reinterpret_cast<LPARAM>(LoadBitmapA(module, MAKEINTRESOURCEA(c.resId))));
        }
    }
    // Found before WM_INITDIALOG because that message carries it in wParam. It is 0 when no
    // control is a tab stop.
    HWND first = GetNextDlgTabItem(dlg, 0, FALSE);
    LRESULT init = SendMessageA(dlg, WM_INITDIALOG, first, param);
    if (!IsWindow(dlg))
        return 0;
    // A nonzero answer asks for the default focus; zero means that the procedure has placed the
    // focus itself. The control is checked again because the procedure may have destroyed it.
    if (init && first && IsWindow(first))
        FocusControl(first);
    bool ended = false;
    {
        StateLock lock(wnd::StateMutex());
        ended = wnd::Get(dlg).dlg->ended;
    }
    // Tests the template's style, since the local copy lost WS_VISIBLE above. A dialog that was
    // ended during WM_INITDIALOG is not shown.
    if ((t.style & WS_VISIBLE) && !ended)
        ShowWindow(dlg, SW_SHOW);
    return dlg;
}

void RunIdleScripts(HWND) {}

// Pumps messages until `done` holds. Idle work comes only when the queue is empty: bring the
// display up to date, run the dialog's script once, then wait for a message or a timer. The
// caption is read at the start, so scripts and failure reports use the one the dialog opened with.
void ModalLoop(HWND dlg, const std::function<bool()>& done) {
    bool scripted = false;
    UINT templateId = 0;
    std::string caption;
    {
        StateLock lock(wnd::StateMutex());
        if (Window* w = wnd::Find(dlg)) {
            templateId = w->dlg ? w->dlg->templateId : 0;
            caption = w->text;
        }
    }
    wnd::Queue& q = wnd::MyQueue();
    while (!done()) {
        MSG m;
        // The window filter is 0, so messages for the thread's other windows are served as well;
        // IsDialogMessageA turns those down and they are dispatched normally.
        if (PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(m.wParam)); // the outer loop sees it
                break;
            }
            if (!IsDialogMessageA(dlg, &m))
                DispatchMessageA(&m);
            continue;
        }
        SyncDirty();
        if (!scripted) {
            // The script for this dialog runs at the first idle of its loop.
            scripted = true;
            // After a script the loop starts over, so that `done` is asked again and the messages
            // the script posted are handled before any waiting.
            if (RunDialogScript(dlg, templateId, caption))
                continue;
            // With no backend there is no user to answer, so strict mode records the failure and
            // cancels the dialog instead of waiting forever.
            if (!ActiveBackend() && Strict()) {
                RecordFailure("unscripted dialog " + std::to_string(templateId) + " \"" + caption + "\"");
                EndDialog(dlg, IDCANCEL);
                continue;
            }
        }
        // The idle work may have ended the dialog; without this test the loop could go to sleep
        // with nothing left to wake it.
        if (done())
            break;
        DWORD wait = wnd::NextTimerWait(q);
        // INFINITE means that no timer is pending. While one is, the loop goes on, because its
        // handler may still close the dialog.
        if (wait == INFINITE && !ActiveBackend() && Strict()) {
            // Headless, nothing can end this loop any more: a script left its dialog open.
            RecordFailure("dialog " + std::to_string(templateId) + " \"" + caption +
                          "\" still open after its script");
            EndDialog(dlg, IDCANCEL);
            continue;
        }
        wnd::WaitForWork(q, wait);
    }
}

INT_PTR RunModal(HMODULE module, UINT templateId, const DlgTemplate& t, HWND owner, DLGPROC proc,
                 LPARAM param) {
    // A call from another thread is handed to the UI thread. The lambda writes to this frame by
    // reference, so RunOnUi must not return before the dialog has finished. If no UI thread is
    // known yet, the calling thread becomes it.
    if (!IsUiThread() && UiThreadId()) {
        INT_PTR r = -1;
        RunOnUi([&] { r = RunModal(module, templateId, t, owner, proc, param); });
        return r;
    }
    NoteUiThread();
    if (!owner)
        owner = GetActiveWindow();
    // The owner is the top-level window of whatever was given.
    while (owner && (GetWindowLongA(owner, GWL_STYLE) & WS_CHILD))
        owner = GetParent(owner);
    // Remembered so that an owner already disabled, by an outer modal dialog for example, is not
    // enabled when this one closes.
    bool ownerWasEnabled = owner && IsWindowEnabled(owner);
    DlgTemplate tm = t;
    tm.style &= ~WS_VISIBLE;
    HWND dlg = CreateFromTemplate(module, templateId, tm, owner, proc, param, true);
    if (!dlg)
        return -1;
    // Done only once the dialog exists, so a failed creation cannot leave the owner disabled.
    if (ownerWasEnabled)
        EnableWindow(owner, FALSE);
    auto ended = [dlg] {
        StateLock lock(wnd::StateMutex());
        Window* w = wnd::Find(dlg);
        // A dialog destroyed without EndDialog also counts as ended; otherwise the loop would wait
        // for a window that is gone.
        return !w || w->dlg->ended;
    };
    if (!ended())
        ShowWindow(dlg, SW_SHOW);
    ModalLoop(dlg, ended);
    // Stays -1 if the dialog was destroyed before its result could be read.
    INT_PTR result = -1;
    {
        StateLock lock(wnd::StateMutex());
        if (Window* w = wnd::Find(dlg))
            result = w->dlg->result;
    }
    // The owner is enabled before the dialog is destroyed; a disabled window cannot take the
    // activation, which would then pass to some other window.
    if (ownerWasEnabled)
        EnableWindow(owner, TRUE);
    DestroyWindow(dlg);
    if (owner && IsWindow(owner))
        SetForegroundWindow(owner);
    return result;
}

// Offers each message to the dialog procedure first and falls back to DefDlgProcA when it returns
// 0. The procedure is fetched under the lock and called without it, because it may send messages
// of its own.
LRESULT DialogWndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    DLGPROC proc = nullptr;
    {
        StateLock lock(wnd::StateMutex());
        Window* w = wnd::Find(h);
        if (!w)
            return 0;
        if (w->dlg)
            proc = w->dlg->proc;
        // Cleared before each notification, so that a procedure which returns TRUE without setting
        // a result answers 0 and not the result of an earlier message.
        if (w->dlg && msg == WM_NOTIFY)
            w->dlg->msgResult = 0;
    }
    if (proc && msg != WM_NCCREATE && msg != WM_CREATE) {
        INT_PTR r = proc(h, msg, wp, lp);
        if (r) {
            // For these messages the procedure's return value is itself the answer; for the others
            // it only says "handled", and the answer is in msgResult.
            switch (msg) {
            case WM_INITDIALOG:
            case WM_CTLCOLORDLG:
            case WM_CTLCOLORSTATIC:
            case WM_GETDLGCODE:
                return r;
            default:
                break;
            }
            StateLock lock(wnd::StateMutex());
            // Looked up again because the procedure may have destroyed the window.
            Window* w = wnd::Find(h);
            return w && w->dlg ? w->dlg->msgResult : 0;
        }
        // DefDlgProcA answers TRUE to WM_INITDIALOG, which would make CreateFromTemplate move a
        // focus that the procedure has just set.
        if (msg == WM_INITDIALOG)
            return 0;
    }
    return DefDlgProcA(h, msg, wp, lp);
}

} // namespace qp::ui::detail

namespace qp {
using namespace ui::detail;
using wnd::Kind;
using wnd::StateLock;
using wnd::Window;

LRESULT DefDlgProcA(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_NCCREATE:
        return TRUE;
    case WM_INITDIALOG:
        return TRUE;
    case WM_CLOSE:
        // Closing a dialog is IDCANCEL, so "Escape is ignored" is a handler that ignores it.
        SendMessageA(h, WM_COMMAND, QP_MAKELONG(IDCANCEL, BN_CLICKED) & 0xFFFFFFFFu,
                     static_cast<LPARAM>(GetDlgItem(h, IDCANCEL)));
        return 0;
    // The low word is the id and the high word the DC_HASDEFID mark, which IsDialogMessageA tests
    // before it trusts the id.
    case DM_GETDEFID: {
        StateLock lock(wnd::StateMutex());
        Window* w = wnd::Find(h);
        return w && w->dlg ? QP_MAKELONG(w->dlg->defId, DC_HASDEFID) : 0;
    }
    case DM_SETDEFID: {
        StateLock lock(wnd::StateMutex());
        if (Window* w = wnd::Find(h); w && w->dlg)
            w->dlg->defId = static_cast<int>(wp);
        return TRUE;
    }
    case WM_COMMAND: {
        // A dialog without a procedure (a template shown for its looks) closes on OK and Cancel.
        bool noProc = false;
        {
            StateLock lock(wnd::StateMutex());
            Window* w = wnd::Find(h);
            noProc = w && w->dlg && !w->dlg->proc;
        }
        // EndDialog is called after the block above has released the lock; it takes the lock
        // itself.
        if (noProc && (QP_LOWORD(wp) == IDOK || QP_LOWORD(wp) == IDCANCEL))
            EndDialog(h, QP_LOWORD(wp));
        return 0;
    }
    case WM_NOTIFY:
        return 0;
    default:
        return DefWindowProcA(h, msg, wp, lp);
    }
}

HWND CreateDialogIndirectParamA(HINSTANCE h, const void* templ, HWND owner, DLGPROC proc, LPARAM param) {
    DlgTemplate t;
    // A template in memory comes without its size, so the decoder is given a limit of 1 MiB
    // instead.
    if (!DecodeDialog(templ, 1u << 20, t)) {
        SetLastError(ERROR_INVALID_DATA);
        return 0;
    }
    if (!ui::IsUiThread() && ui::UiThreadId()) {
        // Creation moves to the UI thread, so that the dialog belongs to the thread that pumps its
        // messages. The template id is 0, since there is no resource to name.
        HWND r = 0;
        ui::RunOnUi([&] { r = CreateFromTemplate(h, 0, t, owner, proc, param, false); });
        return r;
    }
    return CreateFromTemplate(h, 0, t, owner, proc, param, false);
}

HWND CreateDialogParamA(HINSTANCE h, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
    HRSRC r = FindResourceA(h, name, MAKEINTRESOURCEA(RT_DIALOG));
    if (!r)
        return 0;
    DlgTemplate t;
    if (!DecodeDialog(LockResource(LoadResource(h, r)), SizeofResource(h, r), t))
        return 0;
    // Only a numeric resource name gives an id; a dialog loaded by a string name is known as
    // template 0.
    UINT id = IS_INTRESOURCE(name) ? static_cast<UINT>(reinterpret_cast<std::uintptr_t>(name)) : 0;
    if (!ui::IsUiThread() && ui::UiThreadId()) {
        HWND made = 0;
        ui::RunOnUi([&] { made = CreateFromTemplate(h, id, t, owner, proc, param, false); });
        return made;
    }
    return CreateFromTemplate(h, id, t, owner, proc, param, false);
}

INT_PTR DialogBoxIndirectParamA(HINSTANCE h, const void* templ, HWND owner, DLGPROC proc, LPARAM param) {
    DlgTemplate t;
    if (!DecodeDialog(templ, 1u << 20, t)) {
        SetLastError(ERROR_INVALID_DATA);
        // The modal calls report failure as -1, because 0 is a result that a dialog may pass to
        // EndDialog.
        return -1;
    }
    return RunModal(h, 0, t, owner, proc, param);
}

INT_PTR DialogBoxParamA(HINSTANCE h, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
    HRSRC r = FindResourceA(h, name, MAKEINTRESOURCEA(RT_DIALOG));
    if (!r)
        return -1;
    DlgTemplate t;
    if (!DecodeDialog(LockResource(LoadResource(h, r)), SizeofResource(h, r), t))
        return -1;
    UINT id = IS_INTRESOURCE(name) ? static_cast<UINT>(reinterpret_cast<std::uintptr_t>(name)) : 0;
    return RunModal(h, id, t, owner, proc, param);
}

// Only marks the dialog as ended and stores the result; RunModal destroys the window once its loop
// has seen the mark. The caller can therefore go on using the dialog after this returns. A second
// call replaces the result.
BOOL EndDialog(HWND dlg, INT_PTR result) {
    DWORD tid = 0;
    {
        StateLock lock(wnd::StateMutex());
        Window* w = wnd::Find(dlg);
        if (!w || !w->dlg) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        w->dlg->ended = true;
        w->dlg->result = result;
        tid = w->threadId;
    }
    // The owning thread may be asleep in ModalLoop, and setting the flag alone would not wake it.
    wnd::Wake(wnd::QueueOf(tid));
    return TRUE;
}

HWND GetNextDlgTabItem(HWND dlg, HWND ctl, BOOL previous) {
    std::vector<HWND> kids;
    {
        StateLock lock(wnd::StateMutex());
        Window* d = wnd::Find(dlg);
        if (!d)
            return 0;
        // The list is copied because IsTabStop takes the lock again for each child.
        kids = d->children;
    }
    std::vector<HWND> stops;
    for (HWND k : kids)
        if (IsTabStop(k))
            stops.push_back(k);
    if (stops.empty())
        return 0;
    auto it = std::find(stops.begin(), stops.end(), ctl);
    if (it == stops.end()) {
        // From a control that is no tab stop: the next stop after it in creation order.
        if (!ctl)
            return previous ? stops.back() : stops.front();
        auto pos = std::find(kids.begin(), kids.end(), ctl);
        if (pos != kids.end()) {
            if (!previous) {
                for (auto k = pos + 1; k != kids.end(); ++k)
                    if (IsTabStop(*k))
                        return *k;
                return stops.front();
            }
            // The iterator is stepped back before each test, so the control itself is not
            // considered and the first child still is.
            for (auto k = pos; k != kids.begin();)
                if (IsTabStop(*--k))
                    return *k;
            return stops.back();
        }
        return previous ? stops.back() : stops.front();
    }
    // Both directions wrap: with stops A, B, C, the next after C is A and the one before A is C.
    if (previous)
        return it == stops.begin() ? stops.back() : *(it - 1);
    return it + 1 == stops.end() ? stops.front() : *(it + 1);
}

// FALSE means that the message is not for this dialog and the caller must dispatch it. In every
// other case it has been dealt with here, by navigation or by dispatch, and dispatching it again
// would deliver it twice.
BOOL IsDialogMessageA(HWND dlg, MSG* msg) {
    if (!msg || !dlg)
        return FALSE;
    if (msg->hwnd != dlg && !IsChild(dlg, msg->hwnd))
        return FALSE;
    if (msg->message == WM_KEYDOWN) {
        HWND focus = GetFocus();
        // The focused control is asked about each key, with the key in wParam, so its answer may
        // differ from one key to the next.
        LRESULT code =
            focus ? SendMessageA(focus, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg)) : 0;
        const int vk = static_cast<int>(msg->wParam);
        const bool wantsAll = (code & DLGC_WANTALLKEYS) != 0;
        if (vk == VK_TAB && !(code & DLGC_WANTTAB)) {
            HWND next = GetNextDlgTabItem(dlg, focus, (GetKeyState(VK_SHIFT) & 0x8000) != 0);
            if (next)
                FocusControl(next);
            // Tab is used up even when there is no tab stop to go to.
            return TRUE;
        }
        // Enter reaches the control only if it wants all keys and also has ES_WANTRETURN, as a
        // multiline edit may. Without a focus the code is 0, so the style is not read.
        if (vk == VK_RETURN && !(wantsAll && (GetWindowLongA(focus, GWL_STYLE) & ES_WANTRETURN))) {
            int id = IDOK;
            HWND btn = 0;
            if (focus && (code & DLGC_UNDEFPUSHBUTTON)) { // a focused push button is the default
                id = GetDlgCtrlID(focus);
                btn = focus;
            } else {
                LRESULT def = SendMessageA(dlg, DM_GETDEFID, 0, 0);
                if (QP_HIWORD(def) == DC_HASDEFID)
                    id = QP_LOWORD(def);
                btn = GetDlgItem(dlg, id);
            }
            // A disabled default button swallows Enter. If no control has the id, the command is
            // still sent, with a null handle.
            if (!btn || IsWindowEnabled(btn))
                SendMessageA(dlg, WM_COMMAND, QP_MAKELONG(id, BN_CLICKED) & 0xFFFFFFFFu,
                             static_cast<LPARAM>(btn));
            return TRUE;
        }
        if (vk == VK_ESCAPE) {
            SendMessageA(dlg, WM_COMMAND, QP_MAKELONG(IDCANCEL, BN_CLICKED) & 0xFFFFFFFFu,
                         static_cast<LPARAM>(GetDlgItem(dlg, IDCANCEL)));
            return TRUE;
        }
        if ((vk == VK_UP || vk == VK_DOWN || vk == VK_LEFT || vk == VK_RIGHT) && focus &&
            !(code & DLGC_WANTARROWS)) {
            // Arrows move within the group; an auto radio reached this way is checked.
            std::vector<HWND> group;
            {
                StateLock lock(wnd::StateMutex());
                Window* f = wnd::Find(focus);
                // Arrow groups are formed only among the dialog's direct children; for a focus
                // deeper down the group stays empty and the key does nothing.
                if (wnd::Find(dlg) && f && f->parent == dlg)
                    for (HWND k : GroupOf(focus)) {
                        const Window& kw = wnd::Get(k);
                        if ((kw.style & WS_VISIBLE) && !(kw.style & WS_DISABLED))
                            group.push_back(k);
                    }
            }
            auto at = std::find(group.begin(), group.end(), focus);
            if (group.size() > 1 && at != group.end()) {
                bool back = vk == VK_UP || vk == VK_LEFT;
                // The move wraps at both ends: in a group of three, Down on the last goes to the
                // first.
                HWND next = back ? (at == group.begin() ? group.back() : *(at - 1))
                                 : (at + 1 == group.end() ? group.front() : *(at + 1));
                SetFocus(next);
                bool autoRadio = false;
                {
                    StateLock lock(wnd::StateMutex());
                    Window& nw = wnd::Get(next);
                    autoRadio = nw.kind == Kind::Button && (nw.style & BS_TYPEMASK) == BS_AUTORADIOBUTTON;
                }
                // The click runs after the lock is released, since it notifies the parent.
                if (autoRadio)
                    UserClick(next);
            }
            return TRUE;
        }
    }
    DispatchMessageA(msg);
    return TRUE;
}

HWND GetDlgItem(HWND dlg, int id) {
    StateLock lock(wnd::StateMutex());
    Window* d = wnd::Find(dlg);
    if (!d) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Searches direct children only, and the first match wins when ids repeat. The two failures
    // differ in the last error: no such dialog, or no such control.
    for (HWND c : d->children)
        if (wnd::Get(c).id == id)
            return c;
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return 0;
}

LRESULT SendDlgItemMessageA(HWND dlg, int id, UINT msg, WPARAM wp, LPARAM lp) {
    HWND c = GetDlgItem(dlg, id);
    return c ? SendMessageA(c, msg, wp, lp) : 0;
}

BOOL SetDlgItemTextA(HWND dlg, int id, LPCSTR text) {
    HWND c = GetDlgItem(dlg, id);
    return c ? SetWindowTextA(c, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dlg, int id, LPSTR buf, int n) {
    HWND c = GetDlgItem(dlg, id);
    if (!c) {
        // A missing control leaves an empty string, so callers such as GetDlgItemInt need not look
        // at the return value.
        if (buf && n > 0)
            buf[0] = 0;
        return 0;
    }
    return static_cast<UINT>(
        SendMessageA(c, WM_GETTEXT, static_cast<WPARAM>(n), reinterpret_cast<LPARAM>(buf)));
}

BOOL SetDlgItemInt(HWND dlg, int id, UINT value, BOOL isSigned) {
    // The same bits print differently: 0xFFFFFFFF is "-1" when signed and "4294967295" when not.
    std::string s = isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
    return SetDlgItemTextA(dlg, id, s.c_str());
}

// Accepts leading blanks and tabs, a minus sign if signed, digits and trailing spaces; anything
// else, an empty text or a number out of range gives 0 with *ok FALSE. As 0 is also a valid value,
// only `ok` tells the two apart.
UINT GetDlgItemInt(HWND dlg, int id, BOOL* ok, BOOL isSigned) {
    char buf[64] = {};
    GetDlgItemTextA(dlg, id, buf, sizeof buf);
    const char* p = buf;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool neg = false;
    if (isSigned && *p == '-')
        neg = true, ++p;
    if (*p < '0' || *p > '9') {
        if (ok)
            *ok = FALSE;
        return 0;
    }
    unsigned long long v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + static_cast<unsigned>(*p++ - '0');
        // Tested after every digit, so the 64-bit value cannot overflow however many digits
        // follow.
        if (v > 0xFFFFFFFFull) {
            if (ok)
                *ok = FALSE;
            return 0;
        }
    }
    while (*p == ' ')
        ++p;
    if (*p) {
        if (ok)
            *ok = FALSE;
        return 0;
    }
    // The negative side reaches one further: "-2147483648" passes, "2147483648" does not.
    if (isSigned && v > (neg ? 0x80000000ull : 0x7FFFFFFFull)) {
        if (ok)
            *ok = FALSE;
        return 0;
    }
    if (ok)
        *ok = TRUE;
    // Negated in 64 bits, where 0x80000000 has a negative; -5 comes back as 0xFFFFFFFB.
    return neg ? static_cast<UINT>(-static_cast<long long>(v)) : static_cast<UINT>(v);
}

BOOL CheckDlgButton(HWND dlg, int id, UINT check) {
    HWND c = GetDlgItem(dlg, id);
    if (!c)
        return FALSE;
    SendMessageA(c, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dlg, int id) {
    HWND c = GetDlgItem(dlg, id);
    return c ? static_cast<UINT>(SendMessageA(c, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dlg, int first, int last, int check) {
    // Ids in the range without a control are skipped. If `check` lies outside the range, all the
    // buttons end up unchecked.
    for (int id = first; id <= last; ++id)
        if (HWND c = GetDlgItem(dlg, id))
            SendMessageA(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    return TRUE;
}

BOOL MapDialogRect(HWND dlg, RECT* r) {
    if (!r)
        return FALSE;
    SIZE base{6, 13};
    {
        StateLock lock(wnd::StateMutex());
        Window* w = wnd::Find(dlg);
        if (!w || !w->dlg)
            return FALSE;
        // Uses the base units stored at creation, so the result matches the layout of the dialog's
        // controls. With 6 by 13, the point (4, 8) maps to (6, 13).
        base = {w->dlg->baseX, w->dlg->baseY};
    }
    *r = {MulDiv(r->left, base.cx, 4), MulDiv(r->top, base.cy, 8), MulDiv(r->right, base.cx, 4),
          MulDiv(r->bottom, base.cy, 8)};
    return TRUE;
}

// A fixed pair, 8 wide and 16 high, that does not depend on any dialog's font; for a particular
// dialog MapDialogRect gives the right scale.
LONG GetDialogBaseUnits() {
    return QP_MAKELONG(8, 16);
}

} // namespace qp
