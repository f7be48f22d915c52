// A paused printer queue holding many complete jobs: how fast the print-manager scanner takes
// them over (jobs per second of scanning, the 3 s pauses between cycles left out) and what each
// cycle costs the scanning thread in CPU time. Printed side by side with the same jobs dropped
// into a hot folder and taken in one scan. The console's queue is left out of both: the host
// only counts the jobs.
//
//   bench_pmscanner [jobs=1000] [job-bytes=4096]
#include "pmscanner.h"
#include "filescanners.h"

#include "qp/machine.h"
#include "qp/spool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace ripdesk;

namespace {

// Reads the CPU clock of the calling thread alone, so work done on another thread never enters the
// figure. For example, 2 s and 500000000 ns give 2500 ms.
double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The steady clock has no fixed epoch, so only the difference between two readings means anything.
double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// wallMs spans the whole scanning loop while cpuMs adds up the individual scans. A set-up that
// fails returns these zeros.
struct Figures {
    int taken = 0;
    int scans = 0;
    double wallMs = 0;
    double cpuMs = 0;
};

// g_Taken is reset before each measurement; g_Number runs on, so job numbers do not repeat between
// the two.
int g_Taken = 0;
int g_Number = 0;

// Both insert callbacks raise the same counter, which lets the two loops use one stop condition.
// Must run before the first scan.
void CountingHost() {
    HotFolderHost host;
    host.nextJobNumber = [] { return ++g_Number; };
    host.insertJob = [](const std::string&, const FolderScannerRecord&, int) { ++g_Taken; };
    host.insertPrintManagerJob = [](const std::string&, const PrintManagerScannerRecord&, int) { ++g_Taken; };
    SetHotFolderHost(host);
}

// Stops at the first failing call and closes the printer handle on that path too; jobs already
// printed stay in the queue.
bool PrintJobs(const char* queue, int jobs, const std::string& bytes) {
    qp::HANDLE h = nullptr;
    if (!qp::OpenPrinterA(queue, &h, nullptr))
        return false;
    for (int i = 0; i < jobs; ++i) {
        qp::DOC_INFO_1A doc{nullptr, nullptr, nullptr};
        // doc only points into this string, so it has to outlive the StartDocPrinterA call.
        std::string name = "bench job " + std::to_string(i);
        doc.pDocName = name.data();
        qp::DWORD written = 0;
        if (!qp::StartDocPrinterA(h, 1, reinterpret_cast<qp::LPBYTE>(&doc)) ||
            !qp::WritePrinter(h, const_cast<char*>(bytes.data()), qp::DWORD(bytes.size()), &written) ||
            !qp::EndDocPrinter(h)) {
            qp::ClosePrinter(h);
            return false;
        }
    }
    qp::ClosePrinter(h);
    return true;
}

Figures TakeFromQueue(int jobs, const std::string& bytes) {
    Figures f;
    const char* queue = "Bench Queue";
    if (!qp::spool::AddLocalPrinter(queue, "LPT1:"))
        return f;
    std::list<PrintManagerScannerRecord> list(1);
    std::snprintf(list.front().queueName, sizeof list.front().queueName, "%s", queue);
    // The thread waits its first cycle out while this one scans.
    SetScanTimeUnit(std::chrono::hours(1));
    // The list holds one record, so exactly one scanner must start before the jobs are printed.
    if (StartPrintManagerScanners(list) != 1 || !PrintJobs(queue, jobs, bytes))
        return f;
    // Reset after printing, so that the count and the clock cover the scanning loop alone.
    g_Taken = 0;
    const double start = NowMs();
    // The cap ends the loop if jobs stop arriving. The division is integral: fewer jobs than
    // kJobsPerCycle give 10 * (0 + 2) = 20 scans at most.
    while (g_Taken < jobs && f.scans < 10 * (jobs / int(kJobsPerCycle) + 2)) {
        const double cpu = CpuMs();
        ScanQueueOnce(list.front());
        f.cpuMs += CpuMs() - cpu;
        ++f.scans;
    }
    f.wallMs = NowMs() - start;
    f.taken = g_Taken;
    // Stopped after the figures are taken, and while the list handed to the scanners still exists.
    StopPrintManagerScanners(list);
    return f;
}

Figures TakeFromHotFolder(const fs::path& root, int jobs, const std::string& bytes) {
    Figures f;
    // This directory is the machine's C:\BENCHHOT\, the path given to the scanner below. All files
    // are written before the clock starts.
    fs::create_directories(root / "drives" / "c" / "BENCHHOT");
    for (int i = 0; i < jobs; ++i)
        std::ofstream(root / "drives" / "c" / "BENCHHOT" / ("job" + std::to_string(i) + ".ps"),
                      std::ios::binary)
            << bytes;
    FolderScannerRecord folder;
    std::snprintf(folder.folderPath, sizeof folder.folderPath, "C:\\BENCHHOT\\");
    folder.extensions = {"PS"};
    folder.stableScans = 0; // every file complete at once
    g_Taken = 0;
    const double start = NowMs();
    // Ten scans at most, so a file that is never taken cannot hang the run.
    while (g_Taken < jobs && f.scans < 10) {
        const double cpu = CpuMs();
        ScanFolderOnce(folder);
        f.cpuMs += CpuMs() - cpu;
        ++f.scans;
    }
    f.wallMs = NowMs() - start;
    f.taken = g_Taken;
    return f;
}

} // namespace

