// End to end: the built console RipDesk with the TIFF device Rastoon turning a multi-page
// PostScript job and the same job as PDF into TIFF files, against Ghostscript alone writing
// the same TIFF files (gs -sDEVICE=tiff32nc, as the hot folder's colour mode 1 is CMYK, 8 bits
// a component, without compression on both sides).
//
// What is measured, for the console:
//   render s   from the moment the console takes the file from its hot folder (it is renamed
//              away, seen by polling every millisecond) to the last write of the last TIFF
//              file (the newest modification time among the outputs). The hot folder's
//              stable-scan wait before the take is left out; the console's own polling after
//              it (job monitor, mailbox) is in.
//   1st s      from the same take to the last write of the first page's TIFF file: the
//              console's latency before output starts.
//   drop s     from the rename of the job into the hot folder to the same end, scan wait
//              included, for reference.
//   MB         the sum of the high-water marks of resident memory (VmHWM) of the console and
//              every process below it (the interpreter worker), sampled every 100 ms.
//   cpu        CPU seconds (user + system) spent during the job by the console and by the
//              processes below it.
// and for Ghostscript: its wall time from spawn to exit, ru_maxrss and CPU from wait4.
// Each console run gets a fresh machine seeded by Qmachine, as a user installs it.
// Prints figures; asserts nothing about them. Exit status 1 only when a run produced no or
// wrong files (what --quick, the smoke run, checks).
#include "device_api.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using WallClock = std::chrono::system_clock; // file times are on this clock
using SteadyClock = std::chrono::steady_clock;

namespace {

struct Options {
    bool quick = false;
    bool keep = false;
    int repeat = 1; // runs per figure; the run with the median time is printed
    std::vector<int> dpis = {300, 600};
    std::vector<std::string> manPages = {"ls", "cp"};
};

fs::path Env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Spawns argv with the given extra environment ("NAME=value", replacing any inherited value,
// "NAME=" removing it), stdout and stderr to `log`, in `cwd` when given.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            const fs::path& cwd, const fs::path& log) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        const bool replaced = std::any_of(extraEnv.begin(), extraEnv.end(), [&](const std::string& x) {
            return x.compare(0, name.size(), name) == 0;
        });
        if (!replaced)
            env.push_back(entry);
    }
    for (const std::string& x : extraEnv)
        if (x.back() != '=')
            env.push_back(x);
    std::vector<char*> argv, envp;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int RunAndWait(const std::vector<std::string>& args, const fs::path& log, rusage* usage = nullptr) {
    const pid_t pid = Spawn(args, {}, {}, log);
    if (pid <= 0)
        return -1;
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    if (usage)
        *usage = u;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

struct ProcStat {
    pid_t parent = 0;
    double cpuSeconds = 0; // user + system
    std::string name;
};

ProcStat StatOf(pid_t pid) {
    ProcStat s;
    const std::string text = ReadProc("/proc/" + std::to_string(pid) + "/stat");
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= text.size())
        return s;
    s.name = text.substr(open + 1, close - open - 1);
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    std::vector<std::string> f;
    while (fields >> field && f.size() < 13)
        f.push_back(field);
    if (f.size() < 13)
        return s;
    s.parent = std::atoi(f[1].c_str());
    // fields 14 and 15 of the line (utime, stime) are the 12th and 13th after the name
    s.cpuSeconds = (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / double(sysconf(_SC_CLK_TCK));
    return s;
}

long HighWaterKb(pid_t pid) {
    const std::string text = ReadProc("/proc/" + std::to_string(pid) + "/status");
    const auto at = text.find("VmHWM:");
    return at == std::string::npos ? 0 : std::strtol(text.c_str() + at + 6, nullptr, 10);
}

// What one process of the console's tree used, as last seen.
struct ProcFigures {
    std::string name;
    long peakKb = 0;
    double cpuAtDrop = -1;
    double cpuLast = 0;
};

// The console and every process below it.
class TreeSampler {
public:
    explicit TreeSampler(pid_t root) : m_Root(root) {}

    void Sample() {
        std::map<pid_t, ProcStat> all;
        if (DIR* dir = opendir("/proc")) {
            while (dirent* e = readdir(dir)) {
                const pid_t pid = std::atoi(e->d_name);
                if (pid > 0)
                    all[pid] = StatOf(pid);
            }
            closedir(dir);
        }
        for (const auto& [pid, stat] : all) {
            pid_t p = pid;
            for (int depth = 0; depth < 16 && p > 1 && p != m_Root; ++depth)
                p = all.count(p) ? all[p].parent : 0;
            if (p != m_Root)
                continue;
            ProcFigures& f = m_Procs[pid];
            f.name = stat.name;
            f.peakKb = std::max(f.peakKb, HighWaterKb(pid));
            f.cpuLast = stat.cpuSeconds;
        }
    }
    void MarkDrop() {
        Sample();
        for (auto& [pid, f] : m_Procs)
            f.cpuAtDrop = f.cpuLast;
    }
    const std::map<pid_t, ProcFigures>& Procs() const { return m_Procs; }

private:
    pid_t m_Root;
    std::map<pid_t, ProcFigures> m_Procs;
};

struct TiffShape {
    uint32_t width = 0, length = 0;
    uint16_t bits = 0, samples = 0, photometric = 0, compression = 0;
    bool operator==(const TiffShape&) const = default;
    std::string Text() const {
        return std::to_string(width) + "x" + std::to_string(length) + " " + std::to_string(samples) + "x" +
               std::to_string(bits) + " bit, photometric " + std::to_string(photometric) + ", compression " +
               std::to_string(compression);
    }
};

bool ReadShape(const fs::path& path, TiffShape& shape) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return false;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &shape.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &shape.length);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &shape.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &shape.samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &shape.photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &shape.compression);
    TIFFClose(tif);
    return true;
}

