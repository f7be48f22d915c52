// The Setup API over the device tree and the INF view: device sets and their properties,
// scripted driver updates, the OEM INF store, INF lines, directory ids, file queues and the
// compressed install files; and the spooler's installer side (print processors, the default
// printer by winspool's ordinals and WIN.INI).
#include "qp/devtree.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/module.h"
#include "qp/profile.h"
#include "qp/registry.h"
#include "qp/setupapi.h"
#include "qp/spool.h"
#include "qp/spoolsetup.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace qp;

namespace {

constexpr const char* kPrinterA = "USB\\VID_04B8&PID_0005\\SERIAL0001";
// Must stay in step with the SERIAL0002 line of kTree, whose present=0 keeps this printer out of
// sets opened with DIGCF_PRESENT.
constexpr const char* kPrinterB = "USB\\VID_04B8&PID_0005\\SERIAL0002";

// Root hub -> two printers, the second unplugged, and a port of another class.
const char* const kTree = R"(USB\ROOT_HUB\4&1A2B3C4D&0 class=USB desc="USB Root Hub"
USB\VID_04B8&PID_0005\SERIAL0001 parent=USB\ROOT_HUB\4&1A2B3C4D&0 class=Printer hardware=USB\VID_04B8&PID_0005&REV_0100,USB\VID_04B8&PID_0005 compatible=USBPRINT\MervanK1 location="Port_#0001.Hub_#0001" service=usbprint
USB\VID_04B8&PID_0005\SERIAL0002 parent=USB\ROOT_HUB\4&1A2B3C4D&0 class=Printer hardware=USB\VID_04B8&PID_0005 present=0
ROOT\PORTS\0000 class=Ports desc="Printer Port" service=Parport
)";

// The lookup runs on the first call and its result is kept for the rest of the process, so later
// tests reuse the same GUID without asking the Setup API again.
const GUID& PrinterClass() {
    static const GUID guid = [] {
        GUID g{};
        DWORD needed = 0;
        EXPECT_TRUE(SetupDiClassGuidsFromNameA("Printer", &g, 1, &needed));
        return g;
    }();
    return guid;
}

// Collects the instance ids in set order by raising the index until the call fails. The error must
// then be ERROR_NO_MORE_ITEMS, so that another failure is not taken for the end of the set.
std::vector<std::string> Instances(HDEVINFO set) {
    std::vector<std::string> ids;
    SP_DEVINFO_DATA data;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &data); ++i)
        ids.push_back(devtree::InstanceOf(data.DevInst));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    return ids;
}

// Each caller makes its test::Machine first. A failed ASSERT leaves only this function, not the
// calling test, which then runs on and fails at its own checks.
void Seed() {
    std::string error;
    ASSERT_TRUE(devtree::SeedFromText(kTree, &error)) << error;
}

