// Small private stand-ins for platform services the console needs before the platform layers
// land (path mapping against the fixed working folder, case-insensitive lookup, whole-file
// replace, module loading by Windows name, local time). Each is meant to be replaced by the
// platform's own call; the console code calls only these names.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hostsys {

// The console's working folder: fixed once at start-up (QNCHDIR:) and never moved.
void SetWorkingFolder(const std::string& windowsOrHostPath);
// Makes the working folder the process's current folder too, for libraries that resolve
// relative names themselves (the interpreter). Called once, at start-up.
bool EnterWorkingFolder();
const std::string& WorkingFolder(); // as given (Windows text or host path)
std::filesystem::path WorkingFolderHost();

// Maps a Windows path text ("\" separators, drive letter, relative to the working folder) or a
// host absolute path to an existing host path, resolving each component without regard to
// case; a missing last component keeps its spelling (for creation).
std::filesystem::path MapPath(const std::string& path);

bool FileExists(const std::string& path);
std::optional<std::vector<uint8_t>> ReadFile(const std::string& path);
// Writes to "<path>.new", flushes it to disk and renames it over path.
bool ReplaceFile(const std::string& path, std::span<const uint8_t> data);
bool DeleteFile(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);
int64_t FileSize(const std::string& path); // -1 when missing
std::FILE* OpenRead(const std::string& path);
// Names in a folder matching a Windows pattern ("*.DLL"), case-insensitively, sorted.
std::vector<std::string> ListFolder(const std::string& folder, const std::string& pattern);
bool WildcardMatch(std::string_view pattern, std::string_view name);
bool EqualNoCase(std::string_view a, std::string_view b);

// Module loading by Windows name: "X.DLL" finds "X.DLL" or "X.so" (any case) in the working
// folder, then beside the program. A folder in the name is mapped with MapPath.
struct Module {
    void* handle = nullptr;
    std::string path;
};
std::optional<Module> LoadModule(const std::string& name, int* error);
void* ModuleSymbol(const Module& module, const char* name);
void FreeModule(Module& module);

int LastErrorCode(); // errno-style code of the last failed call here

struct LocalClock {
    int hour, minute, second;
};
LocalClock LocalTimeNow();
int64_t Now(); // seconds since 1970

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
void CopyText(char* field, std::size_t size, std::string_view text); // cut, terminated

} // namespace hostsys
