// Printer drivers: the level-6 record, adding with copy flags, deleting records and files with
// the delete flags (shared files, versions, printers and files in use), SetPrinter level 5's
// default bit, and colour profiles associated with a printer.
#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/mscms.h"
#include "qp/registry.h"
#include "qp/spool.h"
#include "qp/spooldrivers.h"
#include "qp/spoolsetup.h"

#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The driver folder of the machine's system folder (C:\WINNT on Windows 2000, C:\WINDOWS on XP).
std::string DriverFolder() {
    // A failed call is only recorded, because gtest's ASSERT macros cannot be used in a function
    // that returns a value. The zero fill gives the conversion to std::string below a terminator
    // to stop at even if nothing was written.
    char folder[qp::MAX_PATH] = {};
    qp::DWORD need = 0;
    EXPECT_TRUE(qp::GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<qp::LPBYTE>(folder),
                                               sizeof folder, &need));
    return folder;
}

// Installed copies live one level below the driver folder, in a subfolder named after cVersion in
// decimal: version 3 of a driver ends in "\3". The same file name in versions 2 and 3 is therefore
// two separate files, which the deletion tests rely on.
std::string Folder(qp::DWORD version) {
    return DriverFolder() + "\\" + std::to_string(version);
}

// A driver whose files are written into the driver folder first, the last dependent file
// shared with other drivers.
struct DriverFiles {
    // A bare pointer, so it must outlive the struct; the callers pass string literals.
    const char* name;
    // Goes into cVersion and so decides which version folder receives the copies.
    qp::DWORD version;
    std::vector<std::string> files; // driver, data, then dependent files
};

// Puts the source files in the driver folder, then registers them by bare name, so the spooler has
// to find them there and copy them into the version folder. The list needs at least two entries;
// at(0) and at(1) throw on a shorter one. Sources stay in the driver folder whether or not the
// call succeeds.
qp::BOOL AddDriver(const qp::test::Machine& machine, const DriverFiles& wanted, qp::DWORD level = 3) {
    // Each file's content is its own name, so a later Read shows whether an installed copy still
    // holds the source text or has been changed since.
    for (const auto& file : wanted.files)
        machine.Write(DriverFolder() + "\\" + file, file);
    // The record takes pointers to writable text, so the strings are copied into locals that stay
    // alive until the call returns.
    std::string name = wanted.name, driver = wanted.files.at(0), data = wanted.files.at(1), dependent;
    // Dependent files form one block of null-terminated names closed by an additional null. Three
    // files K5DRV.DLL, K5.INI and SHARED.DLL give "SHARED.DLL\0\0"; with two files the loop adds
    // nothing and the block is an empty list.
    for (std::size_t i = 2; i < wanted.files.size(); ++i)
        dependent += wanted.files[i] + '\0';
    dependent += '\0';
    // One level 6 record serves level 3 as well, because the level 3 fields are the first part of
    // the level 6 layout. Fields not set here stay null, the environment among them.
    qp::DRIVER_INFO_6A info{};
    info.cVersion = wanted.version;
    info.pName = name.data();
    info.pDriverPath = driver.data();
    info.pDataFile = data.data();
    info.pDependentFiles = dependent.data();
    return qp::AddPrinterDriverA(nullptr, level, reinterpret_cast<qp::LPBYTE>(&info));
}

// Asks for the size first, then for the records. The records point to texts inside the returned
// buffer, so a caller has to keep that buffer for as long as it reads them.
std::vector<qp::BYTE> Drivers(qp::DWORD level, qp::DWORD& count) {
    qp::DWORD need = 0;
    // The result is left unchecked because both outcomes are legitimate: the probe fails when
    // there are records to return and succeeds when no driver is installed. In that second case
    // need stays 0 and the real call below must succeed with nothing.
    qp::EnumPrinterDriversA(nullptr, nullptr, level, nullptr, 0, &need, &count);
    std::vector<qp::BYTE> buffer(need);
    EXPECT_TRUE(qp::EnumPrinterDriversA(nullptr, nullptr, level, buffer.data(), need, &need, &count));
    return buffer;
}

