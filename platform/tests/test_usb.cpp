// The simulated USB bus and printer, driven with URBs sent straight to the printer's PDO as a
// function driver sends them.
#include "qp/usb.h"

#include "helpers/kernel_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace qp;
using namespace qp::km;
using qp::usb::PrinterModel;

namespace {

// The text is 29 characters long, so the full device id reply is 31 bytes: a two-byte big-endian
// length that counts itself (0x00 0x1F), then this text.
const std::string kDeviceId = "MFG:Acme;MDL:Laser 9;CMD:PCL;";

// One URB in flight: its IRP completes through the event.
struct Submission {
    // The IRP holds the addresses of this event and of iosb until it completes, so a Submission
    // must stay in place and alive until then.
    KEVENT event;
    // Starting from STATUS_PENDING keeps a transfer that has not completed from looking like a
    // success.
    IO_STATUS_BLOCK iosb{STATUS_PENDING, 0};
    Submission(DEVICE_OBJECT* pdo, URB& urb) {
        KeInitializeEvent(&event, NotificationEvent, 0);
        IRP* irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, pdo, nullptr, 0, nullptr, 0,
                                                 1, &event, &iosb);
        // The URB travels by pointer in the stack location of the driver about to be called, so
        // this must come before IoCallDriver. The caller's URB is also where the results are read
        // afterwards, so it has to outlive the transfer.
        IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = &urb;
        // The return value is dropped on purpose: whether the driver finishes at once or pends,
        // the final status arrives in iosb and the event is set. The IRP is not touched after this
        // call.
        IoCallDriver(pdo, irp);
    }
    // Reads the event without waiting. It is a notification event, so it stays set and a later
    // Wait still succeeds.
    bool Done() { return KeReadStateEvent(&event) != 0; }
    NTSTATUS Wait() {
        LARGE_INTEGER second{};
        // A negative due time is relative and counted in 100 ns units, so -10,000,000 is one
        // second from now; a positive value would mean an absolute time.
        second.QuadPart = -10'000'000;
        // A timeout fails the test but does not stop it: the method still returns iosb.Status,
        // which is STATUS_PENDING if the IRP has not completed.
        EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, 0, &second), STATUS_SUCCESS);
        return iosb.Status;
    }
};

NTSTATUS SubmitAndWait(DEVICE_OBJECT* pdo, URB& urb) {
    // The temporary lives until the end of the full expression, so its event and status block
    // remain valid while Wait runs.
    return Submission(pdo, urb).Wait();
}

// Builds a control request on the default pipe. The function code selects class or vendor and the
// recipient, and fields not set here, such as Index, stay zero. The buffer is referenced by
// pointer, so the caller keeps it alive until completion.
URB ClassOrVendor(USHORT function, bool in, UCHAR request, USHORT value, void* buffer, ULONG length) {
    URB urb{};
    urb.UrbHeader = {sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST), function, 0};
    auto& r = urb.UrbControlVendorClassRequest;
    // Short transfers are allowed because a caller may offer more room than the device has data,
    // as when the 31-byte device id is read into 1024 bytes.
    r.TransferFlags = (in ? USBD_TRANSFER_DIRECTION_IN : 0) | USBD_SHORT_TRANSFER_OK;
    r.TransferBufferLength = length;
    r.TransferBuffer = buffer;
    r.Request = request;
    r.Value = value;
    return urb;
}

// The pipe handle must come from a completed select-configuration URB. TransferBufferLength is the
// size offered going in and the number of bytes moved coming back, so a URB cannot be resubmitted
// without setting it again.
URB Bulk(USBD_PIPE_HANDLE pipe, bool in, void* buffer, ULONG length) {
    URB urb{};
    urb.UrbHeader = {sizeof(URB_BULK_OR_INTERRUPT_TRANSFER), URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER, 0};
    auto& b = urb.UrbBulkOrInterruptTransfer;
    b.PipeHandle = pipe;
    b.TransferFlags = (in ? USBD_TRANSFER_DIRECTION_IN : 0) | USBD_SHORT_TRANSFER_OK;
    b.TransferBufferLength = length;
    b.TransferBuffer = buffer;
    return urb;
}

