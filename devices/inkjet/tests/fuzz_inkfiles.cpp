// Ink curve file and BLACKREP.BRT fuzz target: the same bytes read as both formats build their
// tables without reading past the arrays, and entry 0 of every ink table stays no ink.
#include "blackrep.h"
#include "inkcurves.h"

#include <cstdlib>
#include <string_view>

using namespace quintrel::inkjet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const InkCurveSet set = ReadInkCurveText(text);
    for (const InkCurve& ink : set.inks)
        if (ink.count < 0 || static_cast<std::size_t>(ink.count) > kMaxInkValues)
            std::abort();
    for (const InkTable& table : BuildInkCurveTables(set))
        if (table[0] != 0)
            std::abort();
    const BlackReplacementTable table(ReadBlackRepText(text));
    for (int v = 0; v < 256; ++v)
        if (table.At(0, static_cast<uint8_t>(v), 255) > 255 - v)
            std::abort();
    return 0;
}
