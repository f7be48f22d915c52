// Printing through the built Inkhaven.so into a printer of the machine's spooler whose driver is
// the platform's recording stand-in: one print document per page, runs of non-blank rows drawn
// where they lie on the page, and each failure of the print path shown in its box, the job
// ended and the next page printed.
#include "devicehost.h"
#include "printer_fixture.h"
#include "qp/msgbox.h"
#include "qp/sync.h"
#include "qp/test/guards.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace devicetest;
using inktest::Document;

namespace {

// Prints small character-drawn pages through the device library and compares what the spooler's
// recorder kept with the drawings. The fixture loads the library, selects the first model and
// prepares one settings record; PrintPage then plays the console for one page, sending title, size
// request and bands, with no separate end-of-page call. The tests read back two logs that grow as
// pages print: a printer's recorded documents and the message boxes shown. A printer has to be
// installed before the page that should reach it, and injected faults live in a scope so that the
// following page prints undisturbed.
constexpr const char* kPrinter = "HX Studio";
constexpr int kWidth = 8;

// A CMYK page of 8-bit components, one character a pixel: '.' no ink, 'C' full cyan, 'K' full
// black.
struct TestPage {
    explicit TestPage(std::vector<std::string> rows) : rows(std::move(rows)) {
        info.colorOrganisation = 3;
        info.bitsPerComponent = 8;
        info.pixelsPerLine = kWidth;
        info.bytesPerLine = kWidth * 4;
        // The parameter of the same name has been moved from by now, so the height goes through
        // this->rows; a plain rows.size() would ask the emptied parameter.
        info.pageHeight = static_cast<int32_t>(this->rows.size());
        info.bandBufferLines = 3;
    }
    // The page's band of lines [first, first + count) in the interpreter's layout.
    std::vector<uint8_t> Band(int first, int count) const {
        std::vector<uint8_t> bytes(static_cast<std::size_t>(count) * kWidth * 4, 0);
        for (int line = 0; line < count; ++line)
            for (int x = 0; x < kWidth; ++x)
                switch (rows[static_cast<std::size_t>(first + line)][static_cast<std::size_t>(x)]) {
                case 'C':
                    bytes[(static_cast<std::size_t>(line) * kWidth + x) * 4] = 255;
                    break;
                case 'K':
                    bytes[(static_cast<std::size_t>(line) * kWidth + x) * 4 + 3] = 255;
                    break;
                }
        return bytes;
    }
    std::vector<std::string> rows;
    RenderPageInfo info{};
};

// Rows 1 and 2 fall in the first band and row 4 in the second, each run with blank rows around it.
// Rows 1 and 2 differ, so a run drawn upside down fails the pixel comparison.
const TestPage kTwoRuns({
    "........",
    ".CCCC...",
    "..CC....",
    "........",
    "CCCCCCCC",
    "........",
});

class InkhavenPrint : public ::testing::Test {
protected:
    void SetUp() override {
        folder.ShipDeviceFolder("MERVANK1");
        // Needed by the language test, which selects model 1.
        folder.ShipDeviceFolder("MERVANK2");
        ASSERT_TRUE(device.Loaded());
        ASSERT_EQ(device.SelectPrinterNum(0), 1);
        device.Bind(&console);
        console.mediaWidth = 954;
        console.mediaLength = 1386;
        device.LoadPrinterDefaults(&record, 0);
        RunPrePrep(device, record);
        device.ReceiveCAptr(&record);
        // Cleared last, so that Boxes() starts without anything the set-up may have shown.
        qp::test::ClearMessageBoxes();
    }

    // One page as the console hands it over: its title, its size request, its bands of three lines.
    void PrintPage(const TestPage& page, const std::string& title) {
        const std::string info = "\x01" + title;
        device.JobInfo(info.c_str(), static_cast<int32_t>(info.size()));
        PageAdjustInfo request{};
        // US Letter in points: 8.5 by 11 inches at 72 to the inch. The raster sent afterwards is
        // far smaller.
        request.pageWidth = 612;
        request.pageHeight = 792;
        request.xResolution = request.yResolution = 600;
        float left = 0, bottom = 0, x = 0, y = 0;
        // A fatal failure here returns from PrintPage but not from the calling test, which runs on
        // to its own checks.
        ASSERT_EQ(device.AdjustPage(1, &request, &left, &bottom, &x, &y), 1);
        // Each band is a full three lines, so a page's row count must be a multiple of three or
        // Band would read past its rows. The tests expect the document to be closed once the last
        // of these bands is rendered.
        for (int first = 0; first < page.info.pageHeight; first += 3) {
            std::vector<uint8_t> bytes = page.Band(first, 3);
            RenderBandInfo band{};
            band.raster = bytes.data();
            band.byteCount = static_cast<int32_t>(bytes.size());
            band.firstLine = first;
            band.lineCount = 3;
            device.Renderproc(&page.info, &band, 0, 0);
        }
    }

