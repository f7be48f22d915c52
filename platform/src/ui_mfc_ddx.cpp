// Dialog data exchange: DDX_ moves a member into its control or back, DDV_ checks it, and a
// failure shows the framework's standard message, focuses and selects the control, and fails
// the exchange so that OnOK keeps the dialog open.
//
// Design: the integer parse is the framework's own rule (blanks around an optional sign and
// digits, nothing else), exported as ParseDdxInt so its table of cases is tested on its own.
// The messages come from the framework strings, so a language library translates them.
#include "ui_mfc_internal.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace qp::mfc {
namespace {

using detail::IdsParseInt;
using detail::IdsParseIntRange;
using detail::IdsParseReal;
using detail::IdsParseStringSize;

// Replaces the first %1 and the first %2 only. A placeholder that is absent is skipped, so the
// same call serves messages with no, one or two values: with "1" and "10", "between %1 and %2"
// becomes "between 1 and 10".
std::string Substitute(std::string s, const std::string& a, const std::string& b) {
    for (auto [key, val] : {std::pair<std::string, std::string>{"%1", a}, {"%2", b}})
        if (auto at = s.find(key); at != std::string::npos)
            s.replace(at, 2, val);
    return s;
}

// A dialog carries its own resource handle, so its messages come from the same module or language
// library as its template; other windows use the global handle.
HMODULE ResourcesOf(CWnd* w) {
    if (auto* d = dynamic_cast<CDialog*>(w))
        return d->m_hResources;
    return AfxGetResourceHandle();
}

void DdxMessage(CDataExchange* dx, UINT id, const std::string& a = {}, const std::string& b = {}) {
    HMODULE m = ResourcesOf(dx->m_pDlgWnd);
    // The box comes before Fail, so the focus that Fail sets is the last one and stays on the
    // rejected control.
    ui::ShowMessageBox(dx->m_pDlgWnd->m_hWnd, Substitute(detail::FrameworkString(m, id), a, b),
                       detail::AppTitle(m), MB_OK | MB_ICONEXCLAMATION);
    dx->Fail();
}

// An integer member: its decimal text in, the framework's parse and the type's range out.
template <class T> void ExchangeInteger(CDataExchange* dx, int id, T& value) {
    // After a failure the remaining exchanges do nothing, so the user sees one message and the
    // focus stays on the first bad control. Members exchanged before the failure keep their new
    // values.
    if (dx->m_bFailed)
        return;
    dx->PrepareCtrl(id);
    if (!dx->m_bSaveAndValidate) {
        dx->m_pDlgWnd->setText(id, std::to_string(value));
        return;
    }
    long long v;
    // The text is parsed into a type wider than int and UINT, so the limits are compared before
    // any narrowing. "3000000000" is accepted for a UINT but refused for an int, and "-1" is
    // refused for a UINT.
    if (!ParseDdxInt(dx->m_pDlgWnd->text(id), v) ||
        v < static_cast<long long>(std::numeric_limits<T>::min()) ||
        v > static_cast<long long>(std::numeric_limits<T>::max())) {
        DdxMessage(dx, IdsParseInt);
        return;
    }
    // Reached only after both checks, so a refused text leaves the member as it was.
    value = static_cast<T>(v);
}

} // namespace

void CDataExchange::Fail() {
    // This flag makes the later DDX_ and DDV_ calls return early and makes UpdateData return
    // FALSE.
    m_bFailed = true;
    if (HWND c = qp::GetDlgItem(m_pDlgWnd->m_hWnd, m_idLastControl)) {
        SetFocus(c);
        // The range 0 to -1 selects the whole text, so typing replaces the refused entry.
        SendMessageA(c, EM_SETSEL, 0, -1);
    }
}

// Writes out only on success. " -42 " gives -42, while "", "-", "4 2" and "12a" are refused.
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
        // The check after each digit keeps v far from overflow however long the text is.
        // 4294967295, the largest UINT, still passes, and the caller applies the narrower limits
        // of its type.
        if (v > 0xFFFFFFFFLL)
            return false;
    }
    // No digit was read, as with an empty text or a lone sign.
    if (i == digits)
        return false;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    if (i != s.size())
        return false;
    out = neg ? -v : v;
    return true;
}

void DDX_Text(CDataExchange* dx, int id, int& value) {
    ExchangeInteger(dx, id, value);
}

void DDX_Text(CDataExchange* dx, int id, UINT& value) {
    ExchangeInteger(dx, id, value);
}

void DDX_Text(CDataExchange* dx, int id, double& value) {
    if (dx->m_bFailed)
        return;
    dx->PrepareCtrl(id);
    if (!dx->m_bSaveAndValidate) {
        char buf[64];
        // Fifteen significant digits show 0.1 as "0.1", without the binary rounding tail that
        // seventeen digits would reveal.
        std::snprintf(buf, sizeof buf, "%.*g", 15, value);
        dx->m_pDlgWnd->setText(id, buf);
        return;
    }
    std::string s = dx->m_pDlgWnd->text(id);
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    while (end && (*end == ' ' || *end == '\t'))
        ++end;
    // The blank test is needed because strtod converts nothing from "  " and returns 0; the loop
    // above then runs to the terminator, which would look like success. Anything left at end, such
    // as the "x" of "1.5x", is refused.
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
    // The value is the button state itself, so a three-state box gives 2 when indeterminate, not
    // just 0 or 1.
    if (dx->m_bSaveAndValidate)
        value = static_cast<int>(IsDlgButtonChecked(dx->m_pDlgWnd->m_hWnd, id));
    else
        CheckDlgButton(dx->m_pDlgWnd->m_hWnd, id, static_cast<UINT>(value));
}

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
        // Stays -1 when no button of the group is checked; otherwise the member is the zero-based
        // position in the group. In the other direction, -1 matches no position and clears every
        // button.
        value = -1;
        for (std::size_t i = 0; i < group.size(); ++i)
            if (SendMessageA(group[i], BM_GETCHECK, 0, 0) == BST_CHECKED)
                value = static_cast<int>(i);
    } else {
        for (std::size_t i = 0; i < group.size(); ++i)
            SendMessageA(group[i], BM_SETCHECK, static_cast<int>(i) == value ? BST_CHECKED : BST_UNCHECKED,
                         0);
    }
}

void DDX_CBIndex(CDataExchange* dx, int id, int& value) {
    if (dx->m_bFailed)
        return;
    dx->PrepareCtrl(id);
    // No selection reads as -1, and writing -1 back clears the selection, so that state survives a
    // round trip.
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
        // The search starts before the first item, and a negative result means that none matched.
        // The text is then set directly, which lets an editable combo box show a value missing
        // from its list.
        value = dx->m_pDlgWnd->text(id);
    } else if (dx->m_pDlgWnd->send(id, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                                   reinterpret_cast<LPARAM>(value.c_str())) < 0) {
        dx->m_pDlgWnd->setText(id, value);
    }
}

// Both limits are allowed values. The check runs only on saving and must directly follow the DDX_
// call of its control, because Fail focuses m_idLastControl. The member already holds the refused
// value by then.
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
        // While loading there is nothing to check; the limit goes to the control exchanged last,
        // so this call too belongs right after its DDX_Text.
        dx->m_pDlgWnd->send(dx->m_idLastControl, EM_LIMITTEXT, static_cast<WPARAM>(maxChars));
        return;
    }
    if (static_cast<int>(value.size()) > maxChars)
        DdxMessage(dx, IdsParseStringSize, std::to_string(maxChars));
}

} // namespace qp::mfc
