// Table-file writer: lays out the header, the id block, the three directories and the
// sections, and builds the section bodies the reader understands.
#include "tablewriter.h"

#include <algorithm>
#include <map>

namespace dmp::tw {

// Turns table descriptions into the little-endian bytes of a table file. The section builders
// return finished bodies, which a TableImage holds with a kind and an id until Build places them
// behind the header and writes the directories. Some bodies are plain arrays with at most a short
// header; others are named blocks that ParamBlock assembles from integers, nested blocks and data.
// Put16 and Put32 overwrite bytes that must already exist, so the buffer is sized first, while
// Append32 grows it.
void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}
void Append32(Bytes& b, std::uint32_t v) {
    b.resize(b.size() + 4);
    Put32(b, b.size() - 4, v);
}

// Offsets count from the start of the file and nothing is padded. With the id "ID", the id block
// covers bytes 24 to 33, so a first section of 4 bytes has its length word at 34, its data at 38,
// and the first directory follows at 42.
Bytes TableImage::Build() const {
    Bytes out(24, 0);
    Put32(out, 0, 0x31425448); // "HTB1", not read by the reader
    Put32(out, 4, 24);
    Append32(out, 0);
    Append32(out, std::uint32_t(id.size()));
    out.insert(out.end(), id.begin(), id.end());
    // Sections first, then the directories that point at them.
    std::vector<std::uint32_t> offsets;
    for (const auto& s : sections) {
        // Taken before the length word is appended, so a directory entry points to the length and
        // not to the data.
        offsets.push_back(std::uint32_t(out.size()));
        Append32(out, std::uint32_t(s.data.size()));
        out.insert(out.end(), s.data.begin(), s.data.end());
    }
    // The kind is also the header position that holds its directory's offset. A kind without
    // sections still gets a directory, with count 0.
    for (std::uint32_t kind : {8u, 16u, 20u}) {
        Put32(out, kind, std::uint32_t(out.size()));
        const auto count =
            std::count_if(sections.begin(), sections.end(), [&](const Section& s) { return s.kind == kind; });
        Append32(out, std::uint32_t(count));
        // Entries keep the order in which the sections were added, which settles duplicate ids
        // because the reader takes the first match.
        for (std::size_t i = 0; i < sections.size(); ++i)
            if (sections[i].kind == kind) {
                Append32(out, kind);
                Append32(out, sections[i].id);
                Append32(out, offsets[i]);
            }
    }
    return out;
}

// The format's order is not the index order: A[10] and A[11] come before A[0]. Bytes 100 to 147
// and 156 to 159 stay zero.
Bytes Format0Body(const ModeRecordSpec& r) {
    Bytes b(160, 0);
    Put32(b, 0, std::uint32_t(r.A[10]));
    Put32(b, 4, std::uint32_t(r.A[11]));
    for (int i = 0; i < 10; ++i)
        Put32(b, 8 + 4 * std::size_t(i), std::uint32_t(r.A[i]));
    Put32(b, 48, std::uint32_t(r.A[12]));
    Put32(b, 52, std::uint32_t(r.A[13]));
    Put32(b, 56, std::uint32_t(r.A[14]));
    Put32(b, 60, std::uint32_t(r.A18));
    std::uint32_t p5 = 0;
    for (int i = 0; i < 8; ++i) {
        const PlaneSpec& p = r.planes[i];
        // Five fields fill the 32 bits; the masks keep an oversized value out of its neighbours
        // but drop its high bits. Flags 1, levels 2, bits 1, table 2100 and type 0 give
        // 0x0041A111.
        Put32(b, 64 + 4 * std::size_t(i),
              std::uint32_t(p.flags & 7) | std::uint32_t(p.levels & 0x1F) << 3 |
                  std::uint32_t(p.bits & 7) << 8 | std::uint32_t(p.table & 0xFFF) << 11 |
                  std::uint32_t(p.type & 0x1FF) << 23);
        // Plane 0 takes the top nibble and plane 7 the lowest, so widen 3 on plane 3 adds
        // 0x00030000.
        p5 |= std::uint32_t(p.widen & 15) << (28 - 4 * i);
    }
    Put32(b, 96, p5);
    Put32(b, 148, std::uint32_t(r.A[15]));
    Put32(b, 152, std::uint32_t(r.A[16]));
    return b;
}

