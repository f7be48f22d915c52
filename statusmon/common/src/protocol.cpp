// Status frames, reply blocks and reply fields.
#include "statusmon/protocol.h"

#include "statusmon/records.h"

#include "qp/runtime.h"

#include <algorithm>
#include <cstring>

namespace statusmon {

namespace {

// Builds and checks status frames, lists the keys a frame's text names, and turns length-prefixed
// reply blocks into key and value pairs. StatusFrameText tests the same lead, kind and two lengths
// that BuildStatusFrame writes, so the two must change together. On the reply side JoinReplyBlocks
// compacts the buffer in place, and the text behind its first two bytes can then go to
// ParseReplyFields. No function here keeps state between calls.
constexpr uint8_t kFrameLead[] = {0x1B, 0x5B, 0x4B};
constexpr uint8_t kFrameKind[] = {0x00, 0x1E};
constexpr std::size_t kLeLengthBias = 4; // bytes 3-4 count the text and four bytes before it
constexpr std::size_t kBeLengthBias = 2; // bytes 7-8 count the text and themselves
constexpr std::string_view kKeyListStart = "SSR=";
constexpr std::size_t kBlockLengthSize = 2;
constexpr std::size_t kSmallestBlock = 3;

// Nothing is checked here, so the caller must know that at + 1 lies inside the span.
std::size_t BigEndianAt(std::span<const uint8_t> in, std::size_t at) {
    return static_cast<std::size_t>(in[at] << 8 | in[at + 1]);
}

} // namespace

std::optional<std::vector<uint8_t>> BuildStatusFrame(std::string_view keyText) {
    if (kFrameHeadSize + keyText.size() > kMaxFrame)
        return std::nullopt;
    // For 40 characters of text le is 44 and goes out low byte first, while be is 42 and goes out
    // high byte first.
    const std::size_t le = kLeLengthBias + keyText.size();
    const std::size_t be = kBeLengthBias + keyText.size();
    std::vector<uint8_t> out(std::begin(kFrameLead), std::end(kFrameLead));
    out.push_back(static_cast<uint8_t>(le & 0xFF));
    out.push_back(static_cast<uint8_t>(le >> 8));
    out.insert(out.end(), std::begin(kFrameKind), std::end(kFrameKind));
    out.push_back(static_cast<uint8_t>(be >> 8));
    out.push_back(static_cast<uint8_t>(be & 0xFF));
    out.insert(out.end(), keyText.begin(), keyText.end());
    return out;
}

// The view points into the caller's frame and dies with those bytes.
std::optional<std::string_view> StatusFrameText(std::span<const uint8_t> frame) {
    if (frame.size() < kFrameHeadSize || frame.size() > kMaxFrame)
        return std::nullopt;
    // The text length comes from the span, and both stored lengths must agree with it, so a frame
    // with a byte missing or a byte too many is refused.
    const std::size_t t = frame.size() - kFrameHeadSize;
    const std::size_t le = static_cast<std::size_t>(frame[3] | frame[4] << 8);
    if (!std::equal(std::begin(kFrameLead), std::end(kFrameLead), frame.begin()) ||
        !std::equal(std::begin(kFrameKind), std::end(kFrameKind), frame.begin() + 5) ||
        le != kLeLengthBias + t || BigEndianAt(frame, 7) != kBeLengthBias + t)
        return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(frame.data()) + kFrameHeadSize, t);
}

std::vector<uint8_t> ClosingFrame(bool drainModel) {
    return *BuildStatusFrame(drainModel ? "SSR=DF;" : "SSR=NL;");
}

std::optional<std::vector<std::string>> FrameKeys(std::string_view text) {
    std::size_t at = std::string_view::npos;
    // The letters match in either case and may stand behind other text: in "xxSsR=LVR" the match
    // is at 2 and the keys start at 6.
    for (std::size_t i = 0; i + kKeyListStart.size() <= text.size(); ++i)
        if (qp::EqualNoCase(text.substr(i, 3), kKeyListStart.substr(0, 3)) && text[i + 3] == '=') {
            at = i + kKeyListStart.size();
            break;
        }
    if (at == std::string_view::npos)
        return std::nullopt;
    std::vector<std::string> keys;
    while (at < text.size()) {
        const std::size_t end = text.find_first_of(",;", at);
        const std::string_view token = text.substr(at, end == std::string_view::npos ? text.npos : end - at);
        // A token of another length is dropped without failing the list, so
        // "ssr=PID,TOOLONG,CH,DWS;" gives PID and DWS.
        if (token.size() == kKeyLength)
            keys.emplace_back(token);
        if (end == std::string_view::npos || text[end] == ';')
            break;
        at = end + 1;
    }
    return keys;
}

std::size_t JoinReplyBlocks(std::span<uint8_t> buffer, std::size_t length) {
    length = std::min(length, buffer.size());
    if (length < kSmallestBlock)
        return 0;
    const std::size_t first = BigEndianAt(buffer, 0);
    if (first < kSmallestBlock || first > length)
        return 0;
    std::size_t position = first;
    std::size_t end = length;
    // At the top of the loop, position is both the end of the joined text and the start of the
    // next block's length bytes; end marks the data still in the buffer.
    while (position + kBlockLengthSize < end) {
        const std::size_t next = BigEndianAt(buffer, position);
        // A next block that is torn or too short stops the joining, and what was joined before it
        // is kept.
        if (position + next > end || next < kSmallestBlock)
            break;
        // The ranges overlap, hence memmove. With 0 5 A B C 0 4 D E, position is 5 and next is 4:
        // D E slides over the second length, end drops from 9 to 7 and position becomes 7.
        std::memmove(buffer.data() + position, buffer.data() + position + kBlockLengthSize,
                     end - position - kBlockLengthSize);
        end -= kBlockLengthSize;
        position += next - kBlockLengthSize;
    }
    // The first block's length bytes stay in front and still hold that block's own size, so this
    // return value is what tells the joined length.
    return position;
}

std::vector<uint8_t> ReplyBlock(std::string_view text) {
    const std::size_t size = kBlockLengthSize + text.size();
    std::vector<uint8_t> out{static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size & 0xFF)};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

std::vector<ReplyField> ParseReplyFields(std::string_view text) {
    std::vector<ReplyField> fields;
    while (!text.empty()) {
        const std::size_t end = text.find(';');
        const std::string_view field = text.substr(0, end);
        const std::size_t colon = field.find(':');
        // The first colon splits the field, so a value may hold further colons; a field without
        // one is dropped.
        if (colon != std::string_view::npos)
            fields.push_back({std::string(field.substr(0, colon)), std::string(field.substr(colon + 1))});
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return fields;
}

} // namespace statusmon
