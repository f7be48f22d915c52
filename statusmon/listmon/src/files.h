// The files of the printer-list monitor's family as its own row of the family's model file table
// names them, and the system's version-file lookup: a file counts only when its copy lies in the
// system folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace listora {

struct OwnFiles {
    std::string_view listMonitor;
    std::string_view statusMonitor;
    std::string_view analysis;
    std::string_view resources;
    std::string_view comProcess;
    std::string_view monitorHelp;
    std::string_view restarter;
};

// The row whose list-monitor column is `ownFileName` (compared as the system gives it).
std::optional<OwnFiles> FindOwnFiles(std::string_view ownFileName);
// The own file name of this process: what follows the last '\' of its module path.
std::string OwnFileName();

// "<system folder>\<file>" when the version-file lookup finds that copy, else none.
std::optional<std::string> SystemFile(std::string_view file);
std::string SystemFolder();

} // namespace listora
