// The console's resources; see consoleresources.h.
#include "consoleresources.h"

#include "qp/resource.h"

#include <array>

namespace ripdesk {

// Each lookup starts from the program's own module, and a language library takes part only as the
// resource handle attached to that module. Icons and dialogs need the module that really holds
// them, so these are searched for first, while strings are loaded straight through the program's
// module.
qp::HMODULE ConsoleResources() {
    return qp::ThisModule();
}

void UseLanguageResources(qp::HMODULE instance) {
    qp::SetResourceHandleOf(ConsoleResources(), instance);
}

qp::HMODULE LanguageResources() {
    return qp::GetResourceHandleOf(ConsoleResources());
}

qp::HMODULE ResourceModuleFor(uint32_t id, uint32_t type) {
    const qp::HMODULE language = LanguageResources();
    if (language && qp::FindResourceA(language, qp::MAKEINTRESOURCEA(id), qp::MAKEINTRESOURCEA(type)))
        return language;
    // Returned without a search, so getting a module back does not prove that it holds the
    // resource.
    return ConsoleResources();
}

qp::HMODULE DialogResources(uint32_t templateId) {
    return ResourceModuleFor(templateId, qp::RT_DIALOG);
}

qp::HICON LoadConsoleIcon(uint32_t id) {
    return qp::LoadIconA(ResourceModuleFor(id, qp::RT_ICON), qp::MAKEINTRESOURCEA(id));
}

std::string ConsoleText(uint32_t id) {
    // Long enough for every text of the table (a formatted message is at most 1023 bytes).
    std::array<char, 1024> text{};
    const int length = qp::LoadStringA(ConsoleResources(), id, text.data(), static_cast<int>(text.size()));
    // A length of 0 or less gives an empty string, so a missing id and an empty text look the same
    // to the caller.
    return std::string(text.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
}

} // namespace ripdesk
