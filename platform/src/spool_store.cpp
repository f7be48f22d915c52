// The job store. Each job is a small text record, spool/jobs/<printer hash>/<id>.job, written
// whole by the atomic writer, so a reader in another process never sees half a record; the id
// counter is spool/nextjob. Both are written without syncs: they change with every job, and a
// crashed process leaves them whole either way. The store's flock serialises the machine's processes: changes
// take it exclusively, enumerations shared. Queue order is id order, as a job always joins the end.
#include "spool_internal.h"

#include "qp/files.h"
#include "qp/machine.h"
#include "qp/runtime.h"

#include "sync_internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace qp::spool::detail {

namespace {

constexpr std::string_view kRecordSuffix = ".job";
// Windows' job ids start above 0; 0 is "no job" for StartDocPrinter.
constexpr DWORD kFirstJobId = 1;

// The job records, the id counter and the lock file all sit under this folder.
fs::path StoreFolder() {
    return MachineRoot() / "spool";
}

// The name is upper-cased before hashing, so "Laser" and "LASER" reach the same folder. The hash
// can't be turned back into a name, so the record keeps the printer's name as a field.
fs::path PrinterFolder(std::string_view printer) {
    return StoreFolder() / "jobs" / qp::detail::NameHash(ToUpper(printer));
}

fs::path RecordPath(std::string_view printer, DWORD id) {
    return PrinterFolder(printer) / (std::to_string(id) + std::string(kRecordSuffix));
}

// One field a line, "Key=value"; values never hold a line break (they are cut at one).
struct Field {
    const char* key;
    // Each table row sets one of text and number and leaves the other null; Format and Parse test
    // text to choose.
    std::string JobRecord::*text;
    DWORD JobRecord::*number;
};
constexpr Field kFields[] = {
    {"Printer", &JobRecord::printer, nullptr},   {"Document", &JobRecord::document, nullptr},
    {"User", &JobRecord::user, nullptr},         {"Machine", &JobRecord::machine, nullptr},
    {"Datatype", &JobRecord::datatype, nullptr}, {"Spool", &JobRecord::spoolFile, nullptr},
    {"Status", nullptr, &JobRecord::status},     {"Size", nullptr, &JobRecord::size},
    {"Priority", nullptr, &JobRecord::priority}, {"Pages", nullptr, &JobRecord::pages},
    {"Output", &JobRecord::output, nullptr},
};
// Kept out of the table because it is parsed as 64 bits, while the table's number members are
// DWORDs.
constexpr std::string_view kSubmittedKey = "Submitted";

// "Report\nUser=x" is stored as "Report"; uncut, its tail would be read back as a User line.
std::string OneLine(std::string_view value) {
    return std::string(value.substr(0, value.find_first_of("\r\n")));
}

std::string Format(const JobRecord& job) {
    std::string out;
    for (const Field& f : kFields)
        out +=
            std::string(f.key) + "=" + (f.text ? OneLine(job.*f.text) : std::to_string(job.*f.number)) + "\n";
    out += std::string(kSubmittedKey) + "=" + std::to_string(job.submitted) + "\n";
    return out;
}

// Yields 0 for text with no leading digits or a value too large for T, as from_chars then leaves
// value untouched.
template <typename T> T Number(std::string_view text) {
    T value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The id comes from the caller, not the text. Unknown keys are skipped, and a missing one leaves
// the member as JobRecord initialised it.
JobRecord Parse(DWORD id, const std::string& text) {
    JobRecord job;
    job.id = id;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Only the first '=' splits, so "Document=a=b" gives the value "a=b".
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string_view key(line.data(), eq);
        const std::string_view value = std::string_view(line).substr(eq + 1);
        if (key == kSubmittedKey)
            job.submitted = Number<std::uint64_t>(value);
        for (const Field& f : kFields)
            if (key == f.key) {
                if (f.text)
                    job.*f.text = std::string(value);
                else
                    job.*f.number = Number<DWORD>(value);
            }
    }
    return job;
}

// A printer without a folder gives an empty list. A name whose number reads as 0 is passed over.
std::vector<DWORD> JobIds(std::string_view printer) {
    std::vector<DWORD> ids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(PrinterFolder(printer), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > kRecordSuffix.size() && name.ends_with(kRecordSuffix))
            if (const auto id =
                    Number<DWORD>(std::string_view(name).substr(0, name.size() - kRecordSuffix.size())))
                ids.push_back(id);
    }
    // Directory order is unspecified, and names sorted as text would put 10.job before 9.job.
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

StoreLock::StoreLock(Mode mode) {
    std::error_code ec;
    fs::create_directories(StoreFolder(), ec);
    // Every StoreLock opens its own descriptor, and flock belongs to that opening, so a second
    // exclusive lock taken while the first lives blocks even on the same thread. O_CLOEXEC keeps a
    // launched program from inheriting the lock.
    m_Fd = ::open((StoreFolder() / "spooler.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_Fd >= 0)
        while (::flock(m_Fd, mode == Exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
        }
}

// Closing the descriptor releases the flock.
StoreLock::~StoreLock() {
    if (m_Fd >= 0)
        ::close(m_Fd);
}

// first is a position in the queue, not an id: with jobs 3, 7 and 9, first 1 and count 1 give job
// 7. A record that can't be read is skipped without using up count. The lock is left to the
// caller.
std::vector<JobRecord> ListJobs(std::string_view printer, std::size_t first, std::size_t count) {
    const std::vector<DWORD> ids = JobIds(printer);
    std::vector<JobRecord> jobs;
    for (std::size_t i = first; i < ids.size() && jobs.size() < count; ++i)
        if (auto job = FindJob(printer, ids[i]))
            jobs.push_back(std::move(*job));
    return jobs;
}

// Counts file names without opening the records.
std::size_t CountJobs(std::string_view printer) {
    return JobIds(printer).size();
}

std::optional<JobRecord> FindJob(std::string_view printer, DWORD id) {
    std::string text;
    if (id == 0 || !ReadWholeHostFile(RecordPath(printer, id), text))
        return std::nullopt;
    return Parse(id, text);
}

// job.printer and job.id choose the file, so changing either before a rewrite leaves the old
// record behind.
bool WriteJob(const JobRecord& job) {
    std::error_code ec;
    fs::create_directories(PrinterFolder(job.printer), ec);
    return WriteHostFileAtomic(RecordPath(job.printer, job.id), Format(job), AtomicWrite::Replace,
                               AtomicSync::Volatile);
}

// False means either that no record was there or that removal failed. The spool file stays;
// RemoveSpoolFile needs the record's contents, so read them first.
bool RemoveJob(std::string_view printer, DWORD id) {
    std::error_code ec;
    return fs::remove(RecordPath(printer, id), ec);
}

void RemoveSpoolFile(const JobRecord& job) {
    std::error_code ec;
    if (const auto host = MapPath(job.spoolFile); !host.empty())
        fs::remove(host, ec);
}

std::string SpoolFileName(DWORD job) {
    // Exactly enough for the largest DWORD: backslash, ten digits, ".SPL" and the terminator. Job
    // 7 becomes \00007.SPL.
    char name[16];
    std::snprintf(name, sizeof name, "\\%05u.SPL", unsigned(job));
    return spool::SpoolFolder() + name;
}

// The counter holds the next id to give out: "7" returns 7 and stores "8". This is a read followed
// by a write, so the caller must hold the exclusive lock or two processes could get the same id.
DWORD NewJobId() {
    const fs::path counter = StoreFolder() / "nextjob";
    std::string text;
    DWORD id = ReadWholeHostFile(counter, text) ? Number<DWORD>(text) : 0;
    // A missing or unreadable counter arrives here as 0 and starts at the first id.
    if (id < kFirstJobId)
        id = kFirstJobId;
    // The counter moves on before the id is handed out, so a crash in between skips a number
    // instead of reusing it.
    if (!WriteHostFileAtomic(counter, std::to_string(id + 1), AtomicWrite::Replace, AtomicSync::Volatile))
        return 0;
    return id;
}

} // namespace qp::spool::detail
