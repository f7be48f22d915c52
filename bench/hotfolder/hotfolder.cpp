// A hot folder holding many unrelated files and one new job: how many scans until the job is
// taken, and what each scan costs the scanner in CPU time. Printed side by side with the same
// folder without the unrelated files.
//
//   bench_hotfolder [unrelated-files=10000] [scan-unit-ms=50]
#include "filescanners.h"

#include "qp/machine.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace ripdesk;

namespace {

double ThreadCpuMs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    // Whole seconds and the nanosecond remainder are both brought to milliseconds: 2 s and
    // 500,000,000 ns give 2500.
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Figures {
    // Stays -1 when the job is not taken within the scan limit, so it can't be mistaken for a real
    // count.
    int scansToTake = -1;
    double wallMs = 0;
    double cpuMsPerScan = 0;
    double cpuMsTotal = 0;
};

// Fills a folder, registers a host that only notes the job's arrival, then scans from a separate
// thread until that note is set. The count is part of the folder name, so the default runs use
// HOT10000 and HOT0.
Figures Run(const fs::path& root, int unrelated, int unitMs) {
    const fs::path hot = root / "drives" / "c" / ("HOT" + std::to_string(unrelated));
    fs::create_directories(hot);
    // Even numbers become .log and odd ones .tif; neither extension is in the record's list below.
    for (int i = 0; i < unrelated; ++i)
        std::ofstream(hot / ("scan" + std::to_string(i) + (i % 2 ? ".tif" : ".log"))) << i;

    std::atomic<int> taken{0};
    HotFolderHost host;
    int counter = 0;
    host.nextJobNumber = [&] { return ++counter; };
    host.insertJob = [&](const std::string&, const FolderScannerRecord&, int) { taken = 1; };
    SetHotFolderHost(host);

    std::list<FolderScannerRecord> list(1);
    FolderScannerRecord& record = list.front();
    std::snprintf(record.folderPath, sizeof record.folderPath, "C:\\HOT%d\\", unrelated);
    record.extensions = {"PS", "PRN", "PDF"};
    record.scanInterval = 1;
    record.stableScans = 3;
    // The temporary stream closes at the end of this statement, so the job has its full size
    // before the first scan.
    std::ofstream(hot / "brochure.ps") << "%!PS\nshowpage\n";

    // CPU of the scanning thread alone: measured inside it around each scan.
    Figures f;
    SetScanTimeUnit(std::chrono::milliseconds(unitMs));
    const auto start = std::chrono::steady_clock::now();
    double cpu = 0;
    int scans = 0;
    std::thread scanner([&] {
        clockid_t self;
        pthread_getcpuclockid(pthread_self(), &self);
        // The limit of 50 ends the run even if the job is never taken.
        while (!taken && scans < 50) {
            // The wait comes before each scan and outside the CPU readings, so it counts in wallMs
            // only: five scans at 50 ms take at least 250 ms.
            std::this_thread::sleep_for(ScanTimeUnit() * record.scanInterval);
            const double before = ThreadCpuMs(self);
            ScanFolderOnce(record);
            cpu += ThreadCpuMs(self) - before;
            ++scans;
        }
    });
    // cpu and scans are plain variables written by the thread; they may be read only after this
    // join.
    scanner.join();
    f.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    f.scansToTake = taken ? scans : -1;
    f.cpuMsTotal = cpu;
    f.cpuMsPerScan = scans ? cpu / scans : 0;
    // The host's lambdas hold references to locals of this function, so it is replaced before they
    // go out of scope.
    SetHotFolderHost({});
    return f;
}

} // namespace

int main(int argc, char** argv) {
    const int unrelated = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int unitMs = argc > 2 ? std::atoi(argv[2]) : 50;
    char pattern[] = "/tmp/qbenchXXXXXX";
    // mkdtemp writes the final name into pattern, which therefore has to be a writable array.
    if (!mkdtemp(pattern))
        return 1;
    const fs::path root = pattern;
    qp::SwitchMachineRoot(root);

    const Figures loaded = Run(root, unrelated, unitMs);
    const Figures empty = Run(root, 0, unitMs);
    std::printf("hot folder, 3 extensions, stable scans 3, one scan per %d ms\n", unitMs);
    std::printf("%-28s %12s %12s\n", "", "10k unrelated", "empty folder");
    std::printf("%-28s %12d %12d\n", "unrelated files", unrelated, 0);
    std::printf("%-28s %12d %12d\n", "scans until the job is taken", loaded.scansToTake, empty.scansToTake);
    std::printf("%-28s %12.1f %12.1f\n", "wall time ms", loaded.wallMs, empty.wallMs);
    std::printf("%-28s %12.3f %12.3f\n", "scanner CPU ms per scan", loaded.cpuMsPerScan, empty.cpuMsPerScan);
    std::printf("%-28s %12.3f %12.3f\n", "scanner CPU ms in all", loaded.cpuMsTotal, empty.cpuMsTotal);
    // Share in percent of a 3000 ms interval: ms / 3000 * 100 is ms / 30, so 1.5 ms per scan
    // prints as 0.05%.
    std::printf("%-28s %11.2f%% %11.2f%%\n", "scanner CPU share at 3 s", loaded.cpuMsPerScan / 30.0,
                empty.cpuMsPerScan / 30.0);
    fs::remove_all(root);
    return loaded.scansToTake == 5 && empty.scansToTake == 5 ? 0 : 2;
}
