// The built nesting library loaded by file name, as the devices bind it: the modes the device
// sets, the jobs' comments read from their files, the Nesting Parameters dialog driven through
// its handlers when values are missing (also when it is raised on another thread than the UI
// thread), and the library's message boxes.
#include "device_api.h"
#include "missingparams.h"
#include "qp/error.h"
#include "qp/msgbox.h"
#include "qp/registry.h"
#include "qp/sync.h"
#include "qp/test/machine.h"
#include "qp/ui.h"
#include "qp/ui_test.h"
#include "qp/window.h"

#include "tests/nesttext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace t = qp::ui::test;
using quintrel::nesting::CMissingParams;

using nestingtest::MatrixLines;

namespace {

constexpr const char* kJob = "C:\\JOBS\\job.ps";

std::string Feature(const char* keyword, const char* value) {
    return std::string("%%BeginFeature: ") + keyword + " " + value + "\r\n%%EndFeature\r\n";
}

// The header already gives six pages, so the page count is never open in these jobs. Whatever
// setup leaves out (page size, medium, percent) is what the mode or the dialog has to supply;
// Job("") leaves out all three.
std::string Job(const std::string& setup) {
    return "%!PS-Adobe-3.0\r\n%%Pages: 6\r\n%%EndComments\r\n%%BeginSetup\r\n" + setup +
           "%%EndSetup\r\n%%Page: 1 1\r\nshowpage\r\n%%EOF\r\n";
}

// Asks for four cells per medium: 1224 / 612 = 2 across and 1584 / 792 = 2 down, at full size.
const std::string kLetterOnAnsiC = Job(Feature("*PageSize", "Letter") + Feature("*TWNestingMedia", "AnsiC") +
                                       Feature("*TWNestingPercent", "100"));

// The headless UI driver, strict: unscripted UI fails the test; dropped when the guard goes.
class StrictUi {
public:
    // Scripts and boxes left by an earlier test are cleared first, and strict mode is switched on
    // last so that the reset cannot undo it.
    StrictUi() {
        t::Reset();
        qp::test::ClearMessageBoxes();
        t::SetStrict(true);
    }
    ~StrictUi() {
        // The failures have to be read before Reset clears the driver. This runs while the fixture
        // is being destroyed, which still counts towards the test that caused them.
        EXPECT_TRUE(t::Failures().empty());
        t::Reset();
    }
    StrictUi(const StrictUi&) = delete;
    StrictUi& operator=(const StrictUi&) = delete;
};

class Tessaray : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test calls through a
        // null function pointer.
        ASSERT_TRUE(m_Library.Loaded()) << m_Library.Error();
        // The lookup goes by name alone. The signatures written here must match those the library
        // exports, since neither compiler nor linker can compare them.
        set = m_Library.Get<int32_t(float, float, float)>("NesterSet");
        code = m_Library.Get<int32_t(const char*, char*, int32_t)>("NesterCode");
        ASSERT_TRUE(set && code);
        m_Machine.Write(kJob, "");
    }
    // The job's nesting text after NesterSet(w, h, p); empty when the job is not nested.
    std::string Nest(float w, float h, float p, const std::string& job, int32_t* result = nullptr) {
        // The file has to be written before NesterCode opens it, and the mode set before
        // NesterCode uses it. The answer of NesterSet is ignored on purpose of the cases with an
        // unusable override, which go on to see how the job is then treated.
        m_Machine.Write(kJob, job);
        set(w, h, p);
        // Filled with x, not zeros, so that a text without its terminator would show up as
        // trailing junk.
        std::vector<char> buffer(NESTING_CODE_BUFFER_SIZE, 'x');
        const int32_t r = code(kJob, buffer.data(), static_cast<int32_t>(buffer.size()));
        if (result)
            *result = r;
        // With an answer of 0 the buffer is not looked at, so callers get an empty string whatever
        // it holds.
        return r ? std::string(buffer.data()) : std::string();
    }
    void SetLanguage(const char* word) {
        qp::HKEY key = nullptr;
        ASSERT_EQ(qp::RegCreateKeyExA(qp::HKEY_LOCAL_MACHINE, "Software\\Norvale", 0, nullptr, 0,
                                      qp::KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  qp::ERROR_SUCCESS);
        // The size of a REG_SZ value counts the terminating zero, so GERMAN is stored as 7 bytes.
        qp::RegSetValueExA(key, "Language", 0, qp::REG_SZ, reinterpret_cast<const qp::BYTE*>(word),
                           static_cast<qp::DWORD>(std::strlen(word) + 1));
        qp::RegCloseKey(key);
    }

    // Members are destroyed in reverse order: the library object first, then the UI guard with its
    // check for failures, and the machine last. The library thus never outlives the machine and
    // the UI driver it was used with.
    qp::test::Machine m_Machine;
    StrictUi m_Ui;
    qp::test::BuiltLibrary m_Library{"Tessaray.so"};
    int32_t (*set)(float, float, float) = nullptr;
    int32_t (*code)(const char*, char*, int32_t) = nullptr;
};

} // namespace

