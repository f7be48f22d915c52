// Kernel model: the subset of the WDM kernel that a port driver written against the Windows names
// needs, run in user mode. Driver and device objects, IRPs with stack locations, completion and
// cancel, symbolic links, events, mutexes and spin locks, pool, Rtl strings and the kernel
// registry. IRQL is a per-thread level; a blocking wait or a paged allocation at DISPATCH_LEVEL
// is reported to the violation handler (by default it traces and aborts, which is how a test
// finds the class of bug that kills real drivers).
//
// One model instance (`Kernel`) owns the object namespace; its destructor tears every driver
// and device down, so a unit test builds one per test. Dispatch routines run on the thread that
// sends the request, at PASSIVE_LEVEL; completions raised by the bus run on the bus thread at
// DISPATCH_LEVEL.
#pragma once

#include "qp/registry.h"
#include "qp/types.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qp::km {

// ---------------------------------------------------------------------------------------------
// Status codes.
inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_TIMEOUT = 0x102;
inline constexpr NTSTATUS STATUS_PENDING = 0x103;
inline constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = static_cast<NTSTATUS>(0xC0000016);
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005);
inline constexpr NTSTATUS STATUS_DEVICE_BUSY = static_cast<NTSTATUS>(0x80000011);
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = static_cast<NTSTATUS>(0xC000000E);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = static_cast<NTSTATUS>(0xC0000010);
inline constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035);
inline constexpr NTSTATUS STATUS_DELETE_PENDING = static_cast<NTSTATUS>(0xC0000056);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009A);
inline constexpr NTSTATUS STATUS_DEVICE_DATA_ERROR = static_cast<NTSTATUS>(0xC000009C);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = static_cast<NTSTATUS>(0xC000009D);
inline constexpr NTSTATUS STATUS_PIPE_BUSY = static_cast<NTSTATUS>(0xC00000AE);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BB);
inline constexpr NTSTATUS STATUS_CANCELLED = static_cast<NTSTATUS>(0xC0000120);
inline constexpr NTSTATUS STATUS_CANNOT_DELETE = static_cast<NTSTATUS>(0xC0000121);
inline constexpr NTSTATUS STATUS_CHILD_MUST_BE_VOLATILE = static_cast<NTSTATUS>(0xC0000181);

constexpr bool NT_SUCCESS(NTSTATUS status) {
    return status >= 0;
}
// The severity bits say error (warnings such as STATUS_BUFFER_OVERFLOW are not).
constexpr bool NT_ERROR(NTSTATUS status) {
    return (static_cast<ULONG>(status) >> 30) == 3;
}

// The Win32 error a user-mode caller sees for a status (one table in kernel_status.cpp).
QP_API DWORD RtlNtStatusToDosError(NTSTATUS status);

// ---------------------------------------------------------------------------------------------
// IRQL.
using KIRQL = UCHAR;
inline constexpr KIRQL PASSIVE_LEVEL = 0;
inline constexpr KIRQL APC_LEVEL = 1;
inline constexpr KIRQL DISPATCH_LEVEL = 2;

QP_API KIRQL KeGetCurrentIrql();
QP_API void KeRaiseIrql(KIRQL newIrql, KIRQL* oldIrql);
QP_API void KeLowerIrql(KIRQL newIrql);

// Called with a description when a driver breaks an IRQL or pending rule. The default traces
// the text on the kernel channel and aborts.
using IrqlViolationHandler = std::function<void(std::string_view what)>;
// Installs a handler for the life of the guard (tests count violations instead of aborting).
class QP_API ScopedViolationHandler {
public:
    explicit ScopedViolationHandler(IrqlViolationHandler handler);
    ~ScopedViolationHandler();
    ScopedViolationHandler(const ScopedViolationHandler&) = delete;
    ScopedViolationHandler& operator=(const ScopedViolationHandler&) = delete;

private:
    IrqlViolationHandler m_Previous;
};

// ---------------------------------------------------------------------------------------------
// Strings.
struct UNICODE_STRING {
    USHORT Length = 0; // bytes
    USHORT MaximumLength = 0;
    char16_t* Buffer = nullptr;
};
struct ANSI_STRING {
    USHORT Length = 0;
    USHORT MaximumLength = 0;
    char* Buffer = nullptr;
};

