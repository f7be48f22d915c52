// Installing deliverables into a machine: built files become symbolic links under their Windows
// names, source-tree data is copied. The manifests are plain text, one entry a line.
#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/runtime.h"

#include "runtime_internal.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qp::machine {
namespace {

namespace fs = std::filesystem;

// The built file for a name: exact, then without regard to case, then with ".so" added.
fs::path FindBuilt(const fs::path& binDir, const std::string& name) {
    std::error_code ec;
    if (fs::exists(binDir / name, ec))
        return binDir / name;
    std::string folded = FoldUtf8(name);
    std::string foldedSo = FoldUtf8(name + ".so");
    // One pass tests both folded forms: "Foo.dll" matches "foo.dll" as well as "foo.dll.so", and
    // the first match in directory order is returned. A missing folder gives no entries and so an
    // empty path, which Install reads as not built.
    for (const auto& entry : fs::directory_iterator(binDir, ec)) {
        std::string candidate = FoldUtf8(entry.path().filename().string());
        if (candidate == folded || candidate == foldedSo)
            return entry.path();
    }
    return {};
}

// Creates the folders of a Windows path (existing ones resolved without regard to case).
bool MakeFolders(const std::string& windowsFolder, std::string* error) {
    // `error` is written without a null test here and in CopyTree, so callers must pass a real
    // string; Install makes sure of it with `scratch`.
    std::string full = NormalizeWindowsPath(windowsFolder);
    if (full.empty()) {
        *error = "bad Windows path \"" + windowsFolder + "\"";
        return false;
    }
    fs::path host = MapPath(full);
    if (host.empty()) {
        *error = "cannot map \"" + windowsFolder + "\" (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    std::error_code ec;
    fs::create_directories(host, ec);
    if (ec) {
        *error = "cannot create " + host.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// Merges into an existing folder: files of the same name are overwritten and others already in the
// target stay.
bool CopyTree(const fs::path& from, const fs::path& to, std::string* error) {
    std::error_code ec;
    fs::create_directories(to, ec);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) {
        *error = "cannot copy " + from.string() + " to " + to.string() + ": " + ec.message();
        return false;
    }
    return true;
}

} // namespace

// Entries are appended to whatever the vector holds, and those read before a bad line remain in it
// when the result is false. `error` may be null.
bool ParseManifest(const fs::path& manifest, std::vector<InstallEntry>& entries, std::string* error) {
    std::string text;
    if (!ReadWholeHostFile(manifest, text)) {
        if (error)
            *error = "cannot read " + manifest.string();
        return false;
    }
    int number = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t lf = text.find('\n', pos);
        // A last line without a line feed runs to the end of the text and still counts as an
        // entry.
        std::string line = text.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos);
        pos = lf == std::string::npos ? text.size() : lf + 1;
        // Counted before blank and comment lines are skipped, so that messages give the line's
        // place in the manifest.
        ++number;
        // Also removes the carriage return of files with Windows line ends, which would otherwise
        // become part of the source name.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        line = line.substr(start);
        // The source is the last blank-separated word: Windows paths may hold blanks.
        std::size_t split = line.find_last_of(" \t");
        if (split == std::string::npos) {
            if (error)
                *error = manifest.string() + ":" + std::to_string(number) +
                         ": expected \"<Windows path> <source>\"";
            return false;
        }
        // The split is at the last blank, so padding between the columns stays on this side and is
        // trimmed next. "C:\My App\a.dll   a.so" gives "C:\My App\a.dll" and "a.so".
        std::string windows = line.substr(0, split);
        while (!windows.empty() && (windows.back() == ' ' || windows.back() == '\t'))
            windows.pop_back();
        entries.push_back(InstallEntry{windows, line.substr(split + 1), number});
    }
    return true;
}

