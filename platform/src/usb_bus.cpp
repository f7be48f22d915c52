// The simulated USB bus driver. Each PDO carries the function behind it; URBs arrive as
// internal device-control IRPs, are answered by the function, and complete on the bus thread
// at DISPATCH_LEVEL. Every URB pends (marked) so that drivers meet the asynchronous completion
// a host controller gives; a transfer still held when the device leaves completes as gone.
#include "qp/usb.h"

#include "kernel_internal.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace qp::usb {

using namespace qp::km;

namespace {

// Creates a device object for a plugged function, turns each URB sent to it into a Transfer, and
// hands the work to the UsbFunction behind it. PdoDispatch admits the IRP, SubmitUrb records the
// transfer and routes it by function code, and results meet again in Bus::State::Finish, which
// queues the IRP completion for the single bus thread. Control-type requests are answered inside
// the submit call, while bulk transfers end when the function calls its TransferDone. Bus::State's
// lock guards the job queue and the in-flight lists. Unplug relies on the queue's order: it
// finishes what is held, waits for the queue to drain, and then lets the removal begin.
constexpr std::uintptr_t kPipeTag = 0x5100; // pipe handles: tag | endpoint address, never null
constexpr UCHAR kDirectionIn = 0x80;
constexpr UCHAR kTypeClass = 0x20;
constexpr UCHAR kTypeVendor = 0x40;

struct PdoContext;

// One submitted URB. Once finished it never touches its device again, so a function that calls
// back late (after an unplug finished the transfer) is harmless.
struct Transfer {
    IRP* irp = nullptr;
    URB* urb = nullptr;
    PdoContext* context = nullptr;
    bool finished = false;
};

// What a PDO's extension points at.
struct PdoContext {
    // Plug allocates the context and IRP_MN_REMOVE_DEVICE deletes it, so this reference keeps the
    // function alive for as long as the device object can reach it.
    std::shared_ptr<UsbFunction> function;
    Bus::State* bus = nullptr;
    // Pipes of the interfaces selected last, in descriptor order. A bulk or pipe request can name
    // only a handle found here, so the list is empty until a configuration is selected.
    std::vector<USBD_PIPE_INFORMATION> pipes;
    std::list<std::shared_ptr<Transfer>> inFlight;
    // Set by the first Unplug. The context may outlive that moment when a listener delays the
    // removal, and new URBs are refused meanwhile.
    bool gone = false;
    int port = 0;
};

// The device extension holds just one pointer, returned by reference so that Plug can install the
// context and removal can clear it. Callers must expect null, both before Plug fills it and after
// the removal.
PdoContext*& ContextOf(DEVICE_OBJECT* pdo) {
    return *static_cast<PdoContext**>(pdo->DeviceExtension);
}

NTSTATUS StatusFor(USBD_STATUS status) {
    struct Mapping {
        USBD_STATUS usbd;
        NTSTATUS status;
    };
    static constexpr Mapping kTable[] = {
        {USBD_STATUS_SUCCESS, STATUS_SUCCESS},
        {USBD_STATUS_CANCELED, STATUS_CANCELLED},
        {USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED},
        {USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
        {USBD_STATUS_INVALID_PIPE_HANDLE, STATUS_INVALID_PARAMETER},
    };
    // A status without a row, such as USBD_STATUS_STALL_PID, falls back to STATUS_UNSUCCESSFUL.
    // The exact USBD code still reaches the driver in the URB header.
    return MapOr(kTable, status, STATUS_UNSUCCESSFUL);
}

// The MDL wins when both are given; the plain pointer is used only when there is no MDL.
void* BufferOf(void* buffer, MDL* mdl) {
    return mdl ? MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority) : buffer;
}

} // namespace

struct Bus::State {
    Kernel& kernel;
    DRIVER_OBJECT* driver = nullptr;
    std::mutex lock; // the job queue and every PDO's in-flight list
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    // Ends the bus thread, but only once the job queue is empty, so completions already posted
    // still run.
    bool stopping = false;
    // Atomic because Plug and Unplug read it without taking the lock. Each loads it once into a
    // local, so the null test and the call use the same pointer.
    std::atomic<BusListener*> listener{nullptr};
    std::thread thread;
    // Held by the completions a function keeps, so a late one finds the bus state alive.
    std::weak_ptr<State> self;

