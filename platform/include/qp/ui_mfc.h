// MFC-like classes over the UI model: CWnd with typed message maps, CDialog with DDX/DDV,
// property sheets and pages, the frame with menu, tool bar and status bar, the file dialog.
// Names, virtuals and call order follow the classic framework, so dialog code reads
// `check(1059)`, `enable(1060, false)`, `OnClicked(1058, &CMyDlg::OnAdd)`.
#pragma once

#include "qp/resource.h"
#include "qp/toolbar.h"
#include "qp/ui.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace qp::mfc {

class CWnd;

// One entry of a message map: matches (message, code, id) and calls the handler.
struct MessageEntry {
    UINT message = 0; // WM_COMMAND, WM_NOTIFY or any message
    UINT code = 0;    // notification code for WM_COMMAND / WM_NOTIFY
    UINT idFirst = 0; // control or command id range
    UINT idLast = 0;
    bool anyCode = false; // OnCommand: any notification
    bool updateUi = false;
    std::function<bool(CWnd*, WPARAM, LPARAM, LRESULT*)> call; // false: not handled
};

class CCmdUI {
public:
    UINT m_nID = 0;
    bool m_bEnabled = true;
    int m_nCheck = -1;
    std::optional<std::string> m_Text;
    void Enable(BOOL on = TRUE) { m_bEnabled = on != 0; }
    void SetCheck(int check = 1) { m_nCheck = check; }
    void SetText(const char* text) { m_Text = text; }
};

class MessageMap {
public:
    MessageMap() = default;
    MessageMap(const MessageMap* base, std::vector<MessageEntry> entries)
        : m_Base(base), m_Entries(std::move(entries)) {}
    template <class T, class Base> static MessageMap Of(std::vector<MessageEntry> entries) {
        static_assert(std::is_base_of_v<Base, T>);
        return MessageMap(&Base::StaticMessageMap(), std::move(entries));
    }
    const MessageMap* Base() const { return m_Base; }
    const std::vector<MessageEntry>& Entries() const { return m_Entries; }

private:
    const MessageMap* m_Base = nullptr;
    std::vector<MessageEntry> m_Entries;
};

template <class T> MessageEntry OnCommand(UINT id, void (T::*fn)()) {
    return {WM_COMMAND, 0, id, id, true, false, [fn](CWnd* w, WPARAM, LPARAM, LRESULT*) {
                (static_cast<T*>(w)->*fn)();
                return true;
            }};
}
template <class T> MessageEntry OnCommandRange(UINT first, UINT last, void (T::*fn)(UINT)) {
    return {WM_COMMAND, 0, first, last, true, false, [fn](CWnd* w, WPARAM wp, LPARAM, LRESULT*) {
                (static_cast<T*>(w)->*fn)(QP_LOWORD(wp));
                return true;
            }};
}
template <class T> MessageEntry OnControl(UINT code, UINT id, void (T::*fn)()) {
    return {WM_COMMAND, code, id, id, false, false, [fn](CWnd* w, WPARAM, LPARAM, LRESULT*) {
                (static_cast<T*>(w)->*fn)();
                return true;
            }};
}
template <class T> MessageEntry OnClicked(UINT id, void (T::*fn)()) {
    return OnControl(BN_CLICKED, id, fn);
}
template <class T> MessageEntry OnSelChange(UINT id, void (T::*fn)()) {
    return OnControl(CBN_SELCHANGE, id, fn);
}
template <class T> MessageEntry OnEditChange(UINT id, void (T::*fn)()) {
    return OnControl(EN_CHANGE, id, fn);
}
template <class T> MessageEntry OnDblClk(UINT id, void (T::*fn)()) {
    return OnControl(LBN_DBLCLK, id, fn);
}
template <class T> MessageEntry OnKillFocus(UINT id, void (T::*fn)()) {
    return OnControl(EN_KILLFOCUS, id, fn);
}
template <class T> MessageEntry OnNotify(UINT code, UINT id, void (T::*fn)(NMHDR*, LRESULT*)) {
    return {WM_NOTIFY, code, id, id, false, false, [fn](CWnd* w, WPARAM, LPARAM l, LRESULT* r) {
                (static_cast<T*>(w)->*fn)(reinterpret_cast<NMHDR*>(l), r);
                return true;
            }};
}
template <class T> MessageEntry OnUpdateCommandUI(UINT id, void (T::*fn)(CCmdUI*)) {
    return {WM_COMMAND, 0, id, id, true, true, [fn](CWnd* w, WPARAM, LPARAM l, LRESULT*) {
                (static_cast<T*>(w)->*fn)(reinterpret_cast<CCmdUI*>(l));
                return true;
            }};
}
template <class T> MessageEntry OnMessage(UINT msg, LRESULT (T::*fn)(WPARAM, LPARAM)) {
    return {msg, 0, 0, 0xFFFFFFFFu, true, false, [fn](CWnd* w, WPARAM wp, LPARAM lp, LRESULT* r) {
                *r = (static_cast<T*>(w)->*fn)(wp, lp);
                return true;
            }};
}
// WM_TIMER with the timer id.
template <class T> MessageEntry OnTimer(void (T::*fn)(UINT_PTR)) {
    return {WM_TIMER, 0, 0, 0xFFFFFFFFu, true, false, [fn](CWnd* w, WPARAM wp, LPARAM, LRESULT* r) {
                (static_cast<T*>(w)->*fn)(wp);
                *r = 0;
                return true;
            }};
}

