// Synchronous USB requests: one URB from non-paged pool per request, sent down the stack and
// waited for at passive level without a time-out. The printer-class and vendor control requests
// behind the device-control codes, the raw pass-through, and abort and reset of the bulk pipes.
#include "vornppa.h"

#include "qp/usbd.h"

#include <cstring>
#include <memory>

namespace vornppa {
namespace {

// Carries out USB requests for the printer and runs each to its end before returning. A request
// takes a URB from NewUrb, has a UsbBuild routine fill it and hands it to VORPPA_CallUSBD, where
// the control, feature, descriptor and pipe paths meet. That function returns the stack's status
// and leaves the mapped URB status in the extension's lastUsbStatus. The soft reset and the
// port-mode functions share the cached portMode, which decides what the next mode change sends.
// The pass-through decodes the client's setup packet and picks a URB function from tables indexed
// by recipient.
constexpr ULONG kPoolTag = 0x42535556; // "VUSB" in a pool dump

// Setup-packet fields of a pass-through request.
constexpr UCHAR kDirectionIn = 0x80;
constexpr unsigned kTypeShift = 5;
constexpr UCHAR kTypeMask = 3;
constexpr UCHAR kRecipientMask = 0x1F;
enum RequestType : UCHAR { kStandard = 0, kClass = 1, kVendor = 2, kReserved = 3 };
constexpr UCHAR kRecipients = 3; // device, interface, endpoint
constexpr UCHAR kClearFeature = 1;
constexpr UCHAR kSetFeature = 3;
constexpr UCHAR kGetDescriptor = 6;
constexpr UCHAR kSetDescriptor = 7;

// Frees the block without running a destructor, so PoolPtr suits plain data such as a URB or
// bytes. unique_ptr skips the deleter for a null pointer, so an early return after a failed
// allocation frees nothing.
struct PoolDeleter {
    void operator()(void* block) const { ExFreePool(block); }
};
template <class T> using PoolPtr = std::unique_ptr<T, PoolDeleter>;

// The block comes back uninitialised, or null when the pool is exhausted, so callers test it
// before a UsbBuild routine writes to it. Non-paged memory is needed because lower drivers may
// touch the URB at raised IRQL.
PoolPtr<URB> NewUrb() {
    return PoolPtr<URB>(static_cast<URB*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(URB), kPoolTag)));
}

// Serves the fixed class and vendor requests: wIndex is 0, and a null buffer with length 0 gives a
// request without a data stage. The URB can be freed on return because VORPPA_CallUSBD comes back
// after the request has completed.
NTSTATUS Control(VorppaDeviceExtension* extension, USHORT function, ULONG flags, UCHAR request, USHORT value,
                 void* buffer, ULONG length, ULONG* moved = nullptr) {
    PoolPtr<URB> urb = NewUrb();
    if (!urb)
        return STATUS_NO_MEMORY;
    UsbBuildVendorRequest(urb.get(), function, flags, request, value, 0, buffer, nullptr, length);
    const NTSTATUS status = VORPPA_CallUSBD(extension, urb.get());
    if (moved != nullptr)
        *moved = NT_SUCCESS(status) ? urb->UrbControlVendorClassRequest.TransferBufferLength : 0;
    return status;
}

NTSTATUS ClassIn(VorppaDeviceExtension* extension, UCHAR request, UCHAR* buffer, ULONG length) {
    return Control(extension, URB_FUNCTION_CLASS_INTERFACE, kReadFlags, request, 0, buffer, length);
}
NTSTATUS VendorIn(VorppaDeviceExtension* extension, UCHAR request, UCHAR* buffer) {
    return Control(extension, URB_FUNCTION_VENDOR_INTERFACE, kReadFlags, request, 0, buffer, 1);
}
NTSTATUS SendSetPortMode(VorppaDeviceExtension* extension, UCHAR mode) {
    return Control(extension, URB_FUNCTION_VENDOR_INTERFACE, 0, kVendorSetPortMode, mode, nullptr, 0);
}

// URB functions of the pass-through by recipient (device, interface, endpoint).
constexpr USHORT kClassFunctions[kRecipients] = {URB_FUNCTION_CLASS_DEVICE, URB_FUNCTION_CLASS_INTERFACE,
                                                 URB_FUNCTION_CLASS_ENDPOINT};
constexpr USHORT kVendorFunctions[kRecipients] = {URB_FUNCTION_VENDOR_DEVICE, URB_FUNCTION_VENDOR_INTERFACE,
                                                  URB_FUNCTION_VENDOR_ENDPOINT};