// "name/version" of every installed driver, in enumeration order.
std::string Installed() {
    qp::DWORD count = 0;
    // Level 2 is enough here, as it carries both the name and cVersion.
    const auto buffer = Drivers(2, count);
    std::string list;
    for (qp::DWORD i = 0; i < count; ++i) {
        // The fixed-size records stand side by side at the start of the buffer, so the index works
        // as on a plain array.
        const auto& d = reinterpret_cast<const qp::DRIVER_INFO_2A*>(buffer.data())[i];
        // A space follows every entry, the last one too. That is why expected lists read "K4/3 "
        // with a trailing space and an empty spooler gives "".
        list += std::string(d.pName) + "/" + std::to_string(d.cVersion) + " ";
    }
    return list;
}

// Registers a full level 6 record, reads it back field by field, then adds the same driver again
// at level 3 to show that the new record replaces the old one instead of merging with it.
TEST(SpoolDrivers, LevelSixKeepsTheRecordOfTheInf) {
    qp::test::Machine machine("win2000");
    for (const char* file : {"MERVDRV.DLL", "MERVUI.DLL", "MERVK5.INI", "MERVRES.DLL"})
        machine.Write(DriverFolder() + "\\" + file, file);
    // The two list fields get their nulls appended as characters, since a string built from a
    // literal ends at the first null. With a single name the block is the name followed by two
    // nulls.
    std::string name = "Mervan K5", env = "Windows NT x86", driver = "MERVDRV.DLL", data = "MERVK5.INI",
                config = "MERVUI.DLL", dependent = std::string("MERVRES.DLL") + '\0' + '\0',
                previous = std::string("Mervan K5 Old") + '\0' + '\0', monitor = "", mfg = "Mervan",
                url = "http://www.mervan.example/", hwid = "usbprint\\mervank5f1e2", provider = "Mervan";
    qp::DRIVER_INFO_6A info{};
    info.cVersion = 3;
    info.pName = name.data();
    info.pEnvironment = env.data();
    info.pDriverPath = driver.data();
    info.pDataFile = data.data();
    info.pConfigFile = config.data();
    info.pDependentFiles = dependent.data();
    info.pszzPreviousNames = previous.data();
    // FILETIME is initialised low half first, so 0x12345678 is the low word. The halves differ,
    // which makes a swap show up in the checks below.
    info.ftDriverDate = {0x12345678, 0x01C0FFEE};
    // Four 16-bit parts with the values 1, 2, 3 and 4, so a truncated or reordered 64-bit value
    // cannot pass for the right one.
    info.dwlDriverVersion = 0x0001000200030004ULL;
    info.pszMfgName = mfg.data();
    info.pszOEMUrl = url.data();
    info.pszHardwareID = hwid.data();
    info.pszProvider = provider.data();
    ASSERT_TRUE(
        qp::AddPrinterDriverExA(nullptr, 6, reinterpret_cast<qp::LPBYTE>(&info), qp::APD_COPY_NEW_FILES))
        << qp::GetLastError();

    qp::DWORD count = 0;
    const auto buffer = Drivers(6, count);
    ASSERT_EQ(count, 1u);
    const auto& d = *reinterpret_cast<const qp::DRIVER_INFO_6A*>(buffer.data());
    EXPECT_EQ(d.cVersion, 3u);
    EXPECT_STREQ(d.pName, "Mervan K5");
    // The names went in bare and come back as full paths into the version 3 folder. Comparing with
    // a std::string compares the text, not the pointer.
    EXPECT_EQ(d.pDriverPath, Folder(3) + "\\MERVDRV.DLL");
    EXPECT_EQ(d.pConfigFile, Folder(3) + "\\MERVUI.DLL");
    // The comparison ends at the first null, so it sees the first name of the list and says
    // nothing about the closing null.
    EXPECT_EQ(d.pDependentFiles, Folder(3) + "\\MERVRES.DLL");
    EXPECT_STREQ(d.pszzPreviousNames, "Mervan K5 Old");
    // This field was never filled in, and it comes back as null rather than as an empty text.
    EXPECT_EQ(d.pMonitorName, nullptr);
    EXPECT_EQ(d.ftDriverDate.dwLowDateTime, 0x12345678u);
    EXPECT_EQ(d.ftDriverDate.dwHighDateTime, 0x01C0FFEEu);
    EXPECT_EQ(d.dwlDriverVersion, 0x0001000200030004ULL);
    EXPECT_STREQ(d.pszMfgName, "Mervan");
    EXPECT_STREQ(d.pszOEMUrl, "http://www.mervan.example/");
    EXPECT_STREQ(d.pszHardwareID, "usbprint\\mervank5f1e2");
    EXPECT_STREQ(d.pszProvider, "Mervan");
    // Shows that the file itself was copied, beyond the path in the record being right.
    EXPECT_EQ(machine.Read(Folder(3) + "\\MERVRES.DLL"), "MERVRES.DLL");

    // Re-added at level 3, the record keeps nothing of level 6.
    ASSERT_TRUE(AddDriver(machine, {"Mervan K5", 3, {"MERVDRV.DLL", "MERVK5.INI"}}));
    // The second listing gets a buffer of its own, since d above still points into the first.
    const auto again = Drivers(6, count);
    const auto& r = *reinterpret_cast<const qp::DRIVER_INFO_6A*>(again.data());
    EXPECT_EQ(r.pszHardwareID, nullptr);
    EXPECT_EQ(r.dwlDriverVersion, 0u);
}

