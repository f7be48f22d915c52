// Removing the restarter's own file: deleted at once when it can be, otherwise a "NUL=<path>"
// line in WININIT.INI's [rename] section, which the machine's restart processing runs. The file
// is opened unshared in the machine's Windows folder, edited as text and written back whole.
#include "restarter.h"

#include "qp/files.h"
#include "qp/runtime.h"

#include <vector>

namespace wakora {

namespace {

bool LineStartsWith(std::string_view text, std::size_t at, std::string_view prefix) {
    return text.size() - at >= prefix.size() && qp::EqualNoCase(text.substr(at, prefix.size()), prefix);
}

// Where each line starts: 0 and behind every line feed (the end of the text too, after a last
// line feed: an empty line).
std::vector<std::size_t> LineStarts(std::string_view text) {
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n')
            starts.push_back(i + 1);
    return starts;
}

bool EndsSection(std::string_view text, std::size_t at) {
    return at == text.size() || text[at] == '\r' || text[at] == '\n' || text[at] == '[';
}

} // namespace

std::string InsertRenameLine(std::string_view text, std::string_view line) {
    const std::vector<std::size_t> starts = LineStarts(text);
    for (std::size_t i = 0; i < starts.size(); ++i) {
        if (!LineStartsWith(text, starts[i], "[rename]"))
            continue;
        std::string out(text);
        for (std::size_t j = i + 1; j < starts.size(); ++j)
            if (EndsSection(text, starts[j]))
                return out.insert(starts[j], line);
        return out.append("\r\n").append(line);
    }
    std::string out(text);
    // A last line without its line end keeps its own line.
    if (!out.empty() && out.back() != '\n')
        out.append("\r\n");
    return out.append("[rename]\r\n").append(line);
}

namespace {

void AppendWininitRename(std::string_view left, std::string_view right) {
    char windows[qp::MAX_PATH + 1] = "";
    const qp::UINT n = qp::GetWindowsDirectoryA(windows, sizeof windows);
    if (n == 0 || n > qp::MAX_PATH)
        return;
    const std::string file = std::string(windows) + "\\WININIT.INI";
    qp::HANDLE h = qp::CreateFileA(file.c_str(), qp::GENERIC_READ | qp::GENERIC_WRITE, 0, nullptr,
                                   qp::OPEN_ALWAYS, qp::FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == qp::INVALID_HANDLE_VALUE)
        return;
    const qp::DWORD size = qp::GetFileSize(h, nullptr);
    std::string old(size == qp::INVALID_FILE_SIZE ? 0 : size, '\0');
    qp::DWORD got = 0;
    if (!old.empty() && !qp::ReadFile(h, old.data(), qp::DWORD(old.size()), &got, nullptr))
        got = 0;
    old.resize(got);
    std::string line(left);
    line.append("=").append(right).append("\r\n");
    const std::string text = InsertRenameLine(old, line);
    qp::DWORD written = 0;
    if (qp::SetFilePointer(h, 0, nullptr, qp::FILE_BEGIN) == 0 &&
        qp::WriteFile(h, text.data(), qp::DWORD(text.size()), &written, nullptr) && written == text.size())
        qp::SetEndOfFile(h);
    qp::CloseHandle(h);
}

bool StillThere(const std::string& path) {
    qp::HANDLE h = qp::CreateFileA(path.c_str(), 0, qp::FILE_SHARE_READ | qp::FILE_SHARE_WRITE, nullptr,
                                   qp::OPEN_EXISTING, 0, nullptr);
    if (h == qp::INVALID_HANDLE_VALUE)
        return false;
    qp::CloseHandle(h);
    return true;
}

} // namespace

void DeleteSelfAtReboot(const Paths& paths) {
    if (!qp::DeleteFileA(paths.installed.c_str()) && StillThere(paths.installed))
        AppendWininitRename("NUL", paths.installed);
}

} // namespace wakora
