// Spooler printer reads: handles, printer information level 2 with its size probe, printer
// data locally and through a server connection, driver information level 1.
#include "qp/error.h"
#include "qp/machine.h"
#include "qp/registry.h"
#include "qp/spool.h"

#include "qp/test/guards.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Every test works on a fresh root directory holding one local printer, and reaches it through the
// spooler and registry calls alone. The switch to that root must be in force before the first
// registry write and end before the directory is removed.
class SpoolTest : public ::testing::Test {
protected:
    fs::path root;
    std::optional<qp::test::ScopedMachineRoot> switched;
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template must be a writable array and
        // not a string literal.
        char tmpl[] = "/tmp/spooltest-XXXXXX";
        root = mkdtemp(tmpl);
        // Seeding writes to the registry of the machine in force, so the switch comes first.
        switched.emplace(root);
        Seed(qp::HKEY_LOCAL_MACHINE, "HX Local", "LPT1:");
    }
    void TearDown() override {
        // Switching back first means the deleted tree is no longer the active root.
        switched.reset();
        fs::remove_all(root);
    }
    // The root key is a parameter so that the same values can be written to a server's registry. A
    // failed assertion leaves only this function, and the calling test goes on.
    static void Seed(qp::HKEY machine, const std::string& name, const std::string& port) {
        // A printer is a key below the printers key, named after the printer; its settings are
        // values in that key.
        const std::string key = std::string(qp::SPOOL_PRINTERS_KEY) + "\\" + name;
        ASSERT_EQ(qp::RegWriteString(machine, key, "Port", port), 0);
        ASSERT_EQ(qp::RegWriteString(machine, key, "Printer Driver", "HX Series Driver"), 0);
        ASSERT_EQ(qp::RegWriteString(machine, key, "Share Name", "hx"), 0);
        ASSERT_EQ(qp::RegWriteDword(machine, key, "Attributes", 0x840), 0);
    }
};

TEST_F(SpoolTest, OpenAndClose) {
    qp::HANDLE h = nullptr;
    EXPECT_FALSE(qp::OpenPrinterA("Nobody", &h, nullptr));
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_INVALID_PRINTER_NAME);
    ASSERT_TRUE(qp::OpenPrinterA("hx local", &h, nullptr)); // names without regard to case
    EXPECT_TRUE(qp::ClosePrinter(h));
    EXPECT_FALSE(qp::ClosePrinter(h)); // stale
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_INVALID_HANDLE);
    qp::HANDLE server = nullptr;
    // A null name opens the server itself. The handle is valid, but there is no printer behind it
    // to describe, so the level 2 request fails.
    ASSERT_TRUE(qp::OpenPrinterA(nullptr, &server, nullptr));
    qp::DWORD need = 0;
    EXPECT_FALSE(qp::GetPrinterA(server, 2, nullptr, 0, &need));
    qp::ClosePrinter(server);
}

TEST_F(SpoolTest, LevelTwoSizeProbeAndFields) {
    qp::HANDLE h = nullptr;
    ASSERT_TRUE(qp::OpenPrinterW(u"HX Local", &h, nullptr));
    qp::DWORD need = 0;
    // With no buffer the call fails but still stores the size needed, which the next steps use for
    // the allocation.
    EXPECT_FALSE(qp::GetPrinterA(h, 2, nullptr, 0, &need));
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_INSUFFICIENT_BUFFER);
    // The size exceeds the structure because the strings it points to share the buffer. The buffer
    // must therefore outlive every use of those pointers.
    ASSERT_GT(need, sizeof(qp::PRINTER_INFO_2A));
    std::vector<qp::BYTE> buf(need);
    // One byte too few is refused. The call writes the size again, and the following request
    // depends on it.
    EXPECT_FALSE(qp::GetPrinterA(h, 2, buf.data(), need - 1, &need));
    ASSERT_TRUE(qp::GetPrinterA(h, 2, buf.data(), need, &need));
    const auto* p = reinterpret_cast<const qp::PRINTER_INFO_2A*>(buf.data());
    EXPECT_EQ(p->pServerName, nullptr);
    EXPECT_STREQ(p->pPrinterName, "HX Local");
    EXPECT_STREQ(p->pPortName, "LPT1:");
    EXPECT_STREQ(p->pDriverName, "HX Series Driver");
    EXPECT_EQ(p->Attributes, 0x840u);
    // The buffer is large enough, so the refusal comes from the level alone.
    EXPECT_FALSE(qp::GetPrinterA(h, 1, buf.data(), need, &need));
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_INVALID_LEVEL);

    std::vector<qp::BYTE> wide;
    // The wide form is probed separately, since its characters take two bytes and the earlier size
    // does not apply.
    qp::GetPrinterW(h, 2, nullptr, 0, &need);
    wide.resize(need);
    ASSERT_TRUE(qp::GetPrinterW(h, 2, wide.data(), need, &need));
    // The text is compared as a u16string because the C-string checks do not take char16_t.
    EXPECT_EQ(std::u16string(reinterpret_cast<const qp::PRINTER_INFO_2W*>(wide.data())->pPortName), u"LPT1:");

    qp::GetPrinterDriverA(h, nullptr, 1, nullptr, 0, &need);
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_INSUFFICIENT_BUFFER);
    std::vector<qp::BYTE> drv(need);
    ASSERT_TRUE(qp::GetPrinterDriverA(h, nullptr, 1, drv.data(), need, &need));
    EXPECT_STREQ(reinterpret_cast<const qp::DRIVER_INFO_1A*>(drv.data())->pName, "HX Series Driver");
    qp::ClosePrinter(h);
}

