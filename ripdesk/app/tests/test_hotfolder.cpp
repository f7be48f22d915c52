// Hot folders of a running console: the console's start-up with the front installed, files
// dropped into its hot folders, and the jobs that come out at the device. The interpreter and
// device are real libraries loaded by file name from the working folder: the test libraries
// of the console's fixtures, and where they are built the TIFF and PDF devices over the
// Ghostscript interpreter.
#include "ConsoleFolder.h"
#include "DroppedNames.h"
#include "composition.h"
#include "filescanners.h"
#include "ripdeskapp.h"

#include "qp/runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

using namespace ripdesk;
using namespace std::chrono_literals;

namespace {

const char* kJob = "%!PS-Adobe-3.0\n%%Title: Hot folder brochure\n%%For: tester\n%%Pages: 1\n"
                   "%%EndComments\n%%FAKE text hello from the hot folder\n%%EndSetup\n"
                   "%%FAKE pages 1 10 4\n%%EOF\n";

std::string HotFolderIni(const std::string& folder, const std::string& device, int stableScans) {
    char ini[2048];
    std::snprintf(ini, sizeof ini,
                  "[Printer]\r\nDefaultDLL=TestDev.so\r\nDefaultPrinter=Test Device\r\n"
                  "[ScanDirectories]\r\nNumberOfScanDirs=1\r\nScanDir1=%s\r\nScanDir1Time=1\r\n"
                  "ScanDir1Look=%d\r\nScan1Printer=%s\r\nScan1Calibration=*\r\nScan1Extensions=2\r\n"
                  "Scan1Extention1=PS\r\nScan1Extention2=PDF\r\n"
                  "[PMScanners]\r\nNumberPMScanners=0\r\n"
                  "[QueueSettings]\r\nNextJobNumber=0\r\nHoldTicks=3600\r\nMaxJobsInQueue=100\r\n"
                  "[HandInsert]\r\nPrinter=Test Device\r\nCalibration=*\r\n",
                  folder.c_str(), stableScans, device.c_str());
    return ini;
}

// Drops a file as a well-behaved writer does: written beside, renamed in whole.
void Drop(const fs::path& folder, const std::string& name, const std::string& content) {
    WriteText(folder / ("." + name + ".part"), content);
    fs::rename(folder / ("." + name + ".part"), folder / name);
}

class RunningConsole : public ::testing::Test {
protected:
    void SetUp() override {
        SetScanTimeUnit(20ms); // one scan "second" is 20 ms
        hot = folder.Dir() / "HOT";
        fs::create_directories(hot);
    }
    void TearDown() override {
        StopFolderScanners();
        SetScanTimeUnit(1000ms);
        ModuleHooks() = {}; // the console's wiring that StartConsole installed
        SetHotFolderHost({});
    }
    void StartConsole(int stableScans = 2) {
        InstallConsoleFront();
        folder.Start(HotFolderIni(hot.string() + "\\", "Test Device", stableScans));
        folder.StartEngine();
        ModuleHooks().startFolderScanners();
    }
    std::vector<QueueEntry> Entries() {
        std::lock_guard lock(folder.Queue().Lock());
        std::vector<QueueEntry> out;
        for (const QueueEntryPtr& e : folder.Queue().Entries())
            out.push_back(*e);
        return out;
    }

    ConsoleFolder folder;
    fs::path hot;
};

} // namespace

TEST_F(RunningConsole, DroppedFileBecomesAHotFolderJobAndPrints) {
    StartConsole();
    ASSERT_EQ(FolderScanners().size(), 1u);
    Drop(hot, "brochure.ps", kJob);
    ASSERT_TRUE(WaitFor([&] { return Entries().size() == 1; }));
    ASSERT_TRUE(folder.AllPrinted());
    const QueueEntry job = Entries().at(0);
    EXPECT_EQ(job.source, kSourceHotFolder);
    EXPECT_STREQ(job.title, "Hot folder brochure");
    EXPECT_STREQ(job.settings.deviceName, "Test Device");
    EXPECT_EQ(fs::path(hostsys::MapPath(job.spoolPath)).filename(), "QNDOC1.P_");
    EXPECT_FALSE(fs::exists(hot / "brochure.ps"));
    EXPECT_NE(folder.JawsInput().find("hello from the hot folder"), std::string::npos);
}

