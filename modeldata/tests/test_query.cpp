// The printer-dependence database through its six entries: ranges, the two-call size protocol,
// leaf kinds, decision switches, the print-mode record and the command builders.
#include "dumptest.h"
#include "harness.h"
#include "modelbase_api.h"
#include "qp/spool.h"
#include "sysdeps.h"

#include <cstring>

using namespace dmptest;

namespace {

// Each test runs once per library named in the instantiation below, with GetParam() giving the
// file to load. The tests steer the library through ctx and settings: a query sees the values as
// they stand when it is made, so changing a setting between two queries is enough to take another
// branch.
class QueryTest : public ::testing::TestWithParam<const char*> {
protected:
    TempRoot root;
    void* lib = nullptr;
    MpdAccessFn root_ = nullptr, drv = nullptr, sm = nullptr;
    // ctx keeps a raw pointer to this storage, so tests write elements in place and shrink
    // ctx.settingCount to simulate a short list. Resizing the vector after SetUp would leave that
    // pointer dangling.
    std::vector<std::int32_t> settings = std::vector<std::int32_t>(106, 0);
    MpdQueryContext ctx{};

    void SetUp() override {
        lib = dmp::sys::LoadModule(dmp::sys::Widen((BinDir() / GetParam()).string()));
        ASSERT_NE(lib, nullptr);
        root_ = reinterpret_cast<MpdAccessFn>(dmp::sys::FindProc(lib, MPD_ROOT_ENTRY));
        drv = reinterpret_cast<MpdAccessFn>(dmp::sys::FindProc(lib, MPD_DRV_ENTRY));
        sm = reinterpret_cast<MpdAccessFn>(dmp::sys::FindProc(lib, MPD_SM_ENTRY));
        // These three are only checked for being exported. EXPECT rather than ASSERT lets the loop
        // name each missing entry.
        for (const char* e : {MPD_LM_ENTRY, MPD_MNT_ENTRY, MPD_PA_ENTRY})
            EXPECT_NE(dmp::sys::FindProc(lib, e), nullptr) << e;
        ctx.settingCount = std::uint32_t(settings.size());
        ctx.settings = settings.data();
        // The starting state the tests build on: the calibration kind, for one, answers with this
        // at 1 and gives MPD_NO_BRANCH at 2.
        settings[4] = 1;
    }
    // The entry pointers lead into this library, so none may be called after this.
    void TearDown() override { dmp::sys::FreeModule(lib); }

    // Two-call query: the size first, then the value.
    std::int32_t Ask(MpdAccessFn fn, std::uint16_t id, std::vector<std::uint8_t>& out) {
        // A junk start value, so that an entry which asks for more data without writing the size
        // doesn't pass as a plausible answer.
        std::uint32_t size = 0xDEAD;
        std::int32_t r = fn(id, &ctx, 0, nullptr, &size);
        // Any other result goes straight back and out keeps what the previous query left there, so
        // callers check the result before they read out.
        if (r != MPD_MORE_DATA)
            return r;
        // The filler is non-zero so that bytes the entry fails to write aren't mistaken for zeros.
        out.assign(size, 0xCC);
        std::uint32_t got = 0;
        r = fn(id, &ctx, size, out.data(), &got);
        if (r == MPD_OK) {
            EXPECT_EQ(got, size) << std::hex << id;
        }
        return r;
    }
    // Keeps the low byte of each 16-bit unit, which is enough for ASCII. Nothing is trimmed, so a
    // terminating zero in the answer would become part of the string and fail the comparison. An
    // odd last byte is dropped.
    static std::string Text16(const std::vector<std::uint8_t>& v) {
        std::string s;
        for (std::size_t i = 0; i + 1 < v.size(); i += 2)
            s.push_back(char(v[i]));
        return s;
    }
    // Reads the first four bytes, lowest first, so AE 00 00 00 gives 174. The answer must hold at
    // least four; further bytes are ignored.
    static std::int32_t Int(const std::vector<std::uint8_t>& v) {
        return std::int32_t(v[0] | v[1] << 8 | v[2] << 16 | v[3] << 24);
    }
};

TEST_P(QueryTest, RangesAndResultCodes) {
    // 77 is a marker that shows whether a failing call wrote to size.
    std::uint32_t size = 77;
    std::uint8_t buf[8];
    struct Case {
        MpdAccessFn fn;
        std::uint16_t id;
        std::int32_t result;
    } cases[] = {
        {root_, 0x1001, MPD_NO_BRANCH}, {root_, 0, MPD_NO_BRANCH},    {root_, 0x0777, MPD_NOT_FOUND},
        {drv, 0x0009, MPD_NO_BRANCH},   {drv, 0x1FFE, MPD_NOT_FOUND}, {sm, 0x6001, MPD_NOT_FOUND},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.fn(c.id, &ctx, sizeof buf, buf, &size), c.result) << std::hex << c.id;
        EXPECT_EQ(size, 77u); // untouched on 1, 3 and errors
    }
    EXPECT_EQ(root_(9, nullptr, 0, nullptr, &size), MPD_NO_CONTEXT);
}

