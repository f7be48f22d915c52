// The port libraries: the device-ID key rule, and the built Usbtap and Paratap loaded by file
// name on a Windows 98 machine whose enumerator tree the tests seed.
#include "portlib.h"

#include "qp/module.h"
#include "qp/portsim.h"
#include "qp/registry.h"
#include "qp/test/kernel.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

using qp::HKEY_DYN_DATA;
using qp::HKEY_LOCAL_MACHINE;

// The key is the maker and model values joined, with spaces turned into underscores: Mervan and
// "K5 Jet" give MervanK5_Jet. Short and long field names both count, but only in capitals. A
// repeated field takes its last value, so Old and A lose to Mervan and "K 1 2". A missing model,
// or a backslash in the maker, gives an empty key rather than a partial one.
TEST(MfgModelKey, FollowsTheDeviceIdFields) {
    struct Case {
        const char* deviceId;
        const char* key;
    } cases[] = {
        {"MFG:Mervan;MDL:K5 Jet;", "MervanK5_Jet"},
        {"MANUFACTURER:Mervan;MODEL:K5 Jet;CMD:ESC;", "MervanK5_Jet"},
        {"MFG:Old;MDL:A;MFG:Mervan;MDL:K 1 2;", "MervanK_1_2"},
        {"MFG:Mervan;CMD:ESC;", ""},
        {"mfg:Mervan;mdl:K5;", ""},
        {"MFG:..\\..;MDL:x;", ""},
        {"MFG:Mer\\van;MDL:K5;", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(portlib::MfgModelKey(c.deviceId), c.key) << c.deviceId;
    // The length is spelled out because the text begins with a NUL, where a plain C string would
    // end. It covers 2 prefix bytes, 18 of ID text, the NUL and 4 of junk, 25 in all; only the 18
    // in the middle come back.
    EXPECT_EQ(portlib::DeviceIdText(std::string_view("\0\x18MFG:Mervan;MDL:K5;\0junk", 25)),
              "MFG:Mervan;MDL:K5;");
}

TEST(MfgModelKey, IsCopiedOnlyWhenShorterThanTheBuffer) {
    // The key has 12 characters, so 12 bytes leave no room for its terminator.
    char buffer[12];
    std::memset(buffer, 'z', sizeof buffer);
    qp::DWORD needed = 0;
    // Too small a buffer still returns 1. The caller can tell that nothing was copied only because
    // needed, which excludes the terminator, is not below the buffer size.
    EXPECT_EQ(portlib::DeliverKey("MervanK5_Jet", buffer, sizeof buffer, &needed), 1);
    EXPECT_EQ(needed, 12u);
    // The filler has no terminator, so the comparison takes the size explicitly; it proves that
    // not even a truncated key was written.
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(12, 'z'));
    char wide[13];
    EXPECT_EQ(portlib::DeliverKey("MervanK5_Jet", wide, sizeof wide, &needed), 1);
    EXPECT_STREQ(wide, "MervanK5_Jet");
    // An empty key is the case that returns 0, which is how a device without a usable ID shows up
    // as a failure.
    EXPECT_EQ(portlib::DeliverKey("", wide, sizeof wide, &needed), 0);
}

// A loaded port library and its exports.
struct PortLib {
    qp::HMODULE module;
    explicit PortLib(const char* file) : module(qp::LoadLibraryA(file)) {}
    ~PortLib() {
        if (module)
            qp::FreeLibrary(module);
    }
    // The type given here is the only description of the export's signature, so it must match what
    // the library really exports.
    template <typename Fn> Fn Get(const char* name) const { return qp::GetProc<Fn>(module, name); }
    int Initialize() const { return Get<int (*)()>("PortLibInitialize")(); }
    int End(int handle) const { return Get<int (*)(int)>("PortLibEnd")(handle); }
    int AddReg(int handle, const char* maker, const char* description, const char* id, const char* port,
               int irda) const {
        return Get<int (*)(int, const char*, const char*, const char*, const char*, int)>("PortLibAddReg")(
            handle, maker, description, id, port, irda);
    }
    int DelReg(int handle, const char* id, const char* port) const {
        return Get<int (*)(int, const char*, const char*)>("PortLibDelReg")(handle, id, port);
    }
    // Asks the library about one device node. The id is taken by value because the export wants a
    // writable char pointer, and both outputs are overwritten whatever the result, so a failed
    // call clears what an earlier one found.
    int IsPnP(int handle, std::uint32_t node, std::string id, std::string& description,
              std::string& port) const {
        std::uint8_t record[32] = {};
        // Only the node number is filled in and the rest of the record stays zero. Copying the
        // bytes avoids relying on the alignment of that offset.
        std::memcpy(record + portlib::kDeviceNodeOffset, &node, sizeof node);
        // Zeroed so that an output the library leaves alone reads as an empty string.
        char desc[128] = {}, name[64] = {};
        const int result = Get<int (*)(int, const void*, char*, char*, qp::DWORD, char*, qp::DWORD)>(
            "PortLibIsPnP")(handle, record, id.data(), desc, sizeof desc, name, sizeof name);
        description = desc;
        port = name;
        return result;
    }
};

// Looks below HKEY_LOCAL_MACHINE only, and counts any failure to open the key as absence.
bool KeyExists(const std::string& path) {
    qp::HKEY key = nullptr;
    if (qp::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, qp::KEY_READ, &key) != 0)
        return false;
    qp::RegCloseKey(key);
    return true;
}

