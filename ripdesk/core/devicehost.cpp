// Device-library host; see devicehost.h.
//
// A bind loads the new library first and switches only when it loaded, so a failed switch
// keeps the previous device. The entry table is copied under a leaf lock by every wrapper, so
// wrappers can be called under the queue lock without a lock-order cycle.
#include "devicehost.h"

#include "MessageDialog.h"
#include "hostsys.h"
#include "settings.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/module.h"
#include "qp/runtime.h"

#include <atomic>
#include <cstring>
#include <type_traits>

namespace ripdesk {

namespace {

// Finds the device libraries in the working folder, keeps one of them bound and carries calls both
// ways between it and the console. ScanDeviceLibraries builds the device list, a name or id is
// looked up there, and BindDeviceLibrary publishes the chosen library's entry table and hands the
// library its callbacks. The Dev wrappers then call out through that table, while callbacks come
// back through the routes given to SetDeviceHostRoutes. Work for a device that is not bound uses a
// short load of its library. A bind takes the device lock, then the one-call lock, then the table
// lock.
struct DeviceEntryPoints {
    SelectPrinterNumFn selectPrinterNum = nullptr;
    GetPrinterNameFn getPrinterName = nullptr;
    GetPrinterLockNameFn getPrinterLockName = nullptr;
    GetPrinterIDFn getPrinterID = nullptr;
    GetPrinterDirFn getPrinterDir = nullptr;
    FillStructForStartFn fillStructForStart = nullptr;
    RenderprocFn renderproc = nullptr;
    GetResolutionsFn getResolutions = nullptr;
    ReceiveHandleFn receiveHandle = nullptr;
    PrinterPrePrepFn printerPrePrep = nullptr;
    PrinterPrePrepFn printerPostPrep = nullptr;
    PrinterPrePrepFn printerPostJob = nullptr;
    ConfigureDeviceFn configureDevice = nullptr;
    ExternalCommandFn externalCommand = nullptr;
    GetPortsFn getPorts = nullptr;
    JobInfoFn jobInfo = nullptr;
    ParserFuncFn parserFunc = nullptr;
    LoadPrinterDefaultsFn loadPrinterDefaults = nullptr;
    NesterCodeFn nesterCode = nullptr;
    PostRIPFuncFn postRIPFunc = nullptr;
    ReceiveCAptrFn receiveCAptr = nullptr;
    ExternResStringFn externResString = nullptr;
    AdjustPageFn adjustPage = nullptr;
    AdjustResFn adjustRes = nullptr;
};

// Bound in this order; a required entry that is missing is reported with its message.
struct EntryRow {
    const char* name;
    std::size_t offset;
    const char* missing; // nullptr: optional
};
// The offset ties a row to its field, so rows need not follow the order of the struct and one loop
// can fill fields of different function types. SelectPrinterNum has no row because
// BindDeviceLibrary fetches it separately and calls it before that loop.
#define ENTRY(field, name, missing)                                                                          \
    { name, offsetof(DeviceEntryPoints, field), missing }
const EntryRow kEntryRows[] = {
    ENTRY(getPrinterName, "GetPrinterName", "pGetprinterName is 0!"),
    ENTRY(getPrinterLockName, "GetPrinterLockName", nullptr),
    ENTRY(getPrinterID, "GetPrinterID", "pGetPrinterID is 0!"),
    ENTRY(getPrinterDir, "GetPrinterDir", "pGetPrinterDir is 0!"),
    ENTRY(fillStructForStart, "FillStructForStart", "pFillStructForStart is 0!"),
    ENTRY(renderproc, "Renderproc", "pRenderProc is 0!"),
    ENTRY(getResolutions, "GetResolutions", "pGetResolutions is 0!"),
    ENTRY(receiveHandle, "ReceiveHandle", "pReceiveHandle is 0!"),
    ENTRY(printerPrePrep, "PrinterPrePrep", "pPrinterPrePrep is 0!"),
    ENTRY(printerPostPrep, "PrinterPostPrep", "pPrinterPostPrep is 0!"),
    ENTRY(printerPostJob, "PrinterPostJob", "pPrinterPostJob is 0!"),
    ENTRY(configureDevice, "ConfigureDevice", "pOptionProc is 0!"),
    ENTRY(externalCommand, "ExternalCommand", "pExternalCommand is 0!"),
    ENTRY(getPorts, "GetPorts", "pGetPorts is 0!"),
    ENTRY(jobInfo, "JobInfo", "pJobInfo is 0!"),
    ENTRY(parserFunc, "ParserFunc", nullptr),
    ENTRY(loadPrinterDefaults, "LoadPrinterDefaults", nullptr),
    ENTRY(nesterCode, "NesterCode", nullptr),
    ENTRY(postRIPFunc, "PostRIPFunc", nullptr),
    ENTRY(receiveCAptr, "ReceiveCAptr", nullptr),
    ENTRY(externResString, "ExternResString", nullptr),
    ENTRY(adjustPage, "AdjustPage", nullptr),
    ENTRY(adjustRes, "AdjustRes", nullptr),
};
#undef ENTRY

// Entry ids are positions in this list plus one. The lookups return pointers into it and take no
// lock, so the scan has to be complete before other threads look devices up, and clearing the list
// ends the life of those pointers.
std::vector<PrinterEntry> g_Devices;
std::mutex g_TableLock; // leaf
DeviceEntryPoints g_Entries;
qp::HMODULE g_Bound = nullptr;
std::string g_BoundLibrary;
std::string g_BoundName;
int32_t g_BoundNumber = 0;
bool g_HasParser = false;
// Its address is handed to the library at a bind, so the record has to be a single object that
// outlives every bound library.
InterpreterStartRecord g_StartRecord{};
void (*g_SetTitle)(const char*) = nullptr;
std::string g_MainTitle = "Quintrel PC 2000";
std::atomic<std::uint32_t> g_ConsoleWindow{0};

const char* kCaption = "Quintrel 2000";

DeviceEntryPoints Entries() {
    std::lock_guard lock(g_TableLock);
    return g_Entries;
}

DeviceHostRoutes Routes();

// The text is logged in any case. The deviceError route hears of it only at level 1 and when the
// text starts with exactly "ERROR:", so "Error: x" or the same text at level 2 is just logged.
void HostDeviceMessage(int32_t level, const char* text) {
    HostLogText(level, text); // finished text: a "%" in it is no directive
    if (level == 1 && text && std::string_view(text).starts_with("ERROR:"))
        if (const auto noted = Routes().deviceError)
            noted(text);
}

std::mutex g_RoutesLock; // leaf: guards g_Routes only
DeviceHostRoutes g_Routes;

// Returns a copy so that the lock is released before a route runs. A route may therefore take its
// time, or even install new routes, without blocking on g_RoutesLock.
DeviceHostRoutes Routes() {
    std::lock_guard lock(g_RoutesLock);
    return g_Routes;
}

// Exactly the callback types of the contract, each passing on to its route.
template <auto Member, typename... Args> auto Route(Args... args) {
    const auto route = Routes().*Member;
    using Result = decltype(route(args...));
    // A route that is not set answers with the zero value of its result type, so a library that
    // calls HostQueueFile with no queueFile route gets 0, and a void callback simply does nothing.
    if (!route)
        return Result();
    return route(args...);
}

void HostSetStatus(int32_t code) {
    Route<&DeviceHostRoutes::setStatus>(code);
}

void HostRestart(const char* text) {
    Route<&DeviceHostRoutes::restart>(text);
}

void HostProgress(int32_t percent) {
    Route<&DeviceHostRoutes::progress>(percent);
}

int32_t HostScanComments(const char* path) {
    return Route<&DeviceHostRoutes::scanComments>(path);
}

int32_t HostQueueFile(const char* path, int32_t source, DeviceJobSettings* settings) {
    return Route<&DeviceHostRoutes::queueFile>(path, source, settings);
}

int32_t HostInsertJob(const char* path, int32_t source, DeviceJobSettings* settings, int32_t jobNumber) {
    return Route<&DeviceHostRoutes::insertJob>(path, source, settings, jobNumber);
}

// BindDeviceLibrary passes these functions to the library as void pointers, where the compiler can
// no longer compare signatures. The checks here stop the build if a callback drifts from the type
// the library will call it through.
static_assert(std::is_same_v<decltype(&HostSetStatus), HostSetStatusFn>);
static_assert(std::is_same_v<decltype(&HostRestart), HostRestartFn>);
static_assert(std::is_same_v<decltype(&HostProgress), HostProgressFn>);
static_assert(std::is_same_v<decltype(&HostScanComments), HostScanCommentsFn>);
static_assert(std::is_same_v<decltype(&HostQueueFile), HostQueueFileFn>);
static_assert(std::is_same_v<decltype(&HostInsertJob), HostInsertJobFn>);
static_assert(std::is_same_v<decltype(&HostDeviceMessage), HostMessageFn>);

std::string DeviceFile(const char* file) {
    return hostsys::WorkingFolder() + "\\" + file;
}

// Keeps libraries that are not devices out of the scan, among them the colour library that
// colorres.cpp loads. The extension is cut off first and case is ignored, so "chromwell.so" is
// skipped as well, and a stem that merely begins with "Qplat" is enough.
bool IsSkipped(const std::string& name) {
    std::string stem = name.substr(0, name.rfind('.'));
    return qp::EqualNoCase(stem, "Chromwell") || qp::EqualNoCase(stem, "jawsnt") ||
           (stem.size() >= 5 && qp::EqualNoCase(stem.substr(0, 5), "Qplat"));
}

// Guards the bound library against one-call loads: a bind or unbind takes it (after the device
// lock), a one-call load holds it for its length. A one-call load never waits for the device
// lock, which the engine holds for a whole job, so no window waits for a job to end.
std::recursive_mutex g_OneCallLock;

// One-call load of an entry's library: the instance is shared with a bound copy of the same
// library, whose current device is put back afterwards.
//
// While a job runs (the engine holds the device lock) the load runs beside the job where that
// cannot touch it: another library is another instance, and the job's own device needs no
// switch. Only another device of the job's library would switch the instance the job renders
// through; that load is refused with a box saying the device is busy, and gives the empty result.
template <typename Body>
auto WithEntryLibrary(const PrinterEntry& entry, Body body) -> decltype(body(qp::HMODULE{})) {
    using Result = decltype(body(qp::HMODULE{}));
    // This order is the reverse of the one in BindDeviceLibrary, which holds the device lock while
    // it waits for g_OneCallLock. It cannot deadlock because the device lock is only tried here; a
    // blocking lock in its place could leave both threads waiting for each other.
    std::lock_guard oneCall(g_OneCallLock);
    std::unique_lock deviceLock(DeviceLock(), std::try_to_lock);
    qp::HMODULE module = hostsys::LoadModule(entry.libraryFile);
    if (!module)
        return Result{};
    // Loading a library that is already loaded gives the same handle, so equal handles mean a
    // shared instance. g_Bound can be read without g_TableLock because a bind or unbind changes it
    // only while holding g_OneCallLock. With device 2 bound, an entry for device 0 of the same
    // library gives true, and an entry for device 2 gives false.
    const bool switches = g_Bound == module && g_BoundNumber != entry.deviceNumber;
    if (!deviceLock.owns_lock() && switches) {
        qp::FreeLibrary(module);
        ConsoleMessageBox(qp::fmt("%s is busy with a job. Try again when the job has ended.", entry.name),
                          kCaption, kMbOk | kMbIconExclamation);
        return Result{};
    }
    // When a job holds the device lock and the entry is the bound device itself, no selection is
    // made, so the instance the job uses is left alone. A library other than the bound one is
    // always told which device is meant.
    auto select = qp::GetProc<SelectPrinterNumFn>(module, "SelectPrinterNum");
    if (select && (deviceLock.owns_lock() || g_Bound != module))
        select(entry.deviceNumber);
    // The body must finish with the module before the load is released, so it may return only
    // values that do not point into the library. In the example of device 0 beside bound device 2,
    // the calls are select(0), the body, then select(2).
    auto result = body(module);
    if (select && switches)
        select(g_BoundNumber);
    qp::FreeLibrary(module);
    return result;
}

// A slot of 0 means the device name has not been looked up yet. The id found is stored in the
// caller's settings, so later calls skip the search. The result is null only when the slot still
// names no entry of the list.
const PrinterEntry* EntryOf(DeviceJobSettings* settings) {
    if (!settings->deviceEntrySlot)
        SetDeviceEntry(*settings);
    return PrinterEntryById(settings->deviceEntrySlot);
}

} // namespace

int ScanDeviceLibraries() {
    // A list that has been filled is kept, so libraries added to the folder later are not seen
    // until ResetDeviceHost clears it. A scan that found nothing is repeated at the next call.
    if (!g_Devices.empty())
        return int(g_Devices.size());
    std::vector<std::string> files = hostsys::ListFolder(hostsys::WorkingFolder(), "*.DLL");
    // A device present under both names is listed once, through its DLL name: with "A.DLL" and
    // "a.so" in the folder only "A.DLL" is loaded, while "B.so" without a "B.DLL" is added.
    for (const std::string& so : hostsys::ListFolder(hostsys::WorkingFolder(), "*.so")) {
        std::string stem = so.substr(0, so.size() - 3);
        bool asDll = false;
        for (const std::string& f : files)
            asDll |= qp::EqualNoCase(f, stem + ".DLL");
        if (!asDll)
            files.push_back(so);
    }
    for (const std::string& file : files) {
        if (IsSkipped(file))
            continue;
        std::string path = DeviceFile(file.c_str());
        qp::HMODULE module = hostsys::LoadModule(path);
        if (!module) {
            // Read before the first box is shown, since the calls behind a message box can replace
            // the thread's last error.
            const int error = int(qp::GetLastError());
            ConsoleMessageBox("ERROR IN DLL LOAD", "Quintrel", kMbOk);
            ConsoleMessageBox(path, kCaption, kMbOk);
            ConsoleMessageBox(qp::fmt("Error: %d", error), kCaption, kMbOk);
            continue;
        }
        auto getName = qp::GetProc<GetPrinterNameFn>(module, "GetPrinterName");
        auto select = qp::GetProc<SelectPrinterNumFn>(module, "SelectPrinterNum");
        auto getDir = qp::GetProc<GetPrinterDirFn>(module, "GetPrinterDir");
        auto disablePM = qp::GetProc<DisablePMFn>(module, "DisablePM");
        // A library without GetPrinterName adds no devices. A null name or "-1" leaves out that
        // device but does not end the loop, so numbers can have gaps: for the names "A", "-1", "B"
        // the first library yields device numbers 0 and 2 with ids 1 and 2.
        for (int32_t n = 0; getName; ++n) {
            const char* name = getName();
            if (name && std::strcmp(name, "-1") != 0) {
                PrinterEntry entry;
                hostsys::CopyText(entry.name, sizeof entry.name, name);
                // The bare file name is kept, not the full path used for this load. Later binds
                // and one-call loads pass it to LoadModule as it stands.
                hostsys::CopyText(entry.libraryFile, sizeof entry.libraryFile, file);
                entry.deviceNumber = n;
                if (getDir)
                    if (const char* dir = getDir())
                        hostsys::CopyText(entry.folder, sizeof entry.folder, dir);
                entry.disablePM = disablePM ? disablePM(0) : 0;
                // Starting at 1 leaves 0 free to mean "no entry" in deviceEntrySlot.
                entry.id = uint32_t(g_Devices.size() + 1);
                g_Devices.push_back(entry);
            }
            // The call does two jobs: it makes the next device current for the following pass, and
            // its answer of 0 ends the loop. Without the entry the library counts as having a
            // single device.
            if (!select || !select(n + 1))
                break;
        }
        qp::FreeLibrary(module);
    }
    return int(g_Devices.size());
}

const std::vector<PrinterEntry>& DeviceList() {
    return g_Devices;
}

// A name that matches nothing gives the first device of the list, so a result is no proof that the
// name exists. Null comes back only for a null name or an empty list.
const PrinterEntry* FindPrinterEntry(const char* name) {
    if (!name || g_Devices.empty())
        return nullptr;
    for (const PrinterEntry& entry : g_Devices)
        if (qp::EqualNoCase(entry.name, name))
            return &entry;
    return &g_Devices.front();
}

const PrinterEntry* PrinterEntryById(uint32_t id) {
    if (id == 0 || id > g_Devices.size())
        return nullptr;
    return &g_Devices[id - 1];
}

void SetDeviceEntry(DeviceJobSettings& settings) {
    const PrinterEntry* entry = FindPrinterEntry(settings.deviceName);
    settings.deviceEntrySlot = entry ? entry->id : 0;
}

// Whoever holds this lock keeps the bound library from being switched or freed, because
// BindDeviceLibrary and UnbindDevice take it first. It is recursive, so the holding thread can
// itself bind or unbind.
std::recursive_mutex& DeviceLock() {
    static std::recursive_mutex lock;
    return lock;
}

// Waits for a running job to release the device lock. Returns 0 with the previous device still
// bound when the library is null or does not load. Once it has loaded, the bind goes through and
// returns 1, even if required entries are missing.
int BindDeviceLibrary(const char* libraryFile, int32_t deviceNumber) {
    std::lock_guard deviceLock(DeviceLock());
    std::lock_guard oneCall(g_OneCallLock);
    qp::HMODULE module = libraryFile ? hostsys::LoadModule(libraryFile) : nullptr;
    if (!module) {
        ConsoleMessageBox(qp::fmt("Error Loading Printer DLL %s", libraryFile ? libraryFile : ""), "Quintrel",
                          kMbOk | kMbIconStop);
        return 0;
    }
    // The table is filled in a local copy, so other threads see either the old set of entries or
    // the complete new one, never a mixture.
    DeviceEntryPoints entries;
    entries.selectPrinterNum = qp::GetProc<SelectPrinterNumFn>(module, "SelectPrinterNum");
    if (entries.selectPrinterNum)
        entries.selectPrinterNum(deviceNumber);
    for (const EntryRow& row : kEntryRows) {
        void* symbol = reinterpret_cast<void*>(qp::GetProcAddress(module, row.name));
        // The address is copied as bytes because each field has its own function type. A missing
        // required entry shows its box, yet its field just becomes null, which is why the wrappers
        // test an entry before calling it.
        std::memcpy(reinterpret_cast<char*>(&entries) + row.offset, &symbol, sizeof symbol);
        if (!symbol && row.missing)
            ConsoleMessageBox(row.missing, kCaption, kMbOk);
    }
    qp::HMODULE previous = nullptr;
    {
        std::lock_guard lock(g_TableLock);
        previous = g_Bound;
        g_Bound = module;
        g_Entries = entries;
        g_HasParser = entries.parserFunc != nullptr;
        g_BoundNumber = deviceNumber;
    }
    // Done only after the new table is in place, so no wrapper can fetch an entry of the old
    // library from g_Entries once it is released, and outside g_TableLock, so the library's unload
    // code does not run under it.
    if (previous)
        qp::FreeLibrary(previous); // the same library stays loaded through the new reference
    // The callbacks are handed over after the switch, so a library that calls the host at once
    // already finds its own entries in the table. The library must be given its callbacks at every
    // bind, because a new one knows none of them.
    if (entries.receiveHandle) {
        entries.receiveHandle(HOST_PARENT_WINDOW, reinterpret_cast<void*>(std::uintptr_t(ConsoleWindow())));
        entries.receiveHandle(HOST_START_RECORD, &g_StartRecord);
        entries.receiveHandle(HOST_MESSAGE, reinterpret_cast<void*>(&HostDeviceMessage));
        entries.receiveHandle(HOST_RESTART, reinterpret_cast<void*>(&HostRestart));
        entries.receiveHandle(HOST_SET_STATUS, reinterpret_cast<void*>(&HostSetStatus));
        entries.receiveHandle(HOST_PROGRESS, reinterpret_cast<void*>(&HostProgress));
        entries.receiveHandle(HOST_SCAN_COMMENTS, reinterpret_cast<void*>(&HostScanComments));
        entries.receiveHandle(HOST_QUEUE_FILE, reinterpret_cast<void*>(&HostQueueFile));
        entries.receiveHandle(HOST_INSERT_JOB, reinterpret_cast<void*>(&HostInsertJob));
    }
    std::string name = entries.getPrinterName ? entries.getPrinterName() : "";
    {
        std::lock_guard lock(g_TableLock);
        g_BoundLibrary = libraryFile;
        g_BoundName = name;
        g_MainTitle = "Quintrel 2000 " + name;
    }
    {
        // Taken after g_TableLock has been released, so the settings lock is never requested while
        // the leaf lock is held.
        std::lock_guard lock(SettingsLock());
        hostsys::CopyText(Settings().defaultDll, sizeof Settings().defaultDll, libraryFile);
        hostsys::CopyText(Settings().defaultPrinter, sizeof Settings().defaultPrinter, name);
    }
    // MainWindowTitle takes g_TableLock itself, which is not recursive, so it cannot be called
    // inside the block above. The hook runs while the device lock and the one-call lock are held,
    // so it must not wait for a thread that needs either of them.
    if (g_SetTitle)
        g_SetTitle(MainWindowTitle().c_str());
    return 1;
}

// Because of the fallback in FindPrinterEntry an unknown name binds the first device. The result
// is 0 for a null name, an empty list or a failed load.
int SelectDeviceByName(const char* name) {
    const PrinterEntry* entry = FindPrinterEntry(name);
    if (!entry)
        return 0;
    return BindDeviceLibrary(entry->libraryFile, entry->deviceNumber);
}

bool DeviceBound() {
    std::lock_guard lock(g_TableLock);
    return g_Bound != nullptr;
}

std::string BoundLibrary() {
    std::lock_guard lock(g_TableLock);
    return g_BoundLibrary;
}

std::string BoundDeviceName() {
    std::lock_guard lock(g_TableLock);
    return g_BoundName;
}

bool DeviceHasParser() {
    std::lock_guard lock(g_TableLock);
    return g_HasParser;
}

// Clearing the table first makes the wrappers answer as they do with no device, and only then is
// the library released. Calling it with nothing bound is harmless.
void UnbindDevice() {
    std::lock_guard deviceLock(DeviceLock());
    std::lock_guard oneCall(g_OneCallLock);
    qp::HMODULE previous = nullptr;
    {
        std::lock_guard lock(g_TableLock);
        previous = g_Bound;
        g_Bound = nullptr;
        g_Entries = {};
        g_HasParser = false;
        g_BoundLibrary.clear();
        g_BoundName.clear();
    }
    if (previous)
        qp::FreeLibrary(previous);
}

// This is the object whose address the library received at the bind, so changes made through the
// reference are visible to the library too.
InterpreterStartRecord& StartRecord() {
    return g_StartRecord;
}

int FillStartRecord(InterpreterStartRecord& record) {
    auto fill = Entries().fillStructForStart;
    if (!fill)
        return 0;
    fill(&record);
    return 1;
}

// Moves the library to another device but changes none of the host's records: BoundDeviceName and
// the number that WithEntryLibrary puts back remain those of the last bind.
int32_t DevSelectPrinterNum(int32_t device) {
    auto select = Entries().selectPrinterNum;
    return select ? select(device) : 0;
}

// Asks the library at each call, unlike BoundDeviceName, which returns the name stored at the
// bind. A null answer becomes an empty string.
std::string DevGetPrinterName() {
    auto get = Entries().getPrinterName;
    const char* name = get ? get() : nullptr;
    return name ? name : "";
}

bool DevHasRenderproc() {
    return Entries().renderproc != nullptr;
}

int32_t DevRenderproc(const RenderPageInfo* page, const RenderBandInfo* band, int32_t flag,
                      int32_t cancelled) {
    auto render = Entries().renderproc;
    // Each call without the entry raises the alert box, so code that only wants to know whether
    // rendering is possible asks DevHasRenderproc instead.
    if (!render) {
        AlertText("Printer Specific DLL not loaded");
        return 0;
    }
    return render(page, band, flag, cancelled);
}

namespace {
// Without the entry the whole buffer is zeroed and the length set to 0, so a caller that goes on
// to send the result sends nothing left over from an earlier use. Size must be the buffer's true
// size in bytes and length must not be null.
int32_t Prep(PrinterPrePrepFn fn, char* buffer, int32_t size, int32_t* length, DeviceJobSettings* s) {
    if (!fn) {
        std::memset(buffer, 0, std::size_t(size));
        *length = 0;
        return 0;
    }
    return fn(buffer, size, length, s);
}
} // namespace

int32_t DevPrinterPrePrep(char* buffer, int32_t size, int32_t* length, DeviceJobSettings* s) {
    return Prep(Entries().printerPrePrep, buffer, size, length, s);
}

int32_t DevPrinterPostPrep(char* buffer, int32_t size, int32_t* length, DeviceJobSettings* s) {
    return Prep(Entries().printerPostPrep, buffer, size, length, s);
}

int32_t DevPrinterPostJob(char* buffer, int32_t size, int32_t* length, DeviceJobSettings* s) {
    return Prep(Entries().printerPostJob, buffer, size, length, s);
}

int32_t DevExternalCommand(int32_t context, const char* text, int32_t length, char* out, int32_t* outLength,
                           DeviceJobSettings* settings) {
    auto command = Entries().externalCommand;
    const auto aborted = Routes().jobAborted;
    // An aborted job sends no further commands to the device. With no jobAborted route the job
    // counts as not aborted. In the cases that return 0 here, out and outLength are left
    // untouched, so the caller must have set them beforehand.
    if (!command || (aborted && aborted()))
        return 0;
    return command(context, text, length, out, outLength, settings);
}

void DevJobInfo(const char* text, int32_t length) {
    if (auto info = Entries().jobInfo)
        info(text, length);
}

bool DevParserFunc(int32_t event, char* argument) {
    auto parser = Entries().parserFunc;
    if (!parser)
        return false;
    parser(event, argument);
    return true;
}

int32_t DevNesterCode(const char* path, DeviceJobSettings* settings) {
    auto nester = Entries().nesterCode;
    return nester ? nester(path, settings) : 0;
}

void DevReceiveCAptr(DeviceJobSettings* settings) {
    if (auto receive = Entries().receiveCAptr)
        receive(settings);
}

int32_t DevPostRIPFunc(DeviceJobSettings* settings, int32_t code) {
    auto post = Entries().postRIPFunc;
    return (post && settings) ? post(settings, code) : 0;
}

int32_t DevExternResString(int32_t id, char* text, std::size_t size) {
    auto get = Entries().externResString;
    if (!get)
        return 0;
    int32_t result = get(id, text);
    // The entry is not told how large the buffer is, so the last byte is set here to make sure the
    // text ends within it. Size must be at least 1.
    text[size - 1] = 0;
    return result;
}

void NotifyDeviceCancel() {
    if (auto receive = Entries().receiveHandle)
        receive(HOST_CANCEL, nullptr);
}

extern "C" int32_t HostAdjustPage(int32_t kind, PageAdjustInfo* request, float* leftMargin,
                                  float* bottomMargin, float* xOffset, float* yOffset) {
    auto adjust = Entries().adjustPage;
    // Without the entry the answer is 1, not the 0 of most wrappers, and the margins and offsets
    // keep the values the caller put there. HostAdjustRes follows the same rule.
    return adjust ? adjust(kind, request, leftMargin, bottomMargin, xOffset, yOffset) : 1;
}

extern "C" int32_t HostAdjustRes(float* xOut, float* yOut, float xRequested, float yRequested) {
    auto adjust = Entries().adjustRes;
    return adjust ? adjust(xOut, yOut, xRequested, yRequested) : 1;
}

int32_t ConfigureDeviceOf(DeviceJobSettings* settings) {
    // Uses only the stored slot and does not look the name up as EntryOf does, so SetDeviceEntry
    // must have run on these settings. A slot of 0 gives 0 without loading anything.
    const PrinterEntry* entry = settings ? PrinterEntryById(settings->deviceEntrySlot) : nullptr;
    if (!entry)
        return 0;
    return WithEntryLibrary(*entry, [&](qp::HMODULE module) -> int32_t {
        auto configure = qp::GetProc<ConfigureDeviceFn>(module, "ConfigureDevice");
        return configure ? configure(settings) : 0;
    });
}

PortNode* GetPortsOf(DeviceJobSettings* settings, int32_t arg) {
    if (!settings)
        return nullptr;
    const PrinterEntry* entry = EntryOf(settings);
    if (!entry)
        return nullptr;
    DeviceEntryPoints bound = Entries();
    if (!bound.getPorts)
        return nullptr;
    auto call = [&](GetPortsFn getPorts) {
        PortNode* first = nullptr;
        getPorts(&first);
        return first;
    };
    // The bound device is asked directly, without a load or a switch. Any other device goes
    // through WithEntryLibrary, and its list stays usable after that library is released because
    // the nodes live on the shared C heap. The caller frees the list with FreePortList.
    if (qp::EqualNoCase(entry->name, BoundDeviceName()))
        return call(bound.getPorts);
    return WithEntryLibrary(*entry, [&](qp::HMODULE module) -> PortNode* {
        auto getPorts = qp::GetProc<GetPortsFn>(module, "GetPorts");
        return getPorts ? call(getPorts) : nullptr;
    });
}

void FreePortList(PortNode* first) {
    while (first) {
        // The link is read before the node is freed, as it is gone afterwards. A null list is
        // allowed and does nothing.
        PortNode* next = first->next;
        std::free(first); // the device allocates the nodes on the shared C heap
        first = next;
    }
}

void LoadPrinterDefaultsOf(DeviceJobSettings* settings, int32_t arg) {
    if (!settings)
        return;
    const PrinterEntry* entry = EntryOf(settings);
    if (!entry)
        return;
    DeviceEntryPoints bound = Entries();
    // Both conditions are needed for the direct call. A bound library without the entry falls
    // through to the one-call load, which then finds no entry either and leaves the settings as
    // they are.
    if (bound.loadPrinterDefaults && qp::EqualNoCase(entry->name, BoundDeviceName())) {
        bound.loadPrinterDefaults(settings, arg);
        return;
    }
    WithEntryLibrary(*entry, [&](qp::HMODULE module) -> int {
        if (auto load = qp::GetProc<LoadPrinterDefaultsFn>(module, "LoadPrinterDefaults"))
            load(settings, arg);
        // The value is unused, but WithEntryLibrary stores the body's result in a variable, so the
        // body cannot return void.
        return 0;
    });
}

namespace {
std::string SettingsFilePath(const PrinterEntry& entry, const char* name) {
    return qp::fmt("%s\\%s.dat", entry.folder, name);
}
} // namespace

void SaveDeviceSpecificSettings(DeviceJobSettings* settings, const char* name) {
    const PrinterEntry* entry = settings ? EntryOf(settings) : nullptr;
    if (!entry || !name)
        return;
    const std::string path = hostsys::FilePath(SettingsFilePath(*entry, name));
    qp::HANDLE file =
        qp::CreateFileA(path.c_str(), qp::GENERIC_WRITE, qp::FILE_SHARE_READ | qp::FILE_SHARE_WRITE, nullptr,
                        qp::OPEN_ALWAYS, qp::FILE_ATTRIBUTE_NORMAL, nullptr); // not truncated
    qp::DWORD wrote = 0;
    // A short write counts as a failure just like a file that cannot be opened, and both end in
    // the same message.
    bool ok = file != qp::INVALID_HANDLE_VALUE &&
              qp::WriteFile(file, settings->specific.raw, sizeof settings->specific.raw, &wrote, nullptr) &&
              wrote == sizeof settings->specific.raw;
    if (file != qp::INVALID_HANDLE_VALUE)
        qp::CloseHandle(file);
    if (!ok)
        ConsoleMessageBox(ConsoleText(kStrCantStoreDeviceSpecific), kCaption, kMbOk);
}

void LoadDeviceSpecificSettings(DeviceJobSettings* settings, const char* name) {
    if (!settings || !name)
        return;
    const PrinterEntry* entry = EntryOf(settings);
    if (!entry)
        return;
    if (std::FILE* file = qp::fopen(hostsys::FilePath(SettingsFilePath(*entry, name)).c_str(), "rb")) {
        uint8_t bytes[512];
        std::size_t got = std::fread(bytes, 1, sizeof bytes, file);
        std::fclose(file);
        // Only the bytes actually read are replaced: a file of 100 bytes changes the first 100 and
        // leaves the rest of the block as it was. A file that opens, even an empty one, stops the
        // defaults from being loaded; they are used only when it cannot be opened.
        std::memcpy(settings->specific.raw, bytes, got);
        return;
    }
    LoadPrinterDefaultsOf(settings, 0);
}

void SetMainTitleHook(void (*setTitle)(const char* title)) {
    g_SetTitle = setTitle;
}

std::string MainWindowTitle() {
    std::lock_guard lock(g_TableLock);
    return g_MainTitle;
}

void SetDeviceHostRoutes(DeviceHostRoutes routes) {
    std::lock_guard lock(g_RoutesLock);
    g_Routes = std::move(routes);
}

// The value is passed on only during a bind, so a library that is already bound keeps the window
// it was given until the next bind.
void SetConsoleWindow(std::uint32_t window) {
    g_ConsoleWindow = window;
}

std::uint32_t ConsoleWindow() {
    return g_ConsoleWindow.load();
}

void ResetDeviceHost() {
    // Comes before the lock below because UnbindDevice takes g_TableLock itself, and locking it
    // twice on one thread would hang. The routes and the title hook are kept, while ids stored in
    // settings lose their meaning once the list is cleared.
    UnbindDevice();
    g_ConsoleWindow = 0;
    std::lock_guard lock(g_TableLock);
    g_Devices.clear();
    g_StartRecord = {};
    g_MainTitle = "Quintrel PC 2000";
    g_BoundNumber = 0;
}

} // namespace ripdesk
