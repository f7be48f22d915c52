// Jobs through the built interpreter library: the entries' rules, ExternalCommand,
// job separation and job control, errors, interrupts and a lost worker, page and
// resolution requests, start names, colour resources and file access.
#include "fixtures.h"
#include "recording_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <thread>

using namespace jaws::test;
using Clock = std::chrono::steady_clock;

namespace {

// Selects no output device, so a job has to put a set-up such as kBand72 in front of it to get
// bands.
constexpr char kPage[] = "1 0 0 0 setcmykcolor 100 200 100 50 rectfill showpage\n";
// At 72 dpi one point is one pixel, so page coordinates in the tests are pixel positions, and 32
// bits make four bytes per pixel.
constexpr char kBand72[] = "<</OutputDevice (prband;bits=32;dpi=72)>> setpagedevice\n";
// Nesting on a 200 x 200 medium of four 100 x 100 cells, from the lower left, row by row.
constexpr char kFourCells[] =
    "<< /Signature true /SignatureDetails << /Type 99 /MediaSize [200 200] /Matrices "
    "[[1 0 0 1 0 0] [1 0 0 1 100 0] [1 0 0 1 0 100] [1 0 0 1 100 100]] >> >> setpagedevice\n";
// The page size equals one cell of kFourCells, so a page fills its cell without scaling.
constexpr char kCellPage[] = "<< /PageSize [100 100] >> setpagedevice\n";

// Cyan ink at (x, y) from the lower left of a 200-point medium, delivered in one band.
bool CyanAt(const Band& b, int x, int y) {
    return b.bytes[size_t(199 - y) * size_t(b.page.bytesPerLine) + size_t(x) * 4] == 255;
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The worker processes started by this test process.
std::vector<pid_t> Workers() {
    // Looks through /proc for processes of the worker's name whose parent is this process, so
    // workers of other test processes running at the same time are left out. A child that has
    // ended but has not been waited for still has its entry and still counts.
    std::vector<pid_t> pids;
    DIR* d = opendir("/proc");
    // When /proc cannot be opened the loop does not run and the list stays empty.
    while (dirent* e = d ? readdir(d) : nullptr) {
        pid_t pid = std::atoi(e->d_name);
        // Names that are no number, such as "self", become 0 and are skipped.
        if (pid <= 0)
            continue;
        std::string stat = ReadHostFile("/proc/" + std::string(e->d_name) + "/stat");
        // The name field stands in parentheses and may itself hold spaces or parentheses, so the
        // fields are read from behind the last closing one.
        size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(JawsWorker)") == std::string::npos)
            continue;
        int ppid = 0;
        char state;
        // State and parent follow the name: from "123 (JawsWorker) S 77 ..." this reads S and 77.
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid())
            pids.push_back(pid);
    }
    if (d)
        closedir(d);
    return pids;
}

// ---------------------------------------------------------------------------
// Entry rules

TEST(Entries, ResultCodesOfMisuse) {
    // wf is declared before the host and so destroyed after it: the library is finished while the
    // folder object still exists. The other tests keep the same order.
    WorkFolder wf;
    Host h;
    // The calls of this test build on each other: each expected code belongs to the state the
    // calls before it have left, so they cannot be reordered freely.
    EXPECT_EQ(h.input("x", 1), 8) << "input before startup";
    EXPECT_EQ(h.eof(), 8);
    EXPECT_EQ(h.interrupt(), 8);
    EXPECT_EQ(h.finish(), 10) << "finish when not started";
    // Callbacks outlast finish, as the restart further down without a new Register shows. The 14
    // here therefore needs a library in which nothing has been registered yet.
    EXPECT_EQ(h.startup(0, "", ""), 14) << "startup without callbacks";
    EXPECT_EQ(
        h.callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        4);
    ASSERT_EQ(h.Register(), 0);
    // A start refused for its first argument leaves the library stopped, so the next startup
    // succeeds instead of giving 9.
    EXPECT_EQ(h.startup(1, "", ""), 3);
    ASSERT_EQ(h.startup(0, "", ""), 0);
    EXPECT_EQ(h.startup(0, "", ""), 9);
    EXPECT_EQ(h.Register(), 14) << "callbacks while started";
    // A null text gives 4 and a negative length 3. Neither ends the session: finish still returns
    // 0 afterwards.
    EXPECT_EQ(h.input(nullptr, 5), 4);
    EXPECT_EQ(h.input("x", -1), 3);
    EXPECT_EQ(h.finish(), 0);
    EXPECT_EQ(h.finish(), 10);
    // A new start after finish works.
    EXPECT_EQ(h.startup(0, "prinit", ""), 0);
    // startup was called directly here, so the banner call that Start() makes is made by hand.
    h.banner(0);
    EXPECT_EQ(h.Job(std::string(kBand72) + kPage), 0);
    EXPECT_EQ(h.Pages(), 1);
}

TEST(Entries, StartNames) {
    WorkFolder wf;
    // A start name may be a path with either kind of slash or a bare name; an unknown one gives 7
    // from startup.
    struct Case {
        const char* name;
        int32_t result;
    } cases[] = {{"%os%LIB/tiffinit.ps", 0}, {"MCZOBZAB", 0},          {"ZOBZAB", 0}, {"", 0},
                 {"NOSUCHSTART", 7},         {"%os%LIB\\prinit.ps", 0}};
    for (const auto& c : cases) {
        // A new host per name, finished in each round, because a library that is still started
        // would refuse the next one. The destructor then calls finish again and ignores its
        // result.
        Host h;
        EXPECT_EQ(h.Start(c.name), c.result) << c.name << h.text;
        h.finish();
    }
}

// ---------------------------------------------------------------------------
// ExternalCommand

TEST(ExternalCommand, RoundTripAndLimits) {
    WorkFolder wf;
    Host h;
    h.external = [](const std::string& text, std::string& out) {
        // The job takes this answer as a file name and runs it; the line S=1 shows that the file
        // took effect.
        if (text == "SelectScreeningType Halftone") {
            out = "halftone.enc";
            return 1;
        }
        // rfind from position 0 tests for a prefix, so any makecrd command is answered, whatever
        // name follows.
        if (text.rfind("makecrd ", 0) == 0 || text == "Ping") {
            out = "pong";
            return 1;
        }
        return 0;
    };
    ASSERT_EQ(h.Start("prinit"), 0);
    // Longer than the 255 bytes a command may have: the job gets false and the host is not asked.
    std::string longText(300, 'a');
    // Each part prints a letter first, so its result can be told apart in the output. On success
    // ExternalCommand leaves the answer with true on top, so E pops the boolean and prints the
    // string. C counts what lies above the mark, to show that OrvidSendCommand2 leaves the boolean
    // alone.
    std::string job = "(SelectScreeningType Halftone) ExternalCommand { run } if\n"
                      "(S=) print OrvidDeviceInfoDict /OrvidScreeningType get ==\n"
                      "(A=) print (Unknown 1) ExternalCommand ==\n"
                      "(B=) print (" +
                      longText +
                      ") ExternalCommand ==\n"
                      "(C=) print mark (Ping) OrvidDeviceInfoDict /OrvidSendCommand2 get exec counttomark == "
                      "cleartomark\n"
                      "(D=) print (Foo) makecrd ==\n"
                      "(E=) print (Ping) ExternalCommand pop ==\n";
    ASSERT_EQ(h.Job(job), 0) << h.text;
    EXPECT_NE(h.text.find("S=1\n"), std::string::npos) << h.text;
    EXPECT_NE(h.text.find("A=false\n"), std::string::npos) << h.text;
    EXPECT_NE(h.text.find("B=false\n"), std::string::npos) << h.text;
    EXPECT_NE(h.text.find("C=1\n"), std::string::npos) << "one boolean left: " << h.text;
    EXPECT_NE(h.text.find("D=true\n"), std::string::npos) << h.text;
    EXPECT_NE(h.text.find("E=(pong)\n"), std::string::npos) << h.text;
    // The five texts are the screening command, Unknown 1, Ping twice and makecrd Foo; the long
    // one is not among them.
    ASSERT_GE(h.externals.size(), 5u);
    EXPECT_EQ(h.externals[0].text, "SelectScreeningType Halftone");
    // The length counts the characters without a terminator: 19 + 1 + 8 = 28.
    EXPECT_EQ(h.externals[0].length, 28);
    for (const auto& e : h.externals)
        EXPECT_LE(e.text.size(), 255u) << "a 300-byte text reaches no callback";
    EXPECT_NE(std::find_if(h.externals.begin(), h.externals.end(),
                           [](const ExternalCall& e) { return e.text == "makecrd Foo"; }),
              h.externals.end());
}

TEST(ExternalCommand, ForgedFramesAreJustText) {
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0);
    // The text begins with an escape character and is written to the job's error stream. It has to
    // come out through the second text callback as it is, without raising the external callback,
    // and the job has to go on to print "alive".
    ASSERT_EQ(h.Job("(%stderr) (w) file dup (\\033J0123456789abcdefX50696e67\\n) writestring flushfile\n"
                    "(alive) =\n"),
              0);
    EXPECT_TRUE(h.externals.empty());
    EXPECT_NE(h.text2.find("0123456789abcdef"), std::string::npos) << h.text2;
    EXPECT_NE(h.text.find("alive"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Job separation and job control

TEST(JobSeparation, NothingLeaksToTheNextJob) {
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0);
    // Job A changes four kinds of state: names in userdict, the setpagedevice operator, the page
    // device itself and an entry of OrvidDeviceInfoDict. Job B asks for three of them and prints a
    // page to show the fourth.
    std::string a = std::string(kBand72) +
                    "/TWXXCalibFile (C:\\\\CURVES\\\\x.crv) def\n"
                    "/CHsetpagedevice {systemdict /setpagedevice get exec} def\n"
                    "/setpagedevice { dup /HWResolution undef CHsetpagedevice } def\n"
                    "<< /NegativePrint true >> setpagedevice\n"
                    "OrvidDeviceInfoDict /PaperType (Glossy) put\n" +
                    kPage;
    ASSERT_EQ(h.Job(a), 0) << h.text;
    ASSERT_EQ(h.Pages(), 1);
    // The first byte is the cyan of the top left pixel, far from the rectangle: blank on a normal
    // page, so full ink when the page is negative.
    EXPECT_EQ(h.bands[0].bytes[0], 255) << "job A prints negative";
    h.Clear();
    std::string b = std::string(kBand72) +
                    "userdict /TWXXCalibFile known ==\n"
                    "/CHsetpagedevice where { pop true } { false } ifelse ==\n"
                    "OrvidDeviceInfoDict /PaperType get ==\n" +
                    kPage;
    ASSERT_EQ(h.Job(b), 0) << h.text;
    // The answers are looked for as one run of lines, so that each has to belong to its own
    // question.
    EXPECT_NE(h.text.find("false\nfalse\n()\n"), std::string::npos) << h.text;
    ASSERT_EQ(h.Pages(), 1);
    EXPECT_EQ(h.bands[0].bytes[0], 0) << "job B prints positive";
}

TEST(JobSeparation, ExitserverStartjobAndQuit) {
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0);
    // A definition made after exitserver is outside the job's save and is still there in the next
    // job. The startjob part below shows the same for its own way out.
    ASSERT_EQ(h.Job("serverdict begin 0 exitserver /x 1 def\n"), 0) << h.text;
    ASSERT_EQ(h.Job("userdict /x known ==\n"), 0);
    EXPECT_NE(h.text.find("true"), std::string::npos) << h.text;
    h.Clear();
    ASSERT_EQ(h.Job("true 0 startjob pop /y 2 def\n"), 0);
    ASSERT_EQ(h.Job("userdict /y known ==\n"), 0);
    EXPECT_NE(h.text.find("true"), std::string::npos) << h.text;
    h.Clear();
    // quit must stop the text behind it without being reported as an error.
    ASSERT_EQ(h.Job("(before) = quit (after) =\n"), 0);
    EXPECT_NE(h.text.find("before"), std::string::npos);
    EXPECT_EQ(h.text.find("after"), std::string::npos);
    EXPECT_EQ(h.text.find("Error"), std::string::npos) << h.text;
    ASSERT_EQ(h.Job(std::string(kBand72) + kPage), 0) << "quit ended only its job";
    EXPECT_EQ(h.Pages(), 1);
}

// The password exitserver and startjob accept is the console's (startup options), "0" when
// none is given; a wrong one changes nothing that outlives the job.
TEST(JobSeparation, ExitserverPasswordComesFromTheStartupOptions) {
    struct Case {
        const char* name;
        const char* options;
        std::string job;
        const char* said; // a text the job's output must hold
        bool persists;    // /p outlives the job
    };
    // The password holds parentheses: the option text has them bare, while the job has to escape
    // them within a PostScript string. The table keeps pointers into this string, so it must live
    // as long as the table.
    const std::string opened = "ExitServerPassword=s(e)cret\n";
    const Case cases[] = {
        {"default_accepts_0", "", "serverdict begin 0 exitserver /p 1 def\n", "", true},
        {"default_refuses_another", "", "serverdict begin 1 exitserver /p 1 def\n",
         "Error: invalidaccess; OffendingCommand: exitserver", false},
        {"set_refuses_0", opened.c_str(), "serverdict begin 0 exitserver /p 1 def\n",
         "Error: invalidaccess; OffendingCommand: exitserver", false},
        {"set_accepts_it", opened.c_str(), "serverdict begin (s\\(e\\)cret) exitserver /p 1 def\n", "", true},
        {"startjob_refuses_0", opened.c_str(), "true 0 startjob == /p 1 def\n", "false", false},
        {"startjob_accepts_it", opened.c_str(), "true (s\\(e\\)cret) startjob == /p 1 def\n", "true", true},
        {"integer_password", "ExitServerPassword=42", "true 42 startjob == /p 1 def\n", "true", true},
    };
    // A new host per case, since the password is given at startup and an accepted case changes
    // permanent state. A refused exitserver raises an error, so the definition behind it is not
    // reached; a refused startjob returns false and the job goes on, and its definition is undone
    // when the job ends.
    for (const Case& c : cases) {
        WorkFolder wf;
        Host h;
        ASSERT_EQ(h.Start("prinit", c.options), 0) << c.name;
        ASSERT_EQ(h.Job(c.job), 0) << c.name;
        EXPECT_NE(h.text.find(c.said), std::string::npos) << c.name << ": " << h.text;
        h.Clear();
        // Only a second job can tell whether the definition lasted, as the first would see its own
        // in either case.
        ASSERT_EQ(h.Job("userdict /p known ==\n"), 0) << c.name;
        EXPECT_NE(h.text.find(c.persists ? "true" : "false"), std::string::npos) << c.name << ": " << h.text;
    }
}

// A job that leaves the server and then breaks printing for good loses its permanent state:
// the test job after it fails, the worker is started again and says so, and the next job
// prints as on a fresh interpreter. Permanent state that leaves printing as it is stays.
TEST(JobSeparation, AJobThatBreaksPrintingForGoodIsUndoneBeforeTheNextJob) {
    const std::string normal = std::string(kBand72) + kPage;
    // The reference: the bands of the normal job from an interpreter that has run nothing else.
    // Its host lives in a block of its own, so that the library is finished before the next host
    // starts it.
    std::vector<std::vector<uint8_t>> fresh;
    {
        WorkFolder wf;
        Host h;
        ASSERT_EQ(h.Start("prinit"), 0);
        ASSERT_EQ(h.Job(normal), 0);
        for (const Band& b : h.bands)
            fresh.push_back(b.bytes);
        // Without bands to compare, the loop over them below would check nothing.
        ASSERT_FALSE(fresh.empty());
    }
    const std::string restarted = "failed its test job after this job and was restarted";
    struct Case {
        const char* name;
        const char* job;
    };
    // Each job first leaves the server, so its change would outlast it. The changes reach printing
    // by different ways: the operators, the transfer function and the erasing of the page.
    const Case breaking[] = {
        {"showpage_redefined", "serverdict begin 0 exitserver /showpage {} def\n"},
        {"showpage_redefined_by_startjob", "true 0 startjob pop /showpage {} def\n"},
        {"setpagedevice_redefined", "true 0 startjob pop /setpagedevice { pop } def\n"},
        {"transfer_inverted", "serverdict begin 0 exitserver { 1 exch sub } settransfer\n"},
        {"pages_made_solid",
         "serverdict begin 0 exitserver /erasepage { 0 0 0 1 setcmykcolor clippath fill } def "
         "/showpage { erasepage systemdict /showpage get exec } def\n"},
    };
    for (const Case& c : breaking) {
        WorkFolder wf;
        Host h;
        ASSERT_EQ(h.Start("prinit"), 0) << c.name;
        ASSERT_EQ(h.Job(c.job), 0) << c.name;
        // The message is already there when Job returns, so the test job and the restart belong to
        // the end of the job that did the damage.
        EXPECT_NE(h.text.find(restarted), std::string::npos) << c.name << ": " << h.text;
        h.Clear();
        ASSERT_EQ(h.Job(normal), 0) << c.name;
        // Checked with ASSERT because the loop indexes the bands by the reference's count.
        ASSERT_EQ(h.bands.size(), fresh.size()) << c.name << ": " << h.text;
        for (size_t i = 0; i < fresh.size(); ++i)
            EXPECT_EQ(h.bands[i].bytes, fresh[i]) << c.name << " band " << i;
    }
    // Permanent resources that leave printing as it is are kept, and nothing is restarted.
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0);
    ASSERT_EQ(h.Job("serverdict begin 0 exitserver /KeptProc { (kept) = } def\n"), 0);
    // The job calls the procedure by name, so lost state would show as an undefined name and no
    // page.
    ASSERT_EQ(h.Job("KeptProc " + normal), 0);
    EXPECT_NE(h.text.find("kept"), std::string::npos) << h.text;
    EXPECT_EQ(h.text.find("restarted"), std::string::npos) << h.text;
    EXPECT_EQ(h.Pages(), 1);
}

