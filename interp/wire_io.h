// Sending and receiving one message of the private channel (see wire.h).
#pragma once

#include "wire.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/uio.h>

namespace jaws::wire {

// False when the peer is gone. MSG_NOSIGNAL: a dead peer must not raise SIGPIPE in the host.
inline bool Send(int fd, Op op, const void* data, size_t size) {
    Header h{op, uint32_t(size)};
    iovec iov[2] = {{&h, sizeof h}, {const_cast<void*>(data), size}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = size ? 2 : 1;
    for (;;) {
        ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n >= 0)
            return size_t(n) == sizeof h + size;
        if (errno != EINTR)
            return false;
    }
}
inline bool Send(int fd, Op op, std::string_view payload = {}) {
    return Send(fd, op, payload.data(), payload.size());
}
template <class T> inline bool SendRecord(int fd, Op op, const T& record) {
    return Send(fd, op, &record, sizeof record);
}

// Receives one message into payload. False when the peer is gone or sent garbage.
inline bool Receive(int fd, Op& op, std::string& payload) {
    payload.resize(sizeof(Header) + kMaxPayload);
    for (;;) {
        ssize_t n = recv(fd, payload.data(), payload.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < ssize_t(sizeof(Header)))
            return false;
        Header h;
        std::memcpy(&h, payload.data(), sizeof h);
        if (h.size != size_t(n) - sizeof h)
            return false;
        op = h.op;
        payload.erase(0, sizeof h);
        payload.resize(h.size);
        return true;
    }
}

template <class T> inline bool ReadRecord(const std::string& payload, T& record) {
    if (payload.size() != sizeof record)
        return false;
    std::memcpy(&record, payload.data(), sizeof record);
    return true;
}

} // namespace jaws::wire
