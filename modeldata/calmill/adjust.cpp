// Halftone table adjustment. The image is read through the dump module's own table-file
// reader, so print-mode records are decoded (format word, stride, bounds) exactly as a job
// reads them; every curve written lies inside its section, which is checked (and unscrambled)
// by the dump module's block validator before anything in it is changed.
#include "adjust.h"

#include "curves.h"
#include "htblocks.h"
#include "tablefile.h"

#include <algorithm>
#include <array>

namespace calmill {

namespace {

using dmp::DMP_FILE_ERROR;
using dmp::DMP_OK;

// The print modes whose records are scanned for halftone tables (section 1000 + k).
constexpr std::array<std::uint32_t, 30> ModeNumbers = {0,  1,  2,  3,  4,  5,  6,   7,   8,   9,
                                                       10, 11, 12, 13, 14, 15, 16,  17,  18,  20,
                                                       21, 22, 24, 25, 26, 27, 100, 101, 102, 128};
constexpr std::uint32_t ModeSectionBase = 1000;
constexpr std::size_t MaxIds = 255;
constexpr std::int32_t MaxNestedCurves = 7;
constexpr std::size_t CurveBytes = 2 * CurveEntries;

// Raw tone-curve sets: the plane count follows from the id's hundreds.
struct RawRange {
    std::uint32_t first, last;
    int planes;
};
constexpr RawRange RawRanges[] = {{1200, 1299, 4}, {1300, 1399, 6}, {1400, 1499, 7}};

void ReplaceCurve(std::uint32_t id, int slot, SlotLevels levels, std::uint8_t* at) {
    if (slot < 0 || slot >= int(levels.size()) || levels[std::size_t(slot)] == 0)
        return;
    const Curve* curve = ReplacementCurve(id, levels[std::size_t(slot)], slot);
    if (!curve)
        return;
    for (int i = 0; i < CurveEntries; ++i) {
        at[2 * i] = std::uint8_t((*curve)[std::size_t(i)]);
        at[2 * i + 1] = std::uint8_t((*curve)[std::size_t(i)] >> 8);
    }
}

// A tone-curve set block: its integer entry gives the count of nested curve blocks, which
// follow as exactly that many nested entries; each names its plane and holds one curve.
bool AdjustBlock(std::uint32_t id, std::span<std::uint8_t> section, SlotLevels levels) {
    if (dmp::ValidateParamBlock(section.data(), section.size()) != DMP_OK)
        return false;
    const dmp::BlockView set(section.data(), section.size());
    std::int32_t count = -1;
    std::vector<std::uint32_t> nested;
    for (std::uint32_t i = 0; i < set.Count(); ++i) {
        std::uint32_t d = 0, v = 0;
        set.Entry(i, d, v);
        switch (d >> 24) {
        case dmp::TagName:
            break;
        case dmp::TagInteger:
            if (count >= 0 || std::int32_t(v) < 0 || std::int32_t(v) > MaxNestedCurves)
                return false;
            count = std::int32_t(v);
            break;
        case dmp::TagNested:
            if (count < 0 || nested.size() >= std::size_t(count))
                return false;
            nested.push_back(i);
            break;
        default:
            return false;
        }
    }
    if (count < 0 || nested.size() != std::size_t(count))
        return false;
    for (std::uint32_t i : nested) {
        const dmp::BlockView curve = set.Nested(i);
        std::int32_t plane = 0;
        const std::uint8_t* data = curve.Valid() ? curve.Data(5, dmp::CurveDescriptor, CurveBytes) : nullptr;
        if (!data || !curve.Integer(1, plane))
            return false;
        ReplaceCurve(id, plane, levels, section.data() + (data - section.data()));
    }
    return true;
}

bool AdjustRaw(std::uint32_t id, std::span<std::uint8_t> section, SlotLevels levels) {
    const auto range = std::find_if(std::begin(RawRanges), std::end(RawRanges),
                                    [id](const RawRange& r) { return id >= r.first && id <= r.last; });
    if (range == std::end(RawRanges) || std::size_t(range->planes) * CurveBytes > section.size())
        return false;
    for (int plane = 0; plane < range->planes; ++plane)
        ReplaceCurve(id, plane, levels, section.data() + std::size_t(plane) * CurveBytes);
    return true;
}

// The distinct halftone-table ids of the scanned print modes, in the order first met.
std::int16_t CollectIds(dmp::TableFile& file, std::vector<std::uint32_t>& ids) {
    for (std::uint32_t k : ModeNumbers) {
        std::uint64_t at = 0;
        std::uint32_t length = 0;
        const std::int16_t found = file.LocateSection(dmp::KindModes, ModeSectionBase + k, at, length);
        if (found == dmp::DMP_BAD_PARAMETER)
            continue; // no such print mode
        std::vector<std::uint8_t> section;
        if (found != DMP_OK || file.ReadSection(dmp::KindModes, ModeSectionBase + k, section) != DMP_OK ||
            section.size() < 12)
            return DMP_FILE_ERROR;
        if (dmp::FormatOfWord(dmp::LE32(section.data())) > 2)
            continue; // a layout no job reads
        bool full = false;
        const std::int16_t r = dmp::UnpackEachModeRecord(section, [&](const dmp::ModeParameterSet& set) {
            const std::uint32_t id = std::uint32_t(set.layout == 'A' ? set.A18 : set.B[13]);
            if (id == 0 || std::find(ids.begin(), ids.end(), id) != ids.end())
                return true;
            if (ids.size() == MaxIds) {
                full = true;
                return false;
            }
            ids.push_back(id);
            return true;
        });
        if (r != DMP_OK || full)
            return DMP_FILE_ERROR;
    }
    return DMP_OK;
}

} // namespace

std::int16_t AdjustHalftoneSections(std::vector<std::uint8_t>& image, SlotLevels levels) {
    dmp::TableFile file;
    std::vector<std::uint32_t> ids;
    if (file.OpenImage(image) != DMP_OK || CollectIds(file, ids) != DMP_OK)
        return DMP_FILE_ERROR;
    for (std::uint32_t id : ids) {
        std::uint64_t at = 0;
        std::uint32_t length = 0;
        if (file.LocateSection(dmp::KindHalftone, id, at, length) != DMP_OK)
            return DMP_FILE_ERROR;
        if (!HasReplacement(id))
            continue;
        const std::span<std::uint8_t> section(image.data() + at, length);
        const bool block = length >= 4 && dmp::LE32(section.data()) == dmp::BlockMagic;
        if (!(block ? AdjustBlock(id, section, levels) : AdjustRaw(id, section, levels)))
            return DMP_FILE_ERROR;
    }
    return DMP_OK;
}

const Curve* ReplacementCurve(std::uint32_t id, int level, int slot) {
    const auto record = std::find(CurveIds.begin(), CurveIds.end(), id);
    const auto group = std::find(CurveLevels.begin(), CurveLevels.end(), level);
    if (record == CurveIds.end() || group == CurveLevels.end() || slot < 0 || slot >= CurveSlots)
        return nullptr;
    return &ReplacementCurves[std::size_t(record - CurveIds.begin())]
                             [std::size_t(group - CurveLevels.begin())][std::size_t(slot)];
}

bool HasReplacement(std::uint32_t id) {
    return std::find(CurveIds.begin(), CurveIds.end(), id) != CurveIds.end();
}

} // namespace calmill