Bytes ModeSection(std::uint32_t formatWord, const std::vector<ModeRecordSpec>& records,
                  std::uint32_t stride) {
    // The stride counts 32-bit words and includes the key; 0 selects 41 words, which is 164 bytes.
    const std::uint32_t words = stride ? stride : 1 + 160 / 4;
    Bytes b;
    Append32(b, formatWord);
    Append32(b, std::uint32_t(records.size()));
    Append32(b, words);
    for (const auto& r : records) {
        Bytes rec(std::size_t(words) * 4, 0);
        Put32(rec, 0, r.key);
        const Bytes body = Format0Body(r);
        // A short stride cuts the end of the body and a long one leaves zeros after it. A stride
        // of 2 keeps just the key and A[10].
        std::copy(body.begin(),
                  body.begin() + std::ptrdiff_t(std::min<std::size_t>(body.size(), rec.size() - 4)),
                  rec.begin() + 4);
        b.insert(b.end(), rec.begin(), rec.end());
    }
    return b;
}

// A negative version gives the bare grid without a header. Version 1 also stores the node list;
// with other versions the section does not tell which nodes were used.
Bytes ColourSection(int version, const std::vector<std::uint8_t>& nodesIn, int channels, const GridFn& fn) {
    std::vector<std::uint8_t> nodes = nodesIn;
    // Steps of 16 end at 240, so 255 is added to cover the top value, which makes 17 nodes.
    if (nodes.empty()) {
        for (int v = 0; v < 256; v += 16)
            nodes.push_back(std::uint8_t(v));
        nodes.push_back(255);
    }
    Bytes b;
    if (version >= 0) {
        b = {0xFF, 0x00, 0xFF, 0x00, std::uint8_t(version)};
        if (version == 1) {
            b.push_back(std::uint8_t(nodes.size()));
            b.insert(b.end(), nodes.begin(), nodes.end());
        }
    }
    const std::size_t g = nodes.size(), points = g * g * g;
    const std::size_t base = b.size();
    b.resize(base + points * std::size_t(channels));
    // Channels may be at most 16, and fn has to fill that many, because the buffer is not cleared
    // between points.
    std::uint8_t out[16];
    for (std::size_t i = 0; i < g; ++i)
        for (std::size_t j = 0; j < g; ++j)
            for (std::size_t k = 0; k < g; ++k) {
                fn(nodes[i], nodes[j], nodes[k], out);
                // The third coordinate runs fastest, and each channel has its own run of points.
                // With 17 nodes, indices (1, 2, 3) give 326, and channel 1 starts 4913 bytes after
                // channel 0.
                const std::size_t p = (i * g + j) * g + k;
                for (int c = 0; c < channels; ++c)
                    b[base + std::size_t(c) * points + p] = out[c];
            }
    return b;
}

bool NamedGrid(const std::string& name, int& channels, GridFn& fn) {
    // Ink grids take the (x, y, z) coordinates where 255 means no ink on that channel and
    // separate the grey part into black.
    auto ucr = [](int x, int y, int z, std::uint8_t* out, int inks) {
        // Black takes the smallest of the three inks, which then give up that share. Input (55,
        // 155, 205) means inks 200, 100 and 50, so the result is 150, 50, 0 and black 50.
        const int c = 255 - x, m = 255 - y, yy = 255 - z, k = std::min(c, std::min(m, yy));
        out[0] = std::uint8_t(c - k);
        out[1] = std::uint8_t(m - k);
        out[2] = std::uint8_t(yy - k);
        out[3] = std::uint8_t(k);
        // Light cyan and light magenta take half of their dark ink; the seventh ink stays unused.
        if (inks >= 6) {
            out[4] = std::uint8_t(out[0] / 2);
            out[5] = std::uint8_t(out[1] / 2);
        }
        // The zero must be written because ColourSection copies seven bytes from a buffer it does
        // not clear.
        if (inks >= 7)
            out[6] = 0;
    };
    // Built on the first call and kept. The ink lambdas hold ucr by value because the local one is
    // gone when they run later.
    static const std::map<std::string, std::pair<int, GridFn>> grids = {
        {"rgb-identity",
         {3,
          [](int x, int y, int z, std::uint8_t* o) {
              o[0] = std::uint8_t(x);
              o[1] = std::uint8_t(y);
              o[2] = std::uint8_t(z);
          }}},
        {"rgb-warm",
         {3,
          [](int x, int y, int z, std::uint8_t* o) {
              o[0] = std::uint8_t(std::min(255, x + (255 - x) / 16));
              o[1] = std::uint8_t(y);
              // Takes off a sixteenth, so 240 becomes 225, but gives it back at 255 so that white
              // stays white.
              o[2] = std::uint8_t(z - z / 16 + (z == 255 ? z / 16 : 0));
          }}},
        {"ink4-ucr", {4, [ucr](int x, int y, int z, std::uint8_t* o) { ucr(x, y, z, o, 4); }}},
        {"ink6-ucr", {6, [ucr](int x, int y, int z, std::uint8_t* o) { ucr(x, y, z, o, 6); }}},
        {"ink7-ucr", {7, [ucr](int x, int y, int z, std::uint8_t* o) { ucr(x, y, z, o, 7); }}},
    };
    const auto it = grids.find(name);
    if (it == grids.end())
        return false;
    channels = it->second.first;
    fn = it->second.second;
    return true;
}

