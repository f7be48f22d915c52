// The printer class installer behind a Plug-and-Play driver update on Windows 2000 and XP: the
// device that took a printer INF's driver gets its printer, named after the INF's model, on the
// device's port, once; a driver the spooler lacks comes from the INF's folder; the INF's vendor
// setup is called for the new printer, from the driver folder or beside the INF, never from a
// path; a printer that cannot be made fails the update and leaves no printer.
#include "qp/devtree.h"
#include "qp/error.h"
#include "qp/machine.h"
#include "qp/registry.h"
#include "qp/runtime.h"
#include "qp/setupapi.h"
#include "qp/spool.h"
#include "qp/spoolinst.h"
#include "qp/test/guards.h"

#include "helpers/test_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace qp;

namespace {

// Each test case builds a fresh test machine from a preset, lays out the maker's disk folder,
// seeds a device tree and runs the driver update on it. The results are then read back through the
// spooler calls and the registry, as "name|port|driver" strings and plain values that compare in
// one line. The order matters: the machine comes first, since the helpers act on whichever one is
// current, and the disk, any preinstalled driver and the devices must be in place before the
// update. Cases differ in the INF text, the device line, the files present or an injected fault.
constexpr const char* kModel = "Mervan K1";
// This ID has to agree with the hardware= field of the seeded device and with the model line of
// the INF; that match is what ties the update to the device.
constexpr const char* kUsbId = "USBPRINT\\MervanK1B3BA";
// PutTheDisk spells the same folder out again for the driver files, so a change here needs one
// there too.
constexpr const char* kInf = "C:\\MERVANCD\\MERVK1.INF";
// The text up to the first blank is the device instance, and the first test cuts it off there to
// unplug the device.
constexpr const char* kUsbPrinter =
    "USBPRINT\\MervanK1B3BA\\QP0001 class=Printer hardware=USBPRINT\\MervanK1B3BA "
    "port=USB001\n";
constexpr const char* kFiles[] = {"MervanDrv.DLL", "QZTUI.DLL", "MERVANK.INI", "QZTLMON.DLL", "QZTPP.DLL"};
// The vendor library's traces are looked up under this HKEY_LOCAL_MACHINE key: Calls, Printer and
// Module tell how often it ran, for which printer and from which file.
constexpr const char* kVendorKey = "SOFTWARE\\QptVendorSetup";

// The maker's INF for its first model, with the vendor setup line given.
std::string Inf(const std::string& vendorSetup = "VendorSetup=VENDOR.DLL,RecordPrinter") {
    // CopyFiles mixes both INF forms: a plain word names a section that lists files, while
    // @MERVANK.INI names a file directly. QZTLMON.DLL and QZTPP.DLL appear in no DriverFile,
    // ConfigFile or DataFile line, so they can only reach the driver as dependent files. An empty
    // vendorSetup just leaves a blank line in the section.
    return "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Printer\r\n"
           "ClassGUID={4D36E979-E325-11CE-BFC1-08002BE10318}\r\nProvider=%Maker%\r\n\r\n"
           "[Manufacturer]\r\n\"Mervan\"=Mervan\r\n\r\n"
           "[Mervan]\r\n\"Mervan K1\" = K1.Install, LPTENUM\\MervanK1B3BA, USBPRINT\\MervanK1B3BA, "
           "MervanK1B3BA\r\n"
           "\r\n[K1.Install]\r\nDataSection=K.Data\r\nCopyFiles=K.Files,@MERVANK.INI,QZTLMON,QZTPP\r\n"
           "DataFile=MERVANK.INI\r\n" +
           vendorSetup +
           "\r\n\r\n[K.Data]\r\nDriverFile=MervanDrv.DLL\r\nConfigFile=QZTUI.DLL\r\nDefaultDataType="
           "RAW\r\n\r\n"
           "[K.Files]\r\nMervanDrv.DLL\r\nQZTUI.DLL\r\n\r\n[QZTLMON]\r\nQZTLMON.DLL\r\n\r\n[QZTPP]\r\nQZTPP."
           "DLL\r\n"
           "\r\n[Strings]\r\nMaker=\"Mervan\"\r\n";
}

// Level 1 gives the driver folder without a version subfolder, so callers add "\\3" themselves.
// The null server and environment mean the local machine and its own platform.
std::string DriverFolder() {
    // The zero fill makes a failed call return an empty string, because EXPECT_TRUE records the
    // failure and carries on.
    char folder[MAX_PATH] = {};
    DWORD need = 0;
    EXPECT_TRUE(GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder),
                                           sizeof folder, &need));
    return folder;
}

