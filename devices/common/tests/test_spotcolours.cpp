// The spot colour library against its files: SPOTCOLOR.CFG and ADDLSPTCLR.CFG (plain and
// signed) load, save byte for byte with CR LF, and answer STCSTCLR.
#include "devicehost.h"
#include "spotcolours.h"

#include <gtest/gtest.h>

#include <thread>

using namespace quintrel::device;
using devicetest::MachineFolder;
namespace fs = std::filesystem;

namespace {

// Five- and six-field lines, an unknown type letter, runs of separators, a line that does not
// parse and one longer than a line read takes.
const std::string kUserFile = "Rubine|0.000|100.000|0.000|0.000|C\r\n"
                              "Sky|10|20|30|R\r\n"
                              "Odd||1.5|2.5|3.5|4.5|Q\r\n"
                              "broken|1|2\r\n"
                              "Deep Lab|50.000|-20.000|30.000|0.000|L\r\n" +
                              std::string(130, 'x') + "\r\n";

const std::string kSaved = "Rubine|0.000|100.000|0.000|0.000|C\r\n"
                           "Sky|10.000|20.000|30.000|0.000|R\r\n"
                           "Odd|1.500|2.500|3.500|4.500|C\r\n"
                           "Deep Lab|50.000|-20.000|30.000|0.000|L\r\n";

std::string Saved(const MachineFolder& m) {
    return qp::test::ReadHostFile(m.Work() / "Rastoon" / "SPOTCOLOR.CFG");
}

} // namespace

TEST(SpotColours, LoadAndSaveKeepTheUserFileByteForByte) {
    // The plain and the signed additional file must lead to the same list, so every check below
    // runs for both.
    for (const bool signedForm : {false, true}) {
        MachineFolder m;
        m.Write("Rastoon/SPOTCOLOR.CFG", kUserFile);
        const std::vector<std::string> additional = {"Gold|10|20|30|40|C", "Teal|0|128|128|R",
                                                     "bad|1|2|3|4|R"};
        if (signedForm) {
            m.Write("ADDLSPTCLR.CFG", EncodeSignedSpotFile(additional));
        } else {
            std::string text;
            for (const auto& line : additional)
                text += line + "\r\n";
            m.Write("ADDLSPTCLR.CFG", text);
        }
        SpotColorLibrary library("Rastoon");
        // Four lines of the user file and two additional ones, Gold and Teal. The line named "bad"
        // gives no entry.
        ASSERT_EQ(library.LoadSpotColors(), 6) << signedForm;
        const auto entries = library.Entries();
        EXPECT_EQ(entries[1], (SpotColorEntry{"Sky", {10, 20, 30, 0}, false, SpotType::Rgb}));
        EXPECT_EQ(entries[2].type, SpotType::Cmyk) << "an unknown letter reads as CMYK";
        // The `true` marks an additional entry, which is how a save can leave it out.
        EXPECT_EQ(entries[4], (SpotColorEntry{"Gold", {10, 20, 30, 40}, true, SpotType::Cmyk}));
        EXPECT_EQ(entries[5], (SpotColorEntry{"Teal", {0, 128, 128, 0}, true, SpotType::Rgb}));
        library.SaveSpotColors();
        EXPECT_EQ(Saved(m), kSaved) << "additional entries are never written";

        SpotColorLibrary reloaded("Rastoon");
        reloaded.LoadSpotColors();
        // The saved file lacks the additional entries, but a load reads them again from their own
        // file and puts them behind the user's, so the lists agree in order too.
        EXPECT_EQ(reloaded.Entries(), entries);
    }
}

TEST(SpotColours, TheSignedFormRunsItsKeyAcrossRecords) {
    // The overlong record stands in the middle on purpose: the third one decodes only if the key
    // also moves on over the characters that are dropped.
    const std::vector<std::string> records = {"A|1|2|3|C", std::string(140, 'n'), "B|4|5|6|R"};
    const std::string file = EncodeSignedSpotFile(records);
    EXPECT_EQ(file.substr(0, 6), kSignedSpotSignature);
    EXPECT_EQ(file.find("A|1"), std::string::npos) << "records are scrambled";
    const auto decoded = DecodeSignedSpotFile(file);
    ASSERT_EQ(decoded.size(), 3u);
    EXPECT_EQ(decoded[0], records[0]);
    EXPECT_EQ(decoded[1], std::string(127, 'n')) << "at most 127 characters are kept";
    EXPECT_EQ(decoded[2], records[2]);
    // Two bytes short, the last record is incomplete. It is left out whole instead of being
    // returned in part.
    EXPECT_EQ(DecodeSignedSpotFile(file.substr(0, file.size() - 2)).size(), 2u)
        << "a cut record ends the file";
}