// A failed ASSERT leaves only this helper: the test is marked as failed but its caller carries on.
// That form of ASSERT also requires a void return type.
void Seed(qp::HKEY root, const std::string& key, const char* name, const std::string& value) {
    ASSERT_EQ(qp::RegWriteString(root, key, name, value), 0) << key;
}

// Links a node to its parent by number. The node's key name is the same kind of number in hex
// without a prefix, so key 1a is the node that tests pass as 0x1a.
void SeedParent(const std::string& node, std::uint32_t parent) {
    qp::HKEY key = nullptr;
    ASSERT_EQ(qp::RegCreateKeyA(HKEY_DYN_DATA, node.c_str(), &key), 0);
    // Stored as the four raw bytes of the number, not as text like the other seeded values.
    qp::RegSetValueExA(key, "Parent", 0, qp::REG_BINARY, reinterpret_cast<const qp::BYTE*>(&parent),
                       sizeof parent);
    qp::RegCloseKey(key);
}

// A Windows 98 machine with a USB printer (node 1a under hub node 3) on USBPRN01 and a parallel
// printer on LPT1 (node 2b under node 4, a root device).
struct Enumerated {
    // Members are built before the constructor body runs, so the files and registry values below
    // are put in place on an existing machine.
    qp::test::Machine machine{"win98"};
    Enumerated() {
        EXPECT_TRUE(qp::test::InstallEntries(machine, {{"C:\\WINDOWS\\SYSTEM\\Usbtap.DLL", "Usbtap.so"},
                                                       {"C:\\WINDOWS\\SYSTEM\\Paratap.DLL", "Paratap.so"},
                                                       {"C:\\WINDOWS\\SYSTEM\\VORNMON.DLL", "Vornmon.so"}}));
        // HardWareKey ties the two trees together: its text is a path below Enum in
        // HKEY_LOCAL_MACHINE. Node 1a leads to the USBPRINT entry with the ID and description,
        // while its parent, node 3, leads to the USB entry that holds PortName USBPRN01. On the
        // parallel side nodes 2b and 4 both lead to the same Root entry, which carries the port,
        // ID and description together.
        const struct {
            qp::HKEY root;
            const char* key;
            const char* name;
            const char* value;
        } seeds[] = {
            {HKEY_LOCAL_MACHINE, "Enum\\USB\\VID_1&PID_2\\0000", "PortName", "USBPRN01"},
            {HKEY_LOCAL_MACHINE, "Enum\\USB\\VID_1&PID_2\\0000", "Class", "USB"},
            {HKEY_LOCAL_MACHINE, "Enum\\USBPRINT\\MERVANK5\\0001", "HardwareID", "USBPRINT\\MervanK5ABCD"},
            {HKEY_LOCAL_MACHINE, "Enum\\USBPRINT\\MERVANK5\\0001", "DeviceDesc", "Mervan K5 Jet"},
            {HKEY_DYN_DATA, "Config Manager\\Enum\\1a", "HardWareKey", "USBPRINT\\MERVANK5\\0001"},
            {HKEY_DYN_DATA, "Config Manager\\Enum\\3", "HardWareKey", "USB\\VID_1&PID_2\\0000"},
            {HKEY_LOCAL_MACHINE, "Enum\\Root\\*PNP0400\\0000", "PORTNAME", "LPT1"},
            {HKEY_LOCAL_MACHINE, "Enum\\Root\\*PNP0400\\0000", "HardwareID", "LPTENUM\\MervanK1"},
            {HKEY_LOCAL_MACHINE, "Enum\\Root\\*PNP0400\\0000", "DeviceDesc", "Mervan K1"},
            {HKEY_DYN_DATA, "Config Manager\\Enum\\4", "HardWareKey", "Root\\*PNP0400\\0000"},
            {HKEY_DYN_DATA, "Config Manager\\Enum\\2b", "HardWareKey", "Root\\*PNP0400\\0000"},
        };
        for (const auto& seed : seeds)
            Seed(seed.root, seed.key, seed.name, seed.value);
        SeedParent("Config Manager\\Enum\\1a", 3);
        SeedParent("Config Manager\\Enum\\2b", 4);
    }
};

