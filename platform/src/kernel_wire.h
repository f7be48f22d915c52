// The kernel host's wire: messages between user processes and `Qkernel` over
// $ROOT/kernel/kernel.sock (SOCK_SEQPACKET). A connection opens with OPEN (and is then one
// handle) or CONTROL (and then carries control commands); see kernel_host.cpp for the exchange.
// A message is a fixed header and a payload, sent as packets of at most kWirePacket bytes so
// that a large write never meets the socket's size limit; one sender at a time per connection.
#pragma once

#include "qp/types.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace qp::km {

enum class WireKind : std::uint32_t {
    // client -> host
    Open = 1,
    Control,
    Read,
    Write,
    DeviceControl,
    Cancel,
    Close,
    // host -> client
    Opened,
    Accepted, // the dispatch routine returned STATUS_PENDING
    Done,
    Closed,
    ControlReply,
};

struct WireMessage {
    WireKind kind = WireKind::Open;
    std::uint64_t id = 0;
    std::int32_t status = 0;
    std::uint32_t code = 0;
    std::uint32_t length = 0;
    std::uint32_t access = 0;
    std::uint32_t share = 0;
    std::uint32_t flags = 0;
    std::uint64_t information = 0;
    std::string payload;
};

inline constexpr std::size_t kWirePacket = 32 * 1024;
// Larger payloads are refused on receipt: no request of the model moves more in one go.
inline constexpr std::size_t kWireMaxPayload = 64u * 1024 * 1024;

// One connection's descriptor with its send lock; the descriptor closes with the object.
class WireLink {
public:
    explicit WireLink(int fd) : m_Fd(fd) {}
    ~WireLink();
    WireLink(const WireLink&) = delete;
    WireLink& operator=(const WireLink&) = delete;

    int Fd() const { return m_Fd; }
    // False once the connection is gone (and after Shutdown).
    bool Send(const WireMessage& message);
    // One reader per connection. False at the end of the connection or on a malformed message.
    bool Receive(WireMessage& message);
    // Ends both directions: a reader blocked in Receive returns false.
    void Shutdown();

private:
    int m_Fd;
    std::mutex m_SendLock;
    std::vector<char> m_Packet; // the one reader's packet buffer
};

// The machine's kernel folder ($ROOT/kernel), created with mode 0700 when missing.
std::filesystem::path KernelFolderHost();
// A connected socket to the running kernel host, or -1 (errno set) when none answers.
int ConnectKernelHost();
// A listening socket bound to the kernel socket (a stale file is replaced: the caller holds the
// host lock), or -1.
int ListenKernelHost();

} // namespace qp::km
