// A driver the kernel host loads for the cross-process tests: one device, "\Device\KHONE" with
// the link "KHONE", that one handle at a time may own (a second CREATE meets STATUS_DEVICE_BUSY
// until the owner's CLEANUP). A write completes a read that waits for data, or is kept for the
// next read; a read with nothing kept pends until a write comes or it is cancelled. Device
// control kIoctlLog returns the majors it saw so far, one letter each.
#include "qp/kernel.h"

#include "kernel_fixture.h"

#include <cstring>
#include <mutex>
#include <string>

using namespace qp;
using namespace qp::km;

namespace {

using qpt::CompleteIrp;

// The driver serves every request through Dispatch, which works on one global device state under
// one mutex. Written bytes are appended to a kept buffer and leave it through FillRead, either at
// once for a read that is already waiting or later when a read arrives. A read that finds nothing
// stays pending with CancelRead armed, and a write, a CLEANUP or a cancellation finishes it.
// Whoever takes the cancel routine off the waiting read is the one that completes it.
constexpr ULONG kIoctlLog = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS);

// The log grows by one letter per logged request and is not cleared when it is read. The lock
// covers the other fields.
struct Device {
    std::mutex lock;
    bool owned = false;
    std::string log;
    std::string kept;
    IRP* waitingRead = nullptr;
};
Device g_Device;

void* Buffer(IRP* irp) {
    return MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
}

// Moves the kept bytes into a read; the lock is held.
ULONG_PTR FillRead(IRP* irp) {
    // At most the read's own length is copied and the rest stays in order: with 10 bytes kept and
    // room for 4, the read gets 4 and 6 remain.
    const ULONG room = IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length;
    const std::size_t n = std::min<std::size_t>(room, g_Device.kept.size());
    std::memcpy(Buffer(irp), g_Device.kept.data(), n);
    g_Device.kept.erase(0, n);
    return n;
}

void CancelRead(DEVICE_OBJECT*, IRP* irp) {
    // The I/O manager calls a cancel routine with the cancel spin lock held, so it is released
    // here, at the saved IRQL, before the device lock is taken.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    {
        std::lock_guard guard(g_Device.lock);
        // The slot is cleared only if it still names this read, so another read that is waiting
        // there stays registered.
        if (g_Device.waitingRead == irp)
            g_Device.waitingRead = nullptr;
    }
    CompleteIrp(irp, STATUS_CANCELLED, 0);
}

NTSTATUS Dispatch(DEVICE_OBJECT*, IRP* irp) {
    IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
    std::unique_lock guard(g_Device.lock);
    switch (location->MajorFunction) {
    case IRP_MJ_CREATE:
        // The letter is logged before the ownership test, so a refused CREATE shows up too: two
        // opens in a row give "CC".
        g_Device.log += 'C';
        if (g_Device.owned) {
            guard.unlock();
            return CompleteIrp(irp, STATUS_DEVICE_BUSY, 0);
        }
        g_Device.owned = true;
        break;
    case IRP_MJ_CLEANUP:
        g_Device.log += 'U';
        g_Device.owned = false;
        // IoSetCancelRoutine returns the previous routine. Non-null means the read is now this
        // thread's to complete; null means cancellation has already claimed it, and CancelRead
        // completes it instead.
        if (IRP* read = g_Device.waitingRead;
            read != nullptr && IoSetCancelRoutine(read, nullptr) != nullptr) {
            g_Device.waitingRead = nullptr;
            guard.unlock();
            CompleteIrp(read, STATUS_CANCELLED, 0);
            // The lock is taken again because the shared exit below unlocks guard, and
            // std::unique_lock throws if it is unlocked while not held.
            guard.lock();
        }
        break;
    case IRP_MJ_CLOSE:
        g_Device.log += 'X';
        break;
    case IRP_MJ_WRITE: {
        g_Device.log += 'W';
        const ULONG length = location->Parameters.Write.Length;
        // The bytes join the kept data before a waiting read is looked for, so both paths deliver
        // them in the order written.
        g_Device.kept.append(static_cast<const char*>(Buffer(irp)), length);
        IRP* read = g_Device.waitingRead;
        if (read != nullptr && IoSetCancelRoutine(read, nullptr) != nullptr) {
            g_Device.waitingRead = nullptr;
            // A waiting read of 4 bytes met by a write of 10 completes with 4; 6 stay kept, and
            // the write still reports 10.
            const ULONG_PTR n = FillRead(read);
            guard.unlock();
            CompleteIrp(read, STATUS_SUCCESS, n);
        } else {
            guard.unlock();
        }
        return CompleteIrp(irp, STATUS_SUCCESS, length);
    }
    case IRP_MJ_READ: {
        g_Device.log += 'R';
        if (!g_Device.kept.empty()) {
            const ULONG_PTR n = FillRead(irp);
            guard.unlock();
            return CompleteIrp(irp, STATUS_SUCCESS, n);
        }
        // The IRP has to be marked pending before STATUS_PENDING is returned; from then on another
        // request or CancelRead completes it.
        IoMarkIrpPending(irp);
        IoSetCancelRoutine(irp, CancelRead);
        g_Device.waitingRead = irp;
        return STATUS_PENDING;
    }
    case IRP_MJ_DEVICE_CONTROL: {
        if (location->Parameters.DeviceIoControl.IoControlCode != kIoctlLog) {
            guard.unlock();
            return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
        }
        // A log longer than the output buffer is cut to its first bytes, and the count copied is
        // reported. This request adds no letter itself.
        const std::size_t n = std::min<std::size_t>(g_Device.log.size(),
                                                    location->Parameters.DeviceIoControl.OutputBufferLength);
        std::memcpy(irp->AssociatedIrp.SystemBuffer, g_Device.log.data(), n);
        guard.unlock();
        return CompleteIrp(irp, STATUS_SUCCESS, n);
    }
    default:
        guard.unlock();
        return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
    guard.unlock();
    return CompleteIrp(irp, STATUS_SUCCESS, 0);
}

} // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(DRIVER_OBJECT* driver,
                                                                       UNICODE_STRING*) {
    for (UCHAR major :
         {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_READ, IRP_MJ_WRITE, IRP_MJ_DEVICE_CONTROL})
        driver->MajorFunction[major] = Dispatch;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\KHONE");
    DEVICE_OBJECT* device = nullptr;
    const NTSTATUS status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, 0, &device);
    if (!NT_SUCCESS(status))
        return status;
    // Direct I/O makes the I/O manager describe read and write buffers with an MDL, which Buffer
    // depends on.
    device->Flags = (device->Flags | DO_DIRECT_IO) & ~DO_DEVICE_INITIALIZING;
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, u"\\DosDevices\\KHONE");
    return IoCreateUnprotectedSymbolicLink(&link, &name);
}
