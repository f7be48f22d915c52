// Shell open verb. A program is started through the process layer like any other; every other
// file goes to the open service, which either records the request (tests, headless sessions)
// or hands the host path to xdg-open. xdg-open is started with posix_spawnp and an argument
// vector, never through a shell, so no file name can be read as a command.
#include "qp/shell.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/process.h"
#include "qp/runtime.h"
#include "qp/shelllink.h"
#include "shell_internal.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

extern char** environ;

namespace qp {

namespace {

namespace fs = std::filesystem;

// What Windows hands back as the "instance" of a successful open: any value above 32.
constexpr int kOpened = 42;

HINSTANCE Result(int code) {
    return reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(code));
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && EqualNoCase(text.substr(text.size() - suffix.size()), suffix);
}

bool IsProgram(const std::string& file) {
    return EndsWithNoCase(file, ".EXE") || EndsWithNoCase(file, ".COM");
}

// A name with a drive, a UNC prefix, a leading separator or a host path does not take the
// directory.
bool IsRelative(std::string_view file) {
    if (file.size() >= 2 && file[1] == ':')
        return false;
    return file.empty() || (file[0] != '\\' && file[0] != '/');
}

std::string Join(std::string_view directory, std::string_view file) {
    if (directory.empty() || !IsRelative(file))
        return std::string(file);
    std::string out(directory);
    if (out.back() != '\\' && out.back() != '/')
        out.push_back('\\');
    return out.append(file);
}

// Win32 errors of a failed program start as the shell reports them.
int ShellCodeOf(DWORD error) {
    constexpr struct {
        DWORD error;
        int code;
    } kCodes[] = {
        {ERROR_FILE_NOT_FOUND, SE_ERR_FNF},
        {ERROR_PATH_NOT_FOUND, SE_ERR_PNF},
        {5, SE_ERR_ACCESSDENIED},
        {8, SE_ERR_OOM},
        {193, SE_ERR_BADFORMAT},
        {ERROR_BAD_FORMAT, SE_ERR_BADFORMAT},
    };
    for (const auto& c : kCodes)
        if (c.error == error)
            return c.code;
    return 0; // out of resources, as Windows says for anything else
}

HINSTANCE StartProgram(const std::string& program, LPCSTR parameters, LPCSTR directory, int show) {
    std::string commandLine = QuoteCommandLine({program});
    if (parameters && *parameters)
        commandLine.append(" ").append(parameters);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = WORD(show);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                        directory && *directory ? directory : nullptr, &si, &pi))
        return Result(ShellCodeOf(GetLastError()));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return Result(kOpened);
}

fs::path OpenedLog() {
    return MachineRoot() / "shell" / "opened.log";
}

// Appends one line with a single write on an O_APPEND descriptor, so lines of processes
// sharing the machine never interleave.
bool Record(std::string_view verb, const std::string& file, std::string_view parameters, int show) {
    std::error_code ec;
    fs::create_directories(OpenedLog().parent_path(), ec);
    // One request is one line of four fields, whatever the parameters hold.
    std::string params(parameters);
    for (char& c : params)
        if (c == '\t')
            c = ' ';
    std::string line(verb);
    line.append("\t").append(file).append("\t").append(params);
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    line.append("\t").append(std::to_string(show)).append("\n");
    const int fd = ::open(OpenedLog().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return written;
}

bool ExecutableOnPath(const char* name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string folder(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (!folder.empty() && ::access((folder + "/" + name).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

bool DesktopSession() {
    const std::string choice = MachineSetting("Shell", "OpenService");
    if (EqualNoCase(choice, "RECORD"))
        return false;
    if (EqualNoCase(choice, "XDG-OPEN"))
        return true;
    for (const char* k : {"QUINTREL_UI", "QP_UI"})
        if (const char* v = std::getenv(k); v && EqualNoCase(v, "HEADLESS"))
            return false;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!(x11 && *x11) && !(wayland && *wayland))
        return false;
    return ExecutableOnPath("xdg-open");
}

// Starts xdg-open on the host path and reaps it in the background; the handler it starts
// outlives it, so nothing waits for the user here.
bool HostOpen(const fs::path& host) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::string program = "xdg-open";
    std::string target = host.string();
    char* argv[] = {program.data(), target.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

} // namespace

HINSTANCE ShellExecuteA(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, int show) {
    if (!file || !*file) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return Result(SE_ERR_FNF);
    }
    const std::string given = Join(directory ? directory : "", file);
    const std::string chosenVerb = verb && *verb ? verb : "open";
    const bool open = EqualNoCase(chosenVerb, "OPEN");

    // A program is looked for in the directory first; a bare name found nowhere there is left to
    // the process layer's own search (the install links, the search path).
    if (open && IsProgram(given)) {
        const bool bare = std::string_view(file).find_first_of("\\/:") == std::string_view::npos;
        const bool inDirectory = GetFileAttributesA(given.c_str()) != INVALID_FILE_ATTRIBUTES;
        return StartProgram(bare && !inDirectory ? std::string(file) : given, parameters, directory, show);
    }

    // Paths reach the shell in Windows form or, from code that already mapped them, as absolute
    // host paths; the service sees the Windows form of either where the machine has one.
    DWORD error = 0;
    const std::string full = given[0] == '/' ? ToWindowsPath(fs::path(given).lexically_normal())
                                             : NormalizeWindowsPath(given, &error);
    if (full.empty() || GetFileAttributesA(full.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (!full.empty())
            error = GetLastError();
        const int code = error == ERROR_PATH_NOT_FOUND ? SE_ERR_PNF : SE_ERR_FNF;
        SetLastError(code == SE_ERR_PNF ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
        return Result(code);
    }
    if (!open) {
        SetLastError(1155); // ERROR_NO_ASSOCIATION
        return Result(SE_ERR_NOASSOC);
    }
    // A shortcut opens what it points at, with its own arguments and folder, as a logon does.
    if (shell::IsShortcutName(full))
        if (const auto link = shell::ReadShortcut(full); link && !shell::IsShortcutName(link->target))
            return ShellExecuteA(owner, "open", link->target.c_str(), link->arguments.c_str(),
                                 link->workingDirectory.c_str(), link->showCmd);
    if (!shell::detail::OpenService(chosenVerb, full, parameters ? parameters : "", show, true)) {
        SetLastError(1155);
        return Result(SE_ERR_NOASSOC);
    }
    SetLastError(ERROR_SUCCESS);
    return Result(kOpened);
}

namespace shell {

namespace detail {

bool OpenService(std::string_view verb, const std::string& windowsPath, std::string_view parameters, int show,
                 bool hostOpen) {
    return hostOpen && DesktopSession() ? HostOpen(MapPath(windowsPath))
                                        : Record(verb, windowsPath, parameters, show);
}

} // namespace detail

std::vector<OpenedFile> OpenedFiles() {
    std::vector<OpenedFile> out;
    std::ifstream in(OpenedLog(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        OpenedFile entry;
        std::string_view rest = line;
        std::string_view fields[4];
        for (int i = 0; i < 4; ++i) {
            const auto tab = i < 3 ? rest.find('\t') : std::string_view::npos;
            fields[i] = rest.substr(0, tab);
            rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
        }
        entry.verb = fields[0];
        entry.file = fields[1];
        entry.parameters = fields[2];
        entry.show = std::atoi(std::string(fields[3]).c_str());
        out.push_back(std::move(entry));
    }
    return out;
}

} // namespace shell

} // namespace qp
