// The built RipDesk program started by file name on a working folder: it takes the jobs of its
// queue file through the interpreter and device libraries of that folder, keeps the queue file
// loadable whatever moment it is killed at, and closes cleanly.
#include "DroppedNames.h"
#include "ProgramRun.h"

#include "qp/test/machine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

using namespace ripdesk;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const char* kIni = "[Printer]\r\nDefaultDLL=TestDev.so\r\nDefaultPrinter=Test Device\r\n"
                   "[ScanDirectories]\r\nNumberOfScanDirs=0\r\n[PMScanners]\r\nNumberPMScanners=0\r\n"
                   "[QueueSettings]\r\nNextJobNumber=1\r\nHoldTicks=3600\r\nMaxJobsInQueue=1000\r\n"
                   "[LogSettings]\r\nLogFileName=ripdesk.log\r\n";

// kIni with one hot folder for PS files on the test device, scanned every second and taking a
// file at the first scan that finds it settled.
std::string WithHotFolder(const fs::path& hot) {
    std::string ini = kIni;
    ini.replace(ini.find("NumberOfScanDirs=0"), 18,
                "NumberOfScanDirs=1\r\nScanDir1=" + hot.string() +
                    "/\r\nScanDir1Time=1\r\nScanDir1Look=1\r\nScan1Printer=Test Device\r\n"
                    "Scan1Calibration=*\r\nScan1Extensions=1\r\nScan1Extention1=PS");
    return ini;
}

} // namespace

TEST(Program, RunsQueuedPostScriptAndPdfJobsAndClosesCleanly) {
    ConsoleFolder folder;
    WriteText(folder / "RipDesk.INI", kIni);
    WriteText(folder / "one.ps", "%!PS\n%%Title: One\n%%FAKE pages 2 6 4\n");
    WriteText(folder / "two.pdf", "%PDF-1.4\n%%FAKE pages 1 5 5\n%%EOF\n");
    SeedQueue(folder.Dir(), {"one.ps", "two.pdf"});
    ProgramRun run(folder.Dir());
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(WaitFor([&] { return AllStoredPrinted(folder.Dir(), 2); }, 20000))
        << qp::test::ReadHostFile(folder / "stderr.txt");
    EXPECT_EQ(run.Stop(), 0);

    std::vector<std::string> renders;
    for (const std::string& l : folder.DeviceLog())
        if (l.rfind("render", 0) == 0 || l.rfind("jobinfo 2", 0) == 0)
            renders.push_back(l);
    EXPECT_THAT(renders, ElementsAre("jobinfo 2 " + (folder / "one.ps").string() + " 0",
                                     "render 0 4 6 - byte=1 cancel=0", "render 4 2 6 - byte=1 cancel=0",
                                     "render 0 4 6 - byte=2 cancel=0", "render 4 2 6 - byte=2 cancel=0",
                                     "jobinfo 2 " + (folder / "two.pdf").string() + " 0",
                                     "render 0 5 5 - byte=3 cancel=0"));
    // Shut-down: the interpreter finished once, on its own thread, after the last job.
    std::vector<std::string> jaws = folder.JawsLog();
    EXPECT_EQ(jaws.back(), "finish");
    EXPECT_EQ(std::count(jaws.begin(), jaws.end(), "finish"), 1);
    EXPECT_EQ(qp::test::ReadHostFile(folder / "machine" / "log" / "msgbox.log"), "");
    // The settings are written back, with the bound device as the default.
    std::string ini = qp::test::ReadHostFile(folder / "RipDesk.INI");
    EXPECT_THAT(ini, HasSubstr("DefaultDLL=TestDev.so"));
    EXPECT_THAT(ini, HasSubstr("DefaultPrinter=Test Device"));
}

TEST(Program, SecondConsoleInTheSameFolderIsRefused) {
    ConsoleFolder folder;
    WriteText(folder / "RipDesk.INI", kIni);
    ProgramRun first(folder.Dir());
    ASSERT_TRUE(WaitFor(
        [&] { return qp::test::ReadHostFile(folder / "jaws.log").find("callbacks") != std::string::npos; }));
    ProgramRun second(folder.Dir());
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_THAT(qp::test::ReadHostFile(folder / "stderr.txt"), HasSubstr("a console already runs in"));
    EXPECT_EQ(first.Stop(), 0);
}

