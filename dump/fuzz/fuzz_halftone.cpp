// Fuzz target: the halftone set-ups of every method with arbitrary parameters. The input's head
// chooses the print mode (planes, halftone type, bits, levels, plane flags, widening, the dot
// grid and the page width); its rest is split into the tone-curve set and the plane table, both
// taken as they come (parameter blocks or raw sections), or, for the joint method, built in the
// joint tables' shapes with every value from the input. What sets up then halftones rows, one
// plane at a time and jointly.
#include "halftoner.h"
#include "qp/machine.h"
#include "tablefile.h"
#include "tablewriter.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

const std::u16string Folder = u"C:\\drv";
constexpr std::size_t Head = 12;
// Halftone types of the method table, with types the map folds or refuses.
constexpr int Types[] = {0, 1, 2, 3, 5, 7, 256, 300, 306, 4, 399};
constexpr int Bits[] = {1, 2, 4, 8, 0, 3};

constexpr int JointType = 306;
constexpr int CurveLengths[] = {2, 4, 16, 256, 256, 18, 3, 1, 300};

// The joint pair's plane table and curve set in their shapes, their values from the input:
// pairs, levels, grid boundaries and curves that keep or break the set-up's rules.
void JointTables(const std::uint8_t* d, std::size_t n, dmp::tw::Bytes& table, dmp::tw::Bytes& curves) {
    std::size_t next = 0;
    auto byte = [&] { return n ? d[next++ % n] : std::uint8_t(0); };
    dmp::tw::JointTableSpec s;
    const std::uint8_t kind = byte();
    s.sharedThresholds = !(kind & 1);
    s.c = (kind & 6) == 6 ? (kind >> 3) % 3 : 0;
    s.noiseBytes = kind & 64 ? 2 : 1;
    s.dummyGrid = (kind & 0xF0) == 0xF0;
    // Mostly the pair of a two-plane mode, sometimes any two planes.
    const std::uint8_t pair = byte();
    s.pair = (pair & 0xC0) == 0xC0
                 ? std::array<std::uint8_t, 2>{std::uint8_t(pair & 7), std::uint8_t((pair >> 3) & 7)}
                 : (pair & 1 ? std::array<std::uint8_t, 2>{1, 0} : std::array<std::uint8_t, 2>{0, 1});
    s.weights.noiseWidth = 1 + byte() % 5;
    s.weights.noiseHeight = 1 + byte() % 3;
    s.weights.noise.clear();
    for (int i = 0; i < s.weights.noiseWidth * s.weights.noiseHeight; ++i)
        s.weights.noise.push_back(std::int8_t(byte()));
    const int shift = 1 + byte() % 7;
    s.weights.sets = {
        {std::uint8_t(1 << (shift - 1)), std::uint8_t(1 << (shift - 2 > 0 ? shift - 2 : 0)), 0, 0}};
    s.weights.sets[0][2] = std::uint8_t((1 << shift) - s.weights.sets[0][0] - s.weights.sets[0][1]);
    // Increasing from a start that may lie below -128; steps that may carry the end past 383.
    auto rising = [&](std::size_t count, int from) {
        std::vector<std::int16_t> v;
        int x = from;
        for (std::size_t i = 0; i < count; ++i, x += 1 + byte())
            v.push_back(std::int16_t(x));
        return v;
    };
    s.levels = rising(2 * (2 + byte() % 3) + 1, -140 + byte() % 24);
    for (auto& t : s.shared)
        t = std::int8_t(byte());
    s.gridSizes = {std::uint8_t(2 + byte() % 3), std::uint8_t(2 + byte() % 3)};
    s.bounds = rising(s.gridSizes[0], -129 + byte() % 64);
    const auto second = rising(s.gridSizes[1], -129 + byte() % 64);
    s.bounds.insert(s.bounds.end(), second.begin(), second.end());
    s.codes.resize(std::size_t(2 * s.gridSizes[0] * s.gridSizes[1]));
    for (auto& c : s.codes)
        c = byte() & 7;
    table = dmp::tw::JointTableBlock(s);
    std::vector<dmp::tw::JointCurve> set;
    for (int plane = 0; plane < 8; ++plane) {
        const int top = 0xFF << (byte() % 7);
        std::vector<std::uint16_t> values;
        int x = 0;
        // Mostly kept within the top value; now and then past it.
        const int limit = kind & 32 ? 0xFFFF : top;
        for (int i = 0, k = CurveLengths[byte() % std::size(CurveLengths)]; i < k; ++i, x += byte() % 8)
            values.push_back(std::uint16_t(std::min(x, limit)));
        set.push_back({plane, top, values});
    }
    curves = dmp::tw::JointCurveSet(set);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < Head)
        return 0;
    static const std::filesystem::path dir = [] {
        const auto d = qp::MachineRoot() / "drives" / "c" / "drv";
        std::filesystem::create_directories(d);
        return d;
    }();
    const std::uint8_t* h = data;
    const int planes = (h[0] & 7) + 1;
    dmp::tw::ModeRecordSpec r;
    r.key = 1;
    r.A18 = 2000;
    for (int p = 0; p < planes; ++p) {
        const std::uint8_t v = h[1 + (p & 3)];
        // Levels from the whole byte on even planes (up to 255), its low nibble on odd ones.
        const int levels = p & 1 ? h[5] & 15 : h[5];
        r.planes[planes == 1 ? 3 : p] = {
            v & 7, levels, Bits[(v >> 3) % std::size(Bits)], 2100, Types[h[6] % std::size(Types)], h[7] & 15};
    }
    const std::size_t rest = size - Head;
    const std::size_t split = rest ? (std::size_t(h[8]) | std::size_t(h[9]) << 8) % (rest + 1) : 0;
    dmp::tw::TableImage t;
    t.Add(dmp::KindModes, 1001, dmp::tw::ModeSection(0, {r}));
    if (Types[h[6] % std::size(Types)] == JointType && (h[11] & 16)) {
        dmp::tw::Bytes table, curves;
        JointTables(data + Head, rest, table, curves);
        t.Add(dmp::KindHalftone, 2000, curves);
        t.Add(dmp::KindHalftone, 2100, table);
    } else {
        t.Add(dmp::KindHalftone, 2000, dmp::tw::Bytes(data + Head, data + Head + split));
        t.Add(dmp::KindHalftone, 2100, dmp::tw::Bytes(data + Head + split, data + size));
    }
    {
        const auto bytes = t.Build();
        std::ofstream f(dir / "h.tbl", std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    const int width = 1 + (h[10] & 63);
    const int xres = 300, dotX = h[11] & 1 ? 2 * xres : xres, yres = h[11] & 2 ? 300 : 600;
    PrintModeRecord mode{};
    PmrSet16(mode, PMR_MODE_NUMBER, 1);
    mode.image[PMR_KEY94] = 1;
    PmrSet16(mode, PMR_XRES, xres);
    PmrSet16(mode, PMR_YRES, yres);
    PmrSet16(mode, PMR_DOT_XRES, dotX);
    PmrSet16(mode, PMR_DOT_YRES, 600);
    PmrSet16(mode, PMR_KEY14, h[11] & 4 ? 256 : 0);
    PmrSet16(mode, PMR_PAGE_WIDTH, width);
    if (h[11] & 8) {
        PmrSet16(mode, PMR_FORM_FEED, 1);
        PmrSet16(mode, PMR_FORM_FEED_LENGTH, 40);
    }
    std::strcpy(reinterpret_cast<char*>(mode.image + PMR_TABLE_NAME), "h.tbl");
    mode.tableFolder = Folder.c_str();

    dmp::Halftoner* ht = nullptr;
    if (dmp::CreateHalftoner(&ht) != 0)
        return 0;
    std::int32_t result = dmp::InitHalftoner(&mode, ht);
    const bool joint = result == dmp::DMP_NEEDS_JOINT;
    if (joint)
        result = dmp::InitJointHalftoner(&mode, ht);
    if (result > 0) {
        std::uint8_t in[8][64], out[8][64] = {};
        const std::uint8_t* ins[8];
        std::uint8_t* outs[8];
        std::int32_t starts[8], ends[8];
        for (int p = 0; p < 8; ++p) {
            for (int x = 0; x < 64; ++x)
                in[p][x] = std::uint8_t(x * 37 + p * 11);
            ins[p] = in[p];
            outs[p] = out[p];
            starts[p] = p;
            ends[p] = width;
        }
        for (int row = 0; row < 3; ++row) {
            if (joint) {
                dmp::HalftoneJointRow(ins, outs, 128, ends, starts, row, ht);
                continue;
            }
            for (int p = 0; p < 8; ++p)
                dmp::HalftoneRow(in[p], out[p], 128, p, width, 0, 0, 0, 0, 0, row, ht);
        }
    }
    dmp::ReleaseHalftoner(ht);
    return 0;
}
