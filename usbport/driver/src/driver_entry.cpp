// Driver entry, the dispatch of create, close, cleanup, device control, internal device control
// and Plug and Play, and power. Open, close, start and removal are serialised by the port's
// mutex; a removal while a handle holds the port is finished by that handle's close, because
// Windows 98 sends the remove at once (it has no surprise removal).
#include "vornppa.h"

#include <utility>

// Sets up the driver's dispatch table and carries out the requests that open, close, start, remove
// and power a port. One file object at a time owns a port: create claims it and the close of that
// same file object gives it up. Removal first marks the port so that new work is refused, and then
// takes it apart once, with a flag set under the mutex deciding which request does so. Requests
// that need nothing from this driver go on to the device below.
#define VORNPPA_EXPORT extern "C" __attribute__((visibility("default")))

namespace vornppa {

ULONG ulNumLogDev = 0;
LONG BuildInstallTree = 0;

NTSTATUS CompleteRequest(IRP* irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // Returns the argument, not the field in the request, because the request may already be freed
    // once it is completed.
    return status;
}

void LockDevice(VorppaDeviceExtension* extension) {
    // With no timeout and no alerts the wait ends only when the mutex is held, so its result needs
    // no check. The wait can block, so callers must run below DISPATCH_LEVEL.
    KeWaitForSingleObject(&extension->mutex, Executive, KernelMode, 0, nullptr);
}
void UnlockDevice(VorppaDeviceExtension* extension) {
    KeReleaseMutex(&extension->mutex, 0);
}

namespace {

NTSTATUS VORPPA_IrpCompletionSetEvent(DEVICE_OBJECT*, IRP* irp, void* context) {
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    KeSetEvent(static_cast<KEVENT*>(context), 0, 0);
    return STATUS_SUCCESS;
}

NTSTATUS PassDown(VorppaDeviceExtension* extension, IRP* irp) {
    // The lower driver gets this driver's own stack location, which is enough as no completion
    // routine is set here.
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(extension->lower, irp);
}

} // namespace

NTSTATUS PassDownAndWait(VorppaDeviceExtension* extension, IRP* irp) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, 0);
    // The completion routine is stored in the next stack location, so that location has to be
    // filled by a copy and cannot be skipped.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, VORPPA_IrpCompletionSetEvent, &done, 1, 1, 1);
    const NTSTATUS sent = IoCallDriver(extension->lower, irp);
    if (sent != STATUS_PENDING)
        return sent;
    KeWaitForSingleObject(&done, Executive, KernelMode, 0, nullptr);
    return irp->IoStatus.Status;
}

// Call it without the mutex, which lies in the extension and can vanish with the device object.
// Callers set kRemovalFinished under the mutex first, so that this runs once for a port.
void FinishRemoveDevice(VorppaDeviceExtension* extension) {
    VORPPA_RemoveDeviceConfig(extension);
    if (extension->lower != nullptr)
        IoDetachDevice(extension->lower);
    // VORPPA_Power can still be called while something refers to the device object, and takes the
    // null as the sign that nothing is attached below.
    extension->lower = nullptr;
    extension->physical = nullptr;
    IoDeleteSymbolicLink(&extension->linkName);
    extension->deviceName.Length = 0;
    extension->linkName.Length = 0;
    if (extension->deviceKey != nullptr)
        ExFreePool(std::exchange(extension->deviceKey, nullptr));
    --ulNumLogDev;
    // The object's memory stays while a handle or an attached device refers to it.
    IoDeleteDevice(extension->self);
}

namespace {

NTSTATUS Create(VorppaDeviceExtension* extension, IRP* irp) {
    FILE_OBJECT* file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    LockDevice(extension);
    NTSTATUS status = STATUS_SUCCESS;
    if (extension->owner != nullptr) {
        status = STATUS_DEVICE_BUSY;
    } else if (extension->flags & (kStopped | kRemoved)) {
        status = STATUS_DEVICE_DATA_ERROR;
    } else {
        // The pipe queues stay as they are: a request a released handle left waiting is still
        // served in its turn.
        extension->owner = file;
        // While this flag is set, Pnp refuses a query for removal and Remove leaves the final step
        // to Close.
        extension->flags |= kClaimed;
    }
    UnlockDevice(extension);
    return CompleteRequest(irp, status);
}

// A removed port is finished by the close of its owner, or by any close once nobody owns it.
NTSTATUS Close(VorppaDeviceExtension* extension, IRP* irp) {
    FILE_OBJECT* file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    LockDevice(extension);
    if (extension->owner == file) {
        extension->owner = nullptr;
        extension->flags &= ~kClaimed;
    }
    // True for a port that is removed, unclaimed and not yet finished. When the owner closes a
    // removed port, kClaimed has just been cleared above, so this very close finishes it.
    const bool finish = (extension->flags & kRemoved) && !(extension->flags & (kClaimed | kRemovalFinished));
    if (finish)
        extension->flags |= kRemovalFinished;
    UnlockDevice(extension);
    if (finish)
        FinishRemoveDevice(extension);
    return CompleteRequest(irp, STATUS_SUCCESS);
}

// The handle goes: its requests must not wait for ever on a port that the next owner uses.
NTSTATUS Cleanup(VorppaDeviceExtension* extension, IRP* irp) {
    // Cleanup comes when the last handle to the file object is closed, and close only when the
    // last reference goes, so the ownership still stands here.
    if (!(extension->flags & kRemovalFinished))
        CancelHandleRequests(extension, IoGetCurrentIrpStackLocation(irp)->FileObject);
    return CompleteRequest(irp, STATUS_SUCCESS);
}

NTSTATUS Start(VorppaDeviceExtension* extension, IRP* irp) {
    LockDevice(extension);
    // The drivers below must have started the device before this one can use it. If they fail,
    // their status is returned and VORPPA_StartDevice is not called.
    const NTSTATUS lower = PassDownAndWait(extension, irp);
    const NTSTATUS started = NT_SUCCESS(lower) ? VORPPA_StartDevice(extension) : lower;
    // DO_DIRECT_IO makes the I/O manager describe read and write buffers by MDLs.
    if (NT_SUCCESS(started))
        extension->self->Flags = (extension->self->Flags & ~DO_DEVICE_INITIALIZING) | DO_DIRECT_IO;
    UnlockDevice(extension);
    return started;
}

NTSTATUS Remove(VorppaDeviceExtension* extension, IRP* irp) {
    LockDevice(extension);
    if (extension->flags & kRemoved) {
        UnlockDevice(extension);
        return CompleteRequest(irp, STATUS_DEVICE_DATA_ERROR);
    }
    // Set before the request goes down, so that a create or device control arriving afterwards is
    // refused.
    extension->flags |= kStopped | kRemoved;
    const NTSTATUS status = PassDownAndWait(extension, irp);
    ResetStatus(extension);
    const bool finish = !(extension->flags & kClaimed);
    if (finish)
        extension->flags |= kRemovalFinished;
    UnlockDevice(extension);
    if (finish)
        FinishRemoveDevice(extension);
    return status;
}

NTSTATUS Pnp(VorppaDeviceExtension* extension, IRP* irp) {
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
        return Start(extension, irp);
    case IRP_MN_QUERY_REMOVE_DEVICE:
        // Refusing the query keeps an orderly removal from going ahead while a handle still owns
        // the port.
        if (extension->flags & kClaimed)
            return CompleteRequest(irp, STATUS_UNSUCCESSFUL);
        return PassDown(extension, irp);
    case IRP_MN_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
        return Remove(extension, irp);
    case IRP_MN_STOP_DEVICE:
        // Stopped before the request is passed on, while the stack below has not yet been told to
        // stop.
        VORPPA_StopDevice(extension);
        return PassDown(extension, irp);
    default:
        return PassDown(extension, irp);
    }
}

} // namespace

