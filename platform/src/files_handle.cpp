// File handles: CreateFile with Windows dispositions and share modes, reads, writes, pointers,
// sizes, times, byte-range locks, file mappings and the stored attributes.
//
// Share modes without a side table: each handle holds open-file-description locks (F_OFD_*) on
// fixed bytes far beyond any real file size -- a shared lock on "I have read/write/delete" for
// its access and on "I deny read/write/delete" for the sharing it withholds. A new open probes
// the opposite bytes for a conflicting holder while it holds a guard (flock on the file), then
// takes its own. The locks go with the descriptor, so a crashed process leaves nothing stale,
// and they never meet data locks (LockFile) at real offsets. A read lease probe catches writers
// outside the layer (a `cp` into a hot folder) where the host allows leases.
//
// The bytes lie in a block of the machine's own: a file that several machines share (a built
// library each machine links in) is in use only on the machine that holds it, as two
// computers' copies of one program would be.
#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/runtime.h"
#include "qp/sync.h"

#include "files_internal.h"
#include "runtime_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace qp {
namespace {

namespace fs = std::filesystem;

// Win32 file calls run here on Linux descriptors: a disk handle resolves to a FileObject and a
// section handle to a MappingObject, each owning one descriptor until its last reference goes.
// CreateFileA does the deciding: device prefixes, path mapping, disposition and stored attributes
// come first, then the open, then AcquireShareBytes, and truncation last. Reads and writes pass
// through the virtual calls of IoObject, while pointer, size, time and range-lock calls use the
// descriptor directly. Mapped views outlive their handles, so their lengths are kept in g_views
// under g_viewLock. Failures leave their reason in the thread's last error.
constexpr off_t kShareBase = 0x7FFFFFFF00000000LL;
// Each value is an offset inside one machine block, so processes that share files must agree on
// the order. A Have byte records what a handle can do, a Deny byte what it refuses to others.
// kShareBytes must stay last, because it is the block's length.
enum ShareByte : off_t {
    HaveRead,
    HaveWrite,
    HaveDelete,
    DenyRead,
    DenyWrite,
    DenyDelete,
    Image,
    kShareBytes
};
// Machine blocks, kept well inside the 2^32 bytes above the base.
constexpr std::size_t kMachineBlocks = std::size_t{1} << 24;

// Hashing the machine root picks one block of seven bytes, so processes see each other's locks
// only when they compute the same root text. Block 3, for example, starts at kShareBase + 21 and
// its HaveWrite byte is kShareBase + 22. The highest block ends near 7 * 2^24, far below the 2^32
// that would overflow a signed 64-bit offset.
off_t MachineShareBase() {
    const std::size_t block =
        std::hash<std::string>{}(MachineRoot().lexically_normal().string()) % kMachineBlocks;
    return kShareBase + static_cast<off_t>(block) * kShareBytes;
}

// Asks whether a different open file description holds the byte. The probe asks for a write lock
// because that conflicts with shared locks too, and a query needs no write access. Locks of the
// same description never show up, so a handle cannot conflict with itself. A failing query counts
// as nobody holding it.
bool Holds(int fd, off_t byte) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = MachineShareBase() + byte;
    probe.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0)
        return false;
    return probe.l_type != F_UNLCK;
}

