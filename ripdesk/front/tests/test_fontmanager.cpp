// The font manager through the headless UI driver: the installed view over name-only files,
// deleting, adding from a chosen folder (PFB, PFA, a hostile name, a broken PFB), the buttons
// each view enables, and a second font of the same name replacing the first.
#include "ConsoleFolder.h"
#include "ScriptedUi.h"
#include "fontfile.h"
#include "fontmanager.h"

#include "qp/ui_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ripdesk;
namespace uit = qp::ui::test;
using D = CFontManagerDialog;

namespace {

// Small synthetic fonts are written to disk, the manager dialog is run on them by a script, and
// then both the list it showed and the files it left are checked. Pfa builds the readable text
// form, and Pfb wraps the same text in binary segments whose declared length may be false. The
// dialog has two views sharing one list and one Add button: from the installed view the button
// asks for a folder, from the available view it installs the selection and returns. Scripts for
// the locate dialog must be registered before the click that opens it.
std::string Pfa(const std::string& name, const std::string& body = "") {
    return "%!PS-AdobeFont-1.0: " + name + "\n/FontName /" + name + " def\n" + body;
}

// A segment header is six bytes: 0x80, the type, and the length with its lowest byte first, so
// 5000 (0x1388) is written 88 13 00 00. The length is a separate argument so that a caller can
// declare more than the data holds.
std::string Segment(uint8_t type, const std::string& data, uint32_t length) {
    return std::string{char(0x80),
                       char(type),
                       char(length & 0xFF),
                       char(length >> 8 & 0xFF),
                       char(length >> 16 & 0xFF),
                       char(length >> 24)} +
           data;
}

// Text, binary and trailer segments are followed by the two-byte end mark, which has no length.
// Only the binary length can be false: with 100 bytes present and 5000 declared, just 120 bytes
// follow that header (100, the trailer's 6 + 12, and 2), so the segment runs past the end.
std::string Pfb(const std::string& name, uint32_t binaryLength, uint32_t declaredLength) {
    std::string binary(binaryLength, '\xA5');
    return Segment(1, Pfa(name, "currentfile eexec\n"), uint32_t(Pfa(name, "currentfile eexec\n").size())) +
           Segment(2, binary, declaredLength) + Segment(1, "cleartomark\n", 12) +
           std::string{char(0x80), char(3)};
}

class FontManager : public ::testing::Test {
protected:
    // An installed font's file is normally named after the font, with no extension.
    fs::path Installed(const std::string& name) const { return folder / ("fonts/" + name); }
    std::string Source() const { return (folder / "src").string(); }
    // Runs the manager with script; its result.
    qp::INT_PTR Run(const uit::DialogScript& script) {
        // The script is registered under the dialog's template before DoModal, which runs it and
        // returns the code the dialog was closed with.
        uit::OnDialog(D::kTemplate, script);
        CFontManagerDialog dialog;
        return dialog.DoModal();
    }
    // Add Fonts, with the locate dialog answered by folder (or cancelled).
    static void Locate(uit::Dialog& d, const std::optional<std::string>& folder) {
        uit::OnDialog(CFontLocDialog::kTemplate, [folder](uit::Dialog& locate) {
            EXPECT_FALSE(locate.Visible(CFontLocDialog::kBrowse));
            if (!folder)
                return locate.Cancel();
            locate.SetText(CFontLocDialog::kFolder, *folder);
            locate.Ok();
        });
        // The locate dialog runs to its end within this click, so when Locate returns the manager
        // already shows the resulting view.
        d.Click(D::kAdd);
    }

    ConsoleFolder folder{false, false};
    ScriptedUi ui;
};

} // namespace

