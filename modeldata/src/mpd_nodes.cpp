// Node evaluation: a query walks the decision nodes from its id's root, choosing branches by
// the job settings, the context's strings, a printer-data value or the user's country, until
// it meets a leaf of the id; the leaf's value is then copied in its kind. Every index into the
// node table and the pools is checked against the stored counts (-1 beyond them), and the walk
// is bounded in depth so that a cycle in the data answers -1 instead of exhausting the stack.
#include "mpd_database.h"

#include "qp/spool.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>

namespace mpd {

namespace {

// The count lives in q.depth. From a depth of 0, 64 nested EvaluateNode calls are allowed and the
// 65th answers MPD_BAD_DATA. Lookups made inside a printer-data switch draw on the same budget.
constexpr int MaxDepth = 64;

// The index is a node's tag, so it comes from the data and must be checked against the context's
// own count. On false, v keeps its old value.
bool SettingAt(const MpdQueryContext* c, std::uint32_t index, std::int32_t& v) {
    if (!c || !c->settings || index >= c->settingCount)
        return false;
    v = c->settings[index];
    return true;
}

// LC_ALL is preferred to LANG, and an empty LC_ALL counts as unset. A value such as "de_DE.UTF-8"
// is cut at the underscore, "DE" is found in the table and 49 comes back. A locale with no
// territory, or one outside the table, gives 1.
int DefaultCountry() {
    // The territory of the user's locale, as a dialling-style code like Windows' LOCALE_ICOUNTRY.
    const char* lang = std::getenv("LC_ALL");
    if (!lang || !*lang)
        lang = std::getenv("LANG");
    if (!lang)
        return 1;
    const char* us = std::strchr(lang, '_');
    // The length includes the underscore, so 3 guarantees that us[1] and us[2] are both letters of
    // the code and not the terminator.
    if (!us || std::strlen(us) < 3)
        return 1;
    struct Territory {
        const char* code;
        int country;
    };
    static constexpr Territory table[] = {{"US", 1},  {"CA", 2},  {"GB", 44}, {"DE", 49}, {"FR", 33},
                                          {"IT", 39}, {"ES", 34}, {"JP", 81}, {"NL", 31}, {"AT", 43}};
    for (const auto& t : table)
        if (us[1] == t.code[0] && us[2] == t.code[1])
            return t.country;
    return 1;
}

// Cases are tried in order and the first match decides: its target's result is returned even when
// that is MPD_NO_BRANCH, and later cases are not tried. A non-null text puts the call in string
// mode, where v is ignored and equal and range cases cannot match; with a null text, string cases
// cannot match.
std::int32_t MatchCases(Query& q, std::uint16_t id, std::uint32_t first, std::uint32_t count, std::int32_t v,
                        const std::string* text, MpdNode& leaf) {
    const auto& db = q.db;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t at = first + i;
        if (at >= db.nodes.size())
            return MPD_BAD_DATA;
        const MpdNode& c = db.nodes[at];
        bool match = false;
        switch (NodeKind(c)) {
        case EqualCase:
            // The stored word is read as signed, so 0xFFFFFFFF matches a setting of -1.
            match = !text && std::int32_t(c.word1) == v;
            break;
        case RangeCase: {
            const std::uint32_t b = c.word1;
            // The bounds are a pair at b and b + 1, both inclusive. The sum is made in 64 bits
            // because a b of 0xFFFFFFFF would wrap to 0 in 32 bits and pass the check.
            if (std::uint64_t(b) + 1 >= db.int32Pool.size())
                return MPD_BAD_DATA;
            match = !text && db.int32Pool[b] <= v && v <= db.int32Pool[b + 1];
            break;
        }
        // A string case is indirect: word1 leads to a second node, whose index and count give the
        // span in the string pool. The match needs equal length and equal bytes, so it is
        // case-sensitive.
        case StringCase: {
            if (c.word1 >= db.nodes.size())
                return MPD_BAD_DATA;
            const MpdNode& s = db.nodes[c.word1];
            const std::uint32_t off = NodeIndex(s), n = NodeCount(s);
            if (std::uint64_t(off) + n > db.stringPool.size())
                return MPD_BAD_DATA;
            match = text && text->size() == n &&
                    std::equal(text->begin(), text->end(), db.stringPool.begin() + off);
            break;
        }
        // This matches in both modes, so cases placed after a default case are not reached.
        case DefaultCase:
            match = true;
            break;
        default:
            return MPD_BAD_DATA;
        }
        if (match) {
            const std::uint32_t target = NodeIndex(c);
            if (target >= db.nodes.size())
                return MPD_BAD_DATA;
            return EvaluateNode(q, id, db.nodes[target], leaf);
        }
    }
    return MPD_NO_BRANCH;
}

// The switch takes two lookups. The first finds the name of the printer value, in a temporary
// context whose setting 0 holds this node's tag; the second picks a case by the number read from
// the printer. Cases are evaluated with the caller's q and not the temporary context, so the leaf
// still depends on the job's own settings.
std::int32_t EvaluatePrinterDataSwitch(Query& q, std::uint16_t id, const MpdNode& node, MpdNode& leaf) {
    const auto& db = q.db;
    if (!q.context || !q.context->printer)
        return MPD_NO_CONTEXT;
    TempContext temp = NewQueryContext(db, 0, q.context);
    if (!temp.settings.empty())
        temp.settings[0] = std::int32_t(NodeTag(node));
    // The inner query starts one level below the outer one, so a name lookup that runs into
    // another printer-data switch keeps counting towards MaxDepth and ends. It has its own
    // counter, which leaves q.depth as it was.
    Query inner{db, &temp.context, q.depth + 1};
    MpdNode name{};
    std::int32_t r = LookupId(inner, MPD_ROOT_PRINTER_VALUE_NAME, name);
    // Negative results pass unchanged. A positive one becomes MPD_BAD_DATA, since here it concerns
    // the value's name and not the id the caller asked for.
    if (r != MPD_OK)
        return r < 0 ? r : MPD_BAD_DATA;
    if (NodeKind(name) != LeafText)
        return MPD_BAD_DATA;
    std::uint32_t value = 0;
    r = ReadPrinterDataDword(q, q.context->printer, name, value);
    if (r < 0)
        return r;
    const std::uint32_t first = NodeIndex(node), count = NodeCount(node);
    if (r != 0) {
        // Unreadable: the last case when it is a default case, else nothing applies.
        if (count == 0 || std::uint64_t(first) + count - 1 >= db.nodes.size())
            return MPD_NO_BRANCH;
        const MpdNode& last = db.nodes[first + count - 1];
        if (NodeKind(last) != DefaultCase)
            return MPD_NO_BRANCH;
        if (NodeIndex(last) >= db.nodes.size())
            return MPD_BAD_DATA;
        return EvaluateNode(q, id, db.nodes[NodeIndex(last)], leaf);
    }
    // The DWORD is compared as signed, so a stored 0xFFFFFFFF meets an equal case of -1.
    return MatchCases(q, id, first, count, std::int32_t(value), nullptr, leaf);
}

} // namespace

