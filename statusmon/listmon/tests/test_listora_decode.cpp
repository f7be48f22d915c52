// The status reply decoder: the item rule, the code tables, the status steps and the cartridge,
// ink and other columns, each read through the resource numbers of their texts.
#include "decode.h"

#include <gtest/gtest.h>

#include <vector>

using namespace listora;

namespace {

// Stands in for the resource lookup: number 1409 becomes "#1409", so an expected column shows
// which text was picked without loading any strings.
std::string Text(qp::UINT id) {
    return "#" + std::to_string(id);
}

// The code is written "sc" here while the replies send "SC". The cartridge cases still expect
// "Standard", so the match must ignore case.
const std::vector<CartridgePair> kPairs = {{"sc", "Standard"}, {"CL", "Colour"}, {"BK", "Black"}};

// Runs one reply through the decoder with a fresh row, so no case sees what an earlier one left.
// The ink argument is the text the row showed before this reply.
std::optional<DecodedColumns> Decode(std::string_view reply, uint32_t flags = 0,
                                     std::vector<uint16_t> ignore = {}, std::string_view ink = {}) {
    RowContext row;
    row.modelFlags = flags;
    row.cartridges = kPairs;
    row.ignore = ignore;
    row.inkText = ink;
    return DecodeStatusReply(reply, row, Text);
}

} // namespace

TEST(ListoraDecode, HexCodes) {
    // Five digits still read and a sixth gives 0, as does one wrong digit anywhere. A result of 0
    // therefore cannot tell a bad code from a real zero.
    const std::pair<const char*, uint32_t> cases[] = {{"", 0},    {"1f3A0", 0x1F3A0}, {"1F3A00", 0},
                                                      {"12G", 0}, {"FFFF", 0xFFFF},   {"0", 0}};
    for (const auto& [text, value] : cases)
        EXPECT_EQ(ParseHexCode(text), value) << text;
    // 0x1F3A0 loses its leading 1 and leaves 0xF3A0, which is -3168 as a signed 16-bit value;
    // hence the cast.
    EXPECT_EQ(SplitAndRead("DBS:1F3A0;", 0)->dbs, static_cast<int16_t>(0xF3A0)) << "cut to 16 bits";
    EXPECT_EQ(SplitAndRead("DBS:1F3A00;", 0)->dbs, 0);
}

TEST(ListoraDecode, ItemRule) {
    struct Case {
        const char* reply;
        bool accepted;
    };
    // Length tells a skipped key from a malformed one: ABC is passed over, while XY spoils the
    // reply even though a good DBS item follows.
    const Case cases[] = {
        {"DBS:NO;", true},
        {"DBSX:NO;", false},     // a four-letter key rejects the whole reply
        {"XY:1;DBS:NO;", false}, // so does a two-letter one
        {"DBS:NO", false},       // a known key without ';'
        {"ABC:1;DBS:NO;", true}, // an unknown key is skipped
        {"DBS:NO;ABC:1", true},  // an unknown last item without ';' ends the reply
        {"ABC:1;", false},       // no known key
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitAndRead(c.reply, 0).has_value(), c.accepted) << c.reply;
}

TEST(ListoraDecode, ListsAndTables) {
    const auto v = SplitAndRead("PID:00,1A,FF;DOC:1,2,OF,/x,3,4,UK;CHD:SC,MB,UK;SPS:K1,3,K9,UK;OPT:ASF;", 0);
    ASSERT_TRUE(v);
    // The first two items act as high and low byte: 01,00 gives 0x100 further down, and 00,1A
    // gives 0x1A here. With FF in third place the result also carries 0x200.
    EXPECT_EQ(v->pid, 0x21A);
    // OF reads as 1 and UK as -1. The skipped "/x" takes up no slot, so 3 lands at index 3.
    EXPECT_EQ((std::vector<int16_t>(v->doc.begin(), v->doc.begin() + 7)),
              (std::vector<int16_t>{1, 2, 1, 3, 4, -1, 0}))
        << "a '/' item is skipped, the rest zero";
    EXPECT_EQ(v->chd[0], 2);
    // 0x8000 is the sign bit, so the stored value is -32768; compared with the plain int 32768 it
    // would not be equal.
    EXPECT_EQ(v->chd[1], static_cast<int16_t>(0x8000));
    EXPECT_EQ(v->chd[2], 0);
    EXPECT_TRUE(v->twoCartridges);
    EXPECT_EQ((std::vector<int16_t>(v->sps.begin(), v->sps.begin() + 4)),
              (std::vector<int16_t>{1, 3, 0, -1}));
    EXPECT_EQ(v->opt[0], 1);
    EXPECT_EQ(v->dws[0], -1) << "a key that did not come stays -1";
    EXPECT_EQ(SplitAndRead("PID:01,00;", 0)->pid, 0x100);

    // With flag 0x100 SC goes and CL moves into slot 0 as 4. CL and BK remain, yet the reply does
    // not count as two cartridges.
    const auto single = SplitAndRead("CHD:SC,CL,BK;", 0x100);
    EXPECT_EQ(single->chd[0], 4) << "the first cartridge item is dropped";
    EXPECT_FALSE(single->twoCartridges);
}

