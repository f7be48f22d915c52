// Colour matcher set-up and conversion entry points. Every table the per-pixel work uses is
// built here once per matcher: the density and balance curves folded into one adjustment table
// per ink, the inversion table (channel value to ink density), the gamma table and the two
// lookup tables. The kernels then only look up, compare and multiply-add.
#include "colourmatch.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace dmp {

// Packed interpolation results hold channel c in byte c of a little-endian word.
static_assert(std::endian::native == std::endian::little);

const std::uint8_t BuiltInInversion[256] = {
    255, 254, 253, 251, 249, 246, 244, 241, 237, 233, 230, 227, 224, 221, 218, 215, 212, 210, 207, 204,
    201, 199, 196, 194, 191, 189, 186, 184, 181, 179, 176, 174, 172, 170, 167, 165, 163, 161, 159, 156,
    154, 152, 150, 148, 146, 144, 142, 141, 139, 137, 135, 133, 131, 130, 128, 126, 125, 123, 121, 120,
    118, 117, 115, 114, 112, 111, 109, 108, 106, 105, 104, 102, 101, 100, 99,  97,  96,  95,  94,  93,
    92,  90,  89,  88,  87,  86,  85,  84,  83,  82,  81,  81,  80,  79,  78,  77,  76,  76,  75,  74,
    73,  72,  72,  71,  70,  69,  69,  68,  67,  66,  66,  65,  64,  64,  63,  62,  62,  61,  60,  60,
    59,  58,  58,  57,  56,  56,  55,  54,  54,  53,  53,  52,  51,  51,  50,  50,  49,  48,  48,  47,
    47,  46,  46,  45,  44,  44,  43,  43,  42,  42,  41,  41,  40,  40,  39,  39,  38,  38,  37,  37,
    36,  36,  35,  35,  34,  34,  33,  33,  32,  32,  31,  31,  31,  30,  30,  29,  29,  28,  28,  27,
    27,  26,  26,  26,  25,  25,  24,  24,  24,  23,  23,  22,  22,  21,  21,  21,  20,  20,  19,  19,
    19,  18,  18,  17,  17,  17,  16,  16,  16,  15,  15,  14,  14,  14,  13,  13,  13,  12,  12,  11,
    11,  11,  10,  10,  10,  9,   9,   9,   8,   8,   8,   7,   7,   7,   6,   6,   6,   5,   5,   5,
    4,   4,   4,   3,   3,   3,   2,   2,   2,   1,   1,   1,   0,   0,   0,   0};

