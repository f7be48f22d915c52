// The restarter as a logon runs it: Qmachine logon starts the Startup shortcut that Wakora wrote,
// and the built Wakora starts the monitor stand-ins with the arguments the settings give, sweeps
// the stale shortcuts and keeps or deletes its own.
#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/process.h"
#include "qp/registry.h"
#include "qp/runtime.h"
#include "qp/shelllink.h"
#include "qp/sync.h"
#include "qp/window.h"

#include "qp/test/guards.h"
#include "qp/test/machine.h"
#include "qp/test/run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Spelled out here although restarter.h has the same path as kSettingsKey: this test runs only the
// built program and does not include its header. A change to the key or to the default shortcut
// name has to be made in both places.
constexpr const char* kSettings = "Software\\Mervan\\QVPDRV\\Monitors\\HX Language Monitor 550\\HX Status";
constexpr const char* kShortcut = "HX Status Monitor 550.lnk";

// Found from the running test program, so the working directory does not matter.
fs::path HelperFolder() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path() / "helpers";
}

class WakoraLogon : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path system = qp::machine::SystemFolderHost();
        fs::create_directories(system);
        ASSERT_TRUE(qp::test::InstallDeliverables(m_Machine, {"Wakora"}));
        // Both names lead to the same recorder. It writes its module path in front of its
        // arguments, and that tells the two monitors apart.
        fs::create_symlink(HelperFolder() / "wakora_recorder", system / "LISTORA.EXE");
        fs::create_symlink(HelperFolder() / "wakora_recorder", system / "STATORA.EXE");
        char startup[qp::MAX_PATH] = "";
        ASSERT_TRUE(qp::SHGetSpecialFolderPathA(0, startup, qp::CSIDL_STARTUP, qp::TRUE));
        m_Startup = startup;
        // The only printer set up here: the resume values in the tests either match its port and
        // driver or miss them on purpose.
        const std::string printer = "System\\CurrentControlSet\\Control\\Print\\Printers\\HX C500";
        qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, printer, "Name", "HX C500");
        qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, printer, "Port", "LPT1:");
        qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, printer, "Printer Driver", "Mervan HX-C500");
    }

    // Runs the installed restarter with a command line and waits for its end.
    void RunWakora(const std::string& arguments) {
        // Not const, because CreateProcessA takes a writable command line. With no application
        // name given, the program is the first word of this line.
        std::string line = "C:\\WINDOWS\\SYSTEM\\WAKORA.EXE " + arguments;
        qp::STARTUPINFOA si{};
        si.cb = sizeof si;
        qp::PROCESS_INFORMATION pi{};
        ASSERT_TRUE(qp::CreateProcessA(nullptr, line.data(), nullptr, nullptr, qp::FALSE, 0, nullptr, nullptr,
                                       &si, &pi));
        // Waiting up to 20 seconds for the end lets callers check the Startup folder at once. A
        // time-out is reported but does not return, so the handles are still closed.
        EXPECT_EQ(qp::WaitForSingleObject(pi.hProcess, 20000), qp::WAIT_OBJECT_0);
        qp::CloseHandle(pi.hThread);
        qp::CloseHandle(pi.hProcess);
    }

    int Logon() {
        // WAKORA_RECORD tells the recorder where to write. What the run prints goes to logon.txt,
        // which the first test shows when the result is not 0.
        return qp::test::RunBuiltToEnd("Qmachine", {"--root", m_Machine.Root().string(), "logon"},
                                       m_Machine.Root(), {"WAKORA_RECORD=" + m_Record.string()},
                                       m_Machine.Root() / "logon.txt");
    }

    // The recorded lines once `count` are there (or after the time-out).
    std::string Recorded(std::size_t count) {
        std::string text;
        // 600 rounds of 25 ms give the monitors about 15 seconds, as they may still be writing
        // when Logon returns. The recorder appends each line with a single write, so counting line
        // feeds counts finished lines. After a time-out the partial text is returned and the
        // caller's own check fails with it.
        for (int i = 0; i < 600; ++i) {
            text = qp::test::ReadHostFile(m_Record);
            if (std::size_t(std::count(text.begin(), text.end(), '\n')) >= count)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return text;
    }

    bool InStartup(const std::string& name) const {
        return qp::GetFileAttributesA((m_Startup + "\\" + name).c_str()) != qp::INVALID_FILE_ATTRIBUTES;
    }

    // The restarter ends after it deleted what it deletes; a shortcut run at logon ends later.
    bool GoneWithin(const std::string& name, int ms) const {
        // Only the sleeps are counted, so the real wait can be a little longer than ms. The query
        // after the loop also catches a deletion during the last sleep.
        for (int waited = 0; waited < ms && InStartup(name); waited += 25)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return !InStartup(name);
    }

    // Plants a shortcut without Wakora's help. The arguments are the same for every name, so
    // planted shortcuts differ only in name and target.
    void SaveShortcut(const std::string& name, const std::string& target) {
        qp::CoInitialize(nullptr);
        {
            // The inner block releases both interfaces before CoUninitialize closes COM.
            qp::ComPtr<qp::IShellLinkA> link;
            ASSERT_EQ(qp::CoCreateInstance(qp::CLSID_ShellLink, nullptr, qp::CLSCTX_INPROC_SERVER,
                                           qp::IID_IShellLinkA, link.Out()),
                      qp::S_OK);
            link->SetPath(target.c_str());
            link->SetArguments("ExecSM;HX Status Monitor 522.lnk;");
            qp::ComPtr<qp::IPersistFile> file;
            ASSERT_EQ(link->QueryInterface(qp::IID_IPersistFile, file.Out()), qp::S_OK);
            // The calls above change only the object in memory; the shortcut file comes into being
            // here.
            ASSERT_EQ(file->Save(qp::AnsiToUtf16(m_Startup + "\\" + name).c_str(), qp::TRUE), qp::S_OK);
        }
        qp::CoUninitialize();
    }

    // The order of these members matters: the record path is built from the machine's root, and
    // the environment entry from the record path.
    qp::test::Machine m_Machine{"win98"};
    fs::path m_Record = m_Machine.Root() / "record.txt";
    qp::test::ScopedEnv m_RecordEnv{"WAKORA_RECORD", m_Record.string()};
    std::string m_Startup;
};

