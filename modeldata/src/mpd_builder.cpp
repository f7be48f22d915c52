// Turns a model description into the flat node tables the evaluator walks. A node's children
// (a sequence's members, a switch's cases) occupy consecutive slots, so each inner node is
// given its block of slots first and its children are emitted into it afterwards.
#include "mpd_database.h"

#include <stdexcept>

namespace mpd {

namespace {

Desc Leaf(std::uint32_t kind, std::uint16_t id) {
    Desc d;
    d.kind = kind;
    d.tag = id;
    return d;
}

Desc Inner(std::uint32_t kind, std::uint32_t tag, std::vector<Desc> children) {
    Desc d;
    d.kind = kind;
    d.tag = tag;
    d.children = std::move(children);
    return d;
}

// Appends to the database it was given and refers to nodes by index, never by pointer, because a
// resize of the node vector can move its elements. An index stays valid for as long as the tables
// are only appended to.
class Flattener {
public:
    explicit Flattener(ModelDatabase& db) : m_Db(db) {}

    // Writes a tree whose root needs no neighbours. The root's slot is taken before its
    // descendants are written, so the returned index is lower than theirs.
    std::uint32_t Emit(const Desc& d) {
        const std::uint32_t at = Reserve(1);
        Fill(at, d);
        return at;
    }

private:
    std::uint32_t Reserve(std::size_t n) {
        const auto at = std::uint32_t(m_Db.nodes.size());
        m_Db.nodes.resize(m_Db.nodes.size() + n);
        return at;
    }

    // Reserves the whole run before filling it, which keeps siblings adjacent while their
    // descendants land behind the run. A three-case switch at node 10 gets cases at 11 to 13, and
    // the first case's target goes to 14. An empty list reserves nothing, and its index then means
    // nothing because the count is 0.
    std::uint32_t Block(const std::vector<Desc>& children) {
        const std::uint32_t first = Reserve(children.size());
        for (std::size_t i = 0; i < children.size(); ++i)
            Fill(first + std::uint32_t(i), children[i]);
        return first;
    }

    // The index shares its word with the kind, so a larger one would alter the kind bits; it
    // throws instead. Kind 11 with index 16 packs to 0x0B000010.
    void Set(std::uint32_t at, std::uint32_t kind, std::uint32_t index, std::uint32_t word1) {
        if (index > 0xFFFFFF)
            throw std::length_error("model table index beyond 24 bits");
        m_Db.nodes[at] = MpdNode{kind << 24 | index, word1};
    }

    // Both halves must fit 16 bits, because a larger count would run into the tag.
    static std::uint32_t TagCount(std::uint32_t tag, std::size_t count) {
        return tag << 16 | std::uint32_t(count);
    }

    // Appends a node's values to the pool for its kind, or its children to the node table, then
    // packs the slot at the given index. The pool's size before the append is the index of the
    // first value.
    void Fill(std::uint32_t at, const Desc& d) {
        switch (d.kind) {
        case LeafInt32: {
            const auto index = std::uint32_t(m_Db.int32Pool.size());
            m_Db.int32Pool.insert(m_Db.int32Pool.end(), d.numbers.begin(), d.numbers.end());
            Set(at, d.kind, index, TagCount(d.tag, d.numbers.size()));
            break;
        }
        case LeafInt16:
        case LeafUint16: {
            // Signed and unsigned values share one pool and keep the same bits, so 65535 is stored
            // as -1; the node kind preserves the difference.
            const auto index = std::uint32_t(m_Db.int16Pool.size());
            for (auto v : d.numbers)
                m_Db.int16Pool.push_back(std::int16_t(v));
            Set(at, d.kind, index, TagCount(d.tag, d.numbers.size()));
            break;
        }
        case LeafBytes:
        case LeafSignedBytes:
        case LeafUnsignedBytes:
        case LeafText: {
            // Text goes in without a terminating zero, and its count is the string's length.
            // Numbers keep their low eight bits, so -1 becomes 0xFF.
            const auto index = std::uint32_t(m_Db.bytePool.size());
            if (d.kind == LeafText)
                m_Db.bytePool.insert(m_Db.bytePool.end(), d.text.begin(), d.text.end());
            else
                for (auto v : d.numbers)
                    m_Db.bytePool.push_back(std::uint8_t(v));
            const std::size_t count = d.kind == LeafText ? d.text.size() : d.numbers.size();
            Set(at, d.kind, index, TagCount(d.tag, count));
            break;
        }
        case LeafBuilt:
            // There is no pooled value here: the count field carries the builder number that
            // RunBuilder switches on.
            Set(at, d.kind, 0, TagCount(d.tag, d.value));
            break;
        case Sequence:
        case TaggedSequence:
        case FilteredSequence:
        case SwitchSetting:
        case SwitchString:
        case SwitchPrinterData:
        case SwitchCountry:
            // Block runs while the arguments are evaluated, so Set indexes the node vector only
            // after it has finished growing.
            Set(at, d.kind, Block(d.children), TagCount(d.tag, d.children.size()));
            break;
        case SwitchMasked: {
            // The masked switch points at its mask node, which points at the cases.
            const std::uint32_t mask = Reserve(1);
            // The case count stays on the switch node, since the mask takes the whole second word
            // of its own node.
            Set(at, d.kind, mask, TagCount(d.tag, d.children.size()));
            Set(mask, Mask, Block(d.children), d.value);
            break;
        }
        case EqualCase:
            // The second word is the full 32-bit value to compare, so a case has no tag or count.
            // A case without a target makes at(0) throw.
            Set(at, d.kind, Emit(d.children.at(0)), d.value);
            break;
        case DefaultCase:
            Set(at, d.kind, Emit(d.children.at(0)), 0);
            break;
        case RangeCase: {
            // The bounds are pushed before the target is emitted, so they stay adjacent even if
            // the target adds integers of its own. The node stores the position of the low bound,
            // and the high one follows it.
            const auto bound = std::uint32_t(m_Db.int32Pool.size());
            m_Db.int32Pool.push_back(d.low);
            m_Db.int32Pool.push_back(d.high);
            Set(at, d.kind, Emit(d.children.at(0)), bound);
            break;
        }
        case StringCase: {
            // The text node has a bytes kind, but its index is an offset into stringPool, not
            // bytePool. The case's second word is the index of that text node.
            const auto offset = std::uint32_t(m_Db.stringPool.size());
            m_Db.stringPool.insert(m_Db.stringPool.end(), d.text.begin(), d.text.end());
            const std::uint32_t textNode = Reserve(1);
            Set(textNode, LeafBytes, offset, TagCount(0, d.text.size()));
            Set(at, d.kind, Emit(d.children.at(0)), textNode);
            break;
        }
        default:
            // A default-constructed Desc has kind 0 and ends here. So does a Mask, which is made
            // only while flattening a masked switch.
            throw std::invalid_argument("model description with an unknown node kind");
        }
    }

