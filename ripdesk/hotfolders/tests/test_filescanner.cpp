// Hot-folder scanners: names, the complete-file rule, take-over without destroying job files,
// and the scanning threads against real writers.
#include "filescannerfs.h"
#include "filescanners.h"

#include "qp/machine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace ripdesk;
using namespace std::chrono_literals;

namespace {

struct Queued {
    std::string path;
    int number;
    std::string device;
    std::uintmax_t size;
};

// A machine root of its own, the hot folder C:\HOT\ in it, and a host that records what the
// scanners queue (the console's queue stands behind these routines in the program).
class HotFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qhotXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        previousRoot = qp::MachineRoot();
        qp::SwitchMachineRoot(root);
        hot = root / "drives" / "c" / "HOT";
        fs::create_directories(hot);
        HotFolderHost h;
        h.nextJobNumber = [this] {
            std::lock_guard lock(mutex);
            counter = counter >= 10000 ? 1 : counter + 1;
            return counter;
        };
        h.jobFileQueued = [this](std::string_view p) {
            std::lock_guard lock(mutex);
            for (const auto& q : queued)
                if (q.path == p)
                    return true;
            return false;
        };
        h.insertJob = [this](const std::string& p, const FolderScannerRecord& f, int n) {
            std::lock_guard lock(mutex);
            queued.push_back({p, n, f.jobSettings.deviceName, fs::file_size(hotfs::MapPath(p))});
        };
        h.trace = [this](std::string_view t) {
            std::lock_guard lock(mutex);
            traces.emplace_back(t);
        };
        SetHotFolderHost(std::move(h));
        std::strcpy(record.folderPath, "C:\\HOT\\");
        record.extensions = {"PS", "PRN", "PDF"};
        record.stableScans = 3;
        std::strcpy(record.jobSettings.deviceName, "Rastoon TIFF");
    }
    void TearDown() override {
        StopFolderScanners(list);
        list.clear();
        SetHotFolderHost({});
        SetScanTimeUnit(1000ms);
        qp::SwitchMachineRoot(previousRoot);
        fs::remove_all(root);
    }
    void Write(const std::string& name, std::size_t bytes, bool append = false) {
        std::ofstream out(hot / name, append ? std::ios::app | std::ios::binary : std::ios::binary);
        out << std::string(bytes, 'x');
    }
    std::vector<Queued> Jobs() {
        std::lock_guard lock(mutex);
        return queued;
    }

    fs::path root, hot, previousRoot;
    FolderScannerRecord record;
    std::list<FolderScannerRecord> list; // the scanners' list of these tests
    std::mutex mutex;
    int counter = 0;
    std::vector<Queued> queued;
    std::vector<std::string> traces;
};

} // namespace

TEST(ScannerNames, ReversedLastComponentAndPosition) {
    struct Row {
        const char* source;
        int position;
        const char* setting;
    } rows[] = {
        {"C:\\HOT\\PS1\\", 0, "1SP0"},
        {"D:\\JOBS\\Proof\\", 2, "foorP2"},
        {"Proof Printer", 0, "etnirP foor0"}, // a queue name: its last character is skipped
        {"C:\\", 1, "1"},
        {"X", 0, "0"},
        {"", 3, "3"},
    };
    for (const Row& r : rows) {
        const ScannerNames n = DeriveScannerNames(r.source, r.position);
        EXPECT_EQ(n.settingName, r.setting) << r.source;
        EXPECT_EQ(n.calibrationName, std::string(r.setting) + ".DCF") << r.source;
    }
}

TEST(ScannerNames, RecordPositionIsStoredAsSettingName) {
    std::list<FolderScannerRecord> list(3);
    const char* paths[] = {"C:\\A\\", "C:\\B\\", "D:\\JOBS\\Proof\\"};
    int i = 0;
    for (auto& r : list)
        std::strcpy(r.folderPath, paths[i++]);
    FolderScannerRecord& third = list.back();
    EXPECT_EQ(DeriveScannerNames(third, list).calibrationName, "foorP2.DCF");
    EXPECT_STREQ(third.jobSettings.settingName, "foorP2");
    FolderScannerRecord stranger;
    std::strcpy(stranger.folderPath, "C:\\Z\\");
    EXPECT_EQ(DeriveScannerNames(stranger, list).settingName, "Z-1"); // not in the list
    std::list<FolderScannerRecord> empty;
    EXPECT_EQ(DeriveScannerNames(stranger, empty).settingName, "Z0");
}

