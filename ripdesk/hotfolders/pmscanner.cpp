// Print-manager scanners: start, the scanning threads, the take-over of complete jobs and stop
// (see pmscanner.h).
#include "pmscanner.h"

#include "MessageDialog.h"
#include "filescannerfs.h"
#include "hostsys.h"
#include "pmspooler.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/runtime.h"
#include "qp/sync.h"

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <thread>

namespace ripdesk {

namespace {

// A cycle is this many scan time units (seconds in the program).
constexpr int kCycleUnits = 3;
// The enumeration buffer holds this many job records at first; it grows when the spooler asks.
constexpr std::size_t kInitialJobRecords = 100;
// The initial job's record with the longest spool path behind it.
constexpr std::size_t kAddJobBufferSize = sizeof(qp::ADDJOB_INFO_1A) + qp::MAX_PATH;
// Pausing and resuming a queue needs administer access.
constexpr qp::DWORD kScannerAccess = qp::PRINTER_ACCESS_ADMINISTER | qp::PRINTER_ACCESS_USE;
// Enumeration failures (of all queues together) are shown once in this many.
constexpr int kEnumFailuresPerBox = 5;

// The start steps in their order, and the box each one's failure shows (the queue name, then
// the error code), by step.
enum class StartStep { Open, Pause, AddJob, CreateFile, Schedule, Count };
constexpr const char* kStepBoxes[] = {
    "Error Opening Print Manager Queue: %s\nerror: %d",
    "Error pausing print queue %s\nerror: %d",
    "Error Initializing printer queue %s for scanning\nerror: %d",
    "Error Creating Initial Job on %s\nerror: %d",
    "Error Scheduling Initial Job on %s\nerror: %d",
};
static_assert(std::size(kStepBoxes) == std::size_t(StartStep::Count));
constexpr const char* kEnumFailureBox = "Error enumerating jobs in print queue: %s\nerror: %d";
constexpr const char* kCancelFailureBox = "Error deleting job from print queue: %s\nerror: %d";

struct StartFailure {
    StartStep step = StartStep::Open;
    qp::DWORD error = 0;
    explicit operator bool() const { return error != 0; }
};

std::atomic<int> g_EnumFailures{0};

class PrintManagerScanThread;

// The run-time side of one scanned queue, kept in its record (PrintManagerScannerRecord::
// scanner); copies of the record share it.
struct QueueState {
    std::optional<qp::spool::Printer> printer; // open while the queue is scanned
    std::vector<qp::BYTE> jobs;                // JOB_INFO_2 records of the last enumeration
    qp::DWORD jobCount = 0;
    // Ids taken whose cancel the spooler refused: only the cancel is tried again.
    std::set<qp::DWORD> cancelPending;

    mutable std::mutex statusLock; // the fields below are read by other threads
    bool active = false;
    qp::DWORD error = 0;
    std::string spoolFolder;
    int taken = 0;
    int cycles = 0;

    // Last, so that it is ended before anything it uses goes.
    std::unique_ptr<PrintManagerScanThread> thread;

    ~QueueState();
};

QueueState& StateOf(PrintManagerScannerRecord& record) {
    if (!record.scanner)
        record.scanner = std::make_shared<QueueState>();
    return *static_cast<QueueState*>(record.scanner.get());
}

std::string SpoolFolder(const QueueState& state) {
    std::lock_guard lock(state.statusLock);
    return state.spoolFolder;
}

void Alert(const char* format, const char* queue, qp::DWORD error) {
    AlertText(qp::fmt(format, queue, int(error)));
}

// Ends when asked, while it sleeps or between two jobs. A thread may be waiting for the UI
// thread to show its box when the UI thread stops it: the stop waits on the thread's end event,
// a wait that serves the UI thread, and joins after.
class PrintManagerScanThread {
public:
    explicit PrintManagerScanThread(PrintManagerScannerRecord& queue) : m_Queue(queue) {
        m_Ended = qp::CreateEventA(nullptr, qp::TRUE, qp::FALSE, nullptr);
        m_Thread = std::thread([this] {
            Run();
            qp::SetEvent(m_Ended);
        });
    }
    ~PrintManagerScanThread() {
        RequestStop();
        qp::WaitForSingleObject(m_Ended, qp::INFINITE);
        m_Thread.join();
        qp::CloseHandle(m_Ended);
    }
    PrintManagerScanThread(const PrintManagerScanThread&) = delete;
    PrintManagerScanThread& operator=(const PrintManagerScanThread&) = delete;

