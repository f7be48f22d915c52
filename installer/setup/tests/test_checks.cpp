// Setwright's checks and records through the built library, as the setup program calls them:
// the installer values, the pre-install record, driver versions of INFs and installed drivers,
// the old driver, mini-driver support and device ids; and the Windows it runs on.
#include "built_setwright.h"
#include "setwright.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/msgbox.h"
#include "qp/registry.h"
#include "qp/spoolinst.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

using Setwright = setwright::test::BuiltSetwright;

// Each test sets up its own simulated machine and, where it needs exports, loads the library after
// it, then fetches them by name with the types that the header declares. Registry values, INI and
// INF text and installed drivers are put in place through the machine or the qp calls, and the
// exports are judged by their results, their out buffers and what they leave in the registry. Most
// steps build on earlier ones in the same test, such as a record completed value by value, so
// their order matters.
constexpr const char* kIni = "C:\\Setup\\SETUP.INI";
// The key ends with the model name that the tests pass to DLL_IsPreinstalled and
// DLL_DelPreinstInfo, so values written here are the ones those calls look up.
constexpr const char* kRecord = "Software\\Mervan\\Qzthx\\PreInstDrv\\Mervan K1";

TEST(SetwrightChecks, InstallerOsCodeByVersion) {
    // XP, 2003 and Vista share 102, so the code cannot tell them apart, and win98 has the highest
    // code, so the codes do not rise with the Windows version.
    const std::pair<const char*, int> cases[] = {{"nt4", 100},     {"win2000", 101}, {"winxp", 102},
                                                 {"win2003", 102}, {"vista", 102},   {"win98", 103}};
    for (const auto& [preset, code] : cases) {
        // The preset fixes the Windows version, so each pass needs a new machine. The function has
        // to ask again on every call: a result kept from nt4 would give 100 for the later presets.
        qp::test::Machine machine(preset);
        EXPECT_EQ(setwright::GetInstallerOsCode(), code) << preset;
    }
}

TEST(SetwrightChecks, InstallerValuesKeepToTheirSlots) {
    qp::test::Machine machine("winxp");
    Setwright dll;
    ASSERT_TRUE(dll.library.Loaded()) << dll.library.Error();
    const auto set = dll.Get<decltype(DLL_SetInstValue)>("DLL_SetInstValue");
    const auto get = dll.Get<decltype(DLL_GetInstValue)>("DLL_GetInstValue");
    const auto mode = dll.Get<decltype(DLL_SetSetupMode)>("DLL_SetSetupMode");
    struct Case {
        int id;
        std::string text;
        std::string held; // what the slot holds afterwards
    };
    // The cases run in order on one library, so the refused text still finds the 49 characters of
    // the case before it. Slot 104 thus holds 49 characters plus the terminator, and a longer text
    // is dropped whole, not cut. In slot 105, 259 characters are the longest text that fits
    // MAX_PATH with its terminator.
    const Case cases[] = {
        {104, std::string(49, 'P'), std::string(49, 'P')},
        {104, std::string(50, 'Q'), std::string(49, 'P')}, // does not fit: refused
        {103, "Mervan K1", "Mervan K1"},
        {105, std::string(259, 'i'), std::string(259, 'i')},
        {106, "C:\\Setup\\SETUP.INI", "C:\\Setup\\SETUP.INI"},
    };
    for (const Case& c : cases) {
        set(c.text.c_str(), c.id);
        // None of the 300 characters is zero, so the comparison below passes only if the getter
        // writes the terminator itself.
        std::string buffer(300, '\xAA');
        get(buffer.data(), c.id);
        EXPECT_EQ(std::string(buffer.c_str()), c.held) << c.id << " " << c.text.size();
    }
    // No slot answers to 107: the setter has to ignore it and the getter has to leave the caller's
    // buffer alone.
    char untouched[8] = "keep";
    set("x", 107);
    get(untouched, 107);
    EXPECT_STREQ(untouched, "keep");
    // The mode 7 comes back as 1, so the result is a flag, not the number passed in.
    EXPECT_EQ(mode(7), 1);
    EXPECT_EQ(mode(0), 0);
}

