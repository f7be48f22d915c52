// Adding profile entries to the RIP printers' description files through the machine's spooler:
// where the entry goes, the compiled cache and the .PPD twin of an .SPD file, and the refusals
// that leave the file as it was.
#include "ppdfile.h"
#include "profplantdlg.h"

#include "qp/files.h"
#include "qp/msgbox.h"
#include "qp/spool.h"
#include "qp/spoolinst.h"
#include "qp/test/machine.h"
#include "qp/ui_test.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

using namespace profplant;

// The text holds a CMYK and a paper type section but no *TWThreeCol one; the refusal test relies
// on that absence for its RGB case. The last line stands after all the sections, so an entry
// appended to the end of the file would not match the expected text.
const std::string kDescription = "*PPD-Adobe: \"4.3\"\r\n*ModelName: \"Quintrel Mervan K1\"\r\n"
                                 "*OpenUI *TWFourCol/CMYK Source: PickOne\r\n*DefaultTWFourCol: None\r\n"
                                 "*TWFourCol None: \"\"\r\n*End\r\n*CloseUI: *TWFourCol\r\n"
                                 "*OpenUI *TWPaperType/Paper Type: PickOne\r\n*DefaultTWPaperType: Plain\r\n"
                                 "*CloseUI: *TWPaperType\r\n*% end\r\n";

// A printer on a driver whose description file is `file` (a Windows path the test writes).
void AddPrinter(const qp::test::Machine& machine, const std::string& printer, const std::string& file,
                const std::string& text = kDescription) {
    machine.Write(file, text);
    machine.Write("C:\\QUINTREL\\NT\\PSCRIPT.DLL", "driver");
    // The record's fields are pointers to writable characters, so the constant and the parameters
    // are copied into local strings that live until the driver has been added.
    std::string name = printer + " driver", driver = "C:\\QUINTREL\\NT\\PSCRIPT.DLL", data = file;
    qp::DRIVER_INFO_3A info{};
    info.cVersion = 2;
    info.pName = name.data();
    info.pDriverPath = driver.data();
    info.pDataFile = data.data();
    // A failed ASSERT leaves only this helper, and the test that called it goes on. The macro also
    // needs a function returning void, which is why the helper returns nothing.
    ASSERT_TRUE(qp::AddPrinterDriverA(nullptr, 3, reinterpret_cast<qp::LPBYTE>(&info))) << qp::GetLastError();
    ASSERT_TRUE(qp::spool::AddLocalPrinter(printer, "FILE:", name)) << qp::GetLastError();
}

std::string DataFile(const std::string& printer) {
    std::string path;
    // EXPECT is used since a function that returns a value cannot hold an ASSERT.
    EXPECT_TRUE(DescriptionPath(printer, path));
    return path;
}

// Returns the texts of the logged boxes and checks caption and modality of each on the way. It
// doesn't empty the log, so a test that counts boxes over several calls has to clear it between
// them.
std::vector<std::string> BoxTexts() {
    std::vector<std::string> texts;
    for (const auto& box : qp::MessageBoxLog()) {
        EXPECT_EQ(box.caption, "Profplant");
        EXPECT_TRUE(box.type & qp::MB_SYSTEMMODAL);
        texts.push_back(box.text);
    }
    return texts;
}

TEST(AddProfileEntry, InsertsBeforeTheClosingLineAndDropsTheCompiledCache) {
    qp::test::Machine machine("winxp");
    AddPrinter(machine, "Quintrel Mervan K1", "C:\\QUINTREL\\PPD\\US\\LWMVNK1_.PPD");
    const std::string path = DataFile("Quintrel Mervan K1");
    // The compiled cache has the path of the description file with its extension replaced by .BPD.
    const std::string cache = path.substr(0, path.rfind('.')) + ".BPD";
    machine.Write(cache, "compiled");
    // With the read-only attribute set, the call below shows that such a file can still be
    // updated.
    qp::SetFileAttributesA(path.c_str(), qp::FILE_ATTRIBUTE_READONLY);

    ASSERT_TRUE(AddProfileEntry("Quintrel Mervan K1", "Press Proof.icc", kCmykSource, {}));
    const std::string entry = ProfileOptionEntry(kCmykSource, false, "Press_Proof", "Press Proof.icc");
    std::string expected = kDescription;
    // The entry goes directly before the closing line of its section. Comparing the whole file
    // then also proves that the CRLF lines around it and the bare LF lines inside it were kept as
    // they are.
    expected.insert(expected.find("*CloseUI: *TWFourCol"), entry);
    EXPECT_EQ(machine.Read(path), expected);
    EXPECT_FALSE(machine.Exists(cache));
    EXPECT_TRUE(BoxTexts().empty());

    // The same profile again in that section is refused.
    EXPECT_FALSE(AddProfileEntry("Quintrel Mervan K1", "Press Proof.icc", kCmykSource, {}));
    // The whole list is compared, so exactly one box has appeared since the start of the test, and
    // its text must match letter for letter.
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{
                              "Printer Quintrel Mervan K1 alredy contains an entry for Press Proof.icc."});
    EXPECT_EQ(machine.Read(path), expected);
}

