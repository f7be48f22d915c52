// RipDesk with the TIFF device against Ghostscript alone writing the same TIFF files: a
// multi-page PostScript job and the same job as PDF, at 300 and 600 dpi, CMYK 8 bits per
// component without compression on both sides (gs -sDEVICE=tiff32nc).
//
// Ours is timed from the moment the console takes the job from its hot folder (the file is
// renamed to QNDOC<n>.P_) to the moment the queue file shows it printed; the hot folder's
// polling before that is left out. Peak memory is the largest resident set of the console and
// its interpreter worker together; Ghostscript's is its own. Prints the figures; asserts nothing.
#include "device_api.h"
#include "qp/machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// Makes one PostScript job, has Ghostscript turn it into a PDF, and runs both files at both
// resolutions through RunGs and RunOurs, printing one row for each pair. RunOurs builds a fresh
// machine root, starts the console in it, drops the job into the hot folder and polls the queue
// file, while RunGs simply waits for one process. Both start their children with Spawn, which
// hands on this process's environment, so QUINTREL_ROOT has to be set before the console is
// spawned. Results come back as Figures, whose ok flag stays false unless the expected output
// exists.
extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPages = 4;

// A variable that is set but empty counts as unset and gives the fallback.
fs::path Env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// A file that cannot be opened gives an empty string, so the queue file can be polled before it
// exists.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Pages of text, rules and filled shapes in gray and colour.
std::string MakeJob() {
    std::string ps =
        "%!PS-Adobe-3.0\n%%Title: Bench\n%%Pages: " + std::to_string(kPages) + "\n%%EndComments\n";
    for (int p = 1; p <= kPages; ++p) {
        ps += "%%Page: " + std::to_string(p) + " " + std::to_string(p) + "\n";
        ps += "/Helvetica findfont 11 scalefont setfont\n";
        // The 60 lines run from y = 740 down to 740 - 59 * 11 = 91, which keeps them all on the
        // page.
        for (int line = 0; line < 60; ++line)
            ps += "72 " + std::to_string(740 - line * 11) + " moveto (Line " + std::to_string(line) +
                  " of the benchmark page: the quick brown fox jumps over the lazy dog) show\n";
        // Twelve bars trade magenta for cyan. The last one, i = 11, has cyan 0.88 and magenta
        // 0.12, stands at x = 500 and is 190 points high.
        for (int i = 0; i < 12; ++i)
            ps += std::to_string(0.08 * i) + " " + std::to_string(1 - 0.08 * i) + " 0.3 0.1 setcmykcolor " +
                  std::to_string(60 + i * 40) + " 60 36 " + std::to_string(80 + i * 10) + " rectfill\n";
        ps += "0.5 setgray 4 setlinewidth 100 100 moveto 500 700 lineto stroke showpage\n";
    }
    return ps + "%%EOF\n";
}

