// The machine's restart, shutdown and logoff (qp/restart.h), and ExitWindowsEx. The steps run
// in a fixed order from one table per kind, so that a shutdown or a logoff is a plain subset of
// the reboot's sequence.
#include "qp/restart.h"

#include "machine_internal.h"
#include "qp/cm.h"
#include "qp/files.h"
#include "qp/kernelhost.h"
#include "qp/machine.h"
#include "qp/process.h"
#include "qp/profile.h"
#include "qp/registry.h"
#include "qp/shell.h"
#include "qp/sync.h"
#include "qp/window.h"
#include "sync_internal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <span>
#include <thread>

#include <signal.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace qp {
namespace machine {
namespace {

constexpr auto kExitPoll = std::chrono::milliseconds(10);

void Note(std::vector<std::string>* log, std::string line) {
    if (log)
        log->push_back(std::move(line));
}

struct Recorded {
    int pid = 0;
    std::string program; // host path
    std::string start;
    fs::path record;
};

// Processes recorded under proc/ that still live (a record whose process is gone is dropped).
std::vector<Recorded> RecordedProcesses() {
    std::vector<Recorded> live;
    std::error_code ec;
    for (fs::directory_iterator it(ProcessRecordFolder(), ec), end; !ec && it != end; it.increment(ec)) {
        std::string text;
        if (!ReadWholeHostFile(it->path(), text))
            continue;
        ProfileText record("[p]\n" + text);
        Recorded r{std::atoi(it->path().filename().c_str()), record.Get("p", "program").value_or(""),
                   record.Get("p", "start").value_or(""), it->path()};
        if (r.pid <= 0 || static_cast<DWORD>(r.pid) == GetCurrentProcessId())
            continue;
        if (r.start.empty() || detail::ProcessStartTime(r.pid) != r.start) {
            fs::remove(it->path(), ec);
            continue;
        }
        live.push_back(std::move(r));
    }
    return live;
}

bool Gone(const Recorded& r) {
    return detail::ProcessStartTime(r.pid) != r.start;
}

// SIGTERM to each, SIGKILL to those still there after the grace time.
void EndProcesses(const std::vector<Recorded>& victims, DWORD graceMs, std::vector<std::string>* log) {
    for (const Recorded& r : victims) {
        ::kill(r.pid, SIGTERM);
        Note(log, "ended process " + std::to_string(r.pid) + " " + fs::path(r.program).filename().string());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    for (const Recorded& r : victims) {
        while (!Gone(r) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(kExitPoll);
        if (!Gone(r)) {
            ::kill(r.pid, SIGKILL);
            while (!Gone(r))
                std::this_thread::sleep_for(kExitPoll);
        }
        std::error_code ec;
        fs::remove(r.record, ec);
    }
}

// What one run of the sequence carries from step to step.
struct Run {
    const RestartOptions& options;
    std::vector<std::string>* log;
    bool kernelHostRan = false; // to start it again
    bool ok = true;
    bool stop = false; // a window refused the logoff
};

// A window's refusal stops a logoff; a restart or shutdown only notes it.
void EndTheSession(Run& run, bool logoff) {
    if (!EndSession(logoff, run.options.perWindowMs)) {
        Note(run.log,
             logoff ? "session end refused by a window" : "session end refused by a window; going on");
        run.stop = logoff;
        run.ok = !logoff;
        if (logoff)
            return;
    }
    Note(run.log, "session ended");
}

void EndUserProcesses(Run& run) {
    EndProcesses(RecordedProcesses(), run.options.graceMs, run.log);
}

// The host closes every handle, unplugs its devices and unloads its drivers on "stop". It stops
// answering before its drivers' files are released, so the wait is for its lock, which goes last.
void StopKernelHost(Run& run) {
    if (!km::KernelHostRunning())
        return;
    run.kernelHostRan = true;
    const bool stopped = km::StopKernelHost();
    run.ok = stopped && run.ok;
    Note(run.log, stopped ? "kernel host stopped" : "kernel host did not stop");
}

void RunFileOperations(Run& run) {
    run.ok = RunPendingFileOperations(run.log) && run.ok;
}

// Everything that lives only while the machine runs. The atoms, registered messages and window
// entries share the windows/ folder; every socket left under the root belongs to a process that
// has ended.
void DropVolatileState(Run& run) {
    RegDropVolatileState();
    cm::ResetEnumerators();
    std::error_code ec;
    const fs::path root = MachineRoot();
    fs::remove_all(root / "windows", ec);
    fs::remove_all(root / "sync" / "shm", ec);
    const fs::path drives = root / "drives";
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path() == drives) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_socket(ec))
            fs::remove(it->path(), ec);
    }
    Note(run.log, "volatile state dropped");
}

void NextBoot(Run& run) {
    BeginNextBoot();
    Note(run.log, "boot " + std::to_string(BootEpoch()));
}

void StartKernelHost(Run& run) {
    if (!run.kernelHostRan)
        return;
    std::string error;
    const bool started = km::StartKernelHost(error);
    run.ok = started && run.ok;
    Note(run.log, started ? "kernel host started" : "could not start the kernel host: " + error);
}

void LogOn(Run& run) {
    if (!run.options.logon)
        return;
    const std::string folder = Layout().startup;
    std::vector<std::string> entries;
    std::error_code ec;
    for (fs::directory_iterator it(MapPath(folder), ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) || it->is_symlink(ec))
            entries.push_back(it->path().filename().string());
    std::sort(entries.begin(), entries.end());
    for (const std::string& entry : entries) {
        const std::string path = folder + "\\" + entry;
        const auto result = reinterpret_cast<std::intptr_t>(
            ShellExecuteA(0, "open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        run.ok = result > 32 && run.ok;
        Note(run.log, "started " + path);
    }
}

using Step = void (*)(Run&);
// A shutdown is the reboot up to the next boot's epoch: the machine is off, nothing starts.
constexpr Step kReboot[] = {
    [](Run& r) { EndTheSession(r, false); },
    EndUserProcesses,
    StopKernelHost,
    RunFileOperations,
    DropVolatileState,
    NextBoot,
    StartKernelHost,
    LogOn,
};
constexpr std::size_t kShutdownSteps = 6;
constexpr Step kLogoff[] = {
    [](Run& r) { EndTheSession(r, true); },
    EndUserProcesses,
    LogOn,
};

bool RunSteps(std::span<const Step> steps, const RestartOptions& options, std::vector<std::string>* log) {
    Run run{options, log};
    for (Step step : steps) {
        if (run.stop)
            break;
        step(run);
    }
    return run.ok;
}

} // namespace

bool Reboot(const RestartOptions& options, std::vector<std::string>* log) {
    return RunSteps(kReboot, options, log);
}
bool Shutdown(const RestartOptions& options, std::vector<std::string>* log) {
    return RunSteps(std::span(kReboot).first(kShutdownSteps), options, log);
}
bool Logoff(const RestartOptions& options, std::vector<std::string>* log) {
    return RunSteps(kLogoff, options, log);
}
bool Logon(std::vector<std::string>* log) {
    RestartOptions options;
    options.logon = true;
    Run run{options, log};
    LogOn(run);
    return run.ok;
}

} // namespace machine

BOOL ExitWindowsEx(UINT flags, DWORD reason) {
    char line[96];
    std::snprintf(line, sizeof line, "ExitWindowsEx flags=0x%X reason=0x%X pid=%u\n", flags, reason,
                  GetCurrentProcessId());
    detail::AppendLine(MachineRoot() / "log" / "requests.log", line);
    if (MachineSettingInt("Machine", "ApplyRestart", 0) != 1)
        return TRUE;
    const UINT kind = flags & (EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF);
    if (kind & EWX_REBOOT)
        machine::Reboot();
    else if (kind)
        machine::Shutdown();
    else
        machine::Logoff();
    return TRUE;
}

} // namespace qp
