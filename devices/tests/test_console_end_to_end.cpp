// The whole road through the built programs: jobs dropped into the console's hot folders come
// out of RipDesk, the interpreter library and the file devices as TIFF and PDF files named
// after the jobs, as the installation lays them out.
#include "qp/test/machine.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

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

template <typename Fn>
bool WaitFor(Fn done, int milliseconds) {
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

}  // namespace

TEST(ConsoleEndToEnd, HotFolderJobsBecomeTiffAndPdfFiles) {
    qp::test::Machine machine;
    ASSERT_TRUE(qp::test::InstallDeliverables(machine, {"RipDesk", "Rastoon.so", "Vellix.so", "jawsnt.so", "JawsWorker"}));
    ASSERT_TRUE(qp::test::InstallEntries(machine, {{"C:\\QUINTREL\\LIB\\", "@data/LIB"},
                                                   {"C:\\QUINTREL\\Rastoon\\", "@data/devices/Rastoon"},
                                                   {"C:\\QUINTREL\\VELLIX\\", "@data/devices/VELLIX"}}));
    machine.Write("C:\\QUINTREL\\RipDesk.INI", kIni);
    const fs::path folder = machine.Host("C:\\QUINTREL");
    fs::create_directories(folder / "HOT" / "TIFF");
    fs::create_directories(folder / "HOT" / "PDF");

    Console console(folder);
    ASSERT_TRUE(console.Started());
    // Jobs that arrive before the console has listed its devices fail to find theirs: wait for
    // the console to hold its folder and to have started.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(folder / "RipDesk.lck"); }, 20000));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // Written under another name and renamed, as a user's copy lands.
    auto drop = [&](const fs::path& to, const std::string& text) {
        const fs::path part = to.parent_path() / (to.filename().string() + ".part");
        std::ofstream(part, std::ios::binary) << text;
        fs::rename(part, to);
    };
    drop(folder / "HOT" / "TIFF" / "first.ps", qp::test::SamplePostScript("Letter Box"));
    drop(folder / "HOT" / "TIFF" / "second.pdf", qp::test::SamplePdf("Pdf Box"));
    drop(folder / "HOT" / "PDF" / "third.ps", qp::test::SamplePostScript("Distilled"));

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
    const bool done = WaitFor(
        [&] { return fs::exists(psTiff) && fs::exists(pdfFile) && tiffFiles().size() == 2; }, 90000);
    EXPECT_TRUE(done) << Read(folder / "stderr.txt");
    ASSERT_TRUE(fs::exists(psTiff));
    ASSERT_TRUE(fs::exists(pdfFile));
    const auto files = tiffFiles();
    ASSERT_EQ(files.size(), 2u);
    for (const auto& file : files) {
        EXPECT_EQ(file.extension(), ".TIF");
        EXPECT_EQ(file.stem().string().back(), '0') << file;  // page 0 of a one-page job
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
        EXPECT_EQ(samples, 4) << file;  // colour mode 1: CMYK, 32 bits
        EXPECT_EQ(compression, COMPRESSION_LZW) << file;
        EXPECT_EQ(width, 612u) << file;  // Letter at 72 dpi
        EXPECT_EQ(height, 792u) << file;
        EXPECT_EQ(TIFFNumberOfDirectories(tif), 1);
        // Both samples paint a 50% gray square from (72, 72) to (216, 216) points: half ink
        // in K inside it, none outside.
        std::vector<uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(tif)));
        int inside = -1, outside = -1;
        for (uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(tif, row.data(), y) < 0)
                break;
            if (y == 792 - 144)
                inside = row[144 * 4 + 3];
            if (y == 792 - 400)
                outside = row[400 * 4 + 3];
        }
        EXPECT_NEAR(inside, 128, 8) << file;
        EXPECT_EQ(outside, 0) << file;
        TIFFClose(tif);
    }
    EXPECT_FALSE(fs::exists(tiffs / "Letter Box1.TIF"));  // one page, one file
    const std::string info = RunCommand("pdfinfo '" + pdfFile.string() + "' 2>&1");
    EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
}
