// Setwright's removal through the built library: the whole removals the uninstaller and the
// setup program run, their refusals while the driver is busy, the single steps, and the
// recursive removal that never leaves its folder.
#include "removal.h"
#include "setwright.h"
#include "spool_test.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/module.h"
#include "qp/profile.h"
#include "qp/registry.h"
#include "qp/restart.h"
#include "qp/runtime.h"
#include "qp/spool.h"
#include "qp/spoolinst.h"
#include "qp/spoolsetup.h"
#include "qp/test/guards.h"
#include "qp/test/machine.h"
#include "qp/test/resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using qp::FALSE;
using qp::MAX_PATH;
using qp::TRUE;
using setwright::test::BuiltSetwright;
using setwright::test::PlaceStandin;
using setwright::test::StandinCalls;

constexpr const char* kDriver = "Mervan K1";
// An arbitrary value that stands for the caller's window. It is never opened here, only compared
// with the owner the refusal boxes report.
constexpr qp::HWND kOwner = 0x10;

// The string module is made on the first call and kept in a static, so the tests of one run share
// it. Its ids tie to the refusals checked below: 8002 is the caption of the box, 5013 the text for
// a waiting job and 5050 the text for a driver file held open.
qp::HMODULE Texts() {
    static const qp::HMODULE texts =
        qp::test::ScriptResources("STRINGTABLE\n  8002 \"Mervan Setup\"\n  5013 \"Jobs are waiting\"\n  5050 "
                                  "\"The driver is in use\"\nEND\n",
                                  "setwright_removal_texts");
    return texts;
}

// Ends with a backslash, so callers append a file name or a version folder such as
// "3\\MERVDRV.DLL" directly. The system folder is asked for on each call, because machines of
// different presets need not keep it in the same place.
std::string DriverFolder() {
    return qp::SystemDirectory() + "\\spool\\drivers\\w32x86\\";
}

// The maker's driver in a version, with a help file and a UI library that records its events.
void InstallDriver(const qp::test::Machine& machine, qp::DWORD version, const char* name = kDriver) {
    // AddPrinterDriver expects the files in this folder and puts its own copies into the version's
    // subfolder, where later tests open "3\\MERVDRV.DLL" and "2\\HXK1.HLP". They are written anew
    // on each call, so a second version finds them too.
    for (const char* file : {"MERVDRV.DLL", "MERVK1.PPD", "HXK1.HLP"})
        machine.Write(DriverFolder() + file, "driver file");
    PlaceStandin(machine, DriverFolder() + "QZTUIK1.DLL");
    // The record takes pointers to writable characters, so each text is a local string that
    // outlives the call. The dependents need the explicit length 33 (12 + 12 + 9, each name with
    // its NUL), since a plain literal would stop at the first NUL. The string's own terminator
    // then gives the second NUL that ends the list.
    std::string driverName = name, environment = qp::ENVIRONMENT_NT, driverFile = "MERVDRV.DLL",
                data = "MERVK1.PPD", config = "QZTUIK1.DLL", help = "HXK1.HLP",
                dependents = std::string("MERVDRV.DLL\0QZTUIK1.DLL\0HXK1.HLP\0", 33), datatype = "RAW";
    // The fields are filled by position, so their order must stay that of DRIVER_INFO_3. The null
    // is the language monitor: this driver has none.
    qp::DRIVER_INFO_3A info{version,     driverName.data(), environment.data(), driverFile.data(),
                            data.data(), config.data(),     help.data(),        dependents.data(),
                            nullptr,     datatype.data()};
    // A fatal assertion in a helper returns from the helper alone. The test that called it runs
    // on, and its later checks fail as well.
    ASSERT_TRUE(qp::AddPrinterDriverA(nullptr, 3, reinterpret_cast<qp::LPBYTE>(&info))) << qp::GetLastError();
}

