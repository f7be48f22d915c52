// Setwright5 through the built library on Windows 2000 and XP: hardware IDs from the model
// line, the Plug-and-Play driver update and its results, the model's printer device nodes,
// re-enumeration, the default printer by ordinal, driver deletion, the OEM INF store and its
// removal, colour profiles, stale IEEE 1394 keys and file installation from an INF section.
#include "built_setutils.h"
#include "setutils.h"

#include "qp/devtree.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/mscms.h"
#include "qp/registry.h"
#include "qp/setupapi.h"
#include "qp/spool.h"
#include "qp/spooldrivers.h"
#include "qp/spoolsetup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using setutils::test::AddOneFileDriver;
using setutils::test::Built;
using setutils::test::PrinterDriverFolder;
using setutils::test::PrinterInf;

// Tests write their INF to this one path, so a later write replaces the model line that an earlier
// call read.
constexpr const char* kInf = "C:\\Pkg\\MERVAN.INF";
constexpr const char* kPresets[] = {"win2000", "winxp"};

// Loads the library under test. As a local declared after the machine it is destroyed first, so
// the library never outlives the machine it works on.
struct Setwright5 : Built {
    Setwright5() : Built("Setwright5.so") {}
};

using GetDeviceIdFn = int(qp::LPCSTR, qp::LPCSTR, qp::LPSTR, int);
using UpdateFn = int(qp::HWND, qp::LPCSTR, qp::LPCSTR, qp::BOOL*);
using InTreeFn = int(qp::LPCSTR, qp::LPCSTR, qp::LPSTR);
using DeleteInTreeFn = int(qp::LPCSTR, qp::LPCSTR);

// Replaces the whole Plug-and-Play script of the machine, so one call has to carry all the
// sections a test needs. Binary mode keeps the "\r\n" as given, and the temporary stream is closed
// at the end of the statement, before any library call can read the file.
void WritePnpScript(const qp::test::Machine& machine, const std::string& text) {
    std::filesystem::create_directories(machine.Root() / "devices");
    std::ofstream(machine.Root() / "devices" / "pnp.ini", std::ios::binary) << text;
}

// Adds device nodes from text, one node per line. ASSERT_TRUE returns only from this helper, so a
// test carries on after a bad tree and the parse error printed here is the message to look at
// first.
void Seed(const char* tree) {
    std::string error;
    ASSERT_TRUE(qp::devtree::SeedFromText(tree, &error)) << error;
}

