// The machine's restart: delayed file operations in order, WININIT.INI, volatile state, the
// machine's processes, and restart requests that are only recorded.
#include "helpers/test_machine.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/kernelhost.h"
#include "qp/process.h"
#include "qp/registry.h"
#include "qp/restart.h"
#include "qp/shell.h"
#include "qp/sync.h"
#include "qp/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

using namespace qp;
namespace fs = std::filesystem;

namespace {

// Sets up state on a temporary machine, restarts it with machine::Reboot, and then looks at what
// is left on disk, in the registry and in shared memory. The system name given to the machine
// picks the route for delayed file work: winxp queues moves, while win98 refuses them and reads
// WININIT.INI. Put writes host files directly, creating their folders first; a failed ASSERT
// inside it leaves Put but not the calling test. The machine must exist before any call that
// touches its files or registry.
void Put(const qpt::TempMachine& m, const std::string& rest, const std::string& text = "x") {
    fs::create_directories(m.C(rest).parent_path());
    ASSERT_TRUE(WriteHostFileAtomic(m.C(rest), text));
}

TEST(Restart, DelayedOperationsRunInOrderOnNt) {
    qpt::TempMachine machine("winxp");
    Put(machine, "inuse.dll", "old");
    Put(machine, "new.dll", "new");
    Put(machine, "chain1.txt", "one");
    // A delete, a replacing rename onto the deleted name's place, then a rename that must not
    // replace an existing file.
    ASSERT_TRUE(MoveFileExA("C:\\inuse.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    ASSERT_TRUE(
        MoveFileExA("C:\\new.dll", "C:\\inuse.dll", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(MoveFileExA("C:\\chain1.txt", "C:\\inuse.dll", MOVEFILE_DELAY_UNTIL_REBOOT));
    // Until the restart the moves are merely queued, so the source is still in place.
    EXPECT_TRUE(fs::exists(machine.C("new.dll")));

    std::vector<std::string> log;
    // One failed operation makes the result false, but the ones before it have taken effect.
    EXPECT_FALSE(machine::Reboot({}, &log)) << "the last rename may not replace";
    // The content proves the order: had the delete run after the rename, the file would be gone;
    // had the last rename replaced it, it would read "one".
    EXPECT_EQ(test::ReadHostFile(machine.C("inuse.dll")), "new");
    EXPECT_FALSE(fs::exists(machine.C("new.dll")));
    EXPECT_TRUE(fs::exists(machine.C("chain1.txt")));
    RegValue pending;
    // The queue is cleared even though an operation failed, so the failed rename is not tried
    // again at the next restart.
    EXPECT_FALSE(RegReadValue(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                              "PendingFileRenameOperations", pending));
}

TEST(Restart, NineFamilyRefusesDelayedMoves) {
    qpt::TempMachine machine("win98");
    Put(machine, "inuse.dll");
    // Cleared first, so the error checked below must come from this call.
    SetLastError(0);
    EXPECT_FALSE(MoveFileExA("C:\\inuse.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
}

TEST(Restart, WininitRenamesRunAndTheFileBecomesTheBackup) {
    struct Case {
        const char* name;
        const char* text;
        bool oldGone;  // NUL=C:\OLD.DLL ran
        bool tmpMoved; // C:\NEW.DLL=C:\TMP.DLL ran
    };
    // Lines read target=source, and a target of NUL deletes the source. Lines outside the rename
    // section do nothing, which is why KEEP.DLL survives in all three cases.
    const Case cases[] = {
        {"section then another",
         "[Rename]\r\nNUL=C:\\OLD.DLL\r\nC:\\NEW.DLL=C:\\TMP.DLL\r\n[other]\r\nNUL=C:\\KEEP.DLL\r\n", true,
         true},
        {"lower-case section", "[rename]\nC:\\NEW.DLL=C:\\TMP.DLL\n", false, true},
        {"no section at all", "NUL=C:\\OLD.DLL\r\nNUL=C:\\KEEP.DLL\r\n", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qpt::TempMachine machine("win98");
        // Every file holds its own name as text, so the content of NEW.DLL shows that it was once
        // TMP.DLL.
        for (const char* file : {"OLD.DLL", "TMP.DLL", "KEEP.DLL"})
            Put(machine, file, file);
        Put(machine, "WINDOWS/WININIT.INI", c.text);
        EXPECT_TRUE(machine::Reboot());
        EXPECT_EQ(fs::exists(machine.C("OLD.DLL")), !c.oldGone);
        EXPECT_EQ(fs::exists(machine.C("TMP.DLL")), !c.tmpMoved);
        // A missing file reads as an empty string here, which covers the case where no rename ran.
        EXPECT_EQ(test::ReadHostFile(machine.C("NEW.DLL")), c.tmpMoved ? "TMP.DLL" : "");
        EXPECT_TRUE(fs::exists(machine.C("KEEP.DLL")));
        EXPECT_FALSE(fs::exists(machine.C("WINDOWS/WININIT.INI")));
        EXPECT_EQ(test::ReadHostFile(machine.C("WINDOWS/WININIT.BAK")), c.text);
    }
}

TEST(Restart, VolatileStateIsGoneAndTheTickCountStartsAgain) {
    qpt::TempMachine machine("win98");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Volatile", 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegWriteDword(HKEY_DYN_DATA, "Config Manager\\Enum\\C0001234", "Parent", 1), ERROR_SUCCESS);
    ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, "Software\\Kept", "Value", "stays"), ERROR_SUCCESS);
    ASSERT_NE(GlobalAddAtomA("RestartAtom"), 0);
    ASSERT_NE(RegisterWindowMessageA("RestartMessage"), 0u);
    auto* word = static_cast<volatile LONG*>(SharedSection("RestartSection", 4, nullptr));
    ASSERT_NE(word, nullptr);
    // Raises the word to 1, so that the 0 read after the restart means a new section and not an
    // untouched old one.
    InterlockedIncrement(word);
    // Lets the tick count grow well past what the restarted clock can reach before it is read
    // again; otherwise the less-than check could fail.
    Sleep(300);
    const DWORD before = GetTickCount();

    ASSERT_TRUE(machine::Reboot());
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Volatile", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_NE(RegOpenKeyExA(HKEY_DYN_DATA, "Config Manager\\Enum\\C0001234", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, "Software\\Kept", "Value"), "stays");
    EXPECT_EQ(GlobalFindAtomA("RestartAtom"), 0);
    EXPECT_LT(GetTickCount(), before);
    // The section is opened again by name, since the earlier pointer belongs to the old boot.
    auto* fresh = static_cast<volatile LONG*>(SharedSection("RestartSection", 4, nullptr));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(*fresh, 0);
}

TEST(Restart, TheMachinesProcessesEndAndTheStartupFolderRunsAtLogon) {
    qpt::TempMachine machine("win98");
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessArgs(qpt::HelperProgram().string(), {"instance", "restart-test"}, &pi));
    // A timeout shows that the child is alive before the restart; without this, a child that had
    // already ended would pass the later checks.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 100), WAIT_TIMEOUT);
    machine::RestartOptions options;
    options.logon = true;
    options.graceMs = 200;
    const fs::path startup = MapPath("C:\\WINDOWS\\Start Menu\\Programs\\StartUp");
    fs::create_directories(startup);
    ASSERT_TRUE(WriteHostFileAtomic(startup / "notes.txt", "run me"));

    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    // The reboot leaves this process's handles of the old boot behind: the host says whether
    // the child still runs (it stays a zombie until this process reaps it).
    std::vector<std::string> log;
    EXPECT_TRUE(machine::Reboot(options, &log));
    const std::string stat = test::ReadHostFile("/proc/" + std::to_string(pi.dwProcessId) + "/stat");
    // The program name stands in parentheses and may itself contain spaces or brackets, so the
    // search is for the last ')'. The state letter comes two characters later: in "12 (a b) Z 1"
    // that is Z, a zombie. An empty text means that the process is gone.
    EXPECT_TRUE(stat.empty() || stat.substr(stat.rfind(')') + 2, 1) == "Z") << stat;
    EXPECT_FALSE(fs::exists(ProcessRecordFolder() / std::to_string(pi.dwProcessId)));
    // A text file in the startup folder is opened through the shell, so it appears in this record
    // and not as a new process.
    const auto opened = shell::OpenedFiles();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0].file.find("notes.txt"), std::string::npos);
    // The log names the steps in the reboot's order.
    std::vector<std::string> kinds;
    for (const std::string& line : log)
        kinds.push_back(line.substr(0, line.find(' ')));
    const std::vector<std::string> expected = {"session", "ended", "volatile", "boot", "started"};
    // The whole list is compared, so an extra, missing or misplaced step fails the test.
    EXPECT_EQ(kinds, expected);
}

// Stops the machine's kernel host when the test ends, however it ends.
struct KernelHostGuard {
    ~KernelHostGuard() {
        std::string reply;
        if (km::KernelHostRunning())
            km::KernelControl("stop", reply);
    }
};

TEST(Restart, TheKernelHostStopsAndStartsAgain) {
    qpt::TempMachine machine("win98");
    // Declared after the machine and so destroyed before it: the stop request is sent while the
    // machine still exists.
    KernelHostGuard guard;
    std::string error;
    ASSERT_TRUE(km::StartKernelHost(error)) << error;
    machine::RestartOptions quick;
    quick.graceMs = 2000;
    std::vector<std::string> log;
    EXPECT_TRUE(machine::Reboot(quick, &log));
    EXPECT_TRUE(km::KernelHostRunning());
    const auto stopped = std::find(log.begin(), log.end(), "kernel host stopped");
    const auto started = std::find(log.begin(), log.end(), "kernel host started");
    // find returns end() for a missing line. A start that was found, with the stop before it,
    // means that both lines are present and in order.
    EXPECT_TRUE(stopped < started && started != log.end()) << ::testing::PrintToString(log);
}

TEST(Restart, ExitWindowsExIsRecordedWithoutRestarting) {
    qpt::TempMachine machine("win98");
    const std::uint64_t epoch = BootEpoch();
    EXPECT_TRUE(ExitWindowsEx(EWX_REBOOT, 0));
    EXPECT_TRUE(ExitWindowsEx(EWX_SHUTDOWN | EWX_FORCE, 0x40));
    EXPECT_EQ(BootEpoch(), epoch);
    const std::string requests = test::ReadHostFile(machine.Root() / "log" / "requests.log");
    // The flags are logged as combined bits: EWX_REBOOT is 2, and EWX_SHUTDOWN with EWX_FORCE is 1
    // + 4 = 5.
    EXPECT_NE(requests.find("ExitWindowsEx flags=0x2 reason=0x0"), std::string::npos) << requests;
    EXPECT_NE(requests.find("ExitWindowsEx flags=0x5 reason=0x40"), std::string::npos) << requests;

    // With this setting on, the same call really restarts the machine, and the boot epoch goes up
    // by exactly one.
    ASSERT_TRUE(SetMachineSetting("Machine", "ApplyRestart", "1"));
    EXPECT_TRUE(ExitWindowsEx(EWX_REBOOT, 0));
    EXPECT_EQ(BootEpoch(), epoch + 1);
}

} // namespace
