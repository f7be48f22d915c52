// Kernel model: a small test driver over a stand-in bus device, driven through the user side
// of the I/O manager and through IRPs the test builds itself.
#include "qp/kernel.h"
#include "qp/registry.h"

#include "helpers/test_machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace qp;
using namespace qp::km;

namespace {

// METHOD_BUFFERED means input and output share one system buffer, which is where FdoDispatch
// writes its answer.
constexpr ULONG kIoctlFill = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
// The driver writes 8 bytes but reports 4, so a test can tell whether the copy back follows
// Information.
constexpr ULONG kFillBytesClaimed = 4;

// What the test driver saw and what it is told to do; one per test, installed by an RAII scope.
struct DriverScript {
    // Dispatch calls in arrival order, each with its major name or its minor number.
    std::vector<std::string> log;
    // The write left pending by FdoDispatch. Whoever completes it clears this pointer first,
    // either CancelHeldWrite or the test.
    IRP* heldWrite = nullptr;
    bool cancelRoutineRan = false;
    // BusDispatch completes each IRP with this status, so it sets the outcome seen by the drivers
    // above.
    NTSTATUS lowerStatus = STATUS_SUCCESS;
    // When false, a write returns STATUS_PENDING without IoMarkIrpPending, which breaks the
    // pending rule on purpose.
    bool markPendingBeforeReturn = true;
    // Completion-routine stack test.
    UCHAR invokeFlags = 0;
    // Counted returns this; STATUS_MORE_PROCESSING_REQUIRED stops completion from going further up
    // the stack.
    NTSTATUS routineResult = STATUS_SUCCESS;
    int routineCalls = 0;
    // An optional extra step that Counted runs, in the same context and at the same IRQL as the
    // completion.
    PIO_COMPLETION_ROUTINE extraRoutine = nullptr;
};
// Dispatch and cancel routines have fixed signatures with no room for test data, so they reach the
// script through this global. They use it without a null check, so a ScriptScope must be alive
// whenever an IRP can reach them.
DriverScript* g_Script = nullptr;

// Copying is disabled because the destructor of a copy would clear g_Script while the first scope
// was still in use.
class ScriptScope {
public:
    explicit ScriptScope(DriverScript& script) { g_Script = &script; }
    ~ScriptScope() { g_Script = nullptr; }
    ScriptScope(const ScriptScope&) = delete;
    ScriptScope& operator=(const ScriptScope&) = delete;
};

// Lives in the device extension that IoCreateDevice allocates, and so goes away with the device.
struct FdoExtension {
    DEVICE_OBJECT* lower;
};

// --- the stand-in bus: completes everything sent to it with the scripted status -------------
NTSTATUS BusDispatch(DEVICE_OBJECT*, IRP* irp) {
    // The status is kept in a local because the IRP may be gone once IoCompleteRequest returns.
    const NTSTATUS status = g_Script->lowerStatus;
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}
NTSTATUS BusEntry(DRIVER_OBJECT* driver, UNICODE_STRING*) {
    // Every major function gets the same handler, so PnP and power requests also end here with the
    // scripted status.
    for (auto& routine : driver->MajorFunction)
        routine = BusDispatch;
    return STATUS_SUCCESS;
}

// --- the test function driver --------------------------------------------------------------
const char* MajorName(UCHAR major) {
    switch (major) {
    case IRP_MJ_CREATE:
        return "create";
    case IRP_MJ_CLEANUP:
        return "cleanup";
    case IRP_MJ_CLOSE:
        return "close";
    default:
        return "other";
    }
}

// Runs when a held write is cancelled, and takes over completing it.
void CancelHeldWrite(DEVICE_OBJECT*, IRP* irp) {
    // A cancel routine is entered with the cancel spin lock held. It must release the lock, at the
    // IRQL saved in the IRP, before it completes the request.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    g_Script->cancelRoutineRan = true;
    g_Script->heldWrite = nullptr;
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Completion routine for internal device control: it counts its calls and returns the scripted
// result, which decides whether completion goes on.
NTSTATUS Counted(DEVICE_OBJECT*, IRP* irp, void*) {
    ++g_Script->routineCalls;
    // A completion routine that lets the walk continue has to pass the pending mark up to its own
    // stack location, or the drivers above would miss that the IRP pended.
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    if (g_Script->extraRoutine)
        g_Script->extraRoutine(nullptr, irp, nullptr);
    return g_Script->routineResult;
}

// One dispatch routine serves all the majors that FdoEntry registers. It completes opens, closes
// and device controls itself, holds writes, and forwards internal control, power and PnP requests
// to the device below.
NTSTATUS FdoDispatch(DEVICE_OBJECT* device, IRP* irp) {
    auto* ext = static_cast<FdoExtension*>(device->DeviceExtension);
    IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
    switch (location->MajorFunction) {
    case IRP_MJ_CREATE:
    case IRP_MJ_CLEANUP:
    case IRP_MJ_CLOSE:
        g_Script->log.push_back(MajorName(location->MajorFunction));
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    case IRP_MJ_DEVICE_CONTROL: {
        const bool known = location->Parameters.DeviceIoControl.IoControlCode == kIoctlFill;
        if (known) {
            std::memcpy(irp->AssociatedIrp.SystemBuffer, "ABCDEFGH", 8);
            // In buffered I/O, Information sets how many bytes are copied to the caller, so "EFGH"
            // stays in the system buffer.
            irp->IoStatus.Information = kFillBytesClaimed;
        }
        irp->IoStatus.Status = known ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_REQUEST;
        // Read back before completion, since the IRP must not be touched afterwards.
        const NTSTATUS status = irp->IoStatus.Status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }
    case IRP_MJ_WRITE:
        // The mark has to be set before the IRP is stored for others to complete, and it must
        // agree with the STATUS_PENDING returned below.
        if (g_Script->markPendingBeforeReturn)
            IoMarkIrpPending(irp);
        g_Script->heldWrite = irp;
        IoSetCancelRoutine(irp, CancelHeldWrite);
        return STATUS_PENDING;
    case IRP_MJ_INTERNAL_DEVICE_CONTROL:
        // Copying gives the lower driver a stack location of its own, which a completion routine
        // needs. Skipping, as the power and PnP cases do, would leave nowhere to register it.
        IoCopyCurrentIrpStackLocationToNext(irp);
        // The three booleans pick the outcomes that call Counted: success, error and cancel.
        IoSetCompletionRoutine(irp, Counted, nullptr, (g_Script->invokeFlags & SL_INVOKE_ON_SUCCESS) != 0,
                               (g_Script->invokeFlags & SL_INVOKE_ON_ERROR) != 0,
                               (g_Script->invokeFlags & SL_INVOKE_ON_CANCEL) != 0);
        return IoCallDriver(ext->lower, irp);
    case IRP_MJ_POWER:
        g_Script->log.push_back("power " + std::to_string(location->MinorFunction));
        // Called while the current stack location is still this driver's own, so it has to come
        // before the skip.
        PoStartNextPowerIrp(irp);
        IoSkipCurrentIrpStackLocation(irp);
        return PoCallDriver(ext->lower, irp);
    case IRP_MJ_PNP:
        g_Script->log.push_back("pnp " + std::to_string(location->MinorFunction));
        // Removal goes to the lower device first, then this device detaches and deletes itself.
        // The lower pointer sits in the extension, so it must be used before IoDeleteDevice, and
        // the status is kept in a local.
        if (location->MinorFunction == IRP_MN_REMOVE_DEVICE) {
            IoSkipCurrentIrpStackLocation(irp);
            const NTSTATUS status = IoCallDriver(ext->lower, irp);
            IoDetachDevice(ext->lower);
            IoDeleteDevice(device);
            return status;
        }
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(ext->lower, irp);
    default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

// Creates the named device, attaches it over the bus device, and adds the link that user-side
// opens go through. If the name is taken, it returns the error with nothing attached.
NTSTATUS FdoAddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* pdo) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\TESTPRN01");
    DEVICE_OBJECT* fdo = nullptr;
    const NTSTATUS status =
        IoCreateDevice(driver, sizeof(FdoExtension), &name, FILE_DEVICE_UNKNOWN, 0, 0, &fdo);
    if (!NT_SUCCESS(status))
        return status;
    // Direct I/O has write data described by an MDL, which the write test reads through
    // held->MdlAddress.
    fdo->Flags |= DO_DIRECT_IO;
    // A device created in AddDevice must clear this flag itself; the system does so just for
    // devices created during DriverEntry.
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    // The attach call returns the device that was on top before, and that is where FdoDispatch
    // forwards its IRPs.
    static_cast<FdoExtension*>(fdo->DeviceExtension)->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, u"\\DosDevices\\TESTPRN01");
    return IoCreateUnprotectedSymbolicLink(&link, &name);
}

NTSTATUS FdoEntry(DRIVER_OBJECT* driver, UNICODE_STRING*) {
    for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_CLEANUP, IRP_MJ_DEVICE_CONTROL, IRP_MJ_WRITE,
                        IRP_MJ_INTERNAL_DEVICE_CONTROL, IRP_MJ_POWER, IRP_MJ_PNP})
        driver->MajorFunction[major] = FdoDispatch;
    driver->DriverExtension->AddDevice = FdoAddDevice;
    return STATUS_SUCCESS;
}