// Each row gives a model line, the kind asked for and the ID expected. Kind 1 asks for the LPTENUM
// form, 2 for the USBPRINT form and 3 for the ID without a prefix; 0 and 4 lie just outside and
// must give 0.
TEST(Setwright5, HardwareIdsComeFromTheModelLine) {
    struct Case {
        const char* line;
        int kind;
        const char* id; // null: 0
    } cases[] = {
        // The IDs the line names: an LPTENUM ID followed by ",", a USBPRINT ID as the last field.
        {"\"Mervan K5\" = K5.Install, LPTENUM\\MervanK5A1B2, USBPRINT\\MervanK5A1B2", 1,
         "LPTENUM\\MervanK5A1B2"},
        {"\"Mervan K5\" = K5.Install, LPTENUM\\MervanK5A1B2, USBPRINT\\MervanK5A1B2", 2, nullptr},
        {"\"Mervan K5\" = K5.Install, LPTENUM\\MervanK5A1B2, USBPRINT\\MervanK5A1B2", 3, "MervanK5A1B2"},
        // A bare second field takes the prefix.
        {"\"Mervan K5\" = K5.Install, MervanK5A1B2, third", 2, "USBPRINT\\MervanK5A1B2"},
        {"\"Mervan K5\" = K5.Install, MervanK5A1B2, third", 1, "LPTENUM\\MervanK5A1B2"},
        {"\"Mervan K5\" = K5.Install, MervanK5A1B2, third", 3, "MervanK5A1B2"},
        // Everything up to a "\" of the second field goes.
        {"\"Mervan K5\" = K5.Install, IEEE1394\\MervanK5, x", 2, "USBPRINT\\MervanK5"},
        // Fewer than two "," name nothing.
        {"\"Mervan K5\" = K5.Install, MervanK5A1B2", 2, nullptr},
        {"\"Mervan K5\" = K5.Install, MervanK5A1B2", 3, nullptr},
        {"\"Mervan K5\" = K5.Install, MervanK5A1B2, third", 4, nullptr},
        {"\"Mervan K5\" = K5.Install, MervanK5A1B2, third", 0, nullptr},
    };
    for (const char* preset : kPresets) {
        qp::test::Machine machine(preset);
        Setwright5 lib;
        auto* get = lib.Get<GetDeviceIdFn>("DLL_GetDeviceID");
        ASSERT_NE(get, nullptr);
        for (const auto& c : cases) {
            // The INF is rewritten for each row because the ID is taken from the model line in the
            // file, not from the model argument, which is only checked for null.
            machine.Write(kInf, PrinterInf(c.line));
            char id[qp::MAX_PATH] = "unchanged";
            EXPECT_EQ(get(kInf, "\"Mervan K5\"", id, c.kind), c.id ? 1 : 0)
                << preset << " " << c.line << " " << c.kind;
            // The buffer is written only when an ID was found, so it is compared only for rows
            // that expect one.
            if (c.id) {
                EXPECT_STREQ(id, c.id) << preset << " " << c.line << " " << c.kind;
            }
        }
        char id[qp::MAX_PATH];
        // Each pointer is left out in turn while the other arguments stay valid, then the INF
        // itself is absent. All four must end in 0 before anything is copied to the buffer.
        EXPECT_EQ(get(kInf, nullptr, id, 1), 0);
        EXPECT_EQ(get(nullptr, "\"Mervan K5\"", id, 1), 0);
        EXPECT_EQ(get(kInf, "\"Mervan K5\"", nullptr, 1), 0);
        EXPECT_EQ(get("C:\\Pkg\\NONE.INF", "\"Mervan K5\"", id, 1), 0);
    }
}

// The bare ID starts after a "\" in the second field, and that search must go by characters. A
// byte-wise search would take the 0x5C of the Shift-JIS character for a separator and return
// "USBPRINT\K5".
TEST(Setwright5, ASecondByteBackslashDoesNotSplitTheBareId) {
    qp::test::Machine machine("winxp");
    // The code page is set before the library is loaded, and it is what makes the two bytes one
    // character.
    machine.Set("Locale", "ACP", "932");
    // 0x95 0x5C is one Shift-JIS character whose second byte is "\".
    machine.Write(kInf, PrinterInf("\"Mervan K5\" = K5.Install, \x95\x5CK5, x"));
    Setwright5 lib;
    char id[qp::MAX_PATH] = {};
    ASSERT_EQ(lib.Get<GetDeviceIdFn>("DLL_GetDeviceID")(kInf, "\"Mervan K5\"", id, 2), 1);
    EXPECT_STREQ(id, "USBPRINT\\\x95\x5CK5");
}

