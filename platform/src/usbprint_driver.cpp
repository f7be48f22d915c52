// The USB printing driver of Windows 2000 and XP ("usbprint.sys", service "usbprint"), a function
// driver in the kernel model over a USB printer's physical device.
//
// START configures the printer interface's bulk pipes, reads the IEEE 1284 device id and gives the
// printer its devnode below the USB device (qp/usbprint.h) with a numbered port, reached by user
// mode through \DosDevices\USB001 and a device object of this driver. One handle owns the port at
// a time. Reads and writes pend: each runs as bulk transfers no larger than the pipe's maximum,
// one after the other, on IRPs of the driver's own, so the caller's request keeps a cancel routine
// (which aborts the pipe) while its data is on the wire. Surprise removal (or a removal without
// one) takes the link away and marks the devnode absent; the devnode keeps its port for the
// device's return.
//
// Lifetime: the per-device state is counted (the device itself, each open handle, each request
// under way), so a handle that outlives the device still finds it; the last reference frees it.
#include "qp/devtree.h"
#include "qp/kernel.h"
#include "qp/machine.h"
#include "qp/module.h"
#include "qp/registry.h"
#include "qp/runtime.h"
#include "qp/usb.h"
#include "qp/usbd.h"
#include "qp/usbprint.h"
#include "qp/version.h"

#include "printer_id.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qp::usbprint {
namespace {

using namespace km;

constexpr ULONG kPoolTag = 0x50425355; // "USBP" in a pool dump
constexpr UCHAR kPrinterClass = 7;
constexpr std::string_view kPrinterClassName = "Printer";
constexpr std::string_view kPrinterClassGuid = "{4D36E979-E325-11CE-BFC1-08002BE10318}";
constexpr UCHAR kClassGetDeviceId = 0;
constexpr unsigned kInterfaceShift = 8; // GET_DEVICE_ID's wIndex: interface, then alternate setting
constexpr std::size_t kLengthPrefix = 2;
constexpr ULONG kDeviceIdRoom = 1024;
constexpr std::string_view kCompatibleId = "GENPRINTER";
constexpr std::string_view kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\usbprint";
constexpr std::string_view kImagePath = "System32\\DRIVERS\\usbprint.sys";

struct Pipe {
    USBD_PIPE_HANDLE handle = nullptr;
    ULONG maxTransfer = 0;
};

struct Printer {
    DEVICE_OBJECT* self = nullptr;
    DEVICE_OBJECT* physical = nullptr;
    DEVICE_OBJECT* lower = nullptr;
    LONG references = 1; // the device's own
    KSPIN_LOCK lock = 0; // owner, started, removed
    FILE_OBJECT* owner = nullptr;
    bool started = false;
    bool removed = false;
    Pipe out;
    Pipe in;
    std::string instance;  // the printer's devnode
    std::u16string link;   // \DosDevices\USB001
    std::u16string device; // this device's name
};

Printer* PrinterOf(DEVICE_OBJECT* device) {
    return *static_cast<Printer**>(device->DeviceExtension);
}

void Release(Printer* printer) {
    if (InterlockedDecrement(&printer->references) == 0)
        delete printer;
}

// Reads one flag set under the printer's lock.
template <class Read> auto Locked(Printer* printer, Read read) {
    KIRQL irql;
    KeAcquireSpinLock(&printer->lock, &irql);
    const auto value = read();
    KeReleaseSpinLock(&printer->lock, irql);
    return value;
}

NTSTATUS Complete(IRP* irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// The status a transfer's USBD status stands for; a failure the bus gave without one keeps the
// IRP's own status.
NTSTATUS TransferStatus(USBD_STATUS usbd, NTSTATUS irpStatus) {
    struct Mapping {
        USBD_STATUS usbd;
        NTSTATUS status;
    };
    static constexpr Mapping kTable[] = {
        {USBD_STATUS_DEV_NOT_RESPONDING, STATUS_DEVICE_DATA_ERROR},
        {USBD_STATUS_STALL_PID, STATUS_DEVICE_DATA_ERROR},
        {USBD_STATUS_ENDPOINT_HALTED, STATUS_DEVICE_DATA_ERROR},
        {USBD_STATUS_CANCELED, STATUS_CANCELLED},
        {USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED},
    };
    if (NT_SUCCESS(irpStatus) || usbd == USBD_STATUS_SUCCESS)
        return irpStatus;
    for (const Mapping& m : kTable)
        if (m.usbd == usbd)
            return m.status;
    return STATUS_UNSUCCESSFUL;
}

// ---- Synchronous requests at PASSIVE_LEVEL (start) -------------------------------------------

NTSTATUS SignalDone(DEVICE_OBJECT*, IRP* irp, void* event) {
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    KeSetEvent(static_cast<KEVENT*>(event), 0, 0);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS CallUsbd(Printer* printer, URB* urb) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, 0);
    IO_STATUS_BLOCK status{};
    IRP* irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, printer->lower, nullptr, 0,
                                             nullptr, 0, 1, &event, &status);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = urb;
    // The completion fills the status block either way.
    if (IoCallDriver(printer->lower, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, KernelMode, 0, nullptr);
    return TransferStatus(urb->UrbHeader.Status, status.Status);
}

// Sends the IRP to the lower device and waits until it comes back to this one.
NTSTATUS PassDownAndWait(Printer* printer, IRP* irp) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, 0);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, SignalDone, &event, 1, 1, 1);
    if (IoCallDriver(printer->lower, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, KernelMode, 0, nullptr);
    return irp->IoStatus.Status;
}

