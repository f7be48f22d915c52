// Restart operations: ExitWindowsEx as the programs ask for it, and the machine's own restart,
// shutdown and logoff as `Qmachine reboot|shutdown|logoff` and tests run them.
//
// A reboot, in order: the session ends (WM_QUERYENDSESSION / WM_ENDSESSION), every process
// recorded under proc/ ends (SIGTERM, SIGKILL after the grace time), then the kernel host; the
// NT family's PendingFileRenameOperations run, then WININIT.INI [rename] (which becomes
// WININIT.BAK); volatile registry keys, HKEY_DYN_DATA, shared sections, atoms and registered
// messages, window entries and stale sockets are dropped; the boot epoch is raised (the tick
// count starts again); the kernel host starts again when one ran; with `logon`, the Startup
// folder runs. A shutdown stops after the epoch (the machine is off; nothing starts); a logoff
// ends the session (a window's refusal stops it) and the processes, keeps the kernel host, and
// may log on again.
#pragma once

#include "qp/types.h"

#include <string>
#include <vector>

namespace qp {

inline constexpr UINT EWX_LOGOFF = 0;
inline constexpr UINT EWX_SHUTDOWN = 1;
inline constexpr UINT EWX_REBOOT = 2;
inline constexpr UINT EWX_FORCE = 4;
inline constexpr UINT EWX_POWEROFF = 8;

// Records the request in log/requests.log and returns TRUE. The machine restarts (shuts down,
// logs off) only when machine.ini has [Machine] ApplyRestart=1; the calling process is then the
// one process that is not ended.
QP_API BOOL ExitWindowsEx(UINT flags, DWORD reason);

namespace machine {

struct RestartOptions {
    bool logon = false;      // run the Startup folder once the machine is up
    DWORD graceMs = 2000;    // between SIGTERM and SIGKILL, and for the kernel host's stop
    DWORD perWindowMs = 500; // for each window's answer to the session end
};

// Each returns false when a step failed (the steps after it still ran); *log, when given,
// receives one line per action, in order.
QP_API bool Reboot(const RestartOptions& options = {}, std::vector<std::string>* log = nullptr);
QP_API bool Shutdown(const RestartOptions& options = {}, std::vector<std::string>* log = nullptr);
QP_API bool Logoff(const RestartOptions& options = {}, std::vector<std::string>* log = nullptr);
// Runs every entry of the Startup folder (name order), as a logon does.
QP_API bool Logon(std::vector<std::string>* log = nullptr);

// The delayed file operations alone (what a reboot runs in its fourth step): the NT pending list,
// then WININIT.INI's [rename] section.
QP_API bool RunPendingFileOperations(std::vector<std::string>* log = nullptr);

} // namespace machine
} // namespace qp
