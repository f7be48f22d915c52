// Reads and writes: each pipe carries one bulk transfer at a time and serves the requests that
// wait for it first in, first out. The queue and the slot of the request on the wire change only
// under the pipe's spin lock; whoever takes a waiting request off the queue completes or starts
// it, so a cancel and the pipe's own progress never both complete one request.
#include "vornppa.h"

namespace vornppa {
namespace {

constexpr ULONG kPoolTag = 0x50505256; // "VRPP" in a pool dump

USBD_PIPE_HANDLE PipeHandle(const VorppaPipeContext& context) {
    const USBD_INTERFACE_INFORMATION* face = context.extension->interfaces[context.interfaceIndex];
    return face->Pipes[context.pipeNumber].PipeHandle;
}

NTSTATUS OutputCompRtn(DEVICE_OBJECT*, IRP* irp, void* context);
void StartTransmit(VorppaPipeContext& context, IRP* irp, ULONG flags, FILE_OBJECT* file);

// The pipe's next waiting request becomes current (and is started), or the pipe goes idle.
// A request whose cancel is already under way is completed here as cancelled.
void GetNewPsr(VorppaPipeContext& context) {
    for (;;) {
        KIRQL irql;
        KeAcquireSpinLock(&context.lock, &irql);
        PsrNode* node = context.head;
        if (node == nullptr) {
            context.current = nullptr;
            context.currentFile = nullptr;
            KeReleaseSpinLock(&context.lock, irql);
            return;
        }
        context.head = node->next;
        if (context.head == nullptr)
            context.tail = nullptr;
        IRP* irp = node->irp;
        const ULONG flags = node->flags;
        FILE_OBJECT* file = node->file;
        ExFreePool(node);
        const bool cancelling = IoSetCancelRoutine(irp, nullptr) == nullptr;
        if (!cancelling) {
            context.current = irp;
            context.currentFile = file;
        }
        KeReleaseSpinLock(&context.lock, irql);
        if (!cancelling) {
            StartTransmit(context, irp, flags, file);
            return;
        }
        CompleteRequest(irp, STATUS_CANCELLED);
    }
}

void StartTransmit(VorppaPipeContext& context, IRP* irp, ULONG flags, FILE_OBJECT*) {
    auto* urb = static_cast<URB*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(URB), kPoolTag));
    if (urb == nullptr) {
        CompleteRequest(irp, STATUS_UNSUCCESSFUL);
        // The requests behind it still get their turn.
        GetNewPsr(context);
        return;
    }
    UsbBuildInterruptOrBulkTransferRequest(urb, PipeHandle(context), nullptr, irp->MdlAddress,
                                           MmGetMdlByteCount(irp->MdlAddress), flags);
    context.transfer = urb;
    context.flags = flags;
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine(irp, OutputCompRtn, &context, 1, 1, 1);
    InterlockedIncrement(&context.extension->inFlight);
    IoCallDriver(context.extension->lower, irp);
}

NTSTATUS OutputCompRtn(DEVICE_OBJECT*, IRP* irp, void* contextPointer) {
    auto& context = *static_cast<VorppaPipeContext*>(contextPointer);
    InterlockedDecrement(&context.extension->inFlight);
    URB* urb = context.transfer;
    context.transfer = nullptr;
    if (NT_SUCCESS(irp->IoStatus.Status)) {
        irp->IoStatus.Information = urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
    } else {
        // A failure the bus gave without a USB status keeps the request's own status.
        const USBD_STATUS usb = urb->UrbHeader.Status;
        irp->IoStatus.Status = usb != USBD_STATUS_SUCCESS ? MapUsbStatus(usb) : irp->IoStatus.Status;
        irp->IoStatus.Information = 0;
    }
    ExFreePool(urb);
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    GetNewPsr(context);
    return STATUS_SUCCESS;
}

// Cancel of a request still waiting in a queue: whoever unlinks the node completes the request.
void QueuedCancel(DEVICE_OBJECT* device, IRP* irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    VorppaDeviceExtension* extension = Extension(device);
    for (VorppaPipeContext& context : extension->pipes) {
        KIRQL irql;
        KeAcquireSpinLock(&context.lock, &irql);
        PsrNode* previous = nullptr;
        for (PsrNode* node = context.head; node != nullptr; previous = node, node = node->next) {
            if (node->irp != irp)
                continue;
            (previous ? previous->next : context.head) = node->next;
            if (context.tail == node)
                context.tail = previous;
            KeReleaseSpinLock(&context.lock, irql);
            ExFreePool(node);
            CompleteRequest(irp, STATUS_CANCELLED);
            return;
        }
        KeReleaseSpinLock(&context.lock, irql);
    }
}

