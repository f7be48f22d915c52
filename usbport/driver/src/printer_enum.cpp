// The Windows 98 printer child devnode of a started printer of the maker: the device ID read in
// two steps (its length prefix, then the whole reply), the printer's Plug-and-Play identifier
// kept in the port's extension.
#include "printer_id.h"
#include "vornppa.h"

#include <cstring>
#include <vector>

namespace vornppa {

int VORPPA_AddPrinterDevice(VorppaDeviceExtension* extension) {
    constexpr ULONG kPrefix = 2;
    UCHAR prefix[kPrefix] = {};
    if (!NT_SUCCESS(VORPPA_GetDeviceIdSize(extension, prefix, kPrefix)))
        return 0;
    const ULONG length = (ULONG{prefix[0]} << 8) | prefix[1];
    if (length <= kPrefix)
        return 0;
    // Room for the reply and a terminator right behind its last byte.
    std::vector<UCHAR> reply(length + kPrefix, 0);
    if (!NT_SUCCESS(VORPPA_GetCapabilities(extension, reply.data(), length)))
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(reply.data()) + kPrefix, length - kPrefix);
    const auto id = GetIdPrinterPnp(text.substr(0, text.find('\0')));
    if (!id)
        return 0;
    std::memset(extension->idPrinterPNP, 0, sizeof extension->idPrinterPNP);
    std::memcpy(extension->idPrinterPNP, id->idPrinterPNP.data(), id->idPrinterPNP.size());
    return 0;
}

} // namespace vornppa
