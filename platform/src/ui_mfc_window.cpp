// The framework's window: CWnd and its permanent map (the framework object of a handle), the
// typed message maps, command and notification dispatch, update handlers, and the control
// helpers by id that dialog code reads like its Part with.
//
// Design: the map is a field of the window record (under the state lock), not a side table,
// so it goes with the window. An object being created attaches at its first message, before
// WM_CREATE, through a thread-local that CreateEx sets around the create call.
#include "ui_mfc_internal.h"

#include "qp/error.h"
#include "qp/runtime.h"

#include <algorithm>
#include <mutex>

namespace qp::mfc {
namespace {

// Set by CreateEx and consumed by StandardProc. Being per thread, it keeps windows created at the
// same time on different threads from taking each other's object.
thread_local CWnd* t_Creating = nullptr;

// Finding the record and changing it happen under one lock, and a handle without a record is
// ignored.
void MapSet(HWND h, CWnd* w) {
    wnd::StateLock lock(wnd::StateMutex());
    if (wnd::Window* win = wnd::Find(h))
        win->cwnd = w;
}

} // namespace

namespace detail {

const char* StandardClass() {
    static std::once_flag once;
    // Both classes are registered once, whichever thread asks first, and share StandardProc, since
    // only the name and the brush change between the two calls.
    std::call_once(once, [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = &CWnd::StandardProc;
        wc.lpszClassName = "QpWnd";
        // A system colour is passed as a brush by its index plus one, so that index 0 is not taken
        // for a null brush.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_3DFACE + 1));
        RegisterClassA(&wc);
        wc.lpszClassName = "QpView";
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
        RegisterClassA(&wc);
    });
    return "QpWnd";
}

} // namespace detail

// Only breaks the link between object and window; the window is not destroyed here. Clearing the
// map entry keeps FromHandlePermanent from returning a dead object.
CWnd::~CWnd() {
    if (m_hWnd) {
        MapSet(m_hWnd, nullptr);
        m_hWnd = 0;
    }
}

CWnd* CWnd::FromHandlePermanent(HWND h) {
    wnd::StateLock lock(wnd::StateMutex());
    wnd::Window* w = wnd::Find(h);
    return w ? static_cast<CWnd*>(w->cwnd) : nullptr;
}

BOOL CWnd::Attach(HWND h) {
    if (!h || !IsWindow(h))
        return FALSE;
    // The handle is stored before the map entry, so whoever finds the object through the map sees
    // its m_hWnd already set.
    m_hWnd = h;
    MapSet(h, this);
    return TRUE;
}

HWND CWnd::Detach() {
    HWND h = m_hWnd;
    if (h)
        MapSet(h, nullptr);
    m_hWnd = 0;
    return h;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    HWND h = parent ? qp::GetDlgItem(parent->m_hWnd, static_cast<int>(id)) : 0;
    // Attaching comes before the procedure is swapped, because StandardProc looks the object up by
    // handle and would otherwise hand the control's messages to DefWindowProcA.
    if (!h || !Attach(h))
        return FALSE;
    // The control's former procedure is kept so that DefWindowProc can pass it what the map does
    // not handle; without it the control would lose its own behaviour.
    m_OldProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::StandardProc)));
    return TRUE;
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, const RECT& r, CWnd* parent,
                    UINT id) {
    LPCSTR cls = className ? className : detail::StandardClass();
    t_Creating = this;
    // The rectangle holds edges while the call wants a size: left 10 and right 110 give a width of
    // 100.
    HWND h = CreateWindowExA(exStyle, cls, title, style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                             parent ? parent->m_hWnd : 0,
                             reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)), nullptr, nullptr);
    // A class with another window procedure, such as a standard control, never consumes the
    // pointer. Left set, it would attach this object to the next unrelated window that reaches
    // StandardProc on this thread.
    t_Creating = nullptr;
    if (!h)
        return FALSE;
    // Covers that same case: the object gets its handle only now, after the creation messages have
    // passed.
    if (!m_hWnd)
        Attach(h);
    return TRUE;
}

