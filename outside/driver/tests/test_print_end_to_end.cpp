// The whole print road through the built programs, as installed by `Qmachine install`: a
// PostScript job dropped into a hot folder of RipDesk with the Mervan K1 chosen goes through the
// interpreter library, the printer device, the Mervan K driver, the dump module with the model's
// database and the output module, and comes out of the despooler as printer command bytes on
// the printer's port file: one document per page in the spooler's log, and ink where the
// interpreter's own rendering of the page has colour.
#include "qout_stream.h"

#include "device_api.h"

#include "qp/despool.h"
#include "qp/files.h"
#include "qp/spool.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace qp;

constexpr int kDpi = 600;
constexpr const char* kPort = "MERVANK1.PRN";

// Two 4 x 6 inch pages: black over the upper left quarter and cyan over the lower right one,
// then the same inks swapped.
const char* kJob = R"(%!PS-Adobe-3.0
%%Title: Inked
%%Pages: 2
%%EndComments
%%Page: 1 1
<< /PageSize [288 432] >> setpagedevice
0 0 0 1 setcmykcolor 0 216 144 216 rectfill
1 0 0 0 setcmykcolor 144 0 144 216 rectfill
showpage
%%Page: 2 2
<< /PageSize [288 432] >> setpagedevice
1 0 0 0 setcmykcolor 0 216 144 216 rectfill
0 0 0 1 setcmykcolor 144 0 144 216 rectfill
showpage
%%EOF
)";

// One hot folder of the console's INI: HOT\<folder> for the Mervan K1 with the device settings
// file `settings`.
std::string ScanDir(int n, const std::string& folder, const std::string& settings) {
    const std::string key = "Scan" + std::to_string(n), dir = "ScanDir" + std::to_string(n);
    return dir + "=C:\\QUINTREL\\HOT\\" + folder + "\\\r\n" + dir + "Time=1\r\n" + dir + "Look=1\r\n" + key +
           "Resolution=600.000000x600.000000\r\n" + key + "Printer=Mervan K1\r\n" + key +
           "Port=MERVANK1.PRN\r\n" + key + "UseDefaults=0\r\n" + key + "Media=Plain Paper\r\n" + key +
           "Matching=Max Gamut\r\n" + key + "Calibration=*\r\n" + key + "Screening=0\r\n" + key +
           "ScreenQuality=0\r\n" + key + "ColorMode=1\r\n" + key + "Mirrored=0\r\n" + key + "UsePM=0\r\n" +
           key + "Extensions=1\r\n" + key + "Extention1=PS\r\n" + key + "DeviceSpecific=" + settings + "\r\n";
}

// The console's INI with the given hot folders.
std::string Ini(const std::vector<std::string>& scanDirs) {
    std::string ini = "[Printer]\r\nDefaultDLL=Inkhaven.DLL\r\nDefaultPrinter=Mervan K1\r\n"
                      "[ScanDirectories]\r\nNumberOfScanDirs=" +
                      std::to_string(scanDirs.size()) + "\r\n";
    for (const std::string& dir : scanDirs)
        ini += dir;
    return ini + "[PMScanners]\r\nNumberPMScanners=0\r\n"
                 "[QueueSettings]\r\nNextJobNumber=1\r\nHoldTicks=3600\r\nMaxJobsInQueue=100\r\n"
                 "[LogSettings]\r\nLogFileName=C:\\QUINTREL\\RipDesk.LOG\r\n";
}

std::string Quote(const fs::path& p) {
    return "'" + p.string() + "'";
}

template <typename Fn> bool WaitFor(Fn done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// The console started from its folder as its shortcut starts it; killed with the object.
class Console {
public:
    explicit Console(const fs::path& folder) {
        setenv("QUINTREL_RIPDESK_MONITOR_MS", "20", 1);
        setenv("QUINTREL_RIPDESK_INTERPRETER_MS", "5", 1);
        m_Pid = fork();
        if (m_Pid == 0) {
            const std::string program = (folder / "RIPDESK.EXE").string(),
                              chdir = "QNCHDIR:" + folder.string();
            freopen((folder / "stderr.txt").c_str(), "a", stderr);
            if (::chdir(folder.c_str()) == 0)
                execl(program.c_str(), program.c_str(), chdir.c_str(), nullptr);
            _exit(127);
        }
    }
    ~Console() {
        kill(m_Pid, SIGTERM);
        waitpid(m_Pid, nullptr, 0);
    }

private:
    pid_t m_Pid;
};

// A page of 8-bit RGB as the interpreter renders it.
struct Rendering {
    int width = 0, height = 0;
    std::string rgb;
    // Some ink at the pixel: a channel well below white.
    bool Inked(int x, int y) const {
        const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) + (std::size_t(y) * width + x) * 3;
        return std::min({p[0], p[1], p[2]}) < 128;
    }
};

