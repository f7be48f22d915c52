// Vellix's set-up sheet through its built library, driven headless through its handlers: page
// creation, the Fonts page's list files, the Images page's rules and the Color page's mode.
#include "fontlist.h"
#include "sheethost.h"

#include "qp/files.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace devicetest;
namespace pdf = quintrel::device::pdf;

namespace {

// These ids find a page through uit::DialogOf or Page, while ChooseTab takes the position in the
// sheet instead: 0 is Output, 1 Images, 3 Fonts. kAddFont is no page but the dialog that the Fonts
// page opens from its Add button.
constexpr int kOutput = 135, kImages = 149, kColor = 136, kFonts = 148, kSeparations = 138, kAddFont = 156;
constexpr int kTab = kSheetTab;

class PdfSheet : public SheetTest {
protected:
    PdfSheet() : SheetTest("Vellix.so", "VELLIX", "PDF File Setup") {}
    // Uses EXPECT because gtest's ASSERT macros cannot stand in a function that returns a value. A
    // failed read is reported with its path and the test goes on.
    std::string Read(const std::string& windowsPath) const {
        std::string text;
        EXPECT_TRUE(qp::ReadWholeFile(windowsPath, text)) << windowsPath;
        return text;
    }
};

TEST_F(PdfSheet, SeparationsPageWaitsForTheUserAndOkStoresColourMode3) {
    // Starts at 0 so that the 3 found after OK can only have been stored by the sheet.
    m_Record.colourMode = 0;
    Configure([](uit::Dialog& sheet) {
        EXPECT_EQ(sheet.Items(kTab),
                  (std::vector<std::string>{"Output", "Images", "Color", "Fonts", "Separations"}));
        for (int id : {kOutput, kImages, kColor, kFonts})
            EXPECT_TRUE(uit::DialogOf(id)) << id;
        // No dialog exists for a page until it is first selected, and the sheet's own
        // initialisation passes this one by.
        EXPECT_FALSE(uit::DialogOf(kSeparations));
        EXPECT_TRUE(Page(kColor).Checked(1029));
        EXPECT_FALSE(Page(kColor).Enabled(1030));
        EXPECT_FALSE(Page(kColor).Visible(1042));
        sheet.Ok();
    });
    EXPECT_EQ(m_Record.colourMode, 3);
}

TEST_F(PdfSheet, FontsPageWritesItsDefaultListsWhenLeft) {
    // A default list with Unix line ends is read, and written back with CR LF when the sheet's
    // own initialisation leaves the page, before the user sees the sheet.
    m_Machine.Write("VELLIX/DEFAULTNEVEREMBED.FLS", "/NeverEmbed [\n/Times\n/Arial\n]\n");
    Configure([this](uit::Dialog& sheet) {
        // The names also come back sorted: /Times stands before /Arial in the file read, and after
        // it in the file written.
        EXPECT_EQ(Read(pdf::kDefaultNeverEmbedFile), "/NeverEmbed [\r\n/Arial\r\n/Times\r\n]\r\n");
        // Edits reach the files at the next deactivation, even without a default file before.
        sheet.ChooseTab(kTab, 3);
        // The handler has to be in place before the click on 1099, because the dialog opens during
        // that click.
        uit::OnDialog(kAddFont, [](uit::Dialog& add) {
            add.SetText(1106, "/Courier");
            add.Ok();
        });
        Page(kFonts).Click(1099);
        // The list shows the name without the slash that was typed. The slash returns when the
        // file is written.
        EXPECT_EQ(Page(kFonts).Items(1092), std::vector<std::string>{"Courier"});
        // Leaving the page is what writes the files, so the text can be checked here while the
        // sheet is still open.
        sheet.ChooseTab(kTab, 0);
        EXPECT_EQ(Read(pdf::kDefaultAlwaysEmbedFile), "/AlwaysEmbed [\r\n/Courier\r\n]\r\n");
        sheet.Cancel();
    });
}

TEST_F(PdfSheet, FontListsSaveWithTheirExtensionAndLoadIntoEitherList) {
    m_Machine.Write("VELLIX/DEFAULTALWAYSEMBED.FLS", "/AlwaysEmbed [\r\n/zapf\r\n/Bodoni\r\n]\r\n");
    Configure([this](uit::Dialog& sheet) {
        sheet.ChooseTab(kTab, 3);
        uit::Dialog fonts = Page(kFonts);
        uit::OnFileDialog([](const qp::OPENFILENAMEA& request) {
            EXPECT_STREQ(request.lpstrInitialDir, "C:\\QUINTREL\\VELLIX");
            EXPECT_EQ(request.nMaxFile, 500u);
            // The name comes back without an extension, so the page has to add .FLS itself before
            // it writes the file read below.
            return std::optional<std::string>("C:\\QUINTREL\\VELLIX\\MINE");
        });
        fonts.Click(1101); // Save the always list
        EXPECT_EQ(Read("VELLIX\\MINE.FLS"), "/AlwaysEmbed [\r\n/Bodoni\r\n/zapf\r\n]\r\n");
        uit::OnFileDialog([](const qp::OPENFILENAMEA&) {
            return std::optional<std::string>("C:\\QUINTREL\\VELLIX\\MINE.FLS");
        });
        // The button decides which list is filled, not the file's heading: this file says
        // /AlwaysEmbed, yet its names land in the never list.
        fonts.Click(1097); // Load it into the never list
        EXPECT_EQ(fonts.Items(1098), (std::vector<std::string>{"Bodoni", "zapf"}));
        // Row 0 is Bodoni because the list is sorted, so zapf is the name that remains.
        fonts.Toggle(1098, 0);
        fonts.Click(1095); // Remove the selected
        EXPECT_EQ(fonts.Items(1098), std::vector<std::string>{"zapf"});
        sheet.Cancel();
    });
}

TEST_F(PdfSheet, EmbedAllAndSubsetExcludeEachOther) {
    m_Record.specific.pdf.subsetFonts = 1;
    m_Record.specific.pdf.embedAllFonts = 0;
    Configure([](uit::Dialog& sheet) {
        sheet.ChooseTab(kTab, 3);
        uit::Dialog fonts = Page(kFonts);
        // Embedding all fonts clears the subset check and disables the never list with two of its
        // controls. Choosing subset again reverses both.
        fonts.Click(1091);
        EXPECT_FALSE(fonts.Checked(1090));
        for (int id : {1098, 1094, 1102})
            EXPECT_FALSE(fonts.Enabled(id)) << id;
        fonts.Click(1090);
        EXPECT_FALSE(fonts.Checked(1091));
        EXPECT_TRUE(fonts.Enabled(1098));
        sheet.Ok();
    });
    EXPECT_EQ(m_Record.specific.pdf.subsetFonts, 1);
    EXPECT_EQ(m_Record.specific.pdf.embedAllFonts, 0);
}

TEST_F(PdfSheet, ImagesPageKeepsTheResolutionInRange) {
    m_Record.specific.pdf.downsampling = 0;
    m_Record.specific.pdf.downsamplingResolution = 0;
    struct Row {
        const char* typed;
        const char* shown;
        int32_t stored;
    } rows[] = {{"3001", "", 0}, {"12a", "12", 12}, {"300", "300", 300}, {"99999999999999999999", "", 0}};
    Configure([&](uit::Dialog& sheet) {
        sheet.ChooseTab(kTab, 1);
        uit::Dialog images = Page(kImages);
        EXPECT_FALSE(images.Enabled(1000));
        images.Click(1083); // Average raises 0 to 72
        EXPECT_EQ(images.Text(1000), "72");
        // The order of the rows matters: the last one leaves the box empty, which is why OK stores
        // 0 and not the 72 set by the click above.
        for (const Row& r : rows) {
            images.SetText(1000, r.typed);
            EXPECT_EQ(images.Text(1000), r.shown) << r.typed;
        }
        images.Click(1087); // JPeg enables the quality radios
        EXPECT_TRUE(images.Enabled(1110));
        images.Click(1110);
        sheet.Ok();
    });
    EXPECT_EQ(m_Record.specific.pdf.downsampling, 2);
    EXPECT_EQ(m_Record.specific.pdf.downsamplingResolution, 0);
    EXPECT_EQ(m_Record.specific.pdf.imageCompression, 1);
    EXPECT_EQ(m_Record.specific.pdf.jpegQuality, 1);
}

TEST(FontListFile, LongNamesSurviveARoundTrip) {
    // One name has the greatest length allowed. The names are already in sorted order, so the
    // comparison holds whether or not the encoder sorts.
    const std::vector<std::string> names{std::string(pdf::kFontNameMax, 'F'), "Times"};
    EXPECT_EQ(pdf::DecodeFontList(pdf::EncodeFontList(pdf::FontListKind::NeverEmbed, names)), names);
    // The dot in the folder name does not count as an extension, and an extension that is already
    // there is kept.
    EXPECT_EQ(pdf::WithFontListExtension("C:\\my.dir\\LIST"), "C:\\my.dir\\LIST.FLS");
    EXPECT_EQ(pdf::WithFontListExtension("C:\\LIST.TXT"), "C:\\LIST.TXT");
}

} // namespace
