// The built uninstaller against a Windows 98 machine seeded as the kit's installation leaves it:
// the driver node, the printer's device instance and LPTENUM child, its spooler port, the
// monitor, the port keys, the driver, monitor and INF files. Unrelated keys and files next to
// them stay, whatever the kit's registry values say.
#include "usbsweep.h"

#include "qp/files.h"
#include "qp/registry.h"
#include "qp/resource.h"
#include "qp/test/guards.h"
#include "qp/test/machine.h"
#include "qp/test/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qp::HKEY_LOCAL_MACHINE;

// Seeds a test machine with the kit's keys and files plus close neighbours, runs the built
// uninstaller on it with scripted message box answers, then checks exit code, registry and files.
// Installed seeds in its constructor, so a test has to create it before it touches the registry.
// Run hands the answers to the program, and Registry takes the snapshots for the tests that expect
// no change. Two further tests call the WinInit and INF helpers directly on a bare machine, and
// the last one compares version resources.
constexpr const char* kNode = "System\\CurrentControlSet\\Services\\Class\\USB\\0003";
constexpr const char* kOtherNode = "System\\CurrentControlSet\\Services\\Class\\USB\\0001";
constexpr const char* kInstance = "Enum\\USB\\VID_04B8&PID_0005\\5&1A2B";
// The uninstaller builds this path from the node's and instance's values: idPrinterPNP twice, then
// "USB&", ID and DeviceKey with nothing between them, so "PID_0005" and "5&1A2B" meet as
// "PID_00055&1A2B".
constexpr const char* kChild =
    "Enum\\LPTENUM\\MervanHX_K1_SeriesA093\\MervanHX_K1_SeriesA093USB&VID_04B8&PID_00055&1A2B";
constexpr const char* kPort = "System\\CurrentControlSet\\Control\\Print\\Ports\\USBPRN01";
constexpr const char* kOtherPort = "System\\CurrentControlSet\\Control\\Print\\Ports\\LPT1:";
constexpr const char* kMonitor = "System\\CurrentControlSet\\Control\\Print\\Monitors\\VORNMON";
constexpr const char* kPortKey = "Software\\Orlamede\\USB\\TMQX\\USBPRN01";
// Shared with other devices: the uninstaller may take single values out of this key, but the key
// itself has to survive.
constexpr const char* kProblems =
    "System\\CurrentControlSet\\Control\\ASD\\Prob\\{CF2524C0-29AE-11CF-97EA-00AA0034319D}";
constexpr const char* kInterface =
    "System\\CurrentControlSet\\Control\\DeviceClasses\\{28D78FAD-5A12-11D1-AE5B-0000F803A8C2}";

// Any failure to open counts as absent, not only a missing key.
bool KeyExists(const char* path) {
    qp::HKEY key = nullptr;
    if (qp::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, qp::KEY_READ, &key) != 0)
        return false;
    qp::RegCloseKey(key);
    return true;
}

// The assertion returns from this helper only, so after a failed write the caller runs on with the
// test already marked as failed.
void Write(const char* key, const char* name, const std::string& value) {
    ASSERT_EQ(qp::RegWriteString(HKEY_LOCAL_MACHINE, key, name, value), 0) << key;
}

// Names the maker indirectly: %Mfg% leads to the quoted name in [Strings], so the checks also
// cover that lookup.
const std::string kMakerInf = "[Version]\r\nSignature=\"$CHICAGO$\"\r\nClass=USB\r\nProvider=%Mfg%\r\n"
                              "[Strings]\r\nMfg=\"Mervan\"\r\n";
const std::string kOtherInf = "[Version]\r\nClass=USB\r\nProvider=Othermaker\r\n";