// ---------------------------------------------------------------------------
// Errors and flushing

TEST(Errors, ErrorFlushesTheRestOfTheJob) {
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0);
    // The job is sent in pieces rather than through Job(), because the flushing has to reach over
    // later input calls.
    EXPECT_EQ(h.input(kBand72, int32_t(std::strlen(kBand72))), 0);
    std::string first = "(one) = nosuchname (two) =\n";
    // An error in the PostScript is reported in the text, not in the result: input returns 0 for
    // this piece and for the discarded ones after it. (two) follows the error within the same
    // piece and must be dropped as well.
    EXPECT_EQ(h.input(first.data(), int32_t(first.size())), 0);
    for (int i = 0; i < 3; ++i) {
        std::string more = "(more) = " + std::string(kPage);
        EXPECT_EQ(h.input(more.data(), int32_t(more.size())), 0);
    }
    EXPECT_EQ(h.eof(), 0);
    EXPECT_NE(h.text.find("one"), std::string::npos);
    // Both messages are matched as one string, so they must follow each other directly and in this
    // order.
    EXPECT_NE(h.text.find("%%[ Error: undefined; OffendingCommand: nosuchname ]%%\n"
                          "%%[ Flushing: rest of job (to end-of-file) will be ignored ]%%\n"),
              std::string::npos)
        << h.text;
    EXPECT_EQ(h.text.find("two"), std::string::npos);
    EXPECT_EQ(h.text.find("more"), std::string::npos);
    EXPECT_EQ(h.Pages(), 0);
    h.Clear();
    ASSERT_EQ(h.Job(std::string(kBand72) + kPage), 0);
    EXPECT_EQ(h.Pages(), 1) << "the next job renders";
}

