// The removal both flows share: the uninstall after an install, and the clean-up of an install
// that failed half-way. Setwright's UninstallProcess removes the printers, every version of the
// driver and its OEM INF copies; what it leaves to its caller (on Windows 2000 and later the
// printers' device nodes, then the language monitor, the print processor, the uninstall record
// and the installer folder) goes here in that order, so the folder whose SETUP.INI names the
// monitor and the processor (and holds the utility library) goes last.
#include "setupprog.h"

#include "qp/files.h"
#include "qp/module.h"
#include "qp/profile.h"

#include <array>

namespace setupprog {
namespace {

using UninstallProcessFn = int(qp::HWND, qp::HINSTANCE, qp::LPCSTR);
using InstDelMonitorFn = int(qp::LPCSTR);
using InstDelProcessorFn = int(qp::LPCSTR);
using UninstUnInitializeFn = int(int, int, int);
using DeleteDriverFilesDirectoryFn = void(qp::LPCSTR);
using DelDriverFileFn = int(qp::LPCSTR);
using DelFolderFn = int(qp::LPCSTR);
using DeletePrinterInEnumTreeFn = int(qp::LPCSTR, qp::LPCSTR);

std::string Config(const std::string& ini, const char* key) {
    std::array<char, qp::MAX_PATH> value{};
    qp::GetPrivateProfileStringA("config", key, "", value.data(), value.size(), ini.c_str());
    return value.data();
}

// Whatever the folder's removal could not delete now (a library loaded in this process, say)
// is deleted at the next restart, the files before their folders.
void ScheduleRest(const InstallerLibrary& setwright, const std::string& folder, const std::string& step) {
    auto* delFile = setwright.Bind<DelDriverFileFn>("DelDriverFile", step);
    auto* delFolder = setwright.Bind<DelFolderFn>("DelFolder", step);
    if (!delFile || !delFolder || qp::GetFileAttributesA(folder.c_str()) == qp::INVALID_FILE_ATTRIBUTES)
        return;
    qp::WIN32_FIND_DATAA found{};
    const qp::HANDLE search = qp::FindFirstFileA((folder + "\\*.*").c_str(), &found);
    if (search != qp::INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & qp::FILE_ATTRIBUTE_DIRECTORY))
                delFile((folder + "\\" + found.cFileName).c_str());
        } while (qp::FindNextFileA(search, &found));
        qp::FindClose(search);
    }
    delFolder(folder.c_str());
    Say("scheduled", step, folder);
}

// The device nodes Plug and Play made for the model's printers go with their driver, so a printer
// plugged in again is new hardware whose driver is installed afresh.
void RemoveDeviceNodes(const Package& package, const std::string& inst2) {
    if (!package.plugAndPlay)
        return;
    const InstallerLibrary utility(inst2 + "\\Setwright5.dll");
    if (!utility.Loaded()) {
        Say("skipped", "remove device nodes", utility.Path());
        return;
    }
    if (auto* remove =
            utility.Bind<DeletePrinterInEnumTreeFn>("DLL_DeletePrinterInEnumTree", "remove device nodes"))
        Say(remove(package.model.c_str(), package.inf.c_str()) ? "ok" : "none", "remove device nodes");
}

} // namespace

bool RemoveInstalled(const InstallerLibrary& setwright, const Package& package, const std::string& inst2) {
    const std::string ini = inst2 + "\\setup.ini";
    if (auto* uninstall = setwright.Bind<UninstallProcessFn>("UninstallProcess", "remove driver")) {
        if (uninstall(package.window, qp::GetModuleHandleA(nullptr), package.model.c_str()) != 0) {
            Say("failed", "remove driver", "UninstallProcess refused");
            return false;
        }
        Say("ok", "remove driver");
    }
    RemoveDeviceNodes(package, inst2);
    if (const std::string monitor = Config(ini, "LanguageMonitor"); !monitor.empty())
        if (auto* delMonitor = setwright.Bind<InstDelMonitorFn>("InstDelMonitor", "remove monitor")) {
            delMonitor(monitor.c_str());
            std::array<char, qp::MAX_PATH> system{};
            qp::GetSystemDirectoryA(system.data(), system.size());
            const std::string file = std::string(system.data()) + "\\" + Config(ini, "LanguageMonitorDLL");
            if (auto* delFile = setwright.Bind<DelDriverFileFn>("DelDriverFile", "remove monitor"))
                delFile(file.c_str());
            Say("ok", "remove monitor", monitor);
        }
    if (auto* delProcessor = setwright.Bind<InstDelProcessorFn>("InstDelProcessor", "remove print processor"))
        Say(delProcessor(ini.c_str()) ? "ok" : "none", "remove print processor");
    if (auto* uninit =
            setwright.Bind<UninstUnInitializeFn>("UninstUnInitialize", "remove uninstall record")) {
        uninit(0, 0, 0);
        Say("ok", "remove uninstall record");
    }
    if (auto* delFolders = setwright.Bind<DeleteDriverFilesDirectoryFn>("DeleteDriverFilesDirectory",
                                                                        "remove installer folder")) {
        delFolders(package.model.c_str());
        const std::string installer = inst2.substr(0, inst2.find_last_of('\\'));
        ScheduleRest(setwright, inst2, "remove installer folder");
        ScheduleRest(setwright, installer, "remove installer folder");
        Say("ok", "remove installer folder");
    }
    return true;
}

} // namespace setupprog
