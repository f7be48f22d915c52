// The spot colour dialogs driven headless through their handlers: the list by type and listing
// mode, the value check, the type switch, adding and replacing, and Cancel leaving the library
// as it was.
#include "devicehost.h"
#include "spotdialogs.h"

#include "qp/ui_test.h"

#include <gtest/gtest.h>

using namespace quintrel::device;
using devicetest::MachineFolder;
namespace uit = qp::ui::test;

namespace {

// The values already have the three decimals of a save, so an untouched library compares equal to
// this text. CMYK has two entries, so that one is left when the other is deleted.
const std::string kFile = "Ten|10.000|20.000|30.000|40.000|C\r\n"
                          "Sky|10.000|20.000|30.000|0.000|R\r\n"
                          "Deep|50.000|-20.000|30.000|0.000|L\r\n"
                          "Gold|0.000|25.000|100.000|0.000|C\r\n";

// Members are built before SetUp runs, so the library exists before its files do and reads them
// only when it is first used. `m` comes first because the library needs the folder.
class SpotDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        uit::Reset();
        uit::SetStrict(true);
        m.Write("Rastoon/SPOTCOLOR.CFG", kFile);
        m.Write("ADDLSPTCLR.CFG", "Extra|1|2|3|4|C\r\n");
    }
    // Failures inside a dialog handler are gathered by the toolkit and fail the test only here, so
    // they have to be read before the reset.
    void TearDown() override {
        EXPECT_TRUE(uit::Failures().empty());
        uit::Reset();
    }
    std::string Saved() const { return qp::test::ReadHostFile(m.Work() / "Rastoon" / "SPOTCOLOR.CFG"); }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& box : uit::Boxes())
            texts.push_back(box.caption + ": " + box.text);
        return texts;
    }
    MachineFolder m;
    SpotColorLibrary library{"Rastoon"};
};

} // namespace

TEST_F(SpotDialogs, TheListShowsTheUserEntriesOfTheTypeOrEverything) {
    constexpr auto kEvery = FullSpotListing::EveryType, kSelected = FullSpotListing::SelectedType;
    // `mode` asks for the full listing only when it equals kFullSpotListing: one less or one more
    // gives the user's entries of the chosen type. `full` says whether the full listing covers
    // every type or just the chosen one.
    struct Row {
        int mode;
        int radio;
        std::vector<std::string> names;
        bool fourth;
        std::string label;
        FullSpotListing full = FullSpotListing::EveryType;
    } rows[] = {
        {0, IDC_SPOT_CMYK, {"Ten", "Gold"}, true, "C"},
        {0, IDC_SPOT_RGB, {"Sky"}, false, "R"},
        {0, IDC_SPOT_LAB, {"Deep"}, false, "L"},
        {kFullSpotListing - 1, IDC_SPOT_RGB, {"Sky"}, false, "R", kEvery},
        {kFullSpotListing, IDC_SPOT_RGB, {"Ten", "Sky", "Deep", "Gold", "Extra"}, false, "R"},
        // The PDF device's full listing: the additional entries, of the selected type only.
        {0, IDC_SPOT_CMYK, {"Ten", "Gold"}, true, "C", kSelected},
        {kFullSpotListing, IDC_SPOT_CMYK, {"Ten", "Gold", "Extra"}, true, "C", kSelected},
        {kFullSpotListing, IDC_SPOT_RGB, {"Sky"}, false, "R", kSelected},
        {kFullSpotListing + 1, IDC_SPOT_CMYK, {"Ten", "Gold"}, true, "C", kSelected},
    };
    for (const Row& r : rows) {
        // The handler is set up before the dialog is shown, because ShowSpotColorConfig returns
        // only after the dialog has closed.
        uit::OnDialog(CSpotColorConfigDialog::kTemplate, [&](uit::Dialog& d) {
            EXPECT_TRUE(d.Checked(IDC_SPOT_CMYK));
            d.Click(r.radio);
            EXPECT_EQ(d.Items(IDC_SPOT_LIST), r.names);
            // The value fields have consecutive numbers, so + 3 is the fourth, which only CMYK
            // uses. This follows the radio button even when the list shows all types.
            EXPECT_EQ(d.Visible(IDC_SPOT_VALUE1 + 3), r.fourth);
            EXPECT_EQ(d.Visible(IDC_SPOT_PERCENT1), r.fourth);
            EXPECT_EQ(d.Text(IDC_SPOT_LABEL1), r.label);
            // A change of type leaves no entry selected, so there is nothing to delete.
            EXPECT_FALSE(d.Enabled(IDC_SPOT_DELETE));
            d.Cancel();
        });
        EXPECT_EQ(ShowSpotColorConfig(library, r.mode, r.full), qp::IDCANCEL);
    }
}

