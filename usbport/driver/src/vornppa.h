// The USB printer port driver: one port device per printer the USB bus reports, named after a
// printer port, through which one client at a time writes print data to the bulk OUT pipe, reads
// the printer's replies from the bulk IN pipe and sends device-control requests.
//
// Modules: driver_entry (entry, dispatch, PnP, power), driver_ioctl (the device-control table),
// driver_transfer (read and write queues and their completion), usb_requests (synchronous USB
// requests and the control requests behind the codes), usb_configure (start and stop),
// port_naming and port_registry (AddDevice, port names and keys), printer_id and printer_enum
// (the Windows 98 printer child devnode).
#pragma once

#include "qp/kernel.h"
#include "qp/usb.h"
#include "qp/usbd.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vornppa {

using namespace qp;
using namespace qp::km;

// ---------------------------------------------------------------------------------------------
// Device-control codes: buffered, any access, on an unknown device type.
constexpr ULONG VorppaCode(ULONG function) {
    return CTL_CODE(FILE_DEVICE_UNKNOWN, function, METHOD_BUFFERED, FILE_ANY_ACCESS);
}
inline constexpr ULONG IOCTL_VORPPA_GET_DEVICE_COUNT = VorppaCode(0x800);
inline constexpr ULONG IOCTL_VORPPA_PING = VorppaCode(0x802);
inline constexpr ULONG IOCTL_VORPPA_GET_STATUS = VorppaCode(0x803);
inline constexpr ULONG IOCTL_VORPPA_SOFT_RESET = VorppaCode(0x804);
inline constexpr ULONG IOCTL_VORPPA_ABORT_OUTPUT = VorppaCode(0x805);
inline constexpr ULONG IOCTL_VORPPA_RESET_OUTPUT = VorppaCode(0x806);
inline constexpr ULONG IOCTL_VORPPA_CANCEL_PIPE = VorppaCode(0x807);
inline constexpr ULONG IOCTL_VORPPA_GET_DEVICE_ID = VorppaCode(0x808);
inline constexpr ULONG IOCTL_VORPPA_GET_PORT_MODE = VorppaCode(0x809);
inline constexpr ULONG IOCTL_VORPPA_SET_PORT_MODE = VorppaCode(0x80A);
inline constexpr ULONG IOCTL_VORPPA_INQUIRE_PORT_MODES = VorppaCode(0x80B);
inline constexpr ULONG IOCTL_VORPPA_GET_MAX_PACKET_SIZE = VorppaCode(0x80C);
inline constexpr ULONG IOCTL_VORPPA_PASS_THROUGH = VorppaCode(0x80D);
inline constexpr ULONG IOCTL_VORPPA_ABORT_INPUT = VorppaCode(0x80E);
inline constexpr ULONG IOCTL_VORPPA_RESET_INPUT = VorppaCode(0x80F);
inline constexpr ULONG IOCTL_VORPPA_CLAIM = VorppaCode(0x811);
inline constexpr ULONG IOCTL_VORPPA_RELEASE = VorppaCode(0x812);
static_assert(IOCTL_VORPPA_GET_DEVICE_COUNT == 0x222000 && IOCTL_VORPPA_RESET_INPUT == 0x22203C);
static_assert(IOCTL_VORPPA_CLAIM == 0x222044 && IOCTL_VORPPA_RELEASE == 0x222048);
// Codes of the parallel-port class and of older clients that reach the same requests.
inline constexpr ULONG VORPPA_LEGACY_SOFT_RESET = 7;
inline constexpr ULONG VORPPA_LEGACY_GET_DEVICE_ID = 17;
inline constexpr ULONG IOCTL_PAR_QUERY_INFORMATION = 0x160004;
inline constexpr ULONG IOCTL_PAR_QUERY_DEVICE_ID = 0x16000C;
inline constexpr ULONG IOCTL_PAR_QUERY_DEVICE_ID_SIZE = 0x160010;

// The printer maker's USB vendor id: only its printers get the Windows 98 printer devnode.
inline constexpr USHORT kMakerVendorId = 0x2D4A;

// ---------------------------------------------------------------------------------------------
// Printer-class and vendor requests (to the interface; wIndex 0).
inline constexpr UCHAR kClassGetDeviceId = 0;
inline constexpr UCHAR kClassGetPortStatus = 1;
inline constexpr UCHAR kClassSoftReset = 2;
inline constexpr UCHAR kVendorInquirePortModes = 0;
inline constexpr UCHAR kVendorGetPortMode = 1;
inline constexpr UCHAR kVendorSetPortMode = 2;

inline constexpr ULONG kTransferIn = USBD_TRANSFER_DIRECTION_IN;
inline constexpr ULONG kTransferShortOk = USBD_SHORT_TRANSFER_OK;
inline constexpr ULONG kReadFlags = kTransferIn | kTransferShortOk;

// ---------------------------------------------------------------------------------------------
inline constexpr std::size_t kInterfaceSlots = 8;
inline constexpr std::size_t kMaxInterfaces = 6;
inline constexpr std::size_t kPipeContexts = 8;
inline constexpr std::size_t kMaxPipes = 7;
inline constexpr UCHAR kNoPipe = 0xFF;
inline constexpr UCHAR kPortModeUnknown = 0xFF;
inline constexpr std::size_t kNameChars = 64; // 128-byte name buffers
inline constexpr std::size_t kIdPrinterPnpChars = 24;

// State flags.
inline constexpr USHORT kClaimed = 0x0001;
inline constexpr USHORT kStopped = 0x0002;
inline constexpr USHORT kRemoved = 0x0004;
inline constexpr USHORT kRemovalFinished = 0x0008; // the device object was deleted

