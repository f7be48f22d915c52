// The I/O manager of the kernel model: the object namespace (devices and \DosDevices links),
// device stacks, IRP passing and completion, cancel, and the user side that turns a handle's
// calls into CREATE, READ, WRITE, DEVICE_CONTROL, CLEANUP and CLOSE.
//
// Every device comes from IoCreateDevice and every IRP from this file, so the model's own
// bookkeeping lives in the derived records (`DeviceNode`, `IrpNode`) rather than in tables
// keyed by pointers. An IRP the I/O manager built is held by two parties, the first sender's
// IoCallDriver and the completion, and freed when both let go: the sender can then check the
// pending rule on it even when the completion ran first.
#include "kernel_internal.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace qp::km {
namespace {

// Owns the memory behind DeviceExtension, so the extension lives exactly as long as the node.
// IoDeleteDevice may leave the node alive: it goes once it is deleted, has no open files and has
// nothing attached above it.
struct DeviceNode : DEVICE_OBJECT {
    std::u16string name;
    std::vector<unsigned char> extension;
    std::atomic<int> openFiles{0}; // read by the PnP manager's thread while handles close
    bool deleted = false;
    std::u16string instanceId; // a physical device's device instance
};

// Told of the end of an I/O manager IRP by IoCompleteRequest, on the completing thread. The
// completion still has its hold during the call, so the IRP and its buffers can be read there but
// not kept.
struct RequestDone {
    virtual ~RequestDone() = default;
    virtual void Completed(IRP& irp) = 0;
};

// The stack's first element is the lowest driver's location and its last the topmost driver's. The
// IRP points into these vectors, so they must not be resized once it is set up.
struct IrpNode : IRP {
    std::vector<IO_STACK_LOCATION> stack;
    bool ioManagerOwned = false;
    // Set by the first IoCallDriver: a driver that skips its stack location hands the IRP on with
    // the location count of a first send, and only the outermost call releases the hold.
    bool sent = false;
    // Starts at 2 for an IRP the I/O manager built, and a running Request::Cancel adds one. A
    // driver's own IRP stays at 0 and is freed by IoFreeIrp instead.
    std::atomic<int> holds{0};
    std::vector<unsigned char> systemBuffer;
    MDL mdl;
    // Buffered device control: where the Information bytes go back to.
    void* copyBackTo = nullptr;
    // The size of the caller's output buffer, which caps the copy however large Information is.
    ULONG copyBackLength = 0;
    RequestDone* done = nullptr;
};

// An unchecked downcast, valid because IoCreateDevice and NewIrp make these objects as the derived
// types. A DEVICE_OBJECT or IRP built elsewhere must not reach it.
DeviceNode* Node(DEVICE_OBJECT* device) {
    return static_cast<DeviceNode*>(device);
}
IrpNode* Node(IRP* irp) {
    return static_cast<IrpNode*>(irp);
}

// The object and its extension point at each other and DriverName points into `name`, so a node
// must stay at its address. The namespace therefore keeps nodes through unique_ptr.
struct DriverNode {
    DRIVER_OBJECT object;
    DRIVER_EXTENSION extension;
    std::u16string name;
};

// Folds the letters a to z and leaves other characters alone, so names that differ in an accented
// letter's case stay different.
std::u16string Fold(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) {
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return out;
}

// The namespace of the current Kernel. Guarded by one lock; IRP traffic never holds it.
struct Namespace {
    // Not recursive. IoCreateDevice, IoDeleteDevice and FreeDeviceIfUnreferenced take it
    // themselves, so it must not be held when they or any driver routine are called.
    std::mutex lock;
    std::map<std::u16string, DeviceNode*> devices;  // by folded name
    std::map<std::u16string, std::u16string> links; // folded link -> device name
    std::vector<std::unique_ptr<DriverNode>> drivers;
    // Deleted nodes are out of `devices` and their driver's list, so this is where ~Kernel still
    // finds those whose last reference never went.
    std::vector<DeviceNode*> lingering; // deleted, waiting for their last reference
};
Namespace* g_Namespace = nullptr;

// One lock for the cancel routines of all IRPs, separate from the namespace lock.
std::mutex g_CancelLock;

constexpr std::u16string_view kDosDevicePrefixes[] = {u"\\DosDevices\\", u"\\??\\"};

// \DosDevices\X and \??\X name the same link.
std::u16string LinkKey(std::u16string_view link) {
    for (std::u16string_view prefix : kDosDevicePrefixes) {
        if (link.size() > prefix.size() && Fold(link.substr(0, prefix.size())) == Fold(prefix))
            return Fold(link.substr(prefix.size()));
    }
    return Fold(link);
}

// Called wherever one of the three conditions may have changed: deletion, a closing handle, a
// detach. The caller must not touch the node afterwards. The lock is released before the delete,
// as the node is off the list by then.
void FreeDeviceIfUnreferenced(DeviceNode* node) {
    if (!node->deleted || node->openFiles > 0 || node->AttachedDevice != nullptr)
        return;
    {
        std::lock_guard lock(g_Namespace->lock);
        std::erase(g_Namespace->lingering, node);
    }
    delete node;
}

// fetch_sub returns the count before the subtraction, so 1 means this was the last hold. Deciding
// on that one value lets sender and completion race without both freeing the IRP.
void FinishIoManagerIrp(IrpNode* node) {
    if (node->holds.fetch_sub(1) == 1)
        delete node;
}

// The cancel flag is judged apart from the status: a routine set just for cancel also runs when a
// cancelled IRP completed with success.
bool InvokesRoutine(const IO_STACK_LOCATION& location, const IRP& irp) {
    if (location.CompletionRoutine == nullptr)
        return false;
    const bool ok = NT_SUCCESS(irp.IoStatus.Status);
    return (ok && (location.Control & SL_INVOKE_ON_SUCCESS)) ||
           (!ok && (location.Control & SL_INVOKE_ON_ERROR)) ||
           (irp.Cancel && (location.Control & SL_INVOKE_ON_CANCEL));
}

// Stands in for a major function the driver left null, so such a request is completed and its
// sender does not wait forever.
NTSTATUS InvalidRequest(DEVICE_OBJECT*, IRP* irp) {
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

// Starts one location above the top, where no driver is yet. With a stack size of 2,
// CurrentLocation is 3 and the pointer is one past the end; the first IoCallDriver moves to
// location 2, the last element, and the next to location 1.
IrpNode* NewIrp(CHAR stackSize) {
    auto* node = new IrpNode;
    node->stack.resize(static_cast<std::size_t>(stackSize));
    node->StackCount = stackSize;
    node->CurrentLocation = static_cast<CHAR>(stackSize + 1);
    node->Tail.Overlay.CurrentStackLocation = node->stack.data() + stackSize;
    return node;
}

} // namespace

// ---------------------------------------------------------------------------------------------
NTSTATUS IoCreateDevice(DRIVER_OBJECT* driver, ULONG extensionSize, UNICODE_STRING* name, DEVICE_TYPE type,
                        ULONG characteristics, BOOLEAN exclusive, DEVICE_OBJECT** device) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoCreateDevice");
    auto node = std::make_unique<DeviceNode>();
    node->name = name ? ToU16(*name) : std::u16string();
    {
        std::lock_guard lock(g_Namespace->lock);
        // Checked and entered under one lock, so two creators of the same name cannot both
        // succeed. On a collision the unique_ptr frees the node and `*device` is not written.
        if (!node->name.empty() && g_Namespace->devices.contains(Fold(node->name)))
            return STATUS_OBJECT_NAME_COLLISION;
        if (!node->name.empty())
            g_Namespace->devices[Fold(node->name)] = node.get();
    }
    node->extension.assign(extensionSize, 0);
    node->DriverObject = driver;
    // A driver that asked for no extension gets a null pointer instead of the data of an empty
    // vector.
    node->DeviceExtension = extensionSize ? node->extension.data() : nullptr;
    node->DeviceType = type;
    node->Characteristics = characteristics;
    node->Flags = DO_DEVICE_INITIALIZING | (exclusive ? DO_EXCLUSIVE : 0);
    // New devices go to the head of the driver's list, so the list runs from newest to oldest.
    // IoDeleteDevice unlinks from it and UnloadDriver empties it.
    node->NextDevice = driver->DeviceObject;
    driver->DeviceObject = node.get();
    *device = node.release();
    return STATUS_SUCCESS;
}

