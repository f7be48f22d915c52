/*
 * Works out how much cyan, magenta and yellow to add under black, and applies it to CMYK bands in
 * place, which leave as RGB with a zero fourth byte. The text of the curves becomes
 * BlackRepCurves, and these fill a table with one answer for each ink, value and black level.
 * EnsureLoaded keeps the table of the current model folder and has to run before Apply, which only
 * reads it.
 */
#include "blackrep.h"

#include "qp/runtime.h"
#include "textlines.h"

#include <algorithm>
#include <cmath>

namespace quintrel::inkjet {

namespace {

// One entry for each pair of ink value and black value, with the ink value in the high byte of the
// index.
constexpr std::size_t kInkPlane = 256 * 256;
// Cyan, magenta and yellow get additions; black is the key.
constexpr std::size_t kAddedInks = 3;
constexpr int kInkTop = 255;
// Shorter lines, their line end counted, carry no values.
constexpr std::size_t kShortestValueLine = 10;
// Makes 255 into 32767.5, cut to 32767, just below 1 in the fixed point that kTableShift undoes.
constexpr double kCurveScale = 128.5;
constexpr int kTableShift = 15;
constexpr std::size_t kBytesPerPixel = 4;
constexpr std::size_t kBlackByte = 3;

struct CurveName {
    std::string_view word;
    int curve;
};
constexpr CurveName kCurveNames[] = {{"Cyan", 0}, {"Magenta", 1}, {"Yellow", 2}, {"Black", 3}};

} // namespace

BlackRepCurves ReadBlackRepText(std::string_view text) {
    BlackRepCurves curves;
    int selected = -1;
    std::size_t position = 0;
    ForEachLine(text, kBlackRepLineChars, [&](std::string_view line) {
        if (line.size() < kShortestValueLine)
            return;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        const auto words = SplitBlanks(line);
        if (words.empty())
            return;
        if (qp::EqualNoCase(words[0], "%%BeginCurve")) {
            for (const CurveName& name : kCurveNames)
                if (words.size() > 1 && qp::EqualNoCase(words[1], name.word))
                    selected = name.curve;
            // Values may run over several lines, so the position carries on from line to line and
            // goes back to 0 only at a curve's heading.
            position = 0;
            return;
        }
        // Values ahead of the first known heading belong to no curve.
        if (selected < 0)
            return;
        auto& curve = curves.values[static_cast<std::size_t>(selected)];
        for (std::string_view word : words) {
            // Values beyond the curve's length are ignored.
            if (position == curve.size())
                return;
            // Values are held to 0..255, so the scaled value always fits its 16 bits.
            const int value = std::clamp(qp::atoi(std::string(word).c_str()), 0, kInkTop);
            curve[position++] = static_cast<uint16_t>(std::trunc(value * kCurveScale));
        }
    });
    return curves;
}

// The zero table adds nothing, so a band is only turned into RGB.
BlackReplacementTable::BlackReplacementTable() : m_Bytes(kAddedInks * kInkPlane, 0) {}

// The addition is a share of what the ink lacks to 255. For an ink of 100 and a curve value of
// 32767 it is 155 x 32767 >> 15 = 154, which gives 254, so the sum never passes 255.
BlackReplacementTable::BlackReplacementTable(const BlackRepCurves& curves) : m_Bytes(kAddedInks * kInkPlane) {
    // The black curve is part of the format; black itself gets no addition.
    for (std::size_t c = 0; c < kAddedInks; ++c)
        for (int v = 0; v <= kInkTop; ++v)
            for (int k = 0; k <= kInkTop; ++k)
                m_Bytes[c * kInkPlane + static_cast<std::size_t>(v << 8 | k)] = static_cast<uint8_t>(
                    ((kInkTop - v) * curves.values[c][static_cast<std::size_t>(k)]) >> kTableShift);
}

bool ApplyBlackReplacement(const BlackReplacementTable& table, std::span<uint8_t> band,
                           const BandShape& shape, bool pureBlacks) {
    if (shape.pixelsPerLine < 0 || shape.lines < 0 ||
        static_cast<int64_t>(shape.bytesPerLine) < static_cast<int64_t>(kBytesPerPixel) * shape.pixelsPerLine)
        return false;
    const auto pixels = static_cast<std::size_t>(shape.pixelsPerLine);
    const auto stride = static_cast<std::size_t>(shape.bytesPerLine);
    const auto lines = static_cast<std::size_t>(shape.lines);
    // The last line may lack its padding: two lines of two pixels with a stride of 12 need 12 + 8
    // = 20 bytes.
    if (lines > 0 && band.size() < (lines - 1) * stride + pixels * kBytesPerPixel)
        return false;
    for (std::size_t line = 0; line < lines; ++line) {
        uint8_t* pixel = band.data() + line * stride;
        for (std::size_t p = 0; p < pixels; ++p, pixel += kBytesPerPixel) {
            const uint8_t k = pixel[kBlackByte];
            for (std::size_t c = 0; c < kAddedInks; ++c)
                pixel[c] =
                    static_cast<uint8_t>(pixel[c] + table.At(static_cast<int>(c), pixel[c], k)); // modulo 256
            // The table alone reaches at most 254 from an ink of 0, which would turn into 1.
            // Setting 255 gives a true 0 for full black.
            if (pureBlacks && k == kInkTop)
                std::fill(pixel, pixel + kAddedInks, uint8_t{kInkTop});
            // C, M and Y become R, G and B.
            for (std::size_t c = 0; c < kAddedInks; ++c)
                pixel[c] = static_cast<uint8_t>(kInkTop - pixel[c]);
            pixel[kBlackByte] = 0;
        }
    }
    return true;
}

void BlackReplacement::EnsureLoaded(std::string_view modelFolder) {
    if (m_Loaded && qp::EqualNoCase(m_Folder, modelFolder))
        return;
    if (!qp::EqualNoCase(m_Folder, modelFolder)) {
        // Another model's additions would print the wrong colour: none until this one's load.
        m_Table = std::make_unique<BlackReplacementTable>();
        m_Loaded = false;
        m_Folder = std::string(modelFolder);
    }
    // If the file cannot be read, m_Loaded stays false and the next call tries again, with the
    // zero table in use until then.
    const auto text = ReadTextFile(std::string(modelFolder) + "\\" + kBlackRepFile);
    if (!text)
        return;
    m_Table = std::make_unique<BlackReplacementTable>(ReadBlackRepText(*text));
    m_Loaded = true;
}

bool BlackReplacement::Apply(const RenderPageInfo& page, const RenderBandInfo& band, bool pureBlacks) const {
    if (!band.raster || band.byteCount <= 0)
        return false;
    const std::span<uint8_t> bytes(static_cast<uint8_t*>(band.raster),
                                   static_cast<std::size_t>(band.byteCount));
    return ApplyBlackReplacement(*m_Table, bytes, {page.pixelsPerLine, page.bytesPerLine, band.lineCount},
                                 pureBlacks);
}

} // namespace quintrel::inkjet
