// A whole 600-dpi A4 page (4960 x 7016 RGB pixels) through the built dump module, database and
// output module, in bands of 64 rows, once for each class of halftone method (the model's table
// file made again with its print mode's planes set to that method), against the memory
// bandwidth of this machine measured in the same run (memcpy of a 256 MiB buffer). Prints
// MPixel/s and MB/s.
#include "dump_api.h"
#include "harness.h"
#include "qp/machine.h"
#include "qp/spool.h"
#include "sysdeps.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Sends one synthetic page through the dump module once for each halftone class and sets its speed
// against a memcpy figure taken first. For each class, MakeTable rebuilds the model's table file,
// then a job is started, fed band by band and ended, in that order. The start record, the printer
// handle and the source bands are shared by all the jobs, while the table file and the working
// copy of the bands are made anew. Commands come back through the Write callback, which only adds
// up their size in g_Bytes.
double Seconds(Clock::time_point a) {
    return std::chrono::duration<double>(Clock::now() - a).count();
}

std::size_t g_Bytes = 0;
// Reports every byte as written but keeps none, so no disk time enters the figures.
DmpBool Write(std::intptr_t, const void*, std::uint32_t length, std::uint32_t* written) {
    g_Bytes += length;
    *written = length;
    return 1;
}
// Together with NoList this tells the module that there are no spans to report.
std::int32_t NoSpans(std::intptr_t, std::int32_t, std::int32_t) {
    return 0;
}
DmpBool NoList(std::intptr_t, std::int32_t, DmpSpan*, std::int32_t, std::int32_t* n) {
    *n = 0;
    return 0;
}

// The model's description with every plane set to one method, through the table generator.
bool MakeTable(const fs::path& bin, const fs::path& out, const std::string& planeTail) {
    std::ifstream in(fs::path(QUINTREL_SOURCE_DIR) / "data" / "model" / "mvx_1740.txt");
    std::ostringstream text;
    std::string line;
    while (std::getline(in, line)) {
        // Only lines that hold this exact text change, and everything from the match onwards is
        // replaced, so "X table 2100 type 0 widen 0" becomes "X table 2200 type 5 widen 0" for the
        // dot-history class.
        const std::size_t at = line.find(" table 2100 type 0 widen 0");
        text << (at == std::string::npos ? line : line.substr(0, at) + planeTail) << "\n";
    }
    // The tails of the last two classes refer to tables 2200 and 2300, so the description has to
    // define them; they are added for every class.
    text << "history 2200 flat\nweights 2300 flat\n";
    const fs::path description = out.parent_path() / "bench.txt";
    std::ofstream(description) << text.str();
    const std::string cmd = (bin / "Mktable").string() + " " + description.string() + " " + out.string();
    return std::system(cmd.c_str()) == 0;
}

// A planeTail begins with a space because the text it replaces does. The first class equals the
// searched text and so leaves the plane lines as they are.
struct MethodClass {
    const char* name;
    const char* planeTail;
};
constexpr MethodClass Classes[] = {
    {"ordered dither", " table 2100 type 0 widen 0"},
    {"diffusion table", " table 0 type 1 widen 0"},
    {"dot-history diffusion", " table 2200 type 5 widen 0"},
    {"per-value weight diffusion", " table 2300 type 7 widen 0"},
};

} // namespace

