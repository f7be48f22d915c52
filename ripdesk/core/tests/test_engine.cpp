// The RIP engine with the test interpreter and device libraries loaded by file name from a
// working folder, as the console loads them: whole jobs through the threads, the bytes the
// interpreter receives, the calls the device receives, and the Messages box.
#include "ConsoleFolder.h"

#include "qp/sync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <thread>

using namespace ripdesk;

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Keeps the lines that begin with the prefix, in their old order. A prefix also takes in longer
// words that start with it, so callers pick ones that tell the log lines apart.
std::vector<std::string> Matching(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0)
            out.push_back(l);
    return out;
}

// Drops a line that equals the one kept just before it. Later returns to the same text stay: Idle,
// Idle, Configuring, Idle becomes Idle, Configuring, Idle.
std::vector<std::string> Dedup(const std::vector<std::string>& in) {
    std::vector<std::string> out;
    for (const std::string& s : in)
        if (out.empty() || out.back() != s)
            out.push_back(s);
    return out;
}

// The "%%FAKE" lines steer the test interpreter. "text" makes it print to the Messages box, and
// "pages 3 10 4" makes it render three pages of 10 lines in bands of 4.
const char* kThreePages = "%!PS-Adobe-3.0\n%%Title: Three pages\n%%For: tester\n%%Pages: 3\n%%EndComments\n"
                          "%%FAKE text hello from the job\n%%EndSetup\n%%FAKE pages 3 10 4\n%%EOF\n";

} // namespace

TEST(Interpreter, MissingLibraryReportsEveryEntryAndStaysInError) {
    ConsoleFolder folder(false, true);
    folder.Start();
    LoadInterpreter();
    EXPECT_EQ(CurrentRipState(), kRipError);
    // The library's own error comes first, then one for each of the six entries looked up in it.
    // These texts carry no line end, so they run together in the box.
    EXPECT_EQ(folder.Messages().Text(), "Initializing PostScript Interpreter\r\n"
                                        "Could not Load JAWSNT.DLL, error: 126"
                                        "Could not Load fp_startup, error: 6"
                                        "Could not Load fp_finish, error: 6"
                                        "Could not Load fp_callbacks, error: 6"
                                        "Could not Load fp_input, error: 6"
                                        "Could not Load fp_eof, error: 6"
                                        "Could not Load fp_interrupt, error: 6");
    InterpreterStartRecord record{};
    // Without a library the wrappers still return: the start and the input give an error code, the
    // banner gives 0.
    EXPECT_EQ(StartInterpreter(record), JAWS_INVALID_POINTER);
    EXPECT_EQ(InterpreterInput("x", 1), JAWS_INVALID_POINTER);
    EXPECT_EQ(InterpreterBanner(0), 0);
}

TEST(Interpreter, StartRequestNamesTheStartFileOnlyWithAt) {
    struct Case {
        const char* request;
        // The expected log line. The "@" is taken off the name; a request without it is treated
        // like an empty one, and the interpreter starts with no file name.
        const char* startup;
    } cases[] = {{"@start.ps", "startup start.ps"}, {"start.ps", "startup "}, {"", "startup "}};
    for (const Case& c : cases) {
        ConsoleFolder folder;
        folder.Start();
        LoadInterpreter();
        EXPECT_EQ(CurrentRipState(), kRipIdle);
        char start[64];
        std::snprintf(start, sizeof start, "%s", c.request);
        char device[] = "(device) =";
        InterpreterStartRecord record{};
        record.startFile = start;
        record.deviceString = device;
        EXPECT_EQ(StartInterpreter(record), 0);
        // Started: a second start only runs the device string as a job of its own.
        EXPECT_EQ(StartInterpreter(record), 0);
        // Two start calls leave one "startup" line. The device string appears once in the input,
        // and the single "eof" closes the job made from it by the second call.
        EXPECT_THAT(folder.JawsLog(), ElementsAre("callbacks", c.startup, "eof"));
        EXPECT_EQ(folder.JawsInput(), "(device) =");
    }
}

