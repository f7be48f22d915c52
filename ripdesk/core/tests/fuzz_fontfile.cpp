// Fuzz target: font files as the font manager reads them. A name read is always a plain file
// name; a file that is not a PFB is installed unchanged; a refused PFB gives a reason and no
// bytes; an accepted one gives only its text segments and hexadecimal lines.
#include "fontfile.h"

#include <cstdlib>

using namespace ripdesk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> file(data, size);
    if (std::optional<std::string> name = ReadFontName(file); name && !IsSafeFontName(*name))
        std::abort();
    InstalledForm form = InstalledFontBytes(file);
    if (!form.ok() && !form.bytes.empty())
        std::abort();
    if (!IsPfb(file) && (!form.ok() || form.bytes != std::string(data, data + size)))
        std::abort();
    if (form.ok() && IsPfb(file) && form.bytes.size() > 2 * size + size / kHexBytesPerLine)
        std::abort();
    return 0;
}
