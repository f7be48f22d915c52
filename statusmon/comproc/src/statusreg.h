// Port and printer state published in the registry under "...\PrinterStatus", and the port
// aliases under "...\PortEntry". Failures are not reported: a key that cannot be made leaves
// that write out and the next poll tries again.
#pragma once

#include "context.h"

#include <optional>
#include <string>
#include <string_view>

namespace linkora {

void WriteModelNameMap(std::string_view modelName, std::string_view driverModel);
void MarkPortOpened(std::string_view port, const PortStatusContext& context);
void WritePortState(std::string_view port, int16_t state, std::string_view deviceId,
                    PortStatusContext& context);
void WriteDeviceIdForPort(std::string_view port, std::string_view deviceId, PortStatusContext& context);
void WritePrinterStatus(int16_t state, std::string_view modelName, PortStatusContext& context,
                        std::string_view port);
void ResetAllMonitoring(bool withPrinters);

// The alias that stands for the port, given a new one when none does yet.
std::string AssignPortEntry(std::string_view port);
// The port an alias stands for.
std::optional<std::string> LookupPortEntry(std::string_view alias);

} // namespace linkora
