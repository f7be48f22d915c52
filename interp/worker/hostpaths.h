// Paths as jobs, devices and the console write them, mapped to this host's files.
//
// Jobs name files the Windows way ("C:\QUINTREL\LIB\x.enc", "%os%LIB/tiffinit.ps"); the
// machine keeps each drive as a folder of its root. Names inside the working folder and the
// LIB/ folders are matched without regard to case, as Windows would find them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace jaws::worker {

// The worker's folders, from its command line.
struct Paths {
    std::string temp;                 // private temporary folder
    std::vector<std::string> libDirs; // LIB/ folders, in search order
};

// Without Ghostscript's "%os%" device prefix.
std::string WithoutOsPrefix(std::string path);
// "\" becomes "/"; a drive letter becomes its folder of the machine root (drives/<letter>).
std::string HostPath(std::string path);
// The name of a folder entry equal to name without regard to case; empty when there is none.
std::string FindNoCase(const std::filesystem::path& dir, const std::string& name);
// The file a start name (with "/" separators) names: the file itself, else LIB/<name>, else
// LIB/<name>.ps in the LIB/ folders in turn; empty when none exists.
std::string StartFile(const std::string& name, const std::vector<std::string>& libDirs);
// A file a job names, as Ghostscript must open it: absolute when it lies in the working folder
// (path control judges the folder it really lies in), else found in the LIB/ folders, else as
// given.
std::string JobFilePath(std::string path, const std::vector<std::string>& libDirs);

} // namespace jaws::worker
