// Setwright's spooler operations through the built library, as the setup program calls them:
// printers and drivers by name, the ports a user may choose, printers, monitors, print
// processors and the INF model's driver added, and the installer folders.
#include "setwright.h"
#include "spool_test.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/msgbox.h"
#include "qp/runtime.h"
#include "qp/spool.h"
#include "qp/spooldrivers.h"
#include "qp/spoolinst.h"
#include "qp/spoolsetup.h"
#include "qp/sync.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace {

using qp::MAX_PATH;
using setwright::test::BuiltSetwright;
using setwright::test::Names;
using setwright::test::PlaceStandin;
using setwright::test::StandinCalls;

constexpr const char* kInf = "C:\\Pkg\\MERVAN.INF";
constexpr const char* kSetupIni = "C:\\Setup\\setup.ini";
constexpr const char* kModel = "Mervan K1";
constexpr const char* kMonitor = "Mervan Language Monitor";

// CopyFiles mixes the forms the reader must handle: sections of files, a single file marked with
// "@", and COLOR_PROFILE and QZTVS, which have no section here and so add no file. The extra
// fields after QZTUIK1.DLL are not part of its name. The monitor and the processor are given
// through [Strings], each as a name and a library split by a comma.
const char* const kInfText = R"([Version]
Signature="$Windows NT$"
Class=Printer
Provider=Mervan
DriverVer=07/15/2002,1.2.3.4

[Manufacturer]
Mervan=Mervan,NTx86.5.1

[OEM URLS]
Mervan=http://www.mervan.example

[Mervan.NTx86.5.1]
"Mervan K1" = K1.Install, LPTENUM\MervanK1B0C1

[K1.Install]
CopyFiles=K1.Files,@EXTRA.DLL,COLOR_PROFILE,QZTVS,QZTLMON
DataSection=K1.Data
DataFile=MERVK1.PPD

[K1.Data]
DriverFile=MERVDRV.DLL
ConfigFile=QZTUIK1.DLL
HelpFile=MERVK1.HLP
LanguageMonitor=%LM%
PrintProcessor=%PP%

[K1.Files]
MERVDRV.DLL
QZTUIK1.DLL,,,0x20

[QZTLMON]
QZTLM.DLL

[Strings]
LM=Mervan Language Monitor,QZTLM.DLL
PP=MervanPP,MERVPP.DLL
)";

// The closing backslash lets file names be appended directly. Calls that answer this folder
// without it are compared after one is added.
std::string DriverFolder() {
    return qp::SystemDirectory() + "\\spool\\drivers\\w32x86\\";
}

// The INF, the driver's files in the driver folder, the language monitor in the system folder.
void SeedPackage(const qp::test::Machine& machine) {
    machine.Write(kInf, kInfText);
    // The language is written in hexadecimal: 409 is 1033 in decimal, the number the driver's
    // event is expected to carry.
    machine.Write(kSetupIni, "[Language]\nSelected=409\n");
    // QZTLM.DLL is placed here as one of the driver's files and again in the system folder, from
    // where it is loaded as a monitor. The tests can take away one copy and keep the other.
    for (const char* file : {"MERVDRV.DLL", "MERVK1.HLP", "MERVK1.PPD", "EXTRA.DLL", "QZTLM.DLL"})
        machine.Write(DriverFolder() + file, "driver file");
    PlaceStandin(machine, DriverFolder() + "QZTUIK1.DLL");
    PlaceStandin(machine, qp::SystemDirectory() + "\\QZTLM.DLL");
}

