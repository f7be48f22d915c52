// Tessaray's exports: the nesting library that the TIFF and printer devices bind by name.
#include "device_api.h"
#include "nester.h"

#include <type_traits>

#define TESSARAY_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Both exports reach this one object, built at the first call, so whatever it keeps lasts from one
// call to the next.
quintrel::nesting::Nester& TheNester() {
    static quintrel::nesting::Nester nester;
    return nester;
}

} // namespace

TESSARAY_EXPORT int32_t NesterSet(float mediaWidth, float mediaHeight, float percent) {
    return TheNester().Set(mediaWidth, mediaHeight, percent);
}
// Callers bind by name, where no compiler compares signatures; a mismatch with their pointer type
// stops the build here instead.
static_assert(std::is_same_v<decltype(&NesterSet), TessarayNesterSetFn>);

TESSARAY_EXPORT int32_t NesterCode(const char* jobFile, char* buffer, int32_t maxLength) {
    return TheNester().Code(jobFile, buffer, maxLength);
}
static_assert(std::is_same_v<decltype(&NesterCode), TessarayNesterCodeFn>);
static_assert(quintrel::nesting::kNestingCodeBufferSize == NESTING_CODE_BUFFER_SIZE);