constexpr USHORT kClearFeatureFunctions[kRecipients] = {URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE,
                                                        URB_FUNCTION_CLEAR_FEATURE_TO_INTERFACE,
                                                        URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT};
constexpr USHORT kSetFeatureFunctions[kRecipients] = {URB_FUNCTION_SET_FEATURE_TO_DEVICE,
                                                      URB_FUNCTION_SET_FEATURE_TO_INTERFACE,
                                                      URB_FUNCTION_SET_FEATURE_TO_ENDPOINT};
// The rows stand in the order device, interface, endpoint, so the recipient number of a setup
// packet picks its row. The size is both the smallest output buffer GetDescriptor accepts and the
// most it copies: 18 bytes for a device descriptor.
struct DescriptorKind {
    USHORT getFunction;
    USHORT setFunction;
    UCHAR type;
    ULONG size;
};
constexpr DescriptorKind kDescriptors[kRecipients] = {
    {URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, URB_FUNCTION_SET_DESCRIPTOR_TO_DEVICE,
     USB_DEVICE_DESCRIPTOR_TYPE, sizeof(USB_DEVICE_DESCRIPTOR)},
    {URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE, URB_FUNCTION_SET_DESCRIPTOR_TO_INTERFACE,
     USB_INTERFACE_DESCRIPTOR_TYPE, sizeof(USB_INTERFACE_DESCRIPTOR)},
    {URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT, URB_FUNCTION_SET_DESCRIPTOR_TO_ENDPOINT,
     USB_ENDPOINT_DESCRIPTOR_TYPE, sizeof(USB_ENDPOINT_DESCRIPTOR)},
};

NTSTATUS Feature(VorppaDeviceExtension* extension, USHORT function, const USB_SETUP_PACKET& setup) {
    PoolPtr<URB> urb = NewUrb();
    if (!urb)
        return STATUS_NO_MEMORY;
    UsbBuildFeatureRequest(urb.get(), function, setup.wValue, setup.wIndex);
    return VORPPA_CallUSBD(extension, urb.get());
}

// Reads into a pool block and copies it out after the request succeeded, so a failed request
// leaves the caller's buffer as it was. The low byte of wValue is the descriptor index; type and
// length come from the table row, not from the packet. A short output buffer, a failed allocation
// and a failed bus request give the same STATUS_NO_MEMORY.
NTSTATUS GetDescriptor(VorppaDeviceExtension* extension, const DescriptorKind& kind,
                       const USB_SETUP_PACKET& setup, UCHAR* output, ULONG outputLength, ULONG* transferred) {
    if (outputLength < kind.size)
        return STATUS_NO_MEMORY;
    PoolPtr<URB> urb = NewUrb();
    PoolPtr<UCHAR> descriptor(static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, kind.size, kPoolTag)));
    if (!urb || !descriptor)
        return STATUS_NO_MEMORY;
    std::memset(descriptor.get(), 0, kind.size);
    UsbBuildGetDescriptorRequest(urb.get(), kind.getFunction, kind.type, static_cast<UCHAR>(setup.wValue), 0,
                                 descriptor.get(), nullptr, kind.size);
    if (!NT_SUCCESS(VORPPA_CallUSBD(extension, urb.get())))
        return STATUS_NO_MEMORY;
    // A USB descriptor starts with its own length, which limits the copy together with the block's
    // size. For a device descriptor, a first byte of 9 copies 9 bytes and one of 40 copies 18.
    const ULONG count = descriptor.get()[0] < kind.size ? descriptor.get()[0] : kind.size;
    std::memcpy(output, descriptor.get(), count);
    *transferred = count;
    return STATUS_SUCCESS;
}

NTSTATUS SetDescriptor(VorppaDeviceExtension* extension, const DescriptorKind& kind,
                       const USB_SETUP_PACKET& setup, const UCHAR* data, ULONG outputLength) {
    if (outputLength < setup.wLength)
        return STATUS_NO_MEMORY;
    PoolPtr<URB> urb = NewUrb();
    // The extra byte keeps the allocation from being empty when wLength is 0.
    PoolPtr<UCHAR> copy(
        static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, setup.wLength + 1u, kPoolTag)));
    if (!urb || !copy)
        return STATUS_NO_MEMORY;
    std::memcpy(copy.get(), data, setup.wLength);
    UsbBuildSetDescriptorRequest(urb.get(), kind.setFunction, USB_DEVICE_DESCRIPTOR_TYPE,
                                 static_cast<UCHAR>(setup.wValue), 0, copy.get(), setup.wLength);
    return VORPPA_CallUSBD(extension, urb.get());
}

} // namespace

