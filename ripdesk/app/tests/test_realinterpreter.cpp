// The built RipDesk program with the real interpreter library (over Ghostscript) and the test
// device in its working folder: a PostScript and a PDF job run through, and the device gets
// every band of every page, in order.
#include "ProgramRun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

using namespace ripdesk;

namespace {

// The path is absolute because it becomes a symlink target: a relative target would be resolved
// from the link's own folder and not from the directory the test runs in.
fs::path Built(const char* name) {
    const char* bin = std::getenv("QUINTREL_BIN_DIR");
    return fs::absolute(fs::path(bin ? bin : "build/bin") / name);
}

// A one-page PDF with a correct cross-reference table.
std::string SmallPdf() {
    // Position in this list sets the object number, index plus one, so references such as "2 0 R"
    // hold only while the order stays as it is.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 36] /Contents 4 0 R >>",
        "<< /Length 23 >>\nstream\n0 0 72 36 re 0.5 g f\n\nendstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it is the byte position of its "N 0 obj" line.
        // The header is 9 bytes long, so object 1 gets offset 9, written below as 0000000009.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    std::size_t xref = pdf.size();
    // The table has one entry more than there are objects: entry 0 is the head of the free list.
    // Four objects give "0 5" here and /Size 5 in the trailer.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t o : offsets) {
        char line[32];
        // A cross-reference entry must be exactly 20 bytes, which is why a space stands before the
        // newline: 10 digits, space, 5 digits, space, the letter n, space, newline.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// One render line of the device log. Pages reads the fields in this order: first line, line count,
// page height, plate name.
struct Band {
    int first, count, height;
    std::string plate;
};

// The bands the device received, page by page: a page begins with its page notice.
std::vector<std::vector<Band>> Pages(const std::vector<std::string>& log) {
    std::vector<std::vector<Band>> pages;
    for (const std::string& line : log) {
        // rfind with position 0 is a prefix test. A notice whose last field is 0 opens no page, so
        // it adds no empty entry to the result.
        if (line.rfind("jobinfo 1 ", 0) == 0 && line.substr(line.rfind(' ') + 1) != "0")
            pages.emplace_back();
        // Render lines ahead of the first page notice are dropped; without the empty check, back()
        // below would be called on an empty vector.
        if (line.rfind("render ", 0) != 0 || pages.empty())
            continue;
        std::istringstream in(line.substr(7));
        Band b{};
        in >> b.first >> b.count >> b.height >> b.plate;
        pages.back().push_back(b);
    }
    return pages;
}

// The real interpreter library and its worker in the folder, and settings for the test device.
void WithRealInterpreter(const ConsoleFolder& folder) {
    // create_symlink throws when the name already exists, so this runs once per folder and before
    // anything else puts these two names there.
    fs::create_symlink(Built("jawsnt.so"), folder / "jawsnt.so");
    fs::create_symlink(Built("JawsWorker"), folder / "JawsWorker");
    WriteText(folder / "RipDesk.INI",
              "[Printer]\r\nDefaultDLL=TestDev.so\r\nDefaultPrinter=Test Device\r\n"
              "[ScanDirectories]\r\nNumberOfScanDirs=0\r\n[PMScanners]\r\nNumberPMScanners=0\r\n"
              "[QueueSettings]\r\nHoldTicks=3600\r\nMaxJobsInQueue=100\r\n");
}

} // namespace

TEST(RealInterpreter, PostScriptAndPdfJobsReachTheDeviceBandByBand) {
    // GTEST_SKIP returns from the test body, so nothing is set up or started when either of the
    // two built files is absent.
    if (!fs::exists(Built("jawsnt.so")) || !fs::exists(Built("JawsWorker")))
        GTEST_SKIP() << "the interpreter library is not built";
    ConsoleFolder folder(false, true);
    WithRealInterpreter(folder);
    WriteText(folder / "two.ps", "%!PS-Adobe-3.0\n%%Title: Two pages\n%%Pages: 2\n%%EndComments\n"
                                 "<< /PageSize [72 36] >> setpagedevice\n"
                                 "0 0 moveto 72 36 lineto stroke showpage\n"
                                 "36 18 moveto 10 0 rlineto stroke showpage\n%%EOF\n");
    WriteText(folder / "one.pdf", SmallPdf());
    // The seeding order is the order of the stored entries: index 0 below is the PostScript job
    // and index 1 the PDF.
    SeedQueue(folder.Dir(), {"two.ps", "one.pdf"});
    ProgramRun run(folder.Dir());
    ASSERT_TRUE(run.Started());
    bool done = WaitFor(
        [&] {
            // The size is checked first, so the two indexed reads are reached only when both
            // entries exist.
            auto stored = StoredQueue(folder.Dir());
            return stored.size() == 2 && stored[0].state == kJobPrinted && stored[1].state == kJobPrinted;
        },
        60000);
    // Stopped before done is asserted, so a run that timed out is ended too and the files quoted
    // in the failure text are read after the program was told to stop.
    EXPECT_EQ(run.Stop(), 0);
    ASSERT_TRUE(done) << qp::test::ReadHostFile(folder / "stderr.txt")
                      << qp::test::ReadHostFile(folder / "machine" / "log" / "msgbox.log");
    auto stored = StoredQueue(folder.Dir());
    EXPECT_STREQ(stored[0].statusText, kStatusPrinted);
    EXPECT_STREQ(stored[1].statusText, kStatusPrinted);

    std::vector<std::vector<Band>> pages = Pages(folder.DeviceLog());
    // Two showpage calls in two.ps and the single page of one.pdf make three pages.
    ASSERT_EQ(pages.size(), 3u) << qp::test::ReadHostFile(folder / "device.log");
    for (const auto& page : pages) {
        // Each plate (or the one chunky raster) in contiguous bands from line 0 to the page
        // height, none twice.
        ASSERT_FALSE(page.empty());
        std::vector<std::string> plates;
        int next = 0;
        for (const Band& b : page) {
            if (b.first == 0) {
                // The first band of a page has no plate before it whose end could be checked.
                if (!plates.empty()) {
                    EXPECT_EQ(next, page.front().height);
                }
                plates.push_back(b.plate);
                next = 0;
            }
            // A gap, an overlap or a swapped pair of bands makes first differ from the running
            // end. A new plate passes because next was just reset to 0.
            EXPECT_EQ(b.first, next);
            next += b.count;
        }
        EXPECT_EQ(next, page.front().height);
        // Without this, a page with height 0 and empty bands would satisfy every check above.
        EXPECT_GT(next, 0);
        // A single plate may have any name; several must be exactly these four in this order, so a
        // missing or repeated plate fails.
        if (plates.size() > 1) {
            EXPECT_EQ(plates, (std::vector<std::string>{"Black", "Cyan", "Magenta", "Yellow"}));
        }
    }
    EXPECT_EQ(qp::test::ReadHostFile(folder / "machine" / "log" / "msgbox.log"), "");
}

TEST(RealInterpreter, BrokenJobsEndVisiblyAndTheNextJobRuns) {
    if (!fs::exists(Built("jawsnt.so")) || !fs::exists(Built("JawsWorker")))
        GTEST_SKIP() << "the interpreter library is not built";
    ConsoleFolder folder(false, true);
    fs::create_symlink(Built("jawsnt.so"), folder / "jawsnt.so");
    fs::create_symlink(Built("JawsWorker"), folder / "JawsWorker");
    // This test runs the console and its engine in the test process, not through ProgramRun, so
    // the queue entries and the Messages text can be read directly.
    folder.Start();
    folder.StartEngine();
    std::string pdf = SmallPdf();
    QueueEntry* malformed =
        folder.AddJob("bad.ps", "%!PS\n<< /PageSize [72 36] >> setpagedevice\n(never ends\n");
    QueueEntry* error = folder.AddJob("err.ps", "%!PS\n1 0 div\nshowpage\n");
    // The cross-reference table and trailer stand at the end of the PDF, so its first half
    // contains neither and breaks off inside the content stream object.
    QueueEntry* truncated = folder.AddJob("cut.pdf", pdf.substr(0, pdf.size() / 2));
    QueueEntry* good = folder.AddJob("good.ps", "%!PS\n<< /PageSize [72 36] >> setpagedevice\n"
                                                "0 0 moveto 72 36 lineto stroke showpage\n");
    ASSERT_TRUE(folder.AllPrinted(60000)) << folder.Messages().Text();
    std::string messages = folder.Messages().Text();
    // Each broken job ended and said why in the Messages box; the good one printed after them.
    EXPECT_THAT(messages, ::testing::HasSubstr("undefinedresult"));
    std::size_t starts = 0;
    // Searching on from at + 1 finds each later "Job Start" in turn. Four jobs must give four, so
    // a broken job neither blocks the next one nor starts twice.
    for (std::size_t at = messages.find("Job Start"); at != std::string::npos;
         at = messages.find("Job Start", at + 1))
        ++starts;
    EXPECT_EQ(starts, 4u);
    // The engine has not been stopped, so the entries are read under the queue's lock.
    std::lock_guard lock(folder.Queue().Lock());
    // kJobPrinted means that a job has ended, also for the three broken ones; how it went is told
    // by the status text.
    for (QueueEntry* e : {malformed, error, truncated, good})
        EXPECT_EQ(e->state, kJobPrinted) << e->title;
    EXPECT_STREQ(good->statusText, kStatusPrinted);
    int renders = 0;
    bool goodStarted = false;
    for (const std::string& l : folder.DeviceLog()) {
        // The flag stays set once good.ps has its file notice. That job was added last, so the
        // render lines counted from there on are its own.
        goodStarted |= l.find("good.ps") != std::string::npos && l.rfind("jobinfo 2", 0) == 0;
        renders += goodStarted && l.rfind("render", 0) == 0;
    }
    EXPECT_GT(renders, 0) << messages;
}

TEST(RealInterpreter, JobsWithAnErrorOrNoDataEndFailedWithTheFirstErrorText) {
    if (!fs::exists(Built("jawsnt.so")) || !fs::exists(Built("JawsWorker")))
        GTEST_SKIP() << "the interpreter library is not built";
    struct Case {
        const char* file;
        // A std::string and not a char pointer, because garbage.ps contains zero bytes that would
        // end a C string early.
        std::string job;
        const char* firstError; // in the message-box log; null: the job prints
        int pagesWritten;
    };
    // A complete one-page job. Put in front of an error, it shows that a finished page still
    // reaches the device although the job fails.
    const std::string page =
        "%!PS\n<< /PageSize [72 36] >> setpagedevice\n0 0 moveto 72 36 lineto stroke showpage\n";
    const std::vector<Case> cases = {
        {"undefined.ps", page + "nosuchoperator\nshowpage\n",
         "%%[ Error: undefined; OffendingCommand: nosuchoperator ]%%", 1},
        {"truncated.ps", page + "(cut off in the middle", "%%[ Error: syntaxerror", 1},
        {"empty.ps", "", "No data in ", 0},
        {"garbage.ps", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\0\xff\xfe", 20),
         "%%[ Error: syntaxerror", 0},
        {"good.ps", page, nullptr, 1},
    };
    ConsoleFolder folder(false, true);
    WithRealInterpreter(folder);
    std::vector<std::string> files;
    for (const Case& c : cases) {
        WriteText(folder / c.file, c.job);
        files.push_back(c.file);
    }
    // files follows the order of cases, so stored[i] below belongs to cases[i].
    SeedQueue(folder.Dir(), files);
    ProgramRun run(folder.Dir());
    ASSERT_TRUE(run.Started());
    const bool done = WaitFor([&] { return AllStoredPrinted(folder.Dir(), cases.size()); }, 60000);
    EXPECT_EQ(run.Stop(), 0);
    const std::string boxes = qp::test::ReadHostFile(folder / "machine" / "log" / "msgbox.log");
    ASSERT_TRUE(done) << qp::test::ReadHostFile(folder / "stderr.txt") << boxes;

    // Pages by job: a page notice of the device follows the job's file notice.
    std::map<std::string, int> pages;
    std::string job;
    for (const std::string& line : folder.DeviceLog()) {
        // Cuts off the 10-character prefix and the last field, so a path with spaces stays whole:
        // "jobinfo 2 /tmp/x/good.ps 0" has its last space at 24, which leaves 14 characters and
        // the name good.ps.
        if (line.rfind("jobinfo 2 ", 0) == 0)
            job = fs::path(line.substr(10, line.rfind(' ') - 10)).filename().string();
        if (line.rfind("jobinfo 1 ", 0) == 0 && line.substr(line.rfind(' ') + 1) != "0")
            ++pages[job];
    }
    const auto stored = StoredQueue(folder.Dir());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_STREQ(stored[i].statusText, c.firstError ? kStatusFailed : kStatusPrinted) << c.file;
        if (c.firstError) {
            EXPECT_THAT(boxes, ::testing::HasSubstr(c.firstError)) << c.file;
        }
        // operator[] yields 0 for a job without a page notice, which is what empty.ps and
        // garbage.ps expect.
        EXPECT_EQ(pages[c.file], c.pagesWritten) << c.file; // the pages written before the error stay
    }
    // Only the first error of a job is shown: the one job with two errors gives one box.
    EXPECT_EQ(boxes.find("nosuchoperator"), boxes.rfind("nosuchoperator")) << boxes;
}

