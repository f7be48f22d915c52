// Driver files of a kernel model: found, loaded once, started with their DriverEntry and the
// service key of their name.
#include "qp/kernelhost.h"

#include "qp/files.h"
#include "qp/runtime.h"

#include <filesystem>

namespace qp::km {

// Resolves the name to a host path, reuses a driver already loaded from there, and otherwise loads
// the module and runs its DriverEntry. The not-found, no-entry and failed-start paths give nullptr
// with the reason in error.
DRIVER_OBJECT* DriverShelf::Load(Kernel& kernel, std::string_view file, std::string& error) {
    std::string text(file);
    // A bare name is tried in the drivers directory first; if nothing is there it goes to
    // ResolveModulePath unchanged.
    if (text.find_first_of("\\/:") == std::string::npos) {
        const std::string inDrivers = WindowsDirectory() + "\\SYSTEM32\\DRIVERS\\" + text;
        if (!ResolveModulePath(inDrivers.c_str()).empty())
            text = inDrivers;
    }
    const std::string hostPath = ResolveModulePath(text.c_str());
    if (hostPath.empty()) {
        error = "driver file not found: " + text;
        return nullptr;
    }
    // Comparing resolved paths lets different spellings of one file share a driver, so DriverEntry
    // isn't run twice.
    for (const Loaded& loaded : m_Loaded) {
        if (loaded.hostPath == hostPath)
            return loaded.driver;
    }
    Loaded loaded{hostPath, Library(text.c_str()), nullptr};
    auto entry = loaded.module.proc<PDRIVER_INITIALIZE>("DriverEntry");
    if (entry == nullptr) {
        error = "no DriverEntry in " + hostPath;
        return nullptr;
    }
    // The stem names both the driver object and its service key: abc.sys gives \Driver\abc and
    // Services\abc.
    const std::u16string stem = AnsiToUtf16(std::filesystem::path(hostPath).stem().string());
    NTSTATUS status = STATUS_SUCCESS;
    loaded.driver =
        kernel.LoadDriver(u"\\Driver\\" + stem, entry,
                          u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + stem, &status);
    if (loaded.driver == nullptr) {
        char code[16];
        FormatC(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
        error = "DriverEntry of " + hostPath + " failed with status " + code;
        return nullptr;
    }
    // Shelved only after DriverEntry succeeded, so a failed load can be tried again.
    m_Loaded.push_back(std::move(loaded));
    return m_Loaded.back().driver;
}

} // namespace qp::km
