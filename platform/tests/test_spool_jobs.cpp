// The spooler's job side: local printers added and enumerated, pause and resume, the take-over
// road of a paused queue (AddJob, ScheduleJob, raw jobs, renamed spool files, cancel), the size
// probe of every level call, the fault points a test sets, and the registry layout.
#include "qp/despool.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/profile.h"
#include "qp/registry.h"
#include "qp/spool.h"
#include "qp/spoolinst.h"
#include "qp/test/guards.h"
#include "qp/test/machine.h"
#include "qp/version.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace qp;

// The queue most tests here work on. AddPrinterChecksInOrder uses it in lower case to provoke a
// name clash.
constexpr const char* kQueue = "Proof Printer";

// Pausing, resuming and purging a queue need the administer right; a handle opened without these
// rights can still print.
constexpr DWORD kAdminister = PRINTER_ACCESS_ADMINISTER | PRINTER_ACCESS_USE;

// A raw job as an application prints it; `finish` false leaves it spooling.
DWORD RawJob(HANDLE h, const std::string& bytes, bool finish = true) {
    // A writable array, because the record takes a non-const pointer. It has to live only until
    // StartDocPrinter returns.
    char name[] = "Doc";
    DOC_INFO_1A doc{name, nullptr, nullptr};
    const DWORD id = StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&doc));
    DWORD written = 0;
    EXPECT_TRUE(StartPagePrinter(h));
    EXPECT_TRUE(WritePrinter(h, const_cast<char*>(bytes.data()), DWORD(bytes.size()), &written));
    EXPECT_EQ(written, bytes.size());
    EXPECT_TRUE(EndPagePrinter(h));
    // Without this step the document stays open on the handle and its job keeps the spooling
    // status, so the caller needs a separate handle for other documents in the meantime.
    if (finish) {
        EXPECT_TRUE(EndDocPrinter(h));
    }
    return id;
}

// Every job of a queue at level 2, with the size probe first.
std::vector<JOB_INFO_2A> Jobs(HANDLE h, std::vector<BYTE>& buffer, DWORD count = 1000) {
    // The caller supplies the buffer because the returned records are shallow copies: their texts
    // stay in it, so it must be kept while those texts are read. count limits how many jobs are
    // asked for.
    DWORD need = 0, got = 0;
    // The probe fails with 122 unless there is nothing to return.
    if (EnumJobsA(h, 0, count, 2, nullptr, 0, &need, &got)) {
        EXPECT_EQ(need, 0u);
        EXPECT_EQ(got, 0u);
        return {};
    }
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    buffer.assign(need, 0);
    // A failure on the second call yields an empty list, which the callers' size checks then
    // report.
    if (need && !EnumJobsA(h, 0, count, 2, buffer.data(), need, &need, &got))
        return {};
    const auto* jobs = reinterpret_cast<const JOB_INFO_2A*>(buffer.data());
    return {jobs, jobs + got};
}

// The id is padded to at least five digits, so job 7 has the file "00007.SPL". The tests use this
// to find the file of a job without asking the spooler.
std::string SpoolName(DWORD id) {
    char name[32];
    std::snprintf(name, sizeof name, "\\%05u.SPL", unsigned(id));
    return spool::SpoolFolder() + name;
}

class SpoolJobs : public ::testing::TestWithParam<const char*> {
protected:
    // The parameter is the name of the system to imitate. As a member the machine exists before
    // SetUp adds the printer to it.
    test::Machine machine{GetParam()};
    void SetUp() override { ASSERT_TRUE(spool::AddLocalPrinter(kQueue, "LPT1:")); }
};

