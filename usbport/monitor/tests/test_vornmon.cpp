// The built port monitor, loaded by file name as the spooler loads it, over a port device of the
// in-process kernel model: the ports it lists from the registry, its handles, and the print data,
// replies and device-control requests it carries.
#include "monitorkit.h"
#include "testport.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/kernel.h"
#include "qp/msgbox.h"
#include "qp/registry.h"
#include "qp/spoolinst.h"
#include "qp/test/kernel.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace qp;

// The five fields stand in the order of the Win32 COMMTIMEOUTS structure. The tests hand its
// address to pfnSetPortTimeOuts, so reordering them would put the values under the wrong limits.
struct Timeouts {
    DWORD ReadIntervalTimeout, ReadTotalTimeoutMultiplier, ReadTotalTimeoutConstant,
        WriteTotalTimeoutMultiplier, WriteTotalTimeoutConstant;
};

// The instance is built from the port name, so USBPRN00 gets the device key "5&USBPRN00" and a
// VornStatus of its own. The driver node is shared, which is why connected ports show the same
// description. A failed ASSERT here leaves only this helper; the test goes on.
void SeedPort(const std::string& port, DWORD status) {
    ASSERT_TRUE(vornmon::test::SeedPortKey(port, "5&" + port, status));
}

// Reads back the value that SeedPort wrote and the monitor may have changed. The fallback 99 is a
// status no test seeds, so a missing value cannot pass for 0 or 1.
DWORD Status(const std::string& port) {
    return RegReadDword(HKEY_LOCAL_MACHINE, "Enum\\USB\\VID_04B8&PID_0005\\5&" + port, "VornStatus", 99);
}

class Vornmon : public ::testing::Test {
protected:
    // Only seeds the registry. Loading is left to Init, so that a test can add more ports before
    // the monitor is there.
    void SetUp() override { SeedPort("USBPRN01", 1); }

    // Loads the monitor as the spooler does and takes its table.
    void Init() {
        // A failure inside Init returns from Init alone and leaves the table zeroed, so the test
        // body still runs on.
        library.emplace("Vornmon.so");
        ASSERT_TRUE(vornmon::test::TakeTable(*library, table));
    }

    // Holds copies of the strings, because the pointers in PORT_INFO_2A lead into the buffer that
    // List frees on return.
    struct Listed {
        std::string name, monitor, description;
        DWORD type;
    };
    // Makes the usual two calls: the first, with no buffer, yields the size, and the second fills
    // a buffer of that size. The first result is ignored because it fails when there are ports to
    // list. With no ports the second call must still succeed, with a count of 0.
    std::vector<Listed> List() {
        DWORD needed = 0, count = 0;
        table.pfnEnumPorts(nullptr, 2, nullptr, 0, &needed, &count);
        std::vector<BYTE> buffer(needed);
        EXPECT_TRUE(table.pfnEnumPorts(nullptr, 2, buffer.data(), needed, &needed, &count));
        std::vector<Listed> ports;
        for (DWORD i = 0; i < count; ++i) {
            const auto& info = reinterpret_cast<const PORT_INFO_2A*>(buffer.data())[i];
            ports.push_back({info.pPortName, info.pMonitorName, info.pDescription, info.fPortType});
        }
        return ports;
    }

    // The monitor takes a writable string, hence the copy of the name. A refused open is recorded
    // as a failure and the null handle is still returned.
    HANDLE Open(const char* name = "USBPRN01") {
        HANDLE handle = nullptr;
        std::string text = name;
        EXPECT_TRUE(table.pfnOpenPort(text.data(), &handle)) << name;
        return handle;
    }

    // Opens the port and starts job 7 on it. The caller ends the document and closes the port, in
    // that order; the handle comes back even when the start was refused.
    HANDLE Start(const char* name = "USBPRN01") {
        HANDLE handle = Open(name);
        DOC_INFO_1A doc{const_cast<LPSTR>("job"), nullptr, const_cast<LPSTR>("RAW")};
        EXPECT_TRUE(table.pfnStartDocPort(handle, nullptr, 7, 1, reinterpret_cast<LPBYTE>(&doc)));
        return handle;
    }

