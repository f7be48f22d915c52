// Hot-folder scanners: records, the scanning threads, the complete-file rule and the take-over
// of a complete file as a queued job (see filescanners.h).
#include "filescanners.h"

#include "filescannerfs.h"

#include "qp/error.h"
#include "qp/runtime.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace ripdesk {

namespace {

namespace fs = std::filesystem;

std::mutex g_HostMutex;
HotFolderHost g_Host;
std::atomic<long long> g_TimeUnitMs{1000};

// Highest job number; numbers run 1 to 10000 and then start again.
constexpr int kJobNumberCount = 10000;

// Failures that end by themselves: a writer still holds the file, or it went away.
bool Passing(qp::DWORD error) {
    return error == qp::ERROR_SHARING_VIOLATION || error == qp::ERROR_FILE_NOT_FOUND;
}

// A file that cannot be taken is said once, not tried silently at every scan for ever.
void ReportUntakeable(FolderScannerRecord& folder, const hotfs::Entry& entry, const std::string& shown,
                      qp::DWORD error) {
    if (entry.folder || Passing(error) || !StateOf(folder).reported.insert(entry.name).second)
        return;
    if (const auto& report = GetHotFolderHost().report)
        report(qp::fmt("Can't take %s from its hot folder, error: %u; it is left there\r\n", shown.c_str(),
                       unsigned(error)));
}

qp::DWORD OpenTest(const std::string& shown, const fs::path& host) {
    const qp::DWORD err = hotfs::OpenHostForReadDenyWrite(host);
    if (err != 0)
        ScannerTrace("Can't open %s, error: %u\n", shown.c_str(), err);
    else
        ScannerTrace("OPENED %s\n", shown.c_str());
    return err;
}

// Renamed by host paths, so that any name the folder search returned can be taken.
qp::DWORD TakeOver(FolderScannerRecord& folder, const std::string& shown, const fs::path& host) {
    std::string jobFile;
    const int n = DrawFreeJobNumber(folder.folderPath, jobFile);
    if (n == 0) {
        ScannerTrace("No free job number for %s\n", shown.c_str());
        return 0;
    }
    if (const qp::DWORD err = hotfs::MoveHostFile(host, hotfs::MapPath(jobFile)); err != 0) {
        // The file vanished or cannot be renamed: nothing is queued under a missing name.
        ScannerTrace("Can't rename %s to %s, error: %u\n", shown.c_str(), jobFile.c_str(), err);
        return err;
    }
    if (const auto& insert = GetHotFolderHost().insertJob)
        insert(jobFile, folder, n);
    return 0;
}

} // namespace

void SetHotFolderHost(HotFolderHost host) {
    std::lock_guard lock(g_HostMutex);
    g_Host = std::move(host);
}

const HotFolderHost& GetHotFolderHost() {
    // Set at start-up before any scanner runs and replaced only while all are stopped.
    return g_Host;
}

void ScannerTrace(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (g_Host.trace)
        g_Host.trace(text);
    else if (std::getenv("QUINTREL_TRACE"))
        std::cerr << text;
}

HotFolderState::~HotFolderState() = default;

HotFolderState& StateOf(FolderScannerRecord& record) {
    if (!record.scanner)
        record.scanner = std::make_shared<HotFolderState>();
    return *static_cast<HotFolderState*>(record.scanner.get());
}

std::recursive_mutex& HotFolderLock() {
    static std::recursive_mutex lock;
    return lock;
}

ScannerNames DeriveScannerNames(std::string_view source, int position) {
    std::string reversed;
    // From the character before the last one back to (not including) the first "\" or ":",
    // or the first character of the string.
    for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(source.size()) - 2; i > 0; --i) {
        const char c = source[static_cast<size_t>(i)];
        if (c == '\\' || c == ':')
            break;
        reversed.push_back(c);
    }
    ScannerNames names;
    names.settingName = reversed + std::to_string(position);
    names.calibrationName = names.settingName + ".DCF";
    return names;
}

ScannerNames DeriveScannerNames(FolderScannerRecord& record, const std::list<FolderScannerRecord>& list) {
    ScannerNames names = DeriveScannerNames(record.folderPath, PositionOf(list, &record));
    std::snprintf(record.jobSettings.settingName, sizeof record.jobSettings.settingName, "%s",
                  names.settingName.c_str());
    return names;
}

int DrawFreeJobNumber(std::string_view folderPath, std::string& jobFile) {
    const HotFolderHost& host = GetHotFolderHost();
    if (!host.nextJobNumber)
        return 0;
    for (int tries = 0; tries < kJobNumberCount; ++tries) {
        const int n = host.nextJobNumber();
        std::string candidate = JobFileName(folderPath, n);
        if (hotfs::FileExists(candidate) || (host.jobFileQueued && host.jobFileQueued(candidate)))
            continue;
        jobFile = std::move(candidate);
        return n;
    }
    return 0;
}

std::string JobFileName(std::string_view folderPath, int n) {
    return std::string(folderPath) + "QNDOC" + std::to_string(n) + ".P_";
}

