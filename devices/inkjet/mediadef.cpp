#include "mediadef.h"

#include "qp/runtime.h"
#include "textlines.h"

#include <cmath>
#include <optional>

namespace quintrel::inkjet {

namespace {

constexpr std::size_t kMaxTitle = 127;

// The rest of the line from pos: lines end at CR or LF.
std::string_view LineFrom(std::string_view text, std::size_t pos) {
    const std::string_view rest = text.substr(pos);
    return rest.substr(0, rest.find_first_of("\r\n"));
}

std::string_view SkipBlanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

// The value of a keyword line: after the keyword's first blank and the blanks that follow it.
std::string_view ValueAfterFirstBlank(std::string_view line) {
    const std::size_t blank = line.find(' ');
    return blank == std::string_view::npos ? std::string_view{} : SkipBlanks(line.substr(blank));
}

int32_t ToInt(std::string_view text) {
    return qp::atoi(std::string(text).c_str());
}

// A whole word as an integer; nothing for anything else.
std::optional<int32_t> WholeInt(std::string_view word) {
    const std::string text(word);
    char* end = nullptr;
    const long value = qp::strtol(text.c_str(), &end, 10);
    if (text.empty() || end != text.c_str() + text.size())
        return std::nullopt;
    return static_cast<int32_t>(value);
}

float ToFloat(std::string_view text) {
    const double value = qp::atof(std::string(text).c_str());
    return std::isfinite(value) ? static_cast<float>(value) : 0.0f;
}

// Walks the keywords in their order: each search starts where the last found value began.
class KeywordCursor {
public:
    explicit KeywordCursor(std::string_view text) : m_Text(text) {}

    // The line after the keyword at its next occurrence, moving the cursor to it.
    std::optional<std::string_view> Next(std::string_view keyword) {
        const std::size_t at = m_Text.find(keyword, m_Pos);
        if (at == std::string_view::npos)
            return std::nullopt;
        m_Pos = at + keyword.size();
        return LineFrom(m_Text, m_Pos);
    }

private:
    std::string_view m_Text;
    std::size_t m_Pos = 0;
};

void ReadCurve(std::string_view line, MediaDefinition& out) {
    const std::string_view value = ValueAfterFirstBlank(line);
    const std::size_t bar = value.find('|');
    out.curves.push_back({std::string(value.substr(0, bar)), bar == std::string_view::npos
                                                                 ? std::string()
                                                                 : std::string(value.substr(bar + 1))});
}

void ReadResolutions(std::string_view line, MediaDefinition& out) {
    for (std::string_view pair : SplitBlanks(ValueAfterFirstBlank(line))) {
        if (out.resolutions.size() == kMaxMediaResolutions)
            return;
        const std::size_t x = pair.find('x');
        out.resolutions.push_back(
            {ToFloat(pair.substr(0, x)), x == std::string_view::npos ? 0.0f : ToFloat(pair.substr(x + 1))});
    }
}

// A quality line: the keyword and exactly count integers, else nothing.
template <typename T, std::size_t N> bool ReadQualityLine(std::string_view line, std::array<T, N>& values) {
    // The keyword is the line's first word only when a blank ends it.
    if (!line.empty() && line.front() != ' ')
        return false;
    const auto words = SplitBlanks(line);
    if (words.size() != N)
        return false;
    std::array<T, N> read{};
    for (std::size_t i = 0; i < N; ++i) {
        const auto value = WholeInt(words[i]);
        if (!value)
            return false;
        read[i] = static_cast<T>(*value); // bytes keep the low eight bits, as the format stores them
    }
    values = read;
    return true;
}

} // namespace

void ReadMediaDefinition(std::string_view head, MediaDefinition& out) {
    KeywordCursor cursor(head.substr(0, kMediaHeadBytes));
    const auto title = cursor.Next("%%MediaTitle:");
    if (!title)
        return;
    out.title = std::string(SkipBlanks(*title).substr(0, kMaxTitle));

    while (out.curves.size() < kMaxMediaCurves)
        if (const auto line = cursor.Next("%%Curve:"))
            ReadCurve(*line, out);
        else
            break;
    while (out.resolutions.size() < kMaxMediaResolutions)
        if (const auto line = cursor.Next("%%Resolutions:"))
            ReadResolutions(*line, out);
        else
            break;

    const std::pair<std::string_view, int32_t*> values[] = {
        {"%%DeviceSpecificValue1:", &out.deviceSpecificValue1},
        {"%%DeviceSpecificValue2:", &out.deviceSpecificValue2},
        {"%%DeviceSpecificValue3:", &out.deviceSpecificValue3},
        {"%%DeviceSpecificValue4:", &out.deviceSpecificValue4},
    };
    for (const auto& [keyword, field] : values)
        if (const auto line = cursor.Next(keyword))
            *field = ToInt(ValueAfterFirstBlank(*line));

    // The quality lines count their words after the keyword, which the cursor has passed.
    if (const auto line = cursor.Next("%%QualCommands:"))
        ReadQualityLine(*line, out.qualCommands);
    if (const auto line = cursor.Next("%%QualBytes:"))
        ReadQualityLine(*line, out.qualBytes);
    if (const auto line = cursor.Next("%%QualBytes2:"))
        ReadQualityLine(*line, out.qualBytes2);
}

} // namespace quintrel::inkjet
