// Shell open verb: files reach the open service's recorder with verb, full path, parameters
// and show command; missing files and verbs without association give their codes; a program
// is started with its parameters and show command.
#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/process.h"
#include "qp/shell.h"

#include "helpers/test_machine.h"

#include "qp/test/guards.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

using namespace qp;
namespace fs = std::filesystem;

namespace {

// ShellExecuteA answers through a handle type, so the pointer becomes an integer of its own width
// first and is narrowed only then; a direct cast to int is refused where pointers are wider.
// Values above 32 mean the request was accepted, lower ones are error codes.
int Code(HINSTANCE h) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(h));
}

// Each test gets its own temporary machine, built before SetUp runs, so files, settings and
// recorded requests do not carry over from one test to the next. The recorder chosen in SetUp is
// only the default; a test may select another open service afterwards.
class ShellExec : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder has to come first, because an output stream creates a file but not the
        // directories above it.
        fs::create_directories(m_Machine.C("NRVL/TIFFOut"));
        std::ofstream(m_Machine.C("NRVL/TIFFOut/Box Test0.TIF")) << "II*";
        // The current directory supplies the drive for names given without one. A fatal failure
        // here also keeps the test body from running.
        ASSERT_TRUE(SetCurrentDirectoryA("C:\\QUINTREL"));
        // Run by hand on a desktop, these tests must not open viewers.
        ASSERT_TRUE(SetMachineSetting("Shell", "OpenService", "record"));
    }
    qpt::TempMachine m_Machine;
};

// One table drives successes and failures through the same recorder, then single requests check
// parameter cleaning, host paths and the raw log.
TEST_F(ShellExec, ResultsAndWhatTheRecorderKeeps) {
    struct Case {
        const char* verb;
        const char* file;
        const char* parameters;
        const char* directory;
        int code;             // above 32: expect the recorded line below
        const char* recorded; // the full path the service saw
    };
    // Row two shows the resolving: the name has no drive, gains C: and is recorded in the caller's
    // lower case although the file on disk is spelt otherwise. Row three joins a bare name to the
    // given directory. A missing file in an existing folder and a missing folder give different
    // codes, and the print row fails although its file exists.
    const Case cases[] = {
        {"open", "C:\\NRVL\\TIFFOut\\Box Test0.TIF", nullptr, "", 42, "C:\\NRVL\\TIFFOut\\Box Test0.TIF"},
        {"OPEN", "\\nrvl\\tiffout\\box test0.tif", "-page 1", nullptr, 42,
         "C:\\nrvl\\tiffout\\box test0.tif"},
        {nullptr, "Box Test0.TIF", nullptr, "C:\\NRVL\\TIFFOut", 42, "C:\\NRVL\\TIFFOut\\Box Test0.TIF"},
        {"open", "C:\\NRVL", nullptr, nullptr, 42, "C:\\NRVL"},
        {"open", "C:\\NRVL\\TIFFOut\\Box Test1.TIF", nullptr, "", SE_ERR_FNF, nullptr},
        {"open", "C:\\NOFOLDER\\Box Test0.TIF", nullptr, "", SE_ERR_PNF, nullptr},
        {"open", "", nullptr, "", SE_ERR_FNF, nullptr},
        {"print", "C:\\NRVL\\TIFFOut\\Box Test0.TIF", nullptr, "", SE_ERR_NOASSOC, nullptr},
        {"explore", "C:\\NRVL", nullptr, "", SE_ERR_NOASSOC, nullptr},
    };
    // The recorder keeps earlier requests, so this list grows alongside it and ends with four
    // entries. A failed row adds nothing here, which makes the size check prove that the service
    // was not asked.
    std::vector<shell::OpenedFile> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(Code(ShellExecuteA(0, c.verb, c.file, c.parameters, c.directory, SW_SHOWNORMAL)), c.code);
        // A null verb is recorded as open and null parameters as empty text, while a verb that was
        // given keeps its case, so OPEN stays OPEN.
        if (c.recorded)
            expected.push_back({c.verb ? c.verb : "open", c.recorded, c.parameters ? c.parameters : "", 1});
        const auto opened = shell::OpenedFiles();
        // This must stop the test on a mismatch, since back() on an empty list is undefined.
        ASSERT_EQ(opened.size(), expected.size());
        if (!expected.empty()) {
            EXPECT_EQ(opened.back().verb, expected.back().verb);
            EXPECT_EQ(opened.back().file, expected.back().file);
            EXPECT_EQ(opened.back().parameters, expected.back().parameters);
            EXPECT_EQ(opened.back().show, 1);
        }
    }
    // Parameters cannot break the one-line-per-request log.
    EXPECT_EQ(Code(ShellExecuteA(0, "open", "C:\\NRVL", "-a\t-b\n-c", "", SW_SHOWNORMAL)), 42);
    // The tab and the newline each became one space. Left alone, the tab would look like a field
    // separator and the newline like the end of the record.
    EXPECT_EQ(shell::OpenedFiles().back().parameters, "-a -b -c");
    EXPECT_EQ(shell::OpenedFiles().back().show, 1);

    // A host path under the machine root is recorded in its Windows form.
    const std::string host = (m_Machine.C("NRVL/TIFFOut") / "Box Test0.TIF").string();
    EXPECT_EQ(Code(ShellExecuteA(0, "open", host.c_str(), nullptr, "", SW_SHOWNORMAL)), 42);
    EXPECT_EQ(shell::OpenedFiles().back().file, "C:\\NRVL\\TIFFOut\\Box Test0.TIF");
    // The folder exists and only the file is absent, so a host path gets the same file-not-found
    // code as a Windows path would.
    const std::string missingHost = (m_Machine.C("NRVL/TIFFOut") / "Box Test9.TIF").string();
    EXPECT_EQ(Code(ShellExecuteA(0, "open", missingHost.c_str(), nullptr, "", SW_SHOWNORMAL)), SE_ERR_FNF);

    const std::string log = qp::test::ReadHostFile(m_Machine.Root() / "shell" / "opened.log");
    // The first line still belongs to the first table row, since later requests are added after
    // it. Its fields are verb, file, parameters and show command, parted by tabs; the two tabs in
    // a row enclose the empty parameters.
    EXPECT_EQ(log.substr(0, log.find('\n')), "open\tC:\\NRVL\\TIFFOut\\Box Test0.TIF\t\t1");
}

