// The whole road through the built programs: jobs dropped into the console's hot folders, or
// printed into a queue it scans, come out of RipDesk, the interpreter library and the file
// devices as TIFF and PDF files named after the jobs, as the installation lays them out.
#include "device_api.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The shipped settings with fast scans, 72 dpi and CMYK output.
const char* kIni =
    "[Printer]\r\nDefaultDLL=Rastoon.DLL\r\nDefaultPrinter=TIFF File\r\n"
    "[ScanDirectories]\r\nNumberOfScanDirs=2\r\n"
    "ScanDir1=C:\\QUINTREL\\HOT\\TIFF\\\r\nScanDir1Time=1\r\nScanDir1Look=1\r\n"
    "Scan1Resolution=72.000000x72.000000\r\nScan1Printer=TIFF File\r\nScan1Port=FILE:\r\n"
    "Scan1UseDefaults=0\r\nScan1Media=SRGB-WEB\r\nScan1Matching=Max Gamut\r\nScan1Calibration=*\r\n"
    "Scan1Screening=0\r\nScan1ScreenQuality=0\r\nScan1ColorMode=1\r\nScan1Mirrored=0\r\nScan1UsePM=0\r\n"
    "Scan1Extensions=2\r\nScan1Extention1=PS\r\nScan1Extention2=PDF\r\nScan1DeviceSpecific=FFIT0\r\n"
    "ScanDir2=C:\\QUINTREL\\HOT\\PDF\\\r\nScanDir2Time=1\r\nScanDir2Look=1\r\n"
    "Scan2Resolution=72.000000x72.000000\r\nScan2Printer=PDF File\r\nScan2Port=FILE:\r\n"
    "Scan2UseDefaults=0\r\nScan2Media=SRGB-WEB\r\nScan2Matching=Max Gamut\r\nScan2Calibration=*\r\n"
    "Scan2Screening=0\r\nScan2ScreenQuality=0\r\nScan2ColorMode=1\r\nScan2Mirrored=0\r\nScan2UsePM=0\r\n"
    "Scan2Extensions=2\r\nScan2Extention1=PS\r\nScan2Extention2=PDF\r\nScan2DeviceSpecific=FDP1\r\n"
    "[PMScanners]\r\nNumberPMScanners=0\r\n"
    "[QueueSettings]\r\nNextJobNumber=1\r\nHoldTicks=3600\r\nMaxJobsInQueue=100\r\n"
    "[LogSettings]\r\nLogFileName=C:\\QUINTREL\\RipDesk.LOG\r\n";