TEST(SetwrightChecks, PreInstallRecord) {
    qp::test::Machine machine("winxp");
    Setwright dll;
    const auto preinstalled = dll.Get<decltype(DLL_IsPreinstalled)>("DLL_IsPreinstalled");
    const auto forget = dll.Get<decltype(DLL_DelPreinstInfo)>("DLL_DelPreinstInfo");
    qp::DWORD version = 0, minimum = 0;
    char source[64] = {};
    EXPECT_EQ(preinstalled("Mervan K1", &version, &minimum, source, sizeof source), 0) << "no record";

    // The record is first written without ModuleSrcPath, to show that the source path alone
    // decides between 0 and 1 once the other values are there.
    ASSERT_EQ(qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, kRecord, "DestInfName", "OEM3.INF"), 0);
    ASSERT_EQ(qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, kRecord, "DriverVer", "07/15/2002,1.23.4.5"), 0);
    ASSERT_EQ(qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, kRecord, "DriverRequiredMinimumInstallerVer", 140),
              0);
    ASSERT_EQ(qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, kRecord, "DisplayEULA", "1"), 0);
    EXPECT_EQ(preinstalled("Mervan K1", &version, &minimum, source, sizeof source), 0) << "no source path";
    EXPECT_EQ(version, 12345u);
    EXPECT_EQ(minimum, 140u);
    ASSERT_EQ(qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, kRecord, "ModuleSrcPath", "D:\\Drivers\\K1"), 0);
    EXPECT_EQ(preinstalled("Mervan K1", &version, &minimum, source, sizeof source), 1);
    EXPECT_STREQ(source, "D:\\Drivers\\K1");
    // The record is complete by now, so this 0 comes from the null version pointer alone.
    EXPECT_EQ(preinstalled("Mervan K1", nullptr, &minimum, source, sizeof source), 0);

    forget("Mervan K1");
    qp::RegValue value;
    // Forgetting removes single values, not the key: DestInfName and DisplayEULA go, while
    // ModuleSrcPath stays. The source path alone is then not enough for the last check to report a
    // pre-installed driver.
    EXPECT_FALSE(qp::RegReadValue(qp::HKEY_LOCAL_MACHINE, kRecord, "DestInfName", value));
    EXPECT_FALSE(qp::RegReadValue(qp::HKEY_LOCAL_MACHINE, kRecord, "DisplayEULA", value));
    EXPECT_EQ(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, kRecord, "ModuleSrcPath"), "D:\\Drivers\\K1");
    EXPECT_EQ(preinstalled("Mervan K1", &version, &minimum, source, sizeof source), 0);
}

TEST(SetwrightChecks, SetupIniAndInfValues) {
    qp::test::Machine machine("winxp");
    Setwright dll;
    machine.Write(kIni, "[Device ID]\r\nMervan K1=MFG:Mervan;MDL:K1;\r\n"
                        "[W2K Mini Driver Support]\r\nMervan K1=NotFound\r\n"
                        "[XP Mini Driver Support]\r\nMervan K1=mervk1.inf\r\n");
    const auto deviceId = dll.Get<decltype(GetDevIDFromIni)>("GetDevIDFromIni");
    char id[64];
    // The result is the text's length without the terminator: 11 characters for "MFG:Mervan;" and
    // 7 for "MDL:K1;".
    EXPECT_EQ(deviceId("Mervan K1", id, sizeof id, kIni), 18);
    EXPECT_STREQ(id, "MFG:Mervan;MDL:K1;");
    EXPECT_EQ(deviceId("Mervan K9", id, sizeof id, kIni), 0);

    const auto mini = dll.Get<decltype(IsMiniDriverSupport)>("IsMiniDriverSupport");
    char value[33] = "untouched";
    // The fourth argument picks the section: 1 reads the W2K one and 2 the XP one, while 3 matches
    // neither. This call comes first because the buffer must still hold its starting text
    // afterwards.
    EXPECT_FALSE(mini("Mervan K1", 0, kIni, 3, value));
    EXPECT_STREQ(value, "untouched");
    // The key exists here, but its value NotFound counts as no support.
    EXPECT_FALSE(mini("Mervan K1", 0, kIni, 1, value));
    EXPECT_TRUE(mini("Mervan K1", 0, kIni, 2, value));
    EXPECT_STREQ(value, "mervk1.inf");
    EXPECT_FALSE(mini("Mervan K2", 0, kIni, 2, value));

    const auto fromInf = dll.Get<decltype(DLL_GetDriverVersionFromInf)>("DLL_GetDriverVersionFromInf");
    // The dots are dropped whatever the number of parts, so 2.10 gives 210. A date without a
    // version and a missing DriverVer both give -1.
    const std::pair<const char*, int> infs[] = {
        {"[Version]\r\nDriverVer=07/15/2002,1.23.4.5\r\n", 12345},
        {"[Version]\r\nDriverVer=07/15/2002,2.10\r\n", 210},
        {"[Version]\r\nDriverVer=07/15/2002\r\n", -1},
        {"[Version]\r\nSignature=\"$Windows NT$\"\r\n", -1},
    };
    for (const auto& [text, number] : infs) {
        // The same path is rewritten on each pass, so the export has to read the file anew instead
        // of keeping an earlier result.
        machine.Write("C:\\Setup\\K1.INF", text);
        EXPECT_EQ(fromInf("C:\\Setup\\K1.INF"), number) << text;
    }
    // The number is fixed here, so a change to it in the library needs the same change in this
    // line.
    EXPECT_EQ(dll.Get<decltype(DLL_GetMyInstVesion)>("DLL_GetMyInstVesion")(), 150);
}

