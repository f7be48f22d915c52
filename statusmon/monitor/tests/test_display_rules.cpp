// The display's rules that need no running monitor: the ink-picture builders of each model
// kind, the transparent colours and the masked drawing of the program's own ink bitmaps, the
// Tab order of the pages, and the line wrap and hard break of the message boxes.
#include "inkpictures.h"
#include "pagerules.h"

#include "qp/gdi.h"
#include "qp/module.h"
#include "qp/resource.h"
#include "qp/runtime.h"

#include <algorithm>

#include <gtest/gtest.h>

using namespace statora;

namespace {

using List = std::vector<InkEntry>;
// The lowest 16-bit signed value, used as the warnings word of a printer whose state is not known.
constexpr int32_t kUndetermined = -32768;

// One row of the builder table: the inputs, and the exact run of bitmaps expected, in order. An
// entry pairs a bitmap id with the id of the control where a run starts; 0 continues the run
// before it.
struct InkCase {
    const char* name;
    InkBuilder builder;
    InkInputs in;
    std::vector<int32_t> low; // the six low-ink words
    List expected;
};

} // namespace

TEST(InkPictures, EachBuilderShowsTheInkState) {
    // The six-ink rows are easiest to read against the all-normal run. In the third row 0x80 is
    // set both in the low words and in inkOut, and the place of 5055 shows 5059, because out wins;
    // 5065 becomes 5066 for low cyan and 5040 becomes 5042 for the black detail. An empty expected
    // list means that the builder shows nothing for that state.
    const InkCase cases[] = {
        {"six-ink, undetermined: all normal",
         InkBuilder::SixInkFirstOrder,
         {.state = 2, .warnings = kUndetermined, .inkValid = 1, .inkOut = 0x80},
         {0x80},
         {{5070, 5308}, {5040, 0}, {5055, 0}, {5060, 0}, {5045, 0}, {5050, 0}, {5065, 0}, {5071, 0}}},
        {"six-ink, known but the ink information not valid: all normal",
         InkBuilder::SixInkFirstOrder,
         {.state = 6, .warnings = 0x8, .inkValid = 0},
         {0x8},
         {{5070, 5308}, {5040, 0}, {5055, 0}, {5060, 0}, {5045, 0}, {5050, 0}, {5065, 0}, {5071, 0}}},
        {"six-ink: low cyan, out wins over low, detail of black",
         InkBuilder::SixInkFirstOrder,
         {.state = 2, .warnings = 0x88, .inkValid = 1, .inkOut = 0x80, .inkLowDetail = 0x40},
         {0x80, 0x8},
         {{5070, 5308}, {5042, 0}, {5059, 0}, {5060, 0}, {5045, 0}, {5050, 0}, {5066, 0}, {5071, 0}}},
        {"six-ink: black low through bit 2, second detail of light cyan",
         InkBuilder::SixInkFirstOrder,
         {.state = 2, .warnings = 0x2, .inkValid = 1, .inkLowDetail = 0x800},
         {0x2},
         {{5070, 5308}, {5041, 0}, {5055, 0}, {5063, 0}, {5045, 0}, {5050, 0}, {5065, 0}, {5071, 0}}},
        {"six-ink in a four-ink state: nothing", InkBuilder::SixInkFirstOrder, {.state = 1}, {}, {}},
        {"six-ink, second order: out yellow",
         InkBuilder::SixInkSecondOrder,
         {.state = 6, .warnings = 0x20, .inkValid = 1, .inkOut = 0x20},
         {},
         {{5070, 5308}, {5049, 0}, {5055, 0}, {5040, 0}, {5065, 0}, {5060, 0}, {5050, 0}, {5071, 0}}},
        {"four-ink: low yellow, out black; no detail bitmaps",
         InkBuilder::FourInk,
         {.state = 5, .warnings = 0x21, .inkValid = 1, .inkOut = 0x1, .inkLowDetail = 0xFFFF},
         {0x20},
         {{5012, 5306}, {5002, 0}, {5004, 0}, {5006, 0}, {5009, 0}, {5013, 0}}},
        {"four-ink with detail: black detail, magenta low",
         InkBuilder::FourInkWithDetail,
         {.state = 1, .warnings = 0x10, .inkValid = 1, .inkLowDetail = 0x80},
         {0x10},
         {{5070, 5306}, {5083, 0}, {5045, 0}, {5051, 0}, {5065, 0}, {5071, 0}}},
        {"two cartridges, menu state 0",
         InkBuilder::TwoCartridge,
         {.state = 1, .menu1220 = 0},
         {},
         {{5029, 5302}, {5028, 0}}},
        {"two cartridges: the later warning overrides",
         InkBuilder::TwoCartridge,
         {.state = 5, .warnings = 0x4002 | 0x1000 | 0x4, .inkValid = 1},
         {},
         {{5026, 5302}, {5023, 0}}},
        {"two cartridges, undetermined",
         InkBuilder::TwoCartridge,
         {.state = 1, .warnings = kUndetermined},
         {},
         {{5024, 5302}, {5020, 0}}},
        {"presence: first cartridge missing, second low",
         InkBuilder::TwoCartridgePresence,
         {.state = 1, .warnings = 0x4000 | 0x800, .inkValid = 1, .cartridge = 0x2},
         {},
         {{5120, 5301}, {5115, 0}}},
        {"presence, undetermined: the missing flags are not read",
         InkBuilder::TwoCartridgePresence,
         {.state = 5, .warnings = kUndetermined, .inkValid = 1},
         {},
         {{5110, 5301}, {5114, 0}}},
        {"presence, menu state 0",
         InkBuilder::TwoCartridgePresence,
         {.state = 5, .menu1220 = 0},
         {},
         {{5118, 5301}, {5119, 0}}},
        {"no builder", InkBuilder::None, {.state = 2}, {}, {}},
    };
    for (const InkCase& c : cases) {
        std::vector<int32_t> low = c.low;
        // Rows give just the leading low-ink words; resize fills the rest with zeros, so {0x80}
        // becomes 0x80 and five zeros.
        low.resize(6);
        InkInputs in = c.in;
        // The low words are joined to a copy of the inputs here, since the table keeps them apart.
        // The local vector stays alive through the call below.
        in.lowInk = low;
        EXPECT_EQ(BuildInkPictures(c.builder, in), c.expected) << c.name;
    }
}

