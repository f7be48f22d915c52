// Job queue and queue file; see jobqueue.h.
#include "jobqueue.h"

#include "MessageDialog.h"
#include "devicehost.h"
#include "hostsys.h"
#include "interruptedjob.h"
#include "jawssupp.h"
#include "ripstatus.h"
#include "settings.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/runtime.h"
#include "qp/sync.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <set>

namespace ripdesk {

namespace {

// Holds the job list, hands out waiting jobs and keeps a copy of the list in the queue file.
// StartJobQueue publishes the queue, loads the file and starts the housekeeping thread. InsertJob
// builds a record from a job file and adds it, NextWaitingJob marks one Processing and returns it,
// and HousekeepingPass drops old Printed jobs. The recursive m_Lock guards the list, the clipboard
// and the edited entry, so methods can call one another while holding it. The edit dialog runs
// without it.
JobQueue* g_Queue = nullptr;
std::mutex g_EngineHooksLock; // leaf: guards g_EngineHooks only
QueueEngineHooks g_EngineHooks;

// Returns a copy, so a hook is called after g_EngineHooksLock is released.
QueueEngineHooks EngineHooks() {
    std::lock_guard lock(g_EngineHooksLock);
    return g_EngineHooks;
}
std::mutex g_GlobalLock;
// Whether the last save failed, so that a row of failures is logged once.
bool g_SaveFailed = false;

constexpr const char* kEditOfStartedJob = "The job has started; your changes were not saved.";
constexpr const char* kEditOfRemovedJob = "The job has left the queue; your changes were not saved.";

// The edited record replaces the job's. How the job ended follows the record: a job put back
// to Waiting (Reprint) no longer carries the outcome of its last run.
void WriteBackEdit(QueueJob& job, const QueueEntry& edited) {
    static_cast<QueueEntry&>(job) = edited;
    // The assignment replaces only the stored record, so the outcome beside it has to be worked
    // out again. strnlen bounds the read in case the field has no terminator.
    const std::string statusText(job.statusText, strnlen(job.statusText, sizeof job.statusText));
    SetJobOutcome(job, statusText.c_str());
}

// The queue's state texts, by state.
constexpr uint32_t kStateTextIds[3] = {kStrWaiting, kStrProcessing, kStrPrinted};

// Number 12 gives "QNDOC12.P_". The "QNDOC*.P_" search in UnnamedJobFiles relies on this form.
std::string JobFileName(int32_t number) {
    return "QNDOC" + std::to_string(number) + ".P_";
}

// Job files that a hot folder took over and that no record names: a console that ended
// between a take-over and the queue's next save leaves one. They are kept, and said.
std::vector<std::string> UnnamedJobFiles(JobQueue& queue, std::string_view except) {
    std::vector<std::string> folders;
    {
        // The folder paths are copied out first, so the settings lock is not held while the queue
        // lock is taken.
        std::lock_guard lock(SettingsLock());
        for (const FolderScannerRecord& folder : Settings().hotFolders)
            folders.emplace_back(folder.folderPath);
    }
    std::vector<std::string> unnamed;
    std::lock_guard lock(queue.Lock());
    for (const std::string& folder : folders)
        for (const std::string& name : hostsys::ListFolder(folder, "QNDOC*.P_")) {
            // The name is appended as it is, so the folder path has to end in a separator.
            const std::string path = folder + name;
            if (!qp::EqualNoCase(path, except) && !queue.SpoolPathInUse(path.c_str(), nullptr))
                unnamed.push_back(path);
        }
    return unnamed;
}

} // namespace

// A state outside 0 to 2 gives an empty text.
std::string QueueStateText(int32_t state) {
    return state >= 0 && state <= 2 ? ConsoleText(kStateTextIds[state]) : std::string();
}

void SetQueueEngineHooks(QueueEngineHooks hooks) {
    std::lock_guard lock(g_EngineHooksLock);
    g_EngineHooks = std::move(hooks);
}

// The record's text is written first, because StatusTextIsFailure judges the job by it. The
// outcome keeps the whole text even where the field had to cut it.
void SetJobOutcome(QueueJob& job, const char* statusText) {
    hostsys::CopyText(job.statusText, sizeof job.statusText, statusText);
    job.outcome = StatusTextIsFailure(job) ? statusText : "";
}

// Either sign is enough: the outcome still counts after the status text has been overwritten.
bool JobFailed(const QueueJob& job) {
    return job.state == kJobPrinted && (!job.outcome.empty() || StatusTextIsFailure(job));
}

QueueEntryPtr NewQueueEntry() {
    auto job = std::make_unique<QueueJob>();
    // Only the plain record part is zeroed; clearing the whole QueueJob would destroy the string
    // it holds.
    std::memset(static_cast<QueueEntry*>(job.get()), 0, sizeof(QueueEntry));
    return job;
}

// Copies the stored record only. The outcome starts empty, and LoadQueueFile fills it in again
// where the status text reports a failure.
QueueEntryPtr CopyQueueEntry(const QueueEntry& record) {
    auto job = std::make_unique<QueueJob>();
    static_cast<QueueEntry&>(*job) = record;
    return job;
}

void JobQueue::SetHooks(QueueViewHooks hooks) {
    std::lock_guard lock(m_Lock);
    m_Hooks = std::move(hooks);
}

// The hook is copied under the lock and called after this hold on it is released.
void JobQueue::Refresh() {
    std::function<void()> refresh;
    {
        std::lock_guard lock(m_Lock);
        refresh = m_Hooks.refresh;
    }
    if (refresh)
        refresh();
}

std::list<QueueEntryPtr>::iterator JobQueue::Find(const QueueEntry* entry) {
    return std::find_if(m_Entries.begin(), m_Entries.end(),
                        [&](const QueueEntryPtr& e) { return e.get() == entry; });
}

// Compares addresses without reading the entry, so a pointer to a job already removed can be
// tested. The caller holds the lock.
bool JobQueue::IsInQueue(const QueueEntry* entry) const {
    return std::any_of(m_Entries.begin(), m_Entries.end(),
                       [&](const QueueEntryPtr& e) { return e.get() == entry; });
}

// Counts the clipboard as a holder too, and ignores case. The caller holds the lock, as the whole
// list is walked.
bool JobQueue::SpoolPathInUse(const char* path, const QueueEntry* except) const {
    auto names = [&](const QueueEntry* e) { return e && e != except && qp::EqualNoCase(e->spoolPath, path); };
    if (names(m_Clipboard.get()))
        return true;
    return std::any_of(m_Entries.begin(), m_Entries.end(),
                       [&](const QueueEntryPtr& e) { return names(e.get()); });
}

// Takes ownership, so the record is gone on return. The callers hold the lock, which the search
// for other holders of the spool file needs.
void JobQueue::FreeQueueEntry(QueueEntryPtr entry) {
    if (!entry)
        return;
    // A spool file goes with its last holder (copies made by cut and paste share it), and
    // never when the user chose the file.
    if (entry->source != kSourceUser && entry->spoolPath[0] && !SpoolPathInUse(entry->spoolPath, entry.get()))
        qp::DeleteFileA(hostsys::FilePath(entry->spoolPath).c_str());
    if (entry->source != kSourceDevice)
        DevPostRIPFunc(&entry->settings, 4);
}

// In an empty queue the reference is ignored and the job becomes the only one. Otherwise a
// reference that is not in the list gives false, and the alert is raised after this hold on the
// lock is released.
bool JobQueue::InsertJobAfter(const QueueEntry* reference, QueueEntryPtr entry) {
    bool found = true;
    {
        std::lock_guard lock(m_Lock);
        entry->nextSlot = entry->previousSlot = 0;
        if (m_Entries.empty()) {
            m_Entries.push_back(std::move(entry));
        } else if (auto it = Find(reference); it == m_Entries.end()) {
            found = false;
        } else {
            m_Entries.insert(std::next(it), std::move(entry));
        }
        // Saved under the same lock as the change, so no other thread's change falls between the
        // list and its file.
        SaveQueueFile();
    }
    if (!found)
        AlertText("Error finding item in Queue... internal error");
    Refresh();
    return found;
}

// Works as InsertJobAfter does, but puts the job ahead of the reference.
bool JobQueue::InsertJobBefore(const QueueEntry* reference, QueueEntryPtr entry) {
    bool found = true;
    {
        std::lock_guard lock(m_Lock);
        if (m_Entries.empty()) {
            m_Entries.push_back(std::move(entry));
        } else if (auto it = Find(reference); it == m_Entries.end()) {
            found = false;
        } else {
            m_Entries.insert(it, std::move(entry));
        }
        SaveQueueFile();
    }
    if (!found)
        AlertText("Error finding item in Queue... internal error");
    Refresh();
    return found;
}

void JobQueue::AppendJob(QueueEntryPtr entry) {
    // Held from picking the tail to the insertion, so the tail cannot be removed in between. The
    // lock is recursive, so InsertJobAfter can take it again.
    std::lock_guard lock(m_Lock);
    InsertJobAfter(m_Entries.empty() ? nullptr : m_Entries.back().get(), std::move(entry));
}

void JobQueue::PrependJob(QueueEntryPtr entry) {
    // Keeps the head in place until the insertion, as AppendJob does for the tail.
    std::lock_guard lock(m_Lock);
    InsertJobBefore(m_Entries.empty() ? nullptr : m_Entries.front().get(), std::move(entry));
}

// Pass lock as false only when the lock is already held, as PurgeQueue does. The entry pointer is
// invalid afterwards. The queue file is not written here; PurgeQueue and HousekeepingPass save
// once after their last removal.
void JobQueue::RemoveQueueEntry(QueueEntry* entry, bool lock, bool refresh) {
    std::unique_lock<std::recursive_mutex> guard(m_Lock, std::defer_lock);
    if (lock)
        guard.lock();
    if (!entry || m_Entries.empty())
        return;
    auto it = Find(entry);
    if (it == m_Entries.end())
        return;
    QueueEntryPtr owned = std::move(*it);
    m_Entries.erase(it);
    // Tells a running EditSelectedJob that its job is gone, so it does not write to a freed
    // record.
    if (m_Edited == entry)
        m_Edited = nullptr;
    FreeQueueEntry(std::move(owned));
    if (refresh) {
        // Releases the lock taken here before the view is called.
        if (guard.owns_lock())
            guard.unlock();
        Refresh();
    }
}

// The state changes under the same lock as the search, so two callers cannot get the same job. The
// returned pointer outlives the lock: purge, delete and cut all pass over a Processing job.
QueueJob* JobQueue::NextWaitingJob() {
    QueueJob* job = nullptr;
    {
        std::lock_guard lock(m_Lock);
        for (const QueueEntryPtr& e : m_Entries)
            if (e->state == kJobWaiting) {
                e->state = kJobProcessing;
                job = e.get();
                break;
            }
    }
    // The job monitor asks many times a second. A look that finds no job changes nothing, and
    // redrawing the list then would take the user's selection and scroll position with it.
    if (job)
        Refresh();
    return job;
}

void JobQueue::PurgeQueue() {
    {
        std::lock_guard lock(m_Lock);
        // Collected first, because erasing inside the loop would invalidate the iterator it stands
        // on.
        std::vector<QueueEntry*> doomed;
        for (const QueueEntryPtr& e : m_Entries)
            if (e->state != kJobProcessing)
                doomed.push_back(e.get());
        for (QueueEntry* e : doomed)
            RemoveQueueEntry(e, false, false);
        SaveQueueFile();
    }
    Refresh();
}

// Asks the view about each row by its index, so the view has to show the jobs in list order. The
// caller holds the lock.
int JobQueue::CountSelectedJobsUnlocked() {
    if (!m_Hooks.isSelected)
        return 0;
    int count = 0;
    for (std::size_t row = 0; row < m_Entries.size(); ++row)
        count += m_Hooks.isSelected(row) ? 1 : 0;
    return count;
}

int JobQueue::CountSelectedJobs() {
    std::lock_guard lock(m_Lock);
    return CountSelectedJobsUnlocked();
}

// The pointer is valid only while the job stays in the queue, so callers that go on to use it hold
// the lock around this call.
QueueJob* JobQueue::FirstSelectedJob() {
    std::lock_guard lock(m_Lock);
    if (!m_Hooks.isSelected)
        return nullptr;
    std::size_t row = 0;
    for (const QueueEntryPtr& e : m_Entries)
        if (m_Hooks.isSelected(row++))
            return e.get();
    return nullptr;
}

// Returns how many jobs were selected, not how many were removed: with three selected and one of
// them Processing, two go and the result is 3.
int JobQueue::DeleteSelectedJobs() {
    int selected = 0;
    bool refused = false;
    {
        std::lock_guard lock(m_Lock);
        std::vector<QueueEntry*> collected;
        std::size_t row = 0;
        for (const QueueEntryPtr& e : m_Entries)
            if (m_Hooks.isSelected && m_Hooks.isSelected(row++))
                collected.push_back(e.get());
        selected = int(collected.size());
        for (QueueEntry* e : collected) {
            if (e->state == kJobProcessing) {
                refused = true;
                continue;
            }
            RemoveQueueEntry(e, false, false);
        }
    }
    if (refused)
        AlertById(kStrPrintingCannotBeDeleted);
    Refresh();
    return selected;
}

void JobQueue::CutSelectedJob() {
    bool refused = false;
    {
        std::lock_guard lock(m_Lock);
        QueueEntry* entry = FirstSelectedJob();
        if (!entry)
            return;
        if (entry->state == kJobProcessing) {
            refused = true;
        } else {
            // The new copy is in the clipboard before the old one is freed. If both name the same
            // spool file, FreeQueueEntry then finds it in use and keeps it.
            QueueEntryPtr previous = std::move(m_Clipboard);
            m_Clipboard = CopyQueueEntry(*entry);
            m_Clipboard->nextSlot = m_Clipboard->previousSlot = 0;
            FreeQueueEntry(std::move(previous));
            // The clipboard copy now names the spool file, so removal keeps it.
            RemoveQueueEntry(entry, false, false);
        }
    }
    if (refused)
        AlertById(kStrPrintingCannotBeDeleted);
    Refresh();
}

// Without a hook the edit counts as confirmed, so a job can be inserted when no view is connected.
bool JobQueue::RunEditHook(QueueEntry& entry) {
    std::function<bool(QueueEntry&)> edit;
    {
        std::lock_guard lock(m_Lock);
        edit = m_Hooks.editJob;
    }
    return edit ? edit(entry) : true;
}

void JobQueue::EditSelectedJob() {
    // The dialog edits a copy without the queue lock: the engine takes that lock between the
    // pages of a job, and the dialog may wait for the device host. The copy is written back
    // under the lock at OK, unless the job was removed or moved on (started, ended) meanwhile;
    // the user is then told that the edits were not kept.
    QueueJob* entry = nullptr;
    QueueEntry copy{};
    std::function<bool(QueueEntry&)> edit;
    {
        std::lock_guard lock(m_Lock);
        entry = FirstSelectedJob();
        if (!entry)
            return;
        m_Edited = entry;
        copy = *entry;
        edit = m_Hooks.editJob;
    }
    // The state when the dialog opened; a different one at the end means that the job moved on
    // meanwhile.
    const int32_t opened = copy.state;
    const bool ok = edit && edit(copy);
    const char* dropped = nullptr;
    {
        std::lock_guard lock(m_Lock);
        // RemoveQueueEntry clears m_Edited, so this test comes before any use of the entry
        // pointer, which may no longer be valid.
        if (m_Edited != entry) {
            dropped = kEditOfRemovedJob;
        } else {
            if (entry->state != opened)
                dropped = kEditOfStartedJob;
            else if (ok)
                WriteBackEdit(*entry, copy);
            m_Edited = nullptr;
        }
    }
    // After Cancel there are no edits to lose, so nothing is said.
    if (ok && dropped)
        AlertText(dropped);
    Refresh();
}

std::string JobQueue::QueueFilePath() const {
    return hostsys::WorkingFolder() + "\\QNQUEUE.DAT";
}

// The file is the records one after another, each kQueueRecordSize bytes, in list order; an empty
// queue writes an empty file. The lock is recursive, so methods that already hold it can call
// this.
bool JobQueue::SaveQueueFile() {
    std::lock_guard lock(m_Lock);
    std::vector<uint8_t> image(m_Entries.size() * kQueueRecordSize);
    std::size_t at = 0;
    for (const QueueEntryPtr& e : m_Entries) {
        QueueEntry stored = *e;
        // The outcome takes the place of the status text in the stored copy only. LoadQueueFile
        // reads it back from there, so a failure is still known after a restart.
        if (!e->outcome.empty())
            hostsys::CopyText(stored.statusText, sizeof stored.statusText, e->outcome.c_str());
        EncodeQueueEntry(stored, std::span<uint8_t, kQueueRecordSize>(image.data() + at, kQueueRecordSize));
        at += kQueueRecordSize;
    }
    bool ok =
        qp::WriteFileAtomic(hostsys::FilePath(QueueFilePath()),
                            std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
    // Only the first failure in a row is logged; a successful save makes the next failure count as
    // new.
    if (!ok && !g_SaveFailed)
        HostLogMessage(1, "Could not save %s, error: %d\r\n", QueueFilePath().c_str(),
                       int(qp::GetLastError()));
    g_SaveFailed = !ok;
    return ok;
}

bool JobQueue::SaveQueueFileLocked() {
    std::lock_guard lock(m_Lock);
    return SaveQueueFile();
}

// Parses the file, counts the interrupted start, fills the list and saves what changed. The
// messages come last, after the lock is released, so an alert does not hold up the queue.
void JobQueue::LoadQueueFile() {
    std::string image;
    if (!qp::ReadWholeFile(hostsys::FilePath(QueueFilePath()), image))
        image.clear(); // a missing file is an empty queue
    QueueFileParse parse;
    std::vector<QueueEntry> records =
        ParseQueueFile({reinterpret_cast<const uint8_t*>(image.data()), image.size()}, &parse);
    // One job runs at a time, so one at most was cut off.
    const QueueEntry* interrupted =
        parse.wereProcessing.empty() ? nullptr : &records[parse.wereProcessing[0]];
    // Called with null as well, since that is what breaks the run of starts. With the limit at 2,
    // the second counted start in a row fails the job and the first lets it run again.
    const bool failInterrupted =
        CountInterruptedStart(QueueFilePath(), interrupted) >= kInterruptedStartsToFail;
    std::string failedTitle;
    {
        std::lock_guard lock(m_Lock);
        for (const QueueEntry& record : records) {
            QueueEntryPtr entry = CopyQueueEntry(record);
            if (failInterrupted && &record == interrupted) {
                entry->state = kJobPrinted;
                entry->printedTime = qp::time32();
                SetJobOutcome(*entry, kStatusFailed);
                failedTitle = std::string(entry->title, strnlen(entry->title, sizeof entry->title));
            } else if (StatusTextIsFailure(*entry)) {
                // The file has no field of its own for the outcome, so it is rebuilt from the
                // stored status text.
                entry->outcome = entry->statusText;
            }
            m_Entries.push_back(std::move(entry));
        }
        // What the load changed is written at once, so that the next start sees this one.
        if (interrupted || parse.droppedBytes)
            SaveQueueFile();
    }
    if (parse.droppedBytes) {
        // The job file of a torn record is named by no record now: it is kept, and said.
        std::string text =
            qp::fmt("%s: %zu bytes of a damaged record dropped", QueueFilePath().c_str(), parse.droppedBytes);
        // A size of 0 or more means that the file exists; only then is it reported as kept.
        if (!parse.droppedSpoolPath.empty() && hostsys::FileSize(parse.droppedSpoolPath) >= 0)
            text += qp::fmt("; its job file %s is kept", parse.droppedSpoolPath.c_str());
        HostLogMessage(1, "%s\r\n", text.c_str());
        AlertText(text);
    }
    // Left until the list is filled, as before that every job file would look unnamed. The torn
    // record's file is excluded because it was reported above.
    if (const auto unnamed = UnnamedJobFiles(*this, parse.droppedSpoolPath); !unnamed.empty()) {
        std::string text = "Job files named by no queue record are kept:";
        for (const std::string& path : unnamed)
            text += " " + path;
        HostLogMessage(1, "%s\r\n", text.c_str());
        AlertText(text);
    }
    if (!failedTitle.empty()) {
        const std::string text =
            qp::fmt("%s was interrupted twice: it is not run again", failedTitle.c_str());
        HostLogMessage(1, "%s\r\n", text.c_str());
        AlertText(text);
    }
}

// Works in two rounds: Printed jobs past their hold time go first, then those over the limit. The
// time passed in must count as printedTime does. The result says whether any job was removed.
bool JobQueue::HousekeepingPass(int64_t now) {
    bool removed = false;
    {
        std::lock_guard lock(m_Lock);
        const int32_t hold = Settings().holdTicks;
        const int32_t limit = Settings().maxJobsInQueue;
        const auto running = EngineHooks().runningJob;
        const QueueEntry* current = running ? running() : nullptr;
        const bool resetting = CurrentRipState() == kRipResetting;
        // The running job is never removed (nor counted), whatever its printed time: the
        // engine still uses it until the end of EndJob. A job that did not print stays
        // until the user removes it.
        auto spared = [&](const QueueJob& e) { return &e == current || JobFailed(e); };
        int printed = 0;
        for (auto it = m_Entries.begin(); it != m_Entries.end();) {
            // The iterator moves on before the job is looked at, because RemoveQueueEntry erases
            // its node; the other nodes of a list stay valid.
            QueueJob& e = **it++;
            if (e.state != kJobPrinted || spared(e))
                continue;
            // While the status is resetting, jobs with this printed time are neither removed nor
            // counted against the limit. The second round leaves them out in the same way.
            if (e.printedTime == 1 && resetting)
                continue;
            // With a hold of 60, a job printed at 1000 goes at 1060. A printed time of 0 never
            // expires by age, but the job counts towards the limit.
            if (e.printedTime != 0 && now - e.printedTime >= hold) {
                RemoveQueueEntry(&e, false, false);
                removed = true;
            } else {
                ++printed;
            }
        }
        // Over the limit: Printed jobs go from the tail towards the head.
        std::vector<QueueEntry*> fromTail;
        for (auto it = m_Entries.rbegin(); it != m_Entries.rend(); ++it) {
            QueueJob& e = **it;
            if (e.state == kJobPrinted && !spared(e) && !(e.printedTime == 1 && resetting))
                fromTail.push_back(&e);
        }
        // With a limit of 10 and 13 counted jobs, the three nearest the tail go.
        for (QueueEntry* e : fromTail) {
            if (printed <= limit)
                break;
            RemoveQueueEntry(e, false, false);
            removed = true;
            --printed;
        }
    }
    if (removed) {
        SaveQueueFileLocked(); // the file holds what the queue holds
        Refresh();
    }
    return removed;
}

// The first pass comes after one full period, not at once.
void JobQueue::StartHousekeeping() {
    m_QueueThread = std::jthread([this](std::stop_token stop) {
        // Guards no data; the condition variable just needs a lock to wait with.
        std::mutex sleeper;
        std::condition_variable_any wake;
        while (true) {
            {
                std::unique_lock lock(sleeper);
                // The wait is true only when a stop was requested, and a request wakes it at once,
                // so stopping does not wait out the period.
                if (wake.wait_for(lock, stop, std::chrono::milliseconds(housekeepingMs),
                                  [&] { return stop.stop_requested(); }))
                    return;
            }
            HousekeepingPass(qp::time32());
        }
    });
}

// Waits for a pass that is under way, and that pass takes m_Lock, so a caller holding m_Lock would
// deadlock here. A second call finds nothing to join and returns.
void JobQueue::StopHousekeeping() {
    if (m_QueueThread.joinable()) {
        m_QueueThread.request_stop();
        m_QueueThread.join();
    }
}

JobQueue::~JobQueue() {
    // The thread uses this object, so it has to end before the members go.
    StopHousekeeping();
}

// The lock covers reading the pointer only, so the queue object has to outlive whoever uses the
// result.
JobQueue* GlobalQueue() {
    std::lock_guard lock(g_GlobalLock);
    return g_Queue;
}

// The queue is published before the load, and housekeeping starts last so that its first pass sees
// the loaded list.
void StartJobQueue(JobQueue& queue) {
    HostLogMessage(1, "Initializing Quintrel Queue\r\n");
    {
        std::lock_guard lock(g_GlobalLock);
        g_Queue = &queue;
    }
    queue.LoadQueueFile();
    queue.StartHousekeeping();
}

void ShutDownJobQueue() {
    JobQueue* queue = GlobalQueue();
    if (!queue)
        return;
    // Stopped before the save, so no housekeeping pass changes the list afterwards.
    queue->StopHousekeeping();
    queue->SaveQueueFileLocked();
    std::lock_guard lock(g_GlobalLock);
    g_Queue = nullptr;
}

// Takes the rest of the line after the first occurrence of the keyword. The output needs room for
// maxLength + 1 bytes.
void ReadCommentValue(std::string_view head, const char* keyword, char* out, std::size_t maxLength) {
    auto unknown = [&] { hostsys::CopyText(out, maxLength + 1, "Unknown"); };
    std::size_t at = head.find(keyword);
    if (at == std::string_view::npos)
        return unknown();
    at += std::strlen(keyword);
    while (at < head.size() && (head[at] == ' ' || head[at] == '\t'))
        ++at;
    std::size_t end = head.find_first_of("\r\n", at);
    // A line that runs past the end of the head text gives "Unknown" and not a cut value.
    if (end == std::string_view::npos)
        return unknown();
    // Decoded on a copy: the head text stays whole for the next keyword.
    std::string value(head.substr(at, end - at));
    // Leaves zero bytes at the end, so DecodeHexString gets a terminated buffer even for an empty
    // value.
    value.resize(std::max<std::size_t>(value.size(), 1) + 1, '\0');
    DecodeHexString(value.data());
    hostsys::CopyText(out, maxLength + 1, value.c_str());
}

// Numbers run from 1 to 10000 and then start again: a stored 9999 gives 10000, and the next call
// gives 1.
int32_t NextJobNumber() {
    // Numbers still naming a job file in the queue are skipped, so a taken-over file never
    // replaces a job that is still waiting (after the counter wrapped or was lost).
    std::set<int32_t> inUse;
    if (JobQueue* queue = GlobalQueue()) {
        std::lock_guard lock(queue->Lock());
        for (const QueueEntryPtr& e : queue->Entries()) {
            const std::string_view path = e->spoolPath;
            const std::string file = JobFileName(e->jobNumber);
            // A number counts as taken only if the job's path ends in its file name, as
            // "C:\HOT\QNDOC7.P_" does for job 7. The length test keeps the subtraction from
            // wrapping.
            if (e->jobNumber > 0 && path.size() >= file.size() &&
                qp::EqualNoCase(path.substr(path.size() - file.size()), file))
                inUse.insert(e->jobNumber);
        }
    }
    std::lock_guard lock(SettingsLock());
    int32_t& counter = Settings().nextJobNumber;
    // The bound ends the search even when every number is taken; the last one tried is then
    // returned.
    for (int tries = 0; tries < 10000; ++tries) {
        if (counter > 9999 || counter < 0)
            counter = 0;
        ++counter;
        if (!inUse.count(counter))
            break;
    }
    // Saved before the number is handed out, so that the next start goes on from it.
    SaveSettings();
    return counter;
}

// Returns 1 when the job was queued and 0 otherwise. The source decides how settingsSource is
// read: a folder record, a print manager record or plain job settings, so the two must match. A
// null pointer leaves the settings zeroed for those sources.
int32_t InsertJob(const char* path, int32_t source, void* settingsSource, int32_t jobNumber) {
    JobQueue* queue = GlobalQueue();
    if (!queue || !path)
        return 0;
    QueueEntryPtr entry = NewQueueEntry();
    if (!entry) {
        AlertText("Error Creating New Q-Item (out of memory)");
        return 0;
    }
    if (std::strlen(path) >= sizeof entry->spoolPath) {
        // The record holds 79 characters; a cut path would name another file.
        AlertText(qp::fmt("Error Opening %s (path too long)", path));
        return 0;
    }
    entry->jobNumber = jobNumber;
    qp::SYSTEMTIME t{};
    qp::GetLocalTime(&t);
    std::snprintf(entry->submittedText, sizeof entry->submittedText, "%02d:%02d:%02d", t.wHour, t.wMinute,
                  t.wSecond);
    std::FILE* file = qp::fopen(hostsys::FilePath(path).c_str(), "rb");
    if (!file) {
        AlertText(qp::fmt("Error Opening %s", path));
        return 0;
    }
    char head[2049] = {};
    std::size_t got = std::fread(head, 1, 2048, file);
    // The search ends at the first zero byte, so a keyword behind one is not found. The extra byte
    // of the buffer keeps the text terminated after a full read.
    std::string_view headText(head, strnlen(head, got));
    entry->pdf = headText.find("%PDF-") != std::string_view::npos ? 1 : 0;
    hostsys::CopyText(entry->spoolPath, sizeof entry->spoolPath, path);
    ReadCommentValue(headText, "%%Title:", entry->title, 79);
    // A job without a title shows its path; a title that itself reads "unknown" is treated the
    // same way.
    if (qp::EqualNoCase(entry->title, "Unknown"))
        hostsys::CopyText(entry->title, sizeof entry->title, entry->spoolPath);
    ReadCommentValue(headText, "%%For:", entry->owner, 79);
    ReadCommentValue(headText, "%%Creator:", entry->creator, 79);
    int64_t size = hostsys::FileSize(path);
    entry->size = int32_t(uint32_t(uint64_t(size < 0 ? 0 : size)));
    std::snprintf(entry->sizeText, sizeof entry->sizeText, "%d", entry->size);
    entry->state = kJobWaiting;
    hostsys::CopyText(entry->statusText, sizeof entry->statusText, "Waiting");
    entry->submittedTime = qp::time32();
    std::fclose(file);

    switch (source) {
    case kSourceUser: {
        {
            std::lock_guard lock(SettingsLock());
            entry->settings = Settings().handInsert;
        }
        SetDeviceEntry(entry->settings);
        LoadDeviceSpecificSettings(&entry->settings, "HI");
        {
            std::lock_guard lock(queue->Lock());
            queue->SetEditedEntry(entry.get());
        }
        // The dialog runs without the queue lock: the other threads keep working meanwhile.
        bool ok = queue->RunEditHook(*entry);
        {
            std::lock_guard lock(queue->Lock());
            // Another edit may have taken the mark while the dialog was open, so it is cleared
            // only if it is still this entry's.
            if (queue->EditedEntry() == entry.get())
                queue->SetEditedEntry(nullptr);
        }
        if (!ok)
            return 0; // Cancel: nothing is queued, the file is left alone
        std::lock_guard lock(SettingsLock());
        // The confirmed settings become the starting values of the next job inserted by hand.
        Settings().handInsert = entry->settings;
        break;
    }
    case kSourceHotFolder:
        if (settingsSource)
            entry->settings = static_cast<FolderScannerRecord*>(settingsSource)->jobSettings;
        SetDeviceEntry(entry->settings);
        break;
    case kSourcePrintManager:
        if (settingsSource)
            entry->settings = static_cast<PrintManagerScannerRecord*>(settingsSource)->jobSettings;
        SetDeviceEntry(entry->settings);
        break;
    case kSourceDevice:
        if (settingsSource)
            entry->settings = *static_cast<DeviceJobSettings*>(settingsSource);
        SetDeviceEntry(entry->settings);
        break;
    default:
        break;
    }
    entry->source = source;
    // Device jobs go to the head, where NextWaitingJob starts its search, so they run before the
    // jobs already waiting.
    if (source == kSourceDevice)
        queue->PrependJob(std::move(entry));
    else
        queue->AppendJob(std::move(entry));
    // Called once the job is in the list, so a hook that looks for work at once can find it.
    if (const auto queued = EngineHooks().jobQueued)
        queued();
    return 1;
}

// Queues the file with job number 0, which NextJobNumber ignores. InsertJob reads the settings as
// this type only for kSourceDevice.
int32_t QueueFileJob(const char* path, int32_t source, DeviceJobSettings* settings) {
    return InsertJob(path, source, settings, 0);
}

} // namespace ripdesk
