// Portrig: registers the RIP's port monitor with the spooler and asks that monitor for its port.
// It has no window; the monitor's own dialog, if it shows one, is owned by the focus window. The
// program is built once per edition, which fixes the monitor's name and libraries at build time
// (PORTRIG_EDITION indexes the table below).
#include "qp/msgbox.h"
#include "qp/runtime.h"
#include "qp/spoolinst.h"
#include "qp/version.h"
#include "qp/window.h"

#include <array>
#include <string>

namespace {

struct PortSetupEdition {
    const char* monitor; // also the monitor asked to add the port
    const char* libraryNT;
    const char* library9x;
};

constexpr std::array<PortSetupEdition, 3> kEditions = {{
    {"Quintrel-MervanK1", "qnmonmervan.dll", "mervanlocalmon.dll"},
    {"Quintdoc-Port", "qnmonqdoc.dll", "qdoclocalmon.dll"},
    {"QuintrelTiff-Port", "qnmonqtif.dll", "qtiflocalmon.dll"},
}};
static_assert(PORTRIG_EDITION >= 0 && PORTRIG_EDITION < int(kEditions.size()));
constexpr const PortSetupEdition& kEdition = kEditions[PORTRIG_EDITION];

// What each step tolerates: a monitor or port that is there already is not a failure.
constexpr std::array<qp::DWORD, 3> kMonitorThere = {qp::ERROR_PRINT_MONITOR_ALREADY_INSTALLED,
                                                    qp::ERROR_ALREADY_EXISTS, qp::ERROR_INVALID_PARAMETER};
constexpr std::array<qp::DWORD, 2> kPortThere = {qp::ERROR_ALREADY_EXISTS, qp::ERROR_INVALID_PARAMETER};

template <std::size_t N> bool Tolerated(qp::DWORD error, const std::array<qp::DWORD, N>& codes) {
    for (const qp::DWORD code : codes)
        if (code == error)
            return true;
    return false;
}

void Report(const char* format, qp::DWORD error) {
    char text[128];
    qp::wsprintfA(text, format, int(error));
    qp::MessageBoxA(qp::GetFocus(), text, "Setup", qp::MB_OK);
}

} // namespace

int main() {
    const bool nt = [] {
        qp::OSVERSIONINFOA version{};
        version.dwOSVersionInfoSize = sizeof version;
        return qp::GetVersionExA(&version) && version.dwPlatformId == qp::VER_PLATFORM_WIN32_NT;
    }();
    std::string monitor = kEdition.monitor;
    std::string environment = nt ? qp::ENVIRONMENT_NT : qp::ENVIRONMENT_9X;
    std::string library = nt ? kEdition.libraryNT : kEdition.library9x;
    qp::MONITOR_INFO_2A info{monitor.data(), environment.data(), library.data()};
    if (!qp::AddMonitorA(nullptr, 2, reinterpret_cast<qp::LPBYTE>(&info))) {
        const qp::DWORD error = qp::GetLastError();
        if (!Tolerated(error, kMonitorThere))
            Report("Failed to Add Monitor, error: %d", error);
    }
    if (!qp::AddPortA(nullptr, qp::GetFocus(), monitor.data())) {
        const qp::DWORD error = qp::GetLastError();
        if (!Tolerated(error, kPortThere))
            Report("Failed to Add Port, error: %d", error);
    }
    return 0;
}
