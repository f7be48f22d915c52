// Pieces the spooler's sources share (not exported): the printer handle table, the facts of a
// printer as its registry key holds them, and the packer that lays out the records of the level
// calls, strings from the end of the caller's buffer towards the records.
#pragma once

#include "qp/error.h"
#include "qp/registry.h"
#include "qp/spool.h"
#include "qp/spoolinst.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qp::spool::detail {

// ---- Handles ----------------------------------------------------------------------------------
struct PrinterRef {
    std::string server;  // empty for a local printer or the local server
    std::string printer; // empty for a server handle
    DWORD access = PRINTER_ACCESS_USE;
    DWORD document = 0;       // the job of the open StartDocPrinter document, 0 without one
    std::string documentName; // a connection's open document (its job is made at its end)
};
HANDLE OpenHandle(PrinterRef ref);
std::optional<PrinterRef> LookupHandle(HANDLE h);
// The handle of a local printer that a SetPrinter level call may change with `record`; nothing
// (with the last error) for a stale handle, a missing record or a connection.
std::optional<PrinterRef> LocalPrinterOf(HANDLE h, const void* record);
// Every live local handle of printer `from` refers to `to` from now on (a renamed printer).
void RenameHandles(std::string_view from, std::string_view to);
// Sets the open document of a live handle (false for a stale one).
bool SetHandleDocument(HANDLE h, DWORD job, std::string documentName = {});

// ---- Documents printed to a connection (spool_remote.cpp) ------------------------------------
bool IsConnection(HANDLE h);
// The document's local spool file is "<spool folder>\%05d.SPL" under the id returned (0 with
// the last error on failure); WritePrinter appends to it as to a local job's.
DWORD StartRemoteDocument(HANDLE h, const std::string& document);
// Hands the document to the server's spooler (or drops it with `abort`); the local file goes.
BOOL EndRemoteDocument(HANDLE h, bool abort);
bool CloseHandle(HANDLE h);

// ---- Printers in the registry ---------------------------------------------------------------
std::string PrinterKeyPath(std::string_view printer, const char* sub = nullptr);

// HKLM of the machine that holds a printer or port: this one for an empty server or this
// computer's name, else the server's remote hive ("name" or "\\name"), closed again with
// the object.
class Hive {
public:
    explicit Hive(std::string_view server);
    ~Hive();
    Hive(const Hive&) = delete;
    Hive& operator=(const Hive&) = delete;
    LONG result() const { return m_Result; }
    HKEY key() const { return m_Key; }

private:
    HKEY m_Key = HKEY_LOCAL_MACHINE;
    LONG m_Result = 0;
    bool m_Remote = false;
};

struct PrinterFacts {
    std::string server; // "\\server" for a connection, else empty
    std::string name;   // as the records give it: "\\server\printer" for a connection
    std::string share, port, driver, comment, location, processor, datatype;
    std::vector<BYTE> devMode;
    DWORD attributes = 0, priority = 0, defaultPriority = 0, status = 0, jobs = 0;
};
// False with the last error set (1801 for a printer that is not there).
bool ReadPrinterFacts(const std::string& server, const std::string& printer, PrinterFacts& facts);

// The names of a key's subkeys, in registry order (none when the key is missing).
std::vector<std::string> Subkeys(HKEY root, const std::string& path);
// The printer names under Print\Printers of a hive, in registry order.
std::vector<std::string> PrinterNames(HKEY hive);

// Converts the 8-bit text of the records to the character type of a call.
template <typename Char> std::basic_string<Char> Text(std::string_view s) {
    return std::basic_string<Char>(reinterpret_cast<const unsigned char*>(s.data()),
                                   reinterpret_cast<const unsigned char*>(s.data()) + s.size());
}
std::string Narrow(const char16_t* s);
// The 8-bit text of a call's string, either kind (null: empty).
inline std::string FromText(const char* s) {
    return s ? s : "";
}
inline std::string FromText(const char16_t* s) {
    return Narrow(s);
}