BOOL CWnd::DestroyWindow() {
    return m_hWnd ? qp::DestroyWindow(m_hWnd) : FALSE;
}

std::string CWnd::GetWindowText() const {
    int n = GetWindowTextLengthA(m_hWnd);
    // The extra byte holds the terminator that the call writes, and the resize below drops it:
    // five characters need a buffer of six.
    std::string s(static_cast<std::size_t>(n) + 1, '\0');
    GetWindowTextA(m_hWnd, s.data(), n + 1);
    s.resize(static_cast<std::size_t>(n));
    return s;
}

std::string CWnd::text(int id) const {
    HWND c = qp::GetDlgItem(m_hWnd, id);
    // A missing control reads as an empty text, so the caller cannot tell it from an empty field.
    if (!c)
        return {};
    LRESULT n = SendMessageA(c, WM_GETTEXTLENGTH, 0, 0);
    std::string s(static_cast<std::size_t>(n) + 1, '\0');
    SendMessageA(c, WM_GETTEXT, static_cast<WPARAM>(n + 1), reinterpret_cast<LPARAM>(s.data()));
    s.resize(static_cast<std::size_t>(n));
    return s;
}

// Reads a signed number. A failed conversion also returns 0, so pass ok wherever a typed 0 must be
// told from bad input.
int CWnd::number(int id, bool* ok) const {
    BOOL good = FALSE;
    int v = static_cast<int>(GetDlgItemInt(m_hWnd, id, &good, TRUE));
    if (ok)
        *ok = good != 0;
    return v;
}

namespace {
// Combo and list boxes use different message numbers for the same task. The helpers below treat
// every control that is not a "ComboBox" as a list box.
bool IsCombo(HWND c) {
    char buf[32] = {};
    GetClassNameA(c, buf, sizeof buf);
    return qp::EqualNoCase(buf, "ComboBox");
}
} // namespace

int CWnd::addItem(int id, const std::string& s) {
    HWND c = qp::GetDlgItem(m_hWnd, id);
    return c ? static_cast<int>(SendMessageA(c, IsCombo(c) ? CB_ADDSTRING : LB_ADDSTRING, 0,
                                             reinterpret_cast<LPARAM>(s.c_str())))
             : -1;
}

// Returns -1 both when nothing is selected and when the control does not exist.
int CWnd::selection(int id) const {
    HWND c = qp::GetDlgItem(m_hWnd, id);
    return c ? static_cast<int>(SendMessageA(c, IsCombo(c) ? CB_GETCURSEL : LB_GETCURSEL, 0, 0)) : -1;
}

