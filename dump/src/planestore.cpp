// The plane store of 2:1 print modes. Each store plane passes its rows through a ring of five
// lines: a row comes out once two more have gone in, so that a row being smoothed has the rows
// two above and two below it at hand. Only the inked part of a row (plus a two-byte margin) is
// kept, and blank rows after blank rows are only counted. The smoothing and the odd-row
// rewrite are bit formulas over 16- and 32-bit windows of 2-bit pixels: shifting by 2 moves a
// pixel, by 1 a dot position.
#include "planestore.h"

#include "tablefile.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace dmp {

namespace {

constexpr int PixelsPerByte = 4;
constexpr int Margin = 2; // bytes kept on each side of the ink

// The store planes each plane count serves; other counts are not served.
struct PlaneSet {
    std::int32_t count;
    std::vector<int> planes;
};
const PlaneSet PlaneSets[] = {
    {1, {0}}, {4, {0, 1, 3, 2}}, {6, {0, 1, 3, 2, 6, 5}}, {7, {0, 1, 3, 2, 4, 6, 5}}};

const StoreLine EmptyLine{};

void MakeEmpty(StoreLine& l) {
    l.start = l.end = 0;
}

// to takes the range and byte count of from, with room for its bytes.
void TakeShape(const StoreLine& from, StoreLine& to) {
    to.start = from.start;
    to.end = from.end;
    to.count = from.count;
    if (to.bytes.size() < std::size_t(from.count))
        to.bytes.resize(std::size_t(from.count));
}

void CopyLine(const StoreLine& from, StoreLine& to) {
    TakeShape(from, to);
    if (!from.Empty())
        std::memcpy(to.bytes.data() + from.start, from.bytes.data() + from.start,
                    std::size_t(from.end - from.start));
}

void ClearPixel(std::uint8_t* row, int pixel) {
    row[pixel / PixelsPerByte] &= std::uint8_t(~(3u << (6 - 2 * (pixel % PixelsPerByte))));
}

// Clears the pixels outside [first, last] in the bytes around both ends of the ink.
void ClearAroundInk(std::uint8_t* row, int first, int last, int count) {
    const int lowByte = std::max(0, first / PixelsPerByte - Margin);
    for (int p = lowByte * PixelsPerByte; p < first; ++p)
        ClearPixel(row, p);
    const int highByte = std::min(count - 1, last / PixelsPerByte + Margin);
    for (int p = last + 1; p < (highByte + 1) * PixelsPerByte; ++p)
        ClearPixel(row, p);
}

// The window of a line at byte k: byte k in bits 8-15, k + 1 in 0-7, the two before above.
std::uint32_t Window(const StoreLine& l, int k) {
    return std::uint32_t(l.At(k - 2)) << 24 | std::uint32_t(l.At(k - 1)) << 16 | std::uint32_t(l.At(k)) << 8 |
           l.At(k + 1);
}

std::uint8_t SmoothByte(std::uint32_t A, std::uint32_t B, std::uint32_t C, std::uint32_t E) {
    const std::uint32_t s = (B >> 4) & (A >> 2) & (C >> 2) & E;
    const std::uint32_t m1 = (A << 2) & E & B & C;
    const std::uint32_t m2 = (B << 2) & E & A & C;
    const std::uint32_t m3 = (B >> 2) & (A >> 4) & (C >> 2) & E;
    const std::uint32_t g1 = ~(m1 & s), g2 = ~(m2 & s), g3 = ~(m3 & m1), g4 = ~(m3 & m2), g5 = ~(m3 & s),
                        g6 = ~(m2 & m1);
    const std::uint32_t t = ~((m1 >> 2) & (s << 2)), u = ~((m3 << 2) & (m2 >> 2));
    const std::uint32_t s2 = s & (t >> 2) & g5 & g2 & g1;
    const std::uint32_t m1b = m1 & (t << 2) & g6 & g3 & g1;
    const std::uint32_t m2b = m2 & (u << 2) & g6 & g2 & g4;
    const std::uint32_t m3b = m3 & (u >> 2) & g5 & g3 & g4;
    std::uint32_t x = E;
    if (s2)
        x = (x ^ s2) | (s2 << 1);
    if (m1b)
        x = (x ^ m1b) | (m1b >> 1);
    if (m2b)
        x = (x ^ m2b) | (m2b >> 1);
    if (m3b)
        x = (x ^ m3b) | (m3b << 1);
    return std::uint8_t(x >> 8);
}

// Writes a line into a row buffer of width pixels, with the odd-row rewrite when asked. A row
// wider than a store line keeps nothing of its own beyond the cut.
void WriteOut(const StoreLine& line, std::uint8_t* row, int width, bool rewrite) {
    std::memset(row, 0, std::size_t((width + PixelsPerByte - 1) / PixelsPerByte));
    for (int k = line.start; k < line.end; ++k)
        row[k] = rewrite ? OddRowByte(line, k) : line.At(k);
}

void ShiftHistory(StorePlane& p, std::int16_t mark) {
    std::copy(p.history + 1, p.history + StoreDepth + 1, p.history);
    p.history[StoreDepth] = mark;
}

} // namespace

