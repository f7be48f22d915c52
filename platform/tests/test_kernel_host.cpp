// The kernel host across processes: the built Qkernel runs a driver of the tests' own (one
// owner at a time; a read waits for a write), and this process and a forked child reach it
// through CreateFile("\\.\KHONE") and the other Win32 calls.
#include "qp/deviceio.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/kernel.h"
#include "qp/kernelhost.h"
#include "qp/machine.h"
#include "qp/sync.h"
#include "qp/test/kernelhost.h"
#include "qp/test/machine.h"
#include "qp/test/run.h"

#include "helpers/test_machine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace qp;

namespace {

constexpr ULONG kIoctlLog =
    km::CTL_CODE(km::FILE_DEVICE_UNKNOWN, 0x900, km::METHOD_BUFFERED, km::FILE_ANY_ACCESS);
constexpr const char* kDevice = "\\\\.\\KHONE";

HANDLE Open(DWORD flags = 0) {
    return CreateFileA(kDevice, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
}

std::string DriverLog(HANDLE h) {
    char log[64];
    DWORD n = 0;
    if (!DeviceIoControl(h, kIoctlLog, nullptr, 0, log, sizeof log, &n, nullptr))
        return "failed " + std::to_string(GetLastError());
    return std::string(log, n);
}

// A machine whose kernel host starts the test driver.
class KernelHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SetMachineSetting("Kernel", "Drivers", qpt::Fixture("kdriver.so").string()));
        host = std::make_unique<test::KernelHost>();
        ASSERT_TRUE(host->Ready()) << host->Error() << "\n"
                                   << test::ReadHostFile(machine.Root() / "log/qkernel.log");
    }
    void TearDown() override { host.reset(); }

    test::Machine machine;
    std::unique_ptr<test::KernelHost> host;
};

TEST_F(KernelHostTest, HandleRequestsGoThroughTheHostInOrder) {
    HANDLE h = Open(FILE_FLAG_OVERLAPPED);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    char buf[16] = {};
    EXPECT_FALSE(ReadFile(h, buf, sizeof buf, nullptr, &ov));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    DWORD count = 9;
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, "hello", 5, &written, nullptr));
    EXPECT_EQ(written, 5u);
    EXPECT_TRUE(GetOverlappedResult(h, &ov, &count, TRUE));
    EXPECT_EQ(std::string(buf, count), "hello");
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0);

    // A read that waits is cancelled by this thread's CancelIo.
    EXPECT_FALSE(ReadFile(h, buf, sizeof buf, nullptr, &ov));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_TRUE(CancelIo(h));
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &count, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);

    // A write larger than one packet of the wire arrives whole.
    const std::string big(100000, 'b');
    EXPECT_TRUE(WriteFile(h, big.data(), static_cast<DWORD>(big.size()), &written, nullptr));
    std::string back(big.size(), '\0');
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, back.data(), static_cast<DWORD>(back.size()), &got, &ov));
    EXPECT_EQ(got, big.size());
    EXPECT_EQ(back, big);
    // Room the wire could never bring back is refused, and the handle goes on.
    EXPECT_FALSE(ReadFile(h, back.data(), 0x7FFFFFFF, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(CloseHandle(h));
    CloseHandle(ov.hEvent);

    // The handle's CLEANUP and CLOSE came before the next CREATE.
    h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(DriverLog(h), "CRWRWRUXC");
    CloseHandle(h);
}

TEST_F(KernelHostTest, SecondProcessFindsTheOwnerAndAKilledOwnersHandleCloses) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        ::close(ready[0]);
        const char opened = Open() != INVALID_HANDLE_VALUE ? 'y' : 'n';
        [[maybe_unused]] const ssize_t sent = ::write(ready[1], &opened, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char opened = 0;
    ASSERT_EQ(::read(ready[0], &opened, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(opened, 'y');

    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_BUSY);

    ::kill(owner, SIGKILL);
    int status = 0;
    ::waitpid(owner, &status, 0);
    // The host closes the dead owner's handle when its connection ends.
    HANDLE h = INVALID_HANDLE_VALUE;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((h = Open()) == INVALID_HANDLE_VALUE && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    // Opens refused while the host had not yet seen the owner die add a "C" each.
    const std::string log = DriverLog(h);
    ASSERT_GE(log.size(), 5u) << log;
    EXPECT_EQ(log.substr(log.size() - 3), "UXC") << log;
    EXPECT_EQ(log.find_first_not_of('C'), log.size() - 3) << log;
    CloseHandle(h);
}

TEST_F(KernelHostTest, AStoppingHostClosesTheHandlesItServes) {
    HANDLE h = Open(FILE_FLAG_OVERLAPPED);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    OVERLAPPED ov{};
    char buf[8];
    ASSERT_FALSE(ReadFile(h, buf, sizeof buf, nullptr, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    host.reset();
    DWORD count = 1;
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &count, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    DWORD written = 0;
    EXPECT_FALSE(WriteFile(h, "x", 1, &written, nullptr)) << "the host is gone";
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(KernelHostTest, OneHostPerMachine) {
    const std::filesystem::path log = machine.Root() / "log/second.log";
    EXPECT_EQ(test::RunBuiltToEnd("Qkernel", {}, machine.Root(), {}, log), 1);
    EXPECT_NE(test::ReadHostFile(log).find("a kernel host already runs for this machine"), std::string::npos);
    EXPECT_TRUE(km::KernelHostRunning());
    // Only the machine's user reaches the socket.
    EXPECT_EQ(std::filesystem::status(machine.Root() / "kernel").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

// Stops a host the test did not start itself, and waits until it is gone.
class StopHostAtEnd {
public:
    StopHostAtEnd() = default;
    ~StopHostAtEnd() { EXPECT_TRUE(km::StopKernelHost()); }
    StopHostAtEnd(const StopHostAtEnd&) = delete;
    StopHostAtEnd& operator=(const StopHostAtEnd&) = delete;
};

TEST(KernelHostBoot, QmachineBootStartsTheOneHostOfTheMachine) {
    test::Machine machine;
    ASSERT_TRUE(SetMachineSetting("Kernel", "Drivers", qpt::Fixture("kdriver.so").string()));
    const std::filesystem::path log = machine.Root() / "log/boot.log";
    ASSERT_EQ(test::RunBuiltToEnd("Qmachine", {"boot"}, machine.Root(), {}, log), 0)
        << test::ReadHostFile(log);
    StopHostAtEnd stop;
    EXPECT_TRUE(km::KernelHostRunning());
    HANDLE h = Open();
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(h);
    EXPECT_EQ(test::RunBuiltToEnd("Qmachine", {"boot"}, machine.Root(), {}, log), 0);
    EXPECT_NE(test::ReadHostFile(log).find("the kernel host already runs"), std::string::npos);
    // Stopped, the host has closed its handles and let go of the machine.
    EXPECT_TRUE(km::StopKernelHost());
    EXPECT_FALSE(km::KernelHostRunning());
    std::string error;
    EXPECT_TRUE(km::StartKernelHost(error)) << error;
    EXPECT_TRUE(km::KernelHostRunning());
}

TEST(KernelHostAbsent, DeviceNamesAreUnknownWithoutAHost) {
    test::Machine machine;
    EXPECT_FALSE(km::KernelHostRunning());
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

} // namespace
