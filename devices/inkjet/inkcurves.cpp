/*
 * Turns the text of an ink curve file into four lookup tables and runs the bytes of a CMYK band
 * through them. Load reads the file, has its lines parsed into a curve set and builds the tables
 * from that set. Parsing depends on line order, because an ink's count decides how many of its
 * later values are kept. Apply uses the tables of the last successful Load.
 */
#include "inkcurves.h"

#include "pstext.h"
#include "qp/runtime.h"
#include "textlines.h"

#include <algorithm>
#include <cmath>

namespace quintrel::inkjet {

namespace {

enum class InkField { Count, Xvalues, DotValues, Scaling };

struct InkKeyword {
    std::string_view word;
    InkFileOrder ink;
    InkField field;
};

// The first word of a line has to equal one of these byte for byte, colon included; lines that
// start otherwise are skipped.
constexpr InkKeyword kInkKeywords[] = {
    {"BlackNumValues:", kFileBlack, InkField::Count},
    {"CyanNumValues:", kFileCyan, InkField::Count},
    {"MagentaNumValues:", kFileMagenta, InkField::Count},
    {"YellowNumValues:", kFileYellow, InkField::Count},
    {"BlackXvalues:", kFileBlack, InkField::Xvalues},
    {"CyanXvalues:", kFileCyan, InkField::Xvalues},
    {"MagentaXvalues:", kFileMagenta, InkField::Xvalues},
    {"YellowXvalues:", kFileYellow, InkField::Xvalues},
    {"BlackDotValues:", kFileBlack, InkField::DotValues},
    {"CyanDotValues:", kFileCyan, InkField::DotValues},
    {"MagentaDotValues:", kFileMagenta, InkField::DotValues},
    {"YellowDotValues:", kFileYellow, InkField::DotValues},
    {"BlackScaling:", kFileBlack, InkField::Scaling},
    {"CyanScaling:", kFileCyan, InkField::Scaling},
    {"MagentaScaling:", kFileMagenta, InkField::Scaling},
    {"YellowScaling:", kFileYellow, InkField::Scaling},
};
constexpr std::string_view kNameKeyword = "Name:";

// The file ink behind each byte of a CMYK pixel.
constexpr InkFileOrder kTableInk[4] = {kFileCyan, kFileMagenta, kFileYellow, kFileBlack};

constexpr int kTableTop = 255;

// The copy supplies the terminating null that atoi needs and a string_view does not promise.
int32_t WordInt(std::string_view word) {
    return qp::atoi(std::string(word).c_str());
}

float WordFloat(std::string_view word) {
    const double value = qp::atof(std::string(word).c_str());
    return std::isfinite(value) ? static_cast<float>(value) : 0.0f;
}

// The words after the keyword, as many as the ink's count allows.
void ReadValues(std::span<const std::string_view> words, int32_t count, std::vector<float>& into) {
    // The count is 0 until the ink's NumValues line is read, so a values line ahead of it stores
    // nothing. With count 3 and two words, the third entry keeps what it had.
    const std::size_t n = std::min(words.size(), static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < n; ++i)
        into[i] = WordFloat(words[i]);
}

void ReadLine(std::string_view line, InkCurveSet& set) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    const auto words = SplitBlanks(line);
    if (words.empty())
        return;
    if (words[0] == kNameKeyword) {
        if (words.size() > 1)
            set.name = std::string(words[1].substr(0, kInkCurveNameChars));
        return;
    }
    const auto keyword = std::find_if(std::begin(kInkKeywords), std::end(kInkKeywords),
                                      [&](const InkKeyword& k) { return k.word == words[0]; });
    if (keyword == std::end(kInkKeywords))
        return;
    InkCurve& ink = set.inks[keyword->ink];
    const std::span<const std::string_view> values(words.begin() + 1, words.end());
    switch (keyword->field) {
    case InkField::Count:
        // A count of -5 becomes 0 and 500 becomes 128, so ReadValues can cast it to size_t and
        // index the arrays with it.
        ink.count =
            values.empty() ? 0 : std::clamp(WordInt(values[0]), 0, static_cast<int32_t>(kMaxInkValues));
        break;
    case InkField::Xvalues:
        ReadValues(values, ink.count, ink.x);
        break;
    case InkField::DotValues:
        ReadValues(values, ink.count, ink.dots);
        break;
    case InkField::Scaling:
        ink.scaling = values.empty() ? 0 : WordInt(values[0]);
        break;
    }
}

InkTable IdentityTable() {
    InkTable table{};
    for (int v = 0; v <= kTableTop; ++v)
        table[static_cast<std::size_t>(v)] = static_cast<uint8_t>(v);
    return table;
}

InkTable BuildTable(const InkCurve& ink) {
    // Points after the hundredth are dropped, so with scaling on the hundredth dot amount sets the
    // height.
    const std::size_t n = std::min(static_cast<std::size_t>(std::max(ink.count, 0)), kMaxCurvePoints);
    if (n == 0)
        return IdentityTable();
    std::vector<int> xs(n);
    std::vector<double> dots(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Rounds to the nearest input: 0.5 gives 127.5 + 0.5, so 128. Clamping comes before the
        // cast so that a large x still fits an int.
        xs[i] = static_cast<int>(
            std::clamp(std::trunc(kTableTop * double(ink.x[i]) + 0.5), 0.0, double(kTableTop)));
        dots[i] = ink.dots[i];
    }
    // The first point never sits at input 0: entry 0 is always no ink.
    if (xs[0] == 0)
        xs[0] = 1;
    double scale = 1.0;
    // With a last dot of 0.8, the curve climbs to 1.0 and is multiplied by 0.8, so a middle dot of
    // 0.5 comes out as 0.4, entry 102.
    if (ink.scaling != 0) {
        scale = dots[n - 1];
        dots[n - 1] = 1.0;
    }
    InkTable table{};
    double a = 0.0;
    std::size_t j = 0;
    // A single point (0.5, 0.25) lies at input 128: a grows by 0.25/128 per entry, entry 64 is 31,
    // entry 128 is 63, and 63 holds up to 255.
    for (int v = 1; v <= kTableTop; ++v) {
        // This also skips a point whose input is not above the one before it, unless it is the
        // last. When a step is taken xs[j] is at least v, so the divisor is at least 1.
        while (j + 1 < n && xs[j] < v)
            ++j;
        // Past the last point the curve stays at its value; before it, the step that reaches the
        // point exactly at its input.
        a = xs[j] < v ? dots[j] : a + (dots[j] - a) / (xs[j] - (v - 1));
        table[static_cast<std::size_t>(v)] =
            static_cast<uint8_t>(std::clamp(std::trunc(kTableTop * scale * a), 0.0, double(kTableTop)));
    }
    return table;
}

} // namespace

