/*
 * Turns a printer's "KEY:value;" reply into a table of values and back into text. Build fixes the
 * keys and their order from the request frame, Parse then fills in values reply by reply, and Text
 * writes out what has gathered. Values last until a new one arrives or Clear empties them. There
 * is no lock here, so callers that share a table must guard it.
 */
#include "replytable.h"

#include "statusmon/protocol.h"

#include <algorithm>

namespace linkora {

namespace {

constexpr std::string_view kNeededKeys[] = {"DOC", "DWS", "DBS", "DSC"};
constexpr std::size_t kMaxSkippedField = 256;

} // namespace

std::optional<ReplyKeyTable> ReplyKeyTable::Build(std::string_view frameText) {
    const auto keys = statusmon::FrameKeys(frameText);
    if (!keys)
        return std::nullopt;
    ReplyKeyTable table;
    for (const std::string& key : *keys)
        table.m_Entries.push_back({key, {}});
    return table;
}

// Only the number and presence of keys count, so a frame with the same keys in another order still
// matches.
bool ReplyKeyTable::KeyListMatches(std::string_view frameText) const {
    const auto keys = statusmon::FrameKeys(frameText);
    if (!keys || keys->size() != m_Entries.size())
        return false;
    return std::all_of(keys->begin(), keys->end(), [this](const std::string& key) {
        return std::any_of(m_Entries.begin(), m_Entries.end(),
                           [&key](const Entry& e) { return e.key == key; });
    });
}

void ReplyKeyTable::Parse(std::string_view reply) {
    while (!reply.empty()) {
        const auto entry = std::find_if(m_Entries.begin(), m_Entries.end(),
                                        [reply](const Entry& e) { return reply.starts_with(e.key); });
        if (entry != m_Entries.end()) {
            // Drops the key and its colon: "DOC:4;DSC:x;" becomes "4;DSC:x;", the value is "4",
            // and the next round starts at "DSC". The minimum covers a reply that ends right after
            // the key.
            reply.remove_prefix(std::min(reply.size(), entry->key.size() + 1));
            const std::size_t end = reply.find(';');
            entry->value = std::string(reply.substr(0, std::min(end, statusmon::kMaxValue)));
            reply.remove_prefix(end == std::string_view::npos ? reply.size() : end + 1);
            continue;
        }
        const std::size_t end = reply.find(';');
        // An unknown field with no end, or longer than 256 characters, ends the parse; values
        // taken before it stay.
        if (end == std::string_view::npos || end > kMaxSkippedField)
            break;
        reply.remove_prefix(end + 1);
    }
}

std::string ReplyKeyTable::Text(std::size_t limit) const {
    std::string text;
    for (const Entry& e : m_Entries) {
        if (e.value.empty())
            continue;
        std::string field = e.key + ":" + e.value + ";";
        // The first field that does not fit ends the text, even if a shorter one after it would
        // fit.
        if (text.size() + field.size() > limit)
            break;
        text += field;
    }
    return text;
}

void ReplyKeyTable::Clear() {
    for (Entry& e : m_Entries)
        e.value.clear();
}

int ReplyKeyTable::CheckKeys(std::string_view reply) const {
    std::vector<bool> marked(m_Entries.size(), false);
    while (!reply.empty()) {
        for (std::size_t i = 0; i < m_Entries.size(); ++i)
            if (reply.starts_with(m_Entries[i].key))
                marked[i] = true;
        const std::size_t end = reply.find(';');
        reply.remove_prefix(end == std::string_view::npos ? reply.size() : end + 1);
    }
    int result = 1;
    for (std::size_t i = 0; i < m_Entries.size(); ++i) {
        if (marked[i])
            continue;
        // Only keys of this table are examined, so a needed key that the frame did not ask for
        // cannot give 0.
        if (std::find(std::begin(kNeededKeys), std::end(kNeededKeys), m_Entries[i].key) !=
            std::end(kNeededKeys))
            return 0;
        result = 2;
    }
    return result;
}

bool ReplyHasChd(std::string_view reply) {
    return reply.find("CHD:") != std::string_view::npos;
}

} // namespace linkora
