// The file-access rules of the jobs (see pathcontrol.h).
//
// Patterns are Ghostscript's: "<folder>/*" admits everything below the folder. A relative
// pattern matches relative references only ("./x" does not match "x"), and Ghostscript reduces
// ".." before it matches, so "LIB/../../x" does not match "LIB/*".
#include "pathcontrol.h"

#include "hostpaths.h"
#include "qp/files.h"
#include "qp/machine.h"

#include <ghostscript/iapi.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace fs = std::filesystem;

namespace jaws::worker {
namespace {

// Ghostscript's own folders outside its search path: the fontmaps name font files in the
// system font folders, and its colour profiles sit beside its library. Ghostscript does not
// admit its search path itself when path control is activated through the API (only under
// -dSAFER on its command line), so these are listed here. The distribution links Ghostscript's
// colour profiles in from the system colour folder.
constexpr const char* kGhostscriptFolders[] = {
    "/usr/share/ghostscript",     "/var/lib/ghostscript",         "/usr/share/fonts",
    "/usr/share/cups/fonts",      "/usr/local/share/ghostscript", "/usr/local/share/fonts",
    "/usr/local/lib/ghostscript", "/usr/share/color/icc"};

// Links followed before a path counts as a loop (the kernel's own limit).
constexpr int kMaxLinks = 40;
constexpr std::string_view kBelow = "/*";

// Folders of the working folder that jobs and devices name relatively: start files, colour
// resources, fonts, the composite job's images.
constexpr const char* kRelativeFolders[] = {"LIB", "RESOURCE", "fonts", "COMPOSITEPS"};

// Where jobs and devices write: the composite job's images, relatively and absolutely.
constexpr char kWritableFolder[] = "COMPOSITEPS";

// Whether `path` is `folder` or lies below it (both resolved).
bool Below(const fs::path& path, const fs::path& folder) {
    auto fi = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first;
    return fi == folder.end() || (fi->empty() && std::next(fi) == folder.end());
}

// True when `folder` is the user's home folder, one above it or "/": admitting such a folder
// whole would admit the user's private files.
bool HoldsHome(const fs::path& folder) {
    const char* home = std::getenv("HOME");
    return Below(fs::path(home && *home ? home : "/").lexically_normal(), folder.lexically_normal());
}

void AddFolder(std::vector<std::string>& patterns, const fs::path& folder) {
    std::string text = folder.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    if (text.empty() || text == "/")
        return;
    patterns.push_back(text + "/*");
}

void AddSearchPath(std::vector<std::string>& patterns, const char* list) {
    std::string_view rest = list ? list : "";
    while (!rest.empty()) {
        size_t colon = rest.find(':');
        std::string_view item = rest.substr(0, colon);
        if (!item.empty() && item[0] == '/')
            AddFolder(patterns, fs::path(item));
        rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
    }
}

std::vector<std::string> ReadablePatterns(const std::string& cwd, const std::string& temp,
                                          const std::vector<std::string>& libDirs) {
    std::vector<std::string> patterns;
    // Every Windows path of a job, calibration file, resource, start file, PDF input or media
    // file maps to a drive of the machine; UNC names to its network shares.
    const fs::path& root = qp::MachineRoot();
    std::error_code ec;
    if (!root.empty()) {
        // Drives placed elsewhere by machine.ini; without one the drives are the root's own
        // folders (asking the platform then would seed a machine as a side effect).
        if (fs::exists(root / "machine.ini", ec))
            for (char letter = 'A'; letter <= 'Z'; ++letter)
                if (fs::path drive = qp::DriveFolder(letter); !drive.empty() && !HoldsHome(drive))
                    AddFolder(patterns, drive);
        AddFolder(patterns, root / "drives");
        AddFolder(patterns, root / "net");
    }
    // The working folder whole, unless it is the home folder or above it: then only the
    // folders the jobs name in it.
    fs::path work(cwd);
    if (!HoldsHome(work)) {
        AddFolder(patterns, work);
    } else {
        for (const char* name : kRelativeFolders)
            for (const std::string& spelling : {std::string(name), FindNoCase(work, name)})
                if (!spelling.empty())
                    AddFolder(patterns, work / spelling);
    }
    // Relative names resolve against the working folder. A relative "*" would admit
    // "../../x" too, so only the named folders are admitted relatively.
    for (const char* name : kRelativeFolders)
        for (const std::string& spelling : {std::string(name), FindNoCase(work, name)})
            if (!spelling.empty())
                patterns.push_back(spelling + "/*");
    AddFolder(patterns, temp);
    for (const auto& dir : libDirs)
        AddFolder(patterns, fs::absolute(dir));
    for (const char* folder : kGhostscriptFolders)
        AddFolder(patterns, folder);
    AddSearchPath(patterns, std::getenv("GS_LIB"));
    AddSearchPath(patterns, std::getenv("GS_FONTPATH"));
    std::sort(patterns.begin(), patterns.end());
    patterns.erase(std::unique(patterns.begin(), patterns.end()), patterns.end());
    return patterns;
}

} // namespace

fs::path ResolvedPath(const fs::path& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        p = p.lexically_normal();
        fs::path parent = fs::weakly_canonical(p.parent_path(), ec);
        fs::path leaf = p.has_filename() ? parent / p.filename() : parent;
        if (!fs::is_symlink(fs::symlink_status(leaf, ec)))
            return leaf;
        fs::path target = fs::read_symlink(leaf, ec);
        if (ec)
            return {};
        p = target.is_absolute() ? target : parent / target;
    }
    return {};
}

void ResolvedRules::Add(int type, const std::string& pattern) {
    const bool folder = pattern.size() > kBelow.size() &&
                        pattern.compare(pattern.size() - kBelow.size(), kBelow.size(), kBelow) == 0;
    fs::path path = ResolvedPath(folder ? pattern.substr(0, pattern.size() - kBelow.size()) : pattern);
    if (!path.empty())
        m_Rules.push_back({type, std::move(path), folder});
}

bool ResolvedRules::Admits(int type, const fs::path& resolved) const {
    return std::any_of(m_Rules.begin(), m_Rules.end(), [&](const Rule& r) {
        return r.type == type && (r.folder ? Below(resolved, r.path) : resolved == r.path);
    });
}

bool ResolvedRules::Admits(const std::string& file, std::string_view mode) const {
    fs::path resolved = ResolvedPath(file);
    if (resolved.empty())
        return false;
    const bool reads = mode.find_first_of("r+") != std::string_view::npos;
    const bool writes = mode.find_first_of("wa+") != std::string_view::npos;
    return (!reads || Admits(GS_PERMIT_FILE_READING, resolved)) &&
           (!writes || Admits(GS_PERMIT_FILE_WRITING, resolved));
}

std::vector<Permission> PathControl(const std::string& cwd, const std::string& temp,
                                    const std::vector<std::string>& libDirs) {
    std::vector<Permission> rules;
    for (std::string& pattern : ReadablePatterns(cwd, temp, libDirs))
        rules.push_back({GS_PERMIT_FILE_READING, std::move(pattern)});
    for (int type : {GS_PERMIT_FILE_WRITING, GS_PERMIT_FILE_CONTROL}) {
        rules.push_back({type, std::string(kWritableFolder) + "/*"});
        rules.push_back({type, cwd + "/" + kWritableFolder + "/*"});
        rules.push_back({type, temp + "/*"});
    }
    return rules;
}

} // namespace jaws::worker
