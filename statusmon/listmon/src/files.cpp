#include "files.h"

#include "qp/files.h"
#include "qp/module.h"

#include <algorithm>
#include <array>

namespace listora {

namespace {

// The models share one set of files; a row per model keeps the own-row rule of the family.
constexpr std::array kRows = {
    OwnFiles{"LISTORA.EXE", "STATORA.EXE", "STATLYZE.DLL", "RESMINT.DLL", "LINKORA.EXE", "HXSTAT.HLP",
             "WAKORA.EXE"},
};

} // namespace

std::optional<OwnFiles> FindOwnFiles(std::string_view ownFileName) {
    const auto it = std::find_if(kRows.begin(), kRows.end(),
                                 [ownFileName](const OwnFiles& r) { return r.listMonitor == ownFileName; });
    if (it == kRows.end())
        return std::nullopt;
    return *it;
}

std::string OwnFileName() {
    char path[qp::MAX_PATH] = {};
    const qp::DWORD n = qp::GetModuleFileNameA(nullptr, path, sizeof path);
    const std::string_view full(path, n);
    const auto slash = full.rfind('\\');
    return std::string(slash == std::string_view::npos ? full : full.substr(slash + 1));
}

std::string SystemFolder() {
    char folder[qp::MAX_PATH] = {};
    const qp::UINT n = qp::GetSystemDirectoryA(folder, sizeof folder);
    return std::string(folder, n);
}

std::optional<std::string> SystemFile(std::string_view file) {
    std::string path = SystemFolder() + "\\" + std::string(file);
    const qp::DWORD attributes = qp::GetFileAttributesA(path.c_str());
    if (attributes == qp::INVALID_FILE_ATTRIBUTES || (attributes & qp::FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    return path;
}

} // namespace listora
