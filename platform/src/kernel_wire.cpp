// Framing and addressing of the kernel host's socket. The header travels in native layout: both
// ends are processes of one machine, built together.
#include "kernel_wire.h"

#include "qp/machine.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace qp::km {
namespace {

// Carries one WireMessage at a time over a SOCK_SEQPACKET connection. Send packs the fields into a
// fixed header, fills the first packet with the start of the payload and sends the rest as bare
// packets; Receive reads the header and appends packets until the announced byte count is reached.
// The later packets carry no id or offset, so they must follow their first packet directly, which
// is why Send holds a lock and a connection has one reader. Connecting and listening share
// WithAddress and differ in the callback they hand it.
struct WireHeader {
    std::uint32_t kind;
    std::uint32_t code;
    std::uint64_t id;
    std::int32_t status;
    std::uint32_t length;
    std::uint32_t access;
    std::uint32_t share;
    std::uint32_t flags;
    std::uint32_t padding; // sent as 0, so every byte on the wire is defined
    std::uint64_t information;
    std::uint64_t payloadBytes;
};
// 4+4+8 bytes, six 4-byte fields and two 8-byte ones make 56, so the compiler has added no hidden
// gaps that would go out undefined.
static_assert(sizeof(WireHeader) == 56);

constexpr const char* kSocketName = "kernel.sock";

bool SendPacket(int fd, const char* data, std::size_t size) {
    while (true) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error; without it the write would raise
        // SIGPIPE and could end the process.
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(size))
            return true;
        if (sent < 0 && errno == EINTR)
            continue;
        return false;
    }
}

// One packet into `buffer`: its size, 0 at the end of the connection, -1 on error.
ssize_t ReceivePacket(int fd, std::vector<char>& buffer) {
    while (true) {
        // MSG_TRUNC makes recv return the packet's real length even when the buffer is shorter, so
        // an oversized packet is noticed instead of being silently cut.
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
        if (got < 0 && errno == EINTR)
            continue;
        if (got > static_cast<ssize_t>(buffer.size()))
            return -1; // larger than any packet a sender of this wire makes
        return got;
    }
}

// The socket's address through an open descriptor on its folder: the root may be deeper than
// the 108 bytes an address holds.
template <class Use> int WithAddress(Use use) {
    // The descriptor must stay open until `use` has run, because the address resolves through it.
    // With descriptor 7 the address is "/proc/self/fd/7/kernel.sock", 27 characters however deep
    // the root is.
    const int folder = ::open(KernelFolderHost().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", folder, kSocketName);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    int result = fd;
    if (fd >= 0 && !use(fd, address)) {
        // close may change errno, so the reason `use` failed is kept across it for the caller.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        result = -1;
    }
    ::close(folder);
    return result;
}

} // namespace

WireLink::~WireLink() {
    if (m_Fd >= 0)
        ::close(m_Fd);
}

bool WireLink::Send(const WireMessage& message) {
    const WireHeader header{static_cast<std::uint32_t>(message.kind),
                            message.code,
                            message.id,
                            message.status,
                            message.length,
                            message.access,
                            message.share,
                            message.flags,
                            0,
                            message.information,
                            message.payload.size()};
    std::vector<char> first(sizeof header);
    std::memcpy(first.data(), &header, sizeof header);
    // The first packet has room for 32768 - 56 = 32712 payload bytes. A payload of 100000 bytes
    // leaves as 32712, 32768, 32768 and 1752.
    const std::size_t head = std::min(message.payload.size(), kWirePacket - sizeof header);
    first.insert(first.end(), message.payload.begin(),
                 message.payload.begin() + static_cast<std::ptrdiff_t>(head));
    // Held across all packets of the message: another thread's packet in between would be appended
    // to this payload by the receiver.
    std::lock_guard guard(m_SendLock);
    if (!SendPacket(m_Fd, first.data(), first.size()))
        return false;
    for (std::size_t at = head; at < message.payload.size(); at += kWirePacket) {
        if (!SendPacket(m_Fd, message.payload.data() + at,
                        std::min(kWirePacket, message.payload.size() - at)))
            return false;
    }
    return true;
}

bool WireLink::Receive(WireMessage& message) {
    std::vector<char>& buffer = m_Packet;
    buffer.resize(kWirePacket);
    ssize_t got = ReceivePacket(m_Fd, buffer);
    // Covers an error, the end of the connection and a packet too short for a header. The cast
    // keeps the comparison signed; as an unsigned value, -1 would pass as a huge size.
    if (got < static_cast<ssize_t>(sizeof(WireHeader)))
        return false;
    WireHeader header;
    std::memcpy(&header, buffer.data(), sizeof header);
    // Checked before more packets are read, so a header cannot make the payload grow far beyond
    // the limit.
    if (header.payloadBytes > kWireMaxPayload)
        return false;
    // Filled by position in WireMessage's order, which differs from the header's: here id and
    // status come before code.
    message = WireMessage{
        static_cast<WireKind>(header.kind),
        header.id,
        header.status,
        header.code,
        header.length,
        header.access,
        header.share,
        header.flags,
        header.information,
        std::string(buffer.data() + sizeof header, static_cast<std::size_t>(got) - sizeof header)};
    while (message.payload.size() < header.payloadBytes) {
        got = ReceivePacket(m_Fd, buffer);
        if (got <= 0)
            return false;
        message.payload.append(buffer.data(), static_cast<std::size_t>(got));
    }
    // The last packet may carry more than was announced; such a message is refused, not trimmed.
    return message.payload.size() == header.payloadBytes;
}

void WireLink::Shutdown() {
    ::shutdown(m_Fd, SHUT_RDWR);
}

std::filesystem::path KernelFolderHost() {
    const std::filesystem::path folder = MachineRoot() / "kernel";
    std::error_code ec;
    // create_directories returns true when it made the folder, so the mode of an existing one is
    // left as it is.
    if (std::filesystem::create_directories(folder, ec))
        ::chmod(folder.c_str(), 0700);
    return folder;
}

int ConnectKernelHost() {
    return WithAddress([](int fd, const sockaddr_un& address) {
        int result;
        do
            result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        while (result != 0 && errno == EINTR);
        return result == 0;
    });
}

// The old socket file is unlinked first because bind fails with EADDRINUSE while the name exists,
// even if no process listens on it.
int ListenKernelHost() {
    // Only the machine's user reaches the socket, whoever made the folder.
    const std::filesystem::path folder = KernelFolderHost();
    ::chmod(folder.c_str(), 0700);
    ::unlink((folder / kSocketName).c_str());
    return WithAddress([](int fd, const sockaddr_un& address) {
        return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
               ::listen(fd, SOMAXCONN) == 0;
    });
}

} // namespace qp::km