TEST(Errors, FlushjobIsSilent) {
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0);
    ASSERT_EQ(h.Job("(a) = flushjob (b) = showpage\n"), 0);
    EXPECT_NE(h.text.find("a"), std::string::npos);
    EXPECT_EQ(h.text.find("b\n"), std::string::npos);
    // This is how the interpreter's messages begin, so its absence shows that flushjob announces
    // nothing.
    EXPECT_EQ(h.text.find("%%["), std::string::npos) << h.text;
    EXPECT_EQ(h.Pages(), 0);
}

TEST(Errors, FileAccessOutsideTheAllowedFolders) {
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0);
    // The text looked for is the refusal in most rows. For outputfile it is what the job prints
    // afterwards: the key does not stop the job, and the check below shows that no such file
    // appeared.
    struct Case {
        const char* name;
        std::string ps;
        const char* error;
    } cases[] = {
        {"write", PsString(wf / "evil.txt") + " (w) file (x) writestring\n", "invalidfileaccess"},
        {"pipe", "(%pipe%touch " + (wf / "piped") + ") (w) file\n", "invalidfileaccess"},
        {"delete", PsString(wf / "keep.txt") + " deletefile\n", "%%[ Error: "},
        {"outputfile", "<< /OutputFile " + PsString(wf / "out.pdf") + " >> setpagedevice (still) =\n",
         "still"},
        {"unknown_output_kind", "<< /OutputDevice (laser;bits=8) >> setpagedevice\n",
         "%%[ Error: configurationerror; OffendingCommand: OutputDevice ]%%"},
        {"tiff_folder_missing",
         "<< /OutputDevice (fileband;bits=8;filename=" + (wf / "nofolder/p%d.tif") +
             ") >> setpagedevice showpage\n",
         "%%[ Error: ioerror; cannot create "},
    };
    // Has to exist before the delete case runs, or its survival would prove nothing.
    WriteFile(wf / "keep.txt", "keep");
    for (const auto& c : cases) {
        h.Clear();
        // A refused operation still gives 0; only the text tells of it.
        EXPECT_EQ(h.Job(c.ps), 0) << c.name;
        EXPECT_NE(h.text.find(c.error), std::string::npos) << c.name << ": " << h.text;
    }
    // The messages alone would not show that nothing happened on disk, so the folder is looked at
    // as well.
    EXPECT_FALSE(fs::exists(wf / "evil.txt"));
    EXPECT_FALSE(fs::exists(wf / "piped"));
    EXPECT_FALSE(fs::exists(wf / "out.pdf"));
    EXPECT_TRUE(fs::exists(wf / "keep.txt"));
    // Reading the working folder is allowed: the devices keep their files there.
    h.Clear();
    EXPECT_EQ(h.Job(PsString(wf / "keep.txt") + " (r) file 4 string readstring pop =\n"), 0);
    EXPECT_NE(h.text.find("keep"), std::string::npos) << h.text;
}

