// A console working folder for one test: a fresh temporary folder (and machine root) holding
// the test interpreter and device libraries under the names the console looks for, with their
// event logs beside them, and every console module reset.
#pragma once

#include "MessageDialog.h"
#include "devicehost.h"
#include "enginewiring.h"
#include "hostsys.h"
#include "jawssupp.h"
#include "jobqueue.h"
#include "ripengine.h"
#include "ripstatus.h"
#include "settings.h"

#include "qp/machine.h"
#include "qp/test/guards.h"
#include "qp/test/machine.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ripdesk {

namespace fs = std::filesystem;

// The fixtures sit beside the binary folder: "build/bin" gives "build/tests/fixtures".
// QUINTREL_BIN_DIR must not end in a slash, since parent_path would then drop only that slash.
inline fs::path FixtureDir() {
    const char* bin = std::getenv("QUINTREL_BIN_DIR");
    return fs::path(bin ? bin : "build/bin").parent_path() / "tests" / "fixtures";
}

// Lines are split at "\n" alone, so a "\r" before it stays in the line. A last line without its
// newline is still returned, and an empty file gives an empty list.
inline std::vector<std::string> ReadLines(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(qp::test::ReadHostFile(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// File bytes as the record parsers take them.
inline std::span<const uint8_t> Bytes(const std::string& data) {
    // The span borrows the string's storage, so the string must outlive it and stay unmodified
    // meanwhile.
    return {reinterpret_cast<const uint8_t*>(data.data()), data.size()};
}

// Replaces what the file held. Binary mode keeps each "\r\n" as given, and the temporary stream
// closes at the end of its statement, so the text can be read back on return.
inline void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Polls about every 5 ms on the calling thread, so `done` must take whatever locks its data needs.
// With ms = 0 it is called just once.
inline bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more look after the deadline: a condition that came true during the last sleep still
    // counts.
    return done();
}

using qp::test::ScopedEnv;
using qp::test::ScopedValue;

struct BoxRecord {
    std::string text;
    std::string caption;
    uint32_t flags;
};

// Only one may exist at a time: the constructor and destructor replace process-wide state
// (settings block, message sink, machine root, working folder), so a second one would reset the
// first under its feet.
class ConsoleFolder {
public:
    explicit ConsoleFolder(bool withInterpreter = true, bool withDevice = true) {
        // mkdtemp writes the folder's real name over the X's, so this must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/ripdesk-test-XXXXXX";
        m_Dir = ::mkdtemp(pattern);
        qp::SwitchMachineRoot(m_Dir / "machine");
        if (withInterpreter)
            fs::copy_file(FixtureDir() / "RipDeskTestJaws.so", m_Dir / "jawsnt.so");
        if (withDevice) {
            fs::copy_file(FixtureDir() / "RipDeskTestDevice.so", m_Dir / "TestDev.so");
            fs::create_directories(m_Dir / "TESTDEV");
        }
        // What the fixture libraries read; a test may set the others for its own run.
        m_Env.emplace_back("FAKEJAWS_LOG", (m_Dir / "jaws.log").string());
        m_Env.emplace_back("FAKEJAWS_INPUT", (m_Dir / "jaws.input").string());
        m_Env.emplace_back("TESTDEV_LOG", (m_Dir / "device.log").string());
        for (const char* name : {"TESTDEV_RESTART", "TESTDEV_INSERT", "TESTDEV_NAMES", "TESTDEV_STARTFILE"})
            m_Env.emplace_back(name, std::nullopt);
        ResetAll();
        hostsys::SetWorkingFolder(m_Dir.string());
        // Each box is recorded and answered with OK at once, so no test waits for a user. The sink
        // holds `this`, which is why the destructor takes it away before the members go.
        SetMessageBoxSink([this](const std::string& text, const std::string& caption, uint32_t flags) {
            std::lock_guard lock(m_BoxLock);
            m_Boxes.push_back({text, caption, flags});
            return kIdOk;
        });
    }

    // The engine stops before the queue it prints from, and both before the modules are reset. The
    // sink stays until then, so a box raised while stopping is still recorded.
    ~ConsoleFolder() {
        StopRip();
        ShutDownJobQueue();
        ResetAll();
        SetMessageBoxSink(nullptr);
        // With an error code the filesystem calls below report failure without throwing, which a
        // destructor must not do; a folder that cannot be removed is just left behind.
        std::error_code ec;
        hostsys::SetWorkingFolder("");
        qp::SwitchMachineRoot(m_PreviousRoot);
        std::filesystem::current_path(m_HostFolder, ec); // the console's start-up may have entered its folder
        fs::remove_all(m_Dir, ec);
    }

    static void ResetAll() {
        ResetDeviceHost();
        ResetInterpreterHost();
        ResetMessages();
        ResetRipStatus();
        ResetEngineState();
        ripdesk::ConnectEngine();
        std::lock_guard lock(SettingsLock());
        // Assigning a fresh block also empties both scanner lists and drops their references to
        // the scanners' run-time state.
        Settings() = ConsoleSettings{};
    }

    const fs::path& Dir() const { return m_Dir; }
    fs::path operator/(const std::string& name) const { return m_Dir / name; }

    // Returns a copy made under the lock, so a test can walk it while another thread raises a box.
    std::vector<BoxRecord> Boxes() {
        std::lock_guard lock(m_BoxLock);
        return m_Boxes;
    }
    std::vector<std::string> BoxTexts() {
        std::vector<std::string> texts;
        // Boxes() takes m_BoxLock itself; that mutex is not recursive, so it must not be held
        // here.
        for (const BoxRecord& b : Boxes())
            texts.push_back(b.text);
        return texts;
    }

    std::vector<std::string> DeviceLog() const { return ReadLines(m_Dir / "device.log"); }
    std::vector<std::string> JawsLog() const { return ReadLines(m_Dir / "jaws.log"); }
    std::string JawsInput() const { return qp::test::ReadHostFile(m_Dir / "jaws.input"); }

    // Settings, device list and Messages box as the console's start-up leaves them.
    void Start(const std::string& ini = "") {
        // The file has to exist before LoadSettings reads it. An empty `ini` means the default
        // text, not an empty file.
        WriteText(m_Dir / "RipDesk.INI", ini.empty() ? DefaultIni() : ini);
        LoadSettings();
        m_Messages.Create();
    }

    // The queue, the engine and its threads.
    void StartEngine() {
        // The queue comes up before the engine that takes jobs from it; the destructor goes the
        // other way round.
        StartJobQueue(m_Queue);
        ResetEngineState();
        StartRip();
    }

    // Both scanner counts are 0, so the queue gets only the jobs a test adds. The other numbers
    // lie inside their ranges, so reading leaves them alone: HoldTicks 3600 is one hour, where the
    // range ends at 99 * 3600 + 59 * 60 = 359940.
    static std::string DefaultIni() {
        return "[Printer]\r\nDefaultDLL=TestDev.so\r\nDefaultPrinter=Test Device\r\n"
               "[ScanDirectories]\r\nNumberOfScanDirs=0\r\n[PMScanners]\r\nNumberPMScanners=0\r\n"
               "[QueueSettings]\r\nNextJobNumber=1\r\nHoldTicks=3600\r\nMaxJobsInQueue=100\r\n"
               "[LogSettings]\r\nLogFileName=ripdesk.log\r\n"
               "[HandInsert]\r\nPrinter=Test Device\r\nCalibration=*\r\n";
    }

    JobQueue& Queue() { return m_Queue; }
    CMessageDialog& Messages() { return m_Messages; }

    // A job file in the folder, queued as a hot-folder job with the given device.
    QueueJob* AddJob(const std::string& name, const std::string& content,
                     const std::string& device = "Test Device", const std::string& calibration = "*") {
        WriteText(m_Dir / name, content);
        FolderScannerRecord record;
        hostsys::CopyText(record.jobSettings.deviceName, sizeof record.jobSettings.deviceName, device);
        hostsys::CopyText(record.jobSettings.calibration, sizeof record.jobSettings.calibration, calibration);
        InsertJob((m_Dir / name).c_str(), kSourceHotFolder, &record, 0);
        std::lock_guard lock(m_Queue.Lock());
        // The last entry is taken for the job just inserted, so nothing else may add jobs
        // meanwhile. The queue keeps ownership: the pointer is good only while the entry stays
        // queued.
        return m_Queue.Entries().empty() ? nullptr : m_Queue.Entries().back().get();
    }

    // An empty queue with an idle engine passes at once, so add the jobs first. A job that ends in
    // another state than printed makes this wait the full time and return false.
    bool AllPrinted(int ms = 10000) {
        return WaitFor(
            [&] {
                std::lock_guard lock(m_Queue.Lock());
                for (const QueueEntryPtr& e : m_Queue.Entries())
                    if (e->state != kJobPrinted)
                        return false;
                // Printed entries alone are not enough: the engine may still be finishing the last
                // job, so it must also have let go of it and be idle.
                return CurrentJob() == nullptr && CurrentRipState() == kRipIdle;
            },
            ms);
    }

private:
    // Member initialisers run before the constructor's body, so this holds the root from before
    // the switch; m_HostFolder keeps the current folder the same way.
    const fs::path m_PreviousRoot = qp::MachineRoot();
    ScopedValue<EngineTiming> m_Timing{Timing(), EngineTiming{10, 5}};
    const fs::path m_HostFolder = fs::current_path();
    // A list builds each entry in place and does not move it when more are added, as a growing
    // vector would.
    std::list<ScopedEnv> m_Env;
    fs::path m_Dir;
    std::mutex m_BoxLock;
    std::vector<BoxRecord> m_Boxes;
    JobQueue m_Queue;
    CMessageDialog m_Messages;
};

} // namespace ripdesk
