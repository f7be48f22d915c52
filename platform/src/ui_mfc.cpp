// The framework classes: CWnd and its permanent map, typed message maps, CDialog with the
// framework's initialisation (DLGINIT) and data exchange, the frame with its bars and
// command routing, and the file dialog wrapper.
#include "ui_internal.h"

#include "qp/error.h"
#include "qp/runtime.h"
#include "qp/ui_mfc.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace qp::mfc {
namespace {

// Set by CreateEx for the length of the window creation call, so that StandardProc can tell which
// object a window without one belongs to. Being per thread, it keeps creations on two threads from
// picking up each other's object.
thread_local CWnd* t_Creating = nullptr;

// The permanent map has no table of its own: the object pointer sits in the window's record. An
// unknown handle is ignored, so a binding may be cleared after its window has gone.
void MapSet(HWND h, CWnd* w) {
    wnd::StateLock lock(wnd::StateMutex());
    if (wnd::Window* win = wnd::Find(h))
        win->cwnd = w;
}

// Registers both framework classes on the first call but returns just the name of the first.
// CFrameWnd::Create calls it for that side effect, because its view needs "QpView" even when the
// frame itself uses another class.
const char* StandardClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = &CWnd::StandardProc;
        wc.lpszClassName = "QpWnd";
        // A window class takes a system colour as its index plus one, cast to a brush handle; the
        // offset keeps colour 0 apart from a null brush.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_3DFACE + 1));
        RegisterClassA(&wc);
        wc.lpszClassName = "QpView";
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
        RegisterClassA(&wc);
    });
    return "QpWnd";
}

// The framework's own strings; a module's resources (or its language library) may replace
// them under the same ids.
constexpr UINT IdsParseInt = 0xF110, IdsParseIntRange = 0xF111, IdsParseReal = 0xF113,
               IdsParseStringSize = 0xF117, IdsAppTitle = 0xE000;
constexpr UINT IdAppExit = 0xE141, IdViewToolBar = 0xE800, IdViewStatusBar = 0xE801;
// Last resort when a module has no string for the id; an unknown id gives an empty string.
// Substitute fills the %1 and %2 markers, and PromptPart splits the prompts at the newline.
std::string FrameworkDefault(UINT id) {
    switch (id) {
    case IdsParseInt:
        return "Please enter an integer.";
    case IdsParseIntRange:
        return "Please enter an integer between %1 and %2.";
    case IdsParseReal:
        return "Please enter a number.";
    case IdsParseStringSize:
        return "Please enter no more than %1 characters.";
    case AFX_IDS_IDLEMESSAGE:
        return "Ready";
    // The prompts of the commands the framework itself implements.
    case IdAppExit:
        return "Quit the application\nExit";
    case IdViewToolBar:
        return "Show or hide the tool bar\nToggle Tool Bar";
    case IdViewStatusBar:
        return "Show or hide the status bar\nToggle Status Bar";
    default:
        return {};
    }
}

std::string FrameworkString(HMODULE module, UINT id) {
    bool found = false;
    // The flag decides, not the text, so a module can replace a default with an empty string.
    // PromptString differs here: it falls back when the loaded length is 0.
    std::string s = LoadStringUtf8(module, id, &found);
    if (found)
        return s;
    return FrameworkDefault(id);
}

// A prompt in ANSI bytes, as the status bar and the tool tips take them: the module's string,
// else the framework's.
std::string PromptString(HMODULE module, UINT id) {
    if (module) {
        char buf[512] = {};
        if (LoadStringA(module, id, buf, sizeof buf) > 0)
            return buf;
    }
    return FrameworkDefault(id);
}

// Part `index` of a prompt's "\n"-separated parts ("" when it has fewer).
std::string PromptPart(const std::string& prompt, int index) {
    // With "Quit the application\nExit", index 0 gives "Quit the application", index 1 starts at
    // offset 21 and gives "Exit", and index 2 gives "". In the last part no newline is found, and
    // substr cuts the oversized count down to the end of the string.
    std::size_t begin = 0;
    for (int i = 0; i < index; ++i) {
        begin = prompt.find('\n', begin);
        if (begin == std::string::npos)
            return {};
        ++begin;
    }
    return prompt.substr(begin, prompt.find('\n', begin) - begin);
}

std::string AppTitle(HMODULE module) {
    bool found = false;
    std::string s = LoadStringUtf8(module, IdsAppTitle, &found);
    if (found)
        return s;
    char buf[4096];
    // readlink writes no terminator, so the string is built from the returned length; a failure
    // returns -1 and takes the fixed name instead.
    auto n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string exe = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "Quintrel";
    // Keeps the part after the last slash. Without a slash, rfind gives npos, and npos + 1 wraps
    // to 0, which keeps the whole name.
    return exe.substr(exe.rfind('/') + 1);
}

// Replaces the first occurrence of each marker: with "1" and "10", "between %1 and %2." becomes
// "between 1 and 10.". A text without markers comes back unchanged.
std::string Substitute(std::string s, const std::string& a, const std::string& b) {
    for (auto [key, val] : {std::pair<std::string, std::string>{"%1", a}, {"%2", b}})
        if (auto at = s.find(key); at != std::string::npos)
            s.replace(at, 2, val);
    return s;
}

