// Win32 device handles on the in-process kernel model: CreateFile("\\.\NAME") to CloseHandle,
// overlapped and waiting reads and writes, device control, GetOverlappedResult and CancelIo,
// against a small driver of the test's own whose requests the test holds and completes.
#include "qp/deviceio.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/sync.h"
#include "qp/test/kernel.h"

#include "helpers/test_machine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace qp;

namespace {

namespace km = qp::km;

// The three codes pick fixed answers in Dispatch: complete with a short count, complete with a
// warning, or pend. METHOD_BUFFERED gives the driver one system buffer for input and output, so
// the handlers write through AssociatedIrp.SystemBuffer and the kernel copies back.
constexpr ULONG kIoctlFill =
    km::CTL_CODE(km::FILE_DEVICE_UNKNOWN, 0x801, km::METHOD_BUFFERED, km::FILE_ANY_ACCESS);
constexpr ULONG kIoctlOverflow =
    km::CTL_CODE(km::FILE_DEVICE_UNKNOWN, 0x802, km::METHOD_BUFFERED, km::FILE_ANY_ACCESS);
constexpr ULONG kIoctlHold =
    km::CTL_CODE(km::FILE_DEVICE_UNKNOWN, 0x803, km::METHOD_BUFFERED, km::FILE_ANY_ACCESS);
// Smaller than the 8 bytes the fill handler writes, so a test can tell bytes written by the driver
// from bytes it claimed.
constexpr ULONG kFillClaimed = 4;
constexpr const char* kDevice = "\\\\.\\KHTEST";

// What the driver saw and how it answers; one per test, installed by the fixture.
struct Script {
    // Holds create, cleanup and close in order of arrival; transfers and device control are not
    // logged.
    std::vector<std::string> log;
    // Read at each create request, so a test may change it after the driver is loaded and after an
    // earlier open has succeeded.
    NTSTATUS createStatus = km::STATUS_SUCCESS;
    // When true, reads and writes pend until the test completes them; when false, they finish
    // inside the dispatch call. Device control ignores it, because kIoctlHold holds in either
    // case.
    bool holdTransfers = true;
    // The one pending request. It is atomic because a completer thread polls it while the issuing
    // thread is still inside the driver. A second held request would overwrite the first, so a
    // test must hold one at a time.
    std::atomic<km::IRP*> held{nullptr};
    std::atomic<bool> cancelRan{false};
};
// Driver routines receive just a device and a request, so they reach the test's script through
// this pointer. It is null outside a ScriptScope, and Dispatch reads through it unchecked, so
// requests must arrive while a scope is alive.
Script* g_Script = nullptr;

// Entered with the cancel spin lock held, so the lock is released first, at the level saved in the
// request. The script is updated before the completion, since completing may wake a waiter that
// reads it, and the request must not be touched afterwards.
void CancelHeld(km::DEVICE_OBJECT*, km::IRP* irp) {
    km::IoReleaseCancelSpinLock(irp->CancelIrql);
    g_Script->cancelRan = true;
    g_Script->held = nullptr;
    irp->IoStatus.Status = km::STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    km::IoCompleteRequest(irp, km::IO_NO_INCREMENT);
}

// Marking the request pending and returning STATUS_PENDING belong together. The request is
// published in held last: a completer thread polls for it, and could otherwise complete the
// request before its cancel routine was set, leaving this function to write to a finished request.
NTSTATUS Hold(km::IRP* irp) {
    km::IoMarkIrpPending(irp);
    km::IoSetCancelRoutine(irp, CancelHeld);
    g_Script->held = irp;
    return km::STATUS_PENDING;
}

// Returns the status it was given and does not read it back from the request, which no longer
// belongs to the driver after IoCompleteRequest. The dispatch result and IoStatus therefore always
// agree.
NTSTATUS Finish(km::IRP* irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    km::IoCompleteRequest(irp, km::IO_NO_INCREMENT);
    return status;
}

// One routine serves each major function that Entry registers. A branch either completes the
// request through Finish or parks it through Hold, and returns that function's status, so a
// request is never left without one or the other.
NTSTATUS Dispatch(km::DEVICE_OBJECT*, km::IRP* irp) {
    km::IO_STACK_LOCATION* location = km::IoGetCurrentIrpStackLocation(irp);
    switch (location->MajorFunction) {
    case km::IRP_MJ_CREATE:
        g_Script->log.push_back("create");
        return Finish(irp, g_Script->createStatus, 0);
    case km::IRP_MJ_CLEANUP:
        g_Script->log.push_back("cleanup");
        return Finish(irp, km::STATUS_SUCCESS, 0);
    case km::IRP_MJ_CLOSE:
        g_Script->log.push_back("close");
        return Finish(irp, km::STATUS_SUCCESS, 0);
    case km::IRP_MJ_READ:
    case km::IRP_MJ_WRITE:
        if (g_Script->holdTransfers)
            return Hold(irp);
        // The device does direct I/O, so the caller's buffer arrives as an MDL and has to be
        // mapped to a system address before it is filled.
        if (location->MajorFunction == km::IRP_MJ_READ)
            std::memset(km::MmGetSystemAddressForMdlSafe(irp->MdlAddress, km::NormalPagePriority), 'r',
                        location->Parameters.Read.Length);
        return Finish(irp, km::STATUS_SUCCESS, location->Parameters.Read.Length);
    case km::IRP_MJ_DEVICE_CONTROL: {
        const auto& control = location->Parameters.DeviceIoControl;
        switch (control.IoControlCode) {
        case kIoctlFill:
            // Writes 8 bytes but reports 4. The caller must see ABCD and nothing of EFGH, which
            // shows that the count and not the buffer's content decides what is copied back. The
            // output buffer must have room for 8 bytes.
            std::memcpy(irp->AssociatedIrp.SystemBuffer, "ABCDEFGH", 8);
            return Finish(irp, km::STATUS_SUCCESS, kFillClaimed);
        case kIoctlOverflow:
            // STATUS_BUFFER_OVERFLOW is a warning, not an error, so the data goes back along with
            // it. The whole output length is filled and claimed.
            std::memset(irp->AssociatedIrp.SystemBuffer, 'o', control.OutputBufferLength);
            return Finish(irp, km::STATUS_BUFFER_OVERFLOW, control.OutputBufferLength);
        case kIoctlHold:
            return Hold(irp);
        default:
            return Finish(irp, km::STATUS_INVALID_DEVICE_REQUEST, 0);
        }
    }
    default:
        return Finish(irp, km::STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

// Entry reads this while the driver loads, so it must be set before LoadDriver; a later change
// does not affect a device that already exists.
bool g_Exclusive = false;

// Registers the dispatch routine, creates the device and gives it a name that Win32 callers can
// open. If the device cannot be created, its status is returned and no link is made.
NTSTATUS Entry(km::DRIVER_OBJECT* driver, km::UNICODE_STRING*) {
    for (UCHAR major : {km::IRP_MJ_CREATE, km::IRP_MJ_CLEANUP, km::IRP_MJ_CLOSE, km::IRP_MJ_READ,
                        km::IRP_MJ_WRITE, km::IRP_MJ_DEVICE_CONTROL})
        driver->MajorFunction[major] = Dispatch;
    km::UNICODE_STRING name;
    km::RtlInitUnicodeString(&name, u"\\Device\\KHTEST");
    km::DEVICE_OBJECT* device = nullptr;
    const NTSTATUS status =
        km::IoCreateDevice(driver, 0, &name, km::FILE_DEVICE_UNKNOWN, 0, g_Exclusive, &device);
    if (!km::NT_SUCCESS(status))
        return status;
    // DO_DIRECT_IO makes reads and writes arrive with an MDL, while buffered device control still
    // uses the system buffer. Clearing DO_DEVICE_INITIALIZING lets the device accept opens.
    device->Flags = (device->Flags | km::DO_DIRECT_IO) & ~km::DO_DEVICE_INITIALIZING;
    km::UNICODE_STRING link;
    km::RtlInitUnicodeString(&link, u"\\DosDevices\\KHTEST");
    // This link is what makes \\.\KHTEST lead to \Device\KHTEST; without it CreateFile would not
    // find the device.
    return km::IoCreateUnprotectedSymbolicLink(&link, &name);
}

// Points g_Script at a script for the scope's lifetime. Declare it before the kernel, so that it
// is destroyed after it and requests sent during the kernel's teardown still find the script.
class ScriptScope {
public:
    explicit ScriptScope(Script& script) { g_Script = &script; }
    ~ScriptScope() { g_Script = nullptr; }
    ScriptScope(const ScriptScope&) = delete;
    ScriptScope& operator=(const ScriptScope&) = delete;
};

// With flags 0 the handle is synchronous and calls on it wait; with FILE_FLAG_OVERLAPPED a call
// that is given an OVERLAPPED may return while its request is pending.
HANDLE Open(DWORD flags = 0) {
    return CreateFileA(kDevice, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
}

// The kernel with the test driver loaded, and the script it follows.
class KernelUserTest : public ::testing::Test {
protected:
    // The flag is set before the load because Entry reads it. A fatal assertion cannot be used in
    // a constructor, so the outcome is kept in loaded and SetUp asserts it.
    explicit KernelUserTest(bool exclusive = false) {
        g_Exclusive = exclusive;
        loaded = kernel.Model().LoadDriver(u"\\Driver\\KhTest", Entry) != nullptr;
    }
    void SetUp() override { ASSERT_TRUE(loaded); }

    // Completes the request the driver holds.
    void CompleteHeld(NTSTATUS status, ULONG_PTR information) {
        // The exchange takes the request out of the slot, so it cannot be completed twice through
        // here. Tests also call this from their completer threads.
        km::IRP* irp = script.held.exchange(nullptr);
        ASSERT_NE(irp, nullptr);
        // The cancel routine must be removed before completion, or a late cancel could run on a
        // request that is already finished.
        km::IoSetCancelRoutine(irp, nullptr);
        Finish(irp, status, information);
    }

    // The order of these members matters. They are destroyed in reverse, so the kernel goes while
    // g_Script still points at a live script.
    Script script;
    ScriptScope scope{script};
    test::InProcessKernel kernel;
    bool loaded = false;
};

// A device handle closed with the test.
struct Device {
    // A failed open leaves INVALID_HANDLE_VALUE in h, which the destructor skips. A test's local
    // Device is closed before the fixture's kernel is destroyed.
    explicit Device(DWORD flags = 0) : h(Open(flags)) {}
    ~Device() {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    operator HANDLE() const { return h; }
    HANDLE h;
};

// An OVERLAPPED with its own event, which starts set: the call must reset it.
struct Overlapped {
    Overlapped() { ov.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr); }
    ~Overlapped() { CloseHandle(ov.hEvent); }
    Overlapped(const Overlapped&) = delete;
    Overlapped& operator=(const Overlapped&) = delete;
    // A time-out of zero polls without waiting. The event is manual-reset, so asking does not
    // clear it and tests can ask repeatedly.
    bool EventSet() const { return WaitForSingleObject(ov.hEvent, 0) == WAIT_OBJECT_0; }
    OVERLAPPED ov{};
};

TEST_F(KernelUserTest, CreateAndCloseHandleSendCreateThenCleanupThenClose) {
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(script.log, (std::vector<std::string>{"create"}));
    // This is the last handle to the file, so a single CloseHandle sends both cleanup and close,
    // in that order.
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(script.log, (std::vector<std::string>{"create", "cleanup", "close"}));
}

TEST(KernelUserOpen, RefusalsComeAsTheirWin32Errors) {
    struct Case {
        const char* what;
        bool exclusive;
        NTSTATUS createStatus;
        const char* name;
        DWORD error;
    };
    // The refusals come from three places: the kernel refuses a second open of an exclusive
    // device, the driver fails the create itself, and the last name has no link, so no driver is
    // asked. The first and last keep STATUS_SUCCESS so that the driver cannot be the cause.
    const Case cases[] = {
        {"exclusive device already open", true, km::STATUS_SUCCESS, kDevice, ERROR_ACCESS_DENIED},
        {"driver busy", false, km::STATUS_DEVICE_BUSY, kDevice, ERROR_BUSY},
        {"unknown link", false, km::STATUS_SUCCESS, "\\\\.\\KHNONE", ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script script;
        ScriptScope scope(script);
        test::InProcessKernel kernel;
        // Each case builds a new kernel because exclusivity is fixed when the device is created.
        g_Exclusive = c.exclusive;
        ASSERT_NE(kernel.Model().LoadDriver(u"\\Driver\\KhTest", Entry), nullptr);
        HANDLE first = c.exclusive ? Open() : INVALID_HANDLE_VALUE;
        if (c.exclusive) {
            ASSERT_NE(first, INVALID_HANDLE_VALUE);
        }
        // Set after the first open, which has to succeed for the exclusive case to have a holder.
        script.createStatus = c.createStatus;
        // Clears the last error, so a value left by an earlier case cannot satisfy the check
        // below.
        SetLastError(0);
        EXPECT_EQ(CreateFileA(c.name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
        if (first != INVALID_HANDLE_VALUE)
            CloseHandle(first);
    }
}

TEST_F(KernelUserTest, BufferedControlCopiesBackExactlyTheInformationBytes) {
    Device h;
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char out[16];
    // The filler shows which bytes the call left alone: after a claim of 4, positions 4 and 5 must
    // still be dashes.
    std::memset(out, '-', sizeof out);
    DWORD returned = 99;
    ASSERT_TRUE(
        DeviceIoControl(h, kIoctlFill, const_cast<char*>("in"), 2, out, sizeof out, &returned, nullptr));
    EXPECT_EQ(returned, kFillClaimed);
    EXPECT_EQ(std::string(out, 6), "ABCD--");

    // The function number sits two bits up in a control code, so adding 0x100 turns 0x801 into
    // 0x841, which Dispatch does not know. The failure must also set the count, still 4 from the
    // call before, to 0.
    EXPECT_FALSE(DeviceIoControl(h, kIoctlFill + 0x100, nullptr, 0, out, sizeof out, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(returned, 0u);

    // A warning status still brings its data: 234 with the bytes.
    char small[3] = {};
    EXPECT_FALSE(DeviceIoControl(h, kIoctlOverflow, nullptr, 0, small, sizeof small, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(returned, 3u);
    EXPECT_EQ(std::string(small, 3), "ooo");
}

TEST_F(KernelUserTest, OverlappedWritePendsThenGetOverlappedResultGivesTheCount) {
    Device h(FILE_FLAG_OVERLAPPED);
    Overlapped call;
    OVERLAPPED& ov = call.ov;
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 77;
    EXPECT_FALSE(WriteFile(h, "0123456789", 10, &written, &ov));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_FALSE(call.EventSet()) << "the event is reset when the call starts";
    EXPECT_FALSE(HasOverlappedIoCompleted(&ov));
    DWORD count = 55;
    // FALSE asks without waiting, so an unfinished request is reported as incomplete.
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    // Completed from another thread while this one waits in GetOverlappedResult.
    std::thread completer([&] {
        while (script.held.load() == nullptr)
            std::this_thread::yield();
        // Gives the main thread time to enter the waiting call. The result is the same if it
        // arrives later, since the request is then already complete.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Claims 7 of the 10 bytes, so the count below has to come from the driver and not from
        // the requested length.
        CompleteHeld(km::STATUS_SUCCESS, 7);
    });
    EXPECT_TRUE(GetOverlappedResult(h, &ov, &count, TRUE));
    completer.join();
    EXPECT_EQ(count, 7u);
    EXPECT_TRUE(call.EventSet());
}

TEST_F(KernelUserTest, OverlappedRequestThatCompletesAtOnceGivesTrueAndSetsTheEvent) {
    // Makes the driver finish within the ReadFile call. There is no pending error then, yet the
    // event and GetOverlappedResult must behave as they do for a request that finished later.
    script.holdTransfers = false;
    Device h(FILE_FLAG_OVERLAPPED);
    Overlapped call;
    OVERLAPPED& ov = call.ov;
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buf[5] = {};
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &read, &ov));
    EXPECT_EQ(read, 5u);
    EXPECT_EQ(std::string(buf, 5), "rrrrr");
    EXPECT_TRUE(call.EventSet());
    DWORD count = 0;
    EXPECT_TRUE(GetOverlappedResult(h, &ov, &count, FALSE));
    EXPECT_EQ(count, 5u);
}

TEST_F(KernelUserTest, CancelIoEndsOnlyThisThreadsPendingRequestWith995) {
    Device h(FILE_FLAG_OVERLAPPED);
    Overlapped call;
    OVERLAPPED& ov = call.ov;
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buf[8];
    ASSERT_FALSE(ReadFile(h, buf, sizeof buf, nullptr, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);

    // CancelIo covers the calling thread's requests. The other thread has none, so its call
    // succeeds and cancels nothing.
    std::thread other([&] { EXPECT_TRUE(CancelIo(h)); });
    other.join();
    EXPECT_FALSE(script.cancelRan) << "another thread's CancelIo leaves this thread's request";
    EXPECT_FALSE(HasOverlappedIoCompleted(&ov));

    // The cancel routine is expected to have run by the time CancelIo returns, because cancelRan
    // is checked at once. The wait below then ends with the cancelled status, and count goes from
    // 1 to the 0 that CancelHeld reported.
    EXPECT_TRUE(CancelIo(h));
    EXPECT_TRUE(script.cancelRan);
    DWORD count = 1;
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &count, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(call.EventSet());
}

TEST_F(KernelUserTest, CallsWithoutOverlappedWaitForThePendingRequest) {
    struct Case {
        const char* what;
        DWORD openFlags;
        bool control;
    };
    const Case cases[] = {
        {"read on a plain handle", 0, false},
        {"device control on an overlapped handle", FILE_FLAG_OVERLAPPED, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Device h(c.openFlags);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // The completer starts first because the call under test blocks this thread. It writes
        // "late" only once the request is held, so a call that returned early would miss both the
        // data and the count.
        std::thread completer([&] {
            while (script.held.load() == nullptr)
                std::this_thread::yield();
            km::IRP* irp = script.held.load();
            // A read on this direct I/O device carries an MDL; buffered control has none and uses
            // the system buffer. The request is just looked at here, as CompleteHeld takes it out
            // of the slot itself.
            std::memcpy(irp->MdlAddress
                            ? km::MmGetSystemAddressForMdlSafe(irp->MdlAddress, km::NormalPagePriority)
                            : irp->AssociatedIrp.SystemBuffer,
                        "late", 4);
            CompleteHeld(km::STATUS_SUCCESS, 4);
        });
        char buf[8] = {};
        DWORD count = 0;
        const BOOL ok = c.control
                            ? DeviceIoControl(h, kIoctlHold, nullptr, 0, buf, sizeof buf, &count, nullptr)
                            : ReadFile(h, buf, sizeof buf, &count, nullptr);
        completer.join();
        EXPECT_TRUE(ok);
        EXPECT_EQ(count, 4u);
        EXPECT_EQ(std::string(buf, 4), "late");
    }
}

TEST(KernelUserDriverFile, ABuiltDriverLoadsOnceIntoTheInProcessKernel) {
    test::Machine machine; // bare driver names are looked for in its drivers folder
    test::InProcessKernel kernel;
    const std::filesystem::path drivers = machine.Host("C:\\WINDOWS\\SYSTEM32\\DRIVERS");
    std::filesystem::create_directories(drivers);
    // The file on disk is kdriver.so, while the test asks for KDRIVER.SYS: the loader has to match
    // the driver name to the built library without regard to case.
    std::filesystem::copy_file(qpt::Fixture("kdriver.so"), drivers / "kdriver.so");
    std::string error;
    km::DRIVER_OBJECT* driver = kernel.LoadDriverFile("KDRIVER.SYS", &error);
    ASSERT_NE(driver, nullptr) << error;
    // A second load under another spelling must return the same driver object and not start the
    // driver again.
    EXPECT_EQ(kernel.LoadDriverFile("kdriver.sys"), driver);
    EXPECT_EQ(kernel.LoadDriverFile("nodriver.sys", &error), nullptr);
    EXPECT_NE(error.find("nodriver.sys"), std::string::npos);

    HANDLE h =
        CreateFileA("\\\\.\\KHONE", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, "in", 2, &n, nullptr));
    char back[4] = {};
    // Asks for 4 bytes where 2 were written. The comparison uses n, so a count of 4 would add two
    // zero bytes and fail.
    EXPECT_TRUE(ReadFile(h, back, sizeof back, &n, nullptr));
    EXPECT_EQ(std::string(back, n), "in");
    CloseHandle(h);
}

} // namespace