// For requests that act on the pipe itself, abort and reset here, so there is no buffer or length
// to fill in.
URB PipeRequest(USHORT function, USBD_PIPE_HANDLE pipe) {
    URB urb{};
    urb.UrbHeader = {sizeof(URB_PIPE_REQUEST), function, 0};
    urb.UrbPipeRequest.PipeHandle = pipe;
    return urb;
}

class UsbTest : public ::testing::Test {
protected:
    // Brings the printer to the state a function driver would leave it in: plugged, configuration
    // descriptor read, configuration selected. The order matters, since selecting needs the
    // descriptor and the pipe handles do not exist before the selection completes.
    void SetUp() override {
        pdo = bus.Plug(printer);
        ASSERT_NE(pdo, nullptr);
        // 64 bytes is more than the 32 of the whole configuration. The buffer dies with SetUp
        // while select lives on, so tests must read the results in select and not follow its
        // ConfigurationDescriptor.
        std::vector<std::uint8_t> config(64);
        URB get{};
        get.UrbHeader = {sizeof(URB_CONTROL_DESCRIPTOR_REQUEST), URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, 0};
        get.UrbControlDescriptorRequest.DescriptorType = USB_CONFIGURATION_DESCRIPTOR_TYPE;
        get.UrbControlDescriptorRequest.TransferBuffer = config.data();
        get.UrbControlDescriptorRequest.TransferBufferLength = static_cast<ULONG>(config.size());
        ASSERT_EQ(SubmitAndWait(pdo, get), STATUS_SUCCESS);
        // The interface and its pipes are filled into this same URB on completion, which is why it
        // is a member that the tests can inspect.
        select.UrbHeader = {sizeof(URB_SELECT_CONFIGURATION), URB_FUNCTION_SELECT_CONFIGURATION, 0};
        select.UrbSelectConfiguration.ConfigurationDescriptor =
            reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(config.data());
        ASSERT_EQ(SubmitAndWait(pdo, select), STATUS_SUCCESS);
        // Pipe order is bulk out, then bulk in; the first test checks this against the endpoint
        // addresses.
        out = select.UrbSelectConfiguration.Interface.Pipes[0].PipeHandle;
        in = select.UrbSelectConfiguration.Interface.Pipes[1].PipeHandle;
    }

    // Declared before bus, which is constructed from it, and therefore destroyed after it.
    Kernel kernel;
    // The test keeps its own pointer to the model, so it can script transfers, read the logs and
    // still call it after the device has been unplugged.
    std::shared_ptr<PrinterModel> printer = std::make_shared<PrinterModel>(0x04B8, 0x0005, kDeviceId);
    usb::Bus bus{kernel};
    DEVICE_OBJECT* pdo = nullptr;
    URB select{};
    USBD_PIPE_HANDLE out = nullptr;
    USBD_PIPE_HANDLE in = nullptr;
};

