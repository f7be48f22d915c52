// What the hot-folder and print-manager scanners need from the rest of the console: job
// numbers, the queue's one way in, the device host's settings files and the default device. The
// console's composition installs the real routines (SetHotFolderHost); a routine left empty is
// skipped.
#pragma once

#include "qp/types.h"

#include <functional>
#include <string>
#include <string_view>

#include "devicerecords.h"

namespace ripdesk {

struct FolderScannerRecord;
struct PrintManagerScannerRecord;

struct HotFolderHost {
    // NextJobNumber of the queue: 1 to 10000, then 1 again; atomic across threads.
    std::function<int()> nextJobNumber;
    // True when a queued entry (or the clipboard job) names this spool path.
    std::function<bool(std::string_view path)> jobFileQueued;
    // InsertJob(path, 1, folder, number): queues a taken hot-folder file.
    std::function<void(const std::string& path, const FolderScannerRecord& folder, int number)> insertJob;
    // InsertJob(path, 2, queue, number): queues a job taken from a print-manager queue.
    std::function<void(const std::string& path, const PrintManagerScannerRecord& queue, int number)>
        insertPrintManagerJob;
    // LoadDeviceSpecificSettings(settings, name): the device's "<folder>\<name>.dat" or defaults.
    std::function<void(DeviceJobSettings& settings, std::string_view name)> loadDeviceSpecific;
    // Selects the default device again and refills the start record, when the engine is idle.
    std::function<void()> reselectDefaultDevice;
    // Says a text to the user (the Messages box): a dropped file that cannot be taken.
    std::function<void(std::string_view text)> report;
    // Debug trace sink (OutputDebugString); empty: stderr when QUINTREL_TRACE is set.
    std::function<void(std::string_view text)> trace;
};

void SetHotFolderHost(HotFolderHost host);
const HotFolderHost& GetHotFolderHost();

// Debug trace of the scanners, formatted like printf.
void ScannerTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace ripdesk
