// Mailslots over Unix datagram sockets in the machine root's mailslots/ folder (mode 0700, so
// only the machine's user reaches it).
//
// mailslots/<hash>.sock   the reader's bound socket; <hash> is 32 hex digits of the case-folded
//                         name, so no name, however built, becomes a path of its own
// mailslots/<hash>.name   the original name, for a person looking at the folder
//
// Sockets are reached through /proc/self/fd/<folder descriptor>/<hash>.sock, which keeps every
// address far below the 108-byte limit of a socket path whatever the root's length. A bind that
// finds the file tries a connect under the folder's lock: refused means a reader died without
// cleaning up (the file is replaced), answered means a live reader (183). The reader drains the
// socket into its own queue on each call, sizing every datagram with FIONREAD, so the next size,
// the message count and a too-small read that leaves the message all come from that queue.
// Senders' credentials arrive with each datagram; one from another user is dropped.
#include "qp/mailslot.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/runtime.h"
#include "qp/sync.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace qp {
namespace {

constexpr std::string_view kPrefix = "\\\\.\\mailslot\\";
// Room for many 1024-byte records between two polls of a busy reader.
constexpr int kReceiveBufferBytes = 1 << 20;
// How often a waiting read looks at the machine clock (real milliseconds).
constexpr int kWaitSliceMs = 10;

// 128 bits from two FNV-1a passes with distinct offsets, each finished by a 64-bit avalanche.
std::string NameHash(std::string_view folded) {
    constexpr std::uint64_t kPrime = 0x100000001B3ull;
    constexpr std::uint64_t kOffsets[] = {0xCBF29CE484222325ull, 0x84222325CBF29CE4ull};
    std::string hex;
    for (std::uint64_t h : kOffsets) {
        for (unsigned char c : folded)
            h = (h ^ c) * kPrime;
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ull;
        h ^= h >> 33;
        hex += fmt("%016llx", static_cast<unsigned long long>(h));
    }
    return hex;
}

bool IsMailslotName(std::string_view name) {
    return name.size() > kPrefix.size() && EqualNoCase(name.substr(0, kPrefix.size()), kPrefix);
}

// An open descriptor on the mailslots folder, created 0700 on first use.
fs::path FolderPath() {
    return MachineRoot() / "mailslots";
}

class Folder {
public:
    explicit Folder(const fs::path& dir = FolderPath()) {
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return;
        m_Fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ~Folder() {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    bool Ok() const { return m_Fd >= 0; }
    int Fd() const { return m_Fd; }
    sockaddr_un Address(const std::string& file) const {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "/proc/self/fd/%d/%s", m_Fd, file.c_str());
        return a;
    }

private:
    int m_Fd = -1;
};

class FolderLock {
public:
    explicit FolderLock(const Folder& folder) : m_Fd(folder.Fd()) { ::flock(m_Fd, LOCK_EX); }
    ~FolderLock() { ::flock(m_Fd, LOCK_UN); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int m_Fd;
};

int Connect(const sockaddr_un& address) {
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

HANDLE Refuse(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

void CompleteOverlapped(OVERLAPPED* overlapped, DWORD bytes) {
    if (!overlapped)
        return;
    overlapped->Internal = 0;
    overlapped->InternalHigh = bytes;
    if (overlapped->hEvent)
        SetEvent(overlapped->hEvent);
}

struct MailslotReader : IoObject {
    std::mutex lock;
    int fd = -1;
    fs::path folderPath; // of the machine it was made on, which may no longer be current
    std::string hash;
    ino_t socketInode = 0;
    DWORD maxMessageSize = 0;
    DWORD readTimeout = 0;
    std::deque<std::string> queue;

    ~MailslotReader() override {
        if (fd < 0)
            return;
        ::close(fd);
        // Only our own file goes: a reader that replaced a stale one of ours keeps its socket.
        Folder folder(folderPath);
        if (!folder.Ok())
            return;
        FolderLock guard(folder);
        const std::string socketFile = hash + ".sock";
        struct stat st {};
        if (::fstatat(folder.Fd(), socketFile.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            st.st_ino == socketInode) {
            ::unlinkat(folder.Fd(), socketFile.c_str(), 0);
            ::unlinkat(folder.Fd(), (hash + ".name").c_str(), 0);
        }
    }

    // Moves every datagram waiting on the socket into the queue. Caller holds `lock`.
    void Drain() {
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN))
                return;
            int size = 0;
            if (::ioctl(fd, FIONREAD, &size) != 0)
                return;
            std::string message(static_cast<std::size_t>(size), '\0');
            iovec io{message.data(), message.size()};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
            msghdr m{};
            m.msg_iov = &io;
            m.msg_iovlen = 1;
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(fd, &m, MSG_DONTWAIT);
            if (n < 0)
                return;
            message.resize(static_cast<std::size_t>(n));
            if (!FromThisUser(m) || (maxMessageSize && message.size() > maxMessageSize))
                continue;
            queue.push_back(std::move(message));
        }
    }

    static bool FromThisUser(msghdr& m) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                ucred cred{};
                std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
                return cred.uid == ::getuid();
            }
        return false;
    }

