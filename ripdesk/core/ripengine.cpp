// RIP engine; see ripengine.h.
//
// The engine holds the device host's lock from the start of a job to its end, so no bind can
// free the device library under a running job. Every job ends in one of three ways: EndJob
// (printed, or marked failed or cancelled), FinishCancelledJob (a device asked for an
// interpreter restart: the job waits again) and the device's "RESTARTJOB1" (the same without
// the restart). Threads stop cooperatively: the monitor at its poll, the interpreter thread at
// its mailbox poll and at every chunk of a job, which then goes back to Waiting.
#include "ripengine.h"

#include "MessageDialog.h"
#include "colorres.h"
#include "commentfilter.h"
#include "devicehost.h"
#include "hostsys.h"
#include "interruptedjob.h"
#include "jawssupp.h"
#include "joberrors.h"
#include "jobqueue.h"
#include "ripstatus.h"
#include "settings.h"

#include "qp/files.h"
#include "qp/runtime.h"
#include "qp/sync.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

namespace ripdesk {

namespace {

// What the engine keeps of the running job and of its own threads; only the engine writes it.
struct EngineState {
    std::atomic<int32_t> cancelRequested{0};
    uint64_t bytesSent = 0;
    int32_t pageLines = 0;
    uint32_t feedFill = 0;
    int64_t jobSize = 0;
    char* feedBuffer = nullptr; // kFeedBufferSize bytes
    int32_t pdfStartPending = 0;
    DscFilter* commentFilter = nullptr;
    std::atomic<QueueJob*> currentJob{nullptr};
    int32_t stateBeforeRendering = 0;
    int32_t loadPosted = 0;
    std::atomic<int32_t> abort{0};
    std::atomic<int32_t> inputEnded{0};
    int32_t restartInterpreter = 0;
};

struct InterpreterCommandNode {
    uint32_t command;
    char argument[256];
};

EngineState g_Engine;
EngineTiming g_Timing;
std::mutex g_MailboxLock;
std::deque<InterpreterCommandNode> g_Mailbox;
// Both threads sleep on g_Wake under g_WakeMutex; whoever changes what they wait for takes
// that mutex before notifying, so a wake-up between a thread's check and its sleep is not lost.
std::mutex g_WakeMutex;
std::condition_variable_any g_Wake;
bool g_MonitorWakePending = false; // under g_WakeMutex
std::atomic<bool> g_Hold{false};
std::atomic<bool> g_Stopping{false};
// A thread of the engine and the event it sets as it ends. The engine is stopped from the UI
// thread, and a thread of the engine may just then be waiting for the UI thread (a window update
// it asked for): the stop first waits on the event, a wait that serves the UI thread's requests,
// and joins only after.
class EngineThread {
public:
    template <typename Body> void Start(Body body) {
        m_Ended = qp::CreateEventA(nullptr, qp::TRUE, qp::FALSE, nullptr);
        m_Thread = std::jthread([body, ended = m_Ended](std::stop_token stop) {
            body(stop);
            qp::SetEvent(ended);
        });
    }
    bool Running() const { return m_Thread.joinable(); }
    void Stop() {
        m_Thread.request_stop();
        if (m_Ended)
            qp::WaitForSingleObject(m_Ended, qp::INFINITE);
        m_Thread.join();
        if (m_Ended)
            qp::CloseHandle(m_Ended);
        m_Ended = nullptr;
    }

private:
    std::jthread m_Thread;
    qp::HANDLE m_Ended = nullptr;
};

EngineThread g_InterpreterThread;
EngineThread g_MonitorThread;

std::FILE* g_JobFile = nullptr;
RenderPageInfo g_Page{};
RenderBandInfo g_Band{};

// Text output: the line being collected.
std::string g_TextLine;
bool g_ConsumeLineEnd = false;

// Outcome of the running job.
JobErrors g_JobErrors;
bool g_NotOpened = false;
bool g_RenderAlertShown = false;
bool g_InputAlertShown = false;

// The device host's lock, held by the interpreter thread for the length of a job.
std::unique_lock<std::recursive_mutex> g_JobDeviceLock;

void ShowProgress(int32_t value) {
    SetProgressValue(value);
    SetStatus(kStatusProgress);
}

void ClearJobCounters() {
    g_Engine.feedFill = 0;
    SetProgressValue(0);
    g_Engine.bytesSent = 0;
    g_Engine.jobSize = 0;
    SetPageCounter(0);
    if (g_Engine.feedBuffer)
        std::memset(g_Engine.feedBuffer, 0, kFeedBufferSize);
}

void CloseJobFile() {
    if (g_JobFile)
        std::fclose(g_JobFile);
    g_JobFile = nullptr;
}

void ReleaseJobDevice() {
    if (g_JobDeviceLock.owns_lock())
        g_JobDeviceLock.unlock();
}

void RefreshQueue() {
    if (JobQueue* q = GlobalQueue())
        q->Refresh();
}

// The lock of the running job's queue. Jobs come only from the console's queue, which exists
// from before StartRip to after StopRip, so a job is never current without it.
std::recursive_mutex& QueueLock() {
    return GlobalQueue()->Lock();
}

void SaveQueue() {
    if (JobQueue* q = GlobalQueue())
        q->SaveQueueFileLocked();
}

void ReportResult(int32_t result) {
    AlertText(InterpreterResultText(result));
    SetStatus(kRipError);
}

// A job goes back to Waiting (restart requests and shut-down).
void RequeueCurrentJob(bool clearDocumentSettings) {
    {
        std::lock_guard lock(QueueLock());
        CloseJobFile();
        if (QueueJob* job = g_Engine.currentJob.load()) {
            job->state = kJobWaiting;
            SetJobOutcome(*job, "Waiting");
            if (clearDocumentSettings)
                job->settings.useDocumentSettings = 0;
        }
        g_Engine.currentJob = nullptr;
        ClearJobCounters();
        SetStatus(kStatusProgress);
        g_Engine.abort = 0;
        SetStatus(kRipIdle);
    }
    RefreshQueue();
}

// A job that cannot run (its device does not bind, the interpreter does not start) ends
// visibly instead of staying Processing and stopping the queue.
void FailJobBeforeInput() {
    {
        std::lock_guard lock(QueueLock());
        CloseJobFile();
        if (QueueJob* job = g_Engine.currentJob.load()) {
            job->state = kJobPrinted;
            job->printedTime = qp::time32();
            SetJobOutcome(*job, kStatusFailed);
        }
        g_Engine.currentJob = nullptr;
        ClearJobCounters();
    }
    SetStatus(kStatusProgress);
    RefreshQueue();
    SaveQueue();
}

void SendLine(const std::string& line) {
    std::size_t n = std::min(line.size(), kFeedBufferSize);
    std::memcpy(g_Engine.feedBuffer, line.data(), n);
    g_Engine.feedFill = uint32_t(n);
    SendJobData(true);
}

bool JobEndedByDevice() {
    if (g_Engine.inputEnded.load()) {
        g_Engine.inputEnded = 0;
        return true;
    }
    return g_Engine.currentJob.load() == nullptr;
}

void RunStartCommand() {
    ShowProgress(50);
    SetStatus(kRipStarting);
    FillStartRecord(StartRecord());
    FreeDscFilter(&g_Engine.commentFilter);
    int32_t result = StartInterpreter(StartRecord());
    if (result != 0) {
        ReportResult(result);
        return;
    }
    ShowProgress(0);
    SetStatus(kRipIdle);
    WakeJobMonitor(); // a job queued meanwhile starts now
}

void RunCommand(const InterpreterCommandNode& node) {
    switch (node.command) {
    case kCmdLoad:
        LoadInterpreter();
        break;
    case kCmdStart:
        RunStartCommand();
        break;
    case kCmdRun:
        RunJob();
        break;
    case kCmdFeed:
        FeedJobFile();
        break;
    default:
        break;
    }
    if (!g_Engine.currentJob.load()) {
        FreeDscFilter(&g_Engine.commentFilter);
        ReleaseJobDevice();
    }
}

// Shut-down on the interpreter thread: a running job goes back to Waiting, then the
// interpreter is finished and unloaded here, where no other call into it can be running.
void ShutDownInterpreterThread() {
    if (g_Engine.currentJob.load()) {
        InterpreterInterrupt();
        InterpreterEof();
        FreeDscFilter(&g_Engine.commentFilter);
        RequeueCurrentJob(false);
    }
    ReleaseJobDevice();
    UnloadInterpreter();
    ResetInterpreterHost(); // a library loaded but never started goes too
}

void WakeThreads() {
    { std::lock_guard lock(g_WakeMutex); }
    g_Wake.notify_all();
}

int EnvMs(const char* name, int fallback) {
    const char* value = std::getenv(name);
    int ms = value ? std::atoi(value) : 0;
    return ms > 0 ? ms : fallback;
}

} // namespace

QueueJob* CurrentJob() {
    return g_Engine.currentJob.load();
}

void SetCurrentJob(QueueJob* job) {
    g_Engine.currentJob = job;
}

bool CancelRequested() {
    return g_Engine.cancelRequested.load() != 0;
}

void NoteDeviceError(std::string_view text) {
    if (g_Engine.currentJob.load())
        g_JobErrors.Note(text, false);
}

bool JobAborted() {
    return g_Engine.abort.load() != 0;
}

EngineTiming& Timing() {
    return g_Timing;
}

bool ResetEngineState() {
    char* buffer = g_Engine.feedBuffer;
    g_Engine.cancelRequested = 0;
    SetRipState(kRipUninitialized);
    SetProgressValue(0);
    g_Engine.bytesSent = 0;
    g_Engine.pageLines = 0;
    g_Engine.feedFill = 0;
    g_Engine.jobSize = 0;
    SetPageCounter(0);
    g_Engine.pdfStartPending = 0;
    g_Engine.commentFilter = nullptr;
    g_Engine.currentJob = nullptr;
    g_Engine.stateBeforeRendering = 0;
    g_Engine.loadPosted = 0;
    g_Engine.abort = 0;
    g_Engine.inputEnded = 0;
    g_Engine.restartInterpreter = 0;
    if (!buffer)
        buffer = static_cast<char*>(std::calloc(1, kFeedBufferSize));
    g_Engine.feedBuffer = buffer;
    g_TextLine.clear();
    g_ConsumeLineEnd = false;
    {
        std::lock_guard lock(g_MailboxLock);
        g_Mailbox.clear();
    }
    g_Stopping = false;
    g_Hold = false;
    return buffer != nullptr;
}

void PostInterpreterCommand(uint32_t command, const char* argument) {
    InterpreterCommandNode node{command, {}};
    if (argument)
        hostsys::CopyText(node.argument, sizeof node.argument, argument);
    {
        std::lock_guard lock(g_MailboxLock);
        g_Mailbox.push_back(node);
    }
    WakeThreads();
}

void WakeJobMonitor() {
    {
        std::lock_guard lock(g_WakeMutex);
        g_MonitorWakePending = true;
    }
    g_Wake.notify_all();
}

void HoldEngine(bool hold) {
    g_Hold = hold;
    if (hold)
        WakeThreads();
    else
        WakeJobMonitor(); // the passes skipped while held are made up at once
}

bool EngineHeld() {
    return g_Hold.load();
}

// Where a running job stops while the engine is held; shut-down ends the wait. The job keeps
// the device lock: queueing a file never takes it.
void WaitWhileHeld() {
    std::unique_lock lock(g_WakeMutex);
    g_Wake.wait(lock, [] { return !g_Hold.load() || g_Stopping.load(); });
}

bool MonitorPass() {
    if (g_Hold.load() || g_Stopping.load())
        return false;
    int32_t state = CurrentRipState();
    if (state == kRipUninitialized && !g_Engine.loadPosted) {
        g_Engine.loadPosted = 1;
        PostInterpreterCommand(kCmdLoad, nullptr);
        return true;
    }
    // Not while a job is current: its own run restarts the interpreter when it must, and a
    // start posted meanwhile would run between the job's set-up and its data.
    if (state == kRipIdle && !InterpreterStarted() && !g_Engine.currentJob.load()) {
        SetRipState(kRipStarting); // directly, without SetStatus
        PostInterpreterCommand(kCmdStart, nullptr);
        return true;
    }
    if (InterpreterStarted() && state == kRipIdle && !g_Engine.currentJob.load()) {
        JobQueue* queue = GlobalQueue();
        QueueJob* job = queue ? queue->NextWaitingJob() : nullptr;
        if (job) {
            g_Engine.currentJob = job;
            PostInterpreterCommand(kCmdRun, nullptr);
            return true;
        }
    }
    return false;
}

bool InterpreterPass() {
    if (g_Hold.load())
        return false;
    InterpreterCommandNode node;
    {
        std::lock_guard lock(g_MailboxLock);
        if (g_Mailbox.empty())
            return false;
        node = g_Mailbox.front();
        g_Mailbox.pop_front();
    }
    RunCommand(node); // carried out after the lock is released
    return true;
}

void StartRip() {
    g_Timing.monitorMs = EnvMs("QUINTREL_RIPDESK_MONITOR_MS", g_Timing.monitorMs);
    g_Timing.interpreterMs = EnvMs("QUINTREL_RIPDESK_INTERPRETER_MS", g_Timing.interpreterMs);
    {
        std::string printer, dll;
        {
            std::lock_guard lock(SettingsLock());
            printer = Settings().defaultPrinter;
            dll = Settings().defaultDll;
        }
        if (printer.size() >= 3)
            SelectDeviceByName(printer.c_str());
        else
            BindDeviceLibrary(dll.c_str(), 0);
    }
    g_Stopping = false;
    g_InterpreterThread.Start([](std::stop_token stop) {
        while (!stop.stop_requested()) {
            if (InterpreterPass())
                continue;
            std::unique_lock lock(g_WakeMutex);
            g_Wake.wait_for(lock, stop, std::chrono::milliseconds(g_Timing.interpreterMs), [] {
                std::lock_guard mailbox(g_MailboxLock);
                return !g_Mailbox.empty() && !g_Hold.load();
            });
        }
        ShutDownInterpreterThread();
    });
    g_MonitorThread.Start([](std::stop_token stop) {
        // A pass at least every period, and one at once when a job is queued or the engine
        // becomes idle, so that a job does not wait out the rest of the period.
        while (!stop.stop_requested()) {
            MonitorPass();
            std::unique_lock lock(g_WakeMutex);
            g_Wake.wait_for(lock, stop, std::chrono::milliseconds(g_Timing.monitorMs),
                            [] { return g_MonitorWakePending; });
            g_MonitorWakePending = false;
        }
    });
}

void StopRip() {
    g_Stopping = true;
    WakeThreads(); // a job held by the hold gate goes on to be put back
    if (g_MonitorThread.Running())
        g_MonitorThread.Stop();
    if (g_InterpreterThread.Running()) {
        if (g_Engine.currentJob.load())
            InterpreterInterrupt(); // a page being rendered ends at the next check
        g_InterpreterThread.Stop();
    } else {
        ShutDownInterpreterThread();
    }
}

int RunJob() {
    QueueJob* job = g_Engine.currentJob.load();
    if (!job)
        return 0;
    g_JobErrors.Clear();
    g_NotOpened = g_RenderAlertShown = g_InputAlertShown = false;
    g_Engine.cancelRequested = 0;
    SaveQueue();
    SetDeviceEntry(job->settings);
    HostLogMessage(1, "\r\n\r\n--*--*--*-- Job Start --*--*--*--\r\n");
    if (!g_JobDeviceLock.owns_lock())
        g_JobDeviceLock = std::unique_lock(DeviceLock());

    bool start = true;
    if (!g_Engine.restartInterpreter) {
        const PrinterEntry* entry = PrinterEntryById(job->settings.deviceEntrySlot);
        if (!entry) {
            FailJobBeforeInput();
            return 0;
        }
        if (qp::EqualNoCase(entry->name, BoundDeviceName()) &&
            qp::EqualNoCase(entry->name, DevGetPrinterName())) {
            start = false;
        } else if (qp::EqualNoCase(entry->libraryFile, BoundLibrary())) {
            if (!SelectDeviceByName(entry->name)) {
                FailJobBeforeInput();
                return 0;
            }
        } else {
            if (!BindDeviceLibrary(entry->libraryFile, entry->deviceNumber)) {
                FailJobBeforeInput();
                return 0;
            }
            FinishInterpreter();
            UnloadInterpreter();
            LoadInterpreter();
        }
    } else {
        FinishInterpreter();
        UnloadInterpreter();
        LoadInterpreter();
    }
    if (start) {
        ShowProgress(0);
        SetStatus(kRipStarting);
        if (!g_Engine.restartInterpreter)
            FillStartRecord(StartRecord());
        int32_t result = StartInterpreter(StartRecord());
        g_Engine.restartInterpreter = 0;
        if (result != 0) {
            AlertText(InterpreterResultText(result));
            SetStatus(kRipError);
            FailJobBeforeInput();
            return 0;
        }
        ShowProgress(0);
        SetStatus(kRipIdle);
    }

    job->pageNumber = 1;
    SetStatus(kRipConfiguring);
    SetProgressValue(0);
    g_Engine.bytesSent = 0;
    SetPageCounter(1);

    DevNesterCode(job->spoolPath, &job->settings);
    DevReceiveCAptr(&job->settings);
    DevPostRIPFunc(&job->settings, 5);
    SetStatus(kStatusProgress);

    g_JobFile = qp::fopen(hostsys::FilePath(job->spoolPath).c_str(), "rb");
    if (!g_JobFile) {
        AlertText("Can't open PostScript File!");
        g_NotOpened = true;
        EndJob();
        return 0;
    }
    g_Engine.feedFill = 0;
    std::memset(g_Engine.feedBuffer, 0, kFeedBufferSize);

    if (job->settings.calibration[0] == '^') {
        const char* calibration = job->settings.calibration + 1;
        if (std::FILE* file = qp::fopen(hostsys::FilePath(calibration).c_str(), "rb")) {
            std::fclose(file);
            SendLine("\nuserdict /TWXXCalibFile (" + PostScriptPathString(calibration) + ") put\n");
        }
        SendLine(
            "userdict /TWXXCalibFile known (Calibration File: ) print {TWXXCalibFile}{(Unknown)}ifelse ==\n");
    }

    InterpreterBanner(0);
    NoteJobUnderWay(GlobalQueue()->QueueFilePath(), *job); // before the device hears of it
    std::string info = qp::fmt("%c%s %d", 1, job->title, 0);
    DevJobInfo(info.c_str(), int32_t(info.size()));
    info = qp::fmt("%c%s %d", 2, job->spoolPath, 0);
    DevJobInfo(info.c_str(), int32_t(info.size()));

    int32_t more;
    do {
        int32_t length = 0;
        more = DevPrinterPrePrep(g_Engine.feedBuffer, int32_t(kFeedBufferSize), &length, &job->settings);
        g_Engine.feedFill = uint32_t(std::clamp<int32_t>(length, 0, int32_t(kFeedBufferSize)));
        if (g_Engine.feedFill)
            SendJobData(true);
        if (g_Engine.abort.load()) {
            FinishCancelledJob();
            return 1;
        }
        if (JobEndedByDevice())
            return 1;
    } while (more != 0 && !g_Engine.cancelRequested.load());

    g_Engine.jobSize = hostsys::FileSize(job->spoolPath);
    std::string title(job->title, strnlen(job->title, 99));
    HostLogMessage(1, "Starting job: %s\r\n", title.c_str());
    SetStatus(kRipConfiguring);

    do {
        SetStatus(kRipConfiguring);
        int32_t length = 0;
        more = DevPrinterPostPrep(g_Engine.feedBuffer, int32_t(kFeedBufferSize), &length, &job->settings);
        g_Engine.feedFill = uint32_t(std::clamp<int32_t>(length, 0, int32_t(kFeedBufferSize)));
        SendJobData(true);
        if (g_Engine.abort.load()) {
            FinishCancelledJob();
            return 1;
        }
        if (JobEndedByDevice())
            return 1;
    } while (more != 0);

    if (g_Engine.cancelRequested.load()) {
        EndJob();
        return 1;
    }
    SetStatus(kRipConfiguring);
    CreateDscFilter(&g_Engine.commentFilter);
    if (DscFilter* filter = g_Engine.commentFilter) {
        filter->forward = [](const char* data, int32_t length) { return InterpreterInput(data, length); };
        filter->raise = [](int32_t event, char* argument) { DevParserFunc(event, argument); };
        filter->stopped = [] { return g_Engine.inputEnded.load() || g_Engine.abort.load(); };
    }
    if (job->pdf) {
        // A PDF job is run by name: the start line is all the interpreter gets of it.
        const std::string line = PdfStartLine(job->spoolPath);
        g_Engine.feedFill = uint32_t(std::min(line.size(), kFeedBufferSize));
        std::memcpy(g_Engine.feedBuffer, line.data(), g_Engine.feedFill);
        g_Engine.pdfStartPending = 1;
    }
    PostInterpreterCommand(kCmdFeed, nullptr);
    SetStatus(kRipConfiguring);
    return 1;
}

void FeedJobFile() {
    SetStatus(kRipProcessing);
    QueueJob* job = g_Engine.currentJob.load();
    if (!job)
        return;
    if (job->pdf && g_Engine.pdfStartPending) {
        SendJobData(true);
        g_Engine.pdfStartPending = 0;
        EndJob();
        return;
    }
    while (true) {
        WaitWhileHeld();
        if (g_Stopping.load())
            return; // the interpreter thread puts the job back to Waiting
        if (g_Engine.cancelRequested.load()) {
            EndJob(); // cancelled while configuring: ended before its data are fed
            return;
        }
        std::size_t got = g_JobFile ? std::fread(g_Engine.feedBuffer, 1, kFeedBufferSize, g_JobFile) : 0;
        if (got == 0 && g_JobFile && std::ferror(g_JobFile)) {
            const std::string text = qp::fmt("Error Reading: %s, error: %d", job->spoolPath, errno);
            AlertText(text);
            SetStatus(kRipError);
            g_JobErrors.Note(text, true);
        }
        // An empty job file would otherwise end as printed without a page.
        if (got == 0 && g_Engine.bytesSent == 0)
            g_JobErrors.Note(qp::fmt("No data in %s", job->spoolPath), false);
        if (got == 0) {
            EndJob();
            return;
        }
        g_Engine.feedFill = uint32_t(got);
        SendJobData(true);
        if (g_Engine.inputEnded.load()) {
            g_Engine.inputEnded = 0;
            return;
        }
        if (g_Engine.abort.load()) {
            FinishCancelledJob();
            return;
        }
        // After a failed input the rest of the file would only be dropped.
        if (g_JobErrors.Any()) {
            EndJob();
            return;
        }
        g_Engine.bytesSent += got;
        int64_t size = g_Engine.jobSize;
        SetProgressValue(size < 100 ? 100 : int32_t(int64_t(g_Engine.bytesSent) / (size / 100)));
        SetStatus(kStatusProgress);
    }
}

void SendJobData(bool clear) {
    if (g_Engine.feedFill) {
        int32_t result;
        if (DeviceHasParser() && g_Engine.commentFilter)
            result = DscFilterFeed(g_Engine.commentFilter, g_Engine.feedBuffer, int32_t(g_Engine.feedFill));
        else
            result = InterpreterInput(g_Engine.feedBuffer, int32_t(g_Engine.feedFill));
        if (result != 0) {
            if (!g_InputAlertShown) // one box per job, not one per chunk
                AlertText(InterpreterResultText(result));
            g_InputAlertShown = true;
            g_JobErrors.Note(InterpreterResultText(result), true);
            SetStatus(kRipError);
        }
    }
    if (clear) {
        g_Engine.feedFill = 0;
        std::memset(g_Engine.feedBuffer, 0, kFeedBufferSize);
    }
}

void EndJob() {
    FreeDscFilter(&g_Engine.commentFilter);
    QueueJob* job = g_Engine.currentJob.load();
    {
        std::lock_guard lock(QueueLock());
        CloseJobFile();
        if (job) {
            job->state = kJobPrinted;
            job->printedTime = qp::time32();
            if (job->source == kSourceDevice && job->title[0] == '@')
                job->printedTime = 1;
            const char* outcome = g_NotOpened                       ? kStatusNotOpened
                                  : g_Engine.cancelRequested.load() ? kStatusCancelled
                                  : g_JobErrors.Any()               ? kStatusFailed
                                                                    : kStatusPrinted;
            SetJobOutcome(*job, outcome);
        }
    }
    RefreshQueue();
    SetStatus(kRipResetting);
    int32_t result = InterpreterEof();
    if (job) {
        // A mode job's device discards what a cancelled job made instead of queueing it.
        if (g_Engine.cancelRequested.load())
            NotifyDeviceCancel();
        int32_t length = 0;
        DevPrinterPostJob(g_Engine.feedBuffer, int32_t(kFeedBufferSize), &length, &job->settings);
    }
    // The end of input flushes the interpreter's text: its error lines are all in by now.
    if (result != 0)
        g_JobErrors.Note(InterpreterResultText(result), true);
    bool reportFirstError = false;
    {
        std::lock_guard lock(QueueLock());
        if (job && g_JobErrors.Any()) {
            if (!JobFailed(*job))
                SetJobOutcome(*job, kStatusFailed);
            reportFirstError = !g_JobErrors.Shown() && job->outcome == kStatusFailed;
        }
        g_Engine.currentJob = nullptr; // from here on housekeeping may remove the entry
    }
    if (result != 0)
        ReportResult(result);
    if (reportFirstError) {
        HostLogMessage(1, "Job failed: %s\r\n", g_JobErrors.First().c_str());
        AlertText(g_JobErrors.First());
    }
    ClearJobCounters();
    SetStatus(kStatusProgress);
    SetStatus(kRipIdle);
    SaveQueue();
    // The next job starts at once. A job put back to Waiting (restart requests) waits for the
    // periodic pass instead, so a device that keeps asking for restarts cannot spin the engine.
    WakeJobMonitor();
}

void FinishCancelledJob() {
    int32_t result = InterpreterEof();
    if (result != 0)
        HostLogMessage(3, "JAWSEndofFile failed, error: %d\r\n", result);
    FreeDscFilter(&g_Engine.commentFilter);
    RequeueCurrentJob(false);
    g_Engine.restartInterpreter = 1;
}

void CancelJob() {
    int32_t state = CurrentRipState();
    if (!g_Engine.cancelRequested.load() &&
        (state == kRipProcessing || state == kRipRendering || state == kRipConfiguring)) {
        InterpreterInterrupt();
        g_Engine.cancelRequested = 1;
    }
    if (!g_Engine.cancelRequested.load() && state == kRipSendingToPM) {
        InterpreterInterrupt();
        g_Engine.cancelRequested = 1;
        NotifyDeviceCancel();
    }
}

extern "C" int32_t RestartJobInput(const char* text) {
    if (!text)
        return 0;
    if (!qp::EqualNoCase(text, "RESTARTJOB1")) {
        // The request goes into the device's start-file text, which the device sized for its
        // longest request; the console never writes more than 255 characters there.
        InterpreterStartRecord& record = StartRecord();
        if (record.startFile)
            hostsys::CopyText(record.startFile, std::min<std::size_t>(256, std::strlen(text) + 1), text);
        int32_t result = InterpreterInterrupt();
        g_Engine.abort = 1;
        return result;
    }
    int32_t result = InterpreterEof();
    if (result != 0)
        HostLogMessage(3, "JAWSEndofFile failed, error: %d\r\n", result);
    RequeueCurrentJob(true);
    g_Engine.inputEnded = 1;
    return 0;
}

int32_t OutputBand(const RenderPageInfo* page, RenderBandInfo* band, int32_t flag) {
    WaitWhileHeld();
    if (g_Engine.abort.load() || !page || !band)
        return 0;
    const bool planar = page->planeMode == 2;
    bool first = band->firstLine == 0;
    if (first && planar) {
        const char* name = band->plateName ? band->plateName : "";
        const char* expected = "Cyan";
        if (page->plateTable && page->plateTable->count > 0 && page->plateTable->names)
            expected = page->plateTable->names[0];
        first = qp::EqualNoCase(name, "Gray") || qp::EqualNoCase(name, expected);
    }
    const bool last = band->firstLine + band->lineCount >= page->pageHeight && (!planar || band->lastBand);
    QueueJob* job = g_Engine.currentJob.load();
    if (first) {
        g_Engine.stateBeforeRendering = CurrentRipState();
        SetStatus(kRipRendering);
        g_Engine.pageLines = 0;
        ShowProgress(0);
        if (job) {
            std::string info = qp::fmt("%c%s %d", 1, job->title, job->pageNumber);
            DevJobInfo(info.c_str(), int32_t(info.size()));
        }
    }
    if (DevHasRenderproc())
        DevRenderproc(page, band, 0, g_Engine.cancelRequested.load());
    else if (!g_RenderAlertShown) { // one box per job, not one per band
        g_RenderAlertShown = true;
        AlertText("Printer Specific DLL not loaded");
    }
    int32_t lines = band->lineCount;
    if (planar) {
        switch (page->colorOrganisation) {
        case 0:
            g_Engine.pageLines += lines;
            break;
        case 3:
            g_Engine.pageLines += lines / ((page->planeCount && *page->planeCount) ? *page->planeCount : 4);
            break;
        case 4:
            g_Engine.pageLines += lines / 3;
            break;
        default:
            break;
        }
    } else {
        g_Engine.pageLines += lines;
    }
    if (page->pageHeight > 0)
        ShowProgress(int32_t(int64_t(g_Engine.pageLines) * 100 / page->pageHeight));
    if (last) {
        SetStatus(g_Engine.stateBeforeRendering);
        int64_t size = g_Engine.jobSize;
        ShowProgress(size > 0 ? int32_t(int64_t(g_Engine.bytesSent) * 100 / size) : 100);
        if (job) {
            ++job->pageNumber;
            CountPage();
        }
    }
    return 0;
}

extern "C" void InterpreterTextOut(const char* text, int32_t length) {
    for (int32_t i = 0; i < length; ++i) {
        char c = text[i];
        const bool lineEnd = c == '\r' || c == '\n';
        if (g_ConsumeLineEnd) {
            g_ConsumeLineEnd = false;
            if (lineEnd)
                continue;
        }
        if (lineEnd) {
            if (g_Engine.currentJob.load() && IsInterpreterErrorLine(g_TextLine))
                g_JobErrors.Note(g_TextLine, false);
            g_TextLine += "\r\n";
            HostLogText(1, g_TextLine.c_str());
            g_TextLine.clear();
            g_ConsumeLineEnd = true;
            continue;
        }
        g_TextLine += (c == 26 || c == '\t') ? ' ' : c;
        if (g_TextLine.size() >= 255) {
            HostLogText(1, g_TextLine.c_str());
            g_TextLine.clear();
            g_ConsumeLineEnd = true;
        }
    }
}

extern "C" void InterpreterTextOut2(const char* text, int32_t length) {
    InterpreterTextOut(text, length);
}

extern "C" void InterpreterPageGeometry(const RenderPageInfo* page, const RenderBandInfo* band) {
    if (page)
        g_Page = *page;
    if (band)
        g_Band = *band;
}

extern "C" void InterpreterBandReady(int32_t firstLine, int32_t endLine, void* raster) {
    g_Band.lineCount = endLine - firstLine;
    g_Band.byteCount = g_Band.lineCount * g_Page.bytesPerLine;
    g_Band.raster = raster;
    OutputBand(&g_Page, &g_Band, 0);
}

extern "C" int32_t InterpreterExternalOperator(int32_t context, const char* text, int32_t length, char* out,
                                               int32_t* outLength, DeviceJobSettings* settings) {
    if (!text || length < 1 || length > 255)
        return 0; // the device's own buffer holds 255 characters
    std::string copy(text, std::size_t(length));
    copy = copy.c_str();
    std::size_t blank = copy.find(' ');
    if (blank == std::string::npos)
        return 0;
    std::string name = copy.substr(0, blank);
    std::size_t arg = copy.find_first_not_of(' ', blank);
    std::string argument = arg == std::string::npos ? std::string() : copy.substr(arg);
    QueueJob* job = g_Engine.currentJob.load();
    if (qp::EqualNoCase(name, "makecrd")) {
        *outLength = 0;
        return MakeCrdOperator(argument.c_str());
    }
    if (qp::EqualNoCase(name, "makecolorspace")) {
        *outLength = 0;
        return MakeColorSpaceOperator(argument.c_str());
    }
    if (qp::EqualNoCase(name, "SetPageNumber")) {
        *outLength = 0;
        if (job)
            job->pageNumber = std::atoi(argument.c_str()) + 1;
        return 1;
    }
    return DevExternalCommand(context, text, length, out, outLength, job ? &job->settings : settings);
}

} // namespace ripdesk