TEST(Engine, PostScriptJobRunsThroughInterpreterAndDevice) {
    ConsoleFolder folder;
    folder.Start();
    std::vector<std::string> states;
    std::mutex statesLock;
    // The third hook receives the status rows, whose second cell holds the state text. It runs
    // while the engine's threads are working, so the list is guarded by its own lock here and when
    // it is read below.
    SetStatusHooks({nullptr, nullptr, [&](const StatusView& v) {
                        std::lock_guard lock(statesLock);
                        states.push_back(v.row.cells[1]);
                    }});
    // Logging is switched on before the engine starts, so the log file catches the start-up
    // messages too and can be compared with the whole box at the end.
    ToggleLogging();
    folder.StartEngine();
    QueueEntry* job = folder.AddJob("job1.ps", kThreePages);
    ASSERT_TRUE(job);
    // The logs and the input are read after this wait; earlier they would still be growing.
    ASSERT_TRUE(folder.AllPrinted());

    // The interpreter gets the device's prologue and set-up text, then the job's bytes.
    EXPECT_EQ(folder.JawsInput(), std::string("%%TESTDEV prologue\n") + "\n" + kThreePages);
    EXPECT_THAT(Matching(folder.JawsLog(), "banner"), ElementsAre("banner 0"));
    // The device: the job notices, every band once, page notices 1 to 3, then the job end.
    std::string path = (folder / "job1.ps").string();
    std::vector<std::string> device = folder.DeviceLog();
    // The two notices with 0 come before any page: one with the title, one with the path. Then the
    // title is sent again with the page numbers 1 to 3.
    EXPECT_THAT(Matching(device, "jobinfo"),
                ElementsAre("jobinfo 1 Three pages 0", "jobinfo 2 " + path + " 0", "jobinfo 1 Three pages 1",
                            "jobinfo 1 Three pages 2", "jobinfo 1 Three pages 3"));
    std::vector<std::string> renders = Matching(device, "render");
    ASSERT_EQ(renders.size(), 9u);
    // A page of 10 lines in bands of 4 gives bands at 0, 4 and 8, and the last holds the 2 lines
    // left over. Three pages make the nine renders, and the byte value, page + 1, shows that no
    // band carries another page's data.
    for (int page = 0; page < 3; ++page) {
        std::string b = "byte=" + std::to_string(page + 1);
        EXPECT_EQ(renders[page * 3 + 0], "render 0 4 10 - " + b + " cancel=0");
        EXPECT_EQ(renders[page * 3 + 1], "render 4 4 10 - " + b + " cancel=0");
        EXPECT_EQ(renders[page * 3 + 2], "render 8 2 10 - " + b + " cancel=0");
    }
    EXPECT_EQ(device.back(), "postjob");
    EXPECT_THAT(Matching(device, "parser"), ElementsAre("parser 6 3", "parser 7 ", "parser 4 "));

    // The queue entry and its file.
    {
        // The queue's lock is held while the entry is read, since the engine's threads write to
        // it.
        std::lock_guard lock(folder.Queue().Lock());
        EXPECT_STREQ(job->statusText, "Printed");
        EXPECT_EQ(job->state, kJobPrinted);
        EXPECT_GT(job->printedTime, 1);
    }
    ASSERT_TRUE(fs::exists(folder / "QNQUEUE.DAT"));
    std::string image = qp::test::ReadHostFile(folder / "QNQUEUE.DAT");
    // The queue file is parsed back to show that the finished state and the title found in the job
    // reached the disk, not just the entry in memory.
    auto stored = ParseQueueFile(Bytes(image));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].state, kJobPrinted);
    EXPECT_STREQ(stored[0].title, "Three pages");

    // What a person reads: the state texts, the Messages box and the log file.
    {
        std::lock_guard lock(statesLock);
        std::vector<std::string> seen = Dedup(states);
        // The comparison starts at the interpreter's load and leaves out earlier states. If the
        // text is never reported the tail is empty and the check fails. The spelling must match
        // the engine's text exactly.
        std::vector<std::string> tail(std::find(seen.begin(), seen.end(), "Intializing Interpreter"),
                                      seen.end());
        // Each of the three pages gives one change from Processing to Rendering. The last
        // Processing is the time after the final page, before the reset.
        EXPECT_THAT(tail, ElementsAre("Intializing Interpreter", "Idle", "Starting Interpreter", "Idle",
                                      "Configuring", "Processing", "Rendering", "Processing", "Rendering",
                                      "Processing", "Rendering", "Processing", "Resetting", "Idle"));
    }
    std::string text = folder.Messages().Text();
    // Clock times differ between runs, so "<<<< 12:34:56 >>>>" is turned into "<<<< T >>>>" before
    // the box is compared.
    std::regex time("<<<< \\d\\d:\\d\\d:\\d\\d >>>>\r\n");
    std::string expected = "\r\n***** Logging Messages\r\n<<<< T >>>>\r\n"
                           "Initializing Quintrel Queue\r\n"
                           "Initializing PostScript Interpreter\r\n"
                           "\r\n\r\n--*--*--*-- Job Start --*--*--*--\r\n"
                           "Starting job: Three pages\r\n"
                           "hello from the job\r\n";
    EXPECT_EQ(std::regex_replace(text, time, "<<<< T >>>>\r\n"), expected);
    EXPECT_EQ(qp::test::ReadHostFile(folder / "ripdesk.log"), text); // the log holds the same bytes
}