// What the kit's installation leaves on a Windows 98 machine.
struct Installed {
    // As a member it is built before the constructor body runs, so the writes below already find
    // their machine.
    qp::test::Machine machine{"win98"};
    Installed() {
        // This value marks the node as the kit's; it is compared without regard to case.
        Write(kNode, "NTMPDriver", "Vornppa.sys");
        // Becomes the file name prefix in INF\OTHER: "MRV" plus "HXUSBPRN.INF" gives the
        // MRVHXUSBPRN.INF seeded below.
        Write(kNode, "ProviderName", "MRV");
        Write(kNode, "ID", "VID_04B8&PID_0005");
        Write(kNode, "DeviceKey", "5&1A2B");
        Write(kNode, "FriendlyName", "USBPRN01");
        Write(kOtherNode, "NTMPDriver", "usbhub.sys");
        // Same ID as the kit's node but another driver, so a match by ID instead of NTMPDriver
        // would wrongly delete this node.
        Write(kOtherNode, "ID", "VID_04B8&PID_0005");
        Write(kInstance, "idPrinterPNP", "MervanHX_K1_SeriesA093");
        // Only the part from "{" on is used; appended to the DeviceClasses key it gives
        // kInterface.
        Write(kInstance, "SymbolicName",
              "\\\\?\\USB#VID_04B8&PID_0005#5&1A2B#{28D78FAD-5A12-11D1-AE5B-0000F803A8C2}");
        // A second instance below the same hardware ID keeps that ID's key non-empty, so the
        // delete-only-when-empty step must leave it.
        Write("Enum\\USB\\VID_04B8&PID_0005\\OTHER", "Driver", "USB\\0001");
        Write(kChild, "Class", "Printer");
        Write(kPort, "Driver", "");
        Write(kOtherPort, "Driver", "");
        Write(kMonitor, "Driver", "VORNMON.DLL");
        Write(kPortKey, "DriverPath", kNode);
        // The value's name, not its data, identifies the device: kChild without the leading
        // "Enum\".
        Write(kProblems, "LPTENUM\\MervanHX_K1_SeriesA093\\MervanHX_K1_SeriesA093USB&VID_04B8&PID_00055&1A2B",
              "1");
        Write(kProblems, "Other\\Device", "1");
        Write(kInterface, "Present", "1");
        for (const char* file : {"VORNMON.DLL", "VORNPPA.SYS", "QUILLSET.DLL", "OTHER.DLL"})
            machine.Write(std::string("C:\\WINDOWS\\SYSTEM\\") + file, "x");
        machine.Write("C:\\WINDOWS\\INF\\OTHER\\MRVHXUSBPRN.INF", kMakerInf);
        machine.Write("C:\\WINDOWS\\INF\\OTHER\\MRVQVD01.INF", kMakerInf);
        machine.Write("C:\\WINDOWS\\INF\\QVU01.INF", kMakerInf);
        // Matches the pattern QVU*.INF like its neighbour, so only the provider check on its
        // content keeps it.
        machine.Write("C:\\WINDOWS\\INF\\QVU02.INF", kOtherInf);
        // Deleted by its fixed name; its content is not examined.
        machine.Write("C:\\WINDOWS\\INF\\HXUSBPRN.INF", kMakerInf);
    }

    // Runs the built program with the boxes answered in order; its exit code.
    int Run(const std::vector<std::pair<std::string, int>>& answers, const char* program = "Usbsweep") const {
        const fs::path script = machine.Root() / "answers.txt";
        std::ofstream out(script);
        for (const auto& [pattern, answer] : answers)
            out << answer << "\t" << pattern << "\n";
        // Closing flushes the answers to disk before the program starts and reads them.
        out.close();
        return qp::test::RunBuiltToEnd(program, {}, machine.Root(), {"QP_MSGBOX_SCRIPT=" + script.string()});
    }

    // Every key under HKLM and HKEY_DYN_DATA with its values, as the registry calls give them.
    static void Walk(qp::HKEY root, const std::string& path, std::map<std::string, std::string>& out,
                     const std::string& tag) {
        qp::HKEY key = nullptr;
        if (qp::RegOpenKeyExA(root, path.c_str(), 0, qp::KEY_READ, &key) != 0)
            return;
        std::string values;
        for (qp::DWORD i = 0;; ++i) {
            char name[512];
            qp::BYTE data[1024];
            // The sizes are set anew for each value because the call overwrites them with the
            // lengths it returned.
            qp::DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
            if (qp::RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &dataSize) != 0)
                break;
            // The data goes in as raw bytes, terminators included; the text serves for comparison,
            // not for reading.
            values += std::string(name, nameSize) + "=" +
                      std::string(reinterpret_cast<char*>(data), dataSize) + ";";
        }
        std::vector<std::string> subkeys;
        for (qp::DWORD i = 0;; ++i) {
            char name[512];
            qp::DWORD size = sizeof name;
            if (qp::RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != 0)
                break;
            subkeys.emplace_back(name, size);
        }
        // The names are collected first, so this handle is closed before the recursion and no
        // chain of open keys builds up.
        qp::RegCloseKey(key);
        // A key without values still gets an entry, so its loss shows up when two snapshots are
        // compared.
        out[tag + path] = values;
        // The root's path is empty; joining it with a backslash would give its children a leading
        // empty component.
        for (const auto& sub : subkeys)
            Walk(root, path.empty() ? sub : path + "\\" + sub, out, tag);
    }
    std::map<std::string, std::string> Registry() const {
        std::map<std::string, std::string> store;
        Walk(HKEY_LOCAL_MACHINE, "", store, "HKLM\\");
        Walk(qp::HKEY_DYN_DATA, "", store, "DYN\\");
        return store;
    }
};