TEST_F(UsbTest, DescriptorsReadAsAskedAndTheConfigurationYieldsTwoBulkPipes) {
    USB_DEVICE_DESCRIPTOR device{};
    URB get{};
    get.UrbHeader = {sizeof(URB_CONTROL_DESCRIPTOR_REQUEST), URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, 0};
    get.UrbControlDescriptorRequest.DescriptorType = USB_DEVICE_DESCRIPTOR_TYPE;
    get.UrbControlDescriptorRequest.TransferBuffer = &device;
    get.UrbControlDescriptorRequest.TransferBufferLength = sizeof device;
    ASSERT_EQ(SubmitAndWait(pdo, get), STATUS_SUCCESS);
    EXPECT_EQ(device.idVendor, 0x04B8);
    EXPECT_EQ(device.idProduct, 0x0005);

    // The header alone first, then the whole configuration by its total length.
    USB_CONFIGURATION_DESCRIPTOR header{};
    // The URB is reused, so type, buffer and length are all set again: completion has written the
    // previous byte count into the length field.
    get.UrbControlDescriptorRequest.DescriptorType = USB_CONFIGURATION_DESCRIPTOR_TYPE;
    get.UrbControlDescriptorRequest.TransferBuffer = &header;
    get.UrbControlDescriptorRequest.TransferBufferLength = sizeof header;
    ASSERT_EQ(SubmitAndWait(pdo, get), STATUS_SUCCESS);
    // On completion this field counts the bytes moved: 9 were asked for and 9 came, although the
    // configuration is longer.
    EXPECT_EQ(get.UrbControlDescriptorRequest.TransferBufferLength, sizeof header);
    // Configuration and interface descriptors of 9 bytes each plus two endpoint descriptors of 7
    // give 32, the length a caller needs for its second read.
    EXPECT_EQ(header.wTotalLength, 9 + 9 + 7 + 7);

    const USBD_INTERFACE_INFORMATION& face = select.UrbSelectConfiguration.Interface;
    EXPECT_NE(select.UrbSelectConfiguration.ConfigurationHandle, nullptr);
    // Class 7, subclass 1, protocol 2 is the USB code for a printer with a bidirectional
    // interface, which matches the two pipes below.
    EXPECT_EQ(face.Class, 7);
    EXPECT_EQ(face.SubClass, 1);
    EXPECT_EQ(face.Protocol, 2);
    // Fatal on purpose, because the next lines index both pipes.
    ASSERT_EQ(face.NumberOfPipes, 2u);
    EXPECT_EQ(face.Pipes[0].EndpointAddress, PrinterModel::kBulkOut);
    EXPECT_EQ(face.Pipes[1].EndpointAddress, PrinterModel::kBulkIn);
    for (const USBD_PIPE_INFORMATION& pipe : {face.Pipes[0], face.Pipes[1]}) {
        EXPECT_EQ(pipe.MaximumPacketSize, 64);
        EXPECT_EQ(pipe.PipeType, USB_ENDPOINT_TYPE_BULK);
        EXPECT_EQ(pipe.MaximumTransferSize, USB_MAXIMUM_TRANSFER_SIZE);
        EXPECT_NE(pipe.PipeHandle, nullptr);
    }
}

