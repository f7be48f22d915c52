// The comment recogniser (see headerscan.h).
#include "headerscan.h"

#include "qp/runtime.h"

#include <array>
#include <string>

namespace quintrel::nesting {

namespace {

// The leading "st" is absent because Step consumes it as the opener, before collecting begins.
constexpr std::string_view kStatusdictLine = "atusdict begin{";
constexpr std::size_t kShortLine = 4; // while a size line is awaited, shorter lines run on

bool Blank(char c) {
    return c == ' ' || c == '\t';
}

// The first word (up to a blank or tab) and the rest after the blanks and tabs that follow.
std::pair<std::string_view, std::string_view> SplitWord(std::string_view line) {
    std::size_t end = 0;
    while (end < line.size() && !Blank(line[end]))
        ++end;
    std::size_t rest = end;
    while (rest < line.size() && Blank(line[rest]))
        ++rest;
    return {line.substr(0, end), line.substr(rest)};
}

std::string_view TrimEnd(std::string_view s) {
    while (!s.empty() && Blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// A whole decimal number of the token, C locale; NaN when the token is not one.
// An unknown name leaves the size as it was.
void TakeNamedSize(std::string_view name, float& width, float& height) {
    if (const NamedSize* row = FindNamedSize(name)) {
        width = row->width;
        height = row->height;
    }
}

// The whole token has to be used up: "612pt" stops at the p and gives NaN.
double Number(std::string_view token) {
    const std::string text(token);
    char* end = nullptr;
    const double value = qp::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && !text.empty() ? value : std::nan("");
}

} // namespace

// Returns how many bytes were taken; fewer than given means that the scan has ended. All progress
// is in members, so a comment may be split between two calls.
std::size_t HeaderScan::Feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (m_Ended)
            return i;
        if (m_Limited) {
            // Tested before the byte is taken: with one byte left, the next byte is still scanned
            // and the one after it ends the scan untouched.
            if (m_Left == 0) {
                m_Ended = true;
                return i;
            }
            --m_Left;
        }
        Step(bytes[i]);
    }
    return bytes.size();
}

// Parameters, statusdict mode and the EndSetup count carry over, so if one EndSetup was seen
// before, the next one ends the scan at once.
void HeaderScan::Resume() {
    m_State = State::Idle;
    m_Line.clear();
    m_Limited = false;
    m_Ended = false;
}

void HeaderScan::Step(char c) {
    switch (m_State) {
    case State::Idle:
        if (c == '%')
            m_State = State::AfterPercent;
        else if (m_StatusdictMode && c == 's')
            m_State = State::AfterS;
        return;
    case State::AfterPercent:
    case State::AfterS:
        if (c == (m_State == State::AfterPercent ? '%' : 't')) {
            m_State = State::Collecting;
            m_Line.clear();
        } else {
            m_State = State::Idle;
        }
        return;
    case State::Collecting:
        // Either character ends a line. The "\n" of a "\r\n" then falls into Idle and is ignored,
        // or makes an empty line that EndOfLine passes over while a size line is awaited.
        // Characters beyond kMaxLine are dropped, and the line is judged by what was kept.
        if (c == '\r' || c == '\n')
            EndOfLine();
        else if (m_Line.size() < kMaxLine)
            m_Line += c;
        return;
    }
}

void HeaderScan::EndOfLine() {
    // The text is not cleared, so the next line is joined straight onto it: "61" followed by "2
    // 792" reads as "612 792".
    if (m_SizeLineNext && m_Line.size() < kShortLine)
        return;
    ProcessLine();
    m_Line.clear();
    // When a handler has just armed the size line, the state stays Collecting, because that line
    // comes without a "%%" or "st" in front.
    if (!m_SizeLineNext)
        m_State = State::Idle;
}

void HeaderScan::ProcessLine() {
    if (m_SizeLineNext) {
        // Cleared before reading, so a line without a usable size is not waited for again.
        m_SizeLineNext = false;
        ReadSizeLine(m_Line);
        return;
    }
    using Handler = void (HeaderScan::*)(std::string_view);
    struct Keyword {
        std::string_view word;
        Handler handler; // null: recognised, nothing to do
    };
    static constexpr std::array<Keyword, 6> kKeywords{{
        {"BeginFeature:", &HeaderScan::OnFeature},
        {"Page:", nullptr},
        {"EndSetup", &HeaderScan::OnEndSetup},
        {"Pages:", &HeaderScan::OnPages},
        {kStatusdictLine, &HeaderScan::OnStatusdict},
        {"QRKDriverSpecificBegin:", &HeaderScan::OnDriverSpecific},
    }};
    // This line contains a blank of its own and SplitWord would cut it at "atusdict", so it is
    // compared whole first.
    const auto [word, rest] = qp::EqualNoCase(m_Line, kStatusdictLine)
                                  ? std::pair<std::string_view, std::string_view>{m_Line, {}}
                                  : SplitWord(m_Line);
    for (const Keyword& k : kKeywords) {
        if (qp::EqualNoCase(word, k.word)) {
            if (k.handler)
                (this->*k.handler)(rest);
            return;
        }
    }
}

void HeaderScan::OnFeature(std::string_view rest) {
    using Handler = void (HeaderScan::*)(std::string_view);
    struct Feature {
        std::string_view keyword;
        Handler handler;
    };
    static constexpr std::array<Feature, 5> kFeatures{{
        {"*PageRegion", &HeaderScan::OnPageSize},
        {"*PageSize", &HeaderScan::OnPageSize},
        {"*TWNestingMedia", &HeaderScan::OnNestingMedia},
        {"*TWNestingPercent", &HeaderScan::OnNestingPercent},
        {"*CustomPageSize", &HeaderScan::OnCustomPageSize},
    }};
    // "BeginFeature: *PageSize A4" arrives here as "*PageSize A4" and splits into the keyword
    // "*PageSize" and the value "A4".
    const auto [keyword, value] = SplitWord(rest);
    for (const Feature& f : kFeatures) {
        if (qp::EqualNoCase(keyword, f.keyword)) {
            (this->*f.handler)(TrimEnd(value));
            return;
        }
    }
}

void HeaderScan::OnEndSetup(std::string_view) {
    // The first EndSetup allows kBytesAfterEndSetup more bytes, counted from the byte after its
    // line end; a second one stops the scan.
    if (++m_EndSetups == 1) {
        m_Limited = true;
        m_Left = kBytesAfterEndSetup;
    } else {
        m_Ended = true;
    }
}

void HeaderScan::OnPages(std::string_view rest) {
    m_Params.pageCount = qp::atoi(std::string(rest).c_str());
}

void HeaderScan::OnStatusdict(std::string_view) {
    ArmSizeLine();
}

void HeaderScan::OnDriverSpecific(std::string_view) {
    // Lifts the limit an earlier EndSetup set, and from here on "st" opens a line as "%%" does.
    m_Limited = false;
    m_StatusdictMode = true;
}

void HeaderScan::OnPageSize(std::string_view value) {
    TakeNamedSize(value, m_Params.pageWidth, m_Params.pageHeight);
}

void HeaderScan::OnNestingMedia(std::string_view value) {
    // With the override set, the job's media and percent are ignored, while its page sizes are
    // still read.
    if (!m_Override)
        TakeNamedSize(value, m_Params.mediaWidth, m_Params.mediaHeight);
}

void HeaderScan::OnNestingPercent(std::string_view value) {
    if (m_Override)
        return;
    if (qp::EqualNoCase(value, "off")) {
        m_Params.requested = 0;
        return;
    }
    m_Params.requested = 1;
    // A percent the rules refuse leaves the scale open, for the user to give.
    const double scale = qp::atoi(std::string(value).c_str()) / 100.0;
    // atoi drops a fraction, so "87.5" gives 0.87 if the rules accept it.
    m_Params.scale = UsableScale(scale) ? static_cast<float>(scale) : 0.0f;
}

void HeaderScan::OnCustomPageSize(std::string_view value) {
    if (value.empty() || qp::EqualNoCase(value, "true"))
        ArmSizeLine();
}

void HeaderScan::ArmSizeLine() {
    // Just the first request counts: once a size line has been awaited, later ones don't replace
    // it.
    if (m_SizeLineTaken)
        return;
    m_SizeLineTaken = true;
    m_SizeLineNext = true;
}

void HeaderScan::ReadSizeLine(std::string_view line) {
    std::array<double, 2> numbers{};
    std::size_t found = 0;
    // Fewer than two tokens leave the page size as it was, and tokens after the second are
    // ignored.
    while (found < numbers.size()) {
        while (!line.empty() && Blank(line.front()))
            line.remove_prefix(1);
        if (line.empty())
            return;
        auto [token, rest] = SplitWord(line);
        numbers[found++] = Number(token);
        line = rest;
    }
    // Both numbers have to pass, so that a new width is never paired with an old height.
    if (UsableSize(numbers[0]) && UsableSize(numbers[1])) {
        m_Params.pageWidth = static_cast<float>(numbers[0]);
        m_Params.pageHeight = static_cast<float>(numbers[1]);
    }
}

} // namespace quintrel::nesting
