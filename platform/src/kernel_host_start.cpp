// Starting and stopping the machine's kernel host from any process (`Qmachine boot`, a restart).
// The host is started in a session of its own and handed to init, so it outlives its starter;
// it says when its socket serves through a pipe. A stop is over once the host let go of the
// machine's host lock, which it holds until its devices and drivers are gone.
#include "qp/kernelhost.h"
#include "qp/machine.h"

#include "kernel_wire.h"

#include <cerrno>
#include <chrono>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qp::km {
namespace {

namespace fs = std::filesystem;

constexpr auto kStopWait = std::chrono::seconds(10);
constexpr auto kStopPoll = std::chrono::milliseconds(10);

// The platform's kernel host program, beside this library.
fs::path HostProgram() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&HostProgram), &info) && info.dli_fname)
        return fs::path(info.dli_fname).parent_path() / "Qkernel";
    return "Qkernel";
}

bool HostLockFree() {
    const int fd = ::open((KernelFolderHost() / "kernel.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

} // namespace

bool StartKernelHost(std::string& error) {
    if (KernelHostRunning())
        return true;
    const fs::path program = HostProgram();
    const fs::path log = MachineRoot() / "log" / "qkernel.log";
    std::error_code ec;
    fs::create_directories(log.parent_path(), ec);
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        error = "no pipe for the kernel host";
        return false;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // The middle process leaves at once, so the host is nobody's child.
        ::setsid();
        if (::fork() != 0)
            ::_exit(0);
        const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(err, 2);
        ::fcntl(ready[1], F_SETFD, 0);
        const std::string fd = std::to_string(ready[1]);
        ::execl(program.c_str(), program.c_str(), "--ready", fd.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    char byte = 0;
    ssize_t got = 0;
    do
        got = child > 0 ? ::read(ready[0], &byte, 1) : 0;
    while (got < 0 && errno == EINTR);
    ::close(ready[0]);
    if (got != 1) {
        error = "the kernel host did not start (see " + log.string() + ")";
        return false;
    }
    return true;
}

bool StopKernelHost() {
    std::string reply;
    KernelControl("stop", reply);
    const auto deadline = std::chrono::steady_clock::now() + kStopWait;
    while (!HostLockFree()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(kStopPoll);
    }
    return true;
}

} // namespace qp::km
