// JawsBench: the same PostScript and PDF jobs at 300 and 600 dpi through jawsnt.so
// band output (a host that only reads each band) and through Ghostscript alone
// (bitcmyk, 8 bits per component, to /dev/null, banded with the same band memory).
// Prints wall time, their ratio (goal <= 1.02) and peak memory of both. The library's
// time is from the job's first byte to its eof (the interpreter is started before);
// Ghostscript's includes its own start, about a tenth of a second.
//
// The TIFF part: the same jobs through the fileband route (the TIFF device's start file, then
// its OutputDevice line: CMYK, 8 bits, no compression, one file a page) against gs -sDEVICE=tiff32nc
// writing the same files. Prints wall time and the CPU seconds (user, system) of the worker
// and of gs, each the run with the least CPU of three.
//
// Usage: JawsBench [pages] (QUINTREL_BIN_DIR names the folder of jawsnt.so)
#include "recording_host.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr long kBandBudget = 24000000; // the printer start file's totalsize

// A page with fills, strokes, text and a sampled image: work for every part of the renderer.
std::string MakeJob(int pages) {
    std::string ps = "%!PS\n<< /PageSize [612 792] >> setpagedevice\n/imgdata 16384 string def 0 1 16383 { "
                     "imgdata exch dup 7 mul 255 and put } for\n";
    for (int p = 0; p < pages; ++p) {
        ps += "0 1 20 { /i exch def i 0.05 mul 0 1 i 0.05 mul sub 0 setcmykcolor i 28 mul 20 add 40 24 700 "
              "rectfill } for\n"
              "0 0 0 1 setcmykcolor 2 setlinewidth 50 100 moveto 0 1 40 { pop 12 14 rlineto 12 -14 rlineto } "
              "for stroke\n"
              "/Helvetica findfont 18 scalefont setfont 0 1 30 { 60 exch 22 mul 80 add moveto (Quintrel band "
              "output benchmark page) show } for\n"
              "gsave 300 300 translate 250 250 scale 64 64 8 [64 0 0 64 0 0] { imgdata } false 4 colorimage "
              "grestore\n"
              "showpage\n";
    }
    return ps;
}

struct Result {
    double seconds = 0;
    long peakKb = 0;
    double user = 0, sys = 0; // CPU of the worker (library runs) or of gs
};

