// Edit controls and the edit field of a combo box: text, selection, limit, typed characters
// and the user's whole-text edit.
//
// Design: every change of the text goes through EditInsert, which applies the number filter
// and the limit and reports the change once (EN_CHANGE, or CBN_EDITCHANGE for a combo box),
// so typing, pasting and the test driver's SetText cannot disagree. WM_SETTEXT is the one
// program change that reports (a single-line edit's EN_CHANGE), and it ignores the limit.
#include "ui_ctl.h"

#include <algorithm>

namespace qp::ui::detail {
namespace {

// EM_GETSEL's packed answer holds 16-bit offsets.
constexpr DWORD kPackedOffsetMax = 0xFFFF;

std::string DigitsOf(std::string_view text) {
    std::string out(text);
    std::erase_if(out, [](char ch) { return ch < '0' || ch > '9'; });
    return out;
}

} // namespace

void EditInsert(Window& w, std::string_view text, bool user, Pending& out) {
    auto& c = w.ctl;
    std::size_t a = std::min<std::size_t>(std::min(c.selStart, c.selEnd), w.text.size());
    std::size_t b = std::min<std::size_t>(std::max(c.selStart, c.selEnd), w.text.size());
    std::string insert =
        w.kind == Kind::Edit && (w.style & ES_NUMBER) && user ? DigitsOf(text) : std::string(text);
    std::size_t room =
        c.limit > 0 ? static_cast<std::size_t>(std::max(0, c.limit)) -
                          std::min<std::size_t>(w.text.size() - (b - a), static_cast<std::size_t>(c.limit))
                    : insert.size();
    bool cut = insert.size() > room;
    if (cut)
        insert.resize(room);
    if (!insert.empty() || a != b) {
        w.text.replace(a, b - a, insert);
        c.selStart = c.selEnd = static_cast<DWORD>(a + insert.size());
        w.dirty |= DirtyText;
        Invalidate(w);
        out.Command(w.kind == Kind::ComboBox ? CBN_EDITCHANGE : EN_CHANGE);
    }
    if (cut && w.kind == Kind::Edit)
        out.Command(EN_MAXTEXT);
}

std::optional<LRESULT> EditDlgCode(Window& w, UINT, WPARAM, LPARAM, Pending&) {
    // A multi-line edit keeps Return and the other keys for itself.
    return DLGC_WANTARROWS | DLGC_HASSETSEL | DLGC_WANTCHARS |
           ((w.style & ES_MULTILINE) ? DLGC_WANTALLKEYS : 0);
}

std::optional<LRESULT> EditState(Window& w, UINT msg, WPARAM wp, LPARAM lp, Pending& out) {
    auto& c = w.ctl;
    switch (msg) {
    case WM_SETTEXT:
        // WM_SETTEXT is not bound by the limit; single-line edits report it as a change.
        w.text = TextOf(lp);
        c.selStart = c.selEnd = 0;
        w.dirty |= DirtyText;
        Invalidate(w);
        if (!(w.style & ES_MULTILINE))
            out.Command(EN_CHANGE);
        return TRUE;
    case EM_LIMITTEXT:
        c.limit = wp ? static_cast<int>(wp) : kNoTextLimit;
        w.dirty |= DirtyState;
        return 0;
    case EM_GETLIMITTEXT:
        return c.limit;
    case EM_SETSEL: {
        INT_PTR a = static_cast<INT_PTR>(wp), b = lp;
        std::size_t n = w.text.size();
        if (a == -1) {
            c.selStart = c.selEnd = static_cast<DWORD>(std::min<std::size_t>(c.selEnd, n));
            return 0;
        }
        auto clampTo = [&](INT_PTR v) {
            return static_cast<DWORD>(v < 0 ? n : std::min<std::size_t>(static_cast<std::size_t>(v), n));
        };
        c.selStart = clampTo(a);
        c.selEnd = clampTo(b);
        w.dirty |= DirtyState;
        return 0;
    }
    case EM_GETSEL:
        if (wp)
            *reinterpret_cast<DWORD*>(wp) = c.selStart;
        if (lp)
            *reinterpret_cast<DWORD*>(lp) = c.selEnd;
        return QP_MAKELONG(std::min<DWORD>(c.selStart, kPackedOffsetMax),
                           std::min<DWORD>(c.selEnd, kPackedOffsetMax));
    case EM_REPLACESEL:
        EditInsert(w, TextOf(lp), false, out);
        return 0;
    case EM_GETLINECOUNT:
        return 1 + std::count(w.text.begin(), w.text.end(), '\n');
    case EM_LINEINDEX: {
        INT_PTR line = static_cast<INT_PTR>(wp);
        if (line == -1) {
            std::size_t at = w.text.rfind('\n', c.selStart ? c.selStart - 1 : 0);
            return at == std::string::npos || c.selStart == 0 ? 0 : static_cast<LRESULT>(at + 1);
        }
        std::size_t at = 0;
        for (INT_PTR i = 0; i < line; ++i) {
            at = w.text.find('\n', at);
            if (at == std::string::npos)
                return -1;
            ++at;
        }
        return static_cast<LRESULT>(at);
    }
    case EM_SETREADONLY:
        if (wp)
            w.style |= ES_READONLY;
        else
            w.style &= ~ES_READONLY;
        w.dirty |= DirtyState;
        return TRUE;
    default:
        return 0; // the other edit messages are accepted and do nothing
    }
}

std::optional<LRESULT> EditFocus(const CallContext& c, UINT msg, WPARAM, LPARAM) {
    NotifyCommand(c.h, msg == WM_SETFOCUS ? EN_SETFOCUS : EN_KILLFOCUS);
    return 0;
}

std::optional<LRESULT> EditChar(const CallContext& c, UINT, WPARAM wp, LPARAM) {
    const char ch = static_cast<char>(wp);
    const bool edit = c.kind == Kind::Edit;
    Pending o;
    if (ch == '\b') {
        StateLock lock(wnd::StateMutex());
        Window& w = wnd::Get(c.h);
        if (w.style & ES_READONLY)
            return 0;
        if (w.ctl.selStart == w.ctl.selEnd && w.ctl.selStart > 0)
            --w.ctl.selStart;
        EditInsert(w, "", true, o);
    } else if (static_cast<unsigned char>(ch) >= 0x20 || (ch == '\r' && (c.style & ES_MULTILINE))) {
        StateLock lock(wnd::StateMutex());
        Window& w = wnd::Get(c.h);
        if (edit && (w.style & ES_READONLY))
            return 0;
        if (edit && (w.style & ES_NUMBER) && (ch < '0' || ch > '9'))
            return 0;
        EditInsert(w, std::string(1, ch == '\r' ? '\n' : ch), true, o);
    } else {
        return 0;
    }
    o.Flush(c.h);
    return 0;
}

void UserSetText(HWND h, const std::string& text) {
    // One user edit: the whole text replaced, as a paste over a full selection.
    Pending o;
    {
        StateLock lock(wnd::StateMutex());
        Window* w = wnd::Find(h);
        if (!w)
            return;
        const Kind kind = w->kind;
        if (kind == Kind::Edit && (w->style & ES_READONLY))
            return;
        if (kind == Kind::Edit || kind == Kind::ComboBox) {
            w->ctl.selStart = 0;
            w->ctl.selEnd = static_cast<DWORD>(w->text.size());
            std::string cut = kind == Kind::Edit && (w->style & ES_NUMBER) ? DigitsOf(text) : text;
            if (w->text == cut)
                return;
            EditInsert(*w, cut, true, o);
        } else {
            w->text = text;
            w->dirty |= DirtyText;
        }
    }
    o.Flush(h);
}

} // namespace qp::ui::detail
