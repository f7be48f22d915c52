// The console's composition (see composition.h): each layer sees the layers above it only
// through the tables of functions filled here.
#include "composition.h"

#include "MessageDialog.h"
#include "devicehost.h"
#include "enginewiring.h"
#include "filescannerhost.h"
#include "filescanners.h"
#include "jobqueue.h"
#include "pmscanner.h"
#include "ripdeskapp.h"
#include "ripstatus.h"
#include "settings.h"

#include <mutex>

namespace ripdesk {

void InstallConsoleCore() {
    ConnectEngine();
}

void InstallConsoleHotFolderHost() {
    HotFolderHost host;
    host.nextJobNumber = [] { return static_cast<int>(NextJobNumber()); };
    host.jobFileQueued = [](std::string_view path) {
        JobQueue* queue = GlobalQueue();
        if (!queue)
            return false;
        const std::string text(path);
        std::lock_guard lock(queue->Lock());
        return queue->SpoolPathInUse(text.c_str(), nullptr);
    };
    host.insertJob = [](const std::string& path, const FolderScannerRecord& folder, int number) {
        // InsertJob only reads the record (its job settings are copied into the entry).
        InsertJob(path.c_str(), kSourceHotFolder, const_cast<FolderScannerRecord*>(&folder), number);
    };
    host.insertPrintManagerJob = [](const std::string& path, const PrintManagerScannerRecord& queue,
                                    int number) {
        InsertJob(path.c_str(), kSourcePrintManager, const_cast<PrintManagerScannerRecord*>(&queue), number);
    };
    host.loadDeviceSpecific = [](DeviceJobSettings& settings, std::string_view name) {
        const std::string text(name);
        LoadDeviceSpecificSettings(&settings, text.c_str());
    };
    host.reselectDefaultDevice = [] {
        // Only between jobs: the engine holds the device lock for the length of a job, so the
        // bound library is never switched under it, and a held lock means a job runs, so this
        // never waits for it.
        std::unique_lock lock(DeviceLock(), std::try_to_lock);
        if (!lock.owns_lock())
            return;
        const int32_t state = CurrentRipState();
        if (state != kRipIdle && state != kRipUninitialized && state != kRipInitializing)
            return;
        std::string name;
        {
            std::lock_guard settings(SettingsLock());
            name = Settings().defaultPrinter;
        }
        if (SelectDeviceByName(name.c_str()))
            FillStartRecord(StartRecord());
    };
    host.report = [](std::string_view text) { HostLogText(1, std::string(text).c_str()); };
    SetHotFolderHost(std::move(host));
}

void InstallConsoleFront() {
    InstallConsoleHotFolderHost();
    ConsoleModuleHooks& hooks = ModuleHooks();
    hooks.startFolderScanners = [] { StartFolderScanners(); };
    hooks.stopFolderScanners = [] { StopFolderScanners(); };
    hooks.startPrintManagerScanners = [] { return StartPrintManagerScanners() != 0; };
    hooks.stopPrintManagerScanners = [] { StopPrintManagerScanners(); };
}

} // namespace ripdesk