class Console {
public:
    explicit Console(const fs::path& folder) {
        const std::string program = (folder / "RIPDESK.EXE").string();
        std::string argument = "QNCHDIR:" + folder.string();
        std::string name = program;
        char* argv[] = {name.data(), argument.data(), nullptr};
        setenv("QUINTREL_RIPDESK_MONITOR_MS", "20", 1);
        setenv("QUINTREL_RIPDESK_INTERPRETER_MS", "5", 1);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, (folder / "stderr.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        // Started from its folder, as its shortcut starts it.
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        if (posix_spawn(&m_Pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
            m_Pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Console() {
        if (m_Pid > 0) {
            kill(m_Pid, SIGKILL);
            waitpid(m_Pid, nullptr, 0);
        }
    }
    bool Started() const { return m_Pid > 0; }
    int Stop() {
        kill(m_Pid, SIGTERM);
        int status = 0;
        waitpid(m_Pid, &status, 0);
        m_Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t m_Pid = -1;
};

template <typename Fn> bool WaitFor(Fn done, int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string RunCommand(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::array<char, 512> buf{};
    while (pipe && fgets(buf.data(), buf.size(), pipe.get()))
        out += buf.data();
    return out;
}

// A finished file: the interpreter writes TIFF pages and PDF files whole, but the test must
// not read one while it is being written.
bool Settled(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size == 0)
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return fs::file_size(path, ec) == size;
}

// The console, the interpreter library and the file devices laid out as installed, with the
// settings `ini` and the two hot folders.
bool Install(qp::test::Machine& machine, const std::string& ini) {
    if (!qp::test::InstallDeliverables(machine,
                                       {"RipDesk", "Rastoon.so", "Vellix.so", "jawsnt.so", "JawsWorker"}) ||
        !qp::test::InstallEntries(machine, {{"C:\\QUINTREL\\LIB\\", "@data/LIB"},
                                            {"C:\\QUINTREL\\Rastoon\\", "@data/devices/Rastoon"},
                                            {"C:\\QUINTREL\\VELLIX\\", "@data/devices/VELLIX"}}))
        return false;
    machine.Write("C:\\QUINTREL\\RipDesk.INI", ini);
    const fs::path folder = machine.Host("C:\\QUINTREL");
    fs::create_directories(folder / "HOT" / "TIFF");
    fs::create_directories(folder / "HOT" / "PDF");
    return true;
}

// Jobs that arrive before the console has listed its devices fail to find theirs: waits for the
// console to hold its folder and to have started.
bool WaitUntilRunning(const fs::path& folder) {
    if (!WaitFor([&] { return fs::exists(folder / "RipDesk.lck"); }, 20000))
        return false;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return true;
}

// Written under another name and renamed, as a user's copy lands.
void Drop(const fs::path& to, const std::string& text) {
    const fs::path part = to.parent_path() / (to.filename().string() + ".part");
    std::ofstream(part, std::ios::binary) << text;
    fs::rename(part, to);
}

// The sample pages paint a 50% gray square from (72, 72) to (216, 216) points: the K ink of a
// Letter CMYK page at 72 dpi inside the square and outside it (-1: not read).
std::pair<int, int> SampleInk(const fs::path& file) {
    int inside = -1, outside = -1;
    TIFF* tif = TIFFOpen(file.c_str(), "r");
    if (!tif)
        return {inside, outside};
    std::vector<uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(tif)));
    for (uint32_t y = 0; y < 792; ++y) {
        if (TIFFReadScanline(tif, row.data(), y) < 0)
            break;
        if (y == 792 - 144)
            inside = row[144 * 4 + 3];
        if (y == 792 - 400)
            outside = row[400 * 4 + 3];
    }
    TIFFClose(tif);
    return {inside, outside};
}

} // namespace

TEST(ConsoleEndToEnd, HotFolderJobsBecomeTiffAndPdfFiles) {
    qp::test::Machine machine;
    ASSERT_TRUE(Install(machine, kIni));
    const fs::path folder = machine.Host("C:\\QUINTREL");
    Console console(folder);
    ASSERT_TRUE(console.Started());
    ASSERT_TRUE(WaitUntilRunning(folder));
    Drop(folder / "HOT" / "TIFF" / "first.ps", qp::test::SamplePostScript("Letter Box"));
    Drop(folder / "HOT" / "TIFF" / "second.pdf", qp::test::SamplePdf("Pdf Box"));
    Drop(folder / "HOT" / "PDF" / "third.ps", qp::test::SamplePostScript("Distilled"));

    const fs::path tiffs = machine.Host("C:\\NRVL\\TIFFOut");
    const fs::path pdfs = machine.Host("C:\\NRVL\\PDFOut");
    auto tiffFiles = [&] {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(tiffs, ec))
            files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    };
    // The PostScript job is named by its title; the PDF job by the title the console found
    // for it (its queue title), with the characters a file name cannot take replaced.
    const fs::path psTiff = tiffs / "Letter Box0.TIF";
    const fs::path pdfFile = pdfs / "Distilled.PDF";
    const bool done =
        WaitFor([&] { return fs::exists(psTiff) && fs::exists(pdfFile) && tiffFiles().size() == 2; }, 90000);
    EXPECT_TRUE(done) << Read(folder / "stderr.txt");
    ASSERT_TRUE(fs::exists(psTiff));
    ASSERT_TRUE(fs::exists(pdfFile));
    const auto files = tiffFiles();
    ASSERT_EQ(files.size(), 2u);
    for (const auto& file : files) {
        EXPECT_EQ(file.extension(), ".TIF");
        EXPECT_EQ(file.stem().string().back(), '0') << file; // page 0 of a one-page job
    }
    for (const auto& file : {files[0], files[1], pdfFile})
        ASSERT_TRUE(WaitFor([&] { return Settled(file); }, 10000)) << file;
    EXPECT_EQ(console.Stop(), 0);

    for (const auto& file : files) {
        TIFF* tif = TIFFOpen(file.c_str(), "r");
        ASSERT_NE(tif, nullptr) << file;
        uint32_t width = 0, height = 0;
        uint16_t samples = 0, compression = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        EXPECT_EQ(samples, 4) << file; // colour mode 1: CMYK, 32 bits
        EXPECT_EQ(compression, COMPRESSION_LZW) << file;
        EXPECT_EQ(width, 612u) << file; // Letter at 72 dpi
        EXPECT_EQ(height, 792u) << file;
        EXPECT_EQ(TIFFNumberOfDirectories(tif), 1);
        TIFFClose(tif);
        const auto [inside, outside] = SampleInk(file);
        EXPECT_NEAR(inside, 128, 8) << file;
        EXPECT_EQ(outside, 0) << file;
    }
    EXPECT_FALSE(fs::exists(tiffs / "Letter Box1.TIF")); // one page, one file
    const std::string info = RunCommand("pdfinfo '" + pdfFile.string() + "' 2>&1");
    EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
}

namespace {

// The shipped settings with one print-manager queue scanned into the TIFF device.
std::string PrintManagerIni(const std::string& queue, const std::string& settingName) {
    std::string ini = kIni;
    const std::string none = "NumberPMScanners=0\r\n";
    ini.replace(ini.find(none), none.size(),
                "NumberPMScanners=1\r\nPMScanner1=" + queue +
                    "\r\nPMScanner1Resolution=72.000000x72.000000\r\nPMScanner1Printer=TIFF File\r\n"
                    "PMScanner1Port=FILE:\r\nPMScanner1UseDefaults=0\r\nPMScanner1Media=SRGB-WEB\r\n"
                    "PMScanner1Matching=Max Gamut\r\nPMScanner1Calibration=*\r\nPMScanner1ColorMode=1\r\n"
                    "PMScanner1Mirrored=0\r\nPMScanner1UsePM=0\r\nPMScanner1DeviceSpecific=" +
                    settingName + "\r\n");
    return ini;
}

std::string Qspooler(const std::string& arguments) {
    return RunCommand("'" + qp::test::BuiltFile("Qspooler").string() + "' " + arguments + " 2>&1");
}

} // namespace

TEST(ConsoleEndToEnd, APostScriptJobPrintedIntoAScannedQueueComesOutOfTheTiffDevice) {
    qp::test::Machine machine;
    ASSERT_FALSE(qp::test::BuiltFile("Qspooler").empty());
    EXPECT_EQ(Qspooler("add-printer 'RIP Proofer' --port FILE:"), "");
    ASSERT_TRUE(Install(machine, PrintManagerIni("RIP Proofer", "efoorP PI0")));
    const fs::path folder = machine.Host("C:\\QUINTREL");
    // The queue's device settings are the TIFF hot folder's, under the queue's setting name.
    fs::copy_file(folder / "Rastoon" / "FFIT0.dat", folder / "Rastoon" / "efoorP PI0.dat");
    Console console(folder);
    ASSERT_TRUE(console.Started());
    ASSERT_TRUE(WaitUntilRunning(folder));
    EXPECT_NE(Qspooler("list-printers").find("RIP Proofer\tFILE:\tQuintrel PostScript\tpaused"),
              std::string::npos);

    // Printed as an application prints: the job waits in the paused queue until it is taken.
    const fs::path job = folder / "queue-job.ps";
    std::ofstream(job, std::ios::binary) << qp::test::SamplePostScript("Queue Box");
    EXPECT_NE(Qspooler("print 'RIP Proofer' '" + job.string() + "'"), "");
    const fs::path tiff = machine.Host("C:\\NRVL\\TIFFOut") / "Queue Box0.TIF";
    const bool done = WaitFor([&] { return fs::exists(tiff) && Settled(tiff); }, 90000);
    EXPECT_TRUE(done) << Read(folder / "stderr.txt");
    EXPECT_EQ(Qspooler("list-jobs 'RIP Proofer'"), ""); // cancelled in the spooler once taken
    EXPECT_EQ(console.Stop(), 0);
    ASSERT_TRUE(done);
    const auto [inside, outside] = SampleInk(tiff);
    EXPECT_NEAR(inside, 128, 8);
    EXPECT_EQ(outside, 0);
    // The queue stays paused after the console: what is printed meanwhile waits for it.
    EXPECT_NE(Qspooler("list-printers").find("\tpaused\t0 jobs"), std::string::npos);
}

namespace {

// Three pages, each painted differently, so that a lost, doubled or swapped page shows.
const char* kThreePages =
    "%!PS-Adobe-3.0\n%%Title: Three Pages\n%%Creator: qp::test\n%%Pages: 3\n%%EndComments\n"
    "%%Page: 1 1\n"
    "0.5 setgray 72 72 144 144 rectfill showpage\n"
    "%%Page: 2 2\n"
    "1 0 0 setrgbcolor 300 400 200 200 rectfill showpage\n"
    "%%Page: 3 3\n"
    "0 0 1 setrgbcolor 100 500 150 100 rectfill 0.25 setgray 0 100 612 50 rectfill showpage\n"
    "%%EOF\n";

constexpr int kDpi = 72;                     // the lowest resolution the file devices offer
constexpr uint32_t kWidth = 612 * kDpi / 72; // Letter
constexpr uint32_t kHeight = 792 * kDpi / 72;

// A point in page points (origin bottom left) as a pixel of a top-down raster at kDpi.
struct Point {
    int x, y;
    bool ink; // painted on that page, or paper
};
const std::vector<Point> kPoints[3] = {
    {{144, 144, true}, {400, 400, false}, {144, 300, false}},
    {{400, 500, true}, {144, 144, false}, {250, 500, false}},
    {{175, 550, true}, {306, 125, true}, {400, 400, false}},
};

struct Raster {
    uint32_t width = 0, height = 0;
    uint16_t samples = 0, bits = 0, compression = 0, photometric = 0;
    int pages = 0;
    std::vector<uint8_t> pixels; // top-down, chunky, 0 = no ink for CMYK and 255 = paper else
    uint8_t At(int xPoints, int yPoints, int sample) const {
        const int x = xPoints * kDpi / 72, y = static_cast<int>(height) - 1 - yPoints * kDpi / 72;
        return pixels[(static_cast<std::size_t>(y) * width + x) * samples + sample];
    }
};

// The first directory of a TIFF file with its tags; empty pixels when unreadable.
Raster ReadTiff(const fs::path& file) {
    Raster r;
    TIFF* tif = TIFFOpen(file.c_str(), "r");
    if (!tif)
        return r;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &r.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &r.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &r.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &r.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &r.compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &r.photometric);
    r.pages = TIFFNumberOfDirectories(tif);
    if (r.bits == 8 && r.width > 0 && r.height > 0 &&
        static_cast<std::size_t>(TIFFScanlineSize(tif)) == std::size_t{r.width} * r.samples) {
        r.pixels.resize(std::size_t{r.width} * r.height * r.samples);
        for (uint32_t y = 0; y < r.height; ++y)
            if (TIFFReadScanline(tif, r.pixels.data() + std::size_t{y} * r.width * r.samples, y) < 0) {
                r.pixels.clear();
                break;
            }
        if (r.photometric == PHOTOMETRIC_MINISWHITE)
            for (uint8_t& v : r.pixels)
                v = static_cast<uint8_t>(255 - v);
    }
    TIFFClose(tif);
    return r;
}

int RunGs(const std::string& arguments) {
    return std::system(("gs -q -dNOPAUSE -dBATCH -dSAFER " + arguments + " >/dev/null 2>&1").c_str());
}

const char* GsDevice(int samples) {
    return samples == 1 ? "tiffgray" : samples == 3 ? "tiff24nc" : "tiff32nc";
}

// Ghostscript's own rendering of the job, one Raster per page.
std::vector<Raster> Reference(const fs::path& job, const fs::path& folder, int samples) {
    const fs::path pattern = folder / (std::string("ref-") + GsDevice(samples) + "-%d.tif");
    std::vector<Raster> pages;
    if (RunGs("-sPAPERSIZE=letter -r" + std::to_string(kDpi) + " -sDEVICE=" + GsDevice(samples) +
              " -sOutputFile='" + pattern.string() + "' '" + job.string() + "'") != 0)
        return pages;
    for (int page = 1; page <= 3; ++page) {
        char name[64];
        std::snprintf(name, sizeof name, "ref-%s-%d.tif", GsDevice(samples), page);
        pages.push_back(ReadTiff(folder / name));
    }
    return pages;
}

// The output page looks like the job's page: small mean difference over every sample, and
// ink and paper where the page has them.
void ExpectLooksLike(const Raster& out, const Raster& ref, int page, const std::string& what) {
    ASSERT_FALSE(out.pixels.empty()) << what;
    ASSERT_EQ(out.pixels.size(), ref.pixels.size()) << what;
    double sum = 0;
    for (std::size_t i = 0; i < out.pixels.size(); ++i)
        sum += std::abs(int(out.pixels[i]) - int(ref.pixels[i]));
    EXPECT_LT(sum / out.pixels.size(), 2.0) << what;
    const int paper = out.samples == 4 ? 0 : 255;
    for (const Point& p : kPoints[page]) {
        int farthest = 0;
        for (int s = 0; s < out.samples; ++s) {
            EXPECT_NEAR(out.At(p.x, p.y, s), ref.At(p.x, p.y, s), 8)
                << what << " at " << p.x << "," << p.y << " sample " << s;
            farthest = std::max(farthest, std::abs(out.At(p.x, p.y, s) - paper));
        }
        if (p.ink)
            EXPECT_GT(farthest, 60) << what << " no ink at " << p.x << "," << p.y;
        else
            EXPECT_EQ(farthest, 0) << what << " ink on paper at " << p.x << "," << p.y;
    }
}

// The spool name of a job is "QNDOC<number>.P_", the number drawn when the console takes the
// job; rows named by the document file name write "*" for it. Empty until the first file is
// there to tell the number.
std::vector<std::string> ExpectedNames(const std::vector<std::string>& names, const fs::path& folder) {
    if (names[0].find('*') == std::string::npos)
        return names;
    const std::string& first = names[0];
    const std::string before = first.substr(0, first.find('*'));
    const std::string after = first.substr(first.find('*') + 1);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string file = entry.path().filename().string();
        if (file.size() <= before.size() + after.size() || file.rfind(before, 0) != 0 ||
            file.compare(file.size() - after.size(), after.size(), after) != 0)
            continue;
        const std::string number = file.substr(before.size(), file.size() - before.size() - after.size());
        if (number.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::vector<std::string> resolved;
        for (std::string name : names)
            resolved.push_back(name.replace(name.find('*'), 1, number));
        return resolved;
    }
    return {};
}

struct Row {
    const char* name; // hot folder, output folder and settings name
    bool pdfDevice;
    int colourMode;  // 0 gray, 1 CMYK, 2 RGB
    int compression; // TIFF: 1 LZW, 0 none
    int source;      // 0 job title, 1 document file name, 2 user name
    const char* user;
    int existsPolicy;     // 1 auto-rename, 2 overwrite
    const char* job;      // the file dropped
    const char* existing; // already in the output folder
    std::vector<std::string> outputs;
};

std::string Listing(const fs::path& folder) {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        text += " '" + entry.path().filename().string() + "'";
    return text;
}

} // namespace

