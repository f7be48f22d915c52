// The device tree through its views: the 9x and NT registry layouts, the Windows 98
// configuration manager a kernel driver calls, and the user-mode CM calls.
#include "qp/cm.h"
#include "qp/devtree.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/registry.h"
#include "qp/setupapi.h"
#include "qp/sync.h"
#include "qp/test/machine.h"
#include "qp/version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace qp;
using namespace qp::cm;

namespace {

// These ids are spelled again inside kTree, both as node names and as parent= values, so a change
// here must be made there too or the seeded tree and the expectations drift apart.
constexpr const char* kRootHub = "USB\\ROOT_HUB\\4&1A2B3C4D&0";
constexpr const char* kHub = "USB\\VID_0451&PID_1446\\5&2B3C4D5E&0&1";
constexpr const char* kPrinterA = "USB\\VID_04B8&PID_0005\\SERIAL0001";
constexpr const char* kPrinterB = "USB\\VID_04B8&PID_0005\\SERIAL0002";

// One node per line, opened by its instance id, and a line starting with ';' is a remark. A
// parent= names the full instance id of a line above it; the root hub has none and is expected
// directly below devtree::kRootInstance. hardware= takes a comma-separated list, and present=0
// gives a node that has an instance key but is not plugged in.
const char* const kTree = R"(; root hub -> hub -> two printers, the second unplugged
USB\ROOT_HUB\4&1A2B3C4D&0 class=USB desc="USB Root Hub"
USB\VID_0451&PID_1446\5&2B3C4D5E&0&1 parent=USB\ROOT_HUB\4&1A2B3C4D&0 class=USB desc="Generic USB Hub"
USB\VID_04B8&PID_0005\SERIAL0001 parent=USB\VID_0451&PID_1446\5&2B3C4D5E&0&1 class=USB hardware=USB\VID_04B8&PID_0005,USB\CLASS_07 driver=USB\0000 service=Vornppa
USB\VID_04B8&PID_0005\SERIAL0002 parent=USB\VID_0451&PID_1446\5&2B3C4D5E&0&1 class=USB hardware=USB\VID_04B8&PID_0005 present=0
)";

// Enumerator callbacks are plain functions: what they saw goes here, reset with the test.
struct Seen {
    // Kept in call order, since the tests compare the whole sequence and its length.
    std::vector<CONFIGFUNC> events;
    // The id the callback gives to the child it creates. A test must set it before the first
    // reenumeration.
    std::string childId;
};
Seen g_Seen;
// Clears on both ends so that no test sees another's events. The destructor also drops the
// registered callbacks. Declare it after the test::Machine, so that it is destroyed while the
// machine still exists.
struct SeenGuard {
    SeenGuard() { g_Seen = {}; }
    ~SeenGuard() {
        g_Seen = {};
        ResetEnumerators();
    }
};

// Creates one child on enumerate; marks it a printer on set up; refuses the test event.
CONFIGRET PrinterEnumerator(CONFIGFUNC func, SUBCONFIGFUNC, DEVNODE to, DEVNODE about, ULONG) {
    // Recorded before the switch, so events that are refused or left to the default are counted as
    // well.
    g_Seen.events.push_back(func);
    switch (func) {
    case CONFIG_ENUMERATE: {
        DEVNODE child = 0;
        const CONFIGRET rc = CONFIGMG_Create_DevNode(&child, g_Seen.childId.c_str(), to, 0);
        // The second reenumeration asks for a child that already exists. That counts as success
        // here, which lets the callback run any number of times.
        return rc == CR_ALREADY_SUCH_DEVNODE ? CR_SUCCESS : rc;
    }
    case CONFIG_SETUP:
        // The setup concerns the new child, passed as `about`, not the node the enumerator is
        // registered on. The length counts the terminating NUL: 7 letters plus 1 is 8.
        return CONFIGMG_Write_Registry_Value(about, nullptr, "Class", REG_SZ, "Printer", 8,
                                             CM_REGISTRY_HARDWARE);
    case CONFIG_START:
        return CONFIGMG_Set_DevNode_PowerCapabilities(about, 15, 0);
    case CONFIG_TEST:
        // Differs from the default branch's CR_DEFAULT, so a test can tell this callback's own
        // answer from that of a node without an enumerator.
        return CR_FAILURE;
    default:
        return CR_DEFAULT;
    }
}

