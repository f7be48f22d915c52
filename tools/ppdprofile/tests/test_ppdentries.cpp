// Profile option entries as text: keywords, names, the entry a profile makes, and listing and
// removing entries inside a section.
#include "ppdentries.h"

#include <gtest/gtest.h>

namespace {

using namespace profplant;

// A blank becomes an underscore and a dot that remains after the cut becomes a dash. For
// "x.icc.ICM" the cut at ".ICM" leaves "x.icc", whose own dot then gives "x-icc"; "Plain" has
// nothing to cut or replace and stays whole.
TEST(OptionKeyword, CutsAtTheFirstProfileExtensionAndSpellsBlanksAndDots) {
    const struct {
        const char* file;
        const char* keyword;
    } cases[] = {
        {"My Profile A.icm", "My_Profile_A"},
        {"a.b.icc", "a-b"},
        // ".ICM" is looked for before ".icc", wherever each stands.
        {"x.icc.ICM", "x-icc"},
        {"Plain", "Plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OptionKeyword(c.file), c.keyword) << c.file;
}

TEST(PlainProfileName, RefusesWhatWouldEndOrEscapeTheEntrysStrings) {
    // Letters outside ASCII are accepted, so the check must not reject bytes above 0x7F.
    for (const char* good : {"Proof A.icm", "CMYK_1.icc", "Épreuve.icm"})
        EXPECT_TRUE(IsPlainProfileName(good)) << good;
    // The name is written inside a PostScript string in parentheses, itself inside a quoted PPD
    // value. A parenthesis or backslash would change where the inner string ends, and a double
    // quote would end the outer value. The empty name is refused as well.
    for (const char* bad :
         {"", "a)b.icm", "a(b.icm", "a\\b.icm", "a\"b.icm", "a:b.icm", "..\\x.icm", "a/b.icm", "a\nb.icm"})
        EXPECT_FALSE(IsPlainProfileName(bad)) << bad;
}

TEST(ProfileOptionEntry, GivesTheEightLinesOfEachProfileType) {
    EXPECT_EQ(ProfileOptionEntry(kCmykSource, false, "Press", "Press.icc"),
              "*TWFourCol Press: \"\n\tmark\n\tOrvidDeviceInfoDict /OrvidDEFGFile (Press.icc) put\n"
              "\t(SetCMYKSource Press.icc)\n\tOrvidDeviceInfoDict /OrvidSendCommand2 get exec\n"
              "\tcleartomark\n\"\n*End\n");
    EXPECT_NE(ProfileOptionEntry(kRgbSource, false, "S", "S.icm")
                  .find("/OrvidDEFFile (S.icm) put\n\t(SetRGBSource S.icm)"),
              std::string::npos);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the entry begins with this line.
    EXPECT_EQ(ProfileOptionEntry(kOutputProfile, false, "O", "O.icm").rfind("*TWOutputProfile O: \"\n", 0),
              0u);
}

TEST(ProfileOptionEntry, IsAPaperTypeOnAFileOutputPrinter) {
    EXPECT_EQ(
        ProfileOptionEntry(kOutputProfile, true, "Gloss", "Gloss.icm"),
        "*TWPaperType Gloss: \"\n\tOrvidDeviceInfoDict /PaperType (Gloss.icm) put\n"
        "\t(SelectMediaType Gloss.icm)\n\tOrvidDeviceInfoDict /OrvidSendCommand get exec\n"
        "\tOrvidDeviceInfoDict /StochasticAlways true put\n\tOrvidDeviceInfoDict /OrvidScreeningType -1 put\n"
        "\t(SelectContoneMode 1)\n\tOrvidDeviceInfoDict /OrvidSendCommand2 get exec {} if\n"
        "\t(SelectScreeningType Contone)\n\tOrvidDeviceInfoDict /OrvidSendCommand3 get exec\n\"\n*End\n");
    // The printer flag moves only the output profile to another section; a CMYK source keeps its
    // section whether the flag is set or not.
    EXPECT_EQ(SectionOf(kOutputProfile, true).opener, "*OpenUI *TWPaperType");
    EXPECT_EQ(SectionOf(kCmykSource, true).opener, "*OpenUI *TWFourCol");
}

// The head uses CRLF and the generated entries bare LF, so the functions under test meet both line
// ends in one text. The None entry has an empty value and names no profile, which is what the
// listing has to skip.
const std::string kSection = "*OpenUI *TWFourCol/CMYK Source: PickOne\r\n*DefaultTWFourCol: None\r\n"
                             "*TWFourCol None: \"\"\r\n*End\r\n" +
                             ProfileOptionEntry(kCmykSource, false, "A", "A.icm") +
                             ProfileOptionEntry(kCmykSource, false, "B", "B.icc") +
                             ProfileOptionEntry(kCmykSource, false, "C", "C.ICM");

TEST(ProfileEntries, ListsOnlyEntriesThatNameAProfile) {
    const auto listed = ListProfileEntries(kSection, SectionOf(kCmykSource, false));
    ASSERT_TRUE(listed);
    std::vector<std::string> keywords;
    for (const auto& e : *listed)
        keywords.push_back(e.keyword);
    EXPECT_EQ(keywords, (std::vector<std::string>{"A", "B", "C"}));
    // An opening line with no entries after it gives no list at all, not an empty one, so callers
    // must test the result before using it.
    EXPECT_FALSE(ListProfileEntries("*OpenUI *TWFourCol\n", SectionOf(kCmykSource, false)));
}

TEST(ProfileEntries, RemovingTheFirstAndThirdLeavesTheSecond) {
    const auto listed = *ListProfileEntries(kSection, SectionOf(kCmykSource, false));
    std::string copy = kSection;
    // Both starts are offsets into the unedited text. They are passed in one call because removing
    // the first entry would shift the offset of the third.
    ASSERT_TRUE(RemoveEntries(copy, {listed[0].start, listed[2].start}));
    const auto left = *ListProfileEntries(copy, SectionOf(kCmykSource, false));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].keyword, "B");
    // B now follows the *End of None directly, so the whole of A went, its closing line included.
    EXPECT_NE(copy.find("*TWFourCol None: \"\"\r\n*End\r\n*TWFourCol B:"), std::string::npos);
}

TEST(ProfileEntries, FindSectionNamesWhatIsMissing) {
    std::string_view missing;
    // The opening line is looked for first; the closing line is reported only when the opening one
    // was found.
    EXPECT_FALSE(FindSection("*OpenUI *TWThreeCol\n", SectionOf(kCmykSource, false), &missing));
    EXPECT_EQ(missing, "*OpenUI *TWFourCol");
    EXPECT_FALSE(FindSection("*OpenUI *TWFourCol\n", SectionOf(kCmykSource, false), &missing));
    EXPECT_EQ(missing, "*CloseUI: *TWFourCol");
}

} // namespace
