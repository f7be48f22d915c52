// The spooler's installation side and the network browser: drivers and their folders, monitors
// that are not there, connections to a server's shared printer, and the walk over the network.
#include "qp/error.h"
#include "qp/machine.h"
#include "qp/registry.h"
#include "qp/spool.h"
#include "qp/spoolinst.h"
#include "qp/wnet.h"

#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Starts with a call that must fail and report the size, so each use of this helper checks the
// probe as well as the answer.
std::string DriverDirectory() {
    qp::DWORD need = 0;
    EXPECT_FALSE(qp::GetPrinterDriverDirectoryA(nullptr, nullptr, 1, nullptr, 0, &need));
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_INSUFFICIENT_BUFFER);
    std::string folder(need, '\0');
    EXPECT_TRUE(qp::GetPrinterDriverDirectoryA(nullptr, nullptr, 1,
                                               reinterpret_cast<qp::LPBYTE>(folder.data()), need, &need));
    // The buffer was sized with room for the terminator. Cutting at the first null removes it;
    // otherwise it would stay inside the string and break every path built from it.
    folder.resize(folder.find('\0'));
    return folder;
}

// A level-3 driver of two files and one dependent file, all in the driver folder.
qp::BOOL AddDriver(const qp::test::Machine& machine, const char* environment = nullptr) {
    // Driver, data and configuration file are given as full paths, unlike a bare name that the
    // spooler must look up. A null environment leaves the choice to the system, which the XP test
    // sees come back as "Windows NT x86".
    const std::string folder = DriverDirectory();
    for (const char* file : {"PSCRIPT.DLL", "PSCRPTUI.DLL", "LWMVNK1_.PPD"})
        machine.Write(folder + "\\" + file, file);
    std::string name = "Quintrel Mervan K1", env = environment ? environment : "",
                driver = folder + "\\PSCRIPT.DLL", data = folder + "\\LWMVNK1_.PPD",
                config = folder + "\\PSCRPTUI.DLL";
    // Mixes both forms in one list, a full path and then a bare name, and repeats files already
    // named in other fields. The nulls are added as counted strings because a literal would end at
    // the first one.
    std::string dependent = data + std::string(1, '\0') + "PSCRPTUI.DLL" + std::string(2, '\0');
    qp::DRIVER_INFO_3A info{};
    // Decides the version folder on NT systems: the copies land in "\2".
    info.cVersion = 2;
    info.pName = name.data();
    info.pEnvironment = environment ? env.data() : nullptr;
    info.pDriverPath = driver.data();
    info.pDataFile = data.data();
    info.pConfigFile = config.data();
    info.pDependentFiles = dependent.data();
    return qp::AddPrinterDriverA(nullptr, 3, reinterpret_cast<qp::LPBYTE>(&info));
}

// Expects the probe to fail, so it can be used only when at least one driver is installed. The
// returned buffer owns the texts its records point to.
std::vector<qp::BYTE> Drivers(qp::DWORD level, qp::DWORD& count) {
    qp::DWORD need = 0;
    EXPECT_FALSE(qp::EnumPrinterDriversA(nullptr, nullptr, level, nullptr, 0, &need, &count));
    std::vector<qp::BYTE> buffer(need);
    EXPECT_TRUE(qp::EnumPrinterDriversA(nullptr, nullptr, level, buffer.data(), need, &need, &count));
    return buffer;
}

// Follows one driver from the add through the version folder and the level 3 record to a printer
// that uses it, checking at each stage that the same file is meant.
TEST(SpoolInstall, DriverFilesGoIntoTheVersionFolderOnNt) {
    qp::test::Machine machine("winxp");
    EXPECT_EQ(DriverDirectory(), "C:\\WINDOWS\\system32\\spool\\drivers\\w32x86");
    ASSERT_TRUE(AddDriver(machine)) << qp::GetLastError();
    qp::DWORD count = 0;
    const auto buffer = Drivers(3, count);
    ASSERT_EQ(count, 1u);
    const auto& d = *reinterpret_cast<const qp::DRIVER_INFO_3A*>(buffer.data());
    EXPECT_STREQ(d.pName, "Quintrel Mervan K1");
    EXPECT_STREQ(d.pEnvironment, "Windows NT x86");
    const std::string version = "C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\2\\";
    EXPECT_EQ(d.pDataFile, version + "LWMVNK1_.PPD");
    // Reads the file through the path in the record, so both the path and the copied content have
    // to be right.
    EXPECT_EQ(machine.Read(d.pDriverPath), "PSCRIPT.DLL");
    std::string dependent;
    // Steps over each name and its null until it meets the empty string that ends the list. The
    // bars make the borders between names visible in the comparison.
    for (const char* p = d.pDependentFiles; *p; p += std::strlen(p) + 1)
        dependent += std::string(p) + "|";
    EXPECT_EQ(dependent, version + "LWMVNK1_.PPD|" + version + "PSCRPTUI.DLL|");

    // A printer on it reads the data file through GetPrinterDriver level 2.
    ASSERT_TRUE(qp::spool::AddLocalPrinter("K1", "FILE:", "Quintrel Mervan K1"));
    qp::spool::Printer printer("K1");
    qp::DWORD need = 0;
    // The same two-step size request as for the enumeration, but through a printer handle, which
    // picks the driver by the printer.
    EXPECT_FALSE(qp::GetPrinterDriverA(printer.get(), nullptr, 2, nullptr, 0, &need));
    std::vector<qp::BYTE> info(need);
    ASSERT_TRUE(qp::GetPrinterDriverA(printer.get(), nullptr, 2, info.data(), need, &need));
    EXPECT_EQ(reinterpret_cast<const qp::DRIVER_INFO_2A*>(info.data())->pDataFile, version + "LWMVNK1_.PPD");
}