// ---------------------------------------------------------------------------
// Interrupts, threads and a lost worker

TEST(Interrupt, FromAnotherThreadDuringAJob) {
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0);
    // Atomic because the band callback counts while the other thread reads.
    std::atomic<int> pages{0};
    h.onBand = [&](const Band& b) { pages += b.band.lastBand ? 1 : 0; };
    // A page of 2550 x 3300 pixels has about 33 MB at four bytes each, too much to keep for a test
    // that only counts.
    h.keepBandBytes = false;
    // Waits for two finished pages, so the interrupt falls in the middle of the job and not before
    // it.
    std::thread canceller([&] {
        while (pages.load() < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        h.interrupt();
    });
    std::string setup = "<</OutputDevice (prband;bits=32;dpi=300)>> setpagedevice\n";
    EXPECT_EQ(h.input(setup.data(), int32_t(setup.size())), 0);
    int32_t worst = 0;
    // One input call per page. The calls after the interrupt must succeed too, their text being
    // dropped; worst keeps the highest code of all ten.
    for (int i = 0; i < 10; ++i) {
        int32_t r = h.input(kPage, int32_t(std::strlen(kPage)));
        worst = std::max(worst, r);
    }
    // After the join the interrupt has certainly been made, so eof closes an interrupted job.
    canceller.join();
    EXPECT_EQ(worst, 0);
    EXPECT_EQ(h.eof(), 0);
    EXPECT_LT(h.Pages(), 10);
    // Just one message, however many input calls came after the interrupt.
    EXPECT_EQ(Count(h.text, "%%[ Job interrupted: rest of job (to end-of-file) will be ignored ]%%"), 1)
        << h.text;
    h.Clear();
    // The hook refers to pages, which is declared after the host and destroyed before it, so it is
    // taken off in time.
    h.onBand = nullptr;
    ASSERT_EQ(h.Job(std::string(kBand72) + kPage), 0);
    EXPECT_EQ(h.Pages(), 1);
}

