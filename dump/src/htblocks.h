// Halftone parameter blocks: the self-describing tables of the halftone sections (a tree of
// named entries: names, integers, nested blocks, data arrays), the section loader that turns
// the older raw layouts into blocks, the exact-size builders and the tone-curve lookup. Every
// offset and length a block gives is checked against the block before it is used.
#pragma once

#include "modelbase_api.h"
#include "tablefile.h"

#include <cstdint>
#include <vector>

namespace dmp {

inline constexpr std::uint32_t BlockMagic = 0x50178516;
inline constexpr std::uint32_t TagName = 0x9A;
inline constexpr std::uint32_t TagInteger = 0xF8;
inline constexpr std::uint32_t TagNested = 0xDC;
inline constexpr std::uint32_t CurveDescriptor = 0x44000100; // 256 elements of 2 bytes, array flag

using Block = std::vector<std::uint8_t>;

// A read-only view of one block (or a nested block) inside its buffer.
class BlockView {
public:
    BlockView() = default;
    BlockView(const std::uint8_t* base, std::size_t size);
    bool Valid() const { return m_Base != nullptr; }
    std::uint32_t Count() const { return m_Count; }
    std::uint32_t Total() const { return m_Total; }
    bool Entry(std::uint32_t i, std::uint32_t& descriptor, std::uint32_t& value) const;
    bool IsName(std::uint32_t i, const char* expected) const;
    bool Integer(std::uint32_t i, std::int32_t& v) const;
    BlockView Nested(std::uint32_t i) const;
    // Data array i with exactly the given descriptor (or any when 0); null when out of the block.
    const std::uint8_t* Data(std::uint32_t i, std::uint32_t descriptor, std::size_t bytes) const;

private:
    const std::uint8_t* m_Base = nullptr;
    std::uint32_t m_Total = 0, m_Count = 0;
};

std::int32_t ValidateParamBlock(std::uint8_t* block, std::size_t size);
// The reverse of the unscrambling ValidateParamBlock does (used by the table-file writer).
std::int32_t ScrambleParamBlock(std::uint8_t* block, std::size_t size);

// Loads one halftone section of the print mode's table file (folder at the print mode, name
// from the parameter set).
std::int32_t LoadHalftoneSection(std::uint32_t id, const PrintModeRecord& mode, const char* tableName,
                                 Block& out);
std::int32_t LoadTrcSet(std::uint32_t id, const char* tableName, const PrintModeRecord& mode, Block& out);
std::int32_t LoadPlaneTable(std::uint32_t id, const char* tableName, const PrintModeRecord& mode, Block& out);
std::int32_t FindTrc(int plane, const Block& set, std::uint16_t out[256]);

// Builders: the byte size written, or -1 when it differs from the size computed.
std::int32_t BuildTrcSetBlock(const std::uint16_t* curves, int count, Block& out);
std::int32_t BuildTrcBlock(const std::uint16_t* curve, int plane, std::uint8_t* out, std::size_t room);
std::int32_t BuildDitherBlock(int width, int height, int count, const std::uint8_t* rawValues, Block& out);
std::int32_t BuildDiffusionTableBlock(int width, int height, const std::uint8_t* raw, Block& out);

} // namespace dmp
