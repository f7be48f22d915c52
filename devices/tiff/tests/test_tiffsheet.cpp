// Rastoon's set-up sheet through its built library, driven headless through its handlers: page
// order and its side effects, OK and Cancel, the recent-name file, the folder picker, and the
// colour-resource lists the Color page offers.
#include "colorlists.h"
#include "recentnames.h"
#include "sheethost.h"

#include "qp/files.h"
#include "qp/msgbox.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace devicetest;
using quintrel::device::setup::ColorResourceLists;
using quintrel::device::setup::ColorSpaceField;
using quintrel::device::setup::RecentNameList;
using quintrel::device::setup::SourceKind;

namespace {

// Opens the set-up sheet of the built Rastoon library without a display and works its controls by
// their ids. A sheet test fills m_Record, and Configure opens the sheet and hands it to a lambda,
// which reaches the pages through Page and ends with Ok or Cancel. Afterwards the test compares
// m_Record and the files in the machine folder with what the pages showed. Two further tests call
// ColorResourceLists and RecentNameList directly, without a sheet.
constexpr int kOutput = 135, kColor = 136, kSeparations = 138, kPicker = 154;
constexpr int kTab = kSheetTab;

class TiffSheet : public SheetTest {
protected:
    TiffSheet() : SheetTest("Rastoon.so", "Rastoon", "TIFF File Setup") {}
    // The name is relative, so this reads the right file only while the current folder is the
    // machine's work folder.
    std::string Pfnlst() const {
        std::string bytes;
        qp::ReadWholeFile("pfnlst.dat", bytes);
        return bytes;
    }
};

TEST_F(TiffSheet, SeparationsInitialiseFirstAndCancelLeavesTheRecordAsItWas) {
    // 1200 is not among the device's resolutions and the medium does not exist, so the pages have
    // to show replacements. That gives Cancel something it must not store.
    m_Record.xResolution = m_Record.yResolution = 1200;
    std::strcpy(m_Record.media, "NO SUCH MEDIA");
    m_Record.specific.tiff.makeSeparations = 0;
    m_Record.specific.tiff.mirror = 1;
    m_Record.colourMode = 1;
    const DeviceJobSettings before = m_Record;
    Configure([](uit::Dialog& sheet) {
        // Every page exists before the user sees the sheet, which shows the Output page.
        EXPECT_EQ(sheet.Items(kTab), (std::vector<std::string>{"Output", "Color", "Separations"}));
        EXPECT_TRUE(Page(kOutput).Visible(1098));
        EXPECT_FALSE(qp::IsWindowVisible(uit::DialogOf(kColor)));
        ASSERT_TRUE(uit::DialogOf(kSeparations));
        // The Separations page cleared mirror before the Color page showed it.
        EXPECT_FALSE(Page(kColor).Checked(1036));
        // The unknown 1200 x 1200 is shown as 600 x 600, the highest resolution the device offers.
        EXPECT_EQ(Page(kOutput).Text(1000), "600 x 600");
        sheet.ChooseTab(kTab, 1);
        EXPECT_EQ(Page(kColor).Text(1003), "SRGB-WEB");
        // Apply stays disabled although the pages already show other values than the record holds.
        EXPECT_FALSE(sheet.Enabled(qp::mfc::CPropertySheet::IdApply));
        sheet.Cancel();
    });
    // Comparing the whole record also catches a change to a field this test does not name.
    EXPECT_EQ(std::memcmp(&m_Record, &before, sizeof before), 0);
}

TEST_F(TiffSheet, OkStoresWhatThePagesShowAndNormalises) {
    m_Record.xResolution = m_Record.yResolution = 1200;
    std::strcpy(m_Record.media, "NO SUCH MEDIA");
    m_Record.specific.tiff.mirror = 1;
    m_Record.colourMode = 1;
    m_Record.screening = 1;
    // OK with no click at all still stores the replacements the pages made, so opening and
    // confirming the sheet can change a record.
    Configure([](uit::Dialog& sheet) { sheet.Ok(); });
    EXPECT_EQ(m_Record.xResolution, 600);
    EXPECT_EQ(m_Record.yResolution, 600);
    EXPECT_STREQ(m_Record.media, "SRGB-WEB");
    EXPECT_EQ(m_Record.specific.tiff.mirror, 0);
    EXPECT_EQ(m_Record.screening, -1);
    // Mode 1 is stored as 3. Both give /DeviceCMYK and 32 bits, so the output stays the same.
    EXPECT_EQ(m_Record.colourMode, 3);

    // A pair the device offers is kept; a choice on the page reaches the record.
    m_Record.xResolution = m_Record.yResolution = 150;
    Configure([](uit::Dialog& sheet) {
        uit::Dialog output = Page(kOutput);
        EXPECT_EQ(output.Text(1000), "150 x 150");
        output.Select(1000, "300 x 300");
        // 1117 and 1118 exclude each other, so clicking one clears the other. The choice ends up
        // as compression 1, which OutputDeviceLine writes as tifflzw.
        output.Click(1118);
        EXPECT_FALSE(output.Checked(1117));
        sheet.ChooseTab(kTab, 1);
        // This choice gives colour mode 2, the 24-bit RGB output.
        Page(kColor).Click(1031);
        sheet.Ok();
    });
    EXPECT_EQ(m_Record.xResolution, 300);
    EXPECT_EQ(m_Record.specific.tiff.compression, 1);
    EXPECT_EQ(m_Record.colourMode, 2);
}

TEST_F(TiffSheet, UserDefinedNamesKeepTheTenNewestInPfnlst) {
    // Each name is entered in a sheet of its own, so the list has to carry over from one sheet to
    // the next. The eleventh name pushes out the oldest, leaving Name11 down to Name2.
    for (int i = 1; i <= 11; ++i) {
        const std::string name = "Name" + std::to_string(i);
        Configure([&](uit::Dialog& sheet) {
            uit::Dialog output = Page(kOutput);
            // The name box 1101 accepts input once User Defined is selected.
            output.Select(1098, "User Defined");
            EXPECT_TRUE(output.Enabled(1101));
            output.SetText(1101, name);
            sheet.Ok();
        });
        EXPECT_STREQ(m_Record.specific.tiff.userFileName, name.c_str());
    }
    std::vector<std::string> expected;
    for (int i = 11; i >= 2; --i)
        expected.push_back("Name" + std::to_string(i));
    const std::string bytes = Pfnlst();
    // The file holds exactly ten records of fixed size and no header or tail.
    EXPECT_EQ(bytes.size(), 10 * quintrel::device::setup::kRecentNameRecordSize);
    EXPECT_EQ(RecentNameList::Decode(bytes), expected);
    // A known name, typed in another case, keeps its place; an empty name goes back to job names.
    Configure([](uit::Dialog& sheet) {
        Page(kOutput).SetText(1101, "name5");
        sheet.Ok();
    });
    // The match ignores case, so name5 neither moves Name5 to the front nor replaces its spelling.
    EXPECT_EQ(RecentNameList::Decode(Pfnlst()), expected);
    Configure([](uit::Dialog& sheet) {
        uit::Dialog output = Page(kOutput);
        output.SetText(1101, "");
        // Changing the tab makes the sheet leave the Output page, so the selection is checked
        // after the page has dealt with the empty name.
        sheet.ChooseTab(kTab, 2);
        EXPECT_EQ(output.Selection(1098), 0);
        sheet.Ok();
    });
    EXPECT_EQ(m_Record.specific.tiff.outputNameSource, 0);
}

TEST_F(TiffSheet, OkWithoutRecentNamesRemovesPfnlst) {
    // The file has to exist beforehand, or the check below would pass without anything being
    // removed.
    m_Machine.Write("pfnlst.dat", "");
    Configure([](uit::Dialog& sheet) { sheet.Ok(); });
    EXPECT_FALSE(std::filesystem::exists(m_Machine.Work() / "pfnlst.dat"));
}

TEST_F(TiffSheet, SeparationRulesEditTheSharedFields) {
    m_Record.specific.tiff.makeSeparations = 1;
    m_Record.specific.tiff.negative = 1;
    m_Record.specific.tiff.allPlatesInBlack = 1;
    Configure([](uit::Dialog& sheet) {
        sheet.ChooseTab(kTab, 2);
        uit::Dialog page = Page(kSeparations);
        EXPECT_TRUE(page.Checked(1041));
        EXPECT_TRUE(page.Checked(1042));
        // Composite output and separations exclude each other. Choosing composite clears 1041, and
        // the three options that depend on separations are both cleared and disabled, so OK stores
        // zeros for them and no stale value stays behind a disabled box.
        page.Click(1039); // Make Composite
        EXPECT_FALSE(page.Checked(1041));
        for (int id : {1042, 1043, 1108}) {
            EXPECT_FALSE(page.Checked(id)) << id;
            EXPECT_FALSE(page.Enabled(id)) << id;
        }
        sheet.Ok();
    });
    EXPECT_EQ(m_Record.specific.tiff.makeComposite, 1);
    EXPECT_EQ(m_Record.specific.tiff.makeSeparations, 0);
    EXPECT_EQ(m_Record.specific.tiff.negative, 0);
    EXPECT_EQ(m_Record.specific.tiff.allPlatesInBlack, 0);
}

TEST_F(TiffSheet, FolderPickerPassesItsFolderAndLeavesTheCurrentFolder) {
    std::filesystem::create_directories(m_Machine.Work() / "OUT" / "TIFF");
    char before[qp::MAX_PATH] = {};
    qp::GetCurrentDirectoryA(sizeof before, before);
    // Each row types one folder into the picker and names the box it should raise, the answer
    // given, and the folder stored after OK. An existing folder is taken silently, an invalid path
    // is refused, and a missing one is created and stored only when the answer is yes.
    struct Row {
        const char* typed;
        const char* box; // expected box text, "" for none
        int answer;
        const char* stored;
    } rows[] = {
        {"C:\\QUINTREL\\OUT\\TIFF", "", 0, "C:\\QUINTREL\\OUT\\TIFF"},
        {"C:\\QUINTREL\\OUT<1", "C:\\QUINTREL\\OUT<1 is not a valid pathname.", qp::IDOK,
         "C:\\QUINTREL\\OUT"},
        {"C:\\QUINTREL\\OUT\\NEW", "Directory C:\\QUINTREL\\OUT\\NEW does not exist.\nCreate this directory?",
         qp::IDYES, "C:\\QUINTREL\\OUT\\NEW"},
        {"C:\\QUINTREL\\OUT\\NOT", "Directory C:\\QUINTREL\\OUT\\NOT does not exist.\nCreate this directory?",
         qp::IDNO, "C:\\QUINTREL\\OUT"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.typed);
        // Every row starts from OUT again, so a refused entry shows up as OUT still being stored.
        std::strcpy(m_Record.specific.tiff.outputFolder, "C:\\QUINTREL\\OUT");
        qp::test::ClearMessageBoxes();
        if (*r.box)
            qp::test::ScriptMessageBox(r.box, r.answer);
        // The handler has to be registered before Configure, because the click on 1072 opens the
        // picker while the sheet is still running.
        uit::OnDialog(kPicker, [&](uit::Dialog& picker) {
            EXPECT_EQ(picker.Text(1103), "C:\\QUINTREL\\OUT");
            EXPECT_FALSE(picker.Visible(1120));
            EXPECT_FALSE(picker.Enabled(1038));
            picker.SetText(1103, r.typed);
            picker.Ok();
        });
        Configure([](uit::Dialog& sheet) {
            Page(kOutput).Click(1072);
            sheet.Ok();
        });
        EXPECT_STREQ(m_Record.specific.tiff.outputFolder, r.stored);
        // No answer left over means that the scripted box really appeared.
        EXPECT_EQ(qp::test::PendingMessageBoxAnswers(), 0u);
        char after[qp::MAX_PATH] = {};
        qp::GetCurrentDirectoryA(sizeof after, after);
        // The picker must not leave the process in another folder, since pfnlst.dat is found by a
        // relative name.
        EXPECT_STREQ(after, before);
    }
    EXPECT_TRUE(std::filesystem::is_directory(m_Machine.Work() / "OUT" / "NEW"));
    EXPECT_FALSE(std::filesystem::exists(m_Machine.Work() / "OUT" / "NOT"));
}

TEST_F(TiffSheet, SourceListsOfferColourSpacesAndProfiles) {
    // The prefix of the file name decides the list: Def_ goes to RGB and Defg_ to CMYK. The hex
    // part after the slash in the title gives the name shown, so <616263> appears as abc.
    m_Machine.Write("resource/ColSpace/Def_abc", "%!PS\n%%Title: Web RGB/<616263>\n");
    m_Machine.Write("resource/ColSpace/Defg_press", "%!PS\n%%Title: Press\n");
    // The kind is read without its trailing blank, the GRAY profile appears in neither list, and
    // the line without a bar is skipped.
    m_Machine.Write("ICMLIST.TXT", "a.icm|RGB \r\nb.icm|CMYK\r\nc.icm|GRAY\r\nno bar\r\n");
    // The stored file name is matched without regard to case, so DEF_ABC selects the entry shown
    // as abc.
    std::strcpy(m_Record.specific.tiff.rgbSource, "DEF_ABC");
    Configure([](uit::Dialog& sheet) {
        sheet.ChooseTab(kTab, 1);
        uit::Dialog color = Page(kColor);
        EXPECT_EQ(color.Items(1033), (std::vector<std::string>{"Default", "None", "abc", "a.icm"}));
        EXPECT_EQ(color.Items(1032), (std::vector<std::string>{"Default", "None", "Press", "b.icm"}));
        EXPECT_EQ(color.Text(1033), "abc");
        color.Select(1032, "Press");
        sheet.Ok();
    });
    // The record receives the file name, not the title the user picked.
    EXPECT_STREQ(m_Record.specific.tiff.cmykSource, "Defg_press");
}

TEST(ColorResourceLists, TitlesKindsAndLookups) {
    MachineFolder machine;
    machine.Write("resource/COLSPACE/Def_abc", "%!PS\n%%Title: name/<616263>\r\n");
    machine.Write("resource/COLSPACE/Def_plain", "no title here");
    // The lower-case lab entry counts as an RGB source, which makes two for RGB with a.icm. GRAY
    // belongs to neither kind.
    machine.Write("ICMLIST.TXT", "a.icm|RGB \nb.icm|CMYK\nc.icm|GRAY\nno bar\nd.icm|lab\n");
    ColorResourceLists lists;
    EXPECT_EQ(lists.ListColorSpaceFiles(SourceKind::Rgb), 2u);
    EXPECT_EQ(lists.ListColorSpaceFiles(SourceKind::Cmyk), 0u);
    // The title to search for is the part before the slash, and case does not matter.
    const auto* entry = lists.FindColorSpaceFile("NAME", SourceKind::Rgb, ColorSpaceField::Title);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->shortName, "abc");
    // Each field is searched on its own. Def_plain has no title line, so its file name serves as
    // its title.
    for (auto [text, field] : {std::pair{"ABC", ColorSpaceField::ShortName},
                               {"def_ABC", ColorSpaceField::FileName},
                               {"Def_plain", ColorSpaceField::Title}})
        EXPECT_NE(lists.FindColorSpaceFile(text, SourceKind::Rgb, field), nullptr) << text;
    // Profile lookups see only what ReadIcmList has loaded, so a search before the first read
    // finds nothing.
    EXPECT_EQ(lists.FindIcmEntry("a.icm", SourceKind::Rgb), nullptr); // not read yet
    EXPECT_EQ(lists.ReadIcmList(SourceKind::Rgb), 2u);
    // Reading the CMYK entries keeps the RGB ones, which the lookups below still find.
    EXPECT_EQ(lists.ReadIcmList(SourceKind::Cmyk), 1u);
    EXPECT_NE(lists.FindIcmEntry("A.ICM", SourceKind::Rgb), nullptr);
    EXPECT_NE(lists.FindIcmEntry("d.icm", SourceKind::Rgb), nullptr);
    EXPECT_EQ(lists.FindIcmEntry("c.icm", SourceKind::Rgb), nullptr);
    EXPECT_EQ(lists.FindIcmEntry("c.icm", SourceKind::Cmyk), nullptr);
}

