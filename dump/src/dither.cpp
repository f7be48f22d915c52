// Ordered dither: each input value is compared with an 8 x 8 threshold matrix taken from the
// plane's dither table. The matrix is stored in tone-curve units (0..4080) and is converted
// once at set-up into 8-bit input levels through the inverse of the plane's tone curve, so the
// row kernel compares raw bytes. 2:1 print modes make a 2-bit code per pixel, from two
// thresholds (matrix widened to 16 columns) or from one.
#include "halftoner.h"
#include "rowbits.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace dmp {

namespace {

enum class DitherKernel { None, SingleBit, TwoThreshold, OneThreshold };

struct DitherState : MethodState {
    DitherKernel kernel = DitherKernel::None;
    int width = 8;
    std::vector<std::int16_t> levels; // width x 8 thresholds in input levels
    std::vector<std::uint8_t> copy;   // matrix-copy case: the converted block
};

constexpr std::size_t AdjustFlagEntry = 4; // the "HTDTM000" integer that carries the adjust flag

struct MatrixInfo {
    std::int32_t width = 0, height = 0, count = 0, adjust = 0, low = 0, high = 0;
    const std::uint8_t* values = nullptr;
};

std::int32_t ReadMatrixInfo(const Block& table, MatrixInfo& info) {
    BlockView v(table.data(), table.size());
    if (!v.Valid() || !v.IsName(0, "HTDTM000") || !v.Integer(1, info.width) || !v.Integer(2, info.height) ||
        !v.Integer(3, info.count) || !v.Integer(4, info.adjust) || !v.Integer(5, info.low) ||
        !v.Integer(6, info.high))
        return DMP_BAD_PARAMETER;
    if (info.width != 8 || info.height != 8 || info.count != 1 || info.low != 0 || info.high != 4080 ||
        v.Count() != std::uint32_t(7 + info.count))
        return DMP_BAD_PARAMETER;
    std::uint32_t d = 0, at = 0;
    v.Entry(7, d, at);
    // Element size 2 with the array flag set, 64 elements.
    if ((d & 0x80000000u) || !(d & 0x40000000u) || ((d >> 26) & 15) != 1 || (d & 0x3FFFFFF) != 64)
        return DMP_BAD_PARAMETER;
    info.values = v.Data(7, 0, 128);
    return info.values ? DMP_OK : DMP_BAD_PARAMETER;
}

std::int32_t MatrixToLevels(const MethodSetupArgs& a, std::vector<std::int16_t>& m) {
    std::int16_t inverse[4096];
    if (const std::int32_t r = InverseTrc(a.plane, *a.trcSet, inverse); r != DMP_OK)
        return r;
    const std::uint32_t b89 = a.flags & 0x300;
    const bool invert = b89 == 0x100 || (b89 == 0x200 && (a.flags & 0x400));
    for (auto& v : m) {
        const int at = std::clamp<int>(v, 0, 4095); // values beyond the declared range are clamped
        v = std::int16_t(invert ? 255 - inverse[at] : inverse[at]);
    }
    return DMP_OK;
}

std::int32_t SetupDither(const MethodSetupArgs& a, std::unique_ptr<MethodState>& block) {
    auto* state = new (std::nothrow) DitherState;
    block.reset(state);
    if (!state)
        return DMP_NO_MEMORY;
    auto fail = [&](std::int32_t r) {
        block.reset();
        return r;
    };
    if (CheckLevels(a) != 0)
        return fail(DMP_BAD_PARAMETER);
    if (!a.trcSet)
        return fail(DMP_BAD_PARAMETER);
    const int widen = int((a.flags >> 16) & 15);
    if (a.flags & 0x300) {
        // Matrix-copy case: the converted block goes to the plane's work block.
        if (!a.planeTable)
            return fail(DropPlane);
        if (widen != 0)
            return fail(DMP_BAD_PARAMETER);
        MatrixInfo info;
        if (ReadMatrixInfo(*a.planeTable, info) != DMP_OK)
            return fail(DMP_BAD_PARAMETER);
        // The copy spans the block as its header sizes it; adjusting clears its flag.
        const BlockView whole(a.planeTable->data(), a.planeTable->size());
        state->copy.assign(a.planeTable->begin(), a.planeTable->begin() + whole.Total());
        if (info.adjust & 0x80000000)
            for (int i = 0; i < 4; ++i)
                state->copy[16 + 8 * AdjustFlagEntry + 4 + std::size_t(i)] =
                    std::uint8_t(std::uint32_t(info.adjust & 0x7FFFFFFF) >> (8 * i));
        std::vector<std::int16_t> m(64);
        for (int i = 0; i < 64; ++i) {
            int v = std::int16_t(LE16(info.values + 2 * i));
            if ((info.adjust & 0x80000000) && v >= 2048)
                v -= 16;
            m[std::size_t(i)] = std::int16_t(v);
        }
        if (const std::int32_t r = MatrixToLevels(a, m); r != DMP_OK)
            return fail(r);
        const std::size_t at = std::size_t(info.values - a.planeTable->data());
        for (int i = 0; i < 64; ++i) {
            state->copy[at + 2 * std::size_t(i)] = std::uint8_t(m[std::size_t(i)]);
            state->copy[at + 2 * std::size_t(i) + 1] = std::uint8_t(std::uint16_t(m[std::size_t(i)]) >> 8);
        }
        return std::int32_t(state->copy.size());
    }
    if (!a.planeTable)
        return fail(DMP_BAD_PARAMETER);
    MatrixInfo info;
    if (ReadMatrixInfo(*a.planeTable, info) != DMP_OK || widen > 2)
        return fail(DMP_BAD_PARAMETER);
    const bool adjust = (info.adjust & 0x80000000) != 0;
    const int width = widen == 0 ? 8 : 16;
    std::vector<std::int16_t> m(std::size_t(width) * 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const int v = std::int16_t(LE16(info.values + 2 * (8 * y + x)));
            auto* out = &m[std::size_t(y * width)];
            if (widen == 0) {
                out[x] = std::int16_t(v);
            } else {
                const int lo = v / 2, hi = v / 2 + 2032 + (adjust ? 16 : 0);
                out[2 * x] = std::int16_t(widen == 1 ? lo : hi);
                out[2 * x + 1] = std::int16_t(widen == 1 ? hi : lo);
            }
        }
    if (adjust)
        for (auto& v : m)
            if (v >= 2048)
                v = std::int16_t(v - 16);
    if (const std::int32_t r = MatrixToLevels(a, m); r != DMP_OK)
        return fail(r);
    const std::int32_t twoToOne = IsTwoToOne(a);
    DitherKernel k;
    int need;
    if (twoToOne == 0) {
        if (a.bits != 1)
            return fail(DMP_BAD_PARAMETER);
        k = DitherKernel::SingleBit;
        need = 8;
    } else {
        // A 2:1 row is written at 2 bits per pixel; the plane must declare them.
        if (twoToOne < 0 || a.bits != 2)
            return fail(DMP_BAD_PARAMETER);
        k = (a.flags & 1) ? DitherKernel::OneThreshold : DitherKernel::TwoThreshold;
        need = (a.flags & 1) ? 8 : 16;
    }
    if (width != need)
        return fail(DMP_BAD_PARAMETER);
    state->kernel = k;
    state->width = width;
    state->levels = std::move(m);
    return DMP_OK;
}

// The span in three parts: pixels up to the first byte boundary, whole bytes (the threshold
// column of a byte's first pixel is known, so each byte is a fixed run of comparisons), and
// the pixels of a partial last byte. code(value, column) gives a pixel's B bits.
template <int B, class Code>
void DitherSpan(const std::uint8_t* in, std::uint8_t* out, int count, int x, int stride, Code code) {
    constexpr int PerByte = 8 / B;
    const int end = x + count;
    int px = x;
    {
        RowPacker<B> head(out);
        for (; px < end && px % PerByte; ++px, in += stride)
            head.PutBits(px, code(*in, px & 7));
    }
    for (; px + PerByte <= end; px += PerByte) {
        unsigned byte = 0;
        const int col = px & 7;
        for (int i = 0; i < PerByte; ++i, in += stride)
            byte = (byte << B) | code(*in, col + i);
        out[px / PerByte] = std::uint8_t(byte);
    }
    RowPacker<B> tail(out);
    for (; px < end; ++px, in += stride)
        tail.PutBits(px, code(*in, px & 7));
}

std::int32_t DitherRow(const std::uint8_t* in, std::uint8_t* out, int count, int x, int row, int stride,
                       MethodState* block) {
    auto* s = static_cast<DitherState*>(block);
    if (!s || s->kernel == DitherKernel::None)
        return DMP_BAD_PARAMETER;
    if (count <= 0)
        return DMP_OK;
    const std::int16_t* t = &s->levels[std::size_t((row & 7) * s->width)];
    std::uint8_t th[16];
    for (int i = 0; i < s->width; ++i)
        th[i] = std::uint8_t(t[i]);
    if (s->kernel == DitherKernel::SingleBit)
        DitherSpan<1>(in, out, count, x, stride, [&](unsigned v, int col) { return unsigned(v > th[col]); });
    else if (s->kernel == DitherKernel::TwoThreshold)
        DitherSpan<2>(in, out, count, x, stride, [&](unsigned v, int col) {
            return unsigned(v > th[2 * col]) << 1 | unsigned(v > th[2 * col + 1]);
        });
    else
        DitherSpan<2>(in, out, count, x, stride,
                      [&](unsigned v, int col) { return unsigned(v > th[col]) << 1; });
    return DMP_OK;
}

void ReleaseDither(std::unique_ptr<MethodState>& s) {
    s.reset();
}

std::int32_t CopyDitherMatrix(std::uint8_t* work, std::size_t size, MethodState* block) {
    const auto* s = static_cast<const DitherState*>(block);
    if (!s || s->copy.empty())
        return DMP_BAD_PARAMETER;
    std::memcpy(work, s->copy.data(), std::min(size, s->copy.size()));
    return DMP_OK;
}

} // namespace

const MethodRecord DitherMethod = {0, SetupDither, DitherRow, ReleaseDither, CopyDitherMatrix};

std::int32_t InverseTrc(int plane, const Block& trcSet, std::int16_t out[4096]) {
    std::uint16_t c[256];
    if (const std::int32_t r = FindTrc(plane, trcSet, c); r != DMP_OK)
        return r;
    int k = 0, next = c[1];
    for (int j = 0; j < 4096; ++j) {
        if (k < 255 && j == next) {
            ++k;
            while (k < 255 && c[k] == c[k + 1])
                ++k;
            if (k < 255)
                next = c[k + 1];
        }
        out[j] = std::int16_t(k);
    }
    return DMP_OK;
}

} // namespace dmp
