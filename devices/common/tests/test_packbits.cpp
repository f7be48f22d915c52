// PackBits: exact encodings, round trips, the real worst case and the guarded decoder.
#include "packbits.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace quintrel::device;

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the PackBits encoder and decoder against fixed byte sequences, against each other and at
// the limits of their buffers. Encode and Decode wrap the two calls for the tests that expect
// ample room: the length goes in as the number of input bytes and comes back as the number of
// output bytes, to which the buffer is then trimmed. Tests of a refusal or of a guard byte call
// the functions directly, because they need a buffer the wrappers would not give them.
Bytes Encode(const Bytes& in) {
    Bytes out(PackBitsMaxEncodedSize(in.size()));
    int32_t length = static_cast<int32_t>(in.size());
    const std::size_t capacity = out.size();
    EXPECT_NE(PackBitsEncode(in.data(), out.data(), &length, &capacity), nullptr);
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// The result is trimmed to what was decoded even when the decoder reports failure, so a caller
// that leaves out the flag has to compare the bytes.
Bytes Decode(const Bytes& in, std::size_t capacity, bool* clean = nullptr) {
    Bytes out(capacity);
    int32_t length = static_cast<int32_t>(in.size());
    const bool ok = PackBitsDecode(in.data(), out.data(), &length, capacity);
    if (clean)
        *clean = ok;
    out.resize(static_cast<std::size_t>(length));
    return out;
}

Bytes Repeat(uint8_t value, std::size_t n) {
    return Bytes(n, value);
}

// x, y y, z z repeated: a literal of one, then two two-byte runs that are never merged.
Bytes WorstPattern(std::size_t groups) {
    Bytes in;
    for (std::size_t i = 0; i < groups; ++i) {
        // The base is at most 3 * 79 = 237, so adding 2 cannot overflow a byte. Neighbouring
        // groups also never share a value at their border, even where 239 is followed by 0; a
        // shared one would lengthen a run and shorten the encoding.
        const auto base = static_cast<uint8_t>(3 * (i % 80));
        in.insert(in.end(), {base, static_cast<uint8_t>(base + 1), static_cast<uint8_t>(base + 1),
                             static_cast<uint8_t>(base + 2), static_cast<uint8_t>(base + 2)});
    }
    return in;
}

} // namespace

TEST(PackBits, ExactEncodings) {
    struct Case {
        const char* what;
        Bytes in;
        Bytes out;
    };
    // Steps of two give 0 to 254 without equal neighbours, so the encoder finds no run to break
    // the literal.
    Bytes literal128(128);
    for (int i = 0; i < 128; ++i)
        literal128[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i * 2);
    Bytes literal128Out{127};
    literal128Out.insert(literal128Out.end(), literal128.begin(), literal128.end());
    Bytes literal129 = literal128;
    literal129.push_back(7);
    Bytes literal129Out = literal128Out;
    literal129Out.insert(literal129Out.end(), {0, 7});

    // A header from 0 to 127 announces that many plus one literal bytes; one from 129 to 255
    // repeats the next byte 257 minus header times. So 300 equal bytes become 128 + 128 + 44, the
    // last with header 257 - 44 = 213. Merging the pair in {1, 2, 3, 3, 4, 5} costs 7 bytes, where
    // three separate groups would cost 8.
    const Case cases[] = {
        {"one byte", {9}, {0, 9}},
        {"two equal bytes", {4, 4}, {255, 4}},
        {"300 equal bytes", Repeat(7, 300), {129, 7, 129, 7, 213, 7}},
        {"run of 129 leaves a literal", Repeat(5, 129), {129, 5, 0, 5}},
        {"two-byte run inside literals is merged", {1, 2, 3, 3, 4, 5}, {5, 1, 2, 3, 3, 4, 5}},
        {"two-byte run at the end stays a run", {1, 2, 3, 3}, {1, 1, 2, 255, 3}},
        {"long run after a literal", {1, 2, 6, 6, 6}, {1, 1, 2, 254, 6}},
        {"literal of 128 fills its group", literal128, literal128Out},
        {"literal of 129 opens a second group", literal129, literal129Out},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Encode(c.in), c.out) << c.what;
}