// On this system the driver folder is the system folder itself and there is no version folder: the
// data file keeps its place although cVersion is 2.
TEST(SpoolInstall, TheNineXFamilyKeepsTheFilesInTheSystemFolder) {
    qp::test::Machine machine("win98");
    EXPECT_EQ(DriverDirectory(), "C:\\WINDOWS\\SYSTEM");
    // An environment of the other family is refused before anything is registered; the later count
    // of 1 would expose a leftover record.
    EXPECT_FALSE(AddDriver(machine, "Windows NT x86"));
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_INVALID_ENVIRONMENT);
    ASSERT_TRUE(AddDriver(machine, "Windows 4.0"));
    qp::DWORD count = 0;
    const auto buffer = Drivers(1, count);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(reinterpret_cast<const qp::DRIVER_INFO_1A*>(buffer.data())->pName, "Quintrel Mervan K1");
    const auto full = Drivers(2, count);
    EXPECT_STREQ(reinterpret_cast<const qp::DRIVER_INFO_2A*>(full.data())->pDataFile,
                 "C:\\WINDOWS\\SYSTEM\\LWMVNK1_.PPD");
}

// Shows which error belongs to which refusal. The valid fields are filled in each time, so the
// tested fault is the one that answers.
TEST(SpoolInstall, RefusalsOfDriversAndMonitors) {
    qp::test::Machine machine("winxp");
    std::string name = "X", missing = "NOSUCH.DLL";
    qp::DRIVER_INFO_3A driver{};
    driver.pName = name.data();
    driver.pDriverPath = missing.data();
    EXPECT_FALSE(qp::AddPrinterDriverA(nullptr, 3, reinterpret_cast<qp::LPBYTE>(&driver)));
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_FILE_NOT_FOUND);
    // The same record at level 4 gives another error, although its driver file is still missing:
    // the level is checked before the file.
    EXPECT_FALSE(qp::AddPrinterDriverA(nullptr, 4, reinterpret_cast<qp::LPBYTE>(&driver)));
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_INVALID_LEVEL);

    std::string monitor = "Quintrel-MervanK1", env = "Windows NT x86", dll = "qnmonmervan.dll";
    qp::MONITOR_INFO_2A info{monitor.data(), env.data(), dll.data()};
    // The record is well formed, but its DLL is not on this machine, so the failure is about the
    // module and not about the parameters.
    EXPECT_FALSE(qp::AddMonitorA(nullptr, 2, reinterpret_cast<qp::LPBYTE>(&info)));
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_MOD_NOT_FOUND);
    EXPECT_FALSE(qp::AddMonitorA(nullptr, 1, reinterpret_cast<qp::LPBYTE>(&info)));
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_INVALID_LEVEL);
    // No monitor of this name was installed by the failed call above, so a port cannot be added
    // through it.
    EXPECT_FALSE(qp::AddPortA(nullptr, 0, monitor.data()));
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_INVALID_NAME);
    // Only the monitor the system comes with.
    EXPECT_EQ(qp::spool::InstalledMonitors(), std::vector<std::string>{"USB Monitor"});
}

