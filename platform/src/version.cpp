// The Windows version the machine plays, its family, languages and names.
#include "qp/version.h"

#include "qp/error.h"
#include "qp/machine.h"
#include "qp/runtime.h"

#include "runtime_internal.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace qp {
namespace {

// Answers the Win32 version, locale and name calls from the machine's settings, with presets and
// the environment as fallbacks. CurrentVersion starts from a preset, lets single settings override
// its values and caches the result in g_version under g_lock; the family tests, GetVersionExA and
// GetVersion take it from there. The language calls go from the user setting to the system setting
// to LC_ALL or LANG, and GetLocaleInfoA looks the result up in kLanguages.
std::mutex g_lock;
std::optional<MachineVersion> g_version;
// Empties the cache so that the next CurrentVersion reads the settings again.
const ResetOnSwitch resetVersion([] {
    std::lock_guard guard(g_lock);
    g_version.reset();
});

long SettingNumber(std::string_view section, std::string_view key, long fallback) {
    std::string text = MachineSetting(section, key);
    if (text.empty())
        return fallback;
    char* end = nullptr;
    // Base 0 accepts decimal and 0x forms, so 0x0A28 reads as 2600. When no digits are read, end
    // stays at the start and the fallback is used.
    long value = qp::strtol(text.c_str(), &end, 0);
    return end == text.c_str() ? fallback : value;
}

struct LangEntry {
    const char* prefix; // of $LANG
    LANGID lang;
    int country;
    const char* name;
    const char* abbreviation;
};
// Longest prefixes first.
constexpr LangEntry kLanguages[] = {
    {"en_GB", 0x0809, 44, "English (United Kingdom)", "ENG"},
    {"en", 0x0409, 1, "English (United States)", "ENU"},
    {"de", 0x0407, 49, "German (Germany)", "DEU"},
    {"fr", 0x040C, 33, "French (France)", "FRA"},
    {"it", 0x0410, 39, "Italian (Italy)", "ITA"},
    {"es", 0x0C0A, 34, "Spanish (Spain)", "ESN"},
    {"ja", 0x0411, 81, "Japanese (Japan)", "JPN"},
};

// Tries the exact language first, then the low ten bits, which hold the primary language. Austrian
// German 0x0C07 shares 7 with 0x0407 and gets the German row; Australian English 0x0C09 gets the
// first English row, en_GB.
const LangEntry* EntryFor(LANGID lang) {
    for (const LangEntry& e : kLanguages)
        if (e.lang == lang)
            return &e;
    for (const LangEntry& e : kLanguages)
        if ((e.lang & 0x3FF) == (lang & 0x3FF))
            return &e;
    return nullptr;
}

LANGID LangFromEnvironment() {
    const char* lang = std::getenv("LC_ALL");
    if (!lang || !*lang)
        lang = std::getenv("LANG");
    // A prefix match, so de_AT.UTF-8 finds de. LC_ALL hides LANG even when it matches no row, and
    // 0x0409 is returned then.
    if (lang && *lang)
        for (const LangEntry& e : kLanguages)
            if (std::strncmp(lang, e.prefix, std::strlen(e.prefix)) == 0)
                return e.lang;
    return 0x0409;
}

// Windows' size protocol for the name calls.
BOOL CopyName(const std::string& name, LPSTR buf, LPDWORD size, bool countTerminator) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!buf || *size < name.size() + 1) {
        *size = static_cast<DWORD>(name.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buf, name.c_str(), name.size() + 1);
    *size = static_cast<DWORD>(name.size() + (countTerminator ? 1 : 0));
    return TRUE;
}

} // namespace

