// Starting and ending processes. A program is found by its Windows name and started with
// posix_spawn of the host file: never through a shell, so no character of the command text can
// start anything else. The child gets the exact command text (QP_CMDLINE), its Windows current
// folder (QP_CURRENT_DIRECTORY), its own Windows path (QP_MODULE), the Windows environment
// (QP_WINENV) and the machine root, besides an argv split by the Windows rules.
#include "qp/process.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/runtime.h"
#include "qp/version.h"
#include "sync_internal.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qp {
namespace {

namespace fs = std::filesystem;

// How long TerminateProcess waits after SIGTERM before it sends SIGKILL.
constexpr auto TerminateGrace = std::chrono::milliseconds(2000);

// A child process as something to wait on. Its state moves once, from running to done, when the
// child is reaped; after that the host may give the pid to another process, so Reap does not ask
// about it again. Shared use goes through the wait lock, and the state is mutable because a const
// IsSignalled may be the call that discovers the end.
class ProcessObject final : public Waitable {
public:
    explicit ProcessObject(pid_t pid) : m_Pid(pid) {}
    // The end of a child notifies no waiter by itself, so it has to be looked for.
    bool NeedsPolling() const override { return true; }
    // Called with the wait lock held.
    bool IsSignalled() const override {
        Reap();
        return m_Done;
    }
    // Asks without blocking. The host hands out an exit status only once, so the result is kept in
    // the object. While the child runs, waitpid gives 0 and nothing changes.
    void Reap() const {
        if (m_Done)
            return;
        int status = 0;
        const pid_t r = ::waitpid(m_Pid, &status, WNOHANG);
        if (r == m_Pid) {
            m_Done = true;
            std::error_code ec;
            if (!m_Record.empty())
                std::filesystem::remove(m_Record, ec);
            // A forced code goes before the real status: a child ended by SIGTERM would otherwise
            // report 128 + 15 = 143 instead of the code given to TerminateProcess. Without force,
            // a crash by signal 11 reads as 139.
            if (m_Forced)
                m_ExitCode = m_ForcedCode;
            else if (WIFEXITED(status))
                m_ExitCode = static_cast<DWORD>(WEXITSTATUS(status));
            else
                m_ExitCode = 128u + static_cast<DWORD>(WTERMSIG(status));
        } else if (r < 0 && errno == ECHILD) {
            m_Done = true; // reaped elsewhere; the code is unknown
            m_ExitCode = 0;
        }
    }
    // The last reference is gone: reap the child whenever it ends, so no zombie is left behind.
    ~ProcessObject() override {
        Reap();
        if (!m_Done) {
            // The thread gets copies of the pid and the record path because the object is gone
            // before the child ends. It blocks in waitpid, and a call interrupted by a signal is
            // repeated.
            std::thread([pid = m_Pid, record = m_Record] {
                int status;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                std::error_code ec;
                std::filesystem::remove(record, ec);
            }).detach();
        }
    }
    pid_t m_Pid;
    std::filesystem::path m_Record; // removed once reaped
    mutable bool m_Done = false;
    // Holds STILL_ACTIVE until the child is reaped, so GetExitCodeProcess can hand it out
    // unchanged.
    mutable DWORD m_ExitCode = STILL_ACTIVE;
    // Set before the signal is sent, so whichever thread reaps the child reports the forced code.
    bool m_Forced = false;
    DWORD m_ForcedCode = 0;
};

// The primary thread's handle of a started process: signalled with the process.
class ProcessThreadObject final : public Waitable {
public:
    explicit ProcessThreadObject(std::shared_ptr<ProcessObject> p) : m_Process(std::move(p)) {}
    bool NeedsPolling() const override { return true; }
    bool IsSignalled() const override { return m_Process->IsSignalled(); }
    // Shared ownership keeps the process object alive while only the thread handle is open.
    std::shared_ptr<ProcessObject> m_Process;
};

// The file type is tested too, because a folder can also carry the execute permission.
bool IsExecutableFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// In `folder`: the name as written (the installed link), else a host program named after its
// stem when the name ends in ".EXE", both without regard to case.
fs::path FindProgramIn(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec))
        return {};
    // Host file names, folded as the file layer folds them.
    const std::string wanted = FoldUtf8(name);
    std::string stem;
    // The literal is in upper case, so this relies on FoldUtf8 folding to upper case. A name that
    // is only ".EXE" has no stem.
    if (wanted.size() > 4 && wanted.compare(wanted.size() - 4, 4, ".EXE") == 0)
        stem = wanted.substr(0, wanted.size() - 4);
    fs::path asWritten, asStem;
    // Host names are case-sensitive, so the folder is scanned and each name folded instead of
    // opening one path. The scan runs to its end because the order of entries is unspecified: for
    // "tool.exe", a file "tool" seen first must still lose to "Tool.EXE". A read error ends the
    // scan without an exception.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = FoldUtf8(it->path().filename().string());
        if (file == wanted)
            asWritten = it->path();
        else if (!stem.empty() && file == stem)
            asStem = it->path();
    }
    if (!asWritten.empty())
        return asWritten;
    return asStem;
}