TEST(AddProfileEntry, KeepsTheTwinOfAnSpdFileInItsLanguageFolder) {
    qp::test::Machine machine("win98");
    AddPrinter(machine, "Quintrel TIFF", "C:\\QUINTREL\\PPD\\GERMAN\\LWMVNK1_.SPD");
    const std::string path = DataFile("Quintrel TIFF");
    EXPECT_EQ(path, "C:\\QUINTREL\\PPD\\GERMAN\\LWMVNK1_.SPD");
    // The kind comes from the printer's name here, where other tests pass a default one. For this
    // printer it sends the output profile to the paper type section.
    ASSERT_TRUE(AddProfileEntry("Quintrel TIFF", "Gloss.icm", kOutputProfile, KindOf("Quintrel TIFF")));
    const std::string written = machine.Read(path);
    EXPECT_NE(written.find("*TWPaperType Gloss: \"\n\tOrvidDeviceInfoDict /PaperType (Gloss.icm) put"),
              std::string::npos);
    // A text that is not found yields npos, the largest value, so a missing entry fails this check
    // too.
    EXPECT_LT(written.find("(SelectMediaType Gloss.icm)"), written.find("*CloseUI: *TWPaperType"));
    // The test never writes the .PPD file itself; it exists only because the call made it beside
    // the .SPD file, with the same text.
    EXPECT_EQ(machine.Read("C:\\QUINTREL\\PPD\\GERMAN\\LWMVNK1_.PPD"), written);
}

TEST(AddProfileEntry, RefusalsLeaveTheFileAsItWas) {
    qp::test::Machine machine("winxp");
    AddPrinter(machine, "Quintrel Mervan K3", "C:\\QUINTREL\\PPD\\US\\LWMVNK3_.PPD");
    // The padding alone is 80000 characters, so with the description in front of it the file is
    // over the limit.
    AddPrinter(machine, "Quintrel Big", "C:\\QUINTREL\\PPD\\US\\BIG.PPD",
               kDescription + std::string(80000, '%'));
    // The content is the same valid description as elsewhere; only the extension gives a reason to
    // refuse it.
    AddPrinter(machine, "Quintrel Text", "C:\\QUINTREL\\PPD\\US\\TEXT.TXT");
    const std::string path = DataFile("Quintrel Mervan K3");
    const struct {
        const char* printer;
        const char* profile;
        EntryType type;
        const char* message; // what the one box says
    } cases[] = {
        {"Quintrel Mervan K3", "Photo.icm", kRgbSource, "Section \"*OpenUI *TWThreeCol\" not found."},
        {"Quintrel Mervan K3", "Evil) put (x.icm", kCmykSource, "Error. Evil) put (x.icm is not a plain"},
        {"Quintrel Big", "Photo.icm", kCmykSource, "BIG.PPD is larger than 80000 bytes"},
        {"Quintrel Text", "Photo.icm", kCmykSource, "TEXT.TXT does not appear to be a PPD or SPD"},
        {"Quintrel Nowhere", "Photo.icm", kCmykSource, "Error Opening Printer. Error: 1801"},
    };
    for (const auto& c : cases) {
        // Without clearing, the boxes of earlier cases would add up and the count of one below
        // would fail from the second case on.
        qp::test::ClearMessageBoxes();
        EXPECT_FALSE(AddProfileEntry(c.printer, c.profile, c.type, {})) << c.profile;
        const auto boxes = BoxTexts();
        ASSERT_EQ(boxes.size(), 1u) << c.printer << " " << c.profile;
        EXPECT_NE(boxes[0].find(c.message), std::string::npos) << boxes[0];
    }
    EXPECT_EQ(machine.Read(path), kDescription);
    EXPECT_EQ(machine.Read(DataFile("Quintrel Big")).size(), kDescription.size() + 80000);
}

TEST(AddProfileEntry, WritesTheSameTextUnderACommaDecimalLocale) {
    qp::test::Machine machine("winxp");
    AddPrinter(machine, "Quintrel TIFF", "C:\\QUINTREL\\PPD\\US\\LWQNTIF_.PPD");
    // The process locale, set back however the test ends.
    struct ScopedLocale {
        // The name is copied because the string setlocale returns may be overwritten by a later
        // call. The destructor also runs when the test is skipped or an ASSERT returns early.
        std::string previous = std::setlocale(LC_ALL, nullptr);
        ~ScopedLocale() { std::setlocale(LC_ALL, previous.c_str()); }
    } locale;
    if (!std::setlocale(LC_ALL, "de_DE.utf8"))
        GTEST_SKIP() << "no German locale";
    ASSERT_TRUE(AddProfileEntry("Quintrel TIFF", "Gloss.icm", kOutputProfile, KindOf("Quintrel TIFF")));
    // The numbers in the entry must come out as plain "-1" and "1" whatever the locale.
    EXPECT_NE(machine.Read(DataFile("Quintrel TIFF"))
                  .find("\tOrvidDeviceInfoDict /OrvidScreeningType -1 put\n"
                        "\t(SelectContoneMode 1)\n"),
              std::string::npos);
}

