// The console's one RIP state, progress and page counter, and the status window's one-row list
// of the current process. SetStatus is the one routine through which the engine, the
// interpreter host and the devices change the state, the row and the progress. The running
// job's cells come through a source that the engine's wiring installs and that reads the job
// under the queue lock; windows show the row as a value and are never touched while a lock is
// held.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace ripdesk {

enum RipState : int32_t {
    kRipUninitialized = 0,
    kRipInitializing = 1,
    kRipStarting = 2,
    kRipRestarting = 3,
    kRipProcessing = 4,
    kRipRendering = 5,
    kRipSendingToPM = 6,
    kRipPrinting = 7,
    kRipError = 8,
    kRipResetting = 9,
    kRipFlushing = 10,
    kRipIdle = 11,
    kRipConfiguring = 12,
};
constexpr int32_t kStatusProgress = 1000; // SetStatus code: progress bars only
constexpr int32_t kStatusReshow = -2;     // SetStatus code: rebuild the row, state unchanged

std::string RipStateText(int32_t state); // a state outside 0-12 reads "State <n>"
int32_t CurrentRipState();
void SetRipState(int32_t state); // the state alone, without the row and the windows

// The running job's page counter (the Page cell).
void SetPageCounter(int32_t page);
void CountPage();
int32_t PageCounter();

// What the row shows of the running job; the source returns false when no job runs.
struct StatusJob {
    std::string title;
    std::string media;
};
using StatusJobSource = std::function<bool(StatusJob& job)>;
void SetStatusJobSource(StatusJobSource source);

// The status window's row: Document, Status, Page, Media, Quality, Printer.
struct StatusRow {
    std::array<std::string, 6> cells;
};
extern const char* const kStatusColumnHeaders[6];
extern const int kStatusColumnWidths[6];

// What the windows show; updated by SetStatus and read by the views (any thread).
struct StatusView {
    StatusRow row;
    int32_t progress = 0;
    bool compactShown = false;
    std::string compactTitle;    // the main title, at most 49 characters
    std::string compactDocument; // control 1015
    std::string compactState;    // control 1016
    int32_t compactIcon = 128;
};
StatusView CurrentStatusView();

// Window-side hooks (the main frame and the windows' back ends fill them; all optional).
struct StatusHooks {
    std::function<bool()> mainMinimized;
    std::function<std::string()> mainTitle;
    std::function<void(const StatusView&)> changed; // posted to the UI thread by the receiver
};
void SetStatusHooks(StatusHooks hooks);

void SetStatus(int32_t code);
void SetDeviceStatus(int32_t code);     // host callback kind 2
void SetJobProgress(int32_t percent);   // host callback kind 5
void SetProgressValue(int32_t percent); // the engine's progress value (shown by SetStatus(1000))
int32_t ProgressValue();

// Compact window: "Main Window" button and the main window's restore.
void HideCompactWindow();

// The icon thread: every 250 ms while processing, rendering, sending, printing or configuring
// the compact window shows the next of the frames 131..136; otherwise it rests on 128.
int32_t NextProgressIcon(int32_t state, int32_t& lastState, int32_t currentIcon);
void StartProgressIconThread();
void StopProgressIconThread();

// Resets every value (tests and start-up).
void ResetRipStatus();

} // namespace ripdesk