TEST(Program, HelpSaysHowToRunItAndWritesNothing) {
    ConsoleFolder folder;
    const fs::path work = folder / "work";
    fs::create_directories(work);
    for (const char* ask : {"--help", "-h"}) {
        SCOPED_TRACE(ask);
        EXPECT_EQ(RunProgramToEnd({ask}, work, folder.Dir()), 0);
        const std::string text = qp::test::ReadHostFile(folder / "stdout.txt");
        for (const char* part :
             {"QNCHDIR:", "$QUINTREL_ROOT", "QP_UI=headless", "DISPLAY", "Qt", "RipDesk.INI"})
            EXPECT_THAT(text, HasSubstr(part));
        EXPECT_TRUE(fs::is_empty(work));
        EXPECT_EQ(qp::test::ReadHostFile(folder / "stderr.txt"), "");
    }
}

TEST(Program, AFolderWithoutSettingsIsNamedOnceOnStderr) {
    ConsoleFolder folder;
    {
        ProgramRun run(folder.Dir());
        ASSERT_TRUE(WaitFor(
            [&] { return fs::exists(folder / "QNQUEUE.DAT") || fs::exists(folder / "ICMLIST.TXT"); }));
        EXPECT_EQ(run.Stop(), 0);
    }
    std::istringstream lines(qp::test::ReadHostFile(folder / "stderr.txt"));
    int naming = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.find("RipDesk.INI") != std::string::npos) {
            EXPECT_THAT(line, HasSubstr(folder.Dir().string()));
            ++naming;
        }
    EXPECT_EQ(naming, 1);
    // With the settings that run wrote, the next start says nothing about its folder.
    ASSERT_TRUE(fs::exists(folder / "RipDesk.INI"));
    fs::create_directories(folder / "again");
    ProgramRun again(folder.Dir(), folder / "again");
    ASSERT_TRUE(WaitFor([&] { return fs::exists(folder / "again" / "stderr.txt"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(again.Stop(), 0);
    EXPECT_THAT(qp::test::ReadHostFile(folder / "again" / "stderr.txt"), Not(HasSubstr("RipDesk.INI")));
}

TEST(Program, MissingFolderIsRefused) {
    ConsoleFolder folder;
    ProgramRun run(folder / "no-such-folder", folder.Dir());
    ASSERT_TRUE(run.Started());
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_THAT(qp::test::ReadHostFile(folder / "stderr.txt"), HasSubstr("cannot be used"));
    EXPECT_FALSE(fs::exists(folder / "no-such-folder"));
}

TEST(Program, KilledAtRandomMomentsNeverLosesOrDuplicatesAJob) {
    ConsoleFolder folder;
    WriteText(folder / "RipDesk.INI", kIni);
    const int jobs = 24;
    std::vector<std::string> files;
    for (int i = 0; i < jobs; ++i) {
        std::string name = "job" + std::to_string(i) + ".ps";
        WriteText(folder / name, "%!PS\n%%Title: " + name + "\n%%FAKE sleep 3\n%%FAKE pages 1 4 4\n");
        files.push_back(name);
    }
    SeedQueue(folder.Dir(), files);
    std::mt19937 random(20261219);
    std::uniform_int_distribution<int> moment(0, 60);
    for (int round = 0; round < 100; ++round) {
        {
            ProgramRun run(folder.Dir());
            ASSERT_TRUE(run.Started());
            std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
            run.Kill();
        }
        // The queue file always loads, whole, with every job exactly once.
        ASSERT_TRUE(fs::exists(folder / "QNQUEUE.DAT")) << "round " << round;
        std::string image = qp::test::ReadHostFile(folder / "QNQUEUE.DAT");
        ASSERT_EQ(image.size() % kQueueRecordSize, 0u) << "round " << round;
        auto stored = ParseQueueFile(Bytes(image));
        std::multiset<std::string> paths;
        for (const QueueEntry& e : stored)
            paths.insert(fs::path(e.spoolPath).filename().string());
        ASSERT_EQ(stored.size(), std::size_t(jobs)) << "round " << round;
        ASSERT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), std::size_t(jobs))
            << "round " << round;
    }
    // A last run finishes what is left; every job prints.
    auto starts = [&] {
        auto log = folder.JawsLog();
        return std::count(log.begin(), log.end(), "callbacks");
    };
    const auto before = starts();
    ProgramRun run(folder.Dir());
    ASSERT_TRUE(WaitFor([&] { return starts() > before; })); // up before it is asked to close
    ASSERT_TRUE(WaitFor([&] { return AllStoredPrinted(folder.Dir(), jobs); }, 30000));
    EXPECT_EQ(run.Stop(), 0);
    std::set<std::string> printed;
    for (const std::string& l : folder.DeviceLog())
        if (l.rfind("jobinfo 2 ", 0) == 0)
            printed.insert(l);
    EXPECT_EQ(printed.size(), std::size_t(jobs));
}

TEST(Program, RunsInAWindowsFolderOfTheMachine) {
    qp::test::Machine machine;
    fs::path folder = machine.Host("C:\\QUINTREL");
    fs::create_directories(folder);
    fs::copy_file(FixtureDir() / "RipDeskTestJaws.so", folder / "jawsnt.so");
    fs::copy_file(FixtureDir() / "RipDeskTestDevice.so", folder / "TestDev.so");
    fs::create_directories(folder / "TESTDEV");
    ScopedEnv deviceLog("TESTDEV_LOG", (folder / "device.log").string());
    ScopedEnv jawsLog("FAKEJAWS_LOG", (folder / "jaws.log").string());
    machine.Write("C:\\QUINTREL\\RipDesk.INI", kIni);
    machine.Write("C:\\QUINTREL\\Jobs\\Report.PS", "%!PS\n%%Title: Report\n%%FAKE pages 1 4 4\n");
    // The queue names the job by its Windows path, in another spelling of its case.
    QueueEntry e{};
    hostsys::CopyText(e.title, sizeof e.title, "Report");
    hostsys::CopyText(e.statusText, sizeof e.statusText, "Waiting");
    hostsys::CopyText(e.spoolPath, sizeof e.spoolPath, "C:\\QUINTREL\\JOBS\\report.ps");
    hostsys::CopyText(e.settings.deviceName, sizeof e.settings.deviceName, "Test Device");
    hostsys::CopyText(e.settings.calibration, sizeof e.settings.calibration, "*");
    std::array<uint8_t, kQueueRecordSize> record{};
    EncodeQueueEntry(e, record);
    WriteText(folder / "QNQUEUE.DAT", std::string(record.begin(), record.end()));

    ProgramRun run(fs::path("C:\\QUINTREL"), folder);
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(WaitFor([&] { return AllStoredPrinted(folder, 1); }, 20000))
        << qp::test::ReadHostFile(folder / "stderr.txt");
    EXPECT_EQ(run.Stop(), 0);
    std::vector<std::string> device = ReadLines(folder / "device.log");
    EXPECT_NE(std::find(device.begin(), device.end(), "jobinfo 2 C:\\QUINTREL\\JOBS\\report.ps 0"),
              device.end());
    EXPECT_NE(std::find(device.begin(), device.end(), "render 0 4 4 - byte=1 cancel=0"), device.end());
}

// Hand-edited values that once hung the console or disabled a folder: the console starts, says
// once what it clamped, runs its queue and closes within its close time on SIGTERM.
TEST(Program, OutOfRangeSettingsAreClampedOnceAndTheConsoleStillCloses) {
    struct Case {
        const char* lines; // in place of the scanner counts
        const char* said;
    } cases[] = {
        {"NumberOfScanDirs=2147483647\r\n[PMScanners]\r\nNumberPMScanners=0", "NumberOfScanDirs=2147483647"},
        {"NumberOfScanDirs=0\r\n[PMScanners]\r\nNumberPMScanners=2147483647", "NumberPMScanners=2147483647"},
        {"NumberOfScanDirs=1\r\nScanDir1=HOT\\\r\nScanDir1Time=2147483647\r\nScan1Extensions=2147483647\r\n"
         "[PMScanners]\r\nNumberPMScanners=0",
         "ScanDir1Time=2147483647"},
    };
    for (const Case& c : cases) {
        ConsoleFolder folder;
        std::string ini = kIni;
        const std::string counts = "NumberOfScanDirs=0\r\n[PMScanners]\r\nNumberPMScanners=0";
        ini.replace(ini.find(counts), counts.size(), c.lines);
        WriteText(folder / "RipDesk.INI", ini);
        WriteText(folder / "one.ps", "%!PS\n%%Title: One\n%%FAKE pages 1 4 4\n");
        SeedQueue(folder.Dir(), {"one.ps"});
        for (int start = 1; start <= 2; ++start) {
            ProgramRun run(folder.Dir());
            ASSERT_TRUE(run.Started());
            ASSERT_TRUE(WaitFor([&] {
                auto log = folder.JawsLog();
                return std::count(log.begin(), log.end(), "callbacks") == start;
            }));
            ASSERT_TRUE(WaitFor([&] { return AllStoredPrinted(folder.Dir(), 1); }, 20000))
                << c.said << ": " << qp::test::ReadHostFile(folder / "stderr.txt");
            const auto asked = std::chrono::steady_clock::now();
            EXPECT_EQ(run.Stop(), 0) << c.said;
            EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10)) << c.said;
        }
        // Said at the first start only: the file holds the clamped value afterwards.
        const std::string boxes = qp::test::ReadHostFile(folder / "machine" / "log" / "msgbox.log");
        const std::string said = std::string(c.said) + " is outside";
        EXPECT_NE(boxes.find(said), std::string::npos) << boxes;
        EXPECT_EQ(boxes.find(said), boxes.rfind(said)) << boxes;
        EXPECT_EQ(qp::test::ReadHostFile(folder / "RipDesk.INI").find(c.said), std::string::npos);
    }
}

