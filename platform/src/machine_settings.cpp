// machine.ini, the family layout of the Windows folders, and seeding a machine root.
#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/profile.h"
#include "qp/runtime.h"
#include "qp/version.h"

#include "machine_internal.h"
#include "runtime_internal.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qp {

// Reads and writes the current machine's machine.ini, derives Windows folder paths from its
// version and user name, and builds a machine root on disk. A read goes through EnsureSeeded,
// which seeds a root without machine.ini, then takes values from one parsed copy cached until a
// reset hook drops it. Seeding itself calls Layout, which reads settings again, so g_seeding must
// be set meanwhile to stop a second seed. Writers in other processes are held off by a lock file
// in the root.
ResetOnSwitch::ResetOnSwitch(std::function<void()> hook) {
    RegisterResetHook(std::move(hook));
}

namespace {

namespace fs = std::filesystem;

// Guards g_settings. Being recursive, it lets a thread already inside MachineSetting enter again
// without blocking itself.
std::recursive_mutex g_settingsLock;
// Empty means not read since the last reset; the next MachineSetting fills it.
std::optional<ProfileText> g_settings;
std::atomic<bool> g_seeding{false};
const ResetOnSwitch resetSettings([] {
    std::lock_guard guard(g_settingsLock);
    g_settings.reset();
});

// A function-local static is built on first call, so a hook can be registered from another file's
// static initialiser whatever the initialisation order.
std::vector<std::function<void(std::string_view)>>& SeedHooks() {
    static std::vector<std::function<void(std::string_view)>> hooks;
    return hooks;
}

std::string DefaultMachineIni(std::string_view preset) {
    return fmt("[Version]\r\nPreset=%.*s\r\n"
               "[Locale]\r\nLangID=0x0409\r\nCountry=1\r\nACP=1252\r\n"
               "[User]\r\nName=User\r\nAdministrator=1\r\n"
               "[Computer]\r\nName=QUINTREL\r\n"
               "[Drives]\r\nC=drives/c\r\n"
               "[Display]\r\nWidth=1024\r\nHeight=768\r\nDPI=96\r\n",
               static_cast<int>(preset.size()), preset.data());
}

// Exclusive flock on .seed.lock, held until the descriptor closes. The lock belongs to the open
// file, not to the thread, so nesting a second RootLock on the same root would block forever; code
// run under it must not call SetMachineSetting.
class RootLock {
public:
    explicit RootLock(const fs::path& root) {
        m_Fd = ::open((root / ".seed.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // A signal can interrupt the wait with EINTR, which is no failure, so the wait starts
        // again.
        if (m_Fd >= 0)
            while (::flock(m_Fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~RootLock() {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }

private:
    int m_Fd = -1;
};

void CopyColorProfiles(const fs::path& colorFolder) {
    std::error_code ec;
    fs::path gs = "/usr/share/ghostscript";
    if (!fs::is_directory(gs, ec))
        return;
    for (const auto& version : fs::directory_iterator(gs, ec)) {
        fs::path icc = version.path() / "iccprofiles";
        if (!fs::is_directory(icc, ec))
            continue;
        for (const auto& file : fs::directory_iterator(icc, ec)) {
            if (file.path().extension() != ".icc")
                continue;
            fs::path target = colorFolder / file.path().filename();
            // A profile already in the colour folder is kept. When several version folders hold
            // the same file name, the first one visited wins.
            if (!fs::exists(target, ec))
                fs::copy_file(file.path(), target, ec);
        }
    }
}

} // namespace

namespace {
// A depth count per thread rather than a flag, so the end of a nested read does not hide the outer
// one.
thread_local int t_readingSettings = 0;
struct ReadingSettings {
    ReadingSettings() { ++t_readingSettings; }
    ~ReadingSettings() { --t_readingSettings; }
};
} // namespace

bool ReadingMachineSettings() {
    return t_readingSettings > 0;
}

std::string MachineSetting(std::string_view section, std::string_view key, std::string_view defaultValue) {
    // Must come before g_settingsLock: seeding takes its own mutex first and g_settingsLock
    // second, and the opposite order here could deadlock two threads.
    machine::EnsureSeeded();
    std::lock_guard guard(g_settingsLock);
    ReadingSettings reading;
    if (!g_settings) {
        std::string bytes;
        // If the file can't be read, the default text is cached in memory only; nothing is written
        // to disk.
        if (ReadWholeHostFile(MachineRoot() / "machine.ini", bytes))
            g_settings = ProfileText(bytes);
        else
            g_settings = ProfileText(DefaultMachineIni(DEFAULT_PRESET));
    }
    auto value = g_settings->Get(section, key);
    return value ? *value : std::string(defaultValue);
}

long MachineSettingInt(std::string_view section, std::string_view key, long defaultValue) {
    std::string text = MachineSetting(section, key);
    if (text.empty())
        return defaultValue;
    char* end = nullptr;
    long value = qp::strtol(text.c_str(), &end, 0);
    // No digits at all, as in "abc", leaves end at the start and gives the default; text after a
    // number is ignored, so "12px" gives 12.
    return end == text.c_str() ? defaultValue : value;
}

bool SetMachineSetting(std::string_view section, std::string_view key, std::string_view value) {
    machine::EnsureSeeded();
    fs::path ini = MachineRoot() / "machine.ini";
    bool ok;
    {
        RootLock lock(MachineRoot());
        // The file is read again under the lock instead of using the cached copy, so a key another
        // process has just written is not lost.
        std::string bytes;
        ReadWholeHostFile(ini, bytes);
        ProfileText profile(bytes);
        profile.Set(section, key, value);
        ok = WriteHostFileAtomic(ini, profile.Bytes());
    }
    // Dropped after the write; dropping earlier would let another thread cache the old text again.
    ResetMachineCaches();
    return ok;
}

namespace machine {

FamilyLayout Layout() {
    MachineVersion v = CurrentVersion();
    std::string user = MachineSetting("User", "Name", "User");
    FamilyLayout l;
    bool nt = v.platform == VER_PLATFORM_WIN32_NT;
    bool winnt = v.preset == "nt4" || v.preset == "win2000";
    l.windows = winnt ? "C:\\WINNT" : "C:\\WINDOWS";
    if (!nt) {
        l.system = l.windows + "\\SYSTEM";
        l.temp = l.windows + "\\TEMP";
        l.color = l.system + "\\COLOR";
        l.spool = l.windows + "\\SPOOL\\PRINTERS";
        l.drivers = l.system;
        l.inf = l.windows + "\\INF";
        l.fonts = l.windows + "\\FONTS";
        l.startup = l.windows + "\\Start Menu\\Programs\\StartUp";
        l.folders = {l.windows,
                     l.system,
                     l.color,
                     l.temp,
                     l.spool,
                     l.inf,
                     l.inf + "\\OTHER",
                     l.fonts,
                     l.startup,
                     l.windows + "\\Desktop",
                     "C:\\Program Files"};
        return l;
    }
    l.system = l.windows + "\\system32";
    // For example, nt4 gives C:\WINNT\system32\color, while win2000 gives
    // C:\WINNT\system32\spool\drivers\color.
    l.color = v.preset == "nt4" ? l.system + "\\color" : l.system + "\\spool\\drivers\\color";
    l.spool = l.system + "\\spool\\PRINTERS";
    l.drivers = l.system + "\\spool\\drivers\\w32x86";
    l.inf = l.windows + "\\inf";
    l.fonts = l.windows + "\\Fonts";
    std::string profile;
    if (v.preset == "nt4") {
        profile = l.windows + "\\Profiles\\" + user;
        l.temp = "C:\\TEMP";
        l.startup = profile + "\\Start Menu\\Programs\\Startup";
    } else if (v.major >= 6) {
        profile = "C:\\Users\\" + user;
        l.temp = profile + "\\AppData\\Local\\Temp";
        l.startup = profile + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
    } else {
        profile = "C:\\Documents and Settings\\" + user;
        l.temp = profile + "\\Local Settings\\Temp";
        l.startup = profile + "\\Start Menu\\Programs\\Startup";
    }
    // Names the subfolder below the drivers folder: nt4 gets w32x86\2, the other NT presets
    // w32x86\3.
    std::string driverVersion = v.preset == "nt4" ? "2" : "3";
    l.folders = {l.windows,
                 l.system,
                 l.color,
                 l.spool,
                 l.drivers,
                 l.drivers + "\\" + driverVersion,
                 l.system + "\\spool\\prtprocs\\w32x86",
                 l.inf,
                 l.fonts,
                 l.windows + "\\Temp",
                 l.temp,
                 profile + "\\Desktop",
                 l.startup,
                 "C:\\Program Files"};
    return l;
}

void RegisterSeedHook(std::function<void(std::string_view preset)> hook) {
    SeedHooks().push_back(std::move(hook));
}

bool SeedImpl(const fs::path& root, std::string_view preset, bool overwrite, std::string* error,
              bool fullReset);

// The explicit seed: passing true drops all machine caches and lets the seed hooks run.
bool Seed(const fs::path& root, std::string_view preset, bool overwrite, std::string* error) {
    return SeedImpl(root, preset, overwrite, error, true);
}

// fullReset false: seeding on first use, deep inside some layer's call; only the settings this
// file caches are dropped, since other layers may hold their own locks on the way here.
bool SeedImpl(const fs::path& root, std::string_view preset, bool overwrite, std::string* error,
              bool fullReset) {
    // Returns false so that a caller can either leave at once or, as with the machine.ini write,
    // record the failure and carry on.
    auto fail = [&](std::string message) {
        if (error)
            *error = std::move(message);
        return false;
    };
    std::string presetName(preset.empty() ? DEFAULT_PRESET : preset);
    // Checked before anything on disk is touched, so a wrong name leaves no half-made root.
    if (!FindVersionPreset(presetName))
        return fail("unknown preset \"" + presetName + "\"");
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec)
        return fail("cannot create " + root.string() + ": " + ec.message());

    fs::path previous = MachineRoot();
    // The comparison is on path text only: "m/./a" equals "m/a", but symbolic links are not
    // resolved.
    bool switched = fs::absolute(previous).lexically_normal() != fs::absolute(root).lexically_normal();
    g_seeding = true;
    // Layout and MapPath work on the current machine, so the root being seeded has to be current
    // while its folders are made.
    if (switched)
        SwitchMachineRoot(root);
    bool ok = true;
    {
        RootLock lock(root);
        fs::path ini = root / "machine.ini";
        // Without overwrite an existing file keeps its own preset, so seeding an nt4 root as
        // win2000 leaves it nt4.
        if (overwrite || !fs::exists(ini, ec)) {
            std::string bytes;
            ProfileText profile(DefaultMachineIni(presetName));
            if (ReadWholeHostFile(ini, bytes)) {
                // Re-seeding keeps the machine's other settings and changes the preset only.
                profile = ProfileText(bytes);
                profile.Set("Version", "Preset", presetName);
            }
            if (!WriteHostFileAtomic(ini, profile.Bytes()))
                ok = fail("cannot write " + ini.string());
        }
        // Either branch must run before Layout below, which would otherwise use settings cached
        // before the write.
        if (fullReset) {
            ResetMachineCaches();
        } else {
            std::lock_guard guard(g_settingsLock);
            g_settings.reset();
        }
        static const char* const stores[] = {"drives/c", "net",  "registry", "spool", "kernel",
                                             "devices",  "proc", "shell",    "log"};
        for (const char* store : stores)
            fs::create_directories(root / store, ec);
        static const char* const privateStores[] = {"windows", "mailslots", "sync"};
        for (const char* store : privateStores) {
            // Creation follows the umask and leaves an existing folder's mode alone, so the mode
            // is set explicitly each time.
            fs::create_directories(root / store, ec);
            ::chmod((root / store).c_str(), 0700);
        }
        FamilyLayout layout = Layout();
        for (const std::string& folder : layout.folders) {
            fs::path host = MapPath(folder);
            if (!host.empty())
                fs::create_directories(host, ec);
        }
        fs::path winIni = MapPath(layout.windows + "\\WIN.INI");
        if (!winIni.empty() && !fs::exists(winIni, ec))
            WriteHostFileAtomic(winIni, "[windows]\r\n");
        CopyColorProfiles(MapPath(layout.color));
    }
    // Cleared before the hooks, whose settings reads then go through EnsureSeeded in the normal
    // way.
    g_seeding = false;
    // Seed hooks (the registry layout) run only for an explicit seed: on first use the caller
    // may hold a layer's lock that a hook needs.
    if (ok && fullReset)
        for (auto& hook : SeedHooks())
            hook(presetName);
    // Comes after the hooks, so they still see the newly seeded root as current.
    if (switched)
        SwitchMachineRoot(previous);
    return ok;
}

namespace {
std::atomic<bool> g_seededCurrent{false}; // the current root is known to be seeded
const ResetOnSwitch resetSeeded([] { g_seededCurrent = false; });
} // namespace

void EnsureSeeded() {
    // The cheap path for nearly every read. During a seed it also lets Layout read settings
    // without starting another.
    if (g_seeding || g_seededCurrent)
        return;
    static std::recursive_mutex once; // seed hooks read settings again on this thread
    static fs::path seededRoot;
    std::lock_guard guard(once);
    const fs::path& root = MachineRoot();
    // A reset clears the flag but not seededRoot, so an unchanged root needs no new look at the
    // disk.
    if (root == seededRoot) {
        g_seededCurrent = true;
        return;
    }
    std::error_code ec;
    if (!fs::exists(root / "machine.ini", ec)) {
        std::string error;
        // SeedImpl checks for machine.ini again under RootLock, and overwrite is false, so a file
        // another process wrote in between is kept.
        SeedImpl(root, DEFAULT_PRESET, false, &error, false);
    }
    // Recorded even when seeding failed, so an unwritable root is not tried again on each read;
    // MachineSetting then serves the default text.
    seededRoot = root;
    g_seededCurrent = true;
}

// This and the two functions below work the layout out on each call, so they follow a change of
// root or preset without a cache of their own.
fs::path WindowsFolderHost() {
    return MapPath(Layout().windows);
}
fs::path SystemFolderHost() {
    return MapPath(Layout().system);
}
fs::path ColorFolderHost() {
    return MapPath(Layout().color);
}

} // namespace machine
} // namespace qp