    // One string a box, in the order shown, so comparing the whole vector also catches a missing,
    // repeated or extra box.
    std::vector<std::string> Boxes() const {
        std::vector<std::string> boxes;
        for (const qp::MessageBoxRecord& box : qp::MessageBoxLog())
            boxes.push_back(box.caption + ": " + box.text);
        return boxes;
    }

    // Declared ahead of the device: members are destroyed in reverse, so the folder outlives the
    // library that works in it.
    MachineFolder folder;
    DeviceLibrary device{"Inkhaven.so"};
    InterpreterStartRecord console{};
    DeviceJobSettings record{};
};

TEST_F(InkhavenPrint, EachPageIsADocumentWithItsRunsOfRowsWhereTheyLie) {
    // A decoy installed first: the device has to pick the printer by its driver, not take the
    // first one.
    inktest::InstallModelPrinter("Office", "Other Driver");
    inktest::InstallModelPrinter(kPrinter, "Mervan K1");
    PrintPage(kTwoRuns, "brochure.ps 1");
    PrintPage(kTwoRuns, "brochure.ps 2");

    const std::vector<Document> documents = inktest::RecordedDocuments(kPrinter);
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_EQ(documents[0].Field("Document"), "brochure.ps");
    // Field stops at the blank in the title, so the page number is looked for in the raw log.
    EXPECT_NE(documents[1].log.find("Document=brochure.ps 2\n"), std::string::npos);
    EXPECT_NE(documents[0].log.find("Driver=Mervan K1\n"), std::string::npos);
    // The first band's two coloured lines are one run, the second band's line another.
    EXPECT_EQ(documents[0].calls,
              (std::vector<std::string>{"StartDoc", "StartPage 1", "StretchDIBits dst=0,1,8,3",
                                        "StretchDIBits dst=0,4,8,5", "EndPage 1", "EndDoc"}));
    // The first run's bitmap has a 40-byte header, 8 by 2 pixels, one plane, 24 bits and no
    // compression. Its size is 8 * 3 * 2 = 48 bytes, since a 24-byte row is already a multiple of
    // four. The raster operation is SRCCOPY.
    EXPECT_NE(
        documents[0].log.find("src=0,0,8,2 header=40,8,2,1,24,0,48,23617,23617,0,0 usage=0 rop=0x00cc0020"),
        std::string::npos);
    ASSERT_EQ(documents[0].pages.size(), 1u);
    const Document::Page& page = documents[0].pages[0];
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < kWidth; ++x)
            EXPECT_EQ(page.White(x, y),
                      kTwoRuns.rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] == '.')
                << x << "," << y;
    EXPECT_TRUE(Boxes().empty());
}

// A document job's own "Generate Pure Blacks" survives the end of its set-up: full black prints as
// full C, M and Y, where the model's black replacement alone leaves it lighter.
TEST_F(InkhavenPrint, ADocumentJobsPureBlacksPrintsFullBlackAsFullInk) {
    inktest::InstallModelPrinter(kPrinter, "Mervan K1");
    const TestPage black({"KKKKKKKK", "KKKKKKKK", "KKKKKKKK"});
    // The pass without the command comes second, so a setting left over from the first pass would
    // turn its pixel fully black and fail.
    for (const bool pureBlacks : {true, false}) {
        SCOPED_TRACE(pureBlacks);
        record.useDocumentSettings = 1;
        RunPrePrep(device, record);
        if (pureBlacks) {
            EXPECT_EQ(Command(device, record, "SelectPureBlacks 1"), 0);
        }
        char end[DEVICE_OUT_TEXT_CAPACITY] = {};
        device.ParserFunc(PARSER_END_SETUP, end);
        PrintPage(black, "black.ps 1");
        std::vector<char> buffer(DEVICE_FEED_BUFFER_SIZE);
        int32_t length = 0;
        device.PrinterPostJob(buffer.data(), DEVICE_FEED_BUFFER_SIZE, &length, &record);

        // Both passes record into the same printer, so this pass's document is the last one.
        const std::vector<Document> documents = inktest::RecordedDocuments(kPrinter);
        ASSERT_FALSE(documents.empty());
        ASSERT_EQ(documents.back().pages.size(), 1u);
        const Document::Page& page = documents.back().pages[0];
        const unsigned char* pixel = &page.rgb[(1 * static_cast<std::size_t>(page.width) + 1) * 3];
        // Compared with the flag itself, so three zero channels are required with pure blacks and
        // refused without.
        EXPECT_EQ(pixel[0] == 0 && pixel[1] == 0 && pixel[2] == 0, pureBlacks)
            << int(pixel[0]) << " " << int(pixel[1]) << " " << int(pixel[2]);
    }
}