    explicit State(Kernel& k) : kernel(k) {}

    // Jobs run in the order they were posted. Unplug depends on this to know that earlier
    // completions are done.
    void Post(std::function<void()> job) {
        {
            std::lock_guard guard(lock);
            jobs.push_back(std::move(job));
        }
        wake.notify_one();
    }

    void Run() {
        IrqlScope dispatch(DISPATCH_LEVEL);
        std::unique_lock guard(lock);
        for (;;) {
            wake.wait(guard, [&] { return stopping || !jobs.empty(); });
            // The wait ends with an empty queue only when stopping is set. With jobs left, the
            // loop keeps running them even after the stop request.
            if (jobs.empty())
                return;
            auto job = std::move(jobs.front());
            jobs.pop_front();
            // The job runs unlocked because completing an IRP can lead a driver to submit its next
            // URB at once, and SubmitUrb and Finish both take this non-recursive mutex.
            guard.unlock();
            job();
            guard.lock();
        }
    }

    // Completes a URB's IRP on the bus thread, once.
    void Finish(const std::shared_ptr<Transfer>& transfer, USBD_STATUS status, std::size_t length) {
        {
            std::lock_guard guard(lock);
            // The first caller wins: the function's own completion and an unplug may both arrive
            // for one transfer. The test comes before the context is touched, because a late
            // caller may find that context already deleted.
            if (transfer->finished)
                return;
            transfer->finished = true;
            transfer->context->inFlight.remove(transfer);
        }
        // The job owns a reference to the transfer, so the record survives its removal from the
        // in-flight list. Results are written before IoCompleteRequest, after which the IRP and
        // URB belong to the driver again and must not be touched.
        Post([transfer, status, length] {
            transfer->urb->UrbHeader.Status = status;
            transfer->irp->IoStatus.Status = StatusFor(status);
            transfer->irp->IoStatus.Information = 0;
            // Only bulk transfers take their length from here. The control handlers store the
            // count in the URB themselves, and IoStatus.Information stays 0 for both.
            if (transfer->urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER)
                transfer->urb->UrbBulkOrInterruptTransfer.TransferBufferLength = static_cast<ULONG>(length);
            IoCompleteRequest(transfer->irp, IO_NO_INCREMENT);
        });
    }
};