// A kernel with the bus device and the function driver started over it.
class KernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus = kernel.LoadDriver(u"\\Driver\\TestBus", BusEntry);
        ASSERT_NE(bus, nullptr);
        // The bus driver has no AddDevice here, so the fixture creates the physical device
        // directly.
        ASSERT_EQ(IoCreateDevice(bus, 0, nullptr, FILE_DEVICE_BUS_EXTENDER, 0, 0, &pdo), STATUS_SUCCESS);
        driver = kernel.LoadDriver(u"\\Driver\\TestPrn", FdoEntry);
        ASSERT_NE(driver, nullptr);
        ASSERT_EQ(kernel.AddAndStart(driver, pdo), STATUS_SUCCESS);
        // Starting the device sends PnP requests that are logged too; clearing them lets tests
        // compare the whole log.
        script.log.clear();
    }
    // Declaration order matters here. The script and its scope are built before the kernel and
    // destroyed after it, so dispatch routines that run during kernel teardown still find a valid
    // g_Script.
    DriverScript script;
    ScriptScope scope{script};
    Kernel kernel;
    DRIVER_OBJECT* bus = nullptr;
    DRIVER_OBJECT* driver = nullptr;
    DEVICE_OBJECT* pdo = nullptr;
};

TEST_F(KernelTest, CreateAndCloseRunInOrderThroughTheLink) {
    {
        // Leaving this block destroys the file, and that sends cleanup followed by close.
        std::unique_ptr<UserFile> file;
        ASSERT_EQ(UserFile::Open(u"TESTPRN01", file), STATUS_SUCCESS);
        EXPECT_EQ(script.log, (std::vector<std::string>{"create"}));
    }
    EXPECT_EQ(script.log, (std::vector<std::string>{"create", "cleanup", "close"}));
    std::unique_ptr<UserFile> missing;
    EXPECT_EQ(UserFile::Open(u"NOSUCH", missing), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(RtlNtStatusToDosError(STATUS_OBJECT_NAME_NOT_FOUND), 2u);
}

TEST_F(KernelTest, AnExclusiveDeviceRefusesASecondOpen) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\Lonely");
    DEVICE_OBJECT* lonely = nullptr;
    // The argument 1 makes the device exclusive. Its extension size is 0, which works because the
    // create and close paths do not use the lower pointer.
    ASSERT_EQ(IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, 1, &lonely), STATUS_SUCCESS);
    DEVICE_OBJECT* twin = nullptr;
    EXPECT_EQ(IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, 0, &twin),
              STATUS_OBJECT_NAME_COLLISION);
    std::unique_ptr<UserFile> first;
    std::unique_ptr<UserFile> second;
    ASSERT_EQ(UserFile::Open(u"\\Device\\Lonely", first), STATUS_SUCCESS);
    EXPECT_EQ(UserFile::Open(u"\\Device\\Lonely", second), STATUS_ACCESS_DENIED);
    EXPECT_EQ(RtlNtStatusToDosError(STATUS_ACCESS_DENIED), 5u);
    // Closing the first file frees the exclusive device for the next open.
    first.reset();
    EXPECT_EQ(UserFile::Open(u"\\Device\\Lonely", second), STATUS_SUCCESS);
}

