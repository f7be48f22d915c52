// Parser of the UI probe's dump (format: platform/qt/qt_probe.cpp).
#include "qp/test/uiprobe.h"

#include "qp/test/machine.h"

#include <chrono>
#include <sstream>
#include <thread>

namespace qp::test {
namespace {

std::string Unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char next = text[++i];
        // "\t" and "\n" become a tab and a line break; any other escaped character stands for
        // itself, so a doubled backslash gives one.
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    }
    return out;
}

XRect ParseRect(std::string_view text) {
    XRect r;
    // sscanf stops at the first part that does not fit, and the fields after it are left
    // untouched.
    std::sscanf(std::string(text).c_str(), "%d,%d,%d,%d", &r.x, &r.y, &r.width, &r.height);
    return r;
}

// "key=value" fields up to "text=", which takes the rest of the line.
ProbeWidget ParseWidget(const std::string& line) {
    ProbeWidget w;
    // The stream starts after "W ", so "W 1 QPushButton id=5" gives depth 1 and class QPushButton.
    std::istringstream in(line.substr(2));
    in >> w.depth >> w.cls;
    // The text is cut off before the fields are split, because it may itself hold spaces and "="
    // signs. Without a text the position is npos and the whole line is fields.
    std::size_t text = line.find(" text=");
    std::istringstream fields(line.substr(0, text));
    for (std::string field; fields >> field;) {
        std::size_t eq = field.find('=');
        // The leading "W", the depth and the class have no "=" and are passed over here.
        if (eq == std::string::npos)
            continue;
        std::string key = field.substr(0, eq), value = field.substr(eq + 1);
        if (key == "hwnd")
            w.hwnd = static_cast<std::uint32_t>(std::stoul(value, nullptr, 16));
        else if (key == "xid")
            w.xid = std::stoull(value, nullptr, 16);
        else if (key == "id")
            w.id = std::stoi(value);
        else if (key == "vis")
            w.visible = value == "1";
        else if (key == "map")
            w.mapped = value == "1";
        else if (key == "min")
            w.minimised = value == "1";
        else if (key == "en")
            w.enabled = value == "1";
        else if (key == "img")
            w.image = std::stoull(value, nullptr, 16);
        else if (key == "cut")
            w.cut = value == "1";
        else if (key == "geo")
            w.geo = ParseRect(value);
        else if (key == "obj")
            w.object = Unescaped(value);
    }
    // The 6 is the length of " text=" including its leading space.
    if (text != std::string::npos)
        w.text = Unescaped(std::string_view(line).substr(text + 6));
    return w;
}

} // namespace

std::string WithoutMnemonics(std::string_view text) {
    std::string out(text);
    // Every "&" goes, so a doubled one that would show as a literal ampersand disappears as well.
    std::erase(out, '&');
    return out;
}

ProbeDump::ProbeDump(std::string_view text) : m_Text(text) {
    std::istringstream in(m_Text);
    std::vector<int> open; // the last widget seen at each depth
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("W ", 0) == 0) {
            ProbeWidget w = ParseWidget(line);
            // Shrinking to the widget's depth forgets the deeper widgets and the previous sibling,
            // which leaves the parent last. For depths 0, 1, 1 the third widget cuts the list to
            // one entry and gets parent 0, not 1. At depth 0 the list is empty and the parent is
            // -1.
            open.resize(static_cast<std::size_t>(w.depth));
            w.parent = open.empty() ? -1 : open.back();
            m_Widgets.push_back(std::move(w));
            // Indexes are stored, not pointers, because m_Widgets may move its elements while it
            // grows.
            open.push_back(static_cast<int>(m_Widgets.size()) - 1);
        } else if (line.rfind("I ", 0) == 0 && !m_Widgets.empty()) {
            // I <rect> <states> <text>
            std::size_t rectEnd = line.find(' ', 2);
            std::size_t statesEnd = rectEnd == std::string::npos ? rectEnd : line.find(' ', rectEnd + 1);
            // A line with only a rectangle is valid: the count passed to substr then reaches past
            // the end and takes the rest.
            ProbeItem item{ParseRect(line.substr(2, rectEnd - 2)), {}};
            if (statesEnd != std::string::npos) {
                // For "I 0,0,80,20 c Open" the spaces are at 11 and 13, so the states are "c" and
                // the text is "Open". The item is checked, and enabled because no "d" is present.
                const std::string states = line.substr(rectEnd + 1, statesEnd - rectEnd - 1);
                item.checked = states.find('c') != std::string::npos;
                item.enabled = states.find('d') == std::string::npos;
                item.text = Unescaped(line.substr(statesEnd + 1));
            }
            // An item belongs to the widget line read last before it, so the order of the dump's
            // lines matters.
            m_Widgets.back().items.push_back(std::move(item));
        }
    }
}