NTSTATUS ReadWriteCommon(DEVICE_OBJECT* device, IRP* irp, bool read) {
    VorppaDeviceExtension* extension = Extension(device);
    FILE_OBJECT* file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    if (extension->owner == nullptr || extension->owner != file || (extension->flags & (kStopped | kRemoved)))
        return CompleteRequest(irp, STATUS_DEVICE_DATA_ERROR);
    const UCHAR index = read ? extension->inputPipe : extension->outputPipe;
    if (index == kNoPipe)
        return CompleteRequest(irp, STATUS_UNSUCCESSFUL);
    // Nothing to move: done at once.
    if (irp->MdlAddress == nullptr)
        return CompleteRequest(irp, STATUS_SUCCESS);
    VorppaPipeContext& context = extension->pipes[index];
    const ULONG flags = read ? kReadFlags : kTransferShortOk;
    IoMarkIrpPending(irp);
    irp->IoStatus.Information = MmGetMdlByteCount(irp->MdlAddress);
    KIRQL irql;
    KeAcquireSpinLock(&context.lock, &irql);
    if (context.current == nullptr) {
        context.current = irp;
        context.currentFile = file;
        KeReleaseSpinLock(&context.lock, irql);
        StartTransmit(context, irp, flags, file);
        return STATUS_PENDING;
    }
    auto* node = static_cast<PsrNode*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(PsrNode), kPoolTag));
    if (node == nullptr) {
        KeReleaseSpinLock(&context.lock, irql);
        CompleteRequest(irp, STATUS_NO_MEMORY);
        return STATUS_PENDING;
    }
    *node = PsrNode{nullptr, irp, flags, file};
    (context.tail ? context.tail->next : context.head) = node;
    context.tail = node;
    IoSetCancelRoutine(irp, QueuedCancel);
    const bool cancelledAlready = irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr;
    KeReleaseSpinLock(&context.lock, irql);
    if (cancelledAlready) {
        // Cancelled before the routine was set: unlink and complete it as the routine would.
        KIRQL cancelIrql;
        IoAcquireCancelSpinLock(&cancelIrql);
        irp->CancelIrql = cancelIrql;
        QueuedCancel(device, irp);
    }
    return STATUS_PENDING;
}

} // namespace

NTSTATUS VORPPA_Read(DEVICE_OBJECT* device, IRP* irp) {
    return ReadWriteCommon(device, irp, true);
}

NTSTATUS VORPPA_Write(DEVICE_OBJECT* device, IRP* irp) {
    return ReadWriteCommon(device, irp, false);
}

bool PipeBusy(VorppaDeviceExtension* extension, UCHAR index) {
    VorppaPipeContext& context = extension->pipes[index];
    KIRQL irql;
    KeAcquireSpinLock(&context.lock, &irql);
    const bool busy = context.current != nullptr;
    KeReleaseSpinLock(&context.lock, irql);
    return busy;
}

void CancelHandleRequests(VorppaDeviceExtension* extension, FILE_OBJECT* file) {
    for (UCHAR index = 0; index < kPipeContexts; ++index) {
        VorppaPipeContext& context = extension->pipes[index];
        // Unlink the handle's waiting requests first, then complete them outside the lock.
        PsrNode* mine = nullptr;
        KIRQL irql;
        KeAcquireSpinLock(&context.lock, &irql);
        PsrNode** link = &context.head;
        context.tail = nullptr;
        while (*link != nullptr) {
            PsrNode* node = *link;
            if (node->file == file && IoSetCancelRoutine(node->irp, nullptr) != nullptr) {
                *link = node->next;
                node->next = mine;
                mine = node;
            } else {
                context.tail = node;
                link = &node->next;
            }
        }
        const bool onWire = context.current != nullptr && context.currentFile == file;
        KeReleaseSpinLock(&context.lock, irql);
        while (mine != nullptr) {
            PsrNode* node = mine;
            mine = node->next;
            IRP* irp = node->irp;
            ExFreePool(node);
            CompleteRequest(irp, STATUS_CANCELLED);
        }
        if (onWire && context.pipeNumber >= 0)
            VORPPA_AbortPipe(extension, index);
    }
}

} // namespace vornppa
