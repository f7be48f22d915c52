// Ink curves of the printer device: four byte lookup tables that reshape each ink of a CMYK band
// before the black replacement. A job names the ink curve file with its LoadCurve command; the
// tables stay in use until the next file loads.
//
// The file gives each ink as points (x, dot amount) between 0 and 1. The table climbs in equal
// steps from (0, 0) to each point in turn; with the ink's scaling flag the last dot amount is
// instead the height the whole curve is scaled to. Counts and values come from a file that job
// PostScript names, so counts are held to the arrays, the builder takes at most 100 points,
// and every table entry is held to 0..255.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quintrel::inkjet {

inline constexpr std::size_t kInkFileLineChars = 1023;
inline constexpr std::size_t kMaxInkValues = 128;   // values a file may give an ink
inline constexpr std::size_t kMaxCurvePoints = 100; // points the table builder takes
inline constexpr std::size_t kInkCurveNameChars = 100;

// The inks in the order of the file's sections.
enum InkFileOrder { kFileBlack, kFileCyan, kFileMagenta, kFileYellow, kFileInks };

struct InkCurve {
    int32_t count = 0;       // as given by the file, held to kMaxInkValues
    std::vector<float> x;    // kMaxInkValues entries, input positions 0..1
    std::vector<float> dots; // kMaxInkValues entries, output amounts 0..1
    int32_t scaling = 0;
};

struct InkCurveSet {
    std::string name;
    std::array<InkCurve, kFileInks> inks; // in InkFileOrder
};

// ReadInkCurveFile over the text of a file.
InkCurveSet ReadInkCurveText(std::string_view text);

// One table per byte of a CMYK pixel: 0 cyan, 1 magenta, 2 yellow, 3 black.
using InkTable = std::array<uint8_t, 256>;
using InkTables = std::array<InkTable, 4>;

// BuildInkCurveTables. An ink without points keeps the identity table.
InkTables BuildInkCurveTables(const InkCurveSet& set);

// What a failed load reports, through the host's message callback at level 1.
using InkMessageSink = std::function<void(int32_t level, const std::string& text)>;

class InkCurves {
public:
    // LoadInkCurves: true when the file was read and the tables replaced; false, with the
    // "Can't open" message and the tables unchanged, when it cannot be opened.
    bool Load(std::string_view windowsPath, const InkMessageSink& message);
    // ApplyInkCurves over whole 4-byte pixels; false, the bytes unchanged, before any load.
    bool Apply(std::span<uint8_t> band) const;
    bool Loaded() const { return m_Loaded; }
    const InkTables& Tables() const { return m_Tables; }

private:
    InkTables m_Tables{};
    bool m_Loaded = false;
};

} // namespace quintrel::inkjet