// The reported size leaves out the terminating NUL: for kPrinterA it is 32, so the call gets a
// buffer of 33 and the string is cut back to 32 to compare equal to a literal. The checks are
// EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
std::string DeviceId(DEVNODE node) {
    ULONG size = 0;
    EXPECT_EQ(CONFIGMG_Get_Device_ID_Size(&size, node, 0), CR_SUCCESS);
    std::string id(size + 1, '\0');
    EXPECT_EQ(CONFIGMG_Get_Device_ID(node, id.data(), size + 1, 0), CR_SUCCESS);
    id.resize(size);
    return id;
}

// The parameter is the machine preset, so the same tree and the same checks run against both
// registry layouts.
class DevTreeViews : public ::testing::TestWithParam<const char*> {};

TEST_P(DevTreeViews, ViewsAgree) {
    test::Machine machine(GetParam());
    std::string error;
    ASSERT_TRUE(devtree::SeedFromText(kTree, &error)) << error;
    const bool nine = IsWin9x();

    // Every node has its instance key, present or not, with its values.
    const std::string enumRoot = nine ? "Enum\\" : "SYSTEM\\CurrentControlSet\\Enum\\";
    for (const char* id : {kRootHub, kHub, kPrinterA, kPrinterB})
        EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, enumRoot + id, "Class"), "USB") << id;
    RegValue hardware;
    ASSERT_TRUE(RegReadValue(HKEY_LOCAL_MACHINE, enumRoot + kPrinterA, "HardwareID", hardware));
    // Both ids of hardware= sit in a single string value on 9x and in a multi-string on NT.
    EXPECT_EQ(hardware.type, nine ? REG_SZ : REG_MULTI_SZ);
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, enumRoot + kPrinterA, "Service"), nine ? "" : "Vornppa");

    // The present view: three devices below the root, with the parents of the tree.
    std::vector<std::pair<std::string, std::string>> present; // (instance, parent instance)
    // Each family shows presence in its own way, and both are brought to the same (instance,
    // parent) pairs. The 9x view has one key per present node under HKEY_DYN_DATA, with the parent
    // as a number; the NT view keeps the parent's instance id as text in the node's Control key.
    if (nine) {
        HKEY dyn = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_DYN_DATA, "Config Manager\\Enum", 0, KEY_READ, &dyn), ERROR_SUCCESS);
        std::vector<std::pair<std::string, DWORD>> byName;
        char name[64];
        for (DWORD i = 0;; ++i) {
            // The size is both input and output: each call replaces it with the length of the
            // name, so it must be set back to the full buffer on every pass.
            DWORD size = sizeof name;
            if (RegEnumKeyExA(dyn, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            EXPECT_EQ(size, 8u) << name;
            byName.emplace_back(RegReadString(dyn, name, "HardWareKey"), RegReadDword(dyn, name, "Parent"));
        }
        RegCloseKey(dyn);
        // A Parent of 0 marks the root, which has no instance to look up; other numbers are turned
        // back into instance ids.
        for (const auto& [instance, parent] : byName)
            present.emplace_back(instance, parent ? devtree::InstanceOf(parent) : "");
    } else {
        // AllInstances also returns unplugged nodes. A nonzero DevNode value under Control is what
        // marks a present one, and this test is what keeps kPrinterB out of the list.
        for (const std::string& instance : devtree::AllInstances())
            if (RegReadDword(HKEY_LOCAL_MACHINE, enumRoot + instance + "\\Control", "DevNode"))
                present.emplace_back(
                    instance,
                    RegReadString(HKEY_LOCAL_MACHINE, enumRoot + instance + "\\Control", "ParentInstance"));
    }
    // The views may list nodes in different orders, so both sides are sorted before they are
    // compared.
    std::sort(present.begin(), present.end());
    std::vector<std::pair<std::string, std::string>> expected = {
        {std::string(devtree::kRootInstance), ""},
        {kRootHub, std::string(devtree::kRootInstance)},
        {kHub, kRootHub},
        {kPrinterA, kHub}};
    // This has to come before the sort, because the root pair is first only in the order written
    // above. It leaves four pairs for win98 and three for winxp.
    if (!nine) // NT lists the root's instance key with the devices
        expected.erase(expected.begin());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(present, expected);

    // The configuration manager walks the same tree; the unplugged printer is a phantom.
    DEVINST root = 0, hub = 0, child = 0, sibling = 0, phantom = 0;
    ASSERT_EQ(CM_Locate_DevNodeA(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS);
    ASSERT_EQ(CM_Locate_DevNodeA(&hub, kHub, CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS);
    ASSERT_EQ(CM_Get_Child(&child, hub, 0), CR_SUCCESS);
    EXPECT_EQ(DeviceId(child), kPrinterA);
    // The second printer hangs below the same hub, but it is unplugged and so does not count as a
    // sibling.
    EXPECT_EQ(CM_Get_Sibling(&sibling, child, 0), CR_NO_SUCH_DEVNODE);
    EXPECT_EQ(CM_Locate_DevNodeA(&phantom, kPrinterB, CM_LOCATE_DEVNODE_NORMAL), CR_NO_SUCH_DEVNODE);
    EXPECT_EQ(CM_Locate_DevNodeA(&phantom, kPrinterB, CM_LOCATE_DEVNODE_PHANTOM), CR_SUCCESS);
    DEVINST up = 0;
    ASSERT_EQ(CM_Get_Parent(&up, hub, 0), CR_SUCCESS);
    EXPECT_EQ(DeviceId(up), kRootHub);

    // A restart: the present part is gone, the instance keys stay, and a node that comes back
    // has the id it had.
    const DEVINST before = child;
    // Together these two calls stand for a restart: the first drops the volatile keys, the second
    // moves to the next boot epoch.
    RegDropVolatileState();
    BeginNextBoot();
    EXPECT_EQ(devtree::Locate(kPrinterA), 0u);
    // Two hubs and two printers: the instance keys outlive the restart although Locate no longer
    // finds the nodes.
    EXPECT_EQ(devtree::AllInstances().size(), 4u);
    ASSERT_TRUE(devtree::SeedFromText(kTree, &error)) << error;
    EXPECT_EQ(devtree::Locate(kPrinterA), before);

    // Removing a node takes its present subtree and their keys; the phantom stays.
    EXPECT_TRUE(devtree::Remove(kRootHub));
    EXPECT_EQ(devtree::AllInstances(), std::vector<std::string>{kPrinterB});
    EXPECT_EQ(devtree::Locate(kHub), 0u);
}

INSTANTIATE_TEST_SUITE_P(Families, DevTreeViews, ::testing::Values("win98", "winxp"));

TEST(ConfigManager, CreateTwiceAndEnumeratorEvents) {
    test::Machine machine("win98");
    SeenGuard guard;
    std::string error;
    ASSERT_TRUE(devtree::SeedFromText(kTree, &error)) << error;
    DEVNODE printer = 0;
    ASSERT_EQ(CONFIGMG_Locate_DevNode(&printer, kPrinterA, 0), CR_SUCCESS);
    DEVNODE none = 0;
    EXPECT_EQ(CONFIGMG_Get_Child(&none, printer, 0), CR_NO_SUCH_DEVNODE);

    const std::string childId = "LPTENUM\\ACMELASER9D2C1\\ACMELASER9D2C1USB&VID_04B8&PID_0005SERIAL0001";
    DEVNODE first = 0, second = 0;
    ASSERT_EQ(CONFIGMG_Create_DevNode(&first, "ROOT\\PRINTER\\0000", printer, 0), CR_SUCCESS);
    // A duplicate is reported as an error code, yet the output still receives the existing node,
    // which the next check relies on.
    EXPECT_EQ(CONFIGMG_Create_DevNode(&second, "ROOT\\PRINTER\\0000", printer, 0), CR_ALREADY_SUCH_DEVNODE);
    EXPECT_EQ(second, first);
    EXPECT_EQ(CONFIGMG_Create_DevNode(&second, "ROOT\\PRINTER\\0001", 0x1234, 0), CR_INVALID_DEVNODE);
    // Cleared away so that the child created by the enumerator is the only one CONFIGMG_Get_Child
    // can find below the printer later on.
    devtree::Remove("ROOT\\PRINTER\\0000");

    g_Seen.childId = childId;
    ASSERT_EQ(CONFIGMG_Register_Enumerator(printer, PrinterEnumerator, 3), CR_SUCCESS);
    ASSERT_EQ(CM_Reenumerate_DevNode(printer, 0), CR_SUCCESS);
    // The order matters: the node is created first, then set up, then started.
    EXPECT_EQ(g_Seen.events, (std::vector<CONFIGFUNC>{CONFIG_ENUMERATE, CONFIG_SETUP, CONFIG_START}));
    DEVNODE child = 0;
    ASSERT_EQ(CONFIGMG_Get_Child(&child, printer, 0), CR_SUCCESS);
    EXPECT_EQ(DeviceId(child), childId);
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, "Enum\\" + childId, "Class"), "Printer");
    // Reading back 15 shows that the start event reached the callback with the child as its
    // subject.
    ULONG caps = 0;
    ASSERT_EQ(CONFIGMG_Get_DevNode_PowerCapabilities(child, &caps, 0), CR_SUCCESS);
    EXPECT_EQ(caps, 15u);

    // A second reenumeration finds the child there: no new set up.
    ASSERT_EQ(CM_Reenumerate_DevNode(printer, 0), CR_SUCCESS);
    // Three events from the first pass plus one new enumerate. Repeating setup and start would
    // have made it six.
    EXPECT_EQ(g_Seen.events.size(), 4u);
    // The callback's answer is what the sender gets, and it is logged.
    EXPECT_EQ(SendEvent(CONFIG_TEST, printer, printer), CR_FAILURE);
    EXPECT_EQ(EventLog().back().result, CR_FAILURE);
    EXPECT_EQ(SendEvent(CONFIG_TEST, child, child), CR_DEFAULT); // no enumerator there

    // The child leaves with its parent; its instance key stays.
    EXPECT_EQ(RemoveDevNode(printer), CR_DEFAULT);
    EXPECT_EQ(g_Seen.events.back(), CONFIG_REMOVE);
    EXPECT_FALSE(devtree::IsPresent(child));
    EXPECT_TRUE(devtree::Read(childId).has_value());
}