// Lists name and version pairs, so a driver installed for versions 3 and 2 appears twice under the
// same name.
std::vector<std::pair<std::string, qp::DWORD>> Drivers() {
    qp::DWORD needed = 0, count = 0;
    // This call has no buffer and is made for the size alone. With no driver installed the size
    // stays 0, and the second call is skipped.
    qp::EnumPrinterDriversA(nullptr, nullptr, 3, nullptr, 0, &needed, &count);
    std::vector<qp::BYTE> buffer(needed);
    // The records point at texts stored in the same buffer, so the names are copied into strings
    // before the buffer goes away.
    std::vector<std::pair<std::string, qp::DWORD>> out;
    if (needed && qp::EnumPrinterDriversA(nullptr, nullptr, 3, buffer.data(), needed, &needed, &count))
        for (qp::DWORD i = 0; i < count; ++i) {
            const auto& d = reinterpret_cast<const qp::DRIVER_INFO_3A*>(buffer.data())[i];
            out.emplace_back(d.pName, d.cVersion);
        }
    return out;
}

// A job left in a paused printer's queue.
void QueueJob(const char* printer) {
    // Pausing a printer takes administrative access, which the default access of a null defaults
    // argument need not include.
    qp::PRINTER_DEFAULTSA defaults{nullptr, nullptr, qp::PRINTER_ALL_ACCESS};
    qp::HANDLE h = nullptr;
    ASSERT_TRUE(qp::OpenPrinterA(printer, &h, &defaults));
    // The pause comes before the job. A running printer could finish the page, and the queue would
    // be empty when the removal looks at it.
    ASSERT_TRUE(qp::SetPrinterA(h, 0, nullptr, qp::PRINTER_CONTROL_PAUSE));
    std::string name = "page", type = "RAW";
    qp::DOC_INFO_1A doc{name.data(), nullptr, type.data()};
    // The return value is the job's id, and 0 means that no job was started.
    ASSERT_NE(qp::StartDocPrinterA(h, 1, reinterpret_cast<qp::LPBYTE>(&doc)), 0u);
    char data[] = "data";
    qp::DWORD written = 0;
    qp::WritePrinter(h, data, 4, &written);
    // Ending the document completes the job but leaves it in the paused queue, also after the
    // handle is closed.
    qp::EndDocPrinter(h);
    qp::ClosePrinter(h);
}

// The maker's K1 driver in versions 3 and 2 with two printers, another printer, and the
// installer folder's utility library.
void SeedInstall(const qp::test::Machine& machine) {
    // Both versions go in under one name, so a removal by name has to deal with each of them.
    InstallDriver(machine, 3);
    InstallDriver(machine, 2);
    ASSERT_TRUE(qp::spool::AddLocalPrinter("K1", "LPT1:", kDriver));
    ASSERT_TRUE(qp::spool::AddLocalPrinter("K1 (Copy 2)", "LPT2:", kDriver));
    ASSERT_TRUE(qp::spool::AddLocalPrinter("Other", "LPT3:"));
    // The default printer is one that the removal deletes, which forces the uninstall to choose
    // another.
    ASSERT_TRUE(qp::SetDefaultPrinterA("K1"));
    char installer[MAX_PATH];
    // Kind 3 asks for the installer folder, which the call also creates. The libraries are then
    // placed in its Inst2 subfolder.
    ASSERT_EQ(GetDriverFilesDirectory(kDriver, installer, MAX_PATH, 3), 0);
    for (const char* library : {"\\Inst2\\Setwright5.dll", "\\Inst2\\Setwright4.dll"})
        PlaceStandin(machine, std::string(installer) + library);
}

// Gives an empty text when there is no default printer or the call fails.
std::string DefaultPrinter() {
    char name[MAX_PATH] = {};
    qp::DWORD size = sizeof name;
    return qp::GetDefaultPrinterA(name, &size) ? name : "";
}