TEST(Program, AnUnreadableSettingsFileIsSaidAsSuchAndKept) {
    ConsoleFolder folder;
    const std::string garbage("\x89PNG\r\n\x1a\n\0\0\0\rIHDR not settings", 29);
    WriteText(folder / "RipDesk.INI", garbage);
    {
        ProgramRun run(folder.Dir());
        ASSERT_TRUE(run.Started());
        ASSERT_TRUE(WaitFor([&] { return fs::exists(folder / "RipDesk.INI.bad"); }, 20000));
        ASSERT_TRUE(WaitFor(
            [&] { return qp::test::ReadHostFile(folder / "machine" / "log" / "msgbox.log").size() > 0; }));
        EXPECT_EQ(run.Stop(), 0);
    }
    EXPECT_EQ(qp::test::ReadHostFile(folder / "RipDesk.INI.bad"), garbage);
    const std::string boxes = qp::test::ReadHostFile(folder / "machine" / "log" / "msgbox.log");
    EXPECT_THAT(boxes, HasSubstr("RipDesk.INI cannot be read"));
    // The reason comes first, before what follows from the defaults.
    EXPECT_LT(boxes.find("cannot be read"), boxes.find("Error Loading Printer DLL")) << boxes;
}

TEST(Program, JobRunningAtTwoStartsInARowFailsInsteadOfRunningAThirdTime) {
    ConsoleFolder folder;
    WriteText(folder / "RipDesk.INI", kIni);
    WriteText(folder / "loop.ps", "%!PS\n%%Title: loop\n%%FAKE sleep 600000\n");
    WriteText(folder / "next.ps", "%!PS\n%%Title: next\n%%FAKE pages 1 4 4\n");
    SeedQueue(folder.Dir(), {"loop.ps", "next.ps"});
    auto runsOfLoop = [&] {
        const auto log = folder.DeviceLog();
        return std::count(log.begin(), log.end(), "jobinfo 2 " + (folder / "loop.ps").string() + " 0");
    };
    for (long run = 1; run <= 2; ++run) {
        ProgramRun console(folder.Dir());
        ASSERT_TRUE(console.Started());
        ASSERT_TRUE(WaitFor([&] { return runsOfLoop() == run; })) << "run " << run;
        console.Kill(); // the job never ends: ending the console is all that stops it
        ASSERT_EQ(StoredQueue(folder.Dir()).size(), 2u);
    }
    ProgramRun console(folder.Dir());
    ASSERT_TRUE(WaitFor([&] { return AllStoredPrinted(folder.Dir(), 2); }, 20000))
        << qp::test::ReadHostFile(folder / "stderr.txt");
    EXPECT_EQ(console.Stop(), 0);
    EXPECT_EQ(runsOfLoop(), 2);
    const auto stored = StoredQueue(folder.Dir());
    EXPECT_STREQ(stored[0].statusText, kStatusFailed);
    EXPECT_STREQ(stored[1].statusText, kStatusPrinted);
    EXPECT_THAT(qp::test::ReadHostFile(folder / "machine" / "log" / "msgbox.log"),
                HasSubstr("loop.ps was interrupted twice"));
    // Files the console never wrote before stay loadable by earlier consoles: records only.
    EXPECT_EQ(qp::test::ReadHostFile(folder / "QNQUEUE.DAT").size(), 2 * kQueueRecordSize);
}