// The update tries the USBPRINT ID, then LPTENUM, then the bare one, and stops at the first
// success or cancel. Otherwise each failure replaces the one before: with error 5 for USBPRINT and
// no device for the other two, the answer is kPnpNoDevice, while error 31 on the bare ID comes
// last and gives kPnpFailed.
TEST(Setwright5, TheDriverUpdateTriesEachIdAndReportsTheLastAnswer) {
    struct Case {
        const char* what;
        const char* script; // [Drivers] lines
        const char* devices;
        int result;
        qp::BOOL restart;
    } cases[] = {
        {"no printer attached", "", "", setutils::kPnpNoDevice, qp::FALSE},
        {"a USB printer", "USBPRINT\\MervanK5A1B2 = 0, reboot\r\n",
         "USBPRINT\\MERVANK5\\1 class=Printer hardware=USBPRINT\\MervanK5A1B2\n", setutils::kPnpUsbprint,
         qp::TRUE},
        {"a parallel printer", "", "LPTENUM\\MERVANK5\\1 class=Printer hardware=LPTENUM\\MervanK5A1B2\n",
         setutils::kPnpLptenum, qp::FALSE},
        {"the bare ID", "", "ROOT\\PRINTER\\0000 class=Printer hardware=MervanK5A1B2\n", setutils::kPnpBareId,
         qp::FALSE},
        // A cancel ends the update: the IDs after it finding no device do not undo it.
        {"the user cancels", "USBPRINT\\MervanK5A1B2 = 1223\r\n", "", setutils::kPnpCancelled, qp::FALSE},
        {"an unverifiable signature", "USBPRINT\\MervanK5A1B2 = 0x800B0003\r\n", "", setutils::kPnpCancelled,
         qp::FALSE},
        // Other failures: the last one counts.
        {"a failure, then no device", "USBPRINT\\MervanK5A1B2 = 5\r\n", "", setutils::kPnpNoDevice,
         qp::FALSE},
        {"no device, then a failure", "MervanK5A1B2 = 31\r\n", "", setutils::kPnpFailed, qp::FALSE},
    };
    for (const char* preset : kPresets) {
        for (const auto& c : cases) {
            // A new machine for each row keeps the devices and driver answers of one case out of
            // the next.
            qp::test::Machine machine(preset);
            // The closing "x" field puts a "," after the USBPRINT ID, which is needed for that
            // kind to be found. Without it the first attempt would be skipped and the rows
            // scripted for USBPRINT would test nothing.
            machine.Write(kInf, PrinterInf("\"Mervan K5\" = K5.Install, LPTENUM\\MervanK5A1B2, "
                                           "USBPRINT\\MervanK5A1B2, x"));
            WritePnpScript(machine, std::string("[Drivers]\r\n") + c.script);
            Seed(c.devices);
            Setwright5 lib;
            qp::BOOL restart = qp::FALSE;
            EXPECT_EQ(lib.Get<UpdateFn>("DLL_UpdateDriverForPnpEx")(0, "Mervan K5", kInf, &restart), c.result)
                << preset << ": " << c.what;
            // The flag starts as FALSE and turns TRUE only in the row whose script says "reboot",
            // so a success alone must not ask for a restart.
            EXPECT_EQ(restart, c.restart) << preset << ": " << c.what;
        }
    }
    qp::test::Machine machine("winxp");
    Setwright5 lib;
    qp::BOOL restart = qp::FALSE;
    // With a null model or INF the function returns before it asks for any ID, so no device or
    // script is needed here.
    EXPECT_EQ(lib.Get<UpdateFn>("DLL_UpdateDriverForPnpEx")(0, nullptr, kInf, &restart),
              setutils::kPnpFailed);
    EXPECT_EQ(lib.Get<UpdateFn>("DLL_UpdateDriverForPnpEx")(0, "Mervan K5", nullptr, &restart),
              setutils::kPnpFailed);
}