QP_API void RtlInitUnicodeString(UNICODE_STRING* destination, const char16_t* source);
QP_API LONG RtlCompareUnicodeString(const UNICODE_STRING* a, const UNICODE_STRING* b,
                                    BOOLEAN caseInsensitive);
QP_API void RtlCopyUnicodeString(UNICODE_STRING* destination, const UNICODE_STRING* source);
QP_API NTSTATUS RtlAppendUnicodeStringToString(UNICODE_STRING* destination, const UNICODE_STRING* source);
QP_API NTSTATUS RtlAppendUnicodeToString(UNICODE_STRING* destination, const char16_t* source);
QP_API NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, UNICODE_STRING* string);
// With allocate set, the buffer comes from pool and is freed with RtlFreeAnsiString.
QP_API NTSTATUS RtlUnicodeStringToAnsiString(ANSI_STRING* destination, const UNICODE_STRING* source,
                                             BOOLEAN allocate);
QP_API void RtlFreeAnsiString(ANSI_STRING* string);
// The counted text as a std::u16string (for the model's own bookkeeping and for tests).
QP_API std::u16string ToU16(const UNICODE_STRING& string);

inline void RtlZeroMemory(void* destination, SIZE_T length) {
    __builtin_memset(destination, 0, length);
}
inline void RtlCopyMemory(void* destination, const void* source, SIZE_T length) {
    __builtin_memcpy(destination, source, length);
}

// ---------------------------------------------------------------------------------------------
// Pool. Allocations are counted per pool; the fault point "km.ExAllocatePool" fails one.
enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1 };
QP_API void* ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T size, ULONG tag);
QP_API void* ExAllocatePool(POOL_TYPE type, SIZE_T size);
QP_API void ExFreePool(void* block);
// Blocks allocated and not yet freed, in this process.
QP_API std::size_t PoolOutstanding();

// ---------------------------------------------------------------------------------------------
// Dispatcher objects. Each starts with the header so that one wait serves events and mutexes.
enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };
struct DISPATCHER_HEADER {
    UCHAR Type = 0;
    LONG SignalState = 0;
};
struct KEVENT {
    DISPATCHER_HEADER Header;
};
struct KMUTEX {
    DISPATCHER_HEADER Header;
    ULONG_PTR OwnerThread = 0;
    ULONG Level = 0;
};
enum KWAIT_REASON { Executive = 0 };
enum KPROCESSOR_MODE : CHAR { KernelMode = 0, UserMode = 1 };

QP_API void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state);
QP_API LONG KeSetEvent(KEVENT* event, LONG increment, BOOLEAN wait);
QP_API void KeClearEvent(KEVENT* event);
QP_API LONG KeResetEvent(KEVENT* event);
QP_API LONG KeReadStateEvent(KEVENT* event);
QP_API void KeInitializeMutex(KMUTEX* mutex, ULONG level);
QP_API LONG KeReleaseMutex(KMUTEX* mutex, BOOLEAN wait);
// A null timeout waits for ever; a negative one is relative, in 100 ns units; a positive one is
// absolute system time (100 ns units since 1601), as KeQuerySystemTime gives it. Waiting with
// anything but a zero timeout above APC_LEVEL is a violation.
QP_API NTSTATUS KeWaitForSingleObject(void* object, KWAIT_REASON reason, KPROCESSOR_MODE mode,
                                      BOOLEAN alertable, LARGE_INTEGER* timeout);
QP_API NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, LARGE_INTEGER* interval);
QP_API void KeStallExecutionProcessor(ULONG microseconds);
QP_API void KeQuerySystemTime(LARGE_INTEGER* time);

using KSPIN_LOCK = ULONG_PTR;
QP_API void KeInitializeSpinLock(KSPIN_LOCK* lock);
QP_API void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql);
QP_API void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL oldIrql);

QP_API LONG InterlockedIncrement(LONG volatile* value);
QP_API LONG InterlockedDecrement(LONG volatile* value);
QP_API LONG InterlockedExchange(LONG volatile* target, LONG value);

