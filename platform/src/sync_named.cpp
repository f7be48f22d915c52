// Named mutexes shared by every process of the machine, over two lock files per name in
// <root>/sync/mutex/:
//   <hash>.ref  every open handle holds a shared OFD lock on it; "the name exists" means an
//               exclusive try-lock on it fails, so a name vanishes with its last live holder;
//   <hash>.own  the owner holds an exclusive OFD lock and writes its pid inside; a clean release
//               empties the file first, so an owner that finds a record left there knows the
//               previous owner died holding it (WAIT_ABANDONED).
// The kernel drops OFD locks when a process dies, however it dies. Handles of one name inside a
// process share one core, so ownership recursion is counted in-process.
#include "sync_internal.h"

#include "qp/error.h"

#include <map>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qp {
namespace {

bool OfdLock(int fd, short type, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

struct NamedCore {
    std::string name;
    int refFd = -1;
    int ownFd = -1;
    DWORD owner = 0; // thread id of the in-process owner
    int depth = 0;
    ~NamedCore() {
        if (ownFd >= 0)
            ::close(ownFd);
        if (refFd >= 0)
            ::close(refFd);
    }
};

std::mutex g_coresLock;
std::map<std::string, std::weak_ptr<NamedCore>> g_cores;

class NamedMutex final : public Waitable {
public:
    explicit NamedMutex(std::shared_ptr<NamedCore> core) : m_Core(std::move(core)) {}
    bool NeedsPolling() const override { return true; }
    // Called with the wait lock held; a successful try-lock is followed at once by Acquire.
    bool IsSignalled() const override {
        if (m_Core->depth > 0)
            return m_Core->owner == GetCurrentThreadId();
        return OfdLock(m_Core->ownFd, F_WRLCK, false);
    }
    DWORD Acquire() override {
        DWORD result = WAIT_OBJECT_0;
        if (m_Core->depth == 0) {
            char record[64];
            if (::pread(m_Core->ownFd, record, sizeof record, 0) > 0)
                result = WAIT_ABANDONED;
            const std::string mine = std::to_string(detail::SelfPid()) + "\n";
            if (::ftruncate(m_Core->ownFd, 0) != 0 ||
                ::pwrite(m_Core->ownFd, mine.data(), mine.size(), 0) != static_cast<ssize_t>(mine.size()))
                result = WAIT_OBJECT_0; // the record only serves abandonment detection
            m_Core->owner = GetCurrentThreadId();
        }
        ++m_Core->depth;
        detail::NoteLockTaken();
        return result;
    }
    std::shared_ptr<NamedCore> m_Core;
};

std::filesystem::path MutexFile(const std::string& name, const char* suffix) {
    return detail::PrivateFolder("sync/mutex") / (detail::NameHash(name) + suffix);
}

bool NameExistsElsewhere(const std::string& name) {
    const auto ref = MutexFile(name, ".ref");
    const int probe = ::open(ref.c_str(), O_RDWR | O_CLOEXEC);
    if (probe < 0)
        return false;
    const bool free = OfdLock(probe, F_WRLCK, false);
    ::close(probe);
    return !free;
}

std::shared_ptr<NamedCore> OpenCore(const std::string& name) {
    auto core = std::make_shared<NamedCore>();
    core->name = name;
    core->refFd = ::open(MutexFile(name, ".ref").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    core->ownFd = ::open(MutexFile(name, ".own").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (core->refFd < 0 || core->ownFd < 0 || !OfdLock(core->refFd, F_RDLCK, true))
        return nullptr;
    return core;
}

} // namespace

HANDLE CreateNamedMutex(BOOL initialOwner, LPCSTR name) {
    const std::string key(name);
    std::shared_ptr<NamedCore> core;
    bool exists = false;
    {
        std::lock_guard guard(g_coresLock);
        if (auto it = g_cores.find(key); it != g_cores.end())
            core = it->second.lock();
        if (core) {
            exists = true;
        } else {
            exists = NameExistsElsewhere(key);
            core = OpenCore(key);
            if (!core) {
                SetLastError(ERROR_ACCESS_DENIED);
                return nullptr;
            }
            g_cores[key] = core;
        }
    }
    auto mutex = std::make_shared<NamedMutex>(core);
    if (initialOwner && !exists) {
        std::lock_guard lock(detail::WaitMutex());
        if (mutex->IsSignalled())
            mutex->Acquire();
    }
    HANDLE h = InsertHandle(std::move(mutex));
    SetLastError(exists ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string key(name);
    std::shared_ptr<NamedCore> core;
    {
        std::lock_guard guard(g_coresLock);
        if (auto it = g_cores.find(key); it != g_cores.end())
            core = it->second.lock();
        if (!core) {
            if (!NameExistsElsewhere(key)) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                return nullptr;
            }
            core = OpenCore(key);
            if (!core) {
                SetLastError(ERROR_ACCESS_DENIED);
                return nullptr;
            }
            g_cores[key] = core;
        }
    }
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(std::make_shared<NamedMutex>(core));
}

BOOL ReleaseNamedMutex(const std::shared_ptr<KernelObject>& object, bool& handled) {
    auto m = std::dynamic_pointer_cast<NamedMutex>(object);
    handled = m != nullptr;
    if (!m)
        return FALSE;
    {
        std::lock_guard lock(detail::WaitMutex());
        auto& core = *m->m_Core;
        if (core.depth == 0 || core.owner != GetCurrentThreadId()) {
            SetLastError(ERROR_NOT_OWNER);
            return FALSE;
        }
        if (--core.depth == 0) {
            core.owner = 0;
            // Empty the record before unlocking: only a dead owner leaves one behind.
            if (::ftruncate(core.ownFd, 0) != 0) {
            }
            struct flock fl {};
            fl.l_type = F_UNLCK;
            fl.l_whence = SEEK_SET;
            fl.l_len = 1;
            ::fcntl(core.ownFd, F_OFD_SETLK, &fl);
        }
        detail::NoteLockReleased();
        detail::NotifyLocked();
    }
    HoldPoint();
    return TRUE;
}

} // namespace qp