TEST(Engine, PdfJobSendsOnlyTheStartLineAndEscapesThePath) {
    ConsoleFolder folder;
    folder.Start();
    folder.StartEngine();
    folder.AddJob("a(b).pdf", "%PDF-1.4\n%%FAKE pages 1 8 8\n%%EOF\n");
    ASSERT_TRUE(folder.AllPrinted());
    std::string path = (folder / "a(b).pdf").string();
    // Puts a backslash before each parenthesis, so "a(b).pdf" becomes "a\(b\).pdf". The path is
    // sent inside a PostScript string, which an unmatched parenthesis would end too early or leave
    // open.
    std::string escaped = std::regex_replace(path, std::regex("\\(|\\)"), "\\$&");
    // None of the PDF's own bytes are in the input: the interpreter gets the path and opens the
    // file itself.
    EXPECT_EQ(folder.JawsInput(), "%%TESTDEV prologue\n\n(" + escaped + ") PDFrun\r\n");
    EXPECT_THAT(Matching(folder.DeviceLog(), "render"), ElementsAre("render 0 8 8 - byte=1 cancel=0"));
}

TEST(Engine, CalibrationLinesFollowTheEntry) {
    struct Case {
        std::string calibration;
        bool setLine;
        bool printLine;
    };
    // Runs once with the calibration file on disk and once without, in a new folder each time so
    // that the input starts empty.
    for (bool exists : {true, false}) {
        ConsoleFolder folder;
        folder.Start();
        if (exists)
            WriteText(folder / "CAL" / "c1.DCF", "curve");
        folder.StartEngine();
        std::string cal = (folder / "CAL" / "c1.DCF").string();
        // "^" with a path asks for that calibration file, while "*" adds no calibration lines at
        // all. The second job also shows that nothing of the first one's calibration is sent
        // again.
        folder.AddJob("j.ps", "%!\n", "Test Device", "^" + cal);
        folder.AddJob("k.ps", "%!\n", "Test Device", "*");
        ASSERT_TRUE(folder.AllPrinted());
        std::string print =
            "userdict /TWXXCalibFile known (Calibration File: ) print {TWXXCalibFile}{(Unknown)}ifelse ==\n";
        std::string set = "\nuserdict /TWXXCalibFile (" + cal + ") put\n";
        // The line that sets the file is sent if the file exists; the line that prints the
        // calibration in use is sent either way. The input log runs over both jobs, hence the
        // comparison with the two texts joined.
        std::string job = (exists ? set : "") + print + "%%TESTDEV prologue\n\n%!\n";
        std::string plain = "%%TESTDEV prologue\n\n%!\n";
        EXPECT_EQ(folder.JawsInput(), job + plain) << "calibration file exists: " << exists;
    }
}