TEST(ConsoleEndToEnd, MultiPageJobsByColourCompressionNameSourceAndExistsPolicy) {
    const std::vector<Row> rows = {
        {"GRAYLZW",
         false,
         0,
         1,
         0,
         "",
         2,
         "threepage.ps",
         nullptr,
         {"Three Pages0.TIF", "Three Pages1.TIF", "Three Pages2.TIF"}},
        {"RGBNONE",
         false,
         2,
         0,
         1,
         "",
         2,
         "threepage.pdf",
         nullptr,
         {"QNDOC*0.TIF", "QNDOC*1.TIF", "QNDOC*2.TIF"}},
        // A "%" typed by the user must not reach the page-numbered pattern as a directive.
        {"CMYKUSER", false, 1, 1, 2, "50%off", 2, "threepage.ps", nullptr, {"50_off0", "50_off1", "50_off2"}},
        {"CMYKRENAME",
         false,
         1,
         0,
         0,
         "",
         1,
         "threepage.ps",
         "Three Pages0.TIF",
         {"Three Pages#2-0.TIF", "Three Pages#2-1.TIF", "Three Pages#2-2.TIF"}},
        {"GRAYDOC",
         false,
         0,
         0,
         1,
         "",
         2,
         "threepage.ps",
         nullptr,
         {"QNDOC*0.TIF", "QNDOC*1.TIF", "QNDOC*2.TIF"}},
        {"PDFTITLE", true, 2, 0, 0, "", 2, "threepage.ps", nullptr, {"Three Pages.PDF"}},
        {"PDFDOC", true, 2, 0, 1, "", 2, "threepage.pdf", nullptr, {"QNDOC*.PDF"}},
    };

    qp::test::Machine machine;
    ASSERT_TRUE(qp::test::InstallDeliverables(
        machine, {"RipDesk", "Rastoon.so", "Vellix.so", "jawsnt.so", "JawsWorker"}));
    ASSERT_TRUE(qp::test::InstallEntries(machine, {{"C:\\QUINTREL\\LIB\\", "@data/LIB"},
                                                   {"C:\\QUINTREL\\Rastoon\\", "@data/devices/Rastoon"},
                                                   {"C:\\QUINTREL\\VELLIX\\", "@data/devices/VELLIX"}}));
    const fs::path folder = machine.Host("C:\\QUINTREL");
    const fs::path work = machine.Host("C:\\WORK");
    fs::create_directories(work);

    // The job and its PDF, made by Ghostscript as a user's PDF would be.
    const fs::path ps = work / "threepage.ps";
    const fs::path pdf = work / "threepage.pdf";
    std::ofstream(ps, std::ios::binary) << kThreePages;
    ASSERT_EQ(RunGs("-sPAPERSIZE=letter -sDEVICE=pdfwrite -sOutputFile='" + pdf.string() + "' '" +
                    ps.string() + "'"),
              0);

    // One hot folder per row, each with its own settings file made from the shipped one.
    std::ostringstream ini;
    ini << "[Printer]\r\nDefaultDLL=Rastoon.DLL\r\nDefaultPrinter=TIFF File\r\n"
        << "[ScanDirectories]\r\nNumberOfScanDirs=" << rows.size() << "\r\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const std::string n = "Scan" + std::to_string(i + 1);
        const std::string deviceFolder = row.pdfDevice ? "VELLIX" : "Rastoon";
        DeviceSpecificSettings specific{};
        const std::string shipped = Read(folder / deviceFolder / (row.pdfDevice ? "FDP1.dat" : "FFIT0.dat"));
        ASSERT_EQ(shipped.size(), sizeof specific.raw);
        std::memcpy(specific.raw, shipped.data(), sizeof specific.raw);
        const std::string out = std::string("C:\\OUT\\") + row.name;
        if (row.pdfDevice) {
            PdfDeviceSettings& s = specific.pdf;
            s.outputNameSource = row.source;
            std::snprintf(s.userFileName, sizeof s.userFileName, "%s", row.user);
            std::snprintf(s.outputFolder, sizeof s.outputFolder, "%s", out.c_str());
            s.existsPolicy = row.existsPolicy;
        } else {
            TiffDeviceSettings& s = specific.tiff;
            s.outputNameSource = row.source;
            std::snprintf(s.userFileName, sizeof s.userFileName, "%s", row.user);
            std::snprintf(s.outputFolder, sizeof s.outputFolder, "%s", out.c_str());
            s.existsPolicy = row.existsPolicy;
            s.compression = row.compression;
            s.viewFile = 0;
        }
        // The console names a hot folder's settings after the folder, reversed, and its place.
        std::string settingName(row.name);
        std::reverse(settingName.begin(), settingName.end());
        settingName += std::to_string(i);
        std::ofstream(folder / deviceFolder / (settingName + ".dat"), std::ios::binary)
            .write(reinterpret_cast<const char*>(specific.raw), sizeof specific.raw);
        fs::create_directories(folder / "HOT" / row.name);
        fs::create_directories(machine.Host(out));
        if (row.existing)
            std::ofstream(machine.Host(out) / row.existing) << "kept";
        ini << "ScanDir" << i + 1 << "=C:\\QUINTREL\\HOT\\" << row.name << "\\\r\n"
            << "ScanDir" << i + 1 << "Time=1\r\nScanDir" << i + 1 << "Look=1\r\n"
            << n << "Resolution=" << kDpi << ".000000x" << kDpi << ".000000\r\n"
            << n << "Printer=" << (row.pdfDevice ? "PDF File" : "TIFF File") << "\r\n"
            << n << "Port=FILE:\r\n"
            << n << "UseDefaults=0\r\n"
            << n << "Media=SRGB-WEB\r\n"
            << n << "Matching=Max Gamut\r\n"
            << n << "Calibration=*\r\n"
            << n << "Screening=0\r\n"
            << n << "ScreenQuality=0\r\n"
            << n << "ColorMode=" << row.colourMode << "\r\n"
            << n << "Mirrored=0\r\n"
            << n << "UsePM=0\r\n"
            << n << "Extensions=2\r\n"
            << n << "Extention1=PS\r\n"
            << n << "Extention2=PDF\r\n"
            << n << "DeviceSpecific=" << settingName << "\r\n";
    }
    ini << "[PMScanners]\r\nNumberPMScanners=0\r\n"
        << "[QueueSettings]\r\nNextJobNumber=1\r\nHoldTicks=3600\r\nMaxJobsInQueue=100\r\n"
        << "[LogSettings]\r\nLogFileName=C:\\QUINTREL\\RipDesk.LOG\r\n";
    machine.Write("C:\\QUINTREL\\RipDesk.INI", ini.str());

    Console console(folder);
    ASSERT_TRUE(console.Started());
    ASSERT_TRUE(WaitFor([&] { return fs::exists(folder / "RipDesk.lck"); }, 20000));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    for (const Row& row : rows) {
        const fs::path to = folder / "HOT" / row.name / row.job;
        const fs::path part = to.parent_path() / (to.filename().string() + ".part");
        fs::copy_file(work / row.job, part);
        fs::rename(part, to);
    }

    auto outputPath = [&](const Row& row, const std::string& file) {
        return machine.Host(std::string("C:\\OUT\\") + row.name) / file;
    };
    const bool done = WaitFor(
        [&] {
            for (const Row& row : rows) {
                const auto names = ExpectedNames(row.outputs, outputPath(row, ""));
                if (names.empty())
                    return false;
                for (const auto& file : names)
                    if (!Settled(outputPath(row, file)))
                        return false;
            }
            return true;
        },
        120000);
    EXPECT_TRUE(done) << Read(folder / "stderr.txt") << Read(folder / "RipDesk.LOG");
    EXPECT_EQ(console.Stop(), 0);

    std::vector<Raster> references[5]; // by samples per pixel
    for (int samples : {1, 3, 4})
        references[samples] = Reference(ps, work, samples);
    for (int samples : {1, 3, 4})
        ASSERT_EQ(references[samples].size(), 3u) << samples;

    for (const Row& row : rows) {
        const fs::path out = machine.Host(std::string("C:\\OUT\\") + row.name);
        // Exactly the expected files: one per page, numbered from 0, and what was there before.
        const std::vector<std::string> names = ExpectedNames(row.outputs, out);
        if (names.empty()) {
            ADD_FAILURE() << row.name << ": no output:" << Listing(out);
            continue;
        }
        std::vector<std::string> expected = names;
        if (row.existing)
            expected.push_back(row.existing);
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(out, ec))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, expected) << row.name << ":" << Listing(out);
        if (row.existing) {
            EXPECT_EQ(Read(out / row.existing), "kept") << row.name;
        }

        if (row.pdfDevice) {
            const fs::path file = out / names[0];
            if (!fs::exists(file))
                continue;
            const std::string info = RunCommand("pdfinfo '" + file.string() + "' 2>&1");
            EXPECT_NE(info.find("Pages:           3"), std::string::npos) << row.name << info;
            EXPECT_NE(info.find("612 x 792 pts"), std::string::npos) << row.name << info;
            const std::string pattern = (work / (std::string(row.name) + "-%d.tif")).string();
            ASSERT_EQ(RunGs("-r" + std::to_string(kDpi) + " -sDEVICE=tiff24nc -sOutputFile='" + pattern +
                            "' '" + file.string() + "'"),
                      0)
                << row.name;
            for (int page = 0; page < 3; ++page) {
                const Raster r =
                    ReadTiff(work / (std::string(row.name) + "-" + std::to_string(page + 1) + ".tif"));
                EXPECT_EQ(r.width, kWidth) << row.name;
                EXPECT_EQ(r.height, kHeight) << row.name;
                ExpectLooksLike(r, references[3][page], page,
                                std::string(row.name) + " page " + std::to_string(page));
            }
            continue;
        }

        const uint16_t samples = row.colourMode == 0 ? 1 : row.colourMode == 2 ? 3 : 4;
        for (int page = 0; page < 3; ++page) {
            const std::string what = std::string(row.name) + " page " + std::to_string(page);
            const fs::path file = out / names[page];
            if (!fs::exists(file)) {
                ADD_FAILURE() << what << " missing";
                continue;
            }
            const Raster r = ReadTiff(file);
            EXPECT_EQ(r.width, kWidth) << what;
            EXPECT_EQ(r.height, kHeight) << what;
            EXPECT_EQ(r.samples, samples) << what;
            EXPECT_EQ(r.bits, 8) << what;
            EXPECT_EQ(r.pages, 1) << what;
            EXPECT_EQ(r.compression, row.compression == 1 ? COMPRESSION_LZW : COMPRESSION_NONE) << what;
            ExpectLooksLike(r, references[samples][page], page, what);
        }
        const std::string info = RunCommand("tiffinfo '" + (out / names[0]).string() + "' 2>&1");
        EXPECT_NE(info.find("Image Width: " + std::to_string(kWidth)), std::string::npos) << info;
    }
}

