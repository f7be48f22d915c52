// One print document per page through a scripted spooler: the printer of the model's driver,
// its DEVMODE edited for CreateDC only, StartDoc's four attempts, the boxes of each failure and
// every printer handle and DC closed on every path.
#include "gdijob.h"
#include "scripted_spooler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quintrel::inkjet;
using quintrel::inkjet::test::ScriptedSpooler;

namespace {

// A Letter page in colour at quality 1. The document name and the missing-driver text come back
// word for word in the spooler's log, so changing them here means changing the expected logs
// below.
PageJob Job() {
    PageJob job;
    job.modelRow = 2; // NT-B
    job.documentName = "page.ps 7";
    job.mediaName = "Plain Paper";
    job.missingDriverText = "ERROR; Cannot find Mervan K3 driver.";
    job.request = {3, 1, false, 612, 792};
    return job;
}

MediaDefinition Media() {
    MediaDefinition media;
    media.title = "Plain Paper";
    return media;
}

using Log = std::vector<std::string>;

} // namespace

TEST(GdiPrintJob, APageIsADocumentOfItsOwnOnTheModelsPrinter) {
    ScriptedSpooler spooler;
    // Copied before the job runs, to show at the end that the edit went into the job's own copy
    // and not into the printer's settings.
    const std::vector<uint8_t> printerBefore = spooler.printerDevMode;
    {
        GdiPrintJob job(spooler);
        ASSERT_TRUE(job.StartGdiPrintJob(Job(), Media()));
        ASSERT_TRUE(job.StartGdiPage());
        RenderPageInfo page{};
        page.pixelsPerLine = 1;
        page.bytesPerLine = 4;
        page.pageHeight = 3;
        page.bandBufferLines = 3;
        std::vector<uint8_t> band{255, 255, 255, 0, 0, 0, 0, 0, 255, 255, 255, 0};
        RenderBandInfo info{};
        info.raster = band.data();
        info.byteCount = 12;
        info.lineCount = 3;
        EXPECT_EQ(job.SendColorRasters(page, info), BandResult::Sent);
        job.EndGdiPage();
        job.EndGdiPrintJob();
        EXPECT_FALSE(job.DcOpen());
    }
    // Compared after the job is destroyed, so a second EndDoc or DeleteDC from the destructor
    // would show as an extra entry. The order counts too: the printer handle is closed before
    // CreateDC, so the edited DEVMODE must outlive that handle.
    EXPECT_EQ(spooler.log,
              (Log{"OpenPrinter HX-3", "ClosePrinter", "CreateDC Mervan K3 HX-3", "StartDoc page.ps 7",
                   "StartPage", "StretchDIBits 1+1", "EndPage", "EndDoc", "DeleteDC"}));
    // The DC got the edited DEVMODE (NT-B's fixed private byte 524 = 3, Letter by form) ...
    ASSERT_EQ(spooler.dcDevMode.size(), printerBefore.size());
    EXPECT_EQ(spooler.dcDevMode[156 + 524], 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&spooler.dcDevMode[devmode::kFormName])), "Letter");
    // ... and the printer's own stayed as it was.
    EXPECT_EQ(spooler.printerDevMode, printerBefore);
}

TEST(GdiPrintJob, FailuresShowTheirBoxAndCloseWhatTheyOpened) {
    struct Case {
        const char* label;
        void (*script)(ScriptedSpooler&);
        bool started;
        // The complete log, including what the destructor adds. A failed OpenPrinter has no
        // ClosePrinter, and a StartDoc that never succeeded has no EndDoc, but the DC is still
        // deleted.
        Log log;
    };
    const Case cases[] = {
        {"no printer with the model's driver",
         [](ScriptedSpooler& s) {
             // Driver names must match in full and in case: "mervan k3" is not taken for "Mervan
             // K3", and no printer is opened.
             s.printers = {{"Office", "Other Driver"}, {"HX", "mervan k3"}};
         },
         false,
         {"box Quintrel: ERROR; Cannot find Mervan K3 driver."}},
        {"OpenPrinter fails",
         [](ScriptedSpooler& s) { s.openFails = true; },
         false,
         {"OpenPrinter HX-3", "box DEBUG: Error in OpenPrinter"}},
        {"GetPrinter fails: the driver's defaults",
         [](ScriptedSpooler& s) { s.getPrinterFails = true; },
         true,
         {"OpenPrinter HX-3", "box DEBUG: Error in GetPrinter", "ClosePrinter",
          "CreateDC Mervan K3 HX-3 defaults", "StartDoc page.ps 7", "EndDoc", "DeleteDC"}},
        {"StartDoc succeeds at the fourth attempt",
         [](ScriptedSpooler& s) { s.startDocFailures = 3; },
         true,
         {"OpenPrinter HX-3", "ClosePrinter", "CreateDC Mervan K3 HX-3", "StartDoc page.ps 7",
          "StartDoc page.ps 7", "StartDoc page.ps 7", "StartDoc page.ps 7", "EndDoc", "DeleteDC"}},
        {"StartDoc fails four times",
         [](ScriptedSpooler& s) { s.startDocFailures = 4; },
         false,
         {"OpenPrinter HX-3", "ClosePrinter", "CreateDC Mervan K3 HX-3", "StartDoc page.ps 7",
          "StartDoc page.ps 7", "StartDoc page.ps 7", "StartDoc page.ps 7",
          "box Quintrel 2000 Mervan: Error 1234 creating print job (StartDoc)", "DeleteDC"}},
    };
    for (const Case& c : cases) {
        ScriptedSpooler spooler;
        c.script(spooler);
        {
            // EndGdiPrintJob is not called, so the EndDoc and DeleteDC in the expected logs come
            // from the destructor alone.
            GdiPrintJob job(spooler);
            EXPECT_EQ(job.StartGdiPrintJob(Job(), Media()), c.started) << c.label;
        } // the job's end closes whatever is open
        EXPECT_EQ(spooler.log, c.log) << c.label;
    }
}

TEST(GdiPrintJob, MissingMediaPrintsWithTheDriversDevMode) {
    ScriptedSpooler spooler;
    // Private byte 524 is one that the NtB layout sets to 3, so any edit made in spite of the
    // missing media would replace this 0x5A and fail the comparison below.
    spooler.printerDevMode[156 + 524] = 0x5A;
    GdiPrintJob job(spooler);
    ASSERT_TRUE(job.StartGdiPrintJob(Job(), std::nullopt));
    EXPECT_EQ(spooler.log[1], "box Quintrel: MISSING MEDIA: Plain Paper");
    EXPECT_EQ(spooler.dcDevMode, spooler.printerDevMode);
}
