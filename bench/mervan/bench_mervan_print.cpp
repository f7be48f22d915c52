// The printer path against Ghostscript alone: one 600 dpi A4 CMYK PostScript page, which
// Ghostscript renders to CMYK (gs -sDEVICE=bitcmyk -r600). Ours twice: the page, rendered by
// Ghostscript beforehand and not timed, through printer DC calls as the printer device makes
// them (bands of 64 lines, runs of non-white rows as bottom-up 24-bit DIBs) into the Mervan K
// driver, the dump module and the output module, despooled to a port file; and the whole road,
// the PostScript page dropped into a hot folder of RipDesk with the Mervan K1 chosen, from the
// moment the console takes it to its command bytes on the port. Wall time and peak resident
// memory of each process are printed; nothing is asserted.
#include "qp/despool.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/gdi.h"
#include "qp/machine.h"
#include "qp/spool.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDpi = 600;
constexpr int kDeviceBand = 64;
constexpr const char* kPrinter = "Bench K1";
constexpr const char* kPort = "BENCH.PRN";

fs::path Env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// Text, CMYK fills and a grey ramp over most of an A4 page.
std::string MakePage() {
    std::string ps = "%!PS-Adobe-3.0\n%%Pages: 1\n%%EndComments\n<< /PageSize [595 842] >> setpagedevice\n";
    ps += "/Helvetica findfont 10 scalefont setfont\n";
    for (int line = 0; line < 40; ++line)
        ps += "0 0 0 1 setcmykcolor 40 " + std::to_string(800 - line * 10) + " moveto (Line " +
              std::to_string(line) +
              " of the benchmark page: the quick brown fox jumps over the lazy dog) show\n";
    for (int i = 0; i < 12; ++i)
        ps += std::to_string(0.08 * i) + " " + std::to_string(1 - 0.08 * i) + " 0.3 0.1 setcmykcolor " +
              std::to_string(40 + i * 44) + " 60 40 " + std::to_string(200 + i * 15) + " rectfill\n";
    for (int i = 0; i < 100; ++i)
        ps += "0 0 0 " + std::to_string(i / 100.0) + " setcmykcolor " + std::to_string(40 + i * 5) +
              " 300 5 80 rectfill\n";
    return ps + "showpage\n%%EOF\n";
}

struct Figures {
    double seconds = 0;
    double megabytes = 0;
    bool ok = false;
};

// Runs `work` in a child process to its end: wall time, the child's peak resident set, and
// whether it ended with status 0.
template <typename Work> Figures Measure(Work work) {
    Figures f;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0)
        _exit(work());
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    f.megabytes = usage.ru_maxrss / 1024.0;
    f.ok = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return f;
}

// A program, its output dropped and its errors added to `err`.
Figures Run(std::vector<std::string> args, const fs::path& err) {
    return Measure([&] {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644), 2);
        dup2(open("/dev/null", O_WRONLY), 1);
        execv(argv[0], argv.data());
        return 127;
    });
}

// A binary PPM read band by band, so the driver path holds no whole page of its own.
class PpmBands {
public:
    explicit PpmBands(const fs::path& file) : m_In(file, std::ios::binary) {
        std::string magic;
        int depth = 0;
        m_In >> magic;
        for (int* field : {&m_Width, &m_Height, &depth}) {
            // Ghostscript writes a comment line after the magic number.
            while ((m_In >> std::ws).peek() == '#')
                m_In.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
            m_In >> *field;
        }
        m_In.get();
        m_Ok = magic == "P6" && depth == 255 && m_Width > 0 && m_Height > 0;
    }
    bool ok() const { return m_Ok; }
    int width() const { return m_Width; }
    int height() const { return m_Height; }
    // The next `rows` rows, red-green-blue.
    const std::vector<unsigned char>& Read(int rows) {
        m_Rows.resize(std::size_t(m_Width) * 3 * std::size_t(rows));
        m_In.read(reinterpret_cast<char*>(m_Rows.data()), std::streamsize(m_Rows.size()));
        return m_Rows;
    }

private:
    std::ifstream m_In;
    int m_Width = 0, m_Height = 0;
    bool m_Ok = false;
    std::vector<unsigned char> m_Rows;
};

