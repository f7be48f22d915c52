// The console's persistent job queue: every job, whatever its source, is one QueueEntry in one
// ordered list guarded by a re-entrant lock, mirrored in QNQUEUE.DAT (the raw 1764-byte records
// back to back, head first). The file is written to a new name and renamed into place, so a
// crash leaves either the old or the new queue, never a torn one.
#pragma once

#include "devicerecords.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace ripdesk {

enum JobState : int32_t { kJobWaiting = 0, kJobProcessing = 1, kJobPrinted = 2 };
enum JobSource : int32_t {
    kSourceUser = 0,
    kSourceHotFolder = 1,
    kSourcePrintManager = 2,
    kSourceDevice = 3
};

// One job; also the record of QNQUEUE.DAT. The handle and link slots are meaningless in the
// file and always 0 in memory: the list keeps the order, the engine the open file.
struct QueueEntry {
    char title[80];             //    0: "%%Title:" value, or the spool path
    char statusText[20];        //   80: "Waiting"; a failed or cancelled job says so here
    int32_t state;              //  100: JobState
    char owner[80];             //  104: "%%For:" value or "Unknown"
    char creator[80];           //  184: "%%Creator:" value or "Unknown"
    char sizeText[20];          //  264: "%d"
    int32_t jobNumber;          //  284
    int32_t size;               //  288: low 32 bits of the file size
    char submittedText[32];     //  292: "%02d:%02d:%02d" local time
    int32_t submittedTime;      //  324: seconds since 1970 UTC
    int32_t printedTime;        //  328: 0 not printed, 1 remove at the next housekeeping pass
    int32_t source;             //  332: JobSource
    int32_t pageNumber;         //  336
    int32_t pdf;                //  340: 1 when the head holds "%PDF-"
    char spoolPath[80];         //  344
    uint32_t fileHandleSlot;    //  424
    DeviceJobSettings settings; // 428
    uint32_t nextSlot;          // 1756
    uint32_t previousSlot;      // 1760
};
static_assert(sizeof(QueueEntry) == 1764);
static_assert(offsetof(QueueEntry, state) == 100);
static_assert(offsetof(QueueEntry, owner) == 104);
static_assert(offsetof(QueueEntry, jobNumber) == 284);
static_assert(offsetof(QueueEntry, submittedText) == 292);
static_assert(offsetof(QueueEntry, printedTime) == 328);
static_assert(offsetof(QueueEntry, spoolPath) == 344);
static_assert(offsetof(QueueEntry, settings) == 428);
static_assert(offsetof(QueueEntry, nextSlot) == 1756);

constexpr std::size_t kQueueRecordSize = sizeof(QueueEntry);
std::string QueueStateText(int32_t state); // strings 61463, 61514, 61518: "Waiting", "Processing", "Printed"

// How a job ended, kept in its status text: a job that did not print says so, stays in the
// queue until it is removed, and keeps its spool file until then.
constexpr const char* kStatusPrinted = "Printed";
constexpr const char* kStatusFailed = "Failed";
constexpr const char* kStatusCancelled = "Cancelled";
constexpr const char* kStatusNotOpened = "Can't open file";
bool StatusTextIsFailure(const QueueEntry& entry); // Printed, with a failure status text

// One job of the queue in memory: its record and what only memory keeps. The record alone is
// what QNQUEUE.DAT holds.
struct QueueJob : QueueEntry {
    // The status text of a job that did not print, kept beside the record's, so that a view
    // that shows state texts in the status field cannot turn it into a printed job:
    // SaveQueueFile writes it. Empty for any other job.
    std::string outcome;
};
void SetJobOutcome(QueueJob& job, const char* statusText); // caller holds the queue lock
bool JobFailed(const QueueJob& job);

// Explicit codec of one record (little-endian host; slots forced to 0).
void EncodeQueueEntry(const QueueEntry& entry, std::span<uint8_t, kQueueRecordSize> out);
bool DecodeQueueEntry(std::span<const uint8_t> in, QueueEntry& entry); // false: short record

// What a parse of the queue file changed on its way.
struct QueueFileParse {
    std::vector<std::size_t> wereProcessing; // records found Processing, set back to Waiting
    std::size_t droppedBytes = 0;            // a torn last record
    std::string droppedSpoolPath;            // its job file, when the tail holds that field whole
};

// Parses a whole queue file image: complete records only (a short tail is dropped), texts
// forced to be terminated, Processing set back to Waiting.
std::vector<QueueEntry> ParseQueueFile(std::span<const uint8_t> image, QueueFileParse* parse = nullptr);

using QueueEntryPtr = std::unique_ptr<QueueJob>;

