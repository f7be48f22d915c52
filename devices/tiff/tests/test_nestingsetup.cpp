// The TIFF device's Nesting Setup dialog (158) driven through its handlers: the stored medium
// chooses its row, the reduction is checked as typed and again, more strictly, on OK, and only
// OK stores.
#include "nestingsetup.h"

#include "qp/resource.h"
#include "qp/test/machine.h"
#include "qp/ui_test.h"

#include <gtest/gtest.h>

namespace t = qp::ui::test;
using quintrel::device::CNestingSetup;

namespace {

// Run uses this number twice, to register the script and to build the dialog, so the script
// answers the very dialog under test.
constexpr qp::UINT kTemplate = 158;

// The dialog gets these three as separate arguments and writes to them on OK, so the tests read
// them after Run to see what was stored.
struct Stored {
    float width, height, percent;
};

class NestingSetup : public ::testing::Test {
protected:
    // The one answer registered here serves each refusal of a test: the OK test raises the same
    // box for four of its cases.
    NestingSetup() {
        t::Reset();
        t::SetStrict(true);
        t::AnswerBoxes({{"Quintrel", "Invalid Value", qp::IDOK}});
    }
    // The failures are read before Reset clears the state. EXPECT is needed here, since the ASSERT
    // macros return and cannot be used in a destructor.
    ~NestingSetup() override {
        EXPECT_TRUE(t::Failures().empty());
        t::Reset();
    }
    // Runs the dialog on `stored` with a script; the dialog's result.
    qp::INT_PTR Run(Stored& stored, t::DialogScript script) {
        // The script must be registered before DoModal, which plays it and returns when the dialog
        // closes; so each script ends with Ok or Cancel.
        t::OnDialog(kTemplate, std::move(script));
        CNestingSetup dialog(kTemplate, nullptr, stored.width, stored.height, stored.percent,
                             "Invalid Value");
        return dialog.DoModal();
    }
    qp::test::Machine m_Machine;
};

} // namespace

