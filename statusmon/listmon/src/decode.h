// The decoding of a printer's status reply ("KEY:value;" items) into the list page's status,
// cartridge, ink and other columns and the icon state. The reply comes from another process
// and from the printer behind it: every item is bounded (a key of three characters, list items
// of at most five, 51 items a key), and a reply that breaks the item rule changes nothing.
#pragma once

#include "qp/types.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace listora {

inline constexpr std::size_t kListValues = 51;
using ListValues = std::array<int16_t, kListValues>;

// The decoded reply: every value -1 until its key is read.
struct ReplyValues {
    int16_t pid = -1;
    int16_t dbs = -1;
    ListValues dws, doc, dsc, chd, sps, opt;
    bool twoCartridges = false;
    ReplyValues();
};

// Up to five hexadecimal characters; empty, a sixth or any other character gives 0.
uint32_t ParseHexCode(std::string_view text);

// None when the reply is rejected (or empty).
std::optional<ReplyValues> SplitAndRead(std::string_view reply, uint32_t modelFlags);

// What the decoder knows of the row it decodes for.
struct CartridgePair {
    std::string code;
    std::string name;
};
struct RowContext {
    uint32_t modelFlags = 0;
    std::span<const CartridgePair> cartridges;
    std::span<const uint16_t> ignore; // ended by 0 or by its end
    std::string_view inkText;         // what the ink column shows now
};

struct StatusSetting {
    int code;
    qp::UINT text;
    int state;
};

struct DecodedColumns {
    std::optional<StatusSetting> status; // none: the status column keeps its text
    std::string cartridge;
    std::string ink;
    std::string other;
};

using TextOf = std::function<std::string(qp::UINT)>;

// None for a rejected reply.
std::optional<DecodedColumns> DecodeStatusReply(std::string_view reply, const RowContext& row,
                                                const TextOf& text);

} // namespace listora
