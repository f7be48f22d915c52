// Start and stop of a printer: its device and configuration descriptors, the interfaces and
// pipes it is configured with, the pipe contexts that reads and writes use, and the release of
// all of it. Every descriptor walk stays inside the bytes the printer really returned.
#include "vornppa.h"

#include "qp/usbd.h"

#include <cstring>
#include <utility>

namespace vornppa {
namespace {

constexpr ULONG kPoolTag = 0x47464356; // "VCFG" in a pool dump
// Configurations of up to 265 bytes are read in one request; longer ones are read again at their
// full length.
constexpr USHORT kFirstConfigurationRead = 265;
// The "device not responding" warning the stop tests before it deconfigures.
constexpr ULONG kNotRespondingWarning = 0x80000005;

// Gives uninitialized memory, or null when the pool is exhausted. The caller frees it with
// ExFreePool.
template <class T> T* PoolAlloc(ULONG size) {
    return static_cast<T*>(ExAllocatePoolWithTag(NonPagedPool, size, kPoolTag));
}

// Reads descriptor `type` index 0 into a new pool buffer of `length` bytes; *returned is what came.
NTSTATUS ReadDescriptor(VorppaDeviceExtension* extension, UCHAR type, ULONG length, UCHAR** out,
                        ULONG* returned) {
    auto* urb = PoolAlloc<URB>(sizeof(URB));
    auto* buffer = PoolAlloc<UCHAR>(length);
    // Both allocations are tried before the test, so either one may have to be given back.
    if (urb == nullptr || buffer == nullptr) {
        if (urb != nullptr)
            ExFreePool(urb);
        if (buffer != nullptr)
            ExFreePool(buffer);
        return STATUS_NO_MEMORY;
    }
    std::memset(buffer, 0, length);
    UsbBuildGetDescriptorRequest(urb, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, type, 0, 0, buffer, nullptr,
                                 length);
    const NTSTATUS status = VORPPA_CallUSBD(extension, urb);
    *returned = NT_SUCCESS(status) ? urb->UrbControlDescriptorRequest.TransferBufferLength : 0;
    // The returned length has been taken from the request by now, so the request can go on success
    // and on failure alike.
    ExFreePool(urb);
    // On failure the buffer is freed here and *out is left alone; on success it belongs to the
    // caller.
    if (!NT_SUCCESS(status)) {
        ExFreePool(buffer);
        return status;
    }
    *out = buffer;
    return STATUS_SUCCESS;
}

// Hands the buffer to the extension, where ReleaseCopies frees it. The field must be empty on
// entry, or the earlier descriptor would leak. Failures other than lack of memory are reported as
// STATUS_UNSUCCESSFUL.
NTSTATUS ReadDeviceDescriptor(VorppaDeviceExtension* extension) {
    UCHAR* descriptor = nullptr;
    ULONG returned = 0;
    const NTSTATUS status = ReadDescriptor(extension, USB_DEVICE_DESCRIPTOR_TYPE,
                                           sizeof(USB_DEVICE_DESCRIPTOR), &descriptor, &returned);
    if (status == STATUS_NO_MEMORY)
        return status;
    if (!NT_SUCCESS(status))
        return STATUS_UNSUCCESSFUL;
    // The copy is kept whole; bytes the device did not send stay zero.
    extension->deviceDescriptor = reinterpret_cast<USB_DEVICE_DESCRIPTOR*>(descriptor);
    return STATUS_SUCCESS;
}

// Puts the pipe choice back to "none" and frees the interface copies. The slots must hold null or
// pool memory, and are set to null so that repeated calls do no harm. The lock and back pointer of
// each context stay as they are.
void ClearPipeContexts(VorppaDeviceExtension* extension) {
    extension->outputPipe = kNoPipe;
    extension->inputPipe = kNoPipe;
    for (VorppaPipeContext& context : extension->pipes) {
        context.pipeNumber = -1;
        context.interfaceIndex = 0;
    }
    for (USBD_INTERFACE_INFORMATION*& slot : extension->interfaces) {
        if (slot != nullptr)
            ExFreePool(slot);
        slot = nullptr;
    }
}

// Selects the configuration and fills the pipe contexts from the result. `configuration` stays the
// caller's and is needed only during the call, because the list points into it.
NTSTATUS VORPPA_SelectInterfaces(VorppaDeviceExtension* extension,
                                 USB_CONFIGURATION_DESCRIPTOR* configuration) {
    ClearPipeContexts(extension);
    const std::size_t count = configuration->bNumInterfaces;
    // Checked before the loop, because `list` has a fixed size.
    if (count > kMaxInterfaces)
        return STATUS_NO_MEMORY;
    // The extra entry stays zero; its null descriptor marks the end of the list for USBD.
    USBD_INTERFACE_LIST_ENTRY list[kMaxInterfaces + 1] = {};
    std::size_t pipes = 0;
    void* start = configuration;
    for (std::size_t i = 0; i < count; ++i) {
        // Interfaces are looked up by number, from 0 to count - 1, with any alternate setting, so
        // the first setting found is taken. Each search starts behind the previous hit, which
        // means the numbers must appear in ascending order.
        USB_INTERFACE_DESCRIPTOR* face =
            USBD_ParseConfigurationDescriptorEx(configuration, start, static_cast<LONG>(i), -1, -1, -1, -1);
        if (face == nullptr)
            return STATUS_UNSUCCESSFUL;
        list[i].InterfaceDescriptor = face;
        pipes += face->bNumEndpoints;
        start = reinterpret_cast<UCHAR*>(face) + face->bLength;
    }
    if (pipes > kMaxPipes)
        return STATUS_INSUFFICIENT_RESOURCES;
    // USBD allocates this request and points each list entry's Interface into it. What is needed
    // later must be copied out before the request is freed.
    URB* urb = USBD_CreateConfigurationRequestEx(configuration, list);
    if (urb == nullptr)
        return STATUS_NO_MEMORY;
    const NTSTATUS status = VORPPA_CallUSBD(extension, urb);
    if (NT_SUCCESS(status)) {
        extension->configurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
        // Runs on across all interfaces, while pipeNumber starts again at 0 in each. With two
        // pipes in interface 0 and three in interface 1, context 3 holds interface 1, pipe 1.
        std::size_t nextContext = 0;
        for (std::size_t i = 0; i < count; ++i) {
            auto* copy = PoolAlloc<USBD_INTERFACE_INFORMATION>(sizeof(USBD_INTERFACE_INFORMATION));
            // Copies from earlier rounds are already in the extension, so ClearPipeContexts frees
            // them; only the request is released here.
            if (copy == nullptr) {
                ExFreePool(urb);
                ClearPipeContexts(extension);
                return STATUS_NO_MEMORY;
            }
            *copy = *list[i].Interface;
            extension->interfaces[i] = copy;
            for (ULONG j = 0; j < copy->NumberOfPipes && nextContext < kPipeContexts; ++j) {
                const UCHAR index = static_cast<UCHAR>(nextContext++);
                VorppaPipeContext& context = extension->pipes[index];
                context.pipeNumber = static_cast<LONG>(j);
                context.interfaceIndex = static_cast<UCHAR>(i);
                const USBD_PIPE_INFORMATION& pipe = copy->Pipes[j];
                // Other pipes keep their context but are never chosen for input or output.
                if (pipe.PipeType != USB_ENDPOINT_TYPE_BULK)
                    continue;
                if (pipe.EndpointAddress & USB_ENDPOINT_DIRECTION_IN) {
                    // The first bulk input pipe wins; later ones do not replace it.
                    if (extension->inputPipe == kNoPipe)
                        extension->inputPipe = index;
                } else {
                    if (extension->outputPipe == kNoPipe)
                        extension->outputPipe = index;
                    extension->maxPacketOut = pipe.MaximumPacketSize;
                }
            }
        }
    }
    ExFreePool(urb);
    return status;
}

// Reads the whole configuration descriptor, leaves it in the extension and selects the interfaces
// from a temporary copy. If the printer announces 300 bytes but sends 200, the second read asks
// for 300 and the length is then lowered to 200.
NTSTATUS VORPPA_ConfigureDevice(VorppaDeviceExtension* extension) {
    UCHAR* buffer = nullptr;
    ULONG returned = 0;
    NTSTATUS status = ReadDescriptor(extension, USB_CONFIGURATION_DESCRIPTOR_TYPE, kFirstConfigurationRead,
                                     &buffer, &returned);
    if (!NT_SUCCESS(status))
        return status;
    auto* header = reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(buffer);
    // wTotalLength means something only when the full header has arrived, so `returned` is tested
    // first.
    if (returned >= sizeof(USB_CONFIGURATION_DESCRIPTOR) && header->wTotalLength > kFirstConfigurationRead) {
        const ULONG total = header->wTotalLength;
        ExFreePool(buffer);
        status = ReadDescriptor(extension, USB_CONFIGURATION_DESCRIPTOR_TYPE, total, &buffer, &returned);
        // `buffer` still points at the freed first read here, so it must not be touched or freed
        // again.
        if (!NT_SUCCESS(status))
            return status;
        header = reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(buffer);
    }
    // Covers both reads: the second may also come back short.
    if (returned < sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
        ExFreePool(buffer);
        return STATUS_UNSUCCESSFUL;
    }
    // The walks below go no further than the bytes that came.
    if (header->wTotalLength > returned)
        header->wTotalLength = static_cast<USHORT>(returned);
    auto* second = PoolAlloc<UCHAR>(header->wTotalLength);
    // The extension does not own the descriptor yet, so it has to be freed here.
    if (second == nullptr) {
        ExFreePool(buffer);
        return STATUS_NO_MEMORY;
    }
    std::memcpy(second, buffer, header->wTotalLength);
    // From here the extension owns the descriptor. If the selection fails it stays there until the
    // next ReleaseCopies.
    extension->configuration = header;
    status = VORPPA_SelectInterfaces(extension, reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(second));
    ExFreePool(second);
    return status;
}

// Frees what a start stored, without any request to the printer. Each pointer is cleared as it is
// freed, so this also works after a partial start or a second time. The configuration handle is
// only forgotten, as it is not pool memory.
void ReleaseCopies(VorppaDeviceExtension* extension) {
    if (extension->deviceDescriptor != nullptr)
        ExFreePool(std::exchange(extension->deviceDescriptor, nullptr));
    if (extension->configuration != nullptr)
        ExFreePool(std::exchange(extension->configuration, nullptr));
    ClearPipeContexts(extension);
    extension->configurationHandle = nullptr;
}

} // namespace

// Has to run before the first start, since it sets up the locks and back pointers that later
// resets keep. The interface slots must already be null or valid, because ClearPipeContexts frees
// whatever they hold.
void VORPPA_InitPipeContexts(VorppaDeviceExtension* extension) {
    for (VorppaPipeContext& context : extension->pipes) {
        context = VorppaPipeContext{};
        context.extension = extension;
        KeInitializeSpinLock(&context.lock);
    }
    ClearPipeContexts(extension);
}

NTSTATUS VORPPA_StartDevice(VorppaDeviceExtension* extension) {
    extension->portMode = kPortModeUnknown;
    extension->lastUsbStatus = 0;
    // A restart without a stop in between would otherwise leak the earlier descriptors and
    // interface copies.
    ReleaseCopies(extension);
    if (const NTSTATUS status = ReadDeviceDescriptor(extension); !NT_SUCCESS(status))
        return status;
    if (const NTSTATUS status = VORPPA_ConfigureDevice(extension); !NT_SUCCESS(status))
        return status;
    // Needs the device descriptor read above. A device that sent too few bytes has zeros in this
    // field.
    if (extension->deviceDescriptor->idVendor != kMakerVendorId)
        return STATUS_UNSUCCESSFUL;
    // Cleared only after every step has succeeded, so a failed start does not mark the device as
    // running.
    extension->flags &= ~kStopped;
    // The result is ignored on purpose of the return value: the start succeeds even when no
    // printer child could be registered.
    VORPPA_AddPrinterDevice(extension);
    return STATUS_SUCCESS;
}

// Puts the printer back to unconfigured and releases the copies. The flag makes a second stop
// return at once with success.
NTSTATUS VORPPA_StopDevice(VorppaDeviceExtension* extension) {
    if (extension->flags & kStopped)
        return STATUS_SUCCESS;
    extension->flags |= kStopped;
    NTSTATUS status = STATUS_SUCCESS;
    // A printer that last reported this status is not sent another request; only the memory is
    // released.
    if (extension->lastUsbStatus != kNotRespondingWarning) {
        auto* urb = PoolAlloc<URB>(sizeof(URB));
        if (urb == nullptr) {
            status = STATUS_NO_MEMORY;
        } else {
            // A null descriptor asks USB to leave the device unconfigured.
            UsbBuildSelectConfigurationRequest(urb, nullptr);
            status = VORPPA_CallUSBD(extension, urb);
            ExFreePool(urb);
        }
    }
    // Runs whatever the request gave, so a failed stop still frees everything; `status` only tells
    // the caller about the request.
    VORPPA_RemoveDeviceConfig(extension);
    return status;
}

// Unlike VORPPA_StopDevice it sends nothing to the printer and does not look at the flag first, so
// it can be called in any state after VORPPA_InitPipeContexts.
void VORPPA_RemoveDeviceConfig(VorppaDeviceExtension* extension) {
    ReleaseCopies(extension);
    extension->flags |= kStopped;
}

} // namespace vornppa
