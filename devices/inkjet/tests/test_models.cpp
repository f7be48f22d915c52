// The model table, the paper table and its matchers: page sizes to paper rows, paper rows to the
// installed printer's forms.
#include "models.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quintrel::inkjet;

// Rows count from 0 while the names count from 1, so row 2 has to be "Mervan K3" in folder
// "MERVANK3" with "MERVANK3.INI".
TEST(Models, FiveRowsNamedForTheirFolders) {
    ASSERT_EQ(ModelTable().size(), 5u);
    for (int row = 0; row < 5; ++row) {
        const PrinterModel* model = ModelRow(row);
        ASSERT_NE(model, nullptr);
        const std::string digit = std::to_string(row + 1);
        EXPECT_EQ(std::string(model->driverName), "Mervan K" + digit);
        EXPECT_EQ(std::string(model->folder), "MERVANK" + digit);
        EXPECT_EQ(std::string(model->iniFile), "MERVANK" + digit + ".INI");
        EXPECT_EQ(model->id, 16);
    }
    // The neighbours on both sides of the valid range have to answer null, which callers can test
    // for.
    EXPECT_EQ(ModelRow(5), nullptr);
    EXPECT_EQ(ModelRow(-1), nullptr);
}

TEST(Models, PaperTableRowsWithAndWithoutMargins) {
    const auto papers = PaperTable();
    ASSERT_EQ(papers.size(), 18u);
    // All four edges are exact in binary floating point, so a plain equality test on the arrays is
    // enough.
    const std::array<float, 4> edges{6.75f, 13.5f, 15.75f, 18.0f};
    for (int row = 0; row < 18; ++row) {
        const PaperRecord& paper = papers[static_cast<std::size_t>(row)];
        if (row < kFirstBorderlessRow)
            EXPECT_EQ(paper.margins, edges) << row;
        else
            EXPECT_EQ(paper.margins, (std::array<float, 4>{})) << row;
    }
    // The borderless rows are their bordered twin plus 18 points.
    const std::pair<int, int> twins[] = {{14, 13}, {15, 1}, {16, 4}, {17, 5}};
    // Row 1 is 612 x 792, so row 15 has to be 630 x 810. The paper code stays that of the bordered
    // row: the added 18 points don't make it another paper.
    for (const auto& [borderless, bordered] : twins) {
        EXPECT_EQ(papers[borderless].width, papers[bordered].width + 18) << borderless;
        EXPECT_EQ(papers[borderless].height, papers[bordered].height + 18) << borderless;
        EXPECT_EQ(papers[borderless].paperCode, papers[bordered].paperCode) << borderless;
    }
    struct Row {
        int row;
        int32_t width, height;
        const char* name;
        int16_t code, paperWidth, paperLength;
    };
    // Width and height are in points, paperWidth and paperLength in tenths of a millimetre. The
    // two pairs need not share an orientation: row 9 is 684 x 297 points but 1048 x 2413. Rows 11
    // and 12 have the same size, so just the name and the code tell them apart.
    const Row rows[] = {
        {0, 0, 0, "", 256, 3290, 4830},
        {9, 684, 297, "Envelope #10", 20, 1048, 2413},
        {10, 311, 623, "Envelope DL", 27, 1100, 2200},
        {11, 936, 1368, "13 x 19", 160, 3290, 4830},
        {12, 936, 1368, "A3+", 119, 3290, 4830},
        {6, 516, 729, "B5 (JIS)", 13, 1820, 2570},
    };
    for (const Row& r : rows) {
        const PaperRecord& paper = papers[static_cast<std::size_t>(r.row)];
        EXPECT_EQ(paper.width, r.width) << r.row;
        EXPECT_EQ(paper.height, r.height) << r.row;
        EXPECT_STREQ(paper.name, r.name);
        EXPECT_EQ(paper.paperCode, r.code) << r.row;
        EXPECT_EQ(paper.paperWidth, r.paperWidth) << r.row;
        EXPECT_EQ(paper.paperLength, r.paperLength) << r.row;
    }
}

// Either orientation matches, and each side may be off by up to 4 points: 608 x 788 and 616 x 796
// are still row 1, while a width of 617 or a height of 797 is not. Row 0 is the answer when no
// paper fits. For 936 x 1368, which rows 11 and 12 share, the lower row wins.
TEST(Models, MatchPaperSizeTable) {
    struct Case {
        int32_t width, height;
        int row;
    };
    const Case cases[] = {
        {612, 792, 1}, {792, 612, 1},   {842, 595, 4},  {595, 842, 4},  {297, 684, 9},
        {684, 297, 9}, {936, 1368, 11}, {630, 810, 15}, {613, 860, 16}, {860, 1209, 17},
        {700, 700, 0}, {3, 3, 0},       {616, 796, 1},  {608, 788, 1},  {617, 792, 0},
        {612, 797, 0}, {306, 450, 14},  {288, 432, 13}, {420, 595, 3},  {1296, 7128, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchPaperSize(c.width, c.height), c.row) << c.width << " x " << c.height;
}

TEST(Models, PaperFormsByNameThenSize) {
    // Form sizes are in thousandths of a millimetre: 215900 is the 215.9 mm width of a Letter
    // sheet.
    const PrinterForm letter{"letter", 215900, 279400};
    const PrinterForm a4{"A4", 210000, 297000};
    const PrinterForm superB{"Super B", 329000, 483000}; // the size of "13 x 19" and "A3+"
    const PrinterForm a3plus{"A3+", 329000, 483000};
    struct Case {
        const char* what;
        std::vector<PrinterForm> forms;
        int32_t width, height;
        bool found;
        int row;
        const char* formName;
    };
    // A form of the right size is not enough without the name. For 936 x 1368 the search starts at
    // row 11, "13 x 19"; "Super B" fits that by size only, so row 12 is tried and the form named
    // "A3+" is taken. With "Super B" alone, row 12 finds no name either and there is no choice.
    const Case cases[] = {
        {"Letter by name, either case", {a4, letter}, 612, 792, true, 1, "letter"},
        {"A4 landscape", {letter, a4}, 842, 595, true, 4, "A4"},
        {"13 x 19 by size only falls to A3+ by name", {superB, a3plus}, 936, 1368, true, 12, "A3+"},
        {"13 x 19 and A3+ by size only", {superB}, 936, 1368, false, 0, ""},
        {"a size twin of A4 that is not named so", {{"Mine", 210000, 297000}}, 595, 842, false, 0, ""},
        {"no paper row", {letter, a4}, 700, 700, false, 0, ""},
        {"no forms", {}, 612, 792, false, 0, ""},
    };
    for (const Case& c : cases) {
        const auto choice = ChoosePaperForm(c.forms, c.width, c.height);
        // The assertion settles whether a choice exists, so the block below is skipped just for
        // the cases that expect none.
        ASSERT_EQ(choice.has_value(), c.found) << c.what;
        if (choice) {
            EXPECT_EQ(choice->row, c.row) << c.what;
            EXPECT_EQ(choice->formName, c.formName) << c.what;
        }
    }
    // The two answers of a size-only form: try the next row for "13 x 19" alone.
    EXPECT_EQ(MatchPrinterForm(std::vector{superB}, PaperTable()[11], nullptr), FormMatch::TryNext);
    EXPECT_EQ(MatchPrinterForm(std::vector{superB}, PaperTable()[12], nullptr), FormMatch::None);
}