namespace {

std::uint8_t Clamp255(long v) {
    return std::uint8_t(std::clamp<long>(v, 0, 255));
}

// Colour-section header: optional mark FF 00 FF 00, a version byte, node lists.
struct ColourSection {
    int version = 0;
    std::vector<std::uint8_t> nodes; // empty: default nodes
    std::size_t dataOffset = 0;
};

constexpr std::int16_t Fail = DMP_NO_MEMORY; // creation reports every table failure as -108

std::int16_t ParseColourSection(const std::vector<std::uint8_t>& s, bool rgbTable, int nodeSet,
                                bool skipNodes, ColourSection& out) {
    out = ColourSection{};
    const bool marked = s.size() >= 5 && s[0] == 0xFF && s[1] == 0x00 && s[2] == 0xFF && s[3] == 0x00;
    if (!marked)
        return DMP_OK;
    out.version = s[4];
    switch (out.version) {
    case 0:
        out.dataOffset = 5;
        return DMP_OK;
    case 1: {
        if (s.size() < 6)
            return DMP_FILE_ERROR;
        const std::size_t n = s[5];
        if (s.size() < 6 + n)
            return DMP_FILE_ERROR;
        if (!skipNodes)
            out.nodes.assign(s.begin() + 6, s.begin() + 6 + std::ptrdiff_t(n));
        out.dataOffset = 6 + n;
        return DMP_OK;
    }
    case 2: {
        if (!rgbTable || s.size() < 8)
            return DMP_FILE_ERROR;
        const std::size_t n = s[5], sets = s[7];
        // The chosen set must be one of the section's sets.
        if (std::size_t(nodeSet) >= sets || s.size() < 8 + sets * n)
            return DMP_FILE_ERROR;
        const auto first = s.begin() + 8 + std::ptrdiff_t(std::size_t(nodeSet) * n);
        out.nodes.assign(first, first + std::ptrdiff_t(n));
        out.dataOffset = 8 + sets * n;
        return DMP_OK;
    }
    default:
        return DMP_FILE_ERROR;
    }
}

struct CreateState {
    const PrintModeRecord* mode;
    ModeParameterSet params;
    TableFile file;
    int colourMode = 0, gammaCode = 0;
    std::uint32_t modeBits = 0;
    int colourId = 0, inkId = 0;
};

std::int16_t LoadRgbTable(ColourMatcher& m, CreateState& st) {
    if (st.colourId == 0) {
        for (int i = 0; i < 256; ++i)
            m.gamma[i] = std::uint8_t(i);
        return DMP_OK;
    }
    std::vector<std::uint8_t> s;
    if (st.file.ReadSection(KindColour, std::uint32_t(st.colourId), s) != DMP_OK)
        return Fail;
    int nodeSet = 2;
    switch (st.gammaCode) {
    case 10:
        nodeSet = 1;
        break;
    case 14:
        nodeSet = 2;
        break;
    case 18:
        nodeSet = 3;
        break;
    case 22:
        nodeSet = 4;
        break;
    case 32:
        nodeSet = 0;
        break;
    default:
        nodeSet = 2;
        break;
    }
    if (st.colourMode == 3 && !(st.modeBits & 2))
        nodeSet = 0;
    ColourSection sec;
    if (ParseColourSection(s, true, nodeSet, st.colourMode == 3, sec) != DMP_OK)
        return Fail;
    if (sec.version == 2 || st.colourMode == 3)
        st.gammaCode = 14;
    GammaTable(st.gammaCode, m.gamma);
    if (BuildColourTableSet(m.rgb, TableRole::Rgb, 3, sec.nodes, s.data() + sec.dataOffset,
                            s.size() - sec.dataOffset) != DMP_OK)
        return Fail;
    m.hasRgb = true;
    return DMP_OK;
}

std::int16_t LoadInkTable(ColourMatcher& m, CreateState& st) {
    std::vector<std::uint8_t> s;
    if (st.file.ReadSection(KindColour, std::uint32_t(st.inkId), s) != DMP_OK)
        return Fail;
    ColourSection sec;
    if (ParseColourSection(s, false, 0, false, sec) != DMP_OK || sec.version == 2)
        return Fail;
    const int channels = m.method == 3 ? 4 : m.method;
    if (BuildColourTableSet(m.ink, TableRole::Ink, channels, sec.nodes, s.data() + sec.dataOffset,
                            s.size() - sec.dataOffset) != DMP_OK)
        return Fail;
    m.hasInk = true;
    return DMP_OK;
}

// ---- kernels -------------------------------------------------------------------------------

// Cache values are copied as whole words: 4 bytes, or 8 for five or more inks.
template <int Bytes> using CacheWord = std::conditional_t<Bytes == 8, std::uint64_t, std::uint32_t>;

// The cache memoises a pure function of the colour: every slot holds either a key with its
// interpolated result or, never overwritten, the initial white key with white (RGB table) or
// no ink (ink table). Only the white slot's entry can differ from interpolation (white keeps
// its initial result until that slot is first taken by another colour). So a kernel may skip
// probing and filling the cache for all other slots without changing any result, as long as
// the white slot is probed and filled exactly. That pays when colours rarely repeat; the hit
// rate of the last probing batch of pixels decides.
constexpr int WhiteSlot = CacheSlots - 1;
constexpr int Batch = 256;        // pixels per decision
constexpr int BypassBatches = 16; // batches run without the cache before probing again

// Fewer than one hit in four probes: the cache does not pay for a while.
inline bool CacheDoesNotPay(int probes, int misses) {
    return probes >= 64 && (probes - misses) * 4 < probes;
}

void RgbKernel(ColourMatcher& m, std::uint8_t* px, int step, const LineFormat& lf, int count) {
    // Tables in locals: the byte stores into the row may alias them.
    ColourTableSet& t = m.rgb;
    std::uint32_t* const keys = t.cacheKeys.data();
    std::uint8_t* const values = t.cacheValues.data();
    const std::uint8_t* const gamma = m.gamma;
    std::uint32_t prevKey = WhiteKey;
    std::uint32_t prev = 0xFFFFFF; // channels 0, 1, 2 in bytes 0, 1, 2
    const int o0 = lf.offset[0], o1 = lf.offset[1], o2 = lf.offset[2];
    int lastSlot = t.lastSlot;
    int bypass = t.bypassLeft;
    for (int done = 0; done < count; done += Batch) {
        const int n = std::min(Batch, count - done);
        int probes = 0, misses = 0;
        const bool probeAll = bypass == 0;
        if (!probeAll)
            --bypass;
        for (int i = 0; i < n; ++i, px += step) {
            const int c0 = px[o0], c1 = px[o1], c2 = px[o2];
            const std::uint32_t key = PixelKey(c0, c1, c2);
            if (key != prevKey) {
                const int slot = CacheSlot(c0, c1, c2);
                if (probeAll || slot == WhiteSlot) {
                    std::uint8_t* v = values + std::size_t(slot) * 4;
                    ++probes;
                    if (keys[slot] != key) {
                        ++misses;
                        prev = std::uint32_t(InterpolatePacked<3>(t, gamma[c0], gamma[c1], gamma[c2]));
                        std::memcpy(v, &prev, 4);
                        keys[slot] = key;
                    } else {
                        std::memcpy(&prev, v, 4);
                    }
                } else {
                    prev = std::uint32_t(InterpolatePacked<3>(t, gamma[c0], gamma[c1], gamma[c2]));
                }
                lastSlot = slot;
                prevKey = key;
            }
            px[o0] = std::uint8_t(prev);
            px[o1] = std::uint8_t(prev >> 8);
            px[o2] = std::uint8_t(prev >> 16);
        }
        if (probeAll && CacheDoesNotPay(probes, misses))
            bypass = BypassBatches;
    }
    t.bypassLeft = bypass;
    t.lastSlot = std::uint16_t(lastSlot);
}

// The lookup coordinates of an RGB colour: inversion, black generation, adjustment.
struct InkCoords {
    int x, y, z;
};
[[gnu::always_inline]] inline InkCoords InkCoordinates(const ColourMatcher& m, int c0, int c1, int c2) {
    const std::uint8_t* const inv = m.inversion;
    const std::uint8_t(*const adj)[256] = m.adjust;
    const int C = inv[c0], M = inv[c1], Y = inv[c2];
    const int K = std::min(C, std::min(M, Y));
    const int c = adj[0][C - K], mm = adj[1][M - K], y = adj[2][Y - K], k = adj[3][K];
    return {c + k <= 255 ? 255 - c - k : 0, mm + k <= 255 ? 255 - mm - k : 0, y + k <= 255 ? 255 - y - k : 0};
}

// The ink kernel works in batches of pixels, in three passes, so that the interpolation runs
// as a loop without cache branches between independent pixels:
//  1. in pixel order, the previous-key check and the cache probe exactly as one pixel at a
//     time would do them; a miss takes its slot at once (key written, so later probes see it)
//     and joins the batch's miss list; a later hit on a slot still being filled refers to
//     that miss;
//  2. the misses are converted (inversion, adjustment, lookup) and their values stored in
//     their slots in miss order, so each slot ends with the last miss's value;
//  3. each pixel's inks, from the cache or from its miss, go to the plane rows.
// The cache ends every batch exactly as the pixel-at-a-time loop would leave it. While the
// cache does not pay (see WhiteSlot above), a batch instead converts pixel by pixel and
// probes only the white slot.
template <int Inks, bool Grey>
void InkKernel(ColourMatcher& m, const std::uint8_t* px, int step, const LineFormat& lf,
               std::uint8_t* const* planes, int count) {
    ColourTableSet& t = m.ink;
    constexpr int vb = Inks > 4 ? 8 : 4;
    using Word = CacheWord<vb>;
    std::uint32_t* const keys = t.cacheKeys.data();
    std::uint8_t* const values = t.cacheValues.data();
    std::int16_t* const pending = t.pendingMiss.data();
    const int o0 = Grey ? lf.offset[3] : lf.offset[0], o1 = Grey ? lf.offset[3] : lf.offset[1],
              o2 = Grey ? lf.offset[3] : lf.offset[2];
    std::uint32_t prevKey = WhiteKey;
    Word prevVal = 0; // ink c in byte c
    int lastSlot = t.lastSlot;

    int bypass = t.bypassLeft;
    bool probedAny = false;
    const std::uint64_t* const wide = t.wide.data();
    std::uint8_t* rows[Inks];
    for (int c = 0; c < Inks; ++c)
        rows[c] = planes[c];
    Word inks[Batch];         // per pixel: its inks, unless it refers to a miss
    std::int16_t from[Batch]; // per pixel: the miss whose inks it takes, or -1
    std::int16_t missSlot[Batch];
    std::uint8_t missRgb[Batch][3];
    Word missInks[Batch];

    for (int done = 0; done < count; done += Batch, px += std::ptrdiff_t(Batch) * step) {
        const int n = std::min(Batch, count - done);
        if (bypass > 0) {
            --bypass;
            // Converted pixel by pixel; only white-slot colours go through the cache. The
            // inks are kept as lane sums (LaneChannel), so that the planes are written
            // straight from the interpolation.
            constexpr int Words = (Inks + 1) / 2;
            std::uint64_t acc[Words];
            for (int k = 0; k < Words; ++k) // the previous inks in lane form
                acc[k] = std::uint64_t(prevVal >> (16 * k) & 0xFF) << 16 |
                         std::uint64_t(prevVal >> (16 * k + 8) & 0xFF) << 48;
            const std::uint8_t* p = px;
            for (int i = 0; i < n; ++i, p += step) {
                const int c0 = p[o0], c1 = p[o1], c2 = p[o2];
                const std::uint32_t key = PixelKey(c0, c1, c2);
                if (key != prevKey) {
                    prevKey = key;
                    probedAny = true;
                    if ((c0 & c1 & c2 & 15) == 15) {
                        Word w;
                        std::uint8_t* v = values + std::size_t(WhiteSlot) * vb;
                        if (keys[WhiteSlot] != key) {
                            const InkCoords q = InkCoordinates(m, c0, c1, c2);
                            w = Word(InterpolatePacked<Inks>(t, q.x, q.y, q.z));
                            std::memcpy(v, &w, vb);
                            keys[WhiteSlot] = key;
                        } else {
                            std::memcpy(&w, v, vb);
                        }
                        for (int k = 0; k < Words; ++k)
                            acc[k] = std::uint64_t(w >> (16 * k) & 0xFF) << 16 |
                                     std::uint64_t(w >> (16 * k + 8) & 0xFF) << 48;
                    } else {
                        const InkCoords q = InkCoordinates(m, c0, c1, c2);
                        InterpolateLanes<Inks>(t, wide, q.x, q.y, q.z, acc);
                    }
                }
#pragma GCC unroll 8
                for (int c = 0; c < Inks; ++c)
                    rows[c][done + i] = LaneChannel(acc, c);
            }
            prevVal = 0;
#pragma GCC unroll 8
            for (int c = 0; c < Inks; ++c)
                prevVal |= Word(LaneChannel(acc, c)) << (8 * c);
            continue;
        }
        int misses = 0, probes = 0;
        int prevFrom = -1;
        const std::uint8_t* p = px;
        for (int i = 0; i < n; ++i, p += step) {
            const int c0 = p[o0], c1 = p[o1], c2 = p[o2];
            const std::uint32_t key = PixelKey(c0, c1, c2);
            if (key != prevKey) {
                const int slot = CacheSlot(c0, c1, c2);
                ++probes;
                probedAny = true;
                if (keys[slot] != key) {
                    keys[slot] = key;
                    pending[slot] = std::int16_t(misses);
                    missSlot[misses] = std::int16_t(slot);
                    missRgb[misses][0] = std::uint8_t(c0);
                    missRgb[misses][1] = std::uint8_t(c1);
                    missRgb[misses][2] = std::uint8_t(c2);
                    prevFrom = misses++;
                } else if (pending[slot] >= 0) {
                    prevFrom = pending[slot];
                } else {
                    std::memcpy(&prevVal, values + std::size_t(slot) * vb, vb);
                    prevFrom = -1;
                }
                prevKey = key;
            }
            inks[i] = prevVal;
            from[i] = std::int16_t(prevFrom);
        }
        if (CacheDoesNotPay(probes, misses))
            bypass = BypassBatches;
        // Misses: independent of each other, converted without branches on the cache.
        for (int j = 0; j < misses; ++j) {
            const InkCoords q = InkCoordinates(m, missRgb[j][0], missRgb[j][1], missRgb[j][2]);
            missInks[j] = Word(InterpolatePacked<Inks>(t, q.x, q.y, q.z));
        }
        for (int j = 0; j < misses; ++j) {
            std::memcpy(values + std::size_t(missSlot[j]) * vb, &missInks[j], vb);
            pending[missSlot[j]] = -1;
        }
        for (int i = 0; i < n; ++i)
            if (from[i] >= 0)
                inks[i] = missInks[from[i]];
        if (prevFrom >= 0)
            prevVal = missInks[prevFrom]; // the next batch repeats resolved inks
                                          // One plane at a time: a plain byte loop.
#pragma GCC unroll 7
        for (int c = 0; c < Inks; ++c) {
            std::uint8_t* row = planes[c] + done;
            for (int i = 0; i < n; ++i)
                row[i] = std::uint8_t(inks[i] >> (8 * c));
        }
    }
    // The slot last probed is the last new key's, once any pixel was not a repeat.
    if (probedAny)
        lastSlot = CacheSlot(int(prevKey >> 8 & 0xFF), int(prevKey >> 16 & 0xFF), int(prevKey >> 24));
    t.bypassLeft = bypass;
    t.lastSlot = std::uint16_t(lastSlot);
}

template <int Inks>
void RunInk(ColourMatcher& m, bool grey, const std::uint8_t* px, int step, const LineFormat& lf,
            std::uint8_t* const* planes, int count) {
    if (grey)
        InkKernel<Inks, true>(m, px, step, lf, planes, count);
    else
        InkKernel<Inks, false>(m, px, step, lf, planes, count);
}

} // namespace

