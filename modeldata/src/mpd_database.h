// The static model database of one printer model: decision nodes shared by every id, the id
// and root tables, the value pools, and the tables of the driver ids with their own rules
// (print-mode index and its component tables, compound ids). Built once per process from the
// model's description (models/*.cpp) and read-only afterwards.
#pragma once

#include "modelbase_api.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mpd {

// word0 = kind << 24 | index; word1 = tag << 16 | count (or a 32-bit value for cases/masks).
struct MpdNode {
    std::uint32_t word0;
    std::uint32_t word1;
};
static_assert(sizeof(MpdNode) == 8);

inline constexpr std::uint32_t NodeKind(const MpdNode& n) {
    return n.word0 >> 24;
}
inline constexpr std::uint32_t NodeIndex(const MpdNode& n) {
    return n.word0 & 0xFFFFFF;
}
inline constexpr std::uint32_t NodeTag(const MpdNode& n) {
    return n.word1 >> 16;
}
inline constexpr std::uint32_t NodeCount(const MpdNode& n) {
    return n.word1 & 0xFFFF;
}

enum NodeKindCode : std::uint32_t {
    LeafBytes = 1,
    LeafInt32 = 2,
    LeafSignedBytes = 3,
    LeafInt16 = 4,
    LeafUnsignedBytes = 5,
    LeafUint16 = 6,
    LeafText = 7,
    Sequence = 8,
    FilteredSequence = 9,
    TaggedSequence = 10,
    SwitchSetting = 11,
    SwitchString = 12,
    SwitchPrinterData = 13,
    SwitchCountry = 14,
    EqualCase = 15, // also a sequence when reached as a node
    StringCase = 16,
    DefaultCase = 17, // also a sequence when reached as a node
    LeafBuilt = 18,
    SwitchMasked = 19,
    Mask = 20,
    RangeCase = 21,
};

// One record of the print-mode index: settings 4, 9, 5, 8, 6, 81, then the records of the
// component tables A (48 bytes), B (40), C (36), D (48).
struct PrintModeIndex {
    std::int16_t match[6];
    std::int16_t a, b, c, d;
};

// Values of one enumeration type code, each with its associated value.
struct EnumType {
    std::uint16_t type;
    std::vector<std::pair<std::uint16_t, std::int32_t>> values;
};

struct CompoundId {
    std::uint16_t id;
    std::vector<std::uint32_t> parts; // node indexes, each evaluated as internal id 0x5008
};

struct ModelDatabase {
    std::vector<MpdNode> nodes;
    std::vector<std::uint16_t> ids;
    std::vector<std::uint32_t> roots;
    std::vector<std::int32_t> int32Pool;
    std::vector<std::int16_t> int16Pool;
    std::vector<std::uint8_t> bytePool;
    std::vector<std::uint8_t> stringPool;
    std::vector<PrintModeIndex> printModes;
    std::vector<std::array<std::uint8_t, 48>> tableA;
    std::vector<std::array<std::uint8_t, 40>> tableB;
    std::vector<std::array<std::uint8_t, 36>> tableC;
    std::vector<std::array<std::uint8_t, 48>> tableD;
    std::vector<CompoundId> compounds;
    std::vector<EnumType> enums;
    bool leafEnum105A = false; // 0x105A is an enumeration (first build) or a plain id
    // Settings and strings of the temporary-context shapes 0..5.
    std::array<std::array<std::uint32_t, 2>, 6> shapes{};
};

// ---- Description of a model (the readable form the tables are built from) -----------------
struct Desc {
    std::uint32_t kind = 0;
    std::uint32_t tag = 0;          // id of a leaf, setting/string index/sub-id of a switch
    std::uint32_t value = 0;        // equal-case value, mask, builder number
    std::int32_t low = 0, high = 0; // range case
    std::string text;               // text leaf, bytes leaf, string case
    std::vector<std::int32_t> numbers;
    std::vector<Desc> children; // sequence children, switch cases, case target (one child)
};