// The ids and roots lists run in parallel: the position of id in the first gives its root in the
// second. If an id is listed twice, the first entry wins.
std::int32_t LookupId(Query& q, std::uint16_t id, MpdNode& leaf) {
    const auto& db = q.db;
    const auto it = std::find(db.ids.begin(), db.ids.end(), id);
    if (it == db.ids.end())
        return MPD_NOT_FOUND;
    const std::size_t k = std::size_t(it - db.ids.begin());
    // The roots list may be shorter than the ids, and a root may lie beyond the nodes, so both
    // steps are checked before the node is touched.
    if (k >= db.roots.size() || db.roots[k] >= db.nodes.size())
        return MPD_BAD_DATA;
    return EvaluateNode(q, id, db.nodes[db.roots[k]], leaf);
}

// The result steers the walk: MPD_NO_BRANCH means that this subtree has nothing for the id and a
// sequence may try its next child, while other results end the search. The leaf is written only
// together with MPD_OK.
std::int32_t EvaluateNode(Query& q, std::uint16_t id, const MpdNode& node, MpdNode& leaf) {
    const auto& db = q.db;
    if (++q.depth > MaxDepth) {
        // The guard below does not exist yet on this path, so the increment has to be undone by
        // hand. Once it exists, each return restores the depth, and siblings in a sequence do not
        // add up.
        --q.depth;
        return MPD_BAD_DATA;
    }
    struct DepthGuard {
        int& d;
        ~DepthGuard() { --d; }
    } guard{q.depth};

    const std::uint32_t kind = NodeKind(node);
    if (kind < 1 || kind > 19)
        return MPD_BAD_DATA;
    switch (kind) {
    case LeafBytes:
    case LeafInt32:
    case LeafSignedBytes:
    case LeafInt16:
    case LeafUnsignedBytes:
    case LeafUint16:
    case LeafText:
    case LeafBuilt:
        // A leaf of another id is no error, so several ids can share one tree and each finds its
        // own leaf in it.
        if (NodeTag(node) != id)
            return MPD_NO_BRANCH;
        leaf = node;
        return MPD_OK;
    // An equal or default case reached as a node is walked like a sequence over its index and
    // count. MatchCases does not come this way for a matching case; it goes straight to the
    // target.
    case Sequence:
    case TaggedSequence:
    case EqualCase:
    case DefaultCase:
    case FilteredSequence: {
        std::int32_t selector = 0;
        if (kind == FilteredSequence && !SettingAt(q.context, NodeTag(node), selector))
            return MPD_NO_SETTING;
        const std::uint32_t first = NodeIndex(node);
        const std::uint32_t count = NodeCount(node);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (std::uint64_t(first) + i >= db.nodes.size())
                return MPD_BAD_DATA;
            const MpdNode& child = db.nodes[first + i];
            // Only tagged sequences are filtered. With a selector of 2, a child tagged 1 is
            // skipped and one tagged 2 is entered, while children of other kinds are evaluated
            // whatever the selector.
            if (kind == FilteredSequence && NodeKind(child) == TaggedSequence &&
                std::int32_t(NodeTag(child)) != selector)
                continue;
            const std::int32_t r = EvaluateNode(q, id, child, leaf);
            if (r != MPD_NO_BRANCH)
                return r;
        }
        return MPD_NO_BRANCH;
    }
    case SwitchSetting: {
        if (!q.context)
            return MPD_BAD_DATA;
        std::int32_t v = 0;
        if (!SettingAt(q.context, NodeTag(node), v))
            return MPD_NO_SETTING;
        return MatchCases(q, id, NodeIndex(node), NodeCount(node), v, nullptr, leaf);
    }
    // The node's index leads to a mask node instead of the cases. That node supplies the bits and
    // the index of the first case, while the number of cases still comes from the switch. A
    // setting of 0x16 under a mask of 0x0F is matched as 6.
    case SwitchMasked: {
        if (!q.context)
            return MPD_BAD_DATA;
        const std::uint32_t m = NodeIndex(node);
        if (m >= db.nodes.size() || NodeKind(db.nodes[m]) != Mask)
            return MPD_BAD_DATA;
        std::int32_t v = 0;
        if (!SettingAt(q.context, NodeTag(node), v))
            return MPD_NO_SETTING;
        v &= std::int32_t(db.nodes[m].word1);
        return MatchCases(q, id, NodeIndex(db.nodes[m]), NodeCount(node), v, nullptr, leaf);
    }
    case SwitchCountry: {
        if (NodeTag(node) != 0x500F)
            return MPD_BAD_DATA;
        // A country function set in Env() takes precedence over the locale.
        const int country = Env().country ? Env().country() : DefaultCountry();
        if (country < 0)
            return MPD_BAD_DATA;
        return MatchCases(q, id, NodeIndex(node), NodeCount(node), country, nullptr, leaf);
    }
    case SwitchPrinterData:
        return EvaluatePrinterDataSwitch(q, id, node, leaf);
    case SwitchString: {
        const MpdQueryContext* c = q.context;
        if (!c || !c->strings || NodeTag(node) >= c->stringCount)
            return MPD_NO_STRING;
        const char* s = c->strings[NodeTag(node)];
        // A null entry is compared as an empty string, because a std::string must not be built
        // from a null pointer.
        const std::string text = s ? s : "";
        return MatchCases(q, id, NodeIndex(node), NodeCount(node), 0, &text, leaf);
    }
    default: // a string case reached as a node, a bare mask or range case
        return MPD_BAD_DATA;
    }
}