TEST_F(Tessaray, NesterSetAnswersWhetherAModeIsSet) {
    struct Case {
        float w, h, p;
        int32_t result;
    };
    // A width of -1 selects the job's own mode and all zeros select none; any other triple is an
    // override and needs usable sizes and a percent. -200 shows that not every negative width
    // means the job's mode. NAN has a case of its own because every ordered comparison with it is
    // false, so a check that only looks for values out of range would let it pass.
    const Case cases[] = {
        {-1, 0, 0, 1},           {0, 0, 0, 0},         {1224, 1584, 100, 1}, {1224, 0, 100, 0},
        {1224, 1584, -50, 0},    {-200, 1584, 50, 0},  {1224, 1584, 250, 0}, {NAN, 1584, 100, 0},
        {1224, INFINITY, 50, 0}, {3e9f, 1584, 100, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(set(c.w, c.h, c.p), c.result) << c.w << " " << c.h << " " << c.p;
}

TEST_F(Tessaray, ModesAndJobCommentsDecideTheNesting) {
    struct Case {
        const char* name;
        float w, h, p;
        std::string job;
        std::vector<std::string> matrices; // empty: not nested
    };
    const std::vector<std::string> twoByTwo{
        "[1.000000 0 0 1.000000 0.000000 792.000000]", "[1.000000 0 0 1.000000 612.000000 792.000000]",
        "[1.000000 0 0 1.000000 0.000000 0.000000]", "[1.000000 0 0 1.000000 612.000000 0.000000]"};
    const std::vector<std::string> turnedOnTabloid{"[0 -1.000000 1.000000 0 0.000000 1224.000000]",
                                                   "[0 -1.000000 1.000000 0 0.000000 612.000000]"};
    // With -1 an Off does not stop a later 100 in the same job. In the override case Letter meets
    // the device's 792 x 1224 instead of the job's AnsiC, so it is turned and fits 1224 / 612 = 2
    // times. The percent of -100 makes NesterSet refuse the override, and as that job does not ask
    // for nesting itself, it stays as it is.
    const Case cases[] = {
        {"the job asks", 0, 0, 0, kLetterOnAnsiC, twoByTwo},
        {"no mode and no request", 0, 0, 0, Job(Feature("*PageSize", "Letter")), {}},
        {"the job turns nesting off",
         0,
         0,
         0,
         Job(Feature("*PageSize", "Letter") + Feature("*TWNestingMedia", "AnsiC") +
             Feature("*TWNestingPercent", "off")),
         {}},
        {"the job's own mode nests what the job sizes", -1, 0, 0,
         Job(Feature("*PageSize", "Letter") + Feature("*TWNestingMedia", "AnsiC") +
             Feature("*TWNestingPercent", "Off") + Feature("*TWNestingPercent", "100")),
         twoByTwo},
        {"override: the device's medium and percent", 792, 1224, 100, kLetterOnAnsiC, turnedOnTabloid},
        {"an unusable override is no mode", 792, 1224, -100, Job(Feature("*PageSize", "Letter")), {}},
        {"a page larger than the medium is not nested",
         0,
         0,
         0,
         Job(Feature("*PageSize", "A0") + Feature("*TWNestingMedia", "Letter") +
             Feature("*TWNestingPercent", "100")),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t result = -1;
        const std::string text = Nest(c.w, c.h, c.p, c.job, &result);
        EXPECT_EQ(result, c.matrices.empty() ? 0 : 1);
        EXPECT_EQ(MatrixLines(text), c.matrices) << text;
    }
    // The cases above compare only the matrices. This one fixes the whole text, with its tabs, CR
    // LF line ends and six decimals.
    EXPECT_EQ(Nest(0, 0, 0, kLetterOnAnsiC),
              "<</Signature true\r\n\t/SignatureDetails <<\r\n\t\t/Type 99\r\n\t\t/MediaSize [1224.000000 "
              "1584.000000]"
              "\r\n\t\t/Matrices [\r\n\t\t\t[1.000000 0 0 1.000000 0.000000 792.000000]\r\n"
              "\t\t\t[1.000000 0 0 1.000000 612.000000 792.000000]\r\n"
              "\t\t\t[1.000000 0 0 1.000000 0.000000 0.000000]\r\n"
              "\t\t\t[1.000000 0 0 1.000000 612.000000 0.000000]\r\n\t\t]\r\n\t>>\r\n>> setpagedevice\r\n");
}

TEST_F(Tessaray, TheTrailersPageCountIsLookedForInTheLastBytes) {
    // The scan ends at the second EndSetup; only a job whose header left the page count open
    // is looked at again, in its last 2048 bytes.
    const std::string request = Feature("*PageSize", "Letter") + Feature("*TWNestingMedia", "AnsiC") +
                                Feature("*TWNestingPercent", "100");
    // Two EndSetup comments end the header scan at once, and the 20000 spaces keep the request far
    // behind that point. Only the second look at the end of the file can find it.
    const std::string body = "%%EndSetup\r\n%%EndSetup\r\n" + std::string(20000, ' ') + "\r\n";
    struct Case {
        const char* name;
        std::string job;
        bool nested;
    };
    // "(atend)" is no number, so it leaves the page count open and the tail is read; the request
    // lies within its 2048 bytes and the job nests. With 6 in the header the tail is not read at
    // all. In the last case 3000 spaces push the request out of the tail, so only the page count
    // is found there.
    const Case cases[] = {
        {"page count at the end",
         "%!PS\r\n%%Pages: (atend)\r\n" + body + request + "%%Trailer\r\n%%Pages: 6\r\n", true},
        {"page count in the header", "%!PS\r\n%%Pages: 6\r\n" + body + request + "%%Trailer\r\n", false},
        {"comments between are not read",
         "%!PS\r\n%%Pages: (atend)\r\n" + body + request + std::string(3000, ' ') + "\r\n%%Pages: 6\r\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t result = -1;
        Nest(0, 0, 0, c.job, &result);
        EXPECT_EQ(result, c.nested ? 1 : 0);
    }
}

TEST_F(Tessaray, WhatAJobWritesNeverReachesTheTextButItsNumbers) {
    // Sizes and names that carry PostScript: only validated numbers are taken.
    const std::string job = "%!PS\r\n%%BeginFeature: *CustomPageSize True\r\n"
                            "612 792 } bind /quit load exec {\r\n" +
                            Feature("*TWNestingMedia", "AnsiC) quit (") +
                            Feature("*TWNestingMedia", "AnsiC") +
                            Feature("*TWNestingPercent", "100 ] quit [");
    const std::string text = Nest(0, 0, 0, job);
    // An empty text would pass the searches below without proving anything.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find("quit"), std::string::npos) << text;
    // Without the text's own words, only numbers and PostScript brackets are left.
    std::string rest = text;
    // SignatureDetails has to come before Signature. The other way round, its first half would be
    // erased and Details would be left over, failing the check on the remaining characters.
    for (const char* word :
         {"SignatureDetails", "Signature", "true", "Type", "MediaSize", "Matrices", "setpagedevice"})
        for (std::size_t at; (at = rest.find(word)) != std::string::npos;)
            rest.erase(at, std::strlen(word));
    EXPECT_EQ(rest.find_first_not_of("<>/[]\r\t\n -.0123456789"), std::string::npos) << rest;
    // The numbers in front of the PostScript still count: a page of 612 x 792, the medium from the
    // second, clean AnsiC and the percent 100 give the usual two by two.
    EXPECT_EQ(MatrixLines(text).size(), 4u);
}

TEST_F(Tessaray, InOverrideModeAJobWithoutAPageSizeKeepsThePreviousJobs) {
    // The library keeps the page size between calls, so the order of these calls is the test:
    // Letter is learned here and used by the next job, which names no size.
    EXPECT_EQ(MatrixLines(Nest(1224, 1584, 100, Job(Feature("*PageSize", "Letter")))).size(), 4u);
    // No dialog: the page size stays from the job before.
    EXPECT_EQ(MatrixLines(Nest(1224, 1584, 100, Job(""))).size(), 4u);
    // The job's own mode starts every job afresh: the missing sizes are asked for.
    t::OnDialog(CMissingParams::kTemplate, [](t::Dialog& d) { d.Cancel(); });
    // The same empty job in the job's own mode does raise the dialog, and cancelling it gives no
    // text.
    EXPECT_EQ(Nest(-1, 0, 0, Job("")), "");
}

TEST_F(Tessaray, TheTextIsCutToTheCallersBufferAndTerminated) {
    m_Machine.Write(kJob, kLetterOnAnsiC);
    set(0, 0, 0);
    std::vector<char> small(40, 'x');
    // A cut text still counts as success: the answer is 1, not 0. The caller cannot tell from it
    // that the text is incomplete.
    ASSERT_EQ(code(kJob, small.data(), static_cast<int32_t>(small.size())), 1);
    // Of 40 bytes one goes to the terminator. The two lines are 42 characters long, so the 39 kept
    // end between the two brackets of the second "<<"; the cut takes no heed of PostScript tokens.
    EXPECT_EQ(std::string(small.data()),
              std::string("<</Signature true\r\n\t/SignatureDetails <<\r\n").substr(0, 39));
}

TEST_F(Tessaray, AJobFileThatCannotBeOpenedIsReported) {
    t::AnswerBoxes({{"Nester", "*", qp::IDOK}});
    set(0, 0, 0);
    char buffer[256] = {};
    // SetUp has put a job into the same folder, so only the file itself is missing, which Windows
    // numbers as error 2.
    EXPECT_EQ(code("C:\\JOBS\\missing.ps", buffer, sizeof buffer), 0);
    const auto boxes = t::Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Nester");
    EXPECT_EQ(boxes[0].text, "Error 2 opening C:\\JOBS\\missing.ps");
    EXPECT_TRUE(boxes[0].type & qp::MB_SYSTEMMODAL);
}

TEST_F(Tessaray, TheDialogCompletesWhatTheJobLeftOpen) {
    // The checks sit inside the handler and would be skipped silently if no dialog came up; this
    // flag shows that it ran.
    bool shown = false;
    t::OnDialog(CMissingParams::kTemplate, [&](t::Dialog& d) {
        shown = true;
        EXPECT_EQ(d.Items(CMissingParams::kPageCombo).size(), 32u);
        EXPECT_EQ(d.Items(CMissingParams::kReduction),
                  (std::vector<std::string>{"100", "80", "75", "60", "50", "40", "25", "15"}));
        // Nothing known yet: a row is chosen first.
        EXPECT_TRUE(d.Enabled(CMissingParams::kPageCombo));
        EXPECT_FALSE(d.Enabled(CMissingParams::kPageWidth));
        // Choosing a named row fills in its size with three decimals and keeps the fields locked.
        // Only the Custom row opens them, which is why the medium is set to Custom before its
        // width and height are typed.
        d.Select(CMissingParams::kPageCombo, std::string("Letter"));
        EXPECT_EQ(d.Text(CMissingParams::kPageWidth), "612.000");
        EXPECT_EQ(d.Text(CMissingParams::kPageHeight), "792.000");
        EXPECT_FALSE(d.Enabled(CMissingParams::kPageHeight));
        d.Select(CMissingParams::kMediaCombo, std::string("Custom"));
        EXPECT_TRUE(d.Enabled(CMissingParams::kMediaWidth));
        d.SetText(CMissingParams::kMediaWidth, "1224");
        d.SetText(CMissingParams::kMediaHeight, "1584");
        d.Select(CMissingParams::kReduction, std::string("50"));
        d.Ok();
    });
    const std::string text = Nest(-1, 0, 0, Job(""));
    EXPECT_TRUE(shown);
    const auto lines = MatrixLines(text);
    // At 50 percent a Letter page takes 306 x 396, so 1224 x 1584 holds 4 x 4 = 16 of them, the
    // first at height 1584 - 396 = 1188.
    ASSERT_EQ(lines.size(), 16u) << text;
    EXPECT_EQ(lines[0], "[0.500000 0 0 0.500000 0.000000 1188.000000]");
    EXPECT_NE(text.find("/MediaSize [1224.000000 1584.000000]"), std::string::npos);
}

TEST_F(Tessaray, CancelTurnsNestingOffForTheJob) {
    t::OnDialog(CMissingParams::kTemplate, [](t::Dialog& d) { d.Cancel(); });
    int32_t result = -1;
    // The page size is known here, but medium and percent are not, and that is enough to raise the
    // dialog.
    EXPECT_EQ(Nest(-1, 0, 0, Job(Feature("*PageSize", "Letter")), &result), "");
    EXPECT_EQ(result, 0);
}

TEST_F(Tessaray, TheDialogOpensOnTheStoredSizes) {
    struct Case {
        float w, h, p;
        const char* mediaRow;
        bool mediaEditable;
        const char* mediaWidth;
        const char* mediaHeight;
        const char* reduction;
    };
    // 1224 x 1584 matches a listed medium, so its row is chosen and the fields are locked. 1000 x
    // 1000 matches none and opens as Custom with editable fields. The reduction shows three
    // decimals here, although the list offers plain "100".
    const Case cases[] = {
        {1224, 1584, 100, "AnsiC", false, "1224.000", "1584.000", "100.000"},
        {1000, 1000, 75, "Custom", true, "1000.000", "1000.000", "75.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mediaRow);
        t::OnDialog(CMissingParams::kTemplate, [&](t::Dialog& d) {
            const auto rows = d.Items(CMissingParams::kMediaCombo);
            // With nothing selected the index would be negative, and the cast below would turn it
            // into a huge one. The assertion leaves only this handler, not the whole test.
            ASSERT_GE(d.Selection(CMissingParams::kMediaCombo), 0);
            EXPECT_EQ(rows[static_cast<std::size_t>(d.Selection(CMissingParams::kMediaCombo))], c.mediaRow);
            EXPECT_EQ(d.Enabled(CMissingParams::kMediaWidth), c.mediaEditable);
            EXPECT_EQ(d.Enabled(CMissingParams::kMediaHeight), c.mediaEditable);
            EXPECT_EQ(d.Text(CMissingParams::kMediaWidth), c.mediaWidth);
            EXPECT_EQ(d.Text(CMissingParams::kMediaHeight), c.mediaHeight);
            EXPECT_EQ(d.Text(CMissingParams::kReduction), c.reduction);
            d.Cancel();
        });
        // The job gives no page size: the dialog asks for it.
        EXPECT_EQ(Nest(c.w, c.h, c.p, Job("")), "");
    }
}

TEST_F(Tessaray, OkRefusesEachInvalidValueInTurn) {
    struct Case {
        const char* reduction;
        const char* mediaW;
        const char* mediaH;
        const char* pageW;
        const char* pageH;
        const char* message; // null: accepted
    };
    // OK checks reduction, medium width, medium height, page width and page height, in that order,
    // and stops at the first bad one. The first row is wrong in all five yet reports only the
    // reduction. 14 and 15 mark the lowest reduction OK accepts.
    const Case cases[] = {
        {"14", "0", "0", "0", "0", "Invalid Reduction Value"},
        {"15", "0.5", "1584", "612", "792", "Invalid Media Size X Value"},
        {"100", "2000000", "1584", "612", "792", "Invalid Media Size X Value"},
        {"100", "1224", "abc", "612", "792", "Invalid Media Size Y Value"},
        {"100", "1224", "1584", "0", "792", "Invalid Page Size X Value"},
        {"100", "1224", "1584", "612", "-792", "Invalid Page Size Y Value"},
        {"15", "1224", "1584", "612", "792", nullptr},
    };
    t::AnswerBoxes({{"Quintrel", "*", qp::IDOK}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message ? c.message : "accepted");
        // The boxes add up over all cases, so each case counts only those that came after this
        // point.
        const std::size_t before = t::Boxes().size();
        t::OnDialog(CMissingParams::kTemplate, [&](t::Dialog& d) {
            // Both lists go to Custom first, because the size fields can be edited only on that
            // row.
            d.Select(CMissingParams::kPageCombo, std::string("Custom"));
            d.Select(CMissingParams::kMediaCombo, std::string("Custom"));
            d.SetText(CMissingParams::kReduction, c.reduction);
            d.SetText(CMissingParams::kMediaWidth, c.mediaW);
            d.SetText(CMissingParams::kMediaHeight, c.mediaH);
            d.SetText(CMissingParams::kPageWidth, c.pageW);
            d.SetText(CMissingParams::kPageHeight, c.pageH);
            d.Ok();
            // A refused value keeps the dialog open.
            if (c.message)
                d.Cancel();
        });
        int32_t result = -1;
        // The job's own mode forgets the sizes of the case before, so the dialog comes up afresh
        // for every row.
        Nest(-1, 0, 0, Job(""), &result);
        const auto boxes = t::Boxes();
        if (c.message) {
            ASSERT_EQ(boxes.size(), before + 1);
            EXPECT_EQ(boxes.back().text, c.message);
            EXPECT_EQ(boxes.back().caption, "Quintrel");
            EXPECT_TRUE(boxes.back().type & qp::MB_SYSTEMMODAL);
            EXPECT_EQ(result, 0);
        } else {
            EXPECT_EQ(boxes.size(), before);
            EXPECT_EQ(result, 1);
        }
    }
}

TEST_F(Tessaray, ATypedReductionOutsideOneTo100IsEmptied) {
    struct Case {
        const char* typed;
        bool refused;
    };
    // While typing, the limits are 1 to 100, wider than those of OK: 14 is left standing here,
    // though OK would refuse it.
    const Case cases[] = {{"0.5", true}, {"101", true}, {"1", false}, {"14", false}, {"100", false}};
    t::AnswerBoxes({{"*", "Invalid Value", qp::IDOK}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::size_t before = t::Boxes().size();
        t::OnDialog(CMissingParams::kTemplate, [&](t::Dialog& d) {
            d.SetText(CMissingParams::kReduction, c.typed);
            // The check runs as soon as the text changes, without OK: a refused value is gone from
            // the field at once, and one box has been shown for it.
            EXPECT_EQ(d.Text(CMissingParams::kReduction), c.refused ? "" : c.typed);
            d.Cancel();
        });
        Nest(-1, 0, 0, Job(""));
        EXPECT_EQ(t::Boxes().size(), before + (c.refused ? 1 : 0));
    }
}

TEST_F(Tessaray, TheTitleFollowsTheUiLanguage) {
    struct Case {
        const char* word; // null: none in the registry
        const char* title;
    };
    // The order matters, as the language word stays in the registry once written: the case without
    // one has to come first. An unknown word falls back to the English title, and lower case is
    // accepted. \xF3 is the single byte for an accented o in the Windows Western code page, which
    // is what the ANSI call below returns.
    const Case cases[] = {
        {nullptr, "Nesting Parameters"}, {"GERMAN", "Nesting Parameters"}, {"spanish", "Imposici\xF3n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        if (c.word)
            SetLanguage(c.word);
        std::string title;
        t::OnDialog(CMissingParams::kTemplate, [&](t::Dialog& d) {
            char text[64] = {};
            qp::GetWindowTextA(d.Hwnd(), text, sizeof text);
            title = text;
            // Only the title changes with the language; this label stays English in all three
            // cases.
            EXPECT_EQ(d.Text(CMissingParams::kReductionGroup), "Output Reduction");
            d.Cancel();
        });
        Nest(-1, 0, 0, Job(""));
        EXPECT_EQ(title, c.title);
    }
}

TEST_F(Tessaray, DialogAndBoxesOfTheInterpreterThreadRunOnTheUiThread) {
    qp::ui::RunOnUi([] {}); // this thread is the UI thread
    t::AnswerBoxes({{"Nester", "*", qp::IDOK}});
    const qp::DWORD uiThread = qp::GetCurrentThreadId();
    qp::DWORD scriptThread = 0;
    t::OnDialog(CMissingParams::kTemplate, [&](t::Dialog& d) {
        scriptThread = qp::GetCurrentThreadId();
        d.Cancel();
    });
    m_Machine.Write(kJob, Job(""));
    // Atomic because this thread polls it while the other one runs. interpreterThread can be a
    // plain variable, since it is read only after the join.
    std::atomic<bool> done{false};
    qp::DWORD interpreterThread = 0;
    std::thread interpreter([&] {
        interpreterThread = qp::GetCurrentThreadId();
        char buffer[256];
        set(-1, 0, 0);
        // With -1 and a job that names no sizes, this call blocks until the dialog has been
        // cancelled on the UI thread.
        code(kJob, buffer, sizeof buffer); // the dialog
        set(0, 0, 0);
        code("C:\\JOBS\\gone.ps", buffer, sizeof buffer); // the "Nester" box
        done = true;
    });
    // A serviced wait of the UI thread answers the interpreter thread's requests.
    qp::HANDLE never = qp::CreateEventA(nullptr, qp::TRUE, qp::FALSE, nullptr);
    // Joining at once would deadlock: the interpreter thread waits for the UI thread to run its
    // dialog and box, and the UI thread would be waiting for it. The event is never set, so each
    // wait ends after 20 ms at the latest and the flag is looked at again.
    while (!done)
        qp::WaitForSingleObject(never, 20);
    qp::CloseHandle(never);
    interpreter.join();
    EXPECT_EQ(scriptThread, uiThread);
    const auto boxes = t::Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Nester");
    // The box records both threads: the one that asked for it and, below, the one on which it was
    // answered.
    EXPECT_EQ(boxes[0].threadId, interpreterThread);
    EXPECT_EQ(boxes[0].answeredOn, uiThread);
}