// Works through the entries in order. A bad path, a missing tree source or a failed host operation
// stops it at once and leaves earlier entries installed; names that are not built are gathered and
// reported at the end.
bool Install(const std::vector<InstallEntry>& entries, const InstallOptions& options,
             std::vector<std::string>* log, std::string* errorOut) {
    std::string scratch;
    std::string* error = errorOut ? errorOut : &scratch;
    EnsureSeeded();
    std::string missing;
    for (const InstallEntry& entry : entries) {
        // Taken from the path as written: a trailing separator means "into this folder under the
        // source's own name".
        bool folderTarget = !entry.windowsPath.empty() &&
                            (entry.windowsPath.back() == '\\' || entry.windowsPath.back() == '/');
        std::string full = NormalizeWindowsPath(entry.windowsPath);
        if (full.empty()) {
            *error =
                "line " + std::to_string(entry.line) + ": bad Windows path \"" + entry.windowsPath + "\"";
            return false;
        }
        // For "C:\a.dll" this leaves "C:", which in Windows means the drive's current folder, so
        // the separator is put back to name the drive's root.
        std::string parent = full.substr(0, full.rfind('\\'));
        if (parent.size() == 2)
            parent += '\\';
        fs::path source;
        // "@inf/a.inf" is taken from sourceDir as inf/a.inf and copied; a source without the @ is
        // looked up in binDir and linked.
        bool fromTree = !entry.source.empty() && entry.source[0] == '@';
        if (fromTree) {
            source = options.sourceDir / entry.source.substr(1);
            std::error_code ec;
            if (!fs::exists(source, ec)) {
                *error = "line " + std::to_string(entry.line) + ": no " + source.string();
                return false;
            }
        } else {
            source = FindBuilt(options.binDir, entry.source);
            if (source.empty()) {
                // The rest still goes in: one component that failed to build leaves the others usable.
                if (!missing.empty())
                    missing += "; ";
                missing += "line " + std::to_string(entry.line) + ": " + entry.source + " is not built in " +
                           options.binDir.string();
                continue;
            }
        }
        std::error_code ec;
        bool sourceIsFolder = fs::is_directory(source, ec);
        std::string action;
        if (fromTree)
            action = fmt("copy %s -> %s", source.c_str(), full.c_str());
        else
            action = fmt("link %s -> %s", full.c_str(), fs::absolute(source).c_str());
        // Logged before the work is done, so in a failed run the last line may describe an action
        // that did not complete.
        if (log)
            log->push_back(action);
        // A dry run has checked this entry's path and source by now, but creates no folder, copy
        // or link for it. EnsureSeeded has already run.
        if (options.dryRun)
            continue;
        // A folder source is copied as the target itself, so the full path must exist; for a
        // single file its parent is enough.
        if (!MakeFolders(folderTarget || sourceIsFolder ? full : parent, error))
            return false;
        fs::path target = MapPath(full);
        if (fromTree) {
            if (sourceIsFolder) {
                if (!CopyTree(source, target, error))
                    return false;
            } else {
                fs::path file = folderTarget ? target / source.filename() : target;
                fs::copy_file(source, file, fs::copy_options::overwrite_existing, ec);
                if (ec) {
                    *error = "cannot copy " + source.string() + ": " + ec.message();
                    return false;
                }
            }
            continue;
        }
        // The name comes from the file that was found, so a match made by adding ".so" keeps that
        // ending in the link.
        fs::path link = folderTarget ? target / source.filename() : target;
        struct stat st {};
        // lstat looks at the link itself. With stat, a link whose target is gone would seem absent
        // and symlink would then fail with EEXIST. Unlinking removes the old link, not the built
        // file behind it.
        if (::lstat(link.c_str(), &st) == 0)
            ::unlink(link.c_str());
        // The target is absolute because a relative one would be resolved from the link's own
        // folder.
        if (::symlink(fs::absolute(source).c_str(), link.c_str()) != 0) {
            *error = "cannot link " + link.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    // Reached after the remaining entries went in, so false here can mean a partly usable install.
    if (!missing.empty()) {
        *error = missing;
        return false;
    }
    return true;
}

} // namespace qp::machine