const std::vector<VersionPreset>& VersionPresets() {
    static const std::vector<VersionPreset> presets = {
        {"win95", 4, 0, 950, VER_PLATFORM_WIN32_WINDOWS, ""},
        {"win95-osr2", 4, 0, 1111, VER_PLATFORM_WIN32_WINDOWS, " B"},
        {"win98", 4, 10, 1998, VER_PLATFORM_WIN32_WINDOWS, ""},
        {"win98se", 4, 10, 2222, VER_PLATFORM_WIN32_WINDOWS, " A"},
        {"winme", 4, 90, 3000, VER_PLATFORM_WIN32_WINDOWS, ""},
        {"nt4", 4, 0, 1381, VER_PLATFORM_WIN32_NT, "Service Pack 6"},
        {"win2000", 5, 0, 2195, VER_PLATFORM_WIN32_NT, "Service Pack 4"},
        {"winxp", 5, 1, 2600, VER_PLATFORM_WIN32_NT, "Service Pack 2"},
        {"win2003", 5, 2, 3790, VER_PLATFORM_WIN32_NT, "Service Pack 1"},
        {"vista", 6, 0, 6000, VER_PLATFORM_WIN32_NT, ""},
    };
    return presets;
}

const VersionPreset* FindVersionPreset(std::string_view name) {
    for (const VersionPreset& p : VersionPresets())
        if (EqualNoCase(p.name, name))
            return &p;
    return nullptr;
}

MachineVersion CurrentVersion() {
    {
        // The lock is held just for the look at the cache and taken again to store, so the
        // settings are read without it. Two threads may both compute the version on the first
        // call.
        std::lock_guard guard(g_lock);
        if (g_version)
            return *g_version;
    }
    std::string presetName = MachineSetting("Version", "Preset", DEFAULT_PRESET);
    const VersionPreset* preset = FindVersionPreset(presetName);
    // DEFAULT_PRESET must name a row of VersionPresets, since preset is dereferenced next.
    if (!preset)
        preset = FindVersionPreset(DEFAULT_PRESET);
    MachineVersion v;
    v.preset = preset->name;
    v.major = static_cast<DWORD>(SettingNumber("Version", "Major", static_cast<long>(preset->major)));
    v.minor = static_cast<DWORD>(SettingNumber("Version", "Minor", static_cast<long>(preset->minor)));
    v.build = static_cast<DWORD>(SettingNumber("Version", "Build", static_cast<long>(preset->build)));
    v.platform =
        static_cast<DWORD>(SettingNumber("Version", "Platform", static_cast<long>(preset->platform)));
    // The default \x01 marks a missing setting, so that empty text counts as a value of its own
    // and can clear the preset's service pack.
    std::string csd = MachineSetting("Version", "CSDVersion", "\x01");
    v.servicePack = csd == "\x01" ? preset->servicePack : csd;
    std::lock_guard guard(g_lock);
    g_version = v;
    return v;
}

WinFamily Family() {
    return CurrentVersion().platform == VER_PLATFORM_WIN32_NT ? WinFamily::NT : WinFamily::Win9x;
}
bool IsWin9x() {
    return Family() == WinFamily::Win9x;
}
bool IsNT() {
    return Family() == WinFamily::NT;
}

bool IsWin2000OrLater() {
    constexpr DWORD kWin2000Major = 5;
    return IsNT() && CurrentVersion().major >= kWin2000Major;
}

// The caller must fill in the size field, as it tells which of the two structures was passed. For
// win98se the build field becomes 0x040A08AE: major 4, minor 10 and build 2222.
BOOL GetVersionExA(OSVERSIONINFOA* info) {
    if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA) &&
                  info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA))) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    MachineVersion v = CurrentVersion();
    info->dwMajorVersion = v.major;
    info->dwMinorVersion = v.minor;
    info->dwPlatformId = v.platform;
    // The 9x family keeps major and minor in the high word of the build number.
    info->dwBuildNumber = v.platform == VER_PLATFORM_WIN32_NT
                              ? v.build
                              : ((v.major << 24) | (v.minor << 16) | (v.build & 0xFFFF));
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    // Copying one byte less than the array leaves the last zero in place, so a long text is cut
    // but still terminated.
    std::strncpy(info->szCSDVersion, v.servicePack.c_str(), sizeof info->szCSDVersion - 1);
    if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXA)) {
        auto* ex = reinterpret_cast<OSVERSIONINFOEXA*>(info);
        unsigned sp = 0;
        // The number starts after the 13 characters of the prefix: Service Pack 2 gives 2, while a
        // 9x suffix such as A leaves 0.
        if (v.servicePack.rfind("Service Pack ", 0) == 0)
            sp = static_cast<unsigned>(std::atoi(v.servicePack.c_str() + 13));
        ex->wServicePackMajor = static_cast<WORD>(sp);
        ex->wServicePackMinor = 0;
        ex->wSuiteMask = 0;
        ex->wProductType = 1; // workstation
        ex->wReserved = 0;
    }
    return TRUE;
}

