/*
 * Works out where the keyboard focus goes next and where a wrapped text needs a hard break. It
 * calls no window function: callbacks tell whether a control is usable, how wide a text is and
 * which bytes lead a double-byte character. The two text functions work as a pair, since the line
 * starts that WrapLineStarts returns are what BreakBeforeClosingMark checks. An inserted break
 * shifts the lines after it, so the text must be wrapped again before the next check.
 */
#include "pagerules.h"

#include <algorithm>
#include <span>

namespace statora {

namespace {

constexpr int kStatusChain[] = {0, 1165, 1199, 1190};
constexpr int kGuideChain[] = {0, 1165, 1200, 1201};
constexpr unsigned char kClosingMarks[] = {0xA1, 0xA4, ')', 0xA3, ']'};

} // namespace

// Walks the chain as a ring. On the guide page, forward from 1200 with 1201 unusable gives 0, the
// tab control. An unknown `from` counts as the tab control's place.
int NextFocusControl(bool guidePage, int from, bool forward, const std::function<bool(int)>& usable) {
    const std::span<const int> chain = guidePage ? std::span<const int>(kGuideChain) : kStatusChain;
    const auto at = std::ranges::find(chain, from);
    const std::size_t n = chain.size();
    std::size_t i = at == chain.end() ? 0 : static_cast<std::size_t>(at - chain.begin());
    for (std::size_t step = 0; step < n; ++step) {
        // Adding n before subtracting 1 keeps the unsigned index from going below zero: from 0
        // backwards, (0 + 4 - 1) % 4 is 3.
        i = forward ? (i + 1) % n : (i + n - 1) % n;
        if (chain[i] == 0 || usable(chain[i]))
            return chain[i];
    }
    return 0;
}

std::vector<std::size_t> WrapLineStarts(std::string_view text, int width,
                                        const std::function<int(std::string_view)>& measure,
                                        const std::function<bool(unsigned char)>& isLeadByte) {
    std::vector<std::size_t> starts{0};
    std::size_t line = 0, lastBreak = std::string_view::npos;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' || c == '\n') {
            // A "\r\n" pair counts as one break, and a break at the very end of the text opens no
            // further line.
            i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            if (i < text.size())
                starts.push_back(i);
            line = i;
            lastBreak = std::string_view::npos;
            continue;
        }
        if (c == ' ') {
            // Blanks at the end of a line take no room; the next line starts after them.
            while (i < text.size() && text[i] == ' ')
                ++i;
            lastBreak = i;
            continue;
        }
        const std::size_t len = isLeadByte(c) && i + 1 < text.size() ? 2 : 1;
        if (len == 2 && i > line)
            lastBreak = i; // a double-byte character may start a line
        // The test i > line gives each line at least one character, even one wider than the box;
        // without it the loop would stand still.
        if (width > 0 && i > line && measure(text.substr(line, i + len - line)) > width) {
            // Goes back to the last break and scans again from there. With room for four equal
            // characters, "ab cd" overflows at 'd' and the second line starts at 3.
            const std::size_t next = lastBreak != std::string_view::npos && lastBreak > line ? lastBreak : i;
            starts.push_back(next);
            line = next;
            lastBreak = std::string_view::npos;
            i = next;
            continue;
        }
        i += len;
    }
    return starts;
}

std::optional<std::string> BreakBeforeClosingMark(std::string_view text,
                                                  const std::vector<std::size_t>& lineStarts,
                                                  const std::function<bool(unsigned char)>& isLeadByte,
                                                  std::size_t limit) {
    if (lineStarts.size() < 2 || text.size() + 2 > limit)
        return std::nullopt;
    for (std::size_t k = 1; k < lineStarts.size(); ++k) {
        const std::size_t s = lineStarts[k];
        // A line that a hard break starts already stands where the text put it.
        if (s == 0 || s >= text.size() || text[s - 1] == '\n')
            continue;
        if (std::ranges::find(kClosingMarks, static_cast<unsigned char>(text[s])) == std::end(kClosingMarks))
            continue;
        const bool doubleByte = s >= 2 && isLeadByte(static_cast<unsigned char>(text[s - 2]));
        // For a mark at 10 after a double-byte character at 8, the break goes in at 8 and both
        // move down together.
        const std::size_t at = doubleByte ? s - 2 : s - 1;
        // The character taken along must leave something on the line before it.
        if (at <= lineStarts[k - 1])
            continue;
        std::string out(text);
        out.insert(at, "\r\n");
        return out;
    }
    return std::nullopt;
}

} // namespace statora