NTSTATUS PassDown(Printer* printer, IRP* irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(printer->lower, irp);
}

// ---- Start -------------------------------------------------------------------------------

std::vector<UCHAR> ReadConfiguration(Printer* printer) {
    std::vector<UCHAR> bytes(sizeof(USB_CONFIGURATION_DESCRIPTOR));
    for (int pass = 0; pass < 2; ++pass) {
        URB urb{};
        UsbBuildGetDescriptorRequest(&urb, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE,
                                     USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, bytes.data(), nullptr,
                                     static_cast<ULONG>(bytes.size()));
        if (!NT_SUCCESS(CallUsbd(printer, &urb)) ||
            urb.UrbControlDescriptorRequest.TransferBufferLength < sizeof(USB_CONFIGURATION_DESCRIPTOR))
            return {};
        bytes.resize(urb.UrbControlDescriptorRequest.TransferBufferLength);
        USHORT total = 0;
        std::memcpy(&total, bytes.data() + offsetof(USB_CONFIGURATION_DESCRIPTOR, wTotalLength),
                    sizeof total);
        if (total <= bytes.size())
            return bytes;
        bytes.assign(total, 0);
    }
    return {};
}

// Selects the configuration with the printer interface and keeps its bulk pipes; the interface's
// number and alternate setting go to *face.
NTSTATUS SelectPrinterInterface(Printer* printer, USB_INTERFACE_DESCRIPTOR* face) {
    std::vector<UCHAR> bytes = ReadConfiguration(printer);
    if (bytes.empty())
        return STATUS_DEVICE_DATA_ERROR;
    auto* configuration = reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(bytes.data());
    USB_INTERFACE_DESCRIPTOR* found =
        USBD_ParseConfigurationDescriptorEx(configuration, configuration, -1, -1, kPrinterClass, -1, -1);
    if (found == nullptr)
        return STATUS_DEVICE_DATA_ERROR;
    *face = *found;
    USBD_INTERFACE_LIST_ENTRY list[] = {{found, nullptr}, {nullptr, nullptr}};
    URB* urb = USBD_CreateConfigurationRequestEx(configuration, list);
    if (urb == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    const NTSTATUS status = CallUsbd(printer, urb);
    if (NT_SUCCESS(status)) {
        const USBD_INTERFACE_INFORMATION* info = list[0].Interface;
        for (ULONG i = 0; i < info->NumberOfPipes; ++i) {
            const USBD_PIPE_INFORMATION& pipe = info->Pipes[i];
            if (pipe.PipeType != USB_ENDPOINT_TYPE_BULK)
                continue;
            Pipe& slot = (pipe.EndpointAddress & USB_ENDPOINT_DIRECTION_IN) ? printer->in : printer->out;
            if (slot.handle == nullptr)
                slot = Pipe{pipe.PipeHandle, pipe.MaximumTransferSize};
        }
    }
    ExFreePool(urb);
    if (!NT_SUCCESS(status))
        return status;
    return printer->out.handle != nullptr ? STATUS_SUCCESS : STATUS_DEVICE_DATA_ERROR;
}

// The IEEE 1284 device id, without its length prefix; nothing when the printer gave none.
std::optional<std::string> ReadDeviceId(Printer* printer, const USB_INTERFACE_DESCRIPTOR& face) {
    std::vector<UCHAR> reply(kDeviceIdRoom, 0);
    URB urb{};
    UsbBuildVendorRequest(
        &urb, URB_FUNCTION_CLASS_INTERFACE, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK,
        kClassGetDeviceId, 0,
        static_cast<USHORT>(face.bInterfaceNumber << kInterfaceShift | face.bAlternateSetting), reply.data(),
        nullptr, kDeviceIdRoom);
    if (!NT_SUCCESS(CallUsbd(printer, &urb)))
        return std::nullopt;
    const std::size_t moved = urb.UrbControlVendorClassRequest.TransferBufferLength;
    if (moved < kLengthPrefix)
        return std::nullopt;
    const std::size_t counted = std::size_t(reply[0]) << 8 | reply[1];
    const std::size_t end = std::min(moved, std::max(counted, kLengthPrefix));
    return std::string(reinterpret_cast<const char*>(reply.data()) + kLengthPrefix, end - kLengthPrefix);
}

// The value of the first "KEY:value;" pair whose key is one of `keys` (any case, blanks around the
// key ignored).
std::string IdValue(std::string_view deviceId, std::initializer_list<std::string_view> keys) {
    for (std::size_t at = 0; at < deviceId.size();) {
        const std::size_t colon = deviceId.find(':', at);
        if (colon == std::string_view::npos)
            break;
        const std::size_t end = std::min(deviceId.find(';', colon), deviceId.size());
        std::string_view key = deviceId.substr(at, colon - at);
        key.remove_prefix(std::min(key.find_first_not_of(' '), key.size()));
        key.remove_suffix(key.size() - (key.find_last_not_of(' ') + 1));
        for (const std::string_view wanted : keys)
            if (EqualNoCase(key, wanted))
                return std::string(deviceId.substr(colon + 1, end - colon - 1));
        at = end + 1;
    }
    return {};
}

// The printer's devnode below the USB device, with the port it held before or the first free one.
NTSTATUS AddPrinterNode(Printer* printer, std::string_view deviceId) {
    const auto pnp = vornppa::GetIdPrinterPnp(deviceId);
    if (!pnp)
        return STATUS_DEVICE_DATA_ERROR;
    const std::string usbInstance = Utf16ToUtf8(IoDeviceInstanceId(printer->physical));
    devtree::DevNode node;
    node.instanceId = std::string(kEnumerator) + "\\" + pnp->idPrinterPNP + "\\" +
                      usbInstance.substr(usbInstance.rfind('\\') + 1);
    const auto known = devtree::Read(node.instanceId);
    node.portName =
        known && PortNumber(known->portName) != 0 ? ToUpper(known->portName) : PortName(FreePortNumber());
    if (node.portName.empty())
        return STATUS_INSUFFICIENT_RESOURCES;
    const std::string mfg = IdValue(deviceId, {"MFG", "MANUFACTURER"});
    node.parent = usbInstance;
    node.hardwareIds = {std::string(kEnumerator) + "\\" + pnp->idPrinterPNP, pnp->idPrinterPNP};
    node.compatibleIds = {std::string(kCompatibleId)};
    node.deviceDesc =
        pnp->description.empty() ? mfg + " " + IdValue(deviceId, {"MDL", "MODEL"}) : pnp->description;
    node.mfg = mfg;
    // Of the printer class from the start: installers look for a printer among the printer
    // class's devices before a driver is on it.
    node.className = std::string(kPrinterClassName);
    node.classGuid = std::string(kPrinterClassGuid);
    node.location = node.portName;
    // A printer no driver was installed on yet waits for its installation.
    if (!known || known->driver.empty())
        node.configFlags = (known ? known->configFlags : 0) | devtree::CONFIGFLAG_REINSTALL;
    node.present = true;
    if (devtree::Add(node) == 0)
        return STATUS_UNSUCCESSFUL;
    printer->instance = node.instanceId;
    printer->link = u"\\DosDevices\\" + Utf8ToUtf16(node.portName);
    return STATUS_SUCCESS;
}

NTSTATUS Start(Printer* printer, IRP* irp) {
    NTSTATUS status = PassDownAndWait(printer, irp);
    USB_INTERFACE_DESCRIPTOR face{};
    if (NT_SUCCESS(status))
        status = SelectPrinterInterface(printer, &face);
    std::optional<std::string> deviceId;
    if (NT_SUCCESS(status)) {
        deviceId = ReadDeviceId(printer, face);
        status = deviceId ? AddPrinterNode(printer, *deviceId) : STATUS_DEVICE_DATA_ERROR;
    }
    if (NT_SUCCESS(status)) {
        UNICODE_STRING link, device;
        RtlInitUnicodeString(&link, printer->link.c_str());
        RtlInitUnicodeString(&device, printer->device.c_str());
        status = IoCreateUnprotectedSymbolicLink(&link, &device);
        if (!NT_SUCCESS(status))
            devtree::SetPresent(printer->instance, false);
    }
    if (NT_SUCCESS(status))
        Locked(printer, [&] { return printer->started = true; });
    return Complete(irp, status);
}

// ---- Removal -----------------------------------------------------------------------------

// The port goes away: no new opens, no more requests; the devnode stays with its port.
void Disconnect(Printer* printer) {
    const bool wasStarted = Locked(printer, [&] {
        printer->removed = true;
        return std::exchange(printer->started, false);
    });
    if (!wasStarted)
        return;
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, printer->link.c_str());
    IoDeleteSymbolicLink(&link);
    devtree::SetPresent(printer->instance, false);
}

