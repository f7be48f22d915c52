// A stand-in for the maker's status-analysis library, serving the device information of two
// models to the list monitor with the library's too-small rule.
#include "deviceinfo.h"

#include <cstring>

namespace {

// The table is built on the first call and lives until the program ends, so returned references
// stay valid. The index is not checked and must be 0 or 1.
const listora::DeviceInfo& Model(int i) {
    static const listora::DeviceInfo kModels[] = {
        {listora::kModelLookup,
         7,
         "HX K1 Series",
         "K1",
         {'S', 'S', 'R', '=', 'P', 'I', 'D', ';'},
         {{"SC", "Standard"}, {"CL", "Colour"}}},
        {listora::kModelLookup,
         9,
         "HX K2 Photo",
         "K2",
         {'S', 'S', 'R', '=', 'C', 'H', 'D', ';'},
         {{"BK", "Black"}, {"PB", "Photo Black"}}},
    };
    return kModels[i];
}

} // namespace

// Returns 1 with the count set, or 0 with the reason in status: 0 when no model matched, 3 when
// the buffer is too small. The count is written only on success, and the needed size is left
// untouched when nothing matched.
extern "C" __attribute__((visibility("default"))) int32_t HXS_GetDeviceInfo(uint32_t mode, const char* model,
                                                                            uint8_t* buffer, uint32_t size,
                                                                            uint32_t* count, uint32_t* needed,
                                                                            uint32_t* status) {
    std::vector<uint8_t> out;
    uint32_t n = 0;
    for (int i = 0; i < 2; ++i) {
        // Modes other than kOneModel take both entries and ignore the name; in kOneModel a null
        // name matches nothing.
        if (mode == listora::kOneModel && (!model || Model(i).model != model))
            continue;
        const auto bytes = listora::EncodeDeviceInfo(Model(i));
        out.insert(out.end(), bytes.begin(), bytes.end());
        ++n;
    }
    *status = 0;
    if (n == 0)
        return 0;
    *needed = static_cast<uint32_t>(out.size());
    // The needed size is already stored here, so a caller can retry with it; a buffer of exactly
    // that size passes.
    if (out.size() > size) {
        *status = 3;
        return 0;
    }
    std::memcpy(buffer, out.data(), out.size());
    *count = n;
    return 1;
}
