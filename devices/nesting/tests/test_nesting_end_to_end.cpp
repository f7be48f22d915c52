// Nesting through the built programs: a six-page job dropped into a hot folder of RipDesk, whose
// TIFF device has nesting on, goes through the interpreter library and Tessaray and comes out
// as fewer TIFF pages than job pages, each page's mark where its nesting matrix puts it. The
// job's own comments give the page size, the roll medium and the reduction; a PDF job carries
// the same comments.
#include "device_api.h"
#include "qp/test/guards.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace {

constexpr int kPages = 6;
constexpr int kMark = 40; // side of each page's square, points
// Letter pages on AnsiC at 100 %: two by two, from the top.
constexpr int kMediaWidth = 1224, kMediaHeight = 1584;
constexpr int kCells = 4;
constexpr int kCellX[kCells] = {0, 612, 0, 612};
constexpr int kCellY[kCells] = {792, 792, 0, 0};

// Page i's square, lower left corner in page points: a different place on every page.
int MarkX(int page) {
    return 60 + 80 * page;
}
int MarkY(int page) {
    return 100 + 90 * page;
}

const char* kNestingComments = "%%BeginFeature: *PageSize Letter\n%%EndFeature\n"
                               "%%BeginFeature: *TWNestingMedia AnsiC\n%%EndFeature\n"
                               "%%BeginFeature: *TWNestingPercent 100\n%%EndFeature\n";

// Each page wrapped in save and restore when asked, as most applications write their pages.
std::string PostScriptJob(bool savedPages) {
    std::string ps =
        std::string("%!PS-Adobe-3.0\n%%Title: Nest Six\n%%Pages: 6\n%%EndComments\n%%BeginSetup\n") +
        kNestingComments + "%%EndSetup\n";
    for (int i = 0; i < kPages; ++i)
        ps += "%%Page: " + std::to_string(i + 1) + " " + std::to_string(i + 1) + "\n" +
              (savedPages ? "/pagesave save def\n" : "") + "0 setgray " + std::to_string(MarkX(i)) + " " +
              std::to_string(MarkY(i)) + " " + std::to_string(kMark) + " " + std::to_string(kMark) +
              " rectfill showpage\n" + (savedPages ? "pagesave restore\n" : "");
    return ps + "%%EOF\n";
}

// Six Letter pages with the same comments after the header line, offsets exact.
std::string PdfJob() {
    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < kPages; ++i)
        kids += std::to_string(3 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>");
    for (int i = 0; i < kPages; ++i) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                          std::to_string(4 + 2 * i) + " 0 R >>");
        const std::string content = "0 g " + std::to_string(MarkX(i)) + " " + std::to_string(MarkY(i)) + " " +
                                    std::to_string(kMark) + " " + std::to_string(kMark) + " re f\n";
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                          "endstream");
    }
    std::string pdf = std::string("%PDF-1.4\n") + kNestingComments;
    std::vector<std::size_t> offsets;
    for (std::size_t n = 0; n < objects.size(); ++n) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(n + 1) + " 0 obj\n" + objects[n] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    return pdf + "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
}

// The hot folder's settings: 72 dpi CMYK TIFF; the folder's name gives its device settings
// the name "FFIT0".
const char* kIni =
    "[Printer]\r\nDefaultDLL=Rastoon.DLL\r\nDefaultPrinter=TIFF File\r\n"
    "[ScanDirectories]\r\nNumberOfScanDirs=1\r\n"
    "ScanDir1=C:\\QUINTREL\\HOT\\TIFF\\\r\nScanDir1Time=1\r\nScanDir1Look=1\r\n"
    "Scan1Resolution=72.000000x72.000000\r\nScan1Printer=TIFF File\r\nScan1Port=FILE:\r\n"
    "Scan1UseDefaults=0\r\nScan1Media=SRGB-WEB\r\nScan1Matching=Max Gamut\r\nScan1Calibration=*\r\n"
    "Scan1Screening=0\r\nScan1ScreenQuality=0\r\nScan1ColorMode=1\r\nScan1Mirrored=0\r\n"
    "Scan1UsePM=0\r\nScan1Extensions=2\r\nScan1Extention1=PS\r\nScan1Extention2=PDF\r\n"
    "Scan1DeviceSpecific=FFIT0\r\n"
    "[PMScanners]\r\nNumberPMScanners=0\r\n"
    "[QueueSettings]\r\nNextJobNumber=1\r\nHoldTicks=3600\r\nMaxJobsInQueue=100\r\n"
    "[LogSettings]\r\nLogFileName=C:\\QUINTREL\\RipDesk.LOG\r\n";

// The shipped TIFF settings with nesting on, the sizes left to the job's comments.
std::string NestingSettings(const qp::test::Machine& machine) {
    std::string bytes = machine.Read("C:\\QUINTREL\\Rastoon\\FFIT0.dat");
    bytes.resize(sizeof(TiffDeviceSettings));
    TiffDeviceSettings s{};
    std::memcpy(&s, bytes.data(), sizeof s);
    s.nestingOn = 1;
    s.nestingOverride = 0;
    s.existsPolicy = 2;
    std::strcpy(s.outputFolder, "\\NRVL\\NESTED");
    std::memcpy(bytes.data(), &s, sizeof s);
    return bytes;
}