// A dialog may carry its own resource module, so its messages are looked up there; other windows
// use the module-wide handle.
HMODULE ResourcesOf(CWnd* w) {
    if (auto* d = dynamic_cast<CDialog*>(w))
        return d->m_hResources;
    return AfxGetResourceHandle();
}

// Shared failure path of the DDX and DDV functions. The box comes first and Fail second, so the
// focus lands on the offending control after the user has dismissed the message.
void DdxMessage(CDataExchange* dx, UINT id, const std::string& a = {}, const std::string& b = {}) {
    HMODULE m = ResourcesOf(dx->m_pDlgWnd);
    ui::ShowMessageBox(dx->m_pDlgWnd->m_hWnd, Substitute(FrameworkString(m, id), a, b), AppTitle(m),
                       MB_OK | MB_ICONEXCLAMATION);
    dx->Fail();
}

} // namespace

// ---- CWnd ----
CWnd::~CWnd() {
    // Breaks the link between handle and object but leaves the window itself alive. Without this
    // the window's record would keep a dangling pointer that StandardProc would follow at the next
    // message.
    if (m_hWnd) {
        MapSet(m_hWnd, nullptr);
        m_hWnd = 0;
    }
}

// Gives null for an unknown handle and for a window with no object attached. The lock covers the
// lookup alone, so the caller must make sure that the object outlives its use of the pointer.
CWnd* CWnd::FromHandlePermanent(HWND h) {
    wnd::StateLock lock(wnd::StateMutex());
    wnd::Window* w = wnd::Find(h);
    return w ? static_cast<CWnd*>(w->cwnd) : nullptr;
}

// Binds in both directions, object to handle and handle to object. An object already bound to the
// window is displaced without being told, and its own m_hWnd stays set.
BOOL CWnd::Attach(HWND h) {
    if (!h || !IsWindow(h))
        return FALSE;
    m_hWnd = h;
    MapSet(h, this);
    return TRUE;
}

// Unbinds without destroying the window; the caller gets the handle back, or 0 if there was none.
HWND CWnd::Detach() {
    HWND h = m_hWnd;
    if (h)
        MapSet(h, nullptr);
    m_hWnd = 0;
    return h;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    HWND h = parent ? qp::GetDlgItem(parent->m_hWnd, static_cast<int>(id)) : 0;
    if (!h || !Attach(h))
        return FALSE;
    // The object is attached before the procedure is swapped, so the first message to reach
    // StandardProc already finds it. The old procedure is kept because DefWindowProc passes it the
    // messages that the map leaves unhandled, and the control depends on it for its normal
    // behaviour.
    m_OldProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::StandardProc)));
    return TRUE;
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, const RECT& r, CWnd* parent,
                    UINT id) {
    LPCSTR cls = className ? className : StandardClass();
    // Must be set before the call below, since the window receives its first messages while that
    // call is still running.
    t_Creating = this;
    HWND h = CreateWindowExA(exStyle, cls, title, style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                             parent ? parent->m_hWnd : 0,
                             reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)), nullptr, nullptr);
    // StandardProc clears this when it adopts the object. It is cleared again here for creations
    // that failed or whose class uses another procedure, so that a later window cannot pick up a
    // stale object.
    t_Creating = nullptr;
    if (!h)
        return FALSE;
    // Reached without a handle when the class does not use StandardProc. Attaching here enters the
    // object in the map but leaves the window's procedure as it is.
    if (!m_hWnd)
        Attach(h);
    return TRUE;
}

BOOL CWnd::DestroyWindow() {
    return m_hWnd ? qp::DestroyWindow(m_hWnd) : FALSE;
}

std::string CWnd::GetWindowText() const {
    int n = GetWindowTextLengthA(m_hWnd);
    // One extra byte takes the terminator that the call writes; the resize afterwards drops it
    // again.
    std::string s(static_cast<std::size_t>(n) + 1, '\0');
    GetWindowTextA(m_hWnd, s.data(), n + 1);
    s.resize(static_cast<std::size_t>(n));
    return s;
}

std::string CWnd::text(int id) const {
    HWND c = qp::GetDlgItem(m_hWnd, id);
    if (!c)
        return {};
    LRESULT n = SendMessageA(c, WM_GETTEXTLENGTH, 0, 0);
    std::string s(static_cast<std::size_t>(n) + 1, '\0');
    SendMessageA(c, WM_GETTEXT, static_cast<WPARAM>(n + 1), reinterpret_cast<LPARAM>(s.data()));
    s.resize(static_cast<std::size_t>(n));
    return s;
}

// The ok flag is what tells a real 0 from a text that is not a number, as both may return 0. The
// number is read as signed.
int CWnd::number(int id, bool* ok) const {
    BOOL good = FALSE;
    int v = static_cast<int>(GetDlgItemInt(m_hWnd, id, &good, TRUE));
    if (ok)
        *ok = good != 0;
    return v;
}

// Combo boxes and list boxes use different message numbers for the same operation. The item
// helpers below ask here which set to send, and treat whatever is not a combo box as a list box.
static bool IsCombo(HWND c) {
    char buf[32] = {};
    GetClassNameA(c, buf, sizeof buf);
    return qp::EqualNoCase(buf, "ComboBox");
}