NTSTATUS Remove(Printer* printer, IRP* irp) {
    Disconnect(printer);
    const NTSTATUS status = PassDown(printer, irp);
    IoDetachDevice(printer->lower);
    IoDeleteDevice(printer->self);
    Release(printer);
    return status;
}

// ---- Reads and writes ---------------------------------------------------------------------

// One read or write under way: the caller's request and the piece on the wire.
struct Transfer {
    Printer* printer = nullptr;
    IRP* request = nullptr;
    const Pipe* pipe = nullptr;
    bool in = false;
    UCHAR* data = nullptr;
    ULONG length = 0;
    ULONG moved = 0;
    ULONG piece = 0;
    URB urb{};
};

// Sends a URB down on an IRP of the driver's own; `done` gets it back (and frees it) on the bus
// thread.
void Submit(Printer* printer, IRP* irp, URB* urb, PIO_COMPLETION_ROUTINE done, void* context) {
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine(irp, done, context, 1, 1, 1);
    IoCallDriver(printer->lower, irp);
}

void FinishTransfer(Transfer* transfer, NTSTATUS status) {
    IRP* request = transfer->request;
    Printer* printer = transfer->printer;
    // Under the cancel lock, so a cancel routine that took the request has finished with it.
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    IoSetCancelRoutine(request, nullptr);
    IoReleaseCancelSpinLock(irql);
    const ULONG moved = transfer->moved;
    ExFreePool(transfer);
    Complete(request, status, moved);
    Release(printer);
}