// The list takes names from the font text and not from the file, so the file Stray appears as
// Gamma. The dot file is skipped although it holds a valid font, and notes.txt because it holds
// none.
TEST_F(FontManager, InstalledViewListsNameOnlyFilesAndDeletesTheSelectedOnes) {
    WriteText(Installed("Beta"), Pfa("Beta"));
    WriteText(Installed("Alpha"), Pfa("Alpha"));
    WriteText(Installed(".hidden"), Pfa("Hidden"));
    WriteText(Installed("Stray"), Pfa("Gamma")); // put there by hand under another name
    WriteText(Installed("notes.txt"), "no font here");
    EXPECT_EQ(Run([&](uit::Dialog& d) {
                  EXPECT_EQ(d.Items(D::kFonts), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
                  EXPECT_EQ(d.Text(D::kGroup), "Currently Installed Fonts:");
                  EXPECT_TRUE(d.Enabled(D::kAdd));
                  for (int id : {D::kDelete, D::kClearSelections, D::kSelectAll})
                      EXPECT_FALSE(d.Enabled(id)) << id;
                  d.Toggle(D::kFonts, 2);
                  EXPECT_TRUE(d.Enabled(D::kDelete));
                  EXPECT_TRUE(d.Enabled(D::kClearSelections));
                  d.Click(D::kClearSelections);
                  EXPECT_FALSE(d.Enabled(D::kDelete));
                  // Rows 0 and 2 are Alpha and Gamma. The earlier selection was cleared, so both
                  // need toggling here.
                  d.Toggle(D::kFonts, 0);
                  d.Toggle(D::kFonts, 2);
                  d.Click(D::kDelete);
                  EXPECT_EQ(d.Items(D::kFonts), (std::vector<std::string>{"Beta"}));
                  EXPECT_FALSE(d.Enabled(D::kDelete));
                  d.Ok();
              }),
              qp::IDOK);
    EXPECT_FALSE(fs::exists(Installed("Alpha")));
    EXPECT_FALSE(fs::exists(Installed("Stray"))); // the listed file itself went
    EXPECT_TRUE(fs::exists(Installed("Beta")));
    EXPECT_TRUE(fs::exists(Installed(".hidden")));
    // Neither the file without a font nor the deletion raised a box.
    EXPECT_TRUE(folder.Boxes().empty());
}

TEST_F(FontManager, AddFontsInstallsTheSelectedFontsOfTheChosenFolderAndNothingElse) {
    const std::string pfb = Pfb("Good-Font", 100, 100), pfa = Pfa("Text-Font", "/FontType 1 def\n");
    WriteText(folder / "src/good.pfb", pfb);
    WriteText(folder / "src/text.pfa", pfa);
    WriteText(folder / "src/evil.pfa", Pfa("..\\..\\evil"));
    // The name sits in the intact text segment, so this font is still listed; its false length is
    // found only on installing.
    WriteText(folder / "src/broken.pfb", Pfb("Broken-Font", 100, 5000));
    EXPECT_EQ(Run([&](uit::Dialog& d) {
                  EXPECT_TRUE(d.Items(D::kFonts).empty());
                  Locate(d, Source());
                  EXPECT_EQ(d.Text(D::kGroup), "Fonts Available for Download");
                  EXPECT_EQ(d.Text(D::kAdd), "Add Selected Fonts");
                  // evil.pfa is left out because its name contains path parts, and installed files
                  // are named after their fonts.
                  EXPECT_EQ(d.Items(D::kFonts),
                            (std::vector<std::string>{"Broken-Font", "Good-Font", "Text-Font"}));
                  EXPECT_TRUE(d.Enabled(D::kSelectAll));
                  EXPECT_FALSE(d.Enabled(D::kAdd));
                  EXPECT_FALSE(d.Enabled(D::kDelete));
                  d.Click(D::kSelectAll);
                  EXPECT_TRUE(d.Enabled(D::kAdd));
                  // In this view the same button installs the selection. One broken font does not
                  // stop the others, and the installed view comes back.
                  d.Click(D::kAdd);
                  EXPECT_EQ(d.Text(D::kGroup), "Currently Installed Fonts");
                  EXPECT_EQ(d.Text(D::kAdd), "Add Fonts");
                  EXPECT_EQ(d.Items(D::kFonts), (std::vector<std::string>{"Good-Font", "Text-Font"}));
                  EXPECT_FALSE(d.Enabled(D::kSelectAll));
                  d.Ok();
              }),
              qp::IDOK);
    const std::string pfbBytes(pfb);
    // A PFB is stored in converted form, so the expected bytes come from the converter itself; the
    // PFA below must match its source exactly.
    EXPECT_EQ(qp::test::ReadHostFile(Installed("Good-Font")),
              InstalledFontBytes({reinterpret_cast<const uint8_t*>(pfbBytes.data()), pfbBytes.size()}).bytes);
    EXPECT_EQ(qp::test::ReadHostFile(Installed("Text-Font")), pfa);
    EXPECT_FALSE(fs::exists(Installed("Broken-Font")));
    // The fonts folder holds the two fonts and no temporary file; the hostile name wrote nothing
    // (it would have landed beside the working folder).
    std::vector<std::string> names;
    // The walk covers the whole console folder except machine, so a file left anywhere else would
    // show up in the comparison.
    for (const auto& entry : fs::recursive_directory_iterator(folder.Dir()))
        if (entry.is_regular_file() && !entry.path().string().starts_with((folder / "machine").string()))
            names.push_back(fs::relative(entry.path(), folder.Dir()).string());
    EXPECT_FALSE(fs::exists(folder.Dir().parent_path() / "evil"));
    // Directory iteration has no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"fonts/Good-Font", "fonts/Text-Font", "src/broken.pfb",
                                               "src/evil.pfa", "src/good.pfb", "src/text.pfa"}));
    // The chosen folder is remembered with a final backslash, though it was typed without one.
    EXPECT_EQ(std::string(Settings().fontDirectory), Source() + "\\");
    std::vector<std::string> boxes = folder.BoxTexts();
    // The boxes are indexed below, so a wrong count must end the test.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "No files found in path"); // the fonts folder did not exist yet
    EXPECT_NE(boxes[1].find("broken.pfb: not a valid PFB font file (segment runs past the end"),
              std::string::npos)
        << boxes[1];
}