TEST(Interrupt, FromInsideTheBandCallback) {
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0);
    // The interrupt comes from the thread that is inside input, during its own callback, so it
    // must not wait for that input to return.
    h.onBand = [&](const Band&) { h.interrupt(); };
    EXPECT_EQ(h.Job("<</OutputDevice (prband;bits=32;dpi=72;totalsize=100000)>> setpagedevice\n" +
                    std::string(kPage) + kPage),
              0);
    // Two pages were sent, so without the interrupt at least one more band would have come.
    EXPECT_EQ(h.bands.size(), 1u) << "no band after the interrupt";
    // Left in place, the hook would interrupt the next job as well.
    h.onBand = nullptr;
    h.Clear();
    ASSERT_EQ(h.Job(std::string(kBand72) + kPage), 0);
    EXPECT_EQ(h.Pages(), 1);
}

TEST(Interrupt, WithNoJobOpenIsIgnored) {
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0);
    // Accepted once the library is started, unlike the 8 before startup, but not remembered: the
    // next job must not be stopped by it.
    EXPECT_EQ(h.interrupt(), 0);
    ASSERT_EQ(h.Job(std::string(kBand72) + kPage), 0);
    EXPECT_EQ(h.Pages(), 1);
    EXPECT_EQ(h.text.find("interrupted"), std::string::npos);
}

TEST(Interrupt, ReentryFromCallbacks) {
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0);
    // -1 is none of the expected codes, so a callback that was not called fails the checks.
    int32_t inputResult = -1, eofResult = -1;
    h.external = [&](const std::string&, std::string&) {
        // From inside a callback, input is refused with 14 because the outer input is still
        // running, while eof is accepted and takes effect later.
        inputResult = h.input("x", 1);
        eofResult = h.eof();
        return 0;
    };
    EXPECT_EQ(h.Job("(Anything) ExternalCommand pop (after) = " + std::string(kPage)), 0);
    EXPECT_EQ(inputResult, 14);
    EXPECT_EQ(eofResult, 0) << "eof from a callback is deferred";
    EXPECT_EQ(h.eof(), 0) << "the job has ended";
    // The hook held references to two locals that are destroyed before the host.
    h.external = [](const std::string&, std::string&) { return 0; };
    h.Clear();
    ASSERT_EQ(h.Job(std::string(kBand72) + kPage), 0);
    EXPECT_EQ(h.Pages(), 1);
}

