#include "printers.h"

#include "subkeys.h"

#include "statusmon/codes.h"

#include "qp/registry.h"

namespace listora {

namespace {
constexpr const char* kPrintersKey = "System\\CurrentControlSet\\Control\\Print\\Printers";
constexpr const char* kModelsKey = "Software\\Mervan\\QVPDRV\\Models\\";
} // namespace

std::string FamilyMonitorName() {
    return "HX Language Monitor " + std::string(statusmon::kVersionWord);
}

std::vector<InstalledPrinter> InstalledPrinters() {
    std::vector<InstalledPrinter> out;
    for (const std::string& name : SubKeyNames(qp::HKEY_LOCAL_MACHINE, kPrintersKey)) {
        const std::string sub = std::string(kPrintersKey) + "\\" + name;
        InstalledPrinter p;
        p.name = qp::RegReadString(qp::HKEY_LOCAL_MACHINE, sub, "Name", name);
        p.port = qp::RegReadString(qp::HKEY_LOCAL_MACHINE, sub, "Port");
        p.driver = qp::RegReadString(qp::HKEY_LOCAL_MACHINE, sub, "Printer Driver");
        out.push_back(std::move(p));
    }
    return out;
}

bool IsFamilyDriver(const std::string& driver) {
    return qp::RegReadString(qp::HKEY_LOCAL_MACHINE, kModelsKey + driver, "SMVER") == FamilyMonitorName();
}

} // namespace listora
