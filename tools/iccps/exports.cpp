// Chromwell's exports, bound by name by the console and the PPD profile tool.
#include "chromwell.h"
#include "chromwell_api.h"

#include <type_traits>

// Each export forwards its arguments and result unchanged to the function of the same name in the
// chromwell namespace. C linkage keeps the symbol names unmangled, so a lookup by plain name finds
// them, and default visibility exports them even from a library built with hidden symbols.
#define CHROMWELL_EXPORT extern "C" __attribute__((visibility("default")))

CHROMWELL_EXPORT int32_t MakeCRD(const char* profilePath, int32_t intent, const char* resourceName) {
    return chromwell::MakeCRD(profilePath, intent, resourceName);
}

CHROMWELL_EXPORT int32_t MakeColorSpace(const char* profilePath, int32_t intent, int32_t kind,
                                        const char* resourceName) {
    return chromwell::MakeColorSpace(profilePath, intent, kind, resourceName);
}

CHROMWELL_EXPORT void* OpenProf(const char* profileName) {
    return chromwell::OpenProf(profileName);
}

CHROMWELL_EXPORT int32_t GetProfileInfo(const char* profileName, char* colorSpace) {
    return chromwell::GetProfileInfo(profileName, colorSpace);
}

CHROMWELL_EXPORT int32_t GetColorFolder(char* buffer, uint32_t* size) {
    return chromwell::GetColorFolder(buffer, size);
}

// The entry types and the exports must agree.
static_assert(sizeof(MakeCRDFn) && std::is_same_v<decltype(&MakeCRD), MakeCRDFn>);
// Callers cast the symbol they looked up to one of these pointer types, so a changed signature has
// to stop the build here; nothing at run time would notice it.
static_assert(std::is_same_v<decltype(&MakeColorSpace), MakeColorSpaceFn>);
static_assert(std::is_same_v<decltype(&OpenProf), OpenProfFn>);
static_assert(std::is_same_v<decltype(&GetProfileInfo), GetProfileInfoFn>);
static_assert(std::is_same_v<decltype(&GetColorFolder), GetColorFolderFn>);