// Runs the whole uninstall against recording libraries, so both the final state and the exact
// order of the steps can be compared.
TEST(SetwrightRemoval, UninstallRemovesEveryVersionAndSetsADefault) {
    qp::test::Machine machine("winxp");
    SeedInstall(machine);
    // Declared after the machine, so it is destroyed before it: the library goes while the
    // simulated system it worked on still exists.
    BuiltSetwright dll;
    const auto uninstall = dll.Get<decltype(UninstallProcess)>("UninstallProcess");
    // This refusal must also leave no trace. The list of calls compared below holds the steps of
    // one removal, so anything done here would show up as extra entries.
    EXPECT_EQ(uninstall(kOwner, nullptr, kDriver), -1) << "no module with the texts";
    ASSERT_EQ(uninstall(qp::HWND{}, Texts(), kDriver), 0) << "as an uninstaller without a window calls it";
    EXPECT_EQ(qp::spool::LocalPrinterNames(), std::vector<std::string>{"Other"});
    EXPECT_TRUE(Drivers().empty() || std::none_of(Drivers().begin(), Drivers().end(),
                                                  [](const auto& d) { return d.first == kDriver; }));
    // Version 3 goes before version 2, and within a version the driver's event comes before the
    // deletion, while the UI library that records it is still there. The 2 in the event lines is
    // not the version, as it is the same for both. The INF files follow once for the whole driver,
    // and the default printer is set last, when the deleted printers can no longer be chosen.
    const std::vector<std::string> expected = {
        "MervanDriverEvent Mervan K1 2 0", "DeletePrinterDriver5 Mervan K1 3",
        "MervanDriverEvent Mervan K1 2 0", "DeletePrinterDriver5 Mervan K1 2",
        "DelInfFiles Mervan K1",           "DLL_SetDefaultPrinter5 Other"};
    EXPECT_EQ(StandinCalls(machine), expected);
    EXPECT_EQ(DefaultPrinter(), "Other");
    char temp[MAX_PATH];
    // The path comes with its closing backslash, so the file name is appended as it is.
    ASSERT_TRUE(DLL_GetTempDirPath(temp));
    EXPECT_FALSE(machine.Exists(std::string(temp) + "Setwright5.dll")) << "the temporary copy goes";
    EXPECT_FALSE(InstDelPrinterDriver(kDriver, 3)) << "no delete entry outside a removal";
}

// Repeats the uninstall with the real utility libraries in place of the recording ones, on one
// system that uses Setwright5 and on one that uses Setwright4.
TEST(SetwrightRemoval, UninstallWithTheBuiltUtilityLibraries) {
    struct Case {
        const char* preset;
        const char* library; // as the installer folder holds it
        const char* built;
        std::vector<qp::DWORD> versions;
    };
    // Windows XP gets both driver versions, NT 4 just version 2. The expected number of driver
    // events follows from this list.
    const Case cases[] = {{"winxp", "Setwright5.dll", "Setwright5.so", {3, 2}},
                          {"nt4", "Setwright4.dll", "Setwright4.so", {2}}};
    for (const Case& c : cases) {
        qp::test::Machine machine(c.preset);
        for (const qp::DWORD version : c.versions)
            InstallDriver(machine, version);
        ASSERT_TRUE(qp::spool::AddLocalPrinter("K1", "LPT1:", kDriver));
        ASSERT_TRUE(qp::spool::AddLocalPrinter("Other", "LPT3:"));
        ASSERT_TRUE(qp::SetDefaultPrinterA("K1"));
        char installer[MAX_PATH];
        ASSERT_EQ(GetDriverFilesDirectory(kDriver, installer, MAX_PATH, 3), 0);
        // Puts the built library at the path and under the name that the uninstall looks for on
        // the simulated machine.
        ASSERT_TRUE(
            qp::test::InstallEntries(machine, {{std::string(installer) + "\\Inst2\\" + c.library, c.built}}));
        BuiltSetwright dll;
        const auto uninstall = dll.Get<decltype(UninstallProcess)>("UninstallProcess");
        ASSERT_EQ(uninstall(qp::HWND{}, Texts(), kDriver), 0) << c.preset;
        EXPECT_EQ(qp::spool::LocalPrinterNames(), std::vector<std::string>{"Other"}) << c.preset;
        EXPECT_TRUE(Drivers().empty()) << c.preset;
        EXPECT_EQ(DefaultPrinter(), "Other") << c.preset;
        // The utility libraries are real here and the driver's UI library is still the recording
        // one, so the test counts driver events instead of comparing a full list. One event per
        // version is due: two on winxp, one on nt4.
        const auto calls = StandinCalls(machine);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "MervanDriverEvent Mervan K1 2 0"),
                  static_cast<std::ptrdiff_t>(c.versions.size()))
            << c.preset;
    }
}