NTSTATUS MapUsbStatus(USBD_STATUS status) {
    struct Mapping {
        USBD_STATUS usb;
        NTSTATUS status;
    };
    // The bus's cancel status becomes the cancel status a user-mode caller knows.
    static constexpr Mapping kTable[] = {
        {USBD_STATUS_DEV_NOT_RESPONDING, STATUS_DEVICE_DATA_ERROR},
        {USBD_STATUS_ENDPOINT_HALTED, STATUS_DEVICE_DATA_ERROR},
        {USBD_STATUS_CANCELED, STATUS_CANCELLED},
    };
    for (const Mapping& m : kTable) {
        if (m.usb == status)
            return m.status;
    }
    // A status without a table row goes back unchanged, so success stays 0 and other bus errors
    // keep their USBD value.
    return status;
}

// The URB stays the caller's to free. Event and status block live on this stack frame, so the
// function must not return before the IRP completes: the I/O manager would otherwise write into a
// dead frame.
NTSTATUS VORPPA_CallUSBD(VorppaDeviceExtension* extension, URB* urb) {
    if (extension->lower == nullptr)
        return STATUS_DEVICE_NOT_CONNECTED;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, 0);
    IO_STATUS_BLOCK ioStatus{};
    IRP* irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, extension->lower, nullptr, 0,
                                             nullptr, 0, 1, &event, &ioStatus);
    if (irp == nullptr)
        return STATUS_NO_MEMORY;
    // The URB pointer travels in the stack location of the next lower driver, not in an IRP
    // buffer, and has to be there before IoCallDriver.
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = urb;
    NTSTATUS status = IoCallDriver(extension->lower, irp);
    if (status == STATUS_PENDING) {
        // Waiting in KernelMode keeps this stack, and the event on it, resident. The final status
        // is then in ioStatus, since STATUS_PENDING says nothing about the result.
        KeWaitForSingleObject(&event, Executive, KernelMode, 0, nullptr);
        status = ioStatus.Status;
    }
    extension->lastUsbStatus = static_cast<ULONG>(MapUsbStatus(urb->UrbHeader.Status));
    return status;
}

NTSTATUS VORPPA_GetCapabilities(VorppaDeviceExtension* extension, UCHAR* buffer, ULONG length) {
    // Clearing first means that a device ID shorter than the buffer is followed by zeros and not
    // by old request bytes.
    std::memset(buffer, 0, length);
    return ClassIn(extension, kClassGetDeviceId, buffer, length);
}

// Asks for the device ID but takes just its two-byte length prefix, so the buffer must hold at
// least two bytes. In a 16-byte buffer the prefix is followed by 14 zeros.
NTSTATUS VORPPA_GetDeviceIdSize(VorppaDeviceExtension* extension, UCHAR* buffer, ULONG length) {
    constexpr ULONG kPrefix = 2;
    std::memset(buffer, 0, length);
    return ClassIn(extension, kClassGetDeviceId, buffer, kPrefix);
}

// Clears four bytes and reads one, so the buffer must hold a ULONG. A status byte of 0x18 comes
// out as 18 00 00 00.
NTSTATUS VORPPA_GetStatus(VorppaDeviceExtension* extension, UCHAR* buffer) {
    std::memset(buffer, 0, sizeof(ULONG));
    return ClassIn(extension, kClassGetPortStatus, buffer, 1);
}

// A successful soft reset sets the cached mode to 0, so the next VORPPA_SetPortMode sends just the
// request that enters the new mode.
NTSTATUS VORPPA_SendReset(VorppaDeviceExtension* extension) {
    const NTSTATUS status =
        Control(extension, URB_FUNCTION_CLASS_INTERFACE, 0, kClassSoftReset, 0, nullptr, 0);
    if (NT_SUCCESS(status))
        extension->portMode = 0;
    return status;
}

NTSTATUS VORPPA_GetPortMode(VorppaDeviceExtension* extension, UCHAR* buffer) {
    const NTSTATUS status = VendorIn(extension, kVendorGetPortMode, buffer);
    extension->portMode = buffer[0];
    return status;
}

NTSTATUS VORPPA_InquirePortModes(VorppaDeviceExtension* extension, UCHAR* buffer) {
    return VendorIn(extension, kVendorInquirePortModes, buffer);
}