// Takes the name away at once, so new opens fail and the name can be used again, while the node
// may live on for open handles or a device attached above. With neither, the pointer is invalid on
// return.
void IoDeleteDevice(DEVICE_OBJECT* device) {
    DeviceNode* node = Node(device);
    {
        std::lock_guard lock(g_Namespace->lock);
        if (!node->name.empty())
            g_Namespace->devices.erase(Fold(node->name));
        // Walks the links themselves rather than the devices, so removing the head needs no
        // special case. A device that is not in the list leaves it unchanged.
        DEVICE_OBJECT** link = &device->DriverObject->DeviceObject;
        while (*link != nullptr && *link != device)
            link = &(*link)->NextDevice;
        if (*link == device)
            *link = device->NextDevice;
        node->deleted = true;
        g_Namespace->lingering.push_back(node);
    }
    // Has to follow the locked block, because this call takes the same lock.
    FreeDeviceIfUnreferenced(node);
}

std::u16string IoDeviceName(const DEVICE_OBJECT* device) {
    return static_cast<const DeviceNode*>(device)->name;
}

// The id stays empty until it is set here.
void IoSetDeviceInstanceId(DEVICE_OBJECT* physicalDevice, std::u16string_view instanceId) {
    Node(physicalDevice)->instanceId = instanceId;
}
std::u16string IoDeviceInstanceId(const DEVICE_OBJECT* physicalDevice) {
    return static_cast<const DeviceNode*>(physicalDevice)->instanceId;
}