bool ProbeDump::Below(const ProbeWidget& w, const ProbeWidget& top) const {
    // The walk starts at w itself, so a widget counts as below itself. Widgets are compared by
    // address, so both must come from this dump and not from a copy.
    for (const ProbeWidget* at = &w; at; at = at->parent < 0 ? nullptr : &m_Widgets[at->parent])
        if (at == &top)
            return true;
    return false;
}

const ProbeWidget* ProbeDump::Window(std::string_view title) const {
    // The title may be any part of the window's text, and the first match in dump order wins.
    for (const ProbeWidget& w : m_Widgets)
        if (w.parent < 0 && w.visible && w.text.find(title) != std::string::npos)
            return &w;
    return nullptr;
}

const ProbeWidget* ProbeDump::Find(const ProbeWidget& top,
                                   const std::function<bool(const ProbeWidget&)>& match) const {
    // The search may return top itself when it satisfies the match. The result points into this
    // dump and must not outlive it.
    for (const ProbeWidget& w : m_Widgets)
        if (Below(w, top) && match(w))
            return &w;
    return nullptr;
}

const ProbeWidget* ProbeDump::Child(const ProbeWidget& top, std::string_view cls,
                                    std::optional<int> id) const {
    return Find(top, [&](const ProbeWidget& w) { return w.visible && w.cls == cls && (!id || w.id == *id); });
}

const ProbeWidget* ProbeDump::Control(const ProbeWidget& top, int id) const {
    return Find(top, [&](const ProbeWidget& w) { return w.visible && w.id == id; });
}

const ProbeWidget* ProbeDump::OfHwnd(std::uint32_t hwnd, std::string_view cls) const {
    for (const ProbeWidget& w : m_Widgets)
        if (w.hwnd == hwnd && w.visible && (cls.empty() || w.cls == cls))
            return &w;
    return nullptr;
}

const ProbeWidget* ProbeDump::OpenMenu() const {
    for (const ProbeWidget& w : m_Widgets)
        if (w.parent < 0 && w.visible && w.cls == "QMenu")
            return &w;
    return nullptr;
}

std::vector<std::string> ProbeDump::Texts(const ProbeWidget& w) {
    std::vector<std::string> texts;
    for (const ProbeItem& i : w.items)
        texts.push_back(i.text);
    return texts;
}

const ProbeItem* ProbeDump::ItemOf(const ProbeWidget& w, std::string_view text) {
    // Only the item's text loses its mnemonics, so "Open" finds "&Open..." but a search text with
    // "&" finds nothing.
    for (const ProbeItem& i : w.items)
        if (WithoutMnemonics(i.text).find(text) != std::string::npos)
            return &i;
    return nullptr;
}

ProbeDump UiProbe::Read() const {
    return ProbeDump(ReadHostFile(m_File));
}

bool UiProbe::WaitFor(const std::function<bool(const ProbeDump&)>& done, int ms, ProbeDump* last) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (true) {
        // Each round parses a fresh dump, so pointers that the condition took from an earlier
        // round are no longer valid.
        ProbeDump dump = Read();
        bool ok = done(dump);
        // The time is checked after the condition, so the condition runs at least once even with
        // ms at 0.
        bool late = std::chrono::steady_clock::now() >= deadline;
        if (ok || late) {
            // The caller gets the very dump that was judged last, on success and on timeout alike.
            if (last)
                *last = std::move(dump);
            return ok;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace qp::test
