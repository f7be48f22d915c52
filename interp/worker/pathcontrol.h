// The file-access rules Ghostscript enforces for the jobs (its path control).
//
// Jobs are untrusted: reading is limited to what jobs and devices name (the machine's drives,
// the working folder, the private folder, the LIB/ folders and Ghostscript's own files);
// writing and deleting to the private folder and COMPOSITEPS/. The PDF file a job names is
// admitted for writing when it is named (Requests). The rules are computed from the folders
// alone, without asking the platform for anything that would seed a machine.
//
// Ghostscript matches a name as written: "..", but not a symbolic link, is reduced before the
// match. A link dropped into an admitted folder would therefore reach any file of the host.
// ResolvedRules keeps the same rules with every folder resolved, and judges each file a job
// opens by the file it really is (every link and ".." resolved, the last link too).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace jaws::worker {

struct Permission {
    int type; // GS_PERMIT_FILE_READING, _WRITING or _CONTROL
    std::string pattern;
};

// The rules for the working folder cwd, the private folder temp and the LIB/ folders.
std::vector<Permission> PathControl(const std::string& cwd, const std::string& temp,
                                    const std::vector<std::string>& libDirs);

// A host path with every link and ".." resolved, also a last link whose target does not exist
// (a write would create that target); relative paths resolve against the current folder.
// Empty for a loop of links.
std::filesystem::path ResolvedPath(const std::filesystem::path& path);

// The rules as resolved folders and files, for the files Ghostscript opens.
class ResolvedRules {
public:
    // A Ghostscript pattern: "<folder>/*" admits what lies below the folder, any other pattern
    // the one file; relative patterns resolve against the current folder.
    void Add(int type, const std::string& pattern);
    // Whether `file` may be opened with the fopen mode `mode`.
    bool Admits(const std::string& file, std::string_view mode) const;

private:
    struct Rule {
        int type;
        std::filesystem::path path;
        bool folder;
    };
    bool Admits(int type, const std::filesystem::path& resolved) const;
    std::vector<Rule> m_Rules;
};

} // namespace jaws::worker