TEST(Interrupt, CancelsALoopingJobWithinTwoSeconds) {
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0);
    std::atomic<bool> inside{false};
    // Needs no atomic: it is written before the thread ends and read after the join.
    Clock::time_point stopped;
    std::thread job([&] {
        std::string loop = "(looping) = flush {} loop\n";
        // Set before the call, as input does not return while the loop runs. It says only that the
        // call is about to be made; the sleep below gives the job time to get into its loop.
        inside = true;
        h.input(loop.data(), int32_t(loop.size()));
        stopped = Clock::now(); // the job is stopped; eof then restarts the interpreter
        h.eof();
    });
    while (!inside.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Taken before the interrupt, so the measured time runs from the request until input returns
    // and leaves out the eof.
    auto t0 = Clock::now();
    EXPECT_EQ(h.interrupt(), 0);
    job.join();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(stopped - t0).count();
    EXPECT_LT(ms, 2000) << "the required bound for Cancel";
    EXPECT_NE(h.text.find("Job interrupted"), std::string::npos) << h.text;
    h.Clear();
    ASSERT_EQ(h.Job(std::string(kBand72) + kPage), 0) << h.text;
    EXPECT_EQ(h.Pages(), 1);
}

TEST(Interrupt, FinishFromAnotherThreadWhileAJobRuns) {
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0);
    std::atomic<bool> inside{false};
    // The job does not end by itself, so the join below returns only because finish makes the
    // blocked input return.
    std::thread job([&] {
        std::string loop = "{} loop\n";
        inside = true;
        h.input(loop.data(), int32_t(loop.size()));
    });
    while (!inside.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Covers the finish call alone, before the join.
    auto t0 = Clock::now();
    EXPECT_EQ(h.finish(), 0);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 5500);
    job.join();
    // The first finish has already stopped the library, so the second finds nothing started.
    EXPECT_EQ(h.finish(), 10);
    // Looks for children of this process, so a worker left running, or ended and not waited for,
    // would fail here.
    EXPECT_TRUE(Workers().empty());
}

TEST(LostWorker, EndsTheJobWithACodeAndTheNextJobRenders) {
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0);
    std::atomic<bool> inside{false};
    std::atomic<int32_t> result{-1};
    std::thread job([&] {
        std::string loop = "{} loop\n";
        inside = true;
        // Kept apart from the later calls: the code for the lost worker belongs to the input that
        // was running at that moment.
        result = h.input(loop.data(), int32_t(loop.size()));
        // The host goes on sending its job as if nothing had happened. This page must be dropped,
        // which the count of 0 below checks.
        std::string more = kPage;
        h.input(more.data(), int32_t(more.size()));
        h.eof();
    });
    while (!inside.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto workers = Workers();
    ASSERT_EQ(workers.size(), 1u);
    // SIGKILL cannot be caught, so the worker has no chance to report its end and the library has
    // to notice it by itself.
    kill(workers[0], SIGKILL);
    job.join();
    EXPECT_EQ(result.load(), 13);
    EXPECT_NE(h.text.find("Fatal error"), std::string::npos) << h.text;
    EXPECT_EQ(h.Pages(), 0);
    h.Clear();
    // Sent without a new startup, so the library itself has to bring up another worker.
    ASSERT_EQ(h.Job(std::string(kBand72) + kPage), 0) << h.text;
    EXPECT_EQ(h.Pages(), 1);
}

// ---------------------------------------------------------------------------
// Page and resolution requests

TEST(Requests, ResolutionThroughAdjustRes) {
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0);
    // Answers with another resolution than requested and with 0, unlike the default, which grants
    // the request and returns 1.
    h.adjustRes = [](float* x, float* y, float, float) {
        *x = 72, *y = 72;
        return 0;
    };
    ASSERT_EQ(h.Job(std::string(kBand72) + "<< /HWResolution [300 300] >> setpagedevice\n" + kPage), 0);
    // The dpi given in OutputDevice causes no request; only the HWResolution of the job does.
    ASSERT_EQ(h.resRequests.size(), 1u);
    EXPECT_EQ(h.resRequests[0], (std::pair<float, float>{300, 300}));
    ASSERT_EQ(h.Pages(), 1);
    // 612 points at 72 dpi; at the requested 300 dpi it would be 2550 pixels.
    EXPECT_EQ(h.bands[0].page.pixelsPerLine, 612) << "the device's answer is applied";
    // The byte is the multiplication sign in Latin-1. The literal ends right behind it, since
    // further hex digits would be taken into the escape.
    EXPECT_NE(h.text.find("%%[ Warning: resolution 300\xD7"), std::string::npos) << h.text;
}