// What the spooler's level-6 record of a driver holds (its files by name).
struct InstalledDriver {
    std::string dataFile, monitor, datatype;
    std::vector<std::string> dependents;
    qp::DWORD version = 0;
    std::string manufacturer, oemUrl, hardwareId, provider;
    qp::ULONGLONG driverVersion = 0;
    qp::SYSTEMTIME date{};
};
// Finds the first driver whose name matches exactly, letter case included. The result is empty
// when there is no such driver, no driver at all, or the list cannot be read.
std::optional<InstalledDriver> Installed(const char* name) {
    qp::DWORD needed = 0, count = 0;
    // Asks for the size first. It stays 0 when no driver is installed, and the function then ends
    // without a second call.
    qp::EnumPrinterDriversA(nullptr, nullptr, 6, nullptr, 0, &needed, &count);
    std::vector<qp::BYTE> buffer(needed);
    if (!needed || !qp::EnumPrinterDriversA(nullptr, nullptr, 6, buffer.data(), needed, &needed, &count))
        return std::nullopt;
    const auto* drivers = reinterpret_cast<const qp::DRIVER_INFO_6A*>(buffer.data());
    // The spooler may leave a text of the record null. It becomes an empty string, since building
    // a string from null is not allowed.
    const auto text = [](const char* s) { return std::string(s ? s : ""); };
    // Keeps what follows the last backslash, so "C:\\A\\B.DLL" gives "B.DLL". Without a backslash
    // rfind gives npos, which wraps to 0 when 1 is added, and the whole name is kept.
    const auto fileName = [](const std::string& path) { return path.substr(path.rfind('\\') + 1); };
    for (qp::DWORD i = 0; i < count; ++i) {
        const qp::DRIVER_INFO_6A& d = drivers[i];
        if (std::strcmp(d.pName, name) != 0)
            continue;
        // Filled by position, so the order here must follow the members of InstalledDriver. The
        // dependents and the date start empty and are set below.
        InstalledDriver out{fileName(text(d.pDataFile)),
                            text(d.pMonitorName),
                            text(d.pDefaultDataType),
                            {},
                            d.cVersion,
                            text(d.pszMfgName),
                            text(d.pszOEMUrl),
                            text(d.pszHardwareID),
                            text(d.pszProvider),
                            d.dwlDriverVersion,
                            {}};
        // The order of the files is kept, because the tests compare the list as a sequence.
        for (const std::string& file : Names(d.pDependentFiles))
            out.dependents.push_back(fileName(file));
        qp::FileTimeToSystemTime(&d.ftDriverDate, &out.date);
        return out;
    }
    return std::nullopt;
}

// Compares the name exactly, letter case included.
bool MonitorInstalled(const char* name) {
    const auto monitors = qp::spool::InstalledMonitors();
    return std::find(monitors.begin(), monitors.end(), name) != monitors.end();
}

TEST(SetwrightSpool, FindsPrintersByNameAndTheDriverFolder) {
    qp::test::Machine machine("winxp");
    BuiltSetwright dll;
    // Checked first, so a library that fails to load is reported with its own reason and not as a
    // missing function.
    ASSERT_TRUE(dll.library.Loaded()) << dll.library.Error();
    const auto find = dll.Get<decltype(InstFindPrinter)>("InstFindPrinter");
    ASSERT_TRUE(qp::spool::AddLocalPrinter("K1", "LPT1:"));
    // Trailing blanks are ignored, but letter case counts and a beginning such as "K" is no match.
    // The empty name finds nothing.
    const std::pair<const char*, int> printers[] = {{"K1", 1}, {"K1  ", 1}, {"k1", 0}, {"K", 0}, {"", 0}};
    for (const auto& [name, found] : printers)
        EXPECT_EQ(find(name), found) << "'" << name << "'";

    char folder[MAX_PATH] = {};
    qp::DWORD needed = 0;
    const auto directory = dll.Get<decltype(InstGetPrinterDriverDirectory)>("InstGetPrinterDriverDirectory");
    ASSERT_TRUE(directory(folder, sizeof folder, &needed));
    // The folder is answered without a closing backslash, so one is added before the comparison.
    EXPECT_EQ(std::string(folder) + "\\", DriverFolder());
}