TEST_F(UsbTest, PrinterClassAndVendorRequestsAnswerOnTheWire) {
    // In the printer class status byte, not-error is bit 3 (0x08) and paper-empty is bit 5 (0x20),
    // so the port status case expects 0x28.
    printer->SetStatus(PrinterModel::kStatusNotError | PrinterModel::kStatusPaperEmpty);
    printer->SetPortModes(0x07, 0x02);
    // The length prefix counts its own two bytes: 29 + 2 = 31.
    const std::size_t idTotal = kDeviceId.size() + 2;
    struct Case {
        const char* what;
        USHORT function;
        bool in;
        UCHAR request;
        USHORT value;
        ULONG length;
        USBD_STATUS status;
        // A std::string rather than a C string, since replies contain zero bytes: the high byte of
        // the id length, and the port mode that reads as 0.
        std::string reply;
    };
    // The order of the cases is part of the test. The mode reads as 0 after the soft reset and as
    // 4 once the set request has run, and the log checks below refer to cases by index.
    const Case cases[] = {
        {"device id", URB_FUNCTION_CLASS_INTERFACE, true, 0, 0, 1024, USBD_STATUS_SUCCESS,
         std::string{char(idTotal >> 8), char(idTotal & 0xFF)} + kDeviceId},
        {"device id size", URB_FUNCTION_CLASS_INTERFACE, true, 0, 0, 2, USBD_STATUS_SUCCESS,
         std::string{char(idTotal >> 8), char(idTotal & 0xFF)}},
        {"port status", URB_FUNCTION_CLASS_INTERFACE, true, 1, 0, 1, USBD_STATUS_SUCCESS, "\x28"},
        {"soft reset", URB_FUNCTION_CLASS_INTERFACE, false, 2, 0, 0, USBD_STATUS_SUCCESS, ""},
        {"port modes", URB_FUNCTION_VENDOR_INTERFACE, true, 0, 0, 1, USBD_STATUS_SUCCESS, "\x07"},
        {"port mode after reset", URB_FUNCTION_VENDOR_INTERFACE, true, 1, 0, 1, USBD_STATUS_SUCCESS,
         std::string(1, '\0')},
        {"set port mode", URB_FUNCTION_VENDOR_INTERFACE, false, 2, 4, 0, USBD_STATUS_SUCCESS, ""},
        {"port mode as set", URB_FUNCTION_VENDOR_INTERFACE, true, 1, 0, 1, USBD_STATUS_SUCCESS, "\x04"},
        {"unknown class request", URB_FUNCTION_CLASS_INTERFACE, true, 9, 0, 1, USBD_STATUS_STALL_PID, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> buffer(c.length);
        URB urb = ClassOrVendor(c.function, c.in, c.request, c.value, buffer.data(), c.length);
        const NTSTATUS status = SubmitAndWait(pdo, urb);
        EXPECT_EQ(urb.UrbHeader.Status, c.status);
        // Only success or failure of the NTSTATUS is compared here; the exact reason is checked
        // through the URB status above.
        EXPECT_EQ(NT_SUCCESS(status), c.status == USBD_STATUS_SUCCESS);
        // The length field now holds the bytes moved: 31 of the 1024 offered for the device id,
        // and 0 for the stalled request, which matches its empty reply.
        const ULONG moved = urb.UrbControlVendorClassRequest.TransferBufferLength;
        EXPECT_EQ(std::string(buffer.data(), moved), c.reply);
    }
    EXPECT_EQ(printer->SoftResets(), 1);
    const auto log = printer->ControlLog();
    // The stalled request is logged too, so there is one entry for each case and an index into the
    // log is an index into cases.
    ASSERT_EQ(log.size(), std::size(cases));
    // On the wire: class requests to the interface as 0xA1 (in) and 0x21 (out), vendor as 0xC1 and 0x41.
    EXPECT_EQ(log[0].bmRequestType, 0xA1);
    EXPECT_EQ(log[0].wLength, 1024);
    EXPECT_EQ(log[1].wLength, 2);
    EXPECT_EQ(log[3].bmRequestType, 0x21);
    EXPECT_EQ(log[4].bmRequestType, 0xC1);
    EXPECT_EQ(log[6].bmRequestType, 0x41);
    EXPECT_EQ(log[6].wValue, 4);
}

TEST_F(UsbTest, BulkOutKeepsEveryByteInOrderAndFollowsItsScript) {
    // A repeating alphabet, so that a dropped or shifted byte shows up in the comparison with
    // Received.
    std::string job(10'000, '\0');
    for (std::size_t i = 0; i < job.size(); ++i)
        job[i] = static_cast<char>('A' + i % 26);
    // One URB carries at most the pipe's maximum transfer size, so the job goes out in pieces.
    // substr clips the last piece to what remains, and each must complete before the next is sent
    // to keep the order.
    for (std::size_t at = 0; at < job.size(); at += USB_MAXIMUM_TRANSFER_SIZE) {
        std::string chunk = job.substr(at, USB_MAXIMUM_TRANSFER_SIZE);
        URB urb = Bulk(out, false, chunk.data(), static_cast<ULONG>(chunk.size()));
        ASSERT_EQ(SubmitAndWait(pdo, urb), STATUS_SUCCESS);
        EXPECT_EQ(urb.UrbBulkOrInterruptTransfer.TransferBufferLength, chunk.size());
    }
    EXPECT_EQ(printer->Received(), job);

    using Step = PrinterModel::OutStep;
    struct Case {
        Step step;
        NTSTATUS status;
        USBD_STATUS usbd;
        ULONG moved;
    };
    // A short transfer still succeeds, so just the byte count reveals that 3 of 8 bytes were
    // taken. Both failures give the same STATUS_UNSUCCESSFUL and differ only in the URB status.
    // The scripted halt does not stick: the later cases run without a pipe reset.
    const Case cases[] = {
        {{Step::Kind::Short, 3, USBD_STATUS_SUCCESS}, STATUS_SUCCESS, USBD_STATUS_SUCCESS, 3},
        {{Step::Kind::Fail, 0, USBD_STATUS_ENDPOINT_HALTED},
         STATUS_UNSUCCESSFUL,
         USBD_STATUS_ENDPOINT_HALTED,
         0},
        {{Step::Kind::Fail, 0, USBD_STATUS_DEV_NOT_RESPONDING},
         STATUS_UNSUCCESSFUL,
         USBD_STATUS_DEV_NOT_RESPONDING,
         0},
        {{Step::Kind::Accept, 0, USBD_STATUS_SUCCESS}, STATUS_SUCCESS, USBD_STATUS_SUCCESS, 8},
    };
    // Received accumulates over the whole test, so the expected text starts with the job already
    // sent.
    std::string expected = job;
    for (const Case& c : cases) {
        // The step has to be scripted before the transfer it applies to is submitted.
        printer->ScriptOut(c.step);
        char data[] = "12345678";
        URB urb = Bulk(out, false, data, 8);
        EXPECT_EQ(SubmitAndWait(pdo, urb), c.status);
        EXPECT_EQ(urb.UrbHeader.Status, c.usbd);
        EXPECT_EQ(urb.UrbBulkOrInterruptTransfer.TransferBufferLength, c.moved);
        // Only the bytes reported as moved are expected at the printer: "123" from the short step,
        // nothing from the two failures, then all of "12345678".
        expected.append(data, c.moved);
    }
    EXPECT_EQ(printer->Received(), expected);

    // A held transfer pends until the printer takes it.
    printer->ScriptOut({Step::Kind::Hold, 0, USBD_STATUS_SUCCESS});
    char slow[] = "slow";
    URB urb = Bulk(out, false, slow, 4);
    Submission held(pdo, urb);
    EXPECT_FALSE(held.Done());
    EXPECT_TRUE(printer->Holding(PrinterModel::kBulkOut));
    EXPECT_TRUE(printer->ReleaseHeldOut());
    // The wait comes before the received text is checked, because completion is delivered on
    // another thread.
    EXPECT_EQ(held.Wait(), STATUS_SUCCESS);
    EXPECT_TRUE(printer->Received().ends_with("slow"));
}

TEST_F(UsbTest, BulkInWaitsForDataAndAbortPipeCancelsIt) {
    // Exactly as long as "@PJL INFO STATUS", so the first answer fills the buffer and leaves no
    // room for a terminator; the strings below are therefore built from the returned length.
    char room[16] = {};
    URB read = Bulk(in, true, room, sizeof room);
    Submission pending(pdo, read);
    // With nothing to send, the read stays pending instead of completing with zero bytes.
    EXPECT_FALSE(pending.Done());
    printer->PushIn("@PJL INFO STATUS");
    EXPECT_EQ(pending.Wait(), STATUS_SUCCESS);
    EXPECT_EQ(std::string(room, read.UrbBulkOrInterruptTransfer.TransferBufferLength), "@PJL INFO STATUS");

    // A block larger than the read is handed out over several reads.
    printer->PushIn("0123456789ABCDEFxyz");
    // Of the 19 bytes pushed, this read takes 16 and the next takes the remaining 3 without
    // waiting for the buffer to fill. That empties the printer, so the read after them pends.
    URB first = Bulk(in, true, room, sizeof room);
    EXPECT_EQ(SubmitAndWait(pdo, first), STATUS_SUCCESS);
    URB rest = Bulk(in, true, room, sizeof room);
    EXPECT_EQ(SubmitAndWait(pdo, rest), STATUS_SUCCESS);
    EXPECT_EQ(std::string(room, rest.UrbBulkOrInterruptTransfer.TransferBufferLength), "xyz");

    URB again = Bulk(in, true, room, sizeof room);
    Submission waiting(pdo, again);
    // Makes sure a read is really held before the abort, as the cancellation below would otherwise
    // prove nothing.
    EXPECT_TRUE(printer->Holding(PrinterModel::kBulkIn));
    URB abort = PipeRequest(URB_FUNCTION_ABORT_PIPE, in);
    // Two IRPs finish here with different results: the abort request succeeds, and the read it
    // cancels completes separately as cancelled.
    EXPECT_EQ(SubmitAndWait(pdo, abort), STATUS_SUCCESS);
    EXPECT_EQ(waiting.Wait(), STATUS_CANCELLED);
    EXPECT_EQ(again.UrbHeader.Status, USBD_STATUS_CANCELED);

    // The value 1 was never handed out as a pipe handle, and the request is refused with an error
    // rather than applied to a pipe.
    URB bad = PipeRequest(URB_FUNCTION_RESET_PIPE, reinterpret_cast<USBD_PIPE_HANDLE>(std::uintptr_t{1}));
    EXPECT_EQ(SubmitAndWait(pdo, bad), STATUS_INVALID_PARAMETER);
}

TEST_F(UsbTest, CompletionsRunOnTheBusThreadAtDispatchLevel) {
    // Written by the completion routine and read by the test after waiting on done; that order is
    // what lets irql and thread be plain fields.
    struct Seen {
        KEVENT done;
        KIRQL irql = PASSIVE_LEVEL;
        std::thread::id thread;
    } seen;
    KeInitializeEvent(&seen.done, NotificationEvent, 0);
    char room[4];
    URB urb = Bulk(in, true, room, sizeof room);
    // Allocated by hand, because the test needs its own completion routine and must look at the
    // IRP after it completes. StackSize provides a location for each driver from the PDO down.
    IRP* irp = IoAllocateIrp(pdo->StackSize, 0);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = &urb;
    // The three flags request the routine on success, on error and on cancel, so it runs however
    // the read ends.
    IoSetCompletionRoutine(
        irp,
        [](DEVICE_OBJECT*, IRP*, void* context) -> NTSTATUS {
            auto* s = static_cast<Seen*>(context);
            s->irql = KeGetCurrentIrql();
            s->thread = std::this_thread::get_id();
            // Set last, since the waiting test may read the other fields as soon as the event is
            // signalled.
            KeSetEvent(&s->done, 0, 0);
            // Stops the I/O manager from completing the IRP further. Ownership stays with the
            // test, which inspects the IRP and frees it below.
            return STATUS_MORE_PROCESSING_REQUIRED;
        },
        &seen, 1, 1, 1);
    // Nothing has been pushed yet, so the read must pend; data arriving first could let it
    // complete before this check.
    EXPECT_EQ(IoCallDriver(pdo, irp), STATUS_PENDING);
    printer->PushIn("ok");
    KeWaitForSingleObject(&seen.done, Executive, KernelMode, 0, nullptr);
    // Completion routines run at DISPATCH_LEVEL, so a driver's routine must not block or wait
    // there.
    EXPECT_EQ(seen.irql, DISPATCH_LEVEL);
    EXPECT_TRUE(seen.thread != std::this_thread::get_id());
    // Must agree with the STATUS_PENDING returned above: a driver that returns pending also has to
    // mark the IRP pending.
    EXPECT_TRUE(irp->PendingReturned);
    IoFreeIrp(irp);
}

TEST_F(UsbTest, UnplugFailsHeldTransfersAndRemovesTheDevice) {
    char room[8];
    // Left without data, so that the unplug finds a transfer still held.
    URB read = Bulk(in, true, room, sizeof room);
    Submission pending(pdo, read);
    bus.Unplug(pdo);
    EXPECT_EQ(pending.Wait(), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(read.UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
    // The printer's late answer to the finished read goes nowhere.
    printer->PushIn("late");
}

// --- a small function driver over the printer, reached from the user side ---------------------
constexpr ULONG kIoctlGetDeviceId = CTL_CODE(FILE_DEVICE_UNKNOWN, 8, METHOD_BUFFERED, FILE_ANY_ACCESS);

struct PortExtension {
    // The device that the attach call returned; requests from PortDispatch go here, not straight
    // to the PDO.
    DEVICE_OBJECT* lower;
};

using qpt::CallUsb;

// Serves all the registered major functions: PnP requests are passed down, a device control
// becomes a device id request on the bus, and create, cleanup and close simply complete with
// success.
NTSTATUS PortDispatch(DEVICE_OBJECT* device, IRP* irp) {
    DEVICE_OBJECT* lower = static_cast<PortExtension*>(device->DeviceExtension)->lower;
    IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
    irp->IoStatus = {STATUS_SUCCESS, 0};
    if (location->MajorFunction == IRP_MJ_PNP) {
        // Read before the IRP is passed on, since the IRP and its stack locations may be gone once
        // the lower driver completes it.
        const bool remove = location->MinorFunction == IRP_MN_REMOVE_DEVICE;
        // The lower driver reuses this stack location unchanged and completes the IRP, so this
        // branch returns without completing it again.
        IoSkipCurrentIrpStackLocation(irp);
        const NTSTATUS status = IoCallDriver(lower, irp);
        // Teardown waits until the lower driver has handled the removal. The device is detached
        // before it is deleted, and nothing reads its extension afterwards; lower and status are
        // local copies.
        if (remove) {
            UNICODE_STRING link;
            RtlInitUnicodeString(&link, u"\\DosDevices\\USBPRN01");
            IoDeleteSymbolicLink(&link);
            IoDetachDevice(lower);
            IoDeleteDevice(device);
        }
        return status;
    }
    if (location->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
        // With METHOD_BUFFERED the system buffer can serve directly as the transfer buffer; the
        // I/O manager then copies Information bytes of it back to the caller.
        const ULONG room = location->Parameters.DeviceIoControl.OutputBufferLength;
        URB urb =
            ClassOrVendor(URB_FUNCTION_CLASS_INTERFACE, true, 0, 0, irp->AssociatedIrp.SystemBuffer, room);
        irp->IoStatus.Status = CallUsb(lower, urb);
        const auto* reply = static_cast<const UCHAR*>(irp->AssociatedIrp.SystemBuffer);
        // The two-byte prefix must have room before it is decoded; otherwise Information stays 0.
        // A prefix of 0x00 0x1F means 31 bytes, so room for 1024 reports 31 and room for 10
        // reports 10.
        if (NT_SUCCESS(irp->IoStatus.Status) && room >= 2)
            irp->IoStatus.Information = std::min<ULONG>(room, ULONG(reply[0]) << 8 | reply[1]);
    }
    // Copied first because the IRP must not be touched after IoCompleteRequest.
    const NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS PortAddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* pdo) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\USBPRN01");
    DEVICE_OBJECT* device = nullptr;
    if (const NTSTATUS status =
            IoCreateDevice(driver, sizeof(PortExtension), &name, FILE_DEVICE_UNKNOWN, 0, 0, &device);
        !NT_SUCCESS(status))
        return status;
    // Stored before the initializing flag is cleared below, because PortDispatch relies on it for
    // PnP and control requests.
    static_cast<PortExtension*>(device->DeviceExtension)->lower = IoAttachDeviceToDeviceStack(device, pdo);
    device->Flags = (device->Flags | DO_DIRECT_IO) & ~DO_DEVICE_INITIALIZING;
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, u"\\DosDevices\\USBPRN01");
    // This link is the name user callers open. The remove branch of PortDispatch deletes it again.
    return IoCreateUnprotectedSymbolicLink(&link, &name);
}

NTSTATUS PortEntry(DRIVER_OBJECT* driver, UNICODE_STRING*) {
    for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_DEVICE_CONTROL, IRP_MJ_PNP})
        driver->MajorFunction[major] = PortDispatch;
    // The entry routine creates no device; that happens in PortAddDevice, once for each PDO the
    // driver is added to.
    driver->DriverExtension->AddDevice = PortAddDevice;
    return STATUS_SUCCESS;
}

