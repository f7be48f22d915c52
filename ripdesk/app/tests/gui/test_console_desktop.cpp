// The console as a user sees it on a desktop: the built RipDesk under Qt on an X display with a
// window manager. Each test works the real widgets with the user's keys and clicks and checks
// what they show (through the UI probe) and that the screen there is filled in (screenshots
// under build/screens/console/, for a person to look at too).
#include "DesktopConsole.h"

#include "qp/files.h"
#include "qp/sync.h"

#include <gmock/gmock.h>

using namespace ripdesk;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// What tiffinfo, the field's tool, says of a TIFF file.
std::string TiffInfo(const fs::path& tiff) {
    std::string info;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("tiffinfo '" + tiff.string() + "' 2>&1").c_str(), "r"),
                                               pclose);
    char line[512];
    while (pipe && fgets(line, sizeof line, pipe.get()))
        info += line;
    return info;
}

std::vector<std::string> Titles(const ProbeWidget& bar) {
    std::vector<std::string> titles;
    for (const std::string& t : ProbeDump::Texts(bar))
        titles.push_back(qp::test::WithoutMnemonics(t));
    return titles;
}

// The child boxes of the view, each found by a control it alone has.
struct BoxCase {
    std::string_view what;
    int control;
};
constexpr BoxCase kBoxes[] = {
    {"status-box", 1011}, // the current process list
    {"queue-box", 1009},
    {"messages-box", 1010},
};

} // namespace

// The frame's own tests: its boxes, inside it and filled in.
class ConsoleFrame : public DesktopConsole {
protected:
    static bool BoxesShown(const ProbeDump& d);
    // Screenshots named after the box and `when`.
    void ExpectBoxesFilledIn(const ProbeDump& d, const std::string& when);
};

bool ConsoleFrame::BoxesShown(const ProbeDump& d) {
    const ProbeWidget* f = Frame(d);
    for (const BoxCase& b : kBoxes)
        if (!f || !d.Control(*f, b.control))
            return false;
    return true;
}

