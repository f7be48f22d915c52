// The built Qspooler program against a test machine: printers added, paused and listed, files
// printed as an application prints them and seen through the spooler calls of this process, a
// fault set here failing the program's pause, and processes printing side by side.
#include "qp/error.h"
#include "qp/files.h"
#include "qp/spool.h"
#include "qp/test/guards.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using namespace qp;

// Runs the built program through the shell and checks its exit status and printed text, then looks
// at the same printers and jobs from this process. The fixture makes a fresh machine with one
// printer, 'Proof Printer', before each test, and its Sample helper places a file to print.
// Commands pass through Spooler and Shell, which gather output and status into an Outcome. Printer
// state lives in the machine, so what one command changes is seen by the next command and by this
// process's own spooler calls.
struct Outcome {
    // Stays -1 if the shell could not be started or did not exit normally, which differs from
    // every exit code.
    int status = -1;
    std::string out;
};

// Keeps blanks and shell characters literal. The text itself must hold no single quote, since that
// would end the quoting.
std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

// Runs a shell command line (the machine's root reaches it through QUINTREL_ROOT).
Outcome Shell(const std::string& command) {
    Outcome run;
    // The redirection puts a command's error text into the same pipe, which is how the tests can
    // compare failure messages through out.
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return run;
    char buf[4096];
    // Reads to the end of the pipe before closing it, so a program with much output is not stopped
    // by a full or closed pipe.
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe))
        run.out.append(buf, n);
    // pclose waits for the shell to end and returns a wait status, which must be unpacked to get
    // the exit code.
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string Qspooler() {
    return Quote(test::BuiltFile("Qspooler").string());
}

Outcome Spooler(const std::string& args) {
    return Shell(Qspooler() + " " + args);
}

// Pads the id to at least five digits, so 7 gives 00007.SPL. The longest DWORD has ten digits,
// which still fits in name.
std::string SpoolFile(DWORD id) {
    char name[32];
    std::snprintf(name, sizeof name, "\\%05u.SPL", unsigned(id));
    return spool::SpoolFolder() + name;
}

// A newline at the end adds no empty last line, and empty text gives an empty vector, so the size
// is the number of lines printed.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class QspoolerProgram : public ::testing::Test {
protected:
    test::Machine machine;
    // A failed assertion here keeps the test body from running, so the tests can rely on the
    // program and the printer being there.
    void SetUp() override {
        ASSERT_FALSE(test::BuiltFile("Qspooler").empty());
        ASSERT_EQ(Spooler("add-printer 'Proof Printer' --port FILE:").status, 0);
    }
    // Writes through the machine's C: path but returns the host path, quoted for the shell,
    // because that is the form passed to the program's print command.
    std::string Sample(const std::string& name, const std::string& bytes) {
        machine.Write("C:\\" + name, bytes);
        return Quote(machine.Host("C:\\" + name).string());
    }
};

TEST_F(QspoolerProgram, PrintsIntoAPausedQueueAsAnApplicationWould) {
    ASSERT_EQ(Spooler("pause 'Proof Printer'").status, 0);
    const std::string bytes = test::SamplePostScript("Qspooler");
    const Outcome printed = Spooler("print 'Proof Printer' " + Sample("job.ps", bytes));
    ASSERT_EQ(printed.status, 0) << printed.out;
    // The program prints the new job's id. The status is asserted first because stoul throws on
    // text that is not a number.
    const DWORD id = DWORD(std::stoul(printed.out));
    // This job stays unfinished: it shows the spooling status and size 0 below, although its file
    // has four bytes.
    const Outcome spooling =
        Spooler("print 'Proof Printer' " + Sample("half.ps", "%!PS") + " --leave-spooling");
    ASSERT_EQ(spooling.status, 0) << spooling.out;

    // The jobs as this process's spooler calls see them.
    PRINTER_DEFAULTSA defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterA("Proof Printer", &h, &defaults));
    DWORD need = 0, count = 0;
    // Called without a buffer just to learn the size; the result is not checked because this call
    // is expected to fail. The second call fills a buffer of that size.
    EnumJobsA(h, 0, 10, 2, nullptr, 0, &need, &count);
    std::vector<BYTE> buffer(need);
    ASSERT_TRUE(EnumJobsA(h, 0, 10, 2, buffer.data(), need, &need, &count));
    ClosePrinter(h);
    ASSERT_EQ(count, 2u);
    // The records and the strings they point to, such as pDocument, lie in buffer, so it must
    // outlive jobs. The printer handle is no longer needed.
    const auto* jobs = reinterpret_cast<const JOB_INFO_2A*>(buffer.data());
    EXPECT_EQ(jobs[0].JobId, id);
    EXPECT_EQ(jobs[0].Status, 0u);
    EXPECT_EQ(jobs[0].Size, bytes.size());
    EXPECT_STREQ(jobs[0].pDocument, "job.ps");
    EXPECT_EQ(jobs[1].Status, JOB_STATUS_SPOOLING);
    EXPECT_EQ(machine.Read(SpoolFile(id)), bytes);

    // The printer is found in any case. The fields, split by tabs, are id, state, size, document
    // and spool file.
    const auto listed = Lines(Spooler("list-jobs 'proof printer'").out);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], std::to_string(id) + "\tcomplete\t" + std::to_string(bytes.size()) + "\tjob.ps\t" +
                             SpoolFile(id));
    EXPECT_EQ(listed[1],
              std::to_string(jobs[1].JobId) + "\tspooling\t0\thalf.ps\t" + SpoolFile(jobs[1].JobId));
    EXPECT_EQ(Spooler("list-printers").out, "Proof Printer\tFILE:\tQuintrel PostScript\tpaused\t2 jobs\n");
    // Resuming changes only the state word; both jobs are still counted, the unfinished one too.
    ASSERT_EQ(Spooler("resume 'Proof Printer'").status, 0);
    EXPECT_EQ(Spooler("list-printers").out, "Proof Printer\tFILE:\tQuintrel PostScript\tready\t2 jobs\n");
}

