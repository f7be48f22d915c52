// What the tests' small drivers share: completing an IRP in one call, and sending a URB down the
// stack and waiting for it, as a driver does at PASSIVE_LEVEL.
#pragma once

#include "qp/usb.h"

namespace qpt {

inline qp::NTSTATUS CompleteIrp(qp::km::IRP* irp, qp::NTSTATUS status, qp::ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    qp::km::IoCompleteRequest(irp, qp::km::IO_NO_INCREMENT);
    return status;
}

inline qp::NTSTATUS CallUsb(qp::km::DEVICE_OBJECT* lower, qp::km::URB& urb) {
    using namespace qp::km;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, 0);
    IO_STATUS_BLOCK iosb{};
    IRP* irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, lower, nullptr, 0, nullptr, 0, 1,
                                             &event, &iosb);
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = &urb;
    if (IoCallDriver(lower, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, KernelMode, 0, nullptr);
    return iosb.Status;
}

} // namespace qpt