    void RequestStop() {
        {
            std::lock_guard lock(m_Mutex);
            m_Stop = true;
        }
        m_Wake.notify_all();
    }

private:
    void Run();
    PrintManagerScannerRecord& m_Queue;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::atomic<bool> m_Stop{false};
    qp::HANDLE m_Ended = nullptr;
    std::thread m_Thread;
};

QueueState::~QueueState() = default;

void NotePausedByConsole(PrintManagerScannerRecord& record) {
    // The settings file is written from other threads, which read the flag under this lock.
    std::lock_guard lock(SettingsLock());
    record.pausedByConsole = 1;
}

// Pauses the queue, noting when it ran until now.
qp::DWORD PauseQueue(PrintManagerScannerRecord& record, qp::HANDLE printer) {
    bool paused = false;
    qp::DWORD error = 0;
    const bool known = QueuePaused(printer, paused, error);
    if (!qp::SetPrinterA(printer, 0, nullptr, qp::PRINTER_CONTROL_PAUSE))
        return qp::GetLastError();
    if (known && !paused)
        NotePausedByConsole(record);
    return 0;
}

// The initial job: added, written empty, scheduled and cancelled; its path gives the folder.
StartFailure LearnSpoolFolder(qp::HANDLE printer, std::string& folder) {
    std::vector<qp::BYTE> buffer(kAddJobBufferSize, 0);
    qp::DWORD needed = 0;
    if (!qp::AddJobA(printer, 1, buffer.data(), qp::DWORD(buffer.size()), &needed))
        return {StartStep::AddJob, qp::GetLastError()};
    const auto* job = reinterpret_cast<const qp::ADDJOB_INFO_1A*>(buffer.data());
    const std::string path = job->Path ? job->Path : "";
    folder = SpoolFolderOf(path);
    const qp::HANDLE file =
        qp::CreateFileA(path.c_str(), qp::GENERIC_WRITE, qp::FILE_SHARE_READ | qp::FILE_SHARE_WRITE, nullptr,
                        qp::OPEN_ALWAYS, qp::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == qp::INVALID_HANDLE_VALUE)
        return {StartStep::CreateFile, qp::GetLastError()};
    qp::CloseHandle(file);
    if (!qp::ScheduleJob(printer, job->JobId))
        return {StartStep::Schedule, qp::GetLastError()};
    qp::JOB_INFO_2A none{};
    if (!qp::SetJobA(printer, job->JobId, 2, reinterpret_cast<qp::LPBYTE>(&none), qp::JOB_CONTROL_CANCEL))
        HostLogMessage(1, "PM Job delete: %d\r\n", int(qp::GetLastError()));
    return {};
}

// Opens, pauses and prepares the queue; on failure the queue is closed again.
StartFailure StartQueue(PrintManagerScannerRecord& record) {
    QueueState& state = StateOf(record);
    state.printer.emplace(record.queueName, kScannerAccess);
    if (!*state.printer) {
        const qp::DWORD error = qp::GetLastError();
        state.printer.reset();
        return {StartStep::Open, error};
    }
    std::string folder;
    StartFailure failure;
    if (const qp::DWORD error = PauseQueue(record, state.printer->get()); error != 0)
        failure = {StartStep::Pause, error};
    else
        failure = LearnSpoolFolder(state.printer->get(), folder);
    if (failure) {
        state.printer.reset();
        return failure;
    }
    state.jobs.assign(kInitialJobRecords * sizeof(qp::JOB_INFO_2A), 0);
    state.jobCount = 0;
    std::lock_guard lock(state.statusLock);
    state.active = true;
    state.error = 0;
    state.spoolFolder = folder;
    return {};
}

void MarkInactive(QueueState& state, qp::DWORD error) {
    std::lock_guard lock(state.statusLock);
    state.active = false;
    state.error = error;
    state.spoolFolder.clear();
}

// EnumQueueJobs: the first jobs of the queue into the job buffer; false when the cycle has none.
bool EnumQueueJobs(PrintManagerScannerRecord& queue, QueueState& state) {
    qp::DWORD needed = 0, returned = 0;
    state.jobCount = 0;
    if (qp::EnumJobsA(state.printer->get(), 0, kJobsPerCycle, 2, state.jobs.data(),
                      qp::DWORD(state.jobs.size()), &needed, &returned)) {
        state.jobCount = returned;
        return true;
    }
    const qp::DWORD error = qp::GetLastError();
    if (error == qp::ERROR_INSUFFICIENT_BUFFER) {
        state.jobs.assign(std::size_t{needed} + kEnumSlack, 0); // the next cycle uses it
        return false;
    }
    if (g_EnumFailures.fetch_add(1) + 1 >= kEnumFailuresPerBox) {
        g_EnumFailures = 0;
        Alert(kEnumFailureBox, queue.queueName, error);
    }
    return false;
}

bool Cancel(QueueState& state, qp::JOB_INFO_2A& job, qp::DWORD& error) {
    if (qp::SetJobA(state.printer->get(), job.JobId, 2, reinterpret_cast<qp::LPBYTE>(&job),
                    qp::JOB_CONTROL_CANCEL))
        return true;
    error = qp::GetLastError();
    return false;
}

// Takes one complete job; true when it was queued.
bool TakeJob(PrintManagerScannerRecord& queue, QueueState& state, const std::string& folder,
             qp::JOB_INFO_2A& job) {
    const std::string spool = JobSpoolFileName(folder, job.JobId);
    const std::string holding = folder + qp::fmt("QNTAKE%u.TMP", unsigned(job.JobId));
    if (const qp::DWORD error = hotfs::MoveFile(spool, holding); error != 0) {
        // Gone or still held: nothing is drawn or queued, a later cycle looks again.
        ScannerTrace("Can't take %s, error: %u\n", spool.c_str(), unsigned(error));
        return false;
    }
    std::string jobFile;
    const int n = DrawFreeJobNumber(folder, jobFile);
    if (n == 0 || hotfs::MoveFile(holding, jobFile) != 0) {
        ScannerTrace("No job file for %s\n", spool.c_str());
        hotfs::MoveFile(holding, spool);
        return false;
    }
    if (const auto& insert = GetHotFolderHost().insertPrintManagerJob)
        insert(jobFile, queue, n);
    qp::DWORD error = 0;
    if (!Cancel(state, job, error)) {
        state.cancelPending.insert(job.JobId);
        Alert(kCancelFailureBox, queue.queueName, error);
    }
    return true;
}

// Drops remembered ids the spooler no longer lists; only a whole listing says so.
void ForgetCancelled(QueueState& state, const qp::JOB_INFO_2A* jobs) {
    if (state.jobCount >= kJobsPerCycle)
        return;
    std::erase_if(state.cancelPending, [&](qp::DWORD id) {
        return std::none_of(jobs, jobs + state.jobCount,
                            [id](const qp::JOB_INFO_2A& j) { return j.JobId == id; });
    });
}

void PrintManagerScanThread::Run() {
    for (;;) {
        {
            std::unique_lock lock(m_Mutex);
            if (m_Wake.wait_for(lock, ScanTimeUnit() * kCycleUnits, [this] { return m_Stop.load(); }))
                return;
        }
        QueueState& state = StateOf(m_Queue);
        bool active;
        {
            std::lock_guard lock(state.statusLock);
            active = state.active;
            ++state.cycles;
        }
        if (active) {
            ScanQueueOnce(m_Queue, &m_Stop);
        } else if (const StartFailure failure = StartQueue(m_Queue)) {
            MarkInactive(state, failure.error); // said once at the start; tried again next cycle
        } else {
            HostLogMessage(1, "Print queue %s is scanned now\r\n", m_Queue.queueName);
        }
        if (m_Stop)
            return;
    }
}

} // namespace

std::list<PrintManagerScannerRecord>& PrintManagerScanners() {
    return Settings().pmScanners;
}

std::recursive_mutex& PrintManagerScannerLock() {
    static std::recursive_mutex lock;
    return lock;
}

PrintManagerScannerRecord* FindPrintManagerScanner(std::list<PrintManagerScannerRecord>& list,
                                                   std::string_view name) {
    for (PrintManagerScannerRecord& record : list)
        if (name == record.queueName)
            return &record;
    return nullptr;
}

ScannerNames DeriveScannerNames(PrintManagerScannerRecord& record,
                                const std::list<PrintManagerScannerRecord>& list) {
    ScannerNames names = DeriveScannerNames(record.queueName, PositionOf(list, &record));
    hostsys::CopyText(record.jobSettings.settingName, sizeof record.jobSettings.settingName,
                      names.settingName);
    return names;
}

int StartPrintManagerScanners() {
    return StartPrintManagerScanners(PrintManagerScanners());
}

void StopPrintManagerScanners() {
    StopPrintManagerScanners(PrintManagerScanners());
}

int StartPrintManagerScanners(std::list<PrintManagerScannerRecord>& list) {
    {
        std::lock_guard lock(PrintManagerScannerLock());
        for (auto it = list.begin(); it != list.end(); ++it) {
            PrintManagerScannerRecord& record = *it;
            QueueState& state = StateOf(record);
            if (state.thread)
                continue;
            if (const StartFailure failure = StartQueue(record)) {
                if (failure.step == StartStep::Open && failure.error == qp::ERROR_INVALID_PRINTER_NAME) {
                    // The printer is gone: the record goes, and with the next save its keys.
                    std::lock_guard settings(SettingsLock());
                    list.erase(it);
                    return 0;
                }
                MarkInactive(state, failure.error);
                Alert(kStepBoxes[std::size_t(failure.step)], record.queueName, failure.error);
            }
            const ScannerNames names = DeriveScannerNames(record, list);
            if (const auto& load = GetHotFolderHost().loadDeviceSpecific)
                load(record.jobSettings, names.settingName);
            state.thread = std::make_unique<PrintManagerScanThread>(record);
        }
    }
    if (const auto& reselect = GetHotFolderHost().reselectDefaultDevice)
        reselect();
    return 1;
}

void StopPrintManagerScanners(std::list<PrintManagerScannerRecord>& list) {
    std::lock_guard lock(PrintManagerScannerLock());
    for (PrintManagerScannerRecord& record : list)
        if (auto& thread = StateOf(record).thread)
            thread->RequestStop();
    for (PrintManagerScannerRecord& record : list) {
        QueueState& state = StateOf(record);
        state.thread.reset();
        state.jobs.clear();
        state.jobCount = 0;
        state.printer.reset();
        std::lock_guard status(state.statusLock);
        state.active = false;
        state.spoolFolder.clear();
    }
}

int ScanQueueOnce(PrintManagerScannerRecord& queue, const std::atomic<bool>* stop) {
    QueueState& state = StateOf(queue);
    if (!EnumQueueJobs(queue, state))
        return 0;
    const std::string folder = SpoolFolder(state);
    auto* jobs = reinterpret_cast<qp::JOB_INFO_2A*>(state.jobs.data());
    int taken = 0;
    for (qp::DWORD i = 0; i < state.jobCount; ++i) {
        if (stop && stop->load())
            break;
        qp::JOB_INFO_2A& job = jobs[i];
        // Spooling, printing, paused, in error or being deleted: a later cycle looks again.
        if (job.Status != 0 || job.Size == 0)
            continue;
        if (state.cancelPending.count(job.JobId)) {
            qp::DWORD error = 0;
            if (Cancel(state, job, error))
                state.cancelPending.erase(job.JobId);
            continue;
        }
        if (TakeJob(queue, state, folder, job))
            ++taken;
    }
    ForgetCancelled(state, jobs);
    std::lock_guard lock(state.statusLock);
    state.taken += taken;
    return taken;
}

PrintManagerQueueStatus StatusOf(const PrintManagerScannerRecord& record) {
    PrintManagerQueueStatus status;
    if (!record.scanner)
        return status;
    const QueueState& state = *static_cast<const QueueState*>(record.scanner.get());
    status.running = state.thread != nullptr;
    std::lock_guard lock(state.statusLock);
    status.active = state.active;
    status.error = state.error;
    status.spoolFolder = state.spoolFolder;
    status.taken = state.taken;
    status.cycles = state.cycles;
    return status;
}

void CommitPrintManagerScanners(std::list<PrintManagerScannerRecord>& edited) {
    std::lock_guard lock(SettingsLock());
    std::list<PrintManagerScannerRecord>& current = PrintManagerScanners();
    for (PrintManagerScannerRecord& record : current) {
        if (PrintManagerScannerRecord* kept = FindPrintManagerScanner(edited, record.queueName)) {
            kept->pausedByConsole = record.pausedByConsole;
            continue;
        }
        if (!record.pausedByConsole)
            continue;
        const qp::spool::Printer printer(record.queueName, kScannerAccess);
        const bool resumed =
            printer && qp::SetPrinterA(printer.get(), 0, nullptr, qp::PRINTER_CONTROL_RESUME);
        if (const qp::DWORD error = resumed ? 0 : qp::GetLastError(); error != 0)
            HostLogMessage(1, "Print queue %s could not be resumed, error: %d\r\n", record.queueName,
                           int(error));
    }
    current = std::move(edited);
    Settings().numberPMScanners = int32_t(current.size());
}

} // namespace ripdesk
