/*
 * Turns a printer's status reply, a chain of "KEY:value;" fields with three-letter keys, into the
 * texts and status of one list row. DecodeStatusReply lets SplitAndRead cut the reply and convert
 * each known field to numbers, removes the warning codes the model ignores, and then derives the
 * four columns from the same ReplyValues. Two values carry meaning throughout: -1 stands for
 * unknown or for a key the reply did not have, and 0 marks the end of a list. The column functions
 * depend on that difference.
 */
#include "decode.h"

#include "qp/runtime.h"

#include <algorithm>
#include <cctype>

namespace listora {

namespace {

constexpr std::size_t kKeyLength = 3;
// A longer item is replaced by six question marks, which match no code word and exceed
// kLongestHex, so it becomes 0 whichever way it is read.
constexpr std::size_t kLongestItem = 5;
constexpr std::size_t kLongestHex = 5;
// Bit in the model flags. With it the first CHD item is dropped and twoCartridges stays false.
constexpr uint32_t kSingleCartridge = 0x00000100;

struct Code {
    std::string_view text;
    int16_t value;
};

constexpr Code kDbsCodes[] = {{"WU", 1}, {"SL", 2}, {"CL", 3}, {"CC", 4}, {"TP", 5},
                              {"DS", 6}, {"OB", 7}, {"NO", 0}, {"UK", -1}};
constexpr Code kPlainCodes[] = {{"NO", 0}, {"UK", -1}};
constexpr Code kDocCodes[] = {{"NO", 0}, {"OF", 1}, {"DS", 2}, {"UK", -1}};
// As a 16-bit value this is negative and has no entry in kCartridgeCodes, so these colour codes
// show the unknown text.
constexpr int16_t kManyColours = static_cast<int16_t>(0x8000);
// Apart from NO, UK and the colour codes, each value must match its entry in kCartridgeCodes,
// which maps it back to the letters: "LD" gives 0x10, found there as 16.
constexpr Code kChdCodes[] = {{"NO", 1},
                              {"SC", 2},
                              {"CL", 4},
                              {"LD", 0x10},
                              {"BK", 8},
                              {"PB", 0x100},
                              {"VC", 0x40},
                              {"VL", 0x80},
                              {"LS", 0x20},
                              {"PL", kManyColours},
                              {"MY", kManyColours},
                              {"MM", kManyColours},
                              {"MC", kManyColours},
                              {"MR", kManyColours},
                              {"MG", kManyColours},
                              {"MB", kManyColours},
                              {"UK", 0}};
constexpr Code kSlotCodes[] = {{"K1", 1}, {"K2", 2}};
constexpr Code kOptCodes[] = {{"ASF", 1}, {"NO", 0}, {"UK", -1}};

// The table goes first, since some code words are also valid hex: "CC" in DBS is 4, not 0xCC. Text
// not in the table is read as hex, so "12" gives 18, and text that is neither gives 0. The cast
// keeps the low 16 bits.
int16_t Coded(std::span<const Code> table, std::string_view text) {
    const auto it =
        std::find_if(table.begin(), table.end(), [text](const Code& c) { return c.text == text; });
    return it != table.end() ? it->value : static_cast<int16_t>(ParseHexCode(text));
}

enum class ListKind { Plain, Doc, Chd, Sps, Opt, Dws };

// Reads one list key's value into its 51 values; the items' meaning by position.
void ReadList(std::string_view value, ListKind kind, ListValues& out, uint32_t modelFlags, bool& two) {
    // Filling with 0 puts an end mark behind the stored items, unless the list is full. The
    // constructor's -1 therefore survives only in lists whose key was absent.
    out.fill(0);
    std::size_t stored = 0;
    std::size_t position = 0;
    // The dropped item still counts as a position but is not stored, so chd[0] then holds the
    // second item of the reply.
    bool dropFirst = kind == ListKind::Chd && (modelFlags & kSingleCartridge);
    std::size_t start = 0;
    // The test includes the end position, so an empty value or a trailing comma still yields one
    // empty item, which reads as 0.
    while (start <= value.size() && stored < kListValues) {
        const std::size_t comma = value.find(',', start);
        const std::string_view item =
            value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        start = comma == std::string_view::npos ? value.size() + 1 : comma + 1;
        // Such an item takes up neither a position nor a place in the output, so the
        // position-dependent kinds keep their grouping.
        if (item.starts_with('/'))
            continue;
        // An item longer than five characters reads as 0.
        const std::string_view text = item.size() > kLongestItem ? std::string_view("??????") : item;
        int16_t v = 0;
        switch (kind) {
        case ListKind::Plain:
        case ListKind::Dws:
            v = Coded(kPlainCodes, text);
            break;
        case ListKind::Doc:
            // DOC comes in groups of three and the third item may be a code word. "04,01,1600" is
            // stored as 4, 1, 0x1600, and DocHolds later looks at that third place.
            v = position % 3 == 2 ? Coded(kDocCodes, text) : static_cast<int16_t>(ParseHexCode(text));
            break;
        case ListKind::Chd:
            v = Coded(kChdCodes, text);
            break;
        case ListKind::Sps:
            // SPS comes in pairs of slot and state: "K1,03,K2,NO" is stored as 1, 3, 2, 0. A slot
            // name other than K1 or K2 becomes 0 and is not tried as hex.
            if (position % 2 == 0) {
                const auto it = std::find_if(std::begin(kSlotCodes), std::end(kSlotCodes),
                                             [text](const Code& c) { return c.text == text; });
                v = it != std::end(kSlotCodes) ? it->value : 0;
            } else {
                v = Coded(kPlainCodes, text);
            }
            break;
        case ListKind::Opt:
            v = Coded(kOptCodes, text);
            break;
        }
        ++position;
        if (dropFirst) {
            dropFirst = false;
            continue;
        }
        out[stored++] = v;
    }
    // This only ever sets the flag; the caller starts it at false.
    if (kind == ListKind::Chd && stored > 1 && !(modelFlags & kSingleCartridge))
        two = true;
}

// Joins the first two items and ignores the rest: "00,1F,05" becomes "001F". A leading "00" gives
// 0x200, anything else 0x100, and the next two characters form the low byte, so the result is
// 0x21F. StatusOf tests that low byte.
int16_t ReadPid(std::string_view value) {
    std::string text(value);
    if (const auto first = text.find(','); first != std::string::npos)
        text.erase(first, 1);
    if (const auto second = text.find(','); second != std::string::npos)
        text.resize(second);
    const int high = text.starts_with("00") ? 0x200 : 0x100;
    // The start is limited to the text's length because substr throws when it lies beyond the end.
    const std::string_view low = std::string_view(text).substr(std::min<std::size_t>(2, text.size()), 2);
    return static_cast<int16_t>(high | ParseHexCode(low));
}

// Among the items at positions 2, 5, 8 ... before the first that is 0 or -1.
bool DocHolds(const ListValues& doc, int16_t x) {
    for (std::size_t i = 2; i < kListValues; i += 3) {
        if (doc[i] == 0 || doc[i] == -1)
            return false;
        if (doc[i] == x)
            return true;
    }
    return false;
}

// Among the items before the first 0.
bool DwsHolds(const ListValues& dws, int16_t x) {
    // Unlike DocHolds this does not stop at -1, because StatusOf searches for -1 itself to detect
    // an unknown DWS.
    for (int16_t v : dws) {
        if (v == 0)
            return false;
        if (v == x)
            return true;
    }
    return false;
}

struct Range {
    int lo, hi;
};
// Both ends of a range belong to it. Each value is tested through the predicate, which applies the
// stop rules of DocHolds or DwsHolds.
template <class Holds> bool HoldsAny(std::span<const Range> ranges, Holds holds) {
    return std::any_of(ranges.begin(), ranges.end(), [&](const Range& r) {
        for (int v = r.lo; v <= r.hi; ++v)
            if (holds(static_cast<int16_t>(v)))
                return true;
        return false;
    });
}

// These codes are looked for in DOC and those of kInkLow in DWS, each with its own stop rule.
constexpr Range kInkOut[] = {
    {0x1600, 0x1601}, {0x1610, 0x1613}, {0x1620, 0x1625}, {0x1630, 0x1635}, {0x16A0, 0x16A0}};
constexpr Range kInkLow[] = {
    {0x1500, 0x1501}, {0x1510, 0x1513}, {0x1520, 0x1525}, {0x1530, 0x1535}, {0x15A0, 0x15A0}};

// ---- resource texts of the columns ----
constexpr qp::UINT kTextUnknown = 1411;
constexpr qp::UINT kTextNoCartridge = 1410;
constexpr qp::UINT kTextInkOut = 1404;
constexpr qp::UINT kTextInkLow = 1406;
constexpr qp::UINT kTextNoOption = 1312;
constexpr qp::UINT kTextAsf = 1311;
constexpr qp::UINT kTextSlot1 = 1313;
constexpr qp::UINT kTextSlot2 = 1314;
constexpr qp::UINT kTextSlotEmpty = 1325;
constexpr qp::UINT kTextSlotNone = 1326;
constexpr std::pair<int16_t, qp::UINT> kSlotStates[] = {{3, 1315},  {4, 1316},  {5, 1317},  {8, 1318},
                                                        {10, 1319}, {13, 1320}, {14, 1321}, {15, 1322},
                                                        {17, 1323}, {44, 1324}};
constexpr std::pair<int16_t, std::string_view> kCartridgeCodes[] = {
    {2, "SC"}, {4, "CL"}, {8, "BK"}, {16, "LD"}, {32, "LS"}, {64, "VC"}, {128, "VL"}, {256, "PB"}};

// The first matching test wins, so the order is the priority: a service code in DSC hides a paper
// jam, and a jam hides any warning.
std::optional<StatusSetting> StatusOf(const ReplyValues& v) {
    constexpr StatusSetting kService{101, 1401, 4}, kPaperOut{201, 1402, 4}, kJam{204, 1403, 4},
        kError{215, 1405, 4}, kWarning{307, 1407, 2}, kBusy{407, 1415, 2}, kPrinting{405, 1408, 0},
        kReady{491, 1409, 0};
    // Step A: the errors.
    if (v.dsc[0] != 0 && v.dsc[0] != -1)
        return kService;
    if (DocHolds(v.doc, 0x1000))
        return kPaperOut;
    if (DocHolds(v.doc, 0x1300) || DocHolds(v.doc, 0x1301))
        return kJam;
    // Code 0x1200 is neither an error nor a warning. It skips both tests and ends as busy, even if
    // DOC or DWS holds further codes.
    const bool paperWait = DocHolds(v.doc, 0x1200);
    // The first DOC code decides here: 0x1600, which no test above catches, gives the error
    // status, while 0 or -1 passes on to the warnings.
    if (!(v.doc[2] == -1 || v.doc[2] == 0 || paperWait))
        return kError;
    // Step B: the warnings.
    if (!paperWait && !DwsHolds(v.dws, -1) && v.dws[0] != 0)
        return kWarning;
    // A DBS of -1, from the code "UK", also counts as busy.
    if (paperWait || v.dbs != 0)
        return kBusy;
    // Step C: printing or ready.
    if (v.pid != -1 && (v.pid & 0xFF) != 0)
        return kPrinting;
    return kReady;
}

// Goes from number to code letters to the model's own name: 2 becomes "SC", which is looked up in
// the row's cartridge pairs without regard to case. A gap in either step gives the unknown text.
std::string CartridgeText(int16_t value, const RowContext& row, const TextOf& text) {
    if (value == 1)
        return text(kTextNoCartridge);
    const auto code = std::find_if(std::begin(kCartridgeCodes), std::end(kCartridgeCodes),
                                   [value](const auto& c) { return c.first == value; });
    if (code == std::end(kCartridgeCodes))
        return text(kTextUnknown);
    const auto pair = std::find_if(row.cartridges.begin(), row.cartridges.end(), [&](const CartridgePair& p) {
        return qp::EqualNoCase(p.code, code->second);
    });
    return pair != row.cartridges.end() ? pair->name : text(kTextUnknown);
}

// Ink out is tested before ink low. With neither reported, the row's previous text is carried
// over, and an ink text is cleared only if the reply says something about its source.
std::string InkText(const ReplyValues& v, const RowContext& row, const TextOf& text) {
    const auto docHolds = [&](int16_t x) { return DocHolds(v.doc, x); };
    const auto dwsHolds = [&](int16_t x) { return DwsHolds(v.dws, x); };
    if (HoldsAny(kInkOut, docHolds))
        return text(kTextInkOut);
    std::string ink(row.inkText);
    // A reply without DOC leaves doc[2] at -1 and keeps the ink-out text; one whose third DOC item
    // is "NO" gives 0 and clears it.
    if (v.doc[2] != -1 && ink == text(kTextInkOut))
        ink.clear();
    if (HoldsAny(kInkLow, dwsHolds))
        return text(kTextInkLow);
    // The same rule for ink low, with DWS as the source.
    if (v.dws[0] != -1 && ink == text(kTextInkLow))
        ink.clear();
    return ink;
}

// OPT decides first; the paper slots are described only when it is neither 0 nor 1 and SPS starts
// with a known slot.
std::string OtherText(const ReplyValues& v, const TextOf& text) {
    if (v.opt[0] == 0)
        return text(kTextNoOption);
    if (v.opt[0] == 1)
        return text(kTextAsf);
    if (v.sps[0] != 1 && v.sps[0] != 2)
        return {};
    // The part of slot k: its status follows it; none for a status without a text.
    const auto part = [&](int16_t slot) -> std::optional<std::string> {
        // Stays -1 when the reply does not mention the slot, so a missing slot and a state of "UK"
        // show the same text.
        int16_t state = -1;
        if (v.sps[0] == slot)
            state = v.sps[1];
        else if (v.sps[2] == slot)
            state = v.sps[3];
        if (state == -1)
            return text(kTextSlotNone);
        if (state == 0)
            return text(kTextSlotEmpty);
        const auto it = std::find_if(std::begin(kSlotStates), std::end(kSlotStates),
                                     [state](const auto& s) { return s.first == state; });
        if (it == std::end(kSlotStates))
            return std::nullopt;
        return text(it->second);
    };
    // With SPS read as 1, 3, 2, 0 this joins texts 1313, 1315, 1314 and 1325. A state that has no
    // text leaves just the slot's name.
    std::string other = text(kTextSlot1) + part(1).value_or("") + text(kTextSlot2);
    return other + part(2).value_or("");
}

} // namespace

ReplyValues::ReplyValues() {
    // Marks the lists as absent until ReadList fills them; zeros here would look like a reply that
    // reported nothing wrong.
    for (ListValues* list : {&dws, &doc, &dsc, &chd, &sps, &opt})
        list->fill(-1);
}

// All or nothing: "1A" gives 26, while "1G" gives 0 and not 1. A result of 0 can therefore mean
// zero, empty, too long or not hex.
uint32_t ParseHexCode(std::string_view text) {
    if (text.size() > kLongestHex)
        return 0;
    uint32_t value = 0;
    for (char c : text) {
        // The character functions need an unsigned char value; a negative char would be undefined
        // behaviour.
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return 0;
        value =
            value * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                   ? c - '0'
                                                   : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    return value;
}

// Gives nothing for an empty or badly formed reply and for one without a known key, so the caller
// can tell an unusable reply from one with unknown values.
std::optional<ReplyValues> SplitAndRead(std::string_view reply, uint32_t modelFlags) {
    if (reply.empty())
        return std::nullopt;
    struct Found {
        std::string_view key;
        std::optional<std::string_view> value;
    };
    // The order matters: places 0 and 1 are read by index below, and the six lists must match the
    // lists array shifted by two.
    Found found[] = {{"PID", {}}, {"DBS", {}}, {"DWS", {}}, {"DOC", {}},
                     {"DSC", {}}, {"CHD", {}}, {"SPS", {}}, {"OPT", {}}};
    bool any = false;
    std::size_t pos = 0;
    while (pos < reply.size()) {
        // The colon must stand exactly three characters after the field's start. Anything else,
        // even a stray line end after the last semicolon, rejects the whole reply.
        const std::size_t colon = reply.find(':', pos);
        if (colon == std::string_view::npos || colon - pos != kKeyLength)
            return std::nullopt;
        const std::string_view key = reply.substr(pos, kKeyLength);
        const std::size_t semicolon = reply.find(';', colon + 1);
        auto known =
            std::find_if(std::begin(found), std::end(found), [key](const Found& f) { return f.key == key; });
        // A known field without its semicolon counts as cut off and rejects the reply. An unknown
        // one merely ends the search and keeps what was found.
        if (known != std::end(found)) {
            if (semicolon == std::string_view::npos)
                return std::nullopt;
            // A key that occurs twice keeps its last value. The view points into the reply and is
            // used up before this function returns.
            known->value = reply.substr(colon + 1, semicolon - colon - 1);
            any = true;
        } else if (semicolon == std::string_view::npos) {
            break;
        }
        pos = semicolon + 1;
    }
    if (!any)
        return std::nullopt;
    ReplyValues v;
    bool two = false;
    if (found[0].value)
        v.pid = ReadPid(*found[0].value);
    if (found[1].value)
        v.dbs = Coded(kDbsCodes, *found[1].value);
    const std::pair<ListValues*, ListKind> lists[] = {{&v.dws, ListKind::Dws},   {&v.doc, ListKind::Doc},
                                                      {&v.dsc, ListKind::Plain}, {&v.chd, ListKind::Chd},
                                                      {&v.sps, ListKind::Sps},   {&v.opt, ListKind::Opt}};
    for (std::size_t i = 0; i < std::size(lists); ++i)
        if (found[i + 2].value)
            ReadList(*found[i + 2].value, lists[i].second, *lists[i].first, modelFlags, two);
    v.twoCartridges = two;
    return v;
}

std::optional<DecodedColumns> DecodeStatusReply(std::string_view reply, const RowContext& row,
                                                const TextOf& text) {
    auto values = SplitAndRead(reply, row.modelFlags);
    if (!values)
        return std::nullopt;
    ReplyValues& v = *values;
    // The codes the model asks to ignore leave DWS; the items behind move up.
    for (uint16_t code : row.ignore) {
        if (code == 0)
            break;
        const auto end = std::remove(v.dws.begin(), v.dws.end(), static_cast<int16_t>(code));
        // Zeros refill the tail so the end mark survives: 0x1501, 0x1600, 0 without 0x1501 becomes
        // 0x1600, 0, 0.
        std::fill(end, v.dws.end(), 0);
    }
    DecodedColumns out;
    out.status = StatusOf(v);
    out.cartridge = CartridgeText(v.chd[0], row, text);
    // chd[1] is used only under this flag, which ReadList sets when at least two items were
    // stored.
    if (v.twoCartridges)
        out.cartridge += " / " + CartridgeText(v.chd[1], row, text);
    out.ink = InkText(v, row, text);
    out.other = OtherText(v, text);
    return out;
}

} // namespace listora
