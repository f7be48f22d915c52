// The halftone kernels on one core, in 8-bit pixels per second, over one 600-dpi A4 plane
// (4960 x 7016), against ImageMagick on the same plane with one thread: its ordered dither
// (o8x8) for the dither, its Floyd-Steinberg to two levels for the diffusion methods. The
// program's own read and write time (a plain convert of the same file) is taken out of its
// figures. The memory-bandwidth floor is a plain copy of the plane.
#include "diffusion.h"
#include "tablewriter.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace dmp;

constexpr int Width = 4960, Height = 7016;

double Seconds(Clock::time_point a) {
    return std::chrono::duration<double>(Clock::now() - a).count();
}

template <class F> double Best(int runs, F&& f) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, Seconds(t0));
    }
    return best;
}

// A page-like plane: smooth ramps with a band of fine detail.
std::vector<std::uint8_t> Plane() {
    std::vector<std::uint8_t> p(std::size_t(Width) * Height);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            p[std::size_t(y) * Width + std::size_t(x)] = std::uint8_t(
                y % 1024 < 900 ? (x * 255 / Width + y * 64 / Height) % 256 : (x * 7 + y * 13) % 256);
    return p;
}

struct Method {
    const char* name;
    const MethodRecord* record;
    int id, levels, bits;
    Block table;
};

Block IdentityCurves() {
    std::vector<std::uint16_t> c(256);
    for (int i = 0; i < 256; ++i)
        c[std::size_t(i)] = std::uint16_t(16 * i);
    Block b;
    BuildTrcSetBlock(c.data(), 1, b);
    return b;
}

// Seconds for the whole plane through one method, row by row as the dump module calls it.
double RunMethod(const Method& m, const std::vector<std::uint8_t>& plane, const Block& trc) {
    MethodSetupArgs a{};
    a.planeCount = 1;
    a.methodId = m.id;
    a.xres = a.yres = a.dotXres = a.dotYres = 600;
    a.bits = m.bits;
    a.levels = m.levels;
    a.maxWidth = Width;
    a.trcSet = &trc;
    a.planeTable = m.table.empty() ? nullptr : &m.table;
    std::unique_ptr<MethodState> state;
    if (m.record->setup(a, state) != DMP_OK) {
        std::fprintf(stderr, "%s: set-up failed\n", m.name);
        std::exit(1);
    }
    std::vector<std::uint8_t> out(std::size_t(Width * m.bits + 7) / 8);
    return Best(2, [&] {
        for (int y = 0; y < Height; ++y)
            m.record->row(plane.data() + std::size_t(y) * Width, out.data(), Width, 0, y, 1, state.get());
    });
}

// ImageMagick's own binary (not a wrapper that may stand in front of it on the path).
std::string Magick() {
    for (const char* p : {"/usr/bin/convert-im6.q16", "/usr/bin/convert"})
        if (fs::exists(p))
            return p;
    return {};
}

double RunMagick(const std::string& convert, const fs::path& in, const std::string& op, const fs::path& out) {
    const std::string cmd = "MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1 " + convert + " " + in.string() + " " +
                            op + " " + out.string() + " 2>/dev/null";
    return Best(2, [&] {
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "failed: %s\n", cmd.c_str());
            std::exit(1);
        }
    });
}

} // namespace

int main() {
    const std::vector<std::uint8_t> plane = Plane();
    const double mpix = double(Width) * Height / 1e6;
    const Block trc = IdentityCurves();

    std::vector<std::uint8_t> copy(plane.size());
    const double floor = Best(3, [&] { std::memcpy(copy.data(), plane.data(), plane.size()); });

    tw::Bytes raw = tw::RawDither(8, 8, tw::Bayer8());
    Block dither;
    BuildDitherBlock(8, 8, 1, raw.data() + 8, dither);
    const tw::Bytes history = tw::RawHistoryTable({});
    Block historyTable;
    BuildDiffusionTableBlock(1, 1, history.data() + 8, historyTable);
    std::vector<Method> methods = {
        {"ordered dither (1 bit)", &DitherMethod, 0, 2, 1, dither},
        {"diffusion table (1 bit)", &DiffusionMethod, 2, 2, 1, {}},
        {"diffusion table swapped (4 levels)", &DiffusionMethod, 3, 4, 2, {}},
        {"dot history and noise (1 bit)", &HistoryDiffusionMethod, 4, 2, 1, historyTable},
        {"per-value weights (1 bit)", &WeightDiffusionMethod, 5, 2, 1, tw::WeightTableBlock({})},
    };

    char tmpl[] = "/tmp/bench-halftone-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    const fs::path in = dir / "plane.pgm", out = dir / "out.pgm";
    {
        std::ofstream f(in, std::ios::binary);
        f << "P5\n" << Width << " " << Height << "\n255\n";
        f.write(reinterpret_cast<const char*>(plane.data()), std::streamsize(plane.size()));
    }
    const std::string convert = Magick();
    double magickOrdered = 0, magickDiffusion = 0;
    if (!convert.empty()) {
        const double io = RunMagick(convert, in, "", out);
        magickOrdered = RunMagick(convert, in, "-ordered-dither o8x8", out) - io;
        magickDiffusion = RunMagick(convert, in, "-dither FloydSteinberg -monochrome", out) - io;
    }
    fs::remove_all(dir);

    std::printf("one 600-dpi A4 plane, %d x %d 8-bit pixels (%.1f MPixel), one core\n", Width, Height, mpix);
    std::printf("  %-36s %9.1f MPixel/s\n", "memory floor (memcpy of the plane)", mpix / floor);
    if (!convert.empty()) {
        std::printf("  %-36s %9.1f MPixel/s (I/O taken out)\n", "ImageMagick ordered dither o8x8",
                    mpix / magickOrdered);
        std::printf("  %-36s %9.1f MPixel/s (I/O taken out)\n", "ImageMagick Floyd-Steinberg",
                    mpix / magickDiffusion);
    }
    for (const auto& m : methods) {
        const double secs = RunMethod(m, plane, trc);
        const double peer = m.id < 2 ? magickOrdered : magickDiffusion;
        std::printf("  %-36s %9.1f MPixel/s", m.name, mpix / secs);
        if (peer > 0)
            std::printf("   %.2fx ImageMagick %s", peer / secs, m.id < 2 ? "ordered" : "Floyd-Steinberg");
        std::printf("   %.0f%% of the memory floor\n", 100.0 * floor / secs);
    }
    return 0;
}
