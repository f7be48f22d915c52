// Shortcuts through the shell-link object, the special folders each preset seeds, printer-queue
// opens and help requests at the open service, and a logon that runs a Startup shortcut.
#include "qp/com.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/process.h"
#include "qp/runtime.h"
#include "qp/shell.h"
#include "qp/shelllink.h"
#include "qp/spool.h"

#include "helpers/test_machine.h"

#include "qp/test/machine.h"
#include "qp/test/run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace qp;
namespace fs = std::filesystem;

namespace {

// The object library for one test, left again whatever the test does.
struct ComScope {
    ComScope() { CoInitialize(nullptr); }
    // Declare the scope before any link pointer in a test: locals are destroyed in reverse order,
    // so the links are released while the library is still initialised.
    ~ComScope() { CoUninitialize(); }
};

// The check is an EXPECT because a fatal assertion cannot be used in a function that returns a
// value. A failed creation therefore only marks the test, and callers test the pointer before
// using it.
ComPtr<IShellLinkA> NewLink() {
    ComPtr<IShellLinkA> link;
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, link.Out()),
              S_OK);
    return link;
}

// Saving goes through the file interface of the same object, so it writes the fields set so far.
// That interface takes wide names, hence the conversion of the path.
HRESULT SaveLink(IShellLinkA* link, const std::string& path) {
    ComPtr<IPersistFile> file;
    // A failed query leaves no interface to call, so its code is returned before the pointer is
    // used.
    if (HRESULT hr = link->QueryInterface(IID_IPersistFile, file.Out()); FAILED(hr))
        return hr;
    return file->Save(AnsiToUtf16(path).c_str(), TRUE);
}

// Counterpart of SaveLink: it fills an existing link object from a file and passes the result code
// on unchanged, which lets tests compare it with E_FAIL.
HRESULT LoadLink(IShellLinkA* link, const std::string& path) {
    ComPtr<IPersistFile> file;
    if (HRESULT hr = link->QueryInterface(IID_IPersistFile, file.Out()); FAILED(hr))
        return hr;
    return file->Load(AnsiToUtf16(path).c_str(), STGM_READ);
}

// Polls for about ten seconds at most and returns the last text read, even when the marker never
// came, so that a caller's failure message can show it. Choose a marker that is written no earlier
// than the text the caller checks.
std::string WaitForReport(const fs::path& out, std::string_view marker) {
    std::string report;
    for (int i = 0; i < 2000 && report.find(marker) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        report = test::ReadHostFile(out);
    }
    return report;
}