// Hooks the queue window and the job settings dialog fill in; all optional.
struct QueueViewHooks {
    std::function<void()> refresh;                   // redraw the queue list
    std::function<bool(std::size_t row)> isSelected; // row i = i-th entry from the head
    std::function<bool(QueueEntry& entry)> editJob;  // modal job settings dialog; true = OK
};

// What the queue asks of the engine, which sits above it; the engine's wiring fills them (all
// optional).
struct QueueEngineHooks {
    std::function<void()> jobQueued;               // a job came in: the monitor looks at once
    std::function<const QueueEntry*()> runningJob; // spared by housekeeping
};
void SetQueueEngineHooks(QueueEngineHooks hooks);

class JobQueue {
public:
    // The queue lock: re-entrant; guards the list, the clipboard, the edited entry and every
    // state change of an entry; held while the queue file is written.
    std::recursive_mutex& Lock() { return m_Lock; }

    // Entries in queue order. Callers hold Lock() while they walk it.
    const std::list<QueueEntryPtr>& Entries() const { return m_Entries; }
    std::size_t Count() const { return m_Entries.size(); }

    void SetHooks(QueueViewHooks hooks);
    void Refresh();

    // Linking (each takes the lock, saves the queue file and refreshes).
    void AppendJob(QueueEntryPtr entry);
    void PrependJob(QueueEntryPtr entry);
    // false: reference not in the list ("Error finding item in Queue... internal error").
    bool InsertJobAfter(const QueueEntry* reference, QueueEntryPtr entry);
    bool InsertJobBefore(const QueueEntry* reference, QueueEntryPtr entry);
    // Unlinks and frees (spool file deleted unless a user file or still named elsewhere).
    void RemoveQueueEntry(QueueEntry* entry, bool lock, bool refresh);

    QueueJob* NextWaitingJob(); // first Waiting -> Processing
    void PurgeQueue();          // every entry but a Processing one
    int DeleteSelectedJobs();   // number of selected rows
    void CutSelectedJob();
    QueueJob* FirstSelectedJob();
    int CountSelectedJobs(); // takes the lock
    int CountSelectedJobsUnlocked();
    // The job settings dialog on a copy, written back at OK unless the job started or left the
    // queue meanwhile (the user is told).
    void EditSelectedJob();
    bool RunEditHook(QueueEntry& entry); // the job settings dialog; true = OK (no hook: OK)
    const QueueEntry* Clipboard() const { return m_Clipboard.get(); }
    QueueEntry* EditedEntry() const { return m_Edited; }
    void SetEditedEntry(QueueEntry* entry) { m_Edited = entry; }

    // The queue file in the working folder.
    bool SaveQueueFile(); // caller holds the lock (or is the last thread)
    bool SaveQueueFileLocked();
    void LoadQueueFile();
    std::string QueueFilePath() const;

    // Housekeeping: one pass (what the thread does every 5000 ms); true when it removed any.
    bool HousekeepingPass(int64_t now);
    void StartHousekeeping(); // the thread m_QueueThread
    void StopHousekeeping();  // cooperative stop and join

    int housekeepingMs = 5000; // period of the housekeeping thread

    bool IsInQueue(const QueueEntry* entry) const;
    bool SpoolPathInUse(const char* path, const QueueEntry* except) const;

    ~JobQueue();

private:
    std::list<QueueEntryPtr>::iterator Find(const QueueEntry* entry);
    void FreeQueueEntry(QueueEntryPtr entry);

    std::recursive_mutex m_Lock;
    std::list<QueueEntryPtr> m_Entries;
    QueueEntryPtr m_Clipboard;
    QueueEntry* m_Edited = nullptr;
    QueueViewHooks m_Hooks;
    std::jthread m_QueueThread;
};

// The one queue of the console (created by StartJobQueue).
JobQueue* GlobalQueue();
void StartJobQueue(JobQueue& queue); // "Initializing Quintrel Queue", load, housekeeping
void ShutDownJobQueue();             // save, stop housekeeping, drop the global

QueueEntryPtr NewQueueEntry();
// A new job holding a copy of a record (what it did not print for is not copied).
QueueEntryPtr CopyQueueEntry(const QueueEntry& record);
// The only way in. settingsSource by source: 0 none (hand-insert settings), 1
// FolderScannerRecord*, 2 PrintManagerScannerRecord*, 3 DeviceJobSettings*.
int32_t InsertJob(const char* path, int32_t source, void* settingsSource, int32_t jobNumber);
int32_t QueueFileJob(const char* path, int32_t source, DeviceJobSettings* settings);
// 1 ... 10000, then 1 again; one atomic step across threads, written to RipDesk.INI at once.
int32_t NextJobNumber();
// "%%Title:"-style value of a head text, hex strings decoded; "Unknown" when absent.
void ReadCommentValue(std::string_view head, const char* keyword, char* out, std::size_t maxLength);

} // namespace ripdesk
