// Dirsweep's steps: which folders it may remove at all, the tree walk that deletes, and the
// restore of the uninstaller's own files. The walk never leaves the folder it was given: a
// symbolic link inside it is removed as a link, never entered, and a root that is a drive, the
// Windows or system folder (or holds one of them), or that reaches its place through "." or
// ".." or a link, is refused before anything is touched.
#pragma once

#include <string>
#include <string_view>

namespace dirsweep {

// What the command line asks for.
struct Request {
    std::string folder; // without the " -R" ending and one trailing "\"
    bool restore = false;
};
Request ParseCommandLine(std::string_view line);

// True for a folder the program may remove: a full path "X:\..." with at least one plain
// component, no "." or ".." component, not the Windows or system folder nor one above them,
// and no component that is a symbolic link on the host.
bool SafeRoot(std::string_view folder);

// Deletes the folder's content and the folder. Files that stay undeletable after the bounded
// retries, and the folders holding them, are left to the next start. True when everything went
// now.
bool DeleteTree(const std::string& folder);

// Empties nothing: copies the uninstaller's four files back from the temporary folder into
// `folder` (created when missing) and deletes the temporary copies.
void RestoreKeptFiles(const std::string& folder);

} // namespace dirsweep
