// Icon decoding. An ICON resource is the .ico file Qrc stored: a directory of images, each a
// DIB whose header counts both halves in its height (the colour rows, then a 1-bit AND mask,
// both bottom-up with rows padded to 32 bits) or a PNG stream. The entry nearest the wanted
// width is chosen (on a tie, the one with more colour bits), as the shell chooses. DIB entries
// of 1, 4, 8, 24 and 32 bits decode here; a 32-bit entry without a mask takes its mask from
// the alpha channel. PNG entries are left to a toolkit (IconBytes gives the bytes).
#include "qp/gdi.h"
#include "qp/resource.h"

#include <cstdlib>
#include <cstring>

namespace qp::rsrc {
namespace {

std::uint16_t U16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t U32(const std::uint8_t* p) {
    return U16(p) | (static_cast<std::uint32_t>(U16(p + 2)) << 16);
}

struct DirEntry {
    int width = 0;
    int bits = 0;
    std::uint32_t size = 0, offset = 0;
};

// The chosen entry of the directory, or false for a file that is not an .ico.
bool ChooseEntry(std::span<const std::uint8_t> f, int want, DirEntry& out) {
    if (f.size() < 6 || U16(f.data()) != 0 || U16(f.data() + 2) != 1)
        return false;
    std::size_t count = U16(f.data() + 4);
    if (count == 0 || f.size() < 6 + count * 16)
        return false;
    bool found = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* e = f.data() + 6 + i * 16;
        DirEntry d{e[0] ? e[0] : 256, U16(e + 6), U32(e + 8), U32(e + 12)};
        if (d.offset > f.size() || d.size > f.size() - d.offset)
            continue;
        int dist = std::abs(d.width - want), best = std::abs(out.width - want);
        if (!found || dist < best || (dist == best && d.bits > out.bits))
            out = d, found = true;
    }
    return found;
}

} // namespace

bool DecodeIcon(HICON icon, int size, gdi::Surface& image, gdi::Surface& mask) {
    std::span<const std::uint8_t> f = IconBytes(icon);
    DirEntry e;
    if (!ChooseEntry(f, size, e))
        return false;
    const std::uint8_t* p = f.data() + e.offset;
    if (e.size < 40 || std::memcmp(p, "\x89PNG", 4) == 0)
        return false;
    std::uint32_t headerSize = U32(p);
    int w = static_cast<int>(U32(p + 4));
    int h = static_cast<int>(U32(p + 8)) / 2; // colour rows and mask rows
    int bits = U16(p + 14);
    std::uint32_t used = U32(p + 32);
    if (headerSize < 40 || w <= 0 || h <= 0 || w > 256 || h > 256 || U32(p + 16) != BI_RGB)
        return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return false;
    std::size_t colors = bits <= 8 ? (used ? used : 1u << bits) : 0;
    std::size_t stride = ((static_cast<std::size_t>(w) * bits + 31) / 32) * 4;
    std::size_t maskStride = ((static_cast<std::size_t>(w) + 31) / 32) * 4;
    std::size_t paletteAt = headerSize, bitsAt = paletteAt + colors * 4, maskAt = bitsAt + stride * h;
    if (maskAt > e.size)
        return false;
    bool hasMask = maskAt + maskStride * h <= e.size;
    const std::uint8_t* palette = p + paletteAt;

    image = gdi::Surface(w, h);
    mask = gdi::Surface(w, h, true);
    bool anyMask = false;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = p + bitsAt + static_cast<std::size_t>(h - 1 - y) * stride;
        const std::uint8_t* mrow =
            hasMask ? p + maskAt + static_cast<std::size_t>(h - 1 - y) * maskStride : nullptr;
        for (int x = 0; x < w; ++x) {
            std::uint32_t px = 0;
            if (bits <= 8) {
                int perByte = 8 / bits;
                int index = (row[x / perByte] >> ((perByte - 1 - x % perByte) * bits)) & ((1 << bits) - 1);
                if (static_cast<std::size_t>(index) < colors) {
                    const std::uint8_t* q = palette + index * 4;
                    px = 0xFF000000u | (q[2] << 16) | (q[1] << 8) | q[0];
                }
            } else {
                const std::uint8_t* q = row + x * (bits / 8);
                px = 0xFF000000u | (q[2] << 16) | (q[1] << 8) | q[0];
            }
            image.Row(y)[x] = px;
            std::uint32_t transparent = mrow ? (mrow[x / 8] >> (7 - x % 8)) & 1 : 0;
            mask.Row(y)[x] = transparent;
            anyMask |= transparent != 0;
        }
    }
    // Icons made with alpha often leave their AND mask empty: alpha below half is transparent.
    if (bits == 32 && !anyMask)
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* row = p + bitsAt + static_cast<std::size_t>(h - 1 - y) * stride;
            for (int x = 0; x < w; ++x)
                mask.Row(y)[x] = row[x * 4 + 3] < 128 ? 1 : 0;
        }
    // Transparent pixels carry no colour of their own (the AND-then-XOR rule gives the screen).
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (mask.Row(y)[x])
                image.Row(y)[x] = 0xFF000000u;
    return true;
}

} // namespace qp::rsrc