namespace {
// The target name is stored as given and not looked up, so a link may come before its device. Open
// and Lookup fold it when they resolve it.
NTSTATUS CreateLink(UNICODE_STRING* linkName, UNICODE_STRING* deviceName) {
    std::lock_guard lock(g_Namespace->lock);
    const std::u16string key = LinkKey(ToU16(*linkName));
    if (g_Namespace->links.contains(key))
        return STATUS_OBJECT_NAME_COLLISION;
    g_Namespace->links[key] = ToU16(*deviceName);
    return STATUS_SUCCESS;
}
} // namespace

// The model has no security descriptors: both link kinds are open to every caller.
NTSTATUS IoCreateSymbolicLink(UNICODE_STRING* linkName, UNICODE_STRING* deviceName) {
    return CreateLink(linkName, deviceName);
}
NTSTATUS IoCreateUnprotectedSymbolicLink(UNICODE_STRING* linkName, UNICODE_STRING* deviceName) {
    return CreateLink(linkName, deviceName);
}
// Handles opened through the link are unaffected, because they keep the device and not the name.
NTSTATUS IoDeleteSymbolicLink(UNICODE_STRING* linkName) {
    std::lock_guard lock(g_Namespace->lock);
    return g_Namespace->links.erase(LinkKey(ToU16(*linkName))) ? STATUS_SUCCESS
                                                               : STATUS_OBJECT_NAME_NOT_FOUND;
}

// `source` goes above the current top, which need not be `target`. The result is the device now
// directly below, where the caller passes its IRPs on. The stack grows by one location: above a
// top with StackSize 1, source gets 2.
DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target) {
    DEVICE_OBJECT* top = Kernel::StackTop(target);
    // A top that is already deleted takes no new device; the null result tells the driver that
    // nothing was attached.
    if (Node(top)->deleted)
        return nullptr;
    top->AttachedDevice = source;
    source->StackSize = static_cast<CHAR>(top->StackSize + 1);
    return top;
}

// `target` is the lower device, the one IoAttachDeviceToDeviceStack returned. If it was deleted
// while something was still attached, this may free it.
void IoDetachDevice(DEVICE_OBJECT* target) {
    target->AttachedDevice = nullptr;
    FreeDeviceIfUnreferenced(Node(target));
}

// ---------------------------------------------------------------------------------------------
IRP* IoAllocateIrp(CHAR stackSize, BOOLEAN) {
    return NewIrp(stackSize);
}

// For IRPs from IoAllocateIrp, which have no holds. One the I/O manager built is freed by
// FinishIoManagerIrp, and deleting it here would free it twice.
void IoFreeIrp(IRP* irp) {
    if (Node(irp)->ioManagerOwned) {
        ReportViolation("IoFreeIrp of an IRP the I/O manager owns");
        return;
    }
    delete Node(irp);
}

// Builds the request without sending it. `event`, `ioStatus` and `output` are written at
// completion, so they have to stay valid until then. The IRP has the stack locations `device` asks
// for, so it should be sent to that device.
IRP* IoBuildDeviceIoControlRequest(ULONG code, DEVICE_OBJECT* device, void* input, ULONG inputLength,
                                   void* output, ULONG outputLength, BOOLEAN internal, KEVENT* event,
                                   IO_STATUS_BLOCK* ioStatus) {
    IrpNode* node = NewIrp(device->StackSize);
    node->ioManagerOwned = true;
    node->holds = 2;
    node->UserEvent = event;
    node->UserIosb = ioStatus;
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(node);
    next->MajorFunction = internal ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = code;
    next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    // The low two bits of the code are its transfer method. Buffered requests share one buffer for
    // both directions: with 8 bytes in and 64 out it is 64 bytes, the input first and zeros after
    // it.
    if ((code & 3u) == METHOD_BUFFERED) {
        node->systemBuffer.assign(std::max(inputLength, outputLength), 0);
        if (inputLength)
            std::memcpy(node->systemBuffer.data(), input, inputLength);
        node->AssociatedIrp.SystemBuffer = node->systemBuffer.empty() ? nullptr : node->systemBuffer.data();
        node->copyBackTo = output;
        node->copyBackLength = outputLength;
    } else {
        // Other methods hand the caller's pointers straight to the driver. Nothing is copied, so
        // both buffers must live until completion.
        next->Parameters.DeviceIoControl.Type3InputBuffer = input;
        node->UserBuffer = output;
    }
    return node;
}