// A print server PS1 of the machine's network with printers in its spooler.
class PrintServer : public ::testing::Test {
protected:
    // Built before SetUp runs and anew for each test, so the server folders and registry entries
    // below always start from nothing.
    qp::test::Machine machine{"winxp"};
    void SetUp() override {
        // A folder below "net" stands for a server on the network. FILES gets no printers, so the
        // walk has a server with nothing under it.
        fs::create_directories(machine.Root() / "net" / "PS1");
        fs::create_directories(machine.Root() / "net" / "FILES");
        Share("Quintrel Mervan K1", "QNK1", "Room 2", qp::PRINTER_ATTRIBUTE_SHARED);
        // The counterpart to the shared printer: it exists in the server's spooler but lacks the
        // shared attribute, so connections and the browser must both pass it over.
        Share("Private", "", "", 0);
    }
    // Writes a printer straight into the server's registry, where its spooler keeps its list,
    // instead of calling AddPrinter. Printer name and share name differ on purpose, so tests can
    // tell which one a call uses.
    void Share(const std::string& printer, const std::string& share, const std::string& comment,
               qp::DWORD attr) {
        qp::HKEY remote = nullptr;
        ASSERT_EQ(qp::RegConnectRegistryA("\\\\PS1", qp::HKEY_LOCAL_MACHINE, &remote), 0);
        const std::string key = std::string(qp::SPOOL_PRINTERS_KEY) + "\\" + printer;
        qp::RegWriteString(remote, key, "Name", printer);
        qp::RegWriteString(remote, key, "Share Name", share);
        qp::RegWriteString(remote, key, "Description", comment);
        qp::RegWriteString(remote, key, "Port", "Quintrel-MervanK1");
        qp::RegWriteString(remote, key, "Printer Driver", "Quintrel Mervan K1");
        qp::RegWriteDword(remote, key, "Attributes", attr);
        qp::RegCloseKey(remote);
    }
};

TEST_F(PrintServer, AConnectionNeedsASharedPrinterOfThatName) {
    // Four ways to miss: a name the server lacks, a printer that is not shared, a server that does
    // not exist, and a name without the leading backslashes. All give the same error.
    for (const char* refused : {"\\\\PS1\\Nope", "\\\\PS1\\Private", "\\\\NOSERVER\\QNK1", "PS1\\QNK1"}) {
        EXPECT_FALSE(qp::AddPrinterConnectionA(const_cast<char*>(refused))) << refused;
        EXPECT_EQ(qp::GetLastError(), qp::ERROR_INVALID_PRINTER_NAME) << refused;
    }
    ASSERT_TRUE(qp::AddPrinterConnectionA(const_cast<char*>("\\\\PS1\\QNK1")));
    // The connection was asked for by share name, but its key carries the printer's own name.
    // Backslashes cannot stand in a key name, so "\\PS1\Quintrel Mervan K1" becomes
    // ",,PS1,Quintrel Mervan K1".
    EXPECT_EQ(
        qp::RegReadString(qp::HKEY_CURRENT_USER, "Printers\\Connections\\,,PS1,Quintrel Mervan K1", "Server"),
        "\\\\PS1");
    qp::spool::Printer connected("\\\\PS1\\Quintrel Mervan K1");
    EXPECT_TRUE(connected);
}

// Owns copies of the texts, because the records they come from point into a buffer that is gone
// when the walk returns.
struct Walked {
    std::string remote, comment;
    qp::DWORD display, usage, type;
};