TEST(PackBits, RoundTripsRandomRunnyAndConcatenatedBands) {
    // The fixed seed makes a failing band come back on the next run.
    std::mt19937 rng(12345);
    Bytes stream;
    Bytes expected;
    for (int band = 0; band < 200; ++band) {
        const std::size_t n = rng() % 3000;
        Bytes in(n);
        // Short runs of a small alphabet exercise every state change.
        for (std::size_t i = 0; i < n;) {
            const auto value = static_cast<uint8_t>(rng() % 4);
            // Odd bands get runs of 1 to 3 bytes, where literals and short runs alternate; even
            // bands get up to 200, past the 128 that one group can hold.
            std::size_t run = 1 + rng() % (band % 2 ? 3 : 200);
            for (; run > 0 && i < n; --run)
                in[i++] = value;
        }
        const Bytes encoded = Encode(in);
        ASSERT_LE(encoded.size(), PackBitsMaxEncodedSize(n));
        EXPECT_EQ(Decode(encoded, n), in);
        stream.insert(stream.end(), encoded.begin(), encoded.end());
        expected.insert(expected.end(), in.begin(), in.end());
    }
    // The bands decode as one stream because each ends on a complete group and carries no end
    // marker.
    EXPECT_EQ(Decode(stream, expected.size()), expected);
}

TEST(PackBits, StatedBoundOfOneByteIn128IsTooSmall) {
    const Bytes in = WorstPattern(1000); // 5000 bytes
    // For 5000 bytes this bound is 5000 + 40 = 5040. Each five-byte group really takes 2 + 2 + 2 =
    // 6 bytes, so 1000 groups need 6000.
    const std::size_t statedBound = in.size() + (in.size() + 127) / 128;
    const Bytes encoded = Encode(in);
    EXPECT_EQ(encoded.size(), 6000u);
    EXPECT_GT(encoded.size(), statedBound);
    EXPECT_LE(encoded.size(), PackBitsMaxEncodedSize(in.size()));
    EXPECT_EQ(Decode(encoded, in.size()), in);

    // With the too small buffer the encoder refuses instead of writing past it.
    Bytes small(statedBound);
    int32_t length = static_cast<int32_t>(in.size());
    EXPECT_EQ(PackBitsEncode(in.data(), small.data(), &length, &statedBound), nullptr);
    // A refusal also sets the length to zero, so a caller that reads only the length sees no
    // output.
    EXPECT_EQ(length, 0);
}

TEST(PackBits, WorstCaseBoundHoldsForEveryShortInput) {
    // Every input of up to 11 bytes over three values: all run and literal shapes occur.
    for (std::size_t n = 1; n <= 11; ++n) {
        std::size_t total = 1;
        for (std::size_t k = 0; k < n; ++k)
            total *= 3;
        Bytes in(n);
        for (std::size_t code = 0; code < total; ++code) {
            // The digits of code in base 3, lowest first, are the input bytes: for n = 2, code 5
            // gives {2, 1}. Counting to 3^n therefore visits each input exactly once, up to 177147
            // of them for n = 11.
            std::size_t x = code;
            for (std::size_t k = 0; k < n; ++k, x /= 3)
                in[k] = static_cast<uint8_t>(x % 3);
            Bytes out(PackBitsMaxEncodedSize(n));
            int32_t length = static_cast<int32_t>(n);
            const std::size_t capacity = out.size();
            ASSERT_NE(PackBitsEncode(in.data(), out.data(), &length, &capacity), nullptr) << n;
            // The limit is one extra byte for every five begun, spelled out here so that the test
            // does not depend on the bound function alone: 11 bytes may take 14.
            ASSERT_LE(static_cast<std::size_t>(length), n + (n + 4) / 5) << n;
        }
    }
}

TEST(PackBits, DecoderNeverWritesPastItsOutput) {
    struct Case {
        const char* what;
        Bytes in;
        std::size_t capacity;
        Bytes out;
        bool clean;
    };
    // Header 129 asks for 128 copies but only 5 fit, so the output is cut and the result is false.
    // Header 128 stops decoding successfully and the bytes after it are ignored. Header 200
    // without a value byte writes nothing, while a cut literal keeps the bytes that did arrive.
    const Case cases[] = {
        {"run longer than the buffer is cut", {129, 1}, 5, Repeat(1, 5), false},
        {"literal longer than the buffer is cut", {3, 1, 2, 3, 4}, 2, {1, 2}, false},
        {"header 128 ends the data", {0, 9, 128, 0, 8}, 10, {9}, true},
        {"run cut short by the input", {0, 9, 200}, 10, {9}, false},
        {"literal cut short by the input", {4, 1, 2}, 10, {1, 2}, false},
        {"exact fit is clean", {254, 6}, 3, Repeat(6, 3), true},
    };
    for (const Case& c : cases) {
        // Starting from the opposite of the expected value means the check can only pass through
        // the decoder's own answer.
        bool clean = !c.clean;
        // One guard byte past the capacity must stay untouched.
        Bytes out(c.capacity + 1, 0xEE);
        int32_t length = static_cast<int32_t>(c.in.size());
        clean = PackBitsDecode(c.in.data(), out.data(), &length, c.capacity);
        EXPECT_EQ(out[c.capacity], 0xEE) << c.what;
        out.resize(static_cast<std::size_t>(length));
        EXPECT_EQ(out, c.out) << c.what;
        EXPECT_EQ(clean, c.clean) << c.what;
    }
}