int CWnd::addItem(int id, const std::string& s) {
    HWND c = qp::GetDlgItem(m_hWnd, id);
    return c ? static_cast<int>(SendMessageA(c, IsCombo(c) ? CB_ADDSTRING : LB_ADDSTRING, 0,
                                             reinterpret_cast<LPARAM>(s.c_str())))
             : -1;
}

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
        // A length query can fail with a negative result. Clamping it to 0 avoids a huge
        // allocation, and the entry still gets its place in the result, so positions keep matching
        // the control's indexes.
        std::string s(static_cast<std::size_t>(std::max<LRESULT>(0, len)) + 1, '\0');
        SendMessageA(c, combo ? CB_GETLBTEXT : LB_GETTEXT, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(s.data()));
        s.resize(static_cast<std::size_t>(std::max<LRESULT>(0, len)));
        out.push_back(s);
    }
    return out;
}

// Root of the map chain: its null base is what ends the loops in Dispatch and RouteUpdate.
const MessageMap& CWnd::StaticMessageMap() {
    static const MessageMap map(nullptr, {});
    return map;
}

// Searches from the most derived class's map towards the root, so a derived entry is tried before
// a base entry for the same message. Returns true once a handler accepts, and writes the handler's
// result if the caller gave a place for it.
bool CWnd::Dispatch(UINT msg, WPARAM w, LPARAM l, LRESULT* result) {
    UINT id = 0, code = 0;
    if (msg == WM_COMMAND) {
        // WM_COMMAND packs both values into one word: the id in the low 16 bits, the notification
        // code in the high 16. WM_NOTIFY carries them in the NMHDR instead.
        id = QP_LOWORD(w);
        code = QP_HIWORD(w);
    } else if (msg == WM_NOTIFY && l) {
        auto* nm = reinterpret_cast<const NMHDR*>(l);
        id = static_cast<UINT>(nm->idFrom);
        code = nm->code;
    }
    for (const MessageMap* m = &GetMessageMap(); m; m = m->Base())
        for (const auto& e : m->Entries()) {
            // Update entries share the table with ordinary ones but belong to RouteUpdate; running
            // one here would hand it message parameters in place of a CCmdUI.
            if (e.message != msg || e.updateUi)
                continue;
            if (msg == WM_COMMAND || msg == WM_NOTIFY) {
                // The range includes both ends, and a single-id entry has the same value in both.
                if (id < e.idFirst || id > e.idLast)
                    continue;
                if (!e.anyCode && e.code != code)
                    continue;
            }
            LRESULT r = 0;
            // A handler that returns false declines the message, and the search goes on with the
            // next entry and then the base map.
            if (e.call(this, w, l, &r)) {
                if (result)
                    *result = r;
                return true;
            }
        }
    return false;
}

// Finds the first update entry covering the id and lets it fill in ui, which travels in the
// LPARAM. True means that a handler was found, whatever it did; on false the callers leave their
// item untouched.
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

// Commands and notifications go through OnCommand and OnNotify, so that an override can add its
// own routing before or after the map. Whatever nobody handles ends in DefWindowProc.
LRESULT CWnd::WindowProc(UINT msg, WPARAM w, LPARAM l) {
    LRESULT r = 0;
    if (msg == WM_COMMAND) {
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
        // Cleared before the message is processed, so that a child window created by a handler is
        // not taken for this object's window.
        t_Creating = nullptr;
        self->Attach(h);
    }
    if (!self)
        return DefWindowProcA(h, msg, w, l);
    LRESULT r = self->WindowProc(msg, w, l);
    // This is the last message a window receives. The object is unbound first and PostNcDestroy
    // runs last because an override may delete the object there; nothing after it touches self,
    // and the result is already in a local.
    if (msg == WM_NCDESTROY) {
        self->Detach();
        self->PostNcDestroy();
    }
    return r;
}

// ---- data exchange ----
void CDataExchange::Fail() {
    // Once set, the remaining exchange calls return at once, so the user sees one message per
    // attempt. The control is then focused with its whole text selected, ready to be typed over.
    m_bFailed = true;
    if (HWND c = qp::GetDlgItem(m_pDlgWnd->m_hWnd, m_idLastControl)) {
        SetFocus(c);
        SendMessageA(c, EM_SETSEL, 0, -1);
    }
}

// Accepts blanks, an optional sign, digits and more blanks: " -42 " gives -42, while "", "-" and
// "12x" fail. On failure out is left alone.
bool ParseDdxInt(std::string_view s, long long& out) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        neg = s[i++] == '-';
    std::size_t digits = i;
    long long v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        v = v * 10 + (s[i++] - '0');
        // The limit lets the whole UINT range through and leaves narrower ranges to the callers.
        // Testing after each digit also keeps a long run of digits from overflowing v:
        // "4294967296" stops here.
        if (v > 0xFFFFFFFFLL)
            return false;
    }
    if (i == digits)
        return false;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    if (i != s.size())
        return false;
    out = neg ? -v : v;
    return true;
}

static int g_LastDdxValue = 0;