// ---- Records of the level calls ---------------------------------------------------------------
// Without a buffer the packer only counts, with room for every alignment it may need, so a
// second pass over the same records always fits what the first one counted.
class Packer {
public:
    Packer() = default;
    Packer(LPBYTE buffer, std::size_t size) : m_Buffer(buffer), m_End(size) {}
    template <typename Char> Char* Put(const std::basic_string<Char>& s) {
        return static_cast<Char*>(Place(s.c_str(), (s.size() + 1) * sizeof(Char), alignof(Char)));
    }
    // Null for no bytes.
    void* PutBytes(std::span<const BYTE> bytes) {
        return bytes.empty() ? nullptr : Place(bytes.data(), bytes.size(), alignof(std::max_align_t));
    }
    std::size_t Counted() const { return m_Counted; }

private:
    void* Place(const void* data, std::size_t bytes, std::size_t align) {
        m_Counted += bytes + align - 1;
        if (!m_Buffer)
            return nullptr;
        m_End -= bytes;
        m_End -= m_End % align;
        std::memcpy(m_Buffer + m_End, data, bytes);
        return m_Buffer + m_End;
    }
    LPBYTE m_Buffer = nullptr;
    std::size_t m_End = 0;
    std::size_t m_Counted = 0;
};

// Lays `count` records of type Info out in the buffer: emit(index, record, packer) fills one. A
// null or short buffer gives FALSE, 122 and *needed (and *returned 0); else TRUE, also for no
// records at all, whatever the buffer.
template <typename Info, typename Emit>
BOOL FillRecords(std::size_t count, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned, Emit emit) {
    if (returned)
        *returned = 0;
    Packer counter;
    for (std::size_t i = 0; i < count; ++i) {
        Info scratch{};
        emit(i, scratch, counter);
    }
    const std::size_t need = count * sizeof(Info) + counter.Counted();
    if (needed)
        *needed = DWORD(need);
    if (need > 0 && (!buffer || size < need)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    Packer packer(buffer, size);
    auto* records = reinterpret_cast<Info*>(buffer);
    for (std::size_t i = 0; i < count; ++i) {
        records[i] = Info{};
        emit(i, records[i], packer);
    }
    if (returned)
        *returned = DWORD(count);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Printer records of level 1, 2, 4 or 5 (else FALSE with 124), for GetPrinter (one) and
// EnumPrinters (many); Char picks the A or W records. Instantiated for char and char16_t.
template <typename Char>
BOOL FillPrinterRecords(const std::vector<PrinterFacts>& printers, DWORD level, LPBYTE buffer, DWORD size,
                        LPDWORD needed, LPDWORD returned);

// SetPrinterA at level 5 (spool_printer_level5.cpp): the record's attributes.
BOOL SetPrinterLevel5(HANDLE h, LPBYTE info);
// SetPrinterA at level 2 (spool_printer_level2.cpp): the record's name.
BOOL SetPrinterLevel2(HANDLE h, LPBYTE info);

// ---- The installation calls ------------------------------------------------------------------
// The installation calls act on this machine only: a null or empty server, or its own name.
bool LocalServer(LPCSTR server);
// This family's environment; a null or empty one is the machine's own, another is not served.
const char* OwnEnvironment();
bool OwnEnvironment(LPCSTR environment);

// ---- Printer drivers -----------------------------------------------------------------------------
// The spooler key of an installed driver (the 9x family's Drivers\<name>, the NT family's
// Drivers\Version-n\<name>), empty when none is installed under that name.
std::string DriverKeyPath(std::string_view driver);
// The driver record of level 1, 2 or 3 (else 124) of an installed driver, or of the stand-in
// driver (no files), for GetPrinterDriver.
BOOL FillDriverRecord(std::string_view driver, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed);
// Where a driver of that name is installed in this family's environment.
std::string NewDriverKeyPath(std::string_view driver);

struct Form {
    std::string name;
    LONG width = 0, length = 0; // thousandths of a millimetre
    short paperCode = DMPAPER_USER;
    DWORD flags = FORM_BUILTIN;
};

// What a driver description says (qp/printdrv.h); the stand-in driver and a driver without a
// "Data File" take the defaults.
struct DriverDescription {
    std::string library;  // the driver key's "Driver" value; empty: the DC only records
    std::string dataFile; // the driver key's "Data File" value
    int xResolution = 600, yResolution = 600;
    WORD version = 0x0100;
    WORD extra = 0;
    bool color = true;
    std::string form = "Letter";
    std::vector<Form> forms; // [Forms], FORM_PRINTER
};
// Nothing for a driver that is not installed (1797 set).
std::optional<DriverDescription> ReadDriverDescription(std::string_view driver);
// The built-in forms, then the description's.
std::vector<Form> FormsOf(const DriverDescription& driver);
// The form of that name (without regard to case), or null.
const Form* FindForm(const std::vector<Form>& forms, std::string_view name);
// The DEVMODE a printer's DCs start from: its stored default when that has the driver's sizes,
// else the driver's own, made for that printer.
std::vector<BYTE> PrinterDevMode(const PrinterFacts& printer, const DriverDescription& driver);

// ---- Spool folder ---------------------------------------------------------------------------
// "<spool folder>\%05d.SPL" of a job.
std::string SpoolFileName(DWORD job);

// ---- Job store ----------------------------------------------------------------------------------
// Jobs of a printer, one record file each under spool/jobs/<printer hash>/ of the machine root;
// the id counter is machine-wide. The calls below run under a StoreLock that their caller holds,
// except CountJobs: a folder listing needs none, as each record appears and goes by a rename.
struct JobRecord {
    DWORD id = 0;
    std::string printer, document, user, machine, datatype;
    std::string spoolFile; // Windows path of the spool file under its original name
    std::string output;    // the document's output file (Windows path), empty for the port's own
    DWORD status = 0, size = 0, priority = 1, pages = 0;
    std::uint64_t submitted = 0; // FILETIME, UTC
};

// The spooler's lock, spool/spooler.lock: shared for readers, exclusive for changes. It is an
// flock, so the kernel drops it with a process that crashes while holding it.
class StoreLock {
public:
    enum Mode { Shared, Exclusive };
    explicit StoreLock(Mode mode);
    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    int m_Fd = -1;
};

// In queue order (ascending ids: a job joins the queue's end), at most `count` from position
// `first` (0 = the first job); only those records are read.
std::vector<JobRecord> ListJobs(std::string_view printer, std::size_t first = 0,
                                std::size_t count = std::numeric_limits<std::size_t>::max());
std::size_t CountJobs(std::string_view printer);
std::optional<JobRecord> FindJob(std::string_view printer, DWORD id);
// False with the last error set.
bool WriteJob(const JobRecord& job);
bool RemoveJob(std::string_view printer, DWORD id);
// Deletes a job's spool file under its original name; a file renamed since stays.
void RemoveSpoolFile(const JobRecord& job);
// Takes the next machine-wide job id (exclusive lock held); 0 with the last error on failure.
DWORD NewJobId();

// ---- Port monitors (spool_monitor.cpp) --------------------------------------------------------
// Monitors load into the calling process, one load per call that needs them.
std::string MonitorKey(std::string_view monitor);
// The "Driver" value of an installed monitor, empty when there is none.
std::string MonitorLibrary(std::string_view monitor);

// A monitor library loaded for one call, its table filled by InitializeMonitorEx.
class LoadedMonitor {
public:
    LoadedMonitor(std::string_view name, const std::string& library);
    ~LoadedMonitor();
    LoadedMonitor(const LoadedMonitor&) = delete;
    LoadedMonitor& operator=(const LoadedMonitor&) = delete;

    bool Ready() const { return m_Ready; }
    // The reason the monitor is not ready (the loader's error when the library did not load).
    DWORD Error() const;
    const MONITOR& Table() const { return m_Table; }

private:
    HMODULE m_Module = nullptr;
    MONITOR m_Table{};
    DWORD m_Error = ERROR_SUCCESS;
    bool m_Ready = false;
};

// Sends a job to its printer's port when an installed monitor lists that port: OpenPort,
// StartDocPort, WritePort in chunks until every byte went, EndDocPort, ClosePort. Nothing when
// no monitor has the port; else whether the job went whole (the last error tells why not).
std::optional<bool> SendToMonitorPort(const PrinterFacts& printer, const JobRecord& job);

// An installed monitor's port as the monitor describes it (level 2, else its name alone).
struct MonitorPort {
    std::string name, description;
    DWORD type = 0;
};
std::vector<MonitorPort> MonitorPortRecords(std::string_view monitor);

} // namespace qp::spool::detail