struct VorppaDeviceExtension;

// A read or write waiting for its pipe.
struct PsrNode {
    PsrNode* next;
    IRP* irp;
    ULONG flags;
    FILE_OBJECT* file;
};

struct VorppaPipeContext {
    PsrNode* head;
    PsrNode* tail;
    LONG pipeNumber; // within its interface, -1 when the context has no pipe
    IRP* current;    // the request on the wire
    URB* transfer;
    VorppaDeviceExtension* extension;
    ULONG flags;
    FILE_OBJECT* currentFile; // the handle the request on the wire came from
    UCHAR interfaceIndex;
    KSPIN_LOCK lock;
};

struct VorppaDeviceExtension {
    DEVICE_OBJECT* self;
    DEVICE_OBJECT* physical;
    DEVICE_OBJECT* lower;
    ULONG logicalNumber;
    USB_DEVICE_DESCRIPTOR* deviceDescriptor;
    USB_CONFIGURATION_DESCRIPTOR* configuration;
    USBD_INTERFACE_INFORMATION* interfaces[kInterfaceSlots];
    USBD_CONFIGURATION_HANDLE configurationHandle;
    KMUTEX mutex;
    USHORT flags;
    LONG inFlight;
    USHORT maxPacketOut;
    VorppaPipeContext pipes[kPipeContexts];
    UCHAR outputPipe;
    UCHAR inputPipe;
    UNICODE_STRING deviceName;
    UNICODE_STRING linkName;
    char16_t deviceNameBuffer[kNameChars];
    char16_t linkNameBuffer[kNameChars];
    UCHAR portMode;
    ULONG lastUsbStatus;
    char idPrinterPNP[kIdPrinterPnpChars + 1];
    char* deviceKey;
    // The one handle that holds the port: the claimed bit is kept per handle, so a handle
    // that released its claim cannot read or write on the next owner's claim.
    FILE_OBJECT* owner;
};

inline VorppaDeviceExtension* Extension(DEVICE_OBJECT* device) {
    return static_cast<VorppaDeviceExtension*>(device->DeviceExtension);
}

// Driver-wide state.
extern ULONG ulNumLogDev;
extern LONG BuildInstallTree;

// ---------------------------------------------------------------------------------------------
// Helpers shared by the modules.
NTSTATUS CompleteRequest(IRP* irp, NTSTATUS status, ULONG_PTR information = 0);
// Sends the IRP down with a completion routine that signals, waits, and gives the lower status.
NTSTATUS PassDownAndWait(VorppaDeviceExtension* extension, IRP* irp);
void LockDevice(VorppaDeviceExtension* extension);
void UnlockDevice(VorppaDeviceExtension* extension);
// The USBD status as the driver reports it.
NTSTATUS MapUsbStatus(USBD_STATUS status);

// driver_entry
NTSTATUS VORPPA_Dispatch(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS VORPPA_Power(DEVICE_OBJECT* device, IRP* irp);
void VORPPA_Unload(DRIVER_OBJECT* driver);
void FinishRemoveDevice(VorppaDeviceExtension* extension);

// driver_ioctl
NTSTATUS DeviceControl(VorppaDeviceExtension* extension, IRP* irp);

// driver_transfer
NTSTATUS VORPPA_Read(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS VORPPA_Write(DEVICE_OBJECT* device, IRP* irp);
// Completes the handle's queued requests as cancelled and aborts a pipe that carries its request.
void CancelHandleRequests(VorppaDeviceExtension* extension, FILE_OBJECT* file);
bool PipeBusy(VorppaDeviceExtension* extension, UCHAR index);

// usb_requests
NTSTATUS VORPPA_CallUSBD(VorppaDeviceExtension* extension, URB* urb);
NTSTATUS VORPPA_GetCapabilities(VorppaDeviceExtension* extension, UCHAR* buffer, ULONG length);
NTSTATUS VORPPA_GetDeviceIdSize(VorppaDeviceExtension* extension, UCHAR* buffer, ULONG length);
NTSTATUS VORPPA_GetStatus(VorppaDeviceExtension* extension, UCHAR* buffer);
NTSTATUS VORPPA_SendReset(VorppaDeviceExtension* extension);
NTSTATUS VORPPA_GetPortMode(VorppaDeviceExtension* extension, UCHAR* buffer);
NTSTATUS VORPPA_InquirePortModes(VorppaDeviceExtension* extension, UCHAR* buffer);
NTSTATUS VORPPA_SetPortMode(VorppaDeviceExtension* extension, UCHAR mode);
NTSTATUS VORPPA_PassThrough(VorppaDeviceExtension* extension, UCHAR* buffer, ULONG inputLength,
                            ULONG outputLength, ULONG* transferred);
NTSTATUS VORPPA_AbortPipe(VorppaDeviceExtension* extension, UCHAR index);
NTSTATUS VORPPA_ResetPipe(VorppaDeviceExtension* extension, UCHAR index);

// usb_configure
// Every pipe context empty and without a pipe (a new device object).
void VORPPA_InitPipeContexts(VorppaDeviceExtension* extension);
NTSTATUS VORPPA_StartDevice(VorppaDeviceExtension* extension);
NTSTATUS VORPPA_StopDevice(VorppaDeviceExtension* extension);
void VORPPA_RemoveDeviceConfig(VorppaDeviceExtension* extension);

// port_naming
NTSTATUS VORPPA_PnPAddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* physicalDevice);
void ResetStatus(VorppaDeviceExtension* extension);

// printer_enum: the Windows 98 printer devnode of a started printer of the maker; 1 when the
// enumerator was registered.
int VORPPA_AddPrinterDevice(VorppaDeviceExtension* extension);

} // namespace vornppa