TEST(ShellLink, RoundTripThroughTheLinkObjectAndItsFile) {
    qpt::TempMachine machine;
    ComScope com;
    fs::create_directories(machine.C("WINDOWS/system32"));
    // The target has to exist for Resolve to succeed further down; deleting it later turns that
    // answer around.
    ASSERT_TRUE(WriteHostFileAtomic(machine.C("WINDOWS/system32/WAKORA.EXE"), "x"));
    const std::string path = "C:\\QUINTREL\\HX Status Monitor 550.lnk";
    {
        // This writing object lives only inside the block. The values checked afterwards come from
        // a second object, so they must have passed through the file.
        auto link = NewLink();
        ASSERT_TRUE(link);
        EXPECT_EQ(link->SetPath("C:\\WINDOWS\\system32\\WAKORA.EXE"), S_OK);
        EXPECT_EQ(link->SetArguments("ExecSM;HX Status Monitor 550.lnk;"), S_OK);
        EXPECT_EQ(link->SetDescription(""), S_OK);
        EXPECT_EQ(link->SetWorkingDirectory("C:\\QUINTREL"), S_OK);
        EXPECT_EQ(link->SetIconLocation("C:\\WINDOWS\\system32\\WAKORA.EXE", 3), S_OK);
        EXPECT_EQ(link->SetShowCmd(SW_SHOWMINNOACTIVE), S_OK);
        ASSERT_EQ(SaveLink(link.Get(), path), S_OK);
    }
    // The saved shortcut is readable text with a section heading and Key=value lines. The
    // semicolons and spaces in the arguments must survive unchanged.
    const std::string text = test::ReadHostFile(machine.C("QUINTREL/HX Status Monitor 550.lnk"));
    EXPECT_NE(text.find("[QuintrelShortcut]"), std::string::npos) << text;
    EXPECT_NE(text.find("Arguments=ExecSM;HX Status Monitor 550.lnk;"), std::string::npos) << text;

    auto link = NewLink();
    ASSERT_EQ(LoadLink(link.Get(), path), S_OK);
    char buf[MAX_PATH] = "";
    WIN32_FIND_DATAA data{};
    EXPECT_EQ(link->GetPath(buf, MAX_PATH, &data, SLGP_SHORTPATH), S_OK);
    EXPECT_STREQ(buf, "C:\\WINDOWS\\system32\\WAKORA.EXE") << "the short form is the long one";
    // The find data carries only the last part of the target's path, while the buffer holds the
    // full path.
    EXPECT_STREQ(data.cFileName, "WAKORA.EXE");
    EXPECT_EQ(link->GetArguments(buf, MAX_PATH), S_OK);
    EXPECT_STREQ(buf, "ExecSM;HX Status Monitor 550.lnk;");
    EXPECT_EQ(link->GetDescription(buf, MAX_PATH), S_OK);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(link->GetWorkingDirectory(buf, MAX_PATH), S_OK);
    EXPECT_STREQ(buf, "C:\\QUINTREL");
    int index = 0;
    EXPECT_EQ(link->GetIconLocation(buf, MAX_PATH, &index), S_OK);
    EXPECT_STREQ(buf, "C:\\WINDOWS\\system32\\WAKORA.EXE");
    EXPECT_EQ(index, 3);
    int show = 0;
    EXPECT_EQ(link->GetShowCmd(&show), S_OK);
    EXPECT_EQ(show, SW_SHOWMINNOACTIVE);
    // A short buffer gets the start of the text, ended.
    EXPECT_EQ(link->GetArguments(buf, 7), S_OK);
    // The size counts the terminator: seven bytes hold the six characters of ExecSM and the
    // closing zero. The shortened copy still counts as S_OK, so a caller gets no sign of the cut
    // from the result.
    EXPECT_STREQ(buf, "ExecSM");
    EXPECT_EQ(link->Resolve(0, SLR_NO_UI), S_OK);
    ASSERT_TRUE(DeleteFileA("C:\\WINDOWS\\system32\\WAKORA.EXE"));
    // S_FALSE passes a SUCCEEDED test, so a missing target is noticed only by comparing with S_OK.
    EXPECT_EQ(link->Resolve(0, SLR_NO_UI), S_FALSE) << "the target is gone";

    // Files that are not our shortcuts do not load.
    ASSERT_TRUE(WriteHostFileAtomic(machine.C("QUINTREL/plain.lnk"), "L\0\0\0"));
    // Wrong content and a missing file give the same code, so a caller cannot tell them apart by
    // it.
    EXPECT_EQ(LoadLink(link.Get(), "C:\\QUINTREL\\plain.lnk"), E_FAIL);
    EXPECT_EQ(LoadLink(link.Get(), "C:\\QUINTREL\\missing.lnk"), E_FAIL);
    // ReadShortcut reads the file without a link object and signals the refusal with an empty
    // result.
    EXPECT_FALSE(shell::ReadShortcut("C:\\QUINTREL\\plain.lnk"));
}

