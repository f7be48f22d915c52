/*
 * Finds the program, turns the printer's port into the field the monitor expects, joins the
 * command line and starts the process without waiting for it. Registry keys are tested only for
 * whether they open, so a key that is refused counts as absent.
 */
#include "monitorstart.h"

#include "files.h"
#include "notice.h"
#include "subkeys.h"

#include "statusreg.h"

#include "qp/error.h"
#include "qp/msgbox.h"
#include "qp/process.h"
#include "qp/registry.h"

#include <algorithm>

namespace listora {

namespace {

constexpr const char* kMonitorsKey = "System\\CurrentControlSet\\Control\\Print\\Monitors";
constexpr const char* kWqrKey = "Software\\WQR";
constexpr std::size_t kLongestPlainPort = 8;

bool KeyExists(const std::string& key) {
    qp::HKEY h = nullptr;
    if (qp::RegOpenKeyExA(qp::HKEY_LOCAL_MACHINE, key.c_str(), 0, qp::KEY_READ, &h) != qp::ERROR_SUCCESS)
        return false;
    qp::RegCloseKey(h);
    return true;
}

} // namespace

bool IsThirdPartyMonitorPort(std::string_view port) {
    const auto monitors = SubKeyNames(qp::HKEY_LOCAL_MACHINE, kMonitorsKey);
    return std::any_of(monitors.begin(), monitors.end(), [port](const std::string& monitor) {
        return KeyExists(std::string(kMonitorsKey) + "\\" + monitor + "\\Ports\\" + std::string(port));
    });
}

// A name over 8 characters gets an entry whatever its monitor: "\\server\share" has 14. A shorter
// one such as "LPT1:" gets one only when the WQR key exists and some monitor lists the port.
std::string MonitorPortField(std::string_view port) {
    const bool aliased =
        (KeyExists(kWqrKey) && IsThirdPartyMonitorPort(port)) || port.size() > kLongestPlainPort;
    return aliased ? linkora::AssignPortEntry(port) : std::string(port);
}

// The last semicolon is always written, so an empty printer name leaves two together at the end.
std::string MonitorCommandLine(std::string_view program, std::string_view portField,
                               std::string_view driverModel, std::string_view printer) {
    return std::string(program) + " " + std::string(portField) + ";" + std::string(driverModel) + ";" +
           std::string(printer) + ";";
}

bool StartMonitorForPrinter(const MonitorRequest& request, std::string_view programFile, qp::HWND owner,
                            const std::string& caption, const std::string& missingText) {
    // Looked for first, so a missing program is reported even when the request is incomplete.
    const auto program = SystemFile(programFile);
    if (!program) {
        GuardedBox(owner, caption, missingText, qp::MB_ICONERROR);
        return false;
    }
    if (request.port.empty() || request.driverModel.empty())
        return false;
    std::string line =
        MonitorCommandLine(*program, MonitorPortField(request.port), request.driverModel, request.printer);
    qp::PROCESS_INFORMATION info{};
    if (!qp::CreateProcessA(nullptr, line.data(), nullptr, nullptr, qp::FALSE, qp::NORMAL_PRIORITY_CLASS,
                            nullptr, nullptr, nullptr, &info))
        return false;
    // Closing the handles does not end the monitor; it runs on by itself.
    qp::CloseHandle(info.hProcess);
    qp::CloseHandle(info.hThread);
    return true;
}

} // namespace listora