namespace {

// The stored queue with every job ended (Printed) at the given time.
void MarkAllPrinted(const fs::path& folder, int32_t when) {
    std::string image;
    for (QueueEntry e : StoredQueue(folder)) {
        e.state = kJobPrinted;
        hostsys::CopyText(e.statusText, sizeof e.statusText, kStatusPrinted);
        e.printedTime = when;
        std::array<uint8_t, kQueueRecordSize> record{};
        EncodeQueueEntry(e, record);
        image.append(record.begin(), record.end());
    }
    WriteText(folder / "QNQUEUE.DAT", image);
}

// job0.ps ... in the folder, each holding the same job.
std::vector<std::string> NumberedJobs(ConsoleFolder& folder, int count,
                                      const std::string& job = "%!PS\n%%FAKE pages 1 4 4\n") {
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        files.push_back("job" + std::to_string(i) + ".ps");
        WriteText(folder / files.back(), job);
    }
    return files;
}

} // namespace

TEST(Program, TornQueueRecordIsReportedAndItsJobFileKept) {
    ConsoleFolder folder;
    WriteText(folder / "RipDesk.INI", kIni);
    SeedQueue(folder.Dir(), NumberedJobs(folder, 3));
    // Cut in the third record, after its spool path.
    const std::size_t torn = 1000;
    const std::string image = qp::test::ReadHostFile(folder / "QNQUEUE.DAT");
    WriteText(folder / "QNQUEUE.DAT", image.substr(0, 2 * kQueueRecordSize + torn));
    ProgramRun run(folder.Dir());
    ASSERT_TRUE(WaitFor([&] { return AllStoredPrinted(folder.Dir(), 2); }, 20000))
        << qp::test::ReadHostFile(folder / "stderr.txt");
    EXPECT_EQ(run.Stop(), 0);
    const std::string boxes = qp::test::ReadHostFile(folder / "machine" / "log" / "msgbox.log");
    EXPECT_THAT(boxes, HasSubstr("1000 bytes of a damaged record dropped"));
    EXPECT_THAT(boxes, HasSubstr("its job file " + (folder / "job2.ps").string() + " is kept"));
    EXPECT_TRUE(fs::exists(folder / "job2.ps"));
    EXPECT_EQ(qp::test::ReadHostFile(folder / "QNQUEUE.DAT").size(), 2 * kQueueRecordSize);
}

