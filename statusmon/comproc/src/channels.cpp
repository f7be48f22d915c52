/*
 * Owns the three reading mailslots and turns outgoing commands into encoded records on the way to
 * SendRaw. A reader is used in a fixed order: Create, then Waiting as a cheap poll, then Read to
 * take one message, then Close. The senders share no state with the readers; they differ only in
 * how the path and the bytes are built.
 */
#include "channels.h"

#include "statusmon/names.h"
#include "statusmon/records.h"

#include "qp/files.h"
#include "qp/mailslot.h"

namespace linkora {

using namespace qp;
using namespace statusmon;

namespace {

constexpr Channel kReaderChannels[kReaderCount] = {Channel::SmToCom, Channel::LmToCom, Channel::LstToCom};
// Compared with the low 16 bits of the next message size. MAILSLOT_NO_MESSAGE is 0xFFFFFFFF and
// masks to 0xFFFF, so it matches, while a 12-byte message stays 12 and counts as waiting.
constexpr WORD kNoMessage = 0xFFFF;

} // namespace

void SendRaw(std::string_view mailslotPath, std::span<const uint8_t> bytes) {
    HANDLE h = CreateFileA(std::string(mailslotPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
}

bool ComMailslots::Create() {
    for (int slot = 0; slot < kReaderCount; ++slot) {
        m_Handles[slot] =
            CreateMailslotA(MailslotPath(kReaderChannels[slot]).c_str(), 0, MAILSLOT_WAIT_FOREVER, nullptr);
        if (m_Handles[slot] == INVALID_HANDLE_VALUE) {
            // INVALID_HANDLE_VALUE is not null, so without this reset Close would pass it to
            // CloseHandle and Valid would accept it.
            m_Handles[slot] = nullptr;
            Close();
            return false;
        }
    }
    return true;
}

void ComMailslots::Close() {
    for (HANDLE& h : m_Handles) {
        if (h)
            CloseHandle(h);
        // Nulling makes a second Close harmless, which matters because the destructor closes
        // again.
        h = nullptr;
    }
}

bool ComMailslots::Valid(ReaderSlot slot) const {
    return m_Handles[slot] != nullptr;
}

bool ComMailslots::Waiting(ReaderSlot slot) const {
    DWORD next = MAILSLOT_NO_MESSAGE;
    return Valid(slot) && GetMailslotInfo(m_Handles[slot], nullptr, &next, nullptr, nullptr) &&
           (next & kNoMessage) != kNoMessage;
}

std::optional<std::vector<uint8_t>> ComMailslots::Read(ReaderSlot slot) const {
    DWORD next = MAILSLOT_NO_MESSAGE;
    if (!Valid(slot) || !GetMailslotInfo(m_Handles[slot], nullptr, &next, nullptr, nullptr) ||
        (next & kNoMessage) == kNoMessage)
        return std::nullopt;
    // The whole message is taken even when it is longer than a record may be, so it never
    // blocks the mailslot; a message over 1024 bytes is then dropped.
    std::vector<uint8_t> buffer(std::max<DWORD>(next, 1), 0);
    // An empty message still gets a one-byte buffer to read into; the resize below then returns an
    // empty vector, which is distinct from none.
    DWORD read = 0;
    if (!ReadFile(m_Handles[slot], buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr) ||
        read > kMaxRecord)
        return std::nullopt;
    buffer.resize(read);
    return buffer;
}

void SendComRecord(int16_t command, std::string_view model, std::string_view port, bool toList) {
    SendComRecord3(command, {}, model, port, toList);
}

void SendComRecord3(int16_t command, std::string_view text, std::string_view model, std::string_view port,
                    bool toList) {
    const int16_t code = toList ? TranslateForList(command) : command;
    const auto bytes = EncodeMailslotRecord(TextRecord(code, text, model, port));
    // A record that cannot be encoded is not sent, and the caller is not told.
    if (bytes)
        SendRaw(MailslotPath(toList ? Channel::ComToLst : Channel::ComToSm), *bytes);
}

void SendComToLm(int16_t command, std::string_view port) {
    const auto path = PortMailslotPath(Channel::ComToLm, port);
    if (path)
        SendRaw(*path, EncodeLmRecord({command, {}}));
}

} // namespace linkora
