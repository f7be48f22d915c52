// Device strings through the module's resource handle: see devstrings.h.
#include "devstrings.h"

#include "qp/resource.h"

#include <array>

namespace quintrel::device {

int SelectLanguageResources(void* languageResources) {
    // Set every time, also to null: the handle is module state that outlives one device
    // instance, and a freed language library must never stay the source.
    qp::AfxSetResourceHandle(static_cast<qp::HMODULE>(languageResources));
    return languageResources ? 1 : 0;
}

std::string LoadDeviceText(void* languageResources, unsigned id) {
    SelectLanguageResources(languageResources);
    return SelectedDeviceText(id);
}

std::string SelectedDeviceText(unsigned id) {
    // Loading through the device's own module searches its resource handle first, then the
    // module's table.
    std::array<char, 1024> text{};
    const int length = qp::LoadStringA(qp::ThisModule(), id, text.data(), static_cast<int>(text.size()));
    return std::string(text.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
}

} // namespace quintrel::device
