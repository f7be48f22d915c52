// A private X display for tests of what a user sees: an Xvfb server on a display number it picks
// itself, a small window manager on it, and the X tools a user's hands stand in for (xdotool for
// keys, clicks and windows, xwininfo for what the server maps, ImageMagick's import for
// screenshots). Tests run in parallel, so every fixture has a server of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace qp::test {

// An X window id as the X tools print it.
using XWindow = std::uint64_t;

struct XRect {
    int x = 0, y = 0, width = 0, height = 0;
    int CenterX() const { return x + width / 2; }
    int CenterY() const { return y + height / 2; }
};

// What the X server says about a window (xwininfo).
struct XWindowInfo {
    bool exists = false;
    bool viewable = false; // mapped, and every ancestor mapped
    XRect rect;            // screen coordinates of the client area
    std::string name;
};

// A program the test started, stopped (SIGTERM, then SIGKILL after a grace) when it goes.
class ChildProcess {
public:
    ChildProcess() = default;
    // Starts argv[0] from PATH with `extraEnv` ("NAME=value") added to this process's
    // environment, stdout and stderr appended to `log` (or thrown away when it is empty).
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                 const std::filesystem::path& log = {});
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_Pid > 0; }
    bool Running() const;
    // SIGTERM, a grace period, SIGKILL; returns the exit status (128 + signal when killed).
    int Stop();

private:
    pid_t m_Pid = -1;
};

struct ImageStats {
    double mean = 0, deviation = 0;
};

// The output and exit status of a tool run to its end.
struct ToolResult {
    int status = -1;
    std::string out;
};

class XDisplay {
public:
    explicit XDisplay(int width = 1280, int height = 960);
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // False when the server or the window manager could not be started; Error() says why.
    bool Started() const { return m_Started; }
    // Whether the X server itself runs: tests skip only where it cannot (a machine without
    // Xvfb); a window manager that does not come up on a running server is a failure.
    bool ServerStarted() const { return !m_Name.empty(); }
    const std::string& Error() const { return m_Error; }
    // ":NN", for DISPLAY.
    const std::string& Name() const { return m_Name; }

    // Runs an X tool on this display to its end.
    ToolResult Run(const std::vector<std::string>& argv) const;

    // Windows whose name matches the regular expression (xdotool search --name); only mapped
    // ones when `visibleOnly`.
    std::vector<XWindow> Search(std::string_view nameRegex, bool visibleOnly = false) const;
    // Polls Search until a window matches or `ms` passed; 0 when none came.
    XWindow WaitForWindow(std::string_view nameRegex, bool visibleOnly = false, int ms = 10000) const;
    XWindowInfo Info(XWindow window) const;
    // The X window that has the keyboard focus (0 when none).
    XWindow Focused() const;

    // A user's gestures.
    void Map(XWindow window) const;
    void Activate(XWindow window) const;
    void Minimise(XWindow window) const;
    // The window manager gives the window a new size (its client area).
    void Resize(XWindow window, int width, int height) const;
    // xdotool key names, e.g. "alt+f", "Escape", "Return".
    void Key(std::string_view keys) const;
    void Type(std::string_view text) const;
    void Click(int x, int y, int button = 1) const;
    void DoubleClick(int x, int y) const;

    // A PNG of the whole screen (window 0) or of one window; of a part of the screen.
    bool Screenshot(const std::filesystem::path& png, XWindow window = 0) const;
    bool Screenshot(const std::filesystem::path& png, const XRect& part) const;
    // The mean and standard deviation of a picture's grey level (0..1): a black or blank area
    // has a deviation near 0, a filled-in window does not.
    ImageStats Stats(const std::filesystem::path& png) const;

private:
    bool WaitForWindowManager(int ms) const;

    std::filesystem::path m_Scratch; // server and window-manager logs
    ChildProcess m_Server;
    ChildProcess m_Manager;
    std::string m_Name;
    std::string m_Error;
    bool m_Started = false;
};

// Where a test saves a screenshot for a person to look at:
// <build>/screens/<folder>/<test name>-<what>.png (the folder is made).
std::filesystem::path ScreenPath(std::string_view folder, std::string_view what);

} // namespace qp::test