// The ports are read through three calls that share a snapshot: one takes it, the next one steps
// through it, the last one drops it.
TEST(SetwrightSpool, UsedPortsLeaveOutUsbPortsAndLongTexts) {
    qp::test::Machine machine("winxp");
    BuiltSetwright dll;
    const auto start = dll.Get<decltype(InzUsedPortSelect)>("InzUsedPortSelect");
    const auto next = dll.Get<decltype(NextUsedPortSelect)>("NextUsedPortSelect");
    const auto end = dll.Get<decltype(EndUsedPortSelect)>("EndUsedPortSelect");
    // The names try the limits of the filter. "USB" in capitals is left out whether digits follow
    // or not, while "usb002" is offered. The long name has 21 characters and does not fit a buffer
    // of 20.
    for (const char* port : {"USB001", "usb002", "USBX", "A_PORT_NAME_OF_TWENTY"})
        ASSERT_TRUE(qp::spool::AddLocalPort(port)) << port;
    ASSERT_TRUE(start());
    std::vector<std::string> listed;
    // One size is passed for both buffers, so they must be equally large. It includes the
    // terminator and leaves 19 characters for a text.
    char port[20], description[20];
    while (next(port, description, sizeof port))
        listed.emplace_back(port);
    EXPECT_FALSE(next(port, description, sizeof port)) << "stays at the end";
    // Looks for single ports and not for an exact list, so other ports of the machine do not
    // matter.
    for (const char* offered : {"LPT1:", "COM1:", "FILE:", "usb002"})
        EXPECT_NE(std::find(listed.begin(), listed.end(), offered), listed.end()) << offered;
    for (const char* left : {"USB001", "USBX", "A_PORT_NAME_OF_TWENTY"})
        EXPECT_EQ(std::find(listed.begin(), listed.end(), left), listed.end()) << left;
    end();
    EXPECT_FALSE(next(port, description, sizeof port)) << "no snapshot after the end";
}

// The cases run in order on one machine. The three failures must leave no printer "K1" behind, or
// the last case could not add it.
TEST(SetwrightSpool, AddsPrintersOnPortsThatExist) {
    qp::test::Machine machine("winxp");
    BuiltSetwright dll;
    const auto add = dll.Get<decltype(InstAddPrinter)>("InstAddPrinter");
    struct Case {
        const char* printer;
        const char* port;
        const char* driver;
        int result;
        const char* box; // the system text shown, or none
    };
    // The expected text is taken from the system for the error code, so the check does not depend
    // on its wording.
    const std::string unknownDriver = qp::SystemErrorText(qp::ERROR_UNKNOWN_PRINTER_DRIVER);
    const Case cases[] = {
        {"K1", "LPT9:", qp::spool::STANDIN_DRIVER, 0, nullptr},
        {"K1", "lpt1:", qp::spool::STANDIN_DRIVER, 0, nullptr}, // ports compare exactly
        {"K1", "LPT1:", "No Such Driver", 0, unknownDriver.c_str()},
        {"K1", "LPT1:", qp::spool::STANDIN_DRIVER, 1, nullptr},
    };
    for (const Case& c : cases) {
        // Each case must see its own box alone, since the machine is shared by all of them.
        qp::test::ClearMessageBoxes();
        EXPECT_EQ(add(0, c.printer, c.port, c.driver, "RAW"), c.result) << c.port << " " << c.driver;
        const auto boxes = machine.MessageBoxes();
        // A port that does not exist is refused silently, while the spooler's refusal of the
        // driver is shown to the user.
        ASSERT_EQ(boxes.size(), c.box ? 1u : 0u) << c.port << " " << c.driver;
        if (c.box) {
            EXPECT_EQ(boxes[0].caption, "AddPrinter Error");
            EXPECT_NE(boxes[0].text.find(c.box), std::string::npos) << boxes[0].text;
        }
    }
    // Access for use is enough to read the printer's settings.
    qp::PRINTER_DEFAULTSA defaults{nullptr, nullptr, qp::PRINTER_ACCESS_USE};
    qp::HANDLE h = nullptr;
    ASSERT_TRUE(qp::OpenPrinterA("K1", &h, &defaults));
    // Room enough for the record and its texts, so no call for the size is made. The record points
    // into this buffer, which must live until the last check.
    std::vector<qp::BYTE> info(4096);
    qp::DWORD needed = 0;
    ASSERT_TRUE(qp::GetPrinterA(h, 2, info.data(), info.size(), &needed));
    qp::ClosePrinter(h);
    const auto& printer = *reinterpret_cast<const qp::PRINTER_INFO_2A*>(info.data());
    // 0x204 is 0x200 and 0x004 together. Comparing the masked value demands both bits and lets
    // others be set.
    EXPECT_EQ(printer.Attributes & 0x204u, 0x204u) << "default and do-complete-first from Windows 2000 on";
    EXPECT_STREQ(printer.pPrintProcessor, "winprint");
}

