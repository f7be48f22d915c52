// Paths as jobs name them, mapped to host files (see hostpaths.h).
#include "hostpaths.h"

#include "qp/machine.h"
#include "text.h"

#include <algorithm>
#include <cctype>

namespace fs = std::filesystem;

namespace jaws::worker {
namespace {

constexpr std::string_view kOsPrefix = "%os%";
constexpr std::string_view kLibPrefix = "LIB/";

// The name inside a LIB/ folder: without its leading "LIB/".
std::string InLib(const std::string& name) {
    // The prefix counts only at position 0 and in this exact case: "LIB/a.ps" gives "a.ps", while
    // "lib/a.ps" stays whole.
    return name.rfind(kLibPrefix, 0) == 0 ? name.substr(kLibPrefix.size()) : name;
}

} // namespace

std::string WithoutOsPrefix(std::string path) {
    if (path.rfind(kOsPrefix, 0) == 0)
        path.erase(0, kOsPrefix.size());
    return path;
}

// With a machine root of /m, "C:\Jobs\x.enc" becomes "/m/drives/c/Jobs/x.enc". With no root the
// drive letter stays and just the separators change.
std::string HostPath(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
        std::string base = qp::MachineRoot().string();
        if (!base.empty()) {
            std::string rest = path.substr(2);
            if (!rest.empty() && rest[0] == '/')
                rest.erase(0, 1);
            return base + "/drives/" + AsciiLower(path.substr(0, 1)) + "/" + rest;
        }
    }
    return path;
}

// The exact spelling is tried first, so it wins over entries that differ from it only in case. The
// scan compares single entry names, so a name holding a "/" can match only exactly.
std::string FindNoCase(const fs::path& dir, const std::string& name) {
    std::error_code ec;
    if (fs::exists(dir / name, ec))
        return name;
    for (auto& e : fs::directory_iterator(dir, ec))
        if (EqualAsciiNoCase(e.path().filename().string(), name))
            return e.path().filename().string();
    return {};
}

std::string StartFile(const std::string& name, const std::vector<std::string>& libDirs) {
    std::error_code ec;
    if (std::string host = HostPath(name); fs::is_regular_file(host, ec))
        return host;
    const std::string base = InLib(name);
    for (const auto& dir : libDirs) {
        // Both spellings are tried in one folder before the next: x.ps in the first folder beats x
        // in the second.
        for (const std::string& candidate : {base, base + ".ps"}) {
            std::string found = FindNoCase(dir, candidate);
            if (!found.empty() && fs::is_regular_file(fs::path(dir) / found, ec))
                return (fs::path(dir) / found).string();
        }
    }
    return {};
}

std::string JobFilePath(std::string path, const std::vector<std::string>& libDirs) {
    // The prefix has to go first, or HostPath would not see the drive letter at position 0 in
    // "%os%C:\x".
    path = HostPath(WithoutOsPrefix(std::move(path)));
    std::error_code ec;
    // An absolute path is returned whether or not it exists.
    if (path.empty() || path[0] == '/')
        return path;
    if (fs::exists(path, ec))
        return (fs::current_path(ec) / path).lexically_normal().string();
    const std::string base = InLib(path);
    // Unlike StartFile, this tries no ".ps" suffix and accepts a folder as well as a file.
    for (const auto& dir : libDirs) {
        std::string found = FindNoCase(dir, base);
        if (!found.empty())
            return (fs::path(dir) / found).string();
    }
    return path;
}

} // namespace jaws::worker
