// The About box and its credits dialog through the headless UI driver: the click sequence on
// the blank buttons that opens the credits, and the sequences that must not.
#include "ConsoleFolder.h"
#include "aboutbox.h"

#include "qp/ui_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ripdesk;
namespace uit = qp::ui::test;

namespace {

class AboutBox : public ::testing::Test {
protected:
    void SetUp() override {
        uit::Reset();
        uit::SetStrict(true); // a credits dialog nobody expected fails the test
    }
    void TearDown() override {
        EXPECT_TRUE(uit::Failures().empty());
        uit::Reset();
    }
    // Clicks the sequence in one About box and returns how often the credits opened.
    int CreditsOpenedBy(const std::vector<int>& clicks, bool expectCredits) {
        int opened = 0;
        // Scripts for dialog 154 are queued one per opening that may come; an unused one is
        // dropped by the reset after the test.
        uit::OnDialog(CAboutDlg::kTemplate, [&](uit::Dialog& d) {
            for (int id : clicks) {
                if (expectCredits && id == CAboutDlg::kHidden1)
                    uit::OnDialog(CCreditsDlg::kTemplate, [&](uit::Dialog& credits) {
                        ++opened;
                        credits.Ok();
                    });
                d.Click(id);
            }
            d.Ok();
        });
        CAboutDlg about;
        EXPECT_EQ(about.DoModal(), qp::IDOK);
        return opened;
    }
    ConsoleFolder folder{false, false};
};

} // namespace

TEST_F(AboutBox, BlankButtonsOpenTheCreditsOnlyInTheirOrder) {
    struct Row {
        std::vector<int> clicks;
        int credits;
    } rows[] = {
        {{1070, 1071, 1072, 1069}, 1},
        {{1069, 1070, 1071, 1072, 1069}, 1}, // a leading 1069 only starts afresh
        {{1070, 1071, 1072, 1069, 1069}, 1}, // the opening click reset the count
        {{1070, 1071, 1072, 1069, 1070, 1071, 1072, 1069}, 2},
        {{1070, 1070, 1071, 1072, 1069, 1070, 1071, 1072, 1069}, 1}, // a repeat breaks, the retry counts
        {{1069}, 0},
        {{1070, 1071, 1069}, 0},             // one step short
        {{1071, 1070, 1072, 1069}, 0},       // out of order
        {{1070, 1071, 1072, 1072, 1069}, 0}, // a step past the end breaks it
        {{1070, 1071, 1071, 1072, 1069}, 0},
        {{1072, 1071, 1070, 1069}, 0},
    };
    for (const Row& r : rows) {
        std::string name;
        for (int id : r.clicks)
            name += std::to_string(id) + " ";
        EXPECT_EQ(CreditsOpenedBy(r.clicks, r.credits > 0), r.credits) << name;
        EXPECT_TRUE(uit::Failures().empty()) << name;
        uit::Reset();
        uit::SetStrict(true);
    }
}

TEST_F(AboutBox, ShowsProductAndTeamWithoutNamingPersons) {
    std::vector<std::string> team;
    std::string aboutCaption, creditsCaption;
    uit::OnDialog(CAboutDlg::kTemplate, [&](uit::Dialog& d) {
        char caption[128] = {};
        qp::GetWindowTextA(d.Hwnd(), caption, sizeof caption);
        aboutCaption = caption;
        EXPECT_TRUE(d.Visible(qp::IDOK));
        for (int id : {1069, 1070, 1071, 1072}) {
            EXPECT_TRUE(d.Visible(id)) << id;
            EXPECT_EQ(d.Text(id), "") << id; // blank: nothing tells them apart
        }
        uit::OnDialog(CCreditsDlg::kTemplate, [&](uit::Dialog& credits) {
            qp::GetWindowTextA(credits.Hwnd(), caption, sizeof caption);
            creditsCaption = caption;
            team = credits.Items(CCreditsDlg::kTeamList);
            credits.Ok();
        });
        for (int id : {1070, 1071, 1072, 1069})
            d.Click(id);
        d.Ok();
    });
    CAboutDlg about;
    EXPECT_EQ(about.DoModal(), qp::IDOK);
    EXPECT_EQ(aboutCaption, "About Quintrel 2000");
    EXPECT_EQ(creditsCaption, "Quintrel 2000 Development Team");
    ASSERT_FALSE(team.empty());
    EXPECT_EQ(team.front(), "Quintrel development team");
}