namespace {

// Gives the recipient bits of the setup packet's request type: 1 for an interface, 2 for an
// endpoint, 0 for the device.
UCHAR RecipientOf(USHORT function) {
    switch (function) {
    case URB_FUNCTION_VENDOR_INTERFACE:
    case URB_FUNCTION_CLASS_INTERFACE:
        return 1;
    case URB_FUNCTION_VENDOR_ENDPOINT:
    case URB_FUNCTION_CLASS_ENDPOINT:
        return 2;
    default:
        return 0;
    }
}

bool IsVendor(USHORT function) {
    return function == URB_FUNCTION_VENDOR_DEVICE || function == URB_FUNCTION_VENDOR_INTERFACE ||
           function == URB_FUNCTION_VENDOR_ENDPOINT;
}

ControlResult VendorOrClass(PdoContext& context, URB& urb) {
    auto& request = urb.UrbControlVendorClassRequest;
    const bool in = (request.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
    // Builds the request type from direction, type and recipient. A class-interface read gives
    // 0x80 | 0x20 | 1 = 0xA1, and a vendor-interface write gives 0x40 | 1 = 0x41; the function
    // matches on these bytes.
    const USB_SETUP_PACKET setup{
        static_cast<UCHAR>((in ? kDirectionIn : 0) |
                           (IsVendor(urb.UrbHeader.Function) ? kTypeVendor : kTypeClass) |
                           RecipientOf(urb.UrbHeader.Function)),
        request.Request, request.Value, request.Index, static_cast<USHORT>(request.TransferBufferLength)};
    auto* data = static_cast<std::uint8_t*>(BufferOf(request.TransferBuffer, request.TransferBufferMDL));
    const ControlResult result = context.function->Control(setup, {data, request.TransferBufferLength});
    // The same field carries the buffer size in and the moved byte count out, so the size must be
    // used before this line.
    request.TransferBufferLength = static_cast<ULONG>(result.length);
    return result;
}

ControlResult GetDescriptor(PdoContext& context, URB& urb) {
    auto& request = urb.UrbControlDescriptorRequest;
    std::vector<std::uint8_t> descriptor;
    if (request.DescriptorType == USB_DEVICE_DESCRIPTOR_TYPE)
        descriptor = context.function->DeviceDescriptor();
    else if (request.DescriptorType == USB_CONFIGURATION_DESCRIPTOR_TYPE)
        descriptor = context.function->ConfigurationDescriptor();
    else
        return ControlResult{USBD_STATUS_STALL_PID, 0};
    // Copies no more than the caller's room. A driver can therefore read just the configuration
    // header first, learn the total length from it, and ask again with a larger buffer. The
    // smaller count is what it gets back.
    const std::size_t n = std::min<std::size_t>(request.TransferBufferLength, descriptor.size());
    std::memcpy(BufferOf(request.TransferBuffer, request.TransferBufferMDL), descriptor.data(), n);
    request.TransferBufferLength = static_cast<ULONG>(n);
    return ControlResult{USBD_STATUS_SUCCESS, n};
}

// How many interface records a select-configuration URB carries (one at the least, so a request
// built without the library selects interface 0).
std::size_t InterfaceRecords(const URB& urb) {
    constexpr std::size_t kFirst = offsetof(URB_SELECT_CONFIGURATION, Interface);
    const std::size_t length = urb.UrbHeader.Length;
    // The length check comes first because the subtraction is unsigned and would wrap for a short
    // header. A length of kFirst plus two records gives 2, and a partial record at the end is
    // dropped by the division.
    return std::max<std::size_t>(1, length > kFirst ? (length - kFirst) / sizeof(USBD_INTERFACE_INFORMATION)
                                                    : 0);
}

// Fills one interface record from the interface descriptor its number and alternate setting
// name, with that interface's endpoints as pipes; false when the configuration has no such one.
bool SelectInterface(PdoContext& context, const std::vector<std::uint8_t>& config,
                     USBD_INTERFACE_INFORMATION& info) {
    bool inInterface = false;
    bool found = false;
    // Remembers how many pipe entries the caller filled in, because the field is reset next and
    // then counts the endpoints found.
    const ULONG wanted = info.NumberOfPipes;
    info.NumberOfPipes = 0;
    // Two bytes must remain so that length and type can be read, and a length below 2 ends the
    // walk, since a zero length would never advance.
    for (std::size_t at = 0; at + 2 <= config.size() && config[at] >= 2; at += config[at]) {
        const UCHAR type = config[at + 1];
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE && at + sizeof(USB_INTERFACE_DESCRIPTOR) <= config.size()) {
            USB_INTERFACE_DESCRIPTOR face;
            std::memcpy(&face, &config[at], sizeof face);
            // Each further interface descriptor re-evaluates this, so endpoints after a
            // non-matching one are not added to the record. Once a match was found, a later
            // duplicate is ignored.
            inInterface = !found && face.bInterfaceNumber == info.InterfaceNumber &&
                          face.bAlternateSetting == info.AlternateSetting;
            if (inInterface) {
                found = true;
                info.Class = face.bInterfaceClass;
                info.SubClass = face.bInterfaceSubClass;
                info.Protocol = face.bInterfaceProtocol;
            }
        } else if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && inInterface &&
                   info.NumberOfPipes < kMaxInterfacePipes &&
                   at + sizeof(USB_ENDPOINT_DESCRIPTOR) <= config.size()) {
            USB_ENDPOINT_DESCRIPTOR endpoint;
            std::memcpy(&endpoint, &config[at], sizeof endpoint);
            USBD_PIPE_INFORMATION& pipe = info.Pipes[info.NumberOfPipes++];
            // The count was already raised, so it is now the 1-based number of this pipe. With
            // wanted = 1, the first pipe keeps the caller's transfer size and the second counts as
            // not asked.
            const ULONG asked = info.NumberOfPipes <= wanted ? pipe.MaximumTransferSize : 0;
            pipe.MaximumPacketSize = endpoint.wMaxPacketSize;
            pipe.EndpointAddress = endpoint.bEndpointAddress;
            pipe.Interval = endpoint.bInterval;
            pipe.PipeType = endpoint.bmAttributes & 3u;
            // Endpoint 0x81 becomes handle 0x5181. The same endpoint yields the same handle after
            // each selection, so FindPipe depends on the pipe list, not the value, to tell whether
            // it is selected.
            pipe.PipeHandle = reinterpret_cast<USBD_PIPE_HANDLE>(kPipeTag | endpoint.bEndpointAddress);
            // Zero means no wish and takes the maximum; a larger wish is cut down to it.
            pipe.MaximumTransferSize =
                std::min(asked ? asked : USB_MAXIMUM_TRANSFER_SIZE, USB_MAXIMUM_TRANSFER_SIZE);
            // Appends a copy to the device's list, so that pipes of several selected interfaces
            // add up while the driver may change its own record freely.
            context.pipes.push_back(pipe);
        }
    }
    return found;
}

