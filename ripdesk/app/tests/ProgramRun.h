// Starts the built RipDesk program on a working folder and stops it.
#pragma once

#include "ConsoleFolder.h"
#include "mainframe.h"

#include "qp/test/run.h"
#include "qp/window.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace ripdesk {

inline fs::path RipDeskProgram() {
    const char* bin = std::getenv("QUINTREL_BIN_DIR");
    return fs::path(bin ? bin : "build/bin") / "RipDesk";
}

class ProgramRun {
public:
    explicit ProgramRun(const fs::path& folder, fs::path logs = {}) : m_Folder(folder) {
        if (logs.empty())
            logs = folder;
        std::string program = RipDeskProgram().string();
        std::string argument = "QNCHDIR:" + folder.string() + "|ignored";
        char* argv[] = {program.data(), argument.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, (logs / "stderr.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (posix_spawn(&m_Pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
            m_Pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ProgramRun() {
        if (m_Pid > 0)
            Kill();
    }
    bool Started() const { return m_Pid > 0; }
    pid_t Pid() const { return m_Pid; }
    // SIGTERM: the console closes as from its Exit command. Returns the exit status.
    int Stop() {
        ::kill(m_Pid, SIGTERM);
        return Wait();
    }
    void Kill() {
        ::kill(m_Pid, SIGKILL);
        Wait();
    }
    // The console's main window once it has one (0 before): the top-level window of its process.
    qp::HWND MainWindow() const {
        struct Search {
            qp::DWORD pid;
            qp::HWND found;
        } search{static_cast<qp::DWORD>(m_Pid), 0};
        qp::EnumWindows(
            [](qp::HWND hwnd, qp::LPARAM param) -> qp::BOOL {
                auto* s = reinterpret_cast<Search*>(param);
                qp::DWORD pid = 0;
                qp::GetWindowThreadProcessId(hwnd, &pid);
                // The frame is the program's one top-level window that no other window owns.
                if (pid != s->pid || qp::GetWindow(hwnd, qp::GW_OWNER) != 0)
                    return qp::TRUE;
                s->found = hwnd;
                return qp::FALSE;
            },
            reinterpret_cast<qp::LPARAM>(&search));
        return search.found;
    }
    // The File menu's "Open/Close Output log", as the user picks it: from then on the Messages
    // box's text goes to the settings' log file too. False when the console shows no window.
    bool SwitchLogging() const {
        qp::HWND frame = 0;
        // Until the view's first paint has made the Messages box, what logging says is lost. That
        // paint writes the profile list after it has made the boxes.
        if (!WaitFor([&] { return (frame = MainWindow()) != 0 && fs::exists(m_Folder / "ICMLIST.TXT"); },
                     20000))
            return false;
        return qp::PostMessageA(frame, qp::WM_COMMAND, ID_FILE_LOG_SWITCH, 0) != 0;
    }
    int Wait() {
        int status = 0;
        ::waitpid(m_Pid, &status, 0);
        m_Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    // Timings of the program this run starts.
    ScopedEnv m_MonitorMs{"QUINTREL_RIPDESK_MONITOR_MS", "10"};
    ScopedEnv m_InterpreterMs{"QUINTREL_RIPDESK_INTERPRETER_MS", "5"};
    fs::path m_Folder;
    pid_t m_Pid = -1;
};

// Runs the built RipDesk with arguments in folder `cwd` to its end, its output and errors in
// logs/stdout.txt and logs/stderr.txt. Returns the exit status (-1: it did not start).
inline int RunProgramToEnd(const std::vector<std::string>& arguments, const fs::path& cwd,
                           const fs::path& logs) {
    return qp::test::RunFileToEnd(RipDeskProgram(), arguments, cwd, {},
                                  {logs / "stdout.txt", logs / "stderr.txt", true});
}

// A queue file of Waiting jobs on the test device, one per job file, written as the console
// writes it; `adjust` may change each entry before it is stored (a job that ended, a status text).
inline void SeedQueue(const fs::path& folder, const std::vector<std::string>& files,
                      int32_t source = kSourceUser, const std::function<void(QueueEntry&)>& adjust = {}) {
    std::vector<uint8_t> image;
    int n = 0;
    for (const std::string& file : files) {
        QueueEntry e{};
        std::string path = (folder / file).string();
        hostsys::CopyText(e.title, sizeof e.title, file);
        hostsys::CopyText(e.statusText, sizeof e.statusText, "Waiting");
        hostsys::CopyText(e.spoolPath, sizeof e.spoolPath, path);
        hostsys::CopyText(e.settings.deviceName, sizeof e.settings.deviceName, "Test Device");
        hostsys::CopyText(e.settings.calibration, sizeof e.settings.calibration, "*");
        e.jobNumber = ++n;
        e.source = source;
        e.pdf = qp::test::ReadHostFile(path).find("%PDF-") != std::string::npos;
        if (adjust)
            adjust(e);
        std::array<uint8_t, kQueueRecordSize> record{};
        EncodeQueueEntry(e, record);
        image.insert(image.end(), record.begin(), record.end());
    }
    WriteText(folder / "QNQUEUE.DAT", std::string(image.begin(), image.end()));
}

inline std::vector<QueueEntry> StoredQueue(const fs::path& folder) {
    return ParseQueueFile(Bytes(qp::test::ReadHostFile(folder / "QNQUEUE.DAT")));
}

// The queue file holds that many jobs, every one ended.
inline bool AllStoredPrinted(const fs::path& folder, std::size_t count) {
    auto stored = StoredQueue(folder);
    if (stored.size() != count)
        return false;
    for (const QueueEntry& e : stored)
        if (e.state != kJobPrinted)
            return false;
    return true;
}

} // namespace ripdesk