void DensityCurve(int d, std::uint8_t out[256]) {
    const long c = long(std::int16_t(d)) * 127 / 50;
    for (long i = 0; i < 256; ++i) {
        long v = i;
        if (c > 0)
            v = (i * (c + 256) * 85) / 21760;
        else if (c < 0)
            v = (c * 2755 + (c * 14 + 12800) * i) / 12800;
        out[i] = Clamp255(v);
    }
}

void BalanceCurve(int b, std::uint8_t out[256]) {
    const long c = long(std::int16_t(b)) * 127 / 50;
    for (long i = 0; i < 256; ++i) {
        long v = i;
        if (c > 0 && c < 128)
            v = ((c + 128) * i * 127) / 16256;
        else if (c >= -128 && c < 0)
            v = ((c * 127 + 32640) * i) / 32640;
        out[i] = Clamp255(v);
    }
}

void GammaTable(int code, std::uint8_t out[256]) {
    double e = 1.0;
    switch (code) {
    case 10:
        e = 1.0 / 1.4;
        break;
    case 18:
        e = 1.8 / 1.4;
        break;
    case 22:
        e = 2.2 / 1.4;
        break;
    default:
        e = 1.0;
        break;
    }
    for (int i = 0; i < 256; ++i)
        out[i] = std::uint8_t(std::floor(255.0 * std::pow(i / 255.0, e) + 0.5));
}