void SendPiece(Transfer* transfer);

NTSTATUS PieceDone(DEVICE_OBJECT*, IRP* irp, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    const NTSTATUS status = TransferStatus(transfer->urb.UrbHeader.Status, irp->IoStatus.Status);
    IoFreeIrp(irp);
    const ULONG took = NT_SUCCESS(status) ? transfer->urb.UrbBulkOrInterruptTransfer.TransferBufferLength : 0;
    transfer->moved += took;
    // A read ends with its one transfer; a write goes on while the printer takes whole pieces.
    const bool more = NT_SUCCESS(status) && !transfer->in && took == transfer->piece &&
                      transfer->moved < transfer->length && !transfer->request->Cancel &&
                      !Locked(transfer->printer, [&] { return transfer->printer->removed; });
    if (more)
        SendPiece(transfer);
    else
        FinishTransfer(transfer, status);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void SendPiece(Transfer* transfer) {
    transfer->piece = std::min(transfer->length - transfer->moved, transfer->pipe->maxTransfer);
    IRP* irp = IoAllocateIrp(transfer->printer->lower->StackSize, 0);
    if (irp == nullptr) {
        FinishTransfer(transfer, STATUS_INSUFFICIENT_RESOURCES);
        return;
    }
    UsbBuildInterruptOrBulkTransferRequest(
        &transfer->urb, transfer->pipe->handle, transfer->data + transfer->moved, nullptr, transfer->piece,
        transfer->in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0);
    Submit(transfer->printer, irp, &transfer->urb, PieceDone, transfer);
}

// Aborting the pipe fails the piece on the wire, and the transfer ends as cancelled.
NTSTATUS AbortDone(DEVICE_OBJECT*, IRP* irp, void* urb) {
    IoFreeIrp(irp);
    ExFreePool(urb);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void SendAbort(Printer* printer, USBD_PIPE_HANDLE handle) {
    if (Locked(printer, [&] { return printer->removed; }))
        return; // the bus has failed every transfer of a device that left
    auto* urb = static_cast<URB*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(URB), kPoolTag));
    IRP* irp = urb ? IoAllocateIrp(printer->lower->StackSize, 0) : nullptr;
    if (irp == nullptr) {
        if (urb)
            ExFreePool(urb);
        return;
    }
    UsbBuildPipeRequest(urb, URB_FUNCTION_ABORT_PIPE, handle);
    Submit(printer, irp, urb, AbortDone, urb);
}