// A job that leaves the server and breaks printing never spoils the jobs after it: with the
// console's own password its exitserver is refused; with the default one it is taken, and the
// interpreter's test job after it finds printing broken and the interpreter is started again.
TEST(ConsoleEndToEnd, AHostileJobNeverSpoilsTheNextJob) {
    const std::string hostile = "%!PS\n%%Title: Hostile\nserverdict begin 0 exitserver\n/showpage {} def\n"
                                "true 0 startjob pop { 1 exch sub } settransfer\n";
    for (const char* settings : {"[Interpreter]\r\nExitServerPassword=Sh0p-only\r\n", ""}) {
        qp::test::Machine machine;
        ASSERT_TRUE(Install(machine, std::string(kIni) + settings));
        const fs::path folder = machine.Host("C:\\QUINTREL");
        Console console(folder);
        ASSERT_TRUE(console.Started());
        ASSERT_TRUE(WaitUntilRunning(folder));
        const fs::path hot = folder / "HOT" / "TIFF";
        Drop(hot / "hostile.ps", hostile);
        ASSERT_TRUE(WaitFor([&] { return !fs::exists(hot / "hostile.ps"); }, 30000)) << settings;
        Drop(hot / "after.ps", qp::test::SamplePostScript("After"));

        const fs::path page = machine.Host("C:\\NRVL\\TIFFOut") / "After0.TIF";
        ASSERT_TRUE(WaitFor([&] { return Settled(page); }, 60000)) << settings << Read(folder / "stderr.txt");
        EXPECT_EQ(console.Stop(), 0);
        const auto [inside, outside] = SampleInk(page);
        EXPECT_NEAR(inside, 128, 8) << settings;
        EXPECT_EQ(outside, 0) << settings;
    }
}