int TrackStableFile(const FoundFile& found, FolderScannerRecord& folder) {
    auto& nodes = StateOf(folder).seen;
    const auto it = std::find_if(nodes.begin(), nodes.end(),
                                 [&](const SeenFileNode& n) { return qp::EqualNoCase(n.name, found.name); });
    if (it == nodes.end()) {
        nodes.push_back({found.name, found.sizeHigh, found.sizeLow, 0});
        return 0;
    }
    if (it->sizeHigh == found.sizeHigh && it->sizeLow == found.sizeLow &&
        it->scansSeen >= folder.stableScans) {
        ScannerTrace("STABLE: %s\n", it->name.c_str());
        nodes.erase(it);
        return 1;
    }
    ++it->scansSeen;
    it->sizeHigh = found.sizeHigh;
    it->sizeLow = found.sizeLow;
    return 0;
}

int TestOpenFile(std::string_view path) {
    return OpenTest(std::string(path), hotfs::MapPath(path)) == 0;
}

int ScanFolderOnce(FolderScannerRecord& folder, const std::atomic<bool>* stop) {
    // One listing per scan, then the extensions in list order over it: the same entries as one
    // search per extension, at a third of the cost in a folder of many unrelated files.
    std::vector<std::string> patterns;
    for (const std::string& extension : folder.extensions)
        patterns.push_back("*." + extension);
    std::vector<hotfs::Entry> entries;
    if (patterns.empty() || !hotfs::FindFiles(folder.folderPath, patterns, entries))
        return 0; // a missing folder is skipped quietly
    std::vector<bool> done(entries.size(), false);
    int taken = 0;
    for (const std::string& pattern : patterns) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const hotfs::Entry& entry = entries[i];
            if (done[i] || !hotfs::WildcardMatch(pattern, entry.name))
                continue;
            if (stop && stop->load())
                return taken;
            // The Windows text of the entry, for traces and messages: "?" for what the ANSI code
            // page cannot show.
            const std::string shown = std::string(folder.folderPath) + qp::Utf8ToAnsi(entry.name);
            if (folder.stableScans >= 2 &&
                TrackStableFile({entry.name, entry.sizeHigh, entry.sizeLow}, folder) == 0)
                continue;
            if (const qp::DWORD err = OpenTest(shown, entry.hostPath); err != 0) {
                ReportUntakeable(folder, entry, shown, err);
                continue;
            }
            done[i] = true;
            if (const qp::DWORD err = TakeOver(folder, shown, entry.hostPath); err != 0) {
                ReportUntakeable(folder, entry, shown, err);
                continue;
            }
            StateOf(folder).reported.erase(entry.name);
            ++taken;
        }
    }
    return taken;
}

FolderScanThread::FolderScanThread(FolderScannerRecord& folder) : m_Folder(folder) {
    m_Thread = std::thread([this] { Run(); });
}

FolderScanThread::~FolderScanThread() {
    RequestStop();
    if (m_Thread.joinable())
        m_Thread.join();
}

void FolderScanThread::RequestStop() {
    {
        std::lock_guard lock(m_Mutex);
        m_Stop = true;
    }
    m_Wake.notify_all();
}

void FolderScanThread::Run() {
    for (;;) {
        {
            std::unique_lock lock(m_Mutex);
            const auto interval = ScanTimeUnit() * std::max<int>(m_Folder.scanInterval, 1);
            if (m_Wake.wait_for(lock, interval, [this] { return m_Stop.load(); }))
                return;
        }
        ScanFolderOnce(m_Folder, &m_Stop);
        ++m_Scans;
        if (m_Stop)
            return;
    }
}

void SetScanTimeUnit(std::chrono::milliseconds unit) {
    g_TimeUnitMs = unit.count();
}

std::chrono::milliseconds ScanTimeUnit() {
    return std::chrono::milliseconds(g_TimeUnitMs.load());
}

void StartFolderScanners(std::list<FolderScannerRecord>& list) {
    {
        std::lock_guard lock(HotFolderLock());
        for (FolderScannerRecord& record : list) {
            const ScannerNames names = DeriveScannerNames(record, list);
            if (const auto& load = GetHotFolderHost().loadDeviceSpecific)
                load(record.jobSettings, names.settingName);
            HotFolderState& state = StateOf(record);
            if (!state.thread)
                state.thread = std::make_unique<FolderScanThread>(record);
        }
    }
    // The engine decides whether it is idle; it rebinds the device on its own thread.
    if (const auto& reselect = GetHotFolderHost().reselectDefaultDevice)
        reselect();
}

void StopFolderScanners(std::list<FolderScannerRecord>& list) {
    std::lock_guard lock(HotFolderLock());
    // Ask every thread first so that they end together, then join them one by one.
    for (FolderScannerRecord& record : list)
        if (auto& thread = StateOf(record).thread)
            thread->RequestStop();
    for (FolderScannerRecord& record : list)
        StateOf(record).thread.reset();
}

} // namespace ripdesk
