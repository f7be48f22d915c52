/*
 * Turns a printer's ink state words into an ordered list of bitmap ids and paints one control's
 * share of that list. BuildInkPictures picks the tables and slot order for a builder, and Reader
 * chooses the bitmap of each slot or cartridge from the same InkInputs. The list's first entry
 * carries the control id that DrawInkRun searches for; the entries after it carry 0 and so belong
 * to the same run. DrawInkRun takes each bitmap's transparent colour from its id and hands both to
 * BlitTransparent. Nothing is kept between calls.
 */
#include "inkpictures.h"

#include "qp/resource.h"

#include <algorithm>
#include <array>

namespace statora {

using namespace qp;

namespace {

// One ink of a builder: the ink bits it stands for, its normal, low and out bitmaps, and up to
// two ink-low detail bits with their bitmaps.
struct InkSlot {
    uint32_t bits;
    uint16_t normal, low, out;
    struct Detail {
        uint32_t bit;
        uint16_t bitmap;
    };
    std::array<Detail, 2> detail;
};

// The first column is tested against inkOut and lowInk, the detail bits against inkLowDetail, so
// 0x40 in the first row and 0x40 in the third mean different things. BuildInkPictures addresses
// these rows by index, so moving a row changes the displayed order.
constexpr InkSlot kSixInk[] = {
    {0x1 | 0x2, 5040, 5041, 5044, {{{0x40, 5042}, {0x80, 5043}}}},
    {0x80, 5055, 5056, 5059, {{{0x100, 5057}, {0x200, 5058}}}},
    {0x40, 5060, 5061, 5064, {{{0x400, 5062}, {0x800, 5063}}}},
    {0x20, 5045, 5046, 5049, {{{0x1, 5047}, {0x2, 5048}}}},
    {0x10, 5050, 5051, 5054, {{{0x4, 5052}, {0x8, 5053}}}},
    {0x8, 5065, 5066, 5069, {{{0x10, 5067}, {0x20, 5068}}}},
};
constexpr InkSlot kFourInk[] = {
    {0x1 | 0x2, 5000, 5001, 5002, {}},
    {0x20, 5003, 5004, 5005, {}},
    {0x10, 5006, 5007, 5008, {}},
    {0x8, 5009, 5010, 5011, {}},
};
constexpr InkSlot kFourInkBlackDetail = {0x1 | 0x2, 5080, 5081, 5084, {{{0x40, 5082}, {0x80, 5083}}}};

constexpr uint16_t kSixInkControl = 5308, kFourInkControl = 5306, kTwoCartridgeControl = 5302,
                   kPresenceControl = 5301;
constexpr uint16_t kCapLeft = 5070, kCapRight = 5071, kFourCapLeft = 5012, kFourCapRight = 5013;

struct Reader {
    const InkInputs& in;
    // While this is false, slots and cartridges keep their normal bitmap, whatever the other words
    // hold.
    bool Known() const { return in.warnings != -32768 && in.inkValid != 0; }
    bool Out(uint32_t bits) const { return (in.inkOut & bits) != 0; }
    // A low-ink word counts for a slot when all its bits lie inside the slot's bits. For bits 0x3
    // the words 0x1, 0x2 and 0x3 match, but 0x21 does not, because 0x20 belongs elsewhere.
    bool Low(uint32_t bits) const {
        return std::ranges::any_of(in.lowInk, [bits](int32_t w) {
            return w != 0 && (static_cast<uint32_t>(w) & ~bits) == 0 &&
                   (static_cast<uint32_t>(w) & bits) != 0;
        });
    }
    bool Warn(uint32_t bit) const { return (static_cast<uint32_t>(in.warnings) & bit) != 0; }

