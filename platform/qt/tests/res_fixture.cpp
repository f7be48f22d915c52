// A module with its own resource table. Its static constructor leaves a marker file when
// QUI_MARKER is set, so a test can tell that reading its resources ran none of its code.
#include <cstdio>
#include <cstdlib>

namespace {
struct Marker {
    Marker() {
        if (const char* path = std::getenv("QUI_MARKER"))
            if (std::FILE* f = std::fopen(path, "w"))
                std::fclose(f);
    }
} g_Marker;
} // namespace

extern "C" __attribute__((visibility("default"))) int QuiResFixtureEntry() {
    return 42;
}
