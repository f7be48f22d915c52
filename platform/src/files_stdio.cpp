// CRT stdio over Windows paths, with the CRT's text mode.
//
// Text mode is a glibc cookie stream over the descriptor: reads turn "\r\n" into "\n" and stop
// at a Ctrl-Z, writes turn "\n" into "\r\n". The FILE* then serves every stdio call unchanged.
#include "qp/error.h"
#include "qp/files.h"
#include "qp/runtime.h"

#include "files_internal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qp {
namespace {

namespace fs = std::filesystem;

// State behind one text-mode FILE*. fopen allocates it, the cookie callbacks share it, and
// TextClose frees it. Both flags describe the current descriptor position, so anything that moves
// the descriptor has to reset them, as TextSeek does.
struct TextStream {
    int fd = -1;
    bool pendingCr = false; // a CR read at the end of a chunk, waiting for its LF
    bool ended = false;     // a Ctrl-Z was read
};

// Output never exceeds input by more than the CR held from the previous call, so one byte less
// is read while a CR is held.
ssize_t TextRead(void* cookie, char* buf, size_t size) {
    // A return of 0 means end of file to stdio, so the loop reads again when a chunk yields
    // nothing. With size 1 and the bytes "\r\n", the first pass only holds the CR and the second
    // pass delivers '\n'.
    auto* s = static_cast<TextStream*>(cookie);
    std::size_t out = 0;
    while (out == 0) {
        if (s->ended || size == 0)
            return 0;
        // With a CR held and size 4096, 4095 bytes are read, so the CR and the whole chunk still
        // fit. Size 1 can't shrink further; the seek back below covers that case.
        std::size_t want = s->pendingCr ? (size > 1 ? size - 1 : 1) : size;
        std::string raw(want, '\0');
        ssize_t n;
        do
            n = ::read(s->fd, raw.data(), want);
        while (n < 0 && errno == EINTR);
        if (n < 0)
            return -1;
        // At end of file a held CR has no LF coming, so it is delivered as an ordinary character.
        // The next call then returns 0.
        if (n == 0) {
            if (s->pendingCr) {
                s->pendingCr = false;
                buf[out++] = '\r';
            }
            return static_cast<ssize_t>(out);
        }
        for (ssize_t i = 0; i < n; ++i) {
            char c = raw[static_cast<std::size_t>(i)];
            if (s->pendingCr) {
                s->pendingCr = false;
                if (c != '\n') {
                    buf[out++] = '\r';
                    if (out == size) {
                        ::lseek(s->fd, -(n - i), SEEK_CUR); // no room for c: read it again next time
                        return static_cast<ssize_t>(out);
                    }
                }
            }
            // Text ends at the Ctrl-Z, and the descriptor is moved back to just after it: with 10
            // bytes read and the mark at index 3, it goes back 6. If nothing came before the mark,
            // the outer loop runs once more and returns 0 through the ended flag.
            if (c == 0x1A) {
                s->ended = true;
                ::lseek(s->fd, -(n - i - 1), SEEK_CUR);
                break;
            }
            if (c == '\r') {
                s->pendingCr = true;
                continue;
            }
            buf[out++] = c;
        }
    }
    return static_cast<ssize_t>(out);
}

// Expands into a separate buffer and reports the caller's byte count, not the larger number
// written: "a\nb" puts 4 bytes in the file and returns 3. A '\n' that already follows a '\r' gets
// another one.
ssize_t TextWrite(void* cookie, const char* buf, size_t size) {
    auto* s = static_cast<TextStream*>(cookie);
    std::string out;
    out.reserve(size + size / 8);
    for (std::size_t i = 0; i < size; ++i) {
        if (buf[i] == '\n')
            out += '\r';
        out += buf[i];
    }
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::write(s->fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return done == 0 ? -1 : static_cast<ssize_t>(size);
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(size);
}

// Offsets are raw file positions, with each CR counted. The flags are cleared only once the seek
// has succeeded: a held CR belongs to the old position, and the new one may lie before the Ctrl-Z.
int TextSeek(void* cookie, off64_t* offset, int whence) {
    auto* s = static_cast<TextStream*>(cookie);
    off_t at = ::lseek(s->fd, static_cast<off_t>(*offset), whence);
    if (at < 0)
        return -1;
    s->pendingCr = false;
    s->ended = false;
    *offset = at;
    return 0;
}

// Runs when the stream is closed and ends the life of both the descriptor and the TextStream, so
// neither may be used afterwards.
int TextClose(void* cookie) {
    auto* s = static_cast<TextStream*>(cookie);
    int rc = ::close(s->fd);
    delete s;
    return rc;
}

// Several Windows errors share one errno value; a sharing violation, for example, looks like a
// denied access. Codes not listed become EIO.
int Errno(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_INVALID_NAME:
        return EINVAL;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_SHARING_VIOLATION:
        return EACCES;
    default:
        return EIO;
    }
}

bool MapOrErrno(const char* path, fs::path& host) {
    if (!MapForOperation(path, host)) {
        errno = Errno(GetLastError());
        return false;
    }
    return true;
}

} // namespace

