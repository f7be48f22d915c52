// The framework's frame window: the view, the tool bar and the status bar laid out in the
// client area, the status-bar prompts of menu items and tool-bar buttons, command routing
// through the update handlers and then the view, and the idle update of the tool bar.
//
// Design: a command whose update handler disables it is refused here, before any handler, so
// a keyboard accelerator or a script cannot run what the menu shows greyed. A prompt is
// "status text\ntool tip" in the module's string table, else the framework's.
#include "ui_mfc_internal.h"

#include <algorithm>
#include <cstdio>

namespace qp::mfc {
namespace {

constexpr int kToolBarHeight = 28;
constexpr int kStatusBarHeight = 20;
// WM_MENUSELECT's flags when the menu closed, and GetMenuItemID's answer for a popup item.
constexpr UINT kMenuClosed = 0xFFFF;
constexpr UINT kPopupItem = 0xFFFFFFFFu;

// Part `index` of a prompt's "\n"-separated parts ("" when it has fewer).
std::string PromptPart(const std::string& prompt, int index) {
    std::size_t begin = 0;
    for (int i = 0; i < index; ++i) {
        begin = prompt.find('\n', begin);
        if (begin == std::string::npos)
            return {};
        ++begin;
    }
    return prompt.substr(begin, prompt.find('\n', begin) - begin);
}

} // namespace

BOOL CFrameWnd::Create(LPCSTR className, LPCSTR title, DWORD style, const RECT& r, CWnd* parent, HMENU menu) {
    if (!CreateEx(0, className, title, style & ~WS_VISIBLE, r, parent, 0))
        return FALSE;
    if (menu)
        SetMenu(m_hWnd, menu);
    detail::StandardClass();
    m_hView = CreateWindowExA(WS_EX_CLIENTEDGE, "QpView", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, m_hWnd,
                              reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(IdView)), nullptr, nullptr);
    RecalcLayout();
    if (style & WS_VISIBLE)
        qp::ShowWindow(m_hWnd, SW_SHOW);
    return TRUE;
}

BOOL CFrameWnd::CreateToolBar(const std::vector<UINT>& commands) {
    m_hToolBar =
        CreateWindowExA(0, "ToolbarWindow32", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, kToolBarHeight, m_hWnd,
                        reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(IdToolBar)), nullptr, nullptr);
    if (!m_hToolBar)
        return FALSE;
    {
        wnd::StateLock lock(wnd::StateMutex());
        auto& b = wnd::Get(m_hToolBar).ctl.buttons;
        for (UINT c : commands)
            b.push_back({c, true, false});
    }
    RecalcLayout();
    return TRUE;
}

BOOL CFrameWnd::CreateStatusBar(const std::vector<int>& paneRights) {
    m_hStatusBar = CreateWindowExA(
        0, "msctls_statusbar32", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, kStatusBarHeight, m_hWnd,
        reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(IdStatusBar)), nullptr, nullptr);
    if (!m_hStatusBar)
        return FALSE;
    SendMessageA(m_hStatusBar, SB_SETPARTS, paneRights.size(), reinterpret_cast<LPARAM>(paneRights.data()));
    SetMessageString(AFX_IDS_IDLEMESSAGE);
    RecalcLayout();
    return TRUE;
}

void CFrameWnd::GetMessageString(UINT id, std::string& message) const {
    message = PromptPart(detail::PromptString(m_hResources, id), 0);
}

std::string CFrameWnd::GetToolTipString(UINT id) const {
    return PromptPart(detail::PromptString(m_hResources, id), 1);
}

void CFrameWnd::SetMessageString(UINT id) {
    std::string text;
    if (id)
        GetMessageString(id, text);
    SetStatusText(0, text);
}

void CFrameWnd::OnMenuSelect(UINT item, UINT flags, HMENU menu) {
    if (flags == kMenuClosed && !menu) {
        SetMessageString(AFX_IDS_IDLEMESSAGE); // the menu closed
        return;
    }
    // A popup title or a separator has no prompt of its own; the line is cleared under it.
    if (item == 0 || (flags & (MF_SEPARATOR | MF_POPUP))) {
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

void CFrameWnd::RecalcLayout() {
    RECT c{};
    GetClientRect(m_hWnd, &c);
    int top = 0, bottom = c.bottom;
    if (m_hToolBar && IsWindowVisible(m_hToolBar)) {
        MoveWindow(m_hToolBar, 0, 0, c.right, kToolBarHeight, TRUE);
        top = kToolBarHeight;
    }
    if (m_hStatusBar && IsWindowVisible(m_hStatusBar)) {
        MoveWindow(m_hStatusBar, 0, c.bottom - kStatusBarHeight, c.right, kStatusBarHeight, TRUE);
        bottom = c.bottom - kStatusBarHeight;
    }
    if (m_hView)
        MoveWindow(m_hView, 0, top, c.right, std::max(0, bottom - top), TRUE);
}

BOOL CFrameWnd::OnCommand(WPARAM w, LPARAM l) {
    // A command that its update handler disabled is never dispatched.
    CCmdUI ui;
    ui.m_nID = QP_LOWORD(w);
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
    if (msg == WM_SIZE)
        RecalcLayout();
    if (msg == WM_MENUSELECT)
        OnMenuSelect(QP_LOWORD(w), QP_HIWORD(w), reinterpret_cast<HMENU>(l));
    if (msg == WM_SETMESSAGESTRING) {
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
        std::snprintf(info->szText, sizeof info->szText, "%s", tip.c_str());
        info->lpszText = info->szText;
        return 0;
    }
    if (msg == WM_INITMENUPOPUP) {
        auto menu = reinterpret_cast<HMENU>(w);
        int n = GetMenuItemCount(menu);
        for (int i = 0; i < n; ++i) {
            UINT id = GetMenuItemID(menu, i);
            if (id == 0 || id == kPopupItem)
                continue;
            CCmdUI ui;
            ui.m_nID = id;
            if (!RouteUpdate(ui))
                continue;
            EnableMenuItem(menu, id, MF_BYCOMMAND | (ui.m_bEnabled ? MF_ENABLED : MF_GRAYED));
            if (ui.m_nCheck >= 0)
                CheckMenuItem(menu, id, MF_BYCOMMAND | (ui.m_nCheck ? MF_CHECKED : MF_UNCHECKED));
        }
    }
    return CWnd::WindowProc(msg, w, l);
}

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
    if (wnd::Window* tb = wnd::Find(m_hToolBar)) {
        tb->ctl.buttons = buttons;
        tb->dirty |= ui::DirtyItems;
    }
}

} // namespace qp::mfc
