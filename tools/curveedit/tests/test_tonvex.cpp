// The curve editor's dialog in this process, with the built Kurvatel.so registered on the
// test's machine and made by its class identifier, as the editor makes it. Each test scripts
// what a user does in dialog 102 and reads the curve file it leaves, and the interpreter runs
// that file.
#include "EditorRun.h"
#include "curvefile.h"
#include "kurvatel_api.h"
#include "tonvexdlg.h"

#include "qp/com.h"
#include "qp/files.h"
#include "qp/module.h"
#include "qp/test/machine.h"
#include "qp/ui_test.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;
using qp::ui::test::Dialog;

namespace {

constexpr const char* kCurveFile = "C:\\QUINTREL\\Rastoon\\HI.DCF";
constexpr int kField50 = 1007; // the 50 % field

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The knot lines ("in out") of one channel's list in a curve file.
std::vector<std::pair<int, int>> KnotList(const std::string& text, const std::string& marker) {
    std::vector<std::pair<int, int>> knots;
    const std::vector<std::string> lines = Lines(text);
    bool in = false;
    for (const std::string& line : lines) {
        if (line == marker)
            in = true;
        else if (line == "%%EndHandles")
            in = false;
        else if (in) {
            int a = 0, b = 0;
            if (std::sscanf(line.c_str(), "%d %d", &a, &b) == 2)
                knots.emplace_back(a, b);
        }
    }
    return knots;
}

class TonvexTest : public ::testing::Test {
protected:
    void SetUp() override {
        machine.UseFakeClock(); // the dialog's ticks come when the test moves the clock
        qp::CreateDirectoryA("C:\\QUINTREL\\Rastoon", nullptr);
    }
    int RunEditor(const std::string& file, const tonvex::test::EditorScript& script) {
        return tonvex::test::EditorRun::Run(file, script);
    }
    // The control's screen point of a level pair.
    static qp::POINT At(double x, double y) {
        return {static_cast<int>(x * (kKurvatelWidth - 1) / 255.0 + 0.5),
                static_cast<int>(kKurvatelHeight - 1 - y * (kKurvatelHeight - 1) / 255.0 + 0.5)};
    }
    static void Drag(Dialog& d, qp::POINT from, std::initializer_list<qp::POINT> path) {
        d.Mouse(tonvex::kIdCurve, qp::WM_LBUTTONDOWN, from);
        qp::POINT last = from;
        for (qp::POINT p : path)
            d.Mouse(tonvex::kIdCurve, qp::WM_MOUSEMOVE, last = p);
        d.Mouse(tonvex::kIdCurve, qp::WM_LBUTTONUP, last);
    }
    std::string Read(const std::string& path) const { return machine.Read(path); }

    qp::test::Machine machine;
    tonvex::test::EditorRun editor{machine};
};

} // namespace

TEST_F(TonvexTest, OkWritesTheCurveFileAndItReloadsToTheSameCurves) {
    machine.Write(kCurveFile, "%%CyanHandles\n100 100\n50 70\n0 0\n%%EndHandles\n"
                              "%%BlackHandles\n100 90\n30 20\n0 5\n%%EndHandles\n");
    ASSERT_EQ(RunEditor(kCurveFile,
                        [](Dialog& d, tonvex::CTonvexDlg&) {
                            const int shown = std::stoi(d.Text(kField50));
                            EXPECT_TRUE(shown == 70 || shown == 69) << shown;
                            d.Ok();
                        }),
              qp::IDOK);
    const std::string text = Read(kCurveFile);
    const std::vector<std::string> lines = Lines(text);
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(lines[0], "%%Tonvex 6.0 Calibration file");
    EXPECT_EQ(lines[1].substr(0, 2), "%%");
    EXPECT_EQ(lines[2], "%%");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "mark");
    EXPECT_EQ(text.find('\r'), text.find("(-- TONVEX --) =") + 16); // CR LF only in the tail
    // Knot lists from input 100 down to 0, within one step of what was written.
    const auto cyan = KnotList(text, "%%CyanHandles");
    ASSERT_EQ(cyan.size(), 3u);
    EXPECT_EQ(cyan[0], std::make_pair(100, 100));
    EXPECT_EQ(cyan[1].first, 50);
    EXPECT_LE(std::abs(cyan[1].second - 70), 1);
    EXPECT_EQ(cyan[2], std::make_pair(0, 0));
    const auto black = KnotList(text, "%%BlackHandles");
    ASSERT_EQ(black.size(), 3u);
    EXPECT_LE(std::abs(black[0].second - 90), 1);
    EXPECT_LE(std::abs(black[1].second - 20), 1);
    EXPECT_LE(std::abs(black[2].second - 5), 1);
    EXPECT_EQ(KnotList(text, "%%MagentaHandles").size(), 2u);
    // Each array: its line, then 24 lines of values (10, 22 of 11, 4).
    for (const char* name : {"/TWCyanCurve [", "/TWMagentaCurve [", "/TWYellowCurve [", "/TWBlackCurve ["}) {
        const auto at = std::find(lines.begin(), lines.end(), name);
        ASSERT_NE(at, lines.end()) << name;
        std::vector<std::size_t> counts;
        for (auto l = at + 1; l != at + 25; ++l) {
            std::istringstream values(*l);
            std::size_t n = 0;
            for (std::string v; values >> v && v != "]";)
                ++n;
            counts.push_back(n);
        }
        EXPECT_EQ(counts.front(), 10u);
        EXPECT_EQ(counts.back(), 4u);
        EXPECT_EQ(std::count(counts.begin(), counts.end(), 11u), 22);
        EXPECT_EQ((at + 24)->substr((at + 24)->size() - 6), " ] def");
    }
    EXPECT_NE(text.find("/TWCyanCurve [\n 0.000  0.0"), std::string::npos);
    // Reloaded: the same knots within one step, and the file written again keeps them.
    ASSERT_EQ(RunEditor(kCurveFile, [](Dialog& d, tonvex::CTonvexDlg&) { d.Ok(); }), qp::IDOK);
    const std::string again = Read(kCurveFile);
    const auto cyan2 = KnotList(again, "%%CyanHandles");
    ASSERT_EQ(cyan2.size(), 3u);
    EXPECT_LE(std::abs(cyan2[1].second - cyan[1].second), 1);
    const auto black2 = KnotList(again, "%%BlackHandles");
    ASSERT_EQ(black2.size(), 3u);
    for (std::size_t i = 0; i < black.size(); ++i)
        EXPECT_LE(std::abs(black2[i].second - black[i].second), 1) << i;
}

