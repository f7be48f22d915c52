// USB bus of the kernel model: descriptors and setup packets in their wire layout, URBs in native
// layout, the bus driver that answers IOCTL_INTERNAL_USB_SUBMIT_URB for the devices plugged into
// it, and a scriptable USB printer behind it.
//
// A function (`UsbFunction`) answers control requests at once and takes bulk transfers with a
// completion callback, so it may hold them; the bus completes every URB's IRP on its own thread at
// DISPATCH_LEVEL, as a host controller's deferred calls do.
#pragma once

#include "qp/kernel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qp::km {

// ---------------------------------------------------------------------------------------------
// Wire layouts.
#pragma pack(push, 1)
struct USB_DEVICE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT bcdUSB;
    UCHAR bDeviceClass;
    UCHAR bDeviceSubClass;
    UCHAR bDeviceProtocol;
    UCHAR bMaxPacketSize0;
    USHORT idVendor;
    USHORT idProduct;
    USHORT bcdDevice;
    UCHAR iManufacturer;
    UCHAR iProduct;
    UCHAR iSerialNumber;
    UCHAR bNumConfigurations;
};
struct USB_CONFIGURATION_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT wTotalLength;
    UCHAR bNumInterfaces;
    UCHAR bConfigurationValue;
    UCHAR iConfiguration;
    UCHAR bmAttributes;
    UCHAR MaxPower;
};
struct USB_INTERFACE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bInterfaceNumber;
    UCHAR bAlternateSetting;
    UCHAR bNumEndpoints;
    UCHAR bInterfaceClass;
    UCHAR bInterfaceSubClass;
    UCHAR bInterfaceProtocol;
    UCHAR iInterface;
};
struct USB_ENDPOINT_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bEndpointAddress;
    UCHAR bmAttributes;
    USHORT wMaxPacketSize;
    UCHAR bInterval;
};
struct USB_SETUP_PACKET {
    UCHAR bmRequestType;
    UCHAR bRequest;
    USHORT wValue;
    USHORT wIndex;
    USHORT wLength;
};
#pragma pack(pop)
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18 && sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9);
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9 && sizeof(USB_ENDPOINT_DESCRIPTOR) == 7);
static_assert(sizeof(USB_SETUP_PACKET) == 8);

inline constexpr UCHAR USB_DEVICE_DESCRIPTOR_TYPE = 1;
inline constexpr UCHAR USB_CONFIGURATION_DESCRIPTOR_TYPE = 2;
inline constexpr UCHAR USB_INTERFACE_DESCRIPTOR_TYPE = 4;
inline constexpr UCHAR USB_ENDPOINT_DESCRIPTOR_TYPE = 5;
inline constexpr UCHAR USB_ENDPOINT_DIRECTION_IN = 0x80;
inline constexpr UCHAR USB_ENDPOINT_TYPE_BULK = 2;

// ---------------------------------------------------------------------------------------------
// URBs.
using USBD_STATUS = LONG;
inline constexpr USBD_STATUS USBD_STATUS_SUCCESS = 0;
inline constexpr USBD_STATUS USBD_STATUS_DEV_NOT_RESPONDING = static_cast<USBD_STATUS>(0xC0000005);
inline constexpr USBD_STATUS USBD_STATUS_STALL_PID = static_cast<USBD_STATUS>(0xC0000004);
inline constexpr USBD_STATUS USBD_STATUS_ENDPOINT_HALTED = static_cast<USBD_STATUS>(0xC0000030);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_PARAMETER = static_cast<USBD_STATUS>(0x80000300);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_PIPE_HANDLE = static_cast<USBD_STATUS>(0x80000600);
inline constexpr USBD_STATUS USBD_STATUS_CANCELED = static_cast<USBD_STATUS>(0xC0010000);
inline constexpr USBD_STATUS USBD_STATUS_DEVICE_GONE = static_cast<USBD_STATUS>(0xC0007000);

inline constexpr ULONG IOCTL_INTERNAL_USB_SUBMIT_URB =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0, METHOD_NEITHER, FILE_ANY_ACCESS);
static_assert(IOCTL_INTERNAL_USB_SUBMIT_URB == 0x220003);

