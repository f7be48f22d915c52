// The resize's choice of path, its row resamplers and its row walkers. A reduction from n items
// to m emits source item i when the accumulator (starting at n, growing by m per item) has
// reached n; an enlargement to m takes the next source item when the accumulator (starting at
// m, growing by n per destination item) has reached m. The same rule runs along a row and down
// the rows, so a picture shrinks or grows evenly without any division per pixel.
#include "dib_resize.h"

#include "qp/runtime.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace dibble {

namespace {

using std::uint8_t;

// A row buffer from the process heap, freed when the resize ends. It starts zeroed: the padding
// of a repeated row is copied with it and must not carry old heap bytes into the picture.
struct HeapBlock {
    explicit HeapBlock(std::size_t bytes)
        : data(static_cast<uint8_t*>(
              qp::HeapAlloc(qp::GetProcessHeap(), qp::HEAP_ZERO_MEMORY, bytes ? bytes : 1))) {}
    ~HeapBlock() {
        if (data)
            qp::HeapFree(qp::GetProcessHeap(), 0, data);
    }
    HeapBlock(const HeapBlock&) = delete;
    HeapBlock& operator=(const HeapBlock&) = delete;
    uint8_t* data;
};

std::size_t ColourTableLength(const qp::BITMAPINFOHEADER& h) {
    if (h.biBitCount > 8)
        return 0;
    return h.biClrUsed ? h.biClrUsed : std::size_t(1) << h.biBitCount;
}

template <std::size_t Pixel>
void ResampleRowNarrow(const uint8_t* src, std::size_t n, uint8_t* dst, std::size_t m) {
    std::uint32_t acc = std::uint32_t(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (acc >= n) {
            std::memcpy(dst, src + i * Pixel, Pixel);
            dst += Pixel;
            acc -= std::uint32_t(n);
        }
        acc += std::uint32_t(m);
    }
}

template <std::size_t Pixel>
void ResampleRowWiden(const uint8_t* src, std::size_t n, uint8_t* dst, std::size_t m) {
    std::uint32_t acc = std::uint32_t(m);
    const uint8_t* current = src - Pixel;
    for (std::size_t k = 0; k < m; ++k) {
        if (acc >= m) {
            current += Pixel;
            acc -= std::uint32_t(m);
        }
        std::memcpy(dst + k * Pixel, current, Pixel);
        acc += std::uint32_t(n);
    }
}

using RowResampler = void (*)(const uint8_t*, std::size_t, uint8_t*, std::size_t);

struct Resamplers {
    unsigned bitCount;
    RowResampler narrow;
    RowResampler widen;
};
constexpr Resamplers kResamplers[] = {
    {8, ResampleRowNarrow<1>, ResampleRowWiden<1>},
    {16, ResampleRowNarrow<2>, ResampleRowWiden<2>},
    {24, ResampleRowNarrow<3>, ResampleRowWiden<3>},
    {32, ResampleRowNarrow<4>, ResampleRowWiden<4>},
};

// One source row after another, decoded first when the source is run-length coded.
class SourceRows {
public:
    SourceRows(const uint8_t* bits, std::size_t stride, std::size_t rowBytes, bool rle, uint8_t* buffer)
        : m_Next(bits), m_Stride(stride), m_RowBytes(rowBytes), m_Rle(rle), m_Buffer(buffer) {}
    const uint8_t* Take() {
        if (!m_Rle) {
            const uint8_t* row = m_Next;
            m_Next += m_Stride;
            return row;
        }
        // A row that ends early is background behind its last code, not the previous row.
        std::memset(m_Buffer, 0, m_RowBytes);
        m_Next = DecodeRle8(m_Next, m_Buffer, m_RowBytes, true);
        return m_Buffer;
    }
    void Skip() {
        if (m_Rle)
            m_Next = DecodeRle8(m_Next, m_Buffer, m_RowBytes, false);
        else
            m_Next += m_Stride;
    }

private:
    const uint8_t* m_Next;
    std::size_t m_Stride;
    std::size_t m_RowBytes;
    bool m_Rle;
    uint8_t* m_Buffer;
};

struct Plan {
    SourceRows& rows;
    RowResampler resample;
    std::size_t oldWidth, newWidth, oldHeight, newHeight;
    std::size_t newStride;
};

void ResizeDibRowsDown(const Plan& p, uint8_t* dst) {
    std::uint32_t acc = std::uint32_t(p.oldHeight);
    for (std::size_t i = 0; i < p.oldHeight; ++i) {
        if (acc >= p.oldHeight) {
            p.resample(p.rows.Take(), p.oldWidth, dst, p.newWidth);
            dst += p.newStride;
            acc -= std::uint32_t(p.oldHeight);
        } else {
            p.rows.Skip();
        }
        acc += std::uint32_t(p.newHeight);
    }
}

void ResizeDibRowsUp(const Plan& p, uint8_t* dst, uint8_t* rowBuffer) {
    std::uint32_t acc = std::uint32_t(p.newHeight);
    for (std::size_t k = 0; k < p.newHeight; ++k) {
        if (acc >= p.newHeight) {
            p.resample(p.rows.Take(), p.oldWidth, rowBuffer, p.newWidth);
            acc -= std::uint32_t(p.newHeight);
        }
        std::memcpy(dst + k * p.newStride, rowBuffer, p.newStride & ~std::size_t(3));
        acc += std::uint32_t(p.oldHeight);
    }
}

} // namespace

