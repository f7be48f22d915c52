// Print-manager scanners: a local printer queue whose completely spooled jobs become the
// console's jobs, so that applications print to the RIP through an ordinary printer.
//
// Starting a scanner opens its queue, pauses it (the spooler then keeps every job printed to it)
// and learns the spooler's folder from an initial job that is added, written empty, scheduled
// and cancelled. Every cycle (3 s) its thread enumerates the first 50 jobs and takes each one
// that has no status flag and some bytes: its "%05d.SPL" file is first renamed to a holding name
// of the console's, so that a job whose file is gone or held draws no job number; then to
// "QNDOC<n>.P_" with the next free number (never over an existing job file), queued with the
// queue's job settings, and cancelled in the spooler, which deletes spool files by their
// original name only. The ids taken are remembered while the spooler still lists them: a job
// whose cancel failed is never taken twice, only its cancel is tried again.
//
// A queue that does not exist (1801) drops out of the list silently at the start. Any other
// start failure (the spooler not ready, access denied at pause) keeps the record: it is shown
// once, the record is marked inactive with the error, and its thread retries the start every
// cycle; only the user removes a scanner. The record notes whether the console paused the queue
// itself; such a queue is resumed when its scanning is removed.
//
// The records are edited only while every scanning thread is stopped and the
// PrintManagerScannerLock is held; a scanning thread reads its record unlocked.
#pragma once

#include "filescanners.h"
#include "settings.h"

#include "qp/types.h"

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ripdesk {

// The console's scanned queues, in settings order, and the lock of their start, stop and editing.
std::list<PrintManagerScannerRecord>& PrintManagerScanners();
std::recursive_mutex& PrintManagerScannerLock();

// At most this many jobs of a queue are looked at in one cycle; the others wait for the next.
inline constexpr qp::DWORD kJobsPerCycle = 50;

// Starts every record of the list that has no thread yet. 0 when a record was dropped (its
// queue does not exist): the callers call again until 1.
int StartPrintManagerScanners();
int StartPrintManagerScanners(std::list<PrintManagerScannerRecord>& list);
// Ends every thread and closes every queue; the queues stay paused.
void StopPrintManagerScanners();
void StopPrintManagerScanners(std::list<PrintManagerScannerRecord>& list);

// The record whose queue name equals name exactly (case counts), or null.
PrintManagerScannerRecord* FindPrintManagerScanner(std::list<PrintManagerScannerRecord>& list,
                                                   std::string_view name);

// Setting and calibration names of a scanned queue by its position in list; the setting name
// is stored in its job settings.
ScannerNames DeriveScannerNames(PrintManagerScannerRecord& record,
                                const std::list<PrintManagerScannerRecord>& list);

// Puts an edited list in place of the console's (scanners stopped, lock held): a queue kept or
// scanned again keeps what the console knew of its pause, and a queue the console paused that is
// no longer scanned is resumed.
void CommitPrintManagerScanners(std::list<PrintManagerScannerRecord>& edited);

// What a scanner's thread has done so far.
struct PrintManagerQueueStatus {
    bool running = false;    // a thread scans or retries the queue
    bool active = false;     // the queue is open and paused, its folder known
    qp::DWORD error = 0;     // of the last failed start while inactive
    std::string spoolFolder; // while active
    int taken = 0;           // jobs queued since the start
    int cycles = 0;          // scans (or start retries) since the start
};
PrintManagerQueueStatus StatusOf(const PrintManagerScannerRecord& record);

// One cycle of a started scanner: enumerate and take. stop is looked at between two jobs.
// Returns the number of jobs queued.
int ScanQueueOnce(PrintManagerScannerRecord& queue, const std::atomic<bool>* stop = nullptr);

} // namespace ripdesk