void InversionFromRgb(ColourMatcher& m, std::uint8_t out[256]) {
    // Each grey level goes through the RGB kernel on its own, so that the gamma table and the
    // kernel's answer for white (the key it starts from) shape the table as they shape a pixel.
    std::uint8_t ramp[256 * 3];
    LineFormat lf{};
    FindLineFormat(0, lf);
    for (int i = 0; i < 256; ++i) {
        std::uint8_t* px = ramp + 3 * i;
        px[0] = px[1] = px[2] = std::uint8_t(i);
        RgbKernel(m, px, 3, lf, 1);
    }
    int entry[256], d[256];
    for (int i = 0; i < 256; ++i) {
        const std::uint8_t* o = ramp + 3 * i;
        const int L =
            std::min(255, (77 * o[lf.offset[0]] + 151 * o[lf.offset[1]] + 28 * o[lf.offset[2]] + 128) / 256);
        entry[i] = 255 - L;
    }
    auto diffs = [&] {
        for (int k = 0; k < 255; ++k)
            d[k] = entry[k] - entry[k + 1];
        d[255] = 0;
    };
    auto rebuild = [&] {
        for (int k = 0; k < 255; ++k)
            entry[k + 1] = entry[k] - d[k];
    };
    diffs();
    for (int k = 1; k <= 255; ++k)
        if (d[k - 1] == 0 && d[k] > 1)
            for (int m = k - 1, steps = d[k] - 1; m >= 0 && d[m] == 0 && steps > 0; --m, --steps) {
                d[m] = 1;
                --d[k];
            }
    rebuild();
    diffs();
    for (int k = 0; k <= 254; ++k)
        if (d[k + 1] == 0 && d[k] > 1)
            for (int m = k + 1, steps = d[k] - 1; m <= 255 && d[m] == 0 && steps > 0; ++m, --steps) {
                d[m] = 1;
                --d[k];
            }
    rebuild();
    for (int i = 0; i < 256; ++i)
        out[i] = Clamp255(entry[i]);
}