// Each row trips one check on a fresh machine: level 6 on two systems that refuse it, level 4 with
// a copy flag, two copy flags that exclude each other, and a flag bit the call does not accept.
TEST(SpoolDrivers, LevelSixAndTheCopyFlagsAreRefusedWhereTheyDoNotApply) {
    struct Case {
        const char* preset;
        qp::DWORD level, flags, error;
    } cases[] = {
        {"nt4", 6, qp::APD_COPY_ALL_FILES, qp::ERROR_INVALID_LEVEL},
        {"win98", 6, qp::APD_COPY_ALL_FILES, qp::ERROR_INVALID_LEVEL},
        {"winxp", 4, qp::APD_COPY_ALL_FILES, qp::ERROR_INVALID_LEVEL},
        {"winxp", 6, qp::APD_COPY_ALL_FILES | qp::APD_COPY_NEW_FILES, qp::ERROR_INVALID_PARAMETER},
        {"winxp", 6, 0x100, qp::ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        qp::test::Machine machine(c.preset);
        // The driver file is present so that a missing file cannot be the cause of the refusal.
        machine.Write(DriverFolder() + "\\D.DLL", "d");
        std::string name = "X", driver = "D.DLL";
        // The largest record is passed at every level, so a call that reads a level 4 record stays
        // inside it.
        qp::DRIVER_INFO_6A info{};
        info.cVersion = 3;
        info.pName = name.data();
        info.pDriverPath = driver.data();
        EXPECT_FALSE(qp::AddPrinterDriverExA(nullptr, c.level, reinterpret_cast<qp::LPBYTE>(&info), c.flags))
            << c.preset << " " << c.level;
        EXPECT_EQ(qp::GetLastError(), c.error) << c.preset << " " << c.level;
    }
}

// Changes the installed copy and gives it a later time than the source. The same record is then
// added twice: once with the flag that respects file times, once with the flag that overwrites
// regardless.
TEST(SpoolDrivers, CopyNewFilesKeepsAnInstalledCopyWrittenLater) {
    qp::test::Machine machine("winxp");
    // Leaves "K1.INI" as the content of both the source and the version 3 copy, so the edit below
    // makes the two distinguishable.
    ASSERT_TRUE(AddDriver(machine, {"K1", 3, {"K1.DLL", "K1.INI"}}));
    // The installed copy is changed afterwards, so it is the later one.
    machine.Write(Folder(3) + "\\K1.INI", "edited");
    // A high half of 0x7FFFFFFF lies far in the future, so the installed copy is later than the
    // source whatever the clock says. Relying on the order of two quick writes could give equal
    // times.
    qp::FILETIME later{0, 0x7FFFFFFF};
    // Setting a file time needs write access. OPEN_EXISTING makes the open fail if the driver was
    // not installed where the test expects it, instead of creating an empty file there.
    const qp::HANDLE h = qp::CreateFileA((Folder(3) + "\\K1.INI").c_str(), qp::GENERIC_WRITE, 0, nullptr,
                                         qp::OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, qp::INVALID_HANDLE_VALUE);
    ASSERT_TRUE(qp::SetFileTime(h, nullptr, nullptr, &later));
    // Closed before the driver is added again, because the handle shares nothing and would keep
    // the copy from being replaced.
    qp::CloseHandle(h);

    std::string name = "K1", driver = "K1.DLL", data = "K1.INI";
    qp::DRIVER_INFO_3A info{};
    info.cVersion = 3;
    info.pName = name.data();
    info.pDriverPath = driver.data();
    info.pDataFile = data.data();
    ASSERT_TRUE(
        qp::AddPrinterDriverExA(nullptr, 3, reinterpret_cast<qp::LPBYTE>(&info), qp::APD_COPY_NEW_FILES));
    EXPECT_EQ(machine.Read(Folder(3) + "\\K1.INI"), "edited");
    ASSERT_TRUE(
        qp::AddPrinterDriverExA(nullptr, 3, reinterpret_cast<qp::LPBYTE>(&info), qp::APD_COPY_ALL_FILES));
    // The content is back to the source's own name, so the later time did not protect the edited
    // copy this time.
    EXPECT_EQ(machine.Read(Folder(3) + "\\K1.INI"), "K1.INI");
}

// K5 in versions 2 and 3 and K4 in version 3; SHARED.DLL is named by K5 and K4 in version 3.
void InstallFamily(const qp::test::Machine& machine) {
    // Version 2 of K5 names no shared file, so its files can all be deleted while version 3's
    // cannot. Installed() lists this family as "K5/2 K4/3 K5/3 ", which is not the order of
    // adding. A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(AddDriver(machine, {"K5", 2, {"K5DRV.DLL", "K5.INI"}}));
    ASSERT_TRUE(AddDriver(machine, {"K5", 3, {"K5DRV.DLL", "K5.INI", "SHARED.DLL"}}));
    ASSERT_TRUE(AddDriver(machine, {"K4", 3, {"K4DRV.DLL", "K4.INI", "SHARED.DLL"}}));
}

// Deletes K5 from the same three records in seven ways and compares the remaining records and
// files. For version 3 with unused files, K5.INI and K5DRV.DLL go, SHARED.DLL stays because K4
// version 3 names it, and K5.INI of version 2 stays because it is another file.
TEST(SpoolDrivers, DeleteTakesTheChosenVersionsAndOnlyFilesNoOtherRecordNames) {
    struct Case {
        const char* what;
        // The version counts only together with DPD_DELETE_SPECIFIC_VERSION; the rows without that
        // flag pass 0.
        qp::DWORD flags, version;
        qp::DWORD error; // 0: deleted
        // The expected Installed() text after the call. For the refused rows it is the full
        // family, so a partial deletion would show.
        const char* left;
        std::vector<std::string> gone, kept;
    } cases[] = {
        {"records only, every version",
         0,
         0,
         0,
         "K4/3 ",
         {},
         {Folder(3) + "\\K5.INI", Folder(2) + "\\K5.INI"}},
        {"unused files of version 3",
         qp::DPD_DELETE_UNUSED_FILES | qp::DPD_DELETE_SPECIFIC_VERSION,
         3,
         0,
         "K5/2 K4/3 ",
         {Folder(3) + "\\K5.INI", Folder(3) + "\\K5DRV.DLL"},
         {Folder(3) + "\\SHARED.DLL", Folder(2) + "\\K5.INI"}},
        {"unused files of every version",
         qp::DPD_DELETE_UNUSED_FILES,
         0,
         0,
         "K4/3 ",
         {Folder(3) + "\\K5.INI", Folder(2) + "\\K5.INI"},
         {Folder(3) + "\\SHARED.DLL", Folder(3) + "\\K4.INI"}},
        {"all files while K4 shares one",
         qp::DPD_DELETE_ALL_FILES | qp::DPD_DELETE_SPECIFIC_VERSION,
         3,
         qp::ERROR_PRINTER_DRIVER_IN_USE,
         "K5/2 K4/3 K5/3 ",
         {},
         {Folder(3) + "\\K5.INI", Folder(3) + "\\SHARED.DLL"}},
        {"all files of version 2",
         qp::DPD_DELETE_ALL_FILES | qp::DPD_DELETE_SPECIFIC_VERSION,
         2,
         0,
         "K4/3 K5/3 ",
         {Folder(2) + "\\K5.INI"},
         {Folder(3) + "\\K5.INI"}},
        {"a version not installed",
         qp::DPD_DELETE_SPECIFIC_VERSION,
         1,
         qp::ERROR_UNKNOWN_PRINTER_DRIVER,
         "K5/2 K4/3 K5/3 ",
         {},
         {}},
        {"an unknown flag", 0x10, 0, qp::ERROR_INVALID_PARAMETER, "K5/2 K4/3 K5/3 ", {}, {}},
    };
    for (const auto& c : cases) {
        // A new machine for every row, so no deletion carries over into the next one.
        qp::test::Machine machine("winxp");
        InstallFamily(machine);
        std::string name = "K5";
        // Flags of 0 go through the plain call, which takes neither flags nor a version; the other
        // rows use the extended one.
        const qp::BOOL ok =
            c.flags == 0 ? qp::DeletePrinterDriverA(nullptr, nullptr, name.data())
                         : qp::DeletePrinterDriverExA(nullptr, nullptr, name.data(), c.flags, c.version);
        EXPECT_EQ(ok, c.error == 0) << c.what;
        // The last error is compared only after a refusal, as a successful call gives no promise
        // about it.
        if (c.error) {
            EXPECT_EQ(qp::GetLastError(), c.error) << c.what;
        }
        EXPECT_EQ(Installed(), c.left) << c.what;
        for (const auto& file : c.gone)
            EXPECT_FALSE(machine.Exists(file)) << c.what << ": " << file;
        for (const auto& file : c.kept)
            EXPECT_TRUE(machine.Exists(file)) << c.what << ": " << file;
    }
}

// Ties a printer to K5 on a system that runs version 3, then shows which deletions that blocks.
// The steps build on each other: first the refusals, then version 2, then version 3 once the
// printer is gone.
TEST(SpoolDrivers, APrinterKeepsTheVersionItRuns) {
    qp::test::Machine machine("win2000");
    InstallFamily(machine);
    ASSERT_TRUE(qp::spool::AddLocalPrinter("Mervan K5", "LPT1:", "K5"));
    std::string name = "K5";
    // With flags of 0 the version argument is ignored and the request covers every version,
    // including the one in use; the second set of flags names version 3 directly. Both must be
    // refused.
    for (const qp::DWORD flags : {0u, qp::DPD_DELETE_SPECIFIC_VERSION | qp::DPD_DELETE_UNUSED_FILES}) {
        EXPECT_FALSE(qp::DeletePrinterDriverExA(nullptr, nullptr, name.data(), flags, 3)) << flags;
        EXPECT_EQ(qp::GetLastError(), qp::ERROR_PRINTER_DRIVER_IN_USE);
    }
    EXPECT_FALSE(qp::DeletePrinterDriverA(nullptr, nullptr, name.data()));
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_PRINTER_DRIVER_IN_USE);
    // The older version is only kept for clients: it goes.
    EXPECT_TRUE(qp::DeletePrinterDriverExA(nullptr, nullptr, name.data(),
                                           qp::DPD_DELETE_SPECIFIC_VERSION | qp::DPD_DELETE_UNUSED_FILES, 2));
    EXPECT_EQ(Installed(), "K4/3 K5/3 ");
    // Without the printer nothing holds the driver.
    ASSERT_EQ(qp::SHDeleteKeyA(qp::HKEY_LOCAL_MACHINE,
                               (std::string(qp::SPOOL_PRINTERS_KEY) + "\\Mervan K5").c_str()),
              qp::ERROR_SUCCESS);
    EXPECT_TRUE(qp::DeletePrinterDriverExA(nullptr, nullptr, name.data(), qp::DPD_DELETE_UNUSED_FILES, 0));
    EXPECT_EQ(Installed(), "K4/3 ");
}