// Both kinds of add answer in the same way: 107 for added, 109 for already there and 108 for
// failed.
TEST(SetwrightSpool, MonitorsAndPrintProcessorsAddOnce) {
    qp::test::Machine machine("winxp");
    SeedPackage(machine);
    BuiltSetwright dll;
    const auto monitor = dll.Get<decltype(InstAddMonitor)>("InstAddMonitor");
    EXPECT_EQ(monitor(kMonitor, "QZTLM.DLL"), 107);
    EXPECT_EQ(monitor(kMonitor, "QZTLM.DLL"), 109);
    // A new name is used, so the failure comes from the missing library and not from the monitor
    // installed before.
    EXPECT_EQ(monitor("Other Monitor", "MISSING.DLL"), 108);

    char folder[MAX_PATH] = {};
    qp::DWORD needed = 0;
    // The spooler expects a processor's library in its own folder, so the file has to be there
    // before the add.
    ASSERT_TRUE(qp::GetPrintProcessorDirectoryA(nullptr, nullptr, 1, reinterpret_cast<qp::LPBYTE>(folder),
                                                sizeof folder, &needed));
    machine.Write(std::string(folder) + "\\MERVPP.DLL", "processor");
    const auto processor = dll.Get<decltype(DLL_AddPrintProcessor)>("DLL_AddPrintProcessor");
    // The function takes writable texts, as the spooler's own call does, hence strings and not
    // literals.
    std::string file = "MERVPP.DLL", name = "MervanPP", missing = "MISSING.DLL";
    EXPECT_EQ(processor(nullptr, nullptr, file.data(), name.data()), 107);
    EXPECT_EQ(processor(nullptr, nullptr, file.data(), name.data()), 109);
    // The name is already installed but the file is another one. A known name alone does not give
    // 109.
    EXPECT_EQ(processor(nullptr, nullptr, missing.data(), name.data()), 108);

    const auto info = dll.Get<decltype(DLL_GetPrintProcessorInfo)>("DLL_GetPrintProcessorInfo");
    char processorFile[MAX_PATH] = {}, processorName[MAX_PATH] = {};
    // The arguments run file, model, name, INF. Both answers come from the one string
    // "MervanPP,MERVPP.DLL", reached from the model's data section through %PP%.
    ASSERT_EQ(info(processorFile, kModel, processorName, kInf), 1);
    EXPECT_STREQ(processorName, "MervanPP");
    EXPECT_STREQ(processorFile, "MERVPP.DLL");
    // A model that the INF does not list has no data section to follow, so there is nothing to
    // answer.
    EXPECT_EQ(info(processorFile, "Mervan K9", processorName, kInf), 0);
}