// The maker's disk: the INF and the driver's files beside it.
void PutTheDisk(const test::Machine& machine, const std::string& inf = Inf()) {
    machine.Write(kInf, inf);
    // Each file holds its own name as text, so a copy found later shows where it came from:
    // QZTPP.DLL in the version folder must read "QZTPP.DLL".
    for (const char* file : kFiles)
        machine.Write(std::string("C:\\MERVANCD\\") + file, file);
}

// The driver as the maker's setup program installs it before the printer is connected.
void AddTheDriver(const test::Machine& machine) {
    // AddPrinterDriverA gets bare file names below, so the files have to be in the driver folder
    // before the call.
    for (const char* file : {"MervanDrv.DLL", "MERVANK.INI"})
        machine.Write(DriverFolder() + "\\" + file, file);
    // DRIVER_INFO_3A takes non-const char pointers, hence the writable strings. The driver is
    // named exactly like the INF's model, which is how the update can find it already installed.
    std::string name = kModel, driver = "MervanDrv.DLL", data = "MERVANK.INI";
    DRIVER_INFO_3A info{};
    info.cVersion = 3;
    info.pName = name.data();
    info.pDriverPath = driver.data();
    info.pDataFile = data.data();
    ASSERT_TRUE(AddPrinterDriverA(nullptr, 3, reinterpret_cast<LPBYTE>(&info))) << GetLastError();
}

// A failed ASSERT in a helper leaves only the helper. The test is marked as failed but goes on
// with whatever devices were seeded.
void Seed(const char* tree) {
    std::string error;
    ASSERT_TRUE(devtree::SeedFromText(tree, &error)) << error;
}

// INSTALLFLAG_FORCE asks for the install even when the device already has a driver as good, so a
// repeated call is a real second update and not an early way out.
BOOL Update(const char* id = kUsbId) {
    BOOL reboot = FALSE;
    return UpdateDriverForPlugAndPlayDevicesA(0, id, kInf, INSTALLFLAG_FORCE, &reboot);
}

// "name|port|driver" of every local printer, in the spooler's order.
std::vector<std::string> Printers() {
    DWORD need = 0, count = 0;
    // This call has no buffer and only asks for the size in bytes; its return value is ignored
    // because it fails whenever there is something to list.
    EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &need, &count);
    std::vector<BYTE> buffer(need);
    std::vector<std::string> printers;
    // With no printers need stays 0, the second call is skipped and the list comes back empty.
    if (need && EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), need, &need, &count))
        for (DWORD i = 0; i < count; ++i) {
            // The strings of each entry live inside buffer, so they are copied into std::string
            // before the buffer goes away.
            const auto& p = reinterpret_cast<const PRINTER_INFO_2A*>(buffer.data())[i];
            printers.push_back(std::string(p.pPrinterName) + "|" + p.pPortName + "|" + p.pDriverName);
        }
    return printers;
}

// Gives "name|driver|config|data" for each driver. The two out parameters are overwritten on every
// pass, so they describe the last driver listed, and they keep their old values when there is
// none.
std::vector<std::string> DriversWithFiles(std::string& dependent, std::string& datatype) {
    DWORD need = 0, count = 0;
    EnumPrinterDriversA(nullptr, nullptr, 3, nullptr, 0, &need, &count);
    std::vector<BYTE> buffer(need);
    std::vector<std::string> drivers;
    if (!need || !EnumPrinterDriversA(nullptr, nullptr, 3, buffer.data(), need, &need, &count))
        return drivers;
    for (DWORD i = 0; i < count; ++i) {
        const auto& d = reinterpret_cast<const DRIVER_INFO_3A*>(buffer.data())[i];
        drivers.push_back(std::string(d.pName) + "|" + d.pDriverPath + "|" +
                          (d.pConfigFile ? d.pConfigFile : "") + "|" + (d.pDataFile ? d.pDataFile : ""));
        dependent.clear();
        // The list is a run of null-terminated names closed by an empty one, so the step is the
        // length plus its null: "A\0B\0\0" becomes "A;B;".
        for (const char* at = d.pDependentFiles; at && *at; at += std::strlen(at) + 1)
            dependent += std::string(at) + ";";
        datatype = d.pDefaultDataType ? d.pDefaultDataType : "";
    }
    return drivers;
}

