// Spooler core, job side: jobs made by AddJob (the caller writes the spool file) or by raw
// printing (StartDocPrinter ... EndDocPrinter, the spooler writes it), ScheduleJob, EnumJobs and
// SetJob. Each job's spool file is "<spool folder>\%05d.SPL" under the job's id; another process
// may rename a finished job's file, and a cancel then deletes only a file that still carries the
// original name. Jobs of connections live in the server's spooler: only raw printing reaches it,
// through spool_remote.cpp.
#include "spool_internal.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/sync.h"
#include "qp/version.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <limits>

namespace qp {

namespace {

namespace sd = spool::detail;
namespace fs = std::filesystem;

// A handle on a local printer, with the printer's name as its key spells it; else the last
// error is set (6 for a bad or server handle, 50 for a connection).
struct LocalQueue {
    HANDLE handle;
    sd::PrinterRef ref;
    std::string name;
};

// The handle is looked up once, so the result is a snapshot: later changes to the handle's entry,
// such as a newly set document, do not show in it. A server handle is told by its empty printer
// name and fails with 6, before a connection is told by its server name and fails with 50.
std::optional<LocalQueue> Queue(HANDLE h) {
    auto ref = sd::LookupHandle(h);
    if (!ref || ref->printer.empty()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    if (!ref->server.empty()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return std::nullopt;
    }
    // Jobs are filed under this name, so two handles opened with different spellings of one
    // printer reach the same queue. Without a "Name" value the handle's own spelling stands in. It
    // must be read before the next statement moves the handle's facts away.
    std::string name =
        RegReadString(HKEY_LOCAL_MACHINE, sd::PrinterKeyPath(ref->printer), "Name", ref->printer);
    return LocalQueue{h, std::move(*ref), std::move(name)};
}

// A nonzero code taken for the named point becomes the last error and the caller gives up. Callers
// ask before they take the store's lock, so a failure raised here leaves the queue unchanged.
bool Faulted(const char* point) {
    if (const DWORD error = fault::Take(point)) {
        SetLastError(error);
        return true;
    }
    return false;
}

std::string MachineName() {
    // The result of the name call is not checked; the zeroed buffer keeps the text terminated even
    // if nothing is written to it, leaving just the two backslashes.
    char name[MAX_PATH] = {};
    DWORD size = sizeof name;
    GetComputerNameA(name, &size);
    return std::string("\\\\") + name;
}

std::string UserName() {
    char name[MAX_PATH] = {};
    DWORD size = sizeof name;
    GetUserNameA(name, &size);
    return name;
}

std::uint64_t Now() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // High and low halves are joined into one number, which Submitted splits again. The shift
    // binds tighter than the "or", so no further brackets are needed.
    return std::uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

constexpr const char* kRawDatatype = "RAW";

// A new spooling job of the queue (the store's exclusive lock held); 0 with the last error.
DWORD NewJob(const LocalQueue& queue, std::string_view document, std::string_view datatype,
             std::string_view output = {}) {
    sd::JobRecord job;
    // The id comes first because the spool file's name is made from it. If the record then cannot
    // be written, the drawn id is not given back here and the numbering just has a gap.
    job.id = sd::NewJobId();
    if (!job.id)
        return 0;
    job.printer = queue.name;
    job.document = document;
    job.user = UserName();
    job.machine = MachineName();
    job.datatype = datatype.empty() ? kRawDatatype : datatype;
    job.spoolFile = sd::SpoolFileName(job.id);
    job.output = output;
    // The job stays marked as spooling until Complete clears the bit, through ScheduleJob for
    // AddJob's jobs or EndDocPrinter for raw printing.
    job.status = JOB_STATUS_SPOOLING;
    job.submitted = Now();
    return sd::WriteJob(job) ? job.id : 0;
}

DWORD SpoolFileSize(const sd::JobRecord& job) {
    std::error_code ec;
    const auto host = MapPath(job.spoolFile);
    const auto size = host.empty() ? 0 : fs::file_size(host, ec);
    // The error is tested first, as a failed file_size returns the largest value and would
    // otherwise be capped to a 4 GB job instead of 0. The cap matters for real sizes over 32 bits:
    // a file of 5368709120 bytes is recorded as 4294967295, not as the wrapped 1073741824.
    return ec ? 0 : DWORD(std::min<std::uintmax_t>(size, std::numeric_limits<DWORD>::max()));
}

// Ends a job's spooling: its size is its spool file's, and it is complete.
bool Complete(sd::JobRecord& job) {
    // Size and status change in memory and reach the store in one write, so a reader does not find
    // a finished job with its old size. The caller holds the exclusive lock.
    job.size = SpoolFileSize(job);
    job.status &= ~JOB_STATUS_SPOOLING;
    return sd::WriteJob(job);
}

// ---- AddJob -----------------------------------------------------------------------------------
template <typename Char> struct AddJobInfo;
template <> struct AddJobInfo<char> { using Type = ADDJOB_INFO_1A; };
template <> struct AddJobInfo<char16_t> { using Type = ADDJOB_INFO_1W; };

template <typename Char> BOOL AddJob(HANDLE h, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
    using Info = typename AddJobInfo<Char>::Type;
    const auto queue = Queue(h);
    if (!queue)
        return FALSE;
    if (level != 1) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    // The size is asked before an id is drawn, so it is counted for the longest id there is.
    const std::string longest = sd::SpoolFileName(std::numeric_limits<DWORD>::max());
    // This first layout goes into the caller's real buffer but serves as the size check: a null or
    // short buffer ends the call with 122 before any job exists, so the usual call for the size
    // leaves no stray job in the queue.
    const BOOL fits =
        sd::FillRecords<Info>(1, buffer, size, needed, nullptr, [&](std::size_t, Info& r, sd::Packer& pack) {
            r.Path = pack.Put(sd::Text<Char>(longest));
        });
    if (!fits)
        return FALSE;
    if (Faulted("spool.AddJob"))
        return FALSE;
    // Held until the function returns, covering both the drawing of the id and the writing of its
    // record.
    sd::StoreLock lock(sd::StoreLock::Exclusive);
    const DWORD id = NewJob(*queue, {}, kRawDatatype);
    if (!id)
        return FALSE;
    // The record is laid out again over the first one, now with the path of the real id, and
    // *needed is rewritten with the count for that path.
    return sd::FillRecords<Info>(1, buffer, size, needed, nullptr,
                                 [&](std::size_t, Info& r, sd::Packer& pack) {
                                     r.Path = pack.Put(sd::Text<Char>(sd::SpoolFileName(id)));
                                     r.JobId = id;
                                 });
}

// ---- EnumJobs ---------------------------------------------------------------------------------
struct JobContext {
    const sd::PrinterFacts& printer;
    const sd::JobRecord& job;
    DWORD position;
};

template <typename Char> struct JobInfo;
template <> struct JobInfo<char> {
    using L1 = JOB_INFO_1A;
    using L2 = JOB_INFO_2A;
};
template <> struct JobInfo<char16_t> {
    using L1 = JOB_INFO_1W;
    using L2 = JOB_INFO_2W;
};

SYSTEMTIME Submitted(const sd::JobRecord& job) {
    // FILETIME holds its low half first. A stored 0x01DA000012345678 gives low 0x12345678 and high
    // 0x01DA0000.
    FILETIME ft{DWORD(job.submitted & 0xFFFFFFFFu), DWORD(job.submitted >> 32)};
    SYSTEMTIME st{};
    FileTimeToSystemTime(&ft, &st);
    return st;
}

// FillRecords runs this twice for a record, once to count and once to place, so it must pack the
// same strings both times; a string packed in just one pass would make the counted size wrong. The
// fields have the same names at both levels and in both character types, so one body serves the
// four records.
template <typename Char, typename Info> void EmitCommon(const JobContext& c, Info& r, sd::Packer& pack) {
    r.JobId = c.job.id;
    r.pPrinterName = pack.Put(sd::Text<Char>(c.printer.name));
    r.pMachineName = pack.Put(sd::Text<Char>(c.job.machine));
    r.pUserName = pack.Put(sd::Text<Char>(c.job.user));
    r.pDocument = pack.Put(sd::Text<Char>(c.job.document));
    r.pDatatype = pack.Put(sd::Text<Char>(c.job.datatype));
    // The state is given by the bits in Status; no status text is packed.
    r.pStatus = nullptr;
    r.Status = c.job.status;
    r.Priority = c.job.priority;
    r.Position = c.position;
    r.TotalPages = c.job.pages;
    r.Submitted = Submitted(c.job);
}

template <typename Char> void Emit(const JobContext& c, typename JobInfo<Char>::L1& r, sd::Packer& pack) {
    EmitCommon<Char>(c, r, pack);
}

template <typename Char> void Emit(const JobContext& c, typename JobInfo<Char>::L2& r, sd::Packer& pack) {
    EmitCommon<Char>(c, r, pack);
    r.pNotifyName = pack.Put(sd::Text<Char>(c.job.user));
    r.pPrintProcessor = pack.Put(sd::Text<Char>(c.printer.processor));
    // An empty string rather than null, so it takes one terminator's room in the buffer.
    r.pParameters = pack.Put(sd::Text<Char>(""));
    r.pDriverName = pack.Put(sd::Text<Char>(c.printer.driver));
    // Becomes null when the printer has no stored DEVMODE. The cast takes its type from the field,
    // as the A and W records point to different structures.
    r.pDevMode = static_cast<decltype(r.pDevMode)>(pack.PutBytes(c.printer.devMode));
    r.Size = c.job.size;
}

template <typename Char, typename Info>
BOOL FillJobs(const sd::PrinterFacts& printer, const std::vector<sd::JobRecord>& jobs, DWORD first,
              LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned) {
    return sd::FillRecords<Info>(jobs.size(), buffer, size, needed, returned,
                                 [&](std::size_t i, Info& r, sd::Packer& pack) {
                                     // Positions count from 1 over the whole queue, not over the
                                     // part returned: with first = 2, the record at index 0 gets
                                     // position 3. The type of the record picks the level's Emit.
                                     Emit<Char>({printer, jobs[i], DWORD(first + i + 1)}, r, pack);
                                 });
}

template <typename Char>
BOOL EnumJobs(HANDLE h, DWORD first, DWORD count, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
              LPDWORD returned) {
    // Cleared ahead of the checks, so a caller that ignores a failure still sees no records.
    if (returned)
        *returned = 0;
    const auto queue = Queue(h);
    if (!queue)
        return FALSE;
    if (level != 1 && level != 2) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    if (Faulted("spool.EnumJobs"))
        return FALSE;
    sd::PrinterFacts printer;
    if (!sd::ReadPrinterFacts({}, queue->ref.printer, printer))
        return FALSE;
    std::vector<sd::JobRecord> jobs;
    {
        // The lock covers the listing alone; the records are then laid out from copies. The queue
        // can change between a call for the size and the next one, so the second call may again
        // fail with 122 and a larger size.
        sd::StoreLock lock(sd::StoreLock::Shared);
        jobs = sd::ListJobs(queue->name, first, count);
    }
    using Types = JobInfo<Char>;
    return level == 1
               ? FillJobs<Char, typename Types::L1>(printer, jobs, first, buffer, size, needed, returned)
               : FillJobs<Char, typename Types::L2>(printer, jobs, first, buffer, size, needed, returned);
}

// ---- SetJob -----------------------------------------------------------------------------------
struct JobCommand {
    DWORD command;
    const char* faultPoint; // null: the command cannot be made to fail
    // The bits are set first and cleared after, so a bit named in both would end up cleared.
    DWORD setStatus, clearStatus;
    // When true, the job is deleted and the two status masks are not looked at.
    bool remove;
};
constexpr JobCommand kJobCommands[] = {
    {JOB_CONTROL_PAUSE, nullptr, JOB_STATUS_PAUSED, 0, false},
    {JOB_CONTROL_RESUME, nullptr, 0, JOB_STATUS_PAUSED, false},
    {JOB_CONTROL_CANCEL, "spool.SetJob.Cancel", 0, 0, true},
    {JOB_CONTROL_RESTART, nullptr, JOB_STATUS_RESTART, 0, false},
    {JOB_CONTROL_DELETE, "spool.SetJob.Cancel", 0, 0, true},
};

// Command 0: the document name and priority of a level-1 or level-2 record.
template <typename Char> bool ApplyRecord(sd::JobRecord& job, DWORD level, LPBYTE info) {
    // One generic lambda reads the record of either level and character type. It takes the
    // document and priority and ignores the other fields; a null document makes the job's name
    // empty.
    auto apply = [&](const auto& r) {
        job.document = sd::FromText(r.pDocument);
        job.priority = r.Priority;
    };
    // Level 0 carries no record, so together with command 0 it asks for nothing; SetJob turns this
    // false into error 87.
    if (!info || level == 0)
        return false;
    if (level == 1)
        apply(*reinterpret_cast<const typename JobInfo<Char>::L1*>(info));
    else
        apply(*reinterpret_cast<const typename JobInfo<Char>::L2*>(info));
    return true;
}

template <typename Char> BOOL SetJob(HANDLE h, DWORD id, DWORD level, LPBYTE info, DWORD command) {
    const auto queue = Queue(h);
    if (!queue)
        return FALSE;
    // Levels above 2 are refused here, which is why ApplyRecord can treat whatever is not level 1
    // as level 2.
    if (level > 2) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    // For command 0 the search finds nothing and entry is the table's end, so each use of it below
    // must first rule out command 0.
    const auto* entry = std::find_if(std::begin(kJobCommands), std::end(kJobCommands),
                                     [&](const JobCommand& c) { return c.command == command; });
    if (command != 0 && entry == std::end(kJobCommands)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (command != 0 && entry->faultPoint && Faulted(entry->faultPoint))
        return FALSE;
    // Taken before the job is read and kept until it is written back, so a change by another
    // process cannot slip in between and be lost.
    sd::StoreLock lock(sd::StoreLock::Exclusive);
    auto job = sd::FindJob(queue->name, id);
    if (!job) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (command == 0) {
        if (!ApplyRecord<Char>(*job, level, info)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    } else if (entry->remove) {
        // The copy in job still holds the spool file's path after the record is gone, which the
        // next call needs.
        sd::RemoveJob(queue->name, id);
        sd::RemoveSpoolFile(*job);
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    } else {
        // Other bits survive: resuming a job that is both spooling and paused leaves it spooling.
        job->status = (job->status | entry->setStatus) & ~entry->clearStatus;
    }
    if (!sd::WriteJob(*job))
        return FALSE;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// ---- Raw printing -----------------------------------------------------------------------------
// The queue of a handle with an open document; else 6 or 3004 (ERROR_SPL_NO_STARTDOC).
std::optional<LocalQueue> OpenDocument(HANDLE h) {
    auto queue = Queue(h);
    // A failed Queue passes through unchanged, keeping the error it set; 3004 is for a good handle
    // without a document.
    if (queue && !queue->ref.document) {
        SetLastError(ERROR_SPL_NO_STARTDOC);
        return std::nullopt;
    }
    return queue;
}

// OpenDocument, and the handle's document is ended: the queue as it was before.
std::optional<LocalQueue> CloseDocument(HANDLE h) {
    auto queue = OpenDocument(h);
    // The snapshot in queue keeps the document's id, which the caller still needs to find the job.
    // As the handle is cleared first, it can start a new document even if finishing this one
    // fails.
    if (queue)
        sd::SetHandleDocument(h, 0);
    return queue;
}

// Changes the job of a queue's open document under the store's lock; a job cancelled meanwhile
// gives 63 (ERROR_PRINT_CANCELLED).
template <typename Change> BOOL ChangeDocumentJob(const LocalQueue& queue, Change change) {
    sd::StoreLock lock(sd::StoreLock::Exclusive);
    auto job = sd::FindJob(queue.name, queue.ref.document);
    if (!job) {
        SetLastError(ERROR_PRINT_CANCELLED);
        return FALSE;
    }
    // The change must store the job itself and set the last error when it returns false; nothing
    // is written here.
    if (!change(*job))
        return FALSE;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

template <typename Char> DWORD StartDoc(HANDLE h, DWORD level, LPBYTE docInfo) {
    using Info = std::conditional_t<sizeof(Char) == 1, DOC_INFO_1A, DOC_INFO_1W>;
    // Must come before Queue, which refuses connections. A connection with another level or a null
    // record falls through to it and so fails with 50. The document name is the one field of the
    // record passed on.
    if (sd::IsConnection(h) && level == 1 && docInfo)
        return sd::StartRemoteDocument(h, sd::FromText(reinterpret_cast<const Info*>(docInfo)->pDocName));
    const auto queue = Queue(h);
    if (!queue)
        return 0;
    if (level != 1) {
        SetLastError(ERROR_INVALID_LEVEL);
        return 0;
    }
    // A handle has one open document at a time; a second start before the end or abort gives 87
    // and leaves the first untouched.
    if (!docInfo || queue->ref.document) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (Faulted("spool.StartDoc"))
        return 0;
    const auto& doc = *reinterpret_cast<const Info*>(docInfo);
    sd::StoreLock lock(sd::StoreLock::Exclusive);
    const DWORD id = NewJob(*queue, sd::FromText(doc.pDocName), sd::FromText(doc.pDatatype),
                            sd::FromText(doc.pOutputFile));
    if (!id)
        return 0;
    // The spool file starts empty; WritePrinter appends to it.
    const auto host = MapPath(sd::SpoolFileName(id));
    // Truncating drops whatever an older file under the same name may still hold, which
    // WritePrinter would otherwise append to.
    const int fd = host.empty() ? -1 : ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        // The record was already written by NewJob, so it is taken back; otherwise a job that no
        // handle refers to would stay in the queue as spooling.
        sd::RemoveJob(queue->name, id);
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    ::close(fd);
    // Done last, once both record and file exist, since from here on the handle's writes go to
    // that file.
    sd::SetHandleDocument(h, id);
    SetLastError(ERROR_SUCCESS);
    return id;
}

// The open document's job id of a local printer or a connection; 0 with the last error.
DWORD DocumentOf(HANDLE printer) {
    if (sd::IsConnection(printer)) {
        // For a connection this id stands for a local spool file without a job in the local store,
        // so WritePrinter can treat both kinds alike while EndPagePrinter cannot.
        const DWORD document = sd::LookupHandle(printer)->document;
        if (!document)
            SetLastError(ERROR_SPL_NO_STARTDOC);
        return document;
    }
    const auto queue = OpenDocument(printer);
    return queue ? queue->ref.document : 0;
}

} // namespace

BOOL AddJobA(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
    return AddJob<char>(printer, level, buffer, size, needed);
}

BOOL AddJobW(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
    return AddJob<char16_t>(printer, level, buffer, size, needed);
}

BOOL ScheduleJob(HANDLE printer, DWORD jobId) {
    const auto queue = Queue(printer);
    if (!queue || Faulted("spool.ScheduleJob"))
        return FALSE;
    sd::StoreLock lock(sd::StoreLock::Exclusive);
    auto job = sd::FindJob(queue->name, jobId);
    // The spooling bit is what lets a job be scheduled: a second call for the same id finds it
    // cleared by Complete and fails with 87, as does an unknown id.
    if (!job || !(job->status & JOB_STATUS_SPOOLING)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!Complete(*job))
        return FALSE;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL EnumJobsA(HANDLE printer, DWORD first, DWORD count, DWORD level, LPBYTE buffer, DWORD size,
               LPDWORD needed, LPDWORD returned) {
    return EnumJobs<char>(printer, first, count, level, buffer, size, needed, returned);
}

BOOL EnumJobsW(HANDLE printer, DWORD first, DWORD count, DWORD level, LPBYTE buffer, DWORD size,
               LPDWORD needed, LPDWORD returned) {
    return EnumJobs<char16_t>(printer, first, count, level, buffer, size, needed, returned);
}

BOOL SetJobA(HANDLE printer, DWORD jobId, DWORD level, LPBYTE info, DWORD command) {
    return SetJob<char>(printer, jobId, level, info, command);
}

BOOL SetJobW(HANDLE printer, DWORD jobId, DWORD level, LPBYTE info, DWORD command) {
    return SetJob<char16_t>(printer, jobId, level, info, command);
}

DWORD StartDocPrinterA(HANDLE printer, DWORD level, LPBYTE docInfo) {
    return StartDoc<char>(printer, level, docInfo);
}

DWORD StartDocPrinterW(HANDLE printer, DWORD level, LPBYTE docInfo) {
    return StartDoc<char16_t>(printer, level, docInfo);
}

BOOL StartPagePrinter(HANDLE printer) {
    // Checks for an open document and changes nothing; the page is counted when it ends.
    return DocumentOf(printer) ? TRUE : FALSE;
}

BOOL WritePrinter(HANDLE printer, LPVOID data, DWORD bytes, LPDWORD written) {
    if (written)
        *written = 0;
    const DWORD document = DocumentOf(printer);
    if (!document)
        return FALSE;
    const auto host = MapPath(sd::SpoolFileName(document));
    // Opened without O_CREAT on purpose: a cancel deletes the file, so a failed open is reported
    // as 63 instead of bringing the file back without its job.
    const int fd = host.empty() ? -1 : ::open(host.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(ERROR_PRINT_CANCELLED);
        return FALSE;
    }
    const auto* at = static_cast<const char*>(data);
    DWORD done = 0;
    // A write may take fewer bytes than asked, so the rest is offered again: if 4096 of 10000
    // bytes go, the next round starts at offset 4096 with 5904 left. Zero bytes skip the loop and
    // succeed.
    while (done < bytes) {
        const ssize_t n = ::write(fd, at + done, bytes - done);
        if (n <= 0)
            break;
        done += DWORD(n);
    }
    ::close(fd);
    // Set before the failure check, so after error 112 the caller still learns how much reached
    // the file.
    if (written)
        *written = done;
    if (done < bytes) {
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL EndPagePrinter(HANDLE printer) {
    // A connection has no local job record to count pages in, so an open document is enough.
    if (sd::IsConnection(printer))
        return DocumentOf(printer) ? TRUE : FALSE;
    const auto queue = OpenDocument(printer);
    return queue && ChangeDocumentJob(*queue, [](sd::JobRecord& job) {
               ++job.pages;
               return sd::WriteJob(job);
           });
}

BOOL EndDocPrinter(HANDLE printer) {
    if (sd::IsConnection(printer))
        return sd::EndRemoteDocument(printer, false);
    const auto queue = CloseDocument(printer);
    // Complete measures the spool file now that writing is over. If the job was cancelled
    // meanwhile the call fails with 63, though the handle's document is already closed.
    return queue && ChangeDocumentJob(*queue, Complete);
}

BOOL AbortPrinter(HANDLE printer) {
    if (sd::IsConnection(printer))
        return sd::EndRemoteDocument(printer, true);
    const auto queue = CloseDocument(printer);
    if (!queue)
        return FALSE;
    sd::StoreLock lock(sd::StoreLock::Exclusive);
    // A job that is already gone is no error here, unlike in EndDocPrinter: the aim was to be rid
    // of it, so the call still succeeds.
    if (auto job = sd::FindJob(queue->name, queue->ref.document)) {
        sd::RemoveJob(queue->name, job->id);
        sd::RemoveSpoolFile(*job);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace qp