    // Out beats low, and low beats the detail bits. For the second six-ink row, an inkLowDetail of
    // 0x300 with nothing out or low gives 5057, since the first matching detail ends the search.
    uint16_t Slot(const InkSlot& s) const {
        if (!Known())
            return s.normal;
        if (Out(s.bits))
            return s.out;
        if (Low(s.bits))
            return s.low;
        // A zero bit marks an unused detail entry, as in the rows of kFourInk.
        for (const InkSlot::Detail& d : s.detail)
            if (d.bit && (in.inkLowDetail & d.bit))
                return d.bitmap;
        return s.normal;
    }
};

bool StateIs(int32_t state, std::initializer_list<int32_t> states) {
    return std::ranges::find(states, state) != states.end();
}

// Lead cap, the slots in order, tail cap; the first entry names the control.
std::vector<InkEntry> Strip(const Reader& r, uint16_t control, uint16_t lead, uint16_t tail,
                            std::initializer_list<const InkSlot*> slots) {
    std::vector<InkEntry> list{{lead, control}};
    for (const InkSlot* s : slots)
        list.push_back({r.Slot(*s), 0});
    list.push_back({tail, 0});
    return list;
}

// One cartridge of a two-cartridge model: its normal bitmap, the warnings that replace it (a
// later one that holds overrides an earlier one), and the cartridge flag whose absence shows it
// missing (0: never).
struct CartridgeSide {
    uint16_t normal;
    std::array<std::pair<uint32_t, uint16_t>, 3> warnings;
    uint16_t presentBit, missing;

    // Absence is tested last and so overrides the warnings. In the first side of kPresence,
    // warnings 0x4002 select 5112, but a clear cartridge bit 0x1 turns that into 5120.
    uint16_t Bitmap(const Reader& r) const {
        if (!r.Known())
            return normal;
        uint16_t bitmap = normal;
        for (const auto& [bit, b] : warnings)
            if (r.Warn(bit))
                bitmap = b;
        if (presentBit && !(r.in.cartridge & presentBit))
            bitmap = missing;
        return bitmap;
    }
};
struct CartridgePair {
    uint16_t control;
    std::array<uint16_t, 2> stateZero; // while the menu-1220 state is 0
    CartridgeSide first, second;

