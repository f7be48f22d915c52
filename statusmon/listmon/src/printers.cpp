/*
 * Lists the installed printers, turning a failed enumeration into an empty list, and counts a
 * driver as family only when its registry value equals the built monitor name exactly, version
 * word included.
 */
#include "printers.h"

#include "statusmon/codes.h"

#include "qp/registry.h"

namespace listora {

namespace {
constexpr const char* kModelsKey = "Software\\Mervan\\QVPDRV\\Models\\";
} // namespace

std::string FamilyMonitorName() {
    return "HX Language Monitor " + std::string(statusmon::kVersionWord);
}

std::vector<InstalledPrinter> InstalledPrinters() {
    return statusmon::ReadModelPrinters().value_or(std::vector<InstalledPrinter>{});
}

bool IsFamilyDriver(const std::string& driver) {
    return qp::RegReadString(qp::HKEY_LOCAL_MACHINE, kModelsKey + driver, "SMVER") == FamilyMonitorName();
}

} // namespace listora