// The spool folder of each family, as AddJob gives it and the server reports it.
TEST_P(SpoolJobs, AddJobGivesTheFamilysSpoolFileAndAnEmptyJobLeavesNothing) {
    // Chosen by system: the win98 preset keeps spool files below WINDOWS itself, the other one
    // below system32.
    const std::string expected = std::string(GetParam()) == "win98"
                                     ? "C:\\WINDOWS\\SPOOL\\PRINTERS"
                                     : "C:\\WINDOWS\\system32\\spool\\PRINTERS";
    EXPECT_EQ(spool::SpoolFolder(), expected);
    // An empty name opens the local print server instead of a printer, and server-wide settings
    // are read through that handle.
    spool::Printer server(""); // the local server
    ASSERT_TRUE(bool(server));
    char folder[MAX_PATH] = {};
    DWORD type = 0, need = 0;
    ASSERT_EQ(GetPrinterDataA(server.get(), SPLREG_DEFAULT_SPOOL_DIRECTORY, &type,
                              reinterpret_cast<LPBYTE>(folder), sizeof folder, &need),
              ERROR_SUCCESS);
    EXPECT_EQ(folder, expected);

    spool::Printer queue(kQueue, kAdminister);
    ASSERT_TRUE(bool(queue));
    // Commands are given at level 0 with no record. The pause keeps the job in the queue so that
    // its states can be looked at one after the other.
    ASSERT_TRUE(SetPrinterA(queue.get(), 0, nullptr, PRINTER_CONTROL_PAUSE));
    BYTE buffer[263] = {};
    ASSERT_TRUE(AddJobA(queue.get(), 1, buffer, sizeof buffer, &need));
    // The record and the path it points to both lie in buffer, so that array must stay untouched
    // while info is used.
    const auto* info = reinterpret_cast<const ADDJOB_INFO_1A*>(buffer);
    EXPECT_EQ(info->Path, SpoolName(info->JobId));
    std::vector<BYTE> jobs;
    auto listed = Jobs(queue.get(), jobs);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].Status, JOB_STATUS_SPOOLING);

    // The id is kept as a value of its own for the calls that follow.
    const DWORD id = info->JobId;
    // The application's part in this way of printing: it writes the spool file itself. Here the
    // file is empty, which the spooler accepts as a job of size 0.
    machine.Write(info->Path, "");
    // Declares the file complete and ends the spooling status. It works once per job, as the
    // second call below shows.
    ASSERT_TRUE(ScheduleJob(queue.get(), id));
    listed = Jobs(queue.get(), jobs);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].Status, 0u); // complete; the printer's pause is not the job's
    EXPECT_EQ(listed[0].Size, 0u);
    EXPECT_FALSE(ScheduleJob(queue.get(), id)); // no longer spooling
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    JOB_INFO_2A zero{};
    // The zeroed record travels along with the cancel command, and the job goes together with its
    // spool file.
    ASSERT_TRUE(SetJobA(queue.get(), id, 2, reinterpret_cast<LPBYTE>(&zero), JOB_CONTROL_CANCEL));
    EXPECT_TRUE(Jobs(queue.get(), jobs).empty());
    EXPECT_FALSE(machine.Exists(SpoolName(id)));
    // The id is no longer known, so a second cancel is a bad parameter and not a silent success.
    EXPECT_FALSE(SetJobA(queue.get(), id, 0, nullptr, JOB_CONTROL_CANCEL));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The queue a print-manager take-over meets: 60 finished raw jobs and one still spooling in a
// paused queue; a renamed spool file outlives the cancel of its job.
TEST_P(SpoolJobs, PausedQueueKeepsFinishedJobsAndACancelKeepsARenamedFile) {
    spool::Printer queue(kQueue, kAdminister);
    ASSERT_TRUE(SetPrinterA(queue.get(), 0, nullptr, PRINTER_CONTROL_PAUSE));
    std::vector<DWORD> ids;
    // Each job has its own length and letter: job 0 is 100 times A, job 6 is 106 times G, and
    // after 26 jobs the letters start again. A mix-up between spool files would show in size or
    // content.
    for (int i = 0; i < 60; ++i)
        ids.push_back(RawJob(queue.get(), std::string(std::size_t(100 + i), char('A' + i % 26))));
    // A second handle, since the unfinished document has to stay open while the first handle goes
    // on issuing commands.
    spool::Printer writer(kQueue);
    const DWORD spooling = RawJob(writer.get(), "half", false);

    std::vector<BYTE> buffer;
    auto jobs = Jobs(queue.get(), buffer);
    ASSERT_EQ(jobs.size(), 61u);
    // The jobs must come in the order in which they were printed. Position counts from 1 while the
    // index counts from 0.
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(jobs[i].JobId, ids[i]);
        EXPECT_EQ(jobs[i].Status, 0u);
        EXPECT_EQ(jobs[i].Size, DWORD(100 + i));
        EXPECT_EQ(jobs[i].Position, DWORD(i + 1));
        EXPECT_EQ(jobs[i].TotalPages, 1u);
        EXPECT_STREQ(jobs[i].pPrinterName, kQueue);
        EXPECT_STREQ(jobs[i].pDocument, "Doc");
        EXPECT_STREQ(jobs[i].pDriverName, spool::STANDIN_DRIVER);
    }
    EXPECT_EQ(jobs[60].JobId, spooling);
    EXPECT_EQ(jobs[60].Status, JOB_STATUS_SPOOLING);
    // Asking for 50 of 61 jobs returns just those 50 and is not an error.
    EXPECT_EQ(Jobs(queue.get(), buffer, 50).size(), 50u);

    // The printer reports its pause and its jobs.
    DWORD need = 0;
    GetPrinterA(queue.get(), 2, nullptr, 0, &need);
    std::vector<BYTE> info(need);
    ASSERT_TRUE(GetPrinterA(queue.get(), 2, info.data(), need, &need));
    EXPECT_EQ(reinterpret_cast<const PRINTER_INFO_2A*>(info.data())->Status, PRINTER_STATUS_PAUSED);
    // The job that is still spooling counts too: 60 finished ones and this one make 61.
    EXPECT_EQ(reinterpret_cast<const PRINTER_INFO_2A*>(info.data())->cJobs, 61u);

    const DWORD seventh = ids[6];
    const std::string renamed = spool::SpoolFolder() + "\\QNDOC1.P_";
    // Takes the spool file away from under its job, leaving the job itself in the queue.
    ASSERT_TRUE(MoveFileA(SpoolName(seventh).c_str(), renamed.c_str()));
    // Succeeds although the job's spool file is no longer under its expected name. The cancel
    // works by that name and so does not reach the renamed file.
    ASSERT_TRUE(SetJobA(queue.get(), seventh, 2, reinterpret_cast<LPBYTE>(&jobs[6]), JOB_CONTROL_CANCEL));
    EXPECT_EQ(machine.Read(renamed), std::string(106, 'G'));
    // The next job keeps its file name, which makes it the counterexample: here the file is
    // deleted along with the job.
    ASSERT_TRUE(SetJobA(queue.get(), ids[7], 0, nullptr, JOB_CONTROL_DELETE));
    EXPECT_FALSE(machine.Exists(SpoolName(ids[7])));
    // Of 61 jobs two have been removed, the cancelled one and the deleted one.
    EXPECT_EQ(Jobs(queue.get(), buffer).size(), 59u);

    // Ends the last open document before the purge, so the queue is emptied of finished jobs only.
    ASSERT_TRUE(EndDocPrinter(writer.get()));
    ASSERT_TRUE(SetPrinterA(queue.get(), 0, nullptr, PRINTER_CONTROL_PURGE));
    EXPECT_TRUE(Jobs(queue.get(), buffer).empty());
    EXPECT_FALSE(machine.Exists(SpoolName(ids[0])));
    // Not even the purge touches the renamed file, as no job refers to it.
    EXPECT_TRUE(machine.Exists(renamed));
}

