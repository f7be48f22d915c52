// The installed printers of the family: the shared enumeration of the spooler's registry, and
// the family test: the driver's "SMVER" value names the family's language monitor.
#pragma once

#include "statusmon/printerreg.h"

#include <string>
#include <vector>

namespace listora {

using InstalledPrinter = statusmon::ModelPrinter;

// None when the printers cannot be read.
std::vector<InstalledPrinter> InstalledPrinters();
bool IsFamilyDriver(const std::string& driver);
// "HX Language Monitor 550".
std::string FamilyMonitorName();

} // namespace listora