// Moves the IRP one location down and runs the dispatch routine there. The location must be filled
// in beforehand, since its MajorFunction picks the routine.
NTSTATUS IoCallDriver(DEVICE_OBJECT* device, IRP* irp) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "IoCallDriver");
    IrpNode* node = Node(irp);
    // Decided before the dispatch routine runs: once it returns, only the I/O manager's own hold
    // keeps the IRP alive, and a driver's IRP may already be freed.
    const bool finishHere = node->ioManagerOwned && !std::exchange(node->sent, true);
    // Location 1 is the lowest. With a stack size of 2 the IRP starts at 3, two sends bring it to
    // 2 and 1, and a third would point before the vector.
    if (irp->CurrentLocation <= 1) {
        ReportViolation("IoCallDriver with no stack location left");
        return STATUS_INVALID_PARAMETER;
    }
    --irp->CurrentLocation;
    --irp->Tail.Overlay.CurrentStackLocation;
    IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
    location->DeviceObject = device;
    PDRIVER_DISPATCH routine = device->DriverObject->MajorFunction[location->MajorFunction];
    const NTSTATUS status = (routine ? routine : InvalidRequest)(device, irp);
    if (finishHere) {
        // The last stack element is the topmost driver's location, which the first send used. Its
        // mark is still readable after the completion ran, because this call's hold has kept the
        // IRP alive.
        if (status == STATUS_PENDING && !(node->stack.back().Control & SL_PENDING_RETURNED))
            ReportViolation("STATUS_PENDING returned for an IRP that was not marked pending");
        FinishIoManagerIrp(node);
    }
    return status;
}

// Stored in the next lower location, so it has to be set before IoCallDriver and runs when the
// driver below completes. The pending mark already there is kept.
void IoSetCompletionRoutine(IRP* irp, PIO_COMPLETION_ROUTINE routine, void* context, BOOLEAN onSuccess,
                            BOOLEAN onError, BOOLEAN onCancel) {
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->CompletionRoutine = routine;
    next->Context = context;
    next->Control =
        static_cast<UCHAR>((next->Control & SL_PENDING_RETURNED) | (onSuccess ? SL_INVOKE_ON_SUCCESS : 0) |
                           (onError ? SL_INVOKE_ON_ERROR : 0) | (onCancel ? SL_INVOKE_ON_CANCEL : 0));
}

// Walks up from the current location to above the top, giving the driver above each location its
// completion routine. An I/O manager IRP then delivers its results and loses the completion's
// hold, so the caller must not use it afterwards.
void IoCompleteRequest(IRP* irp, CHAR) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "IoCompleteRequest");
    if (irp->IoStatus.Status == STATUS_PENDING) {
        ReportViolation("IoCompleteRequest with STATUS_PENDING");
        return;
    }
    if (irp->CancelRoutine != nullptr)
        ReportViolation("IoCompleteRequest with a cancel routine still set");
    IrpNode* node = Node(irp);
    while (irp->CurrentLocation <= irp->StackCount) {
        IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
        irp->PendingReturned = (location->Control & SL_PENDING_RETURNED) != 0;
        ++irp->CurrentLocation;
        ++irp->Tail.Overlay.CurrentStackLocation;
        if (InvokesRoutine(*location, *irp)) {
            // A routine belongs to the driver one location above the one it is stored in. When the
            // top location has been passed there is no such driver, and the sender's routine gets
            // a null device.
            DEVICE_OBJECT* above = irp->CurrentLocation <= irp->StackCount
                                       ? IoGetCurrentIrpStackLocation(irp)->DeviceObject
                                       : nullptr;
            // The routine has taken the IRP back and may already have freed it, so nothing of it
            // may be touched here. If it completes it again, the walk goes on from the location
            // reached.
            if (location->CompletionRoutine(above, irp, location->Context) == STATUS_MORE_PROCESSING_REQUIRED)
                return;
        } else if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount) {
            // With no routine to pass the pending mark up, it is passed on here; otherwise the
            // check in IoCallDriver would miss it at the top.
            IoMarkIrpPending(irp);
        }
    }
    if (!node->ioManagerOwned)
        return; // an IRP from IoAllocateIrp completes to its owner's completion routine
    // A driver may report more than the caller has room for: Information 10 with a copyBackLength
    // of 4 copies 4 bytes.
    if (node->copyBackTo != nullptr && NT_SUCCESS(irp->IoStatus.Status)) {
        const std::size_t n = std::min<std::size_t>(irp->IoStatus.Information, node->copyBackLength);
        std::memcpy(node->copyBackTo, node->systemBuffer.data(), n);
    }
    if (irp->UserIosb != nullptr)
        *irp->UserIosb = irp->IoStatus;
    // The data and status block are filled in first, so whoever is woken here or by the event
    // below finds them complete.
    if (node->done != nullptr)
        node->done->Completed(*irp);
    if (irp->UserEvent != nullptr)
        KeSetEvent(irp->UserEvent, 0, 0);
    FinishIoManagerIrp(node);
}

// The exchange is atomic, so when a completing driver and IoCancelIrp both take the routine out,
// one gets it and the other gets null. A driver that gets null leaves the completion to its cancel
// routine.
PDRIVER_CANCEL IoSetCancelRoutine(IRP* irp, PDRIVER_CANCEL routine) {
    return std::atomic_ref<PDRIVER_CANCEL>(irp->CancelRoutine).exchange(routine);
}

