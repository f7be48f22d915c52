// The private X display of a test. Xvfb picks a free display number itself (-displayfd writes
// it to a pipe once the server listens), so parallel tests never race for one; the window
// manager is openbox, the smallest one Debian ships that does what users' desktops do to a
// program's windows (reparenting, iconic state, focus on map). The X tools run as child
// processes with DISPLAY set to this server and a deadline, so a hung tool fails the test
// instead of blocking it.
#include "qp/test/xdisplay.h"

#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qp::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kServerStartMs = 10000;
constexpr int kManagerStartMs = 10000;
constexpr int kToolDeadlineMs = 20000;
constexpr int kStopGraceMs = 5000;
constexpr int kPollMs = 20;

// This process's environment with `extra` ("NAME=value") put over it.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view entry = *e;
        bool replaced = false;
        // Both sides are cut after the "=", so only names are compared: "DISPLAY=:0" is dropped
        // when extra has "DISPLAY=:7".
        for (const std::string& x : extra)
            replaced = replaced || entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1);
        if (!replaced)
            env.emplace_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    // The pointers refer to the strings' own buffers, so the texts must stay alive and unchanged
    // while the result is in use. The null pointer added at the end is the terminator that the
    // spawn call needs.
    for (std::string& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Spawns argv with the file actions the caller set up; -1 when it could not be started.
pid_t Spawn(std::vector<std::string> argv, const std::vector<std::string>& extraEnv,
            posix_spawn_file_actions_t& actions) {
    std::vector<std::string> env = Environment(extraEnv);
    std::vector<char*> args = Pointers(argv), envp = Pointers(env);
    pid_t pid = -1;
    // The program is looked up in PATH. The local vectors only have to last until this call
    // returns, as the child has its own copy by then.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
        return -1;
    return pid;
}

// Waits for the child until the deadline; its exit status, or -1 while it still runs.
int WaitUntil(pid_t pid, Clock::time_point deadline) {
    while (true) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        // A child ended by a signal gives 128 plus its number, so SIGKILL gives 137. No finished
        // child gives a negative value, which leaves -1 free to mean "still running".
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // There is no such child to wait for, for instance because it was already reaped. An
        // interrupted call is simply tried again.
        if (r < 0 && errno != EINTR)
            return 128;
        // Checked after waitpid, so a child that has finished is still reaped when the deadline is
        // already over.
        if (Clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(milliseconds(kPollMs));
    }
}

std::string Hex(XWindow w) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(w));
    return text;
}

// The value after "<key>:" in a tool's "  key: value" lines; empty when no line has it.
std::string Field(const std::string& text, std::string_view key) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::size_t at = line.find_first_not_of(' ');
        // The colon must follow the key directly, so a longer label that begins with the key does
        // not match. In "  Width: 640" the key starts at 2, the colon is at 7 and the value begins
        // at 9.
        if (at != std::string::npos && line.compare(at, key.size(), key) == 0 &&
            line.compare(at + key.size(), 1, ":") == 0) {
            std::size_t value = line.find_first_not_of(' ', at + key.size() + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    }
    return {};
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                           const std::filesystem::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string sink = log.empty() ? std::string("/dev/null") : log.string();
    posix_spawn_file_actions_addopen(&actions, 1, sink.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // File actions run in the order they were added, so standard error becomes a copy of the
    // descriptor just opened and both streams append to the same sink.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    m_Pid = Spawn(argv, extraEnv, actions);
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    if (m_Pid > 0)
        Stop();
}

// The source is left with -1, so only one object ever stops the child.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept : m_Pid(std::exchange(other.m_Pid, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // A child already held is ended first, otherwise its pid would be lost and nobody would
        // reap it.
        if (m_Pid > 0)
            Stop();
        m_Pid = std::exchange(other.m_Pid, -1);
    }
    return *this;
}

bool ChildProcess::Running() const {
    return m_Pid > 0 && ::waitpid(m_Pid, nullptr, WNOHANG | WNOWAIT) == 0;
}

int ChildProcess::Stop() {
    if (m_Pid <= 0)
        return -1;
    ::kill(m_Pid, SIGTERM);
    // A negative status here means the grace period ran out with the child still alive.
    int status = WaitUntil(m_Pid, Clock::now() + milliseconds(kStopGraceMs));
    if (status < 0) {
        ::kill(m_Pid, SIGKILL);
        // SIGKILL cannot be caught or ignored, so this wait has no deadline.
        status = WaitUntil(m_Pid, Clock::time_point::max());
    }
    // A second call then returns -1 and cannot signal an unrelated process that was given the same
    // pid.
    m_Pid = -1;
    return status;
}

