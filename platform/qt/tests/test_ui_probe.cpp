// The UI probe of the Qt back end (offscreen): with QP_UI_PROBE set, the dump names each shown
// peer's model window and control id and says what the real widget shows (texts, combo entries,
// a report list's columns and rows); it is rewritten when a widget changes, and only then.
#include "qp/resource.h"
#include "qp/test/machine.h"
#include "qp/test/resources.h"
#include "qp/test/uiprobe.h"
#include "qp/ui.h"
#include "qp/ui_test.h"

#include <QCoreApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unistd.h>

using namespace qp;
namespace t = qp::ui::test;
using ::testing::ElementsAre;

namespace {

const std::filesystem::path& ProbeFile() {
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("qp-ui-probe-" + std::to_string(::getpid()) + ".txt");
    return file;
}

// The back end is chosen, and reads QP_UI_PROBE, at the first visible window: before any test.
struct UseQtOffscreenWithProbe {
    UseQtOffscreenWithProbe() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("QUINTREL_UI", "qt", 1);
        ::setenv("QP_UI_PROBE", ProbeFile().c_str(), 1);
    }
    ~UseQtOffscreenWithProbe() { std::filesystem::remove(ProbeFile()); }
} g_UseQt;

constexpr const char* kScript = R"(
DIALOG 300
  CAPTION "Probe Check"
  FONT 8 "MS Sans Serif"
  SIZE 250 150
  edit     1062    7   7 100 12  tabstop
  droplist 1098  120   7 100 60  tabstop
  listview 1000    7  26 236 100 tabstop
  defbutton   1  190 130  50 14  tabstop "OK"
END
)";

HMODULE Resources() {
    static const HMODULE h = test::ScriptResources(kScript, "test_ui_probe");
    return h;
}

INT_PTR Proc(HWND, UINT msg, WPARAM, LPARAM) {
    return msg == WM_INITDIALOG;
}

// Serves the UI thread (the probe's timer runs in its loop) until the dump satisfies `done`.
bool PumpUntil(const std::function<bool(const test::ProbeDump&)>& done, test::ProbeDump& last) {
    test::UiProbe probe(ProbeFile());
    for (int i = 0; i < 100; ++i) {
        t::RunUntilIdle();
        QCoreApplication::processEvents();
        last = probe.Read();
        if (done(last))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace

TEST(QtProbe, DumpsWhatThePeersShowAndRewritesOnlyOnChange) {
    test::Machine machine;
    HWND dlg = CreateDialogParamA(Resources(), MAKEINTRESOURCEA(300), 0, &Proc, 0);
    ASSERT_TRUE(dlg);
    SetDlgItemTextA(dlg, 1062, "C:\\HOT\\");
    for (const char* s : {"TIFF File", "PDF File"})
        SendDlgItemMessageA(dlg, 1098, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    SendDlgItemMessageA(dlg, 1098, CB_SETCURSEL, 1, 0);
    HWND lv = GetDlgItem(dlg, 1000);
    const char* heads[] = {"Document:", "Status:"};
    for (int i = 0; i < 2; ++i) {
        LVCOLUMNA c{LVCF_TEXT | LVCF_WIDTH, 0, 110, const_cast<char*>(heads[i]), 0, i};
        SendMessageA(lv, LVM_INSERTCOLUMNA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&c));
    }
    std::string name = "ONE.PS";
    LVITEMA item{LVIF_TEXT, 0, 0, 0, 0, name.data(), 0, 0, 0};
    SendMessageA(lv, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    LVITEMA state{LVIF_TEXT, 0, 1, 0, 0, const_cast<char*>("Failed"), 0, 0, 0};
    SendMessageA(lv, LVM_SETITEMTEXTA, 0, reinterpret_cast<LPARAM>(&state));
    ShowWindow(dlg, SW_SHOW);

    test::ProbeDump d;
    ASSERT_TRUE(PumpUntil(
        [&](const test::ProbeDump& dump) {
            const test::ProbeWidget* w = dump.Window("Probe Check");
            return w && dump.Control(*w, 1000) && !dump.Control(*w, 1000)->items.empty();
        },
        d))
        << d.Text();
    const test::ProbeWidget& top = *d.Window("Probe Check");
    EXPECT_EQ(top.hwnd, dlg);
    EXPECT_GT(top.geo.width, 0);
    const test::ProbeWidget* edit = d.Control(top, 1062);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->hwnd, GetDlgItem(dlg, 1062));
    EXPECT_EQ(edit->text, "C:\\HOT\\");
    const test::ProbeWidget* combo = d.Control(top, 1098);
    ASSERT_NE(combo, nullptr);
    EXPECT_THAT(test::ProbeDump::Texts(*combo), ElementsAre("TIFF File", "PDF File"));
    EXPECT_EQ(combo->text, "PDF File");
    EXPECT_THAT(test::ProbeDump::Texts(*d.Control(top, 1000)), ElementsAre("ONE.PS | Failed"));
    const test::ProbeWidget* header =
        d.Find(top, [](const test::ProbeWidget& w) { return w.cls == "QHeaderView"; });
    ASSERT_NE(header, nullptr);
    EXPECT_THAT(test::ProbeDump::Texts(*header), ElementsAre("Document:", "Status:"));
    EXPECT_TRUE(d.Control(top, IDOK)->enabled);

    // Nothing changes: the file is not written again (a rewrite renames a new file into place).
    // A probe that wrote at every tick would never leave it alone for a second.
    auto quietSecond = [] {
        const auto before = std::filesystem::last_write_time(ProbeFile());
        for (int i = 0; i < 20; ++i) {
            t::RunUntilIdle();
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::filesystem::last_write_time(ProbeFile()) == before;
    };
    bool quiet = false;
    for (int second = 0; second < 5 && !quiet; ++second)
        quiet = quietSecond();
    EXPECT_TRUE(quiet) << "the dump is written again and again";

    // A change is in the next dump; a destroyed window is gone from it.
    SetDlgItemTextA(dlg, 1062, "C:\\OTHER\\");
    ASSERT_TRUE(PumpUntil(
        [&](const test::ProbeDump& dump) {
            const test::ProbeWidget* w = dump.Window("Probe Check");
            return w && dump.Control(*w, 1062) && dump.Control(*w, 1062)->text == "C:\\OTHER\\";
        },
        d))
        << d.Text();
    DestroyWindow(dlg);
    EXPECT_TRUE(PumpUntil([](const test::ProbeDump& dump) { return !dump.Window("Probe Check"); }, d))
        << d.Text();
}