std::int16_t CreateColourMatcher(ColourMatcher** out, const PrintModeRecord* mode) {
    if (!out)
        return DMP_BAD_PARAMETER;
    *out = nullptr;
    if (!mode)
        return DMP_BAD_PARAMETER;
    auto st = std::make_unique<CreateState>();
    st->mode = mode;
    if (const std::int16_t r = UnpackModeRecord(*mode, st->params); r != DMP_OK)
        return r;
    auto* m = new (std::nothrow) ColourMatcher;
    if (!m)
        return DMP_NO_MEMORY;
    *out = m;
    const ModeParameterSet& p = st->params;
    const int rgbCorrection = PmrGet16(*mode, PMR_RGB_CORRECTION);
    const int balanceOff = PmrGet16(*mode, PMR_BALANCE_OFF);
    st->modeBits = std::uint32_t(p.tag) >> 16;
    st->colourMode = rgbCorrection ? PmrGet16(*mode, PMR_COLOUR_MODE) : 0;
    st->gammaCode = PmrGet16(*mode, PMR_GAMMA_CODE);
    int balance[4] = {};
    if (!balanceOff && rgbCorrection)
        for (int i = 0; i < 4; ++i)
            balance[i] = PmrGet16(*mode, PMR_BALANCE_C + 2 * std::size_t(i));
    if (st->modeBits & 1)
        balance[3] = 0;
    const int density = PmrGet16(*mode, PMR_DENSITY);
    const bool a = p.layout == 'A';
    const int idMode01 = (a ? p.A[12] : p.B[5]) & 0xFFFF, idMode2 = (a ? p.A[13] : p.B[6]) & 0xFFFF,
              idMode3 = (a ? p.A[12] : p.B[7]) & 0xFFFF;
    st->colourId = st->colourMode == 2 ? idMode2 : st->colourMode == 3 ? idMode3 : idMode01;
    st->inkId = (a ? p.A[14] : p.B[8]) & 0xFFFF;
    const int method = PmrGet16(*mode, PMR_RGB_OUTPUT) == 1 ? 3 : (p.planeCount & 0xFF);

    char name[17] = {};
    std::memcpy(name, mode->image + PMR_TABLE_NAME, 16);
    if (st->file.Open(mode->tableFolder, name) != DMP_OK)
        return DMP_FILE_ERROR;

    std::uint8_t dens[256], bal[256];
    DensityCurve(density, dens);
    for (int k = 0; k < 4; ++k) {
        BalanceCurve(balance[k], bal);
        for (int i = 0; i < 256; ++i)
            m->adjust[k][i] = bal[dens[i]];
    }
    std::int16_t r = LoadRgbTable(*m, *st);
    if (r == DMP_OK) {
        m->method = std::int16_t(method);
        int source = rgbCorrection ? 2 : int((st->modeBits >> 2) & 3);
        if (source == 1 && !m->hasRgb)
            source = 0;
        if (source == 2)
            for (int i = 0; i < 256; ++i)
                m->inversion[i] = std::uint8_t(255 - i);
        else if (source == 1)
            InversionFromRgb(*m, m->inversion);
        else // 0, and the undefined source 3
            std::memcpy(m->inversion, BuiltInInversion, 256);
        if (method != 1)
            r = LoadInkTable(*m, *st);
    }
    if (r == DMP_OK && (st->modeBits & 2)) {
        const int ext = st->colourMode == 2 ? 1601 : st->colourMode == 3 ? 1602 : 1600;
        std::vector<std::uint8_t> s;
        if (st->file.ReadSection(KindColour, std::uint32_t(ext), s) != DMP_OK || s.size() < 4 ||
            LE16(s.data() + 2) != 84)
            r = Fail;
    }
    if (r != DMP_OK) {
        ReleaseColourMatcher(m);
        *out = nullptr;
        return DMP_NO_MEMORY;
    }
    m->prePass = rgbCorrection == 1 ? 1 : 0;
    return m->prePass;
}

