// Fuzz target: arbitrary mailslot messages through every record decoder. A record that decodes
// encodes back to the bytes it came from (up to its total), its texts hold no NUL, and a decoded
// ModelRecord or LmRecord round-trips as well; nothing reads past the message.
#include "statusmon/protocol.h"
#include "statusmon/records.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace statusmon;

namespace {

constexpr Channel kChannels[] = {Channel::SmToCom, Channel::ComToSm, Channel::LstToCom, Channel::ComToLst,
                                 Channel::LmToCom, Channel::ComToLm, Channel::SmToLm,   Channel::SmToDrv};

void Check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> in(data, size);
    if (auto record = DecodeMailslotRecord(in)) {
        Check(record->model.find('\0') == std::string::npos && record->port.find('\0') == std::string::npos);
        auto again = EncodeMailslotRecord(*record);
        Check(again.has_value());
        // The re-encoded record agrees with the message in its command, lengths, texts and extra
        // data; its total, the zero word and the closing zero are the encoder's own.
        const std::size_t body = again->size() - 1;
        Check(body <= size);
        Check(std::equal(again->begin() + 2, again->begin() + 4, in.begin() + 2));
        Check(std::equal(again->begin() + 6, again->begin() + static_cast<std::ptrdiff_t>(body),
                         in.begin() + 6));
        // The model record's reserved word and closing zeros are the encoder's own: what it
        // encodes decodes to the same fields.
        if (auto model = DecodeModelRecord(record->extra)) {
            const auto bytes = EncodeModelRecord(*model);
            Check(bytes.size() <= record->extra.size());
            const auto again = DecodeModelRecord(bytes);
            Check(again && again->pollPeriod == model->pollPeriod && again->flags == model->flags &&
                  again->spare == model->spare && again->printer == model->printer &&
                  again->modelName == model->modelName && again->frame == model->frame);
        }
    }
    for (Channel channel : kChannels)
        if (auto record = DecodeChannelRecord(channel, in))
            Check(FindCommand(channel, record->command).has_value());
    if (auto lm = DecodeLmRecord(in)) {
        // The reserved word and an empty record's filler byte are the encoder's own.
        const auto bytes = EncodeLmRecord(*lm);
        Check(bytes.size() <= size);
        Check(std::equal(bytes.begin(), bytes.begin() + 4, in.begin()));
        Check(std::equal(bytes.begin() + 6, bytes.begin() + 8, in.begin() + 6));
        Check(lm->data.empty() || std::equal(bytes.begin() + 8, bytes.end(), in.begin() + 8));
    }
    std::vector<uint8_t> buffer(in.begin(), in.end());
    Check(JoinReplyBlocks(buffer, buffer.size()) <= size);
    if (auto text = StatusFrameText(in))
        Check(BuildStatusFrame(*text) == std::vector<uint8_t>(in.begin(), in.end()));
    return 0;
}