TEST(Usbtap, OneLiveSlotHandleAtATime) {
    // Declared before the library so that it is destroyed after it: the library is unloaded while
    // the machine still exists. The other tests keep the same order.
    Enumerated machine;
    PortLib usbtap("Usbtap.DLL");
    ASSERT_TRUE(usbtap.module);
    const int handle = usbtap.Initialize();
    ASSERT_NE(handle, portlib::kNoHandle);
    // The slot is taken, so a second start is refused and the first handle stays valid, as the End
    // calls below show.
    EXPECT_EQ(usbtap.Initialize(), portlib::kNoHandle);
    EXPECT_EQ(usbtap.End(handle + 1), 0);
    EXPECT_EQ(usbtap.End(handle), 1);
    EXPECT_EQ(usbtap.End(handle), 0);
    const int next = usbtap.Initialize();
    EXPECT_NE(next, portlib::kNoHandle);
    // A reused slot must give a different number; otherwise a holder of the old handle could end
    // the new session, which the next line tries.
    EXPECT_NE(next, handle);
    EXPECT_EQ(usbtap.End(handle), 0);
    EXPECT_EQ(usbtap.End(next), 1);
}

TEST(Usbtap, WritesAndRemovesTheLptEnumEntryOfTheUsbInstance) {
    Enumerated machine;
    PortLib usbtap("Usbtap.DLL");
    // The instance name is the upper-cased ID followed by the port's USB path, with its first
    // backslash turned into & and its second dropped: USB\VID_1&PID_2\0000 becomes
    // USB&VID_1&PID_20000.
    const std::string key = "Enum\\LPTENUM\\MERVANK5ABCD\\MERVANK5ABCDUSB&VID_1&PID_20000";
    // Only LPTENUM IDs are accepted. The handle is a plain 1 with no Initialize before it, so the
    // registry calls in this test do not depend on a live session.
    EXPECT_EQ(usbtap.AddReg(1, "Mervan", "Mervan K5 Jet", "USBPRINT\\X", "USBPRN01", 0), 0);
    // The ID becomes part of a key path, so it must be exactly one non-empty name below LPTENUM:
    // no parent step, no further level, no missing name.
    for (const char* hostile : {"LPTENUM\\..", "LPTENUM\\A\\B", "LPTENUM\\", "LPTENUM"})
        EXPECT_EQ(usbtap.AddReg(1, "Mervan", "x", hostile, "USBPRN01", 0), 0) << hostile;
    // A refusal must come before any key is created, not even the LPTENUM parent.
    EXPECT_FALSE(KeyExists("Enum\\LPTENUM"));
    EXPECT_EQ(usbtap.AddReg(1, "Mervan", "Mervan K5 Jet", "LPTENUM\\MervanK5ABCD", "USBPRN01", 0), 1);
    // Two IDs in one value: the bare name as the caller spelled it, then the full ID in capitals.
    EXPECT_EQ(qp::RegReadString(HKEY_LOCAL_MACHINE, key, "HardwareID"), "MervanK5ABCD,LPTENUM\\MERVANK5ABCD");
    EXPECT_EQ(qp::RegReadString(HKEY_LOCAL_MACHINE, key, "Class"), "Printer");
    EXPECT_EQ(qp::RegReadString(HKEY_LOCAL_MACHINE, key, "DeviceDesc"), "Mervan K5 Jet");
    EXPECT_EQ(qp::RegReadDword(HKEY_LOCAL_MACHINE, key, "Capabilities"), 20u);
    EXPECT_EQ(usbtap.DelReg(1, "USBPRINT\\X", "USBPRN01"), 0);
    EXPECT_EQ(usbtap.DelReg(1, "LPTENUM\\MervanK5ABCD", "USBPRN01"), 1);
    EXPECT_FALSE(KeyExists("Enum\\LPTENUM\\MERVANK5ABCD"));
    // The USB entry only supplied the instance name, so removal must leave it in place.
    EXPECT_TRUE(KeyExists("Enum\\USB\\VID_1&PID_2\\0000"));
}

