// SetPrinter level 2 renames a printer: its key with every value moves, open handles and the
// default printer follow, and a name taken, an invalid name, queued jobs or a handle without
// administer access leave it as it was.
#include "qp/error.h"
#include "qp/registry.h"
#include "qp/spool.h"
#include "qp/spoolsetup.h"

#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace qp;

// The tests fill only the name in a level 2 structure, call SetPrinterA, and read the outcome back
// through other calls: the list of local printers, the default printer, a value stored on the
// printer and a second open by name. In the first test the refused names go through the same
// handle as the rename that succeeds, so a refusal must leave that handle usable. The second test
// sets up one obstacle at a time, first the access of the handle and then a waiting job.
BOOL Rename(HANDLE printer, std::string name) {
    PRINTER_INFO_2A info{};
    info.pPrinterName = name.data();
    return SetPrinterA(printer, 2, reinterpret_cast<LPBYTE>(&info), 0);
}

bool Listed(const std::string& name) {
    const auto names = spool::LocalPrinterNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(SpoolPrinterLevel2, RenamesThePrinterWithItsSettings) {
    test::Machine machine("winxp");
    ASSERT_TRUE(spool::AddLocalPrinter("HX-K1", "LPT1:"));
    ASSERT_TRUE(spool::AddLocalPrinter("Taken", "LPT2:"));
    ASSERT_TRUE(SetDefaultPrinterA("HX-K1"));
    spool::Printer printer("HX-K1", PRINTER_ALL_ACCESS);
    ASSERT_TRUE(printer);
    const BYTE mode = 7;
    // Stored before any rename, so that reading it back later through the same handle shows where
    // the values went.
    ASSERT_EQ(SetPrinterDataA(printer.get(), "Mode", REG_BINARY, &mode, 1), 0u);

    const std::pair<const char*, DWORD> refused[] = {{"Taken", ERROR_PRINTER_ALREADY_EXISTS},
                                                     {"with\\backslash", ERROR_INVALID_PRINTER_NAME},
                                                     {"", ERROR_INVALID_PRINTER_NAME}};
    for (const auto& [name, error] : refused) {
        EXPECT_FALSE(Rename(printer.get(), name)) << name;
        EXPECT_EQ(GetLastError(), error) << name;
    }
    EXPECT_TRUE(Listed("HX-K1"));

    ASSERT_TRUE(Rename(printer.get(), "Mervan K1"));
    EXPECT_FALSE(Listed("HX-K1"));
    EXPECT_TRUE(Listed("Mervan K1"));
    char name[MAX_PATH] = {};
    DWORD size = sizeof name;
    ASSERT_TRUE(GetDefaultPrinterA(name, &size));
    EXPECT_STREQ(name, "Mervan K1") << "the default follows";
    DWORD type = 0, needed = 0;
    BYTE read = 0;
    // The printer data calls return an error code, not a BOOL, so 0 is success. The byte read
    // starts at 0 and the stored one is 7, so a call that wrote nothing would show.
    EXPECT_EQ(GetPrinterDataA(printer.get(), "Mode", &type, &read, 1, &needed), 0u)
        << "the open handle follows, and the settings moved";
    EXPECT_EQ(read, mode);
    const spool::Printer reopened("Mervan K1");
    EXPECT_TRUE(reopened);
}

TEST(SpoolPrinterLevel2, KeepsItsNameWhileJobsWaitOrWithoutAdministerAccess) {
    test::Machine machine("winxp");
    ASSERT_TRUE(spool::AddLocalPrinter("HX-K1", "LPT1:"));
    {
        const spool::Printer user("HX-K1");
        EXPECT_FALSE(Rename(user.get(), "Mervan K1"));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    const spool::Printer printer("HX-K1", PRINTER_ALL_ACCESS);
    char document[] = "waiting";
    DOC_INFO_1A doc{document, nullptr, nullptr};
    // The document stays open until EndDocPrinter below, so its job is in the queue when the
    // rename is tried. The handle has full access, which leaves the job as the reason for the
    // refusal.
    ASSERT_NE(StartDocPrinterA(printer.get(), 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
    EXPECT_FALSE(Rename(printer.get(), "Mervan K1"));
    EXPECT_EQ(GetLastError(), 3009u);
    EXPECT_TRUE(Listed("HX-K1"));
    EndDocPrinter(printer.get());
}

} // namespace