// A window object attached to an HWND (the permanent map).
class QP_API CWnd {
public:
    CWnd() = default;
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = 0;
    HWND GetSafeHwnd() const { return m_hWnd; }
    static CWnd* FromHandlePermanent(HWND h);
    BOOL Attach(HWND h);
    HWND Detach();
    BOOL SubclassDlgItem(UINT id, CWnd* parent);

    // Creates a window of a registered class (or the model's built-in classes).
    BOOL CreateEx(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, const RECT& r, CWnd* parent,
                  UINT id);
    virtual BOOL DestroyWindow();

    LRESULT SendMessage(UINT msg, WPARAM w = 0, LPARAM l = 0) const {
        return SendMessageA(m_hWnd, msg, w, l);
    }
    BOOL PostMessage(UINT msg, WPARAM w = 0, LPARAM l = 0) const { return PostMessageA(m_hWnd, msg, w, l); }
    void SetWindowText(const std::string& text) { SetWindowTextA(m_hWnd, text.c_str()); }
    std::string GetWindowText() const;
    BOOL ShowWindow(int cmd) { return qp::ShowWindow(m_hWnd, cmd); }
    BOOL EnableWindow(BOOL on = TRUE) { return qp::EnableWindow(m_hWnd, on); }
    HWND GetDlgItem(int id) const { return qp::GetDlgItem(m_hWnd, id); }
    BOOL SetTimer(UINT_PTR id, UINT ms) { return qp::SetTimer(m_hWnd, id, ms, nullptr) != 0; }
    BOOL KillTimer(UINT_PTR id) { return qp::KillTimer(m_hWnd, id); }
    void Invalidate() { InvalidateRect(m_hWnd, nullptr, TRUE); }
    void UpdateWindow() { qp::UpdateWindow(m_hWnd); }
    CWnd* GetParent() const { return FromHandlePermanent(qp::GetParent(m_hWnd)); }

