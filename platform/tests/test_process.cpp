// Processes: the Windows argument rules, the exact command text in the child, programs found by
// their Windows names, no shell ever, exit codes and waits, the single-instance lock.
#include "qp/error.h"
#include "qp/process.h"
#include "qp/sync.h"

#include "helpers/test_machine.h"

#include "qp/test/guards.h"

#include <gtest/gtest.h>

#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

using namespace qp;
namespace fs = std::filesystem;

namespace {

// Starts a helper program as a child process and checks what it saw against what was asked for.
// The child writes "key=value" lines to the file named in QPT_OUT, which the fixture sets before
// each test and parses back into this type. Run deletes the old report and waits for the child to
// end, so a report read after it belongs to that child alone. Tests that leave a child running
// poll for a key or for its traces instead. The command-line and environment tests call the
// functions directly, without a child.
struct ChildReport {
    std::vector<std::pair<std::string, std::string>> lines;
    // Returns the first match. A missing key and an empty value both give an empty string, so a
    // caller cannot tell them apart.
    std::string Get(const std::string& key) const {
        for (const auto& [k, v] : lines)
            if (k == key)
                return v;
        return {};
    }
    // Keeps the order of the file, which matters for keys that repeat, such as one "argv" line for
    // each argument.
    std::vector<std::string> All(const std::string& key) const {
        std::vector<std::string> out;
        for (const auto& [k, v] : lines)
            if (k == key)
                out.push_back(v);
        return out;
    }
};

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Out = m_Machine.Root() / "child.out";
        m_OutEnv.emplace("QPT_OUT", m_Out.string());
    }
    // Optional because its value is the report path, which is not known until SetUp has asked
    // m_Machine for its root.
    std::optional<qp::test::ScopedEnv> m_OutEnv;

    // Reads the file afresh on each call, so polling sees lines as they arrive. A file that does
    // not exist yet gives an empty report.
    ChildReport Report() const {
        ChildReport r;
        std::ifstream in(m_Out);
        std::string line;
        while (std::getline(in, line)) {
            const auto eq = line.find('=');
            // Only the first '=' splits, so a value may contain more of them. A line without one
            // becomes a key with an empty value.
            r.lines.emplace_back(line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1));
        }
        return r;
    }
    // Runs a command line to its end; the exit code, or ~0 when it could not start.
    DWORD Run(std::string commandLine, DWORD* error = nullptr) {
        // Without this, a child that wrote nothing would seem to have reported what the previous
        // one did.
        fs::remove(m_Out);
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // The program name is null, so it is taken from the start of the command line.
        // CreateProcessA wants that text writable, which is why Run takes its own copy.
        if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                            &pi)) {
            if (error)
                *error = GetLastError();
            return ~0u;
        }
        // A child still running after 20 seconds fails the test here, and the code returned is
        // then STILL_ACTIVE.
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        return code;
    }
    // Tries 2000 times with 5 ms between, so about ten seconds before giving up. A key with an
    // empty value counts as not yet written.
    bool WaitForReport(const std::string& key) const {
        for (int i = 0; i < 2000; ++i) {
            if (!Report().Get(key).empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    qpt::TempMachine m_Machine;
    fs::path m_Out;
};

} // namespace

TEST(CommandLine, SplitsByTheWindowsRules) {
    struct Case {
        const char* text;
        std::vector<std::string> args;
    };
    // The texts are C++ literals, so the splitter sees half the backslashes: "p a\\\"b" is p a\"b,
    // where one backslash before the quote makes it literal and gives a"b.
    const std::vector<Case> cases = {
        {"prog a b", {"prog", "a", "b"}},
        {"\"C:\\Program Files\\x.exe\" one", {"C:\\Program Files\\x.exe", "one"}},
        {"p \"a b\" c", {"p", "a b", "c"}},
        {"p a\\\\b", {"p", "a\\\\b"}},        // backslashes not before a quote are literal
        {"p \"a\\\\\" b", {"p", "a\\", "b"}}, // 2n backslashes + quote: n, quote ends
        {"p a\\\"b", {"p", "a\"b"}},          // 2n+1: n and a literal quote
        {"p \"\" x", {"p", "", "x"}},         // an empty argument
        {"p \"a\"\"b\"", {"p", "a\"b"}},      // "" inside quotes is a quote
        {"p\t  a   ", {"p", "a"}},
        {" SM;", {"", "SM;"}}, // a leading blank: empty program token
        {"TONVEX.EXE C:\\A B\\x.dcf", {"TONVEX.EXE", "C:\\A", "B\\x.dcf"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommandLineToArgs(c.text), c.args) << c.text;
}

// Only the way back is fixed, not the quoted text, so the quoting style may change. The hard case
// is "C:\\dir with blank\\": its blank forces quotes, and its last backslash must be doubled or it
// would escape the closing quote.
TEST(CommandLine, QuotingRoundTrips) {
    const std::vector<std::vector<std::string>> cases = {
        {"prog", "plain"},
        {"C:\\Program Files\\prog.exe", "a b", "c"},
        {"p", "", "x"},
        {"p", "trailing\\", "C:\\dir with blank\\"},
        {"p", "quote\"inside", "\\\"", "\\\\\""},
        {"p", "tab\there", "semi;colon&amp|pipe"},
    };
    for (const auto& args : cases)
        EXPECT_EQ(CommandLineToArgs(QuoteCommandLine(args)), args) << QuoteCommandLine(args);
}

TEST_F(ProcessTest, ChildGetsExactTextAndSplitArguments) {
    const std::string program = qpt::HelperProgram().string();
    // The double blank and the quoted leading blank would not both survive splitting and joining
    // again, so an exact match shows that the text itself was passed on.
    const std::string text = program + " echo \"a b\"  C:\\dir\\ \" SM;\"";
    ASSERT_EQ(Run(text), 0u);
    const auto report = Report();
    EXPECT_EQ(report.Get("cmdline"), text) << "byte for byte";
    EXPECT_EQ(report.Get("tail"), "echo \"a b\"  C:\\dir\\ \" SM;\"");
    // The argument list leaves the program out and starts with "echo".
    EXPECT_EQ(report.All("argv"), (std::vector<std::string>{"echo", "a b", "C:\\dir\\", " SM;"}));
    EXPECT_NE(report.Get("path"), "") << "the Windows environment is inherited";
}

TEST_F(ProcessTest, ShellCharactersAreNeverRun) {
    const fs::path marker = m_Machine.Root() / "shell-ran";
    const std::string program = qpt::HelperProgram().string();
    // Run by a shell, each of these tails would create the marker file.
    for (const std::string& tail :
         {"; touch " + marker.string(), "& touch " + marker.string(), "| touch " + marker.string(),
          "$(touch " + marker.string() + ")", "`touch " + marker.string() + "`"}) {
        SCOPED_TRACE(tail);
        ASSERT_EQ(Run(program + " echo " + tail), 0u);
        EXPECT_FALSE(fs::exists(marker));
        // The metacharacters reach the child as plain argument text.
        const auto args = Report().All("argv");
        // Guards the index below. The shortest case is the backquoted one, which splits into echo,
        // "`touch" and the marker's path with its closing quote.
        ASSERT_GE(args.size(), 3u);
        EXPECT_EQ(args[1], tail.substr(0, tail.find(' ')));
        EXPECT_EQ(Report().Get("cmdline"), program + " echo " + tail);
    }
}

TEST_F(ProcessTest, ProgramsFoundByWindowsNames) {
    // Installed link under its Windows name, found by path, by bare name on PATH, with and
    // without ".EXE"; a built program of the same stem when there is no link.
    fs::create_symlink(qpt::HelperProgram(), m_Machine.C("QUINTREL/TONVEX.EXE"));
    // The bare names in the loop are found through this variable of the Windows environment, not
    // through the host's PATH.
    ASSERT_TRUE(SetEnvironmentVariableA("PATH", "C:\\QUINTREL"));
    for (const char* command : {"C:\\QUINTREL\\TONVEX.EXE echo", "c:\\quintrel\\tonvex.exe echo",
                                "TONVEX.EXE echo", "tonvex echo", "\"C:\\QUINTREL\\TONVEX.EXE\" echo"}) {
        SCOPED_TRACE(command);
        ASSERT_EQ(Run(command), 0u);
        // The child is told the installed path in its own spelling, however the command wrote it.
        EXPECT_EQ(Report().Get("module"), "C:\\QUINTREL\\TONVEX.EXE");
    }
    {
        // The block limits the variable to this one check, so the failures below are looked up
        // without the built programs.
        qp::test::ScopedEnv bin("QUINTREL_BIN_DIR", qpt::HelperProgram().parent_path().string());
        ASSERT_EQ(Run("C:\\QUINTREL\\QPT_CHILD.EXE echo"), 0u) << "the built qpt_child stands in";
        EXPECT_EQ(Report().Get("module"), "C:\\QUINTREL\\QPT_CHILD.EXE");
    }

    struct Failure {
        const char* command;
        DWORD error;
        UINT winExec;
    };
    // The file exists but is no program, which separates a bad format from a name that is not
    // found.
    std::ofstream(m_Machine.C("QUINTREL/DATA.EXE")) << "text";
    // WinExec reports failure as a number below 32, here the same value as the error code: 2 for a
    // missing file, 3 for a missing folder, 11 for a bad format.
    for (const Failure& f : {Failure{"NOSUCH.EXE", ERROR_FILE_NOT_FOUND, 2},
                             Failure{"C:\\NOFOLDER\\X.EXE", ERROR_PATH_NOT_FOUND, 3},
                             Failure{"C:\\QUINTREL\\DATA.EXE", ERROR_BAD_EXE_FORMAT, 11}}) {
        SCOPED_TRACE(f.command);
        DWORD error = 0;
        EXPECT_EQ(Run(f.command, &error), ~0u);
        EXPECT_EQ(error, f.error);
        EXPECT_EQ(WinExec(f.command, SW_SHOWNORMAL), f.winExec);
    }
    // WinExec bypasses Run, so the old report is removed here and the new one polled for, since
    // the call does not wait for the child to end.
    fs::remove(m_Out);
    EXPECT_GT(WinExec("TONVEX.EXE echo", SW_SHOWMINNOACTIVE), 31u);
    EXPECT_TRUE(WaitForReport("show"));
    // The 7 is the value of SW_SHOWMINNOACTIVE passed above.
    EXPECT_EQ(Report().Get("show"), "7,1") << "the show command reaches the child";
}

TEST_F(ProcessTest, ExitCodesWaitsAndTermination) {
    const std::string program = qpt::HelperProgram().string();
    EXPECT_EQ(Run(program + " exit 5"), 5u);
    EXPECT_EQ(Run(program + " exit 0"), 0u);

    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessArgs(program, {"instance", "RipDesk C:\\QUINTREL"}, &pi));
    // The lock checks below mean something only once the child has taken the lock, so they wait
    // for its "ready" line.
    ASSERT_TRUE(WaitForReport("ready"));
    EXPECT_EQ(Report().Get("instance"), "1");
    const fs::path record = ProcessRecordFolder() / std::to_string(pi.dwProcessId);
    EXPECT_NE(qp::test::ReadHostFile(record).find("program=" + program + "\n"), std::string::npos);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 50), WAIT_TIMEOUT);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_FALSE(SingleInstance("RipDesk C:\\QUINTREL")) << "held by the child";
    // The lock goes by its whole name, so the same program in another folder is free. This process
    // now holds that name.
    EXPECT_TRUE(SingleInstance("RipDesk C:\\OTHER"));

    ASSERT_TRUE(TerminateProcess(pi.hProcess, 9));
    // TerminateProcess does not wait for the end, so the exit code is read only after the handle
    // is signalled.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_OBJECT_0);
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 9u);
    EXPECT_FALSE(fs::exists(record)) << "the record goes with the reaped process";
    EXPECT_TRUE(SingleInstance("RipDesk C:\\QUINTREL")) << "free once its holder is gone";
    // Both names are now held by the test process itself and would stay taken for later tests in
    // the same run.
    ReleaseSingleInstance("RipDesk C:\\QUINTREL");
    ReleaseSingleInstance("RipDesk C:\\OTHER");
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    EXPECT_FALSE(TerminateProcess(GetCurrentProcess(), 0)) << "only children started here";
}