TEST(ConfigManager, KeysAndRegistryValues) {
    test::Machine machine("win98");
    std::string error;
    ASSERT_TRUE(devtree::SeedFromText(kTree, &error)) << error;
    DEVNODE printer = 0;
    ASSERT_EQ(CONFIGMG_Locate_DevNode(&printer, kPrinterA, 0), CR_SUCCESS);

    struct KeyCase {
        ULONG flags;
        const char* subKey;
        std::string path;
    };
    // The hardware key follows from the instance id, with the subkey appended if there is one. The
    // software key follows from driver=USB\0000 in the tree text, placed under the class branch.
    const KeyCase keys[] = {
        {CM_REGISTRY_HARDWARE, nullptr, std::string("Enum\\") + kPrinterA},
        {CM_REGISTRY_HARDWARE, "Device Parameters",
         std::string("Enum\\") + kPrinterA + "\\Device Parameters"},
        {CM_REGISTRY_SOFTWARE, nullptr, "System\\CurrentControlSet\\Services\\Class\\USB\\0000"},
    };
    for (const KeyCase& k : keys) {
        ULONG size = 0;
        ASSERT_EQ(CONFIGMG_Get_DevNode_Key_Size(&size, printer, k.subKey, k.flags), CR_SUCCESS);
        EXPECT_EQ(size, k.path.size());
        std::string path(size, '\0');
        // The reported size excludes the NUL, so a buffer of exactly that size is one byte short.
        // For the first case the path has 37 characters: 37 bytes are refused and 38 are enough.
        EXPECT_EQ(CONFIGMG_Get_DevNode_Key(printer, k.subKey, path.data(), size, k.flags), CR_BUFFER_SMALL);
        path.resize(size + 1);
        ASSERT_EQ(CONFIGMG_Get_DevNode_Key(printer, k.subKey, path.data(), size + 1, k.flags), CR_SUCCESS);
        EXPECT_STREQ(path.c_str(), k.path.c_str());
    }

    ASSERT_EQ(CONFIGMG_Write_Registry_Value(printer, nullptr, "PortName", REG_SZ, "USBPRN01", 9,
                                            CM_REGISTRY_HARDWARE),
              CR_SUCCESS);
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, std::string("Enum\\") + kPrinterA, "PortName"), "USBPRN01");
    char buffer[16];
    // The length goes in as the buffer size and comes out as the size needed: 4 is too small for
    // "USBPRN01", and 9 comes back, counting the NUL. It must be set again before the next read.
    ULONG length = 4;
    EXPECT_EQ(CONFIGMG_Read_Registry_Value(printer, nullptr, "PortName", REG_SZ, buffer, &length,
                                           CM_REGISTRY_HARDWARE),
              CR_BUFFER_SMALL);
    EXPECT_EQ(length, 9u);
    length = sizeof buffer;
    ASSERT_EQ(CONFIGMG_Read_Registry_Value(printer, nullptr, "PortName", REG_SZ, buffer, &length,
                                           CM_REGISTRY_HARDWARE),
              CR_SUCCESS);
    EXPECT_STREQ(buffer, "USBPRN01");
    EXPECT_EQ(CONFIGMG_Read_Registry_Value(printer, nullptr, "PortName", REG_DWORD, buffer, &length,
                                           CM_REGISTRY_HARDWARE),
              CR_WRONG_TYPE);
    EXPECT_EQ(CONFIGMG_Read_Registry_Value(printer, nullptr, "Missing", REG_NONE, buffer, &length,
                                           CM_REGISTRY_HARDWARE),
              CR_NO_SUCH_VALUE);
    // The software key is the driver key the node names.
    ASSERT_EQ(CONFIGMG_Write_Registry_Value(printer, nullptr, "NTMPDriver", REG_SZ, "Vornppa.sys", 12,
                                            CM_REGISTRY_SOFTWARE),
              CR_SUCCESS);
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, devtree::DriverKeyPath("USB\\0000"), "NTMPDriver"),
              "Vornppa.sys");
}