// Despooling: a paused queue keeps its jobs until it resumes; then each complete job goes to its
// port in queue order (a port that names a file takes one job after the other in the system
// folder), leaves the queue and gets a line in the spooler's log; a job that cannot be sent
// (a device port with no port device behind it: no kernel host runs here) keeps its place with
// the error bit.
TEST_P(SpoolJobs, DespoolingSendsReadyJobsToTheirPorts) {
    // The port has to be known before a printer can be put on it.
    ASSERT_TRUE(spool::AddLocalPort("PROOF.PRN"));
    ASSERT_TRUE(spool::AddLocalPrinter("On file", "PROOF.PRN"));
    // The second queue gets no administer access because the test only prints to it and never
    // pauses it.
    spool::Printer onFile("On file", kAdminister), onDevice(kQueue);
    ASSERT_TRUE(SetPrinterA(onFile.get(), 0, nullptr, PRINTER_CONTROL_PAUSE));
    RawJob(onFile.get(), "first;");
    RawJob(onFile.get(), "second;");
    // Left open to show that a job still spooling is passed over, even when its queue runs again.
    RawJob(onFile.get(), "spooling;", false);
    const DWORD stuck = RawJob(onDevice.get(), "to LPT1;");
    // The port is a bare file name, and the output appears under that name in the system folder.
    const std::string port = SystemDirectory() + "\\PROOF.PRN";

    // Nothing is sent: the first queue is paused, and the job for LPT1: is tried and fails. Pump
    // counts the jobs that reached their port, so a failure does not add to the result.
    EXPECT_EQ(spool::Pump(), 0u);
    EXPECT_FALSE(machine.Exists(port));
    ASSERT_TRUE(SetPrinterA(onFile.get(), 0, nullptr, PRINTER_CONTROL_RESUME));
    EXPECT_EQ(spool::Pump(), 2u);
    // One file holds both jobs one after the other, so the second is appended and does not replace
    // the first.
    EXPECT_EQ(machine.Read(port), "first;second;");
    std::vector<BYTE> buffer;
    const auto left = Jobs(onFile.get(), buffer);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].Status, JOB_STATUS_SPOOLING);
    const auto failed = Jobs(onDevice.get(), buffer);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].JobId, stuck);
    // Only the error bit is expected; the job did not lose its place or gain any other status.
    EXPECT_EQ(failed[0].Status, JOB_STATUS_ERROR);

    // The log is a file on the host, not in the machine's own file system, so it is read with the
    // host helper.
    std::istringstream log(test::ReadHostFile(spool::LogFile()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    // One line from the first pump for the failure and two from the second for the printed jobs,
    // in that order.
    ASSERT_EQ(lines.size(), 3u);
    // rfind with position 0 looks only at the start of the text, so a result of 0 means that the
    // line begins this way. What follows the port name is left open.
    EXPECT_EQ(lines[0].rfind("failed job " + std::to_string(stuck) +
                                 " \"Doc\" of \"Proof Printer\": not sent to LPT1:",
                             0),
              0u)
        << lines[0];
    EXPECT_EQ(lines[1].rfind("printed job", 0), 0u) << lines[1];
    // The byte counts tell the lines apart: "first;" has 6 bytes and "second;" has 7.
    EXPECT_NE(lines[1].find(": 1 page(s), 6 bytes to PROOF.PRN"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(": 1 page(s), 7 bytes to PROOF.PRN"), std::string::npos) << lines[2];
    // The failed job is not tried again.
    EXPECT_EQ(spool::Pump(), 0u);
}

// Runs each of the parameterised tests above once per system.
INSTANTIATE_TEST_SUITE_P(Families, SpoolJobs, ::testing::Values("win98", "winxp"));

TEST(SpoolQueues, PauseNeedsAdministerAccessAndAnUnknownQueueGives1801) {
    test::Machine machine;
    ASSERT_TRUE(spool::AddLocalPrinter(kQueue, "LPT1:"));
    HANDLE h = nullptr;
    // A request for administer rights, reused below: first on a queue that does not exist, later
    // by a user who may not have them.
    PRINTER_DEFAULTSA defaults{nullptr, nullptr, kAdminister};
    EXPECT_FALSE(OpenPrinterA("Gone Printer", &h, &defaults));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
    {
        spool::Printer user(kQueue);
        ASSERT_TRUE(bool(user));
        EXPECT_FALSE(SetPrinterA(user.get(), 0, nullptr, PRINTER_CONTROL_PAUSE));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        // The handle still lacks administer access, yet the error names the command. The command
        // is therefore checked before the rights.
        EXPECT_FALSE(SetPrinterA(user.get(), 0, nullptr, 9));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_COMMAND);
    }
    {
        spool::Printer admin(kQueue, kAdminister);
        ASSERT_TRUE(SetPrinterA(admin.get(), 0, nullptr, PRINTER_CONTROL_PAUSE));
        // The pause is written to the printer's registry key, so it does not depend on the handle
        // that set it.
        EXPECT_EQ(RegReadDword(HKEY_LOCAL_MACHINE, std::string(SPOOL_PRINTERS_KEY) + "\\" + kQueue, "Status"),
                  PRINTER_STATUS_PAUSED);
        ASSERT_TRUE(SetPrinterA(admin.get(), 0, nullptr, PRINTER_CONTROL_RESUME));
        EXPECT_EQ(RegReadDword(HKEY_LOCAL_MACHINE, std::string(SPOOL_PRINTERS_KEY) + "\\" + kQueue, "Status"),
                  0u);
    }
    // Takes the administrator role from the user in the middle of the test. Asking for administer
    // access now fails at the open, before any command is given.
    machine.Set("User", "Administrator", "0");
    EXPECT_FALSE(OpenPrinterA(kQueue, &h, &defaults));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Opening for plain use is still allowed, while adding a printer is not.
    spool::Printer user(kQueue);
    EXPECT_TRUE(bool(user));
    EXPECT_FALSE(spool::AddLocalPrinter("Second", "LPT2:"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(SpoolQueues, JobCommandsSetAndClearTheirBits) {
    test::Machine machine;
    ASSERT_TRUE(spool::AddLocalPrinter(kQueue, "LPT1:"));
    spool::Printer queue(kQueue, kAdminister);
    // Paused so that the job stays in the queue while its status is changed.
    ASSERT_TRUE(SetPrinterA(queue.get(), 0, nullptr, PRINTER_CONTROL_PAUSE));
    const DWORD id = RawJob(queue.get(), "data");
    // The rows run in order on the same job: the resume clears the bit that the pause has just
    // set, and the restart then starts from a clear status.
    struct {
        DWORD command;
        DWORD status;
    } const steps[] = {
        {JOB_CONTROL_PAUSE, JOB_STATUS_PAUSED},
        {JOB_CONTROL_RESUME, 0},
        {JOB_CONTROL_RESTART, JOB_STATUS_RESTART},
    };
    std::vector<BYTE> buffer;
    for (const auto& step : steps) {
        ASSERT_TRUE(SetJobA(queue.get(), id, 0, nullptr, step.command)) << step.command;
        EXPECT_EQ(Jobs(queue.get(), buffer).at(0).Status, step.status) << step.command;
    }
    EXPECT_FALSE(SetJobA(queue.get(), id, 0, nullptr, 77));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The record is null and the command valid, so the refusal comes from the level alone.
    EXPECT_FALSE(SetJobA(queue.get(), id, 3, nullptr, JOB_CONTROL_PAUSE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
    // With command 0 the call changes the job's fields and gives no order. The title pointer is
    // needed only while the call runs.
    JOB_INFO_1A edit{};
    char title[] = "Renamed";
    edit.pDocument = title;
    edit.Priority = 7;
    ASSERT_TRUE(SetJobA(queue.get(), id, 1, reinterpret_cast<LPBYTE>(&edit), 0));
    const auto jobs = Jobs(queue.get(), buffer);
    EXPECT_STREQ(jobs.at(0).pDocument, "Renamed");
    EXPECT_EQ(jobs.at(0).Priority, 7u);
    // The wide forms carry the same texts.
    std::u16string wideName = u"Wide";
    // The wide record also takes writable text, hence the named string instead of a literal.
    DOC_INFO_1W wideDoc{wideName.data(), nullptr, nullptr};
    const DWORD wideJob = StartDocPrinterW(queue.get(), 1, reinterpret_cast<LPBYTE>(&wideDoc));
    ASSERT_NE(wideJob, 0u);
    ASSERT_TRUE(EndDocPrinter(queue.get()));
    // The second job in the queue, read back through the narrow call, so the text went in wide and
    // comes out narrow.
    EXPECT_STREQ(Jobs(queue.get(), buffer).at(1).pDocument, "Wide");
    DWORD need = 0;
    // The size request; it is expected to fail, and only need matters.
    AddJobW(queue.get(), 1, nullptr, 0, &need);
    std::vector<BYTE> added(need);
    ASSERT_TRUE(AddJobW(queue.get(), 1, added.data(), need, &need));
    const auto* wideAdded = reinterpret_cast<const ADDJOB_INFO_1W*>(added.data());
    const std::string expected = SpoolName(wideAdded->JobId);
    // The expected name is plain ASCII, so widening it character by character gives the right
    // text.
    EXPECT_EQ(std::u16string(wideAdded->Path), std::u16string(expected.begin(), expected.end()));
    // Raw-printing calls without a document.
    DWORD written = 0;
    // The document was ended above, so the handle has none open. title serves as any one byte to
    // write.
    EXPECT_FALSE(WritePrinter(queue.get(), title, 1, &written));
    EXPECT_EQ(GetLastError(), ERROR_SPL_NO_STARTDOC);
    EXPECT_FALSE(EndDocPrinter(queue.get()));
    EXPECT_EQ(GetLastError(), ERROR_SPL_NO_STARTDOC);
}

// The checks of AddPrinter in their order, each with the one fault that trips it.
TEST(SpoolQueues, AddPrinterChecksInOrder) {
    test::Machine machine;
    ASSERT_TRUE(spool::AddLocalPrinter(kQueue, "LPT1:"));
    // The first four rows each mend one fault and keep those after it, so the error shows which
    // check comes first. Row one has four faults and reports the name clash, row two has three and
    // reports the driver. The fifth row has only a bad name, the last has no fault.
    struct Case {
        const char* name;
        const char* driver;
        const char* port;
        const char* processor;
        DWORD error;
    } const cases[] = {
        {"proof printer", "No Such Driver", "NOPORT:", "NoProc", ERROR_PRINTER_ALREADY_EXISTS},
        {"New", "No Such Driver", "NOPORT:", "NoProc", ERROR_UNKNOWN_PRINTER_DRIVER},
        {"New", spool::STANDIN_DRIVER, "NOPORT:", "NoProc", ERROR_UNKNOWN_PORT},
        {"New", spool::STANDIN_DRIVER, "lpt2:", "NoProc", ERROR_UNKNOWN_PRINTPROCESSOR},
        {"Bad\\Name", spool::STANDIN_DRIVER, "LPT2:", "winprint", ERROR_INVALID_PRINTER_NAME},
        {"New", spool::STANDIN_DRIVER, "LPT2:", "winprint", ERROR_SUCCESS},
    };
    for (const auto& c : cases) {
        std::string name = c.name, driver = c.driver, port = c.port, processor = c.processor;
        PRINTER_INFO_2A info{};
        info.pPrinterName = name.data();
        info.pDriverName = driver.data();
        info.pPortName = port.data();
        info.pPrintProcessor = processor.data();
        // An arbitrary combination of bits to the test: it is written here and must be read back
        // unchanged from the registry below.
        info.Attributes = 0x840;
        HANDLE h = AddPrinterA(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
        // Also read after the successful row, where AddPrinter is expected to leave the last error
        // at 0.
        EXPECT_EQ(GetLastError(), c.error)
            << c.name << " " << c.driver << " " << c.port << " " << c.processor;
        EXPECT_EQ(h != nullptr, c.error == ERROR_SUCCESS) << c.name;
        // Only the last row yields a handle, and it has to be closed with the spooler's own call.
        if (h)
            ClosePrinter(h);
    }
    // The direct registry walk of Print\Printers and EnumPrinters agree, in names, order and
    // attributes.
    std::vector<std::string> walked;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, SPOOL_PRINTERS_KEY, 0, KEY_READ, &key), 0);
    char sub[MAX_PATH];
    // The size is input and output: each call replaces it with the length of the name found.
    // Without the reset, a short name would leave too little room for a longer one that follows.
    for (DWORD i = 0, size = sizeof sub;
         RegEnumKeyExA(key, i, sub, &size, nullptr, nullptr, nullptr, nullptr) == 0; ++i, size = sizeof sub)
        walked.emplace_back(sub);
    RegCloseKey(key);
    EXPECT_EQ(spool::LocalPrinterNames(), walked);
    // One new printer exists in spite of five refused attempts, so a refused add leaves no key
    // behind. The list is in name order and not in the order of adding.
    EXPECT_EQ(walked, (std::vector<std::string>{"New", kQueue}));
    EXPECT_EQ(RegReadDword(HKEY_LOCAL_MACHINE, std::string(SPOOL_PRINTERS_KEY) + "\\New", "Attributes"),
              0x840u);
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, std::string(SPOOL_PRINTERS_KEY) + "\\New", "Print Processor"),
              "winprint");
}

// A buffer one byte short of each level call's answer gives 122 and the size; the retry with
// that size returns the records.
TEST(SpoolQueues, EveryLevelCallProbesItsSize) {
    test::Machine machine;
    ASSERT_TRUE(spool::AddLocalPrinter(kQueue, "LPT1:"));
    ASSERT_TRUE(spool::AddLocalPrinter("Second", "FILE:"));
    spool::Printer queue(kQueue, kAdminister);
    RawJob(queue.get(), "one");
    RawJob(queue.get(), "two");
    using Call = std::function<BOOL(LPBYTE, DWORD, LPDWORD, LPDWORD)>;
    // Wraps each enumeration in one common signature, so the loop below can treat printers and
    // jobs, narrow and wide, alike. Level and width are captured by value because the wrapper
    // outlives this call.
    auto enumPrinters = [](DWORD level, bool wide) -> Call {
        return [=](LPBYTE b, DWORD s, LPDWORD n, LPDWORD r) {
            return wide ? EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, level, b, s, n, r)
                        : EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, level, b, s, n, r);
        };
    };
    // The handle is copied into the inner function; queue itself lives until the end of the test
    // and keeps it open.
    auto enumJobs = [&](DWORD level, bool wide) -> Call {
        return [=, h = queue.get()](LPBYTE b, DWORD s, LPDWORD n, LPDWORD r) {
            return wide ? EnumJobsW(h, 0, 10, level, b, s, n, r) : EnumJobsA(h, 0, 10, level, b, s, n, r);
        };
    };
    struct Case {
        const char* what;
        Call call;
        DWORD records;
    } const cases[] = {
        {"EnumPrinters 1", enumPrinters(1, false), 2}, {"EnumPrinters 2", enumPrinters(2, false), 2},
        {"EnumPrinters 4", enumPrinters(4, false), 2}, {"EnumPrinters 5", enumPrinters(5, false), 2},
        {"EnumPrintersW 2", enumPrinters(2, true), 2}, {"EnumJobs 1", enumJobs(1, false), 2},
        {"EnumJobs 2", enumJobs(2, false), 2},         {"EnumJobsW 2", enumJobs(2, true), 2},
    };
    for (const auto& c : cases) {
        DWORD need = 0, got = 0;
        EXPECT_FALSE(c.call(nullptr, 0, &need, &got)) << c.what;
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER) << c.what;
        ASSERT_GT(need, 0u) << c.what;
        std::vector<BYTE> buffer(need);
        // need - 1 is passed by value before the call writes to need, so the buffer is one byte
        // short and need afterwards holds the full size again for the retry.
        EXPECT_FALSE(c.call(buffer.data(), need - 1, &need, &got)) << c.what;
        // A refused call reports no records, so a caller cannot mistake a part for the whole.
        EXPECT_EQ(got, 0u) << c.what;
        EXPECT_TRUE(c.call(buffer.data(), need, &need, &got)) << c.what;
        EXPECT_EQ(got, c.records) << c.what;
    }
    DWORD need = 0, got = 0;
    // An unsupported level is refused as such, even though the missing buffer would be a reason
    // too.
    EXPECT_FALSE(EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 3, nullptr, 0, &need, &got));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
    // AddJob probes before it draws an id: the short call leaves the queue as it was.
    EXPECT_FALSE(AddJobA(queue.get(), 1, nullptr, 0, &need));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> buffer;
    // Still the two jobs printed above. An id taken for the short call would have shown up here as
    // a third job.
    EXPECT_EQ(Jobs(queue.get(), buffer).size(), 2u);
    std::vector<BYTE> add(need);
    ASSERT_TRUE(AddJobA(queue.get(), 1, add.data(), need, &need));
    // Generous room instead of a size request: the two names need 14 and 7 characters with their
    // nulls, well below the 64 provided.
    std::vector<BYTE> records(2 * sizeof(PRINTER_INFO_4W) + 64 * sizeof(char16_t));
    ASSERT_TRUE(
        EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, records.data(), DWORD(records.size()), &need, &got));
    EXPECT_EQ(std::u16string(reinterpret_cast<const PRINTER_INFO_4W*>(records.data())[1].pPrinterName),
              u"Second");
}