int main() {
    const int width = 4960, height = 7016, bandRows = 64;
    // The modules and the table generator are looked up beside this program, wherever it was
    // started from.
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    // mkdtemp writes the final name into its argument, so this has to be a writable array.
    char tmpl[] = "/tmp/bench-bandweave-XXXXXX";
    const fs::path root = mkdtemp(tmpl);
    qp::SwitchMachineRoot(root);
    const fs::path drv = root / "drives" / "c" / "drv";
    fs::create_directories(drv);
    fs::create_symlink(bin / "qztop4u.so", drv / "qztop4u.dll");

    // Memory bandwidth: memcpy of 256 MiB, best of three.
    const std::size_t big = std::size_t(256) << 20;
    // Filling both buffers touches their pages beforehand, which keeps first-use page faults out
    // of the timed copies.
    std::vector<std::uint8_t> a(big, 1), b(big, 2);
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = Clock::now();
        std::memcpy(b.data(), a.data(), big);
        best = std::min(best, Seconds(t0));
    }
    // MB here means 10^6 bytes: 268435456 bytes in 0.05 s give about 5369 MB/s.
    const double bandwidth = double(big) / best / 1e6;
    // clear alone would keep the capacity; the shrink asks for the 512 MiB to be given back before
    // the page is built.
    a.clear();
    a.shrink_to_fit();
    b.clear();
    b.shrink_to_fit();

    void* dump = dmp::sys::LoadModule(dmp::sys::Widen((bin / "Bandweave.so").string()));
    void* db = dmp::sys::LoadModule(dmp::sys::Widen((bin / "Modelbase.so").string()));
    qp::HANDLE printer = nullptr;
    if (!dump || !db || !harness::SeedPrinter("HX Bench") || !qp::OpenPrinterA("HX Bench", &printer, nullptr))
        return 1;
    auto startDoc = reinterpret_cast<DmpStartDocFn>(dmp::sys::FindProc(dump, "DmpStartDoc"));
    auto startPage = reinterpret_cast<DmpStartPageFn>(dmp::sys::FindProc(dump, "DmpStartPage"));
    auto function = reinterpret_cast<DmpFunctionFn>(dmp::sys::FindProc(dump, "DmpFunction"));
    auto endPage = reinterpret_cast<DmpEndPageFn>(dmp::sys::FindProc(dump, "DmpEndPage"));
    auto endDoc = reinterpret_cast<DmpEndDocFn>(dmp::sys::FindProc(dump, "DmpEndDoc"));
    std::vector<std::int32_t> settings(98, 0);
    settings[4] = 1;
    settings[6] = 1;
    settings[17] = 1;
    settings[18] = 1;
    const std::u16string driverFile = u"C:\\drv\\hxdrv.dll";
    // The record holds plain pointers to settings and driverFile, so both must outlive the jobs
    // that use it.
    DmpStartRecord s{};
    s.version = DMP_START_VERSION;
    s.bitsPerPixel = 24;
    s.dataFormat = 3;
    s.colour = 1;
    s.pageWidth = width;
    s.pageLength = height;
    s.database = db;
    s.settingCount = 98;
    s.settings = settings.data();
    s.driverFile = driverFile.c_str();
    s.passOn = u"HX";
    s.write = Write;
    s.printer = printer;
    s.context = 1;
    s.spanCount = NoSpans;
    s.spanList = NoList;

    // Bands of a smooth colour page: hue across, lightness down, a white margin.
    const std::int64_t rowBytes = DmpRowBytes(width, 24);
    std::vector<std::vector<std::uint8_t>> bands;
    // 7016 rows make 109 full bands and a last one of 40 rows, 110 in all.
    for (int y = 0; y < height; y += bandRows) {
        const int rows = std::min(bandRows, height - y);
        // Starting from 255 leaves the 120 pixels at each side white, since the loop below skips
        // them.
        std::vector<std::uint8_t> band(std::size_t(rowBytes * rows), 255);
        for (int r = 0; r < rows; ++r)
            for (int x = 120; x < width - 120; ++x) {
                std::uint8_t* p = band.data() + rowBytes * r + 3 * x;
                p[0] = std::uint8_t(x * 255 / width);
                p[1] = std::uint8_t((y + r) * 255 / height);
                p[2] = std::uint8_t(255 - (x + y + r) % 256);
            }
        bands.push_back(std::move(band));
    }
    const double mpix = double(width) * height / 1e6;
    const double rasterMB = double(rowBytes) * height / 1e6;
    std::printf("600-dpi A4 page, %d x %d RGB, bands of %d rows, four inks at 1 bit\n", width, height,
                bandRows);
    for (const auto& c : Classes) {
        if (!MakeTable(bin, drv / "mvx_1740.tbl", c.planeTail))
            return 1;
        // The module gets a writable pointer to the pixels, so each class works on a fresh copy
        // and sees the same input. The copy is made before the clock starts.
        std::vector<std::vector<std::uint8_t>> work = bands;
        // The count is cleared before the job starts and read after it ends, so it covers the
        // whole job, while the clock covers only the bands and the end of the page.
        g_Bytes = 0;
        DmpJob* job = startDoc(&s);
        if (!job || !startPage(job, 1))
            return 1;
        const auto t0 = Clock::now();
        int y = 0;
        for (auto& band : work) {
            DmpBandRecord rec{};
            rec.y = y;
            rec.pixels = width;
            // The row count follows from the band's size, so the shorter last band needs no
            // special case.
            rec.rows = int(band.size() / std::size_t(rowBytes));
            rec.pitch = width;
            rec.rowsHeld = rec.rows;
            rec.bitsPerPixel = 24;
            if (!function(band.data(), job, &rec))
                return 1;
            y += rec.rows;
        }
        endPage(job);
        const double secs = Seconds(t0);
        endDoc(job);
        std::printf("  %-34s %8.1f MPixel/s (%.2f s, %.1f MB of raster in, %.1f MB of commands out)\n",
                    c.name, mpix / secs, secs, rasterMB, double(g_Bytes) / 1e6);
        std::printf("  %-34s %8.1f MB/s raster throughput, %.1f%% of memory bandwidth\n", "", rasterMB / secs,
                    100.0 * rasterMB / secs / bandwidth);
    }
    std::printf("  %-34s %8.1f MB/s (memcpy, 256 MiB, best of 3)\n", "memory bandwidth", bandwidth);
    // The printer is closed while the machine root it was opened in still exists.
    qp::ClosePrinter(printer);
    fs::remove_all(root);
    return 0;
}