TEST_F(NestingSetup, TheStoredMediumChoosesItsRow) {
    struct Case {
        Stored stored;
        const char* row;
        bool editable;
        const char* width;
        const char* height;
        const char* reduction;
    };
    // At 72 points to the inch, 1224 by 1584 is 17 by 22 inches, the ANSI C sheet. No row has 1000
    // by 1000, so that size falls to Custom with open edits.
    const Case cases[] = {
        {{1224, 1584, 100}, "AnsiC", false, "1224.000", "1584.000", "100.000"},
        {{1000, 1000, 75}, "Custom", true, "1000.000", "1000.000", "75.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        Stored stored = c.stored;
        Run(stored, [&](t::Dialog& d) {
            const auto rows = d.Items(CNestingSetup::kMediaCombo);
            ASSERT_EQ(rows.size(), 32u);
            // An ASSERT in the script leaves the lambda, not the test. This one keeps a selection
            // of -1 from becoming a huge index in the cast below.
            ASSERT_GE(d.Selection(CNestingSetup::kMediaCombo), 0);
            EXPECT_EQ(rows[static_cast<std::size_t>(d.Selection(CNestingSetup::kMediaCombo))], c.row);
            EXPECT_EQ(d.Enabled(CNestingSetup::kMediaWidth), c.editable);
            EXPECT_EQ(d.Text(CNestingSetup::kMediaWidth), c.width);
            EXPECT_EQ(d.Text(CNestingSetup::kMediaHeight), c.height);
            EXPECT_EQ(d.Text(CNestingSetup::kReduction), c.reduction);
            // Another row shows its size with the edits locked; Custom the stored size, open.
            d.Select(CNestingSetup::kMediaCombo, std::string("Tabloid"));
            EXPECT_EQ(d.Text(CNestingSetup::kMediaWidth), "792.000");
            EXPECT_FALSE(d.Enabled(CNestingSetup::kMediaHeight));
            d.Select(CNestingSetup::kMediaCombo, std::string("Custom"));
            EXPECT_TRUE(d.Enabled(CNestingSetup::kMediaHeight));
            EXPECT_EQ(d.Text(CNestingSetup::kMediaHeight), c.height);
            d.Cancel();
        });
        // The script moved to Tabloid and back before it cancelled, so a dialog that stored on a
        // row change would show here.
        EXPECT_EQ(stored.width, c.stored.width);
        EXPECT_EQ(stored.percent, c.stored.percent);
    }
}

TEST_F(NestingSetup, OkAcceptsFifteenToOneHundredPercentOfAUsableMedium) {
    struct Case {
        const char* percent;
        const char* width;
        bool accepted;
    };
    // The bounds 15 and 100 are both accepted and 14 is not. The last three keep a good percentage
    // and spoil the width: too small, not a number, too large.
    const Case cases[] = {{"14", "1224", false}, {"15", "1224", true}, {"100", "1224", true},
                          {"50", "0.5", false},  {"50", "abc", false}, {"50", "1e7", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.percent) + " " + c.width);
        // Starting from zeros, an accepted case can get its values from the typed texts alone, and
        // a refused one must leave the zeros.
        Stored stored{0, 0, 0};
        const std::size_t before = t::Boxes().size();
        const qp::INT_PTR result = Run(stored, [&](t::Dialog& d) {
            d.Select(CNestingSetup::kMediaCombo, std::string("Custom"));
            d.SetText(CNestingSetup::kMediaWidth, c.width);
            d.SetText(CNestingSetup::kMediaHeight, "1584");
            d.SetText(CNestingSetup::kReduction, c.percent);
            // Typing 14 raises nothing: the typing check only refuses below 1 and above 100.
            EXPECT_EQ(t::Boxes().size(), before);
            d.Ok();
            // A refused OK leaves the dialog open, so the script has to cancel it, which is why
            // these cases expect IDCANCEL.
            if (!c.accepted)
                d.Cancel();
        });
        EXPECT_EQ(result, c.accepted ? qp::IDOK : qp::IDCANCEL);
        EXPECT_EQ(t::Boxes().size(), before + (c.accepted ? 0 : 1));
        if (c.accepted) {
            EXPECT_EQ(stored.width, 1224.0f);
            EXPECT_EQ(stored.height, 1584.0f);
            EXPECT_EQ(stored.percent, static_cast<float>(std::atof(c.percent)));
        } else {
            EXPECT_EQ(stored.width, 0.0f);
            EXPECT_EQ(stored.percent, 0.0f);
        }
    }
}

TEST_F(NestingSetup, ATypedReductionOutsideOneTo100IsEmptied) {
    Stored stored{1224, 1584, 100};
    Run(stored, [&](t::Dialog& d) {
        const std::size_t before = t::Boxes().size();
        // The value is refused at the moment it is typed, with the box already up before OK is
        // pressed.
        d.SetText(CNestingSetup::kReduction, "0.5");
        EXPECT_EQ(d.Text(CNestingSetup::kReduction), "");
        ASSERT_EQ(t::Boxes().size(), before + 1);
        EXPECT_EQ(t::Boxes().back().text, "Invalid Value");
        d.Cancel();
    });
}

TEST_F(NestingSetup, OpensFromTheDevicesOwnTemplateWhenTheLanguageLibraryHasNone) {
    // The destructor runs on an early return from an ASSERT too, so the language library does not
    // stay in force for the tests that follow.
    struct OwnResourcesAgain {
        ~OwnResourcesAgain() { qp::SetResourceHandleOf(qp::ThisModule(), nullptr); }
    } restore;
    const std::string german = qp::test::BuiltFile("RastoonGRUI.so").string();
    ASSERT_FALSE(german.empty());
    ASSERT_TRUE(qp::UseLanguageLibrary(qp::ThisModule(), german.c_str()));
    Stored stored{1224, 1584, 100};
    bool shown = false;
    EXPECT_EQ(Run(stored,
                  [&](t::Dialog& d) {
                      shown = true;
                      d.Cancel();
                  }),
              qp::IDCANCEL);
    EXPECT_TRUE(shown);
}