inline constexpr USHORT URB_FUNCTION_SELECT_CONFIGURATION = 0x0000;
inline constexpr USHORT URB_FUNCTION_ABORT_PIPE = 0x0002;
inline constexpr USHORT URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER = 0x0009;
inline constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE = 0x000B;
inline constexpr USHORT URB_FUNCTION_VENDOR_DEVICE = 0x0017;
inline constexpr USHORT URB_FUNCTION_VENDOR_INTERFACE = 0x0018;
inline constexpr USHORT URB_FUNCTION_VENDOR_ENDPOINT = 0x0019;
inline constexpr USHORT URB_FUNCTION_CLASS_DEVICE = 0x001A;
inline constexpr USHORT URB_FUNCTION_CLASS_INTERFACE = 0x001B;
inline constexpr USHORT URB_FUNCTION_CLASS_ENDPOINT = 0x001C;
inline constexpr USHORT URB_FUNCTION_RESET_PIPE = 0x001E;

inline constexpr ULONG USBD_TRANSFER_DIRECTION_IN = 0x01;
inline constexpr ULONG USBD_SHORT_TRANSFER_OK = 0x02;

// Most pipes one selected interface reports.
inline constexpr std::size_t kMaxInterfacePipes = 8;

using USBD_PIPE_HANDLE = void*;
using USBD_CONFIGURATION_HANDLE = void*;

struct URB_HEADER {
    USHORT Length;
    USHORT Function;
    USBD_STATUS Status;
};
struct URB_CONTROL_DESCRIPTOR_REQUEST {
    URB_HEADER Hdr;
    ULONG TransferBufferLength;
    void* TransferBuffer;
    MDL* TransferBufferMDL;
    UCHAR Index;
    UCHAR DescriptorType;
    USHORT LanguageId;
};
struct URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
    URB_HEADER Hdr;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    void* TransferBuffer;
    MDL* TransferBufferMDL;
    UCHAR Request;
    USHORT Value;
    USHORT Index;
};
struct URB_BULK_OR_INTERRUPT_TRANSFER {
    URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    void* TransferBuffer;
    MDL* TransferBufferMDL;
};
struct URB_PIPE_REQUEST {
    URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
};
struct USBD_PIPE_INFORMATION {
    USHORT MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR Interval;
    ULONG PipeType;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG MaximumTransferSize;
};
struct USBD_INTERFACE_INFORMATION {
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR Class;
    UCHAR SubClass;
    UCHAR Protocol;
    ULONG NumberOfPipes;
    USBD_PIPE_INFORMATION Pipes[kMaxInterfacePipes];
};
// Selects the interfaces named by the records from `Interface` on (number and alternate setting;
// the header's length counts them, one at the least: qp/usbd.h); a null descriptor deconfigures.
struct URB_SELECT_CONFIGURATION {
    URB_HEADER Hdr;
    USB_CONFIGURATION_DESCRIPTOR* ConfigurationDescriptor;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;
};

union URB {
    URB_HEADER UrbHeader;
    URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
    URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
    URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
    URB_PIPE_REQUEST UrbPipeRequest;
    URB_SELECT_CONFIGURATION UrbSelectConfiguration;
};

inline constexpr ULONG USB_MAXIMUM_TRANSFER_SIZE = 4096;

} // namespace qp::km

