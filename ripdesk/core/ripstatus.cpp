// RIP state, status row and the compact progress window's state; see ripstatus.h.
#include "ripstatus.h"

#include "devicehost.h"

#include "qp/runtime.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ripdesk {

// Keeps the RIP state, progress and page count, and turns them into the row and compact-window
// fields that windows display. SetStatus is the main path: it decides whether the compact window
// shows, stores the state, builds the row from the bound device, the start record and the job
// source, and publishes through Notify. Hooks and the job source are copied under their lock and
// called after its release, so they may call back into these functions. The three numbers are
// atomics and need no lock. A separate thread steps the compact icon and publishes by the same
// route.
const char* const kStatusColumnHeaders[6] = {
    "Document:", "Status:", "Page:", "Media:", "Quality:", "Printer:"};
const int kStatusColumnWidths[6] = {140, 100, 60, 120, 90, 90};

namespace {

// Indexed directly by the state number, so the order must follow RipState from 0 to 12, and a new
// state also needs the bound in RipStateText raised.
const char* const kStateTexts[13] = {
    "Uninitialized",
    "Intializing Interpreter",
    "Starting Interpreter",
    "Re-Starting Interpreter",
    "Processing",
    "Rendering",
    "Sending to Print Manager",
    "Printing",
    "** Error **",
    "Resetting",
    "Flushing Job",
    "Idle",
    "Configuring",
};

std::atomic<int32_t> g_State{kRipUninitialized};
std::atomic<int32_t> g_Progress{0};
std::atomic<int32_t> g_PageCounter{0};

std::mutex g_SourceLock; // leaf: guards g_JobSource only
StatusJobSource g_JobSource;

std::mutex g_ViewLock; // leaf: guards g_View and g_Hooks only
StatusView g_View;
StatusHooks g_Hooks;
// Declared after the view and its lock, so at exit it is destroyed, and thereby stopped and
// joined, before the data its thread uses.
std::jthread g_IconThread;

// Must be called without g_ViewLock: the mutex is not recursive, and the receiver gets a private
// copy it can use at leisure.
void Notify() {
    std::function<void(const StatusView&)> changed;
    StatusView copy;
    {
        std::lock_guard lock(g_ViewLock);
        changed = g_Hooks.changed;
        copy = g_View;
    }
    if (changed)
        changed(copy);
}

// Codes that open the compact window while the main window is minimized. Restarting (3) and
// progress (1000) leave its visibility alone, and idle (11) closes it in SetStatus.
bool ShowsCompactWindow(int32_t code) {
    switch (code) {
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 12:
    case -2:
        return true;
    default:
        return false;
    }
}

} // namespace

std::string RipStateText(int32_t state) {
    if (state < 0 || state > 12)
        return "State " + std::to_string(state);
    return kStateTexts[state];
}

int32_t CurrentRipState() {
    return g_State.load();
}

void SetRipState(int32_t state) {
    g_State = state;
}

void SetPageCounter(int32_t page) {
    g_PageCounter = page;
}

void CountPage() {
    ++g_PageCounter;
}

int32_t PageCounter() {
    return g_PageCounter.load();
}

void SetStatusJobSource(StatusJobSource source) {
    std::lock_guard lock(g_SourceLock);
    g_JobSource = std::move(source);
}

StatusView CurrentStatusView() {
    std::lock_guard lock(g_ViewLock);
    return g_View;
}

void SetStatusHooks(StatusHooks hooks) {
    std::lock_guard lock(g_ViewLock);
    g_Hooks = std::move(hooks);
}

void SetProgressValue(int32_t percent) {
    g_Progress = percent;
}

int32_t ProgressValue() {
    return g_Progress.load();
}