// A port named as a file takes the jobs the program despools, one after the other.
TEST_F(QspoolerProgram, DespoolsReadyJobsToAPortFile) {
    // The port has to exist before a printer can use it; an unknown port makes add-printer fail
    // with 1796, as the failure test shows.
    ASSERT_EQ(Spooler("add-port PROOF.PRN").status, 0);
    ASSERT_EQ(Spooler("add-printer 'File Proofer' --port PROOF.PRN").status, 0);
    ASSERT_EQ(Spooler("print 'File Proofer' " + Sample("one.ps", "%!PS one")).status, 0);
    ASSERT_EQ(Spooler("print 'File Proofer' " + Sample("two.ps", "%!PS two")).status, 0);
    // The command prints how many jobs it sent. The second job is appended to the port file, not
    // written over the first, and sent jobs leave the queue, so a second run prints 0.
    EXPECT_EQ(Spooler("despool").out, "2\n");
    EXPECT_EQ(machine.Read(SystemDirectory() + "\\PROOF.PRN"), "%!PS one%!PS two");
    EXPECT_EQ(Spooler("list-jobs 'File Proofer'").out, "");
    EXPECT_EQ(Spooler("despool").out, "0\n");
    // Adding the same port again gives 183, the system's code for something that already exists.
    EXPECT_EQ(Spooler("add-port PROOF.PRN").out, "Qspooler: add port PROOF.PRN: error 183\n");
}

// The program's failures carry the system error codes.
TEST_F(QspoolerProgram, FailuresNameTheirErrorCodes) {
    struct Case {
        std::string args;
        const char* message;
    } const cases[] = {
        {"pause 'No Such Printer'", "Qspooler: open No Such Printer: error 1801\n"},
        {"print 'No Such Printer' " + Sample("a.ps", "x"), "Qspooler: open No Such Printer: error 1801\n"},
        {"add-printer 'Proof Printer'", "Qspooler: add printer Proof Printer: error 1802\n"},
        {"add-printer Other --port NOPORT:", "Qspooler: add printer Other: error 1796\n"},
        {"add-printer Other --driver 'No Driver'", "Qspooler: add printer Other: error 1797\n"},
    };
    for (const auto& c : cases) {
        const Outcome run = Spooler(c.args);
        EXPECT_EQ(run.status, 1) << c.args;
        EXPECT_EQ(run.out, c.message) << c.args;
    }
    // A fault set in this process reaches the program's pause, and goes with its guard.
    {
        // The fault lasts until the closing brace. The same pause must fail inside the block with
        // 5, access denied, and succeed after it.
        test::ScopedFault denied("spool.SetPrinter.Pause", ERROR_ACCESS_DENIED);
        EXPECT_EQ(Spooler("pause 'Proof Printer'").out, "Qspooler: pause Proof Printer: error 5\n");
    }
    EXPECT_EQ(Spooler("pause 'Proof Printer'").status, 0);
}

// `Qmachine init --printers` gives a seeded machine the demonstration queues, keeping a queue
// that is there already.
TEST_F(QspoolerProgram, QmachineSeedsTheDemonstrationPrinters) {
    const Outcome init = Shell(Quote(test::BuiltFile("Qmachine").string()) + " init --printers");
    ASSERT_EQ(init.status, 0) << init.out;
    // 'Proof Printer' was already added by SetUp, so three names, not four, show that it was
    // neither doubled nor dropped.
    EXPECT_EQ(spool::LocalPrinterNames(),
              (std::vector<std::string>{"Press Queue", "Proof Printer", "TWXX2"}));
    const auto listed = Lines(Spooler("list-printers").out);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[1], "Proof Printer\tFILE:\tQuintrel PostScript\tready\t0 jobs");
}

// Processes printing at once draw unique ids and leave every job in the queue.
TEST_F(QspoolerProgram, ProcessesPrintingSideBySideGetUniqueIds) {
    ASSERT_EQ(Spooler("pause 'Proof Printer'").status, 0);
    const std::string file = Sample("many.ps", std::string(5000, 'x'));
    constexpr int kProcesses = 8;
    std::string line;
    // Each command ends in &, so the shell starts all eight without waiting for one to finish.
    for (int i = 0; i < kProcesses; ++i)
        line += Qspooler() + " print 'Proof Printer' " + file + " & ";
    // A plain wait returns 0 whatever the background commands returned. Failed prints are
    // therefore caught by the id and job counts below, not by this status.
    const Outcome run = Shell(line + "wait");
    ASSERT_EQ(run.status, 0) << run.out;
    // A set folds repeated ids together, so eight entries mean eight different ids.
    std::set<std::string> ids;
    for (const auto& id : Lines(run.out))
        ids.insert(id);
    EXPECT_EQ(ids.size(), std::size_t(kProcesses)) << run.out;
    const auto listed = Lines(Spooler("list-jobs 'Proof Printer'").out);
    ASSERT_EQ(listed.size(), std::size_t(kProcesses));
    for (const auto& job : listed) {
        // The text before the first tab is the job id, which must be one that a print command
        // reported.
        EXPECT_TRUE(ids.count(job.substr(0, job.find('\t')))) << job;
        EXPECT_NE(job.find("\tcomplete\t5000\t"), std::string::npos) << job;
    }
}

} // namespace
