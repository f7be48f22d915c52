// Private stand-ins for platform services; see hostsys.h.
#include "hostsys.h"

#include "qp/files.h"
#include "qp/machine.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace fs = std::filesystem;

namespace hostsys {
namespace {

std::mutex g_FolderLock;
std::string g_WorkingFolder;
fs::path g_WorkingHost;
thread_local int t_LastError = 0;

int Fail(int code) {
    t_LastError = code;
    return code;
}

char Fold(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// The component of `folder` equal to `name` ignoring case: exact spelling first.
std::optional<std::string> ResolveComponent(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    if (fs::exists(folder / name, ec))
        return name;
    std::vector<std::string> matches;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string candidate = it->path().filename().string();
        if (EqualNoCase(candidate, name))
            matches.push_back(candidate);
    }
    if (matches.empty())
        return std::nullopt;
    std::sort(matches.begin(), matches.end());
    return matches.front();
}

fs::path Resolve(const fs::path& base, const std::vector<std::string>& parts) {
    fs::path current = base;
    for (const std::string& part : parts) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            current = current.parent_path();
            continue;
        }
        std::optional<std::string> found = ResolveComponent(current, part);
        current /= found ? *found : part;
    }
    return current;
}

std::vector<std::string> Split(std::string_view text) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == '\\' || c == '/') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

} // namespace

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i]))
            return false;
    return true;
}

void SetWorkingFolder(const std::string& folder) {
    fs::path host = MapPath(folder);
    std::lock_guard lock(g_FolderLock);
    g_WorkingFolder = folder;
    g_WorkingHost = host;
}

bool EnterWorkingFolder() {
    // Both the host's folder (for libraries outside our control) and the platform's current
    // folder, against which the libraries the console loads resolve their relative names.
    const fs::path host = WorkingFolderHost();
    qp::SetCurrentDirectoryA(qp::ToWindowsPath(host).c_str());
    return ::chdir(host.c_str()) == 0;
}

const std::string& WorkingFolder() {
    std::lock_guard lock(g_FolderLock);
    if (g_WorkingFolder.empty()) {
        std::error_code ec;
        g_WorkingHost = fs::current_path(ec);
        g_WorkingFolder = g_WorkingHost.string();
    }
    return g_WorkingFolder;
}

fs::path WorkingFolderHost() {
    WorkingFolder();
    std::lock_guard lock(g_FolderLock);
    return g_WorkingHost;
}

fs::path MapPath(const std::string& path) {
    if (!path.empty() && path[0] == '/')
        return Resolve("/", Split(path.substr(1)));
    // Drive letters and network names are the machine's: its drive map and shares decide.
    const bool drive =
        path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
    const bool network = path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
    if (drive || network) {
        qp::DWORD error = 0;
        fs::path mapped = qp::MapPath(path, &error);
        if (!mapped.empty())
            return mapped;
        return {}; // no such drive or share: every operation on it fails
    }
    fs::path base;
    {
        std::lock_guard lock(g_FolderLock);
        base = g_WorkingHost;
    }
    if (base.empty())
        base = WorkingFolderHost();
    return Resolve(base, Split(path));
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(MapPath(path), ec);
}

std::optional<std::vector<uint8_t>> ReadFile(const std::string& path) {
    std::FILE* file = OpenRead(path);
    if (!file)
        return std::nullopt;
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        data.insert(data.end(), chunk, chunk + got);
    bool failed = std::ferror(file);
    std::fclose(file);
    if (failed) {
        Fail(EIO);
        return std::nullopt;
    }
    return data;
}

