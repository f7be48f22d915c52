// The test side of the Qt back end's UI probe (QP_UI_PROBE=<file>): the dump of a program's
// real widgets, parsed, and read back with a deadline. The format is written by
// platform/qt/qt_probe.cpp.
#pragma once

#include "qp/test/xdisplay.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qp::test {

struct ProbeItem {
    XRect at; // screen pixels
    std::string text;
    bool checked = false, enabled = true; // a menu entry's check mark and state
};

struct ProbeWidget {
    int depth = 0;
    std::string cls; // the Qt class: QMenuBar, QTreeWidget, QPushButton ...
    std::uint32_t hwnd = 0;
    XWindow xid = 0; // the native window, 0 where Qt made none
    int id = 0;      // the model's control id
    bool visible = false, mapped = false, minimised = false, enabled = false;
    std::uint64_t image = 0; // the shown image's identity (0: none); it changes with the image
    bool cut = false;        // the text needs more room than the widget has
    XRect geo;               // screen pixels
    std::string object, text;
    std::vector<ProbeItem> items;
    int parent = -1; // index of the parent in the dump, -1 for a top-level widget
};

class ProbeDump {
public:
    ProbeDump() = default;
    explicit ProbeDump(std::string_view text);

    const std::vector<ProbeWidget>& Widgets() const { return m_Widgets; }
    bool Empty() const { return m_Widgets.empty(); }
    // The shown top-level widget whose title holds `title` (a substring).
    const ProbeWidget* Window(std::string_view title) const;
    // The first widget of the tree below `top` (itself included) that `match` accepts.
    const ProbeWidget* Find(const ProbeWidget& top,
                            const std::function<bool(const ProbeWidget&)>& match) const;
    // The shown widget of class `cls` below `top`; with `id`, the one of that control id.
    const ProbeWidget* Child(const ProbeWidget& top, std::string_view cls, std::optional<int> id = {}) const;
    // The shown widget below `top` that shows the model's control `id`, whatever Qt class shows it.
    const ProbeWidget* Control(const ProbeWidget& top, int id) const;
    // The shown widget anywhere with that model window and class (the class: empty for any).
    const ProbeWidget* OfHwnd(std::uint32_t hwnd, std::string_view cls = {}) const;
    // A visible open QMenu (a popup), or null.
    const ProbeWidget* OpenMenu() const;
    // The texts of a widget's items.
    static std::vector<std::string> Texts(const ProbeWidget& w);
    // The item whose text holds `text`, with the mnemonic marks dropped ("&File" holds "File").
    static const ProbeItem* ItemOf(const ProbeWidget& w, std::string_view text);
    bool Below(const ProbeWidget& w, const ProbeWidget& top) const;
    const std::string& Text() const { return m_Text; }

private:
    std::vector<ProbeWidget> m_Widgets;
    std::string m_Text;
};

// A text with its '&' mnemonic marks dropped, as a user reads it (a literal "&&" loses both: no
// text the tests look for has one).
std::string WithoutMnemonics(std::string_view text);

// The probe file of one program run.
class UiProbe {
public:
    explicit UiProbe(std::filesystem::path file) : m_File(std::move(file)) {}
    const std::filesystem::path& File() const { return m_File; }
    // "QP_UI_PROBE=<file>", for the program's environment.
    std::string Environment() const { return "QP_UI_PROBE=" + m_File.string(); }
    ProbeDump Read() const;
    // Reads until `done` accepts a dump or `ms` passed; the last dump read either way, and
    // whether `done` accepted it.
    bool WaitFor(const std::function<bool(const ProbeDump&)>& done, int ms = 10000,
                 ProbeDump* last = nullptr) const;

private:
    std::filesystem::path m_File;
};

} // namespace qp::test
