// The monitor's settings under the language monitor's "HX Status" key, the record the
// status-analysis library shares, and the resume list: the printers to monitor again at the next
// logon, written as "ResParams" values with the Startup shortcut beside them.
#pragma once

#include "request.h"

#include "statlyze_api.h"

#include <array>
#include <string>
#include <vector>

namespace statora {

// HKEY_LOCAL_MACHINE "Software\Mervan\QVPDRV\Monitors\HX Language Monitor 550\HX Status".
std::string SettingsKey();
inline constexpr std::string_view kShortcutName = "HX Status Monitor 550.lnk";
// The three lists hold at most 9 + 16 + 16 entries, so every value name a save wrote is deleted again.
inline constexpr int kMaxResumeValues = 41;

MonitorSettingsRecord LoadMonitorSettings();
void SaveMonitorSettings(const MonitorSettingsRecord& settings);

struct NumberedEntry {
    int number = 0;
    std::string text;
};

class ResumeList {
public:
    static constexpr std::size_t kParallelSlots = 9;
    static constexpr std::size_t kListSize = 16;

    // Adds or replaces the entry of the request's (normalised) port; ports of other kinds are
    // not remembered.
    void Add(const MonitorRequest& request);
    void ClearParallel() { m_Parallel = {}; }
    bool Empty() const;
    // The texts in the order they are written: parallel slots, then USB, then IEEE 1394.
    std::vector<std::string> Texts() const;
    // A save writes the texts again; the next additions start at the lists' front.
    void RestartLists();

private:
    struct NumberedList {
        std::array<NumberedEntry, kListSize> entries;
        std::size_t count = 0;
    };
    static void AddNumbered(NumberedList& list, std::string_view port, std::size_t prefix, std::string text);

    std::array<std::string, kParallelSlots> m_Parallel;
    NumberedList m_Usb;
    NumberedList m_Ieee;
};

// Writes the list (StartUp 1 and entries) or deletes it; the shortcut follows. Returns what it
// did with the shortcut: created, deleted or left.
enum class ShortcutChange { Created, Deleted, Left };
ShortcutChange SaveResumeList(ResumeList& list, const MonitorSettingsRecord& settings,
                              std::string_view restarterFile);

// The Startup folder of the user ("Startup" under the shell folders key), empty without one.
std::string GetStartupFolder();
// The shortcut starts the restarter with "ExecSM;<name>;". False when no shortcut was made.
bool CreateStartupShortcut(std::string_view name, std::string_view restarterFile);
bool DeleteStartupShortcut(std::string_view name);

} // namespace statora