// Fault points reach the layer and are undone by their guard.
TEST(SpoolQueues, FaultPointsFailPauseAndCancelUntilTheirGuardGoes) {
    test::Machine machine;
    ASSERT_TRUE(spool::AddLocalPrinter(kQueue, "LPT1:"));
    spool::Printer queue(kQueue, kAdminister);
    {
        // Given no count, the fault strikes every time until the guard leaves its scope; the loop
        // tries twice to tell that from a fault that strikes once.
        test::ScopedFault denied("spool.SetPrinter.Pause", ERROR_ACCESS_DENIED);
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_FALSE(SetPrinterA(queue.get(), 0, nullptr, PRINTER_CONTROL_PAUSE));
            EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        }
    }
    // The same call succeeds after the guard is gone. It also keeps the queue paused for the jobs
    // that follow.
    EXPECT_TRUE(SetPrinterA(queue.get(), 0, nullptr, PRINTER_CONTROL_PAUSE));
    const DWORD id = RawJob(queue.get(), "job");
    std::vector<BYTE> buffer;
    {
        // Once, after one call let through: the second cancel fails, the third goes.
        test::ScopedFault cancel("spool.SetJob.Cancel", ERROR_ACCESS_DENIED, 1, 1);
        // Printed while the fault is active, which has no effect on it: only cancels are counted.
        const DWORD other = RawJob(queue.get(), "other");
        EXPECT_TRUE(SetJobA(queue.get(), other, 0, nullptr, JOB_CONTROL_CANCEL));
        EXPECT_FALSE(SetJobA(queue.get(), id, 0, nullptr, JOB_CONTROL_CANCEL));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        // The job whose cancel failed is still there, and the other one is gone.
        EXPECT_EQ(Jobs(queue.get(), buffer).size(), 1u);
        EXPECT_TRUE(SetJobA(queue.get(), id, 0, nullptr, JOB_CONTROL_CANCEL));
    }
    EXPECT_TRUE(Jobs(queue.get(), buffer).empty());
}