XDisplay::XDisplay(int width, int height) {
    char pattern[] = "/tmp/qp-xdisplay-XXXXXX";
    if (!::mkdtemp(pattern)) {
        m_Error = "no scratch folder for the X server's log";
        return;
    }
    // Set before anything else can fail. The destructor also runs after an early return below, and
    // removes the folder through this member.
    m_Scratch = pattern;
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        m_Error = "no pipe for Xvfb's display number";
        return;
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // The write end goes to the server as it is: only its close-on-exec flag is cleared.
    ::fcntl(pipe[1], F_SETFD, 0);
    // -noreset matters because the tools connect and leave one after another: without it the
    // server would reset when its last client goes.
    m_Server = ChildProcess({"Xvfb", "-displayfd", std::to_string(pipe[1]), "-screen", "0", screen,
                             "-nolisten", "tcp", "-noreset"},
                            {}, m_Scratch / "xvfb.log");
    ::close(pipe[1]);
    std::string number;
    auto deadline = Clock::now() + milliseconds(kServerStartMs);
    // The number may arrive in pieces, so reading goes on until the newline shows that it is
    // complete. Each poll is short, so that the deadline is looked at between them.
    while (m_Server.Started() && number.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd p{pipe[0], POLLIN, 0};
        if (::poll(&p, 1, kPollMs) > 0) {
            char buffer[16];
            ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
            // End of file means that the server closed the pipe, usually by exiting; waiting
            // longer would bring nothing.
            if (n <= 0)
                break;
            number.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(pipe[0]);
    if (number.find('\n') == std::string::npos) {
        m_Error = m_Server.Started()
                      ? "Xvfb did not give a display number: " + ReadHostFile(m_Scratch / "xvfb.log")
                      : "Xvfb could not be started (package xvfb; scripts/install-deps.sh installs it)";
        return;
    }
    // "99" and a newline become ":99". The name must be set before the window manager starts, as
    // it and the tools get it as DISPLAY.
    m_Name = ":" + number.substr(0, number.find('\n'));
    m_Manager = ChildProcess({"openbox", "--sm-disable"}, {"DISPLAY=" + m_Name}, m_Scratch / "openbox.log");
    // A started process is not enough: windows opened before the manager is active would be
    // handled differently, so its sign on the root window is awaited too.
    if (!m_Manager.Started() || !WaitForWindowManager(kManagerStartMs)) {
        m_Error = "the window manager (openbox) did not start on " + m_Name + ": " +
                  ReadHostFile(m_Scratch / "openbox.log");
        return;
    }
    m_Started = true;
}

XDisplay::~XDisplay() {
    // The manager first: it would report the server's end as its own failure.
    m_Manager.Stop();
    m_Server.Stop();
    std::error_code ec;
    if (!m_Scratch.empty())
        std::filesystem::remove_all(m_Scratch, ec);
}

ToolResult XDisplay::Run(const std::vector<std::string>& argv) const {
    ToolResult result;
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made on descriptor 1 is not closed on exec, while both original pipe ends are, so
    // the tool holds the write end only as its standard output.
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, (m_Scratch / "tools.log").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = Spawn(argv, {"DISPLAY=" + m_Name}, actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    auto deadline = Clock::now() + milliseconds(kToolDeadlineMs);
    // The output is drained before the exit status is collected. In the other order, a tool that
    // fills the pipe would block on writing and never exit.
    while (pid > 0 && Clock::now() < deadline) {
        pollfd p{pipe[0], POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        result.out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe[0]);
    if (pid > 0) {
        // The same deadline covers reading and exiting, so a tool that closes its output but keeps
        // running is caught as well.
        result.status = WaitUntil(pid, deadline);
        if (result.status < 0) {
            ::kill(pid, SIGKILL);
            // Reaps the killed tool. Its status is not stored, so result.status stays at -1 after
            // a timeout.
            WaitUntil(pid, Clock::time_point::max());
            ADD_FAILURE() << argv[0] << " did not finish within " << kToolDeadlineMs << " ms";
        }
    }
    return result;
}

bool XDisplay::WaitForWindowManager(int ms) const {
    auto deadline = Clock::now() + milliseconds(ms);
    while (Clock::now() < deadline) {
        // Window managers set this property on the root window to the id of a window of their own,
        // so an id in the output shows that one is active.
        if (Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id #") != std::string::npos)
            return true;
        std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
}

std::vector<XWindow> XDisplay::Search(std::string_view nameRegex, bool visibleOnly) const {
    std::vector<std::string> argv = {"xdotool", "search"};
    if (visibleOnly)
        argv.push_back("--onlyvisible");
    argv.insert(argv.end(), {"--name", std::string(nameRegex)});
    std::vector<XWindow> windows;
    // xdotool prints one decimal id per line. No match gives no output and so an empty list.
    std::istringstream in(Run(argv).out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            windows.push_back(std::stoull(line));
    return windows;
}

XWindow XDisplay::WaitForWindow(std::string_view nameRegex, bool visibleOnly, int ms) const {
    auto deadline = Clock::now() + milliseconds(ms);
    // The search runs at least once, even with ms at 0. The result 0 means that nothing was found,
    // as 0 is not a valid window id in X.
    do {
        if (std::vector<XWindow> found = Search(nameRegex, visibleOnly); !found.empty())
            return found.front();
        std::this_thread::sleep_for(milliseconds(100));
    } while (Clock::now() < deadline);
    return 0;
}

XWindowInfo XDisplay::Info(XWindow window) const {
    XWindowInfo info;
    ToolResult r = Run({"xwininfo", "-id", Hex(window)});
    // xwininfo fails for a window that is gone, and the info returned then keeps its defaults.
    if (r.status != 0)
        return info;
    info.exists = true;
    info.viewable = Field(r.out, "Map State") == "IsViewable";
    auto number = [&](std::string_view key) {
        std::string v = Field(r.out, key);
        // A missing line counts as 0, because std::stoi would throw on an empty text.
        return v.empty() ? 0 : std::stoi(v);
    };
    info.rect = {number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                 number("Height")};
    // xwininfo: Window id: 0x400007 "Quintrel 2000"
    if (std::size_t q = r.out.find('"'); q != std::string::npos)
        info.name = r.out.substr(q + 1, r.out.find('"', q + 1) - q - 1);
    return info;
}

XWindow XDisplay::Focused() const {
    std::string out = Run({"xdotool", "getwindowfocus"}).out;
    // The id is decimal; a tool that printed nothing gives 0 instead of an exception.
    return out.empty() ? 0 : std::stoull(out);
}

void XDisplay::Map(XWindow window) const {
    Run({"xdotool", "windowmap", std::to_string(window)});
}

void XDisplay::Activate(XWindow window) const {
    Run({"xdotool", "windowactivate", std::to_string(window)});
}

void XDisplay::Minimise(XWindow window) const {
    Run({"xdotool", "windowminimize", std::to_string(window)});
}

void XDisplay::Resize(XWindow window, int width, int height) const {
    Run({"xdotool", "windowsize", "--sync", std::to_string(window), std::to_string(width),
         std::to_string(height)});
}

void XDisplay::Key(std::string_view keys) const {
    Run({"xdotool", "key", "--delay", "50", std::string(keys)});
}

void XDisplay::Type(std::string_view text) const {
    Run({"xdotool", "type", "--delay", "30", std::string(text)});
}

void XDisplay::Click(int x, int y, int button) const {
    // Moving and clicking are one command, and --sync holds the click back until the pointer has
    // moved.
    Run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click",
         std::to_string(button)});
}

void XDisplay::DoubleClick(int x, int y) const {
    // The two clicks are 80 ms apart, close enough to be taken as a double click.
    Run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "--repeat", "2",
         "--delay", "80", "1"});
}

bool XDisplay::Screenshot(const std::filesystem::path& png, XWindow window) const {
    std::error_code ec;
    std::filesystem::create_directories(png.parent_path(), ec);
    // Window 0 stands for the whole screen. The file is checked as well as the exit status, so
    // true means that a picture is really there.
    return Run({"import", "-window", window ? Hex(window) : std::string("root"), png.string()}).status == 0 &&
           std::filesystem::exists(png);
}

bool XDisplay::Screenshot(const std::filesystem::path& png, const XRect& part) const {
    std::error_code ec;
    std::filesystem::create_directories(png.parent_path(), ec);
    // Builds the geometry from size and offset: a part of 200 by 100 at 10, 20 gives
    // "200x100+10+20". The +repage below drops that offset from the saved picture.
    const std::string crop = std::to_string(part.width) + "x" + std::to_string(part.height) + "+" +
                             std::to_string(part.x) + "+" + std::to_string(part.y);
    return Run({"import", "-window", "root", "-crop", crop, "+repage", png.string()}).status == 0 &&
           std::filesystem::exists(png);
}

ImageStats XDisplay::Stats(const std::filesystem::path& png) const {
    ImageStats stats;
    std::istringstream in(
        Run({"identify", "-format", "%[fx:mean] %[fx:standard_deviation]", png.string()}).out);
    in >> stats.mean >> stats.deviation;
    return stats;
}

std::filesystem::path ScreenPath(std::string_view folder, std::string_view what) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The suite is not part of the name, so tests of the same name in different suites need
    // different values of folder or what.
    std::string name = test ? test->name() : "outside-a-test";
    for (char& c : name)
        if (c == '/')
            c = '_';
    std::filesystem::path dir = BinDir().parent_path() / "screens" / folder;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir / (name + "-" + std::string(what) + ".png");
}

} // namespace qp::test