struct FailureCase {
    const char* label;
    const char* faultPoint;
    unsigned faultTimes;
    std::string box;
    std::vector<std::string> failedCalls; // of the failed page's document; empty: none recorded
};

TEST_F(InkhavenPrint, AFailureShowsItsBoxEndsThePageAndTheNextPagePrints) {
    const std::vector<std::string> printed = {
        "StartDoc",  "StartPage 1", "StretchDIBits dst=0,1,8,3", "StretchDIBits dst=0,4,8,5",
        "EndPage 1", "EndDoc"};
    // The bitmap fault strikes once although the page has two runs: the second would succeed if
    // tried, so its absence from failedCalls shows that the page is given up at the first failure.
    const FailureCase cases[] = {
        {"StartDoc fails four times",
         "gdi.StartDoc",
         4,
         "Quintrel 2000 Mervan: Error 1784 creating print job (StartDoc)",
         {}},
        {"StartPage fails",
         "gdi.StartPage",
         1,
         "Quintrel 2000 Mervan: Error 1784 creating print job (StartPage)",
         {"StartDoc", "EndDoc"}},
        {"StretchDIBits fails",
         "gdi.StretchDIBits",
         1,
         "Quintrel 2000 Mervan: Error 1784 writting print job (StretchDIBits)",
         {"StartDoc", "StartPage 1", "EndPage 1", "EndDoc"}}, // nothing drawn; EndDoc closes the page
        {"CreateDC fails", "gdi.CreateDC", 1, "DEBUG: Error in CreateDC", {}},
    };
    inktest::InstallModelPrinter(kPrinter, "Mervan K1");
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.label);
        qp::test::ClearMessageBoxes();
        // Documents pile up over the cases, so each counts from here. The second case starts at 1:
        // its failed page is documents[1], the good page documents[2], and the size becomes 3. A
        // case without failedCalls adds just the good page.
        const std::size_t before = inktest::RecordedDocuments(kPrinter).size();
        {
            // The inner scope ends the fault before the second page is printed. The code 1784 is
            // the one the expected texts quote.
            qp::test::ScopedFault fault(c.faultPoint, 1784, c.faultTimes);
            PrintPage(kTwoRuns, "job.ps 1");
        }
        EXPECT_EQ(Boxes(), std::vector<std::string>{c.box});
        PrintPage(kTwoRuns, "job.ps 2");
        const std::vector<Document> documents = inktest::RecordedDocuments(kPrinter);
        ASSERT_EQ(documents.size(), before + (c.failedCalls.empty() ? 1 : 2));
        if (!c.failedCalls.empty()) {
            EXPECT_EQ(documents[before].calls, c.failedCalls);
        }
        EXPECT_EQ(documents.back().calls, printed);
    }
}

TEST_F(InkhavenPrint, StartDocIsTriedFourTimes) {
    inktest::InstallModelPrinter(kPrinter, "Mervan K1");
    {
        // One failure short of the limit: the fourth try succeeds, so there is no box and a single
        // document. The first failure case uses four and gets the box.
        qp::test::ScopedFault fault("gdi.StartDoc", 1784, 3);
        PrintPage(kTwoRuns, "job.ps 1");
    }
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(inktest::RecordedDocuments(kPrinter).size(), 1u);
}