TEST(Program, QueueLimitTrimsTheQueueFileToo) {
    ConsoleFolder folder;
    std::string ini = kIni;
    ini.replace(ini.find("MaxJobsInQueue=1000"), 19, "MaxJobsInQueue=100");
    WriteText(folder / "RipDesk.INI", ini);
    SeedQueue(folder.Dir(), NumberedJobs(folder, 133));
    MarkAllPrinted(folder.Dir(), int32_t(std::time(nullptr)));
    ProgramRun run(folder.Dir());
    // Housekeeping passes every 5 s.
    EXPECT_TRUE(WaitFor([&] { return StoredQueue(folder.Dir()).size() == 100; }, 15000))
        << StoredQueue(folder.Dir()).size();
    EXPECT_EQ(run.Stop(), 0);
    EXPECT_EQ(StoredQueue(folder.Dir()).size(), 100u);
}

TEST(Program, KilledWhileAJobIsBeingWrittenNeverLosesOrDuplicatesAJob) {
    ConsoleFolder folder;
    WriteText(folder / "RipDesk.INI", kIni);
    const int jobs = 6;
    // A page, a pause in the middle of the job's output, and another page.
    const std::vector<std::string> files =
        NumberedJobs(folder, jobs, "%!PS\n%%FAKE pages 1 4 4\n%%FAKE sleep 40\n%%FAKE pages 1 4 4\n");
    SeedQueue(folder.Dir(), files, kSourceHotFolder); // spool files the console deletes with their jobs
    auto renders = [&] {
        const auto log = folder.DeviceLog();
        return std::count_if(log.begin(), log.end(),
                             [](const std::string& l) { return l.rfind("render", 0) == 0; });
    };
    std::mt19937 random(20261220);
    std::uniform_int_distribution<int> moment(0, 30);
    for (int round = 0; round < 12; ++round) {
        const auto before = renders();
        {
            ProgramRun run(folder.Dir());
            ASSERT_TRUE(run.Started());
            if (!WaitFor([&] { return renders() > before; }, 5000))
                break; // every job has ended
            std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
            run.Kill();
        }
        const std::string image = qp::test::ReadHostFile(folder / "QNQUEUE.DAT");
        ASSERT_EQ(image.size(), jobs * kQueueRecordSize) << "round " << round;
        std::set<std::string> paths;
        for (const QueueEntry& e : ParseQueueFile(Bytes(image))) {
            paths.insert(e.spoolPath);
            EXPECT_TRUE(fs::exists(e.spoolPath)) << e.spoolPath << " round " << round;
        }
        ASSERT_EQ(paths.size(), std::size_t(jobs)) << "round " << round;
    }
    // A last run ends what is left. A job cut off twice in a row fails and says so; every
    // other job prints.
    ProgramRun run(folder.Dir());
    ASSERT_TRUE(WaitFor([&] { return AllStoredPrinted(folder.Dir(), jobs); }, 30000));
    const auto device = folder.DeviceLog();
    for (const QueueEntry& e : StoredQueue(folder.Dir())) {
        EXPECT_TRUE(fs::exists(e.spoolPath)) << e.spoolPath;
        if (std::string(e.statusText) == kStatusFailed) {
            // The box follows the queue file's save.
            EXPECT_TRUE(WaitFor([&] {
                return qp::test::ReadHostFile(folder / "machine" / "log" / "msgbox.log")
                           .find(std::string(e.title) + " was interrupted twice") != std::string::npos;
            })) << e.title;
            continue;
        }
        EXPECT_STREQ(e.statusText, kStatusPrinted) << e.title;
        EXPECT_NE(std::find(device.begin(), device.end(), "jobinfo 2 " + std::string(e.spoolPath) + " 0"),
                  device.end())
            << e.title;
    }
    // Killed too: the queue file is whole by now, and a close is not what this test is about
    // (a close while a page notice is on its way to the window can wait for ever).
    run.Kill();
}

