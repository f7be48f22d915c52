// Hot folders: a watched folder whose print files become jobs once they are complete.
//
// Each folder has one scanning thread. At every scan it lists the folder once per watched
// extension; a file is taken when its size has held for the folder's number of scans (the
// stability test, off below 2) and it can be opened for reading while nobody writes it. It is
// then renamed to "QNDOC<n>.P_" in the same folder, with the next job number, and queued with
// the folder's job settings. A job number whose job file still exists, or that a queued entry
// names, is skipped: taking a file never destroys an existing job file.
//
// The records are edited only by the configuration dialog, while every scanning thread is
// stopped and the HotFolderLock is held; a scanning thread therefore reads its record unlocked.
#pragma once

#include "filescannerhost.h"
#include "settings.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ripdesk {

// A file the stability test is following: its size at the last scan and the scans seen.
struct SeenFileNode {
    std::string name; // as the folder search returns it, without the folder
    qp::DWORD sizeHigh = 0;
    qp::DWORD sizeLow = 0;
    qp::INT scansSeen = 0; // 0 when the entry is made
};

class FolderScanThread;

// The run-time side of one hot folder, kept in its settings record (FolderScannerRecord::
// scanner). Copies of the record share it, so the configuration dialog's working copy keeps
// the seen files and their counts of the folder it was copied from.
struct HotFolderState {
    std::vector<SeenFileNode> seen;           // in the order the files were first seen
    std::unique_ptr<FolderScanThread> thread; // empty while the folder is not scanned
    std::set<std::string> reported;           // host names said to be untakeable, each said once
    ~HotFolderState();
};
HotFolderState& StateOf(FolderScannerRecord& record);

// The console's hot folders, in settings order (ScanDir1 first), and the lock that guards
// their start, stop and editing (re-entrant).
std::list<FolderScannerRecord>& FolderScanners();
std::recursive_mutex& HotFolderLock();
// Index from 0 in list; 0 for an empty list, -1 when the record is not in it.
template <class Record> int PositionOf(const std::list<Record>& list, const Record* record) {
    if (list.empty())
        return 0;
    int i = 0;
    for (const Record& r : list) {
        if (&r == record)
            return i;
        ++i;
    }
    return -1;
}

// Setting name "%s%d" and calibration name "%s%d.DCF" of a scanner: the last path component
// of source read backwards from the character before its last one, then the position.
struct ScannerNames {
    std::string settingName;
    std::string calibrationName;
};
ScannerNames DeriveScannerNames(std::string_view source, int position);
// For a record of list: also stores the setting name in its job settings.
ScannerNames DeriveScannerNames(FolderScannerRecord& record, const std::list<FolderScannerRecord>& list);
ScannerNames DeriveScannerNames(FolderScannerRecord& record); // in the console's list

// One directory entry as the folder search gives it.
struct FoundFile {
    std::string name;
    qp::DWORD sizeHigh = 0;
    qp::DWORD sizeLow = 0;
};

// 1 when found has just become stable (its entry is then dropped), else 0.
int TrackStableFile(const FoundFile& found, FolderScannerRecord& folder);
// Nonzero when the file can be opened for reading while no one holds it open for writing.
int TestOpenFile(std::string_view path);

// One pass over the folder's extensions: what the scanning thread does after each sleep.
// stop is looked at between two entries. Returns the number of files taken.
int ScanFolderOnce(FolderScannerRecord& folder, const std::atomic<bool>* stop = nullptr);

// The job file name for number n: "%sQNDOC%d.P_" (folder path, n).
std::string JobFileName(std::string_view folderPath, int n);
// Draws the next number whose job file in folderPath is free: neither on disk nor named by a
// queued entry. A repeated number (after 10000, or a reset counter) is skipped instead of
// overwriting the job file of a job still waiting. 0 when every number is in use.
int DrawFreeJobNumber(std::string_view folderPath, std::string& jobFile);

class FolderScanThread {
public:
    explicit FolderScanThread(FolderScannerRecord& folder);
    ~FolderScanThread(); // stops and joins
    FolderScanThread(const FolderScanThread&) = delete;
    FolderScanThread& operator=(const FolderScanThread&) = delete;

    // Asks the thread to end; it ends while it sleeps or between two entries.
    void RequestStop();
    int Scans() const { return m_Scans.load(); }

private:
    void Run();
    FolderScannerRecord& m_Folder;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::atomic<bool> m_Stop{false};
    std::atomic<int> m_Scans{0};
    std::thread m_Thread;
};

// The length of one "second" of the scan interval; tests shorten it.
void SetScanTimeUnit(std::chrono::milliseconds unit);
std::chrono::milliseconds ScanTimeUnit();

// Start and stop the scanning threads of the console's list (or of another list).
void StartFolderScanners();
void StopFolderScanners();
void StartFolderScanners(std::list<FolderScannerRecord>& list);
void StopFolderScanners(std::list<FolderScannerRecord>& list);

} // namespace ripdesk
