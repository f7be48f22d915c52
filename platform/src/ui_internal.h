// Private state of the window system and the UI model, shared by the window*, ui*, gdi*
// and shell* sources of Qplat.so.
//
// Invariant (the lock rule's first half): StateLock guards every window, class and control
// record and is held only for one state access; no window procedure, handler, back end or
// other lock is called while it is held.
#pragma once

#include "qp/gdi.h"
#include "qp/ui.h"
#include "qp/ui_backend.h"
#include "qp/window.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qp::wnd {

DWORD CurrentThreadId();
// Resource texts are UTF-8; windows hold ANSI bytes of the machine code page.
std::string FromUtf8(std::string_view utf8);

using StateLock = std::lock_guard<std::recursive_mutex>;
std::recursive_mutex& StateMutex();

// The built-in classes of the model (upper-cased names).
enum class Kind {
    Custom,
    Dialog,
    Static,
    Button,
    Edit,
    ComboBox,
    ListBox,
    ListView,
    TreeView,
    Tab,
    Trackbar,
    Progress,
    UpDown,
    Toolbar,
    StatusBar,
};

struct Item {
    std::string text; // ANSI bytes
    LPARAM data = 0;
    bool selected = false;
};
struct LvRow {
    std::vector<std::string> texts; // column 0 = the item text
    UINT state = 0;
    int image = 0;
    LPARAM data = 0;
};
struct TreeNode {
    std::uint32_t generation = 0;
    bool live = false;
    std::size_t parent = 0; // 0 = root
    std::vector<std::size_t> children;
    std::string text;
    LPARAM data = 0;
    UINT state = 0;
    int image = 0;
};
struct ToolButton {
    UINT command = 0; // 0: separator
    bool enabled = true;
    bool checked = false;
    bool checkGroup = false; // checked alone among the check-group buttons next to it
};

// State of a built-in control (unused fields stay default for other kinds).
struct Control {
    int check = 0;
    bool pushed = false;
    int limit = 30000;
    DWORD selStart = 0, selEnd = 0;
    std::vector<Item> items;
    int curSel = -1;
    int caret = -1; // list box focus/anchor
    std::vector<std::pair<std::string, int>> columns;
    std::vector<LvRow> rows;
    std::vector<TreeNode> nodes{TreeNode{}}; // slot 0 is the root
    std::size_t treeCaret = 0, treeDrop = 0;
    int pos = 0, rangeMin = 0, rangeMax = 100;
    HWND buddy = 0;
    std::vector<ToolButton> buttons;
    HBITMAP toolbarBitmap = nullptr; // a raw tool bar's pictures, one cell a button
    SIZE toolbarCell{};
    std::vector<std::string> parts; // status bar pane texts
    std::vector<int> partRights;
    HICON icon = nullptr;
    HIMAGELIST imageLists[3] = {}; // list view: LVSIL_NORMAL, LVSIL_SMALL, LVSIL_STATE
    DWORD extendedStyle = 0;       // list view: LVS_EX_*
};

struct DialogState {
    DLGPROC proc = nullptr;
    LPARAM initParam = 0;
    INT_PTR result = 0;
    bool ended = false;
    bool modal = false;
    UINT templateId = 0;
    HMODULE module = nullptr;
    int defId = IDOK;
    LONG_PTR msgResult = 0;
    int baseX = 6, baseY = 13;
    std::uint64_t serial = 0;
};

struct Window {
    HWND hwnd = 0;
    std::string className; // as registered
    Kind kind = Kind::Custom;
    WNDPROC proc = nullptr;
    WNDPROC classProc = nullptr;
    std::string text;
    DWORD style = 0, exStyle = 0;
    int id = 0;
    HWND parent = 0, owner = 0;
    HINSTANCE instance = nullptr;
    RECT rect{};       // window rectangle: parent client coordinates, or screen for top-level
    RECT normalRect{}; // placement's normal rectangle
    bool minimized = false;
    bool hiddenWithOwner = false; // an owned pop-up its owner's minimising hid; its restore shows it
    DWORD threadId = 0;
    std::vector<LONG_PTR> words; // cbWndExtra as pointer-sized words (index / sizeof(LONG) slots)
    LONG_PTR userData = 0;
    HMENU menu = nullptr;
    HMENU sysMenu = nullptr;
    HFONT font = nullptr;
    std::vector<HWND> children; // creation order = tab order = Z order (first on top)
    bool invalid = false;
    RECT invalidRect{};
    bool erase = false;
    std::unique_ptr<gdi::Surface> surface;
    unsigned dirty = ui::DirtyAll;
    bool attached = false; // has a back-end peer
    bool destroying = false;
    Control ctl;
    std::unique_ptr<DialogState> dlg;
    void* cwnd = nullptr;               // the framework object (permanent map)
    std::optional<COLORREF> background; // class background erased by BeginPaint
    std::uint64_t zStamp = 0;
};