TEST_F(KernelTest, BufferedIoctlCopiesBackExactlyInformationBytes) {
    std::unique_ptr<UserFile> file;
    ASSERT_EQ(UserFile::Open(u"TESTPRN01", file), STATUS_SUCCESS);
    // There is room for 16 bytes and the driver writes 8, but just the 4 it reports come back.
    auto request = file->DeviceIoControl(kIoctlFill, "in", 16);
    ASSERT_TRUE(request->Done());
    EXPECT_EQ(request->Status(), STATUS_SUCCESS);
    EXPECT_EQ(request->Output(), "ABCD");
    // The function number starts at bit 2 of a control code, so adding 4 moves from function 0x800
    // to 0x801, which the driver does not know.
    auto unknown = file->DeviceIoControl(kIoctlFill + 4, {}, 16);
    EXPECT_EQ(unknown->Status(), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(RtlNtStatusToDosError(unknown->Status()), 1u);
}

TEST_F(KernelTest, ADirectWritePendsUntilCompletedOrCancelled) {
    std::unique_ptr<UserFile> file;
    ASSERT_EQ(UserFile::Open(u"TESTPRN01", file), STATUS_SUCCESS);
    auto write = file->Write("0123456789");
    EXPECT_TRUE(write->Pended());
    EXPECT_FALSE(write->Done());
    EXPECT_FALSE(write->Wait(10));
    // Taking the pointer out of the script makes the test the one that completes this write.
    IRP* held = std::exchange(script.heldWrite, nullptr);
    ASSERT_NE(held, nullptr);
    ASSERT_NE(held->MdlAddress, nullptr);
    EXPECT_EQ(MmGetMdlByteCount(held->MdlAddress), 10u);
    EXPECT_EQ(
        std::memcmp(MmGetSystemAddressForMdlSafe(held->MdlAddress, NormalPagePriority), "0123456789", 10), 0);
    // A non-null result means cancellation had not started, so the test may complete the IRP. Null
    // would mean the cancel routine already had it, and completing it here would be a second
    // completion.
    ASSERT_NE(IoSetCancelRoutine(held, nullptr), nullptr);
    // Seven of the ten bytes are reported, to show that the count comes from the driver and not
    // from the request length.
    held->IoStatus = {STATUS_SUCCESS, 7};
    IoCompleteRequest(held, IO_NO_INCREMENT);
    ASSERT_TRUE(write->Wait(1000));
    EXPECT_EQ(write->Information(), 7u);

    auto cancelled = file->Write("x");
    ASSERT_TRUE(cancelled->Pended());
    // Cancel runs CancelHeldWrite before it returns, so the results are checked without a wait.
    EXPECT_TRUE(cancelled->Cancel());
    EXPECT_TRUE(script.cancelRoutineRan);
    EXPECT_EQ(cancelled->Status(), STATUS_CANCELLED);
    EXPECT_EQ(RtlNtStatusToDosError(cancelled->Status()), 995u);
    EXPECT_FALSE(cancelled->Cancel()); // already complete
}

TEST_F(KernelTest, PendingWithoutMarkingTheIrpBreaksTheRule) {
    std::vector<std::string> violations;
    // Collects rule violations in a list so the test can inspect them.
    ScopedViolationHandler handler([&](std::string_view what) { violations.emplace_back(what); });
    script.markPendingBeforeReturn = false;
    std::unique_ptr<UserFile> file;
    ASSERT_EQ(UserFile::Open(u"TESTPRN01", file), STATUS_SUCCESS);
    auto write = file->Write("x");
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_NE(violations[0].find("not marked pending"), std::string::npos);
    // The cancel routine was set even without the pending mark, so the held IRP can still be
    // finished this way.
    EXPECT_TRUE(write->Cancel());
}

TEST_F(KernelTest, CompletionRoutinesRunAsFlaggedAndCanStopTheWalk) {
    struct Case {
        UCHAR flags;
        NTSTATUS lowerStatus;
        bool cancel;
        NTSTATUS routineResult;
        int calls;
        bool walkStopped;
    };
    // The flags are tested one at a time, against an outcome that matches and one that does not.
    // The last row matches on success but returns STATUS_MORE_PROCESSING_REQUIRED, so its routine
    // runs once and the walk stops.
    const Case cases[] = {
        {SL_INVOKE_ON_SUCCESS, STATUS_SUCCESS, false, STATUS_SUCCESS, 1, false},
        {SL_INVOKE_ON_SUCCESS, STATUS_DEVICE_DATA_ERROR, false, STATUS_SUCCESS, 0, false},
        {SL_INVOKE_ON_ERROR, STATUS_DEVICE_DATA_ERROR, false, STATUS_SUCCESS, 1, false},
        {SL_INVOKE_ON_ERROR, STATUS_SUCCESS, false, STATUS_SUCCESS, 0, false},
        {SL_INVOKE_ON_CANCEL, STATUS_SUCCESS, true, STATUS_SUCCESS, 1, false},
        {SL_INVOKE_ON_CANCEL, STATUS_SUCCESS, false, STATUS_SUCCESS, 0, false},
        {SL_INVOKE_ON_SUCCESS, STATUS_SUCCESS, false, STATUS_MORE_PROCESSING_REQUIRED, 1, true},
    };
    DEVICE_OBJECT* top = Kernel::StackTop(pdo);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "flags " << int(c.flags) << " lower " << std::hex << c.lowerStatus);
        script.invokeFlags = c.flags;
        script.lowerStatus = c.lowerStatus;
        script.routineResult = c.routineResult;
        script.routineCalls = 0;
        // The bus device has stack size 1 and the attached one 2, so the IRP starts at location 3.
        // It moves to 2 for the function driver and 1 for the bus, and a full completion walk
        // brings it back to 3.
        IRP* irp = IoAllocateIrp(top->StackSize, 0);
        // Sets the flag directly instead of calling IoCancelIrp, so no cancel routine is involved
        // and the status can remain a success.
        irp->Cancel = c.cancel;
        IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        // IoCallDriver returns what the dispatch routine returned, so the status is the same even
        // when the walk is stopped.
        EXPECT_EQ(IoCallDriver(top, irp), c.lowerStatus);
        EXPECT_EQ(script.routineCalls, c.calls);
        // A stopped walk leaves the IRP at the function driver's location.
        EXPECT_EQ(irp->CurrentLocation, c.walkStopped ? top->StackSize : top->StackSize + 1);
        // An IRP from IoAllocateIrp belongs to the caller, so the test frees it after checking its
        // location.
        IoFreeIrp(irp);
    }
}

