// Writer of model table files: sections by kind and id behind a header, an id block and one
// directory per kind, all little-endian. Used by the table-file generator and by tests that
// build their fixtures in code.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dmp::tw {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& b, std::size_t at, std::uint32_t v);
void Put32(Bytes& b, std::size_t at, std::uint32_t v);
void Append32(Bytes& b, std::uint32_t v);

struct Section {
    std::uint32_t kind, id;
    Bytes data;
};

struct TableImage {
    std::string id;
    std::vector<Section> sections;
    void Add(std::uint32_t kind, std::uint32_t id, Bytes data) {
        sections.push_back({kind, id, std::move(data)});
    }
    Bytes Build() const;
};

struct PlaneSpec {
    int flags = 0, levels = 0, bits = 0, table = 0, type = 0, widen = 0;
};

// One print-mode record (format 0, layout A).
struct ModeRecordSpec {
    std::uint32_t key = 0;
    std::int32_t A[17] = {};
    std::int32_t A18 = 0;
    PlaneSpec planes[8];
};

// A print-mode section: format word, records, stride in 32-bit words (0: just the record).
Bytes ModeSection(std::uint32_t formatWord, const std::vector<ModeRecordSpec>& records,
                  std::uint32_t stride = 0);
Bytes Format0Body(const ModeRecordSpec& r);

// A colour section: version 0 or 1 (nodes empty for the default 17), channel planes of g^3
// bytes from fn(x, y, z, out) at the node values.
using GridFn = std::function<void(int x, int y, int z, std::uint8_t* out)>;
Bytes ColourSection(int version, const std::vector<std::uint8_t>& nodes, int channels, const GridFn& fn);
bool NamedGrid(const std::string& name, int& channels, GridFn& fn);

// Raw halftone sections.
Bytes RawCurves(const std::vector<std::array<std::uint16_t, 256>>& curves);
Bytes RawDither(int width, int height, const std::vector<std::uint16_t>& values);
std::array<std::uint16_t, 256> IdentityCurve16();

// A halftone parameter block from its entries after the name, laid out header, entries, name,
// then each nested block or array in order.
struct BlockItem {
    enum Kind { Integer, Nested, Data } kind;
    std::int32_t value = 0;       // Integer
    std::uint32_t descriptor = 0; // Data
    Bytes bytes;                  // Nested block or the array's bytes
};
BlockItem BlockInt(std::int32_t v);
BlockItem BlockNested(Bytes block);
BlockItem BlockData(std::uint32_t descriptor, Bytes bytes);
Bytes ParamBlock(const std::string& name, const std::vector<BlockItem>& items);

// The plane table of the per-value weight method ("HTEDCOFTBL000"): 8-bit noise, weight sets
// with each input value's set index, and each input value's threshold.
struct WeightTableSpec {
    int noiseWidth = 1, noiseHeight = 1;
    std::vector<std::int8_t> noise = {0};
    std::vector<std::array<std::uint8_t, 4>> sets = {{8, 4, 3, 1}};
    std::array<std::uint8_t, 256> setOf{};
    std::array<std::int8_t, 256> threshold{};
};
Bytes WeightTableBlock(const WeightTableSpec& block);
// A plane table of the joint pair method: "HTEDSEPTBL001" (shared thresholds, with c) or
// "HTEDSEPTBL000" (none), each plane's noise, weights and level table ("HTTHANDE0000": boundary,
// value, boundary, ...), and the two-dimensional grid (boundaries of the first axis, then the
// second; a code pair per cell, the first axis running fastest).
struct JointTableSpec {
    bool sharedThresholds = true;
    int c = 0;
    std::array<std::uint8_t, 2> pair = {1, 5};
    WeightTableSpec weights;
    std::vector<std::int16_t> levels = {-128, 0, 128, 255, 383};
    std::array<std::int8_t, 512> shared{};
    std::array<std::uint8_t, 2> gridSizes = {2, 2};
    std::vector<std::int16_t> bounds = {0, 255, 0, 255};
    std::vector<std::uint8_t> codes = {0, 0, 1, 0, 0, 1, 1, 1};
    bool dummyGrid = false;
    int noiseBytes = 1;
};
Bytes JointTableBlock(const JointTableSpec& block);
// A tone-curve set of the joint method: curves of any length, each with its top value.
struct JointCurve {
    int plane;
    int top;
    std::vector<std::uint16_t> values;
};
Bytes JointCurveSet(const std::vector<JointCurve>& curves);
// The plane table of the dot-history method in its raw form (kind 2): 16-bit noise, then the
// threshold and error-is-zero tables for left-to-right and right-to-left rows.
struct HistoryTableSpec {
    int noiseWidth = 1, noiseHeight = 1;
    std::vector<std::int16_t> noise = {0};
    std::array<std::int16_t, 256> thresholdLtr{}, thresholdRtl{}, errIsZeroLtr{}, errIsZeroRtl{};
};
Bytes RawHistoryTable(const HistoryTableSpec& block);
std::vector<std::uint16_t> Bayer8(); // 8 x 8 thresholds in tone-curve units

} // namespace dmp::tw