// The lock is shared, so many handles can hold the same byte at once; it marks presence and
// excludes nobody by itself. A shared lock needs a descriptor open for reading. The call does not
// wait.
bool Take(int fd, off_t byte) {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = MachineShareBase() + byte;
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Makes probe-then-take one step: without it two opens could both probe, find nothing, and then
// both take conflicting bytes. flock and the byte locks are separate mechanisms on Linux, so the
// guard never appears in a Holds probe.
class Guard {
public:
    explicit Guard(int fd) : m_Fd(fd) {
        // A signal can interrupt the wait for another opener, so the call is repeated on EINTR.
        while (::flock(m_Fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~Guard() { ::flock(m_Fd, LOCK_UN); }

private:
    int m_Fd;
};

// Adds the epoch offset before scaling, then splits the 64-bit count into halves. The Unix epoch
// itself becomes 116444736000000000, that is high 0x019DB1DE and low 0xD53E8000. Nanoseconds below
// 100 are cut off, so 250 ns counts as 2 units.
FILETIME ToFileTime(const timespec& ts) {
    // 100-ns units since 1601-01-01: 11644473600 s before the Unix epoch.
    std::uint64_t t = (static_cast<std::uint64_t>(ts.tv_sec) + 11644473600ull) * 10000000ull +
                      static_cast<std::uint64_t>(ts.tv_nsec) / 100;
    return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

// Inverse of ToFileTime. The division is done on the unsigned count before the epoch is
// subtracted, so times before 1970 get negative seconds but still a nanosecond part from 0 to
// 999999900. A count of 116444736000000005 gives 0 s and 500 ns.
timespec FromFileTime(const FILETIME& ft) {
    std::uint64_t t = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    timespec ts{};
    std::int64_t secs = static_cast<std::int64_t>(t / 10000000ull) - 11644473600LL;
    ts.tv_sec = secs;
    ts.tv_nsec = static_cast<long>((t % 10000000ull) * 100);
    return ts;
}

// Disk I/O completes at once: an OVERLAPPED caller finds the count and its event set.
void Complete(OVERLAPPED& overlapped, DWORD bytes) {
    overlapped.Internal = 0;
    overlapped.InternalHigh = bytes;
    // The event is set after both fields are filled, so a thread woken by it finds the final
    // count.
    if (overlapped.hEvent)
        SetEvent(overlapped.hEvent);
}

// An open disk file or folder. It owns fd, and access keeps the rights the caller asked for, which
// matter because the descriptor itself may allow more: a write-only handle is still opened for
// reading too.
struct FileObject : IoObject {
    int fd = -1;
    fs::path host;
    DWORD access = 0;
    DWORD flags = 0;
    bool folder = false;
    // Runs when the last shared reference goes, which can be after the handle was closed if
    // another call still uses the object. Closing fd also drops the share-mode locks unless a file
    // mapping holds a duplicate of it.
    ~FileObject() override {
        if (fd >= 0)
            ::close(fd);
        if (flags & FILE_FLAG_DELETE_ON_CLOSE)
            ::unlink(host.c_str());
    }
    BOOL Read(void* buf, DWORD bytes, DWORD* done, OVERLAPPED* overlapped) override {
        // The check is on the requested rights, since a write-only handle has a readable
        // descriptor that would let the read through.
        if (!(access & (GENERIC_READ | FILE_READ_DATA | GENERIC_ALL)) || folder) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        ssize_t n;
        if (overlapped) {
            // The two halves form one 64-bit position: OffsetHigh 1 with Offset 0x10 reads at
            // 0x100000010. pread leaves the file pointer where it was, while the branch without
            // OVERLAPPED advances it.
            off_t at = static_cast<off_t>((static_cast<std::uint64_t>(overlapped->OffsetHigh) << 32) |
                                          overlapped->Offset);
            do
                n = ::pread(fd, buf, bytes, at);
            while (n < 0 && errno == EINTR);
        } else {
            do
                n = ::read(fd, buf, bytes);
            while (n < 0 && errno == EINTR);
        }
        if (n < 0) {
            SetLastError(Win32FromErrno(errno));
            return FALSE;
        }
        // Zero bytes at the end of the file is a success with a count of 0, and a short read is
        // returned as it is, without a second attempt.
        if (done)
            *done = static_cast<DWORD>(n);
        if (overlapped)
            Complete(*overlapped, static_cast<DWORD>(n));
        return TRUE;
    }
    BOOL Write(const void* buf, DWORD bytes, DWORD* done, OVERLAPPED* overlapped) override {
        if (!(access & (GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_ALL)) || folder) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        const char* p = static_cast<const char*>(buf);
        DWORD total = 0;
        off_t at = overlapped
                       ? static_cast<off_t>((static_cast<std::uint64_t>(overlapped->OffsetHigh) << 32) |
                                            overlapped->Offset)
                       : 0;
        // Linux may write less than asked, so the loop goes on until everything is out. If 4096 of
        // 10000 bytes go in the first round, the next starts at p + 4096 and, for a positioned
        // write, at + 4096.
        while (total < bytes) {
            ssize_t n = overlapped ? ::pwrite(fd, p + total, bytes - total, at + total)
                                   : ::write(fd, p + total, bytes - total);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                // Bytes written before the error stay in the file, so the caller is told how many
                // there were even though the call fails.
                if (done)
                    *done = total;
                SetLastError(Win32FromErrno(errno));
                return FALSE;
            }
            total += static_cast<DWORD>(n);
        }
        if (done)
            *done = total;
        if (overlapped)
            Complete(*overlapped, total);
        return TRUE;
    }
    BOOL Flush() override {
        // fsync reports EINVAL for objects that cannot be synchronised; there is nothing to flush
        // there, so it counts as success.
        if (::fsync(fd) != 0 && errno != EINVAL) {
            SetLastError(Win32FromErrno(errno));
            return FALSE;
        }
        return TRUE;
    }
    DWORD FileType() const override { return FILE_TYPE_DISK; }
};

// A section that views are mapped from. It owns a descriptor separate from the file handle's, so
// closing that handle does not disturb it; size is the limit for views and protect decides whether
// shared writable views are allowed.
struct MappingObject : KernelObject {
    int fd = -1;
    std::uint64_t size = 0;
    DWORD protect = 0;
    ~MappingObject() override {
        if (fd >= 0)
            ::close(fd);
    }
};

std::mutex g_viewLock;
// Start address to mapped length. munmap needs a length, but UnmapViewOfFile is given only the
// address. Access it with g_viewLock held.
std::map<const void*, std::size_t> g_views;

struct DeviceOpeners {
    std::mutex lock;
    std::vector<std::pair<std::string, DeviceOpener>> list;
};
DeviceOpeners& Openers() {
    // Allocated once and never destroyed, so openers can be registered from static constructors in
    // any order and the list is still usable while the process exits.
    static DeviceOpeners* openers = new DeviceOpeners;
    return *openers;
}

// The returned shared_ptr keeps the object and its descriptor alive for the whole call, even if
// another thread closes the handle meanwhile.
std::shared_ptr<FileObject> FileOf(HANDLE h) {
    return LookupHandleAs<FileObject>(h);
}

// ---------------------------------------------------------------------------------------------
// The store beside a file's contents: each item an xattr of its own, or, on file systems
// without user xattrs, a line "<name>\t<hex bytes>" of the item's side file in the folder. A
// one-byte value written as one hex digit (older side files) reads the same.

std::optional<std::string> SideFileRead(const fs::path& host, const StoredItem& item) {
    std::string text;
    if (!ReadWholeHostFile(host.parent_path() / item.sideFile, text))
        return std::nullopt;
    const std::string name = host.filename().string();
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t lf = text.find('\n', pos);
        std::string line = text.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos);
        pos = lf == std::string::npos ? text.size() : lf + 1;
        // The last tab is the separator: a file name may contain tabs, the hex digits cannot.
        std::size_t tab = line.rfind('\t');
        if (tab == std::string::npos || line.substr(0, tab) != name)
            continue;
        std::string digits = line.substr(tab + 1);
        // A lone digit gets a leading zero so that the pairs line up: "6" becomes "06" and reads
        // as byte 0x06.
        if (digits.size() % 2)
            digits.insert(0, 1, '0');
        std::string value;
        for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
            value += static_cast<char>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16));
        return value;
    }
    return std::nullopt;
}

