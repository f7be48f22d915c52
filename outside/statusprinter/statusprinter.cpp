/*
 * Turns a status request into reply text: the frame is unpacked, its keys are looked up in the
 * value map, and the fields found are packed into blocks.
 */
#include "statusprinter.h"

#include "statusmon/protocol.h"

namespace statusprinter {

namespace {

constexpr std::string_view kManufacturer = "Mervan";

std::string AsText(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

std::string DeviceId(const Identity& identity) {
    return "MFG:" + std::string(kManufacturer) + ";MDL:" + identity.model + ";CMD:" + identity.commandSets +
           ";STA:" + identity.sta + ";";
}

std::string ReplyBlocks(std::string_view text) {
    const std::size_t split = text.find(';');
    // "CHD:5;PID:K1;" has its first ';' at 5, giving "CHD:5;" and "PID:K1;"; a lone field or text
    // without ';' stays one block.
    if (split == std::string_view::npos || split + 1 >= text.size())
        return AsText(statusmon::ReplyBlock(text));
    return AsText(statusmon::ReplyBlock(text.substr(0, split + 1))) +
           AsText(statusmon::ReplyBlock(text.substr(split + 1)));
}

std::string StatusResponder::Answer(std::string_view block) const {
    if (m_Mode == Mode::Silent)
        return {};
    const auto frameText = statusmon::StatusFrameText(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(block.data()), block.size()));
    // A block that is no frame skips the key parse, so both failures end in the same empty reply.
    const auto keys = frameText ? statusmon::FrameKeys(*frameText) : std::nullopt;
    if (!keys)
        return {};
    std::string text;
    // A key with no stored value is left out, not sent empty.
    for (const std::string& key : *keys)
        if (const auto it = m_Values.find(key); it != m_Values.end())
            text += key + ":" + it->second + ";";
    return text.empty() ? std::string() : ReplyBlocks(text);
}

} // namespace statusprinter