// Depth first, as a browser walks it.
void Walk(const qp::NETRESOURCEA* container, std::vector<Walked>& out) {
    qp::HANDLE h = nullptr;
    ASSERT_EQ(qp::WNetOpenEnumA(qp::RESOURCE_GLOBALNET, qp::RESOURCETYPE_ANY, 0, container, &h), 0u);
    std::vector<qp::BYTE> buffer(16384);
    for (;;) {
        // Both values are input and output, so they are set again for each round: the count asks
        // for as many entries as fit, and the size has to state the whole buffer once more.
        qp::DWORD count = 0xFFFFFFFF, size = qp::DWORD(buffer.size());
        const qp::DWORD r = qp::WNetEnumResourceA(h, &count, buffer.data(), &size);
        if (r == qp::ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(r, 0u);
        const auto* items = reinterpret_cast<const qp::NETRESOURCEA*>(buffer.data());
        // Copies the records but not their texts, which still lie in this call's buffer. That
        // holds during the recursion because each level of the walk has a buffer of its own and
        // this one is not refilled until the loop over the copies ends.
        std::vector<qp::NETRESOURCEA> copies(items, items + count);
        for (qp::DWORD i = 0; i < count; ++i) {
            // Any text may be null, and a std::string must not be built from null, so absence is
            // stored as an empty text.
            out.push_back({copies[i].lpRemoteName ? copies[i].lpRemoteName : "",
                           copies[i].lpComment ? copies[i].lpComment : "", copies[i].dwDisplayType,
                           copies[i].dwUsage, copies[i].dwType});
            // Only containers can be opened; trying it with a share would end in
            // ERROR_NOT_CONTAINER and fail the assertion at the top.
            if (copies[i].dwUsage & qp::RESOURCEUSAGE_CONTAINER)
                Walk(&copies[i], out);
        }
    }
    EXPECT_EQ(qp::WNetCloseEnum(h), 0u);
}

TEST_F(PrintServer, TheWalkGivesProviderWorkgroupServersAndPrintShares) {
    std::vector<Walked> walked;
    // A null container starts at the root of the network.
    Walk(nullptr, walked);
    std::vector<std::string> remotes;
    for (const auto& w : walked)
        remotes.push_back(w.remote);
    // The order proves the depth-first walk: the share follows directly after its own server.
    // FILES has no children, and the unshared printer does not appear.
    EXPECT_EQ(remotes, (std::vector<std::string>{"Quintrel Network", "WORKGROUP", "\\\\FILES", "\\\\PS1",
                                                 "\\\\PS1\\QNK1"}));
    // Stops here if the number is off, since the indices 3 and 4 below would otherwise reach
    // outside the vector.
    ASSERT_EQ(walked.size(), 5u);
    EXPECT_EQ(walked[4].comment, "Room 2");
    EXPECT_EQ(walked[4].display, qp::RESOURCEDISPLAYTYPE_SHARE);
    EXPECT_EQ(walked[4].type, qp::RESOURCETYPE_PRINT);
    EXPECT_EQ(walked[3].display, qp::RESOURCEDISPLAYTYPE_SERVER);
}

TEST_F(PrintServer, BlocksThatDoNotFitAndContainersThatAreNone) {
    // Filled by position: scope, type, display type, usage, local name, remote name, comment,
    // provider. Only the remote name says which server is meant.
    qp::NETRESOURCEA server{qp::RESOURCE_GLOBALNET,
                            0,
                            qp::RESOURCEDISPLAYTYPE_SERVER,
                            qp::RESOURCEUSAGE_CONTAINER,
                            nullptr,
                            const_cast<char*>("\\\\PS1"),
                            nullptr,
                            nullptr};
    qp::HANDLE h = nullptr;
    ASSERT_EQ(qp::WNetOpenEnumA(qp::RESOURCE_GLOBALNET, qp::RESOURCETYPE_ANY, 0, &server, &h), 0u);
    qp::BYTE small[64];
    qp::DWORD count = 0xFFFFFFFF, size = sizeof small;
    // Not even one record with its texts fits into this block, so the call fails and puts the size
    // it needs into size.
    EXPECT_EQ(qp::WNetEnumResourceA(h, &count, small, &size), qp::ERROR_MORE_DATA);
    EXPECT_GT(size, sizeof small);
    std::vector<qp::BYTE> buffer(size);
    count = 0xFFFFFFFF;
    // The same handle is used again and still delivers the entry, so an attempt that did not fit
    // does not use it up.
    EXPECT_EQ(qp::WNetEnumResourceA(h, &count, buffer.data(), &size), 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(qp::WNetEnumResourceA(h, &count, buffer.data(), &size), qp::ERROR_NO_MORE_ITEMS);
    qp::WNetCloseEnum(h);

    // Turns the server entry into a share that can be connected to but not opened. The remote name
    // stays the same, so the refusal comes from the changed type and usage.
    qp::NETRESOURCEA share = server;
    share.dwDisplayType = qp::RESOURCEDISPLAYTYPE_SHARE;
    share.dwUsage = qp::RESOURCEUSAGE_CONNECTABLE;
    EXPECT_EQ(qp::WNetOpenEnumA(qp::RESOURCE_GLOBALNET, qp::RESOURCETYPE_ANY, 0, &share, &h),
              qp::ERROR_NOT_CONTAINER);
}

TEST(Network, NoServerMeansNoNetworkAndSocketsCanRefuse) {
    // Uses no fixture, so no server folder exists; without one the root of the network cannot be
    // opened.
    qp::test::Machine machine("winxp");
    qp::HANDLE h = nullptr;
    EXPECT_EQ(qp::WNetOpenEnumA(qp::RESOURCE_GLOBALNET, qp::RESOURCETYPE_ANY, 0, nullptr, &h),
              qp::ERROR_NO_NETWORK);
    qp::WSADATA data{};
    EXPECT_EQ(qp::WSAStartup(0x0101, &data), 0);
    // Set to strike once, between two calls that succeed, so the test shows both the refusal and
    // the recovery after it.
    ASSERT_TRUE(qp::fault::Set("net.WSAStartup", qp::WSASYSNOTREADY, 1));
    EXPECT_EQ(qp::WSAStartup(0x0101, &data), qp::WSASYSNOTREADY);
    EXPECT_EQ(qp::WSAStartup(0x0101, &data), 0);
}

} // namespace