bool White(const unsigned char* rgb, int width) {
    return std::all_of(rgb, rgb + std::size_t(width) * 3, [](unsigned char v) { return v == 255; });
}

// One run of rows as a bottom-up 24-bit DIB at its page line.
bool DrawRun(qp::HDC dc, const unsigned char* rgb, int width, int top, int rows) {
    const int stride = (width * 3 + 3) / 4 * 4;
    std::vector<unsigned char> bits(std::size_t(stride) * std::size_t(rows), 0xFF);
    for (int r = 0; r < rows; ++r) {
        const unsigned char* from = rgb + std::size_t(width) * 3 * std::size_t(r);
        unsigned char* to = bits.data() + std::size_t(stride) * std::size_t(rows - 1 - r);
        for (int x = 0; x < width; ++x) {
            to[3 * x] = from[3 * x + 2];
            to[3 * x + 1] = from[3 * x + 1];
            to[3 * x + 2] = from[3 * x];
        }
    }
    qp::BITMAPINFO bmi{};
    bmi.bmiHeader = {40, width, rows, 1, 24, qp::BI_RGB, qp::DWORD(bits.size()), 23617, 23617, 0, 0};
    return qp::StretchDIBits(dc, 0, top, width, rows, 0, 0, width, rows, bits.data(), &bmi,
                             qp::DIB_RGB_COLORS, qp::SRCCOPY) != qp::GDI_ERROR;
}

// The child's work: the page through a printer DC, then the despool to the port.
int PrintThroughTheDriver(const fs::path& root, const fs::path& ppm) {
    qp::SwitchMachineRoot(root);
    PpmBands page(ppm);
    qp::HDC dc = qp::CreateDCA("Mervan K1", kPrinter, nullptr, nullptr);
    qp::DOCINFOA doc{int(sizeof(qp::DOCINFOA)), "Bench", nullptr, nullptr, 0};
    if (!page.ok() || !dc || qp::StartDocA(dc, &doc) <= 0 || qp::StartPage(dc) <= 0) {
        std::fprintf(stderr, "bench_mervan_print: no page or DC (error %u)\n", unsigned(qp::GetLastError()));
        return 1;
    }
    const int width = std::min(page.width(), qp::GetDeviceCaps(dc, qp::HORZRES));
    const int height = std::min(page.height(), qp::GetDeviceCaps(dc, qp::VERTRES));
    for (int band = 0; band < height; band += kDeviceBand) {
        const int lines = std::min(kDeviceBand, height - band);
        const auto& rgb = page.Read(lines);
        const std::size_t rowBytes = std::size_t(page.width()) * 3;
        for (int y = 0; y < lines;) {
            if (White(rgb.data() + rowBytes * std::size_t(y), width)) {
                ++y;
                continue;
            }
            int end = y;
            while (end < lines && !White(rgb.data() + rowBytes * std::size_t(end), width))
                ++end;
            std::vector<unsigned char> run;
            for (int r = y; r < end; ++r)
                run.insert(run.end(), rgb.begin() + std::ptrdiff_t(rowBytes * std::size_t(r)),
                           rgb.begin() + std::ptrdiff_t(rowBytes * std::size_t(r) + std::size_t(width) * 3));
            if (!DrawRun(dc, run.data(), width, band + y, end - y)) {
                std::fprintf(stderr, "bench_mervan_print: StretchDIBits (error %u)\n",
                             unsigned(qp::GetLastError()));
                return 1;
            }
            y = end;
        }
    }
    const bool printed = qp::EndPage(dc) > 0 && qp::EndDoc(dc) > 0 && qp::spool::Pump() == 1;
    if (!printed)
        std::fprintf(stderr, "bench_mervan_print: the page did not print (error %u)\n",
                     unsigned(qp::GetLastError()));
    qp::DeleteDC(dc);
    return printed ? 0 : 1;
}