TEST(Requests, AdjustPageWindowAndQueryOncePerJob) {
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0);
    h.adjustPage = [](int32_t kind, PageAdjustInfo* r, float*) {
        // Kind 0 is the query made once per job; the page requests, which carry the record to be
        // changed, come with kind 1.
        if (kind == 0)
            return 0;
        r->printableWidth = 500;
        r->marginLines = 40;
        r->offsetValue = 0;
        r->copiedValue = r->sourceValue;
        return 1;
    };
    ASSERT_EQ(h.Job(std::string(kBand72) + kPage + kPage), 0);
    ASSERT_EQ(h.Pages(), 2);
    // The answer shapes the page: 500 pixels wide, 792 - 40 = 752 lines, and 500 * 4 = 2000 bytes
    // per line.
    EXPECT_EQ(h.bands[0].page.pixelsPerLine, 500);
    EXPECT_EQ(h.bands[0].page.pageHeight, 752);
    EXPECT_EQ(h.bands[0].page.bytesPerLine, 2000);
    int queries = 0;
    for (const auto& a : h.adjusts)
        queries += a.kind == 0;
    EXPECT_EQ(queries, 1);
    // The job's first page start comes before its set-up (at the start file's 600 dpi); then 72 dpi.
    const auto& first = std::find_if(h.adjusts.begin(), h.adjusts.end(),
                                     [](auto& a) { return a.kind == 1 && a.record.xResolution == 72; });
    // Stops here when no request at 72 dpi was found, as the checks below read through the
    // iterator.
    ASSERT_NE(first, h.adjusts.end());
    // The host copied the record before the answer changed it, so these are the library's own
    // values: 612 and not the 500 filled in above.
    EXPECT_EQ(first->record.pageWidth, 612);
    EXPECT_EQ(first->record.printableWidth, 612);
    EXPECT_EQ(first->record.copiedValue, -1);
    EXPECT_GT(first->record.sourceValue, 0);
}

TEST(Requests, RefusedPageIsOutputAtTheRequestedSize) {
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0);
    // Returns 0 for every kind, so the page request is refused too; the page must come out all the
    // same, with a message in the text.
    h.adjustPage = [](int32_t, PageAdjustInfo*, float*) { return 0; };
    ASSERT_EQ(h.Job(std::string(kBand72) + kPage), 0);
    EXPECT_NE(h.text.find("refused by the output device"), std::string::npos);
    ASSERT_EQ(h.Pages(), 1);
    EXPECT_EQ(h.bands[0].page.pixelsPerLine, 612);
}

TEST(Requests, CopiesDeliverThePageAgain) {
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0);
    ASSERT_EQ(
        h.Job(std::string(kBand72) + "/#copies 2 def " + kPage + "<< /NumCopies 3 >> setpagedevice " + kPage),
        0);
    // Two copies through #copies and three through NumCopies, each delivered as a page of its own.
    EXPECT_EQ(h.Pages(), 5) << h.text;
}

TEST(Requests, NestingPlacesPagesOnMedia) {
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0);
    // Four cells of 100 x 100 on a 200 x 200 medium; five pages give two media.
    std::string job = std::string(kBand72) + kFourCells + kCellPage;
    // The first four pages fill one medium; the fifth begins another, which goes out partly filled
    // at the end of the job.
    for (int i = 0; i < 5; ++i)
        job += "1 0 0 0 setcmykcolor 10 10 20 20 rectfill showpage\n";
    ASSERT_EQ(h.Job(job), 0) << h.text;
    ASSERT_EQ(h.Pages(), 2) << h.text;
    // The delivered page is the medium, not the 100 x 100 cell the job has set as its page size.
    EXPECT_EQ(h.bands[0].page.pixelsPerLine, 200);
    EXPECT_EQ(h.bands[0].page.pageHeight, 200);
    // The first medium has the square in all four cells, the second in the first only.
    const Band& first = h.bands.front();
    // First and last band stand for the two media, since each arrives in one band.
    const Band& second = h.bands.back();
    // The square covers 10 to 30 in its cell, so 15 lies inside it, and 115 is the same point one
    // cell further.
    EXPECT_TRUE(CyanAt(first, 15, 15) && CyanAt(first, 115, 15) && CyanAt(first, 15, 115) &&
                CyanAt(first, 115, 115));
    EXPECT_TRUE(CyanAt(second, 15, 15));
    EXPECT_FALSE(CyanAt(second, 115, 115));
}