// The spooler's lock is an flock on spool/spooler.lock: a change waits for another process
// that holds it, and a process that dies holding it holds nobody up.
TEST(SpoolQueues, AProcessThatDiesHoldingTheLockHoldsNobodyUp) {
    test::Machine machine;
    ASSERT_TRUE(spool::AddLocalPrinter(kQueue, "LPT1:"));
    // Lets the child report that it holds the lock; without it the test could print before the
    // lock is taken.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Done while this test has not yet started a thread of its own, since a forked child continues
    // with the calling thread only.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Opens the lock file directly, without the spooler. The lock belongs to this open file
        // and is released by the kernel when the process ends, however it ends.
        const int fd = ::open((machine.Root() / "spool" / "spooler.lock").c_str(), O_RDWR | O_CREAT, 0600);
        ::flock(fd, LOCK_EX);
        // Sent only after flock has returned, so the byte proves that the lock is held.
        [[maybe_unused]] auto w = ::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    // Waits for that byte and so fixes the order: the lock first, the printing thread afterwards.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    // Atomic because the printing thread sets it while the test's own thread reads it.
    std::atomic<bool> printed{false};
    std::thread application([&] {
        spool::Printer queue(kQueue);
        RawJob(queue.get(), "after");
        printed = true;
    });
    // Time for a thread that does not wait to finish its job and so fail the check below. A slow
    // thread cannot cause a false failure, as it would not have printed either.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(printed);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Returns only when the print went through, so a lock that survived its owner would leave the
    // test hanging here.
    application.join();
    EXPECT_TRUE(printed);
    ::close(ready[0]);
    ::close(ready[1]);
}

