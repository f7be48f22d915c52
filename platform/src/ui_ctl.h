// What the control classes share: the notifications a handler collects under the state lock
// and sends after it, the item list of list boxes, combo boxes and tabs, and the handlers that
// ui_ctl_proc.cpp routes messages to.
//
// Design: ControlProc is a table from (kind, message range) to a handler, in two halves. A
// state handler runs under the state lock and only touches its own window's record, so it
// collects notifications in a Pending instead of sending them. A call handler runs without
// the lock, because it sends to other windows (a buddy, the parent) or paints. A handler
// that returns nothing lets the message go on to the next route and, at last, to
// DefWindowProc; so a class answers only what it knows.
#pragma once

#include "ui_internal.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qp::ui::detail {

using wnd::Kind;
using wnd::StateLock;
using wnd::Window;

// Fixed geometry of the headless model: row height is the font height + 4.
inline constexpr int kFontHeight = 13;
inline constexpr int kRowHeight = kFontHeight + 4;
// EM_LIMITTEXT 0 (and CB_LIMITTEXT 0) lift the limit to the largest a control takes.
inline constexpr int kNoTextLimit = 0x7FFFFFFE;

// Notifications collected under the lock, sent after it in this order.
struct Pending {
    std::vector<WORD> commands;
    std::vector<std::pair<UINT, std::vector<std::uint8_t>>> notifies;
    void Command(WORD code) { commands.push_back(code); }
    template <class T> void Notify(UINT code, const T& block) {
        std::vector<std::uint8_t> b(sizeof(T));
        std::memcpy(b.data(), &block, sizeof(T));
        notifies.emplace_back(code, std::move(b));
    }
    void Flush(HWND h);
};

// The whole client area repainted (and erased).
void Invalidate(Window& w);
// Copies s with its terminator into an ANSI buffer; its length, or -1 for no buffer.
LRESULT CopyText(const std::string& s, LPARAM buf);
// Copies at most cap - 1 bytes and a terminator; the bytes copied.
std::size_t CopyTextCapped(std::string_view s, char* buf, int cap);
// The text of a message's lParam ("" for none).
inline std::string TextOf(LPARAM lp) {
    return lp ? reinterpret_cast<const char*>(lp) : "";
}

// ---- the item list (list box, combo box, tab) ----
// A find over items, ignoring case: prefix or exact, starting after `start` (-1: the top),
// wrapping; -1 when nothing matches.
LRESULT FindItem(const std::vector<wnd::Item>& items, WPARAM start, const char* text, bool exact);
// A sorted insert goes after the items that compare equal.
std::size_t SortedPosition(const std::vector<wnd::Item>& items, const std::string& text);

// ---- handlers ----
// Under the state lock: the window's own record only.
using StateHandler = std::optional<LRESULT> (*)(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending& out);
// Without the lock: a snapshot of the kind and style; may send, paint and notify.
struct CallContext {
    HWND h = 0;
    Kind kind = Kind::Custom;
    DWORD style = 0;
};
using CallHandler = std::optional<LRESULT> (*)(const CallContext& c, UINT msg, WPARAM wp, LPARAM lp);

std::optional<LRESULT> ButtonState(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending& out);
std::optional<LRESULT> ButtonDlgCode(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending& out);

std::optional<LRESULT> StaticState(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending& out);
std::optional<LRESULT> StaticMouse(const CallContext& c, UINT msg, WPARAM wp, LPARAM lp);
std::optional<LRESULT> StatusBarCreate(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending& out);
std::optional<LRESULT> StatusBarState(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending& out);

std::optional<LRESULT> EditState(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending& out);
std::optional<LRESULT> EditDlgCode(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending& out);
std::optional<LRESULT> EditFocus(const CallContext& c, UINT msg, WPARAM wp, LPARAM lp);
// Typed characters of an edit and of a combo box's edit.
std::optional<LRESULT> EditChar(const CallContext& c, UINT msg, WPARAM wp, LPARAM lp);
// Replaces the selection with text (a user's text loses non-digits in a number edit, and both
// are cut at the limit), with the change notifications.
void EditInsert(Window& w, std::string_view text, bool user, Pending& out);

std::optional<LRESULT> ListBoxState(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending& out);
std::optional<LRESULT> ComboState(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending& out);
std::optional<LRESULT> ListBoxFocus(const CallContext& c, UINT msg, WPARAM wp, LPARAM lp);
std::optional<LRESULT> ComboFocus(const CallContext& c, UINT msg, WPARAM wp, LPARAM lp);
// A user's choice of one item; false when the index is not an item.
bool SelectItem(Window& w, int index, Pending& out);

std::optional<LRESULT> ListViewState(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending& out);
std::optional<LRESULT> ListViewKey(const CallContext& c, UINT msg, WPARAM wp, LPARAM lp);
bool SelectRow(Window& w, int index, Pending& out);
// A double click on a list or tree view tells its parent NM_DBLCLK (the click before it chose the item).
std::optional<LRESULT> ItemDoubleClick(const CallContext& c, UINT msg, WPARAM wp, LPARAM lp);

std::optional<LRESULT> TreeState(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending& out);
// A user's choice of the item at `index` of the tree's order (parents before children).
bool SelectTreeItem(Window& w, int index, Pending& out);
// The live items' slots, parents before their children, siblings in order.
std::vector<std::size_t> TreeOrder(const wnd::Control& c);

std::optional<LRESULT> TabState(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending& out);

std::optional<LRESULT> TrackbarState(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending& out);
std::optional<LRESULT> ProgressState(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending& out);
std::optional<LRESULT> UpDownCreate(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending& out);
std::optional<LRESULT> UpDownState(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending& out);
std::optional<LRESULT> UpDownPos(const CallContext& c, UINT msg, WPARAM wp, LPARAM lp);
std::optional<LRESULT> UpDownKey(const CallContext& c, UINT msg, WPARAM wp, LPARAM lp);

} // namespace qp::ui::detail