template <typename Fn> bool WaitFor(Fn done, int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// RipDesk started from its folder, killed when the test ends.
class RunningConsole {
public:
    explicit RunningConsole(const fs::path& folder) {
        const std::string program = (folder / "RIPDESK.EXE").string();
        std::string name = program, argument = "QNCHDIR:" + folder.string();
        char* argv[] = {name.data(), argument.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, (folder / "stderr.txt").c_str(), O_WRONLY | O_CREAT,
                                         0644);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        if (posix_spawn(&m_Pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
            m_Pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~RunningConsole() {
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, nullptr, 0);
        }
    }
    bool Started() const { return m_Pid > 0; }

private:
    qp::test::ScopedEnv m_Monitor{"QUINTREL_RIPDESK_MONITOR_MS", "20"};
    qp::test::ScopedEnv m_Interpreter{"QUINTREL_RIPDESK_INTERPRETER_MS", "5"};
    pid_t m_Pid = -1;
};

// A TIFF page's pixels: ink of the K plate at medium point (x, y) from the lower left.
class TiffPage {
public:
    explicit TiffPage(const fs::path& file) {
        TIFF* tif = TIFFOpen(file.c_str(), "r");
        if (!tif)
            return;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &m_Width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &m_Height);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &m_Samples);
        m_Rows.assign(m_Height, std::vector<uint8_t>(static_cast<std::size_t>(TIFFScanlineSize(tif))));
        for (uint32_t y = 0; y < m_Height; ++y)
            TIFFReadScanline(tif, m_Rows[y].data(), y);
        TIFFClose(tif);
    }
    uint32_t Width() const { return m_Width; }
    uint32_t Height() const { return m_Height; }
    uint16_t Samples() const { return m_Samples; }
    bool Inked(int x, int y) const {
        const uint32_t row = m_Height - 1 - static_cast<uint32_t>(y);
        return m_Rows[row][static_cast<std::size_t>(x) * m_Samples + 3] > 128;
    }

private:
    uint32_t m_Width = 0, m_Height = 0;
    uint16_t m_Samples = 0;
    std::vector<std::vector<uint8_t>> m_Rows;
};

bool Settled(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size == 0)
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return fs::file_size(path, ec) == size;
}

enum class Job { PostScript, SavedPages, Pdf };

// Drops the six-page job of that kind and checks the two media it gives.
void ExpectSixPagesOnTwoMedia(Job kind) {
    qp::test::Machine machine;
    ASSERT_TRUE(qp::test::InstallDeliverables(
        machine, {"RipDesk", "Rastoon.so", "jawsnt.so", "JawsWorker", "Tessaray.so"}));
    ASSERT_TRUE(qp::test::InstallEntries(machine, {{"C:\\QUINTREL\\LIB\\", "@data/LIB"},
                                                   {"C:\\QUINTREL\\Rastoon\\", "@data/devices/Rastoon"}}));
    machine.Write("C:\\QUINTREL\\RipDesk.INI", kIni);
    machine.Write("C:\\QUINTREL\\Rastoon\\FFIT0.dat", NestingSettings(machine));
    const fs::path folder = machine.Host("C:\\QUINTREL");
    fs::create_directories(folder / "HOT" / "TIFF");
    RunningConsole console(folder);
    ASSERT_TRUE(console.Started());
    ASSERT_TRUE(WaitFor([&] { return fs::exists(folder / "RipDesk.lck"); }, 20000));
    std::this_thread::sleep_for(std::chrono::seconds(3)); // the console lists its devices first

    const std::string job = kind == Job::Pdf ? PdfJob() : PostScriptJob(kind == Job::SavedPages);
    const fs::path drop = folder / "HOT" / "TIFF" / (kind == Job::Pdf ? "Nest Six.pdf" : "Nest Six.ps");
    std::ofstream(drop.string() + ".part", std::ios::binary) << job;
    fs::rename(drop.string() + ".part", drop);

    const fs::path out = machine.Host("C:\\NRVL\\NESTED");
    auto pages = [&] {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(out, ec))
            files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    };
    // Two media; a third page would be a fault, so the test waits for the job to leave the hot folder.
    ASSERT_TRUE(WaitFor([&] { return pages().size() >= 2 && !fs::exists(drop); }, 120000))
        << qp::test::ReadHostFile(folder / "stderr.txt");
    for (const fs::path& file : pages())
        ASSERT_TRUE(WaitFor([&] { return Settled(file); }, 20000)) << file;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto files = pages();
    ASSERT_EQ(files.size(), 2u) << "fewer TIFF pages than job pages";
    for (std::size_t medium = 0; medium < files.size(); ++medium) {
        SCOPED_TRACE(files[medium].string());
        const TiffPage tiff(files[medium]);
        ASSERT_EQ(tiff.Width(), static_cast<uint32_t>(kMediaWidth));
        ASSERT_EQ(tiff.Height(), static_cast<uint32_t>(kMediaHeight));
        ASSERT_EQ(tiff.Samples(), 4);
        for (int cell = 0; cell < kCells; ++cell) {
            const int page = static_cast<int>(medium) * kCells + cell;
            // Every page's square is looked for in this cell: only this cell's page is there.
            for (int other = 0; other < kPages; ++other) {
                const int x = kCellX[cell] + MarkX(other) + kMark / 2;
                const int y = kCellY[cell] + MarkY(other) + kMark / 2;
                EXPECT_EQ(tiff.Inked(x, y), other == page)
                    << "cell " << cell << ", mark of page " << other + 1;
            }
        }
    }
}

} // namespace

TEST(NestingEndToEnd, APostScriptJobsSixPagesComeOutOnTwoMediaWhereTheirMatricesPutThem) {
    ExpectSixPagesOnTwoMedia(Job::PostScript);
}

TEST(NestingEndToEnd, PagesWrappedInSaveAndRestoreComeOutOnTwoMediaWhereTheirMatricesPutThem) {
    ExpectSixPagesOnTwoMedia(Job::SavedPages);
}

TEST(NestingEndToEnd, APdfJobsSixPagesComeOutOnTwoMediaWhereTheirMatricesPutThem) {
    ExpectSixPagesOnTwoMedia(Job::Pdf);
}
