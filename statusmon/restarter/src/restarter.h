// Wakora, the status-monitor restarter: runs one command from its command line inside the
// creation of a hidden window and ends. At logon it starts the printer-list monitor and the
// status monitor of the printer last watched; it also writes and deletes the family's Startup
// shortcuts and removes its own file at the next restart.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wakora {

inline constexpr const char* kDefaultShortcut = "HX Status Monitor 550.lnk";
inline constexpr const char* kShortcutPattern = "HX Status Monitor *.lnk";
inline constexpr const char* kWindowClass = "Wakora";
inline constexpr const char* kWindowTitle = "HX Status Monitor Restarter WW 550";
inline constexpr const char* kSettingsKey =
    "Software\\Mervan\\QVPDRV\\Monitors\\HX Language Monitor 550\\HX Status";
inline constexpr const char* kPrintersKey = "System\\CurrentControlSet\\Control\\Print\\Printers";
inline constexpr std::size_t kLongestShortcut = 127;

enum class Mode { Relaunch, CreateShortcut, DeleteShortcut, RemoveSelf };

struct Command {
    Mode mode;
    std::string shortcut; // the Startup shortcut the command works on
};

// None for a command line the restarter refuses.
std::optional<Command> ParseRestarterCommand(std::string_view line);

// One row of the model table: the driver model as the spooler knows it and its program files.
struct ModelRow {
    const char* model;
    const char* restarter;
    const char* statusMonitor;
    const char* listMonitor;
};
const ModelRow* RowByRestarter(std::string_view file);
const ModelRow* RowByModel(std::string_view model);

// The printer to restart: 1 its key holds the driver, 2 another printer of the driver was
// chosen (name replaced), -1 none, -2 the printer now uses another driver.
int CheckResumePrinter(std::string_view port, std::string_view model, std::string& printer);

// The text of WININIT.INI with `line` (its line end included) put into the [rename] section.
std::string InsertRenameLine(std::string_view text, std::string_view line);

// The program's paths, fixed at start.
struct Paths {
    std::string ownFile;      // "WAKORA.EXE"
    std::string systemFolder; // "C:\WINDOWS\SYSTEM"
    std::string installed;    // systemFolder + "\" + ownFile
    std::string startup;      // the Startup folder
};
std::optional<Paths> FindPaths();

// Deletes the installed program, or schedules that for the next restart through WININIT.INI.
void DeleteSelfAtReboot(const Paths& paths);

// The start-up sweep and the four commands.
void SweepStaleShortcuts(const Paths& paths);
void RunCommand(const Command& command, const Paths& paths);

} // namespace wakora