// Each case sets up one obstacle on a fresh machine and checks that the uninstall stops before its
// first step. Printers, drivers and the record of calls must all be as they were.
TEST(SetwrightRemoval, WholeRemovalsRefuseWhileTheDriverIsBusy) {
    enum Busy { kJob, kFileOpen, kNoLibrary };
    struct Case {
        Busy busy;
        const char* text; // the refusal shown, or none
    };
    const Case cases[] = {
        {kJob, "Jobs are waiting"}, {kFileOpen, "The driver is in use"}, {kNoLibrary, nullptr}};
    for (const Case& c : cases) {
        qp::test::Machine machine("winxp");
        SeedInstall(machine);
        BuiltSetwright dll;
        // Stays invalid except in the open file case, which is how the end of the loop knows
        // whether there is a handle to close.
        qp::HANDLE held = qp::INVALID_HANDLE_VALUE;
        char installer[MAX_PATH];
        ASSERT_EQ(GetDriverFilesDirectory(kDriver, installer, MAX_PATH, 3), 0);
        // The job waits at the second printer of the driver, not at the default one, so a check of
        // the default printer alone would miss it.
        if (c.busy == kJob)
            QueueJob("K1 (Copy 2)");
        // Share mode 0 denies any further opening while the handle lives, which is how a driver
        // file in use looks to the check. The file is the copy in the version 3 folder.
        if (c.busy == kFileOpen)
            held = qp::CreateFileA((DriverFolder() + "3\\MERVDRV.DLL").c_str(), qp::GENERIC_READ, 0, nullptr,
                                   qp::OPEN_EXISTING, 0, nullptr);
        // Setwright4.dll stays in the folder. The case thus also shows that Windows XP does not
        // fall back to it when Setwright5.dll is absent.
        if (c.busy == kNoLibrary) {
            ASSERT_TRUE(qp::DeleteFileA((std::string(installer) + "\\Inst2\\Setwright5.dll").c_str()));
        }
        const auto uninstall = dll.Get<decltype(UninstallProcess)>("UninstallProcess");
        EXPECT_EQ(uninstall(kOwner, Texts(), kDriver), -1) << c.busy;
        const auto boxes = machine.MessageBoxes();
        // The missing library is refused without a box, so the return value is the only sign of
        // it.
        ASSERT_EQ(boxes.size(), c.text ? 1u : 0u) << c.busy;
        if (c.text) {
            EXPECT_EQ(boxes[0].text, c.text);
            EXPECT_EQ(boxes[0].caption, "Mervan Setup");
            EXPECT_EQ(boxes[0].owner, kOwner);
        }
        // The counts are those of the seeded install: two printers of the driver and "Other", and
        // the driver in two versions.
        EXPECT_EQ(qp::spool::LocalPrinterNames().size(), 3u) << "nothing deleted " << c.busy;
        EXPECT_EQ(Drivers().size(), 2u) << c.busy;
        // Even the driver's event must not be sent before a refusal, or the driver would be told
        // of a removal that does not happen.
        EXPECT_TRUE(StandinCalls(machine).empty()) << c.busy;
        if (held != qp::INVALID_HANDLE_VALUE)
            qp::CloseHandle(held);
    }
}

// This removal returns 1 for success and 0 for failure, unlike the uninstall with its 0 and -1. It
// takes the utility library's path from the caller and removes version 3 alone on Windows 2000.
TEST(SetwrightRemoval, DeletePrinterAndDriverTakesTheVersionOfThisWindows) {
    qp::test::Machine machine("win2000");
    SeedInstall(machine);
    char installer[MAX_PATH];
    ASSERT_EQ(GetDriverFilesDirectory(kDriver, installer, MAX_PATH, 3), 0);
    const std::string utility5 = std::string(installer) + "\\Inst2\\Setwright5.dll";
    BuiltSetwright dll;
    const auto remove = dll.Get<decltype(DLL_DeletePrinterAndDriver)>("DLL_DeletePrinterAndDriver");
    EXPECT_EQ(remove(kDriver, "C:\\Missing\\Setwright5.dll", nullptr, nullptr, kOwner, Texts()), 0)
        << "a library that does not load removes nothing and says so";
    EXPECT_EQ(Drivers().size(), 2u);
    ASSERT_EQ(remove(kDriver, utility5.c_str(), nullptr, nullptr, kOwner, Texts()), 1);
    const auto left = Drivers();
    // Version 2 stays installed although the printers of the driver are gone, since the printers
    // are removed by driver name and the driver by version.
    EXPECT_EQ(left, (std::vector<std::pair<std::string, qp::DWORD>>{{kDriver, 2}}));
    EXPECT_EQ(qp::spool::LocalPrinterNames(), std::vector<std::string>{"Other"});
    // Compared with the full uninstall, the lines for version 2 and the call that sets a default
    // printer are absent.
    const std::vector<std::string> expected = {"MervanDriverEvent Mervan K1 2 0",
                                               "DeletePrinterDriver5 Mervan K1 3", "DelInfFiles Mervan K1"};
    EXPECT_EQ(StandinCalls(machine), expected);
}