// The order matters: map the path, refuse directories and read-only files, open, claim the share
// bytes, and only then truncate.
std::FILE* fopen(const char* path, const char* mode) {
    if (!path || !mode || !*mode) {
        errno = EINVAL;
        return nullptr;
    }
    fs::path host;
    if (!MapOrErrno(path, host))
        return nullptr;
    bool plus = std::strchr(mode, '+') != nullptr;
    bool binary = std::strchr(mode, 'b') != nullptr;
    int flags = O_CLOEXEC;
    // Writers open read-write too: the share-mode bytes are read locks.
    switch (mode[0]) {
    case 'r':
        flags |= plus ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        // O_TRUNC is left out on purpose. Truncation waits until the share check has passed, so a
        // refused "w" open leaves the file's contents intact.
        flags |= O_RDWR | O_CREAT;
        break;
    case 'a':
        flags |= O_RDWR | O_CREAT | O_APPEND;
        break;
    default:
        errno = EINVAL;
        return nullptr;
    }
    bool writes = mode[0] != 'r' || plus;
    struct stat st {};
    bool exists = ::stat(host.c_str(), &st) == 0;
    // Tested here because open() accepts a directory for plain reading.
    if (exists && S_ISDIR(st.st_mode)) {
        errno = EACCES;
        return nullptr;
    }
    // O_RDONLY is 0, so this test fails for plain "r" and a read-only file can still be read.
    if (exists && (flags & (O_WRONLY | O_RDWR))) {
        DWORD bits = 0;
        if (ReadStoredAttributes(host, bits) && (bits & FILE_ATTRIBUTE_READONLY)) {
            errno = EACCES;
            return nullptr;
        }
    }
    int fd = ::open(host.c_str(), flags, 0644);
    if (fd < 0)
        return nullptr;
    // The CRT opens with full sharing: it refuses nobody, but a handle that denies its access
    // refuses it.
    if (!AcquireShareBytes(fd, true, writes, false, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           false)) {
        ::close(fd);
        // Set after close(), which could otherwise overwrite it.
        errno = EACCES;
        return nullptr;
    }
    if (mode[0] == 'w' && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    const char* hostMode = mode[0] == 'r'   ? (plus ? "r+" : "r")
                           : mode[0] == 'w' ? (plus ? "w+" : "w")
                                            : (plus ? "a+" : "a");
    // From here the FILE* owns the descriptor; it is closed by hand only if no stream could be
    // made.
    if (binary) {
        std::FILE* f = ::fdopen(fd, hostMode);
        if (!f)
            ::close(fd);
        return f;
    }
    auto* stream = new TextStream;
    stream->fd = fd;
    cookie_io_functions_t io{TextRead, TextWrite, TextSeek, TextClose};
    std::FILE* f = ::fopencookie(stream, hostMode, io);
    // Without a stream TextClose never runs, so both resources are released here.
    if (!f) {
        ::close(fd);
        delete stream;
    }
    return f;
}

// Goes through the Windows-style call, then turns its last error into errno, as rename and _mkdir
// also do.
int remove(const char* path) {
    if (DeleteFileA(path))
        return 0;
    errno = Errno(GetLastError());
    return -1;
}

int _unlink(const char* path) {
    return remove(path);
}

int rename(const char* from, const char* to) {
    if (MoveFileA(from, to))
        return 0;
    errno = Errno(GetLastError());
    return -1;
}

int _access(const char* path, int mode) {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        errno = ENOENT;
        return -1;
    }
    // Only the write bit is checked, against the read-only attribute: mode 6 fails on a read-only
    // file, while modes 0 and 4 succeed for anything that exists.
    if ((mode & 2) && (attributes & FILE_ATTRIBUTE_READONLY)) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

int _mkdir(const char* path) {
    if (CreateDirectoryA(path, nullptr))
        return 0;
    errno = Errno(GetLastError());
    return -1;
}

} // namespace qp