namespace uit = qp::ui::test;

// The remove dialog as a user works it: the entries of the chosen section are listed by option
// keyword; removing the first and the third and saving leaves the second in the file.
TEST(RemoveEntries, TheDialogRemovesTheChosenEntriesAndSaves) {
    qp::test::Machine machine("winxp");
    std::string text = kDescription;
    // Each entry is put before the closing line and thus after the ones inserted earlier, which
    // leaves them in the order A, B, C.
    for (const char* profile : {"A.icm", "B.icc", "C.ICM"})
        text.insert(text.find("*CloseUI: *TWFourCol"),
                    ProfileOptionEntry(kCmykSource, false, OptionKeyword(profile), profile));
    AddPrinter(machine, "Quintrel Mervan K1", "C:\\QUINTREL\\PPD\\US\\LWMVNK1_.PPD", text);
    uit::Reset();
    uit::SetStrict(true);
    std::vector<std::string> listed, left;
    // The handler has to be registered before DoModal, which returns only when the dialog is
    // closed. What it sees is kept in the locals above and compared afterwards.
    uit::OnDialog(130, [&](uit::Dialog& d) {
        EXPECT_EQ(d.Text(CRemoveEntriesDlg::kPrinter), "Quintrel Mervan K1");
        EXPECT_EQ(d.Text(CRemoveEntriesDlg::kPath), DataFile("Quintrel Mervan K1"));
        // Nothing has been removed yet, so there is nothing to save and OK is disabled.
        EXPECT_FALSE(d.Enabled(qp::IDOK));
        listed = d.Items(CRemoveEntriesDlg::kEntries);
        // Both rows are marked before the button is clicked, so 0 and 2 count in the full list: A
        // and C.
        d.Toggle(CRemoveEntriesDlg::kEntries, 0);
        d.Toggle(CRemoveEntriesDlg::kEntries, 2);
        d.Click(CRemoveEntriesDlg::kRemoveButton);
        left = d.Items(CRemoveEntriesDlg::kEntries);
        d.Ok();
    });
    uit::AnswerBoxes({{"Profplant", "PPD File*is updated*", qp::IDOK}});
    CRemoveEntriesDlg dialog(130, "Quintrel Mervan K1", kCmykSource, {});
    EXPECT_EQ(dialog.DoModal(), qp::IDOK);
    EXPECT_TRUE(uit::Failures().empty());
    uit::Reset();
    EXPECT_EQ(listed, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(left, std::vector<std::string>{"B"});
    // The file must equal one that only ever received B, so removing A and C may leave no stray
    // line behind.
    std::string expected = kDescription;
    expected.insert(expected.find("*CloseUI: *TWFourCol"),
                    ProfileOptionEntry(kCmykSource, false, "B", "B.icc"));
    EXPECT_EQ(machine.Read(DataFile("Quintrel Mervan K1")), expected);
}

// The main dialog's system menu carries the About entry, which opens the About box.
TEST(ProfplantDialog, TheSystemMenuOpensTheAboutBox) {
    qp::test::Machine machine("winxp");
    uit::Reset();
    uit::SetStrict(true);
    std::string entry;
    bool aboutShown = false;
    uit::OnDialog(102, [&](uit::Dialog& d) {
        // FALSE asks for the window's current menu; TRUE would reset it to the standard one and
        // lose the added entry.
        const qp::HMENU menu = qp::GetSystemMenu(d.Hwnd(), qp::FALSE);
        char text[64] = {};
        qp::GetMenuStringA(menu, 16, text, sizeof text, qp::MF_BYCOMMAND);
        entry = text;
        // The handler for the About box is registered before the command is sent, because
        // SendMessage doesn't return until the box has been closed.
        uit::OnDialog(100, [&](uit::Dialog& about) {
            aboutShown = true;
            about.Ok();
        });
        qp::SendMessageA(d.Hwnd(), qp::WM_SYSCOMMAND, 16, 0);
        d.Ok();
    });
    // 9 is the language number of English; the handler above waits for template 102.
    CProfplantDlg dialog(TemplatesFor(9));
    EXPECT_EQ(dialog.DoModal(), qp::IDOK);
    EXPECT_TRUE(uit::Failures().empty());
    uit::Reset();
    EXPECT_EQ(entry, "&About Profplant...");
    EXPECT_TRUE(aboutShown);
}

} // namespace