// Debug output to the trace sink's kernel channel; DbgPrintEx prints when the level's bit is in
// the component's mask word (KdSetComponentMask), or always for level 0.
QP_API ULONG DbgPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
QP_API ULONG DbgPrintEx(ULONG componentId, ULONG level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
QP_API void KdSetComponentMask(ULONG componentId, ULONG mask);

// ---------------------------------------------------------------------------------------------
// Objects.
struct DRIVER_OBJECT;
struct DEVICE_OBJECT;
struct IRP;
struct FILE_OBJECT;

using DEVICE_TYPE = ULONG;
inline constexpr DEVICE_TYPE FILE_DEVICE_BUS_EXTENDER = 0x2A;
inline constexpr DEVICE_TYPE FILE_DEVICE_UNKNOWN = 0x22;

inline constexpr ULONG DO_BUFFERED_IO = 0x04;
inline constexpr ULONG DO_EXCLUSIVE = 0x08;
inline constexpr ULONG DO_DIRECT_IO = 0x10;
inline constexpr ULONG DO_DEVICE_INITIALIZING = 0x80;
inline constexpr ULONG DO_POWER_PAGABLE = 0x2000;

inline constexpr UCHAR IRP_MJ_CREATE = 0x00;
inline constexpr UCHAR IRP_MJ_CLOSE = 0x02;
inline constexpr UCHAR IRP_MJ_READ = 0x03;
inline constexpr UCHAR IRP_MJ_WRITE = 0x04;
inline constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0E;
inline constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;
inline constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
inline constexpr UCHAR IRP_MJ_POWER = 0x16;
inline constexpr UCHAR IRP_MJ_PNP = 0x1B;
inline constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

inline constexpr UCHAR IRP_MN_START_DEVICE = 0x00;
inline constexpr UCHAR IRP_MN_QUERY_REMOVE_DEVICE = 0x01;
inline constexpr UCHAR IRP_MN_REMOVE_DEVICE = 0x02;
inline constexpr UCHAR IRP_MN_CANCEL_REMOVE_DEVICE = 0x03;
inline constexpr UCHAR IRP_MN_STOP_DEVICE = 0x04;
inline constexpr UCHAR IRP_MN_QUERY_CAPABILITIES = 0x09;
inline constexpr UCHAR IRP_MN_SURPRISE_REMOVAL = 0x17;

inline constexpr UCHAR IRP_MN_SET_POWER = 0x02;
inline constexpr UCHAR IRP_MN_QUERY_POWER = 0x03;

// Stack-location control bits.
inline constexpr UCHAR SL_PENDING_RETURNED = 0x01;
inline constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
inline constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
inline constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

using PDRIVER_DISPATCH = NTSTATUS (*)(DEVICE_OBJECT* device, IRP* irp);
using PDRIVER_ADD_DEVICE = NTSTATUS (*)(DRIVER_OBJECT* driver, DEVICE_OBJECT* physicalDevice);
using PDRIVER_UNLOAD = void (*)(DRIVER_OBJECT* driver);
using PDRIVER_INITIALIZE = NTSTATUS (*)(DRIVER_OBJECT* driver, UNICODE_STRING* registryPath);
using PIO_COMPLETION_ROUTINE = NTSTATUS (*)(DEVICE_OBJECT* device, IRP* irp, void* context);
using PDRIVER_CANCEL = void (*)(DEVICE_OBJECT* device, IRP* irp);

struct DRIVER_EXTENSION {
    DRIVER_OBJECT* DriverObject = nullptr;
    PDRIVER_ADD_DEVICE AddDevice = nullptr;
};

struct DRIVER_OBJECT {
    DEVICE_OBJECT* DeviceObject = nullptr; // the driver's devices, newest first, through NextDevice
    DRIVER_EXTENSION* DriverExtension = nullptr;
    UNICODE_STRING DriverName;
    PDRIVER_UNLOAD DriverUnload = nullptr;
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1] = {};
};

