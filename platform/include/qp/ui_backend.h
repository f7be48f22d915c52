// The interface between the UI model and a back end that shows it. The model holds all
// state and behaviour; a back end creates peers, copies dirty state to them, presents
// painted pixels and reports gestures through the model's user-action entry points.
#pragma once

#include "qp/gdi.h"
#include "qp/ui.h"

#include <memory>
#include <string>

namespace qp::ui {

// What changed on a window since the last sync.
inline constexpr unsigned DirtyText = 0x1;
inline constexpr unsigned DirtyState = 0x2; // enabled, shown, checked, style
inline constexpr unsigned DirtyGeometry = 0x4;
inline constexpr unsigned DirtyItems = 0x8; // items, selection, columns, rows
inline constexpr unsigned DirtyCreated = 0x10;
inline constexpr unsigned DirtyAll = 0xFF;

// A read-only copy of one window's state, taken under the state lock and used without it.
struct WindowView {
    HWND hwnd = 0;
    HWND parent = 0;
    std::string className; // upper-cased built-in class: BUTTON, EDIT, STATIC ...
    std::string text;      // UTF-8
    DWORD style = 0;
    DWORD exStyle = 0;
    int id = 0;
    RECT rect{}; // parent client coordinates (screen for top-level)
    SIZE client{};
    bool visible = false;   // shown and not minimised
    bool minimized = false; // a top-level shown as an icon (WS_VISIBLE stays set)
    RECT normalRect{};      // a top-level's rectangle when not minimised (screen)
    bool enabled = true;
    int check = 0;
    int limit = 0;
    int pos = 0, rangeMin = 0, rangeMax = 100;
    std::vector<std::string> items; // combo, list box, tab labels
    std::vector<bool> selected;
    int curSel = -1;
    std::vector<std::pair<std::string, int>> columns; // list view: text, width
    std::vector<std::vector<std::string>> rows;
    std::vector<HICON>
        rowIcons;    // list and tree view: each row's (item's) image from the view's image list (or null)
    SIZE iconSize{}; // that image list's cell size
    std::vector<int> itemParents;    // tree view: each item's parent in `items` (-1: top level)
    std::vector<bool> itemExpanded;  // tree view: each item shows its children
    std::vector<int> partRights;     // status bar: each pane's right edge (-1: the bar's end)
    std::vector<BYTE> buttonStates;  // tool bar: each item's TBSTATE_ENABLED and TBSTATE_CHECKED
    HBITMAP toolbarBitmap = nullptr; // tool bar: the pictures' strip of a raw bar (else its resource's)
    SIZE toolbarCell{};
    std::vector<std::string> menuBar; // top-level menu titles
    bool isTopLevel = false;
    bool painted = false; // has a surface the model paints
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual const char* Name() const = 0;
    virtual void Attach(const WindowView& v) = 0;
    virtual void Detach(HWND hwnd) = 0;
    virtual void Sync(const WindowView& v, unsigned dirty) = 0;
    virtual void Present(HWND hwnd, const gdi::Surface& surface) = 0;
    // Waits for work until `deadlineMs` of the UI clock (or a Wake); returns at once when
    // work is already there.
    virtual void Pump(DWORD waitMs) = 0;
    virtual int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) = 0;
    virtual bool Grab(HWND hwnd, const std::string& path) = 0;
    virtual SIZE ScreenSize() = 0;
    // The Painter for a DC on `target` (text through the toolkit); null: the raster Painter.
    virtual std::unique_ptr<Painter> MakePainter(gdi::Surface& target) { return nullptr; }
    // Where the peer widget is, in its parent's client coordinates (tests compare it with the model).
    virtual bool PeerRect(HWND hwnd, RECT& out) { return false; }
    // Modal UI the toolkit shows itself. False: not offered (the model's answer stands);
    // true with nullopt / 0: the user cancelled.
    virtual bool FileDialog(const OPENFILENAMEA& ofn, bool save, std::optional<std::string>& out) {
        return false;
    }
    virtual bool FolderDialog(const std::string& title, const std::string& start,
                              std::optional<std::string>& out) {
        return false;
    }
    virtual bool PopupMenu(HMENU menu, POINT at, UINT& chosen) { return false; }
    // The shell's tray model changed (an icon added, modified or deleted); called on the UI
    // thread. A back end with tray peers re-reads shell::TrayIcons().
    virtual void TrayChanged() {}
    // The model's keyboard focus moved (to `hwnd`, or nowhere); called on the UI thread, never
    // under the state lock. A back end with focusable peers moves its own focus there.
    virtual void FocusChanged(HWND hwnd) {}
    // The process's cursor changed (SetCursor); called on the UI thread. A back end shows the
    // wait cursor over its windows while it is set.
    virtual void CursorChanged(HCURSOR cursor) {}
};

// Entry points for a back end's gestures (the same ones the headless driver uses).
QP_API void UserClick(HWND ctl);
QP_API void UserSetText(HWND ctl, const std::string& utf8);
QP_API void UserSelect(HWND ctl, int index);
QP_API void UserToggle(HWND ctl, int index);
QP_API void UserSlide(HWND ctl, int pos, bool release);
QP_API void UserChooseTab(HWND ctl, int index);
QP_API void UserClose(HWND top);
QP_API void UserMouse(HWND hwnd, UINT msg, POINT pt, WPARAM keys);
QP_API void UserKey(HWND hwnd, int vk);
// A key pressed on `ctl`: the control takes the focus, then the dialog manager of its outermost
// dialog (or, in a plain window, the control itself) gets WM_KEYDOWN `vk` (none when 0) and, for
// a character key, WM_CHAR `ch`, with the Shift key held down as `shift` says.
QP_API void UserDialogKey(HWND ctl, int vk, char ch = 0, bool shift = false);
QP_API bool TakeView(HWND hwnd, WindowView& out);

// QplatQt.so's entry: extern "C" qp::ui::Backend* qp_ui_backend_create();
using BackendCreateFn = Backend* (*)();

} // namespace qp::ui