TEST_F(InkhavenPrint, WithoutTheModelsDriverTheBoxSaysWhichDriverToInstall) {
    // A printer exists, but with another model's driver; nothing may be sent to it.
    inktest::InstallModelPrinter("Office", "Mervan K2");
    PrintPage(kTwoRuns, "job.ps 1");
    EXPECT_EQ(Boxes(),
              std::vector<std::string>{"Quintrel: ERROR; Cannot find Mervan K1 driver. Please install the "
                                       "driver supplied with your printer"});
    EXPECT_TRUE(inktest::RecordedDocuments("Office").empty());

    // Installed, the next page prints.
    inktest::InstallModelPrinter(kPrinter, "Mervan K1");
    // No model is selected again in between, so the printer has to be looked up anew for the page.
    PrintPage(kTwoRuns, "job.ps 2");
    EXPECT_EQ(inktest::RecordedDocuments(kPrinter).size(), 1u);
}

TEST_F(InkhavenPrint, AModelFolderWithoutMediaPrintsWithTheDriversSettings) {
    const char* printer = "HX Proof";
    folder.ShipDeviceFolder("MERVANK3");
    for (const auto& entry : std::filesystem::directory_iterator(folder.Work() / "MERVANK3"))
        if (entry.path().extension() == ".MDF")
            std::filesystem::remove(entry.path());
    inktest::InstallModelPrinter(printer, "Mervan K3");
    // Selected after the media files are gone, so the device meets this model's folder without
    // any.
    ASSERT_EQ(device.SelectPrinterNum(2), 1);
    PrintPage(kTwoRuns, "job.ps 1");
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Quintrel: MISSING MEDIA: Plain Paper"});
    const std::vector<Document> documents = inktest::RecordedDocuments(printer);
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].Field("form"), "Letter"); // the driver's own form, not the page's
    EXPECT_EQ(documents[0].pages.size(), 1u);
}

// The device's texts come from the language library the maker's key names.
TEST_F(InkhavenPrint, TheMissingDriverBoxSpeaksTheRegistrysLanguage) {
    // Written after SetUp has loaded the library and selected a model, so the language must still
    // take effect at this point.
    ASSERT_EQ(qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, "Software\\Norvale", "Language", "german"), 0);
    ASSERT_EQ(device.SelectPrinterNum(1), 1);
    PrintPage(kTwoRuns, "job.ps 1");
    EXPECT_EQ(Boxes(),
              std::vector<std::string>{"Quintrel: FEHLER; Mervan K2-Treiber nicht gefunden. Bitte "
                                       "installieren Sie den mit Ihrem Drucker gelieferten Treiber"});
}

// The interpreter thread's box is shown by the UI thread while the interpreter thread waits.
TEST_F(InkhavenPrint, BoxesOfTheInterpreterThreadAreShownOnTheUiThread) {
    const std::thread::id ui = std::this_thread::get_id();
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> requests;
    bool done = false;
    qp::MessageBoxPresenter presenter;
    std::thread::id shownOn;
    presenter.show = [&shownOn](const qp::MessageBoxRecord&) {
        shownOn = std::this_thread::get_id();
        return qp::IDOK;
    };
    // Called from the interpreter thread; it just queues the request, which the loop below runs on
    // the test's own thread.
    presenter.post = [&](std::function<void()> request) {
        std::lock_guard guard(lock);
        requests.push_back(std::move(request));
        wake.notify_all();
    };
    presenter.onUiThread = [ui] { return std::this_thread::get_id() == ui; };
    qp::test::ScopedMessageBoxPresenter shown(presenter);

    std::thread interpreter([&] {
        PrintPage(kTwoRuns, "job.ps 1"); // no printer of the model's driver
        std::lock_guard guard(lock);
        done = true;
        wake.notify_all();
    });
    // This thread has to serve requests until the page is finished. Joining straight away would
    // deadlock, with the interpreter waiting for a box that nobody shows. An empty queue after the
    // wait means done is set, so requests still queued at that moment are run first.
    for (std::unique_lock guard(lock);;) {
        wake.wait(guard, [&] { return done || !requests.empty(); });
        if (requests.empty())
            break;
        auto request = std::move(requests.front());
        requests.pop_front();
        // Released while the request runs, because post and the interpreter's final step take the
        // same mutex.
        guard.unlock();
        request();
        guard.lock();
    }
    interpreter.join();
    const auto boxes = qp::MessageBoxLog();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].thread, qp::GetCurrentThreadId()); // asked on the interpreter thread
    EXPECT_EQ(shownOn, ui);
}

} // namespace