// The flags of EnumPrinters pick the machine: this one (PRINTER_ENUM_LOCAL, or by name with no
// name, this computer's or another server's) or the default printer of WIN.INI.
TEST(SpoolQueues, EnumPrintersByFlagsAndServer) {
    test::Machine machine;
    ASSERT_TRUE(spool::AddLocalPrinter(kQueue, "LPT1:"));
    ASSERT_TRUE(spool::AddLocalPrinter("Second", "FILE:"));
    // The folder makes PS1 a server on the network, and its registry can then be opened like a
    // remote one.
    std::filesystem::create_directories(machine.Root() / "net" / "PS1");
    HKEY remote = nullptr;
    ASSERT_EQ(RegConnectRegistryA("\\\\PS1", HKEY_LOCAL_MACHINE, &remote), 0);
    // Writing one value creates the printer's key, and the key is what makes it a printer of that
    // server.
    ASSERT_EQ(RegWriteString(remote, std::string(SPOOL_PRINTERS_KEY) + "\\Big HX", "Port", "USB001"), 0);
    ASSERT_EQ(RegWriteString(remote, std::string(SPOOL_PRINTERS_KEY) + "\\Shared HX", "Port", "USB002"), 0);
    ASSERT_EQ(RegWriteDword(remote, std::string(SPOOL_PRINTERS_KEY) + "\\Shared HX", "Attributes",
                            PRINTER_ATTRIBUTE_SHARED),
              0);
    RegCloseKey(remote);
    char sharedPrinter[] = "\\\\PS1\\Shared HX";
    ASSERT_TRUE(AddPrinterConnectionA(sharedPrinter));
    // A connection whose printer left its server is not listed.
    ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, "Printers\\Connections\\,,PS1,Gone HX", "Server", "\\\\PS1"),
              0);
    // The entry lists printer, driver and port, separated by commas. Only the printer name matters
    // for the expected result.
    ASSERT_TRUE(WriteProfileStringA("windows", "device", "Second,Quintrel PostScript,FILE:"));
    char computer[MAX_PATH] = {};
    DWORD size = sizeof computer;
    ASSERT_TRUE(GetComputerNameA(computer, &size));
    // This computer's own name in server form; asking for it must give the same answer as asking
    // for no name.
    const std::string self = std::string("\\\\") + computer;
    struct Case {
        DWORD flags;
        const char* name;
        // The printers of another server are listed with the server in front of their names, the
        // local ones without it.
        std::vector<std::string> printers;
        std::vector<std::string> servers;
    } const cases[] = {
        {PRINTER_ENUM_LOCAL, nullptr, {kQueue, "Second"}, {"", ""}},
        {PRINTER_ENUM_NAME, nullptr, {kQueue, "Second"}, {"", ""}},
        {PRINTER_ENUM_NAME, self.c_str(), {kQueue, "Second"}, {"", ""}},
        {PRINTER_ENUM_NAME, "\\\\PS1", {"\\\\PS1\\Big HX", "\\\\PS1\\Shared HX"}, {"\\\\PS1", "\\\\PS1"}},
        {PRINTER_ENUM_DEFAULT, nullptr, {"Second"}, {""}},
        {PRINTER_ENUM_CONNECTIONS, nullptr, {"\\\\PS1\\Shared HX"}, {"\\\\PS1"}},
        {PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS,
         nullptr,
         {kQueue, "Second", "\\\\PS1\\Shared HX"},
         {"", "", "\\\\PS1"}},
    };
    for (const auto& c : cases) {
        std::string name = c.name ? c.name : "";
        DWORD need = 0, count = 0;
        // The name pointer stays null where the row has none, because null and an empty text are
        // different requests.
        EnumPrintersA(c.flags, c.name ? name.data() : nullptr, 2, nullptr, 0, &need, &count);
        std::vector<BYTE> buffer(need);
        ASSERT_TRUE(
            EnumPrintersA(c.flags, c.name ? name.data() : nullptr, 2, buffer.data(), need, &need, &count))
            << c.flags << " " << name;
        const auto* printers = reinterpret_cast<const PRINTER_INFO_2A*>(buffer.data());
        std::vector<std::string> names, servers;
        for (DWORD i = 0; i < count; ++i) {
            names.emplace_back(printers[i].pPrinterName);
            // Local printers have a null server, stored here as an empty text so that the lists
            // can be compared.
            servers.emplace_back(printers[i].pServerName ? printers[i].pServerName : "");
        }
        EXPECT_EQ(names, c.printers) << c.flags << " " << name;
        EXPECT_EQ(servers, c.servers) << c.flags << " " << name;
    }
    DWORD need = 0, count = 0;
    char unreachable[] = "\\\\NOSUCH";
    EXPECT_FALSE(EnumPrintersA(PRINTER_ENUM_NAME, unreachable, 2, nullptr, 0, &need, &count));
    EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
    // A connection's jobs and pause belong to the server's spooler.
    spool::Printer connection("\\\\PS1\\Big HX");
    ASSERT_TRUE(bool(connection));
    // The open succeeded and the handle has the rights it asked for, yet commands and job lists
    // are not carried out across the connection. The error says so, rather than denying access.
    EXPECT_FALSE(SetPrinterA(connection.get(), 0, nullptr, PRINTER_CONTROL_PAUSE));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(EnumJobsA(connection.get(), 0, 1, 2, nullptr, 0, &need, &count));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

