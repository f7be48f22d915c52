// Removing printers, connections and monitors (qp/spoolremove.h): what each refuses, and that a
// printer goes with its queue and its place as the default printer.
#include "qp/error.h"
#include "qp/registry.h"
#include "qp/spool.h"
#include "qp/spoolinst.h"
#include "qp/spoolremove.h"
#include "qp/spoolsetup.h"
#include "qp/test/guards.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Both tests run each removal through its refusals first and through the successful call last, so
// that the success also proves the refusals removed nothing. Printers are opened here with an
// explicit access, because deletion is judged by the handle and not by the printer's name.
// Connections and monitors have no handle: the tests write their registry keys directly, delete by
// name and look whether the key's value is still there.
qp::HANDLE Open(const char* printer, qp::DWORD access) {
    qp::PRINTER_DEFAULTSA defaults{nullptr, nullptr, access};
    qp::HANDLE h = nullptr;
    EXPECT_TRUE(qp::OpenPrinterA(printer, &h, &defaults)) << printer;
    return h;
}

TEST(SpoolRemove, APrinterGoesWithItsJobsAndItsDefault) {
    qp::test::Machine machine("winxp");
    ASSERT_TRUE(qp::spool::AddLocalPrinter("K1", "LPT1:"));
    ASSERT_TRUE(qp::spool::AddLocalPrinter("K2", "LPT2:"));
    ASSERT_TRUE(qp::SetDefaultPrinterA("K1"));
    const qp::HANDLE h = Open("K1", qp::PRINTER_ALL_ACCESS);
    // Pausing comes before the document, so that the finished job stays in the queue and the
    // printer is deleted with a job in it.
    ASSERT_TRUE(qp::SetPrinterA(h, 0, nullptr, qp::PRINTER_CONTROL_PAUSE));
    std::string name = "page", type = "RAW";
    qp::DOC_INFO_1A doc{name.data(), nullptr, type.data()};
    ASSERT_NE(qp::StartDocPrinterA(h, 1, reinterpret_cast<qp::LPBYTE>(&doc)), 0u);
    ASSERT_TRUE(qp::EndDocPrinter(h));

    // A second handle on the same printer that differs only in its access, so the refusal can come
    // from nothing else.
    const qp::HANDLE user = Open("K1", qp::PRINTER_ACCESS_USE);
    EXPECT_FALSE(qp::DeletePrinter(user));
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_ACCESS_DENIED);
    {
        // The injected error must reach the caller unchanged and leave the printer in place, or
        // the DeletePrinter after this block would fail.
        qp::test::ScopedFault fault("spool.DeletePrinter", qp::ERROR_NOT_ENOUGH_MEMORY);
        EXPECT_FALSE(qp::DeletePrinter(h));
        EXPECT_EQ(qp::GetLastError(), qp::ERROR_NOT_ENOUGH_MEMORY);
    }
    ASSERT_TRUE(qp::DeletePrinter(h));
    qp::ClosePrinter(user);
    qp::ClosePrinter(h);
    EXPECT_EQ(qp::spool::LocalPrinterNames(), std::vector<std::string>{"K2"});
    char device[260] = {};
    qp::DWORD size = sizeof device;
    EXPECT_FALSE(qp::GetDefaultPrinterA(device, &size)) << "the default went with the printer";
    EXPECT_TRUE(qp::spool::AddLocalPrinter("K1", "LPT1:"));
    const qp::HANDLE again = Open("K1", qp::PRINTER_ALL_ACCESS);
    // The count starts at 7, so the 0 expected below must have been written by the call. With no
    // jobs to return, a null buffer of size 0 is enough.
    qp::DWORD needed = 0, count = 7;
    EXPECT_TRUE(qp::EnumJobsA(again, 0, 100, 1, nullptr, 0, &needed, &count));
    EXPECT_EQ(count, 0u) << "no job of the old printer is left for a new one of its name";
    qp::ClosePrinter(again);
}

TEST(SpoolRemove, ConnectionsAndMonitorsByName) {
    qp::test::Machine machine("winxp");
    // A key name can't hold backslashes, so the connection's key is spelled with commas in their
    // place.
    const char* connection = "Printers\\Connections\\,,PS1,Quintrel Mervan K1";
    ASSERT_EQ(qp::RegWriteString(qp::HKEY_CURRENT_USER, connection, "Server", "\\\\PS1"), 0);
    // In turn: no leading backslashes, no printer part, an empty printer part, a well-formed name
    // without a connection, and an empty name. All give the same error.
    for (const char* refused : {"PS1\\Quintrel Mervan K1", "\\\\PS1", "\\\\PS1\\", "\\\\PS1\\Other", ""}) {
        EXPECT_FALSE(qp::DeletePrinterConnectionA(const_cast<char*>(refused))) << refused;
        EXPECT_EQ(qp::GetLastError(), qp::ERROR_INVALID_PRINTER_NAME) << refused;
    }
    // The name is in lower case while the key is not, so the match must ignore case.
    EXPECT_TRUE(qp::DeletePrinterConnectionA(const_cast<char*>("\\\\ps1\\quintrel mervan k1")));
    EXPECT_EQ(qp::RegReadString(qp::HKEY_CURRENT_USER, connection, "Server", "gone"), "gone");

    const std::string key = std::string(qp::SPOOL_MONITORS_KEY) + "\\Mervan LM";
    ASSERT_EQ(qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, key, "Driver", "QZTLM.DLL"), 0);
    std::string name = "Mervan LM", unknown = "Nobody", other = "Windows 4.0";
    // The monitor named here exists, so the error can only be about the environment.
    EXPECT_FALSE(qp::DeleteMonitorA(nullptr, other.data(), name.data()));
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_INVALID_ENVIRONMENT);
    EXPECT_FALSE(qp::DeleteMonitorA(nullptr, nullptr, unknown.data()));
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_UNKNOWN_PRINT_MONITOR);
    {
        // The monitor must survive the injected failure, since the same call succeeds right after
        // this block.
        qp::test::ScopedFault fault("spool.DeleteMonitor", qp::ERROR_ACCESS_DENIED);
        EXPECT_FALSE(qp::DeleteMonitorA(nullptr, nullptr, name.data()));
    }
    EXPECT_TRUE(qp::DeleteMonitorA(nullptr, nullptr, name.data()));
    EXPECT_EQ(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, key, "Driver", "gone"), "gone");
}

} // namespace