// Selects each interface the URB lists (records back to back from its Interface member) and
// reports their endpoints as pipes; a null configuration deconfigures.
ControlResult SelectConfiguration(PdoContext& context, URB& urb) {
    auto& request = urb.UrbSelectConfiguration;
    // Old pipes go first, whatever the outcome, so handles from an earlier selection match nothing
    // until their endpoint is selected again.
    context.pipes.clear();
    if (request.ConfigurationDescriptor == nullptr) {
        request.ConfigurationHandle = nullptr;
        return ControlResult{};
    }
    const std::vector<std::uint8_t> config = context.function->ConfigurationDescriptor();
    const std::size_t records = InterfaceRecords(urb);
    for (std::size_t i = 0; i < records; ++i) {
        auto* info = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(
            reinterpret_cast<unsigned char*>(&request.Interface) + i * sizeof(USBD_INTERFACE_INFORMATION));
        if (!SelectInterface(context, config, *info)) {
            // A failure on a later record also drops the pipes that earlier records added; the
            // device ends up with none rather than half a configuration.
            context.pipes.clear();
            return ControlResult{USBD_STATUS_INVALID_PARAMETER, 0};
        }
    }
    // The context's address serves as a non-null handle.
    request.ConfigurationHandle = &context;
    return ControlResult{};
}

// Returns null for an unknown handle. The pointer refers into the pipe vector and lasts only until
// the next configuration selection.
const USBD_PIPE_INFORMATION* FindPipe(const PdoContext& context, USBD_PIPE_HANDLE handle) {
    const auto found = std::find_if(context.pipes.begin(), context.pipes.end(),
                                    [&](const USBD_PIPE_INFORMATION& p) { return p.PipeHandle == handle; });
    return found == context.pipes.end() ? nullptr : &*found;
}

void StartBulk(PdoContext& context, const std::shared_ptr<Transfer>& transfer) {
    auto& bulk = transfer->urb->UrbBulkOrInterruptTransfer;
    const USBD_PIPE_INFORMATION* pipe = FindPipe(context, bulk.PipeHandle);
    if (pipe == nullptr) {
        context.bus->Finish(transfer, USBD_STATUS_INVALID_PIPE_HANDLE, 0);
        return;
    }
    auto* data = static_cast<std::uint8_t*>(BufferOf(bulk.TransferBuffer, bulk.TransferBufferMDL));
    // The callback owns both the bus state and the transfer, so a function may keep it and call it
    // after the device, or even the Bus, is gone. Finish then sees the finished flag and returns.
    TransferDone done = [bus = context.bus->self.lock(), transfer](USBD_STATUS status, std::size_t length) {
        bus->Finish(transfer, status, length);
    };
    // The endpoint address's direction bit decides between reading and writing, not the URB's
    // transfer flags.
    if (pipe->EndpointAddress & USB_ENDPOINT_DIRECTION_IN)
        context.function->BulkIn(pipe->EndpointAddress, {data, bulk.TransferBufferLength}, std::move(done));
    else
        context.function->BulkOut(pipe->EndpointAddress, {data, bulk.TransferBufferLength}, std::move(done));
}

