// What the monitor's tests share: a port registered as the port driver registers it, the built
// monitor registered with the spooler as the kit installs it, and its table taken from the built
// library as the spooler and the status tools take it.
#pragma once

#include "qp/error.h"
#include "qp/registry.h"
#include "qp/spoolinst.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace vornmon::test {

inline constexpr const char* kPortNode = "System\\CurrentControlSet\\Services\\Class\\USB\\0003";
inline constexpr const char* kPortHardware = "VID_04B8&PID_0005";

// The port key, its driver node and the device key "Enum\USB\<hardware>\<instance>" with its
// status value.
inline ::testing::AssertionResult SeedPortKey(const std::string& port, const std::string& instance,
                                              qp::DWORD status) {
    using namespace qp;
    const std::string portKey = "SOFTWARE\\Orlamede\\USB\\TMQX\\" + port;
    const std::string deviceKey = std::string("Enum\\USB\\") + kPortHardware + "\\" + instance;
    if (RegWriteString(HKEY_LOCAL_MACHINE, portKey, "Class", "Printer") ||
        RegWriteString(HKEY_LOCAL_MACHINE, portKey, "DriverPath", kPortNode) ||
        RegWriteString(HKEY_LOCAL_MACHINE, portKey, "DeviceKey", instance) ||
        RegWriteString(HKEY_LOCAL_MACHINE, kPortNode, "DeviceDesc", "Mervan HX K1:1:") ||
        RegWriteString(HKEY_LOCAL_MACHINE, kPortNode, "ID", kPortHardware) ||
        RegWriteDword(HKEY_LOCAL_MACHINE, deviceKey, "VornStatus", status))
        return ::testing::AssertionFailure() << "cannot seed the port key of " << port;
    return ::testing::AssertionSuccess();
}

// The built monitor linked into the system folder as VORNMON.DLL and added to the spooler.
inline ::testing::AssertionResult RegisterMonitor(const qp::test::Machine& machine) {
    using namespace qp;
    const std::filesystem::path library = machine.Host("C:\\WINDOWS\\SYSTEM\\VORNMON.DLL");
    std::filesystem::create_directories(library.parent_path());
    std::filesystem::create_symlink(qp::test::BuiltFile("Vornmon.so"), library);
    MONITOR_INFO_2A monitor{const_cast<LPSTR>("VORNMON"), const_cast<LPSTR>(ENVIRONMENT_9X),
                            const_cast<LPSTR>("VORNMON.DLL")};
    if (!AddMonitorA(nullptr, 2, reinterpret_cast<LPBYTE>(&monitor)))
        return ::testing::AssertionFailure() << "AddMonitor: error " << GetLastError();
    return ::testing::AssertionSuccess();
}

// InitializeMonitorEx of the built library, loaded by file name.
inline ::testing::AssertionResult TakeTable(const qp::test::BuiltLibrary& library, qp::MONITOR& table) {
    using namespace qp;
    if (!library.Loaded())
        return ::testing::AssertionFailure() << library.Error();
    auto init = library.Get<BOOL(LPSTR, MONITOR*)>("InitializeMonitorEx");
    char root[] = "System\\CurrentControlSet\\Control\\Print\\Monitors\\VORNMON";
    if (!init || !init(root, &table))
        return ::testing::AssertionFailure() << "InitializeMonitorEx refused";
    return ::testing::AssertionSuccess();
}

// The table of the built library taken and a port of it opened by name.
inline ::testing::AssertionResult OpenMonitorPort(const qp::test::BuiltLibrary& library, qp::MONITOR& table,
                                                  const char* name, qp::HANDLE& port) {
    if (auto taken = TakeTable(library, table); !taken)
        return taken;
    std::string text = name;
    if (!table.pfnOpenPort(text.data(), &port))
        return ::testing::AssertionFailure() << "OpenPort " << name << ": error " << qp::GetLastError();
    return ::testing::AssertionSuccess();
}

// StartDocPort once the port's last owner let go: a killed client's handle closes when the
// kernel host sees its connection go. False with the last error when it stays busy.
inline bool StartDocWhenFree(const qp::MONITOR& table, qp::HANDLE port, qp::DWORD job) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (table.pfnStartDocPort(port, nullptr, job, 1, nullptr))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace vornmon::test