InkCurveSet ReadInkCurveText(std::string_view text) {
    InkCurveSet set;
    // ReadValues writes by index and never grows the arrays, so they get their full size first.
    for (InkCurve& ink : set.inks) {
        ink.x.assign(kMaxInkValues, 0.0f);
        ink.dots.assign(kMaxInkValues, 0.0f);
    }
    ForEachLine(text, kInkFileLineChars, [&](std::string_view line) { ReadLine(line, set); });
    return set;
}

InkTables BuildInkCurveTables(const InkCurveSet& set) {
    InkTables tables{};
    for (std::size_t t = 0; t < tables.size(); ++t)
        tables[t] = BuildTable(set.inks[kTableInk[t]]);
    return tables;
}

bool InkCurves::Load(std::string_view windowsPath, const InkMessageSink& message) {
    const auto text = ReadTextFile(windowsPath);
    if (!text) {
        // Calling an empty std::function throws, hence the test.
        if (message)
            message(1, device::Format("%%%%[--- Can't open %s---]%%%%\n", std::string(windowsPath).c_str()));
        return false;
    }
    // Text without a known keyword still counts as loaded and installs identity tables.
    m_Tables = BuildInkCurveTables(ReadInkCurveText(*text));
    m_Loaded = true;
    return true;
}

bool InkCurves::Apply(std::span<uint8_t> band) const {
    if (!m_Loaded)
        return false;
    // A 10-byte band has 8 bytes mapped and its last two left alone. The band has to start on a
    // cyan byte, as the index modulo 4 picks the table.
    const std::size_t whole = band.size() / m_Tables.size() * m_Tables.size();
    for (std::size_t i = 0; i < whole; ++i)
        band[i] = m_Tables[i % m_Tables.size()][band[i]];
    return true;
}

} // namespace quintrel::inkjet