struct DEVICE_OBJECT {
    DRIVER_OBJECT* DriverObject = nullptr;
    DEVICE_OBJECT* NextDevice = nullptr;
    DEVICE_OBJECT* AttachedDevice = nullptr; // the device above this one in its stack
    ULONG Flags = 0;
    ULONG Characteristics = 0;
    void* DeviceExtension = nullptr;
    DEVICE_TYPE DeviceType = 0;
    CHAR StackSize = 1;
};

struct FILE_OBJECT {
    DEVICE_OBJECT* DeviceObject = nullptr;
    void* FsContext = nullptr;
    void* FsContext2 = nullptr;
};

struct IO_STATUS_BLOCK {
    NTSTATUS Status = 0;
    ULONG_PTR Information = 0;
};

// A memory descriptor list over one contiguous buffer (the model has no pages to lock).
struct MDL {
    MDL* Next = nullptr;
    void* StartVa = nullptr;
    ULONG ByteCount = 0;
};
enum MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };
inline void* MmGetSystemAddressForMdlSafe(MDL* mdl, MM_PAGE_PRIORITY) {
    return mdl ? mdl->StartVa : nullptr;
}
inline ULONG MmGetMdlByteCount(const MDL* mdl) {
    return mdl->ByteCount;
}

enum SYSTEM_POWER_STATE {
    PowerSystemUnspecified = 0,
    PowerSystemWorking = 1,
    PowerSystemSleeping1 = 2,
    PowerSystemHibernate = 5,
    PowerSystemShutdown = 6
};
enum DEVICE_POWER_STATE {
    PowerDeviceUnspecified = 0,
    PowerDeviceD0 = 1,
    PowerDeviceD1 = 2,
    PowerDeviceD2 = 3,
    PowerDeviceD3 = 4
};
enum POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState = 1 };
union POWER_STATE {
    SYSTEM_POWER_STATE SystemState;
    DEVICE_POWER_STATE DeviceState;
};

struct DEVICE_CAPABILITIES {
    USHORT Size = 0;
    USHORT Version = 0;
    ULONG Removable : 1 = 0;
    ULONG SurpriseRemovalOK : 1 = 0;
    ULONG Address = 0;
    ULONG UINumber = 0;
};

struct IO_STACK_LOCATION {
    UCHAR MajorFunction = 0;
    UCHAR MinorFunction = 0;
    UCHAR Flags = 0;
    UCHAR Control = 0;
    union {
        struct {
            ULONG DesiredAccess;
            ULONG Options;
            USHORT ShareAccess;
        } Create;
        struct {
            ULONG Length;
            ULONG Key;
            LONGLONG ByteOffset;
        } Read;
        struct {
            ULONG Length;
            ULONG Key;
            LONGLONG ByteOffset;
        } Write;
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            void* Type3InputBuffer;
        } DeviceIoControl;
        struct {
            DEVICE_CAPABILITIES* Capabilities;
        } DeviceCapabilities;
        struct {
            ULONG SystemContext;
            POWER_STATE_TYPE Type;
            POWER_STATE State;
            ULONG ShutdownType;
        } Power;
        struct {
            void* Argument1;
            void* Argument2;
            void* Argument3;
            void* Argument4;
        } Others;
    } Parameters = {};
    DEVICE_OBJECT* DeviceObject = nullptr;
    FILE_OBJECT* FileObject = nullptr;
    PIO_COMPLETION_ROUTINE CompletionRoutine = nullptr;
    void* Context = nullptr;
};

struct IRP {
    MDL* MdlAddress = nullptr;
    ULONG Flags = 0;
    union {
        void* SystemBuffer;
    } AssociatedIrp = {nullptr};
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode = KernelMode;
    BOOLEAN PendingReturned = 0;
    CHAR StackCount = 0;
    CHAR CurrentLocation = 0;
    BOOLEAN Cancel = 0;
    KIRQL CancelIrql = 0;
    PDRIVER_CANCEL CancelRoutine = nullptr;
    void* UserBuffer = nullptr;
    IO_STATUS_BLOCK* UserIosb = nullptr;
    KEVENT* UserEvent = nullptr;
    struct {
        struct {
            IO_STACK_LOCATION* CurrentStackLocation;
            void* DriverContext[4];
        } Overlay;
    } Tail = {};
};

