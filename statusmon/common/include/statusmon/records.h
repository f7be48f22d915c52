// The records of the status mailslots as explicit byte codecs. The fixed heads are laid out
// below with their offsets pinned; the variable parts (names, texts, frames) follow them and are
// written and read byte by byte, little-endian, never as a copied structure. A decoder takes
// a record only when every length fits the bytes that came, every text ends in its NUL where
// the lengths put it and holds no NUL before, and the extra data a command needs is there and
// sound itself: anything else is dropped whole, so no length from another process ever
// indexes past the message.
#pragma once

#include "statusmon/codes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace statusmon {

// Every writer keeps a record within this; a reader takes no more.
inline constexpr std::size_t kMaxRecord = 1024;
// Names and texts inside the records.
inline constexpr std::size_t kMaxName = 259;
inline constexpr std::size_t kMaxFrame = 1026;

// ---- MailslotRecord ----
struct MailslotHead {
    uint16_t total;       // 0
    int16_t command;      // 2
    uint16_t zero;        // 4
    uint16_t modelLength; // 6
    uint16_t portLength;  // 8
    uint16_t extraLength; // 10
};
static_assert(sizeof(MailslotHead) == 12);
static_assert(offsetof(MailslotHead, command) == 2);
static_assert(offsetof(MailslotHead, modelLength) == 6);
static_assert(offsetof(MailslotHead, portLength) == 8);
static_assert(offsetof(MailslotHead, extraLength) == 10);
inline constexpr std::size_t kMailslotHeadSize = sizeof(MailslotHead);

struct MailslotRecord {
    int16_t command = 0;
    std::string model; // the Windows printer-driver name
    std::string port;  // as the spooler names it
    std::vector<uint8_t> extra;
};

// head, model + NUL, port + NUL, the extra bytes, one closing zero: m + p + e + 15 bytes. An empty
// record (the 769 notice) is 15 bytes. None when the record would pass kMaxRecord.
std::optional<std::vector<uint8_t>> EncodeMailslotRecord(const MailslotRecord& record);
// A text as extra data: the text itself is the extra (its NUL is the closing zero).
MailslotRecord TextRecord(int16_t command, std::string_view text, std::string_view model,
                          std::string_view port);
// Checks the head against the message and the texts' NULs; the extra data is taken as bytes.
std::optional<MailslotRecord> DecodeMailslotRecord(std::span<const uint8_t> message);
// As above, and the command must be one the channel carries, with sound extra data of its kind
// (a ModelRecord that decodes, a text without inner NUL, a frame that parses).
std::optional<MailslotRecord> DecodeChannelRecord(Channel channel, std::span<const uint8_t> message);
// The extra data of a text record: up to its first NUL.
std::string ExtraText(const MailslotRecord& record);

// ---- ModelRecord ----
struct ModelHead {
    uint16_t total;         // 0: 25 + a + b + c
    uint16_t zero;          // 2
    uint32_t pollPeriod;    // 4
    uint32_t flags;         // 8: ModelFlags
    uint32_t spare;         // 12
    uint16_t printerLength; // 16: a
    uint16_t modelLength;   // 18: b
    uint16_t frameLength;   // 20: c
};
static_assert(sizeof(ModelHead) == 24); // padded: the texts start at 22
static_assert(offsetof(ModelHead, pollPeriod) == 4);
static_assert(offsetof(ModelHead, flags) == 8);
static_assert(offsetof(ModelHead, spare) == 12);
static_assert(offsetof(ModelHead, printerLength) == 16);
static_assert(offsetof(ModelHead, frameLength) == 20);
inline constexpr std::size_t kModelHeadSize = offsetof(ModelHead, frameLength) + sizeof(uint16_t);

struct ModelRecord {
    uint32_t pollPeriod = 2000;
    uint32_t flags = 0;
    uint32_t spare = 0;
    std::string printer;
    std::string modelName; // the MDL value the printer reports
    std::vector<uint8_t> frame;
};

std::vector<uint8_t> EncodeModelRecord(const ModelRecord& record);
std::optional<ModelRecord> DecodeModelRecord(std::span<const uint8_t> bytes);

// ---- LmRecord ----
struct LmHead {
    uint16_t total;      // 0: 8 + n, 9 without data
    int16_t command;     // 2
    uint16_t zero;       // 4
    uint16_t dataLength; // 6
};
static_assert(sizeof(LmHead) == 8);
static_assert(offsetof(LmHead, dataLength) == 6);

struct LmRecord {
    int16_t command = 0;
    std::vector<uint8_t> data;
};
std::vector<uint8_t> EncodeLmRecord(const LmRecord& record);
std::optional<LmRecord> DecodeLmRecord(std::span<const uint8_t> message);

// ---- DriverNotice ----
inline constexpr uint16_t kDriverNoticeCode = 1610;
std::vector<uint8_t> EncodeDriverNotice();
bool IsDriverNotice(std::span<const uint8_t> message);

} // namespace statusmon