TEST(Setwright5, TheModelsPrinterNodesAreFoundAndRemoved) {
    for (const char* preset : kPresets) {
        qp::test::Machine machine(preset);
        machine.Write(kInf, PrinterInf("\"Mervan K5\" = K5.Install, MervanK5A1B2, x"));
        // The first node is absent and carries the bare ID only as its second hardware ID, so
        // finding it needs both a walk that includes absent devices and a look at the whole list.
        // The third node's ID merely begins with the model's, and must not match because whole IDs
        // are compared.
        Seed("USBPRINT\\MERVANK5\\1 class=Printer hardware=USBPRINT\\MervanK5A1B2,MervanK5A1B2 "
             "location=USB001 present=0\n"
             "USBPRINT\\MERVANK5\\2 class=Printer hardware=MervanK5A1B2 location=USB002\n"
             "USBPRINT\\OTHER\\1 class=Printer hardware=MervanK5A1B2X location=USB003\n");
        Setwright5 lib;
        auto* inTree = lib.Get<InTreeFn>("DLL_IsPrinterInEnumTree");
        auto* remove = lib.Get<DeleteInTreeFn>("DLL_DeletePrinterInEnumTree");
        char location[260] = {};
        // The search stops at the first matching node, so the location is that of node 1 although
        // node 2 matches too.
        ASSERT_EQ(inTree("Mervan K5", kInf, location), 1) << preset;
        EXPECT_STREQ(location, "USB001") << preset;
        // Removal, unlike the search, goes on through the whole set: one call must take both
        // matching nodes and still report 1.
        EXPECT_EQ(remove("Mervan K5", kInf), 1) << preset;
        EXPECT_FALSE(qp::devtree::Read("USBPRINT\\MERVANK5\\1")) << preset;
        EXPECT_FALSE(qp::devtree::Read("USBPRINT\\MERVANK5\\2")) << preset;
        EXPECT_TRUE(qp::devtree::Read("USBPRINT\\OTHER\\1")) << preset;
        // With the matches gone both calls report 0, even though another printer node is still in
        // the class.
        EXPECT_EQ(inTree("Mervan K5", kInf, location), 0) << preset;
        EXPECT_EQ(remove("Mervan K5", kInf), 0) << preset;
    }
}

TEST(Setwright5, StartingPlugAndPlayReenumeratesParallelPortsAndTheFirstUsbPrinter) {
    qp::test::Machine machine("winxp");
    Seed("ROOT\\PORTS\\0000 class=Ports service=Parport\n"
         "ROOT\\PORTS\\0001 class=Ports service=Serial\n"
         "USB\\VID_1&PID_1\\A class=USB service=usbprint\n"
         "USB\\VID_1&PID_1\\B class=USB service=usbprint\n");
    // Each entry names the node that appears once its parent is re-enumerated, so the presence of
    // a child shows which parents were touched.
    WritePnpScript(machine, "[Arrivals]\r\n"
                            "ROOT\\PORTS\\0000 = LPTENUM\\MERVANK5\\1 class=Printer\r\n"
                            "ROOT\\PORTS\\0001 = SERENUM\\X\\1 class=Modem\r\n"
                            "USB\\VID_1&PID_1\\A = USBPRINT\\MERVANK5\\1 class=Printer\r\n"
                            "USB\\VID_1&PID_1\\B = USBPRINT\\MERVANK5\\2 class=Printer\r\n");
    Setwright5 lib;
    // The value 15 asks for the parallel and the USB step in one call. The first two arguments are
    // not used.
    EXPECT_EQ(lib.Get<int(int, int, int)>("DLL_StartPlugAndPlay")(0, 0, 15), 1);
    EXPECT_TRUE(qp::devtree::Read("LPTENUM\\MERVANK5\\1"));
    // The Serial port is in the same class as the parallel one but is passed over, because its
    // service name does not begin with "Parport".
    EXPECT_FALSE(qp::devtree::Read("SERENUM\\X\\1"));
    EXPECT_TRUE(qp::devtree::Read("USBPRINT\\MERVANK5\\1"));
    // The USB walk ends after the first usbprint device, so the second parent is never
    // re-enumerated and its child stays away.
    EXPECT_FALSE(qp::devtree::Read("USBPRINT\\MERVANK5\\2"));
    // A result of 0 means that no installation was pending within the 10 milliseconds allowed.
    EXPECT_EQ(lib.Get<qp::DWORD(qp::DWORD)>("DLL_WaitNoPendingInstallEvents")(10), 0u);
}

