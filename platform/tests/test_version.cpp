// Windows version presets, the family, folders per family, languages and names.
#include "qp/error.h"
#include "qp/files.h"
#include "qp/test/machine.h"
#include "qp/version.h"

#include "qp/test/guards.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace qp;

// Sets up an emulated machine and checks what the version, folder, locale and name calls answer on
// it. The preset given to test::Machine decides the Windows version, and values written with Set
// override single answers, so they have to be in place before the call that reads them. The first
// test takes the presets from a table; the later ones cover struct sizes, a change of preset, the
// choice of language and the protocol by which a buffer that is too short is refused.
TEST(Version, PresetsReportTheirSystemsValues) {
    struct Case {
        const char* preset;
        DWORD major, minor, build, platform;
        // On 9x the major version, minor version and build share this field: 4, 10 and 1998 make
        // 0x040A07CE. On NT it is the plain build number.
        DWORD buildField; // as GetVersionEx reports it
        const char* csd;
        const char* windows;
        const char* system;
    };
    const Case cases[] = {
        {"win95", 4, 0, 950, 1, 0x040003B6, "", "C:\\WINDOWS", "C:\\WINDOWS\\SYSTEM"},
        {"win95-osr2", 4, 0, 1111, 1, 0x04000457, " B", "C:\\WINDOWS", "C:\\WINDOWS\\SYSTEM"},
        {"win98", 4, 10, 1998, 1, 0x040A07CE, "", "C:\\WINDOWS", "C:\\WINDOWS\\SYSTEM"},
        {"win98se", 4, 10, 2222, 1, 0x040A08AE, " A", "C:\\WINDOWS", "C:\\WINDOWS\\SYSTEM"},
        {"winme", 4, 90, 3000, 1, 0x045A0BB8, "", "C:\\WINDOWS", "C:\\WINDOWS\\SYSTEM"},
        {"nt4", 4, 0, 1381, 2, 1381, "Service Pack 6", "C:\\WINNT", "C:\\WINNT\\system32"},
        {"win2000", 5, 0, 2195, 2, 2195, "Service Pack 4", "C:\\WINNT", "C:\\WINNT\\system32"},
        {"winxp", 5, 1, 2600, 2, 2600, "Service Pack 2", "C:\\WINDOWS", "C:\\WINDOWS\\system32"},
        {"vista", 6, 0, 6000, 2, 6000, "", "C:\\WINDOWS", "C:\\WINDOWS\\system32"},
    };
    for (const Case& c : cases) {
        test::Machine machine(c.preset);
        OSVERSIONINFOA info{};
        // The call reads this size to tell which structure it was given, so it is set first.
        info.dwOSVersionInfoSize = sizeof info;
        ASSERT_TRUE(GetVersionExA(&info)) << c.preset;
        EXPECT_EQ(info.dwMajorVersion, c.major) << c.preset;
        EXPECT_EQ(info.dwMinorVersion, c.minor) << c.preset;
        EXPECT_EQ(info.dwBuildNumber, c.buildField) << c.preset;
        EXPECT_EQ(info.dwPlatformId, c.platform) << c.preset;
        EXPECT_STREQ(info.szCSDVersion, c.csd) << c.preset;
        EXPECT_EQ(IsWin9x(), c.platform == VER_PLATFORM_WIN32_WINDOWS) << c.preset;
        // The 9x minor version is the low byte of the high word of the build number.
        if (c.platform == VER_PLATFORM_WIN32_WINDOWS) {
            EXPECT_EQ((info.dwBuildNumber >> 16) & 0xFF, c.minor) << c.preset;
        }
        // Major version in the lowest byte, minor in the next, and the top bit set on 9x: win98
        // gives 4 and 10 there.
        DWORD packed = GetVersion();
        EXPECT_EQ(packed & 0xFF, c.major);
        EXPECT_EQ((packed >> 8) & 0xFF, c.minor);
        EXPECT_EQ((packed & 0x80000000u) != 0, c.platform == VER_PLATFORM_WIN32_WINDOWS) << c.preset;
        char buf[MAX_PATH];
        // On success the length leaves out the terminator: 10 for "C:\WINDOWS".
        EXPECT_EQ(GetWindowsDirectoryA(buf, sizeof buf), std::strlen(c.windows));
        EXPECT_STREQ(buf, c.windows);
        GetSystemDirectoryA(buf, sizeof buf);
        EXPECT_STREQ(buf, c.system);
        EXPECT_EQ(GetFileAttributesA(c.system), FILE_ATTRIBUTE_DIRECTORY) << "seeded " << c.system;
    }
}

