// The test driver: gestures along the path of real input, reading what a person would see,
// and scripts that answer modal UI. Runs inside Qplat.so without a test framework: a refused
// gesture or unscripted UI is recorded in Failures(), which tests check.
#include "ui_internal.h"

#include "qp/msgbox.h"
#include "qp/runtime.h"
#include "qp/ui_test.h"

#include <cstdio>
#include <deque>
#include <sstream>

namespace qp::ui::detail {
namespace {

// Shared by the tests that fill it and the UI code that consumes it, on whatever thread either
// runs, so access goes through mutex. The mutex is not recursive: a handler is taken out under the
// lock and called after it is released, because a handler may itself call OnDialog or end in
// RecordFailure, which lock again.
struct Scripts {
    std::mutex mutex;
    // One-shot scripts in the order they were added; a script leaves its queue when it is used.
    // The handlers for file, folder and popup below stay installed instead.
    std::map<UINT, std::deque<test::DialogScript>> dialogs;
    std::map<std::string, std::deque<test::DialogScript>> sheets;
    std::function<std::optional<std::string>(const OPENFILENAMEA&)> file;
    std::function<std::optional<std::string>(const std::string&)> folder;
    std::function<UINT(HMENU)> popup;
    // Empty means no test has chosen, and Strict() then decides from the back end.
    std::optional<bool> strict;
    std::vector<std::string> failures;
};
// The object is never deleted, so a call made while statics are being destroyed at exit still
// finds it alive.
Scripts& S() {
    static auto* s = new Scripts;
    return *s;
}

bool Usable(HWND h) {
    return IsWindow(h) && IsWindowVisible(h) && IsWindowEnabled(h);
}

} // namespace

// An explicit SetStrict value wins; without one the answer is true exactly when no back end is
// loaded.
bool Strict() {
    std::lock_guard lock(S().mutex);
    return S().strict.value_or(ActiveBackend() == nullptr);
}

// Takes the script mutex, so it must not be called while that mutex is held.
void RecordFailure(const std::string& what) {
    std::fprintf(stderr, "ui: %s\n", what.c_str());
    std::lock_guard lock(S().mutex);
    S().failures.push_back(what);
}

// A script queued for the template id goes first, then one queued for the caption. With one script
// under template 101 and one under the caption "Options", the first such dialog uses the 101
// script, the second the caption script, and the third gets false. A templateId of 0 skips
// straight to the caption.
bool RunDialogScript(HWND dlg, UINT templateId, const std::string& caption) {
    test::DialogScript fn;
    {
        std::lock_guard lock(S().mutex);
        if (templateId) {
            auto it = S().dialogs.find(templateId);
            if (it != S().dialogs.end() && !it->second.empty()) {
                // The script is moved out and popped before it runs, so a second dialog opened
                // from inside it takes the next script in line, not this one again.
                fn = std::move(it->second.front());
                it->second.pop_front();
            }
        }
        if (!fn) {
            auto it = S().sheets.find(caption);
            if (it != S().sheets.end() && !it->second.empty()) {
                fn = std::move(it->second.front());
                it->second.pop_front();
            }
        }
    }
    if (!fn)
        return false;
    test::Dialog d(dlg);
    fn(d);
    return true;
}

// The scripted flag tells "no handler" apart from a handler that returned 0, which comes back as a
// value. The handler is copied, not moved, so it answers later menus too.
std::optional<UINT> ScriptedPopup(HMENU m, bool& scripted) {
    std::function<UINT(HMENU)> fn;
    {
        std::lock_guard lock(S().mutex);
        fn = S().popup;
    }
    scripted = static_cast<bool>(fn);
    if (!fn)
        return std::nullopt;
    return fn(m);
}

// The return value says only whether a handler was installed. An empty optional in out is still
// the handler's answer, so the caller must check the result first.
bool ScriptedFile(const OPENFILENAMEA& ofn, std::optional<std::string>& out) {
    std::function<std::optional<std::string>(const OPENFILENAMEA&)> fn;
    {
        std::lock_guard lock(S().mutex);
        fn = S().file;
    }
    if (!fn)
        return false;
    out = fn(ofn);
    return true;
}

bool ScriptedFolder(const std::string& start, std::optional<std::string>& out) {
    std::function<std::optional<std::string>(const std::string&)> fn;
    {
        std::lock_guard lock(S().mutex);
        fn = S().folder;
    }
    if (!fn)
        return false;
    out = fn(start);
    return true;
}

// Builds a picture the size of top's client area from the windows' own surfaces, parent first and
// then children in list order, so a later sibling covers an earlier one. A hidden window returns
// at once, which drops its whole subtree as well.
gdi::Surface Compose(HWND top) {
    RECT c{};
    GetClientRect(top, &c);
    gdi::Surface out(c.right, c.bottom);
    std::function<void(HWND, POINT)> draw = [&](HWND h, POINT origin) {
        if (!IsWindowVisible(h))
            return;
        gdi::Surface copy;
        std::vector<HWND> kids;
        RECT r{};
        {
            // The surface, child list and rectangle are copied under the lock, so blitting and
            // recursion run without it.
            wnd::StateLock lock(wnd::StateMutex());
            wnd::Window* w = wnd::Find(h);
            if (!w)
                return;
            if (w->surface)
                copy = *w->surface;
            kids = w->children;
            r = w->rect;
        }
        // A child's rectangle is relative to its parent, so origins add up: a child at (5,5)
        // holding one at (10,20) draws the inner one at (15,25). The top window's own screen
        // position is ignored.
        POINT at = h == top ? POINT{0, 0} : POINT{origin.x + r.left, origin.y + r.top};
        // Zero width means there is no surface to draw. The children are still visited, since they
        // may have their own.
        if (copy.Width())
            gdi::Blit(out, {at.x, at.y, at.x + copy.Width(), at.y + copy.Height()}, &copy,
                      {0, 0, copy.Width(), copy.Height()}, SRCCOPY, 0, 0);
        for (HWND k : kids)
            draw(k, at);
    };
    draw(top, {0, 0});
    return out;
}

} // namespace qp::ui::detail