TEST_P(QueryTest, TwoCallProtocolAndLeafKinds) {
    std::uint32_t size = 0;
    EXPECT_EQ(drv(MPD_DRV_TABLE_MODE, &ctx, 0, nullptr, &size), MPD_MORE_DATA);
    EXPECT_EQ(size, 4u);
    std::int32_t v = 0;
    EXPECT_EQ(drv(MPD_DRV_TABLE_MODE, &ctx, 4, &v, &size), MPD_OK);
    EXPECT_EQ(v, 1);
    std::vector<std::uint8_t> out;
    ASSERT_EQ(Ask(drv, MPD_DRV_OUTPUT_MODULE, out), MPD_OK);
    // The exact match also shows that no terminator is counted: 11 characters take 22 bytes.
    EXPECT_EQ(Text16(out), "qztop4u.dll"); // ASCII text widened to UTF-16
    ASSERT_EQ(Ask(drv, MPD_DRV_TABLE_NAME, out), MPD_OK);
    EXPECT_EQ(Text16(out), std::string(GetParam()) == "Modelbase.so" ? "mvx_1740.tbl" : "mvx_1460.tbl");
    ASSERT_EQ(Ask(drv, MPD_DRV_MODEL_NUMBER, out), MPD_OK); // an int16 leaf, widened
    EXPECT_EQ(Int(out), std::string(GetParam()) == "Modelbase.so" ? 174 : 146);
    ASSERT_EQ(Ask(root_, MPD_ROOT_PRINTER_CODE, out), MPD_OK);
    EXPECT_EQ(Int(out), 1);
    ASSERT_EQ(Ask(drv, MPD_DRV_TRANSLATION, out), MPD_OK); // a byte leaf
    EXPECT_EQ(out.size(), 16u);
    // Calibration is on, by the calibration module the driver folder holds.
    ASSERT_EQ(Ask(root_, MPD_ROOT_CALIBRATION, out), MPD_OK);
    EXPECT_EQ(Int(out), 1);
    ASSERT_EQ(Ask(root_, MPD_ROOT_CALIBRATION_MODULE, out), MPD_OK);
    EXPECT_EQ(Text16(out), "qztcl4u.dll");
    ASSERT_EQ(Ask(drv, MPD_DRV_CALIBRATION_KIND, out), MPD_OK);
    EXPECT_EQ(Int(out), 3);
}

