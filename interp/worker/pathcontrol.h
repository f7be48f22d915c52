// The file-access rules Ghostscript enforces for the jobs (its path control).
//
// Jobs are untrusted: reading is limited to what jobs and devices name (the machine's drives,
// the working folder, the private folder, the LIB/ folders and Ghostscript's own files);
// writing and deleting to the private folder and COMPOSITEPS/. The PDF file a job names is
// admitted for writing when it is named (Requests). The rules are computed from the folders
// alone, without asking the platform for anything that would seed a machine.
#pragma once

#include <string>
#include <vector>

namespace jaws::worker {

struct Permission {
    int type; // GS_PERMIT_FILE_READING, _WRITING or _CONTROL
    std::string pattern;
};

// The rules for the working folder cwd, the private folder temp and the LIB/ folders.
std::vector<Permission> PathControl(const std::string& cwd, const std::string& temp,
                                    const std::vector<std::string>& libDirs);

} // namespace jaws::worker
