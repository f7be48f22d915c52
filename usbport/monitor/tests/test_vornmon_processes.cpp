// The port monitor in two processes over the machine's kernel host: the one-owner rule holds
// between them (the second StartDocPort is busy, and the busy port is not called disconnected),
// and a killed client's handle is closed, so the port serves the next client.
#include "monitorkit.h"

#include "qp/error.h"
#include "qp/registry.h"
#include "qp/spoolinst.h"
#include "qp/test/kernelhost.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace {

using namespace qp;

constexpr const char* kDevice = "Enum\\USB\\VID_04B8&PID_0005\\5&1"; // as SeedPortKey makes it

// The client program, started with its standard output on a pipe.
struct Client {
    pid_t pid = -1;
    int out = -1;
    Client() {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::string program = VORNMON_PORT_CLIENT, library = test::BuiltFile("Vornmon.so").string();
        char* argv[] = {program.data(), library.data(), nullptr};
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out = fds[0];
    }
    std::string Line() const {
        std::string line;
        char c;
        while (::read(out, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    void Kill() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~Client() {
        Kill();
        if (out >= 0)
            ::close(out);
    }
};

TEST(VornmonProcesses, OneOwnerAcrossProcessesAndAKilledClientsHandleCloses) {
    test::Machine machine("win98");
    machine.Set("Kernel", "Drivers", VORNMON_TEST_DRIVER);
    ASSERT_TRUE(vornmon::test::SeedPortKey("USBPRN01", "5&1", 1));
    test::KernelHost host;
    ASSERT_TRUE(host.Ready()) << host.Error();

    Client client;
    ASSERT_EQ(client.Line(), "started");

    test::BuiltLibrary library("Vornmon.so");
    MONITOR table{};
    HANDLE port = nullptr;
    ASSERT_TRUE(vornmon::test::OpenMonitorPort(library, table, "USBPRN01", port));
    EXPECT_FALSE(table.pfnStartDocPort(port, nullptr, 2, 1, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    EXPECT_EQ(RegReadDword(HKEY_LOCAL_MACHINE, kDevice, "VornStatus", 0), 1u);

    client.Kill();
    ASSERT_TRUE(vornmon::test::StartDocWhenFree(table, port, 3)) << GetLastError();
    BYTE data[] = "hello";
    DWORD written = 0;
    EXPECT_TRUE(table.pfnWritePort(port, data, 5, &written));
    EXPECT_EQ(written, 5u);
    EXPECT_TRUE(table.pfnEndDocPort(port));
    table.pfnClosePort(port);
}

} // namespace
