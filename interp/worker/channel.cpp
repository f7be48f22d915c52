// The worker's end of the private channel (see channel.h).
#include "channel.h"

#include "../wire_io.h"

#include <algorithm>
#include <unistd.h>

namespace jaws::worker {
namespace {

constexpr int kLibraryGone = 3; // exit status of a worker whose library went away

} // namespace

std::string Channel::Call(wire::Op op, const void* data, size_t size) {
    wire::Op rop;
    std::string reply;
    if (!wire::Send(m_Socket, op, data, size) || !wire::Receive(m_Socket, rop, reply) ||
        rop != wire::Op::Reply)
        _exit(kLibraryGone);
    return reply;
}

void Channel::Text(int which, std::string_view text) {
    while (!text.empty()) {
        size_t n = std::min(text.size(), wire::kMaxTextPiece);
        if (!wire::Send(m_Socket, which == 1 ? wire::Op::Text1 : wire::Op::Text2, text.substr(0, n)))
            _exit(kLibraryGone);
        text.remove_prefix(n);
    }
}

void Channel::Line(std::string_view text) {
    Text(1, std::string(text) + "\n");
}

} // namespace jaws::worker
