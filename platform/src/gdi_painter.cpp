// The headless Painter: the shared raster operations, plus text from fixed cells. Every
// glyph is one average width wide (the headless metrics); a glyph is drawn as a framed box
// inside its cell, since tests compare geometry and pixels outside text, never glyphs.
#include "ui_internal.h"

#include <algorithm>
#include <cstdlib>

namespace qp::ui {
namespace {

// The text to draw: '&' marks the mnemonic (dropped), "&&" is one '&', unless DT_NOPREFIX.
std::string Visible(std::string_view s, UINT flags) {
    if (flags & DT_NOPREFIX)
        return std::string(s);
    std::string r;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // "&File" comes out as "File" and "A&&B" as "A&B". A lone '&' at the end of the text is
        // dropped too.
        if (s[i] == '&') {
            if (i + 1 < s.size() && s[i + 1] == '&')
                r += '&', ++i;
            continue;
        }
        r += s[i];
    }
    return r;
}

// Splits text at '\n' and drops '\r'; with `wrap` and a positive `maxChars` it also breaks long
// lines at spaces. The result holds at least one line, even for empty text, so callers can count
// on a height of one row.
std::vector<std::string> Lines(const std::string& s, int maxChars, bool wrap) {
    std::vector<std::string> out;
    std::string cur;
    auto flush = [&] {
        out.push_back(cur);
        cur.clear();
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\r')
            continue;
        if (c == '\n') {
            flush();
            continue;
        }
        cur += c;
        // The test runs after the character is added, so a line is broken once it is one too long.
        // With maxChars 5, "ab cdef" reaches "ab cde", is cut at the space into "ab", and goes on
        // with "cde". A word with no space before it stays whole and may exceed the limit, and a
        // space at index 0 is no break point.
        if (wrap && maxChars > 0 && static_cast<int>(cur.size()) > maxChars) {
            auto sp = cur.rfind(' ');
            if (sp != std::string::npos && sp > 0) {
                std::string rest = cur.substr(sp + 1);
                cur.resize(sp);
                flush();
                cur = rest;
            }
        }
    }
    // The last line has no '\n' to end it. Text that does end in '\n' therefore gives an extra
    // empty line: "a\n" is two lines.
    flush();
    return out;
}

// Draws on a surface it only refers to, so the surface must outlive the painter.
class RasterPainter final : public Painter {
public:
    explicit RasterPainter(gdi::Surface& s) : m_S(s) {}
    void FillRect(const RECT& r, COLORREF c) override { gdi::FillRect(m_S, r, c, m_Clip); }
    void Line(POINT a, POINT b, const Pen& pen) override {
        gdi::Line(m_S, a, b, pen.color, pen.width, pen.style, m_Clip);
    }
    void Blit(const RECT& d, const gdi::Surface& src, const RECT& sr, DWORD rop, COLORREF bk,
              COLORREF text) override {
        gdi::Blit(m_S, d, &src, sr, rop, bk, text, m_Clip);
    }
    void Ellipse(const RECT& r, std::optional<COLORREF> pen, std::optional<COLORREF> brush) override {
        gdi::Ellipse(m_S, r, pen, brush, m_Clip);
    }
    void DrawIcon(POINT at, const Icon& icon, SIZE size) override {
        // Transparent where the mask is 1: AND with the mask, then OR the image.
        RECT d{at.x, at.y, at.x + size.cx, at.y + size.cy};
        RECT s{0, 0, icon.image.Width(), icon.image.Height()};
        for (int y = 0; y < size.cy; ++y)
            for (int x = 0; x < size.cx; ++x) {
                // Nearest-pixel scaling with integer division: a 32-pixel image drawn 16 wide
                // takes source column 10 for x = 5. Because x stays below size.cx, sx stays inside
                // the image.
                int sx = x * icon.image.Width() / std::max<LONG>(1, size.cx),
                    sy = y * icon.image.Height() / std::max<LONG>(1, size.cy);
                // A pixel the mask doesn't reach counts as opaque, so an icon with an empty mask
                // is drawn in full.
                bool transparent = icon.mask.Width() > sx && icon.mask.Height() > sy && icon.mask.Row(sy)[sx];
                if (!transparent) {
                    // Pixels are written straight into the row, so this bounds test is what keeps
                    // an icon that hangs over an edge from writing outside the surface.
                    int px = d.left + x, py = d.top + y;
                    if (px >= 0 && py >= 0 && px < m_S.Width() && py < m_S.Height())
                        m_S.Row(py)[px] = icon.image.Row(sy)[sx];
                }
            }
        (void)s;
    }
    TEXTMETRICA Metrics(const LOGFONTA& f) override { return HeadlessMetrics(f); }
    // Measures without wrapping and with '&' taken as a prefix: "&Open\nX" is four cells wide,
    // from its longest line, and two rows high.
    SIZE Measure(const LOGFONTA& f, std::string_view ansi) override {
        TEXTMETRICA tm = HeadlessMetrics(f);
        auto lines = Lines(Visible(ansi, 0), 0, false);
        std::size_t w = 0;
        for (const auto& l : lines)
            w = std::max(w, l.size());
        return {static_cast<LONG>(w) * tm.tmAveCharWidth, static_cast<LONG>(lines.size()) * tm.tmHeight};
    }
    void Text(const LOGFONTA& f, std::string_view ansi, const RECT& box, UINT flags, COLORREF fg,
              std::optional<COLORREF> bk) override {
        TEXTMETRICA tm = HeadlessMetrics(f);
        int cw = tm.tmAveCharWidth, ch = tm.tmHeight;
        std::string vis = Visible(ansi, flags);
        int maxChars = cw ? (box.right - box.left) / cw : 0;
        // A single-line text skips Lines, so a '\n' in it stays a character and gets a cell and a
        // box of its own.
        auto lines = (flags & DT_SINGLELINE) ? std::vector<std::string>{vis}
                                             : Lines(vis, maxChars, flags & DT_WORDBREAK);
        int total = static_cast<int>(lines.size()) * ch;
        int y = box.top;
        if ((flags & DT_SINGLELINE) && (flags & DT_VCENTER))
            y = box.top + (box.bottom - box.top - ch) / 2;
        else if ((flags & DT_SINGLELINE) && (flags & DT_BOTTOM))
            y = box.bottom - ch;
        (void)total;
        // Works on a copy, so narrowing to the box lasts for this call only and m_Clip keeps the
        // region set by SetClip.
        std::vector<RECT> clip = m_Clip;
        if (!(flags & DT_NOCLIP)) {
            // An empty list stands for no clip region here, so the box becomes the only clip.
            // Otherwise each rectangle is cut to the box; one that misses it becomes empty but
            // stays in the list, so the list can't turn into "no clip".
            if (clip.empty())
                clip.push_back(box);
            else
                for (auto& r : clip)
                    IntersectRect(&r, &r, &box);
        }
        for (const auto& l : lines) {
            int w = static_cast<int>(l.size()) * cw;
            int x = box.left;
            if (flags & DT_CENTER)
                x = box.left + (box.right - box.left - w) / 2;
            else if (flags & DT_RIGHT)
                x = box.right - w;
            // The background covers just the cells of this line, not the rest of the box.
            if (bk)
                gdi::FillRect(m_S, {x, y, x + w, y + ch}, *bk, clip);
            for (std::size_t i = 0; i < l.size(); ++i) {
                // A space draws nothing but keeps its cell, since gx is counted from the index.
                if (l[i] == ' ')
                    continue;
                int gx = x + static_cast<int>(i) * cw;
                // A box glyph: from the ascent line down to the base line, one pixel in from the cell sides.
                RECT g{gx + 1, y + tm.tmInternalLeading, gx + cw - 1, y + tm.tmAscent};
                // Right and bottom are exclusive, hence the -1. Each side starts where the one
                // before it ended, so all four corners are the start of some line.
                gdi::Line(m_S, {g.left, g.top}, {g.right - 1, g.top}, fg, 1, PS_SOLID, clip);
                gdi::Line(m_S, {g.right - 1, g.top}, {g.right - 1, g.bottom - 1}, fg, 1, PS_SOLID, clip);
                gdi::Line(m_S, {g.right - 1, g.bottom - 1}, {g.left, g.bottom - 1}, fg, 1, PS_SOLID, clip);
                gdi::Line(m_S, {g.left, g.bottom - 1}, {g.left, g.top}, fg, 1, PS_SOLID, clip);
            }
            y += ch;
        }
    }
    void SetClip(std::span<const RECT> region) override { m_Clip.assign(region.begin(), region.end()); }
    gdi::Surface& Target() override { return m_S; }

private:
    gdi::Surface& m_S;
    std::vector<RECT> m_Clip;
};

} // namespace