TEST_F(WakoraLogon, TheShortcutStartsBothMonitorsAndStaysWhileTheListMonitorStartsAtLogon) {
    ASSERT_EQ(qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, kSettings, "StartUpLST", 1), qp::ERROR_SUCCESS);
    // No printer is called Gone, so the restarter has to look for another one with this driver,
    // and HX C500 on LPT1: fits.
    ASSERT_EQ(
        qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, kSettings, "ResParams", "LPT1:;Mervan HX-C500;Gone;"),
        qp::ERROR_SUCCESS);
    // Both names match the sweep's pattern "HX Status Monitor *.lnk", so the target decides which
    // one goes. They must be there before Wakora runs, since the sweep is part of its start.
    SaveShortcut("HX Status Monitor 522.lnk", "C:\\WINDOWS\\SYSTEM\\WAKORA.EXE");
    SaveShortcut("HX Status Monitor other.lnk", "C:\\OTHER\\WAKORA.EXE");

    RunWakora(std::string("StartUpEntry;") + kShortcut + ";");
    const auto written = qp::shell::ReadShortcut(m_Startup + "\\" + kShortcut);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->target, "C:\\WINDOWS\\SYSTEM\\WAKORA.EXE");
    EXPECT_EQ(written->arguments, std::string("ExecSM;") + kShortcut + ";");
    EXPECT_EQ(written->description, "");
    EXPECT_FALSE(InStartup("HX Status Monitor 522.lnk")) << "an old word's shortcut to this restarter goes";
    EXPECT_TRUE(InStartup("HX Status Monitor other.lnk")) << "one pointing elsewhere stays";
    // Its target is not on this machine: the logon would count it as failed.
    ASSERT_TRUE(qp::DeleteFileA((m_Startup + "\\HX Status Monitor other.lnk").c_str()));

    EXPECT_EQ(Logon(), 0) << qp::test::ReadHostFile(m_Machine.Root() / "logon.txt");
    // Two lines, one for each monitor. Their order is not fixed, so each is searched for in the
    // whole text.
    const std::string recorded = Recorded(2);
    // The deleted printer's place is taken by the printer of the same driver on its port.
    EXPECT_NE(recorded.find("C:\\WINDOWS\\SYSTEM\\LISTORA.EXE ICON\n"), std::string::npos) << recorded;
    EXPECT_NE(recorded.find("C:\\WINDOWS\\SYSTEM\\STATORA.EXE LPT1:;Mervan HX-C500;HX C500;icon\n"),
              std::string::npos)
        << recorded;
    EXPECT_TRUE(InStartup(kShortcut)) << "kept while the list monitor starts at logon";
}