TEST(SetwrightSpool, AddsTheModelsDriverWithItsLanguageMonitor) {
    // The setup mode decides how the driver is registered. Mode 0 gives version 2 without a
    // hardware id and counts the monitor's file among the driver's own. Mode 1 gives version 3
    // with the maker's details from the INF.
    struct Case {
        int setupMode;
        std::vector<std::string> dependents;
    };
    const Case cases[] = {
        {0, {"MERVDRV.DLL", "QZTUIK1.DLL", "EXTRA.DLL", "QZTLM.DLL"}},
        {1, {"MERVDRV.DLL", "QZTUIK1.DLL", "EXTRA.DLL"}}, // the monitor's files are its own
    };
    for (const Case& c : cases) {
        qp::test::Machine machine("winxp");
        SeedPackage(machine);
        BuiltSetwright dll;
        // The mode is kept in the library and must be set before the add. The end of the loop puts
        // it back to 0.
        dll.Get<decltype(DLL_SetSetupMode)>("DLL_SetSetupMode")(c.setupMode);
        const auto add = dll.Get<decltype(AddHXPrinterInfo)>("AddHXPrinterInfo");
        const std::string idLibrary = DriverFolder() + "QZTUIK1.DLL";
        ASSERT_EQ(add(0, kModel, kInf, kSetupIni, idLibrary.c_str(), 0), 107) << c.setupMode;
        const auto driver = Installed(kModel);
        ASSERT_TRUE(driver);
        // The order follows CopyFiles: the files of K1.Files, then EXTRA.DLL, then the monitor's.
        // The data file is not among them.
        EXPECT_EQ(driver->dependents, c.dependents);
        EXPECT_EQ(driver->dataFile, "MERVK1.PPD");
        EXPECT_EQ(driver->monitor, kMonitor);
        EXPECT_EQ(driver->datatype, "RAW");
        EXPECT_TRUE(MonitorInstalled(kMonitor));
        const auto& facts = driver;
        if (c.setupMode) {
            EXPECT_EQ(facts->version, 3u);
            EXPECT_EQ(facts->manufacturer, "Mervan");
            EXPECT_EQ(facts->oemUrl, "http://www.mervan.example");
            EXPECT_EQ(facts->hardwareId, "LPTENUM\\MervanK1B0C1");
            EXPECT_EQ(facts->provider, "Mervan");
            EXPECT_EQ(facts->driverVersion, (1ull << 48) + (2ull << 32) + (3ull << 16) + 4);
            // DriverVer has the month first, so 07/15/2002 is the 15th of July.
            EXPECT_EQ(facts->date.wYear, 2002);
            EXPECT_EQ(facts->date.wMonth, 7);
            EXPECT_EQ(facts->date.wDay, 15);
        } else {
            // Windows XP could take version 3. The 2 therefore comes from the mode and not from
            // the system.
            EXPECT_EQ(facts->version, 2u);
            EXPECT_EQ(facts->hardwareId, "");
        }
        const auto calls = StandinCalls(machine);
        // The event is due in both modes, and 1033 is the 409 of setup.ini read as hexadecimal.
        EXPECT_NE(std::find(calls.begin(), calls.end(), "MervanDriverEvent Mervan K1 3 1033"), calls.end())
            << "the language chosen in the setup";
        // The mode serves as the expected count: the device id is asked for once in mode 1 and not
        // at all in mode 0.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "DLL_GetDeviceID \"Mervan K1\" 1 inf"), c.setupMode);

        // Adding the same driver again is no failure. The result changes from 107 to 109, and the
        // driver stays installed.
        EXPECT_EQ(add(0, kModel, kInf, kSetupIni, idLibrary.c_str(), 0), 109) << "the monitor was there";
        EXPECT_TRUE(Installed(kModel));
        const auto installed = dll.Get<decltype(DLL_IsInstalled)>("DLL_IsInstalled");
        EXPECT_EQ(installed(kModel), 1);
        EXPECT_EQ(installed("mervan k1"), 0) << "names compare exactly";
        dll.Get<decltype(DLL_SetSetupMode)>("DLL_SetSetupMode")(0);
    }
}

// The monitor is added before the driver that needs it, so a driver that fails afterwards means
// the monitor has to be taken back.
TEST(SetwrightSpool, AFailedDriverAddLeavesNothingBehind) {
    qp::test::Machine machine("winxp");
    SeedPackage(machine);
    BuiltSetwright dll;
    const auto add = dll.Get<decltype(AddHXPrinterInfo)>("AddHXPrinterInfo");

    // The language monitor can still be added, so the failure comes at the later step, the driver
    // itself.
    ASSERT_TRUE(qp::DeleteFileA((DriverFolder() + "MERVDRV.DLL").c_str()));
    EXPECT_EQ(add(0, kModel, kInf, kSetupIni, nullptr, 0), 108);
    const auto boxes = machine.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "AddPrinterDriver Error");
    EXPECT_NE(boxes[0].text.find(qp::SystemErrorText(qp::ERROR_FILE_NOT_FOUND)), std::string::npos);
    EXPECT_FALSE(Installed(kModel));
    EXPECT_FALSE(MonitorInstalled(kMonitor)) << "the monitor added for the driver went again";

    // The driver's file is put back, which leaves the missing monitor library as the one cause of
    // the second failure.
    machine.Write(DriverFolder() + "MERVDRV.DLL", "driver file");
    // The copy in the driver folder stays. It does not help, because the monitor is loaded from
    // the system folder.
    ASSERT_TRUE(qp::DeleteFileA((qp::SystemDirectory() + "\\QZTLM.DLL").c_str()));
    EXPECT_EQ(add(0, kModel, kInf, kSetupIni, nullptr, 0), 108) << "the monitor does not load";
    EXPECT_FALSE(Installed(kModel));
}