// Device-control codes.
inline constexpr ULONG METHOD_BUFFERED = 0;
inline constexpr ULONG METHOD_IN_DIRECT = 1;
inline constexpr ULONG METHOD_OUT_DIRECT = 2;
inline constexpr ULONG METHOD_NEITHER = 3;
inline constexpr ULONG FILE_ANY_ACCESS = 0;
constexpr ULONG CTL_CODE(ULONG type, ULONG function, ULONG method, ULONG access) {
    return (type << 16) | (access << 14) | (function << 2) | method;
}

inline constexpr CHAR IO_NO_INCREMENT = 0;

// ---------------------------------------------------------------------------------------------
// The I/O manager.
QP_API NTSTATUS IoCreateDevice(DRIVER_OBJECT* driver, ULONG extensionSize, UNICODE_STRING* name,
                               DEVICE_TYPE type, ULONG characteristics, BOOLEAN exclusive,
                               DEVICE_OBJECT** device);
// The object leaves the namespace at once; its memory goes with the last reference (an open
// file object or a device attached above it).
QP_API void IoDeleteDevice(DEVICE_OBJECT* device);
QP_API NTSTATUS IoCreateSymbolicLink(UNICODE_STRING* linkName, UNICODE_STRING* deviceName);
QP_API NTSTATUS IoCreateUnprotectedSymbolicLink(UNICODE_STRING* linkName, UNICODE_STRING* deviceName);
QP_API NTSTATUS IoDeleteSymbolicLink(UNICODE_STRING* linkName);
QP_API DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target);
QP_API void IoDetachDevice(DEVICE_OBJECT* target);
// The device's name as created ("\Device\USBPRN01"), empty for an unnamed device.
QP_API std::u16string IoDeviceName(const DEVICE_OBJECT* device);

QP_API IRP* IoAllocateIrp(CHAR stackSize, BOOLEAN chargeQuota);
QP_API void IoFreeIrp(IRP* irp);
// Builds a device-control IRP whose completion copies its status into `ioStatus` and sets
// `event`; the I/O manager frees it.
QP_API IRP* IoBuildDeviceIoControlRequest(ULONG code, DEVICE_OBJECT* device, void* input, ULONG inputLength,
                                          void* output, ULONG outputLength, BOOLEAN internal, KEVENT* event,
                                          IO_STATUS_BLOCK* ioStatus);
QP_API NTSTATUS IoCallDriver(DEVICE_OBJECT* device, IRP* irp);
QP_API void IoCompleteRequest(IRP* irp, CHAR priorityBoost);
QP_API void IoSetCompletionRoutine(IRP* irp, PIO_COMPLETION_ROUTINE routine, void* context, BOOLEAN onSuccess,
                                   BOOLEAN onError, BOOLEAN onCancel);
QP_API PDRIVER_CANCEL IoSetCancelRoutine(IRP* irp, PDRIVER_CANCEL routine);
QP_API BOOLEAN IoCancelIrp(IRP* irp);
QP_API void IoAcquireCancelSpinLock(KIRQL* irql);
QP_API void IoReleaseCancelSpinLock(KIRQL irql);

inline IO_STACK_LOCATION* IoGetCurrentIrpStackLocation(IRP* irp) {
    return irp->Tail.Overlay.CurrentStackLocation;
}
inline IO_STACK_LOCATION* IoGetNextIrpStackLocation(IRP* irp) {
    return irp->Tail.Overlay.CurrentStackLocation - 1;
}
inline void IoSkipCurrentIrpStackLocation(IRP* irp) {
    ++irp->CurrentLocation;
    ++irp->Tail.Overlay.CurrentStackLocation;
}
inline void IoCopyCurrentIrpStackLocationToNext(IRP* irp) {
    IO_STACK_LOCATION* current = IoGetCurrentIrpStackLocation(irp);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    *next = *current;
    next->CompletionRoutine = nullptr;
    next->Context = nullptr;
    next->Control = 0;
}
inline void IoMarkIrpPending(IRP* irp) {
    IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED;
}

