// The ignore list: the "DWS:...;" text rule, the record's offset and length checks, and the
// codes the built status-analysis stand-in gives per model, fetched with the 9-byte first call
// and one enlarged call, then left out of a decoded status.
#include "decode.h"
#include "ignorelist.h"

#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace listora;

namespace {

GetDeviceInfo2Fn g_Library = nullptr;
std::vector<uint32_t> g_Sizes;

// Forwards to the built library and notes each buffer size it was called with.
int32_t Recording(uint32_t mode, const char* model, uint8_t* buffer, uint32_t size, uint32_t* count,
                  uint32_t* needed, uint32_t* status) {
    g_Sizes.push_back(size);
    return g_Library(mode, model, buffer, size, count, needed, status);
}

std::vector<uint8_t> Record(std::size_t offset, std::size_t length, std::string_view text, std::size_t size) {
    std::vector<uint8_t> r(size, 0);
    r[DEVICE_INFO2_OFFSET_AT] = static_cast<uint8_t>(offset);
    r[DEVICE_INFO2_LENGTH_AT] = static_cast<uint8_t>(length);
    std::copy(text.begin(), text.end(), r.begin() + static_cast<std::ptrdiff_t>(DEVICE_INFO2_HEAD + offset));
    return r;
}

} // namespace

TEST(IgnoreList, TextRule) {
    std::string many = "DWS:";
    for (int i = 1; i <= 60; ++i)
        many += std::to_string(i) + ",";
    many.back() = ';';
    struct Case {
        std::string text;
        IgnoreList codes;
    };
    const Case cases[] = {
        {"DWS:1500,2A;", {0x1500, 0x2A}},
        {"DWS:1500;junk,77;", {0x1500}},
        {"DWS:15,0,16;", {0x15}}, // a 0 ends the list
        {"DWS:;", {}},
        {"DWS:1500", {}},  // no ";"
        {"DBS:1500;", {}}, // another key
        {"DW:1500;", {}},  // the ":" not the fourth character
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseIgnoreText(c.text), c.codes) << c.text;
    EXPECT_EQ(ParseIgnoreText(many).size(), kMaxIgnoreCodes) << "at most 50 codes";
}

TEST(IgnoreList, RecordTextStaysInsideTheRecord) {
    EXPECT_EQ(IgnoreRecordText(Record(0, 5, "DWS:;", 14)), "DWS:;");
    EXPECT_EQ(IgnoreRecordText(Record(2, 5, "DWS:;", 16)), "DWS:;")
        << "the offset counts from the head's end";
    EXPECT_FALSE(IgnoreRecordText(Record(0, 0, "", 9))) << "length 0: no text";
    EXPECT_FALSE(IgnoreRecordText(Record(0, 9, "DWS:1;", 14))) << "a length past the record";
    EXPECT_FALSE(IgnoreRecordText(std::vector<uint8_t>(7, 0))) << "shorter than the head";
}

TEST(IgnoreList, BuiltAnalysisLibraryGivesEachModelsCodes) {
    qp::test::BuiltLibrary library("Statlyze");
    ASSERT_TRUE(library.Loaded()) << library.Error();
    g_Library = library.Get<std::remove_pointer_t<GetDeviceInfo2Fn>>(kGetDeviceInfo2Name);
    ASSERT_TRUE(g_Library);
    struct Case {
        const char* model;
        IgnoreList codes;
        std::vector<uint32_t> sizes;
    };
    const Case cases[] = {
        {"HX K1 Series", {0x1500, 0x2A}, {9, 21}}, // too long for the first buffer
        {"HX K2 Photo", {}, {9}},                  // no text: the head alone fits
        {"HX Unknown", {}, {9}},
    };
    for (const Case& c : cases) {
        g_Sizes.clear();
        EXPECT_EQ(FetchIgnoreList(Recording, c.model), c.codes) << c.model;
        EXPECT_EQ(g_Sizes, c.sizes) << c.model;
    }

    // The fetched codes leave the row's DWS status, so the DBS value decides.
    const IgnoreList codes = FetchIgnoreList(g_Library, "HX K1 Series");
    RowContext row;
    row.ignore = codes;
    const auto text = [](qp::UINT id) { return std::to_string(id); };
    const auto with = DecodeStatusReply("DWS:1500;DBS:NO;", row, text);
    const auto without = DecodeStatusReply("DWS:1500;DBS:NO;", RowContext{}, text);
    ASSERT_TRUE(with && with->status && without && without->status);
    EXPECT_EQ(with->status->code, 491);
    EXPECT_NE(without->status->code, 491);
}