// The saved form has one field per line, so a raw line end in the arguments would let the rest be
// read as a second Target field.
TEST(ShellLink, ALineEndInAFieldStaysInsideItsField) {
    qpt::TempMachine machine;
    ComScope com;
    auto link = NewLink();
    ASSERT_TRUE(link);
    link->SetPath("C:\\QUINTREL\\A.EXE");
    link->SetArguments("one\r\nTarget=C:\\EVIL.EXE");
    ASSERT_EQ(SaveLink(link.Get(), "C:\\QUINTREL\\x.lnk"), S_OK);
    const auto read = shell::ReadShortcut("C:\\QUINTREL\\x.lnk");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->target, "C:\\QUINTREL\\A.EXE");
    // The carriage return and the line feed became one space each, which is why two spaces stand
    // before Target.
    EXPECT_EQ(read->arguments, "one  Target=C:\\EVIL.EXE");
}

// There is deliberately no ComScope here. The test also depends on other tests in the process
// balancing their initialisation, since one left open would let the creation succeed.
TEST(ShellLink, WithoutTheObjectLibraryNoLinkIsMade) {
    qpt::TempMachine machine;
    ComPtr<IShellLinkA> link;
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, link.Out()),
              CO_E_NOTINITIALIZED);
}

TEST(ShellFolders, EachPresetSeedsItsProfileLayout) {
    struct Case {
        const char* preset;
        const char* startupStart; // the user's name follows on the NT family
        const char* startupEnd;
    };
    // The win98 row gives the whole path, and its empty ending matches any text. The other rows
    // leave a gap between start and end, so the test does not depend on the user's name.
    const Case cases[] = {
        {"win98", "C:\\WINDOWS\\Start Menu\\Programs\\StartUp", ""},
        {"win2000", "C:\\Documents and Settings\\", "\\Start Menu\\Programs\\Startup"},
        {"winxp", "C:\\Documents and Settings\\", "\\Start Menu\\Programs\\Startup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        // A new machine is made for each row, because the preset is chosen at construction.
        qpt::TempMachine machine(c.preset);
        char startup[MAX_PATH] = "";
        char programs[MAX_PATH] = "";
        // TRUE asks for the folder to be created, which the directory check below relies on.
        ASSERT_TRUE(SHGetSpecialFolderPathA(0, startup, CSIDL_STARTUP, TRUE));
        ASSERT_TRUE(SHGetSpecialFolderPathA(0, programs, CSIDL_PROGRAMS, FALSE));
        const std::string s = startup;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(s.rfind(c.startupStart, 0), 0u) << s;
        EXPECT_TRUE(s.ends_with(c.startupEnd)) << s;
        // Cutting at the last backslash removes the startup folder: on win98 this leaves
        // C:\WINDOWS\Start Menu\Programs.
        EXPECT_EQ(s.substr(0, s.rfind('\\')), programs);
        EXPECT_TRUE(fs::is_directory(MapPath(s))) << "made on request";
        EXPECT_FALSE(SHGetSpecialFolderPathA(0, startup, 0x7777, FALSE));
    }
}

TEST(ShellCommands, PrinterQueueAndHelpReachTheOpenService) {
    qpt::TempMachine machine;
    ASSERT_TRUE(SetMachineSetting("Shell", "OpenService", "record"));
    // The printer and the help file must exist first, because requests naming unknown ones are
    // refused.
    ASSERT_TRUE(spool::AddLocalPrinter("HX Colour 550", "LPT1:"));
    ASSERT_TRUE(WriteHostFileAtomic(machine.C("QUINTREL/STATUS.HLP"), "help"));

    EXPECT_TRUE(SHInvokePrinterCommandA(0, PRINTACTION_OPEN, "HX Colour 550", nullptr, FALSE));
    EXPECT_FALSE(SHInvokePrinterCommandA(0, PRINTACTION_OPEN, "No Such Printer", nullptr, FALSE));
    // The error is read straight after the failing call, before another call can replace it.
    EXPECT_EQ(GetLastError(), 1801u);
    // The printer is known, so it is the action that is refused here.
    EXPECT_FALSE(SHInvokePrinterCommandA(0, PRINTACTION_PROPERTIES, "HX Colour 550", nullptr, FALSE));
    EXPECT_TRUE(WinHelpA(0, "C:\\QUINTREL\\STATUS.HLP", HELP_FINDER, 0));
    EXPECT_TRUE(WinHelpA(0, "C:\\QUINTREL\\STATUS.HLP", HELP_QUIT, 0)) << "closes nothing, asks nothing";
    EXPECT_FALSE(WinHelpA(0, "C:\\QUINTREL\\NONE.HLP", HELP_FINDER, 0));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_NE(HtmlHelpA(7, "C:\\QUINTREL\\STATUS.HLP", HH_DISPLAY_TOPIC, 0), 0u);

    const auto opened = shell::OpenedFiles();
    // Only three requests reach the service: the printer queue, the help finder and the HTML help
    // topic. The refused calls and HELP_QUIT leave no record.
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0].verb, "printer-open");
    EXPECT_EQ(opened[0].file, "HX Colour 550");
    EXPECT_EQ(opened[1].verb, "WinHelp");
    EXPECT_EQ(opened[1].file, "C:\\QUINTREL\\STATUS.HLP");
    // The parameters hold the help command and its data as decimal numbers: HELP_FINDER is 11, and
    // the data passed was 0.
    EXPECT_EQ(opened[1].parameters, "11 0");
    EXPECT_EQ(opened[2].verb, "HtmlHelp");
}

