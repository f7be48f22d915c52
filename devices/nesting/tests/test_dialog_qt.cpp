// The nesting dialogs as a user sees them, shown by the Qt back end offscreen with every control
// where the template puts it and saved under build/screens/nesting: Nesting Parameters raised by
// the built library for a job that states its page size but no medium, and the TIFF device's
// Nesting Setup on a stored medium.
#include "missingparams.h"
#include "nestingsetup.h"
#include "qp/test/machine.h"
#include "qp/ui.h"
#include "qp/ui_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace t = qp::ui::test;
using quintrel::nesting::CMissingParams;

namespace {

// The back end is chosen at the first visible window: before any test runs.
struct UseQtOffscreen {
    // Runs while g_UseQt is constructed, ahead of the tests. The final 1 replaces values already
    // set in the environment, so the caller's own settings cannot pick another back end.
    UseQtOffscreen() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("QUINTREL_UI", "qt", 1);
    }
} g_UseQt;

std::string Screen(const char* name) {
    const auto dir = qp::test::BinDir().parent_path() / "screens" / "nesting";
    // Does nothing when the folder is already there, so both tests can call this in any order.
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

// Compares the rectangle of each real widget with the one the dialog model holds for the same
// control. A missing widget ends this function at the ASSERT, but the calling test goes on; the id
// in each message tells which control failed.
void ExpectPeersWhereTheTemplatePutsThem(t::Dialog& d, std::initializer_list<int> ids) {
    EXPECT_STREQ(qp::ui::BackendName(), "qt");
    for (int id : ids) {
        qp::RECT peer{};
        const qp::RECT model = d.Rect(id);
        ASSERT_TRUE(t::PeerRect(d.Ctl(id), &peer)) << id;
        EXPECT_EQ(peer.left, model.left) << id;
        EXPECT_EQ(peer.top, model.top) << id;
        EXPECT_EQ(peer.right, model.right) << id;
        EXPECT_EQ(peer.bottom, model.bottom) << id;
    }
}

} // namespace

TEST(NestingDialogQt, ShowsTheJobsPageSizeAndAsksForTheMedium) {
    qp::test::Machine machine;
    t::Reset();
    qp::test::BuiltLibrary library("Tessaray.so");
    ASSERT_TRUE(library.Loaded()) << library.Error();
    auto set = library.Get<int32_t(float, float, float)>("NesterSet");
    auto code = library.Get<int32_t(const char*, char*, int32_t)>("NesterCode");
    // The job gives a page size and a percent but no medium, so the parameters are incomplete and
    // the dialog has to come up.
    machine.Write("C:\\JOBS\\job.ps", "%!PS\n%%BeginFeature: *PageSize A4\n%%EndFeature\n"
                                      "%%BeginFeature: *TWNestingPercent 50\n%%EndFeature\n");
    bool grabbed = false;
    // Registered before the library is called, because the call does not return until the dialog
    // closes; the handler plays the user meanwhile.
    t::OnDialog(CMissingParams::kTemplate, [&](t::Dialog& d) {
        d.Select(CMissingParams::kMediaCombo, std::string("AnsiD"));
        // Lets the selection take effect, so the edits hold the AnsiD size before they are read.
        d.RunUntilIdle();
        ExpectPeersWhereTheTemplatePutsThem(d, {CMissingParams::kPageCombo, CMissingParams::kPageWidth,
                                                CMissingParams::kPageHeight, CMissingParams::kMediaCombo,
                                                CMissingParams::kMediaWidth, CMissingParams::kMediaHeight,
                                                CMissingParams::kReduction, qp::IDOK, qp::IDCANCEL});
        // 595 is the width of the A4 row, 2448 the height of AnsiD, and 50 the job's percent after
        // its trip through the scale 0.5.
        EXPECT_EQ(d.Text(CMissingParams::kPageWidth), "595.000");
        EXPECT_EQ(d.Text(CMissingParams::kMediaHeight), "2448.000");
        EXPECT_EQ(d.Text(CMissingParams::kReduction), "50.000");
        grabbed = t::Grab(d.Hwnd(), Screen("nesting-parameters.png"));
        d.Cancel();
    });
    set(-1, 0, 0);
    char buffer[64];
    // Cancel makes BuildNestCode give up, so the result is 0 and no text is copied; the small
    // buffer is enough for that.
    EXPECT_EQ(code("C:\\JOBS\\job.ps", buffer, sizeof buffer), 0);
    // The result 0 would also come from a job that could not be read. This flag shows that the
    // dialog did appear and that its picture was saved.
    EXPECT_TRUE(grabbed);
    t::Reset();
}

TEST(NestingDialogQt, NestingSetupShowsTheStoredMediumAndReduction) {
    using quintrel::device::CNestingSetup;
    qp::test::Machine machine;
    t::Reset();
    // No named row measures 1000 x 2000, so this stored medium takes the "Custom" path.
    float width = 1000, height = 2000, percent = 80;
    bool grabbed = false;
    // The same template number is given to the dialog's constructor below; the two must agree for
    // this handler to be called.
    t::OnDialog(158, [&](t::Dialog& d) {
        d.RunUntilIdle();
        ExpectPeersWhereTheTemplatePutsThem(d, {CNestingSetup::kMediaCombo, CNestingSetup::kMediaWidth,
                                                CNestingSetup::kMediaHeight, CNestingSetup::kReduction,
                                                qp::IDOK, qp::IDCANCEL});
        EXPECT_EQ(d.Text(CNestingSetup::kMediaHeight), "2000.000");
        grabbed = t::Grab(d.Hwnd(), Screen("nesting-setup.png"));
        d.Cancel();
    });
    CNestingSetup dialog(158, nullptr, width, height, percent, "Invalid Value");
    EXPECT_EQ(dialog.DoModal(), qp::IDCANCEL);
    EXPECT_TRUE(grabbed);
    t::Reset();
}