// Installs a driver whose data and configuration files carry the given product versions.
void InstallDriver(const qp::test::Machine& machine, const char* name, qp::DWORD version,
                   const char* dataFixture, const char* configFixture) {
    char folder[qp::MAX_PATH];
    qp::DWORD needed = 0;
    // The spooler says where driver files belong on this machine. A failed ASSERT leaves only this
    // helper, not the test that called it.
    ASSERT_TRUE(qp::GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<qp::LPBYTE>(folder),
                                               sizeof folder, &needed));
    // The last two characters of the name keep the drivers' files apart: "Mervan K1" gives
    // MERVK1.DLL, MERVK1.DAT and MERVK1UI.DLL. A name shorter than two characters would make
    // substr throw.
    const std::string stem = std::string(name).substr(std::string(name).size() - 2);
    std::string driver = std::string(folder) + "\\MERV" + stem + ".DLL",
                data = std::string(folder) + "\\MERV" + stem + ".DAT",
                config = std::string(folder) + "\\MERV" + stem + "UI.DLL";
    machine.Write(driver, "driver");
    std::filesystem::copy_file(dataFixture, machine.Host(data),
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(configFixture, machine.Host(config),
                               std::filesystem::copy_options::overwrite_existing);
    // The structure takes pointers to writable text, hence the local copies, which must outlive
    // the AddPrinterDriverA call. Two zero bytes make an empty multi-string.
    std::string printerName = name, dependent(2, '\0');
    qp::DRIVER_INFO_3A info{};
    info.cVersion = version;
    info.pName = printerName.data();
    info.pDriverPath = driver.data();
    info.pDataFile = data.data();
    info.pConfigFile = config.data();
    info.pDependentFiles = dependent.data();
    ASSERT_TRUE(qp::AddPrinterDriverA(nullptr, 3, reinterpret_cast<qp::LPBYTE>(&info))) << qp::GetLastError();
}

TEST(SetwrightChecks, InstalledDriverVersionsAndTheOldDriver) {
    qp::test::Machine machine("winxp");
    Setwright dll;
    // The fixtures are crossed on purpose: K1 has the old data file and the new configuration
    // file, K2 the reverse. The results below therefore show which of the two files a check reads.
    InstallDriver(machine, "Mervan K1", 2, SETWRIGHT_VERSION_old, SETWRIGHT_VERSION_new);
    InstallDriver(machine, "Mervan K2", 3, SETWRIGHT_VERSION_new, SETWRIGHT_VERSION_old);

    const auto fromUi = dll.Get<decltype(DLL_GetDriverVersionFromUI)>("DLL_GetDriverVersionFromUI");
    qp::DWORD found = 99;
    // The lower-case name still finds the driver. 210 comes from K1's configuration file, and the
    // driver version 2 passes the minimum of 1.
    EXPECT_EQ(fromUi("mervan k1", 1, &found), 210);
    EXPECT_EQ(found, 2u);
    EXPECT_EQ(fromUi("Mervan K1", 3, &found), -1) << "below the minimum";
    // A failed lookup clears the out value, here from the 2 of the call before.
    EXPECT_EQ(found, 0u);
    EXPECT_EQ(fromUi("Mervan K2", 0, &found), -1) << "a minimum of 0";
    // The minimum is inclusive: a driver of version 3 passes a minimum of 3.
    EXPECT_EQ(fromUi("Mervan K2", 3, &found), 10021);

    const auto old = dll.Get<decltype(IsProductVersion40)>("IsProductVersion40");
    EXPECT_EQ(old(machine.Host("C:\\NONE").c_str()), 0);

    machine.Write(kIni,
                  "[strings]\r\nUPDATE_TITLE=Driver update\r\nUPDATE_MSG=Remove %s first (%s, %s, %s).\r\n");
    // The answer has to be in place before the check opens its message box.
    machine.AnswerMessageBox("Remove", qp::IDOK);
    const auto check = dll.Get<decltype(VersoinCheckV40)>("VersoinCheckV40");
    char names[256];
    // With no zero bytes left in the buffer, both the name's terminator and the empty name after
    // it must come from the library.
    std::memset(names, 'x', sizeof names);
    EXPECT_EQ(check(names, kIni), 1);
    // K2 is missing from the list although its configuration file is the old one, so the data file
    // decides here.
    EXPECT_STREQ(names, "Mervan K1");
    EXPECT_EQ(names[std::strlen(names) + 1], '\0') << "the list ends with an empty name";
    const auto boxes = machine.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    // The name fills the first three places and the fourth %s stays as text.
    EXPECT_EQ(boxes[0].text, "Remove Mervan K1 first (Mervan K1, Mervan K1, %s).");
    EXPECT_EQ(boxes[0].caption, "Driver update");
}

} // namespace
