// Menus as model objects: items with id, text, flags and submenus; the system menu; popup
// menus tracked synchronously (scripted headless, a QMenu under Qt is left to the peer).
#include "ui_internal.h"

#include "qp/error.h"

#include <cstring>

namespace qp::ui::detail {
namespace {

// Callers hold the state lock. Each menu sits behind its own unique_ptr, so a Menu pointer
// survives the insertion of other menus, though not the erasure of its own.
std::map<HMENU, std::unique_ptr<Menu>>& Menus() {
    static auto* m = new std::map<HMENU, std::unique_ptr<Menu>>;
    return *m;
}
std::atomic<std::uintptr_t> g_NextMenu{0x5000};

// Takes the state lock itself; the mutex is recursive, so a caller may already hold it.
HMENU NewMenu(bool popup) {
    wnd::StateLock lock(wnd::StateMutex());
    HMENU h = reinterpret_cast<HMENU>(g_NextMenu += 8);
    auto m = std::make_unique<Menu>();
    m->popup = popup;
    Menus()[h] = std::move(m);
    return h;
}

// The item a (position or command) reference names, searching submenus by command.
MenuItem* Locate(HMENU m, UINT item, UINT flags, Menu** owner = nullptr) {
    Menu* menu = FindMenu(m);
    if (!menu)
        return nullptr;
    // A position counts separators and submenus too, and looks only at this menu, never below it.
    if (flags & MF_BYPOSITION) {
        if (item >= menu->items.size())
            return nullptr;
        if (owner)
            *owner = menu;
        return &menu->items[item];
    }
    for (auto& it : menu->items) {
        // Submenu entries keep id 0 and separators carry no command, so both are skipped;
        // otherwise a search for 0 could stop at one of them.
        if (!(it.flags & MF_POPUP) && !(it.flags & MF_SEPARATOR) && it.id == item) {
            if (owner)
                *owner = menu;
            return &it;
        }
        // Depth first: a submenu is searched before the entries that follow it, and the first
        // match wins. owner then names the submenu that holds the item, not the menu the search
        // began in.
        if (it.flags & MF_POPUP)
            if (MenuItem* sub = Locate(it.popup, item, flags, owner))
                return sub;
    }
    return nullptr;
}

// A menu bar's titles changed: the windows showing it re-sync their bars. Called under the lock.
void MenuBarChanged(HMENU m) {
    // Only windows whose bar is this very handle are marked; a change made through a submenu's
    // handle matches none.
    for (HWND top : wnd::TopLevelsOfProcess())
        if (wnd::Window* w = wnd::Find(top); w && w->menu == m)
            w->dirty |= ui::DirtyItems;
}

} // namespace

// Takes no lock; the result may be used only while the caller holds the state lock.
Menu* FindMenu(HMENU m) {
    auto it = Menus().find(m);
    return it == Menus().end() ? nullptr : it->second.get();
}

} // namespace qp::ui::detail