namespace {

// The output folder on a small disk of its own, mounted for the test where it may mount
// (unmounted, lazily, when the test ends); where it may not, the disk stays unmounted and the
// test blocks a page file instead.
class SmallDisk {
public:
    explicit SmallDisk(const fs::path& folder) : m_Folder(folder) {
        fs::create_directories(folder);
        m_Mounted =
            std::system(("mount -t tmpfs -o size=1m quintrel-full '" + folder.string() + "' >/dev/null 2>&1")
                            .c_str()) == 0;
    }
    ~SmallDisk() {
        if (m_Mounted)
            std::system(("umount -l '" + m_Folder.string() + "' >/dev/null 2>&1").c_str());
    }
    bool Mounted() const { return m_Mounted; }

private:
    fs::path m_Folder;
    bool m_Mounted = false;
};

} // namespace

TEST(ConsoleEndToEnd, JobWhosePagesCannotBeWrittenEndsFailedAndTheWrittenPagesStay) {
    qp::test::Machine machine;
    ASSERT_TRUE(Install(machine, kIni));
    const fs::path folder = machine.Host("C:\\QUINTREL");
    const fs::path tiffs = machine.Host("C:\\NRVL\\TIFFOut");
    SmallDisk disk(tiffs);
    // Pages that differ; the small disk holds a few of them.
    std::string job = "%!PS-Adobe-3.0\n%%Title: Full Disk\n%%EndComments\n";
    const int pages = 40;
    for (int p = 0; p < pages; ++p)
        job += "0.5 setgray 72 " + std::to_string(72 + 10 * p) + " 144 144 rectfill showpage\n";
    if (!disk.Mounted()) // the injected failure: the second page's file cannot be created
        fs::create_directories(tiffs / "Full Disk1.TIF" / "taken");

    Console console(folder);
    ASSERT_TRUE(console.Started());
    ASSERT_TRUE(WaitFor([&] { return fs::exists(folder / "RipDesk.lck"); }, 20000));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const fs::path part = folder / "HOT" / "TIFF" / "full.ps.part";
    std::ofstream(part, std::ios::binary) << job;
    fs::rename(part, folder / "HOT" / "TIFF" / "full.ps");

    // The status text of the first ended job of the queue file (1764-byte records: status
    // text at 80, 20 bytes; state at 100, 2 = ended).
    auto ended = [&] {
        const std::string image = Read(folder / "QNQUEUE.DAT");
        for (std::size_t at = 0; at + 1764 <= image.size(); at += 1764) {
            int32_t state = 0;
            std::memcpy(&state, image.data() + at + 100, sizeof state);
            if (state == 2)
                return std::string(image.data() + at + 80, strnlen(image.data() + at + 80, 20));
        }
        return std::string();
    };
    ASSERT_TRUE(WaitFor([&] { return !ended().empty(); }, 120000)) << Read(folder / "stderr.txt");
    EXPECT_EQ(console.Stop(), 0);
    EXPECT_EQ(ended(), "Failed") << (disk.Mounted() ? "full disk" : "injected failure") << Listing(tiffs)
                                 << Read(folder / "RipDesk.LOG");
    const std::string boxes = Read(machine.Root() / "log" / "msgbox.log");
    // A full disk is met creating a page file or writing it, a blocked name creating it.
    EXPECT_TRUE(boxes.find("ioerror") != std::string::npos ||
                (disk.Mounted() && boxes.find("Out Of Disk Space") != std::string::npos))
        << boxes;
    // The first page was written before the failure, and stays.
    EXPECT_TRUE(fs::exists(tiffs / "Full Disk0.TIF")) << Listing(tiffs) << boxes;
}

