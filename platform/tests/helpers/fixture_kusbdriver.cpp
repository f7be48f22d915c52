// A function driver for the kernel host's USB tests: on a printer's arrival it makes
// "\Device\KHUSB" with the link "KHUSB" and selects the configuration; a write goes out on the
// bulk OUT pipe and reports what the printer took, a read comes from bulk IN, and two device
// controls ask the printer for its device ID and its port status. It leaves with the unplug.
#include "qp/usb.h"

#include "kernel_fixture.h"

#include <algorithm>
#include <vector>

using namespace qp;
using namespace qp::km;

namespace {

using qpt::CompleteIrp;

using qpt::CallUsb;

// The driver sits on top of a USB device stack and turns file requests into USB requests for the
// driver below. AddDevice creates and attaches the device, and the start request then leads Pnp to
// SelectConfiguration, which stores the two pipe handles. Reads and writes need those handles and
// go through Bulk, while the device controls go through ClassRequest. Each of these calls the
// lower driver and completes the caller's IRP with the resulting length. The per-device state
// lives in the device extension and goes away with the device on removal.
constexpr ULONG kIoctlDeviceId = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x910, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kIoctlPortStatus = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x911, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr UCHAR kGetDeviceId = 0;
constexpr UCHAR kGetPortStatus = 1;

// Lower is set when the device is attached; the pipe handles stay null until the configuration has
// been selected.
struct Extension {
    DEVICE_OBJECT* lower = nullptr;
    USBD_PIPE_HANDLE out = nullptr;
    USBD_PIPE_HANDLE in = nullptr;
};

Extension& Ext(DEVICE_OBJECT* device) {
    return *static_cast<Extension*>(device->DeviceExtension);
}

// The returned string points at the caller's characters without copying them, so they must outlive
// it. The callers here pass literals.
UNICODE_STRING Text(const char16_t* text) {
    UNICODE_STRING string;
    RtlInitUnicodeString(&string, text);
    return string;
}

NTSTATUS SelectConfiguration(Extension& ext) {
    // The descriptor is read into this buffer, and the select request below points into it, so it
    // has to live until that second call is done.
    std::vector<UCHAR> config(64);
    URB get{};
    get.UrbHeader = {sizeof(URB_CONTROL_DESCRIPTOR_REQUEST), URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, 0};
    get.UrbControlDescriptorRequest.DescriptorType = USB_CONFIGURATION_DESCRIPTOR_TYPE;
    get.UrbControlDescriptorRequest.TransferBuffer = config.data();
    get.UrbControlDescriptorRequest.TransferBufferLength = static_cast<ULONG>(config.size());
    if (const NTSTATUS status = CallUsb(ext.lower, get); !NT_SUCCESS(status))
        return status;
    URB select{};
    select.UrbHeader = {sizeof(URB_SELECT_CONFIGURATION), URB_FUNCTION_SELECT_CONFIGURATION, 0};
    select.UrbSelectConfiguration.ConfigurationDescriptor =
        reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(config.data());
    const NTSTATUS status = CallUsb(ext.lower, select);
    // Pipes are picked by position, not by direction: the first one of the interface serves writes
    // and the second serves reads.
    ext.out = select.UrbSelectConfiguration.Interface.Pipes[0].PipeHandle;
    ext.in = select.UrbSelectConfiguration.Interface.Pipes[1].PipeHandle;
    return status;
}

NTSTATUS Bulk(Extension& ext, IRP* irp, bool in) {
    URB urb{};
    urb.UrbHeader = {sizeof(URB_BULK_OR_INTERRUPT_TRANSFER), URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER, 0};
    auto& bulk = urb.UrbBulkOrInterruptTransfer;
    bulk.PipeHandle = in ? ext.in : ext.out;
    bulk.TransferFlags = (in ? USBD_TRANSFER_DIRECTION_IN : 0) | USBD_SHORT_TRANSFER_OK;
    // Read.Length serves writes as well, because the read and write parameters both begin with
    // their length.
    bulk.TransferBufferLength = IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length;
    bulk.TransferBuffer = MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
    const NTSTATUS status = CallUsb(ext.lower, urb);
    // After the call the URB's length field holds the bytes actually moved: if 512 were asked for
    // and it comes back as 100, the caller sees 100. A failed transfer reports 0.
    return CompleteIrp(irp, status, NT_SUCCESS(status) ? bulk.TransferBufferLength : 0);
}

// The request's value and index stay zero from the URB's initialisation. The answer lands directly
// in the buffered I/O system buffer, limited to the caller's output length.
NTSTATUS ClassRequest(Extension& ext, IRP* irp, UCHAR request) {
    const ULONG room = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
    URB urb{};
    urb.UrbHeader = {sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST), URB_FUNCTION_CLASS_INTERFACE, 0};
    auto& r = urb.UrbControlVendorClassRequest;
    r.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
    r.TransferBufferLength = room;
    r.TransferBuffer = irp->AssociatedIrp.SystemBuffer;
    r.Request = request;
    const NTSTATUS status = CallUsb(ext.lower, urb);
    return CompleteIrp(irp, status, NT_SUCCESS(status) ? r.TransferBufferLength : 0);
}

