// The printer's status protocol: the request frame written to the printer (ESC "[K", a
// little-endian length, 00 1E, a big-endian length and the "SSR=" key list), the reply blocks it
// answers with (each led by a big-endian length that counts itself) and the "KEY:value;" text
// inside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace statusmon {

inline constexpr std::size_t kFrameHeadSize = 9;
inline constexpr std::size_t kKeyLength = 3;
inline constexpr std::size_t kMaxValue = 257;

// The frame for a key list text ("SSR=PID,CHD;"); none when the text would pass kMaxFrame.
std::optional<std::vector<uint8_t>> BuildStatusFrame(std::string_view keyText);
// The key list text of a frame whose head and both lengths agree with its size.
std::optional<std::string_view> StatusFrameText(std::span<const uint8_t> frame);
// The 16-byte closing frames: "SSR=DF;" for models that drain the port first, else "SSR=NL;".
std::vector<uint8_t> ClosingFrame(bool drainModel);

// The three-character keys after "SSR=" (letters in either case, "=" exact), in order; a token
// of another length is skipped. None when the text has no "SSR=".
std::optional<std::vector<std::string>> FrameKeys(std::string_view text);

// Joins the reply blocks in place: every block's length bytes but the first block's are taken
// out, bytes behind the last complete block dropped. Returns the joined length (0 for a reply
// whose first block is not sound).
std::size_t JoinReplyBlocks(std::span<uint8_t> buffer, std::size_t length);
// One reply block around a text.
std::vector<uint8_t> ReplyBlock(std::string_view text);

struct ReplyField {
    std::string key;
    std::string value;
};
// The "KEY:value;" fields of a reply text, in order; a field without ":" is skipped.
std::vector<ReplyField> ParseReplyFields(std::string_view text);

} // namespace statusmon
