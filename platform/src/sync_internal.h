// Private pieces shared by the sync, clock, process and message-box sources.
#pragma once

#include "qp/sync.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace qp::detail {

// One lock and one condition for every waitable object of the process: a wait on several
// objects sees any change, and the fake clock wakes every timed waiter.
std::mutex& WaitMutex();
std::condition_variable_any& WaitCondition();
// Call with WaitMutex held after changing an object's state.
void NotifyLocked();

// Waits on the machine clock until ready() (called with the lock held) or the time-out.
// poll: the state lives outside the process, so ready() is re-evaluated every few ms.
bool ClockWait(std::unique_lock<std::mutex>& lock, DWORD milliseconds, const std::function<bool()>& ready,
               bool poll);

// ClockWait for the layer's object waits: on a thread with a wait service (qp/sync.h) it also
// serves the thread's requests as they arrive, outside the wait lock, and resumes with what is
// left of the time-out; elsewhere it is ClockWait.
bool ServicedClockWait(std::unique_lock<std::mutex>& lock, DWORD milliseconds,
                       const std::function<bool()>& ready, bool poll);

// Layer locks the calling thread holds; a thread is never held while it holds one.
void NoteLockTaken();
void NoteLockReleased();
int LocksHeld();

// The machine's boot: its epoch number (raised by each reboot) and the Unix time in ms it began.
struct BootRecord {
    std::uint64_t epoch = 1;
    std::uint64_t unixMs = 0;
};
BootRecord Boot();

// The process id of this process as the layer reports it.
DWORD SelfPid();

// Host folder under the machine root, created with mode 0700 when missing.
std::filesystem::path PrivateFolder(const std::filesystem::path& relative);

// The host's start time of a process (field 22 of /proc/<pid>/stat), as the process records keep
// it; empty when the process is gone or a zombie.
std::string ProcessStartTime(int pid);

// Appends text (a line with its end) to a host file, folders created: one write with O_APPEND, so lines of
// several processes never interleave. The machine's logs are written this way.
void AppendLine(const std::filesystem::path& file, const std::string& line);

// 64-bit FNV-1a of a name, as 16 hex digits: file names of named objects.
std::string NameHash(std::string_view name);

} // namespace qp::detail