NTSTATUS Pnp(DEVICE_OBJECT* device, IRP* irp) {
    Extension& ext = Ext(device);
    // The minor code is read first, since the IRP and its stack location may no longer be valid
    // once the lower driver has been called.
    const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    // Skipping hands this driver's own stack location to the lower driver unchanged, so no
    // completion routine can be set here.
    IoSkipCurrentIrpStackLocation(irp);
    NTSTATUS status = IoCallDriver(ext.lower, irp);
    // The lower driver has to start first, because selecting the configuration sends requests to
    // it. The result of the selection then becomes the returned status.
    if (minor == IRP_MN_START_DEVICE && NT_SUCCESS(status))
        status = SelectConfiguration(ext);
    // Teardown follows the forwarded removal. The device is deleted last because ext lies in its
    // extension, so ext.lower must be used before that.
    if (minor == IRP_MN_REMOVE_DEVICE) {
        UNICODE_STRING link = Text(u"\\DosDevices\\KHUSB");
        IoDeleteSymbolicLink(&link);
        IoDetachDevice(ext.lower);
        IoDeleteDevice(device);
    }
    return status;
}

NTSTATUS Dispatch(DEVICE_OBJECT* device, IRP* irp) {
    IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
    switch (location->MajorFunction) {
    case IRP_MJ_PNP:
        return Pnp(device, irp);
    case IRP_MJ_WRITE:
        return Bulk(Ext(device), irp, false);
    case IRP_MJ_READ:
        return Bulk(Ext(device), irp, true);
    case IRP_MJ_DEVICE_CONTROL:
        switch (location->Parameters.DeviceIoControl.IoControlCode) {
        case kIoctlDeviceId:
            return ClassRequest(Ext(device), irp, kGetDeviceId);
        case kIoctlPortStatus:
            return ClassRequest(Ext(device), irp, kGetPortStatus);
        default:
            return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
        }
    default:
        // Create, cleanup and close need no state here and simply succeed.
        return CompleteIrp(irp, STATUS_SUCCESS, 0);
    }
}

NTSTATUS AddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* pdo) {
    UNICODE_STRING name = Text(u"\\Device\\KHUSB");
    DEVICE_OBJECT* device = nullptr;
    if (const NTSTATUS status =
            IoCreateDevice(driver, sizeof(Extension), &name, FILE_DEVICE_UNKNOWN, 0, 0, &device);
        !NT_SUCCESS(status))
        return status;
    // The extension is raw memory from IoCreateDevice, so the object is constructed in place
    // before Ext is used on it.
    new (device->DeviceExtension) Extension{};
    Ext(device).lower = IoAttachDeviceToDeviceStack(device, pdo);
    // Bulk reads its buffer from the IRP's MDL, which direct I/O supplies.
    device->Flags = (device->Flags | DO_DIRECT_IO) & ~DO_DEVICE_INITIALIZING;
    UNICODE_STRING link = Text(u"\\DosDevices\\KHUSB");
    return IoCreateUnprotectedSymbolicLink(&link, &name);
}

} // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(DRIVER_OBJECT* driver,
                                                                       UNICODE_STRING*) {
    for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_READ, IRP_MJ_WRITE,
                        IRP_MJ_DEVICE_CONTROL, IRP_MJ_PNP})
        driver->MajorFunction[major] = Dispatch;
    // No device is made at load time; AddDevice is called later for each physical device found.
    driver->DriverExtension->AddDevice = AddDevice;
    return STATUS_SUCCESS;
}