// Peak resident sets (kB) of a process and of its children, as /proc has them now.
std::vector<std::pair<std::string, long>> PeaksOf(pid_t pid) {
    std::vector<std::pair<std::string, long>> peaks;
    auto add = [&](const std::string& id) {
        std::ifstream status("/proc/" + id + "/status");
        std::string name, line;
        long peak = 0;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0)
                name = line.substr(line.find_first_not_of(" \t", 5));
            if (line.rfind("VmHWM:", 0) == 0)
                peak = std::atol(line.c_str() + 6);
        }
        peaks.emplace_back(name, peak);
    };
    add(std::to_string(pid));
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (std::string child; children >> child;)
        add(child);
    return peaks;
}

// The page dropped into the console's hot folder for the printer device: timed from the moment
// the console takes the file to the moment its command bytes are on the port.
struct ConsoleFigures {
    Figures figures;
    std::vector<std::pair<std::string, long>> peaks;
};
ConsoleFigures ThroughTheConsole(const fs::path& root, const fs::path& ps) {
    ConsoleFigures result;
    const fs::path work = root / "drives" / "c" / "QUINTREL";
    fs::create_directories(work / "HOT" / "INK");
    std::ofstream(work / "RipDesk.INI", std::ios::binary)
        << "[Printer]\r\nDefaultDLL=Inkhaven.DLL\r\nDefaultPrinter=Mervan K1\r\n"
        << "[ScanDirectories]\r\nNumberOfScanDirs=1\r\nScanDir1=C:\\QUINTREL\\HOT\\INK\\\r\n"
        << "ScanDir1Time=1\r\nScanDir1Look=1\r\nScan1Resolution=600.000000x600.000000\r\n"
        << "Scan1Printer=Mervan K1\r\nScan1Port=" << kPort << "\r\nScan1UseDefaults=0\r\n"
        << "Scan1Media=Plain Paper\r\nScan1Matching=Max Gamut\r\nScan1Calibration=*\r\nScan1Screening=0\r\n"
        << "Scan1ScreenQuality=0\r\nScan1ColorMode=1\r\nScan1Mirrored=0\r\nScan1UsePM=0\r\n"
        << "Scan1Extensions=1\r\nScan1Extention1=PS\r\nScan1DeviceSpecific=INK0\r\n"
        << "[PMScanners]\r\nNumberPMScanners=0\r\n[QueueSettings]\r\nNextJobNumber=1\r\nHoldTicks=3600\r\n"
        << "MaxJobsInQueue=100\r\n[LogSettings]\r\nLogFileName=C:\\QUINTREL\\RipDesk.LOG\r\n";
    setenv("QUINTREL_ROOT", root.c_str(), 1);
    qp::SwitchMachineRoot(root);
    const pid_t console = fork();
    if (console == 0) {
        const std::string program = (work / "RIPDESK.EXE").string(), chdir = "QNCHDIR:" + work.string();
        if (::chdir(work.c_str()) == 0 && freopen((root / "ripdesk.err").c_str(), "a", stderr))
            execl(program.c_str(), program.c_str(), chdir.c_str(), nullptr);
        _exit(127);
    }
    for (int i = 0; i < 2000 && !fs::exists(work / "RipDesk.lck"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const fs::path hot = work / "HOT" / "INK" / "bench.ps";
    fs::copy_file(ps, hot.string() + ".part");
    fs::rename(hot.string() + ".part", hot);
    while (fs::exists(hot))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::minutes(10);
    while (Clock::now() < deadline && !result.figures.ok) {
        result.figures.ok = qp::spool::Pump() == 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.peaks = PeaksOf(console);
    kill(console, SIGTERM);
    waitpid(console, nullptr, 0);
    return result;
}

} // namespace

int main() {
    const fs::path bin = Env("QUINTREL_BIN_DIR", QUINTREL_BENCH_BIN_DIR);
    const fs::path source = Env("QUINTREL_SOURCE_DIR", QUINTREL_BENCH_SOURCE_DIR);
    const fs::path base = fs::temp_directory_path() / ("quintrel-bench-mervan-" + std::to_string(getpid()));
    const fs::path root = base / "root";
    fs::create_directories(base);
    const fs::path ps = base / "page.ps", ppm = base / "page.ppm", err = base / "bench.err";
    std::ofstream(ps, std::ios::binary) << MakePage();
    const std::string r = "-r" + std::to_string(kDpi);
    const std::vector<std::string> gs = {"/usr/bin/gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER"};
    auto with = [&](std::vector<std::string> args, std::initializer_list<std::string> more) {
        args.insert(args.end(), more);
        return args;
    };
    // The machine: the driver and the dump module installed, a printer of the model on a port file.
    const std::string qmachine = (bin / "Qmachine").string(), qspooler = (bin / "Qspooler").string();
    const auto manifests = source / "data" / "manifest.d";
    const bool ready =
        Run({qmachine, "--root", root.string(), "init"}, err).ok &&
        Run({qmachine, "--root", root.string(), "install", "--bin", bin.string(), "--source", source.string(),
             (manifests / "dump.manifest").string(), (manifests / "mervan.manifest").string()},
            err)
            .ok &&
        Run({qspooler, "--root", root.string(), "add-port", kPort}, err).ok &&
        Run({qspooler, "--root", root.string(), "add-printer", kPrinter, "--port", kPort, "--driver",
             "Mervan K1"},
            err)
            .ok &&
        Run(with(gs, {"-sDEVICE=ppmraw", r, "-sOutputFile=" + ppm.string(), ps.string()}), err).ok;
    if (!ready) {
        std::fprintf(stderr, "bench_mervan_print: set-up failed (see %s)\n", err.c_str());
        return 1;
    }
    const Figures peer = Run(
        with(gs, {"-sDEVICE=bitcmyk", r, "-sOutputFile=" + (base / "page.cmyk").string(), ps.string()}), err);
    const Figures ours = Measure([&] { return PrintThroughTheDriver(root, ppm); });
    std::error_code ec;
    qp::SwitchMachineRoot(root);
    const auto bytes = fs::file_size(qp::MapPath("C:\\WINDOWS\\system32\\" + std::string(kPort)), ec);
    std::printf("600 dpi A4 CMYK page against gs -sDEVICE=bitcmyk -r600 (%.2f s, peak %.0f MB)%s\n",
                peer.seconds, peer.megabytes, peer.ok ? "" : " (failed)");
    std::printf("%-44s %8s %8s  %s\n", "ours", "s", "ratio", "peak MB per process");
    std::printf("%-44s %8.2f %8.2f  %.0f%s  (%llu command bytes)\n",
                "DC calls -> driver -> Bandweave -> port", ours.seconds, ours.seconds / peer.seconds,
                ours.megabytes, ours.ok ? "" : " (failed)", ec ? 0ull : (unsigned long long)bytes);
    // The whole print road once the console's printer device is built.
    const bool whole = fs::exists(bin / "Inkhaven.so") && fs::exists(bin / "RipDesk") &&
                       Run({qmachine, "--root", root.string(), "install", "--bin", bin.string(), "--source",
                            source.string()},
                           err)
                           .ok;
    if (!whole) {
        std::printf("%-44s not run: the console or its printer device is not built or installed\n",
                    "RipDesk + Inkhaven -> driver -> port");
    } else {
        const ConsoleFigures console = ThroughTheConsole(root, ps);
        std::string peaks;
        for (const auto& [name, kb] : console.peaks)
            peaks += (peaks.empty() ? "" : ", ") + name + " " + std::to_string(kb / 1024);
        std::printf("%-44s %8.2f %8.2f  %s%s\n", "RipDesk + Inkhaven -> driver -> port",
                    console.figures.seconds, console.figures.seconds / peer.seconds, peaks.c_str(),
                    console.figures.ok ? "" : " (failed)");
    }
    if (!std::getenv("QUINTREL_KEEP_ROOT"))
        fs::remove_all(base, ec);
    return 0;
}