TEST(PortLibIsPnP, FindsThePrinterOnlyUnderItsOwnParentKind) {
    Enumerated machine;
    PortLib usbtap("Usbtap.DLL");
    PortLib paratap("Paratap.DLL");
    std::string description, port;
    // The ID is given in lower case while the seeded HardwareID is mixed, so the match ignores
    // case.
    EXPECT_EQ(usbtap.IsPnP(1, 0x1a, "usbprint\\mervank5abcd", description, port), 1);
    EXPECT_EQ(description, "Mervan K5 Jet");
    EXPECT_EQ(port, "USBPRN01");
    EXPECT_EQ(usbtap.IsPnP(1, 0x1a, "USBPRINT\\Other", description, port), 0);
    // The ID does belong to node 2b, but its parent is a Root device rather than a USB one, so
    // Usbtap turns it down.
    EXPECT_EQ(usbtap.IsPnP(1, 0x2b, "LPTENUM\\MervanK1", description, port), 0);
    EXPECT_EQ(description, "");
    EXPECT_EQ(port, "");
    // The reverse case: ID and node agree, yet the parent is a USB device, so Paratap reports
    // nothing.
    EXPECT_EQ(paratap.IsPnP(1, 0x1a, "USBPRINT\\MervanK5ABCD", description, port), 0);
    EXPECT_EQ(port, "");
}