// Follows the checks from the collected driver entries to the list of file names, then to the
// probes for open files and queued jobs that use such names.
TEST(SetwrightRemoval, TheDriverFileListAndItsBusyChecks) {
    qp::test::Machine machine("win2000");
    InstallDriver(machine, 3);
    InstallDriver(machine, 2);
    // Without a version the collection takes both installed ones, with version 3 first.
    const auto entries = setwright::CollectDrivers(kDriver, std::nullopt);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].version, 3u);
    EXPECT_EQ(entries[1].version, 2u);
    // The names come out in lower case and once each, although two versions list them and
    // MERVDRV.DLL is both the driver file and a dependent. The help file brings hxk1.gid and
    // hxk1.ftg with it, which Windows Help creates beside it. The data file MERVK1.PPD is not in
    // the list.
    EXPECT_EQ(setwright::DriverFiles(),
              (std::vector<std::string>{"mervdrv.dll", "qztuik1.dll", "hxk1.gid", "hxk1.ftg", "hxk1.hlp"}));

    BuiltSetwright dll;
    const auto check = dll.Get<decltype(DLL_CheckInst)>("DLL_CheckInst");
    const auto inUse = dll.Get<decltype(ChkHXPrnDriverFile)>("ChkHXPrnDriverFile");
    const auto jobs = dll.Get<decltype(ChkLeftData_Spool)>("ChkLeftData_Spool");
    // 112 is the answer when nothing stands in the way. The same call gives 110 below, while a
    // driver file is held open.
    EXPECT_EQ(check(kDriver, 0), 112);
    // The length is 12 + 9 for the two names with their NULs, plus 1 for the literal's own
    // terminator. This makes the double NUL that ends the list.
    const std::string list("mervdrv.dll\0hxk1.hlp\0", 22);
    EXPECT_EQ(inUse(list.c_str()), nullptr);
    {
        // The file is held in the version 2 folder, while the list has bare names. The probe
        // therefore has to look into the version folders itself, the older one included.
        const qp::HANDLE held = qp::CreateFileA((DriverFolder() + "2\\HXK1.HLP").c_str(), qp::GENERIC_READ, 0,
                                                nullptr, qp::OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, qp::INVALID_HANDLE_VALUE);
        // Offset 12 is the first character after "mervdrv.dll" and its NUL. The result points into
        // the caller's list and is valid just as long as that list.
        EXPECT_EQ(inUse(list.c_str()), list.c_str() + 12) << "the held name, in the caller's list";
        EXPECT_EQ(check(kDriver, 0), 110);
        qp::CloseHandle(held);
    }
    EXPECT_EQ(qp::test::ReadHostFile(machine.Host(DriverFolder() + "2\\HXK1.HLP")), "driver file")
        << "the probe never writes the file";

    ASSERT_TRUE(qp::spool::AddLocalPrinter("K1", "LPT1:", kDriver));
    ASSERT_TRUE(qp::spool::AddLocalPrinter("Other", "LPT2:"));
    // The first job goes to a printer with another driver, so the effect of the file name filter
    // can be seen before the maker's own printer gets one.
    QueueJob("Other");
    // A null name means any printer. The 1 counts jobs that merely wait, while with 0 the paused
    // job is not counted.
    EXPECT_EQ(jobs(nullptr, 1), 1);
    EXPECT_EQ(jobs("qztui", 1), 0) << "the job is on another maker's printer";
    EXPECT_EQ(jobs(nullptr, 0), 0) << "a queued job that is not active";
    // A job on another maker's printer does not block the removal of this driver.
    EXPECT_EQ(check(kDriver, 0), 112);
    QueueJob("K1");
    // The filter accepts the full name of the UI library. The shorter "qztui" above found nothing
    // because K1 had no job yet.
    EXPECT_EQ(jobs("qztuik1.dll", 1), 1);
}