    std::vector<InkEntry> Build(const Reader& r) const {
        // State 0 replaces both cartridges with fixed bitmaps before warnings or presence are
        // looked at; the default of -1 does not.
        if (r.in.menu1220 == 0)
            return {{stateZero[0], control}, {stateZero[1], 0}};
        return {{first.Bitmap(r), control}, {second.Bitmap(r), 0}};
    }
};
constexpr CartridgePair kTwoCartridge{kTwoCartridgeControl,
                                      {5029, 5028},
                                      {5024, {{{0x800, 5025}, {0x4, 5026}, {0x2000, 5027}}}, 0, 0},
                                      {5020, {{{0x4000, 5021}, {0x2, 5022}, {0x1000, 5023}}}, 0, 0}};
constexpr CartridgePair kPresence{kPresenceControl,
                                  {5118, 5119},
                                  {5110, {{{0x4000, 5111}, {0x2, 5112}, {0x1000, 5113}}}, 0x1, 5120},
                                  {5114, {{{0x800, 5115}, {0x4, 5116}, {0x2000, 5117}}}, 0x2, 5121}};

} // namespace

// An ink state that does not fit the builder gives an empty list, for which DrawInkRun returns
// false. State 5 fits the four-ink and two-cartridge builders, state 6 the six-ink ones.
std::vector<InkEntry> BuildInkPictures(InkBuilder builder, const InkInputs& in) {
    const Reader r{in};
    const bool sixInkState = StateIs(in.state, {2, 6}), fourInkState = StateIs(in.state, {1, 5});
    const InkSlot* six = kSixInk;
    switch (builder) {
    case InkBuilder::SixInkFirstOrder:
        if (!sixInkState)
            return {};
        return Strip(r, kSixInkControl, kCapLeft, kCapRight,
                     {&six[0], &six[1], &six[2], &six[3], &six[4], &six[5]});
    case InkBuilder::SixInkSecondOrder:
        if (!sixInkState)
            return {};
        return Strip(r, kSixInkControl, kCapLeft, kCapRight,
                     {&six[3], &six[1], &six[0], &six[5], &six[2], &six[4]});
    case InkBuilder::FourInk:
        if (!fourInkState)
            return {};
        return Strip(r, kFourInkControl, kFourCapLeft, kFourCapRight,
                     {&kFourInk[0], &kFourInk[1], &kFourInk[2], &kFourInk[3]});
    case InkBuilder::FourInkWithDetail:
        if (!fourInkState)
            return {};
        // The last three slots come from the six-ink table, so this list has detail bitmaps in all
        // four slots.
        return Strip(r, kFourInkControl, kCapLeft, kCapRight,
                     {&kFourInkBlackDetail, &six[3], &six[4], &six[5]});
    case InkBuilder::TwoCartridge:
        return fourInkState ? kTwoCartridge.Build(r) : std::vector<InkEntry>{};
    case InkBuilder::TwoCartridgePresence:
        return fourInkState ? kPresence.Build(r) : std::vector<InkEntry>{};
    case InkBuilder::None:
        break;
    }
    return {};
}

COLORREF InkTransparentColour(unsigned id) {
    struct Range {
        unsigned first, last;
        COLORREF colour;
    };
    // A COLORREF holds blue in its high colour byte and red in the low one, so 0xFF0000 is blue.
    constexpr COLORREF kBlue = 0xFF0000, kBlack = 0, kMagenta = 0xFF00FF;
    static constexpr Range kRanges[] = {
        {5006, 5008, kBlue},  {5024, 5027, kBlue},  {5029, 5029, kBlue},  {5050, 5054, kBlue},
        {5060, 5064, kBlue},  {5094, 5097, kBlue},  {5099, 5099, kBlue},  {5114, 5117, kBlue},
        {5119, 5119, kBlue},  {5121, 5121, kBlue},  {5015, 5019, kBlack}, {5030, 5039, kBlack},
        {5072, 5079, kBlack}, {5085, 5089, kBlack}, {5100, 5109, kBlack},
    };
    // Inside 5000 to 5121 an id that no range lists gets magenta, such as 5040; outside it the
    // answer is black.
    if (id < 5000 || id > 5121)
        return kBlack;
    const auto it =
        std::ranges::find_if(kRanges, [id](const Range& r) { return id >= r.first && id <= r.last; });
    return it == std::end(kRanges) ? kMagenta : it->colour;
}

void BlitTransparent(HDC dc, int x, int y, HDC source, int bw, int bh, COLORREF transparent) {
    // The mask is white where the bitmap shows its transparent colour.
    HDC mask = CreateCompatibleDC(dc);
    HBITMAP maskBitmap = CreateBitmap(bw, bh, 1, 1, nullptr);
    HGDIOBJ oldMask = SelectObject(mask, maskBitmap);
    // The colour that turns into white is the background colour of the copy.
    const COLORREF oldSourceBk = SetBkColor(source, transparent);
    SetBkColor(mask, transparent);
    BitBlt(mask, 0, 0, bw, bh, source, 0, 0, SRCCOPY);
    SetBkColor(source, oldSourceBk);
    // Going back to colour, white mask bits take the background colour and black ones the text
    // colour, so these two values make the mask all ones or all zeros for the AND.
    const COLORREF oldBk = SetBkColor(dc, 0xFFFFFF), oldText = SetTextColor(dc, 0);
    // With D on screen and S in the bitmap, the first step leaves D^S. Under white mask the AND
    // keeps it and the last step restores D; under black it becomes 0 and the last step leaves S.
    BitBlt(dc, x, y, bw, bh, source, 0, 0, SRCINVERT);
    BitBlt(dc, x, y, bw, bh, mask, 0, 0, SRCAND);
    BitBlt(dc, x, y, bw, bh, source, 0, 0, SRCINVERT);
    SetBkColor(dc, oldBk);
    SetTextColor(dc, oldText);
    // A bitmap still selected into a device context cannot be deleted, so the old one goes back
    // first.
    SelectObject(mask, oldMask);
    DeleteObject(maskBitmap);
    DeleteDC(mask);
}

bool DrawInkRun(HDC dc, std::span<const InkEntry> entries, int control, HMODULE module) {
    const auto start = std::ranges::find(entries, static_cast<uint16_t>(control), &InkEntry::control);
    // Zero marks a continuation entry, so it cannot name a run.
    if (control == 0 || start == entries.end())
        return false;
    int x = 0;
    for (auto it = start; it != entries.end(); ++it) {
        // The run ends at the next named control or at bitmap 0 or 255.
        if ((it != start && it->control != 0) || it->bitmap == 0 || it->bitmap == 255)
            break;
        // A resource bitmap is the module's own, shared by every load: it is never deleted here.
        HBITMAP bitmap = LoadBitmapA(module, MAKEINTRESOURCEA(it->bitmap));
        BITMAP info{};
        // A bitmap that fails to load takes no width, so the next one is drawn in its place.
        if (!bitmap || !GetObjectA(bitmap, sizeof info, &info))
            continue;
        HDC source = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(source, bitmap);
        BlitTransparent(dc, x, 0, source, info.bmWidth, info.bmHeight, InkTransparentColour(it->bitmap));
        SelectObject(source, old);
        DeleteDC(source);
        x += info.bmWidth;
    }
    return true;
}

} // namespace statora