QP_API void PoStartNextPowerIrp(IRP* irp);
QP_API NTSTATUS PoCallDriver(DEVICE_OBJECT* device, IRP* irp);

// ---------------------------------------------------------------------------------------------
// Kernel registry over the machine's registry. Names are full kernel paths
// ("\Registry\Machine\System\..."), or relative to OBJECT_ATTRIBUTES::RootDirectory. Access
// masks, create options and dispositions are the registry layer's (qp/registry.h).
using ACCESS_MASK = ULONG;
inline constexpr ULONG OBJ_CASE_INSENSITIVE = 0x40;
inline constexpr ULONG OBJ_KERNEL_HANDLE = 0x200;

struct OBJECT_ATTRIBUTES {
    ULONG Length = sizeof(OBJECT_ATTRIBUTES);
    HANDLE RootDirectory = nullptr;
    UNICODE_STRING* ObjectName = nullptr;
    ULONG Attributes = 0;
    void* SecurityDescriptor = nullptr;
};
inline void InitializeObjectAttributes(OBJECT_ATTRIBUTES* attributes, UNICODE_STRING* name, ULONG flags,
                                       HANDLE root, void* security) {
    *attributes = OBJECT_ATTRIBUTES{sizeof(OBJECT_ATTRIBUTES), root, name, flags, security};
}

enum KEY_VALUE_INFORMATION_CLASS {
    KeyValueBasicInformation = 0,
    KeyValueFullInformation = 1,
    KeyValuePartialInformation = 2
};
struct KEY_VALUE_PARTIAL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataLength;
    UCHAR Data[1];
};

QP_API NTSTATUS ZwCreateKey(HANDLE* key, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes, ULONG titleIndex,
                            UNICODE_STRING* className, ULONG createOptions, ULONG* disposition);
QP_API NTSTATUS ZwOpenKey(HANDLE* key, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes);
QP_API NTSTATUS ZwSetValueKey(HANDLE key, UNICODE_STRING* valueName, ULONG titleIndex, ULONG type, void* data,
                              ULONG dataSize);
// Only KeyValuePartialInformation is served; a buffer too small for the header gives
// STATUS_BUFFER_TOO_SMALL, one too small for the data STATUS_BUFFER_OVERFLOW (with the header).
QP_API NTSTATUS ZwQueryValueKey(HANDLE key, UNICODE_STRING* valueName, KEY_VALUE_INFORMATION_CLASS infoClass,
                                void* information, ULONG length, ULONG* resultLength);
QP_API NTSTATUS ZwDeleteValueKey(HANDLE key, UNICODE_STRING* valueName);
QP_API NTSTATUS ZwDeleteKey(HANDLE key);
QP_API NTSTATUS ZwClose(HANDLE handle);

// ---------------------------------------------------------------------------------------------
// Device registry keys and key enumeration. A physical device stands for one device instance;
// whoever enumerates it names the instance ("USB\VID_04B8&PID_0005\1"), and its device key is
// HKLM "Enum\<instance>" (the Windows 98 layout).
inline constexpr NTSTATUS STATUS_NO_MORE_ENTRIES = static_cast<NTSTATUS>(0x8000001A);
inline constexpr ULONG PLUGPLAY_REGKEY_DEVICE = 1;
QP_API void IoSetDeviceInstanceId(DEVICE_OBJECT* physicalDevice, std::u16string_view instanceId);
QP_API std::u16string IoDeviceInstanceId(const DEVICE_OBJECT* physicalDevice);
// STATUS_INVALID_DEVICE_REQUEST for a device without an instance; the key must exist.
QP_API NTSTATUS IoOpenDeviceRegistryKey(DEVICE_OBJECT* physicalDevice, ULONG keyType, ACCESS_MASK access,
                                        HANDLE* key);

enum KEY_INFORMATION_CLASS { KeyBasicInformation = 0 };
struct KEY_BASIC_INFORMATION {
    LARGE_INTEGER LastWriteTime;
    ULONG TitleIndex;
    ULONG NameLength; // bytes
    char16_t Name[1];
};
// Subkeys in the registry layer's order; STATUS_NO_MORE_ENTRIES past the last. A buffer too small
// for the name gives STATUS_BUFFER_OVERFLOW with the needed length.
QP_API NTSTATUS ZwEnumerateKey(HANDLE key, ULONG index, KEY_INFORMATION_CLASS infoClass, void* information,
                               ULONG length, ULONG* resultLength);