// Returns the child's pid, or -1 when it could not be started; the caller must wait for it. The
// first argument has to be a path, since PATH is not searched. The pointers in argv refer to the
// strings in args, which therefore must stay unchanged until the call returns.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& err) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order they are added, so a relative error path is resolved before
    // the change of directory below. Appending keeps what earlier runs wrote to the same file.
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// /proc files of processes that may end while they are read: plain reads, no exceptions.
std::string ReadProc(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

// The key includes its colon, so that strtol starts right at the padded number and stops before
// the unit: "VmHWM:   5120 kB" gives 5120. A process that has gone, or has no such line, counts as
// 0.
long StatusKb(pid_t pid, const char* key) {
    const std::string text = ReadProc("/proc/" + std::to_string(pid) + "/status");
    const auto at = text.find(key);
    return at == std::string::npos ? 0 : std::strtol(text.c_str() + at + std::strlen(key), nullptr, 10);
}

pid_t ParentOf(pid_t pid) {
    const std::string text = ReadProc("/proc/" + std::to_string(pid) + "/stat");
    // The command name sits in parentheses and may itself hold spaces or parentheses, so the
    // fields are counted from the last one. In "812 (a (b) c) S 57", the text after it starts at
    // S, which is skipped, and 57 is the parent.
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return 0;
    int ppid = 0;
    std::sscanf(text.c_str() + close + 2, "%*c %d", &ppid);
    return ppid;
}

// Peak resident set of a process and its direct children, in kB.
long TreePeakKb(pid_t root) {
    long total = StatusKb(root, "VmHWM:");
    if (DIR* dir = opendir("/proc")) {
        while (dirent* e = readdir(dir)) {
            // Names that are not numbers, such as "self", turn into 0 and are passed over.
            const pid_t pid = std::atoi(e->d_name);
            if (pid > 0 && ParentOf(pid) == root)
                total += StatusKb(pid, "VmHWM:");
        }
        closedir(dir);
    }
    return total;
}

struct Figures {
    double seconds = 0;
    double megabytes = 0;
    bool ok = false;
};

// create_symlink throws when the target name is taken, so an existing entry is removed first.
void Link(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::remove(to, ec);
    fs::create_symlink(from, to);
}

Figures RunOurs(const fs::path& root, const fs::path& job, const std::string& extension, int dpi) {
    Figures f;
    const fs::path bin = Env("QUINTREL_BIN_DIR", QUINTREL_BENCH_BIN_DIR);
    const fs::path source = Env("QUINTREL_SOURCE_DIR", QUINTREL_BENCH_SOURCE_DIR);
    // The old root has to go: a queue file left from the previous run would already say "Printed",
    // and its TIFF files would be counted as pages of this one.
    fs::remove_all(root);
    std::string error;
    if (!qp::machine::Seed(root, "winxp", true, &error)) {
        std::fprintf(stderr, "seed: %s\n", error.c_str());
        return f;
    }
    setenv("QUINTREL_ROOT", root.c_str(), 1);
    const fs::path c = root / "drives" / "c";
    const fs::path work = c / "QUINTREL";
    fs::create_directories(work / "HOT" / "TIFF");
    Link(bin / "RipDesk", work / "RIPDESK.EXE");
    Link(bin / "Rastoon.so", work / "Rastoon.DLL");
    Link(bin / "jawsnt.so", work / "JAWSNT.DLL");
    Link(bin / "JawsWorker", work / "JawsWorker");
    fs::copy(source / "data" / "LIB", work / "LIB", fs::copy_options::recursive);
    // This is a copy and not a link because BENCH.dat is written into the folder below, which must
    // not reach the source tree.
    fs::copy(source / "data" / "devices" / "Rastoon", work / "Rastoon", fs::copy_options::recursive);
    // The hot folder's settings: the shipped ones without compression, as tiff32nc writes.
    DeviceSpecificSettings specific{};
    {
        const std::string bytes = Read(work / "Rastoon" / "FFIT0.dat");
        // The copy is bounded by the smaller of file and structure; when the file is shorter, the
        // remaining fields keep their zeros.
        std::memcpy(&specific, bytes.data(), std::min(bytes.size(), sizeof specific));
        specific.tiff.compression = 0;
        std::ofstream(work / "Rastoon" / "BENCH.dat", std::ios::binary)
            .write(reinterpret_cast<const char*>(&specific), sizeof specific);
    }
    const std::string res = std::to_string(dpi) + ".000000x" + std::to_string(dpi) + ".000000";
    // ScanDir1 is the folder created above, seen as a path on the C drive, and BENCH names the
    // settings file just written. The two extensions match the two kinds of job. The stream is a
    // temporary, so the file is closed before the console starts.
    std::ofstream(work / "RipDesk.INI", std::ios::binary)
        << "[Printer]\r\nDefaultDLL=Rastoon.DLL\r\nDefaultPrinter=TIFF File\r\n"
        << "[ScanDirectories]\r\nNumberOfScanDirs=1\r\nScanDir1=C:\\QUINTREL\\HOT\\TIFF\\\r\n"
        << "ScanDir1Time=1\r\nScanDir1Look=1\r\nScan1Resolution=" << res
        << "\r\nScan1Printer=TIFF File\r\nScan1Port=FILE:\r\nScan1UseDefaults=0\r\nScan1Media=SRGB-WEB\r\n"
        << "Scan1Matching=Max Gamut\r\nScan1Calibration=*\r\nScan1Screening=0\r\nScan1ScreenQuality=0\r\n"
        << "Scan1ColorMode=1\r\nScan1Mirrored=0\r\nScan1UsePM=0\r\nScan1Extensions=2\r\n"
        << "Scan1Extention1=PS\r\nScan1Extention2=PDF\r\nScan1DeviceSpecific=BENCH\r\n"
        << "[PMScanners]\r\nNumberPMScanners=0\r\n[QueueSettings]\r\nNextJobNumber=1\r\nHoldTicks=3600\r\n"
        << "MaxJobsInQueue=100\r\n[LogSettings]\r\nLogFileName=C:\\QUINTREL\\RipDesk.LOG\r\n";

    const pid_t console =
        Spawn({(work / "RIPDESK.EXE").string(), "QNCHDIR:" + work.string()}, work, root / "ripdesk.err");
    if (console <= 0)
        return f;
    // Waits at most 400 * 10 ms = 4 seconds for the lock file and then goes on either way.
    for (int i = 0; i < 400 && !fs::exists(work / "RipDesk.lck"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::seconds(2));

    const fs::path hot = work / "HOT" / "TIFF" / ("bench." + extension);
    // The job is copied under a name with an extension that is not scanned for, then renamed
    // within the folder, so the console cannot pick up a half-written file.
    fs::copy_file(job, hot.string() + ".part");
    fs::rename(hot.string() + ".part", hot);
    while (fs::exists(hot))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto start = Clock::now();
    long peak = 0;
    const auto deadline = start + std::chrono::minutes(10);
    // Memory is sampled on every pass because a child's figures disappear from /proc when it ends.
    // Passing the ten-minute limit leaves ok false.
    while (Clock::now() < deadline) {
        peak = std::max(peak, TreePeakKb(console));
        if (Read(work / "QNQUEUE.DAT").find("Printed") != std::string::npos) {
            f.ok = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The last sample has to come before the console is stopped, while its /proc entry still
    // exists.
    peak = std::max(peak, TreePeakKb(console));
    f.megabytes = peak / 1024.0;
    kill(console, SIGTERM);
    waitpid(console, nullptr, 0);
    // One file per page, named after the job's title (a PDF job's is what the console found).
    int pages = 0;
    std::error_code ec;
    // With the error code, a missing output folder gives an empty loop and 0 pages instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(c / "NRVL" / "TIFFOut", ec))
        pages += entry.path().extension() == ".TIF";
    f.ok = f.ok && pages == kPages;
    return f;
}

Figures RunGs(const fs::path& folder, const fs::path& job, int dpi) {
    Figures f;
    fs::remove_all(folder);
    fs::create_directories(folder);
    const auto start = Clock::now();
    const pid_t pid =
        Spawn({"/usr/bin/gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=tiff32nc",
               "-r" + std::to_string(dpi), "-sOutputFile=" + (folder / "Bench%d.TIF").string(), job.string()},
              {}, folder / "gs.err");
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, so the conversion run earlier does not affect the
    // peak. On Linux ru_maxrss is in kB.
    wait4(pid, &status, 0, &usage);
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    f.megabytes = usage.ru_maxrss / 1024.0;
    // Ghostscript puts the page number in place of %d, so the presence of Bench4.TIF shows that
    // the last page was reached.
    f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           fs::exists(folder / ("Bench" + std::to_string(kPages) + ".TIF"));
    return f;
}

} // namespace

int main() {
    const fs::path base = fs::temp_directory_path() / ("quintrel-bench-" + std::to_string(getpid()));
    fs::create_directories(base);
    const fs::path ps = base / "bench.ps";
    const fs::path pdf = base / "bench.pdf";
    std::ofstream(ps, std::ios::binary) << MakeJob();
    const pid_t convert = Spawn({"/usr/bin/gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                                 "-sOutputFile=" + pdf.string(), ps.string()},
                                {}, base / "convert.err");
    // The PDF is an input of the loop below, so the conversion has to end first.
    waitpid(convert, nullptr, 0);

    std::printf(
        "%d-page job, CMYK 8 bits/component, no compression; ours = RipDesk + Rastoon, peer = gs tiff32nc\n",
        kPages);
    std::printf("%-5s %5s %10s %10s %8s %10s %10s\n", "job", "dpi", "ours s", "gs s", "ratio", "ours MB",
                "gs MB");
    for (const auto& [name, file] : {std::pair{"PS", ps}, std::pair{"PDF", pdf}}) {
        for (const int dpi : {300, 600}) {
            const Figures gs = RunGs(base / "gs", file, dpi);
            const Figures ours = RunOurs(base / "root", file, name == std::string("PS") ? "ps" : "pdf", dpi);
            // A ratio above 1 means that RipDesk took longer: 6 s against 4 s prints 1.50.
            std::printf("%-5s %5d %10.2f %10.2f %8.2f %10.0f %10.0f%s\n", name, dpi, ours.seconds, gs.seconds,
                        ours.seconds / gs.seconds, ours.megabytes, gs.megabytes,
                        ours.ok && gs.ok ? "" : "  (a run failed)");
        }
    }
    std::error_code ec;
    fs::remove_all(base, ec);
    return 0;
}