TEST_F(ConsoleFrame, RestoredMainWindowShowsMenusBarsAndBoxes) {
    StartConsole();
    ASSERT_TRUE(Wait("the main frame", [](const ProbeDump& d) { return Frame(d) != nullptr; }));
    ScreenShot("started");
    ASSERT_TRUE(RestoreFrame());
    // The boxes are made at the view's first paint, after the restore.
    ASSERT_TRUE(Wait("the status, queue and Messages boxes", BoxesShown));
    const ProbeDump& d = Last();
    const ProbeWidget& frame = *Frame(d);
    const ProbeWidget* bar = d.Child(frame, "QMenuBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_THAT(Titles(*bar), ElementsAre("File", "Edit", "View", "Inputs", "Configuration", "About"));
    const ProbeWidget* toolBar = d.Control(frame, 59392);
    ASSERT_NE(toolBar, nullptr) << Shown(d);
    const ProbeWidget* statusBar = d.Control(frame, 59393);
    ASSERT_NE(statusBar, nullptr) << Shown(d);
    // Tool bar 128: ten buttons, each with its cell of the bitmap.
    std::size_t buttons = 0, withImages = 0;
    for (const ProbeWidget& w : d.Widgets())
        if (w.visible && w.cls == "QToolButton" && d.Below(w, *toolBar)) {
            ++buttons;
            withImages += w.image != 0 ? 1 : 0;
        }
    EXPECT_EQ(buttons, 10u);
    EXPECT_EQ(withImages, buttons);
    EXPECT_TRUE(Shot("frame", frame.geo));
    EXPECT_TRUE(Shot("toolbar", toolBar->geo));
    EXPECT_TRUE(Shot("statusbar", statusBar->geo));
    ExpectBoxesFilledIn(d, "");
    EXPECT_EQ(m_Run->Stop(), 0);
}

// The boxes lie inside the frame and are filled in on the screen.
void ConsoleFrame::ExpectBoxesFilledIn(const ProbeDump& d, const std::string& when) {
    const ProbeWidget& frame = *Frame(d);
    for (const BoxCase& b : kBoxes) {
        const ProbeWidget* control = d.Control(frame, b.control);
        ASSERT_NE(control, nullptr) << b.what << when;
        // The box is the control's parent widget: the modeless dialog the view made.
        const ProbeWidget& box = d.Widgets()[static_cast<std::size_t>(control->parent)];
        EXPECT_GT(box.geo.width, 0) << b.what;
        EXPECT_GE(box.geo.x, frame.geo.x) << b.what;
        EXPECT_LE(box.geo.x + box.geo.width, frame.geo.x + frame.geo.width) << b.what;
        EXPECT_TRUE(Shot(std::string(b.what) + when, box.geo));
    }
}

// The frame and its boxes repaint after the window manager resizes the frame, and after a
// minimise and a restore.
TEST_F(ConsoleFrame, RepaintsAfterResizeMinimiseAndRestore) {
    StartConsole();
    ASSERT_TRUE(RestoreFrame());
    ASSERT_TRUE(Wait("the boxes", BoxesShown));
    const XRect before = Frame(Last())->geo;
    const int width = before.width + 160, height = before.height + 120;
    m_Display.Resize(FrameXid(), width, height);
    ASSERT_TRUE(Wait("the resized frame", [&](const ProbeDump& d) {
        const ProbeWidget* f = Frame(d);
        return FrameShown(d) && BoxesShown(d) && f->geo.width == width && f->geo.height == height;
    }));
    EXPECT_TRUE(Shot("frame-resized", Frame(Last())->geo));
    ExpectBoxesFilledIn(Last(), "-resized");
    m_Display.Minimise(FrameXid());
    ASSERT_TRUE(Wait("the minimised frame", [](const ProbeDump& d) { return !FrameShown(d); }));
    ASSERT_TRUE(RestoreFrame());
    ASSERT_TRUE(Wait("the boxes after the restore", BoxesShown));
    EXPECT_EQ(Frame(Last())->geo.width, width);
    EXPECT_TRUE(Shot("frame-restored", Frame(Last())->geo));
    ExpectBoxesFilledIn(Last(), "-restored");
    EXPECT_EQ(m_Run->Stop(), 0);
}

// Each menu of the bar, opened with the mouse and with its Alt+letter, shows its entries; the
// View menu checks the bars that are shown (both, at first).
struct MenuCase {
    const char* title;
    const char* keys;
    const char* entry;   // one entry it must hold
    const char* checked; // an entry that carries its check mark, or none
};
constexpr MenuCase kMenus[] = {
    {"File", "alt+f", "Print PostScript File...", nullptr},
    {"Edit", "alt+e", "Paste Before", nullptr},
    {"View", "alt+v", "Toolbar", "Toolbar"},
    {"View", "alt+v", "Status Bar", "Status Bar"},
    {"Inputs", "alt+i", "Folder Scanners", nullptr},
    {"Configuration", "alt+c", "Configure Document", nullptr},
    {"About", "alt+a", "About Quintrel 2000...", nullptr},
};

TEST_F(DesktopConsole, MenusOpenWithTheMouseAndWithAltLetter) {
    StartConsole();
    ASSERT_TRUE(RestoreFrame());
    for (const MenuCase& m : kMenus) {
        SCOPED_TRACE(m.title);
        ASSERT_TRUE(OpenMenu(m.title));
        const ProbeWidget* menu = Last().OpenMenu();
        const ProbeItem* entry = ProbeDump::ItemOf(*menu, m.entry);
        EXPECT_NE(entry, nullptr) << Shown(Last());
        if (entry && m.checked) {
            EXPECT_TRUE(ProbeDump::ItemOf(*menu, m.checked)->checked) << m.checked << " has no check mark";
        }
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

// The room a check box or radio button keeps for its mark, left of its text.
constexpr int kCheckMarkWidth = 20;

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
        EXPECT_TRUE(Shot(std::string("dialog-") + c.what, *dialog));
        // A check box or radio button shows what it chooses (the template gives each a text).
        for (const ProbeWidget& w : Last().Widgets()) {
            if (w.visible && (w.cls == "QCheckBox" || w.cls == "QRadioButton") && Last().Below(w, *dialog)) {
                EXPECT_FALSE(w.text.empty()) << "control " << w.id << " has no text";
                EXPECT_FALSE(w.cut) << "control " << w.id << " shows \"" << w.text << "\" in " << w.geo.width
                                    << " pixels";
                // Its text can be read on the screen: right of the check mark, not one flat colour.
                const XRect text{w.geo.x + kCheckMarkWidth, w.geo.y, w.geo.width - kCheckMarkWidth,
                                 w.geo.height};
                EXPECT_TRUE(
                    Shot(std::string("dialog-") + c.what + "-" + std::to_string(w.id) + "-text", text));
            }
        }
        const std::string title = dialog->text;
        ASSERT_TRUE(ClickButton(title, c.button));
        ASSERT_TRUE(Wait(std::string("the closed dialog of ") + c.entry,
                         [&](const ProbeDump& d) { return Dialog(d, title) == nullptr; }));
    }
    EXPECT_EQ(m_Run->Stop(), 0);
}

// The compact progress window stands in for the minimised main window while a job runs: it shows
// with the job and an animated icon, and goes when the job ends, whether the job ran to its end or
// the user pressed its Cancel.
struct CompactCase {
    const char* name;
    const char* what;
    bool cancel;
    const char* outcome; // the job's stored status text
};
constexpr CompactCase kCompactCases[] = {
    {"JobEnds", "job-ends", false, "Printed"},
    {"Cancel", "cancel", true, "Cancelled"},
};

void PrintTo(const CompactCase& c, std::ostream* os) {
    *os << c.what;
}

// The icon's frames change every 250 ms; a few seconds see several even on a loaded machine.
constexpr int kIconFramesMs = 4000;

class CompactWindow : public DesktopConsole, public ::testing::WithParamInterface<CompactCase> {};

TEST_P(CompactWindow, ShowsWhileTheMinimisedConsoleIsBusyAndGoesAfter) {
    const CompactCase& c = GetParam();
    WriteLongJob("long.ps", c.cancel ? 30 : 6);
    SeedQueue(m_Folder.Dir(), {"long.ps"});
    StartConsole();
    ASSERT_TRUE(Wait("the compact progress window", [](const ProbeDump& d) {
        const ProbeWidget* w = Compact(d);
        const ProbeWidget* document = w ? d.Control(*w, 1015) : nullptr;
        return w && w->visible && w->mapped && document &&
               document->text.find("long.ps") != std::string::npos;
    }));
    const ProbeWidget& compact = *Compact(Last());
    EXPECT_FALSE(FrameShown(Last())) << "the main window stays minimised";
    EXPECT_TRUE(Shot(std::string("compact-") + c.what, compact.geo));
    // The icon is animated while the job runs: its image changes.
    const ProbeWidget* icon = Last().Control(compact, 1068);
    ASSERT_NE(icon, nullptr);
    const std::uint64_t first = icon->image;
    EXPECT_NE(first, 0u) << "the compact window's icon shows no image";
    EXPECT_TRUE(Wait(
        "the next frame of the icon",
        [&](const ProbeDump& d) {
            const ProbeWidget* w = Compact(d);
            const ProbeWidget* i = w ? d.Control(*w, 1068) : nullptr;
            return i && i->image != 0 && i->image != first;
        },
        kIconFramesMs));
    if (c.cancel) {
        ASSERT_TRUE(ClickControl(Compact(Last()), 1045));
    }
    ASSERT_TRUE(Wait(
        "the compact window's end",
        [](const ProbeDump& d) {
            const ProbeWidget* w = Compact(d);
            return w && !w->visible;
        },
        kJobMs));
    ASSERT_TRUE(WaitFor([&] { return StoredEnded("long.ps"); }, kJobMs));
    EXPECT_STREQ(Stored("long.ps")->statusText, c.outcome);
    if (c.cancel) {
        // Cancel stopped the job: its remaining input was flushed, not run.
        EXPECT_THAT(m_Folder.JawsLog(), ::testing::Contains("eof interrupted"));
    }
    EXPECT_EQ(m_Run->Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Desktop, CompactWindow, ::testing::ValuesIn(kCompactCases), [](const auto& info) {
    return std::string(info.param.what) == "cancel" ? "Cancel" : "JobEnds";
});

// Minimising the restored main window while a job runs brings the compact window; the user gets
// the main window back from the window manager or with the compact window's "Main Window" button,
// and the compact window goes.
struct RestoreCase {
    const char* what;
    bool mainWindowButton;
};
constexpr RestoreCase kRestoreCases[] = {
    {"TaskEntry", false},
    {"MainWindowButton", true},
};

void PrintTo(const RestoreCase& c, std::ostream* os) {
    *os << c.what;
}

class MinimiseWhileBusy : public DesktopConsole, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(MinimiseWhileBusy, ShowsTheCompactWindowUntilTheMainWindowIsBack) {
    WriteLongJob("long.ps", 20);
    SeedQueue(m_Folder.Dir(), {"long.ps"});
    StartConsole();
    ASSERT_TRUE(RestoreFrame());
    ASSERT_TRUE(Wait("the compact window hidden with the main window shown", [](const ProbeDump& d) {
        const ProbeWidget* w = Compact(d);
        return FrameShown(d) && w && !w->visible;
    }));
    m_Display.Minimise(FrameXid());
    ASSERT_TRUE(Wait("the compact window of the minimised console", [](const ProbeDump& d) {
        const ProbeWidget* w = Compact(d);
        return !FrameShown(d) && w && w->visible && w->mapped;
    }));
    EXPECT_TRUE(Shot(std::string("compact-after-minimise-") + GetParam().what, Compact(Last())->geo));
    if (GetParam().mainWindowButton) {
        ASSERT_TRUE(ClickControl(Compact(Last()), 1046));
    } else {
        m_Display.Activate(FrameXid());
    }
    ASSERT_TRUE(Wait("the main window back and the compact window gone", [](const ProbeDump& d) {
        const ProbeWidget* w = Compact(d);
        return FrameShown(d) && w && !w->visible;
    }));
    EXPECT_FALSE(StoredEnded("long.ps")) << "the job was still running: the test proved nothing";
    EXPECT_EQ(m_Run->Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Desktop, MinimiseWhileBusy, ::testing::ValuesIn(kRestoreCases),
                         [](const auto& info) { return std::string(info.param.what); });

// A hot folder added through its dialog takes a file dropped into it: the queue box shows the
// job's row Waiting behind a running job, then Printed.
TEST_F(DesktopConsole, HotFolderAddedThroughItsDialogTakesADroppedFile) {
    // A folder on the machine's drive C: the chooser gives the console its Windows path.
    const fs::path hot = qp::MapPath("C:\\DESKHOT");
    fs::create_directories(hot);
    StartConsole();
    ASSERT_TRUE(RestoreFrame());
    ASSERT_TRUE(OpenMenu("Inputs"));
    ASSERT_TRUE(ChooseFromMenu("Folder Scanners"));
    const char* kScanners = "Folder Scanner Configuration";
    ASSERT_TRUE(Wait("the hot-folder dialog", [&](const ProbeDump& d) { return Dialog(d, kScanners); }));
    ASSERT_TRUE(ClickControl(kScanners, 1058)); // Add
    const char* kChooser = "Choose Folder To Scan";
    ASSERT_TRUE(Wait("the folder chooser", [&](const ProbeDump& d) { return Dialog(d, kChooser); }));
    EXPECT_TRUE(Shot("folder-chooser", Dialog(Last(), kChooser)->geo));
    // The user walks with the mouse from where the chooser opens (the console's folder) down to
    // the folder, opening each folder on the way with a double click, and chooses it.
    const fs::path start = m_Folder.Dir();
    fs::path at = start;
    for (const fs::path& step : fs::relative(hot, start)) {
        const fs::path next = at / step;
        ASSERT_TRUE(Wait("the entry " + step.string() + " in the chooser", [&](const ProbeDump& d) {
            const ProbeWidget* chooser = Dialog(d, kChooser);
            const ProbeWidget* view =
                chooser
                    ? d.Find(*chooser, [](const ProbeWidget& w) { return w.visible && w.cls == "QTreeView"; })
                    : nullptr;
            return view && ProbeDump::ItemOf(*view, step.string() + " | ");
        }));
        const ProbeWidget* view = Last().Find(*Dialog(Last(), kChooser), [](const ProbeWidget& w) {
            return w.visible && w.cls == "QTreeView";
        });
        const ProbeItem* entry = ProbeDump::ItemOf(*view, step.string() + " | ");
        if (next == hot) {
            m_Display.Click(entry->at.CenterX(), entry->at.CenterY());
            break;
        }
        m_Display.DoubleClick(entry->at.CenterX(), entry->at.CenterY());
        ASSERT_TRUE(Wait("the chooser in " + next.string(), [&](const ProbeDump& d) {
            const ProbeWidget* chooser = Dialog(d, kChooser);
            return chooser && d.Find(*chooser, [&](const ProbeWidget& w) {
                return w.visible && w.object == "lookInCombo" && w.text == next.string();
            });
        }));
        at = next;
    }
    ASSERT_TRUE(Wait("the folder selected in the chooser", [&](const ProbeDump& d) {
        const ProbeWidget* chooser = Dialog(d, kChooser);
        return chooser && d.Find(*chooser, [&](const ProbeWidget& w) {
            return w.visible && w.cls == "QLineEdit" && w.text == "DESKHOT";
        });
    }));
    ASSERT_TRUE(ClickButton(kChooser, "Choose"));
    ASSERT_TRUE(Wait("the folder in the hot-folder list", [&](const ProbeDump& d) {
        const ProbeWidget* dialog = Dialog(d, kScanners);
        const ProbeWidget* folders = dialog ? d.Control(*dialog, 1054) : nullptr;
        return !Dialog(d, kChooser) && folders && ProbeDump::ItemOf(*folders, "C:\\DESKHOT\\");
    }));
    ASSERT_TRUE(ChooseInCombo(kScanners, 1057, "Test Device"));
    EXPECT_TRUE(Shot("hot-folder-added", Dialog(Last(), kScanners)->geo));
    ASSERT_TRUE(ClickButton(kScanners, "OK"));
    ASSERT_TRUE(
        Wait("the closed hot-folder dialog", [&](const ProbeDump& d) { return !Dialog(d, kScanners); }));

    // Dropped as a user's file manager does: written beside the folder, then moved in whole.
    auto drop = [&](const std::string& name, const std::string& content) {
        WriteText(m_Folder / name, content);
        fs::rename(m_Folder / name, hot / name);
    };
    // Long enough that the second file is scanned (every few seconds) while the first one runs.
    WriteLongJob("slow.ps", 20);
    fs::rename(m_Folder / "slow.ps", hot / "slow.ps");
    auto queueRows = [](const ProbeDump& d) -> std::vector<std::string> {
        const ProbeWidget* f = Frame(d);
        const ProbeWidget* queue = f ? d.Control(*f, 1009) : nullptr;
        return queue ? ProbeDump::Texts(*queue) : std::vector<std::string>{};
    };
    ASSERT_TRUE(Wait("the first dropped job in the queue box", [&](const ProbeDump& d) {
        std::vector<std::string> rows = queueRows(d);
        return rows.size() == 1 && rows[0].find("Processing") != std::string::npos;
    }));
    drop("fast.ps", "%!PS\n%%Title: fast\n%%FAKE text fast job speaking\n%%FAKE pages 1 6 4\n");
    ASSERT_TRUE(Wait("the second job waiting in the queue box", [&](const ProbeDump& d) {
        std::vector<std::string> rows = queueRows(d);
        return rows.size() == 2 && rows[1].find("Waiting") != std::string::npos;
    }));
    const ProbeWidget* frame = Frame(Last());
    // The status box shows the running job's state, and the Messages box what has been said.
    const ProbeWidget* status = Last().Control(*frame, 1011);
    ASSERT_NE(status, nullptr);
    ASSERT_FALSE(status->items.empty());
    EXPECT_THAT(status->items[0].text, Not(HasSubstr("Idle")));
    const ProbeWidget* messages = Last().Control(*frame, 1010);
    ASSERT_NE(messages, nullptr);
    const std::string said = messages->text;
    EXPECT_TRUE(Shot("queue-waiting", frame->geo));
    ASSERT_TRUE(Wait(
        "both jobs printed in the queue box",
        [&](const ProbeDump& d) {
            std::vector<std::string> rows = queueRows(d);
            return rows.size() == 2 && rows[0].find("Printed") != std::string::npos &&
                   rows[1].find("Printed") != std::string::npos;
        },
        kJobMs));
    EXPECT_TRUE(Shot("queue-printed", Frame(Last())->geo));
    const ProbeWidget* messagesAfter = Last().Control(*Frame(Last()), 1010);
    ASSERT_NE(messagesAfter, nullptr);
    EXPECT_THAT(messagesAfter->text, HasSubstr("fast job speaking"));
    EXPECT_GT(messagesAfter->text.size(), said.size());
    EXPECT_EQ(m_Run->Stop(), 0);
}

// A job's stored outcome is what its row shows: a failed, cancelled or unopened job does not
// read "Printed" in the real queue box.
TEST_F(DesktopConsole, QueueBoxShowsEachJobsOwnOutcome) {
    const std::vector<std::pair<std::string, std::string>> outcomes = {
        {"failed.ps", kStatusFailed},
        {"cancelled.ps", kStatusCancelled},
        {"unopened.ps", kStatusNotOpened},
        {"printed.ps", "Printed"},
    };
    std::vector<std::string> files;
    for (const auto& [file, text] : outcomes) {
        WriteText(m_Folder / file, "%!PS\n");
        files.push_back(file);
    }
    SeedQueue(m_Folder.Dir(), files, kSourceUser, [&](QueueEntry& e) {
        e.state = kJobPrinted;
        e.printedTime = 1;
        for (const auto& [file, text] : outcomes)
            if (std::string(e.title) == file)
                hostsys::CopyText(e.statusText, sizeof e.statusText, text);
    });
    StartConsole();
    ASSERT_TRUE(RestoreFrame());
    auto rowOf = [](const ProbeDump& d, const std::string& file) -> std::string {
        const ProbeWidget* f = Frame(d);
        const ProbeWidget* queue = f ? d.Control(*f, 1009) : nullptr;
        const ProbeItem* row = queue ? ProbeDump::ItemOf(*queue, file) : nullptr;
        return row ? row->text : std::string();
    };
    ASSERT_TRUE(Wait("the four stored jobs in the queue box", [&](const ProbeDump& d) {
        for (const auto& [file, text] : outcomes)
            if (rowOf(d, file).empty())
                return false;
        return true;
    }));
    for (const auto& [file, text] : outcomes)
        EXPECT_THAT(rowOf(Last(), file), HasSubstr(" | " + text + " | ")) << file;
    const ProbeWidget* queue = Last().Control(*Frame(Last()), 1009);
    EXPECT_TRUE(Shot("queue-outcomes", Last().Widgets()[static_cast<std::size_t>(queue->parent)].geo));
    EXPECT_EQ(m_Run->Stop(), 0);
}

// Configure Document on a queued job while another job runs, with Specify Settings pressed: the
// dialog answers and closes while the job is still running, and both jobs end.
TEST_F(DesktopConsole, JobSettingsDuringALongJobFinishWithTheJob) {
    WriteLongJob("long.ps", 12);
    WriteText(m_Folder / "queued.ps", "%!PS\n%%Title: queued\n%%FAKE pages 1 6 4\n");
    SeedQueue(m_Folder.Dir(), {"long.ps", "queued.ps"});
    StartConsole();
    ASSERT_TRUE(RestoreFrame());
    ASSERT_TRUE(Wait("the queued job's row", [](const ProbeDump& d) {
        const ProbeWidget* f = Frame(d);
        const ProbeWidget* queue = f ? d.Control(*f, 1009) : nullptr;
        const ProbeItem* row = queue ? ProbeDump::ItemOf(*queue, "queued.ps") : nullptr;
        return row && row->text.find("Waiting") != std::string::npos;
    }));
    ASSERT_TRUE(ClickRow(*Frame(Last()), 1009, "queued.ps"));
    ASSERT_TRUE(OpenMenu("Configuration"));
    ASSERT_TRUE(ChooseFromMenu("Configure Document"));
    const char* kJobSettings = "Configure Document Specs";
    ASSERT_TRUE(Wait("the job settings dialog", [&](const ProbeDump& d) { return Dialog(d, kJobSettings); }));
    EXPECT_TRUE(Shot("dialog-job-settings", Dialog(Last(), kJobSettings)->geo));
    ASSERT_TRUE(ClickControl(kJobSettings, 1022)); // Specify Settings
    // The device either configures beside the job or says it is busy; a box it shows is answered.
    auto box = [](const ProbeDump& d) -> const ProbeWidget* {
        for (const ProbeWidget& w : d.Widgets())
            if (w.parent < 0 && w.visible && w.cls == "QMessageBox")
                return &w;
        return nullptr;
    };
    if (ProbeDump shown;
        m_Probe.WaitFor([&](const ProbeDump& d) { return box(d) != nullptr; }, 3000, &shown)) {
        m_Last = shown;
        EXPECT_TRUE(Shot("device-busy-box", box(shown)->geo));
        m_Display.Key("Return");
    }
    ASSERT_TRUE(Wait("the job settings dialog after Specify Settings", [&](const ProbeDump& d) {
        const ProbeWidget* dialog = Dialog(d, kJobSettings);
        return dialog && dialog->enabled;
    }));
    ASSERT_TRUE(ClickButton(kJobSettings, "OK"));
    ASSERT_TRUE(Wait(
        "the closed job settings dialog", [&](const ProbeDump& d) { return !Dialog(d, kJobSettings); },
        5000));
    EXPECT_FALSE(StoredEnded("long.ps")) << "the dialog closed only when the job had ended";
    EXPECT_TRUE(WaitFor([&] { return StoredEnded("long.ps") && StoredEnded("queued.ps"); }, kJobMs))
        << Stderr();
    EXPECT_EQ(m_Run->Stop(), 0);
}

// While the Print PostScript File dialog is open no rendering progresses, not even of the job
// that was being fed when it opened; the job goes on when the dialog closes.
TEST_F(DesktopConsole, PrintPostScriptFileDialogHoldsTheRunningJob) {
    WriteLongJob("long.ps", 6);
    SeedQueue(m_Folder.Dir(), {"long.ps"});
    StartConsole();
    ASSERT_TRUE(RestoreFrame());
    auto rendered = [&] {
        std::size_t n = 0;
        for (const std::string& line : m_Folder.DeviceLog())
            n += line.rfind("render", 0) == 0 ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(WaitFor([&] { return rendered() > 0; }, kJobMs)) << Stderr();
    ASSERT_TRUE(OpenMenu("File"));
    ASSERT_TRUE(ChooseFromMenu("Print PostScript File..."));
    ASSERT_TRUE(Wait("the Print PostScript File dialog",
                     [](const ProbeDump& d) { return Dialog(d, "") != nullptr; }));
    const std::string title = Dialog(Last(), "")->text;
    // A band that was being rendered when the dialog opened may still come in.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::size_t held = rendered();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(rendered(), held) << "rendering went on behind the open dialog";
    EXPECT_FALSE(StoredEnded("long.ps"));
    ASSERT_TRUE(ClickButton(title, "Cancel"));
    ASSERT_TRUE(Wait("the closed dialog", [&](const ProbeDump& d) { return Dialog(d, title) == nullptr; }));
    EXPECT_TRUE(WaitFor([&] { return StoredEnded("long.ps"); }, kJobMs));
    EXPECT_GT(rendered(), held);
    EXPECT_EQ(m_Run->Stop(), 0);
}

// The console as the README's main command installs it: the shipped settings, hot folders and
// device folders, the real interpreter library and file devices.
class SeededDesktop : public DesktopRun {
protected:
    void SetUp() override {
        DesktopRun::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(qp::test::InstallDeliverables(
            m_Machine, {"RipDesk", "Rastoon.so", "Vellix.so", "jawsnt.so", "JawsWorker"}));
        ASSERT_TRUE(
            qp::test::InstallEntries(m_Machine, {{"C:\\QUINTREL\\LIB\\", "@data/LIB"},
                                                 {"C:\\QUINTREL\\Rastoon\\", "@data/devices/Rastoon"},
                                                 {"C:\\QUINTREL\\VELLIX\\", "@data/devices/VELLIX"},
                                                 {"C:\\QUINTREL\\RipDesk.INI", "@data/ripdesk/RipDesk.INI"},
                                                 {"C:\\QUINTREL\\HOT\\", "@data/ripdesk/HOT"}}));
    }
    // In the TIFF device's set-up sheet, just opened: 150 x 150 dpi and no compression, then OK.
    void ChooseInTheTiffSheet(const char* shot) {
        const char* kSheet = "TIFF File Setup";
        ASSERT_TRUE(Wait("the device's set-up sheet", [&](const ProbeDump& d) { return Dialog(d, kSheet); }));
        ASSERT_TRUE(ChooseInCombo(kSheet, 1000, "150 x 150"));
        ASSERT_TRUE(ClickControl(kSheet, 1117)); // no compression
        ASSERT_TRUE(Wait("the choices on the Output page", [&](const ProbeDump& d) {
            const ProbeWidget* sheet = Dialog(d, kSheet);
            const ProbeWidget* resolution = sheet ? d.Control(*sheet, 1000) : nullptr;
            return resolution && resolution->text == "150 x 150";
        }));
        EXPECT_TRUE(Shot(shot, Dialog(Last(), kSheet)->geo));
        ASSERT_TRUE(ClickButton(kSheet, "OK"));
        ASSERT_TRUE(Wait("the closed sheet", [&](const ProbeDump& d) { return !Dialog(d, kSheet); }));
    }

    qp::test::Machine m_Machine;
};

TEST_F(SeededDesktop, APostScriptFileDroppedIntoTheTiffHotFolderIsPrintedInTheQueueBox) {
    const fs::path console = m_Machine.Host("C:\\QUINTREL");
    StartConsoleIn(console);
    ASSERT_TRUE(RestoreFrame());
    EXPECT_THAT(Frame(Last())->text, HasSubstr("TIFF File"));
    const fs::path hot = m_Machine.Host("C:\\QUINTREL\\HOT\\TIFF");
    WriteText(console / "desk.part", qp::test::SamplePostScript("Desk Check"));
    fs::rename(console / "desk.part", hot / "desk.ps");
    auto row = [](const ProbeDump& d) -> std::string {
        const ProbeWidget* f = Frame(d);
        const ProbeWidget* queue = f ? d.Control(*f, 1009) : nullptr;
        return queue && !queue->items.empty() ? queue->items[0].text : std::string();
    };
    ASSERT_TRUE(Wait(
        "the dropped job in the queue box", [&](const ProbeDump& d) { return !row(d).empty(); }, kJobMs));
    ASSERT_TRUE(Wait(
        "the job printed in the queue box",
        [&](const ProbeDump& d) { return row(d).find(" | Printed | ") != std::string::npos; }, 2 * kJobMs));
    EXPECT_TRUE(fs::exists(m_Machine.Host("C:\\NRVL\\TIFFOut\\Desk Check0.TIF")));
    EXPECT_TRUE(Shot("seeded-queue-printed", Frame(Last())->geo));
    EXPECT_EQ(m_Run->Stop(), 0);
}

// "Specify Settings" of the hot-folder dialog opens the TIFF device's set-up sheet; what the
// user chooses there reaches the scanner's device settings file and the next job's TIFF.
TEST_F(SeededDesktop, SettingsChosenInTheDeviceSheetReachTheNextHotFolderJob) {
    const fs::path console = m_Machine.Host("C:\\QUINTREL");
    StartConsoleIn(console);
    ASSERT_TRUE(RestoreFrame());
    ASSERT_TRUE(OpenMenu("Inputs"));
    ASSERT_TRUE(ChooseFromMenu("Folder Scanners"));
    const char* kScanners = "Folder Scanner Configuration";
    ASSERT_TRUE(Wait("the hot-folder dialog", [&](const ProbeDump& d) { return Dialog(d, kScanners); }));
    ASSERT_TRUE(ClickControl(kScanners, 1060)); // Specify Settings
    ASSERT_NO_FATAL_FAILURE(ChooseInTheTiffSheet("device-sheet-output"));
    ASSERT_TRUE(ClickButton(kScanners, "OK"));
    ASSERT_TRUE(
        Wait("the closed hot-folder dialog", [&](const ProbeDump& d) { return !Dialog(d, kScanners); }));

    // The device part of the settings went to the scanner's settings file.
    std::string dat;
    ASSERT_TRUE(qp::ReadWholeHostFile(m_Machine.Host("C:\\QUINTREL\\Rastoon\\FFIT0.dat"), dat));
    ASSERT_EQ(dat.size(), sizeof(DeviceSpecificSettings));
    int32_t compression = -1;
    std::memcpy(&compression, dat.data() + offsetof(TiffDeviceSettings, compression), sizeof compression);
    EXPECT_EQ(compression, 0);

    const fs::path hot = m_Machine.Host("C:\\QUINTREL\\HOT\\TIFF");
    WriteText(console / "sheet.part", qp::test::SamplePostScript("Sheet Check"));
    fs::rename(console / "sheet.part", hot / "sheet.ps");
    const fs::path tiff = m_Machine.Host("C:\\NRVL\\TIFFOut\\Sheet Check0.TIF");
    auto row = [](const ProbeDump& d) -> std::string {
        const ProbeWidget* f = Frame(d);
        const ProbeWidget* queue = f ? d.Control(*f, 1009) : nullptr;
        return queue && !queue->items.empty() ? queue->items[0].text : std::string();
    };
    ASSERT_TRUE(Wait(
        "the job printed in the queue box",
        [&](const ProbeDump& d) { return row(d).find(" | Printed | ") != std::string::npos; }, 3 * kJobMs));
    EXPECT_EQ(m_Run->Stop(), 0);
    ASSERT_TRUE(fs::exists(tiff));
    const std::string info = TiffInfo(tiff);
    EXPECT_THAT(info, HasSubstr("Resolution: 150, 150"));
    EXPECT_THAT(info, HasSubstr("Compression Scheme: None"));
}

// "Specify settings" of a queued job's settings dialog opens the same sheet: what the user
// chooses there is in the job's settings, and Reprint prints the job with them.
TEST_F(SeededDesktop, SettingsChosenInTheDeviceSheetOfAJobReachItsReprint) {
    const fs::path console = m_Machine.Host("C:\\QUINTREL");
    WriteText(console / "reprint.ps", qp::test::SamplePostScript("Reprint Check"));
    std::string handInsert;
    ASSERT_TRUE(qp::ReadWholeHostFile(m_Machine.Host("C:\\QUINTREL\\Rastoon\\HI.dat"), handInsert));
    ASSERT_EQ(handInsert.size(), sizeof(DeviceSpecificSettings));
    // A job printed before with the hand-insert settings: 300 dpi, compressed.
    SeedQueue(console, {"reprint.ps"}, kSourceUser, [&](QueueEntry& e) {
        DeviceJobSettings& s = e.settings;
        hostsys::CopyText(s.deviceName, sizeof s.deviceName, "TIFF File");
        hostsys::CopyText(s.port, sizeof s.port, "FILE:");
        hostsys::CopyText(s.media, sizeof s.media, "SRGB-WEB");
        hostsys::CopyText(s.colourMatching, sizeof s.colourMatching, "Max Gamut");
        hostsys::CopyText(s.settingName, sizeof s.settingName, "HI");
        s.xResolution = s.yResolution = 300;
        s.colourMode = 1;
        std::memcpy(&s.specific, handInsert.data(), sizeof s.specific);
        e.state = kJobPrinted;
        e.printedTime = qp::time32();
        hostsys::CopyText(e.statusText, sizeof e.statusText, "Printed");
    });
    TiffDeviceSettings tiff{};
    std::memcpy(&tiff, handInsert.data(), sizeof tiff);
    const fs::path out = m_Machine.Host(std::string("C:") + tiff.outputFolder);
    StartConsoleIn(console);
    ASSERT_TRUE(RestoreFrame());
    ASSERT_TRUE(Wait("the printed job's row", [](const ProbeDump& d) {
        const ProbeWidget* f = Frame(d);
        const ProbeWidget* queue = f ? d.Control(*f, 1009) : nullptr;
        const ProbeItem* row = queue ? ProbeDump::ItemOf(*queue, "reprint.ps") : nullptr;
        return row && row->text.find("Printed") != std::string::npos;
    }));
    ASSERT_TRUE(ClickRow(*Frame(Last()), 1009, "reprint.ps"));
    ASSERT_TRUE(OpenMenu("Configuration"));
    ASSERT_TRUE(ChooseFromMenu("Configure Document"));
    const char* kJobSettings = "Configure Document Specs";
    ASSERT_TRUE(Wait("the job settings dialog", [&](const ProbeDump& d) { return Dialog(d, kJobSettings); }));
    ASSERT_TRUE(ClickControl(kJobSettings, 1022)); // Specify settings
    ASSERT_NO_FATAL_FAILURE(ChooseInTheTiffSheet("job-device-sheet"));
    EXPECT_TRUE(Shot("job-settings-after-sheet", Dialog(Last(), kJobSettings)->geo));
    ASSERT_TRUE(ClickButton(kJobSettings, "Reprint"));
    ASSERT_TRUE(
        Wait("the closed job settings dialog", [&](const ProbeDump& d) { return !Dialog(d, kJobSettings); }));

    auto tiffs = [&] {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(out, ec))
            files.push_back(entry.path());
        return files;
    };
    ASSERT_TRUE(WaitFor([&] { return !tiffs().empty() && StoredQueue(console).at(0).state == kJobPrinted; },
                        3 * kJobMs))
        << Stderr();
    EXPECT_EQ(m_Run->Stop(), 0);
    const QueueEntry stored = StoredQueue(console).at(0);
    EXPECT_EQ(stored.settings.xResolution, 150);
    EXPECT_EQ(stored.settings.specific.tiff.compression, 0);
    const auto files = tiffs();
    ASSERT_EQ(files.size(), 1u);
    const std::string info = TiffInfo(files[0]);
    EXPECT_THAT(info, HasSubstr("Resolution: 150, 150"));
    EXPECT_THAT(info, HasSubstr("Compression Scheme: None"));
}