TEST_F(RunningConsole, EveryNameAUserCanDropIsTaken) {
    const auto& names = kDroppedNames;
    StartConsole(1);
    for (const std::string& name : names)
        Drop(hot, name, kJob);
    ASSERT_TRUE(WaitFor([&] { return Entries().size() == std::size(names); })) << folder.Messages().Text();
    ASSERT_TRUE(folder.AllPrinted());
    for (const std::string& name : names)
        EXPECT_FALSE(fs::exists(hot / name)) << name;
    for (const QueueEntry& job : Entries())
        EXPECT_TRUE(fs::exists(hostsys::MapPath(job.spoolPath))) << job.spoolPath;
    EXPECT_EQ(folder.Messages().Text().find("Can't take"), std::string::npos) << folder.Messages().Text();
}

TEST_F(RunningConsole, AFileThatCannotBeTakenIsSaidOnce) {
    // A link is never opened through (it could lead anywhere); it stays and is said once.
    WriteText(folder / "elsewhere.txt", kJob);
    fs::create_symlink(folder / "elsewhere.txt", hot / "link.ps");
    StartConsole(1);
    Drop(hot, "after.ps", kJob);
    ASSERT_TRUE(WaitFor([&] { return Entries().size() == 1; }));
    std::this_thread::sleep_for(200ms); // ten more scans
    const std::string text = folder.Messages().Text();
    const std::string said = "Can't take " + hot.string() + "\\link.ps";
    EXPECT_NE(text.find(said), std::string::npos) << text;
    EXPECT_EQ(text.find(said), text.rfind(said)) << text;
    EXPECT_TRUE(fs::is_symlink(hot / "link.ps"));
}

TEST_F(RunningConsole, JobNumbersSkipJobFilesStillOnDisk) {
    // The settings' counter starts at 0 and the folder still holds job files 1 and 2 of an
    // earlier life of the console (for instance after the settings file was reset).
    WriteText(hot / "QNDOC1.P_", "old job one");
    WriteText(hot / "QNDOC2.P_", "old job two");
    StartConsole(1);
    Drop(hot, "new.ps", kJob);
    ASSERT_TRUE(WaitFor([&] { return Entries().size() == 1; }));
    ASSERT_TRUE(folder.AllPrinted());
    EXPECT_EQ(qp::test::ReadHostFile(hot / "QNDOC1.P_"), "old job one");
    EXPECT_EQ(qp::test::ReadHostFile(hot / "QNDOC2.P_"), "old job two");
    EXPECT_EQ(fs::path(hostsys::MapPath(Entries().at(0).spoolPath)).filename(), "QNDOC3.P_");
}

TEST_F(RunningConsole, ClosingStopsTheScannersAndKeepsTheQueue) {
    StartConsole();
    Drop(hot, "a.ps", kJob);
    ASSERT_TRUE(WaitFor([&] { return Entries().size() == 1; }));
    ModuleHooks().stopFolderScanners();
    Drop(hot, "late.ps", kJob);
    std::this_thread::sleep_for(200ms); // ten scan intervals: a running scanner would take it
    EXPECT_TRUE(fs::exists(hot / "late.ps"));
    EXPECT_EQ(Entries().size(), 1u);
}

namespace {

// Runs a program and waits for it; its exit status, or -1.
int RunAndWait(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Installs the lines of the named manifests of the source tree as Qmachine does: built pieces
// linked under their Windows names, shipped data copied.
void InstallManifests(const fs::path& root, const fs::path& bin, const fs::path& src,
                      std::initializer_list<const char*> manifests) {
    for (const char* name : manifests) {
        std::istringstream lines(
            qp::test::ReadHostFile(src / "data" / "manifest.d" / (std::string(name) + ".manifest")));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string windows, target;
            if (!(fields >> windows >> target) || windows[0] == '#' || windows.size() < 3 ||
                windows[1] != ':')
                continue;
            std::string rest = windows.substr(3);
            std::replace(rest.begin(), rest.end(), '\\', '/');
            while (!rest.empty() && rest.back() == '/')
                rest.pop_back();
            const fs::path dest = root / "drives" / qp::ToLower(windows.substr(0, 1)) / rest;
            fs::create_directories(dest.parent_path());
            if (target[0] == '@')
                fs::copy(src / target.substr(1), dest, fs::copy_options::recursive);
            else
                fs::create_symlink(bin / target, dest);
        }
    }
}

std::vector<fs::path> Outputs(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        out.push_back(e.path());
    return out;
}

} // namespace