TEST(Engine, FailuresEndTheirJobVisiblyAndTheNextJobRuns) {
    ConsoleFolder folder;
    folder.Start();
    folder.StartEngine();
    // The failure comes before the "pages" line, so this job must not reach the device.
    QueueJob* failed = folder.AddJob("fail.ps", "%!\n%%FAKE fail 13\n%%FAKE pages 1 4 4\n");
    QueueEntry* truncated = folder.AddJob("cut.pdf", "%PDF-1.4\n%%FAKE pages 1 4 4\n");
    QueueEntry* missing = folder.AddJob("gone.ps", "%!\n");
    // The entry is queued while its file exists, and the file is then removed, so the failure
    // happens when the engine opens it and not when the job is added.
    std::filesystem::remove(folder / "gone.ps");
    QueueEntry* good = folder.AddJob("good.ps", "%!\n%%FAKE pages 1 4 4\n");
    ASSERT_TRUE(folder.AllPrinted());
    std::lock_guard lock(folder.Queue().Lock());
    EXPECT_STREQ(failed->statusText, kStatusFailed);
    EXPECT_STREQ(missing->statusText, kStatusNotOpened);
    EXPECT_STREQ(good->statusText, kStatusPrinted);
    EXPECT_STREQ(truncated->statusText, kStatusPrinted);
    // A PDF without its "%%EOF" puts this error into the Messages box, yet its entry ends as
    // printed and raises no box. Its page is not rendered, which the render count below relies on.
    EXPECT_THAT(folder.Messages().Text(), HasSubstr("Error: /syntaxerror in PDF: truncated file\r\n"));
    EXPECT_THAT(folder.BoxTexts(),
                ElementsAre("JAWS internal error... Fatal Error", "Can't open PostScript File!"));
    EXPECT_TRUE(std::filesystem::exists(folder / "fail.ps"));     // kept until the entry is removed
    EXPECT_EQ(Matching(folder.DeviceLog(), "render").size(), 1u); // only the good job rendered
    EXPECT_TRUE(JobFailed(*failed));
    // A view that writes state texts into the status field does not make it a printed job.
    std::snprintf(failed->statusText, sizeof failed->statusText, "Printed");
    EXPECT_TRUE(JobFailed(*failed));
    folder.Queue().SaveQueueFile();
    auto stored = ParseQueueFile(Bytes(qp::test::ReadHostFile(folder / "QNQUEUE.DAT")));
    // All four entries are written, in the order they were added, so the first is the failed job.
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_STREQ(stored[0].statusText, kStatusFailed);
    // Housekeeping removes the printed jobs after their hold time, never the failed ones.
    folder.Queue().HousekeepingPass(qp::time32() + 100000);
    EXPECT_TRUE(folder.Queue().IsInQueue(failed));
    EXPECT_TRUE(folder.Queue().IsInQueue(missing));
    EXPECT_FALSE(folder.Queue().IsInQueue(good));
}

TEST(Engine, RestartJob1EndsTheInputAndTheJobRunsAgain) {
    ConsoleFolder folder;
    // The variable makes the test device answer the job with a restart request. It is set before
    // the folder starts, ahead of any load of the library.
    ScopedEnv restart("TESTDEV_RESTART", "RESTARTJOB1");
    folder.Start();
    folder.StartEngine();
    WriteText(folder / "r.ps", "x");
    QueueEntry* job = folder.AddJob("r.ps", "%!\n%%EndSetup\n%%FAKE pages 1 4 4\n");
    // Set here so that the 0 checked at the end must come from the restart.
    job->settings.useDocumentSettings = 1;
    ASSERT_TRUE(folder.AllPrinted());
    std::vector<std::string> device = folder.DeviceLog();
    EXPECT_EQ(Matching(device, "restart").size(), 1u);
    EXPECT_EQ(Matching(device, "postjob").size(), 1u); // the first run did not end as a job
    EXPECT_EQ(Matching(device, "render").size(), 1u);  // nothing of the first run rendered
    // One "eof" for each run: the first input is closed properly before the job is fed again.
    EXPECT_EQ(Matching(folder.JawsLog(), "eof").size(), 2u);
    std::lock_guard lock(folder.Queue().Lock());
    EXPECT_EQ(job->settings.useDocumentSettings, 0);
    EXPECT_STREQ(job->statusText, kStatusPrinted);
}