// Any preset not named here counts as one without the class installer: its case gets no driver
// beforehand and must end with none. A new preset that has the installer must be added.
bool FromWin2000On(std::string_view preset) {
    return preset == "win2000" || preset == "winxp";
}

TEST(PrinterClass, TheUpdatedDeviceGetsTheModelsPrinterOnItsPortOnce) {
    struct Case {
        const char* preset;
        const char* tree;
        const char* id;
        std::vector<std::string> printers;
    } cases[] = {
        {"winxp", kUsbPrinter, kUsbId, {"Mervan K1|USB001|Mervan K1"}},
        {"win2000", kUsbPrinter, kUsbId, {"Mervan K1|USB001|Mervan K1"}},
        // A parallel printer's node says where it is; the spooler names the port with a colon.
        {"winxp",
         "LPTENUM\\MervanK1B3BA\\1&LPT1 class=Printer hardware=LPTENUM\\MervanK1B3BA location=LPT1\n",
         "LPTENUM\\MervanK1B3BA",
         {"Mervan K1|LPT1:|Mervan K1"}},
        // A device without a port has nothing to print to.
        {"winxp",
         "USBPRINT\\MervanK1B3BA\\QP0001 class=Printer hardware=USBPRINT\\MervanK1B3BA\n",
         kUsbId,
         {}},
        // Windows NT 4 and the 9x family have no such class installer.
        {"nt4", kUsbPrinter, kUsbId, {}},
        {"win98", kUsbPrinter, kUsbId, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.preset) + " " + c.tree);
        test::Machine machine(c.preset);
        // No vendor setup line, so that only the making of the printer is tested.
        PutTheDisk(machine, Inf(""));
        // On the older presets the driver stays out, which lets the last check prove that the
        // update installed none.
        if (FromWin2000On(c.preset))
            AddTheDriver(machine);
        Seed(c.tree);
        // The update must succeed even in the cases that expect no printer; having nothing to make
        // is not a failure.
        ASSERT_TRUE(Update(c.id)) << GetLastError();
        EXPECT_EQ(Printers(), c.printers);
        // The update again, and the printer plugged out and in again: still its one printer.
        ASSERT_TRUE(Update(c.id)) << GetLastError();
        const std::string instance(std::string_view(c.tree).substr(0, std::string_view(c.tree).find(' ')));
        // Absent and then present again stands for unplugging and replugging the same instance, so
        // the third update must recognise the printer it already has.
        ASSERT_TRUE(devtree::SetPresent(instance, false));
        ASSERT_TRUE(devtree::SetPresent(instance, true));
        ASSERT_TRUE(Update(c.id)) << GetLastError();
        EXPECT_EQ(Printers(), c.printers);
        if (!FromWin2000On(c.preset)) {
            std::string dependent, datatype;
            EXPECT_TRUE(DriversWithFiles(dependent, datatype).empty()) << "nothing installed from the INF";
        }
    }
}