void CWnd::select(int id, int index) {
    HWND c = qp::GetDlgItem(m_hWnd, id);
    if (c)
        SendMessageA(c, IsCombo(c) ? CB_SETCURSEL : LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

std::vector<std::string> CWnd::items(int id) const {
    HWND c = qp::GetDlgItem(m_hWnd, id);
    std::vector<std::string> out;
    if (!c)
        return out;
    bool combo = IsCombo(c);
    LRESULT n = SendMessageA(c, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        LRESULT len = SendMessageA(c, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        // An error reply to the length query is negative; clamping it to 0 avoids a huge
        // allocation and yields an empty entry, so positions in the result still match the
        // control's indexes.
        std::string s(static_cast<std::size_t>(std::max<LRESULT>(0, len)) + 1, '\0');
        SendMessageA(c, combo ? CB_GETLBTEXT : LB_GETTEXT, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(s.data()));
        s.resize(static_cast<std::size_t>(std::max<LRESULT>(0, len)));
        out.push_back(s);
    }
    return out;
}

const MessageMap& CWnd::StaticMessageMap() {
    // The null base ends the chain that Dispatch and RouteUpdate walk.
    static const MessageMap map(nullptr, {});
    return map;
}

bool CWnd::Dispatch(UINT msg, WPARAM w, LPARAM l, LRESULT* result) {
    UINT id = 0, code = 0;
    if (msg == WM_COMMAND) {
        // The low word is the command or control id and the high word the notification code:
        // 0x00010064 gives id 100 and code 1.
        id = QP_LOWORD(w);
        code = QP_HIWORD(w);
    } else if (msg == WM_NOTIFY && l) {
        auto* nm = reinterpret_cast<const NMHDR*>(l);
        id = static_cast<UINT>(nm->idFrom);
        code = nm->code;
    }
    // The search runs from the most derived map to its bases, so a derived class's entry is tried
    // first. A handler that returns false declines the message, and the search goes on.
    for (const MessageMap* m = &GetMessageMap(); m; m = m->Base())
        for (const auto& e : m->Entries()) {
            // Update entries expect a CCmdUI pointer in l, so only RouteUpdate may call them.
            if (e.message != msg || e.updateUi)
                continue;
            if (msg == WM_COMMAND || msg == WM_NOTIFY) {
                if (id < e.idFirst || id > e.idLast)
                    continue;
                if (!e.anyCode && e.code != code)
                    continue;
            }
            LRESULT r = 0;
            if (e.call(this, w, l, &r)) {
                if (result)
                    *result = r;
                return true;
            }
        }
    return false;
}

// The first update entry covering the id decides, and its return value is ignored. False means no
// entry exists; the frame then leaves the item's state alone and does not block the command.
bool CWnd::RouteUpdate(CCmdUI& ui) {
    for (const MessageMap* m = &GetMessageMap(); m; m = m->Base())
        for (const auto& e : m->Entries())
            if (e.updateUi && ui.m_nID >= e.idFirst && ui.m_nID <= e.idLast) {
                LRESULT r = 0;
                e.call(this, ui.m_nID, reinterpret_cast<LPARAM>(&ui), &r);
                return true;
            }
    return false;
}

BOOL CWnd::OnCommand(WPARAM w, LPARAM l) {
    return Dispatch(WM_COMMAND, w, l, nullptr) ? TRUE : FALSE;
}

BOOL CWnd::OnNotify(WPARAM w, LPARAM l, LRESULT* result) {
    return Dispatch(WM_NOTIFY, w, l, result) ? TRUE : FALSE;
}

LRESULT CWnd::WindowProc(UINT msg, WPARAM w, LPARAM l) {
    LRESULT r = 0;
    if (msg == WM_COMMAND) {
        // Commands go through OnCommand rather than straight to Dispatch, since the frame refuses
        // disabled commands there and the dialog adds OK and Cancel.
        if (OnCommand(w, l))
            return 0;
    } else if (msg == WM_NOTIFY) {
        if (OnNotify(w, l, &r))
            return r;
    } else if (Dispatch(msg, w, l, &r)) {
        return r;
    }
    return DefWindowProc(msg, w, l);
}

LRESULT CWnd::DefWindowProc(UINT msg, WPARAM w, LPARAM l) {
    return m_OldProc ? CallWindowProcA(m_OldProc, m_hWnd, msg, w, l) : DefWindowProcA(m_hWnd, msg, w, l);
}

LRESULT CWnd::StandardProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    CWnd* self = FromHandlePermanent(h);
    if (!self && t_Creating) {
        // The object being created attaches at its first message, before WM_CREATE.
        self = t_Creating;
        // Cleared before any handler runs, so a child window created during WM_CREATE does not
        // attach to this object.
        t_Creating = nullptr;
        self->Attach(h);
    }
    if (!self)
        return DefWindowProcA(h, msg, w, l);
    LRESULT r = self->WindowProc(msg, w, l);
    // This is the window's last message, so the link is cut here. PostNcDestroy comes last because
    // an override may delete the object; after it only the local r is used.
    if (msg == WM_NCDESTROY) {
        self->Detach();
        self->PostNcDestroy();
    }
    return r;
}

} // namespace qp::mfc