TEST_F(ShellExec, HostileNamesAreOnlyRecorded) {
    // A name full of shell metacharacters is a file name like any other.
    const std::string name = "a;touch x$(id)`id`&.tif";
    std::ofstream(m_Machine.C("NRVL/" + name)) << "x";
    const std::string windows = "C:\\NRVL\\" + name;
    EXPECT_EQ(Code(ShellExecuteA(0, "open", windows.c_str(), nullptr, "", SW_SHOW)), 42);
    // The size is asserted before the entries are indexed, and it is one because the machine is
    // new for this test.
    ASSERT_EQ(shell::OpenedFiles().size(), 1u);
    EXPECT_EQ(shell::OpenedFiles()[0].file, windows);
    EXPECT_EQ(shell::OpenedFiles()[0].show, SW_SHOW);
    EXPECT_FALSE(fs::exists(m_Machine.C("QUINTREL/x")));
}

// The started program reports to a file named in its environment, and the test compares that
// report with what was asked for.
TEST_F(ShellExec, OpenOnAProgramStartsIt) {
    const fs::path out = m_Machine.Root() / "child.out";
    // The guard sits in an optional so that the variable can be withdrawn before the test ends.
    std::optional<qp::test::ScopedEnv> outEnv(std::in_place, "QPT_OUT", out.string());
    // The link gives the helper a Windows name inside the machine. The module check below expects
    // that name, not the helper's host name.
    fs::create_symlink(qpt::HelperProgram(), m_Machine.C("QUINTREL/TONVEX.EXE"));
    // With only this folder on the search path, the second case must find the program there,
    // because C:\NRVL holds no TONVEX.EXE.
    ASSERT_TRUE(SetEnvironmentVariableA("PATH", "C:\\QUINTREL"));
    // In the directory given, and by bare name on the search path when the directory lacks it.
    struct Case {
        const char* directory;
        int show;
    };
    for (const Case& c : {Case{"C:\\QUINTREL", SW_SHOWMINNOACTIVE}, Case{"C:\\NRVL", SW_SHOWMAXIMIZED}}) {
        SCOPED_TRACE(c.directory);
        // Without this, the second case could read the report left by the first and end its wait
        // too early.
        fs::remove(out);
        EXPECT_EQ(Code(ShellExecuteA(0, "open", "TONVEX.EXE", "echo", c.directory, c.show)), 42);
        std::string report;
        // The call returns without waiting for the child's report, so the file is polled up to
        // 2000 times at 5 ms, about ten seconds. On a timeout the checks below fail and print
        // whatever was read.
        for (int i = 0; i < 2000 && report.find("show=") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            report = qp::test::ReadHostFile(out);
        }
        EXPECT_NE(report.find("show=" + std::to_string(c.show) + ",1"), std::string::npos) << report;
        EXPECT_NE(report.find("module=C:\\QUINTREL\\TONVEX.EXE"), std::string::npos) << report;
    }
    outEnv.reset();
    EXPECT_TRUE(shell::OpenedFiles().empty()) << "a program does not go to the open service";

    EXPECT_EQ(Code(ShellExecuteA(0, "open", "C:\\QUINTREL\\NOSUCH.EXE", nullptr, "", SW_SHOWNORMAL)),
              SE_ERR_FNF);
    // This file exists and has a program's extension but only text inside, which separates the
    // bad-format code from the not-found code above.
    std::ofstream(m_Machine.C("QUINTREL/DATA.EXE")) << "text";
    EXPECT_EQ(Code(ShellExecuteA(0, "open", "C:\\QUINTREL\\DATA.EXE", nullptr, "", SW_SHOWNORMAL)),
              SE_ERR_BADFORMAT);
}

} // namespace