TEST(Setwright5, TheDefaultPrinterGoesThroughTheOrdinals) {
    for (const char* preset : kPresets) {
        qp::test::Machine machine(preset);
        ASSERT_TRUE(qp::spool::AddLocalPrinter("Mervan K5", "LPT1:"));
        Setwright5 lib;
        ASSERT_TRUE(lib.Get<qp::BOOL(qp::LPCSTR)>("DLL_SetDefaultPrinter5")("Mervan K5")) << preset;
        auto* get = lib.Get<qp::BOOL(qp::LPSTR, qp::DWORD*)>("DLL_GetDefaultPrinter5");
        // The first call has no buffer and only asks for the size. "Mervan K5" has 9 characters,
        // and the terminator makes 10.
        qp::DWORD size = 0;
        EXPECT_FALSE(get(nullptr, &size));
        EXPECT_EQ(size, 10u);
        std::string name(size, '\0');
        ASSERT_TRUE(get(name.data(), &size));
        // The string was sized with the terminator included, so it is compared through c_str();
        // the std::string itself is one character longer than the name.
        EXPECT_STREQ(name.c_str(), "Mervan K5");
        EXPECT_FALSE(lib.Get<qp::BOOL(qp::LPCSTR)>("DLL_SetDefaultPrinter5")("Nobody"));
    }
}

TEST(Setwright5, DeletingAVersionTakesItsUnusedFiles) {
    qp::test::Machine machine("winxp");
    // The same driver name is registered for two versions, each with its own copy of the file, so
    // that removing one can be told from removing both.
    for (const qp::DWORD version : {2u, 3u})
        AddOneFileDriver(machine, "Mervan K5", version, "MERVDRV.DLL");
    const std::string folder = PrinterDriverFolder();
    Setwright5 lib;
    auto* remove = lib.Get<qp::BOOL(qp::LPCSTR, qp::DWORD)>("DeletePrinterDriver5");
    ASSERT_TRUE(remove("Mervan K5", 3));
    EXPECT_FALSE(machine.Exists(folder + "\\3\\MERVDRV.DLL"));
    EXPECT_TRUE(machine.Exists(folder + "\\2\\MERVDRV.DLL"));
    // Version 2 is still registered under this name, so the error shows that the lookup goes by
    // name and version together.
    EXPECT_FALSE(remove("Mervan K5", 3));
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_UNKNOWN_PRINTER_DRIVER);
}

// The store's copy of an INF: DLL_CopyOEMINF puts it there.
std::string StoreCopy(const qp::test::Machine& machine, const Setwright5& lib, const std::string& modelLine) {
    // The source INF is overwritten for each copy, so the copies in the store differ in their
    // model line.
    machine.Write(kInf, PrinterInf(modelLine));
    EXPECT_TRUE(lib.Get<qp::BOOL(qp::LPCSTR)>("DLL_CopyOEMINF")(kInf)) << qp::GetLastError();
    char windows[qp::MAX_PATH] = {};
    qp::GetSystemWindowsDirectoryA(windows, sizeof windows);
    // The newest store file is the one just copied.
    for (int n = 20; n >= 0; --n) {
        // Counting down returns the highest number up to 20. A store with more INFs than that
        // would need a higher start, or an older copy would be returned.
        const std::string path = std::string(windows) + "\\INF\\OEM" + std::to_string(n) + ".INF";
        if (machine.Exists(path))
            return path;
    }
    // The function returns a string, and the ASSERT macros work only in functions returning void,
    // so the failure is recorded and an empty path handed back.
    ADD_FAILURE() << "no store copy";
    return {};
}

