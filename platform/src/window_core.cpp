// Window classes and windows of this process: creation and destruction in Windows' message
// order, window words and styles, geometry (absolute rectangles, non-client sizes from the
// metrics table), Z order of top-level windows, the metrics table and the UI clock.
#include "ui_internal.h"

#include "qp/error.h"
#include "qp/machine.h"
#include "qp/resource.h"
#include "qp/runtime.h"
#include "qp/sync.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

namespace qp::wnd {
namespace {

// Keeps this process's window classes and windows in one registry under one recursive lock, and
// plays the Win32 window calls on it. A call that changes a window does so under StateMutex, marks
// it dirty or publishes it to the directory where needed, and lets the lock go before CallProc
// sends messages. Creation and destruction move to the thread that owns the window or its parent.
// Several queries turn to the directory when Find doesn't know the handle. A child's rectangle is
// relative to its parent's client area, so screen positions are summed up the parent chain.
struct ClassInfo {
    std::string name;
    WNDPROC proc = nullptr;
    UINT style = 0;
    int wndExtra = 0;
    std::vector<LONG_PTR> classWords;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    ATOM atom = 0;
};

// Shared by the whole process and guarded by StateMutex. The windows are held by pointer, so a
// Window keeps its address while the map changes, until its own entry is erased.
struct Registry {
    std::map<std::string, ClassInfo> classes; // by upper-cased name
    std::map<HWND, std::unique_ptr<Window>> windows;
    std::vector<HWND> zOrder; // this process's top-level windows, topmost first
    ATOM nextClassAtom = 0xC100;
};

Registry& Reg() {
    static Registry* r = new Registry; // lives until exit: windows may be touched by atexit code
    return *r;
}

std::map<int, int>& MetricOverrides() {
    static std::map<int, int> m;
    return m;
}

} // namespace

// Recursive because locked code calls functions that lock again: GetWindowRect holds it while
// NonClient calls GetSystemMetrics. With a plain mutex that would deadlock.
std::recursive_mutex& StateMutex() {
    static std::recursive_mutex m;
    return m;
}

DWORD CurrentThreadId() {
    thread_local DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
    return id;
}

// ASCII text is the same in both encodings and is returned unchanged. Other text goes through
// UTF-16 to the ANSI code page.
std::string FromUtf8(std::string_view utf8) {
    bool ascii =
        std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii || utf8.empty())
        return std::string(utf8);
    // With no output buffer the call just counts the UTF-16 units, which sizes the string for the
    // second call.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0)
        return std::string(utf8); // not UTF-8: taken as it is
    std::u16string w(static_cast<std::size_t>(n), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return Utf16ToAnsi(w);
}

// The caller must hold StateMutex for as long as it uses the pointer, since another thread may
// destroy the window. Unknown handles give null.
Window* Find(HWND h) {
    auto& r = Reg();
    auto it = r.windows.find(h);
    return it == r.windows.end() ? nullptr : it->second.get();
}

// For handles known to be registered: at throws std::out_of_range for others.
Window& Get(HWND h) {
    return *Reg().windows.at(h);
}

std::vector<HWND> TopLevelsOfProcess() {
    StateLock lock(StateMutex());
    return Reg().zOrder;
}

// Expects the name in upper case, as the keys are compared exactly. A class not listed is
// Kind::Custom.
Kind KindOfClass(std::string_view u) {
    static const std::map<std::string, Kind, std::less<>> table = {
        {"#32770", Kind::Dialog},
        {"STATIC", Kind::Static},
        {"BUTTON", Kind::Button},
        {"EDIT", Kind::Edit},
        {"COMBOBOX", Kind::ComboBox},
        {"LISTBOX", Kind::ListBox},
        {"SYSLISTVIEW32", Kind::ListView},
        {"SYSTREEVIEW32", Kind::TreeView},
        {"SYSTABCONTROL32", Kind::Tab},
        {"MSCTLS_TRACKBAR32", Kind::Trackbar},
        {"MSCTLS_PROGRESS32", Kind::Progress},
        {"MSCTLS_UPDOWN32", Kind::UpDown},
        {"TOOLBARWINDOW32", Kind::Toolbar},
        {"MSCTLS_STATUSBAR32", Kind::StatusBar},
    };
    auto it = table.find(u);
    return it == table.end() ? Kind::Custom : it->second;
}

bool IsBuiltinProc(WNDPROC p) {
    return p == &ui::detail::ControlProc || p == &ui::detail::DialogWndProc;
}

// Adds up what both sides take together. With the default metrics a captioned top-level window
// with a menu and a sizing frame loses 2 * 4 = 8 across and 19 + 19 + 8 = 46 down.
SIZE NonClient(const Window& w) {
    int cx = 0, cy = 0;
    const bool top = (w.style & WS_CHILD) == 0;
    // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so the whole mask is compared; a
    // plain border would otherwise count as a caption.
    if (top && (w.style & WS_CAPTION) == WS_CAPTION)
        cy += GetSystemMetrics(SM_CYCAPTION);
    if (top && w.menu)
        cy += GetSystemMetrics(SM_CYMENU);
    int frame = 0;
    // One frame kind is chosen, the sizing frame first. A caption without a sizing frame contains
    // WS_DLGFRAME and so gets the dialog frame of 3.
    if (w.style & WS_THICKFRAME)
        frame = GetSystemMetrics(SM_CXFRAME);
    else if ((w.style & WS_DLGFRAME) || (w.exStyle & WS_EX_DLGMODALFRAME))
        frame = GetSystemMetrics(SM_CXDLGFRAME);
    else if (w.style & WS_BORDER)
        frame = GetSystemMetrics(SM_CXBORDER);
    if (w.exStyle & WS_EX_CLIENTEDGE)
        frame += GetSystemMetrics(SM_CXEDGE);
    cx += 2 * frame;
    cy += 2 * frame;
    return {cx, cy};
}

RECT ClientRect(const Window& w) {
    SIZE nc = NonClient(w);
    // A window smaller than its frame gets an empty client area, not a negative one. 400 by 300
    // with caption and sizing frame leaves 392 by 273.
    LONG cx = std::max<LONG>(0, w.rect.right - w.rect.left - nc.cx);
    LONG cy = std::max<LONG>(0, w.rect.bottom - w.rect.top - nc.cy);
    return {0, 0, cx, cy};
}

// For callers that already hold StateMutex; MarkDirty takes the lock itself and ignores unknown
// handles.
void MarkDirtyLocked(Window& w, unsigned bits) {
    w.dirty |= bits;
}

void MarkDirty(HWND h, unsigned bits) {
    StateLock lock(StateMutex());
    if (Window* w = Find(h))
        w->dirty |= bits;
}

} // namespace qp::wnd