// Unset and empty both give an empty path, in which FindProgramIn finds nothing.
fs::path BinFolder() {
    const char* env = std::getenv("QUINTREL_BIN_DIR");
    return env && *env ? fs::path(env) : fs::path();
}

// The order is the search order: the running program's folder, the current folder, the system and
// Windows folders, then PATH. Resolve takes the first match, so moving an entry can change which
// program starts.
std::vector<fs::path> ProgramSearchFolders() {
    std::vector<fs::path> folders;
    char self[4096];
    std::string program = std::getenv("QP_MODULE") ? std::getenv("QP_MODULE") : std::string();
    if (!program.empty()) {
        const auto cut = program.find_last_of('\\');
        // Keeps the backslash of a drive's root: "C:\TOOL.EXE" is cut at 2 and gives "C:\", while
        // "C:\APPS\TOOL.EXE" is cut at 7 and gives "C:\APPS". A bare "C:" would mean the drive's
        // current folder.
        if (cut != std::string::npos)
            folders.push_back(MapPath(program.substr(0, cut == 2 ? 3 : cut)));
    } else {
        // readlink adds no terminator, so the text is built from the returned length.
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0)
            folders.push_back(fs::path(std::string(self, static_cast<std::size_t>(n))).parent_path());
    }
    folders.push_back(MapPath(CurrentDirectory()));
    folders.push_back(machine::SystemFolderHost());
    folders.push_back(machine::WindowsFolderHost());
    char path[4096];
    const DWORD n = GetEnvironmentVariableA("PATH", path, sizeof path);
    // A result of the buffer size or more is the size needed, with nothing copied; PATH is then
    // left out of the search.
    if (n > 0 && n < sizeof path) {
        std::string_view rest(path, n);
        while (!rest.empty()) {
            const auto semi = rest.find(';');
            // Empty entries are skipped, so "A;;B" adds two folders. Without a further semicolon
            // the rest of the text is the last entry.
            if (semi != 0)
                folders.push_back(MapPath(std::string(rest.substr(0, semi))));
            if (semi == std::string_view::npos)
                break;
            rest.remove_prefix(semi + 1);
        }
    }
    return folders;
}

// An empty host path means that the search failed, and only then does the error count.
struct ResolvedProgram {
    fs::path host;
    std::string windowsPath; // what the child's GetModuleFileName(NULL) gives
    DWORD error = 0;
};