// The third case shows both rules at once: "mervan k1" blocks "Mervan K1" because case does not
// count, "(Copy 2)" is taken as well, and so the new printer becomes "(Copy 3)".
TEST(PrinterClass, ATakenNameGetsTheNextCopyNumber) {
    struct Case {
        std::vector<std::string> taken; // on LPT1: and LPT2: with the model's driver
        const char* made;
    } cases[] = {
        {{}, "Mervan K1"},
        {{"Mervan K1"}, "Mervan K1 (Copy 2)"},
        {{"mervan k1", "Mervan K1 (Copy 2)"}, "Mervan K1 (Copy 3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.made);
        test::Machine machine("winxp");
        PutTheDisk(machine, Inf(""));
        AddTheDriver(machine);
        // A case can take two names at most; a third would index past this array.
        const char* ports[] = {"LPT1:", "LPT2:"};
        for (std::size_t i = 0; i < c.taken.size(); ++i)
            ASSERT_TRUE(spool::AddLocalPrinter(c.taken[i], ports[i], kModel));
        Seed(kUsbPrinter);
        ASSERT_TRUE(Update()) << GetLastError();
        const std::vector<std::string> printers = Printers();
        // One more than before shows that the new printer was added and did not replace one that
        // held the name.
        EXPECT_EQ(printers.size(), c.taken.size() + 1);
        EXPECT_NE(std::find(printers.begin(), printers.end(), std::string(c.made) + "|USB001|Mervan K1"),
                  printers.end());
    }
}

TEST(PrinterClass, AMissingDriverIsInstalledFromTheInfsFolder) {
    // The NT family takes the install section decorated for it over the plain one.
    std::string decorated = Inf("");
    // The brackets keep the search off the model line, which names K1.Install without them. The
    // real section becomes K1.Install.NT, and the plain one added below leads to a file that is
    // not on the disk, so choosing it would fail the update.
    decorated.replace(decorated.find("[K1.Install]"), std::strlen("[K1.Install]"), "[K1.Install.NT]");
    decorated += "\r\n[K1.Install]\r\nDataSection=Decoy\r\n\r\n[Decoy]\r\nDriverFile=NOSUCH.DLL\r\n";
    for (const std::string& inf : {Inf(""), decorated}) {
        test::Machine machine("winxp");
        PutTheDisk(machine, inf);
        Seed(kUsbPrinter);
        ASSERT_TRUE(Update()) << GetLastError();
        EXPECT_EQ(Printers(), std::vector<std::string>{"Mervan K1|USB001|Mervan K1"});
        std::string dependent, datatype;
        // Installed files belong in the subfolder for driver version 3, not in the driver folder
        // itself.
        const std::string version = DriverFolder() + "\\3\\";
        EXPECT_EQ(DriversWithFiles(dependent, datatype),
                  std::vector<std::string>{std::string(kModel) + "|" + version + "MervanDrv.DLL|" + version +
                                           "QZTUI.DLL|" + version + "MERVANK.INI"});
        // Only the copied files with no other role are listed, in CopyFiles order; the driver,
        // config and data files are left out.
        EXPECT_EQ(dependent, version + "QZTLMON.DLL;" + version + "QZTPP.DLL;");
        EXPECT_EQ(datatype, "RAW");
        EXPECT_EQ(machine.Read(version + "QZTPP.DLL"), "QZTPP.DLL") << "the files come from the INF's folder";
    }
}

TEST(PrinterClass, ADriverThatCannotBeInstalledFailsTheUpdateWithoutAPrinter) {
    struct Case {
        const char* what;
        std::string inf;
        const char* missing; // a file taken off the disk
        DWORD error;
    } cases[] = {
        {"a file is not on the disk", Inf(""), "QZTUI.DLL", ERROR_FILE_NOT_FOUND},
        {"the INF names no driver file",
         [] {
             std::string inf = Inf("");
             // If the line in Inf ever changes, find returns npos and erase throws, so this case
             // cannot quietly run with an unaltered INF.
             inf.erase(inf.find("DriverFile=MervanDrv.DLL\r\n"), std::strlen("DriverFile=MervanDrv.DLL\r\n"));
             return inf;
         }(),
         nullptr, ERROR_UNKNOWN_PRINTER_DRIVER},
        {"a file name leaves the INF's folder",
         [] {
             std::string inf = Inf("");
             // Two steps up from the disk folder reach the root, so the name points into the
             // system folder. The expected error concerns the name itself, not a missing file.
             inf.replace(inf.find("DriverFile=MervanDrv.DLL"), std::strlen("DriverFile=MervanDrv.DLL"),
                         "DriverFile=..\\..\\WINDOWS\\SYSTEM32\\KERNEL32.DLL");
             return inf;
         }(),
         nullptr, ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::Machine machine("winxp");
        PutTheDisk(machine, c.inf);
        if (c.missing)
            std::filesystem::remove(machine.Host(std::string("C:\\MERVANCD\\") + c.missing));
        Seed(kUsbPrinter);
        // Cleared first, so that an error left by the setup above cannot pass for the update's
        // own.
        SetLastError(0);
        EXPECT_FALSE(Update());
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_TRUE(Printers().empty());
        std::string dependent, datatype;
        // A failed install must not leave a half-registered driver behind either.
        EXPECT_TRUE(DriversWithFiles(dependent, datatype).empty());
    }
}

TEST(PrinterClass, TheVendorSetupIsCalledForTheNewPrinterFromItsPlace) {
    struct Case {
        const char* what;
        const char* line;
        std::vector<std::string> placed; // folders the vendor library is put in
        const char* from;                // the folder it was loaded from; null: not called
    } cases[] = {
        {"beside the INF", "VendorSetup=VENDOR.DLL,RecordPrinter", {"C:\\MERVANCD"}, "C:\\MERVANCD"},
        {"the driver's version folder first",
         "VendorSetup=VENDOR.DLL,RecordPrinter",
         {"C:\\MERVANCD", "<drivers>\\3"},
         "<drivers>\\3"},
        {"missing: skipped", "VendorSetup=VENDOR.DLL,RecordPrinter", {}, nullptr},
        {"no such entry", "VendorSetup=VENDOR.DLL,NoSuchEntry", {"C:\\MERVANCD"}, nullptr},
        // Only a plain file name is looked for, never a path.
        {"a full path",
         "VendorSetup=C:\\ELSEWHERE\\VENDOR.DLL,RecordPrinter",
         {"C:\\ELSEWHERE", "C:\\MERVANCD"},
         nullptr},
        {"a parent folder",
         "VendorSetup=..\\ELSEWHERE\\VENDOR.DLL,RecordPrinter",
         {"C:\\ELSEWHERE"},
         nullptr},
        {"a relative folder", "VendorSetup=sub\\VENDOR.DLL,RecordPrinter", {"C:\\MERVANCD\\sub"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::Machine machine("winxp");
        PutTheDisk(machine, Inf(c.line));
        AddTheDriver(machine);
        // The driver folder is known only once a machine exists, so the table holds a token that
        // is resolved here: "<drivers>\\3" becomes DriverFolder() plus "\\3".
        const auto place = [](std::string folder) {
            if (folder.starts_with("<drivers>"))
                folder.replace(0, std::strlen("<drivers>"), DriverFolder());
            return folder;
        };
        for (const std::string& folder : c.placed) {
            const std::filesystem::path host = machine.Host(place(folder));
            std::filesystem::create_directories(host);
            // The fixture is a host shared library under a Windows name. copy_file throws if the
            // target exists, which the fresh machine of each case rules out.
            std::filesystem::copy_file(qpt::Fixture("vendorsetup.so"), host / "VENDOR.DLL");
        }
        Seed(kUsbPrinter);
        ASSERT_TRUE(Update()) << GetLastError();
        // The printer is expected in every case: a vendor setup that is missing, has no such entry
        // or is given as a path does not fail the update.
        EXPECT_EQ(Printers(), std::vector<std::string>{"Mervan K1|USB001|Mervan K1"});
        if (!c.from) {
            // Without a call nothing has written the count, so this relies on an absent value
            // reading as 0.
            EXPECT_EQ(RegReadDword(HKEY_LOCAL_MACHINE, kVendorKey, "Calls"), 0u);
            continue;
        }
        EXPECT_EQ(RegReadDword(HKEY_LOCAL_MACHINE, kVendorKey, "Calls"), 1u);
        EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, kVendorKey, "Printer"), kModel);
        EXPECT_TRUE(EqualNoCase(RegReadString(HKEY_LOCAL_MACHINE, kVendorKey, "Module"),
                                place(c.from) + "\\VENDOR.DLL"))
            << RegReadString(HKEY_LOCAL_MACHINE, kVendorKey, "Module");
        // A second update makes no printer, so nothing is set up again.
        ASSERT_TRUE(Update());
        EXPECT_EQ(RegReadDword(HKEY_LOCAL_MACHINE, kVendorKey, "Calls"), 1u);
    }
}

TEST(PrinterClass, APrinterTheSpoolerRefusesFailsTheUpdateAndTakesTheOthersWithIt) {
    struct Case {
        const char* what;
        unsigned skip; // AddPrinter calls that succeed before the refusal
    } cases[] = {{"the first printer", 0}, {"the second printer", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::Machine machine("winxp");
        PutTheDisk(machine);
        AddTheDriver(machine);
        // The library is in place and its entry exists, so a count of 0 below means the call was
        // held back, not that it could not be made.
        std::filesystem::copy_file(qpt::Fixture("vendorsetup.so"), machine.Host("C:\\MERVANCD\\VENDOR.DLL"));
        Seed(kUsbPrinter);
        // This adds to the first seed: two devices now share the hardware ID, and one update has
        // to serve both.
        Seed("USBPRINT\\MervanK1B3BA\\QP0002 class=Printer hardware=USBPRINT\\MervanK1B3BA port=USB002\n");
        // Lets c.skip calls through and then refuses one. With skip 1 the first printer is made
        // and the second refused, so the first must be taken back.
        test::ScopedFault fault("spool.AddPrinter", ERROR_ACCESS_DENIED, 1, c.skip);
        SetLastError(0);
        EXPECT_FALSE(Update());
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_TRUE(Printers().empty());
        // With skip 1 one printer did exist for a while, so the vendor setup may run only after
        // all the printers have been made.
        EXPECT_EQ(RegReadDword(HKEY_LOCAL_MACHINE, kVendorKey, "Calls"), 0u)
            << "no vendor setup of a lost printer";
    }
}

} // namespace