TEST(Engine, RestartRequestRestartsTheInterpreterWithIt) {
    ConsoleFolder folder;
    ScopedEnv restart("TESTDEV_RESTART", "@NEWSTART");
    folder.Start();
    folder.StartEngine();
    folder.AddJob("r.ps", "%!\n%%EndSetup\n%%FAKE pages 1 4 4\n");
    ASSERT_TRUE(folder.AllPrinted());
    std::vector<std::string> log = folder.JawsLog();
    // The request follows the same rule as a start file: the "@" goes and the rest becomes the
    // start name. The empty first start is the normal one, and a single interrupt ends it.
    EXPECT_THAT(Matching(log, "startup"), ElementsAre("startup ", "startup NEWSTART"));
    EXPECT_THAT(Matching(log, "interrupt"), ElementsAre("interrupt"));
    EXPECT_EQ(Matching(folder.DeviceLog(), "render").size(), 1u);
}

TEST(Engine, CancelWhileConfiguringEndsTheJobBeforeItsData) {
    ConsoleFolder folder;
    folder.Start();
    // No engine threads run in this test. It takes their steps itself, from the queue to the
    // interpreter's start, so the cancel lands at a known point between RunJob and FeedJobFile.
    StartJobQueue(folder.Queue());
    ResetEngineState();
    SelectDeviceByName("Test Device");
    LoadInterpreter();
    ASSERT_EQ(StartInterpreter(StartRecord()), 0);
    QueueEntry* job = folder.AddJob("c.ps", "%!\n%%FAKE pages 1 4 4\n");
    SetCurrentJob(folder.Queue().NextWaitingJob());
    // RunJob returns with the job set up but none of its file sent, which leaves the state at
    // Configuring.
    ASSERT_EQ(RunJob(), 1);
    EXPECT_EQ(CurrentRipState(), kRipConfiguring);
    CancelJob();
    EXPECT_TRUE(CancelRequested());
    // The cancel only leaves a request. This call finds it, sends nothing from the file, and ends
    // the job with the cancelled status.
    FeedJobFile();
    EXPECT_EQ(CurrentRipState(), kRipIdle);
    EXPECT_STREQ(job->statusText, kStatusCancelled);
    // The prologue had gone out before the cancel, so it is in the input, but nothing of the job's
    // file follows it.
    EXPECT_EQ(folder.JawsInput(), "%%TESTDEV prologue\n\n");
    EXPECT_THAT(Matching(folder.JawsLog(), "interrupt"), ElementsAre("interrupt"));
    // The cancelled job's end tells the device, before its PrinterPostJob.
    {
        const auto log = folder.DeviceLog();
        // The second search starts at the notice, so it finds a "postjob" that comes after it and
        // would miss one that came before.
        const auto notice = std::find(log.begin(), log.end(), "handle 255");
        ASSERT_NE(notice, log.end());
        EXPECT_NE(std::find(notice, log.end(), "postjob"), log.end());
        EXPECT_EQ(Matching(log, "handle 255").size(), 1u);
    }
    // Idle: cancel does nothing; Sending to Print Manager: the device hears of it.
    CancelJob();
    // Both counts stay at 1, so the idle cancel reached neither the interpreter nor the device.
    EXPECT_EQ(Matching(folder.JawsLog(), "interrupt").size(), 1u);
    EXPECT_EQ(Matching(folder.DeviceLog(), "handle 255").size(), 1u);
    ResetEngineState(); // the cancel request of the job before goes
    // The state is set by hand, because no job in this test gets that far.
    SetStatus(kRipSendingToPM);
    CancelJob();
    EXPECT_EQ(Matching(folder.DeviceLog(), "handle 255").size(), 2u);
}

TEST(Engine, JobOnAnotherDeviceOfTheLibraryDoesNotRestartTheInterpreter) {
    ConsoleFolder folder;
    // "-1" hides device 0, so Dev A and Dev B have the numbers 1 and 2 in the same library.
    ScopedEnv names("TESTDEV_NAMES", "-1;Dev A;Dev B");
    folder.Start("[Printer]\r\nDefaultDLL=TestDev.so\r\nDefaultPrinter=Dev A\r\n"
                 "[ScanDirectories]\r\nNumberOfScanDirs=0\r\n[PMScanners]\r\nNumberPMScanners=0\r\n"
                 "[QueueSettings]\r\nHoldTicks=3600\r\nMaxJobsInQueue=100\r\n");
    ASSERT_EQ(DeviceList().size(), 2u); // the hidden device 0 is not offered
    EXPECT_STREQ(DeviceList()[0].name, "Dev A");
    EXPECT_EQ(DeviceList()[0].deviceNumber, 1);
    folder.StartEngine();
    folder.AddJob("a.ps", "%!\n", "Dev A");
    folder.AddJob("b.ps", "%!\n", "Dev B");
    ASSERT_TRUE(folder.AllPrinted());
    // One start serves both jobs. The change to Dev B shows up instead as a device string in the
    // Messages box, and in the bound name and the window title.
    EXPECT_THAT(Matching(folder.JawsLog(), "startup"), ElementsAre("startup "));
    EXPECT_THAT(folder.Messages().Text(), HasSubstr("Device String: (%%[ test device selected ]%%) ="));
    EXPECT_EQ(BoundDeviceName(), "Dev B");
    EXPECT_EQ(MainWindowTitle(), "Quintrel 2000 Dev B");
}

