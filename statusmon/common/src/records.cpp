// The mailslot record codecs, byte by byte.
#include "statusmon/records.h"

#include "statusmon/protocol.h"

#include <algorithm>
#include <cstring>

namespace statusmon {

namespace {

// Turns mailslot, model and LM records and the driver notice into bytes and back. Integers are put
// together byte by byte, low byte first, so neither the host's byte order nor alignment matters.
// The decoders hold the stored lengths against the bytes present before they read what those
// lengths describe. DecodeChannelRecord builds on DecodeMailslotRecord and adds the channel's own
// check of command and extra data, which for a model record runs DecodeModelRecord.
void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    PutU16(out, static_cast<uint16_t>(v & 0xFFFF));
    PutU16(out, static_cast<uint16_t>(v >> 16));
}
// Reads two bytes unchecked; the callers test the size of the message first.
uint16_t GetU16(std::span<const uint8_t> in, std::size_t at) {
    return static_cast<uint16_t>(in[at] | (in[at + 1] << 8));
}
uint32_t GetU32(std::span<const uint8_t> in, std::size_t at) {
    return GetU16(in, at) | (static_cast<uint32_t>(GetU16(in, at + 2)) << 16);
}
void PutText(std::vector<uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}
// The text of `length` bytes at `at`, which must be followed by its NUL and hold none itself.
std::optional<std::string> GetText(std::span<const uint8_t> in, std::size_t at, std::size_t length) {
    // The comparison is >= because the NUL needs a byte of its own at at + length.
    if (at + length >= in.size() || in[at + length] != 0)
        return std::nullopt;
    const auto begin = in.begin() + static_cast<std::ptrdiff_t>(at);
    const auto end = begin + static_cast<std::ptrdiff_t>(length);
    // With a NUL inside, the text would be shorter for a reader of C strings than its stored
    // length says.
    if (std::find(begin, end, 0) != end)
        return std::nullopt;
    return std::string(begin, end);
}

bool ExtraIsSound(Extra kind, const std::vector<uint8_t>& extra) {
    switch (kind) {
    case Extra::None:
        return extra.empty();
    case Extra::ModelRecord:
        // This tests the form and drops the result, so a caller that wants the fields decodes the
        // extra data again.
        return DecodeModelRecord(extra).has_value();
    case Extra::Text:
        // The zero that EncodeMailslotRecord puts behind the extra data is not counted in its
        // length, so a zero found here lies inside the text.
        return std::find(extra.begin(), extra.end(), 0) == extra.end();
    case Extra::Bytes:
        return true;
    case Extra::Frame:
        return StatusFrameText(extra).has_value();
    }
    return false;
}

} // namespace

std::optional<std::vector<uint8_t>> EncodeMailslotRecord(const MailslotRecord& record) {
    // This comes to m + p + e + 15: 12 bytes of head and three closing zeros. A record with
    // nothing in it takes 15 bytes.
    const std::size_t total =
        kMailslotHeadSize + record.model.size() + 1 + record.port.size() + 1 + record.extra.size() + 1;
    // The limit also bounds the three lengths, so the casts to 16 bits below cut nothing off.
    if (total > kMaxRecord)
        return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(total);
    PutU16(out, static_cast<uint16_t>(total));
    PutU16(out, static_cast<uint16_t>(record.command));
    // DecodeMailslotRecord does not look at this word.
    PutU16(out, 0);
    PutU16(out, static_cast<uint16_t>(record.model.size()));
    PutU16(out, static_cast<uint16_t>(record.port.size()));
    PutU16(out, static_cast<uint16_t>(record.extra.size()));
    PutText(out, record.model);
    PutText(out, record.port);
    out.insert(out.end(), record.extra.begin(), record.extra.end());
    out.push_back(0);
    return out;
}

MailslotRecord TextRecord(int16_t command, std::string_view text, std::string_view model,
                          std::string_view port) {
    // The text goes in without a NUL; the encoder's closing zero supplies it in the message.
    return {command, std::string(model), std::string(port), std::vector<uint8_t>(text.begin(), text.end())};
}

std::optional<MailslotRecord> DecodeMailslotRecord(std::span<const uint8_t> message) {
    if (message.size() < kMailslotHeadSize || message.size() > kMaxRecord)
        return std::nullopt;
    const std::size_t total = GetU16(message, 0);
    // The message may be longer than its record, but not shorter.
    if (total > message.size() || total < kMailslotHeadSize)
        return std::nullopt;
    // Later reads go through this span, so a text cannot borrow its NUL from bytes behind the
    // record.
    const auto in = message.first(total);
    const std::size_t m = GetU16(in, 6);
    const std::size_t p = GetU16(in, 8);
    const std::size_t e = GetU16(in, 10);
    // Head, both texts with their NULs and the extra data must lie inside the record.
    if (kMailslotHeadSize + m + 1 + p + 1 + e > total)
        return std::nullopt;
    MailslotRecord record;
    record.command = static_cast<int16_t>(GetU16(in, 2));
    auto model = GetText(in, kMailslotHeadSize, m);
    // The port is read after the model proved good, so the one test below covers both texts.
    auto port = model ? GetText(in, kMailslotHeadSize + m + 1, p) : std::nullopt;
    if (!port)
        return std::nullopt;
    record.model = std::move(*model);
    record.port = std::move(*port);
    const auto extra = in.subspan(kMailslotHeadSize + m + 1 + p + 1, e);
    record.extra.assign(extra.begin(), extra.end());
    return record;
}