    // Members are destroyed in reverse order, so the library is unloaded while the port device,
    // the kernel model and the machine still exist. Keep the library declared after them:
    // unloading can still have transfers to end on the device.
    test::Machine machine{"win98"};
    test::InProcessKernel kernel;
    vornmon::test::TestPort port{kernel.Model(), u"USBPRN01"};
    std::optional<test::BuiltLibrary> library;
    MONITOR table{};
};

TEST_F(Vornmon, EnumPortsListsThePortKeysWithTheSizeProbeAndNoRescanOnTheRetry) {
    SeedPort("USBPRN00", 1); // its printer went away: the first scan's probe finds out
    // A port with status 0 is listed all the same, as "Device Not Connected".
    SeedPort("USBPRN02", 0);
    // 5 is 4 plus the connected bit 1, so being connected does not bring a hidden port into the
    // list.
    SeedPort("USBPRN03", 5); // hidden
    Init();
    DWORD needed = 0, count = 0;
    EXPECT_FALSE(table.pfnEnumPorts(nullptr, 2, nullptr, 0, &needed, &count));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> buffer(needed);
    DWORD again = 0;
    // One byte too few must fail like no buffer at all and report the same full size, not the
    // missing byte.
    EXPECT_FALSE(table.pfnEnumPorts(nullptr, 2, buffer.data(), needed - 1, &again, &count));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(again, needed);
    SeedPort("USBPRN04", 1); // not seen by the retry
    ASSERT_TRUE(table.pfnEnumPorts(nullptr, 2, buffer.data(), needed, &again, &count));
    // USBPRN00, 01 and 02. USBPRN03 is hidden, and USBPRN04 was seeded after the size probe whose
    // result this call completes.
    ASSERT_EQ(count, 3u);
    const auto* info = reinterpret_cast<const PORT_INFO_2A*>(buffer.data());
    const struct {
        const char* name;
        const char* description;
    } expected[] = {{"USBPRN00", "Device Not Connected"},
                    {"USBPRN01", "Mervan HX K1:1:"},
                    {"USBPRN02", "Device Not Connected"}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(info[i].pPortName, expected[i].name);
        EXPECT_STREQ(info[i].pMonitorName, "Local Port");
        EXPECT_STREQ(info[i].pDescription, expected[i].description);
        EXPECT_EQ(info[i].fPortType, 1u);
        EXPECT_EQ(info[i].Reserved, 0u);
        // The strings lie in the caller's buffer behind the array of three structures; a lower
        // address would mean that a string overwrote a record.
        EXPECT_GE(reinterpret_cast<const BYTE*>(info[i].pPortName), buffer.data() + 3 * sizeof(PORT_INFO_2A));
    }
    EXPECT_EQ(Status("USBPRN00"), 0u) << "the probe clears the connected bit of a port that does not open";
    EXPECT_EQ(Status("USBPRN01"), 1u);
    // The four are USBPRN00, 01, 02 and now 04.
    EXPECT_EQ(List().size(), 4u) << "after a success the next call rescans";

    // Level 1 carries names alone and needs its own size probe. Level 3 is refused for its level,
    // whatever the buffer.
    needed = 0;
    table.pfnEnumPorts(nullptr, 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> names(needed);
    ASSERT_TRUE(table.pfnEnumPorts(nullptr, 1, names.data(), needed, &needed, &count));
    EXPECT_STREQ(reinterpret_cast<const PORT_INFO_1A*>(names.data())[0].pName, "USBPRN00");
    EXPECT_FALSE(table.pfnEnumPorts(nullptr, 3, names.data(), needed, &needed, &count));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
}

TEST_F(Vornmon, OpenPortFindsTheNameWithOrWithoutItsColon) {
    SeedPort("USBPRN05:", 1);
    Init();
    const struct {
        const char* name;
        // The match ignores case and one trailing colon on either side: the key "USBPRN05:" is
        // found as "USBPRN05", and the key "USBPRN01" as "usbprn01:". The number must match as
        // written, so "USBPRN1" is not USBPRN01.
        bool found;
    } cases[] = {{"USBPRN01", true},  {"usbprn01:", true}, {"USBPRN05", true},
                 {"USBPRN05:", true}, {"USBPRN1", false},  {"", false}};
    for (const auto& c : cases) {
        HANDLE handle = nullptr;
        std::string name = c.name;
        EXPECT_EQ(table.pfnOpenPort(name.data(), &handle) != FALSE, c.found) << c.name;
        if (handle)
            table.pfnClosePort(handle);
    }
}

TEST_F(Vornmon, DeletePortRefusesAndTheSlotsTheMonitorLeavesEmptyAreEmpty) {
    Init();
    char listed[] = "usbprn01", unknown[] = "USBPRN77";
    // The two errors tell a port that exists but cannot be deleted from a name the monitor does
    // not know. The listing below proves that the refused port is still there.
    EXPECT_FALSE(table.pfnDeletePort(nullptr, 0, listed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_COMMAND);
    EXPECT_FALSE(table.pfnDeletePort(nullptr, 0, unknown));
    EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_PORT);
    ASSERT_EQ(List().size(), 1u);
    // A caller has to test these two slots for null before it calls through them.
    EXPECT_EQ(table.pfnOpenPortEx, nullptr);
    EXPECT_EQ(table.pfnAddPort, nullptr);
}

TEST_F(Vornmon, WritesTakeAtMostOneBufferAndEveryByteArrivesInOrder) {
    Init();
    std::string data(10000, '\0');
    // The pattern repeats after 251 bytes, which does not divide 4096: the second block starts
    // with 58 where the first starts with 0. A swapped or repeated block therefore shows in the
    // comparison.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 % 251);
    // The first round has no short writes, the second has three that stop at 100 bytes. The caller
    // sees the same counts in both, since the monitor sends the rest of a cut block itself.
    for (const int shortWrites : {0, 3}) {
        port.ShortWrites(100, shortWrites);
        HANDLE handle = Start();
        std::size_t at = 0;
        std::vector<DWORD> taken;
        // Offers all that is left on each turn and moves on by what was taken: 10000 bytes go as
        // 4096, 4096 and 1808.
        while (at < data.size()) {
            DWORD written = 0;
            ASSERT_TRUE(table.pfnWritePort(handle, reinterpret_cast<LPBYTE>(data.data() + at),
                                           DWORD(data.size() - at), &written))
                << "error " << GetLastError();
            taken.push_back(written);
            at += written;
        }
        EXPECT_EQ(taken, (std::vector<DWORD>{4096, 4096, 1808}));
        EXPECT_TRUE(table.pfnEndDocPort(handle));
        table.pfnClosePort(handle);
        EXPECT_FALSE(port.Open());
    }
    // The port keeps what it received across both rounds, hence the data twice.
    EXPECT_EQ(port.Received(), data + data);
    EXPECT_EQ(port.Controls(0x222014), 3) << "each short write aborts the output pipe before the rest goes";
}

TEST_F(Vornmon, AWriteThatTimesOutTellsThePrinterStateAndTheEndOfTheJobAbortsIt) {
    Init();
    const struct {
        BYTE status;
        DWORD error;
    } cases[] = {{0x38, ERROR_OUT_OF_PAPER}, {0x00, ERROR_IO_DEVICE}, {0x08, ERROR_NOT_READY}};
    // The status byte picks the error: 0x08 alone gives not ready, 0x30 added to it gives out of
    // paper, and no bits at all give a device error.
    for (const auto& c : cases) {
        HANDLE handle = Start();
        Timeouts timeouts{0, 0, 5, 0, 10};
        ASSERT_TRUE(table.pfnSetPortTimeOuts(handle, &timeouts, 0));
        // Limits that are too low are raised and written back into the caller's structure: 5
        // becomes 20 for reads and 10 becomes 1000 for writes.
        EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 20u);
        EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 1000u);
        port.HoldWrites(true);
        port.SetStatus(c.status);
        DWORD written = 0;
        BYTE data[10] = {1, 2, 3};
        // This write reports 10 bytes taken although the device still holds them, so success does
        // not mean the printer has the data. The trouble surfaces only at the next write, which
        // takes nothing.
        ASSERT_TRUE(table.pfnWritePort(handle, data, sizeof data, &written));
        EXPECT_EQ(written, 10u);
        EXPECT_FALSE(table.pfnWritePort(handle, data, sizeof data, &written));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(written, 0u);
        // The held write is aborted and its end awaited before the buffer goes; the lost block is
        // reported.
        EXPECT_FALSE(table.pfnEndDocPort(handle));
        // The device is let go even though the end of the document reported a failure.
        EXPECT_FALSE(port.Open());
        table.pfnClosePort(handle);
        port.HoldWrites(false);
    }
    // One abort for each of the three cases, and none of the held bytes reached the printer.
    EXPECT_EQ(port.Controls(0x222014), 3);
    EXPECT_EQ(port.Received(), "");
}

