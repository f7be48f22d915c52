// The worker's end of the private channel to jawsnt.so (see ../wire.h): requests that the
// library answers with the host's callbacks, text for callbacks 1 and 2, and the interrupt
// flag of the shared block.
//
// Every call is synchronous. A library that has gone away ends the worker at once: there is
// nothing left to serve, and Ghostscript must not go on rendering for no one.
#pragma once

#include "../wire.h"

#include <string>
#include <string_view>

namespace jaws::worker {

class Channel {
public:
    Channel(int socket, wire::Shared* shared) : m_Socket(socket), m_Shared(shared) {}

    // Sends a request and returns the library's reply payload.
    std::string Call(wire::Op op, const void* data, size_t size);
    template <class T> std::string CallRecord(wire::Op op, const T& record) {
        return Call(op, &record, sizeof record);
    }
    // Text for callback 1 (which = 1) or 2, cut into the pieces the console takes.
    void Text(int which, std::string_view text);
    // One line of the library's own for callback 1.
    void Line(std::string_view text);

    bool Interrupted() const { return m_Shared->interrupt.load() != 0; }
    void ClearInterrupt() { m_Shared->interrupt.store(0); }

private:
    int m_Socket;
    wire::Shared* m_Shared;
};

} // namespace jaws::worker