void DifferenceLine(const StoreLine& line, StoreLine& out) {
    TakeShape(line, out);
    for (int i = line.start; i < line.end; ++i) {
        const std::uint32_t w = std::uint32_t(line.At(i)) << 8 | line.At(i + 1);
        out.bytes[std::size_t(i)] = std::uint8_t((w ^ (w << 2)) >> 8);
    }
}

void SmoothDotLine(const StoreLine& above, const StoreLine& current, const StoreLine& below, StoreLine& out,
                   StoreLine scratch[3]) {
    if (current.Empty()) {
        out.start = out.end = 0;
        out.count = current.count;
        return;
    }
    if (above.Empty() || below.Empty()) {
        CopyLine(current, out);
        return;
    }
    StoreLine &da = scratch[0], &dc = scratch[1], &db = scratch[2];
    DifferenceLine(above, da);
    DifferenceLine(current, dc);
    DifferenceLine(below, db);
    TakeShape(current, out);
    for (int k = current.start; k < current.end; ++k) {
        const std::uint32_t A = Window(da, k), B = Window(db, k), C = Window(dc, k), E = Window(current, k);
        // Only a pixel change in this byte with changes above and below can be a staircase;
        // the last byte is always worked.
        const bool last = k == current.end - 1;
        if (!last && !(((C >> 8) & 0xFF) && (A & 0x3FFC0) && (B & 0x3FFC0)))
            out.bytes[std::size_t(k)] = current.At(k);
        else
            out.bytes[std::size_t(k)] = SmoothByte(A, B, C, E);
    }
}

std::uint8_t OddRowByte(const StoreLine& line, int k) {
    const std::uint32_t w = std::uint32_t(line.At(k)) << 8 | line.At(k + 1);
    const std::uint32_t d = w & (w >> 2) & (w << 2);
    return std::uint8_t(((d >> 8) ^ line.At(k)) | (d >> 9) | (d >> 7));
}

std::unique_ptr<PlaneStore> CreatePlaneStore() {
    return std::unique_ptr<PlaneStore>(new (std::nothrow) PlaneStore);
}

std::int16_t ConfigurePlaneStore(const PrintModeRecord& mode, PlaneStore& store) {
    store.state = 0;
    ModeParameterSet params;
    if (const std::int16_t r = UnpackModeRecord(mode, params); r != DMP_OK)
        return r;
    bool any = false;
    for (int i = 0; i < StorePlaneCount; ++i) {
        const std::int32_t p0 = params.planes[i].p[0];
        StorePlane& p = store.planes[StorePlaneOf[std::size_t(i)]];
        p.mode = (p0 & 1 ? StoreModeSmooth : 0) | (p0 & 2 ? StoreModeOddRows : 0);
        p.depth = 0;
        any = any || p.mode;
    }
    if (!any)
        return 0;
    const PlaneSet* set = nullptr;
    for (const PlaneSet& s : PlaneSets)
        if (s.count == params.planeCount)
            set = &s;
    // Another plane count would send its rows undelayed but numbered as delayed: no store.
    if (!set)
        return 0;
    store.bytesPerLine =
        std::min((PmrGet16(mode, PMR_PAGE_WIDTH) + PixelsPerByte - 1) / PixelsPerByte, StoreMaxLineBytes);
    store.bytesPerLine = std::max(store.bytesPerLine, 0);
    for (int n : set->planes) {
        StorePlane& p = store.planes[n];
        p.depth = StoreDepth;
        p.taken = 0;
        std::fill(std::begin(p.history), std::end(p.history), 0);
        p.ring.resize(StoreRing);
        for (StoreLine& l : p.ring) {
            MakeEmpty(l);
            l.count = std::int16_t(store.bytesPerLine);
            l.bytes.resize(std::size_t(store.bytesPerLine));
        }
        p.current.count = std::int16_t(store.bytesPerLine);
        p.current.bytes.resize(std::size_t(store.bytesPerLine));
        p.write = p.read = p.stored = 0;
    }
    store.state = params.planeCount;
    return std::int16_t(params.planeCount);
}