    // Dialog-logic helpers by control id.
    bool checked(int id) const { return IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED; }
    void check(int id, bool on = true) { CheckDlgButton(m_hWnd, id, on ? BST_CHECKED : BST_UNCHECKED); }
    void enable(int id, bool on = true) { qp::EnableWindow(qp::GetDlgItem(m_hWnd, id), on ? TRUE : FALSE); }
    bool enabled(int id) const { return IsWindowEnabled(qp::GetDlgItem(m_hWnd, id)) != 0; }
    void show(int id, bool on = true) { qp::ShowWindow(qp::GetDlgItem(m_hWnd, id), on ? SW_SHOW : SW_HIDE); }
    bool shown(int id) const { return IsWindowVisible(qp::GetDlgItem(m_hWnd, id)) != 0; }
    std::string text(int id) const;
    void setText(int id, const std::string& s) { SetDlgItemTextA(m_hWnd, id, s.c_str()); }
    int number(int id, bool* ok = nullptr) const;
    void setNumber(int id, int v) { SetDlgItemInt(m_hWnd, id, static_cast<UINT>(v), TRUE); }
    LRESULT send(int id, UINT msg, WPARAM w = 0, LPARAM l = 0) const {
        return SendDlgItemMessageA(m_hWnd, id, msg, w, l);
    }
    int addItem(int id, const std::string& s); // combo or list box by class
    int selection(int id) const;               // current index, -1 for none
    void select(int id, int index);
    std::vector<std::string> items(int id) const;

    // Message map.
    virtual const MessageMap& GetMessageMap() const { return StaticMessageMap(); }
    static const MessageMap& StaticMessageMap();
    virtual LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l);
    virtual LRESULT DefWindowProc(UINT msg, WPARAM w, LPARAM l);
    virtual BOOL OnCommand(WPARAM w, LPARAM l);
    virtual BOOL OnNotify(WPARAM w, LPARAM l, LRESULT* result);
    virtual BOOL PreTranslateMessage(MSG*) { return FALSE; }
    virtual void PostNcDestroy() {}
    // Handles from the map; returns false when no entry took it.
    bool Dispatch(UINT msg, WPARAM w, LPARAM l, LRESULT* result);
    // Runs the update handler of a command (CCmdUI); false when none exists.
    bool RouteUpdate(CCmdUI& ui);

    // The procedure every CWnd-backed window runs.
    static LRESULT StandardProc(HWND h, UINT msg, WPARAM w, LPARAM l);

protected:
    WNDPROC m_OldProc = nullptr; // procedure replaced by subclassing
};

// DDX/DDV.
class CDataExchange {
public:
    CDataExchange(CWnd* dlg, BOOL save) : m_pDlgWnd(dlg), m_bSaveAndValidate(save) {}
    CWnd* m_pDlgWnd;
    BOOL m_bSaveAndValidate;
    int m_idLastControl = 0;
    bool m_bFailed = false;
    void PrepareCtrl(int id) { m_idLastControl = id; }
    void Fail(); // focuses the last control, selects its text, marks the exchange failed
};
QP_API void DDX_Text(CDataExchange* dx, int id, int& value);
QP_API void DDX_Text(CDataExchange* dx, int id, UINT& value);
QP_API void DDX_Text(CDataExchange* dx, int id, double& value);
QP_API void DDX_Text(CDataExchange* dx, int id, std::string& value);
QP_API void DDX_Check(CDataExchange* dx, int id, int& value);
QP_API void DDX_Radio(CDataExchange* dx, int id, int& value);
QP_API void DDX_CBIndex(CDataExchange* dx, int id, int& value);
QP_API void DDX_CBString(CDataExchange* dx, int id, std::string& value);
QP_API void DDV_MinMaxInt(CDataExchange* dx, int value, int minVal, int maxVal);
QP_API void DDV_MaxChars(CDataExchange* dx, const std::string& value, int maxChars);
// MFC's integer parse: blanks, sign, digits, blanks; false for "12a" and "".
QP_API bool ParseDdxInt(std::string_view s, long long& out);

class QP_API CDialog : public CWnd {
public:
    // Captures the calling module and its resource handle, so a library loads its own templates:
    // inline, so ThisModule() names the module that makes the dialog, never this library.
    explicit CDialog(UINT templateId, CWnd* parent = nullptr, HMODULE resources = AfxGetResourceHandle())
        : m_nIDTemplate(templateId), m_pParentWnd(parent), m_hResources(resources),
          m_hOwnModule(ThisModule()) {}
    ~CDialog() override;