namespace {

// A host folder outside the machine, removed with everything in it when the test ends.
class OutsideFolder {
public:
    OutsideFolder() {
        char pattern[] = "/tmp/quintrel-outside-XXXXXX";
        if (::mkdtemp(pattern))
            m_Path = pattern;
    }
    ~OutsideFolder() {
        std::error_code ec;
        if (!m_Path.empty())
            fs::remove_all(m_Path, ec);
    }
    const fs::path& Path() const { return m_Path; }

private:
    fs::path m_Path;
};

} // namespace

// A job that reads a host file through a link placed in the machine's folders never gets its
// bytes, whether the link leads to the file, to its folder, or through other links; a file of
// the machine, and a link that stays inside it, read as before. Each read is one page, painted
// only when the job got what it reached for, so the page shows what the job read.
TEST(ConsoleEndToEnd, LinksOutOfTheMachineNeverHandAJobTheHostsFiles) {
    qp::test::Machine machine;
    ASSERT_TRUE(Install(machine, kIni));
    const fs::path folder = machine.Host("C:\\QUINTREL");
    const fs::path links = machine.Host("C:\\LINKS");
    OutsideFolder outside;
    ASSERT_FALSE(outside.Path().empty());
    const std::string secret = "quintrel-host-secret";
    std::ofstream(outside.Path() / "secret.txt", std::ios::binary) << secret << "\n";
    fs::create_directories(links);
    std::ofstream(links / "inside.txt", std::ios::binary) << secret << "\n";
    fs::create_symlink(links / "inside.txt", links / "inlink.txt");
    fs::create_symlink(outside.Path() / "secret.txt", links / "host.txt");
    fs::create_directory_symlink(outside.Path(), folder / "outdir");
    fs::create_symlink(links / "host.txt", links / "chain1.txt");
    fs::create_symlink("chain1.txt", links / "chain2.txt");
    fs::create_symlink("/etc/passwd", links / "passwd.txt");

    struct Case {
        const char* name;
        fs::path path;    // as the job names it: `file` takes host names (here free of "()\\")
        std::string head; // what the file begins with
        bool read;
    };
    const Case cases[] = {
        {"machine file", links / "inside.txt", secret, true},
        {"link inside the machine", links / "inlink.txt", secret, true},
        {"link to a host file", links / "host.txt", secret, false},
        {"link to a host folder", folder / "outdir" / "secret.txt", secret, false},
        {"chain of links", links / "chain2.txt", secret, false},
        {"link to the host's users", links / "passwd.txt", "root:", false},
    };
    std::string job = "%!PS-Adobe-3.0\n%%Title: Reader\n%%EndComments\n"
                      "/got { % path head -> bool: the file could be read and begins with head\n"
                      "  exch { (r) file 64 string readstring pop } stopped\n"
                      "  { clear false } { 1 index length 1 index length le\n"
                      "    { 0 2 index length getinterval eq } { pop pop false } ifelse } ifelse\n"
                      "} def\n";
    for (const Case& c : cases)
        job += "(" + c.path.string() + ") (" + c.head + ")" +
               " got { 0.5 setgray 72 72 144 144 rectfill } if showpage\n";

    Console console(folder);
    ASSERT_TRUE(console.Started());
    ASSERT_TRUE(WaitUntilRunning(folder));
    Drop(folder / "HOT" / "TIFF" / "reader.ps", job);
    const fs::path tiffs = machine.Host("C:\\NRVL\\TIFFOut");
    auto page = [&](std::size_t i) { return tiffs / ("Reader" + std::to_string(i) + ".TIF"); };
    ASSERT_TRUE(WaitFor([&] { return Settled(page(std::size(cases) - 1)); }, 60000))
        << Listing(tiffs) << Read(folder / "stderr.txt");
    EXPECT_EQ(console.Stop(), 0);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto [inside, outside] = SampleInk(page(i));
        EXPECT_NEAR(inside, cases[i].read ? 128 : 0, 8) << cases[i].name;
        EXPECT_EQ(outside, 0) << cases[i].name;
    }
}