// Replaces the item's line by rewriting the whole side file: other names' lines are copied, old
// lines of this name and lines without a tab are dropped, and one new line is appended.
bool SideFileWrite(const fs::path& host, const StoredItem& item, std::string_view value) {
    fs::path side = host.parent_path() / item.sideFile;
    // The folder is locked rather than the side file, because the side file is replaced and may
    // not exist yet. Without the lock, two writers could read the same old text and the second
    // would lose the first one's line.
    int lockFd = ::open(host.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lockFd >= 0)
        ::flock(lockFd, LOCK_EX);
    std::string text, out;
    ReadWholeHostFile(side, text);
    std::string name = host.filename().string();
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t lf = text.find('\n', pos);
        std::string line = text.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos);
        pos = lf == std::string::npos ? text.size() : lf + 1;
        std::size_t tab = line.rfind('\t');
        if (tab != std::string::npos && line.substr(0, tab) != name)
            out += line + "\n";
    }
    out += name + "\t";
    for (const char c : value)
        out += fmt("%02x", static_cast<unsigned char>(c));
    out += "\n";
    bool ok = WriteHostFileAtomic(side, out);
    // Closing the descriptor releases the flock, so this must come after the new side file is in
    // place.
    if (lockFd >= 0)
        ::close(lockFd);
    return ok;
}

} // namespace

// Asks for the size first, then for the bytes. If the value shrinks between the calls, the resize
// trims it; if it grows, the second call fails and the item reads as absent. The side file is
// consulted only when the file system reports no support, not when the attribute is merely
// missing.
std::optional<std::string> ReadStoredItem(const fs::path& host, const StoredItem& item) {
    // Never through a symbolic link: an installed deliverable links to the shared build output.
    ssize_t n = ::lgetxattr(host.c_str(), item.xattr, nullptr, 0);
    if (n >= 0) {
        std::string value(static_cast<std::size_t>(n), '\0');
        n = ::lgetxattr(host.c_str(), item.xattr, value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<std::size_t>(n));
            return value;
        }
    }
    if (n < 0 && errno == ENOTSUP)
        return SideFileRead(host, item);
    return std::nullopt;
}

// A true result means the caller may go on, not that the item was stored: refused permission also
// returns true. Other errors, such as a full disk, return false.
bool WriteStoredItem(const fs::path& host, const StoredItem& item, std::string_view value) {
    if (::lsetxattr(host.c_str(), item.xattr, value.data(), value.size(), 0) == 0)
        return true;
    if (errno == ENOTSUP)
        return SideFileWrite(host, item, value);
    // A symbolic link to a built file in a read-only place: the item stays unset.
    return errno == EPERM || errno == EACCES;
}

bool IsStoreSideFile(std::string_view hostName) {
    return std::any_of(std::begin(kStoredItems), std::end(kStoredItems),
                       [&](const StoredItem* item) { return hostName == item->sideFile; });
}

// Results are ignored, since a folder normally lacks some or all of these files.
void RemoveStoreSideFiles(const fs::path& folder) {
    for (const StoredItem* item : kStoredItems)
        ::unlink((folder / item->sideFile).c_str());
}

// Accepts a value of exactly one byte and leaves bits untouched otherwise, which
// HostFileAttributes relies on for its starting value of 0. The unsigned cast keeps a high bit
// from being sign-extended across the DWORD.
bool ReadStoredAttributes(const fs::path& host, DWORD& bits) {
    const auto value = ReadStoredItem(host, kAttributeItem);
    if (!value || value->size() != 1)
        return false;
    bits = static_cast<unsigned char>((*value)[0]);
    return true;
}

