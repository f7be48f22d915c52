#include "printers.h"

#include "statusmon/codes.h"

#include "qp/error.h"
#include "qp/registry.h"

namespace listora {

namespace {
constexpr const char* kPrintersKey = "System\\CurrentControlSet\\Control\\Print\\Printers";
constexpr const char* kModelsKey = "Software\\Mervan\\QVPDRV\\Models\\";
constexpr qp::DWORD kLongestKey = 261;
} // namespace

std::string FamilyMonitorName() {
    return "HX Language Monitor " + std::string(statusmon::kVersionWord);
}

std::vector<InstalledPrinter> InstalledPrinters() {
    std::vector<InstalledPrinter> out;
    qp::HKEY key = nullptr;
    if (qp::RegOpenKeyExA(qp::HKEY_LOCAL_MACHINE, kPrintersKey, 0, qp::KEY_READ, &key) != qp::ERROR_SUCCESS)
        return out;
    for (qp::DWORD i = 0;; ++i) {
        char name[kLongestKey] = {};
        qp::DWORD size = sizeof name;
        if (qp::RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != qp::ERROR_SUCCESS)
            break;
        const std::string sub = std::string(kPrintersKey) + "\\" + name;
        InstalledPrinter p;
        p.name = qp::RegReadString(qp::HKEY_LOCAL_MACHINE, sub, "Name", name);
        p.port = qp::RegReadString(qp::HKEY_LOCAL_MACHINE, sub, "Port");
        p.driver = qp::RegReadString(qp::HKEY_LOCAL_MACHINE, sub, "Printer Driver");
        out.push_back(std::move(p));
    }
    qp::RegCloseKey(key);
    return out;
}

bool IsFamilyDriver(const std::string& driver) {
    return qp::RegReadString(qp::HKEY_LOCAL_MACHINE, kModelsKey + driver, "SMVER") == FamilyMonitorName();
}

} // namespace listora
