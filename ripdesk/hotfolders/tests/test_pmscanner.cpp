// Print-manager scanners against the machine's spooler: the take-over of complete jobs into the
// console's queue, what is left alone, the start failures that drop or keep a queue, the cancel
// that the spooler refuses, and the pause the console undoes when scanning ends.
#include "ConsoleFolder.h"
#include "PrintQueues.h"
#include "filescannerhost.h"
#include "pmscanner.h"
#include "pmspooler.h"

#include "qp/test/guards.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>

using namespace ripdesk;
using namespace ripdesk::test;
using namespace std::chrono_literals;

namespace {

// The scanners' time unit for the life of the guard.
class ScopedScanUnit {
public:
    explicit ScopedScanUnit(std::chrono::milliseconds unit) : m_Before(ScanTimeUnit()) {
        SetScanTimeUnit(unit);
    }
    ~ScopedScanUnit() { SetScanTimeUnit(m_Before); }
    ScopedScanUnit(const ScopedScanUnit&) = delete;
    ScopedScanUnit& operator=(const ScopedScanUnit&) = delete;

private:
    std::chrono::milliseconds m_Before;
};

PrintManagerScannerRecord Scanner(const std::string& queue) {
    PrintManagerScannerRecord r;
    hostsys::CopyText(r.queueName, sizeof r.queueName, queue);
    hostsys::CopyText(r.jobSettings.deviceName, sizeof r.jobSettings.deviceName, "Proof Device");
    hostsys::CopyText(r.jobSettings.port, sizeof r.jobSettings.port, "FILE:");
    hostsys::CopyText(r.jobSettings.calibration, sizeof r.jobSettings.calibration, "^TESTDEV\\ueueQ0.DCF");
    return r;
}

// The console's queue and job numbers behind the scanners, as the program wires them, with
// counts of what the scanners asked for.
class PrintManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder.Start();
        StartJobQueue(folder.Queue());
        HotFolderHost host;
        host.nextJobNumber = [this] {
            ++numbersDrawn;
            return static_cast<int>(NextJobNumber());
        };
        host.jobFileQueued = [](std::string_view path) {
            std::lock_guard lock(GlobalQueue()->Lock());
            return GlobalQueue()->SpoolPathInUse(std::string(path).c_str(), nullptr);
        };
        host.insertPrintManagerJob = [](const std::string& path, const PrintManagerScannerRecord& queue,
                                        int n) {
            InsertJob(path.c_str(), kSourcePrintManager, const_cast<PrintManagerScannerRecord*>(&queue), n);
        };
        SetHotFolderHost(std::move(host));
    }
    void TearDown() override {
        StopPrintManagerScanners(list);
        StopPrintManagerScanners();
        SetHotFolderHost({});
    }

    std::vector<QueueEntry> Entries() {
        std::vector<QueueEntry> entries;
        std::lock_guard lock(folder.Queue().Lock());
        for (const QueueEntryPtr& e : folder.Queue().Entries())
            entries.push_back(*e);
        return entries;
    }
    std::vector<std::string> Boxes() { return folder.BoxTexts(); }

    ConsoleFolder folder{false, false};
    ScopedScanUnit unit{1h}; // the threads never cycle by themselves: the tests scan
    std::list<PrintManagerScannerRecord> list;
    std::atomic<int> numbersDrawn{0};
};

} // namespace

TEST(PrintManagerNames, SpoolFilesAndFolders) {
    struct Row {
        qp::DWORD id;
        const char* file;
    } rows[] = {{7, "C:\\SPOOL\\00007.SPL"}, {123456, "C:\\SPOOL\\123456.SPL"}, {0, "C:\\SPOOL\\00000.SPL"}};
    for (const Row& r : rows)
        EXPECT_EQ(JobSpoolFileName("C:\\SPOOL\\", r.id), r.file);
    EXPECT_EQ(SpoolFolderOf("C:\\WINDOWS\\SPOOL\\PRINTERS\\00012.SPL"), "C:\\WINDOWS\\SPOOL\\PRINTERS\\");
    EXPECT_EQ(SpoolFolderOf("D:00012.SPL"), "D:");
}