// A code of 0 or more becomes the state; a negative one such as -2 rebuilds the row around the
// current state.
void SetStatus(int32_t code) {
    std::function<bool()> minimized;
    std::function<std::string()> mainTitle;
    {
        std::lock_guard lock(g_ViewLock);
        minimized = g_Hooks.mainMinimized;
        mainTitle = g_Hooks.mainTitle;
    }
    // Both hooks run before the lock is taken. A compact window that is already shown keeps its
    // title, since only the change from hidden to shown sets it.
    if (minimized && minimized()) {
        std::string title = mainTitle ? mainTitle() : std::string("Quintrel 2000");
        std::lock_guard lock(g_ViewLock);
        if (ShowsCompactWindow(code) && !g_View.compactShown) {
            g_View.compactShown = true;
            g_View.compactTitle = title.substr(0, 49);
        } else if (code == kRipIdle && g_View.compactShown) {
            g_View.compactShown = false;
        }
    }
    // Leaving here keeps 1000 from being stored as a state and spares the device queries on each
    // progress step.
    if (code == kStatusProgress) {
        {
            std::lock_guard lock(g_ViewLock);
            g_View.progress = g_Progress.load();
        }
        Notify();
        return;
    }

    // The device texts are read before the queue lock is taken: the engine holds the device
    // for a whole job and takes the queue lock inside it, so the order is device, then queue.
    std::string printer = BoundDeviceName();
    const InterpreterStartRecord& start = StartRecord();
    char resourceText[256] = {};
    int32_t haveResource = DevExternResString(0, resourceText, sizeof resourceText);

    StatusRow row;
    {
        StatusJobSource source;
        {
            std::lock_guard lock(g_SourceLock);
            source = g_JobSource;
        }
        // Stored before the row is built, so the row shows the new state. The single read that
        // follows keeps the cells consistent if another thread changes the state meanwhile.
        if (code >= 0)
            g_State = code;
        const int32_t state = g_State.load();
        StatusJob job;
        const bool running = source && source(job);
        if (running)
            row.cells[0] = job.title;
        else if (state == kRipInitializing || state == kRipStarting)
            row.cells[0] = "---";
        row.cells[1] = RipStateText(state);
        if (running) {
            row.cells[2] = std::to_string(g_PageCounter.load());
            row.cells[3] = job.media;
        }
        // Quality stays blank while no resolution is meaningful; otherwise the device's own text
        // is preferred to one such as "600x600".
        bool noQuality = state == kRipUninitialized || state == kRipInitializing || state == kRipIdle ||
                         int(start.xResolution) == 0;
        if (!noQuality)
            row.cells[4] = haveResource ? std::string(resourceText)
                                        : qp::fmt("%dx%d", int(start.xResolution), int(start.yResolution));
        row.cells[5] = printer;
    }
    {
        std::lock_guard lock(g_ViewLock);
        g_View.row = row;
        g_View.compactDocument = row.cells[0];
        g_View.compactState = row.cells[1];
    }
    Notify();
}

// A device may move the state only to 4, 5 or 6. Any other code just redraws: 7 during Processing
// ends as SetStatus(4).
void SetDeviceStatus(int32_t code) {
    if (code == kRipProcessing || code == kRipRendering || code == kRipSendingToPM)
        SetStatus(code);
    else
        SetStatus(g_State.load());
}

void SetJobProgress(int32_t percent) {
    g_Progress = percent;
    SetStatus(kStatusProgress);
}

void HideCompactWindow() {
    {
        std::lock_guard lock(g_ViewLock);
        g_View.compactShown = false;
    }
    Notify();
}

// Busy states step 131 to 136 and wrap to 131; from 128 the first step is 131. The first call
// after a busy state returns 128, and later calls in that same state keep the icon.
int32_t NextProgressIcon(int32_t state, int32_t& lastState, int32_t currentIcon) {
    bool busy = state == kRipProcessing || state == kRipRendering || state == kRipSendingToPM ||
                state == kRipPrinting || state == kRipConfiguring;
    if (busy) {
        lastState = state;
        return (currentIcon >= 131 && currentIcon < 136) ? currentIcon + 1 : 131;
    }
    if (state != lastState) {
        lastState = state;
        return 128;
    }
    return currentIcon;
}

void StartProgressIconThread() {
    g_IconThread = std::jthread([](std::stop_token stop) {
        // Matches no real state, so the first pass in a resting state sets the icon to 128.
        int32_t last = -1;
        std::mutex sleeper;
        std::condition_variable_any wake;
        while (!stop.stop_requested()) {
            int32_t icon;
            {
                std::lock_guard lock(g_ViewLock);
                icon = g_View.compactIcon;
            }
            int32_t next = NextProgressIcon(g_State.load(), last, icon);
            if (next != icon) {
                {
                    std::lock_guard lock(g_ViewLock);
                    g_View.compactIcon = next;
                }
                Notify();
            }
            std::unique_lock lock(sleeper);
            // Nobody signals this wait; it ends after 250 ms or at once on a stop request, which
            // keeps StopProgressIconThread from waiting out a period.
            wake.wait_for(lock, stop, std::chrono::milliseconds(250), [] { return false; });
        }
    });
}

// Harmless when no thread runs. It must not be called from the changed hook on the icon thread,
// which would then join itself.
void StopProgressIconThread() {
    if (g_IconThread.joinable()) {
        g_IconThread.request_stop();
        g_IconThread.join();
    }
}

void ResetRipStatus() {
    // The thread goes first, or it could write an old icon into the cleared view. The job source
    // stays installed.
    StopProgressIconThread();
    g_State = kRipUninitialized;
    g_Progress = 0;
    g_PageCounter = 0;
    std::lock_guard lock(g_ViewLock);
    g_View = StatusView{};
    g_Hooks = StatusHooks{};
}

} // namespace ripdesk