DWORD GetVersion() {
    MachineVersion v = CurrentVersion();
    // The minor version goes in the second byte and the major in the lowest: winxp gives
    // 0x0A280105 from build 2600 and version 5.1. The other family has the top bit set as well.
    DWORD low = (v.minor << 8) | v.major;
    if (v.platform == VER_PLATFORM_WIN32_NT)
        return ((v.build & 0x7FFF) << 16) | low;
    return 0x80000000u | ((v.build & 0x7FFF) << 16) | low;
}

LANGID GetSystemDefaultLangID() {
    long value = SettingNumber("Locale", "LangID", 0);
    return value > 0 ? static_cast<LANGID>(value) : LangFromEnvironment();
}

LANGID GetUserDefaultLangID() {
    long value = SettingNumber("Locale", "UserLangID", 0);
    return value > 0 ? static_cast<LANGID>(value) : GetSystemDefaultLangID();
}

LCID GetSystemDefaultLCID() {
    return GetSystemDefaultLangID();
}
LCID GetUserDefaultLCID() {
    return GetUserDefaultLangID();
}

int GetLocaleInfoA(LCID locale, DWORD type, LPSTR buf, int size) {
    LANGID lang = locale == LOCALE_USER_DEFAULT     ? GetUserDefaultLangID()
                  : locale == LOCALE_SYSTEM_DEFAULT ? GetSystemDefaultLangID()
                                                    : static_cast<LANGID>(locale & 0xFFFF);
    const LangEntry* entry = EntryFor(lang);
    // Row 1 is United States English, so the order of kLanguages matters here. LOCALE_ILANGUAGE
    // still reports the language asked for.
    if (!entry)
        entry = &kLanguages[1];
    std::string value;
    // The upper word of type holds option flags, which don't select the item.
    switch (type & 0xFFFF) {
    case LOCALE_ILANGUAGE:
        value = fmt("%04x", static_cast<unsigned>(lang));
        break;
    case LOCALE_SLANGUAGE:
    case LOCALE_SENGLANGUAGE:
        value = entry->name;
        break;
    case LOCALE_SABBREVLANGNAME:
        value = entry->abbreviation;
        break;
    case LOCALE_ICOUNTRY:
        value = fmt("%ld", SettingNumber("Locale", "Country", entry->country));
        break;
    case LOCALE_IDEFAULTANSICODEPAGE:
        value = fmt("%u", GetACP());
        break;
    case LOCALE_SDECIMAL:
        value = ".";
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int needed = static_cast<int>(value.size()) + 1;
    // Size zero asks for the length, terminator included, and buf isn't touched.
    if (size == 0)
        return needed;
    if (!buf || size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buf, value.c_str(), static_cast<std::size_t>(needed));
    return needed;
}

BOOL GetUserNameA(LPSTR buf, LPDWORD size) {
    // The count given back includes the terminator here, while GetComputerNameA leaves it out:
    // User gives 5, QUINTREL gives 8.
    return CopyName(MachineSetting("User", "Name", "User"), buf, size, true);
}

BOOL GetComputerNameA(LPSTR buf, LPDWORD size) {
    return CopyName(MachineSetting("Computer", "Name", "QUINTREL"), buf, size, false);
}

bool UserIsAdministrator() {
    return MachineSettingInt("User", "Administrator", 1) != 0;
}

} // namespace qp