TEST_F(PrintManagerTest, SixtyCompleteJobsAreTakenAndTheOthersLeftAlone) {
    AddQueue("Proof Queue");
    std::map<std::string, qp::DWORD> idOfBytes;
    for (int i = 0; i < 60; ++i) {
        const std::string bytes = "%!PS\n% job " + std::to_string(i) + "\nshowpage\n";
        idOfBytes[bytes] = PrintJob("Proof Queue", bytes);
    }
    const qp::DWORD spooling = PrintJob("Proof Queue", "%!PS\n% still spooling\n", false);
    const qp::DWORD paused = PrintJob("Proof Queue", "%!PS\n% paused by its user\n");
    ControlJob("Proof Queue", paused, qp::JOB_CONTROL_PAUSE);
    const qp::DWORD empty = PrintJob("Proof Queue", "");
    ASSERT_EQ(QueueJobs("Proof Queue").size(), 63u);

    list.push_back(Scanner("Proof Queue"));
    ASSERT_EQ(StartPrintManagerScanners(list), 1);
    PrintManagerScannerRecord& record = list.front();
    const PrintManagerQueueStatus status = StatusOf(record);
    ASSERT_TRUE(status.active);
    EXPECT_TRUE(status.running);
    EXPECT_TRUE(QueuePausedNow("Proof Queue"));
    EXPECT_EQ(record.pausedByConsole, 1);
    EXPECT_EQ(QueueJobs("Proof Queue").size(), 63u); // the initial job left nothing behind

    // At most 50 jobs a cycle: 60 take two cycles (and one more when the buffer had to grow).
    int cycles = 0, total = 0;
    while (total < 60 && cycles < 4) {
        const int taken = ScanQueueOnce(record);
        EXPECT_LE(taken, 50);
        total += taken;
        ++cycles;
    }
    EXPECT_EQ(total, 60);
    EXPECT_LE(cycles, 3);
    EXPECT_EQ(ScanQueueOnce(record), 0);

    const std::vector<QueueEntry> entries = Entries();
    ASSERT_EQ(entries.size(), 60u);
    std::set<qp::DWORD> ids;
    for (const QueueEntry& e : entries) {
        EXPECT_EQ(e.state, kJobWaiting);
        EXPECT_STREQ(e.statusText, "Waiting");
        EXPECT_EQ(e.source, kSourcePrintManager);
        EXPECT_EQ(std::string(e.spoolPath),
                  status.spoolFolder + "QNDOC" + std::to_string(e.jobNumber) + ".P_");
        EXPECT_STREQ(e.settings.deviceName, "Proof Device");
        EXPECT_STREQ(e.settings.port, "FILE:");
        EXPECT_STREQ(e.settings.calibration, "^TESTDEV\\ueueQ0.DCF");
        // The bytes are the ones printed under the id whose "%05d.SPL" file was taken.
        const auto found = idOfBytes.find(qp::test::ReadHostFile(qp::MapPath(e.spoolPath)));
        ASSERT_NE(found, idOfBytes.end()) << e.spoolPath;
        ids.insert(found->second);
        EXPECT_FALSE(fs::exists(qp::MapPath(JobSpoolFileName(status.spoolFolder, found->second))));
    }
    EXPECT_EQ(ids.size(), 60u);
    const std::vector<SpoolerJob> left = QueueJobs("Proof Queue");
    ASSERT_EQ(left.size(), 3u);
    std::set<qp::DWORD> leftIds;
    for (const SpoolerJob& j : left)
        leftIds.insert(j.id);
    EXPECT_EQ(leftIds, (std::set<qp::DWORD>{spooling, paused, empty}));
    EXPECT_TRUE(Boxes().empty());

    // Once complete and resumed, a later cycle takes them.
    ControlJob("Proof Queue", paused, qp::JOB_CONTROL_RESUME);
    {
        qp::HANDLE h = nullptr;
        ASSERT_TRUE(qp::OpenPrinterA("Proof Queue", &h, nullptr));
        EXPECT_TRUE(qp::ScheduleJob(h, spooling));
        qp::ClosePrinter(h);
    }
    EXPECT_EQ(ScanQueueOnce(record), 2);
    ASSERT_EQ(QueueJobs("Proof Queue").size(), 1u);
    EXPECT_EQ(QueueJobs("Proof Queue").front().id, empty);
}

TEST_F(PrintManagerTest, EnumerationFailuresAreShownOnceInFive) {
    AddQueue("Proof Queue");
    list.push_back(Scanner("Proof Queue"));
    ASSERT_EQ(StartPrintManagerScanners(list), 1);
    qp::test::ScopedFault failing("spool.EnumJobs", qp::ERROR_NOT_READY, 5);
    for (int cycle = 0; cycle < 5; ++cycle)
        EXPECT_EQ(ScanQueueOnce(list.front()), 0);
    EXPECT_EQ(Boxes(),
              (std::vector<std::string>{"Error enumerating jobs in print queue: Proof Queue\nerror: 21"}));
    ASSERT_NE(PrintJob("Proof Queue", "%!PS\n"), 0u);
    EXPECT_EQ(ScanQueueOnce(list.front()), 1); // the queue is scanned on after them
}

TEST_F(PrintManagerTest, AMissingQueueDropsOutSilentlyAndLeavesTheSettings) {
    AddQueue("Queue A");
    AddQueue("Queue C");
    for (const char* name : {"Queue A", "Queue B", "Queue C"})
        list.push_back(Scanner(name));
    int calls = 1;
    while (!StartPrintManagerScanners(list))
        ++calls;
    EXPECT_EQ(calls, 2);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list.front().queueName, "Queue A");
    EXPECT_STREQ(list.back().queueName, "Queue C");
    for (const PrintManagerScannerRecord& r : list)
        EXPECT_TRUE(StatusOf(r).active) << r.queueName;
    EXPECT_TRUE(Boxes().empty());

    ConsoleSettings settings;
    settings.pmScanners = list;
    const std::string ini = (folder / "saved.ini").string();
    ASSERT_TRUE(WriteSettings(ini, settings));
    ConsoleSettings read;
    ReadSettings(ini, read);
    ASSERT_EQ(read.pmScanners.size(), 2u);
    EXPECT_EQ(read.numberPMScanners, 2);
    EXPECT_STREQ(read.pmScanners.back().queueName, "Queue C");
}

