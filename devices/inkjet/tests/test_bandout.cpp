// Renderproc's print path through a scripted spooler: a print document per page, the state word
// after a cancel or a failed start (the rest of the page is not drawn, the page's end still
// closes its DC, the next page prints), and the corrections of 8-bit bands only.
#include "bandout.h"
#include "scripted_spooler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace quintrel::inkjet;
using quintrel::inkjet::test::ScriptedSpooler;

namespace {

using Log = std::vector<std::string>;

PrintPage Settings() {
    PrintPage page;
    page.job.modelRow = 2;
    page.job.documentName = "job 1";
    page.job.request = {3, 0, false, 612, 792};
    page.media = MediaDefinition{};
    page.modelFolder = "NOSUCHFOLDER";
    return page;
}

// A page of two 2-line bands, one pixel wide; every line dark in the source's own bytes.
struct TwoBandPage {
    RenderPageInfo page{};
    std::vector<uint8_t> bytes = std::vector<uint8_t>(8, 0);
    explicit TwoBandPage(int32_t bits) {
        page.bitsPerComponent = bits;
        page.pixelsPerLine = 1;
        page.bytesPerLine = 4;
        page.pageHeight = 4;
        page.bandBufferLines = 2;
    }
    RenderBandInfo Band(int index) {
        std::fill(bytes.begin(), bytes.end(), 0);
        RenderBandInfo band{};
        band.raster = bytes.data();
        band.byteCount = 8;
        band.firstLine = 2 * index;
        band.lineCount = 2;
        return band;
    }
};

std::size_t Count(const Log& log, const std::string& call) {
    return static_cast<std::size_t>(
        std::count_if(log.begin(), log.end(), [&](const std::string& s) { return s.rfind(call, 0) == 0; }));
}

} // namespace

TEST(BandOutput, EachPageIsAPrintDocumentOfItsOwn) {
    ScriptedSpooler spooler;
    InkCurves curves;
    BandOutput output(spooler, curves);
    TwoBandPage p(16); // not 8 bits: drawn as it stands, dark
    for (int page = 0; page < 2; ++page)
        for (int band = 0; band < 2; ++band)
            output.Band(p.page, p.Band(band), false, Settings);
    const Log onePage{"OpenPrinter HX-3", "ClosePrinter",      "CreateDC Mervan K3 HX-3", "StartDoc job 1",
                      "StartPage",        "StretchDIBits 0+2", "StretchDIBits 2+2",       "EndPage",
                      "EndDoc",           "DeleteDC"};
    Log twoPages = onePage;
    twoPages.insert(twoPages.end(), onePage.begin(), onePage.end());
    EXPECT_EQ(spooler.log, twoPages);
    EXPECT_FALSE(output.PageOpen());
}

TEST(BandOutput, AFailedPageStopsDrawingClosesItsDcAndTheNextPagePrints) {
    struct Case {
        const char* label;
        int startDocFailures;
        bool cancelSecondBand;
        BandState afterFirstBand;
    };
    const Case cases[] = {
        {"StartDoc fails four times", 4, false, BandState::JobNotStarted},
        {"cancelled at the second band", 0, true, BandState::Running},
    };
    for (const Case& c : cases) {
        ScriptedSpooler spooler;
        spooler.startDocFailures = c.startDocFailures;
        InkCurves curves;
        BandOutput output(spooler, curves);
        TwoBandPage p(16);
        output.Band(p.page, p.Band(0), false, Settings);
        EXPECT_EQ(output.State(), c.afterFirstBand) << c.label;
        output.Band(p.page, p.Band(1), c.cancelSecondBand, Settings);
        EXPECT_EQ(output.State(), BandState::Running) << c.label << ": the page's end resets the state";
        EXPECT_EQ(Count(spooler.log, "EndPage"), 0u) << c.label;
        EXPECT_EQ(Count(spooler.log, "DeleteDC"), 1u) << c.label;
        EXPECT_LE(Count(spooler.log, "StretchDIBits"), 1u) << c.label;

        spooler.log.clear();
        for (int band = 0; band < 2; ++band)
            output.Band(p.page, p.Band(band), false, Settings);
        EXPECT_EQ(Count(spooler.log, "StretchDIBits"), 2u) << c.label << ": the next page prints";
        EXPECT_EQ(Count(spooler.log, "EndPage"), 1u) << c.label;
    }
}

TEST(BandOutput, APageThatNeverEndedIsClosedByTheNextFirstBand) {
    ScriptedSpooler spooler;
    InkCurves curves;
    BandOutput output(spooler, curves);
    TwoBandPage p(16);
    output.Band(p.page, p.Band(0), false, Settings);
    output.Band(p.page, p.Band(0), false, Settings);
    EXPECT_EQ(Count(spooler.log, "StartDoc"), 2u);
    EXPECT_EQ(Count(spooler.log, "EndDoc"), 1u);
    EXPECT_EQ(Count(spooler.log, "DeleteDC"), 1u);
    EXPECT_TRUE(output.PageOpen());
}

TEST(BandOutput, EightBitBandsAreCorrectedToTheDriversRgb) {
    // CMYK zero is no ink: after the black replacement it is white and nothing is drawn.
    ScriptedSpooler spooler;
    InkCurves curves;
    BandOutput output(spooler, curves);
    TwoBandPage p(8);
    for (int band = 0; band < 2; ++band)
        output.Band(p.page, p.Band(band), false, Settings);
    EXPECT_EQ(Count(spooler.log, "StretchDIBits"), 0u);
    EXPECT_EQ(Count(spooler.log, "EndPage"), 1u);
}