// When m_bSaveAndValidate is set the value moves from the control to the variable, otherwise the
// other way; the functions below follow the same pattern. After a rejected text the variable keeps
// its old value.
void DDX_Text(CDataExchange* dx, int id, int& value) {
    if (dx->m_bFailed)
        return;
    dx->PrepareCtrl(id);
    if (!dx->m_bSaveAndValidate) {
        dx->m_pDlgWnd->setText(id, std::to_string(value));
        return;
    }
    long long v;
    // The parser accepts up to 4294967295, so a text such as "3000000000" parses and is turned
    // down by the range test here.
    if (!ParseDdxInt(dx->m_pDlgWnd->text(id), v) || v < INT32_MIN || v > INT32_MAX) {
        DdxMessage(dx, IdsParseInt);
        return;
    }
    value = static_cast<int>(v);
    g_LastDdxValue = value;
}

void DDX_Text(CDataExchange* dx, int id, UINT& value) {
    if (dx->m_bFailed)
        return;
    dx->PrepareCtrl(id);
    if (!dx->m_bSaveAndValidate) {
        dx->m_pDlgWnd->setText(id, std::to_string(value));
        return;
    }
    long long v;
    // The parser also accepts a minus sign, so "-1" has to be refused here before the cast would
    // wrap it.
    if (!ParseDdxInt(dx->m_pDlgWnd->text(id), v) || v < 0 || v > 0xFFFFFFFFLL) {
        DdxMessage(dx, IdsParseInt);
        return;
    }
    value = static_cast<UINT>(v);
}

void DDX_Text(CDataExchange* dx, int id, double& value) {
    if (dx->m_bFailed)
        return;
    dx->PrepareCtrl(id);
    if (!dx->m_bSaveAndValidate) {
        char buf[64];
        // Fifteen significant digits survive the round trip through a double, so 0.1 is shown as
        // "0.1" and not with its binary tail.
        std::snprintf(buf, sizeof buf, "%.*g", 15, value);
        dx->m_pDlgWnd->setText(id, buf);
        return;
    }
    std::string s = dx->m_pDlgWnd->text(id);
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    // strtod skips leading blanks but stops at trailing ones, so they are stepped over before the
    // test for leftover text.
    while (end && (*end == ' ' || *end == '\t'))
        ++end;
    // Blank text needs its own test: strtod would return 0, the loop above would reach the end of
    // the string, and an empty field would pass as zero.
    if (s.find_first_not_of(" \t") == std::string::npos || !end || *end) {
        DdxMessage(dx, IdsParseReal);
        return;
    }
    value = v;
}

void DDX_Text(CDataExchange* dx, int id, std::string& value) {
    if (dx->m_bFailed)
        return;
    dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate)
        value = dx->m_pDlgWnd->text(id);
    else
        dx->m_pDlgWnd->setText(id, value);
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
    if (dx->m_bFailed)
        return;
    dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate)
        value = static_cast<int>(IsDlgButtonChecked(dx->m_pDlgWnd->m_hWnd, id));
    else
        CheckDlgButton(dx->m_pDlgWnd->m_hWnd, id, static_cast<UINT>(value));
}

// The id must be that of the group's first button. The value is the zero-based position in the
// group, or -1 when none is checked: of three buttons with the second checked, it is 1. Each
// window up to the next group start counts as a position, whatever its kind.
void DDX_Radio(CDataExchange* dx, int id, int& value) {
    if (dx->m_bFailed)
        return;
    dx->PrepareCtrl(id);
    HWND first = qp::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
    if (!first)
        return;
    // The group runs from this control to the next WS_GROUP.
    std::vector<HWND> group{first};
    for (HWND h = GetWindow(first, GW_HWNDNEXT); h && !(GetWindowLongA(h, GWL_STYLE) & WS_GROUP);
         h = GetWindow(h, GW_HWNDNEXT))
        group.push_back(h);
    if (dx->m_bSaveAndValidate) {
        value = -1;
        for (std::size_t i = 0; i < group.size(); ++i)
            if (SendMessageA(group[i], BM_GETCHECK, 0, 0) == BST_CHECKED)
                value = static_cast<int>(i);
    } else {
        // Sets each button explicitly, so the old choice is cleared in the same pass; -1 matches
        // no position and leaves the group unchecked.
        for (std::size_t i = 0; i < group.size(); ++i)
            SendMessageA(group[i], BM_SETCHECK, static_cast<int>(i) == value ? BST_CHECKED : BST_UNCHECKED,
                         0);
    }
}

// The value is the list position, so the entries must be in the combo box before it is loaded; -1
// stands for no selection.
void DDX_CBIndex(CDataExchange* dx, int id, int& value) {
    if (dx->m_bFailed)
        return;
    dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate)
        value = static_cast<int>(dx->m_pDlgWnd->send(id, CB_GETCURSEL));
    else
        dx->m_pDlgWnd->send(id, CB_SETCURSEL, static_cast<WPARAM>(value));
}