// The built console, started by file name on a seeded machine with the real file devices and
// the Ghostscript interpreter library in its folder, as a user runs it: files dropped into
// its two hot folders come out as TIFF and PDF files, and the console closes cleanly.
TEST(BuiltConsole, HotFolderJobsComeOutOfTheRealDevices) {
    const char* binEnv = std::getenv("QUINTREL_BIN_DIR");
    const char* srcEnv = std::getenv("QUINTREL_SOURCE_DIR");
    ASSERT_TRUE(binEnv);
    // The source tree: as given, else the one this test was compiled from.
    const fs::path bin = binEnv, src = srcEnv ? fs::path(srcEnv)
                                              : fs::path(__FILE__).parent_path().parent_path().parent_path();
    for (const char* piece : {"RipDesk", "Qmachine", "jawsnt.so", "Rastoon.so", "Vellix.so"})
        if (!fs::exists(bin / piece))
            GTEST_SKIP() << piece << " is not built";

    char pattern[] = "/tmp/ripdesk-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    ASSERT_EQ(RunAndWait({(bin / "Qmachine").string(), "--root", root.string(), "init", "--preset", "winxp"}),
              0);
    const fs::path console = root / "drives" / "c" / "QUINTREL";
    InstallManifests(root, bin, src, {"interp", "devices", "ripdesk"});
    // The shipped settings, scanning every second and taking a file after two quiet scans.
    std::string ini = qp::test::ReadHostFile(src / "data" / "ripdesk" / "RipDesk.INI");
    for (const char* key : {"ScanDir1Time=3", "ScanDir2Time=3", "ScanDir1Look=3", "ScanDir2Look=3"}) {
        const std::size_t at = ini.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        ini[at + std::strlen(key) - 1] = std::string(key).find("Time") != std::string::npos ? '1' : '2';
    }
    fs::remove(console / "RipDesk.INI");
    WriteText(console / "RipDesk.INI", ini);
    const fs::path tiffHot = console / "HOT" / "TIFF", pdfHot = console / "HOT" / "PDF";
    fs::create_directories(tiffHot);
    fs::create_directories(pdfHot);

    ScopedEnv machine("QUINTREL_ROOT", root.string());
    ScopedEnv ui("QUINTREL_UI", "headless"); // no window, whatever display the test has
    const fs::path previous = fs::current_path();
    fs::current_path(console);
    const std::string program = (bin / "RipDesk").string();
    char arg0[] = "RipDesk", arg1[] = "QNCHDIR:C:\\QUINTREL";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    fs::current_path(previous);
    ASSERT_EQ(spawned, 0);

    const std::string ps = "%!PS-Adobe-3.0\n%%Title: square\n%%Pages: 1\n%%EndComments\n%%Page: 1 1\n"
                           "72 72 moveto 144 72 lineto 144 144 lineto closepath fill showpage\n%%EOF\n";
    Drop(tiffHot, "square.ps", ps);
    Drop(pdfHot, "square.ps", ps);
    const fs::path tiffOut = root / "drives" / "c" / "NRVL" / "TIFFOut",
                   pdfOut = root / "drives" / "c" / "NRVL" / "PDFOut";
    const bool produced =
        WaitFor([&] { return !Outputs(tiffOut).empty() && !Outputs(pdfOut).empty(); }, 60000);
    std::this_thread::sleep_for(500ms); // the last file is closed
    ::kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(produced);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (const fs::path& out : Outputs(tiffOut)) {
        EXPECT_EQ(qp::test::ReadHostFile(out).substr(0, 2), "II") << out; // a little-endian TIFF
    }
    for (const fs::path& out : Outputs(pdfOut))
        EXPECT_EQ(qp::test::ReadHostFile(out).substr(0, 5), "%PDF-") << out;
    EXPECT_TRUE(fs::exists(console / "QNQUEUE.DAT")); // the queue was saved at the close
    EXPECT_FALSE(fs::exists(tiffHot / "square.ps"));
    EXPECT_FALSE(fs::exists(pdfHot / "square.ps"));
    std::error_code ec;
    fs::remove_all(root, ec);
}