// A printer's default DEVMODE, given to AddPrinter, comes back whole (public part and driver's
// area) with the printer and with each of its jobs.
TEST(SpoolQueues, TheDefaultDevModeTravelsWithPrinterAndJobs) {
    test::Machine machine;
    // Public part and driver's area together give 168 bytes, the length compared at the end.
    constexpr std::size_t kPublic = 156, kExtra = 12;
    std::vector<BYTE> devMode(kPublic + kExtra);
    // Multiplying by 7 and keeping the low byte gives 168 different values, so a shifted or
    // shortened copy cannot match. Byte 37, for example, becomes 259 - 256 = 3 before it is
    // overwritten below.
    for (std::size_t i = 0; i < devMode.size(); ++i)
        devMode[i] = BYTE(i * 7);
    // The two size fields are 16-bit numbers with the low byte first, so the high bytes are set to
    // 0. They must be right because they tell the spooler how many bytes to copy.
    devMode[36] = BYTE(kPublic); // dmSize
    devMode[37] = 0;
    devMode[38] = BYTE(kExtra); // dmDriverExtra
    devMode[39] = 0;
    std::string name = kQueue, driver = spool::STANDIN_DRIVER, port = "LPT1:";
    PRINTER_INFO_2A info{};
    info.pPrinterName = name.data();
    info.pDriverName = driver.data();
    info.pPortName = port.data();
    info.pDevMode = reinterpret_cast<DEVMODEA*>(devMode.data());
    HANDLE h = AddPrinterA(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    ASSERT_NE(h, nullptr);
    // AddPrinter returns a handle that is ready for printing, so the job goes through it without
    // another open.
    RawJob(h, "job");
    DWORD need = 0, count = 0;
    GetPrinterA(h, 2, nullptr, 0, &need);
    std::vector<BYTE> printer(need);
    ASSERT_TRUE(GetPrinterA(h, 2, printer.data(), need, &need));
    // Points into the printer buffer, so the comparison has to happen while that buffer exists.
    const auto* got =
        reinterpret_cast<const BYTE*>(reinterpret_cast<const PRINTER_INFO_2A*>(printer.data())->pDevMode);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::vector<BYTE>(got, got + devMode.size()), devMode);
    EnumJobsA(h, 0, 1, 2, nullptr, 0, &need, &count);
    std::vector<BYTE> jobs(need);
    ASSERT_TRUE(EnumJobsA(h, 0, 1, 2, jobs.data(), need, &need, &count));
    // Reuses the pointer for the job's copy. The job was printed without a DEVMODE of its own, so
    // what it reports is the printer's default.
    got = reinterpret_cast<const BYTE*>(reinterpret_cast<const JOB_INFO_2A*>(jobs.data())->pDevMode);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::vector<BYTE>(got, got + devMode.size()), devMode);
    ClosePrinter(h);
}

} // namespace
