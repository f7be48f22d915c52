// Fixtures of the calibration module's tests: the built module by file name, a base table
// whose print modes use halftone ids in all three record layouts and both section forms, and
// readers of a copy's tone curves.
#pragma once

#include "calmill_api.h"
#include "dumptest.h"
#include "htblocks.h"
#include "qp/test/machine.h"
#include "sysdeps.h"
#include "tablefile.h"

#include <array>
#include <cstring>
#include <optional>

namespace calmilltest {

namespace fs = std::filesystem;
namespace tw = dmp::tw;
using dmptest::BinDir;

inline constexpr const char* BaseName = "mvx_1740.tbl";
inline constexpr const char* ModuleName = "qztcl4u.dll";
// The tests expect the index name to be the first five letters of this name, then the model number
// and ".ini". IndexName below fits model 174, the default of Calmill::Call, so these have to
// change together.
inline constexpr const char* IndexName = "qztcl174.ini";
inline constexpr char16_t BaseFolder[] = u"C:\\drv";
inline constexpr char16_t CalFolder[] = u"C:\\cal";
using Levels = std::array<std::int16_t, 6>; // C, M, Y, K, LC, LM
using Curve = std::array<std::uint16_t, 256>;

inline Curve Ramp() {
    return tw::IdentityCurve16();
}

// A print-mode section of layout 1 or 2 with one record per id (entry byte 36 uint32, or
// entry byte 22 int16), stride in words.
inline tw::Bytes LayoutBSection(int format, const std::vector<std::uint32_t>& ids,
                                std::uint32_t strideWords) {
    tw::Bytes b;
    tw::Append32(b, std::uint32_t(format));
    tw::Append32(b, std::uint32_t(ids.size()));
    tw::Append32(b, strideWords);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // The stride must leave room for the id: ten words for layout 1, whose id ends at byte 40,
        // and six for layout 2, whose id ends at byte 24.
        tw::Bytes rec(std::size_t(strideWords) * 4, 0);
        // Record keys run from 1 in the order of ids, as they do in Format0Section.
        tw::Put32(rec, 0, std::uint32_t(i + 1));
        if (format == 1)
            tw::Put32(rec, 36, ids[i]);
        else
            tw::Put16(rec, 22, ids[i]);
        b.insert(b.end(), rec.begin(), rec.end());
    }
    return b;
}

inline tw::Bytes Format0Section(const std::vector<std::uint32_t>& ids, std::uint32_t formatWord = 0,
                                std::uint32_t strideWords = 0) {
    std::vector<tw::ModeRecordSpec> records(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        records[i].key = std::uint32_t(i + 1);
        records[i].A18 = std::int32_t(ids[i]);
    }
    return tw::ModeSection(formatWord, records, strideWords);
}

// The block is built from count equal ramps laid end to end, so six curves are 1536 values.
inline tw::Bytes CurveBlock(int count) {
    std::vector<std::uint16_t> curves;
    for (int k = 0; k < count; ++k)
        for (std::uint16_t v : Ramp())
            curves.push_back(v);
    dmp::Block block;
    dmp::BuildTrcSetBlock(curves.data(), count, block);
    return block;
}

// Raw planes follow each other without a header, 512 bytes each, so six planes take 3072 bytes.
// CurveOf relies on that spacing.
inline tw::Bytes RawSet(int planes) {
    return tw::RawCurves(std::vector<Curve>(std::size_t(planes), Ramp()));
}

// Modes 1001 (layout 0: 1302), 1002 (layout 1: 1308, 1500), 1003 (layout 2: 1302 again, 1309);
// 1302 a six-curve block, 1308 and 1309 raw six-plane sets, 1500 a raw set without a
// replacement record.
inline tw::TableImage BaseTable(const std::string& id = "MVX1740 CALIBRATION TEST BASE") {
    // Each id that a mode names needs its halftone section here. The tests expect -138 from a
    // table that lacks one.
    tw::TableImage t;
    t.id = id;
    t.Add(dmp::KindModes, 1001, Format0Section({1302}));
    t.Add(dmp::KindModes, 1002, LayoutBSection(1, {1308, 1500}, 74));
    t.Add(dmp::KindModes, 1003, LayoutBSection(2, {1302, 1309}, 70));
    t.Add(dmp::KindHalftone, 1302, CurveBlock(6));
    t.Add(dmp::KindHalftone, 1308, RawSet(6));
    t.Add(dmp::KindHalftone, 1309, RawSet(6));
    t.Add(dmp::KindHalftone, 1500, RawSet(4));
    return t;
}