// The IRQL is raised before locking and lowered after unlocking, so the lock is held at
// DISPATCH_LEVEL throughout. The old level goes back to the caller, who passes it to the release.
void IoAcquireCancelSpinLock(KIRQL* irql) {
    KeRaiseIrql(DISPATCH_LEVEL, irql);
    g_CancelLock.lock();
}
void IoReleaseCancelSpinLock(KIRQL irql) {
    g_CancelLock.unlock();
    KeLowerIrql(irql);
}

// Returns 1 when a cancel routine was run. Without one just the Cancel flag is set, and the IRP
// goes on until its driver looks at the flag or completes it.
BOOLEAN IoCancelIrp(IRP* irp) {
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    irp->Cancel = 1;
    PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
    if (routine == nullptr) {
        IoReleaseCancelSpinLock(irql);
        return 0;
    }
    // The cancel routine needs this level for its call to IoReleaseCancelSpinLock, as the lock was
    // taken on its behalf.
    irp->CancelIrql = irql;
    // The routine releases the cancel lock itself.
    routine(IoGetCurrentIrpStackLocation(irp)->DeviceObject, irp);
    return 1;
}

// Power IRPs take the ordinary path and are not queued one behind another, so there is no next one
// to start.
void PoStartNextPowerIrp(IRP*) {}
NTSTATUS PoCallDriver(DEVICE_OBJECT* device, IRP* irp) {
    return IoCallDriver(device, irp);
}

// ---------------------------------------------------------------------------------------------
// A request the model or a user handle sends and waits for.
namespace {

// Lives on the stack of SendAndWait. `done` is set and signalled under the lock, so the sender
// cannot see it and leave before the status is stored.
struct Waiter final : RequestDone {
    std::mutex lock;
    std::condition_variable signal;
    bool done = false;
    IO_STATUS_BLOCK status;
    std::vector<unsigned char> output;
    void Completed(IRP& irp) override {
        std::lock_guard guard(lock);
        done = true;
        status = irp.IoStatus;
        IrpNode& node = static_cast<IrpNode&>(irp);
        if (node.MdlAddress == nullptr && node.copyBackTo == nullptr && !node.systemBuffer.empty()) {
            const std::size_t n = std::min<std::size_t>(irp.IoStatus.Information, node.systemBuffer.size());
            output.assign(node.systemBuffer.begin(),
                          node.systemBuffer.begin() + static_cast<std::ptrdiff_t>(n));
        }
        signal.notify_all();
    }
};

// Both holds are taken up front, so the IRP has to be sent once. Callers fill in the remaining
// parameters of the next location before they do so.
IrpNode* NewIoManagerIrp(DEVICE_OBJECT* top, UCHAR major, UCHAR minor) {
    IrpNode* node = NewIrp(top->StackSize);
    node->ioManagerOwned = true;
    node->holds = 2;
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(node);
    next->MajorFunction = major;
    next->MinorFunction = minor;
    return node;
}

// `done` is set before the send, because the driver may complete inside IoCallDriver. The returned
// status comes from the completion, so a pending request is waited for, without a time limit. The
// node may be freed by then and must not be used.
NTSTATUS SendAndWait(DEVICE_OBJECT* top, IrpNode* node) {
    Waiter waiter;
    node->done = &waiter;
    IoCallDriver(top, node);
    std::unique_lock guard(waiter.lock);
    waiter.signal.wait(guard, [&] { return waiter.done; });
    return waiter.status.Status;
}

} // namespace

// ---------------------------------------------------------------------------------------------
Kernel::Kernel() {
    // The Io functions take no kernel argument and find their state through this one pointer, so
    // two models at a time would mix their devices.
    if (g_Namespace != nullptr)
        ReportViolation("a second kernel model in one process");
    g_Namespace = new Namespace;
}

// Drivers go in reverse order of loading, and each UnloadDriver takes its entry off the list,
// which ends the loop. Nodes still waiting for a reference are freed after that without waiting
// any longer.
Kernel::~Kernel() {
    while (!g_Namespace->drivers.empty())
        UnloadDriver(&g_Namespace->drivers.back()->object);
    for (DeviceNode* node : g_Namespace->lingering)
        delete node;
    delete std::exchange(g_Namespace, nullptr);
}