TEST(Engine, InterpreterTextIsCutIntoLines) {
    ConsoleFolder folder;
    folder.Start();
    std::string longLine(300, 'a');
    // Three cases in one chunk: a line longer than 255 characters, a tab with a two-character line
    // end, and a line that is not finished yet.
    std::string chunk = longLine + "\n" + "tab\there\r\nsplit ";
    InterpreterTextOut(chunk.data(), int32_t(chunk.size()));
    // The other text entry ends the line begun above, so text from both has to join up as "split
    // line".
    InterpreterTextOut2("line\n", 5);
    // The long line is passed on in pieces of 255 and 45 with no line end between them, so it
    // still reads as one line. The tab becomes a blank, and "\r\n" counts as one line end, not
    // two.
    EXPECT_EQ(folder.Messages().Text(),
              std::string(255, 'a') + std::string(45, 'a') + "\r\n" + "tab here\r\n" + "split line\r\n");
}

TEST(Engine, ExternalOperatorsByName) {
    ConsoleFolder folder;
    folder.Start();
    SelectDeviceByName("Test Device");
    QueueJob job{};
    // This name differs from the selected device's, so the log line below shows that the settings
    // handed to the device are those of the current job.
    hostsys::CopyText(job.settings.deviceName, 100, "job device");
    SetCurrentJob(&job);
    char out[4096];
    // Starts at -1 so that the 0 checked below has to be written by the call.
    int32_t outLength = -1;
    // The number given is the page just done, so the job's page number becomes 4 + 1 = 5. The
    // operator is handled in the host and does not appear in the device's log.
    EXPECT_EQ(InterpreterExternalOperator(0, "SetPageNumber 4", 15, out, &outLength, nullptr), 1);
    EXPECT_EQ(job.pageNumber, 5);
    EXPECT_EQ(outLength, 0);
    // Without a blank there is no operator name to split off, so the call answers 0.
    EXPECT_EQ(InterpreterExternalOperator(0, "noblank", 7, out, &outLength, nullptr), 0);
    std::string longText(256, 'x');
    // The blank makes the text well formed, which leaves its length of 256 as the reason for the
    // refusal.
    longText[3] = ' ';
    EXPECT_EQ(InterpreterExternalOperator(0, longText.data(), 256, out, &outLength, nullptr), 0);
    EXPECT_EQ(InterpreterExternalOperator(0, "SelectMedia  Glossy", 19, out, &outLength, nullptr), 1);
    // One line in the log: the two refused calls did not reach the device. The text arrives whole,
    // with both of its blanks.
    EXPECT_THAT(Matching(folder.DeviceLog(), "external"),
                ElementsAre("external SelectMedia  Glossy settings=job device"));
    // The job lives on this test's stack, so the engine must let go of the pointer before it goes
    // out of scope.
    SetCurrentJob(nullptr);
}