// Pieces of the message box texts, which the program loads from its string resources; a changed
// text there needs its piece changed here.
constexpr const char* kSure = "Are you sure";
constexpr const char* kConfigured = "has not been removed";
constexpr const char* kConnected = "is connected";
constexpr const char* kRestart = "restart Windows now";

// The seeded LPTENUM child makes the survey count the printer as configured, so the warning
// appears. Yes to it cancels and No goes on, hence IDNO here with exit code 0.
TEST(Usbsweep, RemovesAnUnpluggedConfiguredPrinterAndKeepsWhatIsNotTheKits) {
    Installed kit;
    // The driver is in use: it goes at the next start.
    const int held = qp::HoldImageFile(kit.machine.Host("C:\\WINDOWS\\SYSTEM\\VORNPPA.SYS"));
    ASSERT_GE(held, 0);
    EXPECT_EQ(kit.Run({{kSure, qp::IDYES}, {kConfigured, qp::IDNO}, {kRestart, qp::IDNO}}), 0);
    // Held until the program has ended, so the driver file is in use during the whole removal.
    qp::ReleaseImageFile(held);

    // Software\Orlamede goes although nothing deletes it outright: TMQX is removed with its
    // subtree, then USB and Orlamede follow because each is empty by then.
    for (const char* gone : {kNode, kInstance, kChild, kPort, kMonitor, kPortKey, "Software\\Orlamede",
                             kInterface, "Enum\\LPTENUM", "Enum\\USB\\VID_04B8&PID_0005\\5&1A2B"})
        EXPECT_FALSE(KeyExists(gone)) << gone;
    for (const char* kept : {kOtherNode, kOtherPort, "Enum\\USB\\VID_04B8&PID_0005\\OTHER", kProblems})
        EXPECT_TRUE(KeyExists(kept)) << kept;
    EXPECT_EQ(qp::RegReadString(HKEY_LOCAL_MACHINE, kProblems, "Other\\Device", ""), "1");
    // "gone" is the default handed to the read, so getting it back proves that the value no longer
    // exists.
    EXPECT_EQ(qp::RegReadString(
                  HKEY_LOCAL_MACHINE, kProblems,
                  "LPTENUM\\MervanHX_K1_SeriesA093\\MervanHX_K1_SeriesA093USB&VID_04B8&PID_00055&1A2B",
                  "gone"),
              "gone");

    for (const char* gone :
         {"C:\\WINDOWS\\SYSTEM\\VORNMON.DLL", "C:\\WINDOWS\\SYSTEM\\QUILLSET.DLL",
          "C:\\WINDOWS\\INF\\OTHER\\MRVHXUSBPRN.INF", "C:\\WINDOWS\\INF\\OTHER\\MRVQVD01.INF",
          "C:\\WINDOWS\\INF\\QVU01.INF", "C:\\WINDOWS\\INF\\HXUSBPRN.INF"})
        EXPECT_FALSE(kit.machine.Exists(gone)) << gone;
    for (const char* kept : {"C:\\WINDOWS\\SYSTEM\\OTHER.DLL", "C:\\WINDOWS\\INF\\QVU02.INF",
                             "C:\\WINDOWS\\SYSTEM\\VORNPPA.SYS"})
        EXPECT_TRUE(kit.machine.Exists(kept)) << kept;
    // A rename to NUL deletes the file at the next start. The exact text also shows that no other
    // file was deferred.
    EXPECT_EQ(kit.machine.Read("C:\\WINDOWS\\WinInit.Ini"),
              "[Rename]\r\nNUL=C:\\WINDOWS\\SYSTEM\\VORNPPA.SYS\r\n");
}