    ModelDatabase& m_Db;
};

} // namespace

Desc Int(std::uint16_t id, std::vector<std::int32_t> v) {
    auto d = Leaf(LeafInt32, id);
    d.numbers = std::move(v);
    return d;
}
Desc Short(std::uint16_t id, std::vector<std::int32_t> v) {
    auto d = Leaf(LeafInt16, id);
    d.numbers = std::move(v);
    return d;
}
Desc Bytes(std::uint16_t id, std::vector<std::int32_t> v) {
    auto d = Leaf(LeafBytes, id);
    d.numbers = std::move(v);
    return d;
}
Desc Text(std::uint16_t id, std::string t) {
    auto d = Leaf(LeafText, id);
    d.text = std::move(t);
    return d;
}
// The number travels in value and ends up in the 16-bit count field.
Desc Built(std::uint16_t id, std::uint32_t builder) {
    auto d = Leaf(LeafBuilt, id);
    d.value = builder;
    return d;
}
Desc Seq(std::vector<Desc> c) {
    return Inner(Sequence, 0, std::move(c));
}
Desc Tagged(std::uint16_t v, std::vector<Desc> c) {
    return Inner(TaggedSequence, v, std::move(c));
}
Desc Filtered(std::uint16_t s, std::vector<Desc> c) {
    return Inner(FilteredSequence, s, std::move(c));
}
Desc OnSetting(std::uint16_t s, std::vector<Desc> c) {
    return Inner(SwitchSetting, s, std::move(c));
}
// The mask waits in value until flattening gives it a separate node.
Desc OnMaskedSetting(std::uint16_t s, std::uint32_t mask, std::vector<Desc> c) {
    auto d = Inner(SwitchMasked, s, std::move(c));
    d.value = mask;
    return d;
}
Desc OnString(std::uint16_t i, std::vector<Desc> c) {
    return Inner(SwitchString, i, std::move(c));
}
Desc OnPrinterData(std::uint16_t subId, std::vector<Desc> c) {
    return Inner(SwitchPrinterData, subId, std::move(c));
}
Desc OnCountry(std::vector<Desc> c) {
    return Inner(SwitchCountry, 0x500F, std::move(c));
}
// The cast keeps the bit pattern of negative values: -1 is stored as 0xFFFFFFFF.
Desc Equal(std::int32_t v, Desc t) {
    auto d = Inner(EqualCase, 0, {std::move(t)});
    d.value = std::uint32_t(v);
    return d;
}
Desc Range(std::int32_t lo, std::int32_t hi, Desc t) {
    auto d = Inner(RangeCase, 0, {std::move(t)});
    d.low = lo;
    d.high = hi;
    return d;
}
Desc String(std::string s, Desc t) {
    auto d = Inner(StringCase, 0, {std::move(t)});
    d.text = std::move(s);
    return d;
}
Desc Default(Desc t) {
    return Inner(DefaultCase, 0, {std::move(t)});
}

// Keeps ids and roots parallel: roots[i] is the node index of the tree for ids[i]. Description
// order is preserved and duplicates are not merged.
ModelDatabase BuildDatabase(const ModelDescription& description) {
    ModelDatabase db;
    Flattener flat(db);
    for (const auto& [id, tree] : description.ids) {
        db.ids.push_back(id);
        db.roots.push_back(flat.Emit(tree));
    }
    for (const auto& [id, parts] : description.compounds) {
        CompoundId c{id, {}};
        // Parts are emitted as separate trees, so their roots need not be adjacent and each index
        // is recorded.
        for (const auto& part : parts)
            c.parts.push_back(flat.Emit(part));
        db.compounds.push_back(std::move(c));
    }
    db.printModes = description.printModes;
    db.tableA = description.tableA;
    db.tableB = description.tableB;
    db.tableC = description.tableC;
    db.tableD = description.tableD;
    db.shapes = description.shapes;
    db.enums = description.enums;
    db.leafEnum105A = description.leafEnum105A;
    return db;
}

// Built on the first call; C++ makes concurrent first calls wait for that one construction. If
// building throws, the next call tries again.
const ModelDatabase& TheDatabase() {
    static const ModelDatabase db = BuildDatabase(DescribeModel());
    return db;
}

// One mutable instance for the process, handed out by reference so that its hooks can be replaced.
// Access to it is not locked.
Environment& Env() {
    static Environment env;
    return env;
}

} // namespace mpd