// Ghostscript's rendering of each page of the job at the printer's resolution.
std::vector<Rendering> Render(const fs::path& ps, const fs::path& folder) {
    const std::string command = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r" + std::to_string(kDpi) +
                                " -sOutputFile=" + Quote(folder / "page%d.ppm") + " " + Quote(ps) +
                                " 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<Rendering> pages;
    for (int n = 1; fs::exists(folder / ("page" + std::to_string(n) + ".ppm")); ++n) {
        const std::string bytes = test::ReadHostFile(folder / ("page" + std::to_string(n) + ".ppm"));
        std::istringstream in(bytes);
        std::string magic, line;
        int depth = 0;
        Rendering page;
        in >> magic;
        while ((in >> std::ws).peek() == '#')
            std::getline(in, line);
        in >> page.width >> page.height >> depth;
        in.get();
        page.rgb = bytes.substr(std::size_t(in.tellg()));
        pages.push_back(std::move(page));
    }
    return pages;
}

// Cells of the page far enough inside one colour of the rendering that a shift of the printed
// page by its margins keeps them inside: a dark cell must carry ink, a white one none.
constexpr int kCell = 120;
constexpr int kSlack = 2; // cells on every side that must share the colour
// The least dot coverage of a cell with colour: the media's ink curves thin full inks out, so a
// solid area prints well below one dot per position, but always some.
constexpr double kInked = 0.15;

void ExpectInkFollowsThePage(const qout::DecodedPage& printed, int bits, const Rendering& page, int number) {
    const int columns = page.width / kCell, rows = page.height / kCell;
    auto dark = [&](int cx, int cy) { return page.Inked(cx * kCell + kCell / 2, cy * kCell + kCell / 2); };
    int inked = 0, blank = 0;
    for (int cy = kSlack; cy < rows - kSlack; ++cy)
        for (int cx = kSlack; cx < columns - kSlack; ++cx) {
            bool uniform = true;
            for (int dy = -kSlack; dy <= kSlack; ++dy)
                for (int dx = -kSlack; dx <= kSlack; ++dx)
                    uniform = uniform && dark(cx + dx, cy + dy) == dark(cx, cy);
            if (!uniform)
                continue;
            double ink = 0;
            for (int slot = 0; slot < 4; ++slot)
                ink += qout::DotCoverage(printed, slot, cx * kCell, cy * kCell, (cx + 1) * kCell,
                                         (cy + 1) * kCell, bits);
            if (dark(cx, cy)) {
                EXPECT_GT(ink, kInked) << "page " << number << " cell " << cx << "," << cy;
                ++inked;
            } else {
                EXPECT_EQ(ink, 0) << "page " << number << " cell " << cx << "," << cy;
                ++blank;
            }
        }
    EXPECT_GT(inked, 20) << "page " << number;
    EXPECT_GT(blank, 20) << "page " << number;
}

std::vector<std::string> Printed() {
    std::vector<std::string> lines;
    std::istringstream in(test::ReadHostFile(spool::LogFile()));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("printed ", 0) == 0)
            lines.push_back(line);
    return lines;
}

// The package installed as `Qmachine install` installs it, the Mervan K1 on its port and the
// console's INI; false (with a failed assertion) when a step fails.
bool InstallPrinter(test::Machine& machine, const std::string& ini) {
    EXPECT_FALSE(test::BuiltFile("Qmachine").empty());
    const std::string install = Quote(test::BuiltFile("Qmachine")) + " install --bin " +
                                Quote(test::BinDir()) + " --source " + Quote(test::SourceDir()) +
                                " >/dev/null";
    EXPECT_EQ(std::system(install.c_str()), 0) << install;
    EXPECT_TRUE(spool::AddLocalPort(kPort));
    EXPECT_TRUE(spool::AddLocalPrinter("Mervan K1", kPort, "Mervan K1"));
    machine.Write("C:\\QUINTREL\\RipDesk.INI", ini);
    fs::create_directories(machine.Host("C:\\QUINTREL") / "HOT" / "INK");
    return !::testing::Test::HasFailure();
}