// The kinds 0 to 3 name the four levels of the path, from the root down to the installer folder.
// The results tell the failures apart: -1 for a buffer that is too small, -3 for an argument that
// is refused.
TEST(SetwrightFolders, InstallerFoldersOnTheWindowsDrive) {
    qp::test::Machine machine("win2000");
    BuiltSetwright dll;
    const auto folder = dll.Get<decltype(GetDriverFilesDirectory)>("GetDriverFilesDirectory");
    // The installer folder is a sibling of the printer's folder, not inside it: "K5" and "K5
    // Installer" lie side by side. On Windows XP the middle level is QZTWINDOWS instead.
    const std::string root = "C:\\HXPrinter", windows = root + "\\QZTWINNT", printer = windows + "\\K5",
                      installer = printer + " Installer";
    char buffer[MAX_PATH];
    struct Case {
        const char* printer;
        int kind;
        qp::DWORD size;
        int result;
        std::string path;
    };
    // The trailing blank of "K5 " does not reach the path. The short size is the length without
    // the terminator: 34 characters need 35 bytes. Names with dots, separators or a drive, and
    // names of blanks alone, could lead out of the root or name no folder, and are refused.
    const Case cases[] = {
        {"K5 ", 0, MAX_PATH, 0, root},
        {"K5 ", 1, MAX_PATH, 0, windows},
        {"K5 ", 2, MAX_PATH, 0, printer},
        {"K5 ", 3, MAX_PATH, 0, installer},
        {"K5", 3, static_cast<qp::DWORD>(installer.size()), -1, ""}, // one short: made all the same
        {"K5", 4, MAX_PATH, -3, ""},
        {"..", 2, MAX_PATH, -3, ""},
        {"K5\\..\\..\\WINNT", 3, MAX_PATH, -3, ""},
        {"C:K5", 2, MAX_PATH, -3, ""},
        {"  ", 2, MAX_PATH, -3, ""},
    };
    for (const Case& c : cases) {
        // Overwrites the path of the case before, so an old answer cannot pass for a new one.
        std::strcpy(buffer, "untouched");
        EXPECT_EQ(folder(c.printer, buffer, c.size, c.kind), c.result) << c.printer << " " << c.kind;
        if (c.result == 0) {
            EXPECT_EQ(std::string(buffer), c.path);
        }
    }
    // Each level must carry the hidden attribute itself, since it is not passed on from the folder
    // above.
    for (const std::string& level : {root, windows, printer, installer}) {
        const qp::DWORD attributes = qp::GetFileAttributesA(level.c_str());
        ASSERT_NE(attributes, qp::INVALID_FILE_ATTRIBUTES) << level;
        EXPECT_TRUE(attributes & qp::FILE_ATTRIBUTE_HIDDEN) << level;
    }
    EXPECT_EQ(folder("K5", nullptr, MAX_PATH, 0), -3);
}

// The descriptor a file or folder answers, asked first for the size as callers do.
std::string Security(const std::string& name) {
    // The first call is expected to fail and to report the size. The descriptor here is text, so
    // the tests can compare it with a written access list.
    qp::DWORD needed = 0;
    EXPECT_FALSE(qp::GetFileSecurityA(name.c_str(), qp::DACL_SECURITY_INFORMATION, nullptr, 0, &needed));
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_INSUFFICIENT_BUFFER) << name;
    std::string text(needed, '\0');
    // A failure is turned into a text with its code, so the comparison in the test shows why it
    // did not match.
    if (!qp::GetFileSecurityA(name.c_str(), qp::DACL_SECURITY_INFORMATION, text.data(), needed, &needed))
        return "error " + std::to_string(qp::GetLastError());
    // The size includes the terminator, which would make the string differ from a literal, so the
    // text is cut at the first NUL.
    return text.substr(0, text.find('\0'));
}