int main(int argc, char** argv) {
    const int jobs = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int jobBytes = argc > 2 ? std::atoi(argv[2]) : 4096;
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/qbenchpmXXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const fs::path root = pattern;
    qp::SwitchMachineRoot(root);
    CountingHost();
    // The max keeps the filler length from going negative and turning into a huge size_t: 10 bytes
    // asked for gives no filler. A line of percent signs is a PostScript comment, so the padding
    // draws nothing.
    const std::string bytes =
        "%!PS\n" + std::string(std::size_t(std::max(jobBytes, 16) - 16), '%') + "\nshowpage\n";

    const Figures queue = TakeFromQueue(jobs, bytes);
    const Figures hot = TakeFromHotFolder(root, jobs, bytes);
    // 1000 jobs in 250 ms give 4000 per second; a run without wall time gives 0 instead of a
    // division by zero.
    auto perSecond = [](const Figures& f) { return f.wallMs > 0 ? f.taken * 1000.0 / f.wallMs : 0; };
    auto perScan = [](const Figures& f) { return f.scans ? f.cpuMs / f.scans : 0; };
    std::printf("%d complete jobs of %d bytes, taken over without the waits between scans\n", jobs, jobBytes);
    std::printf("%-30s %14s %14s\n", "", "paused queue", "hot folder");
    std::printf("%-30s %14d %14d\n", "jobs taken", queue.taken, hot.taken);
    std::printf("%-30s %14d %14d\n", "scans", queue.scans, hot.scans);
    std::printf("%-30s %14.1f %14.1f\n", "scanning wall time ms", queue.wallMs, hot.wallMs);
    std::printf("%-30s %14.0f %14.0f\n", "jobs per second of scanning", perSecond(queue), perSecond(hot));
    std::printf("%-30s %14.3f %14.3f\n", "scanner CPU ms per scan", perScan(queue), perScan(hot));
    std::printf("%-30s %14.3f %14.3f\n", "scanner CPU ms per job",
                queue.taken ? queue.cpuMs / queue.taken : 0, hot.taken ? hot.cpuMs / hot.taken : 0);
    // The ceiling the pauses impose, however quick a scan is: one cycle's quota every 3 s. It has
    // no hot folder counterpart, so that column stays blank.
    std::printf("%-30s %14.1f %14s\n", "jobs per second at 3 s cycles", double(kJobsPerCycle) / 3.0, "");
    SetHotFolderHost({});
    fs::remove_all(root);
    // 0 needs both counts to match exactly, so a job taken twice fails as a lost one does; 1 is
    // kept for a missing temporary directory.
    return queue.taken == jobs && hot.taken == jobs ? 0 : 2;
}