TEST(Setwright5, DelInfFilesRemovesTheDriversInfsAndTheModelFolderOnly) {
    for (const char* preset : kPresets) {
        qp::test::Machine machine(preset);
        Setwright5 lib;
        const std::string k5 = StoreCopy(machine, lib, "\"Mervan K5\" = K5.Install, LPTENUM\\Mervan-K5, x");
        // This INF names another model, so both it and its driver folder must survive the removal.
        const std::string k4 = StoreCopy(machine, lib, "\"Mervan K4\" = K4.Install, LPTENUM\\MervanK4, x");
        // An INF naming the driver whose ID would leave the driver folder.
        const std::string hostile = StoreCopy(machine, lib, "\"Mervan K5\" = K5.Install, LPTENUM\\..\\3, x");
        const std::string driverFolder = PrinterDriverFolder();
        // The ID's "-" became "_" in the folder name; a link in it points outside.
        machine.Write(driverFolder + "\\Mervan_K5\\sub\\K5.DAT", "data");
        machine.Write(driverFolder + "\\MervanK4\\K4.DAT", "data");
        // Folder 3 has the name in which the third INF's ID ends. Its file must stay although that
        // INF is removed.
        machine.Write(driverFolder + "\\3\\KEEP.DLL", "keep");
        machine.Write("C:\\Outside\\KEEP.TXT", "keep");
        // The link lies inside the folder to be deleted. The removal has to take the link itself
        // and not walk through it, or KEEP.TXT would go too.
        std::filesystem::create_directory_symlink(machine.Host("C:\\Outside"),
                                                  machine.Host(driverFolder + "\\Mervan_K5\\link"));
        // Windows refuses to delete a read-only file, so the removal must clear the attribute
        // first.
        qp::SetFileAttributesA(k5.c_str(), qp::FILE_ATTRIBUTE_READONLY);

        lib.Get<void(qp::LPCSTR)>("DelInfFiles")("Mervan K5");
        EXPECT_FALSE(machine.Exists(k5)) << preset;
        // Cutting the last three characters swaps the extension, so OEM1.INF becomes OEM1.PNF, the
        // precompiled form Windows keeps beside an INF.
        EXPECT_FALSE(machine.Exists(k5.substr(0, k5.size() - 3) + "PNF")) << preset;
        // This INF goes because it names the driver, whatever its ID looks like.
        EXPECT_FALSE(machine.Exists(hostile)) << preset;
        EXPECT_TRUE(machine.Exists(k4)) << preset;
        EXPECT_FALSE(machine.Exists(driverFolder + "\\Mervan_K5")) << preset;
        EXPECT_TRUE(machine.Exists(driverFolder + "\\MervanK4\\K4.DAT")) << preset;
        EXPECT_TRUE(machine.Exists(driverFolder + "\\3\\KEEP.DLL")) << preset;
        EXPECT_TRUE(machine.Exists("C:\\Outside\\KEEP.TXT")) << preset;
    }
}

TEST(Setwright5, ColourProfilesAndTheIniKeyList) {
    qp::test::Machine machine("winxp");
    ASSERT_TRUE(qp::spool::AddLocalPrinter("Mervan K5", "LPT1:"));
    Setwright5 lib;
    char colour[qp::MAX_PATH] = {};
    ASSERT_TRUE(lib.Get<qp::BOOL(qp::LPSTR, qp::DWORD)>("DLL_GetCopyColorDirectory")(colour, sizeof colour));
    EXPECT_STREQ(colour, "C:\\WINDOWS\\system32\\spool\\drivers\\color");
    // Four bytes cannot hold the path, so the call must fail. The path read above is used again
    // below and has to remain whole.
    EXPECT_FALSE(lib.Get<qp::BOOL(qp::LPSTR, qp::DWORD)>("DLL_GetCopyColorDirectory")(colour, 4));
    // The profile is put into the colour folder first, since the association is made by bare file
    // name. NONE.ICM has no such file and is refused.
    machine.Write(std::string(colour) + "\\MERVK5.ICM", "profile");
    auto* associate = lib.Get<qp::BOOL(qp::LPCSTR, qp::LPCSTR)>("DLL_AssociateColorProfile");
    EXPECT_TRUE(associate("MERVK5.ICM", "Mervan K5"));
    EXPECT_FALSE(associate("NONE.ICM", "Mervan K5"));
    machine.Write("C:\\Pkg\\NOTICC.ICM", "not a profile");
    EXPECT_FALSE(lib.Get<qp::BOOL(qp::LPCSTR)>("DLL_InstColorProfile")("C:\\Pkg\\NOTICC.ICM"));

    machine.Write("C:\\Pkg\\SETUP.INI", "[ICM]\r\nMERVK5.ICM=1\r\nMERVK5P.ICM=2\r\n");
    char keys[64] = {};
    const qp::DWORD n = lib.Get<qp::DWORD(qp::LPCSTR, qp::LPCSTR, qp::LPSTR, qp::DWORD)>("DLL_GetICMProfile")(
        "C:\\Pkg\\SETUP.INI", "ICM", keys, sizeof keys);
    // The names come back one after another, each with its own terminator: 10 + 1 + 11 + 1 = 23.
    // The string is built with its length because it would otherwise end at the first null
    // character.
    EXPECT_EQ(std::string(keys, n), std::string("MERVK5.ICM\0MERVK5P.ICM\0", 23));
}