    BOOL Read(void* buf, DWORD bytes, DWORD* done, OVERLAPPED* overlapped) override {
        if (done)
            *done = 0;
        const std::uint64_t start = Clock::NowMs();
        for (;;) {
            DWORD timeout = 0;
            {
                std::lock_guard guard(lock);
                timeout = readTimeout;
                Drain();
                if (!queue.empty()) {
                    const std::string& head = queue.front();
                    if (head.size() > bytes) {
                        SetLastError(ERROR_INSUFFICIENT_BUFFER);
                        return FALSE;
                    }
                    const DWORD size = static_cast<DWORD>(head.size());
                    std::memcpy(buf, head.data(), size);
                    queue.pop_front();
                    if (done)
                        *done = size;
                    CompleteOverlapped(overlapped, size);
                    return TRUE;
                }
            }
            if (timeout != MAILSLOT_WAIT_FOREVER && Clock::NowMs() - start >= timeout) {
                SetLastError(ERROR_SEM_TIMEOUT);
                return FALSE;
            }
            if (HoldPoint()) {
                SetLastError(ERROR_OPERATION_ABORTED);
                return FALSE;
            }
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, kWaitSliceMs);
        }
    }
    BOOL Write(const void*, DWORD, DWORD* done, OVERLAPPED*) override {
        if (done)
            *done = 0;
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
};

struct MailslotClient : IoObject {
    int fd = -1;
    ~MailslotClient() override {
        if (fd >= 0)
            ::close(fd);
    }
    BOOL Read(void*, DWORD, DWORD* done, OVERLAPPED*) override {
        if (done)
            *done = 0;
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    BOOL Write(const void* buf, DWORD bytes, DWORD* done, OVERLAPPED* overlapped) override {
        if (done)
            *done = 0;
        if (::send(fd, buf, bytes, MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(bytes)) {
            // A full queue drops the message; a reader that went makes the slot a missing file.
            SetLastError(errno == EAGAIN || errno == ENOBUFS ? ERROR_NOT_ENOUGH_MEMORY
                                                             : ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
        if (done)
            *done = bytes;
        CompleteOverlapped(overlapped, bytes);
        return TRUE;
    }
};

HANDLE OpenClient(std::string_view name, DWORD access, DWORD, DWORD disposition, DWORD) {
    if (!IsMailslotName(name))
        return Refuse(ERROR_INVALID_NAME);
    if (!(access & (GENERIC_WRITE | FILE_WRITE_DATA | GENERIC_ALL)) || disposition != OPEN_EXISTING)
        return Refuse(ERROR_ACCESS_DENIED);
    Folder folder;
    if (!folder.Ok())
        return Refuse(ERROR_FILE_NOT_FOUND);
    const std::string hash = NameHash(ToUpper(name));
    struct stat st {};
    if (::fstatat(folder.Fd(), (hash + ".sock").c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid())
        return Refuse(ERROR_FILE_NOT_FOUND);
    const int fd = Connect(folder.Address(hash + ".sock"));
    if (fd < 0)
        return Refuse(ERROR_FILE_NOT_FOUND);
    auto client = std::make_shared<MailslotClient>();
    client->fd = fd;
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(client);
}

struct OpenerRegistration {
    OpenerRegistration() { RegisterDeviceOpener(std::string(kPrefix), &OpenClient); }
} g_OpenerRegistration;

// Binds the reader's socket, replacing a stale file left by a reader that died. Caller holds the
// folder's lock. -1 with the last error set.
int BindReader(const Folder& folder, const std::string& hash) {
    const std::string socketFile = hash + ".sock";
    const sockaddr_un address = folder.Address(socketFile);
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        // Before the bind: a datagram that arrives without its sender's credentials is dropped.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return fd;
        const int error = errno;
        ::close(fd);
        if (error != EADDRINUSE || attempt > 0)
            break;
        const int probe = Connect(address);
        if (probe >= 0) {
            ::close(probe);
            SetLastError(ERROR_ALREADY_EXISTS);
            return -1;
        }
        if (errno != ECONNREFUSED)
            break;
        ::unlinkat(folder.Fd(), socketFile.c_str(), 0);
    }
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
}

} // namespace

HANDLE CreateMailslotA(LPCSTR name, DWORD maxMessageSize, DWORD readTimeout, LPSECURITY_ATTRIBUTES) {
    if (!name || !IsMailslotName(name))
        return Refuse(ERROR_INVALID_NAME);
    Folder folder;
    if (!folder.Ok())
        return Refuse(ERROR_PATH_NOT_FOUND);
    const std::string hash = NameHash(ToUpper(name));
    auto reader = std::make_shared<MailslotReader>();
    {
        FolderLock guard(folder);
        reader->fd = BindReader(folder, hash);
        if (reader->fd < 0)
            return INVALID_HANDLE_VALUE;
        struct stat st {};
        ::fstatat(folder.Fd(), (hash + ".sock").c_str(), &st, AT_SYMLINK_NOFOLLOW);
        reader->socketInode = st.st_ino;
        reader->hash = hash;
        reader->folderPath = FolderPath();
        // The name file is for people only: a reader works without it.
        WriteHostFileAtomic(FolderPath() / (hash + ".name"), std::string(name) + "\n", AtomicWrite::Replace,
                            AtomicSync::Volatile);
    }
    reader->maxMessageSize = maxMessageSize;
    reader->readTimeout = readTimeout;
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(reader);
}

BOOL GetMailslotInfo(HANDLE mailslot, LPDWORD maxMessageSize, LPDWORD nextSize, LPDWORD messageCount,
                     LPDWORD readTimeout) {
    auto reader = LookupHandleAs<MailslotReader>(mailslot);
    if (!reader)
        return FALSE; // 6, from the handle table
    std::lock_guard guard(reader->lock);
    reader->Drain();
    if (maxMessageSize)
        *maxMessageSize = reader->maxMessageSize;
    if (nextSize)
        *nextSize =
            reader->queue.empty() ? MAILSLOT_NO_MESSAGE : static_cast<DWORD>(reader->queue.front().size());
    if (messageCount)
        *messageCount = static_cast<DWORD>(reader->queue.size());
    if (readTimeout)
        *readTimeout = reader->readTimeout;
    return TRUE;
}

BOOL SetMailslotInfo(HANDLE mailslot, DWORD readTimeout) {
    auto reader = LookupHandleAs<MailslotReader>(mailslot);
    if (!reader)
        return FALSE; // 6, from the handle table
    std::lock_guard guard(reader->lock);
    reader->readTimeout = readTimeout;
    return TRUE;
}

} // namespace qp