TEST(Environment, WindowsVariablesApartFromTheHost) {
    qpt::TempMachine machine;
    char buffer[64];
    ASSERT_GT(GetEnvironmentVariableA("windir", buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "C:\\WINDOWS");
    EXPECT_EQ(GetEnvironmentVariableA("HOME", buffer, sizeof buffer), 0u)
        << "the host's variables stay apart";
    EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
    ASSERT_TRUE(SetEnvironmentVariableA("Job", "0123456789"));
    // Too small a buffer returns the size with the terminating null, 10 + 1 = 11; the next call
    // fits and returns the length without it, 10.
    EXPECT_EQ(GetEnvironmentVariableA("JOB", buffer, 5), 11u) << "too small: the size needed";
    EXPECT_EQ(GetEnvironmentVariableA("job", buffer, sizeof buffer), 10u);
    char expanded[64];
    // Unknown names stay as written, and the count includes the null: 12 for C:\WINDOWS\x, 1, 6
    // for %nope%, 1, 10 for the value and 1 make 31.
    EXPECT_EQ(ExpandEnvironmentStringsA("%WINDIR%\\x %nope% %JOB%", expanded, sizeof expanded), 31u);
    EXPECT_STREQ(expanded, "C:\\WINDOWS\\x %nope% 0123456789");
    EXPECT_EQ(ExpandEnvironmentStringsA("%windir%", expanded, 3), 11u);
}

TEST_F(ProcessTest, ChildrenNobodyWaitsForLeaveNoZombie) {
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessArgs(qpt::HelperProgram().string(), {"exit", "0"}, &pi));
    const std::string proc = "/proc/" + std::to_string(pi.dwProcessId);
    // Both handles are closed at once, so nothing in the test can wait for the child and the
    // reaping has to happen without it.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    const fs::path record = ProcessRecordFolder() / std::to_string(pi.dwProcessId);
    bool gone = false;
    for (int i = 0; i < 4000 && !gone; ++i) {
        // A zombie keeps its /proc entry until it is reaped, so only a missing entry proves the
        // point. The loop allows about four seconds.
        gone = !fs::exists(proc) && !fs::exists(record);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(gone) << "reaped, not left as a zombie, and its record removed";
}

TEST_F(ProcessTest, StartedFromTheHostThroughAnInstalledLink) {
    // A user runs the installed link from a Linux shell: no process-layer variables at all.
    const fs::path link = m_Machine.C("QUINTREL/TONVEX.EXE");
    fs::create_symlink(qpt::HelperProgram(), link);
    // This is the child's whole environment: where the machine's root is and where to report.
    std::vector<std::string> env = {"QUINTREL_ROOT=" + m_Machine.Root().string(),
                                    "QPT_OUT=" + m_Out.string()};
    // The pointers lead into the strings of env, which must not change until the spawn is done;
    // posix_spawn finds the end by the null entry.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string argv0 = link.string(), mode = "echo";
    char* argv[] = {argv0.data(), mode.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, argv0.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    // The child was not started through CreateProcess, so the test reaps it itself; only then is
    // the report complete.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The child is started by a host path and must work out its Windows name from the link and the
    // root.
    EXPECT_EQ(Report().Get("module"), "C:\\QUINTREL\\TONVEX.EXE");
    EXPECT_EQ(Report().Get("cmdline"), link.string() + " echo") << "built from argv by the quoting rules";
}