TEST_F(KernelTest, BuiltDeviceControlRequestCompletesThroughItsEvent) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, 0);
    // The starting values are ones the request should overwrite, so a block left untouched would
    // fail the checks.
    IO_STATUS_BLOCK iosb{STATUS_PENDING, 99};
    char output[16] = {};
    // The I/O manager frees an IRP built this way when it completes, so there is no IoFreeIrp
    // here.
    IRP* irp = IoBuildDeviceIoControlRequest(kIoctlFill, Kernel::StackTop(pdo), nullptr, 0, output,
                                             sizeof output, 0, &event, &iosb);
    EXPECT_EQ(IoCallDriver(Kernel::StackTop(pdo), irp), STATUS_SUCCESS);
    // A zero timeout only polls: the request completed inside IoCallDriver, so the event must
    // already be signalled.
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, 0, &zero), STATUS_SUCCESS);
    EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
    EXPECT_EQ(iosb.Information, kFillBytesClaimed);
    // The array began as zeros, so the string ends after "ABCD" only if the fifth byte was not
    // copied.
    EXPECT_EQ(std::string(output), "ABCD");
}

TEST_F(KernelTest, PowerAndRemovalTravelDownTheStack) {
    POWER_STATE d3;
    d3.DeviceState = PowerDeviceD3;
    EXPECT_EQ(kernel.SendPower(pdo, IRP_MN_QUERY_POWER, DevicePowerState, d3), STATUS_SUCCESS);
    EXPECT_EQ(kernel.SendPower(pdo, IRP_MN_SET_POWER, DevicePowerState, d3), STATUS_SUCCESS);
    // A failure from the bus has to come back through the function driver unchanged. The status is
    // set back to success before removal.
    script.lowerStatus = STATUS_UNSUCCESSFUL;
    EXPECT_EQ(kernel.SendPower(pdo, IRP_MN_QUERY_POWER, DevicePowerState, d3), STATUS_UNSUCCESSFUL);
    script.lowerStatus = STATUS_SUCCESS;
    EXPECT_EQ(kernel.SendPnp(pdo, IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
    // Query power is minor 3 and set power is minor 2. The 2 after "pnp" is the separate
    // remove-device code.
    EXPECT_EQ(script.log, (std::vector<std::string>{"power 3", "power 2", "power 3", "pnp 2"}));
    // The function driver deleted its device, so the name is gone and the bus device is alone in
    // its stack.
    EXPECT_EQ(kernel.Lookup(u"\\Device\\TESTPRN01"), nullptr);
    EXPECT_EQ(Kernel::StackTop(pdo), pdo);
}

TEST_F(KernelTest, BlockingAtDispatchLevelIsCaught) {
    std::vector<std::string> violations;
    ScopedViolationHandler handler([&](std::string_view what) { violations.emplace_back(what); });
    // A completion routine that waits, run as the bus runs completions: at DISPATCH_LEVEL.
    script.extraRoutine = [](DEVICE_OBJECT*, IRP*, void*) -> NTSTATUS {
        KEVENT event;
        // The event starts signalled, so the wait returns at once; what gets reported is an
        // unbounded wait at this IRQL, not time spent blocked.
        KeInitializeEvent(&event, NotificationEvent, 1);
        KeWaitForSingleObject(&event, Executive, KernelMode, 0, nullptr);
        // Paged memory may not be allocated at DISPATCH_LEVEL, which makes this the second
        // violation.
        ExFreePool(ExAllocatePoolWithTag(PagedPool, 16, 0));
        return STATUS_SUCCESS;
    };
    // Without this flag Counted would not run on success, and extraRoutine would never be reached.
    script.invokeFlags = SL_INVOKE_ON_SUCCESS;
    DEVICE_OBJECT* top = Kernel::StackTop(pdo);
    IRP* irp = IoAllocateIrp(top->StackSize, 0);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    KIRQL old;
    // The bus completes the IRP inside IoCallDriver on this same thread, so the completion routine
    // inherits the raised IRQL.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    IoCallDriver(top, irp);
    KeLowerIrql(old);
    IoFreeIrp(irp);
    ASSERT_EQ(violations.size(), 2u);
    EXPECT_NE(violations[0].find("blocking wait at IRQL 2"), std::string::npos);
    EXPECT_NE(violations[1].find("paged pool"), std::string::npos);
    // A zero-timeout poll is allowed at any level.
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, 0);
    LARGE_INTEGER zero{};
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, 0, &zero), STATUS_TIMEOUT);
    KeLowerIrql(old);
    EXPECT_EQ(violations.size(), 2u);
}

