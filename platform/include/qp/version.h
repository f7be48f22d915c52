// Windows version and locale of the machine: the family (9x or NT) and the values that family's
// members report, from the [Version] preset of machine.ini with explicit values overriding
// single fields; the language ids, country, user and computer names.
#pragma once

#include "qp/types.h"

#include <string>
#include <string_view>
#include <vector>

namespace qp {

inline constexpr DWORD VER_PLATFORM_WIN32s = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

// 148 bytes; the Ex form is 156.
struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148);

struct OSVERSIONINFOEXA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
static_assert(sizeof(OSVERSIONINFOEXA) == 156);

// dwOSVersionInfoSize must be 148 or 156 (else FALSE with 122). On the 9x family the high word
// of dwBuildNumber holds major and minor (4.10.1998 -> 0x040A07CE).
QP_API BOOL GetVersionExA(OSVERSIONINFOA* info);
// Packed: major in the low byte, minor in the next; the high word is the build (NT) or has
// bit 31 set (9x).
QP_API DWORD GetVersion();

enum class WinFamily { Win9x, NT };

struct VersionPreset {
    const char* name;
    DWORD major;
    DWORD minor;
    DWORD build;
    DWORD platform;
    const char* servicePack;
};
// win95, win95-osr2, win98, win98se, winme, nt4, win2000, winxp, win2003, vista.
QP_API const std::vector<VersionPreset>& VersionPresets();
// Null for an unknown name.
QP_API const VersionPreset* FindVersionPreset(std::string_view name);
inline constexpr const char* DEFAULT_PRESET = "winxp";

// The machine's version (machine.ini [Version]: Preset=NAME, then Major/Minor/Build/Platform/
// CSDVersion override fields), read once and kept until the machine caches are reset.
struct MachineVersion {
    std::string preset;
    DWORD major;
    DWORD minor;
    DWORD build; // the plain build number (not the 9x packed form)
    DWORD platform;
    std::string servicePack;
};
QP_API MachineVersion CurrentVersion();
QP_API WinFamily Family();
QP_API bool IsWin9x();
QP_API bool IsNT();
// The NT family from Windows 2000 on (Plug and Play, the printing pieces that came with it).
QP_API bool IsWin2000OrLater();

// ---------------------------------------------------------------------------------------------
// Languages and locale. [Locale] LangID (hex or decimal) of machine.ini, else from $LANG
// (en_US 0x0409, en_GB 0x0809, de 0x0407, fr 0x040C, it 0x0410, es 0x0C0A, ja 0x0411, else
// 0x0409).

inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr DWORD LOCALE_ILANGUAGE = 0x0001;
inline constexpr DWORD LOCALE_SLANGUAGE = 0x0002;
inline constexpr DWORD LOCALE_SENGLANGUAGE = 0x1001;
inline constexpr DWORD LOCALE_SABBREVLANGNAME = 0x0003;
inline constexpr DWORD LOCALE_ICOUNTRY = 0x0005;
inline constexpr DWORD LOCALE_SCOUNTRY = 0x0006;
inline constexpr DWORD LOCALE_SENGCOUNTRY = 0x1002;
inline constexpr DWORD LOCALE_IDEFAULTANSICODEPAGE = 0x1004;
inline constexpr DWORD LOCALE_SDECIMAL = 0x000E;

QP_API LANGID GetSystemDefaultLangID();
QP_API LANGID GetUserDefaultLangID();
QP_API LCID GetSystemDefaultLCID();
QP_API LCID GetUserDefaultLCID();
// Size protocol: size 0 asks for the size needed (with the terminator); too small gives 0, 122.
// LOCALE_ICOUNTRY comes from [Locale] Country, else from the language (1, 44, 49, 33, 39, 34, 81).
QP_API int GetLocaleInfoA(LCID locale, DWORD type, LPSTR buf, int size);

// [User] Name and [Computer] Name. Size protocol: too small gives FALSE, 122, and *size = the
// size needed with the terminator; success sets *size to the length with (user) or without
// (computer) the terminator, as Windows does.
QP_API BOOL GetUserNameA(LPSTR buf, LPDWORD size);
QP_API BOOL GetComputerNameA(LPSTR buf, LPDWORD size);
// [User] Administrator=1 (default 1).
QP_API bool UserIsAdministrator();

} // namespace qp
