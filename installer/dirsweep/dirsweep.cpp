// The removal walk deletes what it can, pass after pass, so that the uninstaller that started
// the program (still running for a moment) goes as soon as it has ended. The passes are bounded:
// a file that stays in use is handed to the next start together with the folders above it, so
// the program always ends.
#include "dirsweep.h"

#include "usbsweep.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/runtime.h"
#include "qp/sync.h"

#include <array>
#include <filesystem>
#include <system_error>
#include <vector>

using namespace qp;

namespace dirsweep {

namespace {

constexpr std::string_view kRestoreEnding = " -R";
// About five seconds of passes: long enough for the uninstaller to end.
constexpr int kPasses = 100;
constexpr DWORD kPauseMs = 50;
constexpr std::array<const char*, 4> kKeptFiles = {"hxdelete.EXE", "Dirsweep.EXE", "hxinst95.DLL", "LPT.ORG"};

bool IsLink(const std::string& windowsPath) {
    const std::filesystem::path host = MapPath(windowsPath);
    std::error_code error;
    return host.empty() || std::filesystem::is_symlink(std::filesystem::symlink_status(host, error));
}

// Same folder or one below it, without regard to case.
bool Within(std::string_view inner, std::string_view outer) {
    if (inner.size() < outer.size() || !EqualNoCase(inner.substr(0, outer.size()), outer))
        return false;
    return inner.size() == outer.size() || inner[outer.size()] == '\\';
}

std::string Join(const std::string& folder, std::string_view name) {
    return fmt("%s\\%.*s", folder.c_str(), int(name.size()), name.data());
}

bool IsDots(const char* name) {
    return std::string_view(name) == "." || std::string_view(name) == "..";
}

// One pass over a folder: deletes files and links, descends into real folders, removes the folder
// when it came out empty. True when the folder is gone (or, at the top, when nothing was left).
bool DeletePass(const std::string& folder, bool top) {
    WIN32_FIND_DATAA entry{};
    const HANDLE find = FindFirstFileA(Join(folder, "*.*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return true;
    bool allDeleted = true;
    do {
        if (IsDots(entry.cFileName))
            continue;
        const std::string path = Join(folder, entry.cFileName);
        if (IsLink(path)) {
            std::error_code error;
            allDeleted = std::filesystem::remove(MapPath(path), error) && allDeleted;
        } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            allDeleted = DeletePass(path, false) && allDeleted;
        } else {
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            allDeleted = DeleteFileA(path.c_str()) && allDeleted;
        }
    } while (FindNextFileA(find, &entry));
    FindClose(find);
    if (!allDeleted)
        return false;
    SetFileAttributesA(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
    return RemoveDirectoryA(folder.c_str()) || top;
}

// What stayed: folder lines before their content, so that the requests (each placed at the head
// of the restart list) run content first.
void DeferRest(const std::string& folder) {
    SetFileAttributesA(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
    usbsweep::DeferDeleteViaWinInit(folder, nullptr);
    WIN32_FIND_DATAA entry{};
    const HANDLE find = FindFirstFileA(Join(folder, "*.*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        if (IsDots(entry.cFileName))
            continue;
        const std::string path = Join(folder, entry.cFileName);
        if (!IsLink(path) && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            DeferRest(path);
        } else {
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            usbsweep::DeferDeleteViaWinInit(path, nullptr);
        }
    } while (FindNextFileA(find, &entry));
    FindClose(find);
}

void DeleteFileClearingReadOnly(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesA(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    if (!DeleteFileA(path.c_str()) && GetLastError() == ERROR_ACCESS_DENIED)
        usbsweep::DeferDeleteViaWinInit(path, nullptr); // the running program itself
}

} // namespace

Request ParseCommandLine(std::string_view line) {
    Request request;
    if (line.size() >= kRestoreEnding.size() + 1 && line.ends_with(kRestoreEnding)) {
        request.restore = true;
        line.remove_suffix(kRestoreEnding.size());
    }
    if (line.ends_with('\\'))
        line.remove_suffix(1);
    request.folder.assign(line);
    return request;
}

bool SafeRoot(std::string_view folder) {
    if (folder.size() < 4 || folder[1] != ':' || folder[2] != '\\')
        return false;
    std::string walked(folder.substr(0, 2));
    for (std::size_t start = 3;;) {
        const std::size_t cut = folder.find('\\', start);
        const std::string_view part = folder.substr(start, cut - start);
        if (part.empty() || part == "." || part == ".." ||
            part.find_first_of("*?/") != std::string_view::npos)
            return false;
        walked = Join(walked, part);
        if (IsLink(walked))
            return false;
        if (cut == std::string_view::npos)
            break;
        start = cut + 1;
    }
    for (const std::string& guarded : {WindowsDirectory(), SystemDirectory()})
        if (Within(guarded, walked))
            return false;
    return true;
}

bool DeleteTree(const std::string& folder) {
    for (int pass = 0; pass < kPasses; ++pass) {
        if (DeletePass(folder, true))
            return true;
        Sleep(kPauseMs);
    }
    DeferRest(folder);
    return false;
}

void RestoreKeptFiles(const std::string& folder) {
    CreateDirectoryA(folder.c_str(), nullptr);
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    std::string tempFolder = temp;
    if (tempFolder.ends_with('\\'))
        tempFolder.pop_back();
    for (const char* name : kKeptFiles)
        CopyFileA(Join(tempFolder, name).c_str(), Join(folder, name).c_str(), FALSE);
    for (const char* name : kKeptFiles)
        DeleteFileClearingReadOnly(Join(tempFolder, name));
}

} // namespace dirsweep