TEST(KernelSync, EventsAndMutexesFollowTheirKinds) {
    LARGE_INTEGER zero{};
    KEVENT sync;
    KeInitializeEvent(&sync, SynchronizationEvent, 1);
    EXPECT_EQ(KeWaitForSingleObject(&sync, Executive, KernelMode, 0, &zero), STATUS_SUCCESS);
    // A synchronization event is reset by the one wait it satisfies, so the second poll times out.
    // The notification event below stays signalled until it is cleared.
    EXPECT_EQ(KeWaitForSingleObject(&sync, Executive, KernelMode, 0, &zero), STATUS_TIMEOUT);
    KEVENT notification;
    KeInitializeEvent(&notification, NotificationEvent, 1);
    EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, 0, &zero), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, 0, &zero), STATUS_SUCCESS);
    LARGE_INTEGER shortWait{};
    // Negative timeouts are relative and count units of 100 ns, so -50000 is 5 ms from now.
    shortWait.QuadPart = -10 * 1000 * 5; // 5 ms
    KeClearEvent(&notification);
    EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, 0, &shortWait), STATUS_TIMEOUT);

    KMUTEX mutex;
    KeInitializeMutex(&mutex, 1);
    EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, 0, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, 0, nullptr), STATUS_SUCCESS); // recursive
    NTSTATUS other = STATUS_SUCCESS;
    // A mutex is owned by a thread, so contention needs a second one. Joining it first makes its
    // result ready to read.
    std::thread([&] { other = KeWaitForSingleObject(&mutex, Executive, KernelMode, 0, &zero); }).join();
    EXPECT_EQ(other, STATUS_TIMEOUT);
    // Two acquisitions need two releases; after just one the other thread would still time out.
    KeReleaseMutex(&mutex, 0);
    KeReleaseMutex(&mutex, 0);
    std::thread([&] {
        other = KeWaitForSingleObject(&mutex, Executive, KernelMode, 0, &zero);
        // The new owner has to release the mutex itself before its thread ends.
        KeReleaseMutex(&mutex, 0);
    }).join();
    EXPECT_EQ(other, STATUS_SUCCESS);
}