// The reference leads into t itself, so edits through it change the image built later; use it
// before adding or removing sections. A missing section throws, so that an edit in a test cannot
// quietly do nothing.
inline tw::Section& SectionOf(tw::TableImage& t, std::uint32_t kind, std::uint32_t id) {
    for (auto& s : t.sections)
        if (s.kind == kind && s.id == id)
            return s;
    throw std::runtime_error("no such section");
}

inline std::vector<std::uint8_t> Bytes(const fs::path& host) {
    const std::string s = qp::test::ReadHostFile(host);
    return {s.begin(), s.end()};
}

// The curve of a plane of a halftone section in a table file (block or raw form).
inline std::optional<Curve> CurveOf(const fs::path& table, std::uint32_t id, int plane) {
    const std::vector<std::uint8_t> image = Bytes(table);
    dmp::TableFile file;
    std::vector<std::uint8_t> section;
    if (file.OpenImage(image) != dmp::DMP_OK ||
        file.ReadSection(dmp::KindHalftone, id, section) != dmp::DMP_OK)
        return std::nullopt;
    Curve c{};
    // The magic word tells the two forms apart. A section without it is read as a raw set.
    if (section.size() >= 4 && dmp::LE32(section.data()) == dmp::BlockMagic) {
        if (dmp::ValidateParamBlock(section.data(), section.size()) != dmp::DMP_OK ||
            dmp::FindTrc(plane, section, c.data()) != dmp::DMP_OK)
            return std::nullopt;
        return c;
    }
    // Only the planes up to the wanted one must be present: plane 5 needs 6 * 512 = 3072 bytes,
    // whatever follows them.
    if (section.size() < std::size_t(plane + 1) * 512)
        return std::nullopt;
    for (int i = 0; i < 256; ++i)
        c[std::size_t(i)] = dmp::LE16(section.data() + plane * 512 + 2 * i);
    return c;
}

// The name is what the call left in the result field. The tests expect the base name there when no
// copy is made.
struct Result {
    std::int16_t code;
    std::string name;
};

// The library stays loaded for the life of the object, and copying is ruled out because two
// destructors would free the same module. If loading or finding the entry fails, m_Entry stays
// null. Call does not test it, so check Loaded first.
class Calmill {
public:
    Calmill() {
        m_Lib = dmp::sys::LoadModule(dmp::sys::Widen((BinDir() / "Calmill.so").string()));
        if (m_Lib)
            m_Entry = reinterpret_cast<HXCalibrationFn>(dmp::sys::FindProc(m_Lib, CAL_ENTRY));
    }
    ~Calmill() { dmp::sys::FreeModule(m_Lib); }
    Calmill(const Calmill&) = delete;
    Calmill& operator=(const Calmill&) = delete;
    bool Loaded() const { return m_Entry != nullptr; }

    // Only the value and the levels have no default; the rest describe a call that should succeed
    // on BaseTable.
    Result Call(std::uint32_t value, const Levels& levels, std::int16_t model = 174, std::int16_t kind = 3,
                const std::string& base = BaseName, const char16_t* folder = CalFolder) const {
        CalibrationRequest r{};
        r.model = model;
        r.kind = kind;
        r.value3 = value;
        InkCorrections inks{};
        std::copy(levels.begin(), levels.end(), inks.level);
        // One buffer carries the base and module names in and the result name out, each at its own
        // offset. The zero fill ends a base name shorter than 16 characters, since memcpy brings
        // no terminator.
        char names[CAL_NAME_BUFFER] = {};
        std::memcpy(names + CAL_BASE_NAME, base.data(), std::min<std::size_t>(base.size(), 16));
        std::strcpy(names + CAL_MODULE_NAME, ModuleName);
        const std::int16_t code = m_Entry(&r, names, &inks, BaseFolder, folder);
        // The length is limited to 16 because a name that fills the field has no terminator.
        return {code, std::string(names + CAL_RESULT_NAME, strnlen(names + CAL_RESULT_NAME, 16))};
    }

private:
    void* m_Lib = nullptr;
    HXCalibrationFn m_Entry = nullptr;
};

} // namespace calmilltest