TEST(ScannerWildcards, WindowsRulesWithoutCase) {
    struct Row {
        const char* pattern;
        const char* name;
        bool match;
    } rows[] = {
        {"*.PS", "a.ps", true},    {"*.PS", "A.PS", true},        {"*.PS", "a.psx", false},
        {"*.PS", "ps", false},     {"*.P_", "QNDOC1.P_", true},   {"*.PS", "x.ps.tmp", false},
        {"*.*", "fontname", true}, {"*.PS", "two.dots.Ps", true}, {"?.PS", "ab.ps", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(hotfs::WildcardMatch(r.pattern, r.name), r.match) << r.pattern << " " << r.name;
}

// Sizes seen at successive scans -> the scan (from 0) at which the file is taken, -1 never.
TEST_F(HotFolderTest, StabilityTable) {
    struct Row {
        int stableScans;
        std::vector<int> sizes;
        int takenAt;
    } rows[] = {
        {3, {10, 10, 10, 10, 10}, 4},
        {3, {10, 10, 10}, -1},
        {3, {10, 20, 30, 40, 50, 50}, 5},
        {3, {10, 20, 30, 40, 50, 60, 60}, 6},
        {2, {10, 10, 10, 10}, 3},
        {1, {10}, 0},
        {0, {10}, 0},
    };
    for (const Row& r : rows) {
        FolderScannerRecord folder = record;
        folder.scanner.reset();
        folder.stableScans = r.stableScans;
        int takenAt = -1;
        for (size_t scan = 0; scan < r.sizes.size() && takenAt < 0; ++scan) {
            Write("job.ps", static_cast<size_t>(r.sizes[scan]));
            if (ScanFolderOnce(folder) > 0)
                takenAt = static_cast<int>(scan);
        }
        EXPECT_EQ(takenAt, r.takenAt)
            << "stable scans " << r.stableScans << ", " << r.sizes.size() << " scans";
        if (takenAt < 0)
            fs::remove(hot / "job.ps");
        EXPECT_EQ(StateOf(folder).seen.size(), 0u + (takenAt < 0 && r.stableScans >= 2));
    }
}

TEST_F(HotFolderTest, TakenFileIsRenamedAndQueuedWithFolderSettings) {
    record.stableScans = 1;
    Write("Brochure.Ps", 100);
    Write("notes.txt", 5);
    ASSERT_EQ(ScanFolderOnce(record), 1);
    const auto jobs = Jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].path, "C:\\HOT\\QNDOC1.P_");
    EXPECT_EQ(jobs[0].number, 1);
    EXPECT_EQ(jobs[0].device, "Rastoon TIFF");
    EXPECT_EQ(jobs[0].size, 100u);
    EXPECT_FALSE(fs::exists(hot / "Brochure.Ps"));
    EXPECT_TRUE(fs::exists(hot / "QNDOC1.P_"));
    EXPECT_TRUE(fs::exists(hot / "notes.txt"));
    EXPECT_EQ(ScanFolderOnce(record), 0); // the job file matches no watched extension
}

TEST_F(HotFolderTest, ExistingJobFilesAreNeverReplaced) {
    record.stableScans = 1;
    Write("QNDOC7.P_", 3); // an older job of this folder, still on disk
    counter = 6;           // the counter repeats (reset settings, wrap-around)
    Write("a.ps", 50);
    ASSERT_EQ(ScanFolderOnce(record), 1);
    EXPECT_EQ(fs::file_size(hot / "QNDOC7.P_"), 3u);
    ASSERT_EQ(Jobs().size(), 1u);
    EXPECT_EQ(Jobs()[0].number, 8);

    // A number that a queued entry names is skipped too, even when its file is gone.
    fs::remove(hot / "QNDOC8.P_");
    counter = 7;
    Write("b.ps", 60);
    ASSERT_EQ(ScanFolderOnce(record), 1);
    EXPECT_EQ(Jobs().back().number, 9);
    EXPECT_EQ(fs::file_size(hot / "QNDOC9.P_"), 60u);
}

TEST_F(HotFolderTest, JobNumbersWrapAfterTenThousand) {
    record.stableScans = 1;
    counter = 9999;
    Write("a.ps", 1);
    Write("b.prn", 1);
    ScanFolderOnce(record);
    ASSERT_EQ(Jobs().size(), 2u);
    EXPECT_EQ(Jobs()[0].number, 10000);
    EXPECT_EQ(Jobs()[1].number, 1);
}

TEST_F(HotFolderTest, FolderNamedLikeAJobIsNeverTaken) {
    record.stableScans = 1;
    fs::create_directory(hot / "archive.ps");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ScanFolderOnce(record), 0);
    EXPECT_TRUE(fs::is_directory(hot / "archive.ps"));
    EXPECT_TRUE(Jobs().empty());
    int refused = 0;
    for (const auto& t : traces)
        refused += t.rfind("Can't open C:\\HOT\\archive.ps, error: 5", 0) == 0;
    EXPECT_EQ(refused, 3);
}