// The printer leaves its current mode (wValue 0) before it enters another.
NTSTATUS VORPPA_SetPortMode(VorppaDeviceExtension* extension, UCHAR mode) {
    // From mode 2 to 4 the requests carry 0 and then 4; from 2 to 0, or from 0 to 1, one request
    // is enough. The unknown mode 0xFF is not zero, so it is left like a real one.
    if (mode == extension->portMode)
        return STATUS_SUCCESS;
    if (extension->portMode != 0) {
        const NTSTATUS left = SendSetPortMode(extension, 0);
        if (mode == 0 || !NT_SUCCESS(left)) {
            if (NT_SUCCESS(left))
                extension->portMode = 0;
            return left;
        }
    }
    const NTSTATUS status = SendSetPortMode(extension, mode);
    if (NT_SUCCESS(status))
        extension->portMode = mode;
    return status;
}

NTSTATUS VORPPA_PassThrough(VorppaDeviceExtension* extension, UCHAR* buffer, ULONG inputLength,
                            ULONG outputLength, ULONG* transferred) {
    *transferred = 0;
    USB_SETUP_PACKET setup;
    // The packet is copied out first because GetDescriptor writes its result over the start of the
    // same buffer. The buffer must hold at least the packet's eight bytes.
    std::memcpy(&setup, buffer, sizeof setup);
    UCHAR* data = buffer + sizeof setup;
    // For 0xA1, bits 5 and 6 give type 1 (class) and the low five bits give recipient 1
    // (interface). The recipient must pass the check against kRecipients before it indexes a
    // table.
    const auto type = static_cast<RequestType>((setup.bmRequestType >> kTypeShift) & kTypeMask);
    const UCHAR recipient = setup.bmRequestType & kRecipientMask;
    if (type == kReserved)
        return STATUS_SUCCESS;
    if (recipient >= kRecipients)
        return STATUS_INVALID_PARAMETER;
    if (type == kClass || type == kVendor) {
        // The data stage stays inside the request's buffer: the bytes behind the setup packet.
        const ULONG room = (inputLength > outputLength ? inputLength : outputLength) - sizeof setup;
        // With 8 bytes in and 64 out there is room for 56, so a wLength of 400 is refused before a
        // URB is built.
        if (setup.wLength > room)
            return STATUS_INVALID_PARAMETER;
        const USHORT function = (type == kClass ? kClassFunctions : kVendorFunctions)[recipient];
        const ULONG flags = kTransferShortOk | ((setup.bmRequestType & kDirectionIn) ? kTransferIn : 0);
        PoolPtr<URB> urb = NewUrb();
        if (!urb)
            return STATUS_NO_MEMORY;
        UsbBuildVendorRequest(urb.get(), function, flags, setup.bRequest, setup.wValue, setup.wIndex, data,
                              nullptr, setup.wLength);
        const NTSTATUS status = VORPPA_CallUSBD(extension, urb.get());
        if (NT_SUCCESS(status))
            *transferred = urb->UrbControlVendorClassRequest.TransferBufferLength;
        return status;
    }
    switch (setup.bRequest) {
    case kClearFeature:
        return Feature(extension, kClearFeatureFunctions[recipient], setup);
    case kSetFeature:
        return Feature(extension, kSetFeatureFunctions[recipient], setup);
    case kGetDescriptor:
        return GetDescriptor(extension, kDescriptors[recipient], setup, buffer, outputLength, transferred);
    case kSetDescriptor:
        // SetDescriptor copies wLength bytes from behind the packet, so they have to lie within
        // the input.
        if (sizeof setup + setup.wLength > inputLength)
            return STATUS_INVALID_PARAMETER;
        return SetDescriptor(extension, kDescriptors[recipient], setup, data, outputLength);
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

namespace {
NTSTATUS PipeRequest(VorppaDeviceExtension* extension, UCHAR index, USHORT function) {
    // kNoPipe is 0xFF and must be caught before it indexes the eight contexts. A negative
    // pipeNumber marks a context without a pipe and must not reach the handle lookup below.
    if (index == kNoPipe || extension->pipes[index].pipeNumber < 0)
        return STATUS_UNSUCCESSFUL;
    const VorppaPipeContext& context = extension->pipes[index];
    PoolPtr<URB> urb = NewUrb();
    if (!urb)
        return STATUS_NO_MEMORY;
    UsbBuildPipeRequest(urb.get(), function,
                        extension->interfaces[context.interfaceIndex]->Pipes[context.pipeNumber].PipeHandle);
    return VORPPA_CallUSBD(extension, urb.get());
}
} // namespace

NTSTATUS VORPPA_AbortPipe(VorppaDeviceExtension* extension, UCHAR index) {
    return PipeRequest(extension, index, URB_FUNCTION_ABORT_PIPE);
}

NTSTATUS VORPPA_ResetPipe(VorppaDeviceExtension* extension, UCHAR index) {
    return PipeRequest(extension, index, URB_FUNCTION_RESET_PIPE);
}

} // namespace vornppa
