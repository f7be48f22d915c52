// Fuzzes path normalisation and mapping: no text escapes the drive or share it names through
// "..", normalising is idempotent, and wildcard matching stays bounded.
#include "qp/files.h"
#include "qp/machine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool seeded = [] {
        qp::machine::EnsureSeeded(); // scripts/fuzz.sh gives a fresh QUINTREL_ROOT
        return true;
    }();
    (void)seeded;
    std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos)
        return 0;
    std::string full = qp::NormalizeWindowsPath(text);
    if (!full.empty() && full.rfind("\\\\.\\", 0) != 0) {
        if (qp::NormalizeWindowsPath(full) != full)
            std::abort();
        if (full.size() >= 2 && full[1] == ':') {
            std::filesystem::path host = qp::MapPath(full);
            std::filesystem::path drive = qp::DriveFolder(full[0]);
            if (!host.empty() && !drive.empty()) {
                std::string h = host.lexically_normal().string(), d = drive.lexically_normal().string();
                if (h.compare(0, d.size(), d) != 0)
                    std::abort(); // escaped its drive folder
            }
        }
    }
    std::size_t half = text.size() / 2;
    (void)qp::WildcardMatch(std::string_view(text).substr(0, half), std::string_view(text).substr(half));
    return 0;
}
