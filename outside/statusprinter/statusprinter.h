// A printer of the family as the status protocol sees it: a chosen IEEE 1284 device ID (MDL,
// the CMD sets, STA) and answers to the status request frame in "KEY:value;" reply blocks, or
// silence, as a test scripts it.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace statusprinter {

struct Identity {
    std::string model = "K1";
    std::string commandSets = "QMRS,HXRaster3";
    std::string sta = "00";
};
// "MFG:Mervan;MDL:<model>;CMD:<sets>;STA:<sta>;"
std::string DeviceId(const Identity& identity);

enum class Mode { Answer, Silent };

class StatusResponder {
public:
    explicit StatusResponder(std::map<std::string, std::string> values) : m_Values(std::move(values)) {}
    void SetMode(Mode mode) { m_Mode = mode; }
    void Set(const std::string& key, const std::string& value) { m_Values[key] = value; }
    // The reply to a block the host wrote: for a status request frame the values of the keys it
    // asks for, in its order, split over two reply blocks; nothing for anything else or when
    // silent.
    std::string Answer(std::string_view block) const;

private:
    std::map<std::string, std::string> m_Values;
    Mode m_Mode = Mode::Answer;
};

// The reply blocks for a text, split in two blocks after its first field.
std::string ReplyBlocks(std::string_view text);

} // namespace statusprinter