TEST(ConfigManager, ScriptedArrivalsAndPendingInstallation) {
    test::Machine machine("winxp");
    machine.UseFakeClock();
    std::string error;
    ASSERT_TRUE(devtree::SeedFromText(kTree, &error)) << error;
    std::filesystem::create_directories(machine.Root() / "devices");
    // Each arrival line reads parent = child, followed by attributes as in the tree text. The
    // second line's parent is the first line's child, so the arrivals form a chain; the third
    // hangs below a node that is not in the tree.
    ASSERT_TRUE(WriteHostFileAtomic(
        machine.Root() / "devices" / "pnp.ini",
        "[Arrivals]\n"
        "USB\\VID_0451&PID_1446\\5&2B3C4D5E&0&1 = USB\\VID_04B8&PID_0007\\SERIAL0003 class=USB\n"
        "USB\\VID_04B8&PID_0007\\SERIAL0003 = USBPRINT\\ACMELASER\\7&1 class=Printer\n"
        "ROOT\\ELSEWHERE\\0000 = ROOT\\NEVER\\0000\n"
        "[Install]\nPendingMs = 5000\n"));
    // A timeout of 0 only polls. Having the script in place does not make an installation pending;
    // the reenumeration below does.
    EXPECT_EQ(CMP_WaitNoPendingInstallEvents(0), 0u);
    DEVINST hub = 0;
    ASSERT_EQ(CM_Locate_DevNodeA(&hub, kHub, 0), CR_SUCCESS);
    // One reenumeration of the hub brings both links of the chain, while the node below
    // ROOT\ELSEWHERE is not even known as a phantom.
    ASSERT_EQ(CM_Reenumerate_DevNode(hub, 0), CR_SUCCESS);
    DEVINST found = 0;
    EXPECT_EQ(CM_Locate_DevNodeA(&found, "USB\\VID_04B8&PID_0007\\SERIAL0003", 0), CR_SUCCESS);
    EXPECT_EQ(CM_Locate_DevNodeA(&found, "USBPRINT\\ACMELASER\\7&1", 0), CR_SUCCESS);
    EXPECT_EQ(CM_Locate_DevNodeA(&found, "ROOT\\NEVER\\0000", CM_LOCATE_DEVNODE_PHANTOM), CR_NO_SUCH_DEVNODE);

    // From here on waits move the fake clock themselves. The first wait covers 1000 ms of the 5000
    // ms and times out, the unlimited one runs through the rest, and the final poll finds nothing
    // pending.
    Clock::SetAutoAdvance(true);
    EXPECT_EQ(CMP_WaitNoPendingInstallEvents(1000), WAIT_TIMEOUT);
    EXPECT_EQ(CMP_WaitNoPendingInstallEvents(INFINITE), 0u);
    EXPECT_EQ(CMP_WaitNoPendingInstallEvents(0), 0u);
}