// The entry routine runs without the namespace lock, because it may call IoCreateDevice. A driver
// that reports failure is freed and not listed, so its object is invalid afterwards; the reason
// goes to `status` when that is given.
DRIVER_OBJECT* Kernel::LoadDriver(std::u16string_view name, PDRIVER_INITIALIZE entry,
                                  std::u16string_view registryPath, NTSTATUS* status) {
    auto driver = std::make_unique<DriverNode>();
    driver->name = name;
    driver->extension.DriverObject = &driver->object;
    driver->object.DriverExtension = &driver->extension;
    // UNICODE_STRING lengths count bytes, so a name of 7 characters has length 14.
    driver->object.DriverName =
        UNICODE_STRING{static_cast<USHORT>(driver->name.size() * 2),
                       static_cast<USHORT>(driver->name.size() * 2), driver->name.data()};
    // This copy ends with the function, so a driver that needs the path later has to copy it in
    // its entry routine.
    std::u16string path(registryPath);
    UNICODE_STRING pathString{static_cast<USHORT>(path.size() * 2), static_cast<USHORT>(path.size() * 2),
                              path.data()};
    const NTSTATUS result = entry(&driver->object, &pathString);
    if (status != nullptr)
        *status = result;
    if (!NT_SUCCESS(result))
        return nullptr;
    std::lock_guard lock(g_Namespace->lock);
    g_Namespace->drivers.push_back(std::move(driver));
    return &g_Namespace->drivers.back()->object;
}

// The driver's own unload routine comes first, then whatever devices it left are deleted for it.
// The driver object is freed at the end, so the pointer is invalid on return.
void Kernel::UnloadDriver(DRIVER_OBJECT* driver) {
    if (driver->DriverUnload != nullptr)
        driver->DriverUnload(driver);
    while (driver->DeviceObject != nullptr) {
        DEVICE_OBJECT* device = driver->DeviceObject;
        // A device still attached above would keep this one waiting for a detach, so the link is
        // cut before the deletion. IoDeleteDevice takes the device off the list, which is what
        // moves the loop on.
        device->AttachedDevice = nullptr;
        IoDeleteDevice(device);
    }
    std::lock_guard lock(g_Namespace->lock);
    std::erase_if(g_Namespace->drivers, [&](const auto& node) { return &node->object == driver; });
}

DEVICE_OBJECT* Kernel::StackTop(DEVICE_OBJECT* device) {
    while (device->AttachedDevice != nullptr)
        device = device->AttachedDevice;
    return device;
}

// A handle is counted at the device whose name it opened, which may be any one in the stack, so
// the counts are added from the physical device up to the top.
int Kernel::OpenHandles(DEVICE_OBJECT* physicalDevice) {
    int open = 0;
    for (DEVICE_OBJECT* device = physicalDevice; device != nullptr; device = device->AttachedDevice)
        open += Node(device)->openFiles;
    return open;
}

// The start request looks for the stack's top itself, after AddDevice has had its chance to
// attach, so it reaches the new driver. When the start fails the device stays attached and the
// caller has to remove it.
NTSTATUS Kernel::AddAndStart(DRIVER_OBJECT* driver, DEVICE_OBJECT* physicalDevice) {
    const NTSTATUS added = driver->DriverExtension->AddDevice(driver, physicalDevice);
    if (!NT_SUCCESS(added))
        return added;
    return SendPnp(physicalDevice, IRP_MN_START_DEVICE);
}

NTSTATUS Kernel::SendPnp(DEVICE_OBJECT* physicalDevice, UCHAR minor) {
    DEVICE_OBJECT* top = StackTop(physicalDevice);
    IrpNode* node = NewIoManagerIrp(top, IRP_MJ_PNP, minor);
    node->IoStatus.Status = STATUS_NOT_SUPPORTED; // what an unhandled PnP IRP completes with
    return SendAndWait(top, node);
}

NTSTATUS Kernel::SendPower(DEVICE_OBJECT* physicalDevice, UCHAR minor, POWER_STATE_TYPE type,
                           POWER_STATE state) {
    DEVICE_OBJECT* top = StackTop(physicalDevice);
    IrpNode* node = NewIoManagerIrp(top, IRP_MJ_POWER, minor);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(node);
    // The location has to be complete before SendAndWait, which may run the driver's dispatch
    // routine at once.
    next->Parameters.Power.Type = type;
    next->Parameters.Power.State = state;
    return SendAndWait(top, node);
}

// Follows one link at most; a name that is no link is tried as a device name. No reference is
// taken, so the pointer is good only while something else keeps the device.
DEVICE_OBJECT* Kernel::Lookup(std::u16string_view name) const {
    std::lock_guard lock(g_Namespace->lock);
    std::u16string deviceName(name);
    if (const auto link = g_Namespace->links.find(LinkKey(name)); link != g_Namespace->links.end())
        deviceName = link->second;
    const auto found = g_Namespace->devices.find(Fold(deviceName));
    return found == g_Namespace->devices.end() ? nullptr : found->second;
}

// ---------------------------------------------------------------------------------------------
struct UserFile::State {
    // IRPs carry this object's address, so the state is shared between the handle and its requests
    // and stays at one address.
    FILE_OBJECT file;
    DEVICE_OBJECT* device = nullptr; // the named device; requests go to its stack's top
};