namespace qp {
using namespace wnd;

namespace {

void SetError(DWORD e) {
    SetLastError(e);
}

Window* Checked(HWND h) {
    Window* w = Find(h);
    if (!w)
        SetError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

// Moves a top-level window to the front of its group and needs StateMutex held. A window not in
// zOrder, such as a child, is left where it is.
void RaiseLocked(HWND h) {
    auto& z = Reg().zOrder;
    auto it = std::find(z.begin(), z.end(), h);
    if (it == z.end())
        return;
    z.erase(it);
    // Topmost windows stay above the rest.
    auto pos = z.begin();
    Window& w = Get(h);
    // With topmost T1 and T2 above A and B, raising B gives T1, T2, B, A; raising T2 puts it
    // before T1.
    if (!(w.exStyle & WS_EX_TOPMOST))
        while (pos != z.end() && (Get(*pos).exStyle & WS_EX_TOPMOST))
            ++pos;
    z.insert(pos, h);
    // The callers publish the window after this, once the new stamp is set.
    w.zStamp = NextZStamp();
}

ATOM RegisterCommon(const std::string& name, WNDPROC proc, UINT style, int clsExtra, int wndExtra,
                    HINSTANCE inst, HICON icon, HCURSOR cursor, HBRUSH bg) {
    if (name.empty() || !proc) {
        SetError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    StateLock lock(StateMutex());
    auto& r = Reg();
    // The upper-cased key makes class names match without regard to case, while c.name keeps the
    // spelling given.
    std::string key = qp::ToUpper(name);
    if (r.classes.count(key)) {
        SetError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    ClassInfo c;
    c.name = name;
    c.proc = proc;
    c.style = style;
    c.wndExtra = std::max(0, wndExtra);
    // Bytes are rounded up to slots of four: 5 bytes give 2 slots. A negative count is taken as 0.
    c.classWords.assign(static_cast<std::size_t>(std::max(0, clsExtra) + 3) / 4, 0);
    c.instance = inst;
    c.icon = icon;
    c.cursor = cursor;
    c.background = bg;
    c.atom = r.nextClassAtom++;
    ATOM a = c.atom;
    r.classes.emplace(key, std::move(c));
    return a;
}

// Callers run this before they take StateMutex. A thread that waited here with the lock held would
// block the one registering the classes, which needs that lock.
void EnsureBuiltinClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        static const char* const names[] = {"#32770",
                                            "Static",
                                            "Button",
                                            "Edit",
                                            "ComboBox",
                                            "ListBox",
                                            "SysListView32",
                                            "SysTreeView32",
                                            "SysTabControl32",
                                            "msctls_trackbar32",
                                            "msctls_progress32",
                                            "msctls_updown32",
                                            "ToolbarWindow32",
                                            "msctls_statusbar32"};
        for (const char* n : names) {
            bool dialog = std::strcmp(n, "#32770") == 0;
            RegisterCommon(n, dialog ? &ui::detail::DialogWndProc : &ui::detail::ControlProc, 0, 0,
                           dialog ? 32 : 0, nullptr, nullptr, nullptr, nullptr);
        }
    });
}

// Drops the windows without sending WM_DESTROY or WM_NCDESTROY. The classes stay, as
// EnsureBuiltinClasses registers its own just once.
void ResetWindows() {
    std::vector<HWND> tops;
    {
        StateLock lock(StateMutex());
        for (auto& [h, w] : Reg().windows)
            DirectoryRemove(h);
        Reg().windows.clear();
        Reg().zOrder.clear();
    }
}

struct ResetRegistration {
    ResetRegistration() { RegisterResetHook(&ResetWindows); }
} g_ResetRegistration;

} // namespace

// ---- classes ----
ATOM RegisterClassA(const WNDCLASSA* wc) {
    if (!wc || !wc->lpszClassName) {
        SetError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The built-in names are taken first, so a program that registers Button while that class
    // exists gets ERROR_CLASS_ALREADY_EXISTS.
    EnsureBuiltinClasses();
    return RegisterCommon(wc->lpszClassName, wc->lpfnWndProc, wc->style, wc->cbClsExtra, wc->cbWndExtra,
                          wc->hInstance, wc->hIcon, wc->hCursor, wc->hbrBackground);
}

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
    if (!wc || !wc->lpszClassName) {
        SetError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    EnsureBuiltinClasses();
    return RegisterCommon(wc->lpszClassName, wc->lpfnWndProc, wc->style, wc->cbClsExtra, wc->cbWndExtra,
                          wc->hInstance, wc->hIcon, wc->hCursor, wc->hbrBackground);
}

// Windows made from the class live on with their own copy of its procedure and name, but
// GetClassLongA and SetClassLongA then return 0 for them.
BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
    StateLock lock(StateMutex());
    if (!className || Reg().classes.erase(qp::ToUpper(className)) == 0) {
        SetError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    return TRUE;
}

BOOL GetClassInfoA(HINSTANCE, LPCSTR className, WNDCLASSA* out) {
    EnsureBuiltinClasses();
    StateLock lock(StateMutex());
    auto it = className ? Reg().classes.find(qp::ToUpper(className)) : Reg().classes.end();
    if (it == Reg().classes.end()) {
        SetError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // A null out turns the call into a test for the class. lpszClassName is the caller's own
    // pointer, so it lives as long as that string.
    if (out) {
        *out = {};
        out->style = it->second.style;
        out->lpfnWndProc = it->second.proc;
        out->cbWndExtra = it->second.wndExtra;
        out->hInstance = it->second.instance;
        out->hIcon = it->second.icon;
        out->lpszClassName = className;
    }
    return TRUE;
}

// ---- creation and destruction ----
namespace {
// A thread's windows are destroyed when the thread ends, as on Windows.
struct ThreadWindows {
    // The handles are collected first and destroyed after the lock is gone, because DestroyWindow
    // sends messages and erases from the map being walked. Children are left out: they go with
    // their parent.
    ~ThreadWindows() {
        DWORD me = CurrentThreadId();
        std::vector<HWND> mine;
        {
            StateLock lock(StateMutex());
            for (auto& [h, w] : Reg().windows)
                if (w->threadId == me && !w->parent)
                    mine.push_back(h);
        }
        for (HWND h : mine)
            DestroyWindow(h);
    }
};
} // namespace

// Builds the Window under the lock, then sends WM_NCCREATE, WM_CREATE, WM_SHOWWINDOW for a visible
// one, and WM_SIZE, in that order. Returns 0 on failure or when the window is destroyed during
// WM_CREATE.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y, int cx, int cy,
                     HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    EnsureBuiltinClasses();
    // A child of another thread's window is created on that thread (it owns the family).
    if (parent) {
        DWORD owner = 0;
        {
            StateLock lock(StateMutex());
            if (Window* p = Find(parent))
                owner = p->threadId;
        }
        if (owner && owner != CurrentThreadId()) {
            HWND made = 0;
            std::string cls =
                IS_INTRESOURCE(className) ? std::string() : std::string(className ? className : "");
            std::string ttl = title ? title : "";
            // The lambda works on locals by reference, so this relies on RunOnThread returning
            // after it has run.
            RunOnThread(owner, [&] {
                made = CreateWindowExA(exStyle, cls.c_str(), ttl.c_str(), style, x, y, cx, cy, parent, menu,
                                       instance, param);
            });
            return made;
        }
    }
    ui::detail::NoteUiThread();
    thread_local ThreadWindows t_Windows;
    (void)t_Windows;
    HWND h = 0;
    HBRUSH background = nullptr;
    Kind builtinKind = Kind::Custom;
    {
        StateLock lock(StateMutex());
        auto& r = Reg();
        // Classes are found by name here: an atom passed in place of a name ends in
        // ERROR_CLASS_DOES_NOT_EXIST.
        auto it = (className && !IS_INTRESOURCE(className)) ? r.classes.find(qp::ToUpper(className))
                                                            : r.classes.end();
        if (it == r.classes.end()) {
            SetError(ERROR_CLASS_DOES_NOT_EXIST);
            return 0;
        }
        Window* pw = parent ? Find(parent) : nullptr;
        // A child can't do without its parent, but a pop-up may name an owner this process doesn't
        // know.
        if (parent && !pw && (style & WS_CHILD)) {
            SetError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        auto w = std::make_unique<Window>();
        h = AllocateHwnd();
        w->hwnd = h;
        w->className = it->second.name;
        w->kind = KindOfClass(qp::ToUpper(it->second.name));
        // proc can be replaced through GWLP_WNDPROC; classProc keeps the procedure of the class.
        w->proc = w->classProc = it->second.proc;
        w->text = title ? title : "";
        w->style = style;
        w->exStyle = exStyle;
        w->instance = instance;
        w->threadId = CurrentThreadId();
        // Four bytes a slot, rounded up, plus one: 8 extra bytes give 3 slots and the 32 of a
        // dialog give 9.
        w->words.assign(static_cast<std::size_t>(it->second.wndExtra + 3) / 4 + 1, 0);
        // The menu argument carries the control id of a child and the menu handle of other
        // windows.
        if (style & WS_CHILD) {
            w->parent = parent;
            w->id = static_cast<int>(reinterpret_cast<std::uintptr_t>(menu));
        } else {
            w->owner = parent;
            w->menu = menu;
        }
        // CW_USEDEFAULT in x makes y count for nothing, and in cx it does the same to cy.
        if (x == CW_USEDEFAULT)
            x = y = 0;
        if (cx == CW_USEDEFAULT) {
            cx = 400;
            cy = 300;
        }
        w->rect = {x, y, x + cx, y + cy};
        w->normalRect = w->rect;
        w->invalid = true;
        w->invalidRect = ClientRect(*w);
        w->erase = true;
        // A window with a known parent or owner is listed in that window's children; an unowned
        // top-level one goes to the front of zOrder.
        if (pw)
            pw->children.push_back(h);
        else if (!(style & WS_CHILD)) {
            r.zOrder.insert(r.zOrder.begin(), h);
            w->zStamp = NextZStamp();
        }
        if (w->kind == Kind::Dialog && !w->dlg)
            w->dlg = std::make_unique<DialogState>();
        // Copied out because w is moved into the map and the class entry may change once the lock
        // is released.
        background = it->second.background;
        builtinKind = w->kind;
        r.windows.emplace(h, std::move(w));
    }
    {
        // The class background: dialogs and controls use the 3D face (edits and lists the
        // window colour); a registered class its brush. Resolved outside the state lock.
        std::optional<COLORREF> bg;
        switch (builtinKind) {
        case Kind::Custom:
            bg = gdi::detail::BrushColor(background);
            break;
        case Kind::Edit:
        case Kind::ListBox:
        case Kind::ListView:
        case Kind::TreeView:
        case Kind::ComboBox:
            bg = GetSysColor(COLOR_WINDOW);
            break;
        default:
            bg = GetSysColor(COLOR_3DFACE);
            break;
        }
        StateLock lock(StateMutex());
        if (Window* w = Find(h))
            w->background = bg;
    }
    // CREATESTRUCTA lists height before width and y before x. The values are those left after the
    // CW_USEDEFAULT defaults.
    CREATESTRUCTA cs{param, instance,  menu,   parent, cy, cx, y, x, static_cast<LONG>(style),
                     title, className, exStyle};
    // Zero from WM_NCCREATE or -1 from WM_CREATE refuses the window. It is in the registry by
    // then, so DestroyWindow has to remove it.
    if (!CallProc(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        DestroyWindow(h);
        SetError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (CallProc(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(h);
        SetError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    {
        StateLock lock(StateMutex());
        Window* w = Find(h);
        if (!w)
            return 0; // destroyed inside WM_CREATE
        // Published after WM_CREATE has accepted the window, so a refused one isn't announced
        // here.
        if (!(w->style & WS_CHILD))
            DirectoryPublish(*w);
    }
    if (style & WS_VISIBLE) {
        CallProc(h, WM_SHOWWINDOW, TRUE, 0);
        ui::detail::EnsureBackend();
    }
    RECT rc;
    GetClientRect(h, &rc);
    CallProc(h, WM_SIZE, SIZE_RESTORED, QP_MAKELONG(rc.right, rc.bottom));
    return h;
}

// Runs on the owning thread: WM_DESTROY to the window, then its children and owned pop-ups, then
// WM_NCDESTROY, and last the removal from the registry. Handlers can thus still use the handle.
BOOL DestroyWindow(HWND h) {
    DWORD owner = 0;
    std::vector<HWND> children;
    {
        StateLock lock(StateMutex());
        Window* w = Checked(h);
        if (!w)
            return FALSE;
        // A handler that destroys its own window again gets TRUE, and the messages aren't sent
        // twice.
        if (w->destroying)
            return TRUE;
        owner = w->threadId;
    }
    if (owner != CurrentThreadId()) {
        BOOL ok = FALSE;
        RunOnThread(owner, [&] { ok = DestroyWindow(h); });
        return ok;
    }
    {
        StateLock lock(StateMutex());
        Window& w = Get(h);
        w.destroying = true;
        // A copy, because each child takes itself out of w.children while it is destroyed.
        children = w.children;
        // Owned pop-ups go first, as on Windows.
        for (auto& [oh, ow] : Reg().windows)
            if (ow->owner == h && !ow->destroying)
                children.push_back(oh);
    }
    if (GetCapture() == h)
        ReleaseCapture();
    CallProc(h, WM_DESTROY, 0, 0);
    for (HWND c : children)
        DestroyWindow(c);
    CallProc(h, WM_NCDESTROY, 0, 0);
    KillTimersOf(h);
    ui::detail::OnDestroyed(h);
    {
        StateLock lock(StateMutex());
        auto& r = Reg();
        // Found anew, as the messages ran without the lock and may have emptied the registry.
        auto it = r.windows.find(h);
        if (it == r.windows.end())
            return TRUE;
        if (Window* p = Find(it->second->parent))
            std::erase(p->children, h);
        std::erase(r.zOrder, h);
        r.windows.erase(it);
    }
    DirectoryRemove(h);
    return TRUE;
}

BOOL IsWindow(HWND h) {
    {
        StateLock lock(StateMutex());
        if (Find(h))
            return TRUE;
    }
    // A handle not in this process may belong to a window another process has published.
    return DirectoryLookup(h).has_value() ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND h) {
    StateLock lock(StateMutex());
    Window* w = Find(h);
    if (!w) {
        auto e = DirectoryLookup(h);
        return e && e->entry.visible;
    }
    // Visible means this window and every ancestor have WS_VISIBLE.
    while (w) {
        if (!(w->style & WS_VISIBLE))
            return FALSE;
        w = w->parent ? Find(w->parent) : nullptr;
    }
    return TRUE;
}

BOOL IsWindowEnabled(HWND h) {
    StateLock lock(StateMutex());
    Window* w = Find(h);
    return w && !(w->style & WS_DISABLED);
}

BOOL IsIconic(HWND h) {
    StateLock lock(StateMutex());
    Window* w = Find(h);
    return w && w->minimized;
}

// Climbs the parent links, so a grandchild counts as well, while a window isn't its own child and
// an owner is no parent.
BOOL IsChild(HWND parent, HWND h) {
    StateLock lock(StateMutex());
    Window* w = Find(h);
    while (w && w->parent) {
        if (w->parent == parent)
            return TRUE;
        w = Find(w->parent);
    }
    return FALSE;
}

// Windows' rule for an owner's minimise and restore: its visible owned pop-ups hide with it,
// and those it hid come back with it; one the program shows meanwhile stays its own.
static std::vector<HWND> ShowOwnedLocked(HWND owner, bool opening) {
    // Needs StateMutex held. The changed handles go back to ShowWindow, which sends their
    // WM_SHOWWINDOW without the lock.
    std::vector<HWND> changed;
    // Owned pop-ups are kept in their owner's child list (in creation order).
    std::vector<HWND> candidates = TopLevelsOfProcess();
    if (Window* w = Find(owner))
        candidates.insert(candidates.end(), w->children.begin(), w->children.end());
    for (HWND t : candidates) {
        Window* o = Find(t);
        if (!o || o->owner != owner || (o->style & WS_CHILD) || o->destroying)
            continue;
        const bool visible = (o->style & WS_VISIBLE) != 0;
        // Minimising passes over pop-ups that are hidden or minimised already, and restoring takes
        // just the marked ones. With A visible and B hidden, A is hidden and marked, and the
        // restore shows A alone.
        if (opening ? !o->hiddenWithOwner : (!visible || o->minimized))
            continue;
        o->hiddenWithOwner = !opening;
        if (opening) {
            o->style |= WS_VISIBLE;
            o->invalid = true;
            o->invalidRect = ClientRect(*o);
            o->erase = true;
        } else {
            o->style &= ~WS_VISIBLE;
        }
        o->dirty |= ui::DirtyState;
        DirectoryPublish(*o);
        changed.push_back(t);
    }
    return changed;
}

// Changes state under the lock and notes what happened in flags, from which the messages are then
// sent without it. Returns whether the window was visible before.
BOOL ShowWindow(HWND h, int cmd) {
    bool wasVisible = false, show = false, minimize = false, restore = false, changed = false;
    std::vector<HWND> owned; // the pop-ups this owner's minimise hides or its restore shows
    {
        StateLock lock(StateMutex());
        Window* w = Checked(h);
        if (!w)
            return FALSE;
        wasVisible = (w->style & WS_VISIBLE) != 0;
        show = cmd != SW_HIDE;
        minimize = cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED || cmd == SW_SHOWMINNOACTIVE;
        // SW_SHOW isn't in this list, so it leaves a minimised window minimised.
        restore = (cmd == SW_RESTORE || cmd == SW_SHOWNORMAL) && w->minimized;
        if (show)
            w->style |= WS_VISIBLE;
        else
            w->style &= ~WS_VISIBLE;
        w->hiddenWithOwner = false; // an explicit show or hide is the program's own decision
        // normalRect is saved before the window is parked off-screen with its size kept: 400 by
        // 300 goes from -32000, -32000 to -31600, -31700. A second minimise is skipped, or it
        // would save the parked place.
        if (minimize && !w->minimized) {
            w->minimized = true;
            w->normalRect = w->rect;
            LONG cx = w->rect.right - w->rect.left, cy = w->rect.bottom - w->rect.top;
            w->rect = {-32000, -32000, -32000 + cx, -32000 + cy};
            changed = true;
        } else if (restore) {
            w->minimized = false;
            w->rect = w->normalRect;
            changed = true;
        }
        if (show && !wasVisible) {
            w->invalid = true;
            w->invalidRect = ClientRect(*w);
            w->erase = true;
        }
        // The commands that show without activating leave the stacking order alone.
        if (!(w->style & WS_CHILD) && show && cmd != SW_SHOWNOACTIVATE && cmd != SW_SHOWNA &&
            cmd != SW_SHOWMINNOACTIVE)
            RaiseLocked(h);
        w->dirty |= ui::DirtyState | ui::DirtyGeometry;
        if (!(w->style & WS_CHILD))
            DirectoryPublish(*w);
        if (changed && !(w->style & WS_CHILD))
            owned = ShowOwnedLocked(h, !minimize);
    }
    // Sent on a real change of visibility; minimising a visible window gives WM_SIZE but not this.
    if (show != wasVisible)
        CallProc(h, WM_SHOWWINDOW, show, 0);
    for (HWND o : owned)
        CallProc(o, WM_SHOWWINDOW, !minimize, minimize ? SW_PARENTCLOSING : SW_PARENTOPENING);
    if (changed) {
        RECT rc;
        GetClientRect(h, &rc);
        CallProc(h, WM_SIZE, minimize ? SIZE_MINIMIZED : SIZE_RESTORED, QP_MAKELONG(rc.right, rc.bottom));
        // A window restored from its icon becomes the active window, as on Windows.
        if (restore && !(GetWindowLongA(h, GWL_STYLE) & WS_CHILD))
            CallProc(h, WM_ACTIVATE, WA_ACTIVE, 0);
    }
    if (show)
        ui::detail::EnsureBackend();
    return wasVisible ? TRUE : FALSE;
}

BOOL EnableWindow(HWND h, BOOL enable) {
    bool was = false;
    {
        StateLock lock(StateMutex());
        Window* w = Checked(h);
        if (!w)
            return FALSE;
        was = (w->style & WS_DISABLED) != 0;
        if (enable)
            w->style &= ~WS_DISABLED;
        else
            w->style |= WS_DISABLED;
        w->dirty |= ui::DirtyState;
        if (was != !enable) {
            w->invalid = true;
            w->invalidRect = ClientRect(*w);
        }
    }
    // was means disabled before, so equality with enable != 0 is a real change: disabled and
    // enabling, or enabled and disabling. Other calls send no WM_ENABLE.
    if (was == (enable != 0))
        CallProc(h, WM_ENABLE, enable, 0);
    return was ? TRUE : FALSE;
}

BOOL SetWindowTextA(HWND h, LPCSTR text) {
    // Goes through the window procedure, so a subclass or control sees the new text. A null text
    // is sent as empty.
    return SendMessageA(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) ? TRUE : FALSE;
}

int GetWindowTextA(HWND h, LPSTR buf, int n) {
    if (!buf || n <= 0)
        return 0;
    std::string t;
    {
        StateLock lock(StateMutex());
        if (Window* w = Find(h))
            t = w->text;
        else if (auto e = DirectoryLookup(h))
            t = e->entry.title;
        else {
            SetError(ERROR_INVALID_WINDOW_HANDLE);
            buf[0] = 0;
            return 0;
        }
    }
    // One byte is kept for the terminator: Notepad with n 5 gives Note and returns 4.
    std::size_t k = std::min<std::size_t>(t.size(), static_cast<std::size_t>(n - 1));
    std::memcpy(buf, t.data(), k);
    buf[k] = 0;
    return static_cast<int>(k);
}

int GetWindowTextLengthA(HWND h) {
    StateLock lock(StateMutex());
    Window* w = Checked(h);
    return w ? static_cast<int>(w->text.size()) : 0;
}

int GetClassNameA(HWND h, LPSTR buf, int n) {
    std::string c;
    {
        StateLock lock(StateMutex());
        if (Window* w = Find(h))
            c = w->className;
        else if (auto e = DirectoryLookup(h))
            c = e->entry.className;
        else {
            SetError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
    }
    if (!buf || n <= 0)
        return 0;
    std::size_t k = std::min<std::size_t>(c.size(), static_cast<std::size_t>(n - 1));
    std::memcpy(buf, c.data(), k);
    buf[k] = 0;
    return static_cast<int>(k);
}

// Named indexes come first. Others from 0 up are byte offsets into the window words, four bytes a
// slot, so offset 4 is slot 1.
LONG_PTR GetWindowLongPtrA(HWND h, int index) {
    StateLock lock(StateMutex());
    Window* w = Checked(h);
    if (!w)
        return 0;
    switch (index) {
    case GWL_STYLE:
        // Through LONG, so a style with the top bit set, such as WS_POPUP, comes back negative.
        return static_cast<LONG>(w->style);
    case GWL_EXSTYLE:
        return static_cast<LONG>(w->exStyle);
    case GWLP_WNDPROC:
        return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_USERDATA:
        return w->userData;
    case GWLP_ID:
        return w->id;
    case GWLP_HWNDPARENT:
        return w->parent ? w->parent : w->owner;
    case GWLP_HINSTANCE:
        return reinterpret_cast<LONG_PTR>(w->instance);
    default:
        break;
    }
    // Comes before the slots because DWLP_MSGRESULT is itself a valid offset; a dialog keeps that
    // value in its DialogState.
    if (w->kind == Kind::Dialog && index == DWLP_MSGRESULT && w->dlg)
        return w->dlg->msgResult;
    if (index >= 0 && static_cast<std::size_t>(index / 4) < w->words.size())
        return w->words[static_cast<std::size_t>(index / 4)];
    SetError(ERROR_INVALID_INDEX);
    return 0;
}

// Returns the previous value. GWLP_HWNDPARENT and GWLP_HINSTANCE can be read but not set: being
// negative, they end in ERROR_INVALID_INDEX.
LONG_PTR SetWindowLongPtrA(HWND h, int index, LONG_PTR value) {
    LONG_PTR old = 0;
    bool styleChanged = false;
    {
        StateLock lock(StateMutex());
        Window* w = Checked(h);
        if (!w)
            return 0;
        switch (index) {
        case GWL_STYLE:
            old = static_cast<LONG>(w->style);
            w->style = static_cast<DWORD>(value);
            styleChanged = true;
            break;
        case GWL_EXSTYLE:
            old = static_cast<LONG>(w->exStyle);
            w->exStyle = static_cast<DWORD>(value);
            styleChanged = true;
            break;
        case GWLP_WNDPROC:
            old = reinterpret_cast<LONG_PTR>(w->proc);
            w->proc = reinterpret_cast<WNDPROC>(value);
            break;
        case GWLP_USERDATA:
            old = w->userData;
            w->userData = value;
            break;
        case GWLP_ID:
            old = w->id;
            w->id = static_cast<int>(value);
            break;
        default:
            if (w->kind == Kind::Dialog && index == DWLP_MSGRESULT && w->dlg) {
                old = w->dlg->msgResult;
                w->dlg->msgResult = value;
            } else if (index >= 0 && static_cast<std::size_t>(index / 4) < w->words.size()) {
                old = w->words[static_cast<std::size_t>(index / 4)];
                w->words[static_cast<std::size_t>(index / 4)] = value;
            } else {
                SetError(ERROR_INVALID_INDEX);
                return 0;
            }
        }
        if (styleChanged) {
            // Style bits decide the frame and thereby the client size, so the whole client area is
            // made invalid.
            w->dirty |= ui::DirtyState | ui::DirtyItems;
            w->invalid = true;
            w->invalidRect = ClientRect(*w);
            if (!(w->style & WS_CHILD))
                DirectoryPublish(*w);
        }
    }
    return old;
}

LONG GetWindowLongA(HWND h, int index) {
    return static_cast<LONG>(GetWindowLongPtrA(h, index));
}
LONG SetWindowLongA(HWND h, int index, LONG value) {
    if (index == GWL_STYLE || index == GWL_EXSTYLE)
        return static_cast<LONG>(
            SetWindowLongPtrA(h, index, static_cast<LONG_PTR>(static_cast<DWORD>(value))));
    return static_cast<LONG>(SetWindowLongPtrA(h, index, value));
}

DWORD GetClassLongA(HWND h, int index) {
    StateLock lock(StateMutex());
    Window* w = Checked(h);
    if (!w)
        return 0;
    auto it = Reg().classes.find(qp::ToUpper(w->className));
    if (it == Reg().classes.end())
        return 0;
    if (index == GCL_HICON)
        return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(it->second.icon));
    return 0;
}

DWORD SetClassLongA(HWND h, int index, LONG value) {
    StateLock lock(StateMutex());
    Window* w = Checked(h);
    if (!w)
        return 0;
    auto it = Reg().classes.find(qp::ToUpper(w->className));
    if (it == Reg().classes.end())
        return 0;
    if (index == GCL_HICON) {
        DWORD old = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(it->second.icon));
        it->second.icon = reinterpret_cast<HICON>(static_cast<std::uintptr_t>(static_cast<DWORD>(value)));
        return old;
    }
    return 0;
}

HWND GetParent(HWND h) {
    StateLock lock(StateMutex());
    Window* w = Find(h);
    if (!w)
        return 0;
    return (w->style & WS_CHILD) ? w->parent : w->owner;
}

HWND SetParent(HWND h, HWND parent) {
    StateLock lock(StateMutex());
    Window* w = Checked(h);
    if (!w)
        return 0;
    HWND old = w->parent;
    if (Window* op = Find(old))
        std::erase(op->children, h);
    auto& z = Reg().zOrder;
    if (parent) {
        Window* np = Find(parent);
        if (!np) {
            SetError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        np->children.push_back(h);
        w->parent = parent;
        // A window with a parent becomes a child: it leaves zOrder and the directory, which hold
        // top-level windows.
        w->style |= WS_CHILD;
        std::erase(z, h);
        DirectoryRemove(h);
    } else {
        // Without a parent it turns top-level, and the search keeps it from being listed twice.
        w->parent = 0;
        w->style &= ~WS_CHILD;
        if (std::find(z.begin(), z.end(), h) == z.end())
            z.insert(z.begin(), h);
        DirectoryPublish(*w);
    }
    w->dirty |= ui::DirtyAll;
    return old;
}

HWND GetDesktopWindow() {
    return 0x10010;
}

// Child windows are looked up among their parent's children, others in the directory, which spans
// processes. Zero means there is no such neighbour.
HWND GetWindow(HWND h, UINT relation) {
    StateLock lock(StateMutex());
    Window* w = Find(h);
    if (relation == GW_CHILD)
        return (w && !w->children.empty()) ? w->children.front() : 0;
    if (relation == GW_OWNER)
        return w ? w->owner : 0;
    if (w && (w->style & WS_CHILD)) {
        Window* p = Find(w->parent);
        if (!p)
            return 0;
        auto& s = p->children;
        auto it = std::find(s.begin(), s.end(), h);
        switch (relation) {
        case GW_HWNDFIRST:
            return s.front();
        case GW_HWNDLAST:
            return s.back();
        case GW_HWNDNEXT:
            return (it != s.end() && it + 1 != s.end()) ? *(it + 1) : 0;
        case GW_HWNDPREV:
            return (it != s.end() && it != s.begin()) ? *(it - 1) : 0;
        }
        return 0;
    }
    // Top-level windows of the whole machine, in Z order.
    auto all = DirectoryScan();
    if (all.empty())
        return 0;
    auto it = std::find_if(all.begin(), all.end(), [&](const WindowEntry& e) { return e.hwnd == h; });
    switch (relation) {
    case GW_HWNDFIRST:
        return all.front().hwnd;
    case GW_HWNDLAST:
        return all.back().hwnd;
    case GW_HWNDNEXT:
        return (it != all.end() && it + 1 != all.end()) ? (it + 1)->hwnd : 0;
    case GW_HWNDPREV:
        return (it != all.end() && it != all.begin()) ? (it - 1)->hwnd : 0;
    }
    return 0;
}

int GetDlgCtrlID(HWND h) {
    StateLock lock(StateMutex());
    Window* w = Find(h);
    return w ? w->id : 0;
}

// Works out the new rectangle on a copy, so that it can be compared with the old one.
// WM_WINDOWPOSCHANGED and WM_SIZE follow after the lock is released.
BOOL SetWindowPos(HWND h, HWND after, int x, int y, int cx, int cy, UINT flags) {
    bool moved = false, sized = false;
    {
        StateLock lock(StateMutex());
        Window* w = Checked(h);
        if (!w)
            return FALSE;
        RECT r = w->rect;
        if (!(flags & SWP_NOMOVE)) {
            // Right and bottom are moved first because they need the old left and top. From left
            // 40 and right 240 to x 100: right becomes 300, and the width stays 200.
            r.right += x - r.left;
            r.bottom += y - r.top;
            r.left = x;
            r.top = y;
        }
        if (!(flags & SWP_NOSIZE)) {
            r.right = r.left + cx;
            r.bottom = r.top + cy;
        }
        moved = r.left != w->rect.left || r.top != w->rect.top;
        sized = (r.right - r.left) != (w->rect.right - w->rect.left) ||
                (r.bottom - r.top) != (w->rect.bottom - w->rect.top);
        w->rect = r;
        // A minimised window keeps the rectangle it will be restored to.
        if (!w->minimized)
            w->normalRect = r;
        if (!(flags & SWP_NOZORDER) && !(w->style & WS_CHILD)) {
            // WS_EX_TOPMOST has to be set or cleared before RaiseLocked, which reads it to choose
            // the group.
            if (after == HWND_TOPMOST)
                w->exStyle |= WS_EX_TOPMOST;
            else if (after == HWND_NOTOPMOST)
                w->exStyle &= ~WS_EX_TOPMOST;
            if (after != HWND_BOTTOM)
                RaiseLocked(h);
        }
        if (flags & SWP_SHOWWINDOW)
            w->style |= WS_VISIBLE;
        if (flags & SWP_HIDEWINDOW)
            w->style &= ~WS_VISIBLE;
        if (moved || sized) {
            w->dirty |= ui::DirtyGeometry;
            if (sized && w->surface)
                w->surface.reset();
            w->invalid = true;
            w->invalidRect = ClientRect(*w);
        }
        if (flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW))
            w->dirty |= ui::DirtyState;
        if (!(w->style & WS_CHILD))
            DirectoryPublish(*w);
    }
    // A call that changes nothing sends nothing, so a raise-on-move handler cannot loop.
    if (moved || sized) {
        WINDOWPOS wp{h, after, x, y, cx, cy, flags};
        CallProc(h, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
        if (sized) {
            RECT rc;
            GetClientRect(h, &rc);
            CallProc(h, WM_SIZE, SIZE_RESTORED, QP_MAKELONG(rc.right, rc.bottom));
        }
    }
    return TRUE;
}

BOOL MoveWindow(HWND h, int x, int y, int cx, int cy, BOOL) {
    return SetWindowPos(h, 0, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL GetWindowRect(HWND h, RECT* r) {
    if (!r)
        return FALSE;
    StateLock lock(StateMutex());
    Window* w = Checked(h);
    if (!w)
        return FALSE;
    *r = w->rect;
    // Children are kept in parent client coordinates; the answer is in screen coordinates.
    HWND p = w->parent;
    // Adds the client origin of each ancestor. A child at 10, 10 in a window at 100, 100 with
    // caption and sizing frame: 100 + 4 across and 100 + 19 + 4 down put it at 114, 133.
    while (Window* pw = Find(p)) {
        SIZE nc = NonClient(*pw);
        int top = 0;
        if (!(pw->style & WS_CHILD) && (pw->style & WS_CAPTION) == WS_CAPTION)
            top += GetSystemMetrics(SM_CYCAPTION);
        if (!(pw->style & WS_CHILD) && pw->menu)
            top += GetSystemMetrics(SM_CYMENU);
        // What is left of the height after caption and menu is the frame twice, so half of it is
        // the top edge: (27 - 19) / 2 = 4.
        int frame = (nc.cy - top) / 2;
        OffsetRect(r, pw->rect.left + nc.cx / 2, pw->rect.top + top + frame);
        p = pw->parent;
    }
    return TRUE;
}

BOOL GetClientRect(HWND h, RECT* r) {
    if (!r)
        return FALSE;
    StateLock lock(StateMutex());
    Window* w = Checked(h);
    if (!w)
        return FALSE;
    *r = ClientRect(*w);
    return TRUE;
}

// Screen position of the client area's top left corner, by the same sums as in GetWindowRect but
// for the window itself. An unknown handle gives 0, 0, so ClientToScreen and ScreenToClient leave
// the point as it was.
static POINT ClientOrigin(HWND h) {
    RECT wr{};
    GetWindowRect(h, &wr);
    StateLock lock(StateMutex());
    Window* w = Find(h);
    if (!w)
        return {wr.left, wr.top};
    SIZE nc = NonClient(*w);
    int top = 0;
    if (!(w->style & WS_CHILD) && (w->style & WS_CAPTION) == WS_CAPTION)
        top += GetSystemMetrics(SM_CYCAPTION);
    if (!(w->style & WS_CHILD) && w->menu)
        top += GetSystemMetrics(SM_CYMENU);
    int frame = (nc.cy - top) / 2;
    return {wr.left + nc.cx / 2, wr.top + top + frame};
}

BOOL ClientToScreen(HWND h, POINT* p) {
    if (!p)
        return FALSE;
    POINT o = ClientOrigin(h);
    p->x += o.x;
    p->y += o.y;
    return TRUE;
}

BOOL ScreenToClient(HWND h, POINT* p) {
    if (!p)
        return FALSE;
    POINT o = ClientOrigin(h);
    p->x -= o.x;
    p->y -= o.y;
    return TRUE;
}

BOOL GetWindowPlacement(HWND h, WINDOWPLACEMENT* wp) {
    if (!wp)
        return FALSE;
    StateLock lock(StateMutex());
    Window* w = Checked(h);
    if (!w)
        return FALSE;
    wp->length = sizeof(WINDOWPLACEMENT);
    wp->flags = 0;
    wp->showCmd = w->minimized ? SW_SHOWMINIMIZED : ((w->style & WS_VISIBLE) ? SW_SHOWNORMAL : SW_HIDE);
    wp->ptMinPosition = {-1, -1};
    wp->ptMaxPosition = {-1, -1};
    // While minimised, rect holds the parked place at -32000, so the saved rectangle is reported.
    wp->rcNormalPosition = w->minimized ? w->normalRect : w->rect;
    return TRUE;
}

BOOL SetWindowPlacement(HWND h, const WINDOWPLACEMENT* wp) {
    if (!wp)
        return FALSE;
    const RECT& r = wp->rcNormalPosition;
    // The rectangle goes in first: when ShowWindow then minimises the window, it saves this
    // rectangle for the restore.
    SetWindowPos(h, 0, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER);
    ShowWindow(h, static_cast<int>(wp->showCmd));
    return TRUE;
}

// A window of another process isn't raised; the result just tells whether it exists. For a child,
// its top-level window is raised.
BOOL SetForegroundWindow(HWND h) {
    StateLock lock(StateMutex());
    Window* w = Find(h);
    if (!w)
        return IsWindow(h);
    while (w->style & WS_CHILD)
        w = Find(w->parent);
    RaiseLocked(w->hwnd);
    DirectoryPublish(*w);
    return TRUE;
}

HWND GetForegroundWindow() {
    auto all = DirectoryScan();
    // The first visible entry counts as foreground, which relies on DirectoryScan returning the
    // windows topmost first.
    for (const auto& e : all)
        if (e.visible)
            return e.hwnd;
    return 0;
}

HWND GetActiveWindow() {
    StateLock lock(StateMutex());
    // The topmost visible window of the calling thread counts as active; no separate record of
    // activation is read.
    for (HWND h : Reg().zOrder) {
        Window& w = Get(h);
        if ((w.style & WS_VISIBLE) && w.threadId == CurrentThreadId())
            return h;
    }
    return 0;
}

HWND SetActiveWindow(HWND h) {
    // Read before the raise, which changes what GetActiveWindow finds.
    HWND old = GetActiveWindow();
    SetForegroundWindow(h);
    return old;
}

DWORD GetWindowThreadProcessId(HWND h, DWORD* pid) {
    {
        StateLock lock(StateMutex());
        if (Window* w = Find(h)) {
            if (pid)
                *pid = static_cast<DWORD>(::getpid());
            return w->threadId;
        }
    }
    if (auto e = DirectoryLookup(h)) {
        if (pid)
            *pid = e->entry.pid;
        return e->entry.threadId;
    }
    if (pid)
        *pid = 0;
    return 0;
}

// ---- metrics and colours ----
int GetSystemMetrics(int index) {
    {
        StateLock lock(StateMutex());
        // Overrides win over the table below, and an index in neither gives 0.
        auto& o = MetricOverrides();
        if (auto it = o.find(index); it != o.end())
            return it->second;
    }
    static const std::map<int, int> table = {
        {SM_CXSCREEN, 1024},     {SM_CYSCREEN, 768},     {SM_CXVSCROLL, 16}, {SM_CYHSCROLL, 16},
        {SM_CYCAPTION, 19},      {SM_CXBORDER, 1},       {SM_CYBORDER, 1},   {SM_CXDLGFRAME, 3},
        {SM_CYDLGFRAME, 3},      {SM_CXICON, 32},        {SM_CYICON, 32},    {SM_CYMENU, 19},
        {SM_CXFULLSCREEN, 1024}, {SM_CYFULLSCREEN, 721}, {SM_CYMIN, 27},     {SM_CXFRAME, 4},
        {SM_CYFRAME, 4},         {SM_CXEDGE, 2},         {SM_CYEDGE, 2},     {SM_CXSMICON, 16},
        {SM_CYSMICON, 16},
    };
    auto it = table.find(index);
    return it == table.end() ? 0 : it->second;
}

void SetSystemMetric(int index, int value) {
    StateLock lock(StateMutex());
    MetricOverrides()[index] = value;
}

// COLORREF holds blue in the high byte and red in the low one, so 0x800000 is dark blue.
DWORD GetSysColor(int index) {
    switch (index) {
    case COLOR_WINDOW:
        return 0xFFFFFF;
    case COLOR_WINDOWTEXT:
        return 0x000000;
    case COLOR_HIGHLIGHT:
        return 0x800000;
    case COLOR_3DFACE:
        return 0xC0C0C0;
    case COLOR_GRAYTEXT:
        return 0x808080;
    case COLOR_BTNTEXT:
        return 0x000000;
    default:
        return 0xC0C0C0;
    }
}

// ---- rectangles ----
BOOL SetRect(RECT* r, int l, int t, int rr, int b) {
    if (!r)
        return FALSE;
    *r = {l, t, rr, b};
    return TRUE;
}
BOOL OffsetRect(RECT* r, int dx, int dy) {
    if (!r)
        return FALSE;
    r->left += dx;
    r->right += dx;
    r->top += dy;
    r->bottom += dy;
    return TRUE;
}
BOOL InflateRect(RECT* r, int dx, int dy) {
    if (!r)
        return FALSE;
    r->left -= dx;
    r->right += dx;
    r->top -= dy;
    r->bottom += dy;
    return TRUE;
}
BOOL PtInRect(const RECT* r, POINT p) {
    // Right and bottom lie outside: 0, 0, 10, 10 contains 9, 9 but not 10, 10.
    return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}
BOOL IsRectEmpty(const RECT* r) {
    return !r || r->right <= r->left || r->bottom <= r->top;
}
BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b) {
    if (!out || !a || !b)
        return FALSE;
    // Built in a local, so out may be the same rectangle as a or b. Rectangles that merely touch
    // give an empty result and FALSE.
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    if (IsRectEmpty(&r)) {
        *out = {0, 0, 0, 0};
        return FALSE;
    }
    *out = r;
    return TRUE;
}
int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0)
        return -1;
    // The product is formed in 64 bits, as two ints can overflow 32 before the division brings the
    // value down.
    long long p = static_cast<long long>(number) * numerator;
    long long d = denominator;
    bool negative = (p < 0) != (d < 0);
    long long ap = p < 0 ? -p : p, ad = d < 0 ? -d : d;
    // Adding half the divisor rounds to nearest: 7 * 1 / 2 is (7 + 1) / 2 = 4, and -7 gives -4.
    // The sign was taken off before, so both round alike.
    long long q = (ap + ad / 2) / ad; // half away from zero
    return static_cast<int>(negative ? -q : q);
}

// ---- the UI clock: the machine clock of layer 10 ----
DWORD UiClockNow() {
    return GetTickCount();
}

void UseManualUiClock(bool manual) {
    // Switches just when the mode changes, so a repeated call doesn't start the fake clock over.
    if (manual && !Clock::IsFake())
        Clock::UseFake(1000);
    else if (!manual && Clock::IsFake())
        Clock::UseReal();
    WakeAll();
}

void AdvanceUiClock(DWORD ms) {
    Clock::Advance(ms);
    WakeAll();
}

} // namespace qp