namespace {

// A pre-separated job of two pages in five plates: page 1 Cyan (top half), Magenta (left half)
// and the spot colour Rubine of its %%CMYKCustomColor at half ink (bottom right); page 2 Cyan
// (bottom half) and Black (left half).
const char* kPreSeparated = "%!PS-Adobe-3.0\n%%Title: Plates\n%%Pages: 5\n"
                            "%%CMYKCustomColor: 0 1 0 0 (Rubine)\n%%EndComments\n"
                            "%%Page: 1 1\n%%PlateColor: Cyan\n0 setgray 0 396 612 396 rectfill showpage\n"
                            "%%Page: 2 2\n%%PlateColor: Magenta\n0 setgray 0 0 306 792 rectfill showpage\n"
                            "%%Page: 3 3\n%%PlateColor: Rubine\n0.5 setgray 306 0 306 396 rectfill showpage\n"
                            "%%Page: 4 4\n%%PlateColor: Cyan\n0 setgray 0 0 612 396 rectfill showpage\n"
                            "%%Page: 5 5\n%%PlateColor: Black\n0 setgray 0 0 306 792 rectfill showpage\n"
                            "%%EOF\n";
// The colours the composite pages must carry, painted directly in CMYK.
const char* kComposedColours = "%!PS-Adobe-3.0\n%%Title: Composed\n%%Pages: 2\n%%EndComments\n"
                               "%%Page: 1 1\n1 1 0 0 setcmykcolor 0 396 306 396 rectfill\n"
                               "1 0 0 0 setcmykcolor 306 396 306 396 rectfill\n"
                               "0 1 0 0 setcmykcolor 0 0 306 396 rectfill\n"
                               "0 0.5 0 0 setcmykcolor 306 0 306 396 rectfill showpage\n"
                               "%%Page: 2 2\n0 0 0 1 setcmykcolor 0 396 306 396 rectfill\n"
                               "1 0 0 1 setcmykcolor 0 0 306 396 rectfill\n"
                               "1 0 0 0 setcmykcolor 306 0 306 396 rectfill showpage\n%%EOF\n";

// A hot folder added to the shipped settings: 72 dpi CMYK PostScript into `printer`, with the
// device settings file `settings`.
struct ExtraScanDir {
    const char* folder;
    const char* printer;
    const char* settings;
};
std::string IniWithScanDirs(const std::vector<ExtraScanDir>& dirs) {
    constexpr int kShippedScanDirs = 2;
    std::string ini = kIni;
    const std::string count = "NumberOfScanDirs=" + std::to_string(kShippedScanDirs) + "\r\n";
    ini.replace(ini.find(count), count.size(),
                "NumberOfScanDirs=" + std::to_string(kShippedScanDirs + dirs.size()) + "\r\n");
    std::string added;
    int n = kShippedScanDirs;
    for (const ExtraScanDir& d : dirs) {
        const std::string dir = "ScanDir" + std::to_string(++n), key = "Scan" + std::to_string(n);
        added += dir + "=C:\\QUINTREL\\HOT\\" + d.folder + "\\\r\n" + dir + "Time=1\r\n" + dir +
                 "Look=1\r\n" + key + "Resolution=72.000000x72.000000\r\n" + key + "Printer=" + d.printer +
                 "\r\n" + key + "Port=FILE:\r\n" + key + "UseDefaults=0\r\n" + key + "Media=SRGB-WEB\r\n" +
                 key + "Matching=Max Gamut\r\n" + key + "Calibration=*\r\n" + key + "Screening=0\r\n" + key +
                 "ScreenQuality=0\r\n" + key + "ColorMode=1\r\n" + key + "Mirrored=0\r\n" + key +
                 "UsePM=0\r\n" + key + "Extensions=1\r\n" + key + "Extention1=PS\r\n" + key +
                 "DeviceSpecific=" + d.settings + "\r\n";
    }
    ini.insert(ini.find("[PMScanners]"), added);
    return ini;
}

// C, M, Y and K of a top-down CMYK TIFF at a pixel.
std::array<int, 4> InkAt(const fs::path& file, uint32_t x, uint32_t y) {
    std::array<int, 4> ink{-1, -1, -1, -1};
    TIFF* tif = TIFFOpen(file.c_str(), "r");
    if (!tif)
        return ink;
    std::vector<uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(tif)));
    bool read = true;
    for (uint32_t line = 0; line <= y && read; ++line)
        read = TIFFReadScanline(tif, row.data(), line) >= 0;
    if (read && row.size() >= (x + 1) * 4)
        for (std::size_t k = 0; k < 4; ++k)
            ink[k] = row[x * 4 + k];
    TIFFClose(tif);
    return ink;
}

} // namespace