std::int16_t StorePlaneLine(std::uint8_t* row, int plane, int width, int left, int right, PlaneStore& store) {
    if (store.state == 0 || plane < 0 || plane >= StorePlaneCount || store.planes[plane].depth == 0)
        return DMP_BAD_PARAMETER;
    StorePlane& p = store.planes[plane];
    const int n = p.depth, count = store.bytesPerLine;
    p.taken = 0;
    StoreLine& cur = p.current;
    cur.count = std::int16_t(count);
    std::int16_t mark = 0;
    if (left >= width) {
        if (std::all_of(std::begin(p.history), std::end(p.history), [](std::int16_t m) { return m == 0; })) {
            ++p.entered;
            return 0;
        }
        MakeEmpty(cur);
    } else {
        const int last = width - right - 1;
        ClearAroundInk(row, left, last, count);
        const int start = std::max(0, left / PixelsPerByte - Margin);
        const int end = std::min((width - right + PixelsPerByte - 1) / PixelsPerByte + Margin, count);
        cur.start = std::int16_t(std::min(start, end));
        cur.end = std::int16_t(end);
        std::memcpy(cur.bytes.data() + cur.start, row + cur.start, std::size_t(cur.end - cur.start));
        mark = std::int16_t(cur.end - cur.start);
    }
    // Through the ring: the first n rows give nothing out; a smoothing ring gives the next n
    // as they are, then each against the rows n above and n below it.
    const StoreLine* out = &EmptyLine;
    CopyLine(cur, p.ring[std::size_t(p.write)]);
    p.write = (p.write + 1) % StoreRing;
    if (p.stored >= n) {
        if ((p.mode & StoreModeSmooth) && p.stored >= 2 * n) {
            const auto at = [&](int offset) -> const StoreLine& {
                return p.ring[std::size_t((p.read + offset + StoreRing) % StoreRing)];
            };
            SmoothDotLine(at(-n), at(0), at(n), store.out, store.scratch);
            out = &store.out;
        } else {
            out = &p.ring[std::size_t(p.read)];
        }
        p.read = (p.read + 1) % StoreRing;
    }
    p.stored = std::min(p.stored + 1, 2 * n);
    // The row going out is n rows before this one: its parity is the entered count's.
    WriteOut(*out, row, width, (p.mode & StoreModeOddRows) && (p.entered & 1));
    ++p.entered;
    ShiftHistory(p, mark);
    return p.history[0];
}

std::int16_t TakeDelayedLine(std::uint8_t* row, int plane, int width, PlaneStore& store) {
    if (store.state == 0 || plane < 0 || plane >= StorePlaneCount || store.planes[plane].depth == 0)
        return DMP_BAD_PARAMETER;
    StorePlane& p = store.planes[plane];
    const int n = p.depth;
    if (p.taken >= n || p.taken >= p.entered)
        return -1;
    const StoreLine& line = p.ring[std::size_t(p.read)];
    // The row's own index decides the odd-row rewrite: the last n entered rows are held.
    const std::int32_t index = p.entered - n + p.taken;
    WriteOut(line, row, width, (p.mode & StoreModeOddRows) && (index & 1));
    const std::int16_t result =
        line.Empty() ? 0 : std::int16_t(std::min<int>(line.end - line.start, ((width + 7) / 4) & ~1));
    // The taken slot is refilled with an empty line, as if a blank row had been entered, so
    // that the ring keeps its delay for rows that follow.
    MakeEmpty(p.ring[std::size_t(p.write)]);
    p.read = (p.read + 1) % StoreRing;
    p.write = (p.write + 1) % StoreRing;
    ShiftHistory(p, 0);
    ++p.taken;
    return result;
}

} // namespace dmp