// What a file's knot lists do to the curves, line by line.
struct LoadCase {
    const char* what;
    const char* file;
    int cyanKnots; // of the cyan curve after the load
    int field50;   // the 50 % field, -2 when not checked
};

TEST_F(TonvexTest, KnotListLoadTable) {
    const LoadCase cases[] = {
        {"tab between the numbers and CR LF line ends",
         "%%CyanHandles\r\n100 100\r\n50\t70\r\n0 0\r\n%%EndHandles\r\n", 3, 70},
        // A blank after the second number makes a third piece: the load stops there and the
        // end knots are reset; the knot before the bad line stays.
        {"blank after the second number", "%%CyanHandles\n40 10\n50 70 \n0 0\n%%EndHandles\n", 3, -2},
        {"number out of range", "%%CyanHandles\n50 101\n%%EndHandles\n", 2, -2},
        {"empty file", "", 2, 50},
        {"markers after the PostScript are never read",
         "%%BeginPostScript\n%%CyanHandles\n50 70\n%%EndHandles\n", 2, 50},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        machine.Write(kCurveFile, c.file);
        RunEditor(kCurveFile, [&](Dialog& d, tonvex::CTonvexDlg& dlg) {
            EXPECT_EQ(dlg.GetArray(kGetKnotCount, 0), c.cyanKnots);
            if (c.field50 != -2) {
                EXPECT_LE(std::abs(std::stoi(d.Text(kField50)) - c.field50), 1) << d.Text(kField50);
            }
            d.Cancel();
        });
        tonvex::test::EditorRun::ResetScripts();
    }
}

TEST_F(TonvexTest, AFileThatFailedToLoadIsOverwrittenOnlyWhenTheUserAgrees) {
    const std::string broken = "%%CyanHandles\n50 70 \n%%EndHandles\n";
    for (const int answer : {qp::IDNO, qp::IDYES}) {
        SCOPED_TRACE(answer);
        machine.Write(kCurveFile, broken);
        qp::ui::test::AnswerBoxes({{"Tonvex", "*could not be read*", answer}});
        RunEditor(kCurveFile, [](Dialog& d, tonvex::CTonvexDlg&) { d.Ok(); });
        ASSERT_EQ(qp::ui::test::Boxes().size(), 1u);
        if (answer == qp::IDNO)
            EXPECT_EQ(Read(kCurveFile), broken);
        else
            EXPECT_EQ(Read(kCurveFile).substr(0, 29), "%%Tonvex 6.0 Calibration file");
        tonvex::test::EditorRun::ResetScripts();
    }
}

