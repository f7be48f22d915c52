/*
 * Starts the Qkernel program as a child process and ends it again with the object. The constructor
 * hands the child the write end of a pipe and blocks until a byte arrives or the pipe closes, so a
 * finished constructor means either a ready host or a text in m_Error. The destructor asks the
 * host to stop, then waits, and kills it once the grace period is over.
 */
#include "qp/test/kernelhost.h"

#include "qp/kernelhost.h"
#include "qp/machine.h"
#include "qp/test/machine.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qp::test {
namespace {

constexpr auto kStopGrace = std::chrono::seconds(10);

} // namespace

KernelHost::KernelHost() {
    const std::filesystem::path program = BuiltFile("Qkernel");
    if (program.empty()) {
        m_Error = "Qkernel is not built";
        return;
    }
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        m_Error = "no pipe";
        return;
    }
    ::fcntl(ready[1], F_SETFD, 0); // the one descriptor the host inherits
    std::string path = program.string();
    std::string flag = "--ready";
    std::string fd = std::to_string(ready[1]);
    char* argv[] = {path.data(), flag.data(), fd.data(), nullptr};
    const std::filesystem::path log = MachineRoot() / "log" / "qkernel.log";
    std::filesystem::create_directories(log.parent_path());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int spawned = ::posix_spawn(&m_Pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    if (spawned != 0) {
        // The destructor takes a pid of zero or less as "no child", so a failed start must not
        // leave another value here.
        m_Pid = -1;
        m_Error = "Qkernel did not start";
        ::close(ready[0]);
        return;
    }
    char byte = 0;
    ssize_t got;
    // This process has closed its own write end by now. A host that dies early therefore closes
    // the pipe and read returns 0 instead of blocking; a host that is ready gives 1.
    do
        got = ::read(ready[0], &byte, 1);
    while (got < 0 && errno == EINTR);
    ::close(ready[0]);
    m_Ready = got == 1;
    if (!m_Ready)
        m_Error = "Qkernel ended before it was ready (see log/qkernel.log)";
}

KernelHost::~KernelHost() {
    if (m_Pid <= 0)
        return;
    std::string reply;
    if (!km::KernelControl("stop", reply))
        ::kill(m_Pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    int status = 0;
    // WNOHANG returns 0 while the host still runs. Any other result, including an error, ends the
    // wait.
    while (::waitpid(m_Pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace qp::test