namespace qp::ui::test {
using namespace detail;

namespace {
// Runs fn on the UI thread and hands back its result, or runs it in place when already there or
// when no UI thread exists yet. The result is default-constructed first and then assigned, so fn
// must return a value; void does not compile, which is why gestures end in "return 0".
template <class Fn> auto OnUi(Fn fn) {
    if (!IsUiThread() && UiThreadId()) {
        decltype(fn()) r{};
        RunOnUi([&] { r = fn(); });
        return r;
    }
    return fn();
}

// Upper case lets callers compare with one spelling, however the class was registered.
std::string ClassOf(HWND h) {
    char buf[64] = {};
    GetClassNameA(h, buf, sizeof buf);
    return qp::ToUpper(buf);
}

// Converts a '*' pattern to the answer script's substring form ("^" anchors the start).
std::string ToSubstring(const std::string& p) {
    std::string core;
    for (char c : p)
        if (c != '*' && c != '?')
            core += c;
    // A pattern that starts with plain text is anchored and keeps only what precedes its first
    // wildcard: "Error*" gives "^Error" and "Save" gives "^Save". The position found in p also
    // fits core, because nothing was removed before the first wildcard.
    if (!p.empty() && p[0] != '*' && p[0] != '?')
        return "^" + core.substr(0, p.find_first_of("*?"));
    // A leading wildcard leaves the text unanchored, so "*Save*" gives "Save"; an empty pattern
    // stays empty.
    return core.substr(0, core.size());
}
} // namespace

// Records the miss itself, so callers only have to stop on 0.
HWND Dialog::Ctl(int id) const {
    HWND c = GetDlgItem(m_Hwnd, id);
    if (!c)
        RecordFailure("no control " + std::to_string(id) + " in window " + std::to_string(m_Hwnd));
    return c;
}

// Wraps a gesture body: it runs on the UI thread, with c as the control, and only if c exists, is
// visible and is enabled; otherwise the refusal is recorded and nothing is sent. A body that
// leaves early must use "return 0" to match the lambda's other returns. The body is variadic so
// that commas in it do not split it into extra arguments.
#define QP_GESTURE(id, ...)                                                                                  \
    OnUi([&] {                                                                                               \
        HWND c = Ctl(id);                                                                                    \
        if (!c)                                                                                              \
            return 0;                                                                                        \
        if (!Usable(c)) {                                                                                    \
            RecordFailure("gesture on a disabled or hidden control " + std::to_string(id));                  \
            return 0;                                                                                        \
        }                                                                                                    \
        __VA_ARGS__;                                                                                         \
        return 0;                                                                                            \
    })

void Dialog::Click(int id) {
    QP_GESTURE(id, qp::ui::UserClick(c));
}
// The first click goes through the ordinary click path, then the double-click notification for the
// control's class follows. Classes not named here get the click alone.
void Dialog::DblClk(int id) {
    QP_GESTURE(id, {
        qp::ui::UserClick(c);
        std::string k = ClassOf(c);
        if (k == "LISTBOX")
            NotifyCommand(c, LBN_DBLCLK);
        else if (k == "SYSLISTVIEW32" || k == "SYSTREEVIEW32") {
            NMHDR nm{};
            NotifyNm(c, NM_DBLCLK, &nm, sizeof nm);
        } else if (k == "BUTTON")
            NotifyCommand(c, BN_DOUBLECLICKED);
    });
}
// Uses GetDlgItem and not Ctl, so a missing, hidden or disabled control gives false without being
// recorded as a failure.
bool Dialog::TryClick(int id) {
    return OnUi([&] {
        HWND c = GetDlgItem(m_Hwnd, id);
        if (!c || !Usable(c))
            return false;
        qp::ui::UserClick(c);
        return true;
    });
}
// Sends one WM_CHAR per byte after moving the focus. The cast to unsigned char keeps a byte such
// as 0xE9 as 233; where char is signed it would otherwise widen to a huge WPARAM.
void Dialog::Type(int id, const std::string& s) {
    QP_GESTURE(id, {
        SetFocus(c);
        // Typing goes where the caret is: at the end of what is there.
        SendMessageA(c, EM_SETSEL, static_cast<WPARAM>(-2), -2);
        for (char ch : s)
            SendMessageA(c, WM_CHAR, static_cast<unsigned char>(ch), 0);
    });
}
void Dialog::SetText(int id, const std::string& s) {
    QP_GESTURE(id, {
        SetFocus(c);
        qp::ui::UserSetText(c, s);
    });
}
void Dialog::Select(int id, int index) {
    QP_GESTURE(id, qp::ui::UserSelect(c, index));
}
// Picks the first item equal to text, ignoring case, so of duplicates only the first can be
// reached this way. In a list view the first column is compared, because Items returns that. No
// match is recorded as a failure.
void Dialog::Select(int id, const std::string& text) {
    QP_GESTURE(id, {
        auto items = Items(id);
        for (std::size_t i = 0; i < items.size(); ++i)
            if (qp::EqualNoCase(items[i], text)) {
                qp::ui::UserSelect(c, static_cast<int>(i));
                return 0;
            }
        RecordFailure("no item \"" + text + "\" in control " + std::to_string(id));
    });
}
void Dialog::Toggle(int id, int index) {
    QP_GESTURE(id, qp::ui::UserToggle(c, index));
}
void Dialog::Key(int id, int vk) {
    QP_GESTURE(id, DialogKey(m_Hwnd, c, vk, 0));
}
void Dialog::ChooseTab(int id, int index) {
    QP_GESTURE(id, qp::ui::UserChooseTab(c, index));
}
void Dialog::Slide(int id, int pos, bool release) {
    QP_GESTURE(id, qp::ui::UserSlide(c, pos, release));
}
// An id of 0 aims at the dialog window itself. Unlike the other gestures on a control, this one
// does not refuse a disabled or hidden target.
void Dialog::Mouse(int id, UINT msg, POINT pt) {
    OnUi([&] {
        HWND c = id ? Ctl(id) : m_Hwnd;
        // The 1 is the left-button flag: a move counts as a drag with the button held, while other
        // messages, such as the button going up, carry 0.
        if (c)
            qp::ui::UserMouse(c, msg, pt, msg == WM_LBUTTONDOWN || msg == WM_MOUSEMOVE ? 1 : 0);
        return 0;
    });
}
void Dialog::Close() {
    OnUi([&] {
        qp::ui::UserClose(m_Hwnd);
        return 0;
    });
}

// Returns at most 4095 characters. A missing control gives an empty string plus a recorded
// failure, so an empty result alone does not prove the text is empty.
std::string Dialog::Text(int id) const {
    HWND c = Ctl(id);
    char buf[4096] = {};
    if (c)
        GetWindowTextA(c, buf, sizeof buf);
    return buf;
}
// True only for the fully checked state; an indeterminate three-state box gives false.
bool Dialog::Checked(int id) const {
    HWND c = Ctl(id);
    return c && SendMessageA(c, BM_GETCHECK, 0, 0) == BST_CHECKED;
}
bool Dialog::Enabled(int id) const {
    HWND c = Ctl(id);
    return c && IsWindowEnabled(c);
}
bool Dialog::Visible(int id) const {
    HWND c = Ctl(id);
    return c && IsWindowVisible(c);
}
// For a list view this is the first column, with "" for a row without cells so that positions
// still match row indexes. A toolbar gives its command ids as text, and a status bar the texts of
// its parts.
std::vector<std::string> Dialog::Items(int id) const {
    HWND c = Ctl(id);
    WindowView v;
    if (!c || !TakeView(c, v))
        return {};
    if (v.className == "SYSLISTVIEW32") {
        std::vector<std::string> r;
        for (const auto& row : v.rows)
            r.push_back(row.empty() ? "" : row[0]);
        return r;
    }
    return v.items;
}
// Gives -1 for a missing control. A list view is asked for its first selected row; for a tree the
// index counts nodes in the order Items lists them.
int Dialog::Selection(int id) const {
    HWND c = Ctl(id);
    WindowView v;
    if (!c || !TakeView(c, v))
        return -1;
    if (v.className == "SYSLISTVIEW32")
        return static_cast<int>(SendMessageA(c, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    return v.curSel;
}
std::vector<int> Dialog::Selections(int id) const {
    HWND c = Ctl(id);
    std::vector<int> r;
    WindowView v;
    if (!c || !TakeView(c, v))
        return r;
    if (v.className == "SYSLISTVIEW32") {
        // Each search starts after the row found last, and -1 both starts and ends the walk: with
        // rows 1 and 4 selected, i goes -1, 1, 4, -1 and the result is {1, 4}.
        for (LRESULT i = -1;
             (i = SendMessageA(c, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED)) >= 0;)
            r.push_back(static_cast<int>(i));
        return r;
    }
    for (std::size_t i = 0; i < v.selected.size(); ++i)
        if (v.selected[i])
            r.push_back(static_cast<int>(i));
    return r;
}
std::vector<std::vector<std::string>> Dialog::Rows(int id) const {
    HWND c = Ctl(id);
    WindowView v;
    if (!c || !TakeView(c, v))
        return {};
    return v.rows;
}
RECT Dialog::Rect(int id) const {
    HWND c = Ctl(id);
    WindowView v;
    if (!c || !TakeView(c, v))
        return {};
    return v.rect;
}
// Gives 0 when the focus is outside this dialog, and also when the dialog itself holds it, since
// only descendants count.
int Dialog::Focus() const {
    HWND f = GetFocus();
    return f && IsChild(m_Hwnd, f) ? GetDlgCtrlID(f) : 0;
}
void Dialog::RunUntilIdle() {
    // The qualifier picks the free function; without it this member would call itself without end.
    test::RunUntilIdle();
}

// One line per window, depth first, indented two spaces per level. A window that is gone by the
// time it is reached is left out with its subtree.
std::string Dialog::Dump() const {
    std::ostringstream out;
    std::function<void(HWND, int)> walk = [&](HWND h, int depth) {
        WindowView v;
        if (!TakeView(h, v))
            return;
        out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << v.className << " id=" << v.id << " \""
            << v.text << "\" (" << v.rect.left << "," << v.rect.top << ")-(" << v.rect.right << ","
            << v.rect.bottom << ")" << (v.visible ? "" : " hidden") << (v.enabled ? "" : " disabled")
            << (v.check ? " checked" : "") << "\n";
        std::vector<HWND> kids;
        {
            wnd::StateLock lock(wnd::StateMutex());
            if (wnd::Window* w = wnd::Find(h))
                kids = w->children;
        }
        for (HWND k : kids)
            walk(k, depth + 1);
    };
    walk(m_Hwnd, 0);
    return out.str();
}

// Scripts for the same template are used in the order added, one per dialog. An id of 0 would
// never match, because RunDialogScript does not look up templates for it; such dialogs need
// OnSheet.
void OnDialog(UINT templateId, DialogScript fn) {
    std::lock_guard lock(S().mutex);
    S().dialogs[templateId].push_back(std::move(fn));
}
// The caption must match exactly, including case; wildcards are not understood here.
void OnSheet(const std::string& caption, DialogScript fn) {
    std::lock_guard lock(S().mutex);
    S().sheets[caption].push_back(std::move(fn));
}
// These answers are kept by the message-box layer and not in Scripts, so Reset clears them
// separately.
void AnswerBoxes(std::vector<BoxAnswer> answers) {
    for (const auto& a : answers) {
        qp::test::MessageBoxAnswer m;
        m.captionPattern = ToSubstring(a.captionPattern);
        m.textPattern = ToSubstring(a.textPattern);
        m.answer = a.answer;
        qp::test::ScriptMessageBox(m);
    }
}
// Replaces the previous handler, and an empty function removes it. The folder and popup handlers
// below work the same way.
void OnFileDialog(std::function<std::optional<std::string>(const OPENFILENAMEA&)> fn) {
    std::lock_guard lock(S().mutex);
    S().file = std::move(fn);
}
void OnFolderDialog(std::function<std::optional<std::string>(const std::string&)> fn) {
    std::lock_guard lock(S().mutex);
    S().folder = std::move(fn);
}
void OnPopupMenu(std::function<UINT(HMENU)> fn) {
    std::lock_guard lock(S().mutex);
    S().popup = std::move(fn);
}
void SetStrict(bool strict) {
    std::lock_guard lock(S().mutex);
    S().strict = strict;
}
std::vector<BoxRecord> Boxes() {
    std::vector<BoxRecord> r;
    for (const auto& b : MessageBoxLog())
        r.push_back({b.caption, b.text, b.type, b.answer, b.thread, b.answeredOn});
    return r;
}
std::vector<std::string> Failures() {
    std::lock_guard lock(S().mutex);
    return S().failures;
}
// Windows are destroyed after the script mutex is released, because destruction can run window
// procedures that call back into this code. The failure list is emptied before that, so a failure
// recorded during destruction is still there afterwards.
void Reset() {
    {
        std::lock_guard lock(S().mutex);
        S().dialogs.clear();
        S().sheets.clear();
        S().file = nullptr;
        S().folder = nullptr;
        S().popup = nullptr;
        S().strict.reset();
        S().failures.clear();
    }
    for (HWND h : wnd::TopLevelsOfProcess())
        DestroyWindow(h);
    qp::test::ClearMessageBoxes();
}

HWND Top(const std::string& titleOrClass) {
    for (HWND h : wnd::TopLevelsOfProcess()) {
        WindowView v;
        if (TakeView(h, v) &&
            (qp::EqualNoCase(v.text, titleOrClass) || qp::EqualNoCase(v.className, titleOrClass)))
            return h;
    }
    return 0;
}

// Searches child windows too, so an embedded dialog is found as well. Among dialogs of one
// template the highest serial wins: with serials 3 and 7 open, the one with 7 is returned.
// Starting at 0 and comparing with >= lets a serial of 0 match.
HWND DialogOf(UINT templateId) {
    wnd::StateLock lock(wnd::StateMutex());
    HWND best = 0;
    std::uint64_t serial = 0;
    std::vector<HWND> stack = wnd::TopLevelsOfProcess();
    while (!stack.empty()) {
        HWND h = stack.back();
        stack.pop_back();
        wnd::Window* w = wnd::Find(h);
        if (!w)
            continue;
        if (w->dlg && w->dlg->templateId == templateId && w->dlg->serial >= serial) {
            best = h;
            serial = w->dlg->serial;
        }
        stack.insert(stack.end(), w->children.begin(), w->children.end());
    }
    return best;
}

void RunUntilIdle() {
    if (!IsUiThread() && UiThreadId()) {
        RunOnUi([] { RunUntilIdle(); });
        return;
    }
    MSG m;
    // The bound ends the loop even if a handler keeps posting new messages to itself.
    for (int guard = 0; guard < 100000; ++guard) {
        if (!PeekMessageA(&m, 0, 0, 0, PM_REMOVE))
            break;
        // The quit message is posted again so that the message loop outside this call still sees
        // it and ends.
        if (m.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(m.wParam));
            break;
        }
        DispatchMessageA(&m);
    }
    // Pushes the model changes made by those handlers to the back end, if there is one.
    SyncDirty();
}

// Moves the clock from one timer to the next and not in one jump, so timers fire in order and see
// the time they were due. With a fresh 100 ms timer and ms = 250, the steps are 100, 100 and 50.
void AdvanceAndRun(DWORD ms) {
    RunUntilIdle();
    DWORD left = ms;
    for (int guard = 0; left > 0 && guard < 100000; ++guard) {
        DWORD next = wnd::NextTimerWait(wnd::QueueOf(UiThreadId() ? UiThreadId() : wnd::CurrentThreadId()));
        // At least 1, so a timer that is already due cannot stall the loop with a zero step; at
        // most what is left, so a long wait does not overshoot.
        DWORD step = std::min(left, std::max<DWORD>(1, next));
        AdvanceUiClock(step);
        left -= step;
        RunUntilIdle();
    }
}

// Gives false without a back end, since there is then no peer to measure. Pending changes are
// synced first so that the peer reflects the current model.
bool PeerRect(HWND hwnd, RECT* out) {
    Backend* b = ActiveBackend();
    if (!b || !out)
        return false;
    bool ok = false;
    RunOnUi([&] {
        SyncDirty();
        ok = b->PeerRect(hwnd, *out);
    });
    return ok;
}

// Without a back end the picture is composed from the windows' surfaces and written as PPM, so it
// shows only what was drawn into those surfaces.
bool Grab(HWND hwnd, const std::string& path) {
    if (Backend* b = ActiveBackend()) {
        bool ok = false;
        RunOnUi([&] {
            SyncDirty();
            ok = b->Grab(hwnd, path);
        });
        return ok;
    }
    gdi::Surface s = Compose(hwnd);
    return gdi::WritePpm(s, path.c_str());
}

} // namespace qp::ui::test