TEST(InkPictures, TransparentColourOfEachBitmap) {
    // The ids sit mostly at the edges of ranges, such as 5028 and 5029 or 5120 and 5121, so a
    // limit moved by one shows up. 4999 and 5122 lie just outside and give 0. A COLORREF holds
    // blue in its high byte: 0xFF00FF is magenta and 0xFF0000 is blue.
    const std::pair<unsigned, qp::COLORREF> cases[] = {
        {5000, 0xFF00FF}, {5006, 0xFF0000}, {5008, 0xFF0000}, {5009, 0xFF00FF}, {5015, 0}, {5028, 0xFF00FF},
        {5029, 0xFF0000}, {5039, 0},        {5040, 0xFF00FF}, {5064, 0xFF0000}, {5079, 0}, {5098, 0xFF00FF},
        {5099, 0xFF0000}, {5109, 0},        {5120, 0xFF00FF}, {5121, 0xFF0000}, {4999, 0}, {5122, 0},
    };
    for (const auto& [id, colour] : cases)
        EXPECT_EQ(InkTransparentColour(id), colour) << id;
}

// The program's own bitmaps drawn over a green control: the transparent corners stay green, the
// cartridges show their ink, each bitmap to the right of the one before.
TEST(InkPictures, RunIsDrawnMaskedFromTheProgramsBitmaps) {
    constexpr qp::COLORREF kGreen = 0x00C000, kBlackInk = 0x191919, kCyanInk = 0xE6C800;
    qp::HDC screen = qp::GetDC(0);
    qp::HDC dc = qp::CreateCompatibleDC(screen);
    // Made compatible with the screen, not with the memory DC: a new memory DC holds a one-pixel
    // monochrome bitmap, and a surface made from it would have no colours to check.
    qp::HBITMAP surface = qp::CreateCompatibleBitmap(screen, 100, 30);
    qp::HGDIOBJ old = qp::SelectObject(dc, surface);
    const qp::RECT all{0, 0, 100, 30};
    qp::HBRUSH green = qp::CreateSolidBrush(kGreen);
    qp::FillRect(dc, &all, green);
    // Two runs in one list: four bitmaps for control 5308, then one for control 5306.
    const List list = {{5070, 5308}, {5040, 0}, {5066, 0}, {5071, 0}, {5000, 5306}};
    // Draws only the run that starts at 5308. The next call asks for 5302, which starts no run in
    // the list, and must return false.
    ASSERT_TRUE(DrawInkRun(dc, list, 5308, qp::GetModuleHandleA(nullptr)));
    EXPECT_FALSE(DrawInkRun(dc, list, 5302, qp::GetModuleHandleA(nullptr)));
    struct Pixel {
        int x, y;
        qp::COLORREF colour;
        const char* what;
    };
    // Samples go from left to right across the run. The points left green prove the masking; (40,
    // 10) lies beyond the end cap and would change if the 5306 entry were drawn as well.
    const Pixel pixels[] = {
        {0, 0, kGreen, "the cap's transparent corner"},
        {1, 10, 0x969696, "the cap"},
        {4, 0, kGreen, "the black cartridge's transparent corner"},
        {10, 20, kBlackInk, "black ink, full"},
        {22, 23, kCyanInk, "cyan ink, low"},
        {19, 6, 0xFAFAFA, "the empty part of the low cartridge"},
        {29, 10, 0x969696, "the end cap after both cartridges"},
        {40, 10, kGreen, "nothing of the next control's run"},
    };
    for (const Pixel& p : pixels)
        EXPECT_EQ(qp::GetPixel(dc, p.x, p.y), p.colour) << p.what;
    // The old bitmap goes back before the surface is deleted, because a GDI object must not be
    // deleted while selected. The created DC is then deleted, while the one from GetDC is
    // released.
    qp::SelectObject(dc, old);
    qp::DeleteObject(green);
    qp::DeleteObject(surface);
    qp::DeleteDC(dc);
    qp::ReleaseDC(0, screen);
}