TEST(Engine, FirstAndLastBandOfPlanarPages) {
    ConsoleFolder folder;
    folder.Start();
    SelectDeviceByName("Test Device");
    QueueJob job{};
    SetCurrentJob(&job);
    // The job's page number and the page counter both start at 1, so a single finished page must
    // leave both at 2.
    job.pageNumber = 1;
    SetPageCounter(1);
    static const char* const names[] = {"Black", "Cyan", "Magenta", "Yellow"};
    JawsPlateTable table{4, names};
    int32_t planes = 4;
    RenderPageInfo page{};
    page.planeMode = 2;
    page.colorOrganisation = 3;
    page.pageHeight = 8;
    page.planeCount = &planes;
    page.plateTable = &table;
    for (int plate = 0; plate < 4; ++plate)
        for (int first : {0, 4}) {
            RenderBandInfo band{};
            band.plateName = names[plate];
            band.firstLine = first;
            band.lineCount = 4;
            // Set on one band of the eight: the lower one of Yellow, the last plate. An end of
            // page taken at the end of every plate would raise the counters four times.
            band.lastBand = plate == 3 && first == 4;
            OutputBand(&page, &band, 0);
        }
    // One page: one page notice, the counters rise once.
    EXPECT_THAT(Matching(folder.DeviceLog(), "jobinfo"), ElementsAre("jobinfo 1  1"));
    EXPECT_EQ(job.pageNumber, 2);
    EXPECT_EQ(PageCounter(), 2);
    EXPECT_EQ(Matching(folder.DeviceLog(), "render").size(), 8u);
    SetCurrentJob(nullptr);
}

TEST(ScriptedInterpreter, CancelInterruptsTheRenderingJob) {
    const char* bin = std::getenv("QUINTREL_BIN_DIR");
    // The path is made absolute because a relative link target would be looked up from the link's
    // own folder, not from where the tests were started.
    fs::path scripted = fs::absolute(fs::path(bin ? bin : "build/bin") / "ScriptedJaws.so");
    if (!fs::exists(scripted))
        GTEST_SKIP() << "the scripted interpreter library is not built";
    ConsoleFolder folder(false, true);
    fs::create_symlink(scripted, folder / "jawsnt.so");
    // The script sends a band with the byte 7, then waits, then sends bands with the byte 9. The
    // wait is where the cancel has to land.
    ScopedEnv text("QUINTREL_SCRIPTED_JAWS_TEXT", "[job]|page 1 8 4 3 0|bands 1 4 7|delay 5000|bands 2 4 9|");
    ScopedEnv scriptedLog("QUINTREL_SCRIPTED_JAWS_LOG", (folder / "scripted.log").string());
    folder.Start();
    folder.StartEngine();
    QueueEntry* job = folder.AddJob("long.ps", "%!\nshowpage\n");
    // Waiting for the first band makes sure that the job is in the script's delay when it is
    // cancelled.
    ASSERT_TRUE(WaitFor([&] { return Matching(folder.DeviceLog(), "render").size() == 1; }));
    auto cancelled = std::chrono::steady_clock::now();
    CancelJob();
    ASSERT_TRUE(folder.AllPrinted());
    // The limit is shorter than the script's delay of 5000 milliseconds, so a job that sat it out
    // would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(4));
    std::vector<std::string> log = ReadLines(folder / "scripted.log");
    EXPECT_NE(std::find(log.begin(), log.end(), "interrupt"), log.end());
    // An interrupted job still has its input closed, and the interrupt is not the last call.
    EXPECT_EQ(log.back(), "eof");
    // Only the band before the cancel reached the device; the job says it was cancelled.
    std::vector<std::string> renders = Matching(folder.DeviceLog(), "render");
    ASSERT_EQ(renders.size(), 1u);
    EXPECT_NE(renders[0].find("byte=7 cancel=0"), std::string::npos);
    std::lock_guard lock(folder.Queue().Lock());
    EXPECT_STREQ(job->statusText, kStatusCancelled);
}

// The monitor's period is long here: the load, the start and both jobs can only run through
// the wake-ups, and a job put back by a restart request waits for the periodic pass.
TEST(Engine, QueuedJobsStartWithoutWaitingOutTheMonitorPeriod) {
    ConsoleFolder folder;
    folder.Start();
    // Ten minutes, set before the engine starts so that its monitor never runs with the usual
    // period here.
    ScopedValue slowMonitor(Timing().monitorMs, 600000);
    folder.StartEngine();
    QueueEntry* first = folder.AddJob("a.ps", "%!\n%%FAKE pages 1 4 4\n");
    ASSERT_TRUE(folder.AllPrinted());
    // Added after the first job has ended, so the monitor is idle again and this job needs a
    // wake-up of its own.
    QueueEntry* second = folder.AddJob("b.ps", "%!\n%%FAKE pages 1 4 4\n");
    ASSERT_TRUE(folder.AllPrinted());
    std::lock_guard lock(folder.Queue().Lock());
    EXPECT_STREQ(first->statusText, kStatusPrinted);
    EXPECT_STREQ(second->statusText, kStatusPrinted);
}