// Every page placed on a medium stays there until the medium is full, whatever the job does
// around its pages: save and restore, gsave and grestore, a page size of its own (the cell's
// under nesting), or a PDF file's page set-up. Five pages give a full medium and one with the
// first cell only.
TEST(Requests, NestedPagesStayOnTheirMediumWhateverThePagesDo) {
    // before and after are put around each page. The shape is more than a label: the loop compares
    // it to choose the PDF and the scaled variant, so a renamed entry must be renamed there too.
    const struct {
        const char* shape;
        std::string before, after;
    } shapes[] = {
        {"save and restore", "save ", " restore"},
        {"save, page size, restore", "save << /PageSize [100 100] >> setpagedevice ", " restore"},
        {"gsave, page size, grestore", "gsave << /PageSize [100 100] /ImagingBBox null >> setpagedevice ",
         " grestore"},
        {"a user space set before the pages", "save ", " restore"},
        {"PDF file", "", ""},
    };
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.shape);
        WorkFolder wf;
        std::string pages;
        if (std::string(s.shape) == "PDF file") {
            WriteFile(wf / "five.pdf", MakePdf(std::vector<std::pair<int, int>>(5, {100, 100})));
            pages = PsString(wf / "five.pdf") + " PDFrun\n";
        } else {
            // The user space set before the pages, which each restore brings back, draws the
            // square at half the coordinates.
            const bool scaled = std::string(s.shape) == "a user space set before the pages";
            // The scale is set once, before the first save, so each restore returns to it. 5 5 10
            // 10 at twice the size is the same square as 10 10 20 20, and the checks hold for all
            // the shapes.
            if (scaled)
                pages = "2 2 scale\n";
            for (int i = 0; i < 5; ++i)
                pages += s.before + "1 0 0 0 setcmykcolor " + (scaled ? "5 5 10 10" : "10 10 20 20") +
                         " rectfill showpage" + s.after + "\n";
        }
        Host h;
        ASSERT_EQ(h.Start("prinit"), 0);
        ASSERT_EQ(h.Job(std::string(kBand72) + kFourCells + kCellPage + pages), 0) << h.text;
        ASSERT_EQ(h.Pages(), 2) << h.text;
        const Band& first = h.bands.front();
        const Band& second = h.bands.back();
        EXPECT_TRUE(CyanAt(first, 15, 15) && CyanAt(first, 115, 15) && CyanAt(first, 15, 115) &&
                    CyanAt(first, 115, 115));
        // 35 lies just outside the square, which ends at 30. Were the scale applied twice, the
        // square would reach from 20 to 60 and cover it.
        EXPECT_FALSE(CyanAt(first, 35, 35) || CyanAt(first, 135, 135)) << "a square outside its place";
        EXPECT_TRUE(CyanAt(second, 15, 15));
        // The fifth page takes the first cell, so the other three of the second medium stay blank.
        EXPECT_FALSE(CyanAt(second, 115, 15) || CyanAt(second, 15, 115) || CyanAt(second, 115, 115));
    }
}

// A page that changes the page device (which erases it) sends out the medium's placed pages
// first: no page is lost, each comes out in its cell.
TEST(Requests, NestedPagesGoOutBeforeThePageDeviceChanges) {
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0);
    std::string job = std::string(kBand72) + kFourCells + kCellPage;
    // Three pages would fit on one medium, but each changes the page device. The change sends out
    // what has been placed, so three media come, each with its square in the first cell.
    for (int i = 0; i < 3; ++i)
        job += "save << /NumCopies 1 >> setpagedevice 1 0 0 0 setcmykcolor 10 10 20 20 rectfill showpage "
               "restore\n";
    ASSERT_EQ(h.Job(job), 0) << h.text;
    ASSERT_EQ(h.Pages(), 3) << h.text;
    for (const Band& b : h.bands)
        EXPECT_TRUE(CyanAt(b, 15, 15));
}

// A nested PDF's own page set-up keeps the medium, and only for that job.
TEST(Requests, NestedPdfKeepsTheMediumForItsJob) {
    WorkFolder wf;
    WriteFile(wf / "five.pdf", MakePdf(std::vector<std::pair<int, int>>(5, {100, 100})));
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0);
    // No cell page size is set here: the PDF brings its own, which must not replace the 200 x 200
    // medium.
    ASSERT_EQ(h.Job(std::string(kBand72) + kFourCells + PsString(wf / "five.pdf") + " PDFrun\n"), 0)
        << h.text;
    ASSERT_EQ(h.Pages(), 2) << h.text;
    for (const Band& b : h.bands) {
        EXPECT_EQ(b.page.pixelsPerLine, 200);
        EXPECT_EQ(b.page.pageHeight, 200);
    }
    h.Clear();
    // A plain page of another size shows that the nesting ended with its job: it comes out at 300
    // x 400 and not on the medium.
    ASSERT_EQ(h.Job(std::string(kBand72) + "<< /PageSize [300 400] >> setpagedevice showpage\n"), 0)
        << h.text;
    ASSERT_EQ(h.Pages(), 1) << h.text;
    EXPECT_EQ(h.bands.back().page.pixelsPerLine, 300);
    EXPECT_EQ(h.bands.back().page.pageHeight, 400);
}

TEST(Resources, ColourResourcesFoundWithoutRegardToCase) {
    WorkFolder wf;
    // The two folders are spelled in different ways and the files are in capitals, while the job
    // asks in small letters.
    fs::create_directories(wf.path() / "RESOURCE" / "ColSpace");
    fs::create_directories(wf.path() / "RESOURCE" / "COLREND");
    WriteFile(wf / "RESOURCE/ColSpace/MYCMYK", "/MYCMYK [/DeviceCMYK] /ColorSpace defineresource pop\n");
    WriteFile(wf / "RESOURCE/COLREND/MYCRD", "/MYCRD << /ColorRenderingType 1 /WhitePoint [0.9505 1 1.089] "
                                             ">> /ColorRendering defineresource pop\n");
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0);
    // (found) is printed last, and an error would flush it, so it appears only when both resources
    // were found and the colour space could be set.
    ASSERT_EQ(h.Job("/mycmyk /ColorSpace findresource setcolorspace 1 0 0 0 setcolor\n"
                    "/mycrd /ColorRendering findresource pop (found) =\n"),
              0);
    EXPECT_NE(h.text.find("found"), std::string::npos) << h.text;
    EXPECT_EQ(h.text.find("Error"), std::string::npos) << h.text;
}

} // namespace