TEST(Paratap, WritesTheParallelEntryBelowThePortsInstanceAndNoForeignIds) {
    Enumerated machine;
    PortLib paratap("Paratap.DLL");
    ASSERT_TRUE(paratap.module);
    EXPECT_EQ(paratap.Initialize(), 1);
    // Here every backslash of the port's own path becomes &, so Root\*PNP0400\0000 turns into
    // Root&*PNP0400&0000, unlike the form Usbtap writes.
    const std::string key = "Enum\\LPTENUM\\MERVANK1\\Root&*PNP0400&0000";
    EXPECT_EQ(paratap.AddReg(1, "Mervan", "Mervan K1 Series", "QXI0001", "LPT1:", 0), 0);
    // No seeded entry has this port, so there is no instance to name the key after.
    EXPECT_EQ(paratap.AddReg(1, "Mervan", "Mervan K1 Series", "LPTENUM\\MervanK1", "LPT9:", 0), 0);
    // The port is passed with a colon although the seeded PORTNAME is plain LPT1; both must count
    // as the same port.
    EXPECT_EQ(paratap.AddReg(1, "Mervan", "Mervan K1 Series", "LPTENUM\\MervanK1", "LPT1:", 0), 1);
    // The description without its leading maker name: "Mervan K1 Series" leaves "K1 Series".
    EXPECT_EQ(qp::RegReadString(HKEY_LOCAL_MACHINE, key, "Model"), "K1 Series");
    EXPECT_EQ(qp::RegReadString(HKEY_LOCAL_MACHINE, key, "Manufacturer"), "Mervan");
    EXPECT_EQ(qp::RegReadString(HKEY_LOCAL_MACHINE, key, "Class"), "PRINTER");
    EXPECT_EQ(qp::RegReadString(HKEY_LOCAL_MACHINE, key, "HardwareID"), "LPTENUM\\MervanK1");
    EXPECT_EQ(qp::RegReadDword(HKEY_LOCAL_MACHINE, key, "ConfigFlags"), 0x04000000u);
    EXPECT_EQ(paratap.DelReg(1, "LPTENUM\\MervanK1", "LPT1:"), 1);
    EXPECT_FALSE(KeyExists("Enum\\LPTENUM\\MERVANK1"));
    // Paratap answers 1 for an ID outside LPTENUM, where Usbtap answers 0, so the result alone
    // does not show that something was deleted. The next check proves that the foreign key
    // survived.
    EXPECT_EQ(paratap.DelReg(1, "USB\\VID_1&PID_2", "LPT1:"), 1);
    EXPECT_TRUE(KeyExists("Enum\\USB\\VID_1&PID_2\\0000"));
    EXPECT_EQ(paratap.End(1), 1);
}

TEST(Usbtap, AFailedDeviceIdReadEndsTheHandle) {
    Enumerated machine;
    PortLib usbtap("Usbtap.DLL");
    const auto getId =
        usbtap.Get<int (*)(int, const char*, char*, qp::DWORD, qp::DWORD*)>("PortLibGetDeviceID");
    const int handle = usbtap.Initialize();
    ASSERT_NE(handle, portlib::kNoHandle);
    char buffer[64] = {};
    qp::DWORD needed = 0;
    // No seeded entry has this port, so the read fails.
    EXPECT_EQ(getId(handle, "USBPRN07", buffer, sizeof buffer, &needed), 0);
    // The failed read has already released the handle, so a caller must not expect to end it again
    // and has to initialize anew.
    EXPECT_EQ(usbtap.End(handle), 0);
    const int next = usbtap.Initialize();
    EXPECT_NE(next, portlib::kNoHandle);
    // A failed read with the stale handle must not release the current one; End on next still
    // succeeds below.
    EXPECT_EQ(getId(handle, "USBPRN07", buffer, sizeof buffer, &needed), 0);
    EXPECT_EQ(usbtap.End(next), 1);
}