    virtual INT_PTR DoModal();
    BOOL Create(UINT templateId, CWnd* parent = nullptr); // modeless
    void EndDialog(int result);
    BOOL UpdateData(BOOL save = TRUE);
    void NextDlgCtrl() const;

    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    virtual void DoDataExchange(CDataExchange*) {}
    BOOL ExecuteDlgInit(UINT templateId);
    BOOL OnCommand(WPARAM w, LPARAM l) override;
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override;
    LRESULT DefWindowProc(UINT msg, WPARAM w, LPARAM l) override;
    const MessageMap& GetMessageMap() const override { return StaticMessageMap(); }
    static const MessageMap& StaticMessageMap();

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;
    HMODULE m_hResources;
    HMODULE m_hOwnModule; // the module that made the dialog: where its template lies
    bool m_bModal = false;

    static INT_PTR DialogProc(HWND h, UINT msg, WPARAM w, LPARAM l);
};

class CPropertySheet;

class QP_API CPropertyPage : public CDialog {
public:
    explicit CPropertyPage(UINT templateId, HMODULE resources = AfxGetResourceHandle())
        : CDialog(templateId, nullptr, resources) {}
    virtual BOOL OnSetActive();
    virtual BOOL OnKillActive();
    virtual BOOL OnApply();
    virtual void OnReset();
    virtual BOOL OnQueryCancel() { return TRUE; }
    void OnOK() override {}
    void OnCancel() override {}
    void SetModified(BOOL changed = TRUE);
    BOOL OnNotify(WPARAM w, LPARAM l, LRESULT* result) override;
    CPropertySheet* m_pSheet = nullptr;
    int m_nActivations = 0;
};

class QP_API CPropertySheet : public CWnd {
public:
    explicit CPropertySheet(const std::string& caption, CWnd* parent = nullptr, UINT startPage = 0);
    ~CPropertySheet() override;
    void AddPage(CPropertyPage* page);
    int GetPageCount() const { return static_cast<int>(m_Pages.size()); }
    CPropertyPage* GetPage(int i) const { return m_Pages.at(static_cast<std::size_t>(i)); }
    int GetActiveIndex() const { return m_nActive; }
    CPropertyPage* GetActivePage() const { return m_nActive >= 0 ? GetPage(m_nActive) : nullptr; }
    BOOL SetActivePage(int index);
    virtual INT_PTR DoModal();
    virtual BOOL OnInitDialog();
    void PressOk();
    void PressCancel();
    void PressApply();
    HWND GetTabControl() const;
    BOOL OnCommand(WPARAM w, LPARAM l) override;
    BOOL OnNotify(WPARAM w, LPARAM l, LRESULT* result) override;

    std::string m_strCaption;
    CWnd* m_pParentWnd;
    UINT m_nStartPage;
    int m_nActive = -1;
    std::vector<CPropertyPage*> m_Pages;
    std::vector<bool> m_Created;
    bool m_bDone = false;
    int m_nResult = IDCANCEL;

    // Control ids of the sheet's own controls.
    static constexpr int IdTab = 0x3020;
    static constexpr int IdApply = ID_APPLY_NOW;

private:
    bool CreatePage(int index);
    bool ApplyAll(); // kill-active and apply; false when vetoed
};

// The frame's prompt line. A command's prompt is the string of the command's id in the
// frame's resources: the status-bar text, "\n", the tool-tip text. The first status pane shows
// the status-bar text while a menu item is highlighted (WM_MENUSELECT) or the pointer rests on
// a tool-bar button (WM_SETMESSAGESTRING from the bar's peer), and the idle text afterwards.
inline constexpr UINT WM_SETMESSAGESTRING = 0x0362; // wParam: string id, or 0 with lParam the text
inline constexpr UINT WM_POPMESSAGESTRING = 0x0375; // the pointer left the button: idle text again
inline constexpr UINT AFX_IDS_IDLEMESSAGE = 0xE001; // "Ready"
inline constexpr UINT MF_HILITE = 0x80;
inline constexpr UINT MF_SYSMENU = 0x2000;

