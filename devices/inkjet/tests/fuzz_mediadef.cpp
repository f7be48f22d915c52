// Media definition fuzz target: any file head reads without reading past it, and the record
// keeps to the format's limits.
#include "mediadef.h"

#include <cstdlib>
#include <string_view>

using namespace quintrel::inkjet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MediaDefinition definition;
    ReadMediaDefinition(std::string_view(reinterpret_cast<const char*>(data), size), definition);
    if (definition.title.size() > 127 || definition.curves.size() > kMaxMediaCurves ||
        definition.resolutions.size() > kMaxMediaResolutions)
        std::abort();
    return 0;
}