TEST(SetwrightFolders, TheRootGivesUsersAllButPermissionsToEveryLevelBelow) {
    // Administrators and the system: full control; the Users group: read, write (which creates
    // files and folders) and delete, no WRITE_DAC or WRITE_OWNER; both inherited by folders and
    // files.
    constexpr std::string_view kRootAccess = "D:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;FRFWSD;;;BU)";
    qp::test::Machine machine("winxp");
    BuiltSetwright dll;
    const auto folder = dll.Get<decltype(GetDriverFilesDirectory)>("GetDriverFilesDirectory");
    char buffer[MAX_PATH];
    // One call for the deepest level creates all the levels above it, and the checks then look at
    // how each was made.
    ASSERT_EQ(folder("K1", buffer, MAX_PATH, 3), 0);
    EXPECT_EQ(Security("C:\\HXPrinter"), kRootAccess);
    for (const char* below : {"C:\\HXPrinter\\QZTWINDOWS", "C:\\HXPrinter\\QZTWINDOWS\\K1"})
        EXPECT_EQ(Security(below), qp::kNoAccessControl) << below << ": inherits, keeps no list of its own";
    EXPECT_TRUE(qp::GetFileAttributesA("C:\\HXPrinter") & qp::FILE_ATTRIBUTE_HIDDEN);

    // Each case puts something in the root's place before the call. The result and, where the call
    // succeeds, the access list of the root are compared.
    struct Case {
        const char* what;
        std::function<void()> before;
        int result;
        std::string_view rootAccess;
    };
    const Case cases[] = {
        {"a root made before keeps its list",
         [&] { ASSERT_TRUE(qp::CreateDirectoryA("C:\\HXPrinter", nullptr)); }, 0, qp::kNoAccessControl},
        {"a file in the root's place", [&] { machine.Write("C:\\HXPrinter", "not a folder"); }, -2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The root from the step before must be gone entirely, since an existing root is exactly
        // what changes the outcome.
        std::filesystem::remove_all(machine.Host("C:\\HXPrinter"));
        c.before();
        // Kind 0 asks for the root alone. An existing folder is accepted, and a file of that name
        // gives -2.
        EXPECT_EQ(folder("K1", buffer, MAX_PATH, 0), c.result);
        if (c.result == 0)
            EXPECT_EQ(Security("C:\\HXPrinter"), c.rootAccess);
    }
}

TEST(SetwrightFolders, RemovingTheFoldersKeepsTheUsersFiles) {
    qp::test::Machine machine("winxp");
    BuiltSetwright dll;
    const auto folder = dll.Get<decltype(GetDriverFilesDirectory)>("GetDriverFilesDirectory");
    const auto remove = dll.Get<decltype(DeleteDriverFilesDirectory)>("DeleteDriverFilesDirectory");
    // The variable windows receives the installer folder of K2, not the level that kind 1 answers.
    char installer[MAX_PATH], printer[MAX_PATH], windows[MAX_PATH];
    ASSERT_EQ(folder("K1", installer, MAX_PATH, 3), 0);
    ASSERT_EQ(folder("K1", printer, MAX_PATH, 2), 0);
    ASSERT_EQ(folder("K2", windows, MAX_PATH, 3), 0);
    // One file lies in the installer folder and goes with it. The other belongs to a user and lies
    // in the printer's own folder, which therefore has to stay.
    machine.Write(std::string(installer) + "\\Inst2\\setup.ini", "[Language]\n");
    machine.Write(std::string(printer) + "\\UserProfile\\Ann\\Language.dat", "[Language]\n");

    remove("K1");
    EXPECT_FALSE(machine.Exists(installer));
    EXPECT_TRUE(machine.Exists(std::string(printer) + "\\UserProfile\\Ann\\Language.dat"));
    EXPECT_TRUE(machine.Exists(windows)) << "another printer's installer folder";

    // After this neither printer has an installer folder, yet the shared levels stay because the
    // user's file is still below them. The name ".." must remove nothing: taken as a folder it
    // would point above its own level.
    remove("K2");
    remove("..");
    EXPECT_TRUE(machine.Exists(printer)) << "the levels above go only when empty";
    EXPECT_TRUE(machine.Exists("C:\\HXPrinter"));
}

} // namespace