// A name with a folder is looked up there alone, a bare name in the search folders; both fall back
// to the folder of built programs. Whether the file can be executed is left to the caller.
ResolvedProgram Resolve(std::string_view programName) {
    ResolvedProgram out;
    std::string name(programName);
    if (name.empty()) {
        out.error = ERROR_FILE_NOT_FOUND;
        return out;
    }
    const bool hasFolder = name.find_first_of("\\/:") != std::string::npos;
    // A colon ends the folder part too, so "C:TOOL" splits into "C:" and "TOOL".
    const std::string base =
        name.substr(name.find_last_of("\\/:") == std::string::npos ? 0 : name.find_last_of("\\/:") + 1);
    std::string lookup = base;
    // "tool" is looked up as "tool.EXE", which also lets a host file named "tool" match by its
    // stem. A name with any dot is left as it is.
    if (lookup.find('.') == std::string::npos)
        lookup += ".EXE";
    if (hasFolder) {
        const std::string folderText = name.substr(0, name.size() - base.size());
        fs::path folder = folderText.empty() ? fs::path() : MapPath(folderText);
        std::error_code ec;
        // A leading slash marks a host path, which must be used directly and not mapped as a
        // Windows folder.
        if (name[0] == '/') {
            folder = fs::path(name).parent_path();
        }
        if (fs::is_directory(folder, ec)) {
            out.host = FindProgramIn(folder, lookup);
            if (!out.host.empty()) {
                out.windowsPath = ToWindowsPath(out.host);
                return out;
            }
        }
        // Not installed under that name: the built program of the same stem.
        out.host = FindProgramIn(BinFolder(), lookup);
        if (!out.host.empty()) {
            // The child is told the path that was asked for, not where the built program lies, so
            // it sees itself in the folder its caller named. If that path cannot be normalized,
            // the caller's text is used.
            out.windowsPath = name[0] == '/' ? out.host.string() : NormalizeWindowsPath(name);
            if (out.windowsPath.empty())
                out.windowsPath = name;
            return out;
        }
        // Tells a missing file from a missing folder; WinExec turns the two into 2 and 3.
        out.error = fs::is_directory(folder, ec) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
        return out;
    }
    for (const auto& folder : ProgramSearchFolders()) {
        out.host = FindProgramIn(folder, lookup);
        if (!out.host.empty()) {
            out.windowsPath = ToWindowsPath(out.host);
            return out;
        }
    }
    out.host = FindProgramIn(BinFolder(), lookup);
    if (!out.host.empty()) {
        out.windowsPath = out.host.string();
        return out;
    }
    out.error = ERROR_FILE_NOT_FOUND;
    return out;
}

// ---- The Windows environment: kept apart from the host's -------------------------------------
// Variable names are ANSI texts compared without regard to case, folded as the code page folds
// them; the order only decides how the block is passed on, never what a reader sees.
struct NoCase {
    // "Path" and "PATH" are therefore one entry. Assigning to an existing one changes the value
    // but keeps the spelling stored first.
    bool operator()(const std::string& a, const std::string& b) const { return ToUpper(a) < ToUpper(b); }
};
using EnvMap = std::map<std::string, std::string, NoCase>;

constexpr char EnvSeparator = '\x1e'; // between entries of QP_WINENV (no NUL fits in a host variable)

// The lock guards both fields. Clearing the loaded flag is enough to make the next EnvLocked call
// fill the variables again.
struct EnvState {
    std::mutex lock;
    bool loaded = false;
    EnvMap vars;
};

EnvState& Env() {
    static EnvState state;
    return state;
}

// Runs with the environment lock held, so nothing called from here may use
// GetEnvironmentVariableA, which takes the same non-recursive lock.
void LoadDefaults(EnvMap& vars) {
    const std::string windows = WindowsDirectory();
    const std::string system = SystemDirectory();
    char name[256];
    DWORD size = sizeof name;
    vars["windir"] = windows;
    vars["SystemRoot"] = windows;
    vars["TEMP"] = windows + "\\TEMP";
    vars["TMP"] = windows + "\\TEMP";
    vars["PATH"] = system + ";" + windows;
    vars["USERNAME"] = GetUserNameA(name, &size) ? name : "User";
    // The first call may have changed the size, which is both input and output, so it is set
    // again.
    size = sizeof name;
    vars["COMPUTERNAME"] = GetComputerNameA(name, &size) ? name : "QUINTREL";
}