TEST(PrintEndToEnd, AHotFolderJobComesOutOfThePrinterPortPageByPage) {
    test::Machine machine;
    ASSERT_TRUE(InstallPrinter(machine, Ini({ScanDir(1, "INK", "INK0")})));
    const fs::path folder = machine.Host("C:\\QUINTREL");

    Console console(folder);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(folder / "RipDesk.lck"); }, 20));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::ofstream(folder / "job.part", std::ios::binary) << kJob;
    fs::rename(folder / "job.part", folder / "HOT" / "INK" / "inked.ps");
    const bool printed = WaitFor(
        [] {
            spool::Pump();
            return Printed().size() >= 2;
        },
        240);
    ASSERT_TRUE(printed) << test::ReadHostFile(folder / "stderr.txt") << test::ReadHostFile(spool::LogFile());

    // One document of one page for each page of the job, in order, on the printer's port.
    const auto lines = Printed();
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_NE(line.find("of \"Mervan K1\": 1 page(s)"), std::string::npos) << line;
        EXPECT_NE(line.find("to MERVANK1.PRN"), std::string::npos) << line;
    }
    const std::string bytes = test::ReadHostFile(MapPath(SystemDirectory() + "\\" + kPort));
    const qout::DecodedJob stream = qout::Decode(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_EQ(stream.error, "");
    EXPECT_EQ(stream.xres, kDpi);
    ASSERT_EQ(stream.pages.size(), 2u);

    const fs::path ps = machine.Root() / "inked.ps";
    std::ofstream(ps, std::ios::binary) << kJob;
    const auto rendered = Render(ps, machine.Root());
    ASSERT_EQ(rendered.size(), 2u);
    for (std::size_t p = 0; p < 2; ++p) {
        EXPECT_TRUE(stream.pages[p].ended);
        EXPECT_FALSE(stream.pages[p].slots.empty());
        ExpectInkFollowsThePage(stream.pages[p], stream.bits, rendered[p], int(p + 1));
    }
}

} // namespace

// A pre-separated job of two pages of plates, one gray page per plate: page 1 with Cyan (upper
// half), Magenta (left half) and the job's own spot colour Rubine, defined as magenta and yellow
// (lower right quarter); page 2 with Cyan (lower half) and Black (left half).
const char* kPlates = R"(%!PS-Adobe-3.0
%%Title: Plates
%%Pages: 5
%%CMYKCustomColor: 0 1 1 0 (Rubine)
%%EndComments
%%Page: 1 1
%%PlateColor: Cyan
<< /PageSize [288 432] >> setpagedevice
0 setgray 0 216 288 216 rectfill showpage
%%Page: 2 2
%%PlateColor: Magenta
<< /PageSize [288 432] >> setpagedevice
0 setgray 0 0 144 432 rectfill showpage
%%Page: 3 3
%%PlateColor: Rubine
<< /PageSize [288 432] >> setpagedevice
0 setgray 144 0 144 216 rectfill showpage
%%Page: 4 4
%%PlateColor: Cyan
<< /PageSize [288 432] >> setpagedevice
0 setgray 0 0 288 216 rectfill showpage
%%Page: 5 5
%%PlateColor: Black
<< /PageSize [288 432] >> setpagedevice
0 setgray 0 0 144 432 rectfill showpage
%%EOF
)";

// The colours the composite pages must carry, painted directly in CMYK.
const char* kComposed = R"(%!PS-Adobe-3.0
%%Title: Composed
%%Pages: 2
%%EndComments
%%Page: 1 1
<< /PageSize [288 432] >> setpagedevice
1 1 0 0 setcmykcolor 0 216 144 216 rectfill
1 0 0 0 setcmykcolor 144 216 144 216 rectfill
0 1 0 0 setcmykcolor 0 0 144 216 rectfill
0 1 1 0 setcmykcolor 144 0 144 216 rectfill
showpage
%%Page: 2 2
<< /PageSize [288 432] >> setpagedevice
0 0 0 1 setcmykcolor 0 216 144 216 rectfill
1 0 0 1 setcmykcolor 0 0 144 216 rectfill
1 0 0 0 setcmykcolor 144 0 144 216 rectfill
showpage
%%EOF
)";

// The slots of the black, yellow, magenta and cyan inks in the command stream.
enum InkSlot { kBlack, kYellow, kMagenta, kCyan, kInkSlots };

// What a quarter of a page prints with, slot by slot: ink, none, or either (the printer's black
// takes some cyan and magenta with it).
enum class Ink { Yes, No, Any };
struct Quarter {
    int column, row; // 0 left or top, 1 right or bottom
    std::array<Ink, kInkSlots> inks;
};
constexpr Ink Y = Ink::Yes, N = Ink::No, A = Ink::Any;
const std::vector<Quarter> kComposedQuarters[] = {
    {{0, 0, {N, N, Y, Y}}, {1, 0, {N, N, N, Y}}, {0, 1, {N, N, Y, N}}, {1, 1, {N, Y, Y, N}}},
    {{0, 0, {Y, N, A, A}}, {1, 0, {N, N, N, N}}, {0, 1, {Y, N, A, Y}}, {1, 1, {N, N, N, Y}}},
};
constexpr int kPageWidth = 4 * kDpi, kPageHeight = 6 * kDpi;
// The middle of a quarter, far from its edges and from the printer's margins.
constexpr int kQuarterInset = kDpi / 2;
// How far the composite's dot coverage may stray from the same colour painted directly.
constexpr double kCoverageSlack = 0.03;

