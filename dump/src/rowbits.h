// Packing of halftone codes into output rows. A row holds B bits per pixel, most significant
// bit first; a kernel writes only the pixels of its span, so the bits of its first and last
// byte that lie outside the span keep what the row held. Codes come as a byte with the pixel's
// code repeated in every slot, so taking a pixel's bits is one mask.
#pragma once

#include <cstdint>

namespace dmp {

// Collects the codes of one output byte and writes the byte when the scan leaves it; works in
// either scan direction.
template <int B> class RowPacker {
public:
    explicit RowPacker(std::uint8_t* row) : m_Row(row) {}
    RowPacker(const RowPacker&) = delete;
    RowPacker& operator=(const RowPacker&) = delete;
    ~RowPacker() { Flush(); }

    // code: the pixel's code repeated in every slot (RepeatCode).
    void Put(int pixel, unsigned code) {
        const unsigned slot = SlotMask << Enter(pixel);
        m_Bits |= code & slot;
        m_Mask |= slot;
    }
    // code: the pixel's B bits alone.
    void PutBits(int pixel, unsigned code) {
        const int shift = Enter(pixel);
        m_Bits |= code << shift;
        m_Mask |= SlotMask << shift;
    }

private:
    static constexpr unsigned SlotMask = (1u << B) - 1;
    // Moves to the pixel's byte; the shift of its slot.
    int Enter(int pixel) {
        const int bit = pixel * B, byte = bit >> 3;
        if (byte != m_Byte) {
            Flush();
            m_Byte = byte;
        }
        return 8 - B - (bit & 7);
    }
    void Flush() {
        if (m_Mask)
            m_Row[m_Byte] = std::uint8_t((m_Row[m_Byte] & ~m_Mask) | m_Bits);
        m_Bits = m_Mask = 0;
    }
    std::uint8_t* m_Row;
    int m_Byte = -1;
    unsigned m_Bits = 0, m_Mask = 0;
};

// A level index repeated in every B-bit slot of a byte.
constexpr std::uint8_t RepeatCode(int level, int bits) {
    unsigned c = 0;
    for (int at = 0; at < 8; at += bits)
        c = (c << bits) | unsigned(level);
    return std::uint8_t(c);
}

} // namespace dmp