namespace qp::usb {

using km::USB_SETUP_PACKET;
using km::USBD_STATUS;

// What a control request gave: its USBD status and the bytes moved in the data stage.
struct ControlResult {
    USBD_STATUS status = km::USBD_STATUS_SUCCESS;
    std::size_t length = 0;
};

// Finishes a bulk transfer; may be called from any thread, once.
using TransferDone = std::function<void(USBD_STATUS status, std::size_t length)>;

// A device on the simulated bus.
class QP_API UsbFunction {
public:
    virtual ~UsbFunction() = default;
    virtual std::vector<std::uint8_t> DeviceDescriptor() const = 0;
    // The whole configuration: its descriptor followed by interfaces and endpoints.
    virtual std::vector<std::uint8_t> ConfigurationDescriptor() const = 0;
    // `data` is wLength bytes: what the host sends, or the room for what the device returns.
    virtual ControlResult Control(const USB_SETUP_PACKET& setup, std::span<std::uint8_t> data) = 0;
    virtual void BulkOut(std::uint8_t endpoint, std::span<const std::uint8_t> data, TransferDone done) = 0;
    virtual void BulkIn(std::uint8_t endpoint, std::span<std::uint8_t> room, TransferDone done) = 0;
    // Completes every held transfer on the endpoint as cancelled.
    virtual void AbortPipe(std::uint8_t endpoint) = 0;
    // Clears a stall on the endpoint.
    virtual void ResetPipe(std::uint8_t endpoint) = 0;
};

// The Plug and Play manager's side of the bus. `Arrived` runs once the PDO exists (`port` is the
// bus port, 1 and up, the lowest free one). `Departing` runs once the device's held transfers
// have failed, instead of the bus's own removal: the listener sends the removal IRPs in its
// family's order. `final` is set when the bus itself goes: the removal must happen now.
class QP_API BusListener {
public:
    virtual ~BusListener() = default;
    virtual void Arrived(km::DEVICE_OBJECT* physicalDevice, const UsbFunction& function, int port) = 0;
    virtual void Departing(km::DEVICE_OBJECT* physicalDevice, bool final) = 0;
};

// The bus driver: one PDO per plugged function. Owns a thread on which URB completions run.
class QP_API Bus {
public:
    explicit Bus(km::Kernel& kernel);
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Creates the function's PDO (unnamed, on the bus driver).
    km::DEVICE_OBJECT* Plug(std::shared_ptr<UsbFunction> function);
    // The device leaves: held transfers complete with USBD_STATUS_DEVICE_GONE, then the listener
    // removes it; without one the PnP remove goes down the stack (the Windows 98 order: no
    // surprise removal first). A device unplugged a second time is removed at once.
    void Unplug(km::DEVICE_OBJECT* physicalDevice);
    // The listener outlives the bus (or is cleared first); null: none.
    void SetListener(BusListener* listener);

    struct State;

private:
    std::shared_ptr<State> m_State;
};

// The scripted USB printer: printer class 7/1/2 with bulk OUT 0x01 and bulk IN 0x82 of 64-byte
// packets. It answers GET_DEVICE_ID, GET_PORT_STATUS and SOFT_RESET, the port-mode vendor
// requests from a table, keeps every byte it was sent, and follows a script for its bulk pipes.
class QP_API PrinterModel final : public UsbFunction {
public:
    static constexpr std::uint8_t kBulkOut = 0x01;
    static constexpr std::uint8_t kBulkIn = 0x82;
    static constexpr std::uint8_t kStatusNotError = 0x08;
    static constexpr std::uint8_t kStatusSelected = 0x10;
    static constexpr std::uint8_t kStatusPaperEmpty = 0x20;

    // What the next bulk OUT transfer meets.
    struct OutStep {
        enum class Kind { Accept, Short, Fail, Hold } kind = Kind::Accept;
        std::size_t accept = 0;                       // Short: bytes taken
        USBD_STATUS status = km::USBD_STATUS_SUCCESS; // Fail: the USBD status
    };

    PrinterModel(std::uint16_t vendor, std::uint16_t product, std::string deviceId);

    void SetStatus(std::uint8_t status);
    void SetPortModes(std::uint8_t supported, std::uint8_t current);
    // Queues steps for the coming OUT transfers; a transfer with no step is accepted whole.
    void ScriptOut(OutStep step);
    // Releases the held OUT transfer, accepting it whole.
    bool ReleaseHeldOut();
    // Data for the host's IN transfers; a read with nothing queued waits for this.
    void PushIn(std::string_view block);
    // Called with each bulk OUT block the printer took (outside its lock, before the transfer
    // completes); a non-empty answer is queued as IN data. Null: none.
    using OutResponder = std::function<std::string(std::string_view block)>;
    void SetOutResponder(OutResponder responder);

    std::string Received() const;
    int SoftResets() const;
    // The setup packets the printer was sent, in order.
    std::vector<USB_SETUP_PACKET> ControlLog() const;
    // A transfer currently held on the endpoint.
    bool Holding(std::uint8_t endpoint) const;

    std::vector<std::uint8_t> DeviceDescriptor() const override;
    std::vector<std::uint8_t> ConfigurationDescriptor() const override;
    ControlResult Control(const USB_SETUP_PACKET& setup, std::span<std::uint8_t> data) override;
    void BulkOut(std::uint8_t endpoint, std::span<const std::uint8_t> data, TransferDone done) override;
    void BulkIn(std::uint8_t endpoint, std::span<std::uint8_t> room, TransferDone done) override;
    void AbortPipe(std::uint8_t endpoint) override;
    void ResetPipe(std::uint8_t endpoint) override;

    struct State;

private:
    std::shared_ptr<State> m_State;
};

} // namespace qp::usb