// Returns STATUS_PENDING on each path, even for requests answered at once, because the completion
// comes later from the bus thread. Errors reach the driver through the completed IRP, not through
// the return value.
NTSTATUS SubmitUrb(PdoContext& context, IRP* irp, URB* urb) {
    auto transfer = std::make_shared<Transfer>(Transfer{irp, urb, &context, false});
    {
        std::lock_guard guard(context.bus->lock);
        // The transfer is listed before any work starts, so that an unplug finds it and Finish has
        // an entry to remove.
        context.inFlight.push_back(transfer);
    }
    // Must precede the dispatch below: once Finish has posted its job, the bus thread may complete
    // the IRP at any moment.
    IoMarkIrpPending(irp);
    ControlResult result;
    switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
        StartBulk(context, transfer);
        return STATUS_PENDING;
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
        result = GetDescriptor(context, *urb);
        break;
    case URB_FUNCTION_SELECT_CONFIGURATION:
        result = SelectConfiguration(context, *urb);
        break;
    case URB_FUNCTION_ABORT_PIPE:
    case URB_FUNCTION_RESET_PIPE: {
        const USBD_PIPE_INFORMATION* pipe = FindPipe(context, urb->UrbPipeRequest.PipeHandle);
        if (pipe == nullptr)
            result.status = USBD_STATUS_INVALID_PIPE_HANDLE;
        else if (urb->UrbHeader.Function == URB_FUNCTION_ABORT_PIPE)
            context.function->AbortPipe(pipe->EndpointAddress);
        else
            context.function->ResetPipe(pipe->EndpointAddress);
        break;
    }
    case URB_FUNCTION_VENDOR_DEVICE:
    case URB_FUNCTION_VENDOR_INTERFACE:
    case URB_FUNCTION_VENDOR_ENDPOINT:
    case URB_FUNCTION_CLASS_DEVICE:
    case URB_FUNCTION_CLASS_INTERFACE:
    case URB_FUNCTION_CLASS_ENDPOINT:
        result = VendorOrClass(context, *urb);
        break;
    default:
        result.status = USBD_STATUS_INVALID_PARAMETER;
        break;
    }
    context.bus->Finish(transfer, result.status, result.length);
    return STATUS_PENDING;
}