// An SBP2 instance key with its values.
void Sbp2Instance(const std::string& path, const char* hardwareId, const char* cls, const char* service) {
    const std::string key = "SYSTEM\\CurrentControlSet\\Enum\\SBP2\\" + path;
    // The list is joined with single null characters and closed by a second one, as REG_MULTI_SZ
    // requires. The ID under test goes first, and size() counts the embedded nulls so that the
    // whole list is stored.
    const std::string ids = std::string(hardwareId) + '\0' + "SBP2\\GENERIC" + '\0' + '\0';
    qp::HKEY h = nullptr;
    ASSERT_EQ(qp::RegCreateKeyA(qp::HKEY_LOCAL_MACHINE, key.c_str(), &h), qp::ERROR_SUCCESS);
    qp::RegSetValueExA(h, "HardwareID", 0, qp::REG_MULTI_SZ, reinterpret_cast<const qp::BYTE*>(ids.data()),
                       qp::DWORD(ids.size()));
    qp::RegCloseKey(h);
    // A null class or service leaves the value out altogether, which the sweep reads as an
    // instance no driver took.
    if (cls)
        qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, key, "Class", cls);
    if (service)
        qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, key, "Service", service);
    // The extra subkey gives the instance something below it, so deleting it has to work on a tree
    // and not just on a single key.
    qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, key + "\\Device Parameters", "Name", "x");
}

// Any failure to open the key counts as absent, including a refused access.
bool Sbp2Exists(const std::string& path) {
    qp::HKEY h = nullptr;
    if (qp::RegOpenKeyExA(qp::HKEY_LOCAL_MACHINE, ("SYSTEM\\CurrentControlSet\\Enum\\SBP2\\" + path).c_str(),
                          0, qp::KEY_READ, &h) != qp::ERROR_SUCCESS)
        return false;
    qp::RegCloseKey(h);
    return true;
}