TEST_P(QueryTest, SwitchesFollowTheContext) {
    std::vector<std::uint8_t> out;
    // A setting switch: the calibration kind answers only for setting 4 = 1.
    ASSERT_EQ(Ask(drv, MPD_DRV_CALIBRATION_KIND, out), MPD_OK);
    settings[4] = 2;
    EXPECT_EQ(Ask(drv, MPD_DRV_CALIBRATION_KIND, out), MPD_NO_BRANCH);
    // With a count of 4 the last valid index is 3, so setting 4 is out of reach although the array
    // still holds it. That is reported differently from a value that no case matches.
    ctx.settingCount = 4;
    EXPECT_EQ(Ask(drv, MPD_DRV_CALIBRATION_KIND, out), MPD_NO_SETTING);
    ctx.settingCount = std::uint32_t(settings.size());
    // A masked switch with a range case: bits 20-23 of setting 79.
    const std::pair<std::int32_t, std::int32_t> masked[] = {
        {0, 0}, {0x00100000, 1}, {0x0070FFFF, 1}, {0x00800000, 2}};
    // Only the masked bits decide: 0x0070FFFF has 7 in bits 20-23 and falls in the same case as 1,
    // whatever its low 16 bits are, while 8 is past the range.
    for (auto [s79, expected] : masked) {
        settings[79] = s79;
        ASSERT_EQ(Ask(drv, 0x1053, out), MPD_OK);
        EXPECT_EQ(Int(out), expected) << std::hex << s79;
    }
    // A filtered sequence passes over another id's leaf and picks the member for setting 6.
    settings[6] = 2;
    ASSERT_EQ(Ask(drv, 0x1056, out), MPD_OK);
    EXPECT_EQ(Int(out), 12);
    // A string switch: the context's string 0.
    const char* strings[] = {"PORT"};
    ctx.stringCount = 1;
    ctx.strings = strings;
    ASSERT_EQ(Ask(drv, 0x1057, out), MPD_OK);
    EXPECT_EQ(Text16(out), "port");
    // A longer string with the same beginning must not match, so the whole string is compared.
    strings[0] = "PORTS";
    ASSERT_EQ(Ask(drv, 0x1057, out), MPD_OK);
    EXPECT_EQ(Text16(out), "file");
    ctx.stringCount = 0;
    EXPECT_EQ(Ask(drv, 0x1057, out), MPD_NO_STRING);
}

TEST_P(QueryTest, PrinterDataSwitchOpensThePrinterByName) {
    ASSERT_TRUE(harness::SeedPrinter("HX Data"));
    std::vector<std::uint8_t> out;
    ctx.printerName = u"HX Data";
    // No value: the default case.
    ASSERT_EQ(Ask(drv, 0x1050, out), MPD_OK);
    EXPECT_EQ(Int(out), 0);
    qp::HANDLE h = nullptr;
    ASSERT_TRUE(qp::OpenPrinterA("HX Data", &h, nullptr));
    const qp::DWORD two = 2;
    ASSERT_EQ(qp::SetPrinterDataA(h, "HXQuietLevel", 4, reinterpret_cast<const qp::BYTE*>(&two), 4), 0u);
    // The handle is closed before the next query, which therefore has to reach the printer through
    // ctx.printerName.
    qp::ClosePrinter(h);
    ASSERT_EQ(Ask(drv, 0x1050, out), MPD_OK);
    EXPECT_EQ(Int(out), 2);
    ctx.printerName = nullptr;
    EXPECT_EQ(Ask(drv, 0x1050, out), MPD_NO_CONTEXT); // no printer handle for the decision
}

TEST_P(QueryTest, PrintModeRecordFromTheIndex) {
    std::uint8_t rec[192];
    std::uint32_t size = 0;
    // The last index is now 80. One more setting is enough for the queries below, so index 81 is
    // the highest this record needs.
    ctx.settingCount = 81;
    EXPECT_EQ(drv(MPD_DRV_PRINT_MODE, &ctx, sizeof rec, rec, &size), MPD_NO_SETTING);
    ctx.settingCount = 82;
    EXPECT_EQ(drv(MPD_DRV_PRINT_MODE, &ctx, 0, nullptr, &size), MPD_MORE_DATA);
    EXPECT_EQ(size, 192u);
    settings[6] = 1;
    settings[8] = 1;
    // ASSERT, because rec is uninitialised until a call succeeds.
    ASSERT_EQ(drv(MPD_DRV_PRINT_MODE, &ctx, sizeof rec, rec, &size), MPD_OK);
    EXPECT_EQ(rec[2], 2); // the black-only mode's record number
    // The string is read up to the first zero, so the record must hold one after the name.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec + 28)).substr(0, 4), "mvx_");
    EXPECT_EQ(rec[94], 1);
    for (int i = 172; i < 192; ++i)
        ASSERT_EQ(rec[i], 0);
    settings[8] = 9;
    EXPECT_EQ(drv(MPD_DRV_PRINT_MODE, &ctx, sizeof rec, rec, &size), MPD_NO_BRANCH);
}