void DDX_CBString(CDataExchange* dx, int id, std::string& value) {
    if (dx->m_bFailed)
        return;
    dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        // Takes the displayed text, which in an editable combo box need not be one of the list
        // entries.
        value = dx->m_pDlgWnd->text(id);
    } else if (dx->m_pDlgWnd->send(id, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                                   reinterpret_cast<LPARAM>(value.c_str())) < 0) {
        // No list entry begins with the value, so it is put into the edit part as plain text.
        dx->m_pDlgWnd->setText(id, value);
    }
}

// Both bounds are allowed values. Call it right after the DDX call for the same control, since a
// failure puts the focus on the control prepared last.
void DDV_MinMaxInt(CDataExchange* dx, int value, int minVal, int maxVal) {
    if (dx->m_bFailed || !dx->m_bSaveAndValidate)
        return;
    if (value < minVal || value > maxVal)
        DdxMessage(dx, IdsParseIntRange, std::to_string(minVal), std::to_string(maxVal));
}

void DDV_MaxChars(CDataExchange* dx, const std::string& value, int maxChars) {
    if (dx->m_bFailed)
        return;
    if (!dx->m_bSaveAndValidate) {
        // While loading there is nothing to check; the limit is handed to the control, which then
        // stops the typing at that length. The check on saving counts the bytes of the string.
        dx->m_pDlgWnd->send(dx->m_idLastControl, EM_LIMITTEXT, static_cast<WPARAM>(maxChars));
        return;
    }
    if (static_cast<int>(value.size()) > maxChars)
        DdxMessage(dx, IdsParseStringSize, std::to_string(maxChars));
}

// ---- CDialog ----
namespace {
// Carries the handled flag from CDialog::WindowProc to DialogProc, as an LRESULT of 0 cannot tell
// the two cases apart. WindowProc sets it after the handler has returned, so messages the handler
// itself sends through DialogProc do not spoil it.
thread_local bool t_LastHandled = false;
}

CDialog::~CDialog() {
    // A modeless dialog owns its window and takes it down with it; the window of a modal one
    // belongs to the modal run.
    if (m_hWnd && !m_bModal)
        qp::DestroyWindow(m_hWnd);
}

const MessageMap& CDialog::StaticMessageMap() {
    static const MessageMap map(&CWnd::StaticMessageMap(), {});
    return map;
}

// The object arrives as the LPARAM of WM_INITDIALOG, passed in by DoModal or Create, and is
// attached there. Messages before that find no object and are reported as unhandled.
INT_PTR CDialog::DialogProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CDialog*>(l);
        if (!self)
            return TRUE;
        self->Attach(h);
        return self->OnInitDialog();
    }
    CWnd* cw = FromHandlePermanent(h);
    auto* self = dynamic_cast<CDialog*>(cw);
    if (!self)
        return FALSE;
    t_LastHandled = false;
    LRESULT r = self->WindowProc(msg, w, l);
    bool handled = t_LastHandled;
    // A dialog procedure's return value says just whether the message was handled, so the
    // handler's real result goes into the window's DWLP_MSGRESULT slot.
    if (handled && msg != WM_COMMAND)
        SetWindowLongPtrA(h, DWLP_MSGRESULT, r);
    if (msg == WM_NCDESTROY)
        self->Detach();
    return handled ? TRUE : FALSE;
}

// Unlike CWnd::WindowProc, this does not call the default procedure for an unhandled message. It
// reports it through t_LastHandled, and the dialog manager does the default work when DialogProc
// returns FALSE.
LRESULT CDialog::WindowProc(UINT msg, WPARAM w, LPARAM l) {
    LRESULT r = 0;
    if (msg == WM_COMMAND) {
        t_LastHandled = OnCommand(w, l) != 0;
        return 0;
    }
    if (msg == WM_NOTIFY) {
        t_LastHandled = OnNotify(w, l, &r) != 0;
        return r;
    }
    if (Dispatch(msg, w, l, &r)) {
        t_LastHandled = true;
        return r;
    }
    t_LastHandled = false;
    return 0;
}

LRESULT CDialog::DefWindowProc(UINT msg, WPARAM w, LPARAM l) {
    return DefDlgProcA(m_hWnd, msg, w, l);
}

BOOL CDialog::OnCommand(WPARAM w, LPARAM l) {
    // The map goes first, so an entry for IDOK or IDCANCEL replaces the built-in handling below.
    if (CWnd::OnCommand(w, l))
        return TRUE;
    if (QP_HIWORD(w) != BN_CLICKED)
        return FALSE;
    if (QP_LOWORD(w) == IDOK) {
        OnOK();
        return TRUE;
    }
    if (QP_LOWORD(w) == IDCANCEL) {
        OnCancel();
        return TRUE;
    }
    return FALSE;
}

