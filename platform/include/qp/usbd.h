// The USB bus driver library a function driver calls: walking a configuration descriptor for its
// interfaces, building the select-configuration request from an interface list, and filling the
// common URBs. Kernel side, under the Windows names; the URB layouts are those of qp/usb.h.
//
// A select-configuration URB carries one `USBD_INTERFACE_INFORMATION` per listed interface,
// back to back from its `Interface` member; its header's length says how many there are.
#pragma once

#include "qp/usb.h"

#include <cstddef>

namespace qp::km {

inline constexpr USHORT URB_FUNCTION_SET_DESCRIPTOR_TO_DEVICE = 0x000C;
inline constexpr USHORT URB_FUNCTION_SET_FEATURE_TO_DEVICE = 0x000D;
inline constexpr USHORT URB_FUNCTION_SET_FEATURE_TO_INTERFACE = 0x000E;
inline constexpr USHORT URB_FUNCTION_SET_FEATURE_TO_ENDPOINT = 0x000F;
inline constexpr USHORT URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE = 0x0010;
inline constexpr USHORT URB_FUNCTION_CLEAR_FEATURE_TO_INTERFACE = 0x0011;
inline constexpr USHORT URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT = 0x0012;
inline constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT = 0x0024;
inline constexpr USHORT URB_FUNCTION_SET_DESCRIPTOR_TO_ENDPOINT = 0x0025;
inline constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE = 0x0028;
inline constexpr USHORT URB_FUNCTION_SET_DESCRIPTOR_TO_INTERFACE = 0x0029;

// A feature request shares the URB's room with the other requests.
struct URB_CONTROL_FEATURE_REQUEST {
    URB_HEADER Hdr;
    USHORT FeatureSelector;
    USHORT Index;
};
static_assert(sizeof(URB_CONTROL_FEATURE_REQUEST) <= sizeof(URB));

// One entry of the interface list; the list ends with a null descriptor. `Interface` is filled
// by USBD_CreateConfigurationRequestEx and points into the URB it returns.
struct USBD_INTERFACE_LIST_ENTRY {
    USB_INTERFACE_DESCRIPTOR* InterfaceDescriptor;
    USBD_INTERFACE_INFORMATION* Interface;
};

// Bytes of a select-configuration URB for `interfaces` interfaces (never less than a URB).
constexpr USHORT GET_SELECT_CONFIGURATION_REQUEST_SIZE(std::size_t interfaces) {
    const std::size_t size =
        offsetof(URB_SELECT_CONFIGURATION, Interface) + interfaces * sizeof(USBD_INTERFACE_INFORMATION);
    return static_cast<USHORT>(size < sizeof(URB) ? sizeof(URB) : size);
}
// The `index`-th interface record of a select-configuration URB.
inline USBD_INTERFACE_INFORMATION* SelectedInterface(URB* urb, std::size_t index) {
    return reinterpret_cast<USBD_INTERFACE_INFORMATION*>(
        reinterpret_cast<unsigned char*>(&urb->UrbSelectConfiguration.Interface) +
        index * sizeof(USBD_INTERFACE_INFORMATION));
}

// The first interface descriptor at or behind `startPosition` (inside the configuration's total
// length) that matches every criterion not -1; null when none does.
QP_API USB_INTERFACE_DESCRIPTOR*
USBD_ParseConfigurationDescriptorEx(USB_CONFIGURATION_DESCRIPTOR* configuration, void* startPosition,
                                    LONG interfaceNumber, LONG alternateSetting, LONG interfaceClass,
                                    LONG interfaceSubClass, LONG interfaceProtocol);
// A select-configuration URB from non-paged pool (ExFreePool frees it) for the listed interfaces,
// each with its endpoints as pipes of the default maximum transfer size. Null when the pool
// fails or an interface has more endpoints than a record holds.
QP_API URB* USBD_CreateConfigurationRequestEx(USB_CONFIGURATION_DESCRIPTOR* configuration,
                                              USBD_INTERFACE_LIST_ENTRY* interfaceList);

// URB builders: they set the header (length and function) and the request's fields.
QP_API void UsbBuildGetDescriptorRequest(URB* urb, USHORT function, UCHAR descriptorType, UCHAR index,
                                         USHORT languageId, void* buffer, MDL* mdl, ULONG length);
QP_API void UsbBuildSetDescriptorRequest(URB* urb, USHORT function, UCHAR descriptorType, UCHAR index,
                                         USHORT languageId, void* buffer, ULONG length);
QP_API void UsbBuildInterruptOrBulkTransferRequest(URB* urb, USBD_PIPE_HANDLE pipe, void* buffer, MDL* mdl,
                                                   ULONG length, ULONG transferFlags);
// A class or vendor request (function 0x17 to 0x1C).
QP_API void UsbBuildVendorRequest(URB* urb, USHORT function, ULONG transferFlags, UCHAR request, USHORT value,
                                  USHORT index, void* buffer, MDL* mdl, ULONG length);
QP_API void UsbBuildFeatureRequest(URB* urb, USHORT function, USHORT featureSelector, USHORT index);
QP_API void UsbBuildPipeRequest(URB* urb, USHORT function, USBD_PIPE_HANDLE pipe);
// With a null configuration the request deconfigures the device.
QP_API void UsbBuildSelectConfigurationRequest(URB* urb, USB_CONFIGURATION_DESCRIPTOR* configuration);

} // namespace qp::km