// Returns the status from its parameter, since the IRP may no longer exist after
// IoCompleteRequest.
NTSTATUS CompleteNow(IRP* irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS PdoDispatch(DEVICE_OBJECT* pdo, IRP* irp) {
    PdoContext* context = ContextOf(pdo);
    IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
    switch (location->MajorFunction) {
    case IRP_MJ_INTERNAL_DEVICE_CONTROL:
        if (location->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB)
            return CompleteNow(irp, STATUS_INVALID_DEVICE_REQUEST);
        // The context is null after the removal and marked gone between an unplug and a removal
        // that a listener delayed.
        if (context == nullptr || context->gone)
            return CompleteNow(irp, STATUS_DEVICE_NOT_CONNECTED);
        return SubmitUrb(*context, irp, static_cast<URB*>(location->Parameters.Others.Argument1));
    case IRP_MJ_PNP:
        if (location->MinorFunction == IRP_MN_REMOVE_DEVICE) {
            // The slot is cleared before the context is freed, and both happen before
            // IoDeleteDevice, because the slot lives in the device's own extension.
            delete std::exchange(ContextOf(pdo), nullptr);
            CompleteNow(irp, STATUS_SUCCESS);
            IoDeleteDevice(pdo);
            return STATUS_SUCCESS;
        }
        return CompleteNow(irp, STATUS_SUCCESS);
    case IRP_MJ_POWER:
        // Lets the next power IRP start before this one is completed, the order that power
        // handling expects.
        PoStartNextPowerIrp(irp);
        return CompleteNow(irp, STATUS_SUCCESS);
    default:
        return CompleteNow(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS BusEntry(DRIVER_OBJECT* driver, UNICODE_STRING*) {
    for (auto& routine : driver->MajorFunction)
        routine = PdoDispatch;
    return STATUS_SUCCESS;
}

} // namespace

Bus::Bus(Kernel& kernel) : m_State(std::make_shared<State>(kernel)) {
    // StartBulk locks this weak pointer for its callbacks, so it must be set before a device can
    // be plugged.
    m_State->self = m_State;
    m_State->driver = kernel.LoadDriver(u"\\Driver\\QUsbBus", BusEntry);
    // Started last, with a raw pointer, because the destructor joins the thread before it lets go
    // of the state.
    m_State->thread = std::thread([state = m_State.get()] { state->Run(); });
}

Bus::~Bus() {
    // Devices still plugged leave first, so their drivers see the removal; one whose removal a
    // listener put off goes at its second unplug.
    while (m_State->driver->DeviceObject != nullptr)
        Unplug(m_State->driver->DeviceObject);
    {
        std::lock_guard guard(m_State->lock);
        // Set under the lock so that the bus thread cannot miss it between testing its condition
        // and going to sleep.
        m_State->stopping = true;
    }
    m_State->wake.notify_one();
    // The thread finishes the remaining jobs before it ends, and only then is the driver unloaded.
    m_State->thread.join();
    m_State->kernel.UnloadDriver(m_State->driver);
}

// Creates the device, gives it a context and a port, and tells the listener. Returns null if the
// device object cannot be created; the function is then released with the parameter.
DEVICE_OBJECT* Bus::Plug(std::shared_ptr<UsbFunction> function) {
    DEVICE_OBJECT* pdo = nullptr;
    if (!NT_SUCCESS(IoCreateDevice(m_State->driver, sizeof(PdoContext*), nullptr, FILE_DEVICE_BUS_EXTENDER, 0,
                                   0, &pdo)))
        return nullptr;
    // The lowest port no other plugged device holds, so a device plugged again gets its port back.
    std::set<int> taken;
    for (DEVICE_OBJECT* other = m_State->driver->DeviceObject; other; other = other->NextDevice)
        if (other != pdo && ContextOf(other))
            taken.insert(ContextOf(other)->port);
    int port = 1;
    while (taken.count(port))
        ++port;
    // Taken before the move below empties the pointer; the context then keeps the object alive.
    const UsbFunction& plugged = *function;
    ContextOf(pdo) = new PdoContext{std::move(function), m_State.get(), {}, {}, false, port};
    pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    if (BusListener* listener = m_State->listener)
        listener->Arrived(pdo, plugged, port);
    return pdo;
}

void Bus::SetListener(BusListener* listener) {
    m_State->listener = listener;
}

// Must not be called on the bus thread, because it waits for a job that only that thread can run.
// A device whose context is already gone is ignored.
void Bus::Unplug(DEVICE_OBJECT* physicalDevice) {
    PdoContext* context = ContextOf(physicalDevice);
    if (context == nullptr)
        return;
    std::list<std::shared_ptr<Transfer>> held;
    bool again = false;
    {
        std::lock_guard guard(m_State->lock);
        // The old value tells the listener whether this is a repeated unplug of a device whose
        // removal it put off.
        again = std::exchange(context->gone, true);
        // A copy, because Finish takes the same lock and removes entries from the original list.
        held = context->inFlight;
    }
    for (const auto& transfer : held)
        m_State->Finish(transfer, USBD_STATUS_DEVICE_GONE, 0);
    // Completions already queued run before the removal reaches the drivers.
    KEVENT drained;
    KeInitializeEvent(&drained, NotificationEvent, 0);
    // This marker runs after the jobs already in the queue. It refers to an event on this stack
    // frame, which is why the wait below has no timeout.
    m_State->Post([&drained] { KeSetEvent(&drained, 0, 0); });
    KeWaitForSingleObject(&drained, Executive, KernelMode, 0, nullptr);
    // With a listener, the removal is its responsibility and may come later; without one, the
    // removal is sent right here.
    if (BusListener* listener = m_State->listener)
        listener->Departing(physicalDevice, again);
    else
        m_State->kernel.SendPnp(physicalDevice, IRP_MN_REMOVE_DEVICE);
}

} // namespace qp::usb
