// PackBits: the byte-oriented run-length scheme of TIFF (compression 32773) that every device
// uses for the plate bands it keeps on disk. The composite PostScript reads the same streams back
// through RunLengthDecode, which also takes the header byte 128 as end of data.
//
// Stream: groups, each led by a header h. h 0..127: h + 1 literal bytes follow; h 129..255: one
// byte follows, repeated 257 - h times; h 128: end of data (never written by the encoder).
// Every call compresses one band on its own and writes whole groups, so the chunks of one file
// concatenate into one valid stream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quintrel::device {

// The most bytes PackBitsEncode can write for n input bytes. The encoder merges two-byte runs
// into literals only after a single byte, so an input such as x,yy,zz repeated costs 6 bytes
// per 5; the often quoted n + ceil(n / 128) is too small for it.
constexpr std::size_t PackBitsMaxEncodedSize(std::size_t n) {
    return n + (n + 4) / 5 + 2;
}

// Compresses *length bytes of in into out and sets *length to the bytes written. A null
// capacity pointer trusts out to hold PackBitsMaxEncodedSize(*length) bytes; otherwise an
// output that would exceed *capacity is refused (null result, *length 0). Returns out.
uint8_t* PackBitsEncode(const uint8_t* in, uint8_t* out, int32_t* length,
                        const std::size_t* capacity = nullptr);

// Decodes *length bytes of in into out (room for capacity bytes) and sets *length to the bytes
// written. Stops at the end of the input, at a header 128, at a group cut short by the end of
// the input, and where the output is full: data that would decode to more than capacity is
// cut there. Returns false when the data was cut or malformed, true for a clean stream. Bytes of
// out past the result (still inside capacity) may be overwritten: short groups are stored 16 at a time.
bool PackBitsDecode(const uint8_t* in, uint8_t* out, int32_t* length, std::size_t capacity);

} // namespace quintrel::device
