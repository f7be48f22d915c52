// The whole print road through the built programs, as installed by `Qmachine install`: a
// PostScript job dropped into a hot folder of RipDesk with the Mervan K1 chosen goes through the
// interpreter library, the printer device, the Mervan K driver, the dump module with the model's
// database and the output module, and comes out of the despooler as printer command bytes on
// the printer's port file: one document per page in the spooler's log, and ink where the
// interpreter's own rendering of the page has colour.
#include "qout_stream.h"

#include "qp/despool.h"
#include "qp/files.h"
#include "qp/spool.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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

const std::string kIni = "[Printer]\r\nDefaultDLL=Inkhaven.DLL\r\nDefaultPrinter=Mervan K1\r\n"
                         "[ScanDirectories]\r\nNumberOfScanDirs=1\r\n"
                         "ScanDir1=C:\\QUINTREL\\HOT\\INK\\\r\nScanDir1Time=1\r\nScanDir1Look=1\r\n"
                         "Scan1Resolution=600.000000x600.000000\r\nScan1Printer=Mervan K1\r\n"
                         "Scan1Port=MERVANK1.PRN\r\nScan1UseDefaults=0\r\nScan1Media=Plain Paper\r\n"
                         "Scan1Matching=Max Gamut\r\nScan1Calibration=*\r\nScan1Screening=0\r\n"
                         "Scan1ScreenQuality=0\r\nScan1ColorMode=1\r\nScan1Mirrored=0\r\nScan1UsePM=0\r\n"
                         "Scan1Extensions=1\r\nScan1Extention1=PS\r\nScan1DeviceSpecific=INK0\r\n"
                         "[PMScanners]\r\nNumberPMScanners=0\r\n"
                         "[QueueSettings]\r\nNextJobNumber=1\r\nHoldTicks=3600\r\nMaxJobsInQueue=100\r\n"
                         "[LogSettings]\r\nLogFileName=C:\\QUINTREL\\RipDesk.LOG\r\n";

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

TEST(PrintEndToEnd, AHotFolderJobComesOutOfThePrinterPortPageByPage) {
    test::Machine machine;
    ASSERT_FALSE(test::BuiltFile("Qmachine").empty());
    const std::string install = Quote(test::BuiltFile("Qmachine")) + " install --bin " +
                                Quote(test::BinDir()) + " --source " + Quote(test::SourceDir()) +
                                " >/dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0) << install;
    ASSERT_TRUE(spool::AddLocalPort(kPort));
    ASSERT_TRUE(spool::AddLocalPrinter("Mervan K1", kPort, "Mervan K1"));
    machine.Write("C:\\QUINTREL\\RipDesk.INI", kIni);
    const fs::path folder = machine.Host("C:\\QUINTREL");
    fs::create_directories(folder / "HOT" / "INK");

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
