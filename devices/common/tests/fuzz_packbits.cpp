// Decoder fuzz target: any input decodes without writing past the output, and what the encoder
// makes of the decoded bytes decodes back to them.
#include "packbits.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace quintrel::device;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    constexpr std::size_t kCapacity = 4096;
    std::vector<uint8_t> out(kCapacity);
    int32_t length = static_cast<int32_t>(size);
    PackBitsDecode(data, out.data(), &length, kCapacity);
    if (length < 0 || static_cast<std::size_t>(length) > kCapacity)
        std::abort();
    std::vector<uint8_t> encoded(PackBitsMaxEncodedSize(static_cast<std::size_t>(length)));
    int32_t encodedLength = length;
    const std::size_t capacity = encoded.size();
    if (!PackBitsEncode(out.data(), encoded.data(), &encodedLength, &capacity))
        std::abort();
    std::vector<uint8_t> back(static_cast<std::size_t>(length) + 1);
    int32_t backLength = encodedLength;
    if (!PackBitsDecode(encoded.data(), back.data(), &backLength, back.size()) || backLength != length ||
        std::memcmp(back.data(), out.data(), static_cast<std::size_t>(length)) != 0)
        std::abort();
    return 0;
}
