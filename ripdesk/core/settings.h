// RipDesk.INI and the in-memory settings block. ReadSettings fills ConsoleSettings once, while
// the main frame is created; WriteSettings writes the whole block back at exit and each time a
// job number is drawn. Every value is read and written in the C locale.
#pragma once

#include "devicerecords.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ripdesk {

// The 44-byte window placement kept as the MainWindow struct key.
struct WindowPlacementImage {
    int32_t length, flags, showCmd;
    int32_t minX, minY, maxX, maxY;
    int32_t normalLeft, normalTop, normalRight, normalBottom;
};
static_assert(sizeof(WindowPlacementImage) == 44);

// The 32-byte list-view column image of the column struct keys (width at byte 8; the text
// slot at 12 is meaningless in the file).
struct ListColumnImage {
    uint32_t mask;
    int32_t format;
    int32_t width;
    uint32_t textSlot;
    int32_t textMax, subItem, image, order;
};
static_assert(sizeof(ListColumnImage) == 32);

// One hot folder (keys ScanDir<n>...). The scanner module keeps its run-time state in
// `scanner`, which the settings code never touches.
struct FolderScannerRecord {
    char folderPath[260] = {};           // ends with "\"
    std::vector<std::string> extensions; // ScanExtensionNode list, without the dot, <= 19 chars
    int32_t scanInterval = 3;            // seconds
    int32_t stableScans = 3;             // below 2: stability test off
    DeviceJobSettings jobSettings = {};
    std::shared_ptr<void> scanner; // owned by the hot-folder scanner module
};

// One watched print-manager queue (keys PMScanner<n>...).
struct PrintManagerScannerRecord {
    char queueName[260] = {};
    DeviceJobSettings jobSettings = {};
    // 1 when the console paused the queue itself (it was running when scanning began): the
    // queue is resumed when its scanning is removed. Kept across starts, which find it paused.
    int32_t pausedByConsole = 0;
    std::shared_ptr<void> scanner; // owned by the print-manager scanner module
};

struct ConsoleSettings {
    int32_t loaded = 0;
    int32_t initialized = 0;
    WindowPlacementImage mainWindow = {};
    ListColumnImage statusColumns[10] = {};
    ListColumnImage queueColumns[10] = {};
    int32_t lastDirFlag = 0;
    char lastInsert[260] = {};
    char initDir[256] = {};
    DeviceJobSettings handInsert = {};
    char fontDirectory[128] = {};
    char defaultDll[128] = {};
    char defaultPrinter[128] = {};
    int32_t numberOfScanDirs = 0;
    std::list<FolderScannerRecord> hotFolders;
    int32_t numberPMScanners = 0;
    std::list<PrintManagerScannerRecord> pmScanners;
    int32_t nextJobNumber = 0;
    int32_t maxJobsInQueue = 0;
    int32_t holdTicks = 0; // seconds
    char logFileName[260] = {};
    char exitServerPassword[64] = {}; // the one exitserver and startjob accept in jobs
};

enum SettingType : int32_t {
    kSetText = 0,
    kSetInt = 1,
    kSetFlag = 3,
    kSetPlacement = 4,
    kSetColumns = 5,
    kSetResolution = 6
};

// One row of the 30-row table walked by ReadSettings and WriteSettings.
struct SettingsKey {
    const char* section;
    const char* key;
    void* (*field)(ConsoleSettings&); // the field this row fills
    std::size_t size;                 // field width in bytes (texts: including the terminator)
    SettingType type;
    const char* fallback = nullptr; // the value of a missing key; none: the table's common one
};
extern const SettingsKey SettingsKeyTable[30];

// The block of this process and the lock that serialises whole-file writes and the edits of the
// scanner lists (dialogs edit copies and commit them under it).
ConsoleSettings& Settings();
std::recursive_mutex& SettingsLock();
const std::string& SettingsPath(); // "<working folder>\RipDesk.INI", built by LoadSettings

// What reading the settings needs of the device host, filled by the core's wiring: the device
// list scanned before the keys are read, and each job record's device entry and device-specific
// settings resolved after (empty routines: the records keep what the keys gave).
struct SettingsDeviceRoutes {
    std::function<void()> scanDevices;
    std::function<void(DeviceJobSettings& settings, const char* settingName)> resolveDevice;
};
void SetSettingsDeviceRoutes(SettingsDeviceRoutes routes);

// The ranges the dialogs accept. A count or interval that RipDesk.INI holds outside its range is
// put at the nearer end, so that no hand-edited value can spin a loop or stop a timer; a key the
// file does not hold keeps its default. The dialogs bound no list's length: the count ranges
// are what the console runs well, one scanning thread and some twenty keys written back per
// scanner.
struct SettingRange {
    int32_t low, high;
};
constexpr SettingRange kScanIntervalRange{1, 1000000}; // seconds
constexpr SettingRange kStableScansRange{1, 1000};
constexpr SettingRange kHoldHoursRange{0, 99};
constexpr SettingRange kHoldMinutesRange{0, 59};
constexpr SettingRange kHoldTicksRange{0, kHoldHoursRange.high * 3600 + kHoldMinutesRange.high * 60};
constexpr SettingRange kMaxJobsRange{2, 10000};
constexpr SettingRange kScannerCountRange{0, 32};
constexpr SettingRange kExtensionCountRange{0, 100};

// Frame creation: path from the working folder, block cleared, device scan, read. Returns what
// reading found wrong, one line each ("\r\n" ended): each value put into its range, and a file
// that could not be read, which is kept as RipDesk.INI.bad before anything rewrites it. It runs
// once, so each line is reported once.
std::vector<std::string> LoadSettings();
void ReadSettings(const std::string& path, ConsoleSettings& settings,
                  std::vector<std::string>* notes = nullptr);
bool WriteSettings(const std::string& path, const ConsoleSettings& settings);
void SaveSettings(); // WriteSettings with the settings path, under SettingsLock()

// General settings dialog values (hold time in hours and minutes, kept maximum, log name).
struct GeneralSettingsValues {
    int hours;
    int minutes;
    int maximum;
    std::string logFileName;
};
GeneralSettingsValues GeneralSettingsFrom(const ConsoleSettings& settings);
// false: a value is out of its range above (hours, minutes, maximum; name <= 259).
bool ApplyGeneralSettings(const GeneralSettingsValues& values, ConsoleSettings& settings);

} // namespace ripdesk