// Make Composite in a hot folder: the console runs the job through the band-mode pass, queues
// the composite job at the head of its queue, runs it, and the composite pages come out as CMYK
// TIFF files with the colours the same CMYK painted directly has.
TEST(ConsoleEndToEnd, APreSeparatedJobComesOutComposedInCmyk) {
    qp::test::Machine machine;
    ASSERT_TRUE(Install(machine, IniWithScanDirs({{"PLATES", "TIFF File", "SETALP2"}})));
    const fs::path folder = machine.Host("C:\\QUINTREL");
    fs::create_directories(folder / "HOT" / "PLATES");
    // The TIFF hot folder's device settings with Make Composite on, under the name the console
    // gives the third folder's settings.
    std::string specific = Read(folder / "Rastoon" / "FFIT0.dat");
    ASSERT_EQ(specific.size(), sizeof(TiffDeviceSettings));
    TiffDeviceSettings plates{};
    std::memcpy(&plates, specific.data(), sizeof plates);
    plates.makeComposite = 1;
    std::ofstream(folder / "Rastoon" / "SETALP2.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(&plates), sizeof plates);

    Console console(folder);
    ASSERT_TRUE(console.Started());
    ASSERT_TRUE(WaitUntilRunning(folder));
    Drop(folder / "HOT" / "PLATES" / "plates.ps", kPreSeparated);
    const fs::path tiffs = machine.Host("C:\\NRVL\\TIFFOut");
    const fs::path first = tiffs / "Plates0.TIF", second = tiffs / "Plates1.TIF";
    const bool composed = WaitFor([&] { return fs::exists(second) && Settled(second); }, 120000);
    EXPECT_TRUE(composed) << Read(folder / "stderr.txt");
    Drop(folder / "HOT" / "TIFF" / "composed.ps", kComposedColours);
    const fs::path reference = tiffs / "Composed1.TIF";
    const bool painted = WaitFor([&] { return fs::exists(reference) && Settled(reference); }, 90000);
    EXPECT_TRUE(painted) << Read(folder / "stderr.txt");
    EXPECT_EQ(console.Stop(), 0);
    ASSERT_TRUE(composed && painted);
    EXPECT_FALSE(fs::exists(tiffs / "Plates2.TIF")) << "one composite page per page of plates";
    for (const int page : {0, 1}) {
        const fs::path file = tiffs / ("Plates" + std::to_string(page) + ".TIF");
        const fs::path expected = tiffs / ("Composed" + std::to_string(page) + ".TIF");
        for (const auto& [x, y] : {std::pair{100u, 100u}, {500u, 100u}, {100u, 600u}, {500u, 600u}}) {
            const auto ink = InkAt(file, x, y), want = InkAt(expected, x, y);
            for (std::size_t k = 0; k < 4; ++k)
                EXPECT_NEAR(ink[k], want[k], 3) << file.filename() << " " << x << "," << y << " ink " << k;
        }
    }
    // The composite job read and deleted its image files; the console removed the printed job.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder / "COMPOSITEPS", ec))
        EXPECT_NE(e.path().extension(), ".img") << e.path();
}

namespace {

// A CMYK job of two Letter pages, each in four columns of one process ink: Cyan, Magenta,
// Yellow, Black from the left on page 1, the other way round on page 2.
const char* kFourInks = "%!PS-Adobe-3.0\n%%Title: Inks\n%%Pages: 2\n%%EndComments\n"
                        "%%Page: 1 1\n1 0 0 0 setcmykcolor 0 0 153 792 rectfill\n"
                        "0 1 0 0 setcmykcolor 153 0 153 792 rectfill\n"
                        "0 0 1 0 setcmykcolor 306 0 153 792 rectfill\n"
                        "0 0 0 1 setcmykcolor 459 0 153 792 rectfill showpage\n"
                        "%%Page: 2 2\n0 0 0 1 setcmykcolor 0 0 153 792 rectfill\n"
                        "0 0 1 0 setcmykcolor 153 0 153 792 rectfill\n"
                        "0 1 0 0 setcmykcolor 306 0 153 792 rectfill\n"
                        "1 0 0 0 setcmykcolor 459 0 153 792 rectfill showpage\n%%EOF\n";

// The shipped PDF settings with Make Separations on, under `name` in the device folder.
void WriteSeparationsSettings(const fs::path& folder, const std::string& name, int allPlatesInBlack) {
    DeviceSpecificSettings specific{};
    const std::string shipped = Read(folder / "VELLIX" / "FDP1.dat");
    ASSERT_EQ(shipped.size(), sizeof specific.raw);
    std::memcpy(specific.raw, shipped.data(), sizeof specific.raw);
    specific.pdf.makeSeparations = 1;
    specific.pdf.allPlatesInBlack = allPlatesInBlack;
    std::ofstream(folder / "VELLIX" / (name + ".dat"), std::ios::binary)
        .write(reinterpret_cast<const char*>(specific.raw), sizeof specific.raw);
}

} // namespace

// Make Separations on the PDF device: the console runs a CMYK job through the planar pass,
// queues the plates' composite job at the head of its queue and runs it, and the PDF holds one
// page per plate and job page: the plate's own column in its own ink (or in black with "all
// plates in black"), nothing elsewhere, and page 2's plates from page 2's columns.
TEST(ConsoleEndToEnd, MakeSeparationsOnThePdfDeviceGivesOnePagePerPlate) {
    qp::test::Machine machine;
    ASSERT_TRUE(
        Install(machine, IniWithScanDirs({{"SEPS", "PDF File", "SPES2"}, {"BLACK", "PDF File", "KCALB3"}})));
    const fs::path folder = machine.Host("C:\\QUINTREL");
    WriteSeparationsSettings(folder, "SPES2", 0);
    WriteSeparationsSettings(folder, "KCALB3", 1);
    fs::create_directories(folder / "HOT" / "SEPS");
    fs::create_directories(folder / "HOT" / "BLACK");

    Console console(folder);
    ASSERT_TRUE(console.Started());
    ASSERT_TRUE(WaitUntilRunning(folder));
    const fs::path pdfs = machine.Host("C:\\NRVL\\PDFOut");
    std::string inBlack = kFourInks;
    inBlack.replace(inBlack.find("Title: Inks"), 11, "Title: Black");
    const std::pair<const char*, std::string> jobs[] = {{"SEPS", kFourInks}, {"BLACK", inBlack}};
    const char* const names[] = {"Inks", "Black"};
    for (std::size_t j = 0; j < 2; ++j) {
        Drop(folder / "HOT" / jobs[j].first / "job.ps", jobs[j].second);
        const fs::path pdf = pdfs / (std::string(names[j]) + ".PDF");
        EXPECT_TRUE(WaitFor([&] { return fs::exists(pdf) && Settled(pdf); }, 120000))
            << names[j] << Read(folder / "stderr.txt");
    }
    EXPECT_EQ(console.Stop(), 0);

    // Page p of the job has ink k (C, M, Y, K) in column kColumn[p][k].
    constexpr int kColumn[2][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}};
    constexpr uint32_t kColumnWidth = 153, kBlack = 3;
    for (std::size_t j = 0; j < 2; ++j) {
        const bool allInBlack = j == 1;
        const fs::path pdf = pdfs / (std::string(names[j]) + ".PDF");
        ASSERT_TRUE(fs::exists(pdf)) << Read(folder / "stderr.txt");
        const std::string info = RunCommand("pdfinfo '" + pdf.string() + "' 2>&1");
        EXPECT_NE(info.find("Pages:           8"), std::string::npos) << info;
        const std::string pages = (machine.Root() / (std::string(names[j]) + "%d.tif")).string();
        RunCommand("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=tiff32nc -r72 -sOutputFile='" + pages + "' '" +
                   pdf.string() + "' 2>&1");
        for (int jobPage = 0; jobPage < 2; ++jobPage) {
            std::vector<int> platesSeen;
            for (int plate = 0; plate < 4; ++plate) {
                const fs::path file = machine.Root() / (std::string(names[j]) +
                                                        std::to_string(jobPage * 4 + plate + 1) + ".tif");
                ASSERT_TRUE(fs::exists(file)) << file;
                // The one ink this plate page shows in its own colour, found where it has ink.
                int plateInk = -1;
                for (int column = 0; column < 4; ++column) {
                    const auto ink = InkAt(file, column * kColumnWidth + kColumnWidth / 2, 400);
                    const bool inked = std::any_of(ink.begin(), ink.end(), [](int v) { return v > 0; });
                    if (!inked)
                        continue;
                    EXPECT_EQ(plateInk, -1) << file.filename() << ": more than one column inked";
                    const int k = static_cast<int>(
                        std::find(std::begin(kColumn[jobPage]), std::end(kColumn[jobPage]), column) -
                        std::begin(kColumn[jobPage]));
                    plateInk = k;
                    for (int c = 0; c < 4; ++c) {
                        const bool shown = allInBlack ? c == static_cast<int>(kBlack) : c == k;
                        EXPECT_EQ(ink[static_cast<std::size_t>(c)], shown ? 255 : 0)
                            << file.filename() << " column " << column << " ink " << c;
                    }
                }
                EXPECT_NE(plateInk, -1) << file.filename() << ": no plate shown";
                platesSeen.push_back(plateInk);
            }
            std::sort(platesSeen.begin(), platesSeen.end());
            EXPECT_EQ(platesSeen, (std::vector<int>{0, 1, 2, 3})) << names[j] << " page " << jobPage + 1;
        }
    }
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder / "COMPOSITEPS", ec))
        EXPECT_NE(e.path().extension(), ".img") << e.path();
}