// The four kept flags all fit in the low byte, so one byte is enough. Read-only plus archive is
// 0x01 | 0x20 = 0x21, written as "21" in a side file. Bits such as directory or normal are
// dropped, because HostFileAttributes derives them.
bool WriteStoredAttributes(const fs::path& host, DWORD bits) {
    const char byte = static_cast<char>(bits & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
    return WriteStoredItem(host, kAttributeItem, std::string_view(&byte, 1));
}

DWORD HostFileAttributes(const fs::path& host) {
    struct stat st {};
    // stat follows links; lstat catches a link whose target is gone, which is then reported as an
    // existing file rather than a missing one.
    if (::stat(host.c_str(), &st) != 0 && ::lstat(host.c_str(), &st) != 0)
        return INVALID_FILE_ATTRIBUTES;
    DWORD bits = 0;
    bool stored = ReadStoredAttributes(host, bits);
    if (S_ISDIR(st.st_mode))
        return FILE_ATTRIBUTE_DIRECTORY | (stored ? bits : 0);
    // Nothing stored and a stored zero differ: the first is a file whose attributes were never set
    // and reads as archive, the second had its bits cleared and reads as normal.
    if (!stored)
        return FILE_ATTRIBUTE_ARCHIVE;
    return bits ? bits : FILE_ATTRIBUTE_NORMAL;
}

// Looks without taking anything. The fresh descriptor is a description of its own, so even handles
// of this same process are seen. No guard is held, so the answer is a snapshot that may be
// outdated by the time the caller uses it.
bool ProbeShareState(const fs::path& host, ShareState& state) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    state.anyRead = Holds(fd, HaveRead);
    state.anyWrite = Holds(fd, HaveWrite);
    state.anyDelete = Holds(fd, HaveDelete);
    state.denyRead = Holds(fd, DenyRead);
    state.denyWrite = Holds(fd, DenyWrite);
    state.denyDelete = Holds(fd, DenyDelete);
    state.image = Holds(fd, Image);
    ::close(fd);
    return true;
}

// Sharing is checked both ways: what others deny against what is wanted here, and what others have
// against what is denied here. If a reader shares only reading, it holds HaveRead, DenyWrite and
// DenyDelete; a second such reader passes, a writer fails on DenyWrite. All checks precede the
// first take, so a refused open leaves no marks.
bool AcquireShareBytes(int fd, bool read, bool write, bool del, DWORD share, bool probeForeignWriter) {
    if (!read && !write && !del)
        return true; // a query handle is never refused and refuses nobody
    Guard guard(fd);
    // A held Image byte refuses writers whatever sharing was agreed, but not readers or deleters.
    bool conflict = (write && Holds(fd, Image)) || (read && Holds(fd, DenyRead)) ||
                    (write && Holds(fd, DenyWrite)) || (del && Holds(fd, DenyDelete)) ||
                    (!(share & FILE_SHARE_READ) && Holds(fd, HaveRead)) ||
                    (!(share & FILE_SHARE_WRITE) && Holds(fd, HaveWrite)) ||
                    (!(share & FILE_SHARE_DELETE) && Holds(fd, HaveDelete));
    // The lease is given back at once, as it serves only as a test. EAGAIN and EBUSY mean the file
    // is busy; any other refusal, such as a file system without leases, does not block the open.
    if (!conflict && probeForeignWriter && !(share & FILE_SHARE_WRITE) && !write) {
        // A writer outside the layer: a read lease cannot be had while anyone writes.
        if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
            ::fcntl(fd, F_SETLEASE, F_UNLCK);
        else if (errno == EAGAIN || errno == EBUSY)
            conflict = true;
    }
    if (conflict)
        return false;
    // A file system without OFD locks gets no share modes: the takes may fail silently.
    if (read)
        Take(fd, HaveRead);
    if (write)
        Take(fd, HaveWrite);
    if (del)
        Take(fd, HaveDelete);
    if (!(share & FILE_SHARE_READ))
        Take(fd, DenyRead);
    if (!(share & FILE_SHARE_WRITE))
        Take(fd, DenyWrite);
    if (!(share & FILE_SHARE_DELETE))
        Take(fd, DenyDelete);
    return true;
}

bool MapForOperation(LPCSTR name, fs::path& host) {
    if (!name || !*name) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    DWORD error = ERROR_SUCCESS;
    host = MapPath(name, &error);
    return !host.empty();
}

