// The console's own hot-folder list: the records that the settings file holds.
#include "filescanners.h"

namespace ripdesk {

std::list<FolderScannerRecord>& FolderScanners() {
    return Settings().hotFolders;
}

ScannerNames DeriveScannerNames(FolderScannerRecord& record) {
    return DeriveScannerNames(record, FolderScanners());
}

void StartFolderScanners() {
    StartFolderScanners(FolderScanners());
}

void StopFolderScanners() {
    StopFolderScanners(FolderScanners());
}

} // namespace ripdesk