TEST(Setwright5, StaleIeee1394KeysOfTheModelGo) {
    for (const char* preset : kPresets) {
        qp::test::Machine machine(preset);
        Setwright5 lib;
        auto* sweep = lib.Get<int(qp::LPCSTR)>("DLL_DeleteUnknown1394Registry");
        EXPECT_EQ(sweep("MervanK5"), 0) << preset; // no SBP2 key at all
        // Instance 1 is unclaimed because it has no class, and instance 2 because its class is
        // "Unknown" in spite of its service. The K5B instance matches the ID but has a class and a
        // service, and OTHER is unclaimed but does not match.
        Sbp2Instance("MERVAN&K5\\1", "SBP2\\MERVAN&MERVANK5&LUN0", nullptr, nullptr);
        Sbp2Instance("MERVAN&K5\\2", "SBP2\\MERVAN&MERVANK5&LUN0", "Unknown", "sbp2port");
        Sbp2Instance("MERVAN&K5B\\1", "SBP2\\MERVAN&MERVANK5&LUN1", "Printer", "sbp2port");
        Sbp2Instance("OTHER\\1", "SBP2\\OTHER&LUN0", nullptr, nullptr);
        // An empty ID is contained in every other ID, so it is refused before the keys are opened;
        // instance 1 would otherwise be taken.
        EXPECT_EQ(sweep(""), 0) << preset;
        EXPECT_TRUE(Sbp2Exists("MERVAN&K5\\1")) << preset;

        // The lower-case argument must match the upper-case ID, since both are lowered and the
        // argument may stand anywhere in the ID. The 1 means that the SBP2 key could be opened,
        // not that something was deleted.
        EXPECT_EQ(sweep("mervank5"), 1) << preset;
        // One instance per device key goes; a claimed one stays, as does another model's.
        EXPECT_FALSE(Sbp2Exists("MERVAN&K5\\1")) << preset;
        // Instance 2 qualifies too, but the sweep leaves a device key after its first deletion, so
        // another call would be needed to take it.
        EXPECT_TRUE(Sbp2Exists("MERVAN&K5\\2")) << preset;
        EXPECT_TRUE(Sbp2Exists("MERVAN&K5B\\1")) << preset;
        EXPECT_TRUE(Sbp2Exists("OTHER\\1")) << preset;
    }
}

TEST(Setwright5, FilesOfAnInfSectionGoIntoThePrinterFolders) {
    for (const char* preset : kPresets) {
        qp::test::Machine machine(preset);
        // K5.Install comes with PrinterInf and leads to K5.Files. The colour profile hangs on a
        // section of its own, K5.Colours, so each copy call below handles one destination.
        machine.Write(kInf, PrinterInf("\"Mervan K5\" = K5.Install, MervanK5A1B2, x") +
                                "\r\n[K5.Files]\r\nMERVDRV.DLL\r\n\r\n[K5.Colour]\r\nMERVK5.ICM\r\n\r\n"
                                "[K5.Colours]\r\nCopyFiles=K5.Colour\r\n\r\n"
                                "[DestinationDirs]\r\nK5.Files=66000\r\nK5.Colour=66003\r\n");
        machine.Write("C:\\Pkg\\Disk1\\MERVDRV.DLL", "driver");
        machine.Write("C:\\Pkg\\Disk1\\MERVK5.ICM", "profile");
        Setwright5 lib;
        auto* copy = lib.Get<int(qp::LPCSTR, qp::LPCSTR, qp::LPCSTR)>("DLL_CopyInfCopyNT5");
        ASSERT_NE(copy(kInf, "K5.Install", "C:\\Pkg\\Disk1"), 0) << preset;
        // Only this call names the colour section; the one before it does not bring the profile
        // along.
        ASSERT_NE(copy(kInf, "K5.Colours", "C:\\Pkg\\Disk1"), 0) << preset;
        EXPECT_EQ(machine.Read(PrinterDriverFolder() + "\\MERVDRV.DLL"), "driver") << preset;
        char colour[qp::MAX_PATH] = {};
        qp::DWORD size = sizeof colour;
        // The size goes in as the buffer's capacity, so it must be set before the call.
        ASSERT_TRUE(qp::GetColorDirectoryA(nullptr, colour, &size));
        EXPECT_EQ(machine.Read(std::string(colour) + "\\MERVK5.ICM"), "profile") << preset;
        EXPECT_EQ(copy("C:\\Pkg\\NONE.INF", "K5.Install", "C:\\Pkg\\Disk1"), 0) << preset;
        // The file list is valid but the folder holds none of the files, which must be reported as
        // 0 even though copies from the earlier calls are already in place.
        EXPECT_EQ(copy(kInf, "K5.Install", "C:\\Pkg\\Empty"), 0) << preset;
    }
}

} // namespace