// The mouse over the control, then Save As: the saved knot lists are what the gestures made.
TEST_F(TonvexTest, MouseEditsSavedWithSaveAs) {
    const std::string saved = "C:\\QUINTREL\\edited.TVX";
    RunEditor(kCurveFile, [&](Dialog& d, tonvex::CTonvexDlg& dlg) {
        Drag(d, At(128, 60), {At(128, 100)}); // a press off every knot: one goes in there
        EXPECT_EQ(dlg.GetArray(kGetKnotCount, 0), 3);
        Drag(d, At(127, 5), {At(128, 120), At(128, 179)}); // grabbed by its column, dragged to 70 %
        Drag(d, At(64, 64), {});                           // another knot, at 25 %
        EXPECT_EQ(dlg.GetArray(kGetKnotCount, 0), 4);
        Drag(d, At(64, 10), {At(64, 300), At(200, 300)}); // dragged out at the top: gone, drag over
        EXPECT_EQ(dlg.GetArray(kGetKnotCount, 0), 3);
        qp::ui::test::AdvanceAndRun(250); // the tick that follows the mouse
        const int shown = std::stoi(d.Text(kField50));
        EXPECT_TRUE(shown == 70 || shown == 69) << shown;
        // A cancelled Save As writes nothing.
        qp::ui::test::OnFileDialog([](const qp::OPENFILENAMEA&) { return std::optional<std::string>(); });
        d.Click(tonvex::kIdSaveAs);
        EXPECT_FALSE(machine.Exists(kCurveFile));
        qp::ui::test::OnFileDialog([&](const qp::OPENFILENAMEA& ofn) {
            EXPECT_STREQ(ofn.lpstrDefExt, "TVX");
            return std::optional<std::string>(saved);
        });
        d.Click(tonvex::kIdSaveAs);
        d.Cancel();
    });
    EXPECT_FALSE(machine.Exists(kCurveFile));
    const auto cyan = KnotList(Read(saved), "%%CyanHandles");
    ASSERT_EQ(cyan.size(), 3u);
    EXPECT_EQ(cyan[1].first, 50);
    EXPECT_LE(std::abs(cyan[1].second - 70), 1);
}

TEST_F(TonvexTest, OutOfRangePercentIsRefusedAndTheFieldGoesBackToItsInput) {
    RunEditor("", [](Dialog& d, tonvex::CTonvexDlg& dlg) {
        qp::ui::test::AnswerBoxes({{"BlackRep", "Please enter a number between 0 and 100", qp::IDOK}});
        d.SetText(kField50, "101");
        EXPECT_EQ(d.Text(kField50), "50");
        d.SetText(kField50, "80");
        dlg.GetArray(kNoOperation, 0);
        EXPECT_LE(std::abs(dlg.GetArray(kGetOutputAtPercent, 50) - 80), 1);
        d.Cancel();
    });
    ASSERT_EQ(qp::ui::test::Boxes().size(), 1u);
    EXPECT_EQ(qp::ui::test::Boxes()[0].caption, "BlackRep");
}

TEST_F(TonvexTest, NumbersAreWrittenInTheCLocaleWhateverTheUserLocale) {
    const char* german = std::setlocale(LC_ALL, "de_DE.UTF-8");
    struct Restore {
        ~Restore() { std::setlocale(LC_ALL, "C"); }
    } restore;
    if (!german)
        GTEST_SKIP() << "no German locale on this machine";
    tonvex::HandleTable handles{};
    for (auto& c : handles)
        c.fill(-1);
    tonvex::CurveSamples samples{};
    for (auto& c : samples)
        for (int i = 0; i < tonvex::kLevels; ++i)
            c[static_cast<std::size_t>(i)] = static_cast<float>(i) / 255.0f;
    const std::string text = tonvex::FormatCurveFile(handles, samples, "");
    EXPECT_NE(text.find(" 0.502 "), std::string::npos);
    EXPECT_EQ(text.find(','), std::string::npos);
}

// The file the editor writes, run by the interpreter before a job's transfers: it says so, and
// what the job installs passes through the curve (ink 50 % becomes 70 %), after the device's
// linearisation when the device has one.
struct TransferCase {
    const char* what;
    const char* prologue; // before the curve file
    const char* job;      // prints "V=<value>"
    double value;
};