// A present device whose installation is not done keeps an installation pending each time new
// hardware is looked for, until a driver update installs on it; one unplugged does not.
TEST(ConfigManager, ADeviceWaitingForItsInstallationKeepsOnePendingUntilItsDriverIsOn) {
    test::Machine machine("winxp");
    machine.UseFakeClock();
    std::string error;
    ASSERT_TRUE(devtree::SeedFromText(kTree, &error)) << error;
    machine.Write("C:\\PKG\\ACME.INF", "[Version]\r\nClass=Printer\r\n");
    devtree::DevNode printer;
    printer.instanceId = "USBPRINT\\ACMELASER\\7&1";
    printer.parent = kPrinterA;
    printer.hardwareIds = {"USBPRINT\\ACMELASER"};
    // This flag marks the installation as not done. The local copy keeps it, so adding the same
    // struct again later brings the device back in the same state.
    printer.configFlags = devtree::CONFIGFLAG_REINSTALL;
    ASSERT_NE(devtree::Add(printer), 0u);
    DEVINST hub = 0;
    ASSERT_EQ(CM_Locate_DevNodeA(&hub, kHub, 0), CR_SUCCESS);

    // Unplugged before the first reenumeration, so that the flag alone is shown not to be enough
    // to make an installation pending.
    devtree::SetPresent(printer.instanceId, false);
    ASSERT_EQ(CM_Reenumerate_DevNode(hub, 0), CR_SUCCESS);
    EXPECT_EQ(CMP_WaitNoPendingInstallEvents(0), 0u) << "an unplugged device waits for nothing";

    ASSERT_NE(devtree::Add(printer), 0u); // plugged again below its device
    ASSERT_EQ(CM_Reenumerate_DevNode(hub, 0), CR_SUCCESS);
    // Polled while the fake clock still stands still; the wait below can finish only because
    // auto-advance is switched on first.
    EXPECT_EQ(CMP_WaitNoPendingInstallEvents(0), WAIT_TIMEOUT);
    Clock::SetAutoAdvance(true);
    EXPECT_EQ(CMP_WaitNoPendingInstallEvents(INFINITE), 0u);

    // The update finds the device by its hardware id, not its instance id, and clears the flag.
    // The last reenumeration therefore leaves nothing pending, unlike the one before it.
    ASSERT_TRUE(UpdateDriverForPlugAndPlayDevicesA(0, "USBPRINT\\ACMELASER", "C:\\PKG\\ACME.INF", 0, nullptr))
        << GetLastError();
    EXPECT_EQ(devtree::Read(printer.instanceId)->configFlags & devtree::CONFIGFLAG_REINSTALL, 0u);
    ASSERT_EQ(CM_Reenumerate_DevNode(hub, 0), CR_SUCCESS);
    EXPECT_EQ(CMP_WaitNoPendingInstallEvents(0), 0u);
}

} // namespace