// Holds one driver file open while its record is deleted. The call still succeeds: the record and
// the free files go at once, and the busy file is entered in the list that the system works
// through at restart.
TEST(SpoolDrivers, AFileInUseGoesAtTheNextRestart) {
    qp::test::Machine machine("winxp");
    InstallFamily(machine);
    const std::string busy = Folder(3) + "\\K5DRV.DLL";
    // Sharing is limited to reading. Without FILE_SHARE_DELETE an open handle keeps the file from
    // being deleted, which is the condition this test needs.
    const qp::HANDLE h = qp::CreateFileA(busy.c_str(), qp::GENERIC_READ, qp::FILE_SHARE_READ, nullptr,
                                         qp::OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, qp::INVALID_HANDLE_VALUE);
    std::string name = "K5";
    EXPECT_TRUE(qp::DeletePrinterDriverExA(nullptr, nullptr, name.data(),
                                           qp::DPD_DELETE_SPECIFIC_VERSION | qp::DPD_DELETE_UNUSED_FILES, 3));
    // Closing the handle afterwards does not remove the file; the check below still finds it,
    // since the deletion is now left to the restart.
    qp::CloseHandle(h);
    EXPECT_EQ(Installed(), "K5/2 K4/3 ");
    EXPECT_FALSE(machine.Exists(Folder(3) + "\\K5.INI"));
    EXPECT_TRUE(machine.Exists(busy));
    qp::RegValue value;
    ASSERT_TRUE(qp::RegReadValue(qp::HKEY_LOCAL_MACHINE,
                                 "SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                 "PendingFileRenameOperations", value));
    // The value holds several null-terminated texts. Building the string from the whole range
    // keeps the nulls, so find can look past the first entry.
    const std::string bytes(value.data.begin(), value.data.end());
    EXPECT_NE(bytes.find("\\??\\" + busy), std::string::npos);
}

TEST(SpoolDrivers, InjectedFailuresLeaveNothingHalfDone) {
    qp::test::Machine machine("winxp");
    // The last argument lets the fault strike once. It is used up by the next add, so
    // InstallFamily further down succeeds on the same machine.
    ASSERT_TRUE(qp::fault::Set("spool.AddPrinterDriver", qp::ERROR_DISK_FULL, 1));
    EXPECT_FALSE(AddDriver(machine, {"K5", 3, {"K5DRV.DLL", "K5.INI"}}));
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_DISK_FULL);
    EXPECT_EQ(Installed(), "");
    // Looks in the version folder, not the driver folder: the sources were written by the helper
    // before the call and are still there.
    EXPECT_FALSE(machine.Exists(Folder(3) + "\\K5DRV.DLL"));

    InstallFamily(machine);
    ASSERT_TRUE(qp::fault::Set("spool.DeletePrinterDriver", qp::ERROR_ACCESS_DENIED, 1));
    std::string name = "K5";
    EXPECT_FALSE(qp::DeletePrinterDriverExA(nullptr, nullptr, name.data(), qp::DPD_DELETE_UNUSED_FILES, 0));
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_ACCESS_DENIED);
    EXPECT_EQ(Installed(), "K5/2 K4/3 K5/3 ");
    EXPECT_TRUE(machine.Exists(Folder(3) + "\\K5.INI"));
    // The fault is spent, so the same call now goes through. This also shows that the failed
    // attempt left a state from which deletion still works.
    EXPECT_TRUE(qp::DeletePrinterDriverExA(nullptr, nullptr, name.data(), qp::DPD_DELETE_UNUSED_FILES, 0));
}

