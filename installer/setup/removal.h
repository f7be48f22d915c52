// What the removal exports share: the safe recursive removal, the driver versions being removed
// with their file list, and the busy checks.
#pragma once

#include "qp/types.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setwright {

// Removes a folder with everything in it, never through a symbolic link (a link is removed
// itself) and never a drive root, a system folder or a folder that holds one, nor a path that
// is empty, names "." or "..", or leaves the machine. False at the first failure.
bool RemoveTree(const std::string& folder);
// Whether RemoveTree may start on the folder.
bool SafeToRemoveTree(std::string_view folder);

// One installed version of the driver being removed.
struct DriverRemovalEntry {
    std::string name;
    std::string configFile; // full path
    qp::DWORD version = 0;
};

// The maker's installed drivers of that name (of that version only when given), highest version
// first. The driver file list is emptied and gets their files; the shared monitor file is that
// of their language monitor.
std::vector<DriverRemovalEntry> CollectDrivers(std::string_view driver, std::optional<qp::DWORD> version);
// The lower-case file names of the drivers collected last, each once.
const std::vector<std::string>& DriverFiles();
void AddDriverFile(std::string name);
// The language monitor's file of the drivers collected last (lower-case), empty without one.
const std::string& SharedMonitorFile();

// The first name that is in use in the driver folders of this Windows (none on a Windows
// without a file check), the shared monitor file passed over.
std::optional<std::string> FileInUse(const std::vector<std::string>& names);
// Whether a printer whose driver's configuration file name contains `pattern` (every printer
// for an empty one) holds a job: any job, or only one that is paused, spooling, printing or
// restarting.
bool PrinterHoldsJobs(std::string_view pattern, bool anyJob);

// A multi-string's names.
std::vector<std::string> MultiStringNames(const char* list);

} // namespace setwright
