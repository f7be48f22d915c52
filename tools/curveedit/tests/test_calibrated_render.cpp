// A calibration file written by the editor (ink 50 % -> 70 %) set on the TIFF hot folder of
// the built console: a gray ramp dropped there comes out of the real interpreter and the TIFF
// device with its 50 % patch at about 70 %; without the file the same job keeps its tone.
#include "EditorRun.h"
#include "kurvatel_api.h"

#include "qp/files.h"
#include "qp/runtime.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <chrono>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Five bars across the page from no ink to full ink: the middle one is 50 %.
constexpr const char* kGrayRamp =
    "%!PS-Adobe-3.0\n%%Title: ramp\n%%Pages: 1\n%%EndComments\n%%Page: 1 1\n"
    "clippath pathbbox /ury exch def /urx exch def /lly exch def /llx exch def\n"
    "/w urx llx sub 5 div def\n"
    "0 1 4 { /i exch def 1 i 4 div sub setgray\n"
    "  llx i w mul add lly w ury lly sub rectfill } for\n"
    "showpage\n%%EOF\n";
constexpr const char* kCalibration = "C:\\QUINTREL\\Rastoon\\FFIT0.DCF";
constexpr const char* kTiffOut = "C:\\NRVL\\TIFFOut";

// The mean ink (0..1) of the middle of bar `bar` of five, whatever the TIFF's pixel layout.
double BarInk(const fs::path& tiff, int bar) {
    TIFF* t = TIFFOpen(tiff.c_str(), "r");
    if (!t)
        return -1;
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_MINISBLACK;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    std::vector<unsigned char> row(static_cast<std::size_t>(TIFFScanlineSize(t)));
    const std::uint32_t x0 = width * (5 * bar + 1) / 25, x1 = width * (5 * bar + 4) / 25;
    double sum = 0;
    std::size_t n = 0;
    const double top = (1u << bits) - 1;
    // Rows in order from the top: a compressed strip cannot be entered in the middle.
    for (std::uint32_t y = 0; y < height * 4 / 5; ++y) {
        if (TIFFReadScanline(t, row.data(), y) < 0)
            break;
        if (y < height / 5)
            continue;
        for (std::uint32_t x = x0; x < x1; ++x) {
            auto sample = [&](std::uint32_t s) {
                const std::size_t bit = (static_cast<std::size_t>(x) * samples + s) * bits;
                const unsigned v = bits == 8 ? row[bit / 8] : (row[bit / 8] >> (7 - bit % 8)) & 1u;
                return v / top;
            };
            double ink = 0;
            if (photometric == PHOTOMETRIC_SEPARATED)
                ink = std::min(1.0, sample(samples - 1) + std::max({sample(0), sample(1), sample(2)}));
            else if (photometric == PHOTOMETRIC_RGB)
                ink = 1 - (sample(0) + sample(1) + sample(2)) / 3;
            else
                ink = photometric == PHOTOMETRIC_MINISWHITE ? sample(0) : 1 - sample(0);
            sum += ink;
            ++n;
        }
    }
    TIFFClose(t);
    return n ? sum / n : -1;
}

class CalibratedRender : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* piece : {"RipDesk", "jawsnt.so", "JawsWorker", "Rastoon.so"})
            if (qp::test::BuiltFile(piece).empty())
                GTEST_SKIP() << piece << " is not built";
        ASSERT_TRUE(
            qp::test::InstallDeliverables(machine, {"RipDesk", "jawsnt.so", "JawsWorker", "Rastoon.so"}));
        ASSERT_TRUE(qp::test::InstallEntries(machine, {{"C:\\QUINTREL\\LIB\\", "@data/LIB"},
                                                       {"C:\\QUINTREL\\Rastoon\\", "@data/devices/Rastoon"},
                                                       {"C:\\QUINTREL\\HOT\\", "@data/ripdesk/HOT"}}));
    }
    // The shipped settings with the TIFF hot folder's calibration entry and quick scans.
    void WriteSettings(const std::string& calibration) {
        std::string ini = qp::test::ReadHostFile(qp::test::SourceDir() / "data" / "ripdesk" / "RipDesk.INI");
        const std::pair<std::string, std::string> edits[] = {
            {"ScanDir1Time=3", "ScanDir1Time=1"},
            {"ScanDir2Time=3", "ScanDir2Time=1"},
            {"ScanDir1Look=3", "ScanDir1Look=2"},
            {"ScanDir2Look=3", "ScanDir2Look=2"},
            {"Scan1Calibration=*", "Scan1Calibration=" + calibration},
        };
        for (const auto& [from, to] : edits) {
            const std::size_t at = ini.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            ini.replace(at, from.size(), to);
        }
        machine.Write("C:\\QUINTREL\\RipDesk.INI", ini);
    }
    // Runs the console until the dropped ramp has come out; the ink of its 50 % bar.
    double RenderRamp() {
        const fs::path console = machine.Host("C:\\QUINTREL");
        const fs::path hot = console / "HOT" / "TIFF", out = machine.Host(kTiffOut);
        fs::create_directories(hot);
        std::error_code ec;
        fs::remove_all(out, ec);
        const std::string program = (qp::test::BinDir() / "RipDesk").string();
        char arg0[] = "RipDesk", arg1[] = "QNCHDIR:C:\\QUINTREL";
        char* argv[] = {arg0, arg1, nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, console.c_str());
        pid_t pid = 0;
        ::setenv("QUINTREL_UI", "headless", 1);
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0);
        if (spawned != 0)
            return -1;
        machine.Write("C:\\QUINTREL\\HOT\\TIFF\\.ramp.part", kGrayRamp);
        fs::rename(hot / ".ramp.part", hot / "ramp.ps");
        bool produced = false;
        for (int i = 0; i < 600 && !(produced = !qp::ListFolder(kTiffOut).empty()); ++i)
            std::this_thread::sleep_for(100ms);
        std::this_thread::sleep_for(1s); // the file is closed
        ::kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(produced) << "no TIFF in " << out;
        return produced ? BarInk(out / qp::ListFolder(kTiffOut).front(), 2) : -1;
    }

    qp::test::Machine machine;
};

} // namespace

TEST_F(CalibratedRender, GrayRampFollowsTheCurveOnlyWithCalibration) {
    {
        machine.UseFakeClock(); // the editor's ticks come when the script moves the clock
        tonvex::test::EditorRun editor(machine);
        machine.Write(kCalibration, "%%CyanHandles\n100 100\n50 70\n0 0\n%%EndHandles\n"
                                    "%%MagentaHandles\n100 100\n50 70\n0 0\n%%EndHandles\n"
                                    "%%YellowHandles\n100 100\n50 70\n0 0\n%%EndHandles\n"
                                    "%%BlackHandles\n100 100\n50 70\n0 0\n%%EndHandles\n");
        tonvex::test::EditorRun::Run(kCalibration,
                                     [](qp::ui::test::Dialog& d, tonvex::CTonvexDlg&) { d.Ok(); });
        ASSERT_EQ(machine.Read(kCalibration).substr(0, 29), "%%Tonvex 6.0 Calibration file");
    }
    WriteSettings("*");
    const double plain = RenderRamp();
    WriteSettings(std::string("^") + kCalibration);
    const double calibrated = RenderRamp();
    EXPECT_NEAR(plain, 0.50, 0.05);
    EXPECT_NEAR(calibrated, 0.70, 0.05);
}