double Cpu(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

Result RunLibrary(const std::string& job, int dpi, bool pdf, const std::string& pdfPath) {
    jaws::test::Host h;
    h.keepBandBytes = false;
    unsigned long sum = 0;
    h.onBand = [&](const jaws::test::Band& b) {
        // Only read each band, as the lightest host would.
        const uint8_t* p = static_cast<const uint8_t*>(b.band.raster);
        for (int32_t i = 0; i < b.band.byteCount; i += 64)
            sum += p[i];
    };
    // The output mode comes from the start file, as the printer's does: the job itself does not
    // change the device (a change, and its undoing at the job's end, reopens the device and
    // rebuilds Ghostscript's colour links, which is not the band path being measured).
    std::string start = "bench" + std::to_string(dpi) + ".ps";
    std::ofstream(start) << "<</OutputDevice (prband;bits=32;totalsize=" << kBandBudget << ";dpi=" << dpi
                         << ")>> setpagedevice\n";
    if (h.Start(fs::absolute(start).c_str()) != 0)
        std::fprintf(stderr, "startup failed\n");
    auto t0 = Clock::now();
    std::string all = pdf ? "(" + pdfPath + ") PDFrun\n" : job;
    for (size_t at = 0; at < all.size(); at += 32768)
        h.input(all.data() + at, int32_t(std::min<size_t>(32768, all.size() - at)));
    h.eof();
    Result r;
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    h.finish();
    rusage self{}, kids{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &kids);
    r.peakKb = self.ru_maxrss + kids.ru_maxrss;
    if (sum == 42)
        std::puts("");
    return r;
}

// The fileband route as the TIFF device drives it: its start file, then its OutputDevice line.
Result RunLibraryTiff(const std::string& job, int dpi, bool pdf, const std::string& pdfPath,
                      const std::string& out) {
    jaws::test::Host h;
    std::string start = "benchtiff.ps";
    std::ofstream(start) << "<< /OutputDevice (fileband;roll;dpi=72;bits=24;totalsize=6000000;format=tiff) "
                            "/HWResolution [72 72] /PageSize [612 792] >> setpagedevice\n";
    if (h.Start(fs::absolute(start).c_str()) != 0)
        std::fprintf(stderr, "startup failed\n");
    fs::remove_all(out);
    fs::create_directories(out);
    std::string all =
        "\n<</OutputDevice (fileband;roll;dpi=" + std::to_string(dpi) +
        ";bits=32;totalsize=6000000;format=tiff;filename=" + (fs::path(out) / "p%d.tif").string() +
        ")>> setpagedevice\n" + (pdf ? "(" + pdfPath + ") PDFrun\n" : job);
    auto t0 = Clock::now();
    for (size_t at = 0; at < all.size(); at += 32768)
        h.input(all.data() + at, int32_t(std::min<size_t>(32768, all.size() - at)));
    h.eof();
    Result r;
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    h.finish(); // the worker's CPU includes its start-up, as gs's includes its own
    rusage kids{};
    getrusage(RUSAGE_CHILDREN, &kids);
    r.peakKb = kids.ru_maxrss;
    r.user = Cpu(kids.ru_utime);
    r.sys = Cpu(kids.ru_stime);
    return r;
}

// Ghostscript alone with these arguments: wall time from spawn to exit, peak memory and CPU.
Result SpawnGhostscript(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    auto t0 = Clock::now();
    pid_t pid;
    Result r;
    if (posix_spawnp(&pid, "gs", nullptr, nullptr, argv.data(), environ) != 0)
        return r;
    int status;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    r.peakKb = ru.ru_maxrss;
    r.user = Cpu(ru.ru_utime);
    r.sys = Cpu(ru.ru_stime);
    return r;
}

Result RunGhostscriptTiff(const std::string& file, int dpi, const std::string& out) {
    fs::remove_all(out);
    fs::create_directories(out);
    return SpawnGhostscript({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=tiff32nc",
                             "-r" + std::to_string(dpi),
                             "-sOutputFile=" + (fs::path(out) / "g%d.tif").string(), file});
}

Result RunGhostscript(const std::string& file, int dpi) {
    return SpawnGhostscript({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dNOSAFER", "-sDEVICE=bitcmyk",
                             "-dGrayValues=256", "-r" + std::to_string(dpi), "-dMaxBitmap=0",
                             "-dDEVICEWIDTHPOINTS=612", "-dDEVICEHEIGHTPOINTS=792", // as the library starts
                             "-dBufferSpace=" + std::to_string(kBandBudget), "-sOutputFile=/dev/null", file});
}

} // namespace

// The library measured in a process of its own, so that its peak memory is its own and its worker's.
Result RunLibraryIsolated(const char* self, const std::string& psPath, int dpi, bool pdf,
                          const std::string& pdfPath, bool tiff = false) {
    std::string cmd = std::string(self) + (tiff ? " --library-tiff " : " --library ") + std::to_string(dpi) +
                      " " + (pdf ? "pdf " : "ps ") + (pdf ? pdfPath : psPath);
    Result r;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        if (std::fscanf(p, "%lf %ld %lf %lf", &r.seconds, &r.peakKb, &r.user, &r.sys) != 4)
            r = Result{};
        pclose(p);
    }
    return r;
}