TEST(Usbsweep, AConnectedPrinterStopsItBeforeAnythingIsDeleted) {
    Installed kit;
    // The survey joins "USB\", ID and DeviceKey into this same text and looks for it among the
    // present devices.
    ASSERT_EQ(qp::RegWriteString(qp::HKEY_DYN_DATA, "Config Manager\\Enum\\C1A2B3C4", "HardWareKey",
                                 "USB\\VID_04B8&PID_0005\\5&1A2B"),
              0);
    const auto before = kit.Registry();
    // The refusal comes before the configured warning, so no answer for that warning is scripted
    // although the child key exists.
    EXPECT_EQ(kit.Run({{kSure, qp::IDYES}, {kConnected, qp::IDOK}}), 5);
    EXPECT_EQ(kit.Registry(), before);
    EXPECT_TRUE(kit.machine.Exists("C:\\WINDOWS\\SYSTEM\\VORNMON.DLL"));
}

TEST(Usbsweep, NoToTheFirstQuestionOrYesToTheWarningLeavesTheMachineAsItWas) {
    // The two places where the user can back out; at the second one Yes is the answer that
    // cancels.
    const std::vector<std::vector<std::pair<std::string, int>>> answers = {
        {{kSure, qp::IDNO}},
        {{kSure, qp::IDYES}, {kConfigured, qp::IDYES}},
    };
    for (const auto& script : answers) {
        Installed kit;
        const auto before = kit.Registry();
        EXPECT_EQ(kit.Run(script), 5);
        EXPECT_EQ(kit.Registry(), before);
        EXPECT_TRUE(kit.machine.Exists("C:\\WINDOWS\\INF\\QVU01.INF"));
    }
}

// Values that would name keys outside the kit's own: the steps they feed are skipped.
TEST(Usbsweep, RegistryValuesNeverWidenWhatIsDeleted) {
    // An empty name, ".." and any backslash fail the key name check. A bad ID or DeviceKey also
    // ends the survey before it counts the printer, so those rows bring up no configured warning.
    const struct {
        const char* value;
        const char* text;
    } cases[] = {
        {"FriendlyName", ""},   {"FriendlyName", ".."}, {"FriendlyName", "USBPRN01\\..\\LPT1:"},
        {"ID", "..\\..\\Enum"}, {"DeviceKey", ""},      {"ProviderName", "..\\..\\SYSTEM\\OTHER"},
    };
    for (const auto& c : cases) {
        Installed kit;
        Write(kNode, c.value, c.text);
        kit.machine.Write("C:\\WINDOWS\\SYSTEM\\OTHERHXUSBPRN.INF", "x");
        EXPECT_EQ(kit.Run({{kSure, qp::IDYES}, {kConfigured, qp::IDNO}, {kRestart, qp::IDNO}}), 0) << c.value;
        EXPECT_TRUE(KeyExists("System\\CurrentControlSet\\Control\\Print\\Ports"))
            << c.value << "=" << c.text;
        EXPECT_TRUE(KeyExists(kOtherPort)) << c.value << "=" << c.text;
        EXPECT_TRUE(KeyExists("Enum\\USB\\VID_04B8&PID_0005\\OTHER")) << c.value << "=" << c.text;
        EXPECT_TRUE(KeyExists(kOtherNode)) << c.value << "=" << c.text;
        EXPECT_TRUE(kit.machine.Exists("C:\\WINDOWS\\SYSTEM\\OTHERHXUSBPRN.INF")) << c.value << "=" << c.text;
        // A refused value skips its own step only; the node is still deleted.
        EXPECT_FALSE(KeyExists(kNode)) << c.value << "=" << c.text;
    }
}

TEST(Usbsweep, WithoutTheKitsDriverNodeTheKitsKeysAndFilesStillGo) {
    Installed kit;
    ASSERT_EQ(qp::RegDeleteKeyA(HKEY_LOCAL_MACHINE, kNode), 0);
    // With no node to survey nothing counts as configured, so only the first question and the
    // restart offer appear.
    EXPECT_EQ(kit.Run({{kSure, qp::IDYES}, {kRestart, qp::IDNO}}), 0);
    for (const char* gone : {kMonitor, kPortKey})
        EXPECT_FALSE(KeyExists(gone)) << gone;
    EXPECT_FALSE(kit.machine.Exists("C:\\WINDOWS\\SYSTEM\\VORNPPA.SYS"));
    // Found by the fixed pattern in INF itself, which needs no provider from a node.
    EXPECT_FALSE(kit.machine.Exists("C:\\WINDOWS\\INF\\QVU01.INF"));
    EXPECT_TRUE(kit.machine.Exists("C:\\WINDOWS\\INF\\QVU02.INF"));
}