TEST_F(HotFolderTest, MissingFolderIsSkipped) {
    std::strcpy(record.folderPath, "C:\\NOWHERE\\");
    EXPECT_EQ(ScanFolderOnce(record), 0);
}

// A writer in another process holds the file open for writing: however long it stays
// unchanged, it is not taken until the writer lets go.
TEST_F(HotFolderTest, FileHeldOpenByAnotherProcessWaitsForIt) {
    Write("held.ps", 1000);
    int release[2];
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    if (child == 0) {
        const int fd = ::open((hot / "held.ps").c_str(), O_WRONLY | O_APPEND);
        char c;
        (void)!::read(release[0], &c, 1);
        ::close(fd);
        _exit(fd >= 0 ? 0 : 1);
    }
    close(release[0]);
    // Give the child time to open; a scan before its open would only see a quiet file.
    for (int i = 0; i < 200 && hotfs::OpenForReadDenyWrite("C:\\HOT\\held.ps") == 0; ++i)
        std::this_thread::sleep_for(5ms);
    record.stableScans = 3;
    for (int scan = 0; scan < 8; ++scan)
        EXPECT_EQ(ScanFolderOnce(record), 0) << scan;
    EXPECT_TRUE(fs::exists(hot / "held.ps"));
    ASSERT_EQ(write(release[1], "x", 1), 1);
    close(release[1]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // Each failed open dropped the seen entry, so the window restarted; the file is taken
    // within one window of the release.
    int takenAt = -1;
    for (int scan = 0; scan <= record.stableScans + 1 && takenAt < 0; ++scan)
        if (ScanFolderOnce(record) > 0)
            takenAt = scan;
    EXPECT_GE(takenAt, 0);
    ASSERT_EQ(Jobs().size(), 1u);
    EXPECT_EQ(Jobs()[0].size, 1000u);
}

// The threads themselves, against writers of different speeds. One scan "second" is 10 ms.
TEST_F(HotFolderTest, ThreadsTakeOnlyCompleteFiles) {
    SetScanTimeUnit(10ms);
    record.stableScans = 2;
    record.scanInterval = 1;
    auto& live = list.emplace_back(record);
    StartFolderScanners(list);
    ASSERT_TRUE(StateOf(live).thread);

    constexpr std::size_t kChunk = 64 * 1024, kChunks = 40;
    // 1. A slow writer that keeps its file open, pausing longer than the stability window.
    std::thread slow([&] {
        std::ofstream out(hot / "slow.ps", std::ios::binary);
        for (std::size_t i = 0; i < kChunks; ++i) {
            out << std::string(kChunk, 's') << std::flush;
            std::this_thread::sleep_for(i % 10 == 0 ? 80ms : 2ms);
        }
    });
    // 2. A file written under another name and renamed in when complete.
    std::thread renamer([&] {
        {
            std::ofstream out(hot / "big.tmp", std::ios::binary);
            for (std::size_t i = 0; i < kChunks; ++i)
                out << std::string(kChunk, 'r') << std::flush;
        }
        fs::rename(hot / "big.tmp", hot / "big.PDF");
    });
    slow.join();
    renamer.join();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (Jobs().size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    StopFolderScanners(list);
    EXPECT_FALSE(StateOf(live).thread);
    const auto jobs = Jobs();
    ASSERT_EQ(jobs.size(), 2u);
    for (const auto& j : jobs)
        EXPECT_EQ(j.size, kChunk * kChunks) << j.path;
    EXPECT_FALSE(fs::exists(hot / "slow.ps"));
    EXPECT_FALSE(fs::exists(hot / "big.PDF"));
}

TEST_F(HotFolderTest, StopAndRestartKeepsSeenFilesAndCopiesShareThem) {
    SetScanTimeUnit(5ms);
    record.scanInterval = 1;
    record.stableScans = 1000; // never stable: the file stays in the seen list
    auto& live = list.emplace_back(record);
    Write("wait.ps", 10);
    const auto scans = [&] { return StateOf(live).thread->Scans(); };
    StartFolderScanners(list);
    while (scans() < 3)
        std::this_thread::sleep_for(1ms);
    StopFolderScanners(list);
    ASSERT_EQ(StateOf(live).seen.size(), 1u);
    const int seenBefore = StateOf(live).seen[0].scansSeen;
    EXPECT_GE(seenBefore, 2);
    FolderScannerRecord copy = live; // what the configuration dialog works on
    EXPECT_EQ(StateOf(copy).seen[0].scansSeen, seenBefore);
    StartFolderScanners(list);
    while (scans() < 2)
        std::this_thread::sleep_for(1ms);
    StopFolderScanners(list);
    EXPECT_GT(StateOf(live).seen[0].scansSeen, seenBefore);
}