TEST(SetwrightRemoval, NtFourKeepsTheCommonFilesOfItsVersionFolder) {
    qp::test::Machine machine("nt4");
    const std::string folder = DriverFolder();
    // Each name exists in the driver folder and in the version folder, so the four outcomes can be
    // told apart.
    for (const std::string& file :
         {folder + "COMMON.DLL", folder + "2\\COMMON.DLL", folder + "OWN.DLL", folder + "2\\OWN.DLL"})
        machine.Write(file, "x");
    BuiltSetwright dll;
    const auto remove = dll.Get<decltype(InstDelCopyFiles)>("InstDelCopyFiles");
    // The second list names the common files, in lower case on purpose: COMMON.DLL must still
    // match. Both lists end with a double NUL, the first through the string's own terminator.
    const std::string files("COMMON.DLL\0OWN.DLL\0..\\..\\win.ini\0", 33), common("common.dll\0", 12);
    machine.Write("C:\\WINNT\\win.ini", "[windows]\n");
    // A name that is passed over does not make the call fail; the result is still 1.
    EXPECT_EQ(remove(files.c_str(), common.c_str()), 1);
    // Being common protects the copy in the version folder alone. The copy one level up goes like
    // any other file.
    EXPECT_TRUE(machine.Exists(folder + "2\\COMMON.DLL"));
    for (const std::string& gone : {folder + "COMMON.DLL", folder + "OWN.DLL", folder + "2\\OWN.DLL"})
        EXPECT_FALSE(machine.Exists(gone)) << gone;
    EXPECT_TRUE(machine.Exists("C:\\WINNT\\win.ini")) << "names with a path are not driver files";
}