double QuarterCoverage(const qout::DecodedPage& page, const Quarter& q, int slot, int bits) {
    const int x0 = q.column * kPageWidth / 2 + kQuarterInset, y0 = q.row * kPageHeight / 2 + kQuarterInset;
    return qout::DotCoverage(page, slot, x0, y0, x0 + kPageWidth / 2 - 2 * kQuarterInset,
                             y0 + kPageHeight / 2 - 2 * kQuarterInset, bits);
}

// Make Composite on the printer: the plates of a pre-separated job are collected instead of
// printed, the composite job is queued at the head of the queue and printed through the driver,
// and each composite page prints with the inks of its colours painted directly, the spot plate
// blended in with its own inks.
TEST(PrintEndToEnd, APreSeparatedJobPrintsComposedOnThePrinter) {
    test::Machine machine;
    ASSERT_TRUE(InstallPrinter(machine, Ini({ScanDir(1, "INK", "INK0"), ScanDir(2, "PLATES", "SETALP1")})));
    const fs::path folder = machine.Host("C:\\QUINTREL");
    fs::create_directories(folder / "HOT" / "PLATES");
    // The plates folder's device settings, under the name the console gives the second folder's
    // settings: the printer's defaults with Make Composite on.
    DeviceSpecificSettings plates{};
    std::strcpy(plates.printer.cmykSource, "Default");
    std::strcpy(plates.printer.rgbSource, "Default");
    plates.printer.makeComposite = 1;
    std::ofstream(folder / "MERVANK1" / "SETALP1.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(plates.raw), sizeof plates.raw);

    Console console(folder);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(folder / "RipDesk.lck"); }, 20));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    auto drop = [&](const char* job, const char* name) {
        std::ofstream(folder / "job.part", std::ios::binary) << job;
        fs::rename(folder / "job.part", folder / "HOT" / name);
    };
    auto printedCount = [](std::size_t count) {
        return WaitFor(
            [&] {
                spool::Pump();
                return Printed().size() >= count;
            },
            240);
    };
    // The job painted directly waits in the queue while the plates are collected; the composite
    // job goes ahead of it.
    drop(kPlates, "PLATES/plates.ps");
    ASSERT_TRUE(WaitFor([&] { return fs::exists(folder / "COMPOSITEPS"); }, 120))
        << test::ReadHostFile(folder / "stderr.txt");
    drop(kComposed, "INK/composed.ps");
    ASSERT_TRUE(printedCount(4)) << test::ReadHostFile(folder / "stderr.txt")
                                 << test::ReadHostFile(spool::LogFile());
    // One document per page of the composite job (the printer names its documents after the job
    // it prints), none per plate; then the painted job's pages.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    spool::Pump();
    const auto lines = Printed();
    ASSERT_EQ(lines.size(), 4u) << test::ReadHostFile(spool::LogFile());
    const char* const documents[] = {"\"@PSComposite 1\"", "\"@PSComposite 2\"", "\"Composed 1\"",
                                     "\"Composed 2\""};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NE(lines[i].find(documents[i]), std::string::npos) << lines[i];
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder / "COMPOSITEPS", ec))
        EXPECT_NE(e.path().extension(), ".img") << e.path();

    const std::string bytes = test::ReadHostFile(MapPath(SystemDirectory() + "\\" + kPort));
    const qout::DecodedJob stream = qout::Decode(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_EQ(stream.error, "");
    ASSERT_EQ(stream.pages.size(), 4u);
    for (std::size_t p = 0; p < 2; ++p) {
        const qout::DecodedPage &composed = stream.pages[p], &painted = stream.pages[p + 2];
        for (const Quarter& q : kComposedQuarters[p])
            for (int slot = 0; slot < kInkSlots; ++slot) {
                const double got = QuarterCoverage(composed, q, slot, stream.bits),
                             want = QuarterCoverage(painted, q, slot, stream.bits);
                const std::string where = "page " + std::to_string(p + 1) + " quarter " +
                                          std::to_string(q.column) + "," + std::to_string(q.row) + " slot " +
                                          std::to_string(slot);
                EXPECT_NEAR(got, want, kCoverageSlack) << where;
                const Ink ink = q.inks[std::size_t(slot)];
                if (ink == Ink::Yes)
                    EXPECT_GT(got, kInked) << where;
                else if (ink == Ink::No)
                    EXPECT_EQ(got, 0) << where;
            }
    }
}