TEST(Usbsweep, TheRenameLineGoesBehindTheFirstRenameHeader) {
    // Covered are a missing file, a last line without a line break, which gets one before the new
    // header, and an existing section, where the new line goes ahead of B=C. With two headers in a
    // row it lands behind the second.
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"", "[Rename]\r\nNUL=C:\\WINDOWS\\SYSTEM\\A.DLL\r\n"},
        {"[boot]\r\nx=1", "[boot]\r\nx=1\r\n[Rename]\r\nNUL=C:\\WINDOWS\\SYSTEM\\A.DLL\r\n"},
        {"[Rename]\r\nB=C\r\n[other]\r\n",
         "[Rename]\r\nNUL=C:\\WINDOWS\\SYSTEM\\A.DLL\r\nB=C\r\n[other]\r\n"},
        {"[x]\r\n[rename]\r\n[RENAME]\r\n",
         "[x]\r\n[rename]\r\n[RENAME]\r\nNUL=C:\\WINDOWS\\SYSTEM\\A.DLL\r\n"},
        {"[Rename]", "[Rename]\r\nNUL=C:\\WINDOWS\\SYSTEM\\A.DLL\r\n"},
    };
    for (const auto& c : cases) {
        qp::test::Machine machine("win98");
        // An empty text stands for no file at all, so that row checks that WinInit.Ini is created.
        if (*c.before)
            machine.Write("C:\\WINDOWS\\WinInit.Ini", c.before);
        EXPECT_EQ(usbsweep::DeferDeleteViaWinInit("C:\\WINDOWS\\SYSTEM\\A.DLL", nullptr), 1);
        EXPECT_EQ(machine.Read("C:\\WINDOWS\\WinInit.Ini"), c.after) << c.before;
    }
}

TEST(Usbsweep, MakerInfCheck) {
    // A word must end at the line's end, a blank or ";": "Mervan;x" passes, while "Mervanix" and
    // "USBPRINT" fail on the next letter. Through %M% the name must be quoted, so M=Mervan fails.
    // The order of Class and Provider does not matter.
    const struct {
        const char* text;
        int maker;
    } cases[] = {
        {"[Version]\r\nClass=USB\r\nProvider=Mervan\r\n", 1},
        {"[Version]\r\nClass=USB ; printers\r\nProvider=Mervan;x\r\n", 1},
        {"[Version]\r\nProvider=%M%\r\nClass=USB\r\n[Strings]\r\nM=\"Mervan\"\r\n", 1},
        {"[Version]\r\nClass=USB\r\nProvider=mervan\r\n", 0},
        {"[Version]\r\nClass=USBPRINT\r\nProvider=Mervan\r\n", 0},
        {"[Version]\r\nClass=Printer\r\nProvider=Mervan\r\n", 0},
        {"[Version]\r\nClass=USB\r\nProvider=%M%\r\n[Strings]\r\nM=Mervan\r\n", 0},
        {"[Other]\r\nClass=USB\r\nProvider=Mervan\r\n", 0},
        {"[Version]\r\nClass=USB\r\nProvider=Mervanix\r\n", 0},
    };
    qp::test::Machine machine("win98");
    for (const auto& c : cases) {
        machine.Write("C:\\T.INF", c.text);
        EXPECT_EQ(usbsweep::IsMakerUsbInf("C:\\T.INF"), c.maker) << c.text;
    }
}

TEST(Usbsweep, TheTwoBuildsDifferInTheirVersionTextsOnly) {
    std::vector<std::string> versions;
    for (const char* program : {"Usbsweep", "UsbsweepMe"}) {
        const fs::path file = qp::test::BuiltFile(program);
        // These assertions leave the test at once, so the comparison at the end is reached only
        // with both texts collected.
        ASSERT_FALSE(file.empty()) << program;
        qp::DWORD handle = 0;
        const qp::DWORD size = qp::GetFileVersionInfoSizeA(file.c_str(), &handle);
        ASSERT_GT(size, 0u) << program;
        std::vector<qp::BYTE> block(size);
        ASSERT_TRUE(qp::GetFileVersionInfoA(file.c_str(), 0, size, block.data()));
        void* text = nullptr;
        qp::UINT length = 0;
        ASSERT_TRUE(
            qp::VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\FileVersion", &text, &length));
        // The query returns a pointer into block, so the text is copied before block goes out of
        // scope.
        versions.emplace_back(static_cast<const char*>(text));
    }
    // Only the FileVersion texts are compared; nothing else in the two programs is looked at.
    EXPECT_NE(versions[0], versions[1]);
}

} // namespace