TEST(SetupDevices, ClassSetsPresentOrAllAndTheirProperties) {
    test::Machine machine("winxp");
    Seed();
    DWORD needed = 0;
    GUID guid{};
    // Room for 0 GUIDs makes the call fail with 122 while needed still reports that one is
    // required.
    EXPECT_FALSE(SetupDiClassGuidsFromNameA("Printer", &guid, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(needed, 1u);
    EXPECT_EQ(GuidText(PrinterClass()), "{4D36E979-E325-11CE-BFC1-08002BE10318}");
    // An unknown class name is no error: the call succeeds with a count of 0, so callers must look
    // at needed and not just at the result.
    EXPECT_TRUE(SetupDiClassGuidsFromNameA("NoSuchClass", &guid, 1, &needed));
    EXPECT_EQ(needed, 0u);

    // The two sets differ only in DIGCF_PRESENT: with it the unplugged second printer is left out,
    // without it both are listed.
    HDEVINFO present = SetupDiGetClassDevsA(&PrinterClass(), nullptr, 0, DIGCF_PRESENT);
    HDEVINFO all = SetupDiGetClassDevsA(&PrinterClass(), nullptr, 0, 0);
    ASSERT_NE(present, INVALID_DEVINFO_HANDLE);
    EXPECT_EQ(Instances(present), (std::vector<std::string>{kPrinterA}));
    EXPECT_EQ(Instances(all), (std::vector<std::string>{kPrinterA, kPrinterB}));
    // No class GUID is given, so DIGCF_ALLCLASSES is needed and "ROOT" does the choosing. It
    // matches the first part of the instance id, which is why the hub USB\ROOT_HUB is not in the
    // set.
    HDEVINFO ports = SetupDiGetClassDevsA(nullptr, "ROOT", 0, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    EXPECT_EQ(Instances(ports), (std::vector<std::string>{"ROOT\\PORTS\\0000"}));

    SP_DEVINFO_DATA data;
    // A size that is off by one byte is refused before any data is returned; the correct size is
    // put back for the calls that follow.
    data.cbSize = sizeof data + 1;
    EXPECT_FALSE(SetupDiEnumDeviceInfo(present, 0, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    data.cbSize = sizeof data;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(present, 0, &data));
    EXPECT_EQ(data.ClassGuid, PrinterClass());

    // The size protocol: the size first, then the list of ids with its double terminator.
    DWORD type = 0;
    EXPECT_FALSE(
        SetupDiGetDeviceRegistryPropertyA(present, &data, SPDRP_HARDWAREID, &type, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // The first id has 30 characters and the second 21; with a terminator each and one more to end
    // the list, that makes 54 bytes. The zeros are appended as single characters because a C
    // string literal would end at the first one.
    const std::string ids =
        std::string("USB\\VID_04B8&PID_0005&REV_0100") + '\0' + "USB\\VID_04B8&PID_0005" + '\0' + '\0';
    ASSERT_EQ(needed, ids.size());
    std::string buffer(needed, 'x');
    // One byte too few must fail and write the full size back to needed, since the next call
    // passes needed as its buffer size.
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(present, &data, SPDRP_HARDWAREID, &type,
                                                   reinterpret_cast<BYTE*>(buffer.data()), needed - 1,
                                                   &needed));
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(present, &data, SPDRP_HARDWAREID, &type,
                                                  reinterpret_cast<BYTE*>(buffer.data()), needed, &needed));
    EXPECT_EQ(type, REG_MULTI_SZ);
    EXPECT_EQ(buffer, ids);
    char text[64];
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(present, &data, SPDRP_LOCATION_INFORMATION, &type,
                                                  reinterpret_cast<BYTE*>(text), sizeof text, &needed));
    EXPECT_STREQ(text, "Port_#0001.Hub_#0001");
    EXPECT_EQ(type, REG_SZ);
    // The seed gives this device no manufacturer. A property that is not set reports
    // ERROR_INVALID_DATA, which is distinct from a buffer that is too small.
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(present, &data, SPDRP_MFG, &type,
                                                   reinterpret_cast<BYTE*>(text), sizeof text, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);

    // DIF_REMOVE takes the devnode, its instance key and its driver key away.
    SP_DEVINFO_DATA phantom;
    // Index 1 is the second printer, by the order that Instances(all) confirmed above.
    ASSERT_TRUE(SetupDiEnumDeviceInfo(all, 1, &phantom));
    // Makes a real driver key in the registry, so that the removal below has something to delete
    // besides the devnode.
    const std::string driverKey =
        devtree::DriverKeyPath(devtree::CreateDriverKey("Printer", {{"InfPath", "x"}}));
    auto node = devtree::Read(kPrinterB);
    // The node stores the driver key relative to the class keys, starting at the class name, so
    // everything before "Printer\" is cut from the full path.
    node->driver = driverKey.substr(driverKey.rfind("Printer\\"));
    // Adding a node under an existing id updates it, which is how the changed driver value gets
    // into the tree. The printer is then marked unplugged, so the removal acts on a device that is
    // not present.
    devtree::Add(*node);
    devtree::SetPresent(kPrinterB, false);
    ASSERT_TRUE(SetupDiCallClassInstaller(DIF_REMOVE, all, &phantom));
    EXPECT_FALSE(devtree::Read(kPrinterB));
    HKEY key = nullptr;
    // The open has to fail, because the driver key must be gone together with the device; the
    // other printer, checked next, must survive.
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, driverKey.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_TRUE(devtree::Read(kPrinterA));

    for (HDEVINFO set : {present, all, ports})
        EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
}

// Covers the INF syntax that the parser must handle: %Maker% replaced from [Strings], a comment
// after ";", doubled quotes inside a quoted key, and a line continued with a backslash. In
// CopyFiles a plain name is a section and "@" marks a single file. "MERVUI.DLL,MERVUI.DL_" gives
// the target name and then the source name. Bad.Files tries to leave its folder both through the
// file name and through its destination.
const char* const kInf = R"([Version]
Signature="$Windows NT$"
Class=Printer
ClassGUID={4D36E979-E325-11CE-BFC1-08002BE10318}
Provider=%Maker%

[Manufacturer]
%Maker% = Models ; the maker's models

[Models]
"%Maker% K1" = K1.Install, USB\VID_04B8&PID_0005, MervanK1
"Mervan, ""K2""" = K2.Install, \
    USBPRINT\MervanK2

[K1.Install]
CopyFiles = Driver.Files, @MERVK1.PPD

[Driver.Files]
MERVDRV.DLL
MERVUI.DLL,MERVUI.DL_

[Bad.Files]
..\..\ESCAPE.DLL

[DestinationDirs]
DefaultDestDir = 66000
Bad.Files = 66000, ..\..

[Strings]
Maker = "Mervan Works"
)";

TEST(SetupInf, LinesFieldsAndStrings) {
    test::Machine machine("winxp");
    machine.Write("C:\\Pkg\\MERVAN.INF", kInf);
    // Starts at 99 so that the later check for 0 proves that a successful open writes it.
    UINT errorLine = 99;
    // The INF is of class Printer, so asking for "Ports" is refused. Passing a null class, as the
    // next call does, skips that comparison.
    EXPECT_EQ(SetupOpenInfFileA("C:\\Pkg\\MERVAN.INF", "Ports", INF_STYLE_WIN4, &errorLine),
              INVALID_INF_HANDLE);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_MISMATCH);
    EXPECT_EQ(SetupOpenInfFileA("C:\\Pkg\\NONE.INF", nullptr, INF_STYLE_WIN4, &errorLine),
              INVALID_INF_HANDLE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HINF inf = SetupOpenInfFileA("C:\\Pkg\\MERVAN.INF", "Printer", INF_STYLE_WIN4, &errorLine);
    ASSERT_NE(inf, INVALID_INF_HANDLE);
    EXPECT_EQ(errorLine, 0u);

    INFCONTEXT line;
    // A null key takes the first line of the section, whatever its key is.
    ASSERT_TRUE(SetupFindFirstLineA(inf, "Models", nullptr, &line));
    struct Field {
        DWORD index;
        const char* text;
    };
    // Field 0 is the key and the values start at 1. Strings are already substituted and quotes
    // removed, and the continued second line reads like any other.
    const std::vector<std::vector<Field>> expected = {
        {{0, "Mervan Works K1"}, {1, "K1.Install"}, {2, "USB\\VID_04B8&PID_0005"}, {3, "MervanK1"}},
        {{0, "Mervan, \"K2\""}, {1, "K2.Install"}, {2, "USBPRINT\\MervanK2"}},
    };
    for (std::size_t n = 0; n < expected.size(); ++n) {
        // The field count leaves out the key, hence the minus one: the first line lists four
        // fields here and reports 3.
        EXPECT_EQ(SetupGetFieldCount(&line), expected[n].size() - 1) << n;
        for (const Field& f : expected[n]) {
            DWORD needed = 0;
            // Without a buffer the call returns FALSE but still reports the size, terminator
            // included. The second call must then fit that size exactly.
            EXPECT_FALSE(SetupGetStringFieldA(&line, f.index, nullptr, 0, &needed));
            EXPECT_EQ(needed, std::strlen(f.text) + 1);
            std::string value(needed, '\0');
            ASSERT_TRUE(SetupGetStringFieldA(&line, f.index, value.data(), needed, &needed));
            EXPECT_STREQ(value.c_str(), f.text);
        }
        char past[8];
        // The index equal to the number of listed fields is the first one past the end: 4 for the
        // first line, 3 for the second.
        EXPECT_FALSE(
            SetupGetStringFieldA(&line, static_cast<DWORD>(expected[n].size()), past, sizeof past, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        // The same context serves as input and output, so the line moves on in place. The call
        // succeeds after the first line and fails after the last, which leaves the
        // ERROR_LINE_NOT_FOUND checked below the loop.
        EXPECT_EQ(SetupFindNextLine(&line, &line), n + 1 < expected.size() ? TRUE : FALSE);
    }
    EXPECT_EQ(GetLastError(), ERROR_LINE_NOT_FOUND);

    char text[128];
    DWORD needed = 0;
    // With no line context the line is found by section and key, and the key is given in its
    // unquoted form. The text returned is the values joined by commas, without the key, the blanks
    // or the continuation.
    ASSERT_TRUE(SetupGetLineTextA(nullptr, inf, "Models", "Mervan, \"K2\"", text, sizeof text, &needed));
    EXPECT_STREQ(text, "K2.Install,USBPRINT\\MervanK2");
    ASSERT_TRUE(SetupFindFirstLineA(inf, "Driver.Files", nullptr, &line));
    // A null key accepts the next line whatever it holds, which moves to MERVUI.DLL. The search
    // only goes forward, so MERVDRV.DLL, which lies before it, is no longer found.
    EXPECT_TRUE(SetupFindNextMatchLineA(&line, nullptr, &line));
    EXPECT_FALSE(SetupFindNextMatchLineA(&line, "MERVDRV.DLL", &line));
    EXPECT_FALSE(SetupFindFirstLineA(inf, "NoSection", nullptr, &line));
    EXPECT_EQ(GetLastError(), ERROR_LINE_NOT_FOUND);

    // Destination folders: the printer driver folder until the installer sets its own; a
    // subfolder that leaves its directory id is refused.
    ASSERT_TRUE(SetupGetTargetPathA(inf, nullptr, "Driver.Files", text, sizeof text, &needed));
    EXPECT_STREQ(text, "C:\\WINDOWS\\system32\\spool\\drivers\\w32x86");
    ASSERT_TRUE(SetupSetDirectoryIdA(inf, DIRID_PRINTER_DRIVER, "C:\\Staging"));
    ASSERT_TRUE(SetupGetTargetPathA(inf, nullptr, "Driver.Files", text, sizeof text, &needed));
    EXPECT_STREQ(text, "C:\\Staging");
    EXPECT_FALSE(SetupGetTargetPathA(inf, nullptr, "Bad.Files", text, sizeof text, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    // The Windows folder is one of the ids that an installer cannot redefine.
    EXPECT_FALSE(SetupSetDirectoryIdA(inf, DIRID_WINDOWS, "C:\\Elsewhere"));
    SetupCloseInfFile(inf);
}

// Old and new driver files in a package, the target folder holding a newer and an older copy.
TEST(SetupFileQueue, NewerOnlyCompressedSourcesAndInUseTargets) {
    test::Machine machine("winxp");
    machine.Write("C:\\Pkg\\MERVAN.INF", kInf);
    machine.Write("C:\\Pkg\\MERVDRV.DLL", "old driver");
    // Stored under the compressed name that the INF gives as source; it unpacks to 301 bytes,
    // which the check after the commit compares in full.
    machine.Write("C:\\Pkg\\MERVUI.DL_", CompressInstallFile(std::string(300, 'u') + "i"));
    machine.Write("C:\\Pkg\\MERVK1.PPD", "ppd");
    machine.Write("C:\\Staging\\MERVDRV.DLL", "newer driver");
    machine.Write("C:\\Staging\\MERVUI.DLL", "older ui");
    // The low half comes first, then the high half. The value is a little over 2 to the 56th units
    // of 100 ns, about 228 years after 1601, so it is far older than files written just now.
    FILETIME old{0x10000000, 0x01000000};
    // Ages one file on each side: the staged MERVUI.DLL becomes older than its source and should
    // be replaced, while the package's MERVDRV.DLL becomes older than its target and should be
    // skipped.
    for (const char* file : {"C:\\Staging\\MERVUI.DLL", "C:\\Pkg\\MERVDRV.DLL"}) {
        HANDLE h =
            CreateFileA(file, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        SetFileTime(h, nullptr, nullptr, &old);
        CloseHandle(h);
    }
    // Set after the file time, because a read-only file could not be opened for writing above. The
    // queue has to replace this target in spite of the attribute.
    SetFileAttributesA("C:\\Staging\\MERVUI.DLL", FILE_ATTRIBUTE_READONLY);

    HINF inf = SetupOpenInfFileA("C:\\Pkg\\MERVAN.INF", nullptr, INF_STYLE_WIN4, nullptr);
    ASSERT_NE(inf, INVALID_INF_HANDLE);
    ASSERT_TRUE(SetupSetDirectoryIdA(inf, DIRID_PRINTER_DRIVER, "C:\\Staging"));
    HSPFILEQ queue = SetupOpenFileQueue();
    // This only queues the copies named by K1.Install; files change at the commit. SP_COPY_NEWER
    // keeps a target that is newer than its source.
    ASSERT_TRUE(
        SetupInstallFilesFromInfSectionA(inf, nullptr, queue, "K1.Install", "C:\\Pkg", SP_COPY_NEWER));
    LPVOID context = SetupInitDefaultQueueCallbackEx(0, 0, 0, 0, nullptr);
    ASSERT_TRUE(SetupCommitFileQueueA(0, queue, SetupDefaultQueueCallbackA, context));
    EXPECT_EQ(machine.Read("C:\\Staging\\MERVDRV.DLL"), "newer driver");
    EXPECT_EQ(machine.Read("C:\\Staging\\MERVUI.DLL"), std::string(300, 'u') + "i");
    EXPECT_EQ(machine.Read("C:\\Staging\\MERVK1.PPD"), "ppd");
    // MERVDRV.DLL does not appear: a file skipped as not newer raises no copy notification. The
    // rest follow the order in CopyFiles, the section first and then the single file. The record
    // is read before the context is ended.
    EXPECT_EQ(DefaultQueueCallbackRecord(context),
              (std::vector<std::string>{
                  "startqueue", "startcopy C:\\Staging\\MERVUI.DLL", "endcopy C:\\Staging\\MERVUI.DLL",
                  "startcopy C:\\Staging\\MERVK1.PPD", "endcopy C:\\Staging\\MERVK1.PPD", "endqueue"}));
    SetupTermDefaultQueueCallback(context);
    SetupCloseFileQueue(queue);

    // A target held open without write sharing gets its bytes at the restart.
    HANDLE held = CreateFileA("C:\\Staging\\MERVK1.PPD", GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    machine.Write("C:\\Pkg\\MERVK1.PPD", "new ppd");
    queue = SetupOpenFileQueue();
    // With no SP_COPY_NEWER the whole list is copied, including the older MERVDRV.DLL from the
    // package.
    ASSERT_TRUE(SetupInstallFilesFromInfSectionA(inf, nullptr, queue, "K1.Install", "C:\\Pkg", 0));
    context = SetupInitDefaultQueueCallback(0);
    // A target in use does not fail the commit; the file is reported as "delayed" instead.
    ASSERT_TRUE(SetupCommitFileQueueA(0, queue, SetupDefaultQueueCallbackA, context));
    const auto record = DefaultQueueCallbackRecord(context);
    EXPECT_NE(std::find(record.begin(), record.end(), "delayed C:\\Staging\\MERVK1.PPD"), record.end());
    CloseHandle(held);
    // Closing the handle does not finish the copy: the old bytes remain and the replacement waits
    // in PendingFileRenameOperations.
    EXPECT_EQ(machine.Read("C:\\Staging\\MERVK1.PPD"), "ppd");
    EXPECT_NE(RegReadString(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                            "PendingFileRenameOperations"),
              "");
    SetupTermDefaultQueueCallback(context);
    SetupCloseFileQueue(queue);

    // A failed copy ends the commit with its error; a name that leaves the folder is refused.
    fault::Set("setupapi.SetupCommitFileQueue", ERROR_DISK_FULL, 1);
    // Queuing still succeeds with the fault set, as the fault belongs to the commit. Its error
    // must come through unchanged in GetLastError, and it is cleared before the test goes on.
    queue = SetupOpenFileQueue();
    ASSERT_TRUE(SetupInstallFilesFromInfSectionA(inf, nullptr, queue, "K1.Install", "C:\\Pkg", 0));
    context = SetupInitDefaultQueueCallback(0);
    EXPECT_FALSE(SetupCommitFileQueueA(0, queue, SetupDefaultQueueCallbackA, context));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    fault::Clear("setupapi.SetupCommitFileQueue");
    SetupTermDefaultQueueCallback(context);
    SetupCloseFileQueue(queue);
    // kInf ends with a line break, so the added section header starts on a line of its own.
    machine.Write("C:\\Pkg\\ESCAPE.INF", std::string(kInf) + "[Bad.Install]\nCopyFiles=Bad.Files\n");
    HINF bad = SetupOpenInfFileA("C:\\Pkg\\ESCAPE.INF", nullptr, INF_STYLE_WIN4, nullptr);
    queue = SetupOpenFileQueue();
    // The refusal comes while the files are being queued, so a name with ".." is stopped before a
    // commit could write anything.
    EXPECT_FALSE(SetupInstallFilesFromInfSectionA(bad, nullptr, queue, "Bad.Install", "C:\\Pkg", 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    SetupCloseFileQueue(queue);
    SetupCloseInfFile(bad);
    SetupCloseInfFile(inf);
}

TEST(SetupCompressedFiles, RoundTripsAndDamage) {
    test::Machine machine("winxp");
    // Picked for the edges of the compression: nothing, one byte, one long run, no repeats, a run
    // followed by other bytes, and high bytes and zeros as data. The last string needs its
    // explicit length of 5 because it contains a zero byte.
    const std::vector<std::string> cases = {"",
                                            "a",
                                            std::string(1000, 'z'),
                                            "abcdefg",
                                            std::string(129, 'q') + "xy",
                                            std::string("\x80\x80\x00\x01\xff", 5) + std::string(200, '\0')};
    ASSERT_TRUE(CreateDirectoryA("C:\\Out", nullptr));
    for (const std::string& bytes : cases) {
        machine.Write("C:\\Disk\\FILE.DL_", CompressInstallFile(bytes));
        UINT type = 99;
        // The caller asks for FILE.DLL although only FILE.DL_ is on the disk; the compressed name,
        // with "_" as its last character, is tried for it.
        ASSERT_EQ(SetupDecompressOrCopyFileA("C:\\Disk\\FILE.DLL", "C:\\Out\\FILE.DLL", &type), ERROR_SUCCESS)
            << bytes.size();
        EXPECT_EQ(type, FILE_COMPRESSION_QPCMP1);
        EXPECT_EQ(machine.Read("C:\\Out\\FILE.DLL"), bytes);
    }
    // Guards against a format that merely stores its input: 1000 equal bytes must shrink to fewer
    // than 40.
    EXPECT_LT(CompressInstallFile(std::string(1000, 'z')).size(), 40u);
    machine.Write("C:\\Disk\\PLAIN.TXT", "plain");
    UINT type = 99;
    // An uncompressed source is copied byte for byte by the same call, and type tells the two
    // cases apart.
    ASSERT_EQ(SetupDecompressOrCopyFileA("C:\\Disk\\PLAIN.TXT", "C:\\Out\\PLAIN.TXT", &type), ERROR_SUCCESS);
    EXPECT_EQ(type, FILE_COMPRESSION_NONE);
    EXPECT_EQ(machine.Read("C:\\Out\\PLAIN.TXT"), "plain");
    std::string damaged = CompressInstallFile(std::string(1000, 'z'));
    // Cutting a single byte off the end must be noticed. The call fails, and no partly written
    // target may remain.
    damaged.resize(damaged.size() - 1);
    machine.Write("C:\\Disk\\BAD.DL_", damaged);
    EXPECT_EQ(SetupDecompressOrCopyFileA("C:\\Disk\\BAD.DL_", "C:\\Out\\BAD.DLL", nullptr),
              ERROR_INVALID_DATA);
    EXPECT_FALSE(machine.Exists("C:\\Out\\BAD.DLL"));
}

TEST(SetupOemInfs, CopyNamesIdenticalCopiesAndUninstall) {
    test::Machine machine("winxp");
    machine.Write("C:\\Pkg\\A.INF", kInf);
    // The added comment line changes the bytes but not the meaning, which is enough for the store
    // to treat it as a different INF.
    machine.Write("C:\\Pkg\\B.INF", std::string(kInf) + "; another\n");
    // Returns the result of the call and hands back the name given in the store. component points
    // into the local destination buffer, so it is copied to a string before the buffer goes away;
    // after a failure the name is empty.
    const auto copy = [](const char* source, DWORD style, std::string& name) {
        char destination[MAX_PATH];
        DWORD needed = 0;
        LPSTR component = nullptr;
        const BOOL ok = SetupCopyOEMInfA(source, nullptr, SPOST_PATH, style, destination, sizeof destination,
                                         &needed, &component);
        name = ok ? component : "";
        if (ok) {
            EXPECT_EQ(needed, std::strlen(destination) + 1);
        }
        return ok;
    };
    std::string a, b, again;
    ASSERT_TRUE(copy("C:\\Pkg\\A.INF", SP_COPY_FORCE_NEWER, a));
    ASSERT_TRUE(copy("C:\\Pkg\\B.INF", SP_COPY_FORCE_NEWER, b));
    // Copying the same content again adds no new entry: A, B, A give OEM0.INF, OEM1.INF and
    // OEM0.INF.
    ASSERT_TRUE(copy("C:\\Pkg\\A.INF", SP_COPY_FORCE_NEWER, again));
    EXPECT_EQ(a, "OEM0.INF");
    EXPECT_EQ(b, "OEM1.INF");
    EXPECT_EQ(again, a);
    // With SP_COPY_NOOVERWRITE the identical copy that is already stored turns the call into an
    // error.
    EXPECT_FALSE(copy("C:\\Pkg\\A.INF", SP_COPY_NOOVERWRITE, again));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_TRUE(machine.Exists("C:\\WINDOWS\\INF\\OEM1.PNF"));

    // A device's INF stays unless forced; only store names are accepted.
    Seed();
    // Installs the seeded printer from the stored OEM1.INF, which is what makes that INF count as
    // in use.
    ASSERT_TRUE(UpdateDriverForPlugAndPlayDevicesA(0, "USB\\VID_04B8&PID_0005", "C:\\WINDOWS\\INF\\OEM1.INF",
                                                   INSTALLFLAG_FORCE, nullptr));
    EXPECT_FALSE(SetupUninstallOEMInfA("OEM1.INF", 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INF_IN_USE_BY_DEVICES);
    // Neither an empty name, a path, an INF that is not in the OEM series nor one without a number
    // is accepted. The force flag is passed to show that it does not get round the name check.
    for (const char* refused : {"", "..\\OEM1.INF", "C:\\WINDOWS\\INF\\OEM1.INF", "LAYOUT.INF", "OEMX.INF"}) {
        EXPECT_FALSE(SetupUninstallOEMInfA(refused, SUOI_FORCEDELETE, nullptr)) << refused;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << refused;
    }
    // Forcing removes OEM1.INF although a device still refers to it. OEM0.INF has no such device
    // and needs no flag. In both cases the PNF file must go along with the INF.
    ASSERT_TRUE(SetupUninstallOEMInfA("OEM1.INF", SUOI_FORCEDELETE, nullptr));
    ASSERT_TRUE(SetupUninstallOEMInfA("OEM0.INF", 0, nullptr));
    for (const char* gone : {"OEM0.INF", "OEM0.PNF", "OEM1.INF", "OEM1.PNF"})
        EXPECT_FALSE(machine.Exists(std::string("C:\\WINDOWS\\INF\\") + gone)) << gone;
    EXPECT_FALSE(SetupUninstallOEMInfA("OEM0.INF", 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(SetupOemInfs, UninstallIsOfferedFromXpOn) {
    // The machine preset decides whether the export exists, so code that must run on the older
    // systems has to look the function up at run time and cope with null.
    for (const auto& [preset, offered] :
         std::vector<std::pair<const char*, bool>>{{"nt4", false}, {"win2000", false}, {"winxp", true}}) {
        test::Machine machine(preset);
        HMODULE setupapi = LoadLibraryA("setupapi.dll");
        ASSERT_NE(setupapi, nullptr) << preset;
        EXPECT_EQ(GetProcAddress(setupapi, "SetupUninstallOEMInfA") != nullptr, offered) << preset;
        FreeLibrary(setupapi);
    }
}

TEST(SetupDriverUpdate, ScriptedOutcomes) {
    test::Machine machine("winxp");
    Seed();
    machine.Write("C:\\Pkg\\MERVAN.INF", kInf);
    // Each line maps a hardware id to the error code the update should give, optionally followed
    // by "reboot" and a service name. Codes may be decimal or hexadecimal: 1223 is
    // ERROR_CANCELLED.
    std::string script = "[Drivers]\r\n"
                         "USB\\VID_04B8&PID_0005 = 0, reboot, usbprint\r\n"
                         "USBPRINT\\MervanK1 = 1223\r\n"
                         "USB\\VID_04B8&PID_0006 = 0x800B0003\r\n";
    // The folder is made first because opening the output stream does not create it. The stream
    // has a block of its own, so the script is flushed and closed before an update reads it.
    std::filesystem::create_directories(machine.Root() / "devices");
    { std::ofstream(machine.Root() / "devices" / "pnp.ini", std::ios::binary) << script; }
    struct Case {
        const char* id;
        BOOL ok;
        DWORD error;
        BOOL reboot;
    };
    // The last id has neither a script line nor a device in the tree and ends in
    // ERROR_NO_SUCH_DEVINST. Only the line with "reboot" asks for a restart.
    const Case cases[] = {
        {"USB\\VID_04B8&PID_0005", TRUE, 0, TRUE},
        {"USBPRINT\\MervanK1", FALSE, ERROR_CANCELLED, FALSE},
        {"USB\\VID_04B8&PID_0006", FALSE, TRUST_E_NOSIGNATURE_SUBJECT, FALSE},
        {"USB\\VID_9999&PID_0001", FALSE, ERROR_NO_SUCH_DEVINST, FALSE},
    };
    for (const Case& c : cases) {
        // 2 is neither TRUE nor FALSE, so the check below also proves that a failed update writes
        // the flag.
        BOOL reboot = 2;
        EXPECT_EQ(
            UpdateDriverForPlugAndPlayDevicesA(0, c.id, "C:\\Pkg\\MERVAN.INF", INSTALLFLAG_FORCE, &reboot),
            c.ok)
            << c.id;
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), c.error) << c.id;
        }
        EXPECT_EQ(reboot, c.reboot) << c.id;
    }
    // The present device got the driver; the unplugged one did not.
    const auto node = devtree::Read(kPrinterA);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->service, "usbprint");
    EXPECT_EQ(node->classGuid, "{4D36E979-E325-11CE-BFC1-08002BE10318}");
    // The driver key records the bare file name of the INF, not the path it was installed from.
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, devtree::DriverKeyPath(node->driver), "InfPath"),
              "MERVAN.INF");
    // The second printer has the same hardware id, yet its driver stays empty because it is not
    // plugged in.
    EXPECT_EQ(devtree::Read(kPrinterB)->driver, "");
}

TEST(SpoolSetup, PrintProcessorsAndTheDefaultPrinter) {
    for (const char* preset : {"nt4", "winxp"}) {
        test::Machine machine(preset);
        char folder[MAX_PATH];
        DWORD needed = 0;
        ASSERT_TRUE(GetPrintProcessorDirectoryA(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder),
                                                sizeof folder, &needed));
        // The suffix compared is 16 characters long, 9 for "\prtprocs" and 7 for "\w32x86"; a
        // changed text needs a changed number.
        EXPECT_EQ(std::string(folder).substr(std::string(folder).size() - 16), "\\prtprocs\\w32x86");
        machine.Write(std::string(folder) + "\\MERVPP.DLL", "pp");
        // Writable arrays, because these functions take non-const strings. The third name carries
        // a path, which is refused: a print processor is given by its plain file name.
        char file[] = "MERVPP.DLL", name[] = "Mervan Processor", escape[] = "..\\MERVPP.DLL";
        EXPECT_FALSE(AddPrintProcessorA(nullptr, nullptr, escape, name));
        ASSERT_TRUE(AddPrintProcessorA(nullptr, nullptr, file, name));
        EXPECT_FALSE(AddPrintProcessorA(nullptr, nullptr, file, name));
        EXPECT_EQ(GetLastError(), ERROR_PRINT_PROCESSOR_ALREADY_INSTALLED);
        ASSERT_TRUE(DeletePrintProcessorA(nullptr, nullptr, name));
        EXPECT_FALSE(DeletePrintProcessorA(nullptr, nullptr, name));
        EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_PRINTPROCESSOR);

        // The printer is made directly in the registry, with the port and driver values, so that
        // it exists for SetDefaultPrinterA without a driver installation.
        const std::string key = std::string(SPOOL_PRINTERS_KEY) + "\\Mervan K1";
        ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, key, "Port", "USB001"), 0);
        ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, key, "Printer Driver", "Mervan K1"), 0);
        HMODULE winspool = LoadLibraryA("winspool.drv");
        // The function is looked up by ordinal, not by name, and may be null; decltype keeps the
        // pointer type in step with the declared function.
        const auto set = reinterpret_cast<decltype(&SetDefaultPrinterA)>(
            GetProcAddress(winspool, QP_MAKEINTRESOURCEA(WINSPOOL_ORDINAL_SET_DEFAULT_PRINTER)));
        const auto get = reinterpret_cast<decltype(&GetDefaultPrinterA)>(
            GetProcAddress(winspool, QP_MAKEINTRESOURCEA(WINSPOOL_ORDINAL_GET_DEFAULT_PRINTER)));
        // The nt4 preset has no such export, yet the direct call to SetDefaultPrinterA below must
        // work on both presets.
        EXPECT_EQ(set != nullptr, std::string(preset) != "nt4") << preset;
        ASSERT_TRUE(SetDefaultPrinterA("Mervan K1"));
        char device[MAX_PATH];
        GetProfileStringA("windows", "device", "", device, sizeof device);
        // The default printer is kept as one comma-separated line in WIN.INI; it begins with the
        // printer's name and ends with the Port value written above.
        EXPECT_STREQ(device, "Mervan K1,Mervan K1,USB001");
        if (get) {
            DWORD size = 0;
            // The size protocol again: the first call fails but stores 10, nine characters for
            // "Mervan K1" and the terminator. The second call passes that size back in, and the 16
            // bytes of name2 are enough for it.
            EXPECT_FALSE(get(nullptr, &size));
            EXPECT_EQ(size, 10u);
            char name2[16];
            ASSERT_TRUE(get(name2, &size));
            EXPECT_STREQ(name2, "Mervan K1");
        }
        EXPECT_FALSE(SetDefaultPrinterA("No Such Printer"));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
        FreeLibrary(winspool);
    }
}

} // namespace