namespace qp {
using namespace ui::detail;

HMENU CreateMenu() {
    return NewMenu(false);
}
HMENU CreatePopupMenu() {
    return NewMenu(true);
}

// Destroys the menu and everything below it. The submenu handles are copied out first because
// erasing the record frees the items that name them. As the record goes before the recursion, a
// handle met twice simply fails its lookup, and that result is ignored.
BOOL DestroyMenu(HMENU m) {
    std::vector<HMENU> subs;
    {
        wnd::StateLock lock(wnd::StateMutex());
        Menu* menu = FindMenu(m);
        if (!menu) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        for (auto& it : menu->items)
            if (it.flags & MF_POPUP)
                subs.push_back(it.popup);
        Menus().erase(m);
    }
    for (HMENU s : subs)
        DestroyMenu(s);
    return TRUE;
}

BOOL InsertMenuA(HMENU m, UINT pos, UINT flags, UINT_PTR idOrPopup, LPCSTR text) {
    wnd::StateLock lock(wnd::StateMutex());
    Menu* menu = FindMenu(m);
    if (!menu) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    MenuItem item;
    // MF_BYPOSITION says how to read pos and is no property of the item, so it is not stored.
    item.flags = flags & ~MF_BYPOSITION;
    // idOrPopup is a menu handle under MF_POPUP and a command id otherwise; the unused field keeps
    // its default.
    if (flags & MF_POPUP)
        item.popup = reinterpret_cast<HMENU>(idOrPopup);
    else
        item.id = static_cast<UINT>(idOrPopup);
    if (text && !(flags & MF_SEPARATOR))
        item.text = text;
    std::size_t at = menu->items.size();
    // 0xFFFFFFFF means append. A position past the end is clamped, so 7 in a menu of three inserts
    // at 3. A command id is looked for in this menu only, without submenus, and the item is
    // appended when none matches.
    if (pos != 0xFFFFFFFFu) {
        if (flags & MF_BYPOSITION)
            at = std::min<std::size_t>(pos, menu->items.size());
        else
            for (std::size_t i = 0; i < menu->items.size(); ++i)
                if (menu->items[i].id == pos)
                    at = i;
    }
    // Inserting can move the items, so MenuItem pointers obtained earlier from Locate must not be
    // used afterwards.
    menu->items.insert(menu->items.begin() + static_cast<std::ptrdiff_t>(at), item);
    MenuBarChanged(m);
    return TRUE;
}

BOOL AppendMenuA(HMENU m, UINT flags, UINT_PTR idOrPopup, LPCSTR text) {
    return InsertMenuA(m, 0xFFFFFFFFu, flags | MF_BYPOSITION, idOrPopup, text);
}

BOOL DeleteMenu(HMENU m, UINT pos, UINT flags) {
    wnd::StateLock lock(wnd::StateMutex());
    Menu* owner = nullptr;
    MenuItem* it = Locate(m, pos, flags, &owner);
    if (!it)
        return FALSE;
    // The item's distance from the start of its owner's array is its index: the third item gives
    // 2. The owner must be the one Locate reported, as a command may have been found in a submenu.
    owner->items.erase(owner->items.begin() + (it - owner->items.data()));
    MenuBarChanged(m);
    return TRUE;
}

// flags serves twice: it tells Locate how to read item, and its MF_CHECKED bit is the new state.
// The old bit is returned, or 0xFFFFFFFF when there is no such item.
DWORD CheckMenuItem(HMENU m, UINT item, UINT flags) {
    wnd::StateLock lock(wnd::StateMutex());
    MenuItem* it = Locate(m, item, flags);
    if (!it)
        return 0xFFFFFFFFu;
    DWORD old = it->flags & MF_CHECKED;
    it->flags = (it->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
    return old;
}

BOOL EnableMenuItem(HMENU m, UINT item, UINT flags) {
    wnd::StateLock lock(wnd::StateMutex());
    MenuItem* it = Locate(m, item, flags);
    if (!it)
        return -1;
    // Both bits are replaced together, so MF_ENABLED, which is 0, clears them. Enabling a greyed
    // item returns MF_GRAYED and leaves neither bit set; -1 means no such item.
    BOOL old = static_cast<BOOL>(it->flags & (MF_GRAYED | MF_DISABLED));
    it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    return old;
}

UINT GetMenuState(HMENU m, UINT item, UINT flags) {
    wnd::StateLock lock(wnd::StateMutex());
    MenuItem* it = Locate(m, item, flags);
    return it ? it->flags : 0xFFFFFFFFu;
}

int GetMenuItemCount(HMENU m) {
    wnd::StateLock lock(wnd::StateMutex());
    Menu* menu = FindMenu(m);
    return menu ? static_cast<int>(menu->items.size()) : -1;
}

// A submenu entry has no command and answers 0xFFFFFFFF, just as a bad position does.
UINT GetMenuItemID(HMENU m, int pos) {
    wnd::StateLock lock(wnd::StateMutex());
    Menu* menu = FindMenu(m);
    if (!menu || pos < 0 || static_cast<std::size_t>(pos) >= menu->items.size())
        return 0xFFFFFFFFu;
    const auto& it = menu->items[static_cast<std::size_t>(pos)];
    return (it.flags & MF_POPUP) ? 0xFFFFFFFFu : it.id;
}

HMENU GetSubMenu(HMENU m, int pos) {
    wnd::StateLock lock(wnd::StateMutex());
    Menu* menu = FindMenu(m);
    if (!menu || pos < 0 || static_cast<std::size_t>(pos) >= menu->items.size())
        return nullptr;
    const auto& it = menu->items[static_cast<std::size_t>(pos)];
    return (it.flags & MF_POPUP) ? it.popup : nullptr;
}

int GetMenuStringA(HMENU m, UINT item, LPSTR buf, int n, UINT flags) {
    wnd::StateLock lock(wnd::StateMutex());
    MenuItem* it = Locate(m, item, flags);
    if (!it)
        return 0;
    // Without a buffer the answer is the full length, terminator not counted.
    if (!buf || n <= 0)
        return static_cast<int>(it->text.size());
    // One byte is kept for the terminator: "&Close\tAlt+F4" with n = 6 copies "&Clos" and returns
    // 5.
    std::size_t k = std::min<std::size_t>(it->text.size(), static_cast<std::size_t>(n - 1));
    std::memcpy(buf, it->text.data(), k);
    buf[k] = 0;
    return static_cast<int>(k);
}

HMENU GetMenu(HWND h) {
    wnd::StateLock lock(wnd::StateMutex());
    wnd::Window* w = wnd::Find(h);
    return w && !(w->style & WS_CHILD) ? w->menu : nullptr;
}

BOOL SetMenu(HWND h, HMENU m) {
    wnd::StateLock lock(wnd::StateMutex());
    wnd::Window* w = wnd::Find(h);
    if (!w)
        return FALSE;
    // The menu shown before is not destroyed.
    w->menu = m;
    w->dirty |= ui::DirtyItems | ui::DirtyGeometry;
    return TRUE;
}

// The system menu is built on first request and then kept in the window. Reverting a kept menu
// only forgets it and returns null, so the next call builds the default one again.
HMENU GetSystemMenu(HWND h, BOOL revert) {
    HMENU sys = nullptr;
    {
        wnd::StateLock lock(wnd::StateMutex());
        wnd::Window* w = wnd::Find(h);
        if (!w)
            return nullptr;
        if (revert && w->sysMenu) {
            w->sysMenu = nullptr;
            return nullptr;
        }
        sys = w->sysMenu;
    }
    if (sys)
        return sys;
    sys = CreatePopupMenu();
    AppendMenuA(sys, MF_STRING, SC_RESTORE, "&Restore");
    AppendMenuA(sys, MF_STRING, SC_MINIMIZE, "Mi&nimize");
    AppendMenuA(sys, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(sys, MF_STRING, SC_CLOSE, "&Close\tAlt+F4");
    // The lock was released while the menu was built, so the window is looked up again; it may
    // have been destroyed meanwhile.
    wnd::StateLock lock(wnd::StateMutex());
    if (wnd::Window* w = wnd::Find(h))
        w->sysMenu = sys;
    return sys;
}

BOOL TrackPopupMenu(HMENU m, UINT flags, int x, int y, int, HWND owner, const RECT*) {
    // Off the UI thread the whole call is repeated there and its result brought back through r.
    // With no UI thread yet, it runs right here.
    if (!ui::IsUiThread() && ui::UiThreadId()) {
        BOOL r = FALSE;
        ui::RunOnUi([&] { r = TrackPopupMenu(m, flags, x, y, 0, owner, nullptr); });
        return r;
    }
    // Sent before any choice is made, so the owner can still check, grey or add items; the state
    // test below sees those changes. No state lock is held, as window procedures must not run
    // under it.
    if (owner)
        SendMessageA(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(m), 0);
    bool scripted = false;
    std::optional<UINT> choice = ScriptedPopup(m, scripted);
    // A script that answers without a choice counts as dismissal, and the back end is not asked.
    // In strict mode a popup that neither script nor back end handled is recorded as a failure.
    if (!scripted) {
        UINT chosen = 0;
        if (ui::Backend* b = ActiveBackend(); b && b->PopupMenu(m, {x, y}, chosen))
            choice = chosen;
        else if (Strict())
            RecordFailure("unscripted popup menu");
    }
    UINT cmd = choice.value_or(0);
    if (cmd) {
        // The lookup includes submenus, and a command that is not in the menu at all is dropped as
        // well.
        UINT state = GetMenuState(m, cmd, MF_BYCOMMAND);
        if (state == 0xFFFFFFFFu || (state & (MF_GRAYED | MF_DISABLED)))
            cmd = 0; // a disabled item is refused
    }
    // With TPM_RETURNCMD the id itself is the result and the owner gets no WM_COMMAND; 0 means
    // nothing was chosen.
    if (flags & TPM_RETURNCMD)
        return static_cast<BOOL>(cmd);
    // Posted, not sent, so this call can return before the owner handles the command.
    if (cmd && owner)
        PostMessageA(owner, WM_COMMAND, cmd, 0);
    return cmd ? TRUE : FALSE;
}

} // namespace qp
