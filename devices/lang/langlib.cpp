// A UI language library: resource-only, built once per device and language from this source
// and one translated resource script. Its one export, GetLangInst, hands the caller the handle
// through which the platform loads this library's resources; the device then makes it the
// source of its dialogs and strings.
#include "qp/module.h"
#include "qp/resource.h"

#include <filesystem>
#include <string>

#ifndef QUINTREL_LANGUAGE_ID
#error "QUINTREL_LANGUAGE_ID names the language of this library"
#endif

namespace {

// Language id of the texts (7 German, 12 French, 16 Italian, 10 Spanish); every resource
// carries the US English tag whatever its text's language.
[[maybe_unused]] constexpr int kLanguageId = QUINTREL_LANGUAGE_ID;

// The module handle the platform's loader gave when the device loaded this library by name.
// Null when the library was opened some other way.
qp::HMODULE LoaderHandle() {
    const std::filesystem::path self = qp::ResourceModulePath(qp::ThisModule()); // a real path
    if (self.empty())
        return nullptr;
    qp::HMODULE module = qp::GetModuleHandleA(self.filename().c_str());
    // Another file of the same name may be loaded from elsewhere: only our own file counts.
    std::error_code ec;
    if (!module || !std::filesystem::equivalent(qp::ModuleHostPath(module), self, ec))
        return nullptr;
    return module;
}

// Accepts every type and changes nothing: the walk only touches the library's table.
qp::BOOL AcceptType(qp::HMODULE, qp::LPSTR, qp::LONG_PTR) {
    return 1;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void GetLangInst(qp::HINSTANCE* instance) {
    if (!instance)
        return;
    qp::HMODULE module = LoaderHandle();
    if (!module)
        module = qp::ThisModule(); // the same table, through the resource layer's own handle
    qp::EnumResourceTypesA(module, &AcceptType, 0);
    *instance = module;
}