TEST_F(PrintManagerTest, AccessDeniedAtPauseKeepsTheQueueAndRetriesIt) {
    AddQueue("Locked Queue");
    // Refused twice: at the start and at the thread's first retry.
    qp::test::ScopedFault refused("spool.SetPrinter.Pause", qp::ERROR_ACCESS_DENIED, 2);
    ScopedScanUnit fast{2ms};

    list.push_back(Scanner("Locked Queue"));
    EXPECT_EQ(StartPrintManagerScanners(list), 1);
    ASSERT_EQ(list.size(), 1u); // kept
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Error pausing print queue Locked Queue\nerror: 5"}));
    EXPECT_TRUE(StatusOf(list.front()).running);

    // The thread tries again at each cycle; the second refusal is not shown again.
    ASSERT_TRUE(WaitFor([&] { return StatusOf(list.front()).active; }));
    EXPECT_TRUE(QueuePausedNow("Locked Queue"));
    EXPECT_EQ(Boxes().size(), 1u);
    const qp::DWORD id = PrintJob("Locked Queue", "%!PS\n% after the retry\n");
    ASSERT_TRUE(WaitFor([&] { return Entries().size() == 1; }));
    // The job is queued in the console before its cancel in the spooler goes through.
    EXPECT_TRUE(WaitFor([&] { return QueueJobs("Locked Queue").empty(); })) << id;
}

TEST_F(PrintManagerTest, AJobWhoseCancelFailedIsNeverTakenTwice) {
    AddQueue("Proof Queue");
    list.push_back(Scanner("Proof Queue"));
    ASSERT_EQ(StartPrintManagerScanners(list), 1);
    const std::string spoolFolder = StatusOf(list.front()).spoolFolder;
    // A job file of an earlier job under the number the counter gives next.
    WriteText(qp::MapPath(spoolFolder + "QNDOC2.P_"), "earlier job");
    ASSERT_NE(PrintJob("Proof Queue", "%!PS\n% refused cancel\n"), 0u);

    // The initial job's cancel is behind: the job's first two cancels are refused.
    qp::test::ScopedFault refused("spool.SetJob.Cancel", qp::ERROR_ACCESS_DENIED, 2);
    for (int cycle = 0; cycle < 4; ++cycle)
        ScanQueueOnce(list.front());

    const std::vector<QueueEntry> entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(numbersDrawn.load(), 2); // 2 is skipped: its job file exists
    EXPECT_EQ(std::string(entries[0].spoolPath), spoolFolder + "QNDOC3.P_");
    EXPECT_EQ(qp::test::ReadHostFile(qp::MapPath(entries[0].spoolPath)), "%!PS\n% refused cancel\n");
    EXPECT_EQ(qp::test::ReadHostFile(qp::MapPath(spoolFolder + "QNDOC2.P_")), "earlier job");
    EXPECT_TRUE(QueueJobs("Proof Queue").empty()); // the third cancel went through
    EXPECT_EQ(Boxes(),
              (std::vector<std::string>{"Error deleting job from print queue: Proof Queue\nerror: 5"}));
}

TEST_F(PrintManagerTest, AQueueThePauseOfWhichWasTheConsolesIsResumedWhenItsScanningEnds) {
    AddQueue("Ours");
    AddQueue("Theirs");
    SetQueuePaused("Theirs", true); // paused by someone else before the console came
    {
        std::lock_guard lock(SettingsLock());
        PrintManagerScanners() = {Scanner("Ours"), Scanner("Theirs")};
    }
    ASSERT_EQ(StartPrintManagerScanners(), 1);
    EXPECT_EQ(PrintManagerScanners().front().pausedByConsole, 1);
    EXPECT_EQ(PrintManagerScanners().back().pausedByConsole, 0);

    // What the console knew of its pause survives a restart, which finds the queue paused.
    const std::string ini = (folder / "saved.ini").string();
    ASSERT_TRUE(WriteSettings(ini, Settings()));
    ConsoleSettings read;
    ReadSettings(ini, read);
    EXPECT_EQ(read.pmScanners.front().pausedByConsole, 1);
    EXPECT_EQ(read.pmScanners.back().pausedByConsole, 0);

    StopPrintManagerScanners();
    EXPECT_TRUE(QueuePausedNow("Ours")); // stopping leaves the queues paused
    std::list<PrintManagerScannerRecord> none;
    CommitPrintManagerScanners(none);
    EXPECT_TRUE(PrintManagerScanners().empty());
    EXPECT_FALSE(QueuePausedNow("Ours"));
    EXPECT_TRUE(QueuePausedNow("Theirs"));
}