// The curves have no header and take 512 bytes apiece, so their number follows from the length.
// Entry 2 of the second curve is at byte 516.
Bytes RawCurves(const std::vector<std::array<std::uint16_t, 256>>& curves) {
    Bytes b(curves.size() * 512);
    for (std::size_t c = 0; c < curves.size(); ++c)
        for (std::size_t i = 0; i < 256; ++i)
            Put16(b, c * 512 + 2 * i, curves[c][i]);
    return b;
}

Bytes RawDither(int width, int height, const std::vector<std::uint16_t>& values) {
    Bytes b(8 + values.size() * 2);
    Put16(b, 0, 0);
    Put16(b, 2, std::uint32_t(width));
    Put16(b, 4, std::uint32_t(height));
    // The number of width x height layers: 64 values at 8 x 8 give 1. Neither dimension may be 0.
    Put16(b, 6, std::uint32_t(values.size() / std::size_t(width * height)));
    for (std::size_t i = 0; i < values.size(); ++i)
        Put16(b, 8 + 2 * i, values[i]);
    return b;
}

std::array<std::uint16_t, 256> IdentityCurve16() {
    std::array<std::uint16_t, 256> c{};
    // The last entry is 4080, just above Bayer8's highest value of 4064.
    for (int i = 0; i < 256; ++i)
        c[std::size_t(i)] = std::uint16_t(16 * i);
    return c;
}