// Lookups under the state lock; null when the window is not of this process.
Window* Find(HWND h);
Window& Get(HWND h); // caller knows it exists
std::vector<HWND> TopLevelsOfProcess();
HWND AllocateHwnd();
SIZE NonClient(const Window& w); // total frame width and height added to the client
RECT ClientRect(const Window& w);
bool IsBuiltinProc(WNDPROC p);
Kind KindOfClass(std::string_view upperName);
void MarkDirty(HWND h, unsigned bits);
void MarkDirtyLocked(Window& w, unsigned bits);

// ---- queues ----
struct Posted {
    MSG msg{};
    std::function<void()> fn; // a request or deferred notification
};
struct Sent {
    HWND hwnd = 0;
    UINT msg = 0;
    WPARAM w = 0;
    LPARAM l = 0;
    std::function<void()> fn; // a UI request instead of a message
    LRESULT result = 0;
    DWORD lastError = 0;
    std::atomic<bool> done{false};
    DWORD senderThread = 0;
};
struct Timer {
    HWND hwnd = 0;
    UINT_PTR id = 0;
    UINT interval = 0;
    DWORD due = 0;
    TIMERPROC proc = nullptr;
};
struct Queue {
    DWORD threadId = 0;
    std::mutex mutex;
    std::deque<Posted> posted;
    std::deque<std::shared_ptr<Sent>> sent;
    std::vector<Timer> timers;
    bool quit = false;
    int quitCode = 0;
    int eventFd = -1;
    DWORD lastMessageTime = 0;
    int inSend = 0;
    ~Queue();
};
Queue& QueueOf(DWORD threadId); // created on first use
Queue& MyQueue();
void Wake(Queue& q);
void WakeAll();
// Services sent messages and requests queued to this thread; true when any ran.
bool ServiceSent(Queue& q);
// Waits for anything queued to the calling thread, or until `ms` (INFINITE for none).
void WaitForWork(Queue& q, DWORD ms);
DWORD NextTimerWait(Queue& q); // ms until the next timer is due, INFINITE when none
// Posts a closure to a thread's queue.
void PostClosure(DWORD threadId, std::function<void()> fn);
// Runs fn on a thread (waits, servicing this thread and running its thread timers meanwhile);
// runs directly on itself, or when that thread has ended. `unservedTrace` replaces the trace
// line written when the request has waited 5 s unserved.
void RunOnThread(DWORD threadId, const std::function<void()>& fn, const std::string& unservedTrace = {});
// Runs the calling thread's due thread timers that have a procedure.
void RunDueThreadTimers(Queue& q);
LRESULT CallProc(HWND h, UINT msg, WPARAM w, LPARAM l); // on the current thread
void KillTimersOf(HWND h);
// Removes one pending paint of this thread's windows; false when none.
bool TakePaint(Queue& q, HWND filter, MSG& out, bool remove);

// ---- the directory (windows/ under the machine root) ----
void DirectoryPublish(const Window& w); // top-level windows only
void DirectoryRemove(HWND h);
struct RemoteEntry {
    WindowEntry entry;
    bool topLevel = true;
};
std::optional<RemoteEntry> DirectoryLookup(HWND h);
std::vector<WindowEntry> DirectoryScan();
bool RemotePost(DWORD pid, HWND h, UINT msg, WPARAM w, LPARAM l);
bool RemoteSend(DWORD pid, HWND h, UINT msg, WPARAM w, LPARAM l, DWORD timeoutMs, LRESULT* result);
void EnsureListener();
std::uint64_t NextZStamp();

} // namespace qp::wnd

namespace qp::gdi::detail {
// The colour of a solid brush, or of a system-colour brush value (COLOR_x + 1).
std::optional<COLORREF> BrushColor(HBRUSH b);
} // namespace qp::gdi::detail

