// Shared sections: <root>/sync/shm/<hash> holds a 16-byte header (the magic "QPSH", the block
// size, the boot epoch it was created in) followed by the block. The first process of a boot to
// open it, under the file's flock, writes the initial bytes; later openers map what is there.
#include "sync_internal.h"

#include "qp/machine.h"

#include <cstring>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

namespace qp {
namespace {

struct Header {
    char magic[4];
    std::uint32_t size;
    std::uint64_t epoch;
};
static_assert(sizeof(Header) == 16);

struct Mapping {
    void* base = nullptr;
    std::size_t size = 0;
};

std::mutex g_lock;
std::map<std::string, Mapping> g_sections; // by host path, so a machine switch maps anew

// A reset (a machine switch or a reboot in a test) checks the boot epoch again at the next call;
// earlier mappings stay valid for whoever still holds their address.
const bool g_hooked = [] {
    RegisterResetHook([] {
        std::lock_guard guard(g_lock);
        g_sections.clear();
    });
    return true;
}();

} // namespace

void* SharedSection(std::string_view name, std::size_t size, const void* initialBytes) {
    if (size == 0 || size > 0x7FFFFFFF)
        return nullptr;
    const auto file = detail::PrivateFolder("sync/shm") / detail::NameHash(name);
    std::lock_guard guard(g_lock);
    if (auto it = g_sections.find(file.string()); it != g_sections.end())
        return it->second.size == size ? static_cast<char*>(it->second.base) + sizeof(Header) : nullptr;

    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    const std::uint64_t epoch = detail::Boot().epoch;
    Header header{};
    const bool current = ::pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
                         std::memcmp(header.magic, "QPSH", 4) == 0 && header.epoch == epoch;
    if (current && header.size != size) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
        return nullptr;
    }
    const std::size_t total = sizeof(Header) + size;
    if (!current) {
        // A new boot (or a new name): the block starts again from its initial bytes.
        std::string image(total, '\0');
        Header fresh{{'Q', 'P', 'S', 'H'}, static_cast<std::uint32_t>(size), epoch};
        std::memcpy(image.data(), &fresh, sizeof fresh);
        if (initialBytes)
            std::memcpy(image.data() + sizeof fresh, initialBytes, size);
        if (::ftruncate(fd, static_cast<off_t>(total)) != 0 ||
            ::pwrite(fd, image.data(), total, 0) != static_cast<ssize_t>(total)) {
            ::close(fd);
            return nullptr;
        }
    }
    void* base = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping keeps the open file (and with it a flock) alive: unlock explicitly.
    ::flock(fd, LOCK_UN);
    ::close(fd);
    if (base == MAP_FAILED)
        return nullptr;
    g_sections[file.string()] = Mapping{base, size};
    return static_cast<char*>(base) + sizeof(Header);
}

} // namespace qp