TEST(SpoolDrivers, TheDefaultBitOfLevelFiveMakesTheDefaultPrinter) {
    qp::test::Machine machine("winxp");
    ASSERT_TRUE(qp::spool::AddLocalPrinter("First", "LPT1:"));
    ASSERT_TRUE(qp::spool::AddLocalPrinter("Second", "FILE:"));
    // Makes the other printer the default first, so that the switch to "Second" below is a visible
    // change.
    ASSERT_TRUE(qp::SetDefaultPrinterA("First"));
    // Opened without asking for administer access, which both outcomes below depend on.
    qp::spool::Printer printer("Second");
    qp::DWORD need = 0;
    qp::GetPrinterA(printer.get(), 5, nullptr, 0, &need);
    std::vector<qp::BYTE> record(need);
    ASSERT_TRUE(qp::GetPrinterA(printer.get(), 5, record.data(), need, &need));
    auto& info = *reinterpret_cast<qp::PRINTER_INFO_5A*>(record.data());
    // Kept so that each later call differs from the stored attributes by one bit only. Building on
    // the modified record would carry the default bit into the shared test.
    const qp::DWORD attributes = info.Attributes;

    // Without administer access, the default bit alone is the user's to set.
    info.Attributes = attributes | qp::PRINTER_ATTRIBUTE_DEFAULT;
    ASSERT_TRUE(qp::SetPrinterA(printer.get(), 5, record.data(), 0)) << qp::GetLastError();
    char name[64];
    qp::DWORD size = sizeof name;
    ASSERT_TRUE(qp::GetDefaultPrinterA(name, &size));
    EXPECT_STREQ(name, "Second");
    info.Attributes = attributes | qp::PRINTER_ATTRIBUTE_SHARED;
    EXPECT_FALSE(qp::SetPrinterA(printer.get(), 5, record.data(), 0));
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_ACCESS_DENIED);
    // With command 0 at level 5 a record is required, so null is refused as a bad parameter.
    EXPECT_FALSE(qp::SetPrinterA(printer.get(), 5, nullptr, 0));
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_INVALID_PARAMETER);
}