TEST(ListoraDecode, StatusSteps) {
    struct Case {
        const char* reply;
        std::vector<uint16_t> ignore;
        int code; // 0: none
        int state;
    };
    // The rows also fix which key wins: DBS:NO alone gives 491, but a DOC code in third place or a
    // DWS code that is not ignored decides before it.
    const Case cases[] = {
        {"DBS:NO;", {}, 491, 0},
        {"DSC:1234;", {}, 101, 4},
        {"DOC:0,0,1000;", {}, 201, 4},
        {"DOC:0,0,1301;", {}, 204, 4},
        {"DOC:0,0,777;", {}, 215, 4},
        {"DOC:0,0,1200;DBS:NO;", {}, 407, 2},
        {"DWS:1500;DBS:NO;", {}, 307, 2},
        {"DWS:1500;DBS:NO;", {0x1500}, 491, 0}, // the ignored code leaves DWS empty: DBS decides
        {"DWS:1500;", {0x1500}, 407, 2},
        {"DBS:NO;PID:00,05;", {}, 405, 0},
        {"DBS:WU;", {}, 407, 2},
    };
    for (const Case& c : cases) {
        const auto d = Decode(c.reply, 0, c.ignore);
        ASSERT_TRUE(d) << c.reply;
        // An accepted reply and a status are two separate optionals. Both are asserted, because
        // the lines below would otherwise read through an empty one.
        ASSERT_TRUE(d->status) << c.reply;
        EXPECT_EQ(d->status->code, c.code) << c.reply;
        EXPECT_EQ(d->status->state, c.state) << c.reply;
    }
    // The status carries the number of its text, which differs from its code: 491 goes with 1409.
    EXPECT_EQ(Decode("DBS:NO;")->status->text, 1409u);
    EXPECT_FALSE(Decode("DBSX:NO;"));
}

TEST(ListoraDecode, CartridgeInkAndOther) {
    struct Case {
        const char* reply;
        uint32_t flags;
        const char* ink;
        const char* cartridge;
        const char* newInk;
        const char* other;
    };
    // SPS lists name and status in turn, and the text names both K1 (1313) and K2 (1314) even if
    // one did not come. "K2,2C" thus gives 1313 with 1326 for the absent K1, then 1314 with 1324.
    // Statuses 99 and 7 add no text after the names. An OPT item replaces the SPS text altogether.
    const Case cases[] = {
        {"CHD:SC,CL;", 0, "", "Standard / Colour", "", ""},
        {"CHD:NO;", 0, "", "#1410", "", ""},
        {"CHD:VC;", 0, "", "#1411", "", ""}, // no pair for the code
        {"CHD:UK;", 0, "", "#1411", "", ""},
        {"CHD:SC,BK;", 0x100, "", "Black", "", ""},
        {"DOC:0,0,1623;", 0, "", "#1411", "#1404", ""},
        {"DOC:0,0,NO;", 0, "#1404", "#1411", "", ""}, // ink out cleared
        {"DWS:1533;", 0, "", "#1411", "#1406", ""},
        {"DWS:NO;", 0, "#1406", "#1411", "", ""},      // ink low cleared
        {"DBS:NO;", 0, "#1406", "#1411", "#1406", ""}, // no DWS: the text stays
        {"SPS:K1,3,K2,0;", 0, "", "#1411", "", "#1313#1315#1314#1325"},
        {"SPS:K2,2C;", 0, "", "#1411", "", "#1313#1326#1314#1324"}, // status 44, in hexadecimal
        {"SPS:K1,99,K2,7;", 0, "", "#1411", "", "#1313#1314"},
        {"SPS:K1,3;OPT:NO;", 0, "", "#1411", "", "#1312"},
        {"OPT:ASF;", 0, "", "#1411", "", "#1311"},
    };
    for (const Case& c : cases) {
        const auto d = Decode(c.reply, c.flags, {}, c.ink);
        ASSERT_TRUE(d) << c.reply;
        EXPECT_EQ(d->cartridge, c.cartridge) << c.reply;
        EXPECT_EQ(d->ink, c.newInk) << c.reply;
        EXPECT_EQ(d->other, c.other) << c.reply;
    }
}