TEST(KernelRegistry, VolatileKeysLastOneBoot) {
    qpt::TempMachine machine;
    struct Case {
        const char16_t* path;
        ULONG options;
        bool survivesReboot;
    };
    // Both keys are created the same way apart from the volatile option, so that option alone
    // explains the difference after the reboot.
    const Case cases[] = {
        {u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TestPrn\\Kept", REG_OPTION_NON_VOLATILE,
         true},
        {u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TestPrn\\Ports", REG_OPTION_VOLATILE,
         false},
    };
    for (const Case& c : cases) {
        UNICODE_STRING path;
        RtlInitUnicodeString(&path, c.path);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                                   nullptr);
        HANDLE key = nullptr;
        ULONG disposition = 0;
        ASSERT_EQ(ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, c.options, &disposition),
                  STATUS_SUCCESS);
        EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
        UNICODE_STRING value;
        RtlInitUnicodeString(&value, u"VornStatus");
        ULONG one = 1;
        EXPECT_EQ(ZwSetValueKey(key, &value, 0, qp::REG_DWORD, &one, sizeof one), STATUS_SUCCESS);
        // The fixed part of the structure is three ULONGs, 12 bytes, so 8 cannot hold even the
        // header and the query fails as too small.
        alignas(8) unsigned char small[8];
        ULONG needed = 0;
        EXPECT_EQ(ZwQueryValueKey(key, &value, KeyValuePartialInformation, small, sizeof small, &needed),
                  STATUS_BUFFER_TOO_SMALL);
        // The header and a 4-byte value need 16 bytes, so 32 is enough. The alignment makes the
        // cast to the structure valid.
        alignas(8) unsigned char buffer[32];
        ASSERT_EQ(ZwQueryValueKey(key, &value, KeyValuePartialInformation, buffer, sizeof buffer, &needed),
                  STATUS_SUCCESS);
        const auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
        EXPECT_EQ(info->Type, qp::REG_DWORD);
        EXPECT_EQ(info->DataLength, 4u);
        // The value is stored low byte first, so 1 shows up in the first data byte.
        EXPECT_EQ(info->Data[0], 1);
        EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
        // The first close ended the handle, so closing it again is refused.
        EXPECT_EQ(ZwClose(key), STATUS_INVALID_PARAMETER);
    }
    machine.Reboot();
    for (const Case& c : cases) {
        UNICODE_STRING path;
        RtlInitUnicodeString(&path, c.path);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        HANDLE key = nullptr;
        // The comparison turns the status into a bool, so one line checks both the kept and the
        // lost key.
        EXPECT_EQ(ZwOpenKey(&key, KEY_READ, &attributes) == STATUS_SUCCESS, c.survivesReboot);
        if (key)
            ZwClose(key);
    }
}

