// A small WDM function driver that the Plug and Play manager finds by file name: one port
// device per physical device ("\Device\TESTWDMn", link "TESTWDMn"), every call it receives
// written into a log the test reads through TestWdmLog.
#include "qp/cm.h"
#include "qp/kernel.h"
#include "qp/runtime.h"
#include "qp/version.h"

#include <mutex>
#include <string>

// The driver records its calls in a shared text log and otherwise does just enough to take part in
// a device stack. DriverEntry installs the handlers, AddDevice builds and attaches a numbered
// device, and Dispatch forwards Plug and Play requests downwards and completes the rest itself. On
// a 9x system a start request also registers OnEnumerate, which later creates a child node and
// gives it its class. One mutex guards the log and the device count, and TestWdmLog hands out a
// copy of the log.
#define EXPORT extern "C" __attribute__((visibility("default")))

using namespace qp;
using namespace qp::km;

namespace {

std::mutex g_Lock;
std::string g_Log;
int g_Devices = 0;

// Note takes g_Lock itself and the mutex is not recursive, so callers must have released it.
// DriverEntry and AddDevice end their locked blocks before calling here.
void Note(const std::string& what) {
    std::lock_guard guard(g_Lock);
    g_Log += what + ";";
}

// Under the 9x family the driver enumerates one printer child below its device, as a Windows 98
// port driver does through the configuration manager.
cm::CONFIGRET OnEnumerate(cm::CONFIGFUNC func, cm::SUBCONFIGFUNC, cm::DEVNODE to, cm::DEVNODE about, ULONG) {
    Note("cm" + std::to_string(func));
    if (func == cm::CONFIG_ENUMERATE) {
        char id[256];
        if (cm::CONFIGMG_Get_Device_ID(to, id, sizeof id, 0) != cm::CR_SUCCESS)
            return cm::CR_FAILURE;
        const std::string own = id;
        // The child takes the last part of the parent's ID, so children of different instances
        // stay apart: "ROOT\X\0001" gives "LPTENUM\TESTPRINTER\0001". Without a backslash rfind
        // returns npos, and adding 1 wraps to 0, which keeps the whole ID.
        const std::string child = "LPTENUM\\TESTPRINTER\\" + own.substr(own.rfind('\\') + 1);
        cm::DEVNODE node = 0;
        const cm::CONFIGRET rc = cm::CONFIGMG_Create_DevNode(&node, child.c_str(), to, 0);
        // A repeated enumeration finds the child already there, which counts as success.
        return rc == cm::CR_ALREADY_SUCH_DEVNODE ? cm::CR_SUCCESS : rc;
    }
    // The 8 bytes are the seven letters of "Printer" and the terminating zero.
    if (func == cm::CONFIG_SETUP)
        return cm::CONFIGMG_Write_Registry_Value(about, nullptr, "Class", REG_SZ, "Printer", 8,
                                                 cm::CM_REGISTRY_HARDWARE);
    return func == cm::CONFIG_REMOVE ? cm::CR_SUCCESS : cm::CR_DEFAULT;
}

void RegisterEnumerator(DEVICE_OBJECT* pdo) {
    const std::string instance = Utf16ToUtf8(IoDeviceInstanceId(pdo));
    cm::DEVNODE node = 0;
    // If no device node matches the instance ID, no enumerator is registered and the start
    // continues without one.
    if (cm::CONFIGMG_Locate_DevNode(&node, instance.c_str(), 0) == cm::CR_SUCCESS)
        cm::CONFIGMG_Register_Enumerator(node, OnEnumerate, 3);
}

// The link name is kept so that removal can delete the same link AddDevice made. The longest part
// is fixed: 19 characters, one digit and the terminator take 21 of the 32 places.
struct Extension {
    DEVICE_OBJECT* lower;
    DEVICE_OBJECT* pdo;
    char16_t link[32];
};

const char* MinorName(UCHAR minor) {
    switch (minor) {
    case IRP_MN_START_DEVICE:
        return "start";
    case IRP_MN_REMOVE_DEVICE:
        return "remove";
    case IRP_MN_SURPRISE_REMOVAL:
        return "surprise";
    default:
        return "pnp";
    }
}

NTSTATUS Dispatch(DEVICE_OBJECT* device, IRP* irp) {
    auto* ext = static_cast<Extension*>(device->DeviceExtension);
    IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
    if (location->MajorFunction == IRP_MJ_PNP) {
        const UCHAR minor = location->MinorFunction;
        // The request is logged before it is passed on, so this entry precedes whatever the lower
        // drivers cause to be logged.
        Note(MinorName(minor));
        IoSkipCurrentIrpStackLocation(irp);
        const NTSTATUS status = IoCallDriver(ext->lower, irp);
        // Registration waits until the lower driver has handled the start.
        if (minor == IRP_MN_START_DEVICE && IsWin9x())
            RegisterEnumerator(ext->pdo);
        // Link and lower device are read from the extension, which is freed with the device, so
        // IoDeleteDevice comes last.
        if (minor == IRP_MN_REMOVE_DEVICE) {
            UNICODE_STRING link;
            RtlInitUnicodeString(&link, ext->link);
            IoDeleteSymbolicLink(&link);
            IoDetachDevice(ext->lower);
            IoDeleteDevice(device);
        }
        return status;
    }
    // DriverEntry routes only four majors here and PNP has already returned, so what is neither
    // create nor close is cleanup.
    Note(location->MajorFunction == IRP_MJ_CREATE  ? "create"
         : location->MajorFunction == IRP_MJ_CLOSE ? "close"
                                                   : "cleanup");
    irp->IoStatus = {STATUS_SUCCESS, 0};
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS AddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* pdo) {
    int number = 0;
    {
        std::lock_guard guard(g_Lock);
        // The number is copied under the lock, so two devices added at once get different ones.
        // The first device is 1, giving "\Device\TESTWDM1".
        number = ++g_Devices;
    }
    Note("add");
    const std::u16string digit(1, static_cast<char16_t>(u'0' + number));
    const std::u16string deviceName = u"\\Device\\TESTWDM" + digit;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, deviceName.c_str());
    DEVICE_OBJECT* device = nullptr;
    if (const NTSTATUS status =
            IoCreateDevice(driver, sizeof(Extension), &name, FILE_DEVICE_UNKNOWN, 0, 0, &device);
        !NT_SUCCESS(status))
        return status;
    auto* ext = static_cast<Extension*>(device->DeviceExtension);
    ext->lower = IoAttachDeviceToDeviceStack(device, pdo);
    ext->pdo = pdo;
    const std::u16string linkName = u"\\DosDevices\\TESTWDM" + digit;
    // The string's copy function writes no terminator, so the next line adds it;
    // RtlInitUnicodeString needs it to find the length.
    linkName.copy(ext->link, linkName.size());
    ext->link[linkName.size()] = 0;
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, ext->link);
    return IoCreateUnprotectedSymbolicLink(&link, &name);
}

} // namespace

EXPORT NTSTATUS DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING*) {
    {
        std::lock_guard guard(g_Lock);
        // Numbering starts again at 1 on every driver entry, while the log keeps its earlier
        // entries.
        g_Devices = 0;
    }
    Note("entry");
    for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_PNP})
        driver->MajorFunction[major] = Dispatch;
    driver->DriverExtension->AddDevice = AddDevice;
    return STATUS_SUCCESS;
}

// The calls so far, "entry;add;start;..."; `clear` empties the log after reading it.
EXPORT const char* TestWdmLog(int clear) {
    // The static copy keeps the returned pointer valid after the lock is released and g_Log
    // changes, but the next call overwrites it.
    static std::string copy;
    std::lock_guard guard(g_Lock);
    copy = g_Log;
    if (clear)
        g_Log.clear();
    return copy.c_str();
}
