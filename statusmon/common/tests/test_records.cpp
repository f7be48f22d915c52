// The shared records, frames and names against their byte layouts, and the decoders against
// records that lie about their lengths.
#include "statusmon/names.h"
#include "statusmon/protocol.h"
#include "statusmon/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace statusmon;

namespace {

using Bytes = std::vector<uint8_t>;

// Holds the encoders' output against literal bytes and feeds the decoders good and spoiled
// records, so the layouts are pinned down from outside the codecs. SampleModel puts a frame into a
// model record and AttachBytes wraps that in a mailslot record. The attach test and the one for
// bad records index into these bytes, so a change to the sample's texts shifts the offsets in
// both. The remaining tests run mostly as tables through the code maps, frames, reply blocks,
// paths and registry names.
Bytes FromText(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The offsets in the tests rest on these lengths: 5 for the printer, 2 for the model name and 21
// for the frame, which is a head of 9 and 12 characters of text.
ModelRecord SampleModel() {
    ModelRecord m;
    m.pollPeriod = 2000;
    m.flags = modelflag::kUsbAllowed | modelflag::kDrainAndChd;
    m.printer = "HX K1";
    m.modelName = "K1";
    m.frame = *BuildStatusFrame("SSR=PID,CHD;");
    return m;
}

// Gives 89 bytes: 12 of model, 9 of port, 53 of model record and the 15 that a mailslot record
// adds.
Bytes AttachBytes() {
    MailslotRecord r{command::kAttach, "HX K1 Series", "USBPRN01:", EncodeModelRecord(SampleModel())};
    return *EncodeMailslotRecord(r);
}

} // namespace

TEST(StatusRecords, ReadyNoticeIsFifteenBytes) {
    const Bytes bytes = *EncodeMailslotRecord({command::kReady, "", "", {}});
    // 0x0F is the total of 15: the 12 byte head and three closing zeros. The command bytes 01 03
    // read low byte first as 0x0301.
    EXPECT_EQ(bytes, (Bytes{0x0F, 0x00, 0x01, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Going through the channel decoder also proves that ComToSm carries this command with no
    // extra data.
    const auto back = DecodeChannelRecord(Channel::ComToSm, bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->command, command::kReady);
    EXPECT_TRUE(back->model.empty() && back->port.empty() && back->extra.empty());
}

TEST(StatusRecords, AttachCarriesModelRecordAtItsOffsets) {
    const Bytes model = EncodeModelRecord(SampleModel());
    // 25 + a + b + c, the printer name at 22, the frame behind the model name's NUL.
    ASSERT_EQ(model.size(), 25u + 5 + 2 + 21);
    // One byte is enough to compare, because the total of 53 stays below 256.
    EXPECT_EQ(model[0], model.size());
    // 2000 is 0x07D0, stored as D0 07.
    EXPECT_EQ(model[4] | model[5] << 8, 2000);
    // The flags start at offset 8, so byte 10 holds bits 16 to 23, and 0x08 in it is bit 19 of the
    // whole word.
    EXPECT_EQ(model[10], 0x08);
    EXPECT_EQ(model[16], 5);
    EXPECT_EQ(std::string(model.begin() + 22, model.begin() + 27), "HX K1");
    EXPECT_EQ(model[27], 0);
    // The printer name fills 22 to 26 with its NUL at 27, the model name 28 and 29 with its NUL at
    // 30, so the frame's first byte is at 31.
    EXPECT_EQ(model[31], 0x1B);
    EXPECT_EQ(model.back(), 0);

    const Bytes bytes = AttachBytes();
    EXPECT_EQ(bytes.size(), 12u + 9 + 1 + 12 + 1 + model.size() + 1); // m + p + e + 15
    const auto back = DecodeChannelRecord(Channel::SmToCom, bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->model, "HX K1 Series");
    EXPECT_EQ(back->port, "USBPRN01:");
    // The channel decoder tested the model record but handed back bytes, so the fields take a
    // second decode.
    const auto m = DecodeModelRecord(back->extra);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->printer, "HX K1");
    EXPECT_EQ(m->modelName, "K1");
    EXPECT_EQ(m->flags, SampleModel().flags);
    EXPECT_EQ(StatusFrameText(m->frame).value_or(""), "SSR=PID,CHD;");
}

TEST(StatusRecords, TextRecordEndsInTheTextsNul) {
    const Bytes bytes =
        *EncodeMailslotRecord(TextRecord(command::kReplyText, "PID:K1;", "HX K1 Series", "LPT1:"));
    EXPECT_EQ(bytes.size(), 12u + 5 + 7 + 15); // m + p + e + 15
    // The stored length is that of the text alone; the NUL behind it is not counted.
    EXPECT_EQ(bytes[10], 7);
    const auto back = DecodeChannelRecord(Channel::ComToSm, bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(ExtraText(*back), "PID:K1;");
}

TEST(StatusRecords, BadRecordsAreDropped) {
    const Bytes good = AttachBytes();
    // Each spoil function damages one thing in a copy of the good record, and what names the
    // damage when a check fails.
    struct Case {
        const char* what;
        Channel channel;
        std::function<void(Bytes&)> spoil;
    };
    // Offsets follow the layout of the good record: the model text starts at 12 with its NUL at
    // 24, the port at 25 with its NUL at 34, and the model record at 35. So 12 + 13 + 10 + 16 is
    // the low byte of the printer length inside the model record, and + 27 is the printer name's
    // NUL.
    const Case cases[] = {
        {"shorter than its head", Channel::SmToCom, [](Bytes& b) { b.resize(11); }},
        {"total past the message", Channel::SmToCom, [](Bytes& b) { b.pop_back(), b.pop_back(); }},
        {"total below its head", Channel::SmToCom, [](Bytes& b) { b[0] = 4, b[1] = 0; }},
        {"model length past the record", Channel::SmToCom, [](Bytes& b) { b[7] = 0x40; }},
        {"extra length past the record", Channel::SmToCom, [](Bytes& b) { b[10] = 0xFF; }},
        {"model without its NUL", Channel::SmToCom, [](Bytes& b) { b[12 + 12] = 'x'; }},
        {"NUL inside the port", Channel::SmToCom, [](Bytes& b) { b[12 + 13 + 2] = 0; }},
        {"command the channel does not carry", Channel::SmToCom, [](Bytes& b) { b[2] = 9; }},
        {"ModelRecord total wrong", Channel::SmToCom, [](Bytes& b) { b[12 + 13 + 10] += 1; }},
        {"ModelRecord printer length past it", Channel::SmToCom,
         [](Bytes& b) { b[12 + 13 + 10 + 16] = 200; }},
        {"ModelRecord name without NUL", Channel::SmToCom, [](Bytes& b) { b[12 + 13 + 10 + 27] = 'x'; }},
        {"over 1024 bytes", Channel::SmToCom, [](Bytes& b) { b.resize(1025); }},
        {"not a list request", Channel::LstToCom, [](Bytes& b) { b[2] = 3; }},
    };
    for (const Case& c : cases) {
        Bytes b = good;
        c.spoil(b);
        EXPECT_FALSE(DecodeChannelRecord(c.channel, b)) << c.what;
    }
    // The undamaged bytes must be taken, or the refusals above would prove nothing about the
    // damage.
    EXPECT_TRUE(DecodeChannelRecord(Channel::SmToCom, good));
    // Bytes behind the record's total are not part of it.
    Bytes longer = good;
    longer.push_back(0x55);
    EXPECT_TRUE(DecodeChannelRecord(Channel::SmToCom, longer));
}

TEST(StatusRecords, ExtraKindsAreChecked) {
    struct Case {
        Channel channel;
        int16_t command;
        Bytes extra;
        bool taken;
    };
    // Pairs of rows hold one thing fixed and change another. The same kDetach is taken without
    // extra data and refused with one byte of it, and the same kIrDA code is taken on ComToSm and
    // refused on ComToLst. Raw bytes may hold a zero where reply text may not.
    const Case cases[] = {
        {Channel::SmToCom, command::kDetach, {}, true},
        {Channel::SmToCom, command::kDetach, {1}, false},
        {Channel::SmToCom, command::kAttach, FromText("no model record"), false},
        {Channel::SmToCom, command::kRawWrite, {0x1B, 0, 0x40}, true},
        {Channel::LmToCom, command::kLmReply, FromText("PID:K1;"), true},
        {Channel::LmToCom, command::kLmReply, {'P', 0, 'D'}, false},
        {Channel::LmToCom, command::kLmFrame, *BuildStatusFrame("SSR=PID;"), true},
        {Channel::LmToCom, command::kLmFrame, FromText("SSR=PID;"), false},
        {Channel::LmToCom, 999, {}, false},
        {Channel::ComToSm, status::kIrDA, {}, true},
        {Channel::ComToLst, status::kIrDA, {}, false},
        {Channel::ComToLst, status::kStaBit0, {}, true},
        {Channel::ComToLst, command::kDeviceIdText, FromText("MDL:K1;"), true},
    };
    for (const Case& c : cases) {
        // The encoder knows nothing of channels or kinds of extra data, so the refused rows encode
        // as well and the refusal is the decoder's.
        const Bytes bytes = *EncodeMailslotRecord({c.command, "HX K1 Series", "LPT1:", c.extra});
        EXPECT_EQ(DecodeChannelRecord(c.channel, bytes).has_value(), c.taken) << c.command;
    }
}

TEST(StatusRecords, LmRecordAndDriverNotice) {
    // A total of 9 with a count of 0: the last byte is the filler of an empty record, not data.
    EXPECT_EQ(EncodeLmRecord({command::kPortGiven, {}}), (Bytes{0x09, 0, 0x03, 0x02, 0, 0, 0, 0, 0}));
    // 259 is 0x0103 and goes out as 03 01. The total of 10 is the head of 8 and two bytes of data.
    const Bytes withData = EncodeLmRecord({259, {7, 8}});
    EXPECT_EQ(withData, (Bytes{0x0A, 0, 0x03, 0x01, 0, 0, 2, 0, 7, 8}));
    const auto back = DecodeLmRecord(withData);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->data, (Bytes{7, 8}));
    // A count of 3 needs a total of 11, but the record says 10.
    EXPECT_FALSE(DecodeLmRecord(Bytes{0x0A, 0, 0x03, 0x01, 0, 0, 3, 0, 7, 8}));
    // The total covers the bare head, but even an empty record must bring its filler byte.
    EXPECT_FALSE(DecodeLmRecord(Bytes{0x08, 0, 0x03, 0x01, 0, 0, 0, 0}));

    EXPECT_EQ(EncodeDriverNotice(), (Bytes{0x4A, 0x06, 0x01, 0x00}));
    EXPECT_TRUE(IsDriverNotice(EncodeDriverNotice()));
    // The code is right and the second word is not, so both words count.
    EXPECT_FALSE(IsDriverNotice(Bytes{0x4A, 0x06, 0x02, 0x00}));
}

TEST(StatusRecords, CodeMaps) {
    // The first four codes change on their way to the list, while 262 and 1 pass through as they
    // are.
    const std::pair<int16_t, int16_t> list[] = {{268, 259}, {2454, 1},  {269, 257},
                                                {270, 265}, {262, 262}, {1, 1}};
    for (auto [from, to] : list)
        EXPECT_EQ(TranslateForList(from), to) << from;

    struct Row {
        int16_t state;
        uint32_t monitoring, portMonitoring, portConnection;
    };
    // State 0 gives 1 in each column, while 257, 263 and 1025 give 0 throughout, so no state and
    // these three must be kept apart. 1026 differs from 258 in the last column alone, where it
    // gives 2 instead of 0.
    const Row rows[] = {{0, 1, 1, 1},    {257, 0, 0, 0}, {263, 0, 0, 0}, {1025, 0, 0, 0}, {258, 2, 1, 0},
                        {268, 2, 1, 0},  {261, 3, 1, 1}, {265, 4, 1, 1}, {270, 4, 1, 1},  {2454, 5, 1, 1},
                        {1026, 2, 1, 2}, {260, 2, 1, 1}, {262, 2, 1, 1}, {2456, 2, 1, 1}};
    for (const Row& r : rows) {
        const StateValues v = ValuesOfState(r.state);
        EXPECT_EQ(v.monitoring, r.monitoring) << r.state;
        EXPECT_EQ(v.portMonitoring, r.portMonitoring) << r.state;
        EXPECT_EQ(v.portConnection, r.portConnection) << r.state;
    }
}

TEST(StatusProtocol, FramesAndKeys) {
    const Bytes frame = *BuildStatusFrame("SSR=PID,CHD,DBS,DWS,DOC,DSC,LVR,HCU,DJS;");
    ASSERT_EQ(frame.size(), 49u);
    // The text has 40 characters. The first length is 40 + 4 = 44 with the low byte in front, the
    // second 40 + 2 = 0x2A with the high byte in front.
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 9),
              (Bytes{0x1B, 0x5B, 0x4B, 44, 0, 0x00, 0x1E, 0x00, 0x2A}));
    // Seven characters of text give 7 + 4 = 0x0B and 7 + 2 = 0x09.
    EXPECT_EQ(ClosingFrame(false),
              (Bytes{0x1B, 0x5B, 0x4B, 0x0B, 0, 0, 0x1E, 0, 0x09, 'S', 'S', 'R', '=', 'N', 'L', ';'}));
    const Bytes drain = ClosingFrame(true);
    EXPECT_EQ(StatusFrameText(drain).value_or(""), "SSR=DF;");
    // The stored lengths still speak for 40 characters while 39 are left, and that mismatch is
    // what has the frame refused.
    Bytes torn = frame;
    torn.pop_back();
    EXPECT_FALSE(StatusFrameText(torn));

    struct Case {
        const char* text;
        std::vector<std::string> keys;
        bool found;
    };
    // The rows cover a plain list, a lower-case start with tokens of the wrong length, a start
    // behind other text with no closing semicolon, and a colon where the equals sign should be.
    const Case cases[] = {
        {"SSR=PID,CHD;", {"PID", "CHD"}, true},
        {"ssr=PID,TOOLONG,CH,DWS;", {"PID", "DWS"}, true},
        {"xxSsR=LVR", {"LVR"}, true},
        {"SSR:PID;", {}, false},
    };
    for (const Case& c : cases) {
        const auto keys = FrameKeys(c.text);
        EXPECT_EQ(keys.has_value(), c.found) << c.text;
        if (keys) {
            EXPECT_EQ(*keys, c.keys) << c.text;
        }
    }
}

TEST(StatusProtocol, JoinReplyBlocks) {
    struct Case {
        Bytes in;
        Bytes out;
    };
    // A bad first block gives nothing at all, while a bad later one costs just itself: in the
    // fourth row the second block claims 9 bytes where 3 are left, and the first block's 5 are
    // kept.
    const Case cases[] = {
        {{0, 5, 'A', 'B', 'C', 0, 4, 'D', 'E'}, {0, 5, 'A', 'B', 'C', 'D', 'E'}},
        {{0, 2, 'A', 'B'}, {}},
        {{0, 9, 'A', 'B'}, {}},
        {{0, 5, 'A', 'B', 'C', 0, 9, 'D'}, {0, 5, 'A', 'B', 'C'}},
        {{0, 5}, {}},
    };
    for (const Case& c : cases) {
        Bytes buffer = c.in;
        const std::size_t length = JoinReplyBlocks(buffer, buffer.size());
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length)), c.out);
    }
    // The blocks take 9 and 8 bytes. Joining drops the second length, which leaves 15: two bytes
    // of length and 13 of text.
    Bytes two = ReplyBlock("PID:K1;");
    const Bytes more = ReplyBlock("CHD:3;");
    two.insert(two.end(), more.begin(), more.end());
    const std::size_t length = JoinReplyBlocks(two, two.size());
    // Starts at 2 because the first block's length bytes stay in front of the joined text.
    EXPECT_EQ(std::string(two.begin() + 2, two.begin() + static_cast<std::ptrdiff_t>(length)),
              "PID:K1;CHD:3;");
    // The part without a colon gives no field, so CHD is at index 1 and not 2.
    const auto fields = ParseReplyFields("PID:K1;junk;CHD:3;");
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[1].key, "CHD");
    EXPECT_EQ(fields[1].value, "3");
}

