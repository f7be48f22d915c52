/*
 * Plays the port driver and the printer behind it for tests, in one process-wide state that two
 * sides share under one lock. Requests enter through Dispatch, which either answers them at once
 * from the state or parks a write or a read in its single slot. The TestPort methods are the other
 * side: they set the script, read the counters and finish parked requests. The state has to exist
 * before the first request and outlast the driver.
 */
#include "testport.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

using namespace qp;
using namespace qp::km;

namespace vornmon::test {

// The lock guards every field. A parked read and queued input never exist together, because Read
// parks only on an empty queue and PushIn queues only when no read is parked.
struct TestPort::State {
    mutable std::mutex lock;
    std::string received;
    std::uint8_t status = 0x18;
    std::string deviceId = std::string("\x00\x10", 2) + "MFG:Mervan;MDL:";
    std::size_t shortBytes = 0;
    int shortCount = 0;
    bool hold = false;
    IRP* heldWrite = nullptr;
    IRP* pendingRead = nullptr;
    std::deque<std::string> in;
    int reads = 0, opens = 0;
    std::map<ULONG, int> controls;
    bool open = false;
};

namespace {

// Dispatch finds the script through this pointer, not through the device, so a process can have
// one scripted port at a time.
TestPort::State* g_State = nullptr;

// The result must be in the IRP before IoCompleteRequest, after which the IRP may be gone. That is
// why the status is returned from the argument.
NTSTATUS Complete(IRP* irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Copies what fits and returns that count. A block of 100 bytes for a read of 64 gives 64, and the
// other 36 are dropped, since the callers do not keep the block.
ULONG Fill(IRP* irp, const std::string& block) {
    const ULONG room = irp->MdlAddress ? MmGetMdlByteCount(irp->MdlAddress) : 0;
    const ULONG n = std::min<ULONG>(room, ULONG(block.size()));
    std::memcpy(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority), block.data(), n);
    return n;
}

NTSTATUS Write(IRP* irp) {
    const ULONG length = irp->MdlAddress ? MmGetMdlByteCount(irp->MdlAddress) : 0;
    const auto* data =
        static_cast<const char*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
    std::unique_lock guard(g_State->lock);
    // A held write adds nothing to the received data yet and uses up no short count. The lock
    // covers both the parking and the pending mark, so a release cannot complete the IRP in
    // between.
    if (g_State->hold) {
        g_State->heldWrite = irp;
        IoMarkIrpPending(irp);
        return STATUS_PENDING;
    }
    // After ShortWrites(10, 2), three writes of 4096 bytes take 10, 10 and 4096. The short count
    // is reported as success, and sending the rest is left to the client.
    ULONG take = length;
    if (g_State->shortCount > 0) {
        --g_State->shortCount;
        take = ULONG(std::min<std::size_t>(take, g_State->shortBytes));
    }
    g_State->received.append(data, take);
    // Completion can run the requester's code, which may send another request that needs this
    // non-recursive lock.
    guard.unlock();
    return Complete(irp, STATUS_SUCCESS, take);
}

NTSTATUS Read(IRP* irp) {
    std::unique_lock guard(g_State->lock);
    // Counts reads that have to wait as well as those served at once.
    ++g_State->reads;
    if (g_State->in.empty()) {
        g_State->pendingRead = irp;
        IoMarkIrpPending(irp);
        return STATUS_PENDING;
    }
    const std::string block = g_State->in.front();
    g_State->in.pop_front();
    guard.unlock();
    return Complete(irp, STATUS_SUCCESS, Fill(irp, block));
}

// Completes a held request as cancelled (an aborted pipe).
void Abort(IRP*& held) {
    IRP* irp = nullptr;
    {
        std::lock_guard guard(g_State->lock);
        // Emptying the slot under the lock gives the IRP to one caller only, so an abort and a
        // release cannot both complete it.
        irp = std::exchange(held, nullptr);
    }
    if (irp)
        Complete(irp, STATUS_CANCELLED, 0);
}

NTSTATUS Control(IRP* irp, IO_STACK_LOCATION* location) {
    const ULONG code = location->Parameters.DeviceIoControl.IoControlCode;
    const ULONG out = location->Parameters.DeviceIoControl.OutputBufferLength;
    auto* buffer = static_cast<std::uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    std::string reply;
    {
        std::lock_guard guard(g_State->lock);
        // Counted before the code is checked, so rejected codes show up in Controls too.
        ++g_State->controls[code];
        switch (code) {
        case 0x222030: // max packet size
            // A little-endian DWORD, 0x40 or 64 bytes. The explicit length keeps the zero bytes.
            reply = std::string("\x40\x00\x00\x00", 4);
            break;
        case 0x22200C: // status
            // The status byte is the low byte of a four-byte reply.
            reply = std::string(1, char(g_State->status)) + std::string(3, '\0');
            break;
        case 0x222020: // device ID
            reply = g_State->deviceId;
            break;
        case 0x222014: // abort output
        case 0x222038: // abort input
        case 0x222018: // reset output
        case 0x22203C: // reset input
        case 0x222010: // soft reset
        case 7:
            break;
        default:
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        }
    }
    // Abort takes the lock itself, so it runs after the block above has released it. The parked
    // request therefore ends before the abort request does.
    if (code == 0x222014)
        Abort(g_State->heldWrite);
    if (code == 0x222038)
        Abort(g_State->pendingRead);
    // A reply longer than the caller's buffer is cut to fit and still succeeds.
    const ULONG n = std::min<ULONG>(out, ULONG(reply.size()));
    if (n)
        std::memcpy(buffer, reply.data(), n);
    return Complete(irp, STATUS_SUCCESS, n);
}

NTSTATUS Dispatch(DEVICE_OBJECT*, IRP* irp) {
    IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
    switch (location->MajorFunction) {
    case IRP_MJ_CREATE: {
        std::unique_lock guard(g_State->lock);
        // The test and the claim happen under one lock, so only one of two simultaneous opens
        // succeeds.
        if (g_State->open) {
            guard.unlock();
            return Complete(irp, STATUS_DEVICE_BUSY, 0);
        }
        g_State->open = true;
        ++g_State->opens;
        guard.unlock();
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    // Cleanup does not free the port; it counts as open until the close request arrives.
    case IRP_MJ_CLEANUP:
        return Complete(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_CLOSE: {
        {
            std::lock_guard guard(g_State->lock);
            g_State->open = false;
        }
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    case IRP_MJ_WRITE:
        return Write(irp);
    case IRP_MJ_READ:
        return Read(irp);
    case IRP_MJ_DEVICE_CONTROL:
        return Control(irp, location);
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

} // namespace

NTSTATUS TestPortEntry(DRIVER_OBJECT* driver, UNICODE_STRING*) {
    for (UCHAR major :
         {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_CLEANUP, IRP_MJ_READ, IRP_MJ_WRITE, IRP_MJ_DEVICE_CONTROL})
        driver->MajorFunction[major] = Dispatch;
    return STATUS_SUCCESS;
}

void CreateTestPortDevice(DRIVER_OBJECT* driver, const std::u16string& port) {
    // The TestPort constructor has already set the state. A driver loaded from a file has none, so
    // it gets the defaults here.
    if (!g_State)
        g_State = new TestPort::State;
    // USBPRN01 becomes \Device\USBPRN01 and \DosDevices\USBPRN01. The UNICODE_STRINGs point into
    // these two strings, which must live until the calls below are done.
    std::u16string deviceName = u"\\Device\\" + port, linkName = u"\\DosDevices\\" + port;
    UNICODE_STRING name, link;
    RtlInitUnicodeString(&name, deviceName.c_str());
    RtlInitUnicodeString(&link, linkName.c_str());
    DEVICE_OBJECT* device = nullptr;
    IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, 0, &device);
    // Direct I/O makes data arrive through an MDL, which Write and Fill read from.
    device->Flags |= DO_DIRECT_IO;
    // The system clears this flag only for devices created inside DriverEntry. The constructor
    // creates its device after the load, and opens would be refused while the flag is set.
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    IoCreateUnprotectedSymbolicLink(&link, &name);
}

TestPort::TestPort(Kernel& kernel, const std::u16string& port) : m_Kernel(kernel) {
    g_State = new State;
    m_Driver = kernel.LoadDriver(u"\\Driver\\TestPort", TestPortEntry);
    CreateTestPortDevice(m_Driver, port);
}

TestPort::~TestPort() {
    // Parked requests are finished first, then the driver is unloaded, and only then is the state
    // freed, because Dispatch uses it.
    Abort(g_State->heldWrite);
    Abort(g_State->pendingRead);
    m_Kernel.UnloadDriver(m_Driver);
    delete std::exchange(g_State, nullptr);
}

std::string TestPort::Received() const {
    std::lock_guard guard(g_State->lock);
    return g_State->received;
}
void TestPort::SetStatus(std::uint8_t status) {
    std::lock_guard guard(g_State->lock);
    g_State->status = status;
}
void TestPort::SetDeviceId(std::string reply) {
    std::lock_guard guard(g_State->lock);
    g_State->deviceId = std::move(reply);
}
void TestPort::ShortWrites(std::size_t bytes, int count) {
    std::lock_guard guard(g_State->lock);
    g_State->shortBytes = bytes;
    g_State->shortCount = count;
}
void TestPort::HoldWrites(bool hold) {
    std::lock_guard guard(g_State->lock);
    // Turning the hold off affects later writes only; one already parked waits for
    // ReleaseHeldWrite or an abort.
    g_State->hold = hold;
}
void TestPort::ReleaseHeldWrite() {
    IRP* irp = nullptr;
    {
        std::lock_guard guard(g_State->lock);
        irp = std::exchange(g_State->heldWrite, nullptr);
        if (irp) {
            const ULONG length = irp->MdlAddress ? MmGetMdlByteCount(irp->MdlAddress) : 0;
            // Takes the whole write, whatever ShortWrites has set. The data is copied before
            // completion, while the requester's buffer is still valid.
            g_State->received.append(
                static_cast<const char*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority)),
                length);
            irp->IoStatus.Information = length;
        }
    }
    if (irp)
        Complete(irp, STATUS_SUCCESS, irp->IoStatus.Information);
}
void TestPort::PushIn(const std::string& block) {
    IRP* irp = nullptr;
    {
        std::lock_guard guard(g_State->lock);
        // A waiting read gets the block directly; otherwise it is queued for a later one. Read
        // checks under the same lock, so no block is queued past a read that is already waiting.
        irp = std::exchange(g_State->pendingRead, nullptr);
        if (!irp)
            g_State->in.push_back(block);
    }
    if (irp)
        Complete(irp, STATUS_SUCCESS, Fill(irp, block));
}
int TestPort::Reads() const {
    std::lock_guard guard(g_State->lock);
    return g_State->reads;
}
int TestPort::Opens() const {
    std::lock_guard guard(g_State->lock);
    return g_State->opens;
}
int TestPort::Controls(ULONG code) const {
    std::lock_guard guard(g_State->lock);
    // A lookup with find adds no entry, and a code that never arrived counts as 0.
    const auto found = g_State->controls.find(code);
    return found == g_State->controls.end() ? 0 : found->second;
}
bool TestPort::Open() const {
    std::lock_guard guard(g_State->lock);
    return g_State->open;
}

} // namespace vornmon::test
