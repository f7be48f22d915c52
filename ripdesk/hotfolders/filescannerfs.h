// The file operations of the hot-folder scanners over the machine's Windows-style paths.
// Kept in one place so that the scanners read like the folder search, open test, delete and
// rename of the platform's file layer, which these forward to once it provides them.
#pragma once

#include "qp/types.h"

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ripdesk::hotfs {

struct Entry {
    std::string name; // the host name's bytes
    qp::DWORD sizeHigh = 0;
    qp::DWORD sizeLow = 0;
    bool folder = false;
    // The entry by its host bytes: a name that the ANSI code page cannot show, or that holds a
    // character Windows text refuses or splits at ("\", a control character), has no Windows
    // text that maps back to it, so the entry is opened and renamed by this path.
    std::filesystem::path hostPath;
};

// Windows text to host path: "\" separators, a drive letter is its folder under the machine
// root, a host absolute path passes as it is, names resolve without regard to case.
std::filesystem::path MapPath(std::string_view windowsPath);

// Windows wildcard match without regard to case ("*" and "?"; "*.*" also matches a name
// without a dot).
bool WildcardMatch(std::string_view pattern, std::string_view name);

// The entries (files and folders alike, "." and ".." left out) of folder matching pattern.
// false when the folder cannot be listed.
bool FindFiles(std::string_view folderPath, std::string_view pattern, std::vector<Entry>& out);
// The same for entries matching any of patterns (one listing for all of them).
bool FindFiles(std::string_view folderPath, std::span<const std::string> patterns, std::vector<Entry>& out);

// Opens for reading with read sharing only: fails on a folder (5), a missing file (2) and a
// file that any process holds open for writing (32). Returns 0 on success, else the code.
qp::DWORD OpenForReadDenyWrite(std::string_view path);
qp::DWORD OpenHostForReadDenyWrite(const std::filesystem::path& host);

bool FileExists(std::string_view path);
bool FolderExists(std::string_view path);
// Creates one folder (its parent must exist); false on failure.
bool CreateFolder(std::string_view path);
// Delete; 0 or the error code.
qp::DWORD DeleteFile(std::string_view path);
// Rename that refuses an existing target (183); 0 or the error code.
qp::DWORD MoveFile(std::string_view from, std::string_view to);
qp::DWORD MoveHostFile(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace ripdesk::hotfs
