// The framework's own strings: the data-exchange messages, the idle prompt, the prompts of the
// commands the framework implements, and the title of its boxes.
//
// Design: one table of defaults behind the module's string table, so that a module (or its
// language library) replaces any of them by defining the same id, and the dialog and frame
// modules never hold texts of their own.
#include "ui_mfc_internal.h"

#include "qp/resource.h"

#include <array>
#include <string_view>
#include <unistd.h>

namespace qp::mfc::detail {
namespace {

constexpr UINT IdAppExit = 0xE141, IdViewToolBar = 0xE800, IdViewStatusBar = 0xE801;

struct FrameworkText {
    UINT id;
    std::string_view text;
};
constexpr std::array kFrameworkTexts{
    FrameworkText{IdsParseInt, "Please enter an integer."},
    FrameworkText{IdsParseIntRange, "Please enter an integer between %1 and %2."},
    FrameworkText{IdsParseReal, "Please enter a number."},
    FrameworkText{IdsParseStringSize, "Please enter no more than %1 characters."},
    FrameworkText{AFX_IDS_IDLEMESSAGE, "Ready"},
    // The prompts of the commands the framework itself implements.
    FrameworkText{IdAppExit, "Quit the application\nExit"},
    FrameworkText{IdViewToolBar, "Show or hide the tool bar\nToggle Tool Bar"},
    FrameworkText{IdViewStatusBar, "Show or hide the status bar\nToggle Status Bar"},
};

std::string FrameworkDefault(UINT id) {
    for (const FrameworkText& t : kFrameworkTexts)
        if (t.id == id)
            return std::string(t.text);
    return {};
}

} // namespace

std::string FrameworkString(HMODULE module, UINT id) {
    bool found = false;
    std::string s = LoadStringUtf8(module, id, &found);
    if (found)
        return s;
    return FrameworkDefault(id);
}

std::string PromptString(HMODULE module, UINT id) {
    if (module) {
        char buf[512] = {};
        if (LoadStringA(module, id, buf, sizeof buf) > 0)
            return buf;
    }
    return FrameworkDefault(id);
}

std::string AppTitle(HMODULE module) {
    bool found = false;
    std::string s = LoadStringUtf8(module, IdsAppTitle, &found);
    if (found)
        return s;
    char buf[4096];
    auto n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string exe = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "Quintrel";
    return exe.substr(exe.rfind('/') + 1);
}

} // namespace qp::mfc::detail