void CancelTransfer(DEVICE_OBJECT* device, IRP* request) {
    Printer* printer = PrinterOf(device);
    const auto* pipe = static_cast<const Pipe*>(request->Tail.Overlay.DriverContext[0]);
    const USBD_PIPE_HANDLE handle = pipe->handle;
    // The request cannot complete while the cancel lock is held, so its reference still counts;
    // this one keeps the printer once the lock goes.
    InterlockedIncrement(&printer->references);
    IoReleaseCancelSpinLock(request->CancelIrql);
    SendAbort(printer, handle);
    Release(printer);
}

NTSTATUS ReadWrite(Printer* printer, IRP* irp, bool in) {
    const IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
    const ULONG length = in ? location->Parameters.Read.Length : location->Parameters.Write.Length;
    const Pipe* pipe = in ? &printer->in : &printer->out;
    const NTSTATUS refused = Locked(printer, [&] {
        if (printer->removed || !printer->started)
            return STATUS_DEVICE_NOT_CONNECTED;
        if (printer->owner != location->FileObject || pipe->handle == nullptr)
            return STATUS_INVALID_DEVICE_REQUEST;
        return STATUS_SUCCESS;
    });
    if (!NT_SUCCESS(refused))
        return Complete(irp, refused);
    if (length == 0 || irp->MdlAddress == nullptr)
        return Complete(irp, STATUS_SUCCESS);
    void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(Transfer), kPoolTag);
    if (memory == nullptr)
        return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
    InterlockedIncrement(&printer->references);
    auto* transfer = new (memory) Transfer{};
    transfer->printer = printer;
    transfer->request = irp;
    transfer->pipe = pipe;
    transfer->in = in;
    transfer->data = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
    transfer->length = std::min(length, MmGetMdlByteCount(irp->MdlAddress));
    IoMarkIrpPending(irp);
    irp->Tail.Overlay.DriverContext[0] = const_cast<Pipe*>(pipe);
    IoSetCancelRoutine(irp, CancelTransfer);
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr)
        FinishTransfer(transfer, STATUS_CANCELLED); // cancelled before the routine was in place
    else
        SendPiece(transfer);
    return STATUS_PENDING;
}

// ---- Dispatch ------------------------------------------------------------------------------

NTSTATUS Create(Printer* printer, IRP* irp) {
    FILE_OBJECT* file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    const NTSTATUS status = Locked(printer, [&] {
        if (printer->removed || !printer->started)
            return STATUS_NO_SUCH_DEVICE;
        if (printer->owner != nullptr)
            return STATUS_DEVICE_BUSY;
        printer->owner = file;
        return STATUS_SUCCESS;
    });
    if (NT_SUCCESS(status))
        InterlockedIncrement(&printer->references);
    return Complete(irp, status);
}