// The caller must hold the state's lock and keep it for as long as it uses the returned reference.
// An inherited QP_WINENV is taken whole; the defaults apply only when there is none and are not
// merged into it.
EnvMap& EnvLocked(EnvState& s) {
    if (!s.loaded) {
        s.loaded = true;
        s.vars.clear();
        if (const char* block = std::getenv("QP_WINENV"); block && *block) {
            std::string_view rest(block);
            while (!rest.empty()) {
                const auto cut = rest.find(EnvSeparator);
                const std::string entry(rest.substr(0, cut));
                // The search starts at the second character because a Windows name may itself
                // begin with '=': "=C:=C:\DIR" gives the name "=C:" and the value "C:\DIR".
                // Entries without a separator are dropped.
                const auto eq = entry.find('=', 1);
                if (eq != std::string::npos)
                    s.vars[entry.substr(0, eq)] = entry.substr(eq + 1);
                if (cut == std::string_view::npos)
                    break;
                rest.remove_prefix(cut + 1);
            }
        } else {
            LoadDefaults(s.vars);
        }
    }
    return s.vars;
}

std::string EncodeEnv(const EnvMap& vars) {
    std::string out;
    for (const auto& [k, v] : vars) {
        if (!out.empty())
            out += EnvSeparator;
        out += k + "=" + v;
    }
    return out;
}

// The block is a run of NUL-terminated entries closed by an empty one, as in "A=1", "B=2", "". If
// names repeat, whatever their case, the last value wins.
EnvMap ParseBlock(const char* block) {
    EnvMap vars;
    for (const char* p = block; *p; p += std::strlen(p) + 1) {
        const std::string entry(p);
        const auto eq = entry.find('=', 1);
        if (eq != std::string::npos)
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return vars;
}

// The initializer registers the hook during static initialization. The hook only marks the
// variables as stale; they are read again at the next access.
const bool g_hooked = [] {
    RegisterResetHook([] {
        EnvState& s = Env();
        std::lock_guard guard(s.lock);
        s.loaded = false; // the next machine's defaults
    });
    return true;
}();

// The host environment for a child, with our variables replaced.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& ours) {
    std::vector<std::string> env;
    // Entries that will be replaced are dropped first; otherwise the child would have the name
    // twice and might read the parent's value. Names are compared with case, as the host does.
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos && ours.count(entry.substr(0, eq)))
            continue;
        env.push_back(entry);
    }
    for (const auto& [k, v] : ours)
        env.push_back(k + "=" + v);
    return env;
}

// Field 22 of /proc/<pid>/stat: the start time in clock ticks since the host's boot, which tells
// a live process from a later one that got the same pid.
std::string HostStartTime(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself contain spaces or a ')', so only the
    // last one reliably ends it.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return {};
    // Skipping the parenthesis and the blank leads to field 3, the state letter, which is why the
    // count below starts at 3.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    return field;
}

// The record is named after the pid and holds the host path, the Windows path and the start time,
// in the same form as ProcessStartTime gives it. It is removed when the child is reaped.
fs::path WriteProcessRecord(pid_t pid, const ResolvedProgram& program) {
    std::error_code ec;
    const fs::path folder = ProcessRecordFolder();
    fs::create_directories(folder, ec);
    const fs::path record = folder / std::to_string(pid);
    WriteHostFileAtomic(record, "program=" + program.host.string() + "\nwindows=" + program.windowsPath +
                                    "\nstart=" + HostStartTime(pid) + "\n");
    return record;
}

// Gives null for a handle of another kind, including a primary thread's handle. The current
// process's pseudo handle is not a table entry, so callers that accept it test for it first.
std::shared_ptr<ProcessObject> AsProcess(HANDLE h) {
    return std::dynamic_pointer_cast<ProcessObject>(LookupHandle(h));
}

} // namespace

namespace detail {
// Empty when there is no such process or it has already ended, so an equal, non-empty start time
// means the same process is still alive.
std::string ProcessStartTime(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    // A zombie has ended; only its parent's reaping is left.
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z')
        return {};
    return HostStartTime(static_cast<pid_t>(pid));
}
} // namespace detail

// Uses the same search as CreateProcessA, but does not test whether the file can be executed.
std::string ResolveProgramPath(std::string_view programName) {
    const auto r = Resolve(programName);
    if (r.host.empty()) {
        SetLastError(r.error);
        return {};
    }
    return r.host.string();
}

