// The console as a user sees it on a desktop: the built RipDesk under Qt on an X display with a
// window manager. Each test works the real widgets with the user's keys and clicks and checks
// what they show (through the UI probe) and that the screen there is filled in (screenshots
// under build/screens/console/, for a person to look at too).
#include "DesktopConsole.h"

#include <gmock/gmock.h>

using namespace ripdesk;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

std::vector<std::string> Titles(const ProbeWidget& bar) {
    std::vector<std::string> titles;
    for (const std::string& t : ProbeDump::Texts(bar))
        titles.push_back(qp::test::WithoutMnemonics(t));
    return titles;
}

// The child boxes of the view, each found by a control it alone has.
struct BoxCase {
    const char* what;
    int control;
    const char* cls;
};
constexpr BoxCase kBoxes[] = {
    {"status-box", 1011, "QTreeWidget"}, // the current process list
    {"queue-box", 1009, "QTreeWidget"},
    {"messages-box", 1010, "QPlainTextEdit"},
};

} // namespace

TEST_F(DesktopConsole, RestoredMainWindowShowsMenusBarsAndBoxes) {
    StartConsole();
    ASSERT_TRUE(Wait("the main frame", [](const ProbeDump& d) { return Frame(d) != nullptr; }));
    ScreenShot("started");
    ASSERT_TRUE(RestoreFrame());
    // The boxes are made at the view's first paint, after the restore.
    ASSERT_TRUE(Wait("the status, queue and Messages boxes", [](const ProbeDump& d) {
        const ProbeWidget* f = Frame(d);
        for (const BoxCase& b : kBoxes)
            if (!f || !d.Child(*f, b.cls, b.control))
                return false;
        return true;
    }));
    const ProbeDump& d = Last();
    const ProbeWidget& frame = *Frame(d);
    const ProbeWidget* bar = d.Child(frame, "QMenuBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_THAT(Titles(*bar), ElementsAre("File", "Edit", "View", "Inputs", "Configuration", "About"));
    const ProbeWidget* toolBar = d.Child(frame, "QFrame", 59392);
    ASSERT_NE(toolBar, nullptr) << Shown(d);
    const ProbeWidget* statusBar =
        d.Find(frame, [](const ProbeWidget& w) { return w.visible && w.id == 59393; });
    ASSERT_NE(statusBar, nullptr) << Shown(d);
    EXPECT_TRUE(Shot("frame", frame.geo));
    EXPECT_TRUE(Shot("toolbar", toolBar->geo));
    EXPECT_TRUE(Shot("statusbar", statusBar->geo));
    for (const BoxCase& b : kBoxes) {
        const ProbeWidget* control = d.Child(frame, b.cls, b.control);
        // The box is the control's parent widget: the modeless dialog the view made.
        const ProbeWidget& box = d.Widgets()[static_cast<std::size_t>(control->parent)];
        EXPECT_GT(box.geo.width, 0) << b.what;
        EXPECT_GE(box.geo.x, frame.geo.x) << b.what;
        EXPECT_LE(box.geo.x + box.geo.width, frame.geo.x + frame.geo.width) << b.what;
        EXPECT_TRUE(Shot(b.what, box.geo));
    }
    EXPECT_EQ(m_Run->Stop(), 0);
}

// Each menu of the bar, opened with the mouse and with its Alt+letter, shows its entries.
struct MenuCase {
    const char* title;
    const char* keys;
    const char* entry; // one entry it must hold
};
constexpr MenuCase kMenus[] = {
    {"File", "alt+f", "Print PostScript File..."},
    {"Edit", "alt+e", "Paste Before"},
    {"View", "alt+v", "Status Bar"},
    {"Inputs", "alt+i", "Folder Scanners"},
    {"Configuration", "alt+c", "Configure Document"},
    {"About", "alt+a", "About Quintrel 2000..."},
};

TEST_F(DesktopConsole, MenusOpenWithTheMouseAndWithAltLetter) {
    StartConsole();
    ASSERT_TRUE(RestoreFrame());
    for (const MenuCase& m : kMenus) {
        SCOPED_TRACE(m.title);
        ASSERT_TRUE(OpenMenu(m.title));
        const ProbeWidget* menu = Last().OpenMenu();
        EXPECT_NE(ProbeDump::ItemOf(*menu, m.entry), nullptr) << Shown(Last());
        EXPECT_TRUE(Shot(std::string("menu-") + m.title, menu->geo));
        m_Display.Key("Escape");
        ASSERT_TRUE(Wait("the closed menu", [](const ProbeDump& d) { return !d.OpenMenu(); }));
        m_Display.Activate(FrameXid());
        m_Display.Key(m.keys);
        ASSERT_TRUE(Wait(std::string("the menu of ") + m.keys, [&](const ProbeDump& d) {
            const ProbeWidget* open = d.OpenMenu();
            return open && ProbeDump::ItemOf(*open, m.entry);
        }));
        m_Display.Key("Escape");
        ASSERT_TRUE(Wait("the closed menu", [](const ProbeDump& d) { return !d.OpenMenu(); }));
    }
    EXPECT_EQ(m_Run->Stop(), 0);
}

// Each command's dialog, opened from its menu, shows filled in and closes with its button.
struct CommandCase {
    const char* what;
    const char* menu;
    const char* entry;
    const char* title;  // the dialog's caption (a part of it)
    const char* button; // the button that closes it
};
constexpr CommandCase kCommands[] = {
    {"print-postscript-file", "File", "Print PostScript File...", "", "Cancel"},
    {"general-settings", "Configuration", "Configure Quintrel", "Configure Quintrel", "Cancel"},
    {"hot-folders", "Inputs", "Folder Scanners", "Folder Scanner Configuration", "Cancel"},
    {"about", "About", "About Quintrel 2000...", "About Quintrel 2000", "OK"},
};

TEST_F(DesktopConsole, EachCommandOpensItsDialog) {
    StartConsole();
    ASSERT_TRUE(RestoreFrame());
    for (const CommandCase& c : kCommands) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(OpenMenu(c.menu));
        ASSERT_TRUE(ChooseFromMenu(c.entry));
        ASSERT_TRUE(Wait(std::string("the dialog of ") + c.entry,
                         [&](const ProbeDump& d) { return Dialog(d, c.title) != nullptr; }));
        const ProbeWidget* dialog = Dialog(Last(), c.title);
        EXPECT_TRUE(Shot(std::string("dialog-") + c.what, dialog->geo));
        const std::string title = dialog->text;
        ASSERT_TRUE(ClickButton(title, c.button));
        ASSERT_TRUE(Wait(std::string("the closed dialog of ") + c.entry,
                         [&](const ProbeDump& d) { return Dialog(d, title) == nullptr; }));
    }
    EXPECT_EQ(m_Run->Stop(), 0);
}
