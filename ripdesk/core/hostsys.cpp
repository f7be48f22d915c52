// The working folder and console path texts; see hostsys.h.
#include "hostsys.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/module.h"
#include "qp/runtime.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ripdesk::hostsys {
namespace {

// Guards the two values below, which are replaced together. It is not recursive: code that holds
// it must not call WorkingFolder().
std::mutex g_FolderLock;
std::string g_WorkingFolder;
fs::path g_WorkingHost; // the folder's host path when it is a host text

// A host path text: one leading "/" (two start a network name).
bool IsHostText(std::string_view path) {
    return !path.empty() && path[0] == '/' && (path.size() < 2 || path[1] != '/');
}

// Drive letters and network names are the machine's: its drive map and shares decide.
bool IsMachineText(std::string_view path) {
    const bool drive =
        path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
    const bool network = path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
    return drive || network;
}

// The component of `folder` equal to `name` ignoring case: exact spelling first, else the first
// in sorted order.
std::optional<std::string> ResolveComponent(const fs::path& folder, const std::string& name) {
    // The error code overloads keep the file system from throwing; a folder that cannot be read
    // simply yields no match.
    std::error_code ec;
    if (fs::exists(folder / name, ec))
        return name;
    std::vector<std::string> matches;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string candidate = it->path().filename().string();
        if (qp::EqualNoCase(candidate, name))
            matches.push_back(candidate);
    }
    if (matches.empty())
        return std::nullopt;
    // Directory order is unspecified, so the smallest spelling is taken to get the same file each
    // time: of "Font" and "FONT" it is "FONT".
    return *std::min_element(matches.begin(), matches.end());
}

// Appends the "\" or "/" separated components of `text` to `base`, resolving each.
fs::path Resolve(fs::path base, std::string_view text) {
    std::size_t start = 0;
    // The end may equal the size, which puts start one past it and ends the loop. For "a\b" the
    // parts end at 1 and 3, and start becomes 2, then 4.
    while (start <= text.size()) {
        std::size_t end = std::min(text.find_first_of("\\/", start), text.size());
        std::string part(text.substr(start, end - start));
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // The parent of "/" is "/" itself, so surplus ".." parts stop at the root.
            base = base.parent_path();
            continue;
        }
        std::optional<std::string> found = ResolveComponent(base, part);
        // A part that is not found keeps its given spelling, so the path of a file still to be
        // created can be formed as well.
        base /= found ? *found : part;
    }
    return base;
}

} // namespace

void SetWorkingFolder(const std::string& folder) {
    // Resolved before the lock is taken, as it searches folders on disk. For a drive or network
    // text the host path stays empty, which FilePath takes as its sign to join texts instead.
    fs::path host = IsHostText(folder) ? Resolve("/", folder) : fs::path();
    std::lock_guard lock(g_FolderLock);
    g_WorkingFolder = folder;
    g_WorkingHost = host;
}

bool EnterWorkingFolder() {
    const fs::path host = MapPath(WorkingFolder());
    // Both current folders are set, the one of the qp layer and the one of the process; the result
    // reports only the latter.
    qp::SetCurrentDirectoryA(qp::ToWindowsPath(host).c_str());
    return ::chdir(host.c_str()) == 0;
}

const std::string& WorkingFolder() {
    std::lock_guard lock(g_FolderLock);
    // When no folder has been set, the first call fixes the process's current folder for later
    // calls.
    if (g_WorkingFolder.empty()) {
        std::error_code ec;
        g_WorkingHost = fs::current_path(ec);
        g_WorkingFolder = g_WorkingHost.string();
    }
    return g_WorkingFolder;
}

std::string FilePath(const std::string& path) {
    if (IsMachineText(path))
        return path;
    if (IsHostText(path))
        return Resolve("/", path).string();
    // Called ahead of the lock below for two reasons: it takes the same mutex itself, and it fills
    // g_WorkingHost when no folder was set.
    const std::string& folder = WorkingFolder();
    fs::path host;
    {
        std::lock_guard lock(g_FolderLock);
        host = g_WorkingHost;
    }
    if (!host.empty())
        return Resolve(host, path).string();
    // The folder is a machine text here: "C:\Rip" and "fonts" give "C:\Rip\fonts", with no search
    // for the spelling.
    return folder + "\\" + path;
}

fs::path MapPath(const std::string& path) {
    return qp::MapPath(FilePath(path));
}

int64_t FileSize(const std::string& path) {
    qp::WIN32_FILE_ATTRIBUTE_DATA data{};
    // A folder gives -1 just as a failed query does, while an empty file gives 0.
    if (!qp::GetFileAttributesExA(FilePath(path).c_str(), qp::GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & qp::FILE_ATTRIBUTE_DIRECTORY))
        return -1;
    // Widened before the shift: a high part of 1 and a low part of 0 make 4294967296.
    return int64_t(uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
}

std::vector<std::string> ListFolder(const std::string& folder, const std::string& pattern) {
    struct Named {
        std::string key, name;
    };
    std::vector<Named> names;
    std::error_code ec;
    for (fs::directory_iterator it(MapPath(folder), ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (qp::WildcardMatch(pattern, name))
            names.push_back({qp::FoldUtf8(name), name});
    }
    // Names that differ only in case have equal keys; comparing the names themselves then keeps
    // their order independent of the directory's.
    std::sort(names.begin(), names.end(), [](const Named& a, const Named& b) {
        return a.key != b.key ? a.key < b.key : a.name < b.name;
    });
    std::vector<std::string> sorted;
    for (Named& n : names)
        sorted.push_back(std::move(n.name));
    return sorted;
}

qp::HMODULE LoadModule(const std::string& name) {
    // A name with a separator is a path already and is not searched for in the two folders.
    if (name.find_first_of("\\/") != std::string::npos)
        return qp::LoadLibraryA(FilePath(name).c_str());
    const std::string program = fs::path(qp::ModuleHostPath(nullptr)).parent_path().string();
    for (const std::string& folder : {WorkingFolder(), program}) {
        qp::HMODULE module = qp::LoadLibraryA(FilePath(folder + "\\" + name).c_str());
        // Only a missing module sends the search on to the program's folder. One that is there but
        // fails to load ends it, so a namesake is not loaded in its place and the error code stays
        // for the caller.
        if (module || qp::GetLastError() != qp::ERROR_MOD_NOT_FOUND)
            return module;
    }
    return nullptr;
}

void CopyText(char* field, std::size_t size, std::string_view text) {
    if (size == 0)
        return;
    std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), n);
    // Clears the rest of the field, which both terminates the text and removes older bytes:
    // "abcdef" in a field of 5 becomes "abcd" and one zero.
    std::memset(field + n, 0, size - n);
}

} // namespace ripdesk::hostsys