namespace qp::ui::detail {

// The UI thread and the back end.
void NoteUiThread();      // the calling thread becomes the UI thread if none is
Backend* ActiveBackend(); // null headless
Backend* EnsureBackend(); // decides on first use
void SyncDirty();         // copies dirty windows to the back end
bool TakeViewLocked(HWND h, WindowView& out);
// The window and its visible descendants composed into one picture (headless grabs).
gdi::Surface Compose(HWND top);
void Present(HWND h);
void OnDestroyed(HWND h);

// Notifications from a control to its parent, on the parent's thread (deferred when off it).
void NotifyCommand(HWND ctl, WORD code);
LRESULT NotifyNm(HWND ctl, UINT code, const void* nm, std::size_t size);
bool Suppressed(HWND dlg);

// The default procedures of the built-in classes.
LRESULT ControlProc(HWND h, UINT msg, WPARAM w, LPARAM l);
LRESULT DialogWndProc(HWND h, UINT msg, WPARAM w, LPARAM l);
void PaintControl(HWND h, gdi::Surface& s);

// Modal loops: runs until `done` is true, dispatching this thread's messages; a script for
// `templateId` runs at the first idle.
void ModalLoop(HWND dlg, const std::function<bool()>& done);
void RunIdleScripts(HWND dlg);
bool RunDialogScript(HWND dlg, UINT templateId, const std::string& caption);

// Dialog templates (the QDLG binary form).
struct CtlTemplate {
    std::string kind;
    int id = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD style = 0, exStyle = 0;
    std::string className;
    std::string text;
    UINT resId = 0;
};
struct DlgTemplate {
    std::string caption;
    DWORD style = 0, exStyle = 0;
    int pointSize = 8;
    std::string face = "MS Sans Serif";
    int weight = 400;
    bool italic = false;
    short x = 0, y = 0, cx = 0, cy = 0;
    UINT menuId = 0;
    std::string className;
    std::vector<CtlTemplate> controls;
};
std::vector<std::uint8_t> EncodeDialog(const DlgTemplate& t);
bool DecodeDialog(const void* data, std::size_t size, DlgTemplate& out);
// Parses the script form's DIALOG body lines; false with an error message.
bool ParseControlLine(std::string_view line, CtlTemplate& out, std::string& error);
const char* ClassOfKind(std::string_view kind, DWORD& baseStyle);

// Menus.
struct MenuItem {
    UINT id = 0;
    UINT flags = 0;
    std::string text;
    HMENU popup = nullptr;
};
struct Menu {
    std::vector<MenuItem> items;
    bool popup = false;
};
std::vector<std::uint8_t> EncodeMenu(HMENU m);
HMENU DecodeMenu(const void* data, std::size_t size);
Menu* FindMenu(HMENU m);

// An image list's icons and cell size (ui_imagelist.cpp); null when the handle is none.
struct ImageList {
    SIZE cell{};
    std::vector<HICON> icons;
};
const ImageList* FindImageList(HIMAGELIST list);

// Message box records and the scripted answers (ui_test.cpp).
std::optional<int> ScriptedBoxAnswer(const std::string& caption, const std::string& text, UINT type);
void RecordBox(const std::string& caption, const std::string& text, UINT type, int answer);
void RecordFailure(const std::string& what);
bool Strict();
std::optional<UINT> ScriptedPopup(HMENU m, bool& scripted);
bool ScriptedFile(const OPENFILENAMEA& ofn, std::optional<std::string>& out);
bool ScriptedFolder(const std::string& start, std::optional<std::string>& out);

std::uint64_t NextDialogSerial();
// Under the state lock: the siblings of `h` in its group, from the last WS_GROUP at or before it
// to the next WS_GROUP (radio buttons, and the arrow keys of a dialog).
std::vector<HWND> GroupOf(HWND h);
void UserClick(HWND h);
void UserSetText(HWND h, const std::string& text);
void UserSelect(HWND h, int index);
void UserToggle(HWND h, int index);
void UserSlide(HWND h, int pos, bool release);
void UserChooseTab(HWND h, int index);
void UserClose(HWND top);
void UserMouse(HWND h, UINT msg, POINT pt, WPARAM keys);
void UserKey(HWND h, int vk);
// A key on `ctl` through the dialog manager of `dlg` (null: straight to the control).
void DialogKey(HWND dlg, HWND ctl, int vk, char ch);
// Creates a dialog (modeless) from a decoded template; 0 on failure.
HWND CreateFromTemplate(HMODULE module, UINT templateId, const DlgTemplate& t, HWND owner, DLGPROC proc,
                        LPARAM param, bool modal);
// Runs a dialog modally to its EndDialog; the result, or -1 when creation failed.
INT_PTR RunModal(HMODULE module, UINT templateId, const DlgTemplate& t, HWND owner, DLGPROC proc,
                 LPARAM param);
bool LoadDialogTemplate(HMODULE module, UINT templateId, DlgTemplate& out);
void SetKey(int vk, bool down, bool toggled);

} // namespace qp::ui::detail