TEST_F(WakoraLogon, WithNothingToRestartTheShortcutGoes) {
    struct Case {
        const char* name;
        const char* resume; // null: no resume value
        qp::DWORD listAtLogon;
    };
    // HX C500 exists in all three cases. The second names it with a driver it does not have, which
    // is result -2 of CheckResumePrinter; the third names a driver that no printer has, which is
    // -1.
    const Case cases[] = {
        {"no resume entry, list monitor off", nullptr, 0},
        {"the printer uses another driver now", "LPT1:;Mervan HX-C400;HX C500;", 0},
        {"no printer of the driver", "LPT1:;Mervan HX-C999;Gone;", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written before the key is opened, because RegOpenKeyExA opens only a key that exists.
        qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, kSettings, "StartUpLST", c.listAtLogon);
        qp::HKEY key = nullptr;
        ASSERT_EQ(qp::RegOpenKeyExA(qp::HKEY_LOCAL_MACHINE, kSettings, 0, qp::KEY_ALL_ACCESS, &key),
                  qp::ERROR_SUCCESS);
        // Takes away the value of the case before. In the first case there is none, so the result
        // is not checked.
        qp::RegDeleteValueA(key, "ResParams");
        qp::RegCloseKey(key);
        if (c.resume)
            qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, kSettings, "ResParams", c.resume);
        RunWakora(std::string("StartUpEntry;") + kShortcut + ";");
        // Without this check, GoneWithin would also succeed for a shortcut that was never written.
        ASSERT_TRUE(InStartup(kShortcut));
        EXPECT_EQ(Logon(), 0);
        EXPECT_TRUE(GoneWithin(kShortcut, 10000));
        // The record is shared by the three cases and never emptied, so a monitor started in one
        // case would fail the later ones too.
        EXPECT_EQ(qp::test::ReadHostFile(m_Record), "") << "nothing started";
    }
}

TEST_F(WakoraLogon, UninstRemovesTheProgramAndTheDefaultShortcut) {
    RunWakora(std::string("StartUpEntry;") + kShortcut + ";");
    ASSERT_TRUE(InStartup(kShortcut));
    // No shortcut is named, so the command works on the default one, the same name as kShortcut.
    RunWakora("uninst");
    // symlink_status looks at the entry itself, so a link left behind with a missing target would
    // still count as present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(qp::machine::SystemFolderHost() / "WAKORA.EXE")));
    EXPECT_FALSE(InStartup(kShortcut));
}

TEST_F(WakoraLogon, RefusedCommandLinesDoNothing) {
    // The ending is taken as .lnk or .LNK but not in mixed case. In the next line the command word
    // runs on without a semicolon. Either line, if accepted, would leave a shortcut in the empty
    // folder.
    RunWakora(std::string("StartUpEntry;x.Lnk;"));
    RunWakora(std::string("StartUpEntryx"));
    EXPECT_TRUE(qp::ListFolder(m_Startup, "*").empty());
}

TEST_F(WakoraLogon, ARunningRestarterKeepsASecondOneFromRunning) {
    qp::WNDCLASSA wc{};
    wc.lpfnWndProc = qp::DefWindowProcA;
    wc.lpszClassName = "Wakora";
    ASSERT_TRUE(qp::RegisterClassA(&wc));
    // Class and title are those of kWindowClass and kWindowTitle, so this window passes for a
    // restarter that is already running.
    const qp::HWND running =
        qp::CreateWindowExA(0, "Wakora", "HX Status Monitor Restarter WW 550", qp::WS_OVERLAPPEDWINDOW, 0, 0,
                            10, 10, 0, 0, nullptr, nullptr);
    ASSERT_NE(running, 0u);
    RunWakora(std::string("StartUpEntry;") + kShortcut + ";");
    EXPECT_FALSE(InStartup(kShortcut));
    // The window goes first, as a class cannot be unregistered while a window of it exists. The
    // same command then works, which shows that the window alone had held it back.
    qp::DestroyWindow(running);
    qp::UnregisterClassA("Wakora", nullptr);
    RunWakora(std::string("StartUpEntry;") + kShortcut + ";");
    EXPECT_TRUE(InStartup(kShortcut));
}

} // namespace