TEST(Program, HotFolderJobFileNamedByNoRecordIsKeptAndReported) {
    ConsoleFolder folder;
    const fs::path hot = folder / "HOT";
    WriteText(folder / "RipDesk.INI", WithHotFolder(hot));
    WriteText(hot / "QNDOC1.P_", "%!PS\n%%FAKE pages 1 4 4\n");
    WriteText(hot / "QNDOC2.P_", "%!PS\n%%FAKE pages 1 4 4\n"); // taken over, never queued
    SeedQueue(folder.Dir(), {"HOT/QNDOC1.P_"}, kSourceHotFolder);
    ProgramRun run(folder.Dir());
    ASSERT_TRUE(WaitFor([&] { return AllStoredPrinted(folder.Dir(), 1); }, 20000))
        << qp::test::ReadHostFile(folder / "stderr.txt");
    EXPECT_EQ(run.Stop(), 0);
    const std::string boxes = qp::test::ReadHostFile(folder / "machine" / "log" / "msgbox.log");
    EXPECT_THAT(boxes, HasSubstr("named by no queue record are kept: " + (hot / "QNDOC2.P_").string()));
    EXPECT_THAT(boxes, ::testing::Not(HasSubstr("QNDOC1.P_")));
    EXPECT_TRUE(fs::exists(hot / "QNDOC2.P_"));
}

