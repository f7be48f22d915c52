// The printer identifier from an IEEE 1284 device ID and its checksum tables.
#include "printer_id.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vornppa::GetIdPrinterPnp;
using vornppa::PnpIdChecksum;

// Pins PnpIdChecksum on fixed strings and GetIdPrinterPnp on a table of device IDs. The second
// test also calls PnpIdChecksum to build one expected value, so that row checks what is summed,
// not the sum itself. The other identifiers are literals and fail if either function changes its
// output.
TEST(PrinterIdTest, ChecksumUsesTheChangedHighNibbleTable) {
    EXPECT_EQ(PnpIdChecksum("abc"), 0x9738);
    // Plain CRC-16 gives 0x4521: the byte 0xF0 meets the table's changed last entry.
    EXPECT_EQ(PnpIdChecksum("ABC"), 0x4721);
    EXPECT_EQ(PnpIdChecksum(""), 0);
}

TEST(PrinterIdTest, IdentifierJoinsManufacturerAndModelCutsAndAppendsTheChecksum) {
    struct Case {
        const char* what;
        std::string deviceId;
        std::string id; // empty: none
        std::string description;
    };
    const std::string longText(129, 'x');
    // The rows ending in A093 differ only in key spelling, pair order or description, so all must
    // give one identifier.
    const Case cases[] = {
        {"short forms", "MFG:Mervan;MDL:HX K1 Series;DES:Mervan HX K1;", "MervanHX_K1_SeriesA093",
         "Mervan HX K1"},
        {"long forms, no final semicolon", "MANUFACTURER:Mervan;MODEL:HX K1 Series", "MervanHX_K1_SeriesA093",
         ""},
        {"later pair replaces", "MFG:Other;MDL:X;MFG:Mervan;MDL:HX K1 Series;", "MervanHX_K1_SeriesA093", ""},
        {"key by its last characters, any case", "xmfg:Mervan;Mdl:HX K1 Series;", "MervanHX_K1_SeriesA093",
         ""},
        {"cut to 20 characters", "MFG:Mervan;MDL:HX Wide Format 9000;",
         "MervanHX_Wide_Format" + std::string("XXXX"), ""},
        {"description of 129 characters is dropped", "MFG:Mervan;MDL:HX K1 Series;DES:" + longText + ";",
         "MervanHX_K1_SeriesA093", ""},
        {"no model", "MFG:Mervan;CMD:ESC;", "", ""},
        {"no manufacturer", "MDL:HX K1;", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto id = GetIdPrinterPnp(c.deviceId);
        if (c.id.empty()) {
            EXPECT_FALSE(id);
            continue;
        }
        // ASSERT leaves the whole test, because the lines below dereference id; later rows then do
        // not run.
        ASSERT_TRUE(id);
        if (c.id.ends_with("XXXX")) {
            char sum[5];
            // The sum covers the joined text uncut and with its spaces: 6 + 19 = 25 characters go
            // in, while the identifier keeps 20 and shows underscores.
            std::snprintf(sum, sizeof sum, "%04X", PnpIdChecksum("MervanHX Wide Format 9000"));
            EXPECT_EQ(id->idPrinterPNP, c.id.substr(0, 20) + sum);
        } else {
            EXPECT_EQ(id->idPrinterPNP, c.id);
        }
        EXPECT_EQ(id->description, c.description);
    }
}

} // namespace