TEST_F(TonvexTest, InterpreterRunsTheFileAndTransfersFollowTheCurve) {
    // A linearisation that turns every level into 0.5, so only the curve's 50 % point is left.
    const char* linearised = "userdict /HTCalibrationDict 4 dict dup begin /HTCyanTrans {pop 0.5} def "
                             "/HTMagentaTrans {pop 0.5} def /HTYellowTrans {pop 0.5} def "
                             "/HTBlackTrans {pop 0.5} def end put\n";
    const TransferCase cases[] = {
        {"gray transfer", "", "{} settransfer (V=) print 0.5 currenttransfer exec ==\n", 0.30},
        {"colour transfer", "",
         "{} {} {} {} setcolortransfer (V=) print 0.5 currentcolortransfer pop pop pop exec ==\n", 0.30},
        {"colour transfer after the device's linearisation", linearised,
         "{} {} {} {} setcolortransfer (V=) print 0.9 currentcolortransfer pop pop pop exec ==\n", 0.30},
    };
    machine.Write(kCurveFile, "%%CyanHandles\n100 100\n50 70\n0 0\n%%EndHandles\n"
                              "%%BlackHandles\n100 100\n50 70\n0 0\n%%EndHandles\n");
    RunEditor(kCurveFile, [](Dialog& d, tonvex::CTonvexDlg&) { d.Ok(); });
    for (const TransferCase& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path prologue = machine.Root() / "prologue.ps", job = machine.Root() / "job.ps";
        qp::WriteHostFileAtomic(prologue, c.prologue);
        qp::WriteHostFileAtomic(job, c.job);
        const std::string cmd = "gs -q -dNODISPLAY -dNOSAFER -dBATCH -dNOPAUSE " + prologue.string() + " " +
                                machine.Host(kCurveFile).string() + " " + job.string();
        std::FILE* pipe = ::popen(cmd.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buf[256];
        while (std::fgets(buf, sizeof buf, pipe))
            out += buf;
        EXPECT_EQ(::pclose(pipe), 0) << out;
        EXPECT_NE(out.find("-- TONVEX --"), std::string::npos) << out;
        double v = -1;
        const std::size_t at = out.find("V=");
        ASSERT_NE(at, std::string::npos) << out;
        ASSERT_EQ(std::sscanf(out.c_str() + at, "V=%lf", &v), 1) << out;
        EXPECT_NEAR(v, c.value, 0.011) << out;
    }
}

// Without its control's class the editor's dialog cannot be made (the program then says so).
TEST_F(TonvexTest, DialogNeedsTheRegisteredControl) {
    const qp::HMODULE module = qp::LoadLibraryA("C:\\QUINTREL\\Kurvatel.OCX");
    ASSERT_NE(module, nullptr);
    ASSERT_EQ(reinterpret_cast<qp::DllRegisterServerFn>(qp::GetProcAddress(module, "DllUnregisterServer"))(),
              qp::S_OK);
    qp::FreeLibrary(module);
    EXPECT_EQ(RunEditor(kCurveFile, [](Dialog& d, tonvex::CTonvexDlg&) { d.Cancel(); }), -1);
}

// The system menu's About entry (command 16) opens the About box, and the dialog goes on.
TEST_F(TonvexTest, SystemMenuAboutOpensTheAboutBox) {
    bool about = false;
    qp::ui::test::OnDialog(tonvex::kIddAbout, [&](Dialog& d) {
        about = true;
        char title[64] = {};
        qp::GetWindowTextA(d.Hwnd(), title, sizeof title);
        EXPECT_STREQ(title, "About Tonvex");
        d.Ok();
    });
    RunEditor("", [](Dialog& d, tonvex::CTonvexDlg&) {
        qp::SendMessageA(d.Hwnd(), qp::WM_SYSCOMMAND, tonvex::kIdmAbout, 0);
        d.Cancel();
    });
    EXPECT_TRUE(about);
}

// Load... takes another file's curves; Reset goes back to the curves of the first load, and OK
// writes both the command-line file and the loaded one.
TEST_F(TonvexTest, LoadTakesAnotherFileAndResetReturnsToTheFirstLoad) {
    const std::string other = "C:\\QUINTREL\\other.TVX";
    machine.Write(kCurveFile, "%%CyanHandles\n100 100\n50 70\n0 0\n%%EndHandles\n");
    machine.Write(other, "%%CyanHandles\n100 100\n50 20\n0 0\n%%EndHandles\n");
    RunEditor(kCurveFile, [&](Dialog& d, tonvex::CTonvexDlg&) {
        qp::ui::test::OnFileDialog([&](const qp::OPENFILENAMEA& ofn) {
            EXPECT_STREQ(ofn.lpstrDefExt, "PS");
            EXPECT_TRUE(ofn.Flags & qp::OFN_FILEMUSTEXIST);
            return std::optional<std::string>(other);
        });
        d.Click(tonvex::kIdLoad);
        EXPECT_LE(std::abs(std::stoi(d.Text(kField50)) - 20), 1) << d.Text(kField50);
        d.Click(tonvex::kIdReset);
        EXPECT_LE(std::abs(std::stoi(d.Text(kField50)) - 70), 1) << d.Text(kField50);
        d.Click(tonvex::kIdLoad);
        d.Ok();
    });
    EXPECT_LE(std::abs(KnotList(Read(kCurveFile), "%%CyanHandles").at(1).second - 20), 1);
    EXPECT_LE(std::abs(KnotList(Read(other), "%%CyanHandles").at(1).second - 20), 1);
}
