// The USB bus driver library: descriptor walking and URB building for function drivers. The
// configuration walk never reads past the descriptor's total length, and a descriptor whose
// length byte is below 2 ends it, so a malformed configuration cannot loop or overrun.
#include "qp/usbd.h"

#include <cstring>

namespace qp::km {
namespace {

// Helps a function driver get from raw configuration bytes to a URB it can submit. A driver parses
// the configuration for the interfaces it wants, lists them, and gets back a select-configuration
// URB with one record for each; later requests are filled into URBs that the caller supplies. The
// builders only write fields, and sending the URB is left to the caller. Header lengths matter
// beyond bookkeeping, because the bus derives the number of interface records from them.
constexpr UCHAR kMinDescriptorLength = 2;
constexpr ULONG kUsbdPoolTag = 0x44425355; // "USBD" in a pool dump

// Calls `visit(offset)` for each descriptor of the configuration from `start` on until it returns true.
template <class Visit>
std::size_t Walk(const USB_CONFIGURATION_DESCRIPTOR* configuration, std::size_t start, Visit visit) {
    const auto* bytes = reinterpret_cast<const UCHAR*>(configuration);
    const std::size_t total = configuration->wTotalLength;
    // Both the length and the type byte are inside the total when visit runs, so it may read
    // bytes[at + 1]. The rest of the descriptor is not checked here; a visitor that reads further
    // must compare its size with the total.
    for (std::size_t at = start; at + kMinDescriptorLength <= total && bytes[at] >= kMinDescriptorLength;
         at += bytes[at]) {
        if (visit(at))
            return at;
    }
    // The total serves as the not-found result, since no descriptor can start there.
    return total;
}

// -1 matches any value. The wanted value is a LONG so that -1 stays distinct from each byte value,
// including 255.
bool Matches(LONG wanted, UCHAR value) {
    return wanted == -1 || wanted == value;
}

} // namespace

// Returns the first interface at or after startPosition that meets the five criteria, or null. The
// start must lie within the configuration's buffer. The result points into that buffer, so to look
// for another match, start beyond the returned descriptor; starting at it finds it again.
USB_INTERFACE_DESCRIPTOR* USBD_ParseConfigurationDescriptorEx(USB_CONFIGURATION_DESCRIPTOR* configuration,
                                                              void* startPosition, LONG interfaceNumber,
                                                              LONG alternateSetting, LONG interfaceClass,
                                                              LONG interfaceSubClass,
                                                              LONG interfaceProtocol) {
    auto* bytes = reinterpret_cast<UCHAR*>(configuration);
    const auto start = static_cast<std::size_t>(static_cast<UCHAR*>(startPosition) - bytes);
    USB_INTERFACE_DESCRIPTOR* found = nullptr;
    Walk(configuration, start, [&](std::size_t at) {
        // An interface descriptor cut off by the total length is skipped, since reading its fields
        // would leave the configuration.
        if (bytes[at + 1] != USB_INTERFACE_DESCRIPTOR_TYPE ||
            at + sizeof(USB_INTERFACE_DESCRIPTOR) > configuration->wTotalLength)
            return false;
        auto* face = reinterpret_cast<USB_INTERFACE_DESCRIPTOR*>(bytes + at);
        if (Matches(interfaceNumber, face->bInterfaceNumber) &&
            Matches(alternateSetting, face->bAlternateSetting) &&
            Matches(interfaceClass, face->bInterfaceClass) &&
            Matches(interfaceSubClass, face->bInterfaceSubClass) &&
            Matches(interfaceProtocol, face->bInterfaceProtocol)) {
            found = face;
            return true;
        }
        return false;
    });
    return found;
}

// Takes a list closed by an entry with a null descriptor. The URB comes from nonpaged pool and
// belongs to the caller, who frees it; null means an interface with too many endpoints or a failed
// allocation.
URB* USBD_CreateConfigurationRequestEx(USB_CONFIGURATION_DESCRIPTOR* configuration,
                                       USBD_INTERFACE_LIST_ENTRY* interfaceList) {
    std::size_t count = 0;
    for (USBD_INTERFACE_LIST_ENTRY* entry = interfaceList; entry->InterfaceDescriptor != nullptr; ++entry) {
        // Each record has room for a fixed number of pipes, and the loop below writes one entry
        // for each endpoint, so a larger count must be refused before anything is filled.
        if (entry->InterfaceDescriptor->bNumEndpoints > kMaxInterfacePipes)
            return nullptr;
        ++count;
    }
    const USHORT size = GET_SELECT_CONFIGURATION_REQUEST_SIZE(count);
    auto* urb = static_cast<URB*>(ExAllocatePoolWithTag(NonPagedPool, size, kUsbdPoolTag));
    if (urb == nullptr)
        return nullptr;
    std::memset(urb, 0, size);
    UsbBuildSelectConfigurationRequest(urb, configuration);
    // Must follow the builder, which sets a length for a single interface. With two interfaces
    // listed, keeping that length would make the bus select only the first.
    urb->UrbHeader.Length = size;
    for (std::size_t i = 0; i < count; ++i) {
        const USB_INTERFACE_DESCRIPTOR* face = interfaceList[i].InterfaceDescriptor;
        USBD_INTERFACE_INFORMATION* info = SelectedInterface(urb, i);
        info->InterfaceNumber = face->bInterfaceNumber;
        info->AlternateSetting = face->bAlternateSetting;
        info->NumberOfPipes = face->bNumEndpoints;
        // Presets the limit, which the driver may lower before it submits the URB.
        for (ULONG pipe = 0; pipe < info->NumberOfPipes; ++pipe)
            info->Pipes[pipe].MaximumTransferSize = USB_MAXIMUM_TRANSFER_SIZE;
        // Hands the record back through the list, so the driver finds its pipe handles there once
        // the request completes. The pointer lies inside the URB and is valid only until that is
        // freed.
        interfaceList[i].Interface = info;
    }
    return urb;
}

void UsbBuildGetDescriptorRequest(URB* urb, USHORT function, UCHAR descriptorType, UCHAR index,
                                  USHORT languageId, void* buffer, MDL* mdl, ULONG length) {
    urb->UrbHeader = {sizeof(URB_CONTROL_DESCRIPTOR_REQUEST), function, 0};
    auto& request = urb->UrbControlDescriptorRequest;
    // Holds the room available on submission; the bus replaces it with the number of bytes copied.
    request.TransferBufferLength = length;
    request.TransferBuffer = buffer;
    request.TransferBufferMDL = mdl;
    request.Index = index;
    request.DescriptorType = descriptorType;
    request.LanguageId = languageId;
}

void UsbBuildSetDescriptorRequest(URB* urb, USHORT function, UCHAR descriptorType, UCHAR index,
                                  USHORT languageId, void* buffer, ULONG length) {
    // Both directions share one URB layout, so only the function code tells them apart. There is
    // no MDL parameter, so the data must be in the plain buffer.
    UsbBuildGetDescriptorRequest(urb, function, descriptorType, index, languageId, buffer, nullptr, length);
}

void UsbBuildInterruptOrBulkTransferRequest(URB* urb, USBD_PIPE_HANDLE pipe, void* buffer, MDL* mdl,
                                            ULONG length, ULONG transferFlags) {
    urb->UrbHeader = {sizeof(URB_BULK_OR_INTERRUPT_TRANSFER), URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER, 0};
    auto& bulk = urb->UrbBulkOrInterruptTransfer;
    bulk.PipeHandle = pipe;
    bulk.TransferFlags = transferFlags;
    // On completion this holds the bytes really moved, so a URB that is used again needs its
    // length set anew.
    bulk.TransferBufferLength = length;
    bulk.TransferBuffer = buffer;
    bulk.TransferBufferMDL = mdl;
}

// Takes no request type: the bus works out type and recipient from the function code and the
// direction from the transfer flags. Class requests use the same layout, with a class function
// code.
void UsbBuildVendorRequest(URB* urb, USHORT function, ULONG transferFlags, UCHAR request, USHORT value,
                           USHORT index, void* buffer, MDL* mdl, ULONG length) {
    urb->UrbHeader = {sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST), function, 0};
    auto& control = urb->UrbControlVendorClassRequest;
    control.TransferFlags = transferFlags;
    control.TransferBufferLength = length;
    control.TransferBuffer = buffer;
    control.TransferBufferMDL = mdl;
    control.Request = request;
    control.Value = value;
    control.Index = index;
}

