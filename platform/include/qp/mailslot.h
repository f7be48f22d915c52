// Mailslots: one-way message channels of the machine. One process creates a mailslot by name and
// reads it; any process of the machine opens "\\.\mailslot\<name>" with CreateFileA for writing,
// writes whole messages (each WriteFile is one message, its boundaries kept) and closes it.
//
// Names compare without regard to case. A name is never used as a path: it is folded and hashed,
// so a name built from outside input (a port name with "..\" in it) cannot reach another file.
// The mailslot goes with its reader handle or its process. A client open with no reader gives 2,
// a write after the reader went gives 2, and a write that finds the reader's queue full gives 8
// (the queue holds many 1024-byte messages; it is bounded differently than on Windows).
#pragma once

#include "qp/types.h"

namespace qp {

inline constexpr DWORD MAILSLOT_WAIT_FOREVER = 0xFFFFFFFFu;
inline constexpr DWORD MAILSLOT_NO_MESSAGE = 0xFFFFFFFFu;

// The reader handle. `name` is the full "\\.\mailslot\..." text. maxMessageSize 0 takes any size;
// readTimeout is ReadFile's wait in ms (0 none, MAILSLOT_WAIT_FOREVER for ever). A name that
// already has a reader gives INVALID_HANDLE_VALUE with 183; a name outside "\\.\mailslot\" 123.
QP_API HANDLE CreateMailslotA(LPCSTR name, DWORD maxMessageSize, DWORD readTimeout,
                              LPSECURITY_ATTRIBUTES security);
// Any of the outputs may be null. nextSize is the size of the next message or
// MAILSLOT_NO_MESSAGE; messageCount the number waiting.
QP_API BOOL GetMailslotInfo(HANDLE mailslot, LPDWORD maxMessageSize, LPDWORD nextSize, LPDWORD messageCount,
                            LPDWORD readTimeout);
QP_API BOOL SetMailslotInfo(HANDLE mailslot, DWORD readTimeout);

// ReadFile on the reader handle takes one whole message. A buffer smaller than the message gives
// FALSE with 122 and leaves the message at the head of the queue; with no message ReadFile waits
// up to the read time-out (on the machine clock) and then fails with 121.

} // namespace qp