std::int16_t SelectColourTables(ColourMatcher* m, int type, const void*) {
    if (type > 4)
        return DMP_BAD_PARAMETER;
    return m ? m->method : DMP_BAD_PARAMETER;
}

std::int16_t ConvertColourSpan(const ColourSpanRequest& r, int width, int first, int leftOut, int step,
                               ColourMatcher* m) {
    if (!m)
        return DMP_BAD_PARAMETER;
    const int count = std::int16_t(width - first - leftOut);
    LineFormat lf{};
    if (m->method == 1) {
        if (r.format != 9 || count <= 0 || !r.planes[3])
            return DMP_OK;
        const std::uint8_t* src = r.source + first;
        std::uint8_t* dst = r.planes[3] + first;
        for (int i = 0; i < count; ++i)
            dst[i] = m->adjust[3][m->inversion[src[i]]];
        return DMP_OK;
    }
    if (m->method != 4 && m->method != 6 && m->method != 7)
        return DMP_BAD_PARAMETER;
    const bool grey = r.format == 9 || r.format == 22;
    const bool rgb = (r.format >= 0 && r.format <= 3) || r.format == 5;
    if ((!grey && !rgb) || !FindLineFormat(r.format, lf) || !m->hasInk || count <= 0)
        return DMP_OK;
    if (step == 0)
        step = lf.bytesPerPixel;
    std::uint8_t* planes[7];
    for (int c = 0; c < m->method; ++c) {
        if (!r.planes[c])
            return DMP_OK;
        planes[c] = r.planes[c] + first;
    }
    const std::uint8_t* px = r.source + std::ptrdiff_t(first) * step;
    switch (m->method) {
    case 4:
        RunInk<4>(*m, grey, px, step, lf, planes, count);
        break;
    case 6:
        RunInk<6>(*m, grey, px, step, lf, planes, count);
        break;
    default:
        RunInk<7>(*m, grey, px, step, lf, planes, count);
        break;
    }
    return DMP_OK;
}

std::int16_t ConvertRgbSpan(int format, const std::uint8_t*, std::uint8_t* dest, int width, int first,
                            int leftOut, ColourMatcher* m) {
    LineFormat lf{};
    const int count = std::int16_t(width - first - leftOut);
    if (!m || !m->hasRgb || !dest || count <= 0 || !FindLineFormat(format, lf) || format == 9 || format == 22)
        return DMP_OK;
    RgbKernel(*m, dest + std::ptrdiff_t(first) * lf.bytesPerPixel, lf.bytesPerPixel, lf, count);
    return DMP_OK;
}

void ReleaseColourMatcher(ColourMatcher* m) {
    delete m;
}

void* GrowBlock(void* block, std::size_t oldSize, std::size_t newSize) {
    if (!block)
        return nullptr;
    void* grown = std::realloc(block, newSize);
    if (grown)
        return grown;
    void* fresh = std::calloc(1, newSize);
    if (!fresh) {
        std::free(block);
        return nullptr;
    }
    std::memcpy(fresh, block, std::min(oldSize, newSize));
    std::free(block);
    return fresh;
}

} // namespace dmp
