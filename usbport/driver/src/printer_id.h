// The printer's Plug-and-Play identifier from its IEEE 1284 device ID: the manufacturer and
// model values joined, cut to 20 characters with blanks as "_", followed by a 16-bit checksum of
// the uncut text. The installer computes the same checksum from the same two tables, so both
// sides give the identifiers Windows 98 has already stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vornppa {

std::uint16_t PnpIdChecksum(std::string_view text);

struct PrinterPnpId {
    std::string idPrinterPNP;
    std::string compatibleId; // empty when 129 characters or more
    std::string description;  // likewise
};
// Nothing when the device ID has no manufacturer or no model.
std::optional<PrinterPnpId> GetIdPrinterPnp(std::string_view deviceId);

} // namespace vornppa
