// The installed printers of the family, read from the spooler's registry as the 9x spooler
// keeps it, and the family test: the driver's "SMVER" value names the family's language
// monitor.
#pragma once

#include <string>
#include <vector>

namespace listora {

struct InstalledPrinter {
    std::string name;
    std::string port;
    std::string driver;
    std::string server;
    unsigned jobs = 0;
};

std::vector<InstalledPrinter> InstalledPrinters();
bool IsFamilyDriver(const std::string& driver);
// "HX Language Monitor 550".
std::string FamilyMonitorName();

} // namespace listora