int main(int argc, char** argv) {
    if (argc == 5 && (std::string(argv[1]) == "--library" || std::string(argv[1]) == "--library-tiff")) {
        std::ifstream in(argv[4]);
        std::string job((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bool pdf = std::string(argv[3]) == "pdf";
        Result r = std::string(argv[1]) == "--library"
                       ? RunLibrary(job, std::atoi(argv[2]), pdf, argv[4])
                       : RunLibraryTiff(job, std::atoi(argv[2]), pdf, argv[4],
                                        (fs::current_path() / "tiff").string());
        std::printf("%.6f %ld %.3f %.3f\n", r.seconds, r.peakKb, r.user, r.sys);
        return 0;
    }
    int pages = argc > 1 ? std::atoi(argv[1]) : 4;
    fs::path dir = fs::temp_directory_path() / ("jawsbench." + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string job = MakeJob(pages);
    std::string psPath = (dir / "job.ps").string(), pdfPath = (dir / "job.pdf").string();
    std::ofstream(psPath) << job;
    std::string make = "gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -o " + pdfPath + " " + psPath;
    if (std::system(make.c_str()) != 0)
        std::fprintf(stderr, "could not make the PDF job\n");
    fs::current_path(dir);
    std::error_code ec;

    std::printf("%-10s %5s %12s %12s %7s %14s %14s\n", "job", "dpi", "jawsnt s", "gs alone s", "ratio",
                "jawsnt peak KB", "gs peak KB");
    for (bool pdf : {false, true}) {
        for (int dpi : {300, 600}) {
            // The best of three runs each: the machine is shared, the minimum is the cost.
            Result lib, gs;
            for (int run = 0; run < 3; ++run) {
                Result l = RunLibraryIsolated(argv[0], psPath, dpi, pdf, pdfPath);
                Result g = RunGhostscript(pdf ? pdfPath : psPath, dpi);
                if (run == 0 || l.seconds < lib.seconds)
                    lib = l;
                if (run == 0 || g.seconds < gs.seconds)
                    gs = g;
            }
            std::printf("%-10s %5d %12.3f %12.3f %7.3f %14ld %14ld\n", pdf ? "PDF" : "PostScript", dpi,
                        lib.seconds, gs.seconds, gs.seconds > 0 ? lib.seconds / gs.seconds : 0.0, lib.peakKb,
                        gs.peakKb);
        }
    }
    std::printf("(peak of jawsnt: its host process plus its worker; ratio goal <= 1.02)\n\n");

    // TIFF files: wall time of the job, and CPU of the worker against gs writing the same files.
    std::printf("%-10s %5s %10s %10s %7s %16s %16s %7s\n", "tiff job", "dpi", "jawsnt s", "gs s", "ratio",
                "worker cpu u+s", "gs cpu u+s", "cpu r");
    const std::string tiffOut = (dir / "tiff").string();
    for (bool pdf : {false, true}) {
        for (int dpi : {300, 600}) {
            Result lib, gs;
            for (int run = 0; run < 3; ++run) {
                Result l = RunLibraryIsolated(argv[0], psPath, dpi, pdf, pdfPath, true);
                Result g = RunGhostscriptTiff(pdf ? pdfPath : psPath, dpi, tiffOut);
                if (run == 0 || l.user + l.sys < lib.user + lib.sys)
                    lib = l;
                if (run == 0 || g.user + g.sys < gs.user + gs.sys)
                    gs = g;
            }
            const double lc = lib.user + lib.sys, gc = gs.user + gs.sys;
            std::printf("%-10s %5d %10.3f %10.3f %7.3f %8.2f+%-7.2f %8.2f+%-7.2f %7.3f\n",
                        pdf ? "PDF" : "PostScript", dpi, lib.seconds, gs.seconds,
                        gs.seconds > 0 ? lib.seconds / gs.seconds : 0.0, lib.user, lib.sys, gs.user, gs.sys,
                        gc > 0 ? lc / gc : 0.0);
        }
    }
    fs::remove_all(tiffOut, ec);
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(dir, ec);
    return 0;
}
