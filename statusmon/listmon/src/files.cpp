/*
 * Looks up a file name in the shared model table to get the family's files, and turns a bare file
 * name into a full path only when the lookup finds it in the system folder.
 */
#include "files.h"

#include "statusmon/printerreg.h"

#include "qp/files.h"

namespace listora {

std::optional<OwnFiles> FindOwnFiles(std::string_view ownFileName) {
    const statusmon::ModelFileRow* row =
        statusmon::FindOwnModelRow(ownFileName, statusmon::kOwnRowListMonitor);
    if (!row)
        return std::nullopt;
    // The braces fill OwnFiles by position, so this order must follow the struct's declaration.
    return OwnFiles{row->listMonitor, row->monitor,     row->analysis, row->resources,
                    row->comProcess,  row->monitorHelp, row->restarter};
}

std::string OwnFileName() {
    return statusmon::OwnModuleFileName();
}

std::string SystemFolder() {
    char folder[qp::MAX_PATH] = {};
    const qp::UINT n = qp::GetSystemDirectoryA(folder, sizeof folder);
    return std::string(folder, n);
}

std::optional<std::string> SystemFile(std::string_view file) {
    if (!statusmon::InSystemFolder(file))
        return std::nullopt;
    return SystemFolder() + "\\" + std::string(file);
}

} // namespace listora