// The IRP points here and often into `buffer`, so this state must outlive the transfer. `irp` is
// non-null just while the request is under way, which is how Cancel knows whether there is still
// something to cancel.
struct UserFile::Request::State final : RequestDone {
    std::shared_ptr<UserFile::State> file;
    IRP* irp = nullptr;
    bool pended = false;
    std::mutex lock;
    std::condition_variable signal;
    bool done = false;
    IO_STATUS_BLOCK status;
    std::vector<unsigned char> buffer; // read data or direct-I/O write data
    std::string output;
    std::function<void()> notify;

    void Completed(IRP& irpDone) override {
        IrpNode& node = static_cast<IrpNode&>(irpDone);
        std::unique_lock guard(lock);
        status = irpDone.IoStatus;
        // A warning (STATUS_BUFFER_OVERFLOW) still carries its data, as on Windows.
        if (!NT_ERROR(status.Status)) {
            // The data lies where Start put the transfer: direct I/O and plain user buffers use
            // `buffer`, buffered I/O and device control the system buffer. `have` caps Information
            // at the size of that buffer.
            const unsigned char* from =
                node.MdlAddress ? buffer.data()
                                : (node.systemBuffer.empty() ? buffer.data() : node.systemBuffer.data());
            const std::size_t have =
                node.MdlAddress ? buffer.size() : std::max(buffer.size(), node.systemBuffer.size());
            output.assign(reinterpret_cast<const char*>(from),
                          std::min<std::size_t>(status.Information, have));
        }
        done = true;
        irp = nullptr;
        signal.notify_all();
        // The callback is moved out and run after the unlock, because it may call Status or
        // Output, which take the same lock.
        std::function<void()> then = std::move(notify);
        guard.unlock();
        if (then)
            then();
    }
};

namespace {
NTSTATUS SendFileIrp(UserFile::State& file, UCHAR major) {
    DEVICE_OBJECT* top = Kernel::StackTop(file.device);
    IrpNode* node = NewIoManagerIrp(top, major, 0);
    node->RequestorMode = UserMode;
    IoGetNextIrpStackLocation(node)->FileObject = &file.file;
    return SendAndWait(top, node);
}
} // namespace

// Resolves the name, counts the handle and sends CREATE to the top of the stack. `file` is set on
// success and left alone otherwise.
NTSTATUS UserFile::Open(std::u16string_view name, std::unique_ptr<UserFile>& file) {
    DEVICE_OBJECT* device = nullptr;
    // Without a kernel in this process no device name resolves.
    if (!g_Namespace)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    {
        std::lock_guard lock(g_Namespace->lock);
        std::u16string deviceName(name);
        if (const auto link = g_Namespace->links.find(LinkKey(name)); link != g_Namespace->links.end())
            deviceName = link->second;
        const auto found = g_Namespace->devices.find(Fold(deviceName));
        if (found == g_Namespace->devices.end())
            return STATUS_OBJECT_NAME_NOT_FOUND;
        DeviceNode* node = found->second;
        // The exclusive check and the count share one locked block, so two openers cannot both
        // find the device free.
        if ((node->Flags & DO_EXCLUSIVE) && node->openFiles > 0)
            return STATUS_ACCESS_DENIED;
        // Counted before CREATE is sent, so the device cannot be freed meanwhile. If the driver
        // refuses the open, the count is taken back, and a device deleted in between is freed
        // then.
        ++node->openFiles;
        device = node;
    }
    auto state = std::make_shared<UserFile::State>();
    state->device = device;
    state->file.DeviceObject = device;
    const NTSTATUS status = SendFileIrp(*state, IRP_MJ_CREATE);
    if (!NT_SUCCESS(status)) {
        --Node(device)->openFiles;
        FreeDeviceIfUnreferenced(Node(device));
        return status;
    }
    file.reset(new UserFile(std::move(state)));
    return STATUS_SUCCESS;
}

// CLEANUP has to come before CLOSE, and the count drops after both, because the device must exist
// while they run. Dropping it may free a device that was deleted while this handle was open.
UserFile::~UserFile() {
    SendFileIrp(*m_Shared, IRP_MJ_CLEANUP);
    SendFileIrp(*m_Shared, IRP_MJ_CLOSE);
    DeviceNode* node = Node(m_Shared->device);
    --node->openFiles;
    FreeDeviceIfUnreferenced(node);
}

FILE_OBJECT* UserFile::File() const {
    return &m_Shared->file;
}