TEST_P(QueryTest, CommandBuilders) {
    std::vector<std::uint8_t> out;
    settings[96] = 8500;  // d
    settings[97] = 11000; // e
    ASSERT_EQ(Ask(drv, 0x1020, out), MPD_OK);
    ASSERT_EQ(out.size(), 51u);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 5),
              (std::vector<std::uint8_t>{0x1B, 0x28, 0x70, 0x2E, 0}));
    // Bytes 5-6: ceil((11000 * 6 - 4800) / 254) = 241; bytes 9-10: min(ceil((51000 - 4080) / 254), 762) =
    // 185.
    EXPECT_EQ(out[5] << 8 | out[6], 241);
    // These fields are stored high byte first: 241 is 00 F1.
    EXPECT_EQ(out[9] << 8 | out[10], 185);
    settings[96] = 40000;
    ASSERT_EQ(Ask(drv, 0x1020, out), MPD_OK);
    // Without the cap it would be ceil((240000 - 4080) / 254) = 929.
    EXPECT_EQ(out[9] << 8 | out[10], 762); // capped
    ASSERT_EQ(Ask(drv, 0x1023, out), MPD_OK);
    // Adding 2539 before the division rounds up: 6600000 / 2540 is about 2598.4 and gives 2599.
    EXPECT_EQ(Int(out), (11000 * 600 + 2539) / 2540);

    settings[29] = 40000;
    settings[30] = 1000;
    ASSERT_EQ(Ask(drv, 0x1021, out), MPD_OK);
    // The number follows a four-byte prefix and, unlike the fields of 0x1020, is stored low byte
    // first: 32220 is DC 7D 00 00.
    EXPECT_EQ(Int(std::vector<std::uint8_t>(out.begin() + 4, out.end())), 32220);

    settings[79] = 0;
    settings[80] = 0x1234;
    ASSERT_EQ(Ask(drv, 0x1025, out), MPD_OK);
    EXPECT_EQ(out,
              (std::vector<std::uint8_t>{0x1B, 0x28, 0x24, 0x07, 0x00, 0x01, 0x00, 0, 0x12, 0x34, 0, 0x01}));
    settings[79] = 0x00F00000; // bits 20-23: flag bits 4 and 6, bit 0 since 20 equals 22
    ASSERT_EQ(Ask(drv, 0x1025, out), MPD_OK);
    EXPECT_EQ(out[7], 1);
    EXPECT_EQ(out[11], 0x51);

    ASSERT_EQ(Ask(drv, 0x1024, out), MPD_OK);
    ASSERT_EQ(out.size(), 65u);
    EXPECT_EQ(std::string(out.begin() + 35, out.begin() + 43), "SetTime=");
    // Kept last, as the lowered count would hold for any query after it.
    ctx.settingCount = 50;
    EXPECT_EQ(Ask(drv, 0x1022, out), MPD_NO_SETTING);
}

TEST_P(QueryTest, SilentModeFollowsThePrinterWindow) {
    ASSERT_TRUE(harness::SeedPrinter("HX Quiet"));
    qp::HANDLE h = nullptr;
    ASSERT_TRUE(qp::OpenPrinterA("HX Quiet", &h, nullptr));
    // The open handle is passed directly here instead of a name, so it must stay open until the
    // loop is done.
    ctx.printer = h;
    std::vector<std::uint8_t> out;
    struct Case {
        qp::DWORD window;
        // The value packs two bounds, the first in the low 16 bits and the second in the high 16.
        // 0 to 1439 gives ON, while two equal bounds give OFF.
        bool on;
    } cases[] = {{0u | 1439u << 16, true}, {600u | 600u << 16, false}};
    for (const auto& c : cases) {
        ASSERT_EQ(
            qp::SetPrinterDataA(h, "HXSilentWindow", 4, reinterpret_cast<const qp::BYTE*>(&c.window), 4), 0u);
        ASSERT_EQ(Ask(drv, 0x1026, out), MPD_OK);
        ASSERT_EQ(out.size(), 56u);
        const std::string text(out.begin() + 7, out.end());
        // The ON text ends in a second newline, which makes both texts 14 characters long and
        // keeps the answer at 56 bytes either way.
        EXPECT_NE(text.find(c.on ? "SetSilent=ON\n\n" : "SetSilent=OFF\n"), std::string::npos) << text;
    }
    qp::ClosePrinter(h);
}