void RegisterDeviceOpener(std::string prefix, DeviceOpener opener) {
    DeviceOpeners& o = Openers();
    std::lock_guard guard(o.lock);
    o.list.emplace_back(std::move(prefix), std::move(opener));
    // Longest prefix first, so CreateFileA can stop at the first match and still get the most
    // specific one: with "AB" and "ABC" registered, "ABCD" goes to "ABC" in whatever order they
    // were added.
    std::sort(o.list.begin(), o.list.end(),
              [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

// The order of the checks decides which error a caller sees. ExistING attributes and disposition
// are tested before the descriptor is opened, share modes after it, because the share bytes are
// locks on that descriptor.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE) {
    if (!name || !*name) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // The device namespace first: registered prefixes, then NUL.
    {
        std::string text(name);
        // The opener is copied out and called after the lock is released, so a slow opener does
        // not hold up other opens and may itself open or register devices without deadlock.
        DeviceOpener opener;
        {
            DeviceOpeners& o = Openers();
            std::lock_guard guard(o.lock);
            for (auto& [prefix, fn] : o.list)
                if (text.size() >= prefix.size() &&
                    EqualNoCase(std::string_view(text).substr(0, prefix.size()), prefix)) {
                    opener = fn;
                    break;
                }
        }
        if (opener)
            return opener(text, access, share, disposition, flagsAndAttributes);
        // A device name that no opener claimed must not reach the path mapping, where it could
        // turn into an ordinary file. NUL is the exception and goes on to MapForOperation.
        if (text.rfind("\\\\.\\", 0) == 0 ||
            (IsDeviceName(text) && !EqualNoCase(text, "NUL") && !EqualNoCase(text, "NUL:"))) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
    }
    fs::path host;
    if (!MapForOperation(name, host))
        return INVALID_HANDLE_VALUE;

    struct stat st {};
    bool exists = ::stat(host.c_str(), &st) == 0;
    bool isFolder = exists && S_ISDIR(st.st_mode);
    if (isFolder) {
        // A folder can be opened only with backup semantics and a disposition that neither creates
        // anew nor truncates, which leaves OPEN_EXISTING and OPEN_ALWAYS.
        if (!(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || disposition == CREATE_NEW ||
            disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) {
            SetLastError(disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            SetLastError(Win32FromErrno(errno, true));
            return INVALID_HANDLE_VALUE;
        }
        // Folder handles take no share bytes, and their flags stay 0, so delete-on-close has no
        // effect on them.
        auto object = std::make_shared<FileObject>();
        object->fd = fd;
        object->host = host;
        object->access = access;
        object->folder = true;
        SetLastError(disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return InsertHandle(object);
    }
    // GENERIC_ALL counts as all three wishes. Access 0 or attribute-only access sets none, and
    // AcquireShareBytes then lets the handle through without marks.
    bool wantsRead = access & (GENERIC_READ | FILE_READ_DATA | GENERIC_ALL);
    bool wantsWrite = access & (GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_ALL);
    bool wantsDelete = access & (DELETE | GENERIC_ALL);
    DWORD stored = 0;
    bool hasStored = exists && ReadStoredAttributes(host, stored);
    switch (disposition) {
    case CREATE_NEW:
        if (exists) {
            SetLastError(ERROR_FILE_EXISTS);
            return INVALID_HANDLE_VALUE;
        }
        break;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
        if (!exists) {
            SetLastError(MissingError(host));
            return INVALID_HANDLE_VALUE;
        }
        // Truncation changes the file, so it needs write access even though the file exists.
        if (disposition == TRUNCATE_EXISTING && !wantsWrite) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        break;
    default:
        break;
    }
    // The read-only attribute is enforced here from the stored byte, not by host permissions. It
    // stops opens that write or empty the file; reading stays possible.
    if (exists && hasStored && (stored & FILE_ATTRIBUTE_READONLY) &&
        (wantsWrite || disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // Overwriting a hidden or system file requires the caller to name those same attributes again.
    // With hidden stored and no attributes passed, the masked result is 0 instead of 2 and the
    // open is refused.
    if (exists && hasStored && disposition == CREATE_ALWAYS) {
        DWORD hiddenSystem = stored & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
        if ((flagsAndAttributes & hiddenSystem) != hiddenSystem) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
    }
    // An installed deliverable is a symbolic link to the build output, which other machines
    // share: writing through it would change them all. A write gets a file of its own in place
    // of the link (with the linked content unless the open truncates); a loaded image refuses.
    bool truncating = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    struct stat lst {};
    // This has to happen before the open below, which goes by path and would otherwise follow the
    // link to the shared file. The stat above followed the link, so lstat is needed to notice it.
    if (exists && (wantsWrite || truncating) && ::lstat(host.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        ShareState state;
        if (ProbeShareState(host, state) && state.image) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return INVALID_HANDLE_VALUE;
        }
        std::string contents;
        if (!truncating && !ReadWholeHostFile(host, contents))
            return INVALID_HANDLE_VALUE;
        if (!WriteHostFileAtomic(host, contents))
            return INVALID_HANDLE_VALUE;
    }
    if (!exists && ::lstat(host.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode) && disposition != OPEN_EXISTING &&
        disposition != TRUNCATE_EXISTING)
        ::unlink(host.c_str()); // a dangling link: creating must not follow it out of the tree
    // Every data handle can read, so it can hold the shared share-mode locks.
    int oflags =
        O_CLOEXEC |
        (wantsWrite || disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING ? O_RDWR : O_RDONLY);
    bool creating = !exists && disposition != OPEN_EXISTING && disposition != TRUNCATE_EXISTING;
    // O_EXCL makes CREATE_NEW fail if the file appeared after the stat above; that EEXIST becomes
    // ERROR_FILE_EXISTS below. The other creating dispositions accept a file that appeared in
    // between.
    if (creating)
        oflags |= O_CREAT | (disposition == CREATE_NEW ? O_EXCL : 0);
    int fd = ::open(host.c_str(), oflags, 0644);
    if (fd < 0) {
        DWORD error = errno == ENOENT ? MissingError(host) : Win32FromErrno(errno);
        if (errno == EEXIST)
            error = ERROR_FILE_EXISTS;
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    // The last argument is false for a file that was missing a moment ago, which skips the search
    // for writers outside the layer.
    if (!AcquireShareBytes(fd, wantsRead, wantsWrite, wantsDelete, share, exists)) {
        ::close(fd);
        if (creating)
            ::unlink(host.c_str());
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    // Truncation waits until the share bytes are granted. O_TRUNC in the open would empty a file
    // that another handle is entitled to keep unchanged.
    if (exists && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)) {
        if (::ftruncate(fd, 0) != 0) {
            SetLastError(Win32FromErrno(errno));
            ::close(fd);
            return INVALID_HANDLE_VALUE;
        }
    }
    if (creating || (exists && disposition == CREATE_ALWAYS)) {
        DWORD attributes =
            (flagsAndAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) |
            FILE_ATTRIBUTE_ARCHIVE;
        // A file without a stored value already reads as archive, so plain archive is written only
        // to replace an older value. A read-only attribute set here does not hinder this handle,
        // since the check was made before and the descriptor is already open.
        if (attributes != FILE_ATTRIBUTE_ARCHIVE || hasStored)
            WriteStoredAttributes(host, attributes);
    }
    auto object = std::make_shared<FileObject>();
    object->fd = fd;
    object->host = host;
    object->access = access;
    object->flags = flagsAndAttributes;
    // The object already owns fd, so if no handle comes back its destructor closes the descriptor.
    HANDLE h = InsertHandle(object);
    if (!h) {
        return INVALID_HANDLE_VALUE;
    }
    // The last error carries information on success too: it tells the caller whether an existing
    // file was opened or overwritten. It is set last so that no earlier call can change it.
    SetLastError(exists && (disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                        : ERROR_SUCCESS);
    return h;
}

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE templateFile) {
    if (!name) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string ansi = Utf16ToAnsi(std::u16string_view(name, u16len(name)));
    return CreateFileA(ansi.c_str(), access, share, security, disposition, flags, templateFile);
}

// The count is cleared before the handle is looked up, so a failed read never leaves an old value
// behind. The virtual Read lets handles other than disk files pass through the same call.
BOOL ReadFile(HANDLE file, LPVOID buf, DWORD bytes, LPDWORD read, LPOVERLAPPED overlapped) {
    if (read)
        *read = 0;
    auto object = LookupHandleAs<IoObject>(file);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return object->Read(buf, bytes, read, overlapped);
}

BOOL WriteFile(HANDLE file, LPCVOID buf, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped) {
    if (written)
        *written = 0;
    auto object = LookupHandleAs<IoObject>(file);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return object->Write(buf, bytes, written, overlapped);
}

// Linux reports the size through a seek to the end, which moves the pointer, so every path after
// it must put the pointer somewhere definite. A target beyond the end is allowed and does not
// lengthen the file by itself.
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPointer, DWORD method) {
    auto object = FileOf(file);
    if (!object)
        return FALSE;
    if (method > FILE_END) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    off_t current = ::lseek(object->fd, 0, SEEK_CUR);
    off_t end = ::lseek(object->fd, 0, SEEK_END);
    off_t base = method == FILE_BEGIN ? 0 : method == FILE_CURRENT ? current : end;
    off_t target = base + distance.QuadPart;
    // With the pointer at 10, a move of -20 from the current position gives -10: the pointer goes
    // back to 10 and the call fails.
    if (target < 0) {
        ::lseek(object->fd, current, SEEK_SET);
        SetLastError(ERROR_NEGATIVE_SEEK);
        return FALSE;
    }
    ::lseek(object->fd, target, SEEK_SET);
    if (newPointer)
        newPointer->QuadPart = target;
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) {
    LARGE_INTEGER move;
    // With a high part, the low part is an unsigned half: high -1 and low -16 combine to -16, but
    // high 0 and low -16 mean 4294967280 forward. Without a high part, the 32-bit distance is
    // sign-extended, so -16 moves back 16.
    move.QuadPart = distanceHigh ? (static_cast<LONGLONG>(*distanceHigh) << 32) | static_cast<DWORD>(distance)
                                 : static_cast<LONGLONG>(distance);
    LARGE_INTEGER result{};
    if (!SetFilePointerEx(file, move, &result, method))
        return INVALID_SET_FILE_POINTER;
    if (distanceHigh)
        *distanceHigh = static_cast<LONG>(result.QuadPart >> 32);
    SetLastError(ERROR_SUCCESS); // INVALID_SET_FILE_POINTER may be a valid low word
    return static_cast<DWORD>(result.QuadPart);
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
    auto object = FileOf(file);
    if (!object)
        return FALSE;
    struct stat st {};
    if (::fstat(object->fd, &st) != 0) {
        SetLastError(Win32FromErrno(errno));
        return FALSE;
    }
    if (size)
        size->QuadPart = object->folder ? 0 : st.st_size;
    return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size))
        return INVALID_FILE_SIZE;
    if (sizeHigh)
        *sizeHigh = static_cast<DWORD>(static_cast<ULONGLONG>(size.QuadPart) >> 32);
    // A size of 0x1FFFFFFFF has the low word 0xFFFFFFFF, the same as INVALID_FILE_SIZE. Clearing
    // the last error lets the caller tell that size from a failure.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size.QuadPart);
}

// Cuts the file at the current pointer, or lengthens it with zeros if the pointer is past the end.
// The pointer itself stays.
BOOL SetEndOfFile(HANDLE file) {
    auto object = FileOf(file);
    if (!object)
        return FALSE;
    off_t at = ::lseek(object->fd, 0, SEEK_CUR);
    if (::ftruncate(object->fd, at) != 0) {
        // ftruncate answers EBADF or EINVAL for a descriptor not open for writing, which for a
        // Windows caller is missing access.
        SetLastError(errno == EBADF || errno == EINVAL ? ERROR_ACCESS_DENIED : Win32FromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
    auto object = LookupHandleAs<IoObject>(file);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return object->Flush();
}

DWORD GetFileType(HANDLE file) {
    auto object = LookupHandleAs<IoObject>(file);
    return object ? object->FileType() : FILE_TYPE_UNKNOWN;
}

// The descriptor is lent, not handed over: the FileObject still closes it, so the caller must not,
// and must keep the handle open while using it. Folders have one too; other handles give -1.
int HostDescriptor(HANDLE file) {
    auto object = LookupHandleAs<FileObject>(file);
    return object ? object->fd : -1;
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
    auto object = FileOf(file);
    if (!object)
        return FALSE;
    struct statx sx {};
    // statx is used because fstat does not report a creation time. The empty path with
    // AT_EMPTY_PATH makes it work on the open descriptor, so a renamed file is still found.
    if (::statx(object->fd, "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME | STATX_ATIME | STATX_CTIME, &sx) !=
        0) {
        SetLastError(Win32FromErrno(errno));
        return FALSE;
    }
    auto conv = [](const statx_timestamp& t) {
        return ToFileTime(timespec{t.tv_sec, static_cast<long>(t.tv_nsec)});
    };
    if (creation)
        *creation = (sx.stx_mask & STATX_BTIME) ? conv(sx.stx_btime) : conv(sx.stx_ctime);
    if (lastAccess)
        *lastAccess = conv(sx.stx_atime);
    if (lastWrite)
        *lastWrite = conv(sx.stx_mtime);
    return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME*, const FILETIME* lastAccess, const FILETIME* lastWrite) {
    auto object = FileOf(file);
    if (!object)
        return FALSE;
    timespec times[2];
    // Both times start as "leave unchanged" and are replaced only when the caller gives a non-zero
    // value. The creation time is accepted but not applied, since futimens has no place for it.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_nsec = UTIME_OMIT;
    times[0].tv_sec = times[1].tv_sec = 0;
    if (lastAccess && (lastAccess->dwLowDateTime || lastAccess->dwHighDateTime))
        times[0] = FromFileTime(*lastAccess);
    if (lastWrite && (lastWrite->dwLowDateTime || lastWrite->dwHighDateTime))
        times[1] = FromFileTime(*lastWrite);
    if (::futimens(object->fd, times) != 0) {
        SetLastError(Win32FromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
    // The halves are joined before comparing, because the high word must outweigh the low one:
    // high 1, low 0 is later than high 0, low 0xFFFFFFFF.
    std::uint64_t x = (static_cast<std::uint64_t>(a->dwHighDateTime) << 32) | a->dwLowDateTime;
    std::uint64_t y = (static_cast<std::uint64_t>(b->dwHighDateTime) << 32) | b->dwLowDateTime;
    return x < y ? -1 : (x > y ? 1 : 0);
}

namespace {
// The lock belongs to the open file description, so two handles in one process exclude each other
// just as two processes do, and closing one handle leaves the other's locks alone.
BOOL RangeLock(HANDLE file, std::uint64_t offset, std::uint64_t length, short type, bool wait) {
    auto object = FileOf(file);
    if (!object)
        return FALSE;
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);
    if (type == F_UNLCK) {
        // Windows refuses (158) to unlock a range that is not locked; OFD locks cannot tell, so
        // an unlock always succeeds here.
        ::fcntl(object->fd, F_OFD_SETLK, &lock);
        return TRUE;
    }
    int rc;
    do
        rc = ::fcntl(object->fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        SetLastError(ERROR_LOCK_VIOLATION);
        return FALSE;
    }
    return TRUE;
}
// The low word is unsigned, so high 1 and low 5 give 4294967301.
std::uint64_t Join(DWORD low, DWORD high) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
}
} // namespace

// A write lock needs a writable descriptor, and Windows' exclusive locks exist on read handles
// too: locks of a read-only handle are shared locks here, which still exclude every exclusive
// lock of another handle.
BOOL LockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD bytesLow, DWORD bytesHigh) {
    auto object = FileOf(file);
    short type =
        object && (object->access & (GENERIC_WRITE | FILE_WRITE_DATA | GENERIC_ALL)) ? F_WRLCK : F_RDLCK;
    return RangeLock(file, Join(offsetLow, offsetHigh), Join(bytesLow, bytesHigh), type, false);
}

BOOL UnlockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD bytesLow, DWORD bytesHigh) {
    return RangeLock(file, Join(offsetLow, offsetHigh), Join(bytesLow, bytesHigh), F_UNLCK, false);
}

BOOL LockFileEx(HANDLE file, DWORD flags, DWORD, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped) {
    if (!overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto object = FileOf(file);
    bool writable = object && (object->access & (GENERIC_WRITE | FILE_WRITE_DATA | GENERIC_ALL));
    // An exclusive request on a handle without write access becomes a shared lock, for the reason
    // given at LockFile. Unless LOCKFILE_FAIL_IMMEDIATELY is set, the calling thread waits inside
    // the call.
    short type = (flags & LOCKFILE_EXCLUSIVE_LOCK) && writable ? F_WRLCK : F_RDLCK;
    return RangeLock(file, Join(overlapped->Offset, overlapped->OffsetHigh), Join(bytesLow, bytesHigh), type,
                     !(flags & LOCKFILE_FAIL_IMMEDIATELY));
}

BOOL UnlockFileEx(HANDLE file, DWORD, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped) {
    if (!overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return RangeLock(file, Join(overlapped->Offset, overlapped->OffsetHigh), Join(bytesLow, bytesHigh),
                     F_UNLCK, false);
}

// ---------------------------------------------------------------------------------------------
// File mapping.

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                          LPCSTR name) {
    std::uint64_t size = Join(sizeLow, sizeHigh);
    auto mapping = std::make_shared<MappingObject>();
    mapping->protect = protect;
    // Without a file the section is backed by anonymous memory, which has no length to fall back
    // on, so a size of 0 is refused.
    if (file == INVALID_HANDLE_VALUE) {
        if (name && *name) {
            SetLastError(ERROR_NOT_SUPPORTED); // named sections belong to the synchronisation layer
            return nullptr;
        }
        if (size == 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        int fd = ::memfd_create("qp-section", MFD_CLOEXEC);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            if (fd >= 0)
                ::close(fd);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        mapping->fd = fd;
        mapping->size = size;
        SetLastError(ERROR_SUCCESS);
        return InsertHandle(mapping);
    }
    auto object = FileOf(file);
    if (!object)
        return nullptr;
    struct stat st {};
    ::fstat(object->fd, &st);
    std::uint64_t current = static_cast<std::uint64_t>(st.st_size);
    // Size 0 means the whole file as it is now; later growth of the file does not enlarge the
    // section.
    if (size == 0) {
        if (current == 0) {
            SetLastError(ERROR_FILE_INVALID); // nothing to map
            return nullptr;
        }
        size = current;
    }
    bool writable = protect == PAGE_READWRITE;
    // A section larger than the file lengthens the file right away, which only a read-write
    // section may do. A 1000-byte file with a 4096-byte section becomes 4096 bytes long.
    if (size > current) {
        if (!writable) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        if (::ftruncate(object->fd, static_cast<off_t>(size)) != 0) {
            SetLastError(Win32FromErrno(errno));
            return nullptr;
        }
    }
    // The duplicate lets the section outlive the file handle. It shares the same open file
    // description, so the share-mode locks stay held until the section is closed as well. dup does
    // not carry over close-on-exec, hence the separate call.
    mapping->fd = ::dup(object->fd);
    ::fcntl(mapping->fd, F_SETFD, FD_CLOEXEC);
    mapping->size = size;
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(mapping);
}

LPVOID MapViewOfFile(HANDLE mappingHandle, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
    auto mapping = LookupHandleAs<MappingObject>(mappingHandle);
    if (!mapping)
        return nullptr;
    std::uint64_t offset = Join(offsetLow, offsetHigh);
    if (offset % 65536 != 0 || offset > mapping->size) {
        SetLastError(ERROR_INVALID_PARAMETER); // Windows' allocation granularity
        return nullptr;
    }
    // Zero bytes means up to the end of the section: size 200000 at offset 65536 gives 134464. The
    // offset check above keeps this subtraction from going below zero.
    std::size_t length = bytes ? bytes : static_cast<std::size_t>(mapping->size - offset);
    if (offset + length > mapping->size) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    int prot = PROT_READ;
    int flags = MAP_SHARED;
    if (access & FILE_MAP_WRITE)
        prot |= PROT_WRITE;
    // Compared for equality because the copy bit is also part of FILE_MAP_ALL_ACCESS. A copy view
    // is private, so its writes never reach the file and a read-only section may provide it.
    if (access == FILE_MAP_COPY) {
        prot |= PROT_WRITE;
        flags = MAP_PRIVATE;
    }
    if ((prot & PROT_WRITE) && flags == MAP_SHARED && mapping->protect != PAGE_READWRITE) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // mmap refuses length 0, so an empty view at the very end of the section is given one byte.
    // The view keeps the memory mapped even after the section handle is closed.
    void* view = ::mmap(nullptr, length ? length : 1, prot, flags, mapping->fd, static_cast<off_t>(offset));
    if (view == MAP_FAILED) {
        SetLastError(Win32FromErrno(errno));
        return nullptr;
    }
    std::lock_guard guard(g_viewLock);
    // Must be the same length as passed to mmap, since UnmapViewOfFile hands it to munmap.
    g_views[view] = length ? length : 1;
    return view;
}

BOOL UnmapViewOfFile(LPCVOID view) {
    std::size_t length;
    {
        std::lock_guard guard(g_viewLock);
        auto it = g_views.find(view);
        if (it == g_views.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        length = it->second;
        // The entry goes before the memory does. After munmap another thread could be given the
        // same address and record its own view, and a late erase would remove that entry instead.
        g_views.erase(it);
    }
    ::munmap(const_cast<void*>(view), length);
    return TRUE;
}

BOOL FlushViewOfFile(LPCVOID view, SIZE_T bytes) {
    // The lock is held through msync, so UnmapViewOfFile cannot take the view away while it is
    // being written out.
    std::lock_guard guard(g_viewLock);
    // upper_bound gives the first view above the address, so one step back is the last view
    // starting at or below it. With views at 0x10000 and 0x30000, address 0x12000 leads to the
    // first.
    auto it = g_views.upper_bound(view);
    if (it == g_views.begin()) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    --it;
    auto* start = static_cast<const char*>(it->first);
    std::size_t length = bytes ? bytes : it->second;
    ::msync(const_cast<char*>(start), length, MS_SYNC);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// In-use marks.

int HoldImageFile(const fs::path& host) {
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    Take(fd, Image);
    return fd;
}

// Accepts the -1 of a failed HoldImageFile, so callers need not check before releasing.
void ReleaseImageFile(int descriptor) {
    if (descriptor >= 0)
        ::close(descriptor);
}

} // namespace qp