TEST(RecentNames, RecordsAreFixedSizeAndForceTheirTerminator) {
    const std::string bytes = RecentNameList::Encode({"Alpha", "Beta"});
    ASSERT_EQ(bytes.size(), 264u);
    EXPECT_EQ(bytes.substr(0, 6), std::string("Alpha\0", 6));
    // Alpha fills bytes 0 to 4 and zeros pad the rest of its 132-byte record, so the next byte
    // that is not zero is the start of Beta at 132.
    EXPECT_EQ(bytes.find_first_not_of('\0', 5), 132u);
    // An unterminated record ends at its last byte; a short tail is ignored.
    const std::string foreign = std::string(132, 'x') + "tail";
    // The last byte of a record always counts as the terminator, so 132 letters give a name of
    // 131. The four bytes of tail do not make up a record.
    EXPECT_EQ(RecentNameList::Decode(foreign), (std::vector<std::string>{std::string(131, 'x')}));
}

} // namespace

namespace {

TEST_F(TiffSheet, OverrideSticksOnlyWithUsableNestingValues) {
    struct Row {
        float width, percent;
        bool sticks;
    } rows[] = {{1224, 100, true}, {0, 100, false}, {1224, 14, false}, {1224, 15, true}};
    // The rows hold the height at 1584 and vary the rest: a width of 0 is refused, and so is 14
    // percent, while 15 percent is just enough.
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.width) + " " + std::to_string(r.percent));
        TiffDeviceSettings& s = m_Record.specific.tiff;
        s.nestingOn = 1;
        // Cleared for every row, because the first row stores 1 and the next click would then turn
        // the override off.
        s.nestingOverride = 0;
        s.nestingMediaWidth = r.width;
        s.nestingMediaHeight = 1584;
        s.nestingPercent = r.percent;
        // Unusable values open Nesting Setup at once; its Cancel leaves them unusable.
        bool asked = false;
        if (!r.sticks)
            uit::OnDialog(158, [&](uit::Dialog& setup) {
                // Remembers that Nesting Setup really opened. Otherwise a refused row could pass
                // without the user having been asked.
                asked = true;
                setup.Cancel();
            });
        Configure([&](uit::Dialog& sheet) {
            uit::Dialog output = Page(kOutput);
            EXPECT_TRUE(output.Visible(1078));
            EXPECT_TRUE(output.Checked(1078));
            EXPECT_FALSE(output.Enabled(1074));
            output.Click(1079);
            // The override takes hold only with usable values, and 1074 is enabled along with it.
            EXPECT_EQ(output.Checked(1079), r.sticks);
            EXPECT_EQ(output.Enabled(1074), r.sticks);
            sheet.Ok();
        });
        EXPECT_EQ(m_Record.specific.tiff.nestingOverride, r.sticks ? 1 : 0);
        EXPECT_EQ(asked, !r.sticks);
    }
}

} // namespace