TEST(StatusNames, MailslotPathsStayInTheirFolder) {
    EXPECT_EQ(MailslotPath(Channel::SmToCom), "\\\\.\\mailslot\\HXSM9X\\WW\\550\\smtoCOM");
    EXPECT_EQ(MailslotPath(Channel::ComToLst), "\\\\.\\mailslot\\HXSM9X\\WW\\550\\COMtoLST");
    struct Case {
        const char* port;
        std::optional<std::string> path;
    };
    // A closing colon is dropped from the port, so LPT1: becomes the folder LPT1. Separators, dots
    // that would climb out of the folder, control characters and a name that is empty without its
    // colon give no path.
    const Case cases[] = {
        {"USBPRN01", "\\\\.\\mailslot\\HXSM9X\\WW\\550\\USBPRN01\\COMtolm"},
        {"LPT1:", "\\\\.\\mailslot\\HXSM9X\\WW\\550\\LPT1\\COMtolm"},
        {"..:x", std::nullopt},
        {"..\\..\\smtoCOM", std::nullopt},
        {"a/b", std::nullopt},
        {":", std::nullopt},
        {"LPT\n1", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PortMailslotPath(Channel::ComToLm, c.port), c.path) << c.port;
    // This channel has one mailslot for the whole machine, so asking for it by port gives nothing.
    EXPECT_FALSE(PortMailslotPath(Channel::SmToCom, "LPT1:"));
}

TEST(StatusNames, RegistryKeysAndAliases) {
    EXPECT_EQ(PrinterStatusKey(),
              "SOFTWARE\\Mervan\\QVPDRV\\Monitors\\HX Language Monitor 550\\PrinterStatus");
    EXPECT_EQ(PortEntryKey(), "SOFTWARE\\Mervan\\QVPDRV\\Monitors\\HX Language Monitor 550\\PortEntry");
    EXPECT_EQ(PortKeyName("LPT1:"), "LPT1");
    EXPECT_EQ(PortKeyName("HXP0001"), "HXP0001");
    // The name becomes part of a registry path, so one with a separator in it is refused instead
    // of being shortened.
    EXPECT_FALSE(PortKeyName("..\\PortEntry"));
    EXPECT_EQ(PrinterKeyPath("LPT1", "K1"), PrinterStatusKey() + "\\LPT1\\K1");
    EXPECT_FALSE(PrinterKeyPath("LPT1", "K1\\..\\x"));

    EXPECT_EQ(AliasName(2), "HXP0002");
    // The prefix must be in capitals and be followed by digits alone; too many digits are refused
    // as well as none.
    const std::pair<const char*, std::optional<unsigned>> aliases[] = {
        {"HXP0003", 3u},           {"HXP12345678", std::nullopt}, {"HXP", std::nullopt},
        {"HXP00a1", std::nullopt}, {"hxp0001", std::nullopt},     {"PortNum", std::nullopt}};
    for (auto [name, number] : aliases)
        EXPECT_EQ(AliasNumber(name), number) << name;
}