// The owner's requests still on the wire end, so the handle can go.
NTSTATUS Cleanup(Printer* printer, IRP* irp) {
    FILE_OBJECT* file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    if (Locked(printer, [&] { return printer->owner == file; })) {
        for (const Pipe* pipe : {&printer->out, &printer->in})
            if (pipe->handle != nullptr)
                SendAbort(printer, pipe->handle);
    }
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS Close(Printer* printer, IRP* irp) {
    FILE_OBJECT* file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    Locked(printer, [&] {
        if (printer->owner == file)
            printer->owner = nullptr;
        return true;
    });
    Complete(irp, STATUS_SUCCESS);
    Release(printer);
    return STATUS_SUCCESS;
}

NTSTATUS Read(Printer* printer, IRP* irp) {
    return ReadWrite(printer, irp, true);
}
NTSTATUS Write(Printer* printer, IRP* irp) {
    return ReadWrite(printer, irp, false);
}
NTSTATUS SurpriseRemoval(Printer* printer, IRP* irp) {
    Disconnect(printer);
    return PassDown(printer, irp);
}
NTSTATUS Refuse(Printer*, IRP* irp) {
    return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
}

using Handler = NTSTATUS (*)(Printer* printer, IRP* irp);
struct Route {
    UCHAR function;
    Handler handler;
};
constexpr Route kMajors[] = {{IRP_MJ_CREATE, Create},
                             {IRP_MJ_CLEANUP, Cleanup},
                             {IRP_MJ_CLOSE, Close},
                             {IRP_MJ_READ, Read},
                             {IRP_MJ_WRITE, Write}};
// Any other PnP request goes down to the bus as it is.
constexpr Route kPnpMinors[] = {
    {IRP_MN_START_DEVICE, Start}, {IRP_MN_SURPRISE_REMOVAL, SurpriseRemoval}, {IRP_MN_REMOVE_DEVICE, Remove}};

template <std::size_t N> Handler HandlerFor(const Route (&routes)[N], UCHAR function, Handler otherwise) {
    for (const auto& route : routes)
        if (route.function == function)
            return route.handler;
    return otherwise;
}

NTSTATUS Pnp(Printer* printer, IRP* irp) {
    return HandlerFor(kPnpMinors, IoGetCurrentIrpStackLocation(irp)->MinorFunction, PassDown)(printer, irp);
}

NTSTATUS Dispatch(DEVICE_OBJECT* device, IRP* irp) {
    const UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
    const Handler handler = major == IRP_MJ_PNP ? Pnp : HandlerFor(kMajors, major, Refuse);
    return handler(PrinterOf(device), irp);
}

NTSTATUS Power(DEVICE_OBJECT* device, IRP* irp) {
    Printer* printer = PrinterOf(device);
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(printer->lower, irp);
}

NTSTATUS AddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* physical) {
    static LONG s_Devices = 0;
    auto* printer = new Printer;
    printer->device = u"\\Device\\Usbprint" + Utf8ToUtf16(std::to_string(InterlockedIncrement(&s_Devices)));
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, printer->device.c_str());
    DEVICE_OBJECT* device = nullptr;
    const NTSTATUS status =
        IoCreateDevice(driver, sizeof(Printer*), &name, FILE_DEVICE_UNKNOWN, 0, 0, &device);
    if (!NT_SUCCESS(status)) {
        delete printer;
        return status;
    }
    KeInitializeSpinLock(&printer->lock);
    printer->self = device;
    printer->physical = physical;
    *static_cast<Printer**>(device->DeviceExtension) = printer;
    printer->lower = IoAttachDeviceToDeviceStack(device, physical);
    if (printer->lower == nullptr) {
        IoDeleteDevice(device);
        delete printer;
        return STATUS_NO_SUCH_DEVICE;
    }
    device->Flags = (device->Flags | DO_DIRECT_IO | DO_POWER_PAGABLE) & ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING*) {
    for (const UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_READ, IRP_MJ_WRITE,
                              IRP_MJ_DEVICE_CONTROL, IRP_MJ_INTERNAL_DEVICE_CONTROL, IRP_MJ_PNP})
        driver->MajorFunction[major] = Dispatch;
    driver->MajorFunction[IRP_MJ_POWER] = Power;
    driver->DriverExtension->AddDevice = AddDevice;
    return STATUS_SUCCESS;
}

const bool g_Registered = [] {
    RegisterSystemExport("usbprint.sys", "DriverEntry", reinterpret_cast<FARPROC>(&DriverEntry),
                         IsWin2000OrLater);
    // The service the device installer names for a printer; the loader finds its image here.
    machine::RegisterSeedHook([](std::string_view) {
        if (IsWin2000OrLater())
            RegWriteString(HKEY_LOCAL_MACHINE, kServiceKey, "ImagePath", kImagePath);
    });
    return true;
}();

} // namespace
} // namespace qp::usbprint