std::vector<std::uint16_t> Bayer8() {
    static constexpr int b[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
    std::vector<std::uint16_t> v;
    for (const auto& row : b)
        for (int x : row)
            v.push_back(std::uint16_t(x * 64 + 32)); // 32..4064, centred in each of 64 steps
    return v;
}

BlockItem BlockInt(std::int32_t v) {
    return {BlockItem::Integer, v, 0, {}};
}

BlockItem BlockNested(Bytes block) {
    return {BlockItem::Nested, 0, 0, std::move(block)};
}

// ParamBlock writes the descriptor as it is and does not compare it with the bytes, so the caller
// must supply a matching count.
BlockItem BlockData(std::uint32_t descriptor, Bytes bytes) {
    return {BlockItem::Data, 0, descriptor, std::move(bytes)};
}

// A block is a 16-byte header, 8-byte entries starting with the name's, a 16-byte slot for the
// name, and the payloads. Names may have at most 16 characters. Offsets count from the block's own
// start, so a finished block can be nested unchanged. Without items it takes 40 bytes.
Bytes ParamBlock(const std::string& name, const std::vector<BlockItem>& items) {
    constexpr std::uint32_t Magic = 0x50178516, NameTag = 0x9A000000, IntTag = 0xF8000000,
                            NestTag = 0xDC000000;
    const std::size_t n = items.size() + 1, nameAt = 16 + 8 * n;
    Bytes b(nameAt + 16, 0);
    Put32(b, 8, std::uint32_t(n));
    Put32(b, 16, NameTag | std::uint32_t(name.size()));
    Put32(b, 20, std::uint32_t(nameAt));
    std::copy(name.begin(), name.end(), b.begin() + std::ptrdiff_t(nameAt));
    for (std::size_t i = 0; i < items.size(); ++i) {
        const BlockItem& it = items[i];
        const std::size_t entry = 16 + 8 * (i + 1);
        if (it.kind == BlockItem::Integer) {
            Put32(b, entry, IntTag);
            Put32(b, entry + 4, std::uint32_t(it.value));
            continue;
        }
        // Payloads start on a 4-byte boundary, so the padding must come before the offset is
        // taken: 57 bytes grow to 60.
        b.resize((b.size() + 3) & ~std::size_t(3), 0);
        Put32(b, entry, it.kind == BlockItem::Nested ? NestTag : it.descriptor);
        Put32(b, entry + 4, std::uint32_t(b.size()));
        b.insert(b.end(), it.bytes.begin(), it.bytes.end());
    }
    b.resize((b.size() + 7) & ~std::size_t(7), 0);
    Put32(b, 0, Magic);
    // The stated size includes the final padding to 8 bytes, so it can be written only now.
    Put32(b, 4, std::uint32_t(b.size()));
    return b;
}

// setOf and threshold need 256 entries, because their descriptors state that number whatever the
// spec holds.
Bytes WeightTableBlock(const WeightTableSpec& block) {
    constexpr std::uint32_t Array = 0x40000000;
    Bytes noise(block.noise.begin(), block.noise.end());
    Bytes positions = {1, 0, 0, 1, 0xFF, 1, 0xFE, 1};
    Bytes sets;
    for (const auto& set : block.sets)
        sets.insert(sets.end(), set.begin(), set.end());
    const auto setCount = std::uint32_t(sets.size());
    return ParamBlock(
        "HTEDCOFTBL000",
        {BlockNested(
             ParamBlock("HTNOISE000", {BlockInt(block.noiseWidth), BlockInt(block.noiseHeight), BlockInt(0),
                                       BlockData(Array + std::uint32_t(noise.size()), noise)})),
         BlockNested(
             ParamBlock("HTEDCOF000",
                        {BlockInt(4), BlockInt(0), BlockData(Array + 8, positions), BlockData(setCount, sets),
                         BlockData(256, Bytes(block.setOf.begin(), block.setOf.end()))})),
         BlockNested(ParamBlock(
             "HTTHRESHOLD001",
             {BlockInt(0), BlockData(Array + 256, Bytes(block.threshold.begin(), block.threshold.end()))}))});
}

Bytes JointTableBlock(const JointTableSpec& block) {
    constexpr std::uint32_t Array = 0x40000000, Elements2 = 0x44000000;
    const WeightTableSpec& w = block.weights;
    Bytes noise;
    for (const std::int8_t n : w.noise) {
        noise.push_back(std::uint8_t(n));
        if (block.noiseBytes == 2)
            noise.push_back(n < 0 ? 0xFF : 0);
    }
    // The element size less 1 goes in at bit 26, and the count is in elements, not bytes: 64 noise
    // values give 0x40000040 in one-byte form and 0x44000040 in two-byte form.
    const std::uint32_t noiseDescriptor =
        Array + (std::uint32_t(block.noiseBytes - 1) << 26) + std::uint32_t(w.noise.size());
    Bytes sets;
    for (const auto& set : w.sets)
        sets.insert(sets.end(), set.begin(), set.end());
    const auto setCount = std::uint32_t(sets.size());
    auto words = [](const std::vector<std::int16_t>& v) {
        Bytes b(2 * v.size());
        for (std::size_t i = 0; i < v.size(); ++i)
            Put16(b, 2 * i, std::uint16_t(v[i]));
        return b;
    };
    const BlockItem noiseBlock =
        BlockNested(ParamBlock("HTNOISE000", {BlockInt(w.noiseWidth), BlockInt(w.noiseHeight), BlockInt(0),
                                              BlockData(noiseDescriptor, noise)}));
    const BlockItem weightBlock = BlockNested(ParamBlock(
        "HTEDCOF000", {BlockInt(4), BlockInt(0), BlockData(Array + 8, Bytes{1, 0, 0, 1, 0xFF, 1, 0xFE, 1}),
                       BlockData(setCount, sets), BlockData(256, Bytes(w.setOf.begin(), w.setOf.end()))}));
    // Half the number of levels, while the descriptor states the full number: 6 levels give 3 here
    // and 6 there.
    const std::int32_t t = std::int32_t(block.levels.size() / 2);
    const BlockItem levelBlock = BlockNested(ParamBlock(
        "HTTHANDE0000", {BlockInt(t), BlockInt(0),
                         BlockData(Elements2 + std::uint32_t(block.levels.size()), words(block.levels))}));
    // codes must hold two bytes per cell, so grid sizes 3 and 4 need 24.
    const std::uint32_t cells = std::uint32_t(block.gridSizes[0] * block.gridSizes[1]);
    const BlockItem grid =
        block.dummyGrid ? BlockNested(ParamBlock("HTBINGRIDDUM000", {}))
                        : BlockNested(ParamBlock(
                              "HTBINGRID000",
                              {BlockInt(2), BlockInt(0),
                               BlockData(2, Bytes(block.gridSizes.begin(), block.gridSizes.end())),
                               BlockData(Elements2 + std::uint32_t(block.bounds.size()), words(block.bounds)),
                               BlockData(2 * cells, block.codes)}));
    const BlockItem pair = BlockData(2, Bytes(block.pair.begin(), block.pair.end()));
    // This form carries the thresholds of block.weights ahead of the levels, and stores neither
    // block.c nor block.shared.
    if (!block.sharedThresholds)
        return ParamBlock(
            "HTEDSEPTBL000",
            {pair, noiseBlock, weightBlock,
             BlockNested(ParamBlock(
                 "HTTHRESHOLD001",
                 {BlockInt(0), BlockData(Array + 256, Bytes(w.threshold.begin(), w.threshold.end()))})),
             levelBlock, grid});
    // A non-zero c leaves out both the thresholds and the grid, so block.shared, bounds and codes
    // have no effect here.
    if (block.c != 0)
        return ParamBlock("HTEDSEPTBL001", {pair, BlockInt(block.c), noiseBlock, weightBlock, levelBlock});
    const BlockItem shared = BlockNested(ParamBlock(
        "HTTHRESHOLD002",
        {BlockInt(2), BlockInt(0), BlockData(Array + 512, Bytes(block.shared.begin(), block.shared.end()))}));
    return ParamBlock("HTEDSEPTBL001",
                      {pair, BlockInt(block.c), noiseBlock, weightBlock, levelBlock, shared, grid});
}

Bytes JointCurveSet(const std::vector<JointCurve>& curves) {
    std::vector<BlockItem> items = {BlockInt(std::int32_t(curves.size()))};
    for (const JointCurve& c : curves) {
        Bytes values(2 * c.values.size());
        for (std::size_t i = 0; i < c.values.size(); ++i)
            Put16(values, 2 * i, c.values[i]);
        // The descriptor counts values, not bytes: 256 values give 0x44000100 and take 512 bytes.
        items.push_back(BlockNested(
            ParamBlock("HTTRC000", {BlockInt(c.plane), BlockInt(0), BlockInt(0), BlockInt(c.top),
                                    BlockData(0x44000000 + std::uint32_t(c.values.size()), values)})));
    }
    return ParamBlock("HTTCS000", items);
}

Bytes RawHistoryTable(const HistoryTableSpec& block) {
    const std::size_t cells = block.noise.size();
    // Header, noise, 8 bytes that stay zero, then four tables of 256 two-byte values. With 4 noise
    // cells the tables begin at byte 24 and the total is 2072.
    Bytes b(8 + 2 * cells + 8 + 4 * 512, 0);
    Put16(b, 0, 2);
    Put16(b, 2, std::uint32_t(block.noiseWidth));
    Put16(b, 4, std::uint32_t(block.noiseHeight));
    Put16(b, 6, 1);
    for (std::size_t i = 0; i < cells; ++i)
        Put16(b, 8 + 2 * i, std::uint16_t(block.noise[i]));
    std::size_t at = 8 + 2 * cells + 8;
    // Nothing in the bytes names the tables, so this order and the length of 256 entries are part
    // of the format.
    for (const auto* table :
         {&block.thresholdLtr, &block.thresholdRtl, &block.errIsZeroLtr, &block.errIsZeroRtl})
        for (std::int16_t v : *table) {
            Put16(b, at, std::uint16_t(v));
            at += 2;
        }
    return b;
}

} // namespace dmp::tw