TEST(SpotColours, SpotColorCommandAnswers) {
    MachineFolder m;
    m.Write("Rastoon/SPOTCOLOR.CFG", "Ten Twenty|10|20|30|40|C\r\nWhite|255|255|255|0|R\r\n"
                                     "Paper Lab|100|0|0|0|L\r\nOdd (1)|0|0|0|0|C\r\n");
    // Nothing here calls LoadSpotColors, so the library has to read its file by itself before the
    // first answer.
    SpotColorLibrary library("Rastoon");
    // The values in the command do not matter: the answer gives the stored ones, with 10 percent
    // as 0.100000. RGB and Lab entries are answered as XYZ without a prefix, and brackets in a
    // name are escaped as in a PostScript string. An unknown name gives 0 and no text.
    struct Case {
        const char* args;
        int32_t result;
        const char* answer;
    } cases[] = {
        {"Active?", 1, " "},
        {"active?", 1, " "},
        {"0.1 0.2 0.3 0.4 Ten Twenty   ", 1, "(CMYK) 0.100000 0.200000 0.300000 0.400000 (Ten Twenty)"},
        {"1 1 1 1 ten twenty", 1, "(CMYK) 0.100000 0.200000 0.300000 0.400000 (Ten Twenty)"},
        {"0 0 0 0 White", 1, "0.950500 1.000000 1.000000 (White)"},
        {"0 0 0 0 White", 1, "0.950500 1.000000 1.000000 (White)"}, // the entry is not converted in place
        {"0 0 0 0 Paper Lab", 1, "0.950456 1.000000 1.000000 (Paper Lab)"},
        {"0 0 0 0 Odd (1)", 1, "(CMYK) 0.000000 0.000000 0.000000 0.000000 (Odd \\(1\\))"},
        {"0 0 0 0 Missing", 0, ""},
    };
    for (const Case& c : cases) {
        std::string answer;
        EXPECT_EQ(library.SpotColorCommand(c.args, answer), c.result) << c.args;
        EXPECT_EQ(answer, c.answer) << c.args;
    }
}

TEST(SpotColours, NamesThatBreakTheFileAreRefused) {
    MachineFolder m;
    fs::create_directories(m.Work() / "Rastoon");
    SpotColorLibrary library("Rastoon");
    // A bar would add a field to the line and a line end would start another record, so the file
    // could not be read back as it was written.
    for (const char* name : {"", "a|b", "line\r\nend"})
        EXPECT_FALSE(library.AppendSpotColor({name, {1, 2, 3, 4}})) << name;
    EXPECT_TRUE(library.AppendSpotColor({"Fine", {1, 2, 3, 4}}));
    EXPECT_FALSE(library.AddCustomColor({"fine", {9, 9, 9, 9}})) << "names compare without case";
    // AppendSpotColor has written the file itself, with no separate save. Type and flag were left
    // out of the entry and come out as a user's CMYK colour.
    EXPECT_EQ(Saved(m), "Fine|1.000|2.000|3.000|4.000|C\r\n");
    auto copy = library.FindSpotColor("FINE");
    ASSERT_TRUE(copy);
    copy->values[0] = 50;
    EXPECT_EQ(library.FindSpotColor("Fine")->values[0], 1) << "a lookup hands out a copy";
}

TEST(SpotColours, OneLockGuardsTheListAgainstADialogAndAJob) {
    MachineFolder m;
    fs::create_directories(m.Work() / "Rastoon");
    SpotColorLibrary library("Rastoon");
    // A job adding custom colours and answering STCSTCLR while a dialog stores its copies.
    std::thread job([&] {
        for (int i = 0; i < 200; ++i) {
            library.AddCustomColor({"Job" + std::to_string(i), {1, 2, 3, 4}});
            std::string answer;
            // Asks for a name that was added earlier. The dialog's list may have replaced it
            // since, so the answer is not checked.
            library.SpotColorCommand("0 0 0 0 Job" + std::to_string(i / 2), answer);
        }
    });
    for (int i = 0; i < 50; ++i) {
        auto copy = library.Entries();
        copy.push_back({"Dialog" + std::to_string(i), {5, 6, 7, 8}});
        // Replaces the whole list with a copy taken a moment before. Colours the job added in
        // between are lost, which is why the test makes no claim about the Job names.
        library.ReplaceAndSave(copy);
    }
    job.join();
    const auto entries = library.Entries();
    // The last replacement brought this name in, and the job only adds, so it must still be there.
    EXPECT_TRUE(library.FindSpotColor("Dialog49"));
    SpotColorLibrary reloaded("Rastoon");
    // The job may have added colours after the last replacement. File and list agree only because
    // an added custom colour is saved too.
    EXPECT_EQ(reloaded.Entries(), entries) << "the file holds the list as it stands";
}
