// The simulated machine: seeding, settings, reset between roots, and installation by manifest
// through the real Qmachine program.
#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/msgbox.h"
#include "qp/registry.h"
#include "qp/sync.h"
#include "qp/test/machine.h"
#include "qp/version.h"

#include "qp/test/guards.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using namespace qp;

// Runs a command line and returns its exit status and standard output.
int RunCommand(const std::string& command, std::string* output = nullptr) {
    // The command goes through a shell, so callers must quote paths. Only standard output is
    // captured; a caller that needs error text adds 2>&1. The output string is replaced, not
    // appended to.
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buf[4096];
    std::string out;
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe))
        out.append(buf, n);
    int status = ::pclose(pipe);
    if (output)
        *output = out;
    // Returns -1 when the command did not exit normally, for example when a signal ended it, so a
    // crash cannot pass for exit status 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single quotes keep spaces and backslashes from the shell. The path itself must not contain a
// single quote, which would end the quoting early.
std::string Quote(const fs::path& p) {
    return "'" + p.string() + "'";
}

// Windows 98 keeps its system files in WINDOWS\SYSTEM and Windows 2000 in WINNT\system32, so the
// expected folders change with the preset.
TEST(Machine, SeedsTheLayoutOfTheFamily) {
    test::Machine machine("win98");
    for (const char* folder :
         {"C:\\WINDOWS\\SYSTEM", "C:\\WINDOWS\\INF\\OTHER", "C:\\WINDOWS\\SPOOL\\PRINTERS",
          "C:\\WINDOWS\\SYSTEM\\COLOR", "C:\\WINDOWS\\TEMP"})
        EXPECT_EQ(GetFileAttributesA(folder), FILE_ATTRIBUTE_DIRECTORY) << folder;
    EXPECT_TRUE(fs::is_directory(machine.Root() / "registry"));
    // The mask drops the set-id and sticky bits before the comparison. What remains must be 0700,
    // access for the owner alone.
    EXPECT_EQ(fs::status(machine.Root() / "mailslots").permissions() & fs::perms::all, fs::perms::owner_all);
    // Colour profiles are expected only on a host that has Ghostscript's folder, so the check is
    // skipped elsewhere.
    if (fs::exists("/usr/share/ghostscript")) {
        EXPECT_FALSE(ListFolder("C:\\WINDOWS\\SYSTEM\\COLOR", "*.icc").empty());
    }
    // The same machine object is switched, so the new layout must be there without building a
    // second machine.
    machine.SwitchPreset("win2000");
    EXPECT_EQ(GetFileAttributesA("C:\\WINNT\\system32\\spool\\drivers\\color"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesA("C:\\WINNT\\system32\\spool\\drivers\\w32x86\\3"), FILE_ATTRIBUTE_DIRECTORY);
}

TEST(Machine, SettingsAndDriveMap) {
    test::Machine machine;
    EXPECT_EQ(MachineSetting("Version", "Preset"), "winxp");
    EXPECT_EQ(MachineSettingInt("Locale", "ACP", 0), 1252);
    // A missing setting gives the caller's fallback and not an error.
    EXPECT_EQ(MachineSetting("No", "Such", "fallback"), "fallback");
    fs::create_directories(machine.Root() / "elsewhere");
    // The relative value is resolved against the machine root. The mapping must work in both
    // directions, and x need not exist for it.
    machine.Set("Drives", "D", "elsewhere");
    EXPECT_EQ(MapPath("D:\\x"), machine.Root() / "elsewhere" / "x");
    EXPECT_EQ(ToWindowsPath(machine.Root() / "elsewhere" / "x"), "D:\\x");
}

TEST(Machine, AnEmptyRootIsSeededOnFirstUse) {
    test::Machine machine;
    fs::path fresh = machine.Root() / "fresh";
    test::ScopedMachineRoot switched(fresh);
    // Nothing here creates the folder. Asking for the version is the first use of the new root, so
    // this call comes before the checks for machine.ini and the system folder.
    EXPECT_EQ(CurrentVersion().preset, DEFAULT_PRESET);
    EXPECT_TRUE(fs::exists(fresh / "machine.ini"));
    EXPECT_EQ(GetFileAttributesA("C:\\WINDOWS\\system32"), FILE_ATTRIBUTE_DIRECTORY);
}

TEST(Machine, SwitchingRootsDropsHandlesAndCaches) {
    // Declared outside the block so that the handle value outlives the machine it was opened on.
    HANDLE h = INVALID_HANDLE_VALUE;
    {
        test::Machine first("win98");
        first.Write("C:\\a.txt", "first");
        h = CreateFileA("C:\\a.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // Asks for the version under the first root, so an answer cached here would show up below
        // if it survived the switch.
        EXPECT_TRUE(IsWin9x());
    }
    test::Machine second("winxp");
    EXPECT_TRUE(IsNT()); // the version cache followed the root
    char buf[8];
    DWORD n = 0;
    // The old handle has to be unknown after the switch; reading on from the first machine's file
    // would mean that state had leaked between roots.
    EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetFileAttributesA("C:\\a.txt"), INVALID_FILE_ATTRIBUTES); // the other machine's file
}

TEST(Machine, TestHooksForClockAndMessageBoxes) {
    {
        test::Machine machine;
        // From here time moves only when the test moves it: starting at 100, an advance of 5000
        // gives 5100.
        machine.UseFakeClock(100);
        EXPECT_EQ(GetTickCount(), 100u);
        machine.AdvanceClock(5000);
        EXPECT_EQ(GetTickCount(), 5100u);
        // The answer is registered for part of the message text, and the box whose text contains
        // it returns 7 without waiting for a user.
        machine.AnswerMessageBox("Overwrite", 7);
        EXPECT_EQ(MessageBoxA(0, "Overwrite the file?", "Save", 4), 7);
        ASSERT_EQ(machine.MessageBoxes().size(), 1u);
    }
    // A new machine must start with the real clock and an empty list of message boxes, whatever
    // the one before had set.
    test::Machine next;
    EXPECT_FALSE(Clock::IsFake());
    EXPECT_TRUE(next.MessageBoxes().empty());
}

TEST(Install, ManifestThroughQmachine) {
    test::Machine machine;
    fs::path qmachine = test::BuiltFile("Qmachine");
    ASSERT_FALSE(qmachine.empty());
    fs::path data = machine.Root() / "srctree" / "data" / "DEVICE";
    fs::create_directories(data / "sub");
    ASSERT_TRUE(WriteHostFileAtomic(data / "TIFF.INI", "[InterPreterConfig]\r\n"));
    ASSERT_TRUE(WriteHostFileAtomic(data / "sub" / "m.mdf", "media"));
    fs::path manifest = machine.Root() / "test.manifest";
    // The manifest covers the forms the parser must accept: a comment, a blank line, a target path
    // with a space in it, so that the source is the last word, and a folder entry whose @ source
    // is looked up under --source. Plain sources are built files from --bin.
    ASSERT_TRUE(WriteHostFileAtomic(manifest, "# a comment\n"
                                              "C:\\QUINTREL\\QPLAT.DLL   Qplat.so\n"
                                              "\n"
                                              "C:\\Program Files\\Tools\\Qm.exe Qmachine\n"
                                              "C:\\QUINTREL\\DEVICE\\ @data/DEVICE\n"));
    std::string root = Quote(machine.Root());
    // The arguments shared by the runs below. The manifest path stays the same, so rewriting that
    // file later changes what the next run installs.
    std::string common = " --bin " + Quote(test::BinDir()) + " --source " +
                         Quote(machine.Root() / "srctree") + " " + Quote(manifest);
    std::string out;
    // The dry run comes first, while nothing is installed, so that the absent folder afterwards
    // proves it only reported.
    ASSERT_EQ(RunCommand(Quote(qmachine) + " --root " + root + " install --dry-run" + common, &out), 0)
        << out;
    EXPECT_NE(out.find("would link C:\\QUINTREL\\QPLAT.DLL"), std::string::npos) << out;
    EXPECT_EQ(GetFileAttributesA("C:\\QUINTREL"), INVALID_FILE_ATTRIBUTES) << "a dry run changes nothing";

    ASSERT_EQ(RunCommand(Quote(qmachine) + " --root " + root + " install" + common, &out), 0) << out;
    // Looked up in lower case although the manifest used capitals, because file names on the
    // simulated drive ignore case.
    fs::path link = machine.Host("C:\\quintrel\\qplat.dll");
    ASSERT_TRUE(fs::is_symlink(link));
    // Both sides are resolved to real paths, so the comparison holds even if the build folder is
    // itself reached through links.
    EXPECT_EQ(fs::canonical(link), fs::canonical(test::BuiltFile("Qplat.so")));
    EXPECT_TRUE(fs::is_symlink(machine.Host("C:\\Program Files\\Tools\\Qm.exe")));
    EXPECT_EQ(machine.Read("C:\\QUINTREL\\DEVICE\\sub\\M.MDF"), "media");
    // The listing must return the name as the manifest spelled it, not as the built file is
    // called.
    EXPECT_EQ(ListFolder("C:\\QUINTREL", "*.DLL"), (std::vector<std::string>{"QPLAT.DLL"}));

    // A missing built file is reported and fails the run; the other entries still go in.
    ASSERT_TRUE(WriteHostFileAtomic(
        manifest, "C:\\QUINTREL\\X.DLL NotBuiltAnywhere.so\nC:\\QUINTREL\\Y.DLL Qplat.so\n"));
    // The bad entry comes first in the manifest, so finding Y.DLL afterwards shows that the run
    // went on past it. 2>&1 brings error text into the captured output.
    EXPECT_NE(RunCommand(Quote(qmachine) + " --root " + root + " install" + common + " 2>&1", &out), 0);
    EXPECT_NE(out.find("NotBuiltAnywhere.so"), std::string::npos) << out;
    EXPECT_TRUE(machine.Exists("C:\\QUINTREL\\Y.DLL"));
}

TEST(Install, InitThroughQmachineAndTestInstaller) {
    test::Machine machine;
    fs::path other = machine.Root() / "other";
    std::string out;
    // The target folder does not exist yet, so init has to create it together with the preset's
    // layout.
    ASSERT_EQ(
        RunCommand(Quote(test::BuiltFile("Qmachine")) + " --root " + Quote(other) + " init --preset nt4",
                   &out),
        0)
        << out;
    EXPECT_NE(out.find("nt4"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(other / "drives" / "c" / "WINNT" / "system32"));
    // An unknown preset has to fail, even on a root that is already set up.
    EXPECT_NE(RunCommand(Quote(test::BuiltFile("Qmachine")) + " --root " + Quote(other) +
                             " init --preset win31 2>&1",
                         &out),
              0);

    // Installs straight from a list of target and built file, without a manifest. The target is
    // looked up below in another case.
    ASSERT_TRUE(test::InstallEntries(machine, {{"C:\\QUINTREL\\Qplat.DLL", "Qplat.so"}}));
    // By name, from the source tree's manifests.
    ASSERT_TRUE(test::InstallDeliverables(machine, {"Qmachine"}));
    EXPECT_TRUE(fs::is_symlink(machine.Host("C:\\QUINTREL\\TOOLS\\Qmachine")));
    EXPECT_TRUE(machine.Exists("C:\\QUINTREL\\QPLAT.DLL"));
    test::BuiltLibrary library("Qplat.DLL"); // the Windows spelling finds the Linux file
    ASSERT_TRUE(library.Loaded()) << library.Error();
    // This is the mangled name of qp::GetLastError(), so finding it shows that the real library
    // was opened.
    EXPECT_NE(library.Symbol("_ZN2qp12GetLastErrorEv"), nullptr);
}

} // namespace

namespace {

TEST(Install, RegistryThroughQmachine) {
    test::Machine machine;
    // Each command is appended to this prefix. The key names are put in single quotes so that the
    // shell leaves their backslashes alone.
    std::string q = Quote(test::BuiltFile("Qmachine")) + " --root " + Quote(machine.Root()) + " reg ";
    std::string out;
    ASSERT_EQ(RunCommand(q + "set 'HKLM\\Software\\Norvale' Language sz GERMAN", &out), 0) << out;
    ASSERT_EQ(RunCommand(q + "set 'HKLM\\Software\\Norvale' Limit dword 0x20", &out), 0) << out;
    // The values were written by another process, so what this process has cached of the registry
    // must be dropped before it reads them. The same holds after the import below.
    ResetMachineCaches();
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, "Software\\Norvale", "Language"), "GERMAN");
    EXPECT_EQ(RegReadDword(HKEY_LOCAL_MACHINE, "Software\\Norvale", "Limit"), 0x20u);
    // The value was set as 0x20 and is printed in decimal, hence 32.
    ASSERT_EQ(RunCommand(q + "get 'HKLM\\Software\\Norvale' Limit", &out), 0);
    EXPECT_EQ(out, "32\n");
    ASSERT_EQ(RunCommand(q + "export 'HKEY_LOCAL_MACHINE\\Software\\Norvale'", &out), 0);
    EXPECT_NE(out.find("\"Language\"=\"GERMAN\""), std::string::npos) << out;
    fs::path file = machine.Root() / "norvale.reg";
    // In a .reg file a value set to a bare minus sign is deleted. Backslashes in strings are
    // doubled, so the file holds C:\\QUINTREL and the registry C:\QUINTREL.
    ASSERT_TRUE(WriteHostFileAtomic(file, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Norvale]\r\n"
                                          "\"Language\"=-\r\n\"Path\"=\"C:\\\\QUINTREL\"\r\n"));
    ASSERT_EQ(RunCommand(q + "import " + Quote(file), &out), 0) << out;
    ResetMachineCaches();
    // The fallback tells a deleted value from one that is merely empty.
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, "Software\\Norvale", "Language", "gone"), "gone");
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, "Software\\Norvale", "Path"), "C:\\QUINTREL");
}

} // namespace