// Callers can ask for the size first: a null or too small buffer gives MPD_MORE_DATA with the
// needed bytes in sizeOut, and nothing is written. A null buffer gets that answer even when the
// need is 0. Numbers grow to four bytes and text to two bytes a character, so three 16-bit values
// need 12 bytes.
std::int32_t CopyLeafValue(Query& q, std::uint32_t size, void* buffer, std::uint32_t* sizeOut,
                           const MpdNode& leaf) {
    const auto& db = q.db;
    const std::uint32_t kind = NodeKind(leaf), off = NodeIndex(leaf), n = NodeCount(leaf);
    // For a built leaf the count field is the argument that picks what RunBuilder does, not a
    // length, so it must not reach the size calculation below.
    if (kind == LeafBuilt)
        return RunBuilder(q, n, size, buffer, sizeOut);
    std::uint32_t need = 0;
    switch (kind) {
    case LeafBytes:
        need = n;
        break;
    case LeafInt32:
    case LeafSignedBytes:
    case LeafInt16:
    case LeafUnsignedBytes:
    case LeafUint16:
        need = 4 * n;
        break;
    case LeafText:
        need = 2 * n;
        break;
    default:
        return MPD_BAD_DATA;
    }
    const bool bytePool =
        kind == LeafBytes || kind == LeafSignedBytes || kind == LeafUnsignedBytes || kind == LeafText;
    const std::size_t poolSize = bytePool            ? db.bytePool.size()
                                 : kind == LeafInt32 ? db.int32Pool.size()
                                                     : db.int16Pool.size();
    if (std::uint64_t(off) + n > poolSize)
        return MPD_BAD_DATA;
    if (!buffer || size < need) {
        if (sizeOut)
            *sizeOut = need;
        return MPD_MORE_DATA;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    // Writing byte by byte fixes the output as little-endian on any host and puts no alignment
    // demand on the buffer: 0x0102 becomes 02 01 00 00.
    auto put32 = [&](std::uint32_t i, std::uint32_t v) {
        for (int b = 0; b < 4; ++b)
            out[4 * i + b] = std::uint8_t(v >> (8 * b));
    };
    for (std::uint32_t i = 0; i < n; ++i) {
        switch (kind) {
        case LeafBytes:
            out[i] = db.bytePool[off + i];
            break;
        case LeafInt32:
            put32(i, std::uint32_t(db.int32Pool[off + i]));
            break;
        case LeafSignedBytes:
            // The cast to int8 makes the widening carry the sign: byte 0xFE is -2 and goes out as
            // FE FF FF FF.
            put32(i, std::uint32_t(std::int32_t(std::int8_t(db.bytePool[off + i]))));
            break;
        case LeafUnsignedBytes:
            put32(i, db.bytePool[off + i]);
            break;
        case LeafInt16:
            put32(i, std::uint32_t(std::int32_t(db.int16Pool[off + i])));
            break;
        case LeafUint16:
            // The cast to uint16 must come before the widening, or a pool value of -1 would go out
            // as 0xFFFFFFFF instead of 65535.
            put32(i, std::uint16_t(db.int16Pool[off + i]));
            break;
        // Each pool byte becomes one 16-bit unit with a zero high byte. No terminator is added,
        // and sizeOut counts none.
        case LeafText:
            out[2 * i] = db.bytePool[off + i];
            out[2 * i + 1] = 0;
            break;
        }
    }
    if (sizeOut)
        *sizeOut = need;
    return MPD_OK;
}

// The shape, clamped to 0 to 5, fixes how many settings and strings the context has. Values are
// copied from source as far as both sides reach, and the rest stay 0 or null. Strings are copied
// as pointers, so their text must outlive the new context.
TempContext NewQueryContext(const ModelDatabase& db, int shape, const MpdQueryContext* source) {
    TempContext t;
    const auto counts = db.shapes[std::size_t(std::clamp(shape, 0, 5))];
    t.settings.assign(counts[0], 0);
    t.strings.assign(counts[1], nullptr);
    if (source) {
        t.context.printer = source->printer;
        t.context.passOn = source->passOn;
        if (source->settings)
            for (std::uint32_t i = 0; i < counts[0] && i < source->settingCount; ++i)
                t.settings[i] = source->settings[i];
        if (source->strings)
            for (std::uint32_t i = 0; i < counts[1] && i < source->stringCount; ++i)
                t.strings[i] = source->strings[i];
    }
    // The context points into t's own arrays, so it is usable only while the TempContext lives and
    // its arrays are not resized.
    t.context.settingCount = counts[0];
    t.context.settings = t.settings.data();
    t.context.stringCount = counts[1];
    t.context.strings = t.strings.data();
    return t;
}

// MPD_BAD_DATA means that the name leaf itself is unusable; MPD_NO_BRANCH means that there is no
// printer or the value cannot be read, which lets the switch fall back on its default case. The
// out argument is set only on MPD_OK.
std::int32_t ReadPrinterDataDword(Query& q, void* printer, const MpdNode& textLeaf, std::uint32_t& out) {
    const auto& db = q.db;
    if (NodeKind(textLeaf) != LeafText ||
        std::uint64_t(NodeIndex(textLeaf)) + NodeCount(textLeaf) > db.bytePool.size())
        return MPD_BAD_DATA;
    if (!printer)
        return MPD_NO_BRANCH;
    std::u16string name;
    for (std::uint32_t i = 0; i < NodeCount(textLeaf); ++i)
        name.push_back(char16_t(db.bytePool[NodeIndex(textLeaf) + i]));
    // The bytes start at zero, so a value shorter than four bytes still gives a defined number: 05
    // 00 reads as 5.
    std::uint8_t data[4] = {};
    qp::DWORD type = 0, needed = 0;
    if (qp::GetPrinterDataW(printer, name.c_str(), &type, data, 4, &needed) != 0)
        return MPD_NO_BRANCH;
    out = std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 | std::uint32_t(data[2]) << 16 |
          std::uint32_t(data[3]) << 24;
    return MPD_OK;
}

// Ids from 0x1001 to 0x1FFF are first offered to AnswerDriverRule, whose result is final when it
// returns true. When it returns false, the id is looked up in the tables like those outside the
// range.
std::int32_t AnswerId(Query& q, std::uint16_t id, std::uint32_t size, void* buffer, std::uint32_t* sizeOut) {
    std::int32_t result = 0;
    if (id >= 0x1001 && id <= 0x1FFF && AnswerDriverRule(q, id, size, buffer, sizeOut, result))
        return result;
    MpdNode leaf{};
    const std::int32_t r = LookupId(q, id, leaf);
    if (r != MPD_OK)
        return r;
    return CopyLeafValue(q, size, buffer, sizeOut, leaf);
}

} // namespace mpd