// Names a user can drop that no Windows text maps back to: the running console takes and prints
// every one. A link, which it never opens through, is said once however often it is scanned, and left.
TEST(Program, EveryNameDroppedIntoAHotFolderIsTakenAndPrinted) {
    ConsoleFolder folder;
    const fs::path hot = folder / "HOT";
    WriteText(folder / "RipDesk.INI", WithHotFolder(hot));
    const auto& names = kDroppedNames;
    ProgramRun run(folder.Dir());
    ASSERT_TRUE(run.Started());
    // What the console says goes to its Messages box, which the log file shows.
    ASSERT_TRUE(run.SwitchLogging()) << qp::test::ReadHostFile(folder / "stderr.txt");
    const fs::path log = folder / "ripdesk.log";
    ASSERT_TRUE(
        WaitFor([&] { return qp::test::ReadHostFile(log).find("Logging Messages") != std::string::npos; }));
    const std::string elsewhere = "%!PS\n%%Title: elsewhere\n%%FAKE pages 1 4 4\n";
    WriteText(folder / "elsewhere.ps", elsewhere);
    fs::create_directories(hot);
    fs::create_symlink(folder / "elsewhere.ps", hot / "link.ps");
    std::set<std::string> titles;
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const std::string title = "dropped " + std::to_string(i);
        titles.insert(title);
        // Written beside under a name the folder does not take, and renamed in whole.
        WriteText(hot / ".part", "%!PS\n%%Title: " + title + "\n%%FAKE pages 1 4 4\n");
        fs::rename(hot / ".part", hot / names[i]);
    }
    ASSERT_TRUE(WaitFor([&] { return AllStoredPrinted(folder.Dir(), std::size(names)); }, 30000))
        << StoredQueue(folder.Dir()).size()
        << qp::test::ReadHostFile(folder / "machine" / "log" / "msgbox.log");
    std::this_thread::sleep_for(std::chrono::seconds(3)); // three more scans of the link
    EXPECT_EQ(run.Stop(), 0);

    std::set<std::string> printed;
    for (const QueueEntry& e : StoredQueue(folder.Dir()))
        printed.insert(e.title);
    EXPECT_EQ(printed, titles);
    for (const std::string& name : names)
        EXPECT_FALSE(fs::exists(hot / name)) << name;
    // Each job's own bytes reached the interpreter.
    const std::string fed = folder.JawsInput();
    for (const std::string& title : titles)
        EXPECT_THAT(fed, HasSubstr("%%Title: " + title + "\n"));
    EXPECT_THAT(fed, ::testing::Not(HasSubstr("elsewhere")));
    const std::string messages = qp::test::ReadHostFile(log);
    const std::string said = "Can't take " + hot.string() + "/link.ps from its hot folder";
    EXPECT_THAT(messages, HasSubstr(said));
    EXPECT_EQ(messages.find(said), messages.rfind(said)) << messages;
    EXPECT_EQ(messages.find("Can't take"), messages.rfind("Can't take")) << messages;
    EXPECT_TRUE(fs::is_symlink(hot / "link.ps"));
    EXPECT_EQ(qp::test::ReadHostFile(folder / "elsewhere.ps"), elsewhere);
}