TEST(KernelStrings, CountedStringsRespectTheirBuffers) {
    char16_t storage[12];
    // Lengths in a UNICODE_STRING count bytes, so 12 characters give a maximum of 24 and the
    // string starts empty.
    UNICODE_STRING text{0, sizeof storage, storage};
    EXPECT_EQ(RtlAppendUnicodeToString(&text, u"USBPRN"), STATUS_SUCCESS);
    char16_t digits[4];
    UNICODE_STRING number{0, sizeof digits, digits};
    EXPECT_EQ(RtlIntegerToUnicodeString(7, 10, &number), STATUS_SUCCESS);
    EXPECT_EQ(RtlAppendUnicodeStringToString(&text, &number), STATUS_SUCCESS);
    EXPECT_EQ(ToU16(text), u"USBPRN7");
    // The text takes 14 bytes and the addition needs 22 more, which is over 24. The append is
    // refused whole, and the comparisons below rely on the text still being "USBPRN7".
    EXPECT_EQ(RtlAppendUnicodeToString(&text, u"overflowing"), STATUS_BUFFER_TOO_SMALL);
    UNICODE_STRING lower;
    RtlInitUnicodeString(&lower, u"usbprn7");
    // The last argument turns on case-insensitive comparison; with 0 the same strings differ.
    EXPECT_EQ(RtlCompareUnicodeString(&text, &lower, 1), 0);
    EXPECT_NE(RtlCompareUnicodeString(&text, &lower, 0), 0);
    ANSI_STRING ansi{};
    // The last argument asks for the buffer to be allocated, so it must be released with
    // RtlFreeAnsiString.
    ASSERT_EQ(RtlUnicodeStringToAnsiString(&ansi, &text, 1), STATUS_SUCCESS);
    // Built from the counted length, so the check does not depend on a terminator.
    EXPECT_EQ(std::string(ansi.Buffer, ansi.Length), "USBPRN7");
    RtlFreeAnsiString(&ansi);
}

} // namespace