// These calls return their error code directly, so the checks compare the result and not
// GetLastError.
TEST_F(SpoolTest, PrinterDataProtocol) {
    qp::HANDLE h = nullptr;
    ASSERT_TRUE(qp::OpenPrinterA("HX Local", &h, nullptr));
    qp::DWORD type = 0, need = 0;
    EXPECT_EQ(qp::GetPrinterDataA(h, "Missing", &type, nullptr, 0, &need), qp::ERROR_FILE_NOT_FOUND);
    const char value[] = {'A', 'B', 'C'}; // stored without a terminator, returned as stored
    ASSERT_EQ(qp::SetPrinterDataA(h, "Code", qp::REG_BINARY, reinterpret_cast<const qp::BYTE*>(value), 3),
              0u);
    // A size probe answers ERROR_MORE_DATA here, unlike the printer information calls with their
    // insufficient-buffer error.
    EXPECT_EQ(qp::GetPrinterDataA(h, "Code", &type, nullptr, 0, &need), qp::ERROR_MORE_DATA);
    EXPECT_EQ(need, 3u);
    qp::BYTE out[8] = {};
    EXPECT_EQ(qp::GetPrinterDataA(h, "Code", &type, out, 2, &need), qp::ERROR_MORE_DATA);
    // The buffer has eight bytes, but the size comes back as 3, the number of bytes stored.
    EXPECT_EQ(qp::GetPrinterDataA(h, "Code", &type, out, sizeof out, &need), 0u);
    EXPECT_EQ(need, 3u);
    // No terminator was stored, so exactly three bytes are compared.
    EXPECT_EQ(std::memcmp(out, "ABC", 3), 0);
    EXPECT_EQ(qp::GetPrinterDataW(h, u"Code", &type, out, sizeof out, &need), 0u);
    qp::ClosePrinter(h);
    EXPECT_EQ(qp::GetPrinterDataA(h, "Code", &type, out, sizeof out, &need), qp::ERROR_INVALID_HANDLE);
}

TEST_F(SpoolTest, ConnectionsReadTheServersPrinter) {
    // A directory below net makes the server reachable, so it must exist before the registry
    // connection is opened.
    fs::create_directories(root / "net" / "PS1");
    qp::HKEY remote = nullptr;
    ASSERT_EQ(qp::RegConnectRegistryA("\\\\PS1", qp::HKEY_LOCAL_MACHINE, &remote), 0);
    Seed(remote, "Big HX", "USB001");
    qp::HANDLE h = nullptr;
    ASSERT_TRUE(qp::OpenPrinterA("\\\\PS1\\Big HX", &h, nullptr));
    const qp::DWORD v = 7;
    ASSERT_EQ(qp::SetPrinterDataA(h, "Level", qp::REG_DWORD, reinterpret_cast<const qp::BYTE*>(&v), 4), 0u);
    qp::DWORD need = 0;
    // Only the size matters from this call; the real read below is the one that is checked.
    qp::GetPrinterA(h, 2, nullptr, 0, &need);
    std::vector<qp::BYTE> buf(need);
    ASSERT_TRUE(qp::GetPrinterA(h, 2, buf.data(), need, &need));
    const auto* p = reinterpret_cast<const qp::PRINTER_INFO_2A*>(buf.data());
    // Over a connection the server name is filled in and also leads the printer name, although the
    // server's own key is just Big HX.
    EXPECT_STREQ(p->pServerName, "\\\\PS1");
    EXPECT_STREQ(p->pPrinterName, "\\\\PS1\\Big HX");
    qp::ClosePrinter(h);
    // The value lives in the server's hive, where a direct registry reader finds it.
    EXPECT_EQ(qp::RegReadDword(remote, std::string(qp::SPOOL_PRINTERS_KEY) + "\\Big HX\\PrinterDriverData",
                               "Level"),
              7u);
    qp::RegCloseKey(remote);
    // No directory was made for this server, so the open fails although a printer of that name
    // exists elsewhere.
    EXPECT_FALSE(qp::OpenPrinterA("\\\\NOSUCH\\Big HX", &h, nullptr));
}

} // namespace