TEST_F(UsbTest, AFunctionDriverReadsTheDeviceIdForAUserCallerAndGoesWithTheUnplug) {
    DRIVER_OBJECT* driver = kernel.LoadDriver(u"\\Driver\\TestPort", PortEntry);
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(kernel.AddAndStart(driver, pdo), STATUS_SUCCESS);
    {
        // Scoped so that the user's handle is closed before the unplug.
        std::unique_ptr<UserFile> port;
        ASSERT_EQ(UserFile::Open(u"USBPRN01", port), STATUS_SUCCESS);
        struct Case {
            ULONG room;
            std::size_t length;
        };
        // Room for 1024 yields all 31 bytes, room for 2 just the length prefix, and room for 10
        // the prefix plus the 8 characters "MFG:Acme".
        for (const Case& c : {Case{1024, kDeviceId.size() + 2}, Case{2, 2}, Case{10, 10}}) {
            auto request = port->DeviceIoControl(kIoctlGetDeviceId, {}, c.room);
            ASSERT_TRUE(request->Wait(1000));
            EXPECT_EQ(request->Status(), STATUS_SUCCESS);
            EXPECT_EQ(request->Output().size(), c.length);
            EXPECT_EQ(request->Output().substr(2), kDeviceId.substr(0, c.length - 2));
        }
    }
    // The unplug sends the remove request through PortDispatch, which deletes the link and the
    // device, so the name is gone for both lookups below.
    bus.Unplug(pdo);
    EXPECT_EQ(kernel.Lookup(u"USBPRN01"), nullptr);
    std::unique_ptr<UserFile> after;
    EXPECT_EQ(UserFile::Open(u"USBPRN01", after), STATUS_OBJECT_NAME_NOT_FOUND);
}

} // namespace