BOOL CDialog::OnInitDialog() {
    // The lists must be filled before the variables are loaded, since DDX_CBIndex and DDX_CBString
    // select among entries that have to exist by then.
    ExecuteDlgInit(m_nIDTemplate);
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    // A failed validation leaves the dialog open, with the focus already on the control at fault.
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::EndDialog(int result) {
    qp::EndDialog(m_hWnd, result);
}

// One run of DoDataExchange moves the data in either direction. When saving fails, the variables
// exchanged before the failing control already hold their new values.
BOOL CDialog::UpdateData(BOOL save) {
    CDataExchange dx(this, save);
    DoDataExchange(&dx);
    return dx.m_bFailed ? FALSE : TRUE;
}

void CDialog::NextDlgCtrl() const {
    HWND next = GetNextDlgTabItem(m_hWnd, GetFocus(), FALSE);
    if (next)
        SetFocus(next);
}

// Walks little-endian records: a 2-byte control id, a 2-byte message, a 4-byte length, then the
// text with its terminator. "One" has length 4 and takes 12 bytes in all. A template without such
// a resource counts as success.
BOOL CDialog::ExecuteDlgInit(UINT templateId) {
    HRSRC r = FindResourceA(m_hResources, MAKEINTRESOURCEA(templateId), MAKEINTRESOURCEA(RT_DLGINIT));
    if (!r)
        return TRUE;
    const auto* p = static_cast<const std::uint8_t*>(LockResource(LoadResource(m_hResources, r)));
    DWORD size = SizeofResource(m_hResources, r);
    DWORD at = 0;
    while (at + 2 <= size) {
        WORD id = static_cast<WORD>(p[at] | (p[at + 1] << 8));
        // The list ends with a bare 2-byte zero id, so the loop asks for two bytes and the full
        // 8-byte header is demanded here, after the id is known.
        if (id == 0 || at + 8 > size)
            break;
        WORD msg = static_cast<WORD>(p[at + 2] | (p[at + 3] << 8));
        DWORD len = p[at + 4] | (p[at + 5] << 8) | (p[at + 6] << 16) | (static_cast<DWORD>(p[at + 7]) << 24);
        at += 8;
        if (at + len > size)
            break;
        // The stored length includes the terminator, which is left off; the test for 0 keeps len -
        // 1 from wrapping.
        std::string text =
            wnd::FromUtf8(std::string_view(reinterpret_cast<const char*>(p + at), len ? len - 1 : 0));
        at += len;
        // The framework's records name the 16-bit messages; they map onto the add-string calls.
        UINT real = msg == 0x0403 ? CB_ADDSTRING : msg == 0x0401 ? LB_ADDSTRING : msg;
        SendDlgItemMessageA(m_hWnd, id, real, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    return TRUE;
}

INT_PTR CDialog::DoModal() {
    ui::detail::DlgTemplate t;
    // The dialog's own module is tried first, then this one. With the template in neither, the
    // result is -1 and no window is created.
    if (!ui::detail::LoadDialogTemplate(m_hResources, m_nIDTemplate, t) &&
        !ui::detail::LoadDialogTemplate(ThisModule(), m_nIDTemplate, t))
        return -1;
    // Set before the run starts, so that the destructor leaves the window to the modal run.
    m_bModal = true;
    INT_PTR r = ui::detail::RunModal(m_hResources, m_nIDTemplate, t, m_pParentWnd ? m_pParentWnd->m_hWnd : 0,
                                     &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
    // The window does not outlast the run; a stale handle would make the destructor and later
    // calls act on it.
    m_hWnd = 0;
    return r;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
    m_nIDTemplate = templateId;
    m_pParentWnd = parent;
    ui::detail::DlgTemplate t;
    if (!ui::detail::LoadDialogTemplate(m_hResources, templateId, t))
        return FALSE;
    m_bModal = false;
    HWND h = 0;
    // The window is created through RunOnUi and its handle comes back in h by reference, so the
    // call has to be complete before the return below reads it. The object is attached by
    // DialogProc during the creation.
    ui::RunOnUi([&] {
        h = ui::detail::CreateFromTemplate(m_hResources, templateId, t, parent ? parent->m_hWnd : 0,
                                           &CDialog::DialogProc, reinterpret_cast<LPARAM>(this), false);
    });
    return h ? TRUE : FALSE;
}

// ---- CFrameWnd ----
BOOL CFrameWnd::Create(LPCSTR className, LPCSTR title, DWORD style, const RECT& r, CWnd* parent, HMENU menu) {
    // Created hidden whatever the style says; it is shown at the end, once the menu and the view
    // are in place.
    if (!CreateEx(0, className, title, style & ~WS_VISIBLE, r, parent, 0))
        return FALSE;
    if (menu)
        SetMenu(m_hWnd, menu);
    StandardClass();
    // The 10 by 10 size is a placeholder, replaced by RecalcLayout just below.
    m_hView = CreateWindowExA(WS_EX_CLIENTEDGE, "QpView", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, m_hWnd,
                              reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(IdView)), nullptr, nullptr);
    RecalcLayout();
    if (style & WS_VISIBLE)
        qp::ShowWindow(m_hWnd, SW_SHOW);
    return TRUE;
}

BOOL CFrameWnd::CreateToolBar(const std::vector<UINT>& commands) {
    m_hToolBar =
        CreateWindowExA(0, "ToolbarWindow32", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 28, m_hWnd,
                        reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(IdToolBar)), nullptr, nullptr);
    if (!m_hToolBar)
        return FALSE;
    {
        // The buttons live in the window's record, so they are written under the state lock. The
        // block releases it before RecalcLayout moves windows. Each button starts enabled and
        // unchecked until OnIdleUpdate asks its handler.
        wnd::StateLock lock(wnd::StateMutex());
        auto& b = wnd::Get(m_hToolBar).ctl.buttons;
        for (UINT c : commands)
            b.push_back({c, true, false});
    }
    RecalcLayout();
    return TRUE;
}

BOOL CFrameWnd::CreateStatusBar(const std::vector<int>& paneRights) {
    m_hStatusBar =
        CreateWindowExA(0, "msctls_statusbar32", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 20, m_hWnd,
                        reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(IdStatusBar)), nullptr, nullptr);
    if (!m_hStatusBar)
        return FALSE;
    // The vector holds the right edge of each pane, not its width, and the message takes them as a
    // plain array of int.
    SendMessageA(m_hStatusBar, SB_SETPARTS, paneRights.size(), reinterpret_cast<LPARAM>(paneRights.data()));
    SetMessageString(AFX_IDS_IDLEMESSAGE);
    RecalcLayout();
    return TRUE;
}

void CFrameWnd::GetMessageString(UINT id, std::string& message) const {
    message = PromptPart(PromptString(m_hResources, id), 0);
}

std::string CFrameWnd::GetToolTipString(UINT id) const {
    return PromptPart(PromptString(m_hResources, id), 1);
}

void CFrameWnd::SetMessageString(UINT id) {
    std::string text;
    if (id)
        GetMessageString(id, text);
    SetStatusText(0, text);
}

void CFrameWnd::OnMenuSelect(UINT item, UINT flags, HMENU menu) {
    // These two values together are how WM_MENUSELECT reports that the menu has closed.
    if (flags == 0xFFFF && !menu) {
        SetMessageString(AFX_IDS_IDLEMESSAGE); // the menu closed
        return;
    }
    // A popup title or a separator has no prompt of its own; the line is cleared under it.
    if (item == 0 || (flags & (MF_SEPARATOR | MF_POPUP))) {
        // For a popup the item is a position and not a command id, so looking it up could show
        // some other command's prompt.
        SetMessageString(0);
        return;
    }
    SetMessageString(item);
}

void CFrameWnd::SetStatusText(int pane, const std::string& text) {
    if (m_hStatusBar)
        SendMessageA(m_hStatusBar, SB_SETTEXTA, static_cast<WPARAM>(pane),
                     reinterpret_cast<LPARAM>(text.c_str()));
}

std::string CFrameWnd::GetStatusText(int pane) const {
    if (!m_hStatusBar)
        return {};
    char buf[512] = {};
    SendMessageA(m_hStatusBar, SB_GETTEXTA, static_cast<WPARAM>(pane), reinterpret_cast<LPARAM>(buf));
    return buf;
}

// Gives the tool bar the top 28 pixels and the status bar the bottom 20, and the view the rest: a
// client height of 300 leaves the view 252, from 28 to 280. A hidden or absent bar gives its space
// to the view, and a frame too low for both bars gives the view height 0.
void CFrameWnd::RecalcLayout() {
    RECT c{};
    GetClientRect(m_hWnd, &c);
    int top = 0, bottom = c.bottom;
    if (m_hToolBar && IsWindowVisible(m_hToolBar)) {
        MoveWindow(m_hToolBar, 0, 0, c.right, 28, TRUE);
        top = 28;
    }
    if (m_hStatusBar && IsWindowVisible(m_hStatusBar)) {
        MoveWindow(m_hStatusBar, 0, c.bottom - 20, c.right, 20, TRUE);
        bottom = c.bottom - 20;
    }
    if (m_hView)
        MoveWindow(m_hView, 0, top, c.right, std::max(0, bottom - top), TRUE);
}

BOOL CFrameWnd::OnCommand(WPARAM w, LPARAM l) {
    // A command that its update handler disabled is never dispatched.
    CCmdUI ui;
    ui.m_nID = QP_LOWORD(w);
    // The state is asked for afresh, so it also holds for a command that came by way of a key or a
    // program and not from a freshly updated menu. Returning TRUE marks it as dealt with, which
    // keeps it from the view as well.
    if (RouteUpdate(ui) && !ui.m_bEnabled)
        return TRUE;
    if (CWnd::OnCommand(w, l))
        return TRUE;
    // Then the active view.
    if (CWnd* view = FromHandlePermanent(m_hView); view && view != this)
        if (view->OnCommand(w, l))
            return TRUE;
    return FALSE;
}

LRESULT CFrameWnd::WindowProc(UINT msg, WPARAM w, LPARAM l) {
    // The layout and the menu prompt are side effects: both messages still travel on to the
    // message map at the end.
    if (msg == WM_SIZE)
        RecalcLayout();
    if (msg == WM_MENUSELECT)
        OnMenuSelect(QP_LOWORD(w), QP_HIWORD(w), reinterpret_cast<HMENU>(l));
    if (msg == WM_SETMESSAGESTRING) {
        // A non-zero WPARAM is a string id and wins over the text pointer in the LPARAM; with both
        // zero the line is cleared.
        if (w) {
            SetMessageString(static_cast<UINT>(w));
        } else {
            SetStatusText(0, l ? reinterpret_cast<const char*>(l) : "");
        }
        return 0;
    }
    if (msg == WM_POPMESSAGESTRING) {
        SetMessageString(w ? static_cast<UINT>(w) : AFX_IDS_IDLEMESSAGE);
        return 0;
    }
    if (msg == WM_NOTIFY && l && reinterpret_cast<NMHDR*>(l)->code == TTN_NEEDTEXTA) {
        // The map may answer a tool tip itself; otherwise the prompt's tool-tip part.
        LRESULT r = 0;
        if (OnNotify(w, l, &r))
            return r;
        auto* info = reinterpret_cast<NMTTDISPINFOA*>(l);
        const std::string tip = GetToolTipString(static_cast<UINT>(info->hdr.idFrom));
        // Copied into the structure's own buffer because tip dies at the end of this block; a
        // longer tip is cut to fit and still terminated.
        std::snprintf(info->szText, sizeof info->szText, "%s", tip.c_str());
        info->lpszText = info->szText;
        return 0;
    }
    // Items are brought up to date just before the popup shows, so handlers need not track state
    // changes while the menu is closed.
    if (msg == WM_INITMENUPOPUP) {
        auto menu = reinterpret_cast<HMENU>(w);
        int n = GetMenuItemCount(menu);
        for (int i = 0; i < n; ++i) {
            UINT id = GetMenuItemID(menu, i);
            // Separators report id 0 and submenus 0xFFFFFFFF; neither is a command with an update
            // handler.
            if (id == 0 || id == 0xFFFFFFFFu)
                continue;
            CCmdUI ui;
            ui.m_nID = id;
            if (!RouteUpdate(ui))
                continue;
            EnableMenuItem(menu, id, MF_BYCOMMAND | (ui.m_bEnabled ? MF_ENABLED : MF_GRAYED));
            // A negative m_nCheck means that the handler said nothing about the check mark, which
            // then stays as it is.
            if (ui.m_nCheck >= 0)
                CheckMenuItem(menu, id, MF_BYCOMMAND | (ui.m_nCheck ? MF_CHECKED : MF_UNCHECKED));
        }
    }
    return CWnd::WindowProc(msg, w, l);
}

// Works on a copy of the buttons in three steps: copy under the lock, run the update handlers
// without it, store under the lock again. Handlers are free to run code of their own that needs
// the state, so the lock must not be held around them.
void CFrameWnd::OnIdleUpdate() {
    if (!m_hToolBar)
        return;
    std::vector<wnd::ToolButton> buttons;
    {
        wnd::StateLock lock(wnd::StateMutex());
        buttons = wnd::Get(m_hToolBar).ctl.buttons;
    }
    for (auto& b : buttons) {
        if (!b.command)
            continue;
        CCmdUI ui;
        ui.m_nID = b.command;
        if (!RouteUpdate(ui))
            continue;
        b.enabled = ui.m_bEnabled;
        if (ui.m_nCheck >= 0)
            b.checked = ui.m_nCheck != 0;
    }
    wnd::StateLock lock(wnd::StateMutex());
    // The bar is looked up again because a handler may have destroyed it meanwhile. The whole copy
    // replaces the stored list, so a change a handler made to the buttons in between is
    // overwritten.
    if (wnd::Window* tb = wnd::Find(m_hToolBar)) {
        tb->ctl.buttons = buttons;
        tb->dirty |= ui::DirtyItems;
    }
}

// ---- CFileDialog ----
CFileDialog::CFileDialog(BOOL open, LPCSTR defExt, LPCSTR fileName, DWORD flags, LPCSTR mfcFilter,
                         CWnd* parent)
    : m_bOpen(open) {
    // A filter list ends with two zero bytes. The explicit length is needed because a plain C
    // string would stop at the first of them.
    m_Filter = mfcFilter ? ui::ConvertMfcFilter(mfcFilter) : std::string("\0\0", 2);
    m_DefExt = defExt ? defExt : "";
    m_Buffer.assign(MAX_PATH, '\0');
    // The buffer is already filled with zeros and the copy leaves out its last byte, so even a
    // name that is cut short stays terminated.
    if (fileName)
        std::strncpy(m_Buffer.data(), fileName, m_Buffer.size() - 1);
    m_ofn.lStructSize = sizeof m_ofn;
    m_ofn.hwndOwner = parent ? parent->m_hWnd : 0;
    // The structure points into m_Filter, m_Buffer and m_DefExt, so these members must not be
    // reassigned or resized before DoModal has finished.
    m_ofn.lpstrFilter = m_Filter.c_str();
    // Filter indexes count from 1, so this preselects the first one.
    m_ofn.nFilterIndex = 1;
    m_ofn.lpstrFile = m_Buffer.data();
    m_ofn.nMaxFile = static_cast<DWORD>(m_Buffer.size());
    m_ofn.Flags = flags;
    m_ofn.lpstrDefExt = m_DefExt.empty() ? nullptr : m_DefExt.c_str();
}

INT_PTR CFileDialog::DoModal() {
    BOOL ok = m_bOpen ? GetOpenFileNameA(&m_ofn) : GetSaveFileNameA(&m_ofn);
    // The chosen name is copied out on success alone; after a cancel m_Path keeps what it held
    // before.
    if (ok)
        m_Path = m_ofn.lpstrFile;
    return ok ? IDOK : IDCANCEL;
}

} // namespace qp::mfc