TEST(SpoolDrivers, ColourProfilesAreAssociatedOnceEach) {
    qp::test::Machine machine("winxp");
    ASSERT_TRUE(qp::spool::AddLocalPrinter("K5", "LPT1:"));
    const std::string colour = "C:\\WINDOWS\\system32\\spool\\drivers\\color\\";
    machine.Write(colour + "MERVK5.ICM", "profile");
    machine.Write(colour + "MERVK5P.ICM", "profile");
    // Three ways to name a profile: a bare name found in the colour folder, a full path that is
    // stored as a bare name, and the first name again in lower case. The third call succeeds but
    // adds nothing, because names are compared without regard to case.
    EXPECT_TRUE(qp::AssociateColorProfileWithDeviceA(nullptr, "MERVK5.ICM", "K5"));
    EXPECT_TRUE(qp::AssociateColorProfileWithDeviceA(nullptr, (colour + "MERVK5P.ICM").c_str(), "K5"));
    EXPECT_TRUE(qp::AssociateColorProfileWithDeviceA(nullptr, "mervk5.icm", "K5"));
    qp::spool::Printer printer("K5");
    char list[128] = {};
    qp::DWORD type = 0, need = 0;
    ASSERT_EQ(qp::GetPrinterDataA(printer.get(), qp::kIcmProfileValue, &type,
                                  reinterpret_cast<qp::LPBYTE>(list), sizeof list, &need),
              qp::ERROR_SUCCESS);
    EXPECT_EQ(type, qp::REG_MULTI_SZ);
    // The length is given because the literal contains nulls: 11 bytes for "MERVK5.ICM" with its
    // null, 12 for "MERVK5P.ICM" with its null and 1 for the null that closes the list make 24.
    EXPECT_EQ(std::string(list, need), std::string("MERVK5.ICM\0MERVK5P.ICM\0\0", 24));

    EXPECT_FALSE(qp::AssociateColorProfileWithDeviceA(nullptr, "NOSUCH.ICM", "K5"));
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(qp::AssociateColorProfileWithDeviceA(nullptr, "MERVK5.ICM", "Nobody"));
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_INVALID_PRINTER_NAME);
}

} // namespace