// A tool tip asks its owner for the text of a tool (idFrom: the command id), as a raw tool
// bar's does.
using qp::NMTTDISPINFOA;
using qp::TTN_NEEDTEXTA;

// An image list that its object owns, as MFC's CImageList: made by Create, filled by Add,
// destroyed with the object (a list view it was set on must not outlive it).
class CImageList {
public:
    CImageList() = default;
    ~CImageList() { DeleteImageList(); }
    CImageList(const CImageList&) = delete;
    CImageList& operator=(const CImageList&) = delete;
    BOOL Create(int cx, int cy, UINT flags, int initial, int grow) {
        DeleteImageList();
        m_hImageList = ImageList_Create(cx, cy, flags, initial, grow);
        return m_hImageList != nullptr;
    }
    int Add(HICON icon) { return ImageList_AddIcon(m_hImageList, icon); }
    int GetImageCount() const { return ImageList_GetImageCount(m_hImageList); }
    BOOL DeleteImageList() {
        return m_hImageList ? ImageList_Destroy(std::exchange(m_hImageList, nullptr)) : FALSE;
    }
    operator HIMAGELIST() const { return m_hImageList; }
    HIMAGELIST m_hImageList = nullptr;
};

// The frame: menu bar, tool bar at the top, status bar at the bottom, view between.
class QP_API CFrameWnd : public CWnd {
public:
    CFrameWnd() = default;
    // Where the prompts are looked up first (the framework's own table follows); null: only the
    // framework's table.
    HMODULE m_hResources = nullptr;
    // The status-bar part of prompt id (before "\n"; the whole string when it has no "\n").
    virtual void GetMessageString(UINT id, std::string& message) const;
    // The tool-tip part of prompt id (after "\n"; empty without one).
    std::string GetToolTipString(UINT id) const;
    // Shows prompt id (0: an empty line) in the first status pane.
    void SetMessageString(UINT id);
    BOOL Create(LPCSTR className, LPCSTR title, DWORD style, const RECT& r, CWnd* parent = nullptr,
                HMENU menu = nullptr);
    void SetStatusText(int pane, const std::string& text);
    std::string GetStatusText(int pane) const;
    void RecalcLayout();
    BOOL OnCommand(WPARAM w, LPARAM l) override;
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override;
    HWND m_hToolBar = 0;
    HWND m_hStatusBar = 0;
    HWND m_hView = 0;
    // Tool bar buttons (command ids; 0 is a separator).
    BOOL CreateToolBar(const std::vector<UINT>& commands);
    BOOL CreateStatusBar(const std::vector<int>& paneRights);
    static constexpr int IdToolBar = 0xE800;
    static constexpr int IdStatusBar = 0xE801;
    static constexpr int IdView = 0xE900;
    // Idle update of tool bar buttons through the update handlers.
    void OnIdleUpdate();

private:
    void OnMenuSelect(UINT item, UINT flags, HMENU menu);
};

class QP_API CFileDialog {
public:
    CFileDialog(BOOL open, LPCSTR defExt = nullptr, LPCSTR fileName = nullptr, DWORD flags = 0,
                LPCSTR mfcFilter = nullptr, CWnd* parent = nullptr);
    virtual ~CFileDialog() = default;
    virtual INT_PTR DoModal();
    std::string GetPathName() const { return m_Path; }
    OPENFILENAMEA m_ofn{};

private:
    BOOL m_bOpen;
    std::string m_Filter;
    std::string m_DefExt;
    std::string m_Path;
    std::vector<char> m_Buffer;
};

} // namespace qp::mfc