NTSTATUS VORPPA_Dispatch(DEVICE_OBJECT* device, IRP* irp) {
    VorppaDeviceExtension* extension = Extension(device);
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    const UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
    switch (major) {
    case IRP_MJ_CREATE:
        return Create(extension, irp);
    case IRP_MJ_CLOSE:
        return Close(extension, irp);
    case IRP_MJ_CLEANUP:
        return Cleanup(extension, irp);
    case IRP_MJ_PNP:
        return Pnp(extension, irp);
    default:
        break;
    }
    // Checked only after the switch, because a stopped or removed port must still receive its
    // close, cleanup and Plug and Play requests.
    if (extension->flags & (kStopped | kRemoved))
        return CompleteRequest(irp, STATUS_DEVICE_DATA_ERROR);
    if (major == IRP_MJ_DEVICE_CONTROL)
        return DeviceControl(extension, irp);
    return PassDown(extension, irp);
}

NTSTATUS VORPPA_Power(DEVICE_OBJECT* device, IRP* irp) {
    VorppaDeviceExtension* extension = Extension(device);
    // Must come while the current stack location is still this driver's, so before the request is
    // completed or passed on.
    PoStartNextPowerIrp(irp);
    const IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
    // A request to set the system power state may not be failed, so it is let through even for a
    // removed port.
    const bool systemSet =
        location->MinorFunction == IRP_MN_SET_POWER && location->Parameters.Power.Type == SystemPowerState;
    if ((extension->flags & kRemoved) && !systemSet)
        return CompleteRequest(irp, STATUS_UNSUCCESSFUL);
    // A query is refused while transfers are under way; a set request is not held back by them.
    if (location->MinorFunction == IRP_MN_QUERY_POWER && extension->inFlight > 0)
        return CompleteRequest(irp, STATUS_UNSUCCESSFUL);
    // A finished removal has no stack below it any more.
    if (extension->lower == nullptr)
        return CompleteRequest(irp, STATUS_SUCCESS);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(extension->lower, irp);
}

// Holds no work of its own: what belongs to a port is released in FinishRemoveDevice.
void VORPPA_Unload(DRIVER_OBJECT*) {}

} // namespace vornppa

using namespace vornppa;

VORNPPA_EXPORT NTSTATUS DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING*) {
    struct Route {
        UCHAR major;
        PDRIVER_DISPATCH routine;
    };
    // Major functions not listed keep the I/O manager's default routine, which fails them as
    // invalid requests.
    static constexpr Route kRoutes[] = {
        {IRP_MJ_CREATE, VORPPA_Dispatch},
        {IRP_MJ_CLOSE, VORPPA_Dispatch},
        {IRP_MJ_CLEANUP, VORPPA_Dispatch},
        {IRP_MJ_DEVICE_CONTROL, VORPPA_Dispatch},
        {IRP_MJ_INTERNAL_DEVICE_CONTROL, VORPPA_Dispatch},
        {IRP_MJ_PNP, VORPPA_Dispatch},
        {IRP_MJ_READ, VORPPA_Read},
        {IRP_MJ_WRITE, VORPPA_Write},
        {IRP_MJ_POWER, VORPPA_Power},
    };
    for (const Route& route : kRoutes)
        driver->MajorFunction[route.major] = route.routine;
    driver->DriverUnload = VORPPA_Unload;
    driver->DriverExtension->AddDevice = VORPPA_PnPAddDevice;
    BuildInstallTree = 1;
    // DriverEntry runs before the first AddDevice call, so the count starts from zero ahead of any
    // port.
    ulNumLogDev = 0;
    return STATUS_SUCCESS;
}