// TRUE means that the file is gone or will go at the next restart, so the result and the presence
// of the file are checked separately.
TEST(SetwrightRemoval, DelDriverFileSaysWhetherTheFileWent) {
    qp::test::Machine machine("winxp");
    BuiltSetwright dll;
    const auto del = dll.Get<decltype(DelDriverFile)>("DelDriverFile");
    machine.Write("C:\\Drv\\plain.dll", "x");
    machine.Write("C:\\Drv\\readonly.dll", "x");
    ASSERT_TRUE(qp::SetFileAttributesA("C:\\Drv\\readonly.dll", qp::FILE_ATTRIBUTE_READONLY));
    machine.Write("C:\\Drv\\loaded.dll", "x");
    // Holds the file as a loaded image, which cannot be deleted at once. The hold works on the
    // real file, hence the host path.
    const int loaded = qp::HoldImageFile(machine.Host("C:\\Drv\\loaded.dll"));
    ASSERT_GE(loaded, 0);
    struct Case {
        const char* path;
        qp::BOOL result;
        qp::DWORD error; // when it fails
        bool goneNow;
    };
    // A read-only file is deleted all the same. A loaded one reports success but stays for now.
    // The missing file counts as gone since it never existed, and a folder is refused as access
    // denied.
    const Case cases[] = {
        {"C:\\Drv\\plain.dll", TRUE, 0, true},
        {"C:\\Drv\\readonly.dll", TRUE, 0, true},
        {"C:\\Drv\\loaded.dll", TRUE, 0, false}, // at the next restart
        {"C:\\Drv\\missing.dll", FALSE, qp::ERROR_FILE_NOT_FOUND, true},
        {"C:\\Drv", FALSE, qp::ERROR_ACCESS_DENIED, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(del(c.path), c.result) << c.path;
        // The last error has a meaning only after a failure, so it is not looked at when the call
        // succeeds.
        if (!c.result) {
            EXPECT_EQ(qp::GetLastError(), c.error) << c.path;
        }
        EXPECT_EQ(!machine.Exists(c.path), c.goneNow) << c.path;
    }
    // The hold ends first, as it would at a restart. The pending operations can then delete the
    // file that was left over.
    qp::ReleaseImageFile(loaded);
    ASSERT_TRUE(qp::machine::RunPendingFileOperations());
    EXPECT_FALSE(machine.Exists("C:\\Drv\\loaded.dll"));
    // The refused folder must not have been put on the restart list either, or it could go now.
    EXPECT_TRUE(machine.Exists("C:\\Drv"));
}

TEST(SetwrightRemoval, RecursiveRemovalsNeverLeaveTheirFolder) {
    qp::test::Machine machine("winxp");
    BuiltSetwright dll;
    const auto removeAll = dll.Get<decltype(RemoveDirAll)>("RemoveDirAll");
    const auto delFolder = dll.Get<decltype(DelFolder)>("DelFolder");
    namespace fs = std::filesystem;
    // Lies beside the machine's root, so it is outside any simulated drive and can be reached
    // through links alone. Its name is built from the root's name.
    const fs::path outside = machine.Root().parent_path() / (machine.Root().filename().string() + "-outside");
    fs::create_directories(outside / "deep");
    { std::ofstream(outside / "deep" / "precious.txt") << "keep"; }
    machine.Write("C:\\Keep\\file.txt", "keep");
    // Writing a file creates its folder. Deleting the file again leaves the empty folder that
    // DelFolder needs further down.
    machine.Write("C:\\Empty\\.keep", "");
    ASSERT_TRUE(qp::DeleteFileA("C:\\Empty\\.keep"));
    // Two ways out are laid: a link as the last part of the path, and one in the middle, where the
    // named folder "deep" is itself an ordinary one.
    fs::create_symlink(outside, machine.Host("C:\\LinkOut"));
    fs::create_directories(machine.Host("C:\\Via"));
    fs::create_symlink(outside, machine.Host("C:\\Via\\Out"));
    // Covers the drive itself, system folders in either letter case and below, dot parts, doubled
    // separators, relative paths, forward slashes, network paths and paths through links.
    // "C:\\Keep\\.." shows why dots are refused: it reads like a subfolder but means the drive's
    // root.
    const char* refused[] = {"",
                             "C:",
                             "C:\\",
                             "C:\\WINDOWS",
                             "C:\\windows\\",
                             "C:\\WINDOWS\\system32",
                             "C:\\WINDOWS\\SYSTEM32\\spool\\drivers\\w32x86\\3",
                             "C:\\Program Files",
                             "C:\\Documents and Settings",
                             "C:\\Keep\\..",
                             "C:\\Keep\\..\\WINDOWS",
                             "C:\\Keep\\.",
                             "C:\\Keep\\\\file",
                             "..",
                             "Keep",
                             "C:/Keep",
                             "\\\\server\\share\\Keep",
                             "C:\\LinkOut",
                             "C:\\Via\\Out\\deep"};
    for (const char* path : refused) {
        // Both removals get the same paths, so the two entry points must keep the same limits.
        EXPECT_EQ(removeAll(path), 0) << "'" << path << "'";
        EXPECT_FALSE(delFolder(path)) << "'" << path << "'";
    }
    EXPECT_TRUE(fs::exists(outside / "deep" / "precious.txt"));
    EXPECT_TRUE(machine.Exists("C:\\Keep\\file.txt"));
    EXPECT_TRUE(machine.Exists("C:\\WINDOWS\\system32"));

    machine.Write("C:\\Tree\\sub\\inner\\a.txt", "a");
    machine.Write("C:\\Tree\\b.txt", "b");
    // One link to a folder lies deep in the tree and one to a file at its top. A walk that
    // followed either would delete something the later checks look for.
    fs::create_symlink(outside, machine.Host("C:\\Tree\\sub\\out"));
    fs::create_symlink(machine.Host("C:\\Keep\\file.txt"), machine.Host("C:\\Tree\\file-link"));
    EXPECT_EQ(removeAll("C:\\Tree"), 1);
    EXPECT_FALSE(machine.Exists("C:\\Tree"));
    EXPECT_TRUE(fs::exists(outside / "deep" / "precious.txt")) << "a link goes, not what it points at";
    EXPECT_TRUE(machine.Exists("C:\\Keep\\file.txt"));
    EXPECT_TRUE(delFolder("C:\\Empty"));

    // Here a read-only file is an obstacle, whereas DelDriverFile deletes one. The walk reports 0,
    // and nothing is claimed about c.txt, whose fate depends on the order of the walk.
    machine.Write("C:\\Locked\\a.txt", "a");
    machine.Write("C:\\Locked\\b\\c.txt", "c");
    ASSERT_TRUE(qp::SetFileAttributesA("C:\\Locked\\a.txt", qp::FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(removeAll("C:\\Locked"), 0) << "a file that cannot go stops the walk";
    EXPECT_TRUE(machine.Exists("C:\\Locked\\a.txt"));
    // The folder is not under the machine's root, so the test removes it itself.
    fs::remove_all(outside);
}

TEST(SetwrightRemoval, UninstallRecordAndSingleSteps) {
    qp::test::Machine machine("winxp");
    BuiltSetwright dll;
    const char* key = "SOFTWARE\\Mervan\\QztUninst";
    ASSERT_EQ(qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, key, "Uninstall Driver", "Mervan K1"), 0);
    // A subkey under the record makes the case harder: RegDeleteKey refuses a key that still has
    // subkeys, so the removal has to go down into it.
    ASSERT_EQ(qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, std::string(key) + "\\Uninstall Driver", "x", "y"),
              0);
    EXPECT_EQ(dll.Get<decltype(UninstUnInitialize)>("UninstUnInitialize")(0, 0, 0), 0);
    qp::HKEY opened = nullptr;
    // Any error will do here; what counts is that the key can no longer be opened.
    EXPECT_NE(qp::RegOpenKeyExA(qp::HKEY_LOCAL_MACHINE, key, 0, qp::KEY_READ, &opened), 0);

    // The spooler loads a monitor's library from the system folder, so it must be there before the
    // monitor is added.
    PlaceStandin(machine, qp::SystemDirectory() + "\\QZTLM.DLL");
    std::string name = "Mervan Language Monitor", environment = qp::ENVIRONMENT_NT, file = "QZTLM.DLL";
    qp::MONITOR_INFO_2A monitor{name.data(), environment.data(), file.data()};
    ASSERT_TRUE(qp::AddMonitorA(nullptr, 2, reinterpret_cast<qp::LPBYTE>(&monitor)));
    const auto delMonitor = dll.Get<decltype(InstDelMonitor)>("InstDelMonitor");
    {
        // The fault lasts until the end of the block. The same call then succeeds once, and fails
        // again when the monitor is gone.
        qp::test::ScopedFault fault("spool.DeleteMonitor", qp::ERROR_ACCESS_DENIED);
        EXPECT_EQ(delMonitor(name.c_str()), 0) << "the spooler's refusal is the result";
    }
    EXPECT_EQ(delMonitor(name.c_str()), 1);
    EXPECT_EQ(delMonitor(name.c_str()), 0);

    char folder[MAX_PATH] = {};
    qp::DWORD needed = 0;
    ASSERT_TRUE(qp::GetPrintProcessorDirectoryA(nullptr, nullptr, 1, reinterpret_cast<qp::LPBYTE>(folder),
                                                sizeof folder, &needed));
    machine.Write(std::string(folder) + "\\MERVPP.DLL", "processor");
    std::string processorFile = "MERVPP.DLL", processorName = "MervanPP";
    ASSERT_TRUE(qp::AddPrintProcessorA(nullptr, nullptr, processorFile.data(), processorName.data()));
    // The removal is given nothing but this file: it has to read the processor's name for the
    // spooler and the library's name for the file to delete.
    machine.Write("C:\\Setup\\QZT.INI", "[config]\nPrintProcessor=MervanPP\nPrintProcessorDLL=MERVPP.DLL\n");
    const auto delProcessor = dll.Get<decltype(InstDelProcessor)>("InstDelProcessor");
    EXPECT_EQ(delProcessor("C:\\Setup\\QZT.INI"), 1);
    EXPECT_FALSE(machine.Exists(std::string(folder) + "\\MERVPP.DLL"));
    EXPECT_EQ(delProcessor("C:\\Setup\\QZT.INI"), 0) << "no longer installed";

    ASSERT_TRUE(qp::spool::AddLocalPrinter("K1", "LPT1:"));
    std::string printerName = "K1";
    // Everything but the name is zero, which shows that the printer is found by its name and that
    // no other field has to be filled.
    qp::PRINTER_INFO_2A printer{};
    printer.pPrinterName = printerName.data();
    const auto delPrinter = dll.Get<decltype(InstDelPrinter)>("InstDelPrinter");
    {
        // A failed deletion must be reported and must leave the printer in place, so the call can
        // be repeated after the fault ends.
        qp::test::ScopedFault fault("spool.DeletePrinter", qp::ERROR_NOT_ENOUGH_MEMORY);
        EXPECT_FALSE(delPrinter(&printer));
        EXPECT_EQ(qp::spool::LocalPrinterNames(), std::vector<std::string>{"K1"});
    }
    EXPECT_TRUE(delPrinter(&printer));
    EXPECT_TRUE(qp::spool::LocalPrinterNames().empty());
}

} // namespace
