// The printer device's set-up sheet driven headless through its handlers: the quality levels
// that the media allows, the media choice, the colour mode and the output profile.
#include "devicehost.h"
#include "printersheet.h"

#include "qp/module.h"
#include "qp/resource.h"
#include "qp/test/machine.h"
#include "qp/ui.h"
#include "qp/ui_mfc.h"
#include "qp/ui_test.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace devicetest;
namespace uit = qp::ui::test;
using namespace quintrel::inkjet;

namespace {

// Used both to register the script and to title the sheet; the two must agree for the script to
// find its sheet.
constexpr char kCaption[] = "Mervan Test Setup";
// The template ids that the page constructors pass on, used here to find each page's window.
constexpr int kQuality = 135, kColor = 136, kPaper = 137, kSeparations = 138;
constexpr int kTab = qp::mfc::CPropertySheet::IdTab;
constexpr int kSlider = 1110;

// Builds the smallest media definition the tests need. levels is a bit mask and not a count: 6
// allows levels 1 and 2, and 1 allows level 0 only.
std::string Mdf(const std::string& title, int levels) {
    return "%!PS-Adobe-3.0\n%%MediaTitle: " + title + "\n%%DeviceSpecificValue1: " + std::to_string(levels) +
           "\n%%EndComments\n";
}

// Each test gets its own machine folder, media list and record, runs the sheet with a script and
// then checks the record.
class PrinterSheet : public ::testing::Test {
protected:
    // The two media allow no common level (masks 6 and 1), so changing from one to the other has
    // to move the quality.
    void SetUp() override {
        uit::Reset();
        uit::SetStrict(true);
        m_Machine.Write("MODEL/A.MDF", Mdf("Standard And Medium", 6));
        m_Machine.Write("MODEL/B.MDF", Mdf("Draft Only", 1));
        std::strcpy(m_Record.media, "Standard And Medium");
        m_Record.colourMode = 3;
        // A value other than the -1 that the first test expects, so that the change can be seen.
        m_Record.screening = 3;
        std::strcpy(m_Record.specific.printer.cmykSource, "Default");
        std::strcpy(m_Record.specific.printer.rgbSource, "Default");
    }
    void TearDown() override {
        // Checked before Reset, so that it sees the failures of the test that just ran.
        EXPECT_TRUE(uit::Failures().empty());
        uit::Reset();
    }
    // The script is registered first because ShowPrinterSetup is modal and comes back only after
    // the script has closed the sheet. Checks on m_Record therefore belong after Configure. The
    // request leaves spots null, so a script must not open the spot colour dialog.
    void Configure(uit::DialogScript script) {
        uit::OnSheet(kCaption, std::move(script));
        pages::ShowPrinterSetup(m_Record, {kCaption, "MODEL", &m_Media});
    }
    static uit::Dialog Page(int templateId) { return uit::Dialog(uit::DialogOf(templateId)); }
    // Asks the slider itself and not the record, so it shows what the user would see, even while
    // another tab is in front.
    static int SliderPosition() {
        return static_cast<int>(
            qp::SendDlgItemMessageA(uit::DialogOf(kQuality), kSlider, qp::TBM_GETPOS, 0, 0));
    }