// The two fonts share a name but differ in a comment line, and that line tells which of them is on
// disk at the end.
TEST_F(FontManager, DoneReturnsToTheInstalledViewAndASecondFontOfTheSameNameReplacesTheFirst) {
    WriteText(Installed("Same-Font"), Pfa("Same-Font", "% first\n"));
    WriteText(folder / "src/second.pfa", Pfa("Same-Font", "% second\n"));
    hostsys::CopyText(Settings().fontDirectory, sizeof Settings().fontDirectory, Source() + "\\");
    EXPECT_EQ(Run([&](uit::Dialog& d) {
                  Locate(d, std::nullopt);
                  EXPECT_EQ(d.Text(D::kAdd), "Add Fonts"); // a cancelled locate changes nothing
                  // Registered directly and not through Locate, because this script must leave the
                  // folder field alone to show that it opens with the remembered folder.
                  uit::OnDialog(CFontLocDialog::kTemplate, [&](uit::Dialog& locate) {
                      EXPECT_EQ(locate.Text(CFontLocDialog::kFolder), Source() + "\\");
                      locate.Ok();
                  });
                  d.Click(D::kAdd);
                  EXPECT_EQ(d.Text(D::kAdd), "Add Selected Fonts");
                  d.Ok(); // Done in the available view only goes back
                  EXPECT_EQ(d.Text(D::kGroup), "Currently Installed Fonts");
                  EXPECT_TRUE(d.Enabled(D::kAdd));
                  EXPECT_FALSE(d.Enabled(D::kSelectAll));
                  Locate(d, Source());
                  d.Toggle(D::kFonts, 0);
                  d.Click(D::kAdd);
                  EXPECT_EQ(d.Items(D::kFonts), (std::vector<std::string>{"Same-Font"}));
                  // Here, in the installed view, OK really closes the dialog; the earlier one only
                  // changed the view.
                  d.Ok();
              }),
              qp::IDOK);
    EXPECT_EQ(qp::test::ReadHostFile(Installed("Same-Font")), Pfa("Same-Font", "% second\n"));
}