TEST(PageKeys, TabWalksEachPagesOrderSkippingUnusableButtons) {
    struct Case {
        bool guide;
        int from;
        bool forward;
        std::vector<int> unusable;
        int to;
    };
    // 0 is a stop of the walk too: the status page goes 0, 1165, 1199, 1190 and back to 0, the
    // guide page 0, 1165, 1200, 1201. With every button unusable the walk ends at 0 instead of
    // looping. 1173 is not a stop of the guide page, and Tab from it leads to 1165, as from 0.
    const Case cases[] = {
        {false, 0, true, {}, 1165},
        {false, 1165, true, {}, 1199},
        {false, 1199, true, {}, 1190},
        {false, 1190, true, {}, 0},
        {false, 0, false, {}, 1190},
        {false, 1165, false, {}, 0},
        {false, 0, true, {1165}, 1199},
        {false, 1165, true, {1199}, 1190},
        {false, 0, true, {1165, 1199, 1190}, 0},
        {true, 0, true, {}, 1165},
        {true, 1165, true, {}, 1200},
        {true, 1201, true, {}, 0},
        {true, 0, false, {}, 1201},
        {true, 1201, false, {1200}, 1165},
        {true, 1173, true, {}, 1165},
    };
    for (const Case& c : cases) {
        // A control counts as usable unless the row lists it, so an empty list means that all can
        // take the focus.
        const auto usable = [&](int id) { return std::ranges::find(c.unusable, id) == c.unusable.end(); };
        EXPECT_EQ(NextFocusControl(c.guide, c.from, c.forward, usable), c.to)
            << (c.guide ? "guide " : "status ") << c.from << (c.forward ? " forward" : " back");
    }
}

TEST(MessageBoxes, WrapBreaksAtBlanksBeforeDoubleByteCharactersAndAtHardBreaks) {
    // Six units for each byte make widths easy to count: 30 holds five bytes, 42 holds seven.
    const auto measure = [](std::string_view s) { return static_cast<int>(s.size()) * 6; };
    // The code page is fixed at 932, so the result does not depend on the system's own. 0x82 is a
    // lead byte there, which makes "\x82\xa0" one character of two bytes.
    const auto lead = [](unsigned char c) { return qp::IsDBCSLeadByteEx(932, c) != qp::FALSE; };
    struct Case {
        const char* text;
        int width;
        std::vector<std::size_t> starts;
    };
    // Starts are byte offsets. At width 42 "aaa bbb" fits exactly, so the next line begins at 8,
    // past the blank. A hard break takes two bytes, so "cd" starts at 4. A word without blanks is
    // cut where the width ends. In the double-byte row "ab" and two characters fill the 36 units,
    // and the third starts the next line at 6.
    const Case cases[] = {
        {"aaa bbb ccc", 30, {0, 4, 8}},
        {"aaa bbb ccc", 42, {0, 8}},
        {"ab\r\ncd", 600, {0, 4}},
        {"abcdefghij", 30, {0, 5}},
        {"ab\x82\xa0\x82\xa0\x82\xa0", 36, {0, 6}},
        {"short", 600, {0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WrapLineStarts(c.text, c.width, measure, lead), c.starts) << c.text;
}

TEST(MessageBoxes, ClosingMarkTakesTheCharacterBeforeItToTheNextLine) {
    const auto lead = [](unsigned char c) { return qp::IsDBCSLeadByteEx(932, c) != qp::FALSE; };
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::size_t> starts;
        std::optional<std::string> expected;
    };
    // In the first row the mark at 6 opens a line, so the break goes in at 4, before the two-byte
    // character and not between its bytes. On the third line of "ab cd ef]g" it goes before the
    // "f" at 7. No value means the text stays as it is. In the last row the text already has 512
    // bytes, and the two of a break would not fit the limit of 512.
    const Case cases[] = {
        {"after a double-byte character", "AAAA\x82\xa0)BB", {0, 6}, "AAAA\r\n\x82\xa0)BB"},
        {"after a single byte", "abc)de", {0, 3}, "ab\r\nc)de"},
        {"a closing bracket on the third line", "ab cd ef]g", {0, 3, 8}, "ab cd e\r\nf]g"},
        {"a line of a hard break is left", "ab\r\n)c", {0, 4}, std::nullopt},
        {"no closing mark", "abc def", {0, 4}, std::nullopt},
        {"one line", "a)", {0}, std::nullopt},
        {"nothing would stay on the line before", "a)bc", {0, 1}, std::nullopt},
        {"no room left", std::string(511, 'a') + ")", {0, 511}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BreakBeforeClosingMark(c.text, c.starts, lead, 512), c.expected) << c.name;
}