// TIFF files of a folder, in page order: by the number in the name, then by name.
std::vector<fs::path> TiffsIn(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec)) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (e.is_regular_file() && (ext == ".tif" || ext == ".tiff"))
            out.push_back(e.path());
    }
    auto number = [](const fs::path& p) {
        const std::string s = p.stem().string();
        std::size_t end = s.size(), begin = end;
        while (begin > 0 && std::isdigit(static_cast<unsigned char>(s[begin - 1])))
            --begin;
        return begin < end ? std::atol(s.c_str() + begin) : -1L;
    };
    std::sort(out.begin(), out.end(), [&](const fs::path& a, const fs::path& b) {
        const long na = number(a), nb = number(b);
        return na != nb ? na < nb : a < b;
    });
    return out;
}

WallClock::time_point ModifiedAt(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

struct RunFigures {
    bool ok = false;
    std::string problem;
    double renderSeconds = 0, dropSeconds = 0, firstPageSeconds = 0;
    double consoleMb = 0, childrenMb = 0;
    double consoleCpu = 0, childrenCpu = 0;
    std::vector<TiffShape> shapes;
    std::string workerNames;
};

double Seconds(WallClock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The console's settings: one hot folder for the TIFF device at `dpi`, scanned every second,
// a file taken after one quiet scan.
std::string ConsoleIni(int dpi) {
    const std::string res = std::to_string(dpi) + ".000000x" + std::to_string(dpi) + ".000000";
    return "[Paths]\r\nInitDir=C:\\QUINTREL\r\nFontDirectory=C:\\QUINTREL\\fonts\r\n"
           "[Printer]\r\nDefaultDLL=Rastoon.DLL\r\nDefaultPrinter=TIFF File\r\n"
           "[ScanDirectories]\r\nNumberOfScanDirs=1\r\nScanDir1=C:\\QUINTREL\\HOT\\TIFF\\\r\n"
           "ScanDir1Time=1\r\nScanDir1Look=1\r\nScan1Resolution=" +
           res +
           "\r\nScan1Printer=TIFF File\r\nScan1Port=FILE:\r\nScan1UseDefaults=0\r\nScan1Media=SRGB-WEB\r\n"
           "Scan1Matching=Max Gamut\r\nScan1Calibration=*\r\nScan1Screening=0\r\nScan1ScreenQuality=0\r\n"
           "Scan1ColorMode=1\r\nScan1Mirrored=0\r\nScan1UsePM=0\r\nScan1Extensions=2\r\n"
           "Scan1Extention1=PS\r\nScan1Extention2=PDF\r\nScan1DeviceSpecific=FFIT0\r\n"
           "[PMScanners]\r\nNumberPMScanners=0\r\n[QueueSettings]\r\nNextJobNumber=1\r\nHoldTicks=3600\r\n"
           "MaxJobsInQueue=100\r\n[LogSettings]\r\nLogFileName=C:\\QUINTREL\\RipDesk.LOG\r\n";
}

// The hot folder's device settings with compression off, as tiff32nc writes. The console names
// a hot folder's settings file after the folder and its position (C:\QUINTREL\HOT\TIFF\ first:
// FFIT0.dat, which the installation copied from the shipped one).
bool MakeBenchSettings(const fs::path& deviceFolder) {
    const std::string bytes = ReadFile(deviceFolder / "FFIT0.dat");
    DeviceSpecificSettings settings{};
    if (bytes.size() != sizeof settings)
        return false;
    std::memcpy(&settings, bytes.data(), sizeof settings);
    settings.tiff.compression = 0;
    std::ofstream(deviceFolder / "FFIT0.dat", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(&settings), sizeof settings);
    return true;
}

// The lines of the shipped install lists whose pieces are there (built or shipped).
std::string Manifest(const fs::path& bin, const fs::path& source) {
    std::string out;
    for (const char* name : {"interp", "devices", "ripdesk"}) {
        std::istringstream lines(
            ReadFile(source / "data" / "manifest.d" / (std::string(name) + ".manifest")));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string windows, target;
            if (!(fields >> windows >> target) || windows[0] == '#')
                continue;
            const bool there =
                target[0] == '@' ? fs::exists(source / target.substr(1)) : fs::exists(bin / target);
            if (there)
                out += windows + " " + target + "\n";
        }
    }
    return out;
}

RunFigures RunConsole(const fs::path& base, int serial, const fs::path& job, int dpi, bool fastPolling,
                      std::size_t expectedPages) {
    RunFigures r;
    const fs::path bin = Env("QUINTREL_BIN_DIR", QUINTREL_BENCH_BIN_DIR);
    const fs::path source = Env("QUINTREL_SOURCE_DIR", QUINTREL_BENCH_SOURCE_DIR);
    const fs::path root = base / ("machine" + std::to_string(serial));
    const fs::path log = base / ("console" + std::to_string(serial) + ".log");
    fs::remove_all(root);
    if (RunAndWait({(bin / "Qmachine").string(), "--root", root.string(), "init", "--preset", "winxp"},
                   log) != 0) {
        r.problem = "Qmachine init failed";
        return r;
    }
    const fs::path manifest = base / "bench.manifest";
    std::ofstream(manifest, std::ios::binary) << Manifest(bin, source);
    if (RunAndWait({(bin / "Qmachine").string(), "--root", root.string(), "install", "--bin", bin.string(),
                    "--source", source.string(), manifest.string()},
                   log) != 0) {
        r.problem = "Qmachine install failed";
        return r;
    }
    const fs::path c = root / "drives" / "c", console = c / "QUINTREL", hot = console / "HOT" / "TIFF";
    fs::create_directories(hot);
    fs::remove(console / "RipDesk.INI");
    std::ofstream(console / "RipDesk.INI", std::ios::binary) << ConsoleIni(dpi);
    if (!MakeBenchSettings(console / "Rastoon")) {
        r.problem = "no Rastoon\\FFIT0.dat";
        return r;
    }

    std::vector<std::string> env = {"QUINTREL_ROOT=" + root.string(), "QUINTREL_UI=headless",
                                    "QP_UI=headless"};
    if (fastPolling) {
        env.push_back("QUINTREL_RIPDESK_MONITOR_MS=10");
        env.push_back("QUINTREL_RIPDESK_INTERPRETER_MS=5");
    } else {
        env.push_back("QUINTREL_RIPDESK_MONITOR_MS=");
        env.push_back("QUINTREL_RIPDESK_INTERPRETER_MS=");
    }
    const pid_t pid = Spawn({(bin / "RipDesk").string(), "QNCHDIR:C:\\QUINTREL"}, env, console, log);
    if (pid <= 0) {
        r.problem = "RipDesk did not start";
        return r;
    }
    TreeSampler tree(pid);
    // Start-up: the console loads its device and starts the interpreter before any job.
    for (auto until = SteadyClock::now() + 3s; SteadyClock::now() < until;) {
        tree.Sample();
        std::this_thread::sleep_for(50ms);
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
        r.problem = "RipDesk ended at start-up";
        return r;
    }

    const fs::path dropped = hot / ("job" + job.extension().string());
    fs::copy_file(job, hot / ".job.part");
    tree.MarkDrop();
    const auto dropAt = WallClock::now();
    fs::rename(hot / ".job.part", dropped);
    while (fs::exists(dropped) && WallClock::now() - dropAt < 60s)
        std::this_thread::sleep_for(1ms);
    const auto takenAt = WallClock::now();

    // Done when the pages are all there and nothing was written to them for a second.
    const fs::path out = c / "NRVL" / "TIFFOut";
    std::vector<fs::path> tiffs;
    WallClock::time_point lastWrite{};
    auto quietSince = SteadyClock::now();
    std::uintmax_t lastBytes = 0;
    bool done = false;
    auto sampledAt = SteadyClock::now();
    for (auto until = SteadyClock::now() + 10min; SteadyClock::now() < until;) {
        // VmHWM is a high-water mark: sampling often only matters for a process that ends
        // between samples, and a scan of /proc costs CPU the console could use.
        if (SteadyClock::now() - sampledAt > 100ms) {
            tree.Sample();
            sampledAt = SteadyClock::now();
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            r.problem = "RipDesk ended during the job";
            return r;
        }
        tiffs = TiffsIn(out);
        std::uintmax_t bytes = 0;
        WallClock::time_point newest{};
        for (const fs::path& t : tiffs) {
            std::error_code ec;
            bytes += fs::file_size(t, ec);
            newest = std::max(newest, ModifiedAt(t));
        }
        if (bytes != lastBytes || newest != lastWrite) {
            lastBytes = bytes;
            lastWrite = newest;
            quietSince = SteadyClock::now();
        }
        if (tiffs.size() >= expectedPages && SteadyClock::now() - quietSince > 1s) {
            done = true;
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    tree.Sample();
    ::kill(pid, SIGTERM);
    int status = 0;
    for (auto until = SteadyClock::now() + 10s; SteadyClock::now() < until;) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        std::this_thread::sleep_for(10ms);
        if (SteadyClock::now() >= until - 10ms) {
            ::kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }

    for (const auto& [p, f] : tree.Procs()) {
        const double cpu = f.cpuLast - std::max(0.0, f.cpuAtDrop);
        if (p == pid) {
            r.consoleMb = f.peakKb / 1024.0;
            r.consoleCpu = cpu;
        } else {
            r.childrenMb += f.peakKb / 1024.0;
            r.childrenCpu += cpu;
            r.workerNames += (r.workerNames.empty() ? "" : ",") + f.name;
        }
    }
    r.renderSeconds = Seconds(lastWrite - takenAt);
    r.dropSeconds = Seconds(lastWrite - dropAt);
    if (!tiffs.empty())
        r.firstPageSeconds = Seconds(ModifiedAt(tiffs.front()) - takenAt);
    for (const fs::path& t : tiffs) {
        TiffShape s;
        if (!ReadShape(t, s))
            r.problem = "unreadable TIFF " + t.filename().string();
        r.shapes.push_back(s);
    }
    if (!done)
        r.problem =
            std::to_string(tiffs.size()) + " of " + std::to_string(expectedPages) + " pages within 10 min";
    r.ok = r.problem.empty();
    return r;
}

RunFigures RunGhostscript(const fs::path& base, const fs::path& job, int dpi) {
    RunFigures r;
    const fs::path folder = base / "gs";
    fs::remove_all(folder);
    fs::create_directories(folder);
    rusage usage{};
    const auto start = SteadyClock::now();
    const int status = RunAndWait({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                                   "-sDEVICE=tiff32nc", "-r" + std::to_string(dpi),
                                   "-sOutputFile=" + (folder / "out%d.tif").string(), job.string()},
                                  base / "gs.log", &usage);
    r.renderSeconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    r.consoleMb = usage.ru_maxrss / 1024.0;
    r.consoleCpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    for (const fs::path& t : TiffsIn(folder)) {
        TiffShape s;
        if (!ReadShape(t, s))
            r.problem = "unreadable TIFF " + t.filename().string();
        r.shapes.push_back(s);
    }
    if (status != 0)
        r.problem = "gs exit status " + std::to_string(status);
    else if (r.shapes.empty())
        r.problem = "gs wrote no TIFF";
    r.ok = r.problem.empty();
    return r;
}

// The run with the median time of `runs` made by `run`; a failed run is returned at once.
template <typename Run> RunFigures MedianRun(int runs, Run run) {
    std::vector<RunFigures> all;
    for (int i = 0; i < runs; ++i) {
        all.push_back(run());
        if (!all.back().ok)
            return all.back();
    }
    std::sort(all.begin(), all.end(),
              [](const RunFigures& a, const RunFigures& b) { return a.renderSeconds < b.renderSeconds; });
    return all[all.size() / 2];
}

// A one-page job with text, a colour fill and a rule, made here: the smoke run needs no tools.
std::string TinyJob() {
    return "%!PS-Adobe-3.0\n%%Title: tiny\n%%Pages: 1\n%%EndComments\n"
           "<< /PageSize [ 595 842 ] >> setpagedevice\n%%Page: 1 1\n"
           "/Times-Roman findfont 24 scalefont setfont 72 720 moveto (Smoke page) show\n"
           "0.1 0.7 0.2 0 setcmykcolor 72 400 200 150 rectfill\n"
           "0 setgray 3 setlinewidth 72 300 moveto 520 300 lineto stroke showpage\n%%EOF\n";
}

// groff of a few man pages: real multi-page PostScript on A4; ps2pdf of it: the PDF job.
bool MakeJobs(const Options& o, const fs::path& base, fs::path& ps, fs::path& pdf, std::string& origin) {
    ps = base / "manual.ps";
    pdf = base / "manual.pdf";
    if (o.quick) {
        std::ofstream(ps, std::ios::binary) << TinyJob();
        origin = "one page made by the bench";
    } else {
        std::string pages;
        for (const std::string& name : o.manPages) {
            for (const char* suffix : {".1.gz", ".1"}) {
                const fs::path page = fs::path("/usr/share/man/man1") / (name + suffix);
                if (fs::exists(page)) {
                    pages += " " + page.string();
                    break;
                }
            }
        }
        if (pages.empty())
            return false;
        const std::string command =
            "zcat -f" + pages + " | groff -Tps -man -dpaper=a4 -P-pa4 > '" + ps.string() + "'";
        if (RunAndWait({"/bin/sh", "-c", command}, base / "groff.log") != 0 || fs::file_size(ps) == 0)
            return false;
        origin = "groff -Tps -man of" + pages + ", and ps2pdf of it";
    }
    return o.quick || RunAndWait({"/usr/bin/ps2pdf", ps.string(), pdf.string()}, base / "ps2pdf.log") == 0;
}

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            o.quick = true;
            o.dpis = {72};
        } else if (a == "--repeat" && i + 1 < argc) {
            o.repeat = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--keep") {
            o.keep = true;
        } else if (a == "--dpi" && i + 1 < argc) {
            o.dpis.clear();
            std::istringstream list(argv[++i]);
            for (std::string d; std::getline(list, d, ',');)
                o.dpis.push_back(std::atoi(d.c_str()));
        } else if (a == "--man" && i + 1 < argc) {
            o.manPages.clear();
            std::istringstream list(argv[++i]);
            for (std::string d; std::getline(list, d, ',');)
                o.manPages.push_back(d);
        } else {
            std::fprintf(
                stderr,
                "usage: bench_ripdesk_tiff [--quick] [--keep] [--repeat n] [--dpi 300,600] [--man ls,cp]\n"
                "  --quick  one small page at 72 dpi, PostScript only (smoke run)\n"
                "  --repeat runs per figure, the median run is printed (default 1)\n"
                "  --keep   keep the machines, jobs and output under /tmp\n");
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o))
        return 2;
    TIFFSetWarningHandler(nullptr);
    char pattern[] = "/tmp/bench-ripdesk-tiff-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path base = pattern;
    fs::path ps, pdf;
    std::string origin;
    if (!MakeJobs(o, base, ps, pdf, origin)) {
        std::fprintf(stderr, "could not make the jobs (groff, ps2pdf)\n");
        return 1;
    }
    std::printf("jobs: %s (A4)\n", origin.c_str());
    std::printf(
        "ours = RipDesk + Rastoon from a hot folder, colour mode 1 (CMYK 8 bit), no compression;\n"
        "peer = gs -sDEVICE=tiff32nc; render = take from hot folder -> last TIFF write;\n"
        "1st = take -> first page's TIFF written; drop = rename into hot folder -> last TIFF write;\n"
        "MB = VmHWM console + below (peer: ru_maxrss)\n"
        "%d run(s) per figure, the median one shown\n"
        "poll: console polling as shipped (job monitor 1000 ms, mailbox 100 ms) or short (10 ms, 5 ms)\n\n",
        o.repeat);
    std::printf("%-4s %4s %5s %-7s %8s %6s %8s %8s %6s %8s %8s %7s %8s %8s %7s  %s\n", "job", "dpi", "pages",
                "poll", "render s", "1st s", "drop s", "gs s", "ratio", "con MB", "kids MB", "gs MB",
                "con cpu", "kids cpu", "gs cpu", "files");
    bool allOk = true;
    int serial = 0;
    std::vector<std::pair<std::string, fs::path>> jobs = {{"PS", ps}};
    if (!o.quick)
        jobs.push_back({"PDF", pdf});
    const std::vector<bool> pollings = o.quick ? std::vector<bool>{true} : std::vector<bool>{false, true};
    for (const auto& [name, file] : jobs) {
        for (const int dpi : o.dpis) {
            const RunFigures gs = MedianRun(o.repeat, [&] { return RunGhostscript(base, file, dpi); });
            if (!gs.ok) {
                std::printf("%-4s %4d  gs failed: %s\n", name.c_str(), dpi, gs.problem.c_str());
                allOk = false;
                continue;
            }
            for (const bool fast : pollings) {
                const RunFigures ours = MedianRun(o.repeat, [&] {
                    RunFigures r = RunConsole(base, ++serial, file, dpi, fast, gs.shapes.size());
                    if (!o.keep) {
                        std::error_code ec;
                        fs::remove_all(base / ("machine" + std::to_string(serial)), ec);
                    }
                    return r;
                });
                std::string files = "same as gs (" + gs.shapes.front().Text() + ")";
                if (!ours.ok)
                    files = "FAILED: " + ours.problem;
                else if (ours.shapes != gs.shapes)
                    files = "DIFFER: ours " +
                            (ours.shapes.empty() ? std::string("none") : ours.shapes.front().Text()) + " x" +
                            std::to_string(ours.shapes.size()) + ", gs " + gs.shapes.front().Text() + " x" +
                            std::to_string(gs.shapes.size());
                allOk = allOk && ours.ok && ours.shapes == gs.shapes;
                std::printf("%-4s %4d %5zu %-7s %8.2f %6.2f %8.2f %8.2f %6.2f %8.0f %8.0f %7.0f %8.2f %8.2f "
                            "%7.2f  %s\n",
                            name.c_str(), dpi, gs.shapes.size(), fast ? "short" : "shipped",
                            ours.renderSeconds, ours.firstPageSeconds, ours.dropSeconds, gs.renderSeconds,
                            ours.renderSeconds / gs.renderSeconds, ours.consoleMb, ours.childrenMb,
                            gs.consoleMb, ours.consoleCpu, ours.childrenCpu, gs.consoleCpu, files.c_str());
                std::fflush(stdout);
            }
        }
    }
    if (o.keep) {
        std::printf("\nkept: %s\n", base.c_str());
    } else {
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    return allOk ? 0 : 1;
}