const uint8_t* DecodeRle8(const uint8_t* codes, uint8_t* row, std::size_t wanted, bool write) {
    const uint8_t* p = codes;
    while (wanted > 0) {
        const uint8_t first = p[0];
        const uint8_t second = p[1];
        std::size_t written = 0;
        if (first > 0) {
            written = std::min<std::size_t>(first, wanted);
            if (write)
                std::memset(row, second, written);
            p += 2;
        } else if (second == 0) {
            return p + 2; // end of line: the rest of the row stays as it was
        } else if (second == 1) {
            return p; // end of bitmap: stays where it is, so no code behind it is ever read
        } else if (second == 2) {
            p += 4; // delta: its offsets are consumed and ignored
        } else {
            written = std::min<std::size_t>(second, wanted);
            if (write)
                std::memcpy(row, p + 2, written);
            p += 2 + second + (second & 1);
        }
        row += written;
        wanted -= written;
    }
    // The row is full: an end of line that follows belongs to it.
    return p[0] == 0 && p[1] == 0 ? p + 2 : p;
}

int ResizeDib(const qp::BITMAPINFOHEADER* source, const uint8_t* sourceBits,
              qp::BITMAPINFOHEADER* destination, uint8_t* destinationBits, int width, int height) {
    if (!source || !sourceBits || !destination || !destinationBits)
        return 0;
    const qp::BITMAPINFOHEADER& s = *source;
    // The source's height is a row count whatever its sign; a negative width has no rows.
    const qp::LONG oldHeightSigned = s.biHeight < 0 ? -s.biHeight : s.biHeight;
    if (s.biBitCount < 8 || s.biWidth < 0 || s.biWidth > kMaxSide || oldHeightSigned > kMaxSide ||
        width <= 0 || width > kMaxSide || height <= 0 || height > kMaxSide)
        return 0;
    std::memmove(destination, source, s.biSize + 4 * ColourTableLength(s));
    const std::size_t oldWidth = std::size_t(s.biWidth);
    const std::size_t oldHeight = std::size_t(oldHeightSigned);
    const bool rle = s.biCompression == kBiRle8;
    const std::size_t bytesPerPixel = s.biBitCount / 8;
    const std::size_t newStride = Stride(std::size_t(width), bytesPerPixel);
    destination->biWidth = width;
    destination->biHeight = height;
    destination->biCompression = qp::BI_RGB;

    if (std::size_t(width) == oldWidth && std::size_t(height) == oldHeight) {
        if (!rle) {
            std::memcpy(destinationBits, sourceBits, oldHeight * Stride(oldWidth, bytesPerPixel));
            return 1;
        }
        const uint8_t* codes = sourceBits;
        for (std::size_t r = 0; r < oldHeight; ++r)
            codes = DecodeRle8(codes, destinationBits + r * Stride(std::size_t(width), 1), std::size_t(width),
                               true);
        return 1;
    }

    const auto chosen = std::find_if(std::begin(kResamplers), std::end(kResamplers),
                                     [&](const Resamplers& r) { return r.bitCount == s.biBitCount; });
    if (chosen == std::end(kResamplers) || oldWidth == 0 || oldHeight == 0)
        return 1;
    const std::size_t oldStride = Stride(oldWidth, bytesPerPixel);
    std::optional<HeapBlock> decoded;
    if (rle) {
        decoded.emplace(oldStride);
        if (!decoded->data)
            return 1;
    }
    SourceRows rows(sourceBits, oldStride, oldWidth * bytesPerPixel, rle, decoded ? decoded->data : nullptr);
    const Plan plan{rows,      oldWidth < std::size_t(width) ? chosen->widen : chosen->narrow,
                    oldWidth,  std::size_t(width),
                    oldHeight, std::size_t(height),
                    newStride};
    if (std::size_t(height) > oldHeight) {
        HeapBlock rowBuffer(newStride);
        if (rowBuffer.data)
            ResizeDibRowsUp(plan, destinationBits, rowBuffer.data);
    } else {
        ResizeDibRowsDown(plan, destinationBits);
    }
    return 1;
}

} // namespace dibble
