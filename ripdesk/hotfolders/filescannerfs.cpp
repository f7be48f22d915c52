// File operations of the hot-folder scanners (see filescannerfs.h).
//
// "Held open for writing" has no share modes to ask on Linux. A read lease answers it: it is
// refused with EAGAIN while any descriptor anywhere has the file open for writing, which also
// catches writers outside this system (cp, an FTP server). A lease needs the file's owner and
// a local file system; where it is refused for those reasons, the open descriptors of the
// processes we can see are searched instead, and the size-stability test covers the rest.
#include "filescannerfs.h"

#include "hostsys.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/runtime.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace ripdesk::hotfs {
namespace fs = std::filesystem;

namespace {

qp::DWORD FromErrno(int e) {
    switch (e) {
    case ENOENT:
        return qp::ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return qp::ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return qp::ERROR_ACCESS_DENIED;
    case EEXIST:
        return qp::ERROR_ALREADY_EXISTS;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
        return qp::ERROR_SHARING_VIOLATION;
    default:
        return qp::ERROR_GEN_FAILURE;
    }
}

// True when some process we can inspect has (dev, ino) open for writing.
bool OpenForWritingSomewhere(dev_t dev, ino_t ino) {
    std::error_code ec;
    for (const auto& proc : fs::directory_iterator("/proc", ec)) {
        const std::string pid = proc.path().filename().string();
        if (pid.empty() || pid[0] < '0' || pid[0] > '9')
            continue;
        std::error_code ec2;
        for (const auto& fd : fs::directory_iterator(proc.path() / "fd", ec2)) {
            struct stat st {};
            if (::stat(fd.path().c_str(), &st) != 0 || st.st_dev != dev || st.st_ino != ino)
                continue;
            std::ifstream info(proc.path() / "fdinfo" / fd.path().filename());
            std::string key;
            while (info >> key) {
                if (key == "flags:") {
                    std::string octal;
                    info >> octal;
                    const unsigned long flags = std::stoul(octal, nullptr, 8);
                    if ((flags & O_ACCMODE) != O_RDONLY)
                        return true;
                    break;
                }
            }
        }
    }
    return false;
}

} // namespace

fs::path MapPath(std::string_view windowsPath) {
    // The console's mapping: drive letters under the machine root, relative names against the
    // fixed working folder, every component resolved without regard to case.
    return hostsys::MapPath(std::string(windowsPath));
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    // "*.EXT" (the scanners' pattern) is a suffix test: no matcher per name of a large folder.
    if (pattern.size() >= 2 && pattern[0] == '*' &&
        pattern.substr(1).find_first_of("*?") == std::string_view::npos && pattern != "*.*") {
        const std::string_view tail = pattern.substr(1);
        return name.size() >= tail.size() && qp::EqualNoCase(name.substr(name.size() - tail.size()), tail);
    }
    return qp::WildcardMatch(pattern, name);
}

bool FindFiles(std::string_view folderPath, std::string_view pattern, std::vector<Entry>& out) {
    const std::string one(pattern);
    return FindFiles(folderPath, std::span<const std::string>(&one, 1), out);
}

bool FindFiles(std::string_view folderPath, std::span<const std::string> patterns, std::vector<Entry>& out) {
    // readdir and a match on the bare name: a folder of many unrelated files costs one pass
    // without a stat or an allocation per name; only matches are looked at further.
    const fs::path folder = MapPath(folderPath);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    const int dfd = ::dirfd(dir);
    while (const dirent* d = ::readdir(dir)) {
        const std::string_view name(d->d_name);
        if (name == "." || name == ".." ||
            std::none_of(patterns.begin(), patterns.end(),
                         [&](const std::string& p) { return WildcardMatch(p, name); }))
            continue;
        struct stat st {};
        if (::fstatat(dfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone since the listing
        const std::uint64_t bytes = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
        out.push_back({std::string(name), static_cast<qp::DWORD>(bytes >> 32), static_cast<qp::DWORD>(bytes),
                       S_ISDIR(st.st_mode), folder / d->d_name});
    }
    ::closedir(dir);
    return true;
}

qp::DWORD OpenForReadDenyWrite(std::string_view path) {
    return OpenHostForReadDenyWrite(MapPath(path));
}

qp::DWORD OpenHostForReadDenyWrite(const fs::path& host) {
    const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return FromErrno(errno);
    qp::DWORD result = 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        result = FromErrno(errno);
    } else if (S_ISDIR(st.st_mode)) {
        result = qp::ERROR_ACCESS_DENIED;
    } else if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    } else if (errno == EAGAIN || errno == EBUSY) {
        result = qp::ERROR_SHARING_VIOLATION;
    } else if (OpenForWritingSomewhere(st.st_dev, st.st_ino)) {
        result = qp::ERROR_SHARING_VIOLATION;
    }
    ::close(fd);
    return result;
}

bool FileExists(std::string_view path) {
    std::error_code ec;
    return fs::exists(MapPath(path), ec);
}

bool FolderExists(std::string_view path) {
    std::error_code ec;
    return fs::is_directory(MapPath(path), ec);
}

bool CreateFolder(std::string_view path) {
    return ::mkdir(MapPath(path).c_str(), 0777) == 0;
}

qp::DWORD DeleteFile(std::string_view path) {
    return ::unlink(MapPath(path).c_str()) == 0 ? 0 : FromErrno(errno);
}

qp::DWORD MoveFile(std::string_view from, std::string_view to) {
    return MoveHostFile(MapPath(from), MapPath(to));
}

qp::DWORD MoveHostFile(const fs::path& a, const fs::path& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return FromErrno(errno);
    // File systems without RENAME_NOREPLACE: link refuses an existing target too.
    if (::link(a.c_str(), b.c_str()) != 0)
        return FromErrno(errno);
    ::unlink(a.c_str());
    return 0;
}

} // namespace ripdesk::hotfs