// Leaves.
Desc Int(std::uint16_t id, std::vector<std::int32_t> values);
Desc Short(std::uint16_t id, std::vector<std::int32_t> values);
Desc Bytes(std::uint16_t id, std::vector<std::int32_t> values);
Desc Text(std::uint16_t id, std::string text);
Desc Built(std::uint16_t id, std::uint32_t builder);
// Inner nodes.
Desc Seq(std::vector<Desc> children);
Desc Tagged(std::uint16_t settingValue, std::vector<Desc> children);
Desc Filtered(std::uint16_t setting, std::vector<Desc> children);
Desc OnSetting(std::uint16_t setting, std::vector<Desc> cases);
Desc OnMaskedSetting(std::uint16_t setting, std::uint32_t mask, std::vector<Desc> cases);
Desc OnString(std::uint16_t index, std::vector<Desc> cases);
Desc OnPrinterData(std::uint16_t subId, std::vector<Desc> cases);
Desc OnCountry(std::vector<Desc> cases);
// Cases.
Desc Equal(std::int32_t value, Desc target);
Desc Range(std::int32_t low, std::int32_t high, Desc target);
Desc String(std::string text, Desc target);
Desc Default(Desc target);

struct ModelDescription {
    std::vector<std::pair<std::uint16_t, Desc>> ids; // each id with its decision tree
    std::vector<PrintModeIndex> printModes;
    std::vector<std::array<std::uint8_t, 48>> tableA;
    std::vector<std::array<std::uint8_t, 40>> tableB;
    std::vector<std::array<std::uint8_t, 36>> tableC;
    std::vector<std::array<std::uint8_t, 48>> tableD;
    std::vector<std::pair<std::uint16_t, std::vector<Desc>>> compounds;
    std::vector<EnumType> enums;
    bool leafEnum105A = false;
    std::array<std::array<std::uint32_t, 2>, 6> shapes{};
};

// Flattens a description into node tables (children of a node are contiguous).
ModelDatabase BuildDatabase(const ModelDescription& description);

// The model compiled into this library (models/<model>.cpp).
ModelDescription DescribeModel();
const ModelDatabase& TheDatabase();

// Overridable environment of the evaluation (tests inject the clock and the country).
struct Environment {
    int (*country)() = nullptr;              // LOCALE_ICOUNTRY as an integer, <0 = failure
    void (*localTime)(int out[6]) = nullptr; // year, month, day, hour, minute, second
};
Environment& Env();

// ---- Evaluation ---------------------------------------------------------------------------
struct Query {
    const ModelDatabase& db;
    const MpdQueryContext* context; // the query's own copy (printer handle resolved)
    int depth = 0;
};

std::int32_t LookupId(Query& q, std::uint16_t id, MpdNode& leaf);
std::int32_t EvaluateNode(Query& q, std::uint16_t id, const MpdNode& node, MpdNode& leaf);
std::int32_t CopyLeafValue(Query& q, std::uint32_t size, void* buffer, std::uint32_t* sizeOut,
                           const MpdNode& leaf);
// Answers an id (own rules first for the driver range); result codes of the query.
std::int32_t AnswerId(Query& q, std::uint16_t id, std::uint32_t size, void* buffer, std::uint32_t* sizeOut);
// Driver ids with their own rules: returns true when the id is one of them.
bool AnswerDriverRule(Query& q, std::uint16_t id, std::uint32_t size, void* buffer, std::uint32_t* sizeOut,
                      std::int32_t& result);
// Builders of kind-18 leaves.
std::int32_t RunBuilder(Query& q, std::uint32_t builder, std::uint32_t size, void* buffer,
                        std::uint32_t* sizeOut);

// A temporary context of one of the six shapes, with its own settings and strings.
struct TempContext {
    MpdQueryContext context{};
    std::vector<std::int32_t> settings;
    std::vector<const char*> strings;
};
TempContext NewQueryContext(const ModelDatabase& db, int shape, const MpdQueryContext* source);

// Reads a 4-byte printer-data value named by a text leaf; 0, 1 (cannot be read) or -1.
std::int32_t ReadPrinterDataDword(Query& q, void* printer, const MpdNode& textLeaf, std::uint32_t& out);

} // namespace mpd