void UsbBuildFeatureRequest(URB* urb, USHORT function, USHORT featureSelector, USHORT index) {
    // The request is written through its own struct laid over the URB, so its header must coincide
    // with UrbHeader, where the bus reads the function code.
    auto* feature = reinterpret_cast<URB_CONTROL_FEATURE_REQUEST*>(urb);
    feature->Hdr = {sizeof(URB_CONTROL_FEATURE_REQUEST), function, 0};
    feature->FeatureSelector = featureSelector;
    feature->Index = index;
}

// Serves both abort and reset; the function code chooses, and the handle must come from the
// current configuration.
void UsbBuildPipeRequest(URB* urb, USHORT function, USBD_PIPE_HANDLE pipe) {
    urb->UrbHeader = {sizeof(URB_PIPE_REQUEST), function, 0};
    urb->UrbPipeRequest.PipeHandle = pipe;
}

// A null configuration builds the request that deconfigures the device, with a length that covers
// no interface record. Otherwise the length covers one, and the caller must fill in that record,
// as only the header and the two fields below are written.
void UsbBuildSelectConfigurationRequest(URB* urb, USB_CONFIGURATION_DESCRIPTOR* configuration) {
    urb->UrbHeader = {GET_SELECT_CONFIGURATION_REQUEST_SIZE(configuration ? 1 : 0),
                      URB_FUNCTION_SELECT_CONFIGURATION, 0};
    urb->UrbSelectConfiguration.ConfigurationDescriptor = configuration;
    urb->UrbSelectConfiguration.ConfigurationHandle = nullptr;
}

} // namespace qp::km