// The unknown-device sweeps: Usbtap follows the maker's USB INF files to the hardware IDs and
// drops only their "Unknown" instances; Paratap drops a whole IrDA key with one.
TEST(PortLibDelUnknownReg, RemovesOnlyUnknownInstancesOfTheMakersIds) {
    Enumerated machine;
    // Exercises the parser: a comment line, spaces around the equals sign, a trailing space after
    // the section name and two IDs on one model line.
    machine.machine.Write(
        "C:\\WINDOWS\\INF\\HXU98.INF",
        "[Manufacturer]\r\n; models\r\n%Mfg% = Mervan.Models \r\n"
        "[Mervan.Models]\r\n\"K5\" = K5.Install,USBPRINT\\MervanK5ABCD,LPTENUM\\MervanK5ABCD\r\n");
    machine.machine.Write("C:\\WINDOWS\\INF\\HXE98.INF",
                          "[Manufacturer]\r\nx=Other\r\n[Other]\r\nK9=K9.Install,USBPRINT\\MervanK9\r\n");
    const struct {
        const char* key;
        const char* cls;
    } instances[] = {{"Enum\\USBPRINT\\MervanK5ABCD\\0001", "Unknown"},
                     {"Enum\\USBPRINT\\MervanK5ABCD\\0002", "Printer"},
                     {"Enum\\USBPRINT\\MervanK9\\0001", "Unknown"},
                     {"Enum\\Infrared\\QXI0001\\0001", "Unknown"},
                     {"Enum\\Infrared\\QXI0002\\0001", "Printer"}};
    for (const auto& instance : instances)
        Seed(HKEY_LOCAL_MACHINE, instance.key, "Class", instance.cls);
    PortLib usbtap("Usbtap.DLL");
    PortLib paratap("Paratap.DLL");
    const auto usbSweep = usbtap.Get<int (*)(const void*, const char*)>("PortLibDelUnknownReg");
    const auto paraSweep = paratap.Get<int (*)(const void*, const char*)>("PortLibDelUnknownReg");
    // The record names HXE98.INF, yet the IDs swept are those of HXU98.INF. That is why the K9
    // instance, listed only in HXE98.INF, survives although its class is Unknown.
    char record[20] = "HXE98.INF";
    EXPECT_EQ(usbSweep(record, ""), 1);
    EXPECT_FALSE(KeyExists("Enum\\USBPRINT\\MervanK5ABCD\\0001"));
    EXPECT_TRUE(KeyExists("Enum\\USBPRINT\\MervanK5ABCD\\0002"));
    EXPECT_TRUE(KeyExists("Enum\\USBPRINT\\MervanK9\\0001"));
    // The sweep must not leave a copy of the INF in the Temp directory.
    EXPECT_FALSE(machine.machine.Exists("C:\\WINDOWS\\Temp\\HXU98.INF"));
    // An empty ID list removes nothing and returns 0; the record may be null for Paratap.
    EXPECT_EQ(paraSweep(nullptr, ""), 0);
    // The IDs are separated by NULs and the list ends at an empty one: the last written \0 plus
    // the literal's own terminator. QXI0002 stays because its instance is a Printer.
    EXPECT_EQ(paraSweep(nullptr, "QXI0001\0QXI0002\0LPTENUM\\MervanK1\0"), 1);
    EXPECT_FALSE(KeyExists("Enum\\Infrared\\QXI0001"));
    EXPECT_TRUE(KeyExists("Enum\\Infrared\\QXI0002\\0001"));
}

TEST(Paratap, ReadsTheKeyOfThePrinterOnTheParallelPort) {
    Enumerated machine;
    // The driver is built on this kernel's model, so the kernel is declared first and outlives it.
    qp::test::InProcessKernel kernel;
    qp::port::PortDriver driver{kernel.Model()};
    const auto printer = std::make_shared<qp::port::ParallelPrinter>("MFG:Mervan;MDL:K5 Jet;CMD:HXL;");
    // The second printer uses the Bare format and the long field names, so both ID formats and
    // both spellings are covered.
    const auto bare = std::make_shared<qp::port::ParallelPrinter>("MANUFACTURER:Mervan;MODEL:K1;",
                                                                  qp::port::DeviceIdFormat::Bare);
    // Has neither maker nor model, so a printer is present but no key can be formed.
    const auto anonymous = std::make_shared<qp::port::ParallelPrinter>("CMD:HXL;");
    ASSERT_TRUE(driver.Attach("LPT1", printer) && driver.Attach("LPT2", bare) &&
                driver.Attach("LPT3", anonymous));
    PortLib paratap("Paratap.DLL");
    const auto getId =
        paratap.Get<int (*)(int, const char*, char*, qp::DWORD, qp::DWORD*)>("PortLibGetDeviceID");
    // LPT3 and LPT7 fail alike from the caller's view, though one has a printer without a usable
    // ID and the other has nothing attached.
    struct Case {
        const char* port;
        int result;
        const char* key;
    } cases[] = {{"LPT1", 1, "MervanK5_Jet"}, {"LPT2", 1, "MervanK1"}, {"LPT3", 0, ""}, {"LPT7", 0, ""}};
    for (const Case& c : cases) {
        // Cleared on each round, so a failed read shows an empty string instead of the previous
        // port's key.
        char buffer[1024] = {};
        qp::DWORD needed = 0;
        EXPECT_EQ(getId(1, c.port, buffer, sizeof buffer, &needed), c.result) << c.port;
        EXPECT_STREQ(buffer, c.key) << c.port;
    }
}

} // namespace
