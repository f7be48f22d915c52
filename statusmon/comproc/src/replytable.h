// The reply values of one printer: one entry per key of the status request frame, in the
// frame's order, each holding the last value the printer gave for it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace linkora {

class ReplyKeyTable {
public:
    // From the key list after "SSR=" in a frame text; none without one.
    static std::optional<ReplyKeyTable> Build(std::string_view frameText);

    // The frame asks for as many keys as the table has, each of them in the table.
    bool KeyListMatches(std::string_view frameText) const;
    // Takes the value of every field whose key is in the table; other entries keep theirs.
    void Parse(std::string_view reply);
    // "KEY:value;" for every entry with a value, in table order, whole fields only, at most
    // `limit` characters.
    std::string Text(std::size_t limit) const;
    void Clear();
    // 1 when the reply names every key, 0 when it lacks DOC, DWS, DBS or DSC, else 2.
    int CheckKeys(std::string_view reply) const;
    std::size_t size() const { return m_Entries.size(); }

private:
    struct Entry {
        std::string key;
        std::string value;
    };
    std::vector<Entry> m_Entries;
};

// "CHD:" begins somewhere in the reply.
bool ReplyHasChd(std::string_view reply);

} // namespace linkora
