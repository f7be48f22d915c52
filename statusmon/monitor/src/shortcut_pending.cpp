// Without the platform's shell links no shortcut is made; the resume values are still written.
#include "settings.h"

namespace statora {

bool CreateStartupShortcut(std::string_view, std::string_view) {
    return false;
}

} // namespace statora
