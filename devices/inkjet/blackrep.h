// Black replacement of the printer device: before a CMYK band goes to the Windows driver, cyan,
// magenta and yellow each get an addition in proportion to the black ink, read from the model
// folder's BLACKREP.BRT, optionally full black becomes full C, M and Y ("pure blacks"), and the
// pixel turns into red, green and blue.
//
// The table T[c][v][k] is the share of the room left above ink value v that black value k
// fills: ((255 - v) x curve_c[k]) >> 15, with the file's curve values (0..255) stored x 128.5.
// One library serves five models, each with a file of its own, so the table remembers the
// folder it came from and is read again when the model changes.
#pragma once

#include "jaws_api.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quintrel::inkjet {

inline constexpr std::size_t kBlackRepLineChars = 2047;
inline constexpr std::size_t kBlackRepCurveValues = 256;
inline constexpr const char* kBlackRepFile = "BLACKREP.BRT";

// The file's four curves (cyan, magenta, yellow, black), each value trunc(value x 128.5).
struct BlackRepCurves {
    std::array<std::array<uint16_t, kBlackRepCurveValues>, 4> values{};
};
BlackRepCurves ReadBlackRepText(std::string_view text);

// Cyan, magenta and yellow tables of 256 x 256 bytes: index (v << 8) | k.
class BlackReplacementTable {
public:
    BlackReplacementTable();
    explicit BlackReplacementTable(const BlackRepCurves& curves);
    uint8_t At(int ink, uint8_t value, uint8_t black) const {
        return m_Bytes[(static_cast<std::size_t>(ink) << 16) | (static_cast<std::size_t>(value) << 8) |
                       black];
    }

private:
    std::vector<uint8_t> m_Bytes; // 3 x 65536, zero until built from a file
};

// The lines of a band as the interpreter delivers them: pixelsPerLine 4-byte pixels at the
// start of every bytesPerLine bytes.
struct BandShape {
    int32_t pixelsPerLine = 0;
    int32_t bytesPerLine = 0;
    int32_t lines = 0;
};

// ApplyBlackReplacement on a band's bytes; false, and nothing changed, when the shape does not fit
// the bytes (lines shorter than their pixels, or fewer bytes than lines).
bool ApplyBlackReplacement(const BlackReplacementTable& table, std::span<uint8_t> band,
                           const BandShape& shape, bool pureBlacks);

class BlackReplacement {
public:
    // LoadBlackReplacement from "<modelFolder>\BLACKREP.BRT" unless the table of that folder is
    // loaded; a folder without the file leaves zero additions and is tried again next time.
    void EnsureLoaded(std::string_view modelFolder);
    bool Loaded() const { return m_Loaded; }
    // ApplyBlackReplacement on the band of the records; a band without raster is left alone.
    bool Apply(const RenderPageInfo& page, const RenderBandInfo& band, bool pureBlacks) const;
    const BlackReplacementTable& Table() const { return *m_Table; }

private:
    std::unique_ptr<BlackReplacementTable> m_Table = std::make_unique<BlackReplacementTable>();
    std::string m_Folder;
    bool m_Loaded = false;
};

} // namespace quintrel::inkjet