TEST_P(QueryTest, CompoundIdConcatenatesItsParts) {
    std::vector<std::uint8_t> out;
    settings[80] = 7;
    ASSERT_EQ(Ask(drv, 0x1018, out), MPD_OK);
    // The same sizes as the answers to 0x1024 (65) and 0x1025 (12) in CommandBuilders.
    EXPECT_EQ(out.size(), 65u + 12u);
}

// The enumeration test further down belongs to this suite too and also runs for both libraries,
// since googletest pairs tests and instantiations at start-up, whatever their order in the source.
INSTANTIATE_TEST_SUITE_P(BothModels, QueryTest, ::testing::Values("Modelbase.so", "ModelbaseAlt.so"));

} // namespace

namespace {

// Relies on MpdEnumItem being exactly 20 bytes, the size of a packed record: 40 bytes give two
// items. Copying avoids reading the structs from a byte buffer that may not be aligned for them.
std::vector<MpdEnumItem> Items(const std::vector<std::uint8_t>& v) {
    std::vector<MpdEnumItem> items(v.size() / 20);
    std::memcpy(items.data(), v.data(), items.size() * 20);
    return items;
}

TEST_P(QueryTest, EnumerationsListCandidatesWithTheirValues) {
    std::vector<std::uint8_t> out;
    settings[4] = 3;
    ASSERT_EQ(Ask(drv, 0x100C, out), MPD_OK); // candidates 1 and 3 of type 4
    auto items = Items(out);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].candidate, 1u);
    EXPECT_EQ(items[0].associated, 100u);
    // Setting 4 is 3 at this point, yet candidate 1 gets the answer for 1: each candidate is
    // evaluated as if it were the chosen value.
    EXPECT_EQ(items[0].result1, 7u); // 0x500C with setting 4 = 1
    EXPECT_EQ(items[1].result1, 8u);
    EXPECT_EQ(items[1].result2, 0u); // 0x500B with setting 4 = 3
    EXPECT_EQ(items[0].current, 0u);
    EXPECT_EQ(items[1].current, 300u);        // the current choice (0x5003) is 3
    ASSERT_EQ(Ask(drv, 0x100D, out), MPD_OK); // all three values of the table
    EXPECT_EQ(Items(out).size(), 3u);
    // A per-candidate answer longer than one word fails both enumerations of type 4.
    settings[5] = 2;
    EXPECT_EQ(Ask(drv, 0x100C, out), MPD_BAD_DATA);
    EXPECT_EQ(Ask(drv, 0x100D, out), MPD_BAD_DATA);
    settings[5] = 0;
    ASSERT_EQ(Ask(drv, 0x1011, out), MPD_OK);
    items = Items(out);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].result1, 1u); // 0x500E with setting 28 = 4
    EXPECT_EQ(items[0].result2, 0u); // in 0x1010's list
    EXPECT_EQ(items[1].result2, 1u);
    // Setting 28, which the per-candidate query needs, is now out of range, and the whole
    // enumeration fails instead of returning fewer items.
    ctx.settingCount = 20;
    EXPECT_EQ(Ask(drv, 0x1011, out), MPD_NO_SETTING);
    ctx.settingCount = std::uint32_t(settings.size());
    ASSERT_EQ(Ask(drv, 0x1016, out), MPD_OK);
    items = Items(out);
    EXPECT_EQ(items[0].associated, 600u);
    EXPECT_EQ(items[1].current, 42u);
    // 0x105A is an enumeration in the first build and a plain id in the second.
    ASSERT_EQ(Ask(drv, 0x105A, out), MPD_OK);
    // 40 bytes are two 20-byte items.
    EXPECT_EQ(out.size(), std::string(GetParam()) == "Modelbase.so" ? 40u : 8u);
}

} // namespace