namespace {

// The desktop route: a stand-in xdg-open first on the host PATH writes its arguments down.
TEST_F(ShellExec, DesktopSessionHandsTheHostPathToXdgOpen) {
    const fs::path bin = m_Machine.Root() / "hostbin";
    const fs::path out = m_Machine.Root() / "xdg.out";
    fs::create_directories(bin);
    {
        // The inner block closes the stream, so the script is completely written before anything
        // can start it.
        std::ofstream script(bin / "xdg-open");
        // Each argument goes on its own line, so a name split at a space or semicolon would show
        // up as several lines. Writing to a .tmp file and renaming it keeps the polling loop from
        // seeing half a result.
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << out.string()
               << ".tmp\"\n"
               << "mv \"" << out.string() << ".tmp\" \"" << out.string() << "\"\n";
    }
    // The execute bit is needed for the script to be started as a command.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::string name = "a;touch x$(id)`id`&.tif";
    std::ofstream(m_Machine.C("NRVL/" + name)) << "x";
    const char* oldPath = std::getenv("PATH");
    std::optional<qp::test::ScopedEnv> pathEnv(std::in_place, "PATH",
                                               bin.string() + ":" + (oldPath ? oldPath : ""));
    // This replaces the recorder that SetUp selected, so it must come before the request.
    ASSERT_TRUE(SetMachineSetting("Shell", "OpenService", "xdg-open"));

    const std::string windows = "C:\\NRVL\\" + name;
    EXPECT_EQ(Code(ShellExecuteA(0, "open", windows.c_str(), nullptr, "", SW_SHOWNORMAL)), 42);
    std::string seen;
    // Any text ends the wait, which is enough because the renamed file appears whole.
    for (int i = 0; i < 2000 && seen.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        seen = qp::test::ReadHostFile(out);
    }
    pathEnv.reset();
    EXPECT_EQ(seen, (m_Machine.C("NRVL") / name).string() + "\n") << "one argument, the host path";
    EXPECT_TRUE(shell::OpenedFiles().empty()) << "the desktop route records nothing";
    EXPECT_FALSE(fs::exists(m_Machine.C("QUINTREL/x")));
}

} // namespace