namespace {

// Sends one request without waiting for it. The flags of the stack's top, not of the named device,
// decide how read and write data travel.
std::shared_ptr<UserFile::Request> Start(const std::shared_ptr<UserFile::State>& file, UCHAR major,
                                         std::string_view data, ULONG length, ULONG code) {
    auto request = std::make_shared<UserFile::Request::State>();
    request->file = file;
    DEVICE_OBJECT* top = Kernel::StackTop(file->device);
    IrpNode* node = NewIoManagerIrp(top, major, 0);
    node->RequestorMode = UserMode;
    node->done = request.get();
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(node);
    next->FileObject = &file->file;
    if (major == IRP_MJ_DEVICE_CONTROL) {
        next->Parameters.DeviceIoControl.IoControlCode = code;
        next->Parameters.DeviceIoControl.InputBufferLength = static_cast<ULONG>(data.size());
        next->Parameters.DeviceIoControl.OutputBufferLength = length;
        // Device control is buffered here for every code. 4 bytes in and 100 out give a 100-byte
        // buffer; the output is picked up from it in Completed, so no copy-back address is set.
        node->systemBuffer.assign(std::max<std::size_t>(data.size(), length), 0);
        std::copy(data.begin(), data.end(), node->systemBuffer.begin());
        node->AssociatedIrp.SystemBuffer = node->systemBuffer.empty() ? nullptr : node->systemBuffer.data();
    } else {
        const ULONG size = major == IRP_MJ_WRITE ? static_cast<ULONG>(data.size()) : length;
        next->Parameters.Read.Length = size; // Read and Write share one layout
        // A write fills the buffer with its data and the resize changes nothing; for a read `data`
        // is empty and the resize gives `length` zero bytes.
        request->buffer.assign(data.begin(), data.end());
        request->buffer.resize(size);
        if (top->Flags & DO_DIRECT_IO) {
            node->mdl = MDL{nullptr, request->buffer.data(), size};
            // A transfer of no bytes gets no MDL, so a direct I/O driver sees a null MdlAddress.
            node->MdlAddress = size ? &node->mdl : nullptr;
        } else if (top->Flags & DO_BUFFERED_IO) {
            node->systemBuffer = request->buffer;
            node->AssociatedIrp.SystemBuffer = node->systemBuffer.data();
        } else {
            node->UserBuffer = request->buffer.data();
        }
    }
    // Has to be set before the send. The driver may complete inside IoCallDriver, which clears the
    // pointer and frees the IRP; setting it later would bring back a dead pointer.
    request->irp = node;
    const NTSTATUS status = IoCallDriver(top, node);
    std::lock_guard guard(request->lock);
    request->pended = status == STATUS_PENDING;
    return std::make_shared<UserFile::Request>(request);
}

} // namespace

std::shared_ptr<UserFile::Request> UserFile::Read(ULONG length) {
    return Start(m_Shared, IRP_MJ_READ, {}, length, 0);
}
std::shared_ptr<UserFile::Request> UserFile::Write(std::string_view data) {
    return Start(m_Shared, IRP_MJ_WRITE, data, 0, 0);
}
std::shared_ptr<UserFile::Request> UserFile::DeviceIoControl(ULONG code, std::string_view input,
                                                             ULONG outputLength) {
    return Start(m_Shared, IRP_MJ_DEVICE_CONTROL, input, outputLength, code);
}

// Tells what the first send returned, so it stays true after a pended request has completed.
bool UserFile::Request::Pended() const {
    std::lock_guard guard(m_State->lock);
    return m_State->pended;
}
bool UserFile::Request::Done() const {
    std::lock_guard guard(m_State->lock);
    return m_State->done;
}
// False means the time ran out; the request goes on and can be waited for again.
bool UserFile::Request::Wait(unsigned milliseconds) {
    std::unique_lock guard(m_State->lock);
    return m_State->signal.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                    [&] { return m_State->done; });
}
NTSTATUS UserFile::Request::Status() const {
    std::lock_guard guard(m_State->lock);
    return m_State->done ? m_State->status.Status : STATUS_PENDING;
}
ULONG_PTR UserFile::Request::Information() const {
    std::lock_guard guard(m_State->lock);
    return m_State->status.Information;
}
// Empty until the request is done, and also when it ended with an error status.
std::string UserFile::Request::Output() const {
    std::lock_guard guard(m_State->lock);
    return m_State->output;
}
// A request that is done runs the callback right here, outside the lock; otherwise it runs later
// on the completing thread. One callback is kept, so a second call before completion replaces the
// first.
void UserFile::Request::Notify(std::function<void()> done) {
    {
        std::lock_guard guard(m_State->lock);
        if (!m_State->done) {
            m_State->notify = std::move(done);
            return;
        }
    }
    done();
}
// False when the request has completed or its driver has set no cancel routine. True means the
// routine was called; the outcome still has to be read from Status.
bool UserFile::Request::Cancel() {
    IrpNode* irp;
    {
        // An extra hold keeps the IRP alive should it complete while the cancel runs.
        std::lock_guard guard(m_State->lock);
        irp = static_cast<IrpNode*>(m_State->irp);
        if (irp == nullptr)
            return false;
        // Completed clears `irp` under this same lock before the completion gives up its hold, so
        // a non-null pointer seen here still has a live IRP behind it.
        ++irp->holds;
    }
    const bool cancelled = IoCancelIrp(irp) != 0;
    FinishIoManagerIrp(irp);
    return cancelled;
}

} // namespace qp::km
