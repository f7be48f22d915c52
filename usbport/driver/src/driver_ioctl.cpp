// The device-control interface: one table row per code. Every code is buffered, so input and
// output share the request's system buffer; a row names the output bytes it writes, and a
// caller whose output is smaller gets STATUS_BUFFER_TOO_SMALL instead of an overrun.
#include "vornppa.h"

#include <cstring>

namespace vornppa {
namespace {

// Each device-control request passes through one table lookup. DeviceControl finds the row for the
// code, checks both lengths against that row's minimums, packs the request into a Call and runs
// the handler. The handler works directly in the shared buffer and returns a Result, which
// DeviceControl alone turns into the request's completion. Claim and Release also keep the port's
// owner, which the read and write path checks.
struct Call {
    VorppaDeviceExtension* extension;
    FILE_OBJECT* file;
    UCHAR* buffer;
    ULONG inputLength;
    ULONG outputLength;
};

struct Result {
    NTSTATUS status;
    // Bytes of the system buffer reported as output when the request completes.
    ULONG_PTR length;
};

Result Success(ULONG_PTR length = 0) {
    return {STATUS_SUCCESS, length};
}
Result OnSuccess(NTSTATUS status, ULONG_PTR length) {
    // A failed call reports no bytes, whatever it left in the buffer.
    return {status, NT_SUCCESS(status) ? length : 0};
}

void PutUlong(UCHAR* to, ULONG value) {
    std::memcpy(to, &value, sizeof value);
}

Result GetDeviceCount(Call& c) {
    // The count rises when CreatePortDevice makes a new port device, not when Reattach takes an
    // existing one back.
    PutUlong(c.buffer, ulNumLogDev);
    return Success(sizeof(ULONG));
}
Result Ping(Call&) {
    return Success();
}
Result GetStatus(Call& c) {
    return OnSuccess(VORPPA_GetStatus(c.extension, c.buffer), sizeof(ULONG));
}
Result SoftReset(Call& c) {
    return {VORPPA_SendReset(c.extension), 0};
}
Result AbortOutput(Call& c) {
    return {VORPPA_AbortPipe(c.extension, c.extension->outputPipe), 0};
}
Result AbortInput(Call& c) {
    return {VORPPA_AbortPipe(c.extension, c.extension->inputPipe), 0};
}
// A failed reset also hands its status back in the output.
Result ResetPipe(Call& c, UCHAR index) {
    // PipeBusy uses the index to pick an array element, so kNoPipe must skip it and go straight to
    // VORPPA_ResetPipe. A pipe with a current transfer is refused rather than reset under it.
    const NTSTATUS status = index != kNoPipe && PipeBusy(c.extension, index)
                                ? STATUS_PIPE_BUSY
                                : VORPPA_ResetPipe(c.extension, index);
    if (NT_SUCCESS(status))
        return Success();
    PutUlong(c.buffer, static_cast<ULONG>(status));
    return {status, sizeof(ULONG)};
}
Result ResetOutput(Call& c) {
    return ResetPipe(c, c.extension->outputPipe);
}
Result ResetInput(Call& c) {
    return ResetPipe(c, c.extension->inputPipe);
}
Result CancelPipe(Call&) {
    return Success();
}
// The reply's own big-endian length prefix, never more than the caller's buffer.
ULONG_PTR ReplyLength(const Call& c) {
    // The device ID rows accept any output size, so the two prefix bytes may not exist.
    if (c.outputLength < 2)
        return 0;
    // Bytes 0x01 0x2C give 300: a 512-byte caller is told 300, a 256-byte caller 256.
    const ULONG prefix = (ULONG{c.buffer[0]} << 8) | c.buffer[1];
    return prefix < c.outputLength ? prefix : c.outputLength;
}
Result GetDeviceId(Call& c) {
    const NTSTATUS status = VORPPA_GetCapabilities(c.extension, c.buffer, c.outputLength);
    return OnSuccess(status, ReplyLength(c));
}
Result GetDeviceIdSize(Call& c) {
    const NTSTATUS status = VORPPA_GetDeviceIdSize(c.extension, c.buffer, c.outputLength);
    return OnSuccess(status, ReplyLength(c));
}
Result GetPortMode(Call& c) {
    return OnSuccess(VORPPA_GetPortMode(c.extension, c.buffer), 1);
}
Result SetPortMode(Call& c) {
    return OnSuccess(VORPPA_SetPortMode(c.extension, c.buffer[0]), 1);
}
Result InquirePortModes(Call& c) {
    return OnSuccess(VORPPA_InquirePortModes(c.extension, c.buffer), 1);
}
Result GetMaxPacketSize(Call& c) {
    PutUlong(c.buffer, c.extension->maxPacketOut);
    return Success(sizeof(ULONG));
}
Result PassThrough(Call& c) {
    // Starts at zero so that the length is defined even if the call never sets it.
    ULONG transferred = 0;
    const NTSTATUS status =
        VORPPA_PassThrough(c.extension, c.buffer, c.inputLength, c.outputLength, &transferred);
    return OnSuccess(status, transferred);
}
// The claim is the handle's: another handle holding the port makes it busy.
Result Claim(Call& c) {
    // The test and the assignment share one hold of the lock, so two handles cannot both find the
    // port free.
    LockDevice(c.extension);
    const bool free = c.extension->owner == nullptr || c.extension->owner == c.file;
    // Must be read before owner is assigned; afterwards it would be true for a first claim too and
    // turn its success into STATUS_DEVICE_BUSY.
    const bool mine = c.extension->owner == c.file;
    if (free) {
        // ReadWriteCommon rejects requests whose file object is not the owner, so a handle has to
        // claim before it reads or writes.
        c.extension->owner = c.file;
        c.extension->flags |= kClaimed;
    }
    UnlockDevice(c.extension);
    return {free && !mine ? STATUS_SUCCESS : STATUS_DEVICE_BUSY, 0};
}
Result Release(Call& c) {
    LockDevice(c.extension);
    // A handle that does not own the port changes nothing and still gets success.
    if (c.extension->owner == c.file) {
        c.extension->owner = nullptr;
        c.extension->flags &= ~kClaimed;
    }
    UnlockDevice(c.extension);
    return Success();
}

struct Row {
    ULONG code;
    Result (*run)(Call&);
    // Handlers rely on these minimums instead of checking again: SetPortMode reads buffer[0]
    // because its row demands one byte.
    ULONG minInput;
    ULONG minOutput;
};

// The first matching row wins, so a code must appear only once, though several codes may share a
// handler.
constexpr Row kRows[] = {
    {IOCTL_VORPPA_GET_DEVICE_COUNT, GetDeviceCount, 0, 4},
    {IOCTL_VORPPA_PING, Ping, 0, 0},
    {IOCTL_VORPPA_GET_STATUS, GetStatus, 0, 4},
    {IOCTL_PAR_QUERY_INFORMATION, GetStatus, 0, 4},
    {IOCTL_VORPPA_SOFT_RESET, SoftReset, 0, 0},
    {VORPPA_LEGACY_SOFT_RESET, SoftReset, 0, 0},
    {IOCTL_VORPPA_ABORT_OUTPUT, AbortOutput, 0, 0},
    {IOCTL_VORPPA_RESET_OUTPUT, ResetOutput, 0, 4},
    {IOCTL_VORPPA_CANCEL_PIPE, CancelPipe, 0, 0},
    {IOCTL_VORPPA_GET_DEVICE_ID, GetDeviceId, 0, 0},
    {VORPPA_LEGACY_GET_DEVICE_ID, GetDeviceId, 0, 0},
    {IOCTL_PAR_QUERY_DEVICE_ID, GetDeviceId, 0, 0},
    {IOCTL_PAR_QUERY_DEVICE_ID_SIZE, GetDeviceIdSize, 0, 2},
    {IOCTL_VORPPA_GET_PORT_MODE, GetPortMode, 0, 1},
    {IOCTL_VORPPA_SET_PORT_MODE, SetPortMode, 1, 0},
    {IOCTL_VORPPA_INQUIRE_PORT_MODES, InquirePortModes, 0, 1},
    {IOCTL_VORPPA_GET_MAX_PACKET_SIZE, GetMaxPacketSize, 0, 4},
    {IOCTL_VORPPA_PASS_THROUGH, PassThrough, sizeof(USB_SETUP_PACKET), 0},
    {IOCTL_VORPPA_ABORT_INPUT, AbortInput, 0, 0},
    {IOCTL_VORPPA_RESET_INPUT, ResetInput, 0, 4},
    {IOCTL_VORPPA_CLAIM, Claim, 0, 0},
    {IOCTL_VORPPA_RELEASE, Release, 0, 0},
};

} // namespace

NTSTATUS DeviceControl(VorppaDeviceExtension* extension, IRP* irp) {
    IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
    // Refers into the request itself, so it must not be read once the request is completed.
    const auto& parameters = location->Parameters.DeviceIoControl;
    for (const Row& row : kRows) {
        if (row.code != parameters.IoControlCode)
            continue;
        if (parameters.InputBufferLength < row.minInput || parameters.OutputBufferLength < row.minOutput)
            return CompleteRequest(irp, STATUS_BUFFER_TOO_SMALL);
        // The system buffer can be null when both lengths are zero, so a handler whose row has
        // zero minimums must test a length before touching it.
        Call call{extension, location->FileObject, static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer),
                  parameters.InputBufferLength, parameters.OutputBufferLength};
        // The request is completed as soon as the handler returns, so no handler may keep the Call
        // or its buffer.
        const Result result = row.run(call);
        return CompleteRequest(irp, result.status, result.length);
    }
    return CompleteRequest(irp, STATUS_INVALID_PARAMETER);
}

} // namespace vornppa