// The shortcuts are written in this process, but the logon runs in another. Both work on the same
// root directory, which is how this test can read what the logon sent to the open service.
TEST(ShellLogon, QmachineLogonStartsEachStartupShortcutsTarget) {
    qpt::TempMachine machine("win98");
    ASSERT_TRUE(SetMachineSetting("Shell", "OpenService", "record"));
    ComScope com;
    fs::create_symlink(qpt::HelperProgram(), machine.C("QUINTREL/RECORDER.EXE"));
    char startup[MAX_PATH] = "";
    ASSERT_TRUE(SHGetSpecialFolderPathA(0, startup, CSIDL_STARTUP, TRUE));
    auto link = NewLink();
    ASSERT_TRUE(link);
    link->SetPath("C:\\QUINTREL\\RECORDER.EXE");
    link->SetArguments("echo ExecSM;HX Status Monitor 550.lnk;");
    ASSERT_EQ(SaveLink(link.Get(), std::string(startup) + "\\HX Status Monitor 550.lnk"), S_OK);
    // A shortcut to a shortcut is not followed.
    link->SetPath((std::string(startup) + "\\HX Status Monitor 550.lnk").c_str());
    // The same object is reused with a new path, and saving it under another name leaves the first
    // shortcut pointing at the program.
    ASSERT_EQ(SaveLink(link.Get(), std::string(startup) + "\\loop.lnk"), S_OK);

    const fs::path out = machine.Root() / "child.out";
    const fs::path log = machine.Root() / "logon.txt";
    // This waits for Qmachine itself, not for the programs it starts, so the helper's report needs
    // its own wait below.
    EXPECT_EQ(test::RunBuiltToEnd("Qmachine", {"--root", machine.Root().string(), "logon"}, machine.Root(),
                                  {"QPT_OUT=" + out.string()}, log),
              0)
        << test::ReadHostFile(log);
    const std::string report = WaitForReport(out, "show=");
    EXPECT_NE(report.find("tail=echo ExecSM;HX Status Monitor 550.lnk;\n"), std::string::npos) << report;
    EXPECT_NE(report.find("module=C:\\QUINTREL\\RECORDER.EXE"), std::string::npos) << report;
    const auto opened = shell::OpenedFiles();
    ASSERT_EQ(opened.size(), 1u) << "the looping shortcut goes to the open service";
    // The record names the outer shortcut, not the one it points to.
    EXPECT_NE(opened[0].file.find("loop.lnk"), std::string::npos);
}

} // namespace