// ---------------------------------------------------------------------------------------------
// The model instance: the object namespace, the loaded drivers and the user side of the I/O
// manager. One at a time in a process; the kernel calls above act on the current one.
class QP_API Kernel {
public:
    Kernel();
    ~Kernel();
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    // Creates a driver object named `name` ("\Driver\Vornppa") and runs its entry point. Null
    // on failure (the entry's status in *status when given).
    DRIVER_OBJECT* LoadDriver(std::u16string_view name, PDRIVER_INITIALIZE entry,
                              std::u16string_view registryPath = {}, NTSTATUS* status = nullptr);
    // Runs the driver's unload routine, deletes what it left and drops the driver object.
    void UnloadDriver(DRIVER_OBJECT* driver);

    // Plug and Play: AddDevice for a new physical device, then START_DEVICE down its stack.
    NTSTATUS AddAndStart(DRIVER_OBJECT* driver, DEVICE_OBJECT* physicalDevice);
    // Sends a PnP minor to the top of the physical device's stack and waits for it.
    NTSTATUS SendPnp(DEVICE_OBJECT* physicalDevice, UCHAR minor);
    // Sends a power IRP to the top of the stack and waits for it.
    NTSTATUS SendPower(DEVICE_OBJECT* physicalDevice, UCHAR minor, POWER_STATE_TYPE type, POWER_STATE state);
    // The top of the stack whose bottom is `device`.
    static DEVICE_OBJECT* StackTop(DEVICE_OBJECT* device);
    // User handles open on any device of the stack whose bottom is `physicalDevice`.
    static int OpenHandles(DEVICE_OBJECT* physicalDevice);

    // Resolves a \DosDevices link or a \Device name to its device; null when absent.
    DEVICE_OBJECT* Lookup(std::u16string_view name) const;
};

// A user-mode caller's handle on a device, as the I/O manager makes one: the file object, its
// CREATE and, when the handle goes, CLEANUP then CLOSE. Requests may pend; a pending one is
// waited for, polled or cancelled through its `Request`.
class QP_API UserFile {
public:
    // `name` is what follows "\\.\" in user mode (a \DosDevices link) or a full \Device name.
    static NTSTATUS Open(std::u16string_view name, std::unique_ptr<UserFile>& file);
    ~UserFile();
    UserFile(const UserFile&) = delete;
    UserFile& operator=(const UserFile&) = delete;

    class Request;
    // Starts a read, write or device-control request. The request object owns the caller's
    // buffers' copies until it completes.
    std::shared_ptr<Request> Read(ULONG length);
    std::shared_ptr<Request> Write(std::string_view data);
    std::shared_ptr<Request> DeviceIoControl(ULONG code, std::string_view input, ULONG outputLength);

    FILE_OBJECT* File() const;
    struct State;

private:
    explicit UserFile(std::shared_ptr<State> state) : m_Shared(std::move(state)) {}
    std::shared_ptr<State> m_Shared;
};

class QP_API UserFile::Request {
public:
    // Whether the dispatch routine returned STATUS_PENDING.
    bool Pended() const;
    bool Done() const;
    // Waits for completion; false when `milliseconds` ran out first.
    bool Wait(unsigned milliseconds = 0xFFFFFFFFu);
    NTSTATUS Status() const;
    ULONG_PTR Information() const;
    // The bytes returned (read data, or the device-control output's Information bytes).
    std::string Output() const;
    // IoCancelIrp on the request's IRP while it is still in flight.
    bool Cancel();
    // Runs `done` once the request has completed: at once when it already has, else on the
    // completing thread (often the bus thread at DISPATCH_LEVEL, so `done` must not block).
    void Notify(std::function<void()> done);

    struct State;
    explicit Request(std::shared_ptr<State> state) : m_State(std::move(state)) {}

private:
    std::shared_ptr<State> m_State;
};

} // namespace qp::km