TEST_F(Vornmon, ReadsComeInWholePacketsAndTheRestWaitsInTheCache) {
    Init();
    HANDLE handle = Start();
    port.PushIn(std::string(64, 'A'));
    port.PushIn(std::string(64, 'B'));
    std::string buffer(100, '\0');
    DWORD read = 0;
    ASSERT_TRUE(table.pfnReadPort(handle, reinterpret_cast<LPBYTE>(buffer.data()), 100, &read));
    // Two packets of 64 make 128 bytes; 100 go to the caller and 28 stay in the cache for the next
    // read.
    EXPECT_EQ(read, 100u);
    EXPECT_EQ(buffer, std::string(64, 'A') + std::string(36, 'B'));
    EXPECT_EQ(port.Reads(), 2);
    // DWORD(-28) is 4294967268, far beyond the 100-byte buffer, yet the call must hand over just
    // the 28 cached bytes and start no device read.
    ASSERT_TRUE(table.pfnReadPort(handle, reinterpret_cast<LPBYTE>(buffer.data()), DWORD(-28), &read));
    EXPECT_EQ(read, 28u);
    EXPECT_EQ(buffer.substr(0, 28), std::string(28, 'B'));
    EXPECT_EQ(port.Reads(), 2) << "served from the cache";
    // This function is not in the table, so it is fetched from the library by its export name.
    // Called with a null overlapped pointer, it refuses.
    auto readEx = library->Get<BOOL(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED)>("VornmonReadPortEx");
    ASSERT_NE(readEx, nullptr);
    EXPECT_FALSE(readEx(handle, buffer.data(), 64, &read, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_EXTENDED_ERROR);
    EXPECT_TRUE(table.pfnEndDocPort(handle));
    table.pfnClosePort(handle);
}

TEST_F(Vornmon, TheDeviceIdComesWithoutItsLengthAndOnlyKnownControlsPass) {
    Init();
    HANDLE handle = Start();
    const struct {
        std::string reply;
        // The length 2 is given explicitly because the first byte is zero and would otherwise end
        // the string. The second reply is shorter than the two length bytes and must give an empty
        // text.
        std::string text;
    } cases[] = {{std::string("\x00\x10", 2) + "MFG:Mervan;MDL:", "MFG:Mervan;MDL:"},
                 {std::string("\x00", 1), ""}};
    for (const auto& c : cases) {
        port.SetDeviceId(c.reply);
        char out[256];
        // The filler shows that the monitor writes the terminating zero itself, and 99 shows that
        // it sets the count even for an empty text. The count leaves the terminator out: 15 for
        // the first reply.
        std::memset(out, 'x', sizeof out);
        DWORD returned = 99;
        ASSERT_TRUE(
            table.pfnGetPrinterDataFromPort(handle, 17, nullptr, nullptr, 0, out, sizeof out, &returned));
        EXPECT_STREQ(out, c.text.c_str());
        EXPECT_EQ(returned, c.text.size());
    }
    char out[4] = {};
    DWORD returned = 0;
    ASSERT_TRUE(table.pfnGetPrinterDataFromPort(handle, 0x22200C, nullptr, nullptr, 0, out, 4, &returned));
    EXPECT_EQ(returned, 4u);
    EXPECT_EQ(BYTE(out[0]), 0x18);
    // An unknown control code is refused, and so is the known code 17 when a value name comes with
    // it.
    EXPECT_FALSE(table.pfnGetPrinterDataFromPort(handle, 0x222000, nullptr, nullptr, 0, out, 4, &returned));
    char value[] = "x";
    EXPECT_FALSE(table.pfnGetPrinterDataFromPort(handle, 17, value, nullptr, 0, out, 4, &returned));
    EXPECT_TRUE(table.pfnEndDocPort(handle));
    // The same request that worked above fails once the document has ended, although the handle is
    // still open.
    EXPECT_FALSE(table.pfnGetPrinterDataFromPort(handle, 17, nullptr, nullptr, 0, out, 4, &returned));
    table.pfnClosePort(handle);
}

TEST_F(Vornmon, OnePortHasOneOwnerAndABusyPortStaysConnected) {
    Init();
    HANDLE first = Start();
    // Opening a port a second time is allowed; ownership is decided at the start of a document.
    HANDLE second = Open();
    DOC_INFO_1A doc{const_cast<LPSTR>("job"), nullptr, nullptr};
    EXPECT_FALSE(table.pfnStartDocPort(second, nullptr, 8, 1, reinterpret_cast<LPBYTE>(&doc)));
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    EXPECT_TRUE(table.pfnEndDocPort(first));
    // Another client (another process's monitor) holds the device: the start is refused busy and
    // the first scan's probe does not call the printer gone.
    const HANDLE other = CreateFileA("\\\\.\\USBPRN01", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_FALSE(table.pfnStartDocPort(second, nullptr, 8, 1, reinterpret_cast<LPBYTE>(&doc)));
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    EXPECT_EQ(Status("USBPRN01"), 1u);
    CloseHandle(other);
    // The refused handle stays usable and starts its document as soon as the device is free,
    // without being reopened.
    EXPECT_TRUE(table.pfnStartDocPort(second, nullptr, 8, 1, reinterpret_cast<LPBYTE>(&doc)));
    EXPECT_TRUE(table.pfnEndDocPort(second));
    table.pfnClosePort(first);
    table.pfnClosePort(second);
}

TEST_F(Vornmon, ARescanNeverFreesARecordAClientHolds) {
    Init();
    HANDLE handle = Start();
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orlamede\\USB\\TMQX\\USBPRN01"), 0);
    // Each call rescans, so the second one runs over a record that has already left the list but
    // is still held by the handle.
    EXPECT_TRUE(List().empty());
    EXPECT_TRUE(List().empty());
    DWORD written = 0;
    BYTE data[5] = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_TRUE(table.pfnWritePort(handle, data, sizeof data, &written));
    EXPECT_TRUE(table.pfnEndDocPort(handle));
    EXPECT_TRUE(table.pfnClosePort(handle));
    EXPECT_EQ(port.Received(), "hello");
    HANDLE gone = nullptr;
    char name[] = "USBPRN01";
    // Once the last handle is closed, the name can no longer be opened.
    EXPECT_FALSE(table.pfnOpenPort(name, &gone));
}

TEST_F(Vornmon, UnloadingTheMonitorMidJobEndsTheTransfersOnTheWire) {
    Init();
    HANDLE handle = Start();
    port.HoldWrites(true);
    DWORD written = 0;
    BYTE data[8] = {};
    ASSERT_TRUE(table.pfnWritePort(handle, data, sizeof data, &written));
    // The document is deliberately neither ended nor closed, so the unload itself has to abort the
    // held write and release the device. After this the table's pointers lead into unloaded code
    // and must not be called.
    library.reset();
    EXPECT_FALSE(port.Open());
    EXPECT_EQ(port.Controls(0x222014), 1);
}

TEST_F(Vornmon, ConfigurePortSaysThereIsNothingToConfigure) {
    Init();
    char name[] = "USBPRN01";
    // The call succeeds even though it only shows a message; the machine records the box, so the
    // test does not wait for a user.
    EXPECT_TRUE(table.pfnConfigurePort(nullptr, 0, name));
    const auto boxes = machine.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "There is nothing to configure for this port.\n");
    EXPECT_EQ(boxes[0].caption, "Print Manager");
    // The mask keeps just the icon bits, so the button flags do not affect the comparison.
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, MB_ICONINFORMATION);
}

} // namespace