TEST(Engine, JobPutBackByRestartRequestWaitsForThePeriodicPass) {
    ConsoleFolder folder;
    ScopedEnv restart("TESTDEV_RESTART", "RESTARTJOB1");
    folder.Start();
    ScopedValue slowMonitor(Timing().monitorMs, 600000);
    folder.StartEngine();
    QueueEntry* job = folder.AddJob("r.ps", "%!\n%%EndSetup\n%%FAKE pages 1 4 4\n");
    // First the request must reach the device, then the engine must let go of the job; before that
    // its state is not settled.
    ASSERT_TRUE(WaitFor([&] { return !Matching(folder.DeviceLog(), "restart").empty(); }));
    ASSERT_TRUE(WaitFor([&] { return CurrentJob() == nullptr; }));
    // Gives a restart loop time to show itself: a job taken up again at once would no longer be
    // waiting when it is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        std::lock_guard lock(folder.Queue().Lock());
        EXPECT_EQ(job->state, kJobWaiting); // no tight loop of restarts
    }
    // Takes the place of the periodic pass, which is ten minutes away.
    WakeJobMonitor();
    ASSERT_TRUE(folder.AllPrinted());
    // The one render belongs to the second run, as in the restart test above.
    EXPECT_EQ(Matching(folder.DeviceLog(), "render").size(), 1u);
}

// The hold of a modal file dialog stops a job that is already being fed, at its next chunk and
// at its next band, and the job goes on where it stood once the hold ends.
TEST(Engine, HoldStopsAJobBeingFedAtItsNextChunkAndBand) {
    struct Case {
        const char* name;
        std::string content;
        std::size_t pagesFedWhileHeld; // "%%FAKE pages" lines the interpreter got while held
    };
    // The first page renders, then the interpreter takes a while on the sleep line, during
    // which the hold begins. The second page lies in the next 32 KB chunk, or in the same one.
    const std::string padding(std::size_t(40000), ' ');
    // In the first case the hold is met before the next chunk is sent, so one "pages" line has
    // been fed. In the second both lines went out together, and the hold is met at the second
    // page's first band.
    const Case cases[] = {
        {"next chunk", "%!\n%%FAKE pages 1 4 4\n%%FAKE sleep 300\n%" + padding + "\n%%FAKE pages 1 4 4\n", 1},
        {"next band", "%!\n%%FAKE pages 1 4 4\n%%FAKE sleep 300\n%%FAKE pages 1 8 4\n", 2},
    };
    // Counts the "pages" lines in what the interpreter has received, which tells how far the
    // feeding got whether or not the pages were rendered.
    auto pagesFed = [](const std::string& input) {
        std::size_t n = 0;
        for (std::size_t at = input.find("%%FAKE pages"); at != std::string::npos;
             at = input.find("%%FAKE pages", at + 1))
            ++n;
        return n;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleFolder folder;
        folder.Start();
        folder.StartEngine();
        folder.AddJob("held.ps", c.content);
        ASSERT_TRUE(WaitFor([&] { return Matching(folder.DeviceLog(), "render").size() == 1; }));
        // The first band has been rendered by now, so the hold begins while the interpreter is on
        // its sleep line.
        HoldEngine(true);
        // Longer than the sleep of 300, so without the hold the second page would have been
        // rendered by the time of the checks.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        EXPECT_EQ(Matching(folder.DeviceLog(), "render").size(), 1u);
        EXPECT_EQ(pagesFed(folder.JawsInput()), c.pagesFedWhileHeld);
        // A held job remains the current one; it is neither ended nor put back into the queue.
        EXPECT_NE(CurrentJob(), nullptr);
        HoldEngine(false);
        ASSERT_TRUE(folder.AllPrinted());
        EXPECT_EQ(pagesFed(folder.JawsInput()), 2u);
        // The second page adds one band in the first case and two in the second, its 8 lines being
        // cut into bands of 4. The totals are 2 and 3.
        EXPECT_GT(Matching(folder.DeviceLog(), "render").size(), 1u);
    }
}