TEST(Version, SizeCheckExFormAndOverrides) {
    test::Machine machine("win2000");
    OSVERSIONINFOA small{};
    // Less than the 148 bytes of the smallest accepted structure, so the call refuses it.
    small.dwOSVersionInfoSize = 100;
    EXPECT_FALSE(GetVersionExA(&small));
    OSVERSIONINFOEXA ex{};
    ex.dwOSVersionInfoSize = sizeof ex;
    // The larger structure begins with the same fields, which is what lets it pass through this
    // cast.
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&ex)));
    EXPECT_EQ(ex.wServicePackMajor, 4);
    // Overrides reach a machine that is already running. The minor version, not overridden, keeps
    // the preset's 0.
    machine.Set("Version", "Build", "2196");
    machine.Set("Version", "CSDVersion", "");
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(info.dwBuildNumber, 2196u);
    EXPECT_STREQ(info.szCSDVersion, "");
    EXPECT_EQ(info.dwMinorVersion, 0u);
    // A buffer too small for a folder gets the size needed, terminator included.
    char tiny[4];
    // "C:\WINNT\system32" has 17 characters, and one more for the terminator.
    EXPECT_EQ(GetSystemDirectoryA(tiny, sizeof tiny), 18u);
}

TEST(Version, SwitchingThePresetSwitchesTheFamily) {
    test::Machine machine("win98");
    EXPECT_TRUE(IsWin9x());
    machine.SwitchPreset("winxp");
    EXPECT_TRUE(IsNT());
    EXPECT_EQ(SystemDirectory(), "C:\\WINDOWS\\system32");
}

TEST(Locale, LanguageIdsFromLangOrMachine) {
    test::Machine machine;
    // With 0 here the language comes from the environment; a value other than 0, as set further
    // down, wins over it.
    machine.Set("Locale", "LangID", "0");
    const std::pair<const char*, LANGID> cases[] = {
        {"en_US.UTF-8", 0x0409}, {"en_GB.UTF-8", 0x0809}, {"de_DE.UTF-8", 0x0407}, {"fr_FR", 0x040C},
        {"it_IT", 0x0410},       {"es_ES.UTF-8", 0x0C0A}, {"ja_JP.UTF-8", 0x0411},
    };
    {
        // LC_ALL takes precedence over LANG, so it is removed for as long as the cases run.
        test::ScopedEnv noLcAll("LC_ALL", std::nullopt);
        for (const auto& [lang, id] : cases) {
            test::ScopedEnv langEnv("LANG", lang);
            EXPECT_EQ(GetSystemDefaultLangID(), id) << lang;
        }
    }
    machine.Set("Locale", "LangID", "0x0407");
    EXPECT_EQ(GetSystemDefaultLangID(), 0x0407);
    EXPECT_EQ(GetSystemDefaultLangID() & 0x3FF, 0x07); // primary language id
}

TEST(Locale, CountryAndSizeProtocol) {
    test::Machine machine;
    machine.Set("Locale", "Country", "49");
    // A size of 0 asks for the length: two digits and the terminator make 3. With room for 2, the
    // call below returns 0 instead.
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, nullptr, 0), 3);
    char buf[8];
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "49");
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, buf, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(Names, UserAndComputerWithTheSizeProtocol) {
    test::Machine machine;
    machine.Set("User", "Name", "Operator");
    char buf[32];
    // Too small for "Operator", which needs 9 with its terminator; the failed call writes that
    // number back.
    DWORD size = 4;
    EXPECT_FALSE(GetUserNameA(buf, &size));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 9u);
    // The size is both input and output, so it is set to the buffer's size again before another
    // call.
    size = sizeof buf;
    ASSERT_TRUE(GetUserNameA(buf, &size));
    EXPECT_STREQ(buf, "Operator");
    EXPECT_EQ(size, 9u); // the user name counts its terminator
    size = sizeof buf;
    ASSERT_TRUE(GetComputerNameA(buf, &size));
    EXPECT_STREQ(buf, "QUINTREL");
    EXPECT_EQ(size, 8u); // the computer name does not
}

} // namespace