TEST_F(SpotDialogs, AnOutOfRangeValueIsRefusedAndCancelKeepsTheLibrary) {
    uit::OnDialog(CSpotColorConfigDialog::kTemplate, [&](uit::Dialog& d) {
        d.Select(IDC_SPOT_LIST, "Ten");
        EXPECT_EQ(d.Text(IDC_SPOT_VALUE1), "10.000");
        EXPECT_EQ(d.Text(IDC_SPOT_VALUE1 + 3), "40.000");
        EXPECT_TRUE(d.Enabled(IDC_SPOT_DELETE));
        d.SetText(IDC_SPOT_VALUE1, "120");
        // The values are checked when the selection leaves the entry. 120 is above the limit of
        // 100, so the edit is dropped with a message, and coming back shows the old value.
        d.Select(IDC_SPOT_LIST, "Gold");
        d.Select(IDC_SPOT_LIST, "Ten");
        EXPECT_EQ(d.Text(IDC_SPOT_VALUE1), "10.000") << "the entry kept its values";
        // The text begins like a number but has a letter left over, and that is refused as well.
        d.SetText(IDC_SPOT_VALUE1, "-12.5e");
        d.Select(IDC_SPOT_LIST, "Gold");
        d.Select(IDC_SPOT_LIST, "Ten");
        // A valid edit, to be held by the dialog alone: the library must still show 10 after
        // Cancel.
        d.SetText(IDC_SPOT_VALUE1, "55.5");
        d.Select(IDC_SPOT_LIST, "Gold");
        d.Click(IDC_SPOT_DELETE);
        EXPECT_EQ(d.Items(IDC_SPOT_LIST), std::vector<std::string>{"Ten"});
        d.Cancel();
    });
    EXPECT_EQ(ShowSpotColorConfig(library, 0), qp::IDCANCEL);
    // One message for each of the two bad values, and none for 55.5 or for the deletion.
    EXPECT_EQ(BoxTexts(),
              (std::vector<std::string>{"Quintrel 2000: Invalid Value", "Quintrel 2000: Invalid Value"}));
    EXPECT_EQ(Saved(), kFile);
    EXPECT_EQ(library.FindSpotColor("Ten")->values[0], 10) << "Cancel discards the edits";
    EXPECT_TRUE(library.FindSpotColor("Gold"));
}

TEST_F(SpotDialogs, OkStoresEditsAndAddedColours) {
    // The answer is laid down in advance, since the question comes up while the dialog is running.
    uit::AnswerBoxes({{"Quintrel 2000", "Spot color gold exists, replace?", qp::IDYES}});
    uit::OnDialog(CSpotColorConfigDialog::kTemplate, [&](uit::Dialog& d) {
        d.Select(IDC_SPOT_LIST, "Ten");
        d.SetText(IDC_SPOT_VALUE1 + 1, "0.5");
        // Switching the type leaves the entry "Ten", and the edit made just before must be kept,
        // as the saved 0.500 shows.
        d.Click(IDC_SPOT_LAB);
        // Set up from inside the outer handler and before the click on Add, which opens the inner
        // dialog. It starts with the type chosen in the outer one.
        uit::OnDialog(CAddSpotColorDialog::kTemplate, [&](uit::Dialog& add) {
            EXPECT_TRUE(add.Checked(IDC_SPOT_LAB));
            EXPECT_FALSE(add.Visible(IDC_SPOT_VALUE1 + 3));
            EXPECT_EQ(add.Focus(), IDC_SPOT_NAME);
            add.SetText(IDC_SPOT_NAME, "Bad|Name");
            // A refused Ok leaves the dialog open, so the same handler can go on with a better
            // name.
            add.Ok(); // refused: the name would break the file
            add.SetText(IDC_SPOT_NAME, "Shade");
            add.SetText(IDC_SPOT_VALUE1, "40");
            // Lab allows negative values, and a leading plus sign is read too: "+7" is saved as
            // 7.000.
            add.SetText(IDC_SPOT_VALUE1 + 1, "-12.5");
            add.SetText(IDC_SPOT_VALUE1 + 2, "+7");
            add.Ok();
        });
        d.Click(IDC_SPOT_ADD);
        EXPECT_EQ(d.Items(IDC_SPOT_LIST), (std::vector<std::string>{"Deep", "Shade"}));
        uit::OnDialog(CAddSpotColorDialog::kTemplate, [&](uit::Dialog& add) {
            add.Click(IDC_SPOT_CMYK);
            EXPECT_TRUE(add.Visible(IDC_SPOT_VALUE1 + 3));
            add.SetText(IDC_SPOT_NAME, "gold");
            // Only the fourth field is filled in. The other three count as 0, so the new colour is
            // pure black.
            add.SetText(IDC_SPOT_VALUE1 + 3, "100");
            add.Ok();
        });
        d.Click(IDC_SPOT_ADD);
        d.Ok();
    });
    EXPECT_EQ(ShowSpotColorConfig(library, 0), qp::IDOK);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Quintrel 2000: Invalid Value",
                                                    "Quintrel 2000: Spot color gold exists, replace?"}));
    // The replaced entry does not keep its place: "Gold" is gone and "gold" stands at the end,
    // after "Shade", in its new spelling. The additional colour "Extra" is not written.
    EXPECT_EQ(Saved(), "Ten|10.000|0.500|30.000|40.000|C\r\n"
                       "Sky|10.000|20.000|30.000|0.000|R\r\n"
                       "Deep|50.000|-20.000|30.000|0.000|L\r\n"
                       "Shade|40.000|-12.500|7.000|0.000|L\r\n"
                       "gold|0.000|0.000|0.000|100.000|C\r\n");
}
