// The printer device's set-up sheet opened through the built Inkhaven.so's ConfigureDevice:
// the caption names the selected model, the pages read that model's media, OK stores the
// choices and Cancel leaves the record as it was.
#include "sheethost.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace devicetest;

namespace {

constexpr int kQuality = 135, kColor = 136, kPaper = 137, kSeparations = 138;
constexpr int kMediaBox = 1003, kMakeComposite = 1039;
constexpr int kTab = kSheetTab;

class InkhavenSheet : public SheetTest {
protected:
    InkhavenSheet() : SheetTest("Inkhaven.so", "MERVANK1", "Mervan K1 Setup") {}
};

TEST_F(InkhavenSheet, OkStoresTheChosenMediaAndSeparationChoice) {
    Configure([](uit::Dialog& sheet) {
        EXPECT_EQ(sheet.Items(kTab),
                  (std::vector<std::string>{"Print Quality", "Color", "Paper", "Separations"}));
        for (int id : {kQuality, kColor, kPaper, kSeparations})
            EXPECT_TRUE(uit::DialogOf(id)) << id;
        EXPECT_EQ(Page(kColor).Items(1032).front(), "Default");
        EXPECT_EQ(Page(kColor).Text(1045), "Auto Select");
        sheet.ChooseTab(kTab, 2);
        uit::Dialog paper = Page(kPaper);
        EXPECT_EQ(paper.Text(kMediaBox), "Plain Paper");
        paper.Select(kMediaBox, "Photo Glossy");
        sheet.ChooseTab(kTab, 3);
        Page(kSeparations).Click(kMakeComposite);
        sheet.Ok();
    });
    EXPECT_STREQ(m_Record.media, "Photo Glossy");
    EXPECT_EQ(m_Record.specific.printer.makeComposite, 1);
    EXPECT_EQ(m_Record.screening, -1);
}

TEST_F(InkhavenSheet, CancelLeavesTheRecordByteForByte) {
    const DeviceJobSettings before = m_Record;
    Configure([](uit::Dialog& sheet) {
        sheet.ChooseTab(kTab, 2);
        Page(kPaper).Select(kMediaBox, "Transparency");
        sheet.Cancel();
    });
    EXPECT_EQ(std::memcmp(&m_Record, &before, sizeof before), 0);
}

} // namespace
