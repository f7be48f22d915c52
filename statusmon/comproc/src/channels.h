// The communication process's ends of the mailslots: its three readers, and the records it
// writes to the two monitors and to the language monitor's per-port channel. A record for a
// reader that is not running is dropped; writers open, write one record and close, so any
// thread may send.
#pragma once

#include "statusmon/codes.h"

#include "qp/types.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace linkora {

enum ReaderSlot { kSmToCom = 0, kLmToCom = 1, kLstToCom = 2, kReaderCount = 3 };

class ComMailslots {
public:
    ~ComMailslots() { Close(); }
    // Creates smtoCOM, lmtoCOM and LSTtoCOM in that order; none when one fails.
    bool Create();
    void Close();
    bool Valid(ReaderSlot slot) const;
    // A record waits in the slot.
    bool Waiting(ReaderSlot slot) const;
    // The next message (at most 1024 bytes), none when nothing waits.
    std::optional<std::vector<uint8_t>> Read(ReaderSlot slot) const;

private:
    std::array<qp::HANDLE, kReaderCount> m_Handles{};
};

// To COMtosm, or translated to COMtoLST when `toList`.
void SendComRecord(int16_t command, std::string_view model, std::string_view port, bool toList);
void SendComRecord3(int16_t command, std::string_view text, std::string_view model, std::string_view port,
                    bool toList);
// The LmRecord without data to the COMtolm of a port or alias.
void SendComToLm(int16_t command, std::string_view port);
// A record that needs retrying later, kept whole.
void SendRaw(std::string_view mailslotPath, std::span<const uint8_t> bytes);

} // namespace linkora
