// A UI language library: resource-only, built once per device and language from this source.
// Its one export, GetLangInst, hands the caller the library's own module handle, which the
// device then makes the source of its dialogs and strings.
#include <dlfcn.h>

#ifndef QUINTREL_LANGUAGE_ID
#error "QUINTREL_LANGUAGE_ID names the language of this library"
#endif

namespace {

// Language id of the resources (7 German, 12 French, 16 Italian, 10 Spanish); every resource
// carries the US English tag whatever its text's language.
[[maybe_unused]] constexpr int kLanguageId = QUINTREL_LANGUAGE_ID;

// The handle of this very library, as the loader knows it.
void* OwnHandle() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&OwnHandle), &info) || !info.dli_fname)
        return nullptr;
    void* handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);  // only the caller's reference keeps the library loaded
    return handle;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void GetLangInst(void** instance) {
    if (instance)
        *instance = OwnHandle();
}
