// Files of the kit that are in use go at the next start. The 9x family has no delay-until-reboot
// move, so the request becomes a line of WinInit.Ini's [Rename] section, written into the file
// through a mapping as the system's own tools do: the file grows by the line, the rest of it
// moves down, and the line lands right behind the header line (after its line break), so the
// header and every other line stay as they were.
#include "usbsweep.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/runtime.h"
#include "qp/trace.h"

#include <cstring>
#include <string>
#include <string_view>

using namespace qp;

namespace usbsweep {

namespace {

constexpr const char* kRenameHeaders[] = {"[Rename]", "[RENAME]", "[rename]"};

// Where the line goes in the current text: behind the first header found (at a line start),
// with the break that header line may lack; else at the end behind a new header.
struct Insertion {
    std::size_t at;
    std::string text;
};

Insertion PlaceLine(std::string_view text, const std::string& line) {
    for (const char* header : kRenameHeaders) {
        for (std::size_t at = text.find(header); at != std::string_view::npos;
             at = text.find(header, at + 1)) {
            if (at != 0 && text[at - 1] != '\n')
                continue;
            const std::size_t eol = text.find('\n', at);
            if (eol == std::string_view::npos)
                return {text.size(), "\r\n" + line};
            return {eol + 1, line};
        }
    }
    const bool broken = text.empty() || text.back() == '\n';
    return {text.size(), std::string(broken ? "" : "\r\n") + "[Rename]\r\n" + line};
}

class Handle {
public:
    explicit Handle(HANDLE h) : m_H(h) {}
    ~Handle() {
        if (m_H && m_H != INVALID_HANDLE_VALUE)
            CloseHandle(m_H);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return m_H; }
    bool ok() const { return m_H && m_H != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_H;
};

bool InsertIntoWinInit(const std::string& line) {
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    const std::string path = std::string(windows) + "\\WinInit.Ini";
    Handle file(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.ok())
        return false;
    const DWORD size = GetFileSize(file.get(), nullptr);
    std::string current;
    if (size > 0) {
        Handle reading(CreateFileMappingA(file.get(), nullptr, PAGE_READWRITE, 0, size, nullptr));
        const void* view = reading.ok() ? MapViewOfFile(reading.get(), FILE_MAP_WRITE, 0, 0, size) : nullptr;
        if (!view)
            return false;
        current.assign(static_cast<const char*>(view), size);
        UnmapViewOfFile(view);
    }
    const Insertion insertion = PlaceLine(current, line);
    const DWORD grown = DWORD(size + insertion.text.size());
    Handle mapping(CreateFileMappingA(file.get(), nullptr, PAGE_READWRITE, 0, grown, nullptr));
    auto* view = mapping.ok() ? static_cast<char*>(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, grown))
                              : nullptr;
    if (!view)
        return false;
    std::memmove(view + insertion.at + insertion.text.size(), view + insertion.at, size - insertion.at);
    std::memcpy(view + insertion.at, insertion.text.data(), insertion.text.size());
    const bool flushed = FlushViewOfFile(view, grown);
    UnmapViewOfFile(view);
    return flushed;
}

// The drive root ("C:", "C:\") or a path with an empty or ".." component is never deleted.
bool PlainFilePath(std::string_view path) {
    if (path.size() < 4 || path[1] != ':' || path[2] != '\\')
        return false;
    for (std::size_t start = 3;;) {
        const std::size_t cut = path.find('\\', start);
        const std::string_view part = path.substr(start, cut - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (cut == std::string_view::npos)
            return true;
        start = cut + 1;
    }
}

} // namespace

int DeferDeleteViaWinInit(const std::string& path, const char* newName) {
    if (MoveFileExA(path.c_str(), newName, MOVEFILE_DELAY_UNTIL_REBOOT))
        return 1;
    const std::string line = fmt("%s=%s\r\n", newName ? newName : "NUL", path.c_str());
    const bool written = InsertIntoWinInit(line);
    OutputDebugStringA(fmt(" Deferring File <%s> result %d\n", path.c_str(), written ? 1 : 0).c_str());
    return written ? 1 : 0;
}

int DeleteFileOrDefer(const std::string& path) {
    if (!PlainFilePath(path)) {
        OutputDebugStringA(fmt(" Refusing File <%s>\n", path.c_str()).c_str());
        return 0;
    }
    const BOOL deleted = DeleteFileA(path.c_str());
    const DWORD error = deleted ? ERROR_SUCCESS : GetLastError();
    OutputDebugStringA(fmt(" Deleting File <%s> result %d\n", path.c_str(), int(error)).c_str());
    if (deleted)
        return 1;
    return error == ERROR_ACCESS_DENIED ? DeferDeleteViaWinInit(path, nullptr) : 0;
}

} // namespace usbsweep