// Resolves the program and checks the file and the folder before anything is started, so these
// failures leave no child behind. The security attributes, handle inheritance and creation flags
// are not used.
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL, DWORD, LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInformation) {
    const std::string text = commandLine ? commandLine : (applicationName ? applicationName : "");
    std::vector<std::string> args = CommandLineToArgs(text);
    const std::string program = applicationName ? std::string(applicationName) : args[0];
    const ResolvedProgram resolved = Resolve(program);
    if (resolved.host.empty()) {
        SetLastError(resolved.error);
        return FALSE;
    }
    if (!IsExecutableFile(resolved.host)) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return FALSE;
    }
    std::string windowsCwd = currentDirectory ? NormalizeWindowsPath(currentDirectory) : CurrentDirectory();
    // A folder that cannot be normalized is carried on as written, so that the check below can
    // refuse it.
    if (windowsCwd.empty() && currentDirectory)
        windowsCwd = currentDirectory;
    const fs::path hostCwd = MapPath(windowsCwd);
    std::error_code ec;
    // Only a folder named by the caller must exist. If the inherited current folder is missing on
    // the host, the child still starts, but in the parent's host folder.
    if (currentDirectory && !fs::is_directory(hostCwd, ec)) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }

    std::string winEnv;
    // A block from the caller replaces the environment completely. Without one the child gets the
    // current variables, encoded under the lock so that no change can slip in halfway.
    if (environment) {
        winEnv = EncodeEnv(ParseBlock(static_cast<const char*>(environment)));
    } else {
        EnvState& s = Env();
        std::lock_guard guard(s.lock);
        winEnv = EncodeEnv(EnvLocked(s));
    }
    std::map<std::string, std::string> ours = {
        {"QUINTREL_ROOT", MachineRoot().string()},
        {"QP_CMDLINE", text},
        {"QP_CURRENT_DIRECTORY", windowsCwd},
        {"QP_MODULE", resolved.windowsPath},
        {"QP_WINENV", winEnv},
    };
    // The show value has no host counterpart, so it travels in a variable that GetStartupInfoA
    // reads in the child.
    if (startupInfo && (startupInfo->dwFlags & STARTF_USESHOWWINDOW))
        ours["QP_SHOW"] = std::to_string(startupInfo->wShowWindow);
    const auto envStrings = ChildEnvironment(ours);

    // argv: the host program, then the Windows-rule split of the tail.
    std::vector<std::string> argvStrings = {resolved.host.string()};
    // The first argument is the program name as the caller wrote it; the host path takes its
    // place.
    argvStrings.insert(argvStrings.end(), args.begin() + 1, args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argvStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The pointer arrays refer into these strings, so neither list may change before the spawn.
    // The copy is needed because posix_spawn takes pointers to non-const text.
    std::vector<std::string> envCopy = envStrings;
    for (auto& e : envCopy)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The folder change happens in the child only; changing it here would move every thread of the
    // parent.
    if (fs::is_directory(hostCwd, ec))
        posix_spawn_file_actions_addchdir_np(&actions, hostCwd.c_str());
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, resolved.host.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // posix_spawn returns its error number directly and does not promise to set errno. Any
        // code other than these two is reported as access denied.
        SetLastError(rc == ENOEXEC  ? ERROR_BAD_EXE_FORMAT
                     : rc == ENOENT ? ERROR_FILE_NOT_FOUND
                                    : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    auto process = std::make_shared<ProcessObject>(pid);
    // Set before the handles exist, because from then on a wait may reap the child and must know
    // which record to remove.
    process->m_Record = WriteProcessRecord(pid, resolved);
    if (processInformation) {
        processInformation->hProcess = InsertHandle(process);
        processInformation->hThread = InsertHandle(std::make_shared<ProcessThreadObject>(process));
        processInformation->dwProcessId = static_cast<DWORD>(pid);
        // On Linux the first thread of a process has the same id as the process.
        processInformation->dwThreadId = static_cast<DWORD>(pid);
    } else {
        // Nobody will wait: reap it in the background so no zombie is left.
        std::thread([pid, record = process->m_Record] {
            int status;
            ::waitpid(pid, &status, 0);
            std::error_code ec;
            fs::remove(record, ec);
        }).detach();
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Quotes the arguments into one text that CreateProcessA splits again. With no application name
// given, the program is looked up from the first argument.
BOOL CreateProcessArgs(std::string_view program, const std::vector<std::string>& args,
                       LPPROCESS_INFORMATION processInformation, LPCSTR currentDirectory) {
    std::vector<std::string> all = {std::string(program)};
    all.insert(all.end(), args.begin(), args.end());
    std::string text = QuoteCommandLine(all);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    return CreateProcessA(nullptr, text.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                          currentDirectory, &si, processInformation);
}

// By Windows convention a result above 31 means success. Failures with no code of their own here,
// such as access denied, give 0.
UINT WinExec(LPCSTR commandLine, UINT showCommand) {
    if (!commandLine) {
        return 0;
    }
    std::string text = commandLine;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = static_cast<WORD>(showCommand);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, text.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
            return 2;
        case ERROR_PATH_NOT_FOUND:
            return 3;
        case ERROR_BAD_EXE_FORMAT:
            return 11;
        default:
            return 0;
        }
    }
    // WinExec gives no handles; the process object reaps the child once it ends.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 33;
}

// Asks with SIGTERM first and forces the end with SIGKILL after the grace time. The call returns
// only once the child has ended or the final wait has finished.
BOOL TerminateProcess(HANDLE process, UINT exitCode) {
    auto p = AsProcess(process);
    if (!p) {
        SetLastError(ERROR_ACCESS_DENIED); // only children started through this layer
        return FALSE;
    }
    {
        std::lock_guard lock(detail::WaitMutex());
        // A child that has already ended keeps its own exit code and is sent no signal.
        if (p->IsSignalled())
            return TRUE;
        p->m_Forced = true;
        p->m_ForcedCode = exitCode;
    }
    ::kill(p->m_Pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + TerminateGrace;
    for (;;) {
        {
            // The lock is taken afresh for each look, so other waits can go on during the grace
            // time. NotifyLocked below needs it held.
            std::lock_guard lock(detail::WaitMutex());
            if (p->IsSignalled()) {
                detail::NotifyLocked();
                return TRUE;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(p->m_Pid, SIGKILL);
    std::lock_guard lock(detail::WaitMutex());
    int status;
    // Another thread may have reaped the child since the last look, and a second waitpid would
    // then find no such child. The blocking wait is short because SIGKILL cannot be caught or
    // ignored.
    if (!p->m_Done && ::waitpid(p->m_Pid, &status, 0) == p->m_Pid) {
        p->m_Done = true;
        p->m_ExitCode = exitCode;
    }
    detail::NotifyLocked();
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
    if (!exitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (process == GetCurrentProcess()) {
        *exitCode = STILL_ACTIVE;
        return TRUE;
    }
    auto p = AsProcess(process);
    if (!p) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard lock(detail::WaitMutex());
    // Reaps first, so a child that has just ended reports its code without a wait call before.
    // Codes from the host stay below 256 and cannot be mistaken for STILL_ACTIVE, which is 259; a
    // code forced through TerminateProcess can.
    p->Reap();
    *exitCode = p->m_ExitCode;
    return TRUE;
}

DWORD GetProcessId(HANDLE process) {
    if (process == GetCurrentProcess())
        return GetCurrentProcessId();
    auto p = AsProcess(process);
    if (!p) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Still answers after the child has ended, since the object keeps the pid.
    return static_cast<DWORD>(p->m_Pid);
}

fs::path ProcessRecordFolder() {
    return MachineRoot() / "proc";
}

void GetStartupInfoA(LPSTARTUPINFOA startupInfo) {
    if (!startupInfo)
        return;
    *startupInfo = STARTUPINFOA{};
    startupInfo->cb = sizeof *startupInfo;
    startupInfo->wShowWindow = SW_SHOWDEFAULT;
    // Without QP_SHOW the flag stays clear, which tells the program that its starter asked for no
    // particular window state.
    if (const char* show = std::getenv("QP_SHOW"); show && *show) {
        startupInfo->dwFlags = STARTF_USESHOWWINDOW;
        startupInfo->wShowWindow = static_cast<WORD>(std::atoi(show));
    }
}

DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(::getpid());
}
HANDLE GetCurrentProcess() {
    return reinterpret_cast<HANDLE>(~std::uintptr_t{0});
} // -1, as Windows

void ExitProcess(UINT exitCode) {
    // 256 becomes 0 and 259 becomes 3. std::exit runs the registered exit handlers and destroys
    // static objects first.
    std::exit(static_cast<int>(exitCode & 0xFF)); // only 0-255 survive on Linux
}

// ---- Environment ----------------------------------------------------------------------------
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string value;
    {
        EnvState& s = Env();
        std::lock_guard guard(s.lock);
        auto& vars = EnvLocked(s);
        auto it = vars.find(name);
        if (it == vars.end()) {
            SetLastError(ERROR_ENVVAR_NOT_FOUND);
            return 0;
        }
        value = it->second;
    }
    if (!buffer || size <= value.size())
        return static_cast<DWORD>(value.size() + 1); // the size needed, with the terminator
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    return static_cast<DWORD>(value.size());
}

// Changes only the Windows variables, so children started later see it but the host's environment
// does not. A '=' in the name is refused because it would split the entry in the wrong place when
// encoded. A null value removes the variable, and removing a missing one also succeeds.
BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
    if (!name || !*name || std::strchr(name, '=')) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    EnvState& s = Env();
    std::lock_guard guard(s.lock);
    auto& vars = EnvLocked(s);
    if (value)
        vars[name] = value;
    else
        vars.erase(name);
    return TRUE;
}

// Expands in one pass: an inserted value is not searched for further names.
DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR destination, DWORD size) {
    if (!source) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string out;
    {
        EnvState& s = Env();
        std::lock_guard guard(s.lock);
        auto& vars = EnvLocked(s);
        const std::string_view text(source);
        for (std::size_t i = 0; i < text.size();) {
            if (text[i] == '%') {
                const auto end = text.find('%', i + 1);
                if (end != std::string_view::npos) {
                    auto it = vars.find(std::string(text.substr(i + 1, end - i - 1)));
                    if (it != vars.end() && end > i + 1) {
                        out += it->second;
                        i = end + 1;
                        continue;
                    }
                }
            }
            // When no known name follows, only this character is copied, so the closing '%' can
            // still open the next name. With NO unset, "%NO%TEMP%" gives "%NO" followed by the
            // value of TEMP, and "%%" stays as it is.
            out += text[i++];
        }
    }
    const DWORD needed = static_cast<DWORD>(out.size() + 1);
    if (destination && size >= needed)
        std::memcpy(destination, out.c_str(), needed);
    return needed; // counted with the terminator, whether it fitted or not
}

// ---- Single instance ------------------------------------------------------------------------
namespace {
std::mutex g_instanceLock;
// Maps each name this process holds to the open descriptor that carries its lock.
std::map<std::string, int> g_instances;
} // namespace

// True when this process holds the name, including when it asks again. False when another holder
// has the lock, and also when the lock file cannot be opened.
bool SingleInstance(std::string_view name) {
    std::lock_guard guard(g_instanceLock);
    const std::string key(name);
    if (g_instances.count(key))
        return true;
    // The hash turns any name, even one with slashes, into a usable file name.
    const auto file = detail::PrivateFolder("sync/instance") / (detail::NameHash(key) + ".lock");
    // Close-on-exec matters because the lock belongs to the open file, not to the process: a child
    // that inherited the descriptor would keep the name taken after its parent ended.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Zeroed because an open-file-description lock requires l_pid to be 0. The one locked byte
    // need not exist, so the file can stay empty. F_OFD_SETLK fails at once instead of waiting for
    // the holder.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_len = 1;
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        ::close(fd);
        return false;
    }
    g_instances[key] = fd; // held until released or the process ends
    return true;
}

// Closing the descriptor releases the lock; the file itself stays. Requests are not counted, so
// one release gives the name up however often it was asked for. A name that is not held is
// ignored.
void ReleaseSingleInstance(std::string_view name) {
    std::lock_guard guard(g_instanceLock);
    auto it = g_instances.find(std::string(name));
    if (it == g_instances.end())
        return;
    ::close(it->second);
    g_instances.erase(it);
}

} // namespace qp