std::unique_ptr<Painter> MakeRasterPainter(gdi::Surface& target) {
    return std::make_unique<RasterPainter>(target);
}

// Derives every measure from the em `e`. A height of -11 gives e = 11, cell height 13, descent 2,
// ascent 11 and width 6; a height of 20 gives e = 16, cell height 20, descent 4, ascent 16 and
// width 9. Text and Measure both rely on these numbers, so a change here moves layout and pixels
// together.
TEXTMETRICA HeadlessMetrics(const LOGFONTA& font) {
    // lfHeight < 0 gives the em in pixels; > 0 the cell height (em = 4/5 of it); 0 the 8-point default.
    int e = font.lfHeight < 0   ? -font.lfHeight
            : font.lfHeight > 0 ? MulDiv(font.lfHeight, 4, 5)
                                : MulDiv(8, 96, 72);
    TEXTMETRICA tm{};
    tm.tmHeight = e + e / 4;
    tm.tmInternalLeading = tm.tmHeight - e;
    tm.tmDescent = e / 4 + (e >= 4 ? 0 : 0);
    tm.tmAscent = tm.tmHeight - tm.tmDescent;
    tm.tmAveCharWidth = MulDiv(e, 6, 11);
    tm.tmMaxCharWidth = tm.tmAveCharWidth;
    tm.tmWeight = font.lfWeight ? font.lfWeight : FW_NORMAL;
    return tm;
}

} // namespace qp::ui
