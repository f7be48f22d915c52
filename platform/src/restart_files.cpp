// The file operations a restart runs before anything else starts: the NT family's
// PendingFileRenameOperations (pairs "\??\source", "" to delete or "[!]\??\target" to rename,
// "!" allowing an existing target to be replaced), then WININIT.INI's [rename] section
// ("DEST=SOURCE" lines, "NUL=path" deleting), after which the file becomes WININIT.BAK.
#include "qp/restart.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/profile.h"
#include "qp/registry.h"
#include "qp/runtime.h"

namespace qp::machine {
namespace {

// Carries out two queued lists of deletes and moves in order, registry first, and reports whether
// everything succeeded. Both runners go through the same delete and move helpers, which write one
// log line per operation when a log is given. A failed entry turns the result false but does not
// stop the entries after it. Each list is retired once it has been worked through, by deleting the
// registry value or renaming the INI file, and an absent list counts as success.
constexpr const char* kSessionManager = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr const char* kPendingValue = "PendingFileRenameOperations";
constexpr std::string_view kNtPrefix = "\\??\\";

void Note(std::vector<std::string>* log, std::string line) {
    if (log)
        log->push_back(std::move(line));
}

std::string Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    return first == std::string_view::npos
               ? std::string()
               : std::string(text.substr(first, text.find_last_not_of(" \t") + 1 - first));
}

std::string WithoutNtPrefix(std::string_view path) {
    return std::string(path.substr(0, kNtPrefix.size()) == kNtPrefix ? path.substr(kNtPrefix.size()) : path);
}

// Deletes a file, or an empty folder, as the restart does.
bool DeleteAtRestart(const std::string& path, std::vector<std::string>* log) {
    // A path that does not exist yields INVALID_FILE_ATTRIBUTES and is reported as a failed
    // delete. That value has the directory bit set, so it must be ruled out before the bit is
    // tested.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    const bool ok = attributes != INVALID_FILE_ATTRIBUTES &&
                    ((attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryA(path.c_str())
                                                             : DeleteFileA(path.c_str()));
    Note(log, std::string(ok ? "deleted " : "could not delete ") + path);
    return ok;
}

bool MoveAtRestart(const std::string& from, const std::string& to, bool replace,
                   std::vector<std::string>* log) {
    // Without the replace flag an existing target makes the move fail. The copy flag lets a file
    // move to another volume, where a plain rename cannot.
    const bool ok = MoveFileExA(from.c_str(), to.c_str(),
                                MOVEFILE_COPY_ALLOWED | (replace ? MOVEFILE_REPLACE_EXISTING : 0));
    Note(log, std::string(ok ? "moved " : "could not move ") + from + " to " + to);
    return ok;
}

// Empty items are kept, because an empty second half of a pair means delete. The bytes
// "a\0\0b\0c\0\0" give "a", "", "b", "c", "", so stopping at the first empty item would lose the
// second pair. Bytes after the last terminator are dropped.
std::vector<std::string> MultiStrings(const std::vector<BYTE>& data) {
    std::vector<std::string> items;
    std::string item;
    for (BYTE b : data) {
        if (b == 0) {
            items.push_back(item);
            item.clear();
        } else {
            item += static_cast<char>(b);
        }
    }
    return items;
}

bool RunNtPendingList(std::vector<std::string>* log) {
    RegValue value;
    if (!RegReadValue(HKEY_LOCAL_MACHINE, kSessionManager, kPendingValue, value) ||
        value.type != REG_MULTI_SZ)
        return true;
    // The list ends with an extra terminator, which reads as one empty item past the last pair.
    const auto items = MultiStrings(value.data);
    bool ok = true;
    // Needing i + 1 in range skips an unpaired last item: five items run the pairs at 0 and 2.
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
        const std::string source = WithoutNtPrefix(items[i]);
        std::string_view target = items[i + 1];
        if (source.empty())
            continue;
        if (target.empty()) {
            // The operation stands left of && so that it still runs after an earlier failure.
            ok = DeleteAtRestart(source, log) && ok;
            continue;
        }
        const bool replace = target.front() == '!';
        ok = MoveAtRestart(source, WithoutNtPrefix(replace ? target.substr(1) : target), replace, log) && ok;
    }
    // The value goes even when some operations failed, so they are not tried again at the next
    // restart.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, kPendingValue);
        RegCloseKey(key);
    }
    return ok;
}

bool RunWininit(std::vector<std::string>* log) {
    const std::string ini = WindowsDirectory() + "\\WININIT.INI";
    std::string text;
    if (!ReadWholeHostFile(MapPath(ini), text))
        return true;
    bool ok = true;
    for (const std::string& raw : ProfileText(text).SectionLines("rename")) {
        const std::size_t eq = raw.find('=');
        // The test for '=' comes first: it guarantees that the trimmed line is not empty when
        // front() is called.
        if (eq == std::string::npos || Trimmed(raw).front() == ';')
            continue;
        const std::string dest = Trimmed(std::string_view(raw).substr(0, eq));
        const std::string source = Trimmed(std::string_view(raw).substr(eq + 1));
        if (source.empty())
            continue;
        ok = (EqualNoCase(dest, "NUL") ? DeleteAtRestart(source, log)
                                       : MoveAtRestart(source, dest, true, log)) &&
             ok;
    }
    const std::string bak = WindowsDirectory() + "\\WININIT.BAK";
    // This waits until the lines have run and replaces an earlier WININIT.BAK. If it fails, the
    // INI stays in place and the result is false.
    ok = MoveAtRestart(ini, bak, true, log) && ok;
    return ok;
}

} // namespace

bool RunPendingFileOperations(std::vector<std::string>* log) {
    // The first result is stored before the second call, so a failure in the registry list does
    // not keep WININIT.INI from running.
    const bool nt = RunNtPendingList(log);
    return RunWininit(log) && nt;
}

} // namespace qp::machine
