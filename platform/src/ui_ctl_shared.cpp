// The pieces every control class uses: sending the collected notifications, repainting, text
// copies into callers' buffers, and the find and sorted insert over an item list.
//
// Design: one unit so that list boxes, combo boxes and tabs agree on the Windows rules of an
// item list (finds ignore case, start after wParam and wrap; a sorted insert goes after equal
// items), and the case folding is qp's, the same as lstrcmpiA's.
#include "ui_ctl.h"

#include "qp/runtime.h"

#include <algorithm>

namespace qp::ui::detail {

void Pending::Flush(HWND h) {
    for (WORD c : commands)
        NotifyCommand(h, c);
    for (auto& [code, b] : notifies)
        NotifyNm(h, code, b.data(), b.size());
}

void Invalidate(Window& w) {
    w.invalid = true;
    w.invalidRect = wnd::ClientRect(w);
    w.erase = true;
}

LRESULT CopyText(const std::string& s, LPARAM buf) {
    if (!buf)
        return -1;
    std::memcpy(reinterpret_cast<char*>(buf), s.c_str(), s.size() + 1);
    return static_cast<LRESULT>(s.size());
}

std::size_t CopyTextCapped(std::string_view s, char* buf, int cap) {
    if (!buf || cap <= 0)
        return 0;
    std::size_t k = std::min<std::size_t>(s.size(), static_cast<std::size_t>(cap - 1));
    std::memcpy(buf, s.data(), k);
    buf[k] = 0;
    return k;
}

LRESULT FindItem(const std::vector<wnd::Item>& items, WPARAM start, const char* text, bool exact) {
    if (!text || items.empty())
        return -1;
    const std::string_view wanted(text);
    int n = static_cast<int>(items.size());
    int from = static_cast<int>(static_cast<INT_PTR>(start));
    if (from < -1 || from >= n)
        from = -1;
    for (int k = 1; k <= n; ++k) {
        int i = (from + k) % n;
        std::string_view t = items[static_cast<std::size_t>(i)].text;
        if (exact ? qp::EqualNoCase(t, wanted)
                  : t.size() >= wanted.size() && qp::EqualNoCase(t.substr(0, wanted.size()), wanted))
            return i;
    }
    return -1;
}

std::size_t SortedPosition(const std::vector<wnd::Item>& items, const std::string& text) {
    std::size_t i = 0;
    while (i < items.size() && qp::lstrcmpiA(items[i].text.c_str(), text.c_str()) <= 0)
        ++i;
    return i;
}

} // namespace qp::ui::detail
