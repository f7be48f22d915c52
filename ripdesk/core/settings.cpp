// RipDesk.INI: the 30-row key table, the numbered hot-folder and print-manager keys, and the
// general settings values; see settings.h.
#include "settings.h"

#include "hostsys.h"

#include "qp/files.h"
#include "qp/profile.h"
#include "qp/runtime.h"

#include <algorithm>
#include <cstring>

namespace ripdesk {

namespace {

// Loads and saves RipDesk.INI through tables that tie each key to a field, a size and a type, so
// one row serves both directions. LoadSettings fills the global block once; ReadSettings reads the
// fixed keys, clamps the counts, then uses them to walk the numbered scanner keys and resolve each
// device. Saving goes the other way: WriteSettings takes the counts from the lists, and
// WriteAllKeys edits the file's text in memory. Loading and saving hold SettingsLock, while the
// device routes have a lock of their own. SaveSettings depends on the path that LoadSettings sets.
ConsoleSettings g_Settings;
// Empty until LoadSettings has run, and SaveSettings writes nothing while it is empty.
std::string g_SettingsPath;

// Gives members of different types one plain function signature for the tables. The type is lost
// in the void pointer, so the size and type in a row must match the member exactly.
template <auto Member> void* FieldOf(ConsoleSettings& s) {
    return &(s.*Member);
}
// The same for the job settings nested in handInsert, so that HandInsert rows can share the table
// with top-level fields.
template <auto Member> void* HandInsertField(ConsoleSettings& s) {
    return &(s.handInsert.*Member);
}

using CS = ConsoleSettings;
using DJS = DeviceJobSettings;

} // namespace

// Rows are read and written in this order. A number row covers exactly 4 bytes; a resolution row
// names xResolution but covers 8, so the second float must directly follow the first. DefaultDLL
// stands twice with the same field, and the second pass repeats the same value. A row without a
// fallback gets one from ReadSettings.
const SettingsKey SettingsKeyTable[30] = {
    {"Paths", "InitDir", FieldOf<&CS::initDir>, sizeof CS::initDir, kSetText},
    {"Paths", "LastInsert", FieldOf<&CS::lastInsert>, sizeof CS::lastInsert, kSetText},
    {"Paths", "LastDirFlag", FieldOf<&CS::lastDirFlag>, 4, kSetInt},
    {"Paths", "FontDirectory", FieldOf<&CS::fontDirectory>, sizeof CS::fontDirectory, kSetText},
    {"Printer", "DefaultDLL", FieldOf<&CS::defaultDll>, sizeof CS::defaultDll, kSetText},
    {"Printer", "DefaultPrinter", FieldOf<&CS::defaultPrinter>, sizeof CS::defaultPrinter, kSetText},
    {"WindowPlacement", "Initialized", FieldOf<&CS::initialized>, 4, kSetFlag},
    {"WindowPlacement", "MainWindow", FieldOf<&CS::mainWindow>, sizeof CS::mainWindow, kSetPlacement},
    {"WindowPlacement", "StatusColumns", FieldOf<&CS::statusColumns>, sizeof CS::statusColumns, kSetColumns},
    {"WindowPlacement", "QueueColumns", FieldOf<&CS::queueColumns>, sizeof CS::queueColumns, kSetColumns},
    {"Printer", "DefaultDLL", FieldOf<&CS::defaultDll>, sizeof CS::defaultDll, kSetText},
    {"HandInsert", "Printer", HandInsertField<&DJS::deviceName>, sizeof DJS::deviceName, kSetText},
    {"HandInsert", "Port", HandInsertField<&DJS::port>, sizeof DJS::port, kSetText},
    {"HandInsert", "Media", HandInsertField<&DJS::media>, sizeof DJS::media, kSetText},
    {"HandInsert", "ColorMatching", HandInsertField<&DJS::colourMatching>, sizeof DJS::colourMatching,
     kSetText},
    {"HandInsert", "DeviceSpecific", HandInsertField<&DJS::settingName>, sizeof DJS::settingName, kSetText},
    {"HandInsert", "Resolution", HandInsertField<&DJS::xResolution>, 8, kSetResolution},
    {"HandInsert", "Screening", HandInsertField<&DJS::screening>, 4, kSetInt},
    {"HandInsert", "ScreenQuality", HandInsertField<&DJS::screenQuality>, 4, kSetInt},
    {"HandInsert", "ColorMode", HandInsertField<&DJS::colourMode>, 4, kSetInt},
    {"HandInsert", "Calibration", HandInsertField<&DJS::calibration>, sizeof DJS::calibration, kSetText},
    {"HandInsert", "Mirrored", HandInsertField<&DJS::mirrored>, 4, kSetInt},
    {"HandInsert", "UsePM", HandInsertField<&DJS::usePrintManager>, 4, kSetInt},
    {"ScanDirectories", "NumberOfScanDirs", FieldOf<&CS::numberOfScanDirs>, 4, kSetInt},
    {"PMScanners", "NumberPMScanners", FieldOf<&CS::numberPMScanners>, 4, kSetInt},
    {"QueueSettings", "NextJobNumber", FieldOf<&CS::nextJobNumber>, 4, kSetInt},
    {"QueueSettings", "HoldTicks", FieldOf<&CS::holdTicks>, 4, kSetInt},
    {"QueueSettings", "MaxJobsInQueue", FieldOf<&CS::maxJobsInQueue>, 4, kSetInt},
    {"LogSettings", "LogFileName", FieldOf<&CS::logFileName>, sizeof CS::logFileName, kSetText},
    {"Interpreter", "ExitServerPassword", FieldOf<&CS::exitServerPassword>, sizeof CS::exitServerPassword,
     kSetText, JAWS_DEFAULT_EXITSERVER_PASSWORD},
};

namespace {

std::mutex g_DeviceRoutesLock; // leaf: guards g_DeviceRoutes only
SettingsDeviceRoutes g_DeviceRoutes;

// Hands out a copy so that the callbacks run without g_DeviceRoutesLock held.
SettingsDeviceRoutes DeviceRoutes() {
    std::lock_guard lock(g_DeviceRoutesLock);
    return g_DeviceRoutes;
}

// Resolution text: cut at the first "x"; a text without one leaves both values unchanged.
void ReadResolution(const std::string& text, float& x, float& y) {
    // "600x1200" gives 600 and 1200. With "600" alone the caller's earlier values survive.
    std::size_t cut = text.find('x');
    if (cut == std::string::npos)
        return;
    x = float(qp::atof(text.substr(0, cut).c_str()));
    y = float(qp::atof(text.substr(cut + 1).c_str()));
}

// Writes six decimals, so 300 by 300 becomes "300.000000x300.000000", which ReadResolution cuts at
// the same "x".
std::string ResolutionText(float x, float y) {
    return qp::fmt("%fx%f", double(x), double(y));
}

// GetPrivateProfileString with a buffer of `size` characters (the terminator included).
std::string ProfileString(const std::string& file, const char* section, const std::string& key,
                          const char* fallback, std::size_t size) {
    // The buffer is made full size first and then shrunk to the number of characters the call
    // reports, which drops the terminator and the unused rest.
    std::string value(size, '\0');
    value.resize(qp::GetPrivateProfileStringA(section, key.c_str(), fallback, value.data(), qp::DWORD(size),
                                              file.c_str()));
    return value;
}

// The edits of one WriteSettings, made to the file's text in memory and written back once. A key
// that already holds its value is left as it is, so that an unchanged file is not rewritten (a
// job number is drawn with every job).
class ProfileWriter {
public:
    // Keeps only a reference, so the writer must not outlive the profile text it edits.
    explicit ProfileWriter(qp::ProfileText& profile) : m_Profile(profile) {}
    void Text(const char* section, const std::string& key, const std::string& value) {
        if (m_Profile.Get(section, key) != value) {
            m_Profile.Set(section, key, value);
            m_Changed = true;
        }
    }
    // Binary blocks are turned into their profile text first, so they go through the same
    // comparison as ordinary values.
    void Struct(const char* section, const std::string& key, const void* data, std::size_t size) {
        Text(section, key, qp::ProfileStructText(data, size));
    }
    // WriteSettings passes this on to tell whether the edited text differs from what the file
    // held.
    bool Changed() const { return m_Changed; }

private:
    qp::ProfileText& m_Profile;
    bool m_Changed = false;
};

// Reads one key into an untyped field. The caller must supply a field that fits the type, because
// only text and structure reads are limited by size. The longest argument counts characters
// without the terminator and applies to text alone.
void ReadTyped(const std::string& file, const char* section, const std::string& key, void* field,
               std::size_t size, SettingType type, const char* fallback, std::size_t longest) {
    switch (type) {
    case kSetText:
        // Two limits apply: the value is read up to longest characters, then copied into the size
        // bytes of the field.
        hostsys::CopyText(static_cast<char*>(field), size,
                          ProfileString(file, section, key, fallback, longest + 1));
        break;
    case kSetInt:
    case kSetFlag: {
        int32_t value = qp::atoi(ProfileString(file, section, key, fallback, 256).c_str());
        std::memcpy(field, &value, 4);
        break;
    }
    case kSetPlacement:
    case kSetColumns:
        if (!qp::GetPrivateProfileStructA(section, key.c_str(), field, qp::UINT(size), file.c_str()))
            std::memset(field, 0, size); // missing, other size or bad checksum
        break;
    case kSetResolution: {
        float* xy = static_cast<float*>(field);
        // The present values are passed by reference, so text without an "x" leaves the field as
        // it was.
        ReadResolution(ProfileString(file, section, key, fallback, 256), xy[0], xy[1]);
        break;
    }
    }
}

// Counterpart of ReadTyped and must store each type in the form that function reads. Values go to
// the in-memory text; nothing reaches the disk here.
void WriteTyped(ProfileWriter& ini, const char* section, const std::string& key, const void* field,
                std::size_t size, SettingType type) {
    switch (type) {
    case kSetText:
        // The length is bounded by the field size, so a field filled to its last byte without a
        // terminator is not read past its end.
        ini.Text(
            section, key,
            std::string(static_cast<const char*>(field), strnlen(static_cast<const char*>(field), size)));
        break;
    case kSetInt:
    case kSetFlag: {
        int32_t value;
        std::memcpy(&value, field, 4);
        ini.Text(section, key, qp::fmt("%d", value));
        break;
    }
    case kSetPlacement:
    case kSetColumns:
        ini.Struct(section, key, field, size);
        break;
    case kSetResolution: {
        const float* xy = static_cast<const float*>(field);
        ini.Text(section, key, ResolutionText(xy[0], xy[1]));
        break;
    }
    }
}

// The numbered keys of one scanner's job settings, in the order of their table. `prefix` is
// "Scan%d" or "PMScanner%d". Printer, port, media, matching and calibration are read up to
// their field width: a shorter cut would point a job at another device or a missing
// calibration file after a restart.
struct ScannerKey {
    // Appended to the prefix: "Scan2" and "Media" make the key "Scan2Media".
    const char* suffix;
    // Reaches the field inside whichever job block is passed, so hot folders and print-manager
    // scanners share one table.
    void* (*field)(DeviceJobSettings&);
    std::size_t size;
    SettingType type;
    // Used when the file lacks the key.
    const char* fallback;
    std::size_t longest;
};
template <auto Member> void* JobField(DeviceJobSettings& s) {
    return &(s.*Member);
}
// A row added here is read and written for both scanner kinds at once. DeviceSpecific is not among
// them; callers handle it separately because it allows a longer text. UsePM is the one number that
// defaults to 1.
const ScannerKey kScannerJobKeys[] = {
    {"Resolution", JobField<&DJS::xResolution>, 8, kSetResolution, "300x300", 255},
    {"Printer", JobField<&DJS::deviceName>, sizeof DJS::deviceName, kSetText, "xxx", 99},
    {"Port", JobField<&DJS::port>, sizeof DJS::port, kSetText, "LPT1", 99},
    {"UseDefaults", JobField<&DJS::useDocumentSettings>, 4, kSetInt, "0", 2},
    {"Media", JobField<&DJS::media>, sizeof DJS::media, kSetText, "Plain Paper", 99},
    {"Matching", JobField<&DJS::colourMatching>, sizeof DJS::colourMatching, kSetText, "Normal", 99},
    {"Calibration", JobField<&DJS::calibration>, sizeof DJS::calibration, kSetText, "", 99},
    {"Screening", JobField<&DJS::screening>, 4, kSetInt, "0", 255},
    {"ScreenQuality", JobField<&DJS::screenQuality>, 4, kSetInt, "0", 255},
    {"ColorMode", JobField<&DJS::colourMode>, 4, kSetInt, "0", 255},
    {"Mirrored", JobField<&DJS::mirrored>, 4, kSetInt, "0", 2},
    {"UsePM", JobField<&DJS::usePrintManager>, 4, kSetInt, "1", 2},
};

// Fills one job block row by row. Missing keys take the row's fallback, so a scanner with only
// some keys still ends up with a complete block.
void ReadJobKeys(const std::string& file, const char* section, const std::string& prefix,
                 DeviceJobSettings& job, bool stopBeforeExtensions) {
    for (const ScannerKey& k : kScannerJobKeys)
        ReadTyped(file, section, prefix + k.suffix, k.field(job), k.size, k.type, k.fallback, k.longest);
}

// Walks the same table as ReadJobKeys, which keeps the key names of both directions identical.
void WriteJobKeys(ProfileWriter& ini, const char* section, const std::string& prefix,
                  DeviceJobSettings& job) {
    for (const ScannerKey& k : kScannerJobKeys)
        WriteTyped(ini, section, prefix + k.suffix, k.field(job), k.size, k.type);
}

// A number the file holds outside its range is put at the nearer end and noted.
void ClampRead(const std::string& file, const char* section, const std::string& key, int32_t& value,
               SettingRange range, std::vector<std::string>* notes) {
    const int32_t kept = std::clamp(value, range.low, range.high);
    // A value that came from a fallback is left alone even outside the range; only a number really
    // present in the file is corrected.
    if (kept == value || !qp::ReadProfileValue(file, section, key))
        return;
    // The message is built before the value changes because it quotes both numbers. With a range
    // of 0 to 10, a stored 50 is reported and becomes 10. Callers that want no messages pass null.
    if (notes)
        notes->push_back(qp::fmt("RipDesk.INI: %s=%d is outside %d to %d; %d is used\r\n", key.c_str(),
                                 int(value), int(range.low), int(range.high), int(kept)));
    value = kept;
}

// Names a number from SettingsKeyTable again with its permitted range. Section and key must match
// that table, because ClampRead looks the key up in the file.
struct ClampedKey {
    const char* section;
    const char* key;
    int32_t ConsoleSettings::*field;
    SettingRange range;
};
// Both scanner counts belong here because ReadSettings uses them as loop limits, and a mistyped
// count would otherwise create that many records.
const ClampedKey kClampedKeys[] = {
    {"ScanDirectories", "NumberOfScanDirs", &CS::numberOfScanDirs, kScannerCountRange},
    {"PMScanners", "NumberPMScanners", &CS::numberPMScanners, kScannerCountRange},
    {"QueueSettings", "HoldTicks", &CS::holdTicks, kHoldTicksRange},
    {"QueueSettings", "MaxJobsInQueue", &CS::maxJobsInQueue, kMaxJobsRange},
};

// A file that is there but gives nothing: an I/O error, a folder, or bytes without one section.
// An empty file is no damage: it reads as the defaults.
bool SettingsUnreadable(const std::string& file) {
    // A missing file is an ordinary first start and is not reported as damage.
    if (qp::GetFileAttributesA(file.c_str()) == qp::INVALID_FILE_ATTRIBUTES)
        return false;
    std::string bytes;
    if (!qp::ReadWholeFile(file, bytes))
        return true;
    return !bytes.empty() && qp::ProfileText(bytes).Sections().empty();
}

// Whether the console paused a scanned queue itself; written after the queue's other keys.
constexpr const char* kPausedByConsoleKey = "PausedByConsole";

// Reads the device's setting name with up to 259 characters and an empty default. It has to run
// before the device is resolved, since the name is passed to that step.
void ReadDeviceSpecific(const std::string& file, const char* section, const std::string& key,
                        DeviceJobSettings& job) {
    ReadTyped(file, section, key, job.settingName, sizeof job.settingName, kSetText, "", 259);
}

} // namespace

// Returns the live block and takes no lock; code that must exclude a load or save holds
// SettingsLock around its use.
ConsoleSettings& Settings() {
    return g_Settings;
}

// Recursive because SaveSettings holds it while calling WriteSettings, which takes it again. As a
// local static it is constructed on first use, even during start-up of other globals.
std::recursive_mutex& SettingsLock() {
    static std::recursive_mutex lock;
    return lock;
}

// The path as LoadSettings composed it; file calls here first pass it through hostsys::FilePath.
const std::string& SettingsPath() {
    return g_SettingsPath;
}

// Returns messages for the caller to show or log. Only the first call does any work; later ones
// return an empty list, so earlier notes are not repeated.
std::vector<std::string> LoadSettings() {
    std::lock_guard lock(SettingsLock());
    std::vector<std::string> notes;
    if (g_Settings.loaded)
        return notes;
    g_SettingsPath = hostsys::WorkingFolder() + "\\RipDesk.INI";
    g_Settings = ConsoleSettings{};
    // Checked before reading, because ReadSettings would quietly take fallbacks for each key. The
    // copy is made now, before a later save can replace the damaged content; FALSE lets it
    // overwrite an older ".bad" copy.
    if (const std::string file = hostsys::FilePath(g_SettingsPath); SettingsUnreadable(file)) {
        const std::string copy = g_SettingsPath + ".bad";
        const bool kept = qp::CopyFileA(file.c_str(), hostsys::FilePath(copy).c_str(), qp::FALSE) != 0;
        notes.push_back(qp::fmt(
            "The settings file %s cannot be read; the console starts with its defaults%s\r\n",
            g_SettingsPath.c_str(), kept ? qp::fmt(" (the file is kept as %s)", copy.c_str()).c_str() : ""));
    }
    // The device scan comes before ReadSettings, which resolves the device of each job it reads.
    // The routes lock is already released here, but SettingsLock is held during the call.
    if (const SettingsDeviceRoutes routes = DeviceRoutes(); routes.scanDevices)
        routes.scanDevices();
    ReadSettings(g_SettingsPath, g_Settings, &notes);
    // Set last, so a load that ends in an exception is not taken for a finished one.
    g_Settings.loaded = 1;
    return notes;
}

// Install the routes before LoadSettings: a load without them skips both the scan and the
// resolving.
void SetSettingsDeviceRoutes(SettingsDeviceRoutes routes) {
    std::lock_guard lock(g_DeviceRoutesLock);
    g_DeviceRoutes = std::move(routes);
}

// Takes no SettingsLock itself, so a caller passing the shared block must hold it, as LoadSettings
// does. It can also fill a separate block from another path.
void ReadSettings(const std::string& path, ConsoleSettings& settings, std::vector<std::string>* notes) {
    const SettingsDeviceRoutes routes = DeviceRoutes();
    // The route is optional; without it the job keeps the values read from the file.
    auto resolve = [&routes](DeviceJobSettings& job, const char* settingName) {
        if (routes.resolveDevice)
            routes.resolveDevice(job, settingName);
    };
    const std::string ini = hostsys::FilePath(path);
    // The row's own fallback comes first; without one a resolution gets "300x300" and the other
    // rows "1".
    for (const SettingsKey& row : SettingsKeyTable)
        ReadTyped(ini, row.section, row.key, row.field(settings), row.size, row.type,
                  row.fallback                 ? row.fallback
                  : row.type == kSetResolution ? "300x300"
                                               : "1",
                  255);
    // Must precede the scanner loops below, which run up to the counts corrected here.
    for (const ClampedKey& k : kClampedKeys)
        ClampRead(ini, k.section, k.key, settings.*k.field, k.range, notes);

    // Hand insert passes the fixed name "HI", whereas the scanners pass the setting name read from
    // their own keys.
    resolve(settings.handInsert, "HI");

    // Cleared so that reading into a used block replaces its folders instead of adding to them.
    settings.hotFolders.clear();
    for (int n = 1; n <= settings.numberOfScanDirs; ++n) {
        FolderScannerRecord record;
        const char* s = "ScanDirectories";
        // Two prefixes per folder: for the second one, ScanDir2, ScanDir2Time and ScanDir2Look
        // describe the folder, and keys such as Scan2Printer its job settings.
        std::string dir = "ScanDir" + std::to_string(n), scan = "Scan" + std::to_string(n);
        ReadTyped(ini, s, dir, record.folderPath, sizeof record.folderPath, kSetText, "xxx", 259);
        ReadTyped(ini, s, dir + "Time", &record.scanInterval, 4, kSetInt, "3", 255);
        ClampRead(ini, s, dir + "Time", record.scanInterval, kScanIntervalRange, notes);
        ReadTyped(ini, s, dir + "Look", &record.stableScans, 4, kSetInt, "3", 255);
        ClampRead(ini, s, dir + "Look", record.stableScans, kStableScansRange, notes);
        ReadJobKeys(ini, s, scan, record.jobSettings, true);
        int32_t count = 0;
        ReadTyped(ini, s, scan + "Extensions", &count, 4, kSetInt, "3", 255);
        ClampRead(ini, s, scan + "Extensions", count, kExtensionCountRange, notes);
        // The key is spelled "Extention" here and in WriteAllKeys; changing one side alone would
        // lose saved extensions. A missing count reads as 3 and a missing entry as "xxx". The
        // buffer of 20 keeps at most 19 characters.
        for (int j = 1; j <= count; ++j)
            record.extensions.push_back(
                ProfileString(ini, s, scan + "Extention" + std::to_string(j), "xxx", 20));
        ReadDeviceSpecific(ini, s, scan + "DeviceSpecific", record.jobSettings);
        resolve(record.jobSettings, record.jobSettings.settingName);
        settings.hotFolders.push_back(std::move(record));
    }
    // Brings the count in line with the records actually built.
    settings.numberOfScanDirs = int32_t(settings.hotFolders.size());

    settings.pmScanners.clear();
    for (int n = 1; n <= settings.numberPMScanners; ++n) {
        PrintManagerScannerRecord record;
        const char* s = "PMScanners";
        std::string key = "PMScanner" + std::to_string(n);
        // The queue name sits under the bare prefix, such as "PMScanner1", and its job settings
        // under the same prefix with a suffix.
        ReadTyped(ini, s, key, record.queueName, sizeof record.queueName, kSetText, "xxx", 259);
        ReadJobKeys(ini, s, key, record.jobSettings, false);
        ReadDeviceSpecific(ini, s, key + "DeviceSpecific", record.jobSettings);
        // A file without this key means that the console did not pause the queue.
        ReadTyped(ini, s, key + kPausedByConsoleKey, &record.pausedByConsole, 4, kSetInt, "0", 2);
        resolve(record.jobSettings, record.jobSettings.settingName);
        settings.pmScanners.push_back(std::move(record));
    }
    settings.numberPMScanners = int32_t(settings.pmScanners.size());
}

// Every key of the settings block, the scanner lists by position.
void WriteAllKeys(ProfileWriter& ini, ConsoleSettings& settings) {
    // Writes both scanner counts as well, so WriteSettings has to refresh them before calling
    // this.
    for (const SettingsKey& row : SettingsKeyTable)
        WriteTyped(ini, row.section, row.key, row.field(settings), row.size, row.type);
    int n = 0;
    // Numbers follow list position. If the first of three folders is removed, the old second is
    // saved as ScanDir1 and the third as ScanDir2. The ScanDir3 keys remain in the file, but the
    // count of 2 stops ReadSettings before them.
    for (FolderScannerRecord& record : settings.hotFolders) {
        ++n;
        const char* s = "ScanDirectories";
        std::string dir = "ScanDir" + std::to_string(n), scan = "Scan" + std::to_string(n);
        WriteTyped(ini, s, dir, record.folderPath, sizeof record.folderPath, kSetText);
        WriteTyped(ini, s, dir + "Time", &record.scanInterval, 4, kSetInt);
        WriteTyped(ini, s, dir + "Look", &record.stableScans, 4, kSetInt);
        WriteJobKeys(ini, s, scan, record.jobSettings);
        // Uses the list's own size, so the count always agrees with the numbered entries written
        // next.
        ini.Text(s, scan + "Extensions", qp::fmt("%zu", record.extensions.size()));
        int j = 0;
        for (const std::string& extension : record.extensions)
            ini.Text(s, scan + "Extention" + std::to_string(++j), extension);
        WriteTyped(ini, s, scan + "DeviceSpecific", record.jobSettings.settingName,
                   sizeof record.jobSettings.settingName, kSetText);
    }
    n = 0;
    for (PrintManagerScannerRecord& record : settings.pmScanners) {
        const char* s = "PMScanners";
        std::string key = "PMScanner" + std::to_string(++n);
        WriteTyped(ini, s, key, record.queueName, sizeof record.queueName, kSetText);
        WriteJobKeys(ini, s, key, record.jobSettings);
        WriteTyped(ini, s, key + "DeviceSpecific", record.jobSettings.settingName,
                   sizeof record.jobSettings.settingName, kSetText);
        WriteTyped(ini, s, key + kPausedByConsoleKey, &record.pausedByConsole, 4, kSetInt);
    }
}

// Changes the passed block despite the const parameter: both counts are set from the lists. The
// argument must therefore refer to an object that was not itself defined const. Returns false when
// the profile edit reports 0.
bool WriteSettings(const std::string& path, const ConsoleSettings& original) {
    std::lock_guard lock(SettingsLock());
    ConsoleSettings& settings = const_cast<ConsoleSettings&>(original);
    settings.numberOfScanDirs = int32_t(settings.hotFolders.size());
    settings.numberPMScanners = int32_t(settings.pmScanners.size());
    // Keys this table does not know (stale scanner keys) stay.
    const std::string file = hostsys::FilePath(path);
    // Runs on the profile text supplied by EditPrivateProfile, and its result says whether
    // anything changed.
    auto edit = [&settings](qp::ProfileText& profile) {
        ProfileWriter ini(profile);
        WriteAllKeys(ini, settings);
        return ini.Changed();
    };
    return qp::EditPrivateProfile(file.c_str(), edit) != 0;
}

void SaveSettings() {
    // Held over the path check and the write, so a load cannot change either in between.
    std::lock_guard lock(SettingsLock());
    if (!g_SettingsPath.empty())
        WriteSettings(g_SettingsPath, g_Settings);
}

// Splits holdTicks as a number of seconds: 5400 gives 1 hour and 30 minutes. Left-over seconds are
// dropped, so 5430 gives the same.
GeneralSettingsValues GeneralSettingsFrom(const ConsoleSettings& settings) {
    GeneralSettingsValues values;
    values.maximum = settings.maxJobsInQueue;
    values.hours = settings.holdTicks / 3600;
    values.minutes = (settings.holdTicks - values.hours * 3600) / 60;
    values.logFileName = settings.logFileName;
    return values;
}

// Checks all values before storing one, so a refused set leaves the settings untouched. It changes
// memory only; SaveSettings is a separate step.
bool ApplyGeneralSettings(const GeneralSettingsValues& values, ConsoleSettings& settings) {
    auto within = [](int value, SettingRange range) { return value >= range.low && value <= range.high; };
    if (!within(values.hours, kHoldHoursRange) || !within(values.minutes, kHoldMinutesRange) ||
        !within(values.maximum, kMaxJobsRange) || values.logFileName.size() > 259)
        return false;
    std::lock_guard lock(SettingsLock());
    settings.maxJobsInQueue = values.maximum;
    // The reverse of GeneralSettingsFrom: 2 hours and 15 minutes become 8100. A hold time with odd
    // seconds, such as 5430, comes back from that round trip as 5400.
    settings.holdTicks = values.hours * 3600 + values.minutes * 60;
    hostsys::CopyText(settings.logFileName, sizeof settings.logFileName, values.logFileName);
    return true;
}

} // namespace ripdesk
