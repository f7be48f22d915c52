// Fuzz target: the comment filter over arbitrary job data in arbitrary chunks. Whatever the
// data, every byte must reach the interpreter exactly once and in order, and every event text
// must be a terminated string no longer than a comment line.
#include "commentfilter.h"

#include <cstdlib>
#include <cstring>
#include <string>

using namespace ripdesk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    std::size_t chunk = std::size_t(data[0] % 64) + 1; // the first byte chooses the chunking
    const char* text = reinterpret_cast<const char*>(data + 1);
    std::size_t length = size - 1;
    std::string forwarded;
    DscFilter* filter = nullptr;
    CreateDscFilter(&filter);
    if (!filter)
        return 0;
    filter->forward = [&](const char* d, int32_t n) {
        forwarded.append(d, std::size_t(n));
        return 0;
    };
    filter->raise = [](int32_t event, char* argument) {
        if (event < 0 || event > 8 || std::strlen(argument) > 512)
            std::abort();
    };
    filter->stopped = nullptr;
    for (std::size_t at = 0; at < length; at += chunk)
        if (DscFilterFeed(filter, text + at, int32_t(std::min(chunk, length - at))) != 0)
            std::abort();
    FreeDscFilter(&filter);
    if (forwarded.size() != length || std::memcmp(forwarded.data(), text, length) != 0)
        std::abort();
    return 0;
}