    MachineFolder m_Machine;
    MediaList m_Media;
    DeviceJobSettings m_Record{};
};

// The stored quality 4 is not in mask 6, so the sheet opens at 2, the highest allowed level, with
// only the labels of levels 1 and 2 enabled.
TEST_F(PrinterSheet, TheMediaDecidesTheQualityLevels) {
    m_Record.screenQuality = 4;
    Configure([](uit::Dialog& sheet) {
        EXPECT_EQ(sheet.Items(kTab),
                  (std::vector<std::string>{"Print Quality", "Color", "Paper", "Separations"}));
        // All four page windows must exist before a tab is chosen; the other tests rely on that
        // when they read a page that is not in front.
        for (int id : {kQuality, kColor, kPaper, kSeparations})
            EXPECT_TRUE(uit::DialogOf(id)) << id;
        uit::Dialog quality = Page(kQuality);
        EXPECT_EQ(SliderPosition(), 2);
        // Listed in level order, which is why 1112 comes last.
        const std::pair<int, bool> labels[] = {
            {1111, false}, {1113, true}, {1114, true}, {1115, false}, {1112, false}};
        for (auto [id, on] : labels)
            EXPECT_EQ(quality.Enabled(id), on) << id;
        // A release on a level the media does not allow springs back; an allowed one is kept.
        quality.Slide(kSlider, 4);
        EXPECT_EQ(SliderPosition(), 2);
        quality.Slide(kSlider, 1, false); // the keyboard alone stores nothing
        quality.Slide(kSlider, 1);
        EXPECT_EQ(SliderPosition(), 1);
        sheet.Ok();
    });
    EXPECT_EQ(m_Record.screenQuality, 1);
    // None of the four pages assigns screening, so the change from 3 to -1 comes from the common
    // set-up code.
    EXPECT_EQ(m_Record.screening, -1);
}

// Level 2 is valid for the first media. "Draft Only" has mask 1, so CPaper::ApplyMedia makes the
// quality page fall back to level 0 while the Paper tab is still in front.
TEST_F(PrinterSheet, ChoosingAMediaMovesTheSliderAtOnce) {
    m_Record.screenQuality = 2;
    Configure([](uit::Dialog& sheet) {
        // Tabs count from 0, so 2 is Paper.
        sheet.ChooseTab(kTab, 2);
        uit::Dialog paper = Page(kPaper);
        EXPECT_EQ(paper.Text(1003), "Standard And Medium");
        paper.Select(1003, "Draft Only");
        EXPECT_EQ(SliderPosition(), 0);
        EXPECT_TRUE(Page(kQuality).Enabled(1111));
        sheet.Ok();
    });
    EXPECT_STREQ(m_Record.media, "Draft Only");
    EXPECT_EQ(m_Record.screenQuality, 0);
}

// Three stored values that the pages cannot show (a media, a colour mode and a profile) must
// survive OK when the user touches none of them.
TEST_F(PrinterSheet, AnUnknownMediaShowsTheFirstButChangesOnlyByChoice) {
    std::strcpy(m_Record.media, "Gone");
    m_Record.colourMode = 2;
    std::strcpy(m_Record.specific.printer.outputProfile, "missing.icm");
    // A single CMYK profile gives the output list a real entry beside "Auto Select", so falling
    // back to item 0 is a visible choice.
    m_Machine.Write("ICMLIST.TXT", "press.icm|CMYK\r\n");
    Configure([](uit::Dialog& sheet) {
        EXPECT_EQ(Page(kPaper).Selection(1003), 0);
        uit::Dialog color = Page(kColor);
        // Mode 2 is neither colour (1 or 3) nor monochrome (0), so both buttons are clear.
        EXPECT_FALSE(color.Checked(1029));
        EXPECT_FALSE(color.Checked(1030));
        EXPECT_EQ(color.Items(1045), (std::vector<std::string>{"Auto Select", "press.icm"}));
        EXPECT_EQ(color.Text(1045), "Auto Select");
        EXPECT_EQ(color.Items(1032).front(), "Default");
        sheet.Ok();
    });
    EXPECT_STREQ(m_Record.media, "Gone");
    EXPECT_EQ(m_Record.colourMode, 2);
    EXPECT_STREQ(m_Record.specific.printer.outputProfile, "missing.icm");
}

// Starts with separations on, so that Refresh also fills the hidden Negative and Mirrored boxes,
// and one click on Make Composite has to turn separations off.
TEST_F(PrinterSheet, MakeCompositeIsTheOnlySeparationChoice) {
    m_Record.specific.printer.makeSeparations = 1;
    m_Record.specific.printer.mirror = 1;
    Configure([](uit::Dialog& sheet) {
        sheet.ChooseTab(kTab, 3);
        uit::Dialog page = Page(kSeparations);
        for (int id : {1041, 1042, 1043})
            EXPECT_FALSE(page.Visible(id)) << id;
        page.Click(1039);
        sheet.Ok();
    });
    EXPECT_EQ(m_Record.specific.printer.makeComposite, 1);
    EXPECT_EQ(m_Record.specific.printer.makeSeparations, 0);
    EXPECT_EQ(m_Record.specific.printer.mirror, 1); // the printer's page clears no field
}

} // namespace

namespace {

// With a language library chosen, the pages come from it: translated, with the same controls.
TEST_F(PrinterSheet, PagesComeFromTheChosenLanguageLibrary) {
    const std::string path = qp::test::BuiltFile("InkhavenGRUI.so").string();
    qp::HMODULE library = qp::LoadLibraryA(path.c_str());
    ASSERT_NE(library, nullptr);
    // The destructor sets the resource handle back to null however the scope is left, so later
    // tests do not get their pages from this library.
    struct ResourceHandle {
        explicit ResourceHandle(qp::HMODULE h) { qp::AfxSetResourceHandle(h); }
        ~ResourceHandle() { qp::AfxSetResourceHandle(nullptr); }
    } chosen(library);
    m_Record.screenQuality = 2;
    Configure([](uit::Dialog& sheet) {
        // The tab texts are single-byte: \xE4 is a-umlaut and \xFC is u-umlaut. Each escape ends
        // where it should because t and g are not hexadecimal digits.
        EXPECT_EQ(sheet.Items(kTab),
                  (std::vector<std::string>{"Druckqualit\xE4t", "Farbe", "Papier", "Farbausz\xFCge"}));
        // 1114 is the label of level 2, the level stored above.
        EXPECT_EQ(Page(kQuality).Text(1114), "Mittel");
        EXPECT_EQ(SliderPosition(), 2);
        sheet.ChooseTab(kTab, 2);
        uit::Dialog paper = Page(kPaper);
        EXPECT_EQ(paper.Text(1078), "Verschachtelung aktivieren");
        // Media titles come from the definition files and not from the language library, so the
        // English title still selects.
        paper.Select(1003, "Draft Only");
        sheet.Ok();
    });
    EXPECT_STREQ(m_Record.media, "Draft Only");
    EXPECT_EQ(m_Record.screenQuality, 0);
    qp::FreeLibrary(library);
}

} // namespace