namespace {

// The interpreter worker that a console process started; 0 when it has none.
pid_t WorkerOf(pid_t console) {
    // With the error code, a /proc that cannot be opened gives an empty loop and the result 0
    // instead of an exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        // Only entries named entirely in digits are processes.
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = qp::test::ReadHostFile(entry.path() / "stat");
        // The command name stands in parentheses and may itself contain spaces or parentheses, so
        // the fields are counted from the last one. "812 (JawsWorker) S 800 ..." leaves "S 800
        // ...", hence state S and parent 800.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(JawsWorker)") == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        // The parent is compared because workers of other consoles may be running on the same
        // machine.
        if (parent == console)
            return std::atoi(name.c_str());
    }
    return 0;
}

} // namespace

TEST(RealInterpreter, WorkerKilledWhileItRendersFailsThatJobAndTheNextJobRuns) {
    if (!fs::exists(Built("jawsnt.so")) || !fs::exists(Built("JawsWorker")))
        GTEST_SKIP() << "the interpreter library is not built";
    ConsoleFolder folder(false, true);
    WithRealInterpreter(folder);
    // 720 by 360 points at 300 dpi is 3000 by 1500 pixels. With 200 such pages the job should
    // still be rendering when the signal arrives.
    std::string pages = "%!PS\n<< /PageSize [720 360] /HWResolution [300 300] >> setpagedevice\n";
    for (int p = 0; p < 200; ++p)
        pages += "0 0 moveto 720 360 lineto stroke showpage\n";
    const std::vector<std::string> files = {"long0.ps", "long1.ps", "good.ps"};
    WriteText(folder / "long0.ps", pages);
    WriteText(folder / "long1.ps", pages);
    WriteText(folder / "good.ps",
              "%!PS\n<< /PageSize [72 36] >> setpagedevice\n0 0 moveto 72 36 lineto stroke showpage\n");
    SeedQueue(folder.Dir(), files);
    ProgramRun run(folder.Dir());
    ASSERT_TRUE(run.Started());
    // Bands of a job: the device's render lines after that job's file notice.
    auto rendering = [&](const std::string& file) {
        bool in = false;
        for (const std::string& l : folder.DeviceLog()) {
            // Each file notice sets the flag anew, so bands of a later job are not credited to
            // this file.
            if (l.rfind("jobinfo 2 ", 0) == 0)
                in = l.find(file) != std::string::npos;
            if (in && l.rfind("render", 0) == 0)
                return true;
        }
        return false;
    };
    // Each kill waits for bands of that very job. The second round also shows that a new worker
    // took over after the first one died.
    for (const char* victim : {"long0.ps", "long1.ps"}) {
        ASSERT_TRUE(WaitFor([&] { return rendering(victim); }, 30000)) << victim;
        const pid_t worker = WorkerOf(run.Pid());
        // This must stop the test when no worker is found: kill with process id 0 would signal the
        // test's own process group.
        ASSERT_GT(worker, 0) << victim;
        ::kill(worker, SIGKILL);
        // A killed child remains in /proc under its parent until it is reaped, so this waits
        // beyond the signal itself; 0 or another worker's id ends the wait.
        ASSERT_TRUE(WaitFor([&] { return WorkerOf(run.Pid()) != worker; }, 10000)) << victim;
    }
    const bool done = WaitFor([&] { return AllStoredPrinted(folder.Dir(), files.size()); }, 60000);
    EXPECT_EQ(run.Stop(), 0);
    ASSERT_TRUE(done) << qp::test::ReadHostFile(folder / "stderr.txt");
    const auto stored = StoredQueue(folder.Dir());
    EXPECT_STREQ(stored[0].statusText, kStatusFailed);
    EXPECT_STREQ(stored[1].statusText, kStatusFailed);
    EXPECT_STREQ(stored[2].statusText, kStatusPrinted);
    EXPECT_TRUE(rendering("good.ps"));
    // A job run again after its worker died would leave a second file notice, so exactly one full
    // notice line per file is expected.
    const auto log = folder.DeviceLog();
    for (const std::string& file : files) // each job ran once
        EXPECT_EQ(std::count(log.begin(), log.end(), "jobinfo 2 " + (folder / file).string() + " 0"), 1)
            << file;
}