bool ReplaceFile(const std::string& path, std::span<const uint8_t> data) {
    fs::path target = MapPath(path);
    fs::path temporary = target;
    temporary += ".new";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return Fail(errno), false;
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t wrote = ::write(fd, data.data() + done, data.size() - done);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            Fail(errno);
            ::close(fd);
            ::unlink(temporary.c_str());
            return false;
        }
        done += std::size_t(wrote);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        Fail(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        Fail(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename is durable once the folder entry is.
    int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool DeleteFile(const std::string& path) {
    if (::unlink(MapPath(path).c_str()) != 0)
        return Fail(errno), false;
    return true;
}

bool RenameFile(const std::string& from, const std::string& to) {
    fs::path target = MapPath(to);
    std::error_code ec;
    if (fs::exists(target, ec))
        return Fail(EEXIST), false; // as MoveFile: an existing target is refused
    if (::rename(MapPath(from).c_str(), target.c_str()) != 0)
        return Fail(errno), false;
    return true;
}

int64_t FileSize(const std::string& path) {
    std::error_code ec;
    auto size = fs::file_size(MapPath(path), ec);
    return ec ? -1 : int64_t(size);
}

std::FILE* OpenRead(const std::string& path) {
    fs::path host = MapPath(path);
    std::error_code ec;
    if (fs::is_directory(host, ec))
        return Fail(EISDIR), nullptr;
    std::FILE* file = std::fopen(host.c_str(), "rbe");
    if (!file)
        Fail(errno);
    return file;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    // "*.*" matches a name without a dot too, as on Windows.
    if (pattern == "*.*" || pattern == "*")
        return true;
    std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || Fold(pattern[p]) == Fold(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::vector<std::string> ListFolder(const std::string& folder, const std::string& pattern) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(MapPath(folder), ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (WildcardMatch(pattern, name))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        std::string fa = a, fb = b;
        std::transform(fa.begin(), fa.end(), fa.begin(), Fold);
        std::transform(fb.begin(), fb.end(), fb.begin(), Fold);
        return fa < fb;
    });
    return names;
}

std::optional<Module> LoadModule(const std::string& name, int* error) {
    std::vector<fs::path> candidates;
    auto addCandidates = [&](const fs::path& folder, const std::string& file) {
        candidates.push_back(Resolve(folder, {file}));
        std::string stem = file;
        std::size_t dot = stem.rfind('.');
        if (dot != std::string::npos)
            stem.resize(dot);
        candidates.push_back(Resolve(folder, {stem + ".so"}));
    };
    std::size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) {
        fs::path mapped = MapPath(name);
        addCandidates(mapped.parent_path(), mapped.filename().string());
    } else {
        addCandidates(WorkingFolderHost(), name);
        std::error_code ec;
        fs::path self = fs::read_symlink("/proc/self/exe", ec);
        if (!ec)
            addCandidates(self.parent_path(), name);
    }
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        if (!fs::is_regular_file(candidate, ec))
            continue;
        void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            if (error)
                *error = Fail(193); // not a loadable module
            return std::nullopt;
        }
        return Module{handle, candidate.string()};
    }
    if (error)
        *error = Fail(126); // module not found
    return std::nullopt;
}

void* ModuleSymbol(const Module& module, const char* name) {
    if (!module.handle) // never the global scope
        return Fail(6), nullptr;
    void* symbol = ::dlsym(module.handle, name);
    if (!symbol)
        return Fail(127), nullptr;
    // Only a symbol of this very module counts, not one of its dependencies.
    Dl_info info{};
    void* base = nullptr;
    if (void* any = ::dlsym(module.handle, name); any && ::dladdr(any, &info))
        base = info.dli_fbase;
    if (base) {
        std::error_code ec;
        if (!fs::equivalent(fs::path(info.dli_fname), fs::path(module.path), ec))
            return Fail(127), nullptr;
    }
    return symbol;
}

void FreeModule(Module& module) {
    if (module.handle)
        ::dlclose(module.handle);
    module.handle = nullptr;
}

int LastErrorCode() {
    return t_LastError;
}

LocalClock LocalTimeNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return {local.tm_hour, local.tm_min, local.tm_sec};
}

int64_t Now() {
    return int64_t(std::time(nullptr));
}

std::string Format(const char* format, ...) {
    char buffer[4096];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0)
        return {};
    return std::string(buffer, std::size_t(std::min(n, int(sizeof buffer) - 1)));
}

void CopyText(char* field, std::size_t size, std::string_view text) {
    if (size == 0)
        return;
    std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, size - n);
}

} // namespace hostsys