std::optional<MailslotRecord> DecodeChannelRecord(Channel channel, std::span<const uint8_t> message) {
    auto record = DecodeMailslotRecord(message);
    if (!record)
        return std::nullopt;
    // Commands are looked up by channel, so a code that one channel carries can be refused on
    // another even when the record itself is well formed.
    const auto info = FindCommand(channel, record->command);
    if (!info || !ExtraIsSound(info->extra, record->extra))
        return std::nullopt;
    return record;
}

std::string ExtraText(const MailslotRecord& record) {
    // Extra data of other kinds may hold zeros, and the text then ends at the first; without one
    // the whole of it is returned.
    const auto end = std::find(record.extra.begin(), record.extra.end(), 0);
    return std::string(record.extra.begin(), end);
}

std::vector<uint8_t> EncodeModelRecord(const ModelRecord& record) {
    const std::size_t a = record.printer.size();
    const std::size_t b = record.modelName.size();
    const std::size_t c = record.frame.size();
    std::vector<uint8_t> out;
    // The sum is 25 + a + b + c. A 5 letter printer name, a 2 letter model name and a 21 byte
    // frame give 53.
    PutU16(out, static_cast<uint16_t>(kModelHeadSize + a + 1 + b + 1 + c + 1));
    PutU16(out, 0);
    PutU32(out, record.pollPeriod);
    PutU32(out, record.flags);
    PutU32(out, record.spare);
    PutU16(out, static_cast<uint16_t>(a));
    PutU16(out, static_cast<uint16_t>(b));
    PutU16(out, static_cast<uint16_t>(c));
    PutText(out, record.printer);
    PutText(out, record.modelName);
    out.insert(out.end(), record.frame.begin(), record.frame.end());
    out.push_back(0);
    return out;
}

std::optional<ModelRecord> DecodeModelRecord(std::span<const uint8_t> bytes) {
    if (bytes.size() < kModelHeadSize)
        return std::nullopt;
    const std::size_t total = GetU16(bytes, 0);
    const std::size_t a = GetU16(bytes, 16);
    const std::size_t b = GetU16(bytes, 18);
    const std::size_t c = GetU16(bytes, 20);
    // The total must equal the sum of its parts, so changing one length alone is enough to have
    // the record refused. Bytes behind the total are allowed.
    if (total != kModelHeadSize + a + 1 + b + 1 + c + 1 || total > bytes.size())
        return std::nullopt;
    // The lengths may add up and still be too long for a name or a frame, so they have limits of
    // their own.
    if (a > kMaxName || b > kMaxName || c > kMaxFrame)
        return std::nullopt;
    const auto in = bytes.first(total);
    auto printer = GetText(in, kModelHeadSize, a);
    auto modelName = printer ? GetText(in, kModelHeadSize + a + 1, b) : std::nullopt;
    if (!modelName)
        return std::nullopt;
    ModelRecord record;
    record.pollPeriod = GetU32(in, 4);
    record.flags = GetU32(in, 8);
    record.spare = GetU32(in, 12);
    record.printer = std::move(*printer);
    record.modelName = std::move(*modelName);
    const auto frame = in.subspan(kModelHeadSize + a + 1 + b + 1, c);
    // The frame is copied as it stands; whoever uses it has to put it through StatusFrameText.
    record.frame.assign(frame.begin(), frame.end());
    return record;
}

std::vector<uint8_t> EncodeLmRecord(const LmRecord& record) {
    std::vector<uint8_t> out;
    const std::size_t n = record.data.size();
    // An empty record still carries one filler byte, so the shortest message is 9 bytes: a head of
    // 8 and the filler.
    PutU16(out, static_cast<uint16_t>(sizeof(LmHead) + std::max<std::size_t>(n, 1)));
    PutU16(out, static_cast<uint16_t>(record.command));
    PutU16(out, 0);
    // The true count is stored, 0 for an empty record, which is how the decoder tells the filler
    // from one byte of data.
    PutU16(out, static_cast<uint16_t>(n));
    out.insert(out.end(), record.data.begin(), record.data.end());
    if (n == 0)
        out.push_back(0);
    return out;
}

std::optional<LmRecord> DecodeLmRecord(std::span<const uint8_t> message) {
    if (message.size() < sizeof(LmHead) + 1 || message.size() > kMaxRecord)
        return std::nullopt;
    const std::size_t total = GetU16(message, 0);
    const std::size_t n = GetU16(message, 6);
    // The filler is counted here as in EncodeLmRecord, so a count of 0 goes with a total of 9, as
    // does a count of 1.
    if (total != sizeof(LmHead) + std::max<std::size_t>(n, 1) || total > message.size())
        return std::nullopt;
    LmRecord record;
    record.command = static_cast<int16_t>(GetU16(message, 2));
    const auto data = message.subspan(sizeof(LmHead), n);
    record.data.assign(data.begin(), data.end());
    return record;
}

std::vector<uint8_t> EncodeDriverNotice() {
    std::vector<uint8_t> out;
    PutU16(out, kDriverNoticeCode);
    PutU16(out, 1);
    return out;
}

bool IsDriverNotice(std::span<const uint8_t> message) {
    // The size is tested first, which keeps both reads inside the message, and it must match
    // exactly: a notice with bytes behind it is not taken.
    return message.size() == 4 && GetU16(message, 0) == kDriverNoticeCode && GetU16(message, 2) == 1;
}

} // namespace statusmon
