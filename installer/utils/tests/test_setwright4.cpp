// Setwright4 through the built library on NT 4: the WIN.INI default printer, driver deletion
// and file installation from an INF section.
#include "built_setutils.h"

#include "qp/error.h"
#include "qp/profile.h"
#include "qp/registry.h"
#include "qp/spool.h"
#include "qp/spooldrivers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using setutils::test::AddOneFileDriver;
using setutils::test::Built;
using setutils::test::PrinterDriverFolder;
using setutils::test::PrinterInf;

// Binds the tests to the Setwright4 library. Each test declares its machine first and this second,
// so the library is loaded against the prepared machine and unloaded before it goes.
struct Setwright4 : Built {
    Setwright4() : Built("Setwright4.so") {}
};

using SetDefaultFn = qp::BOOL(qp::LPCSTR, qp::LPCSTR, qp::LPCSTR);

// Reads back the printer, driver and port joined by commas. The empty fallback makes an absent
// entry show up as a failed comparison.
std::string Device() {
    char device[256] = {};
    qp::GetProfileStringA("windows", "device", "", device, sizeof device);
    return device;
}

TEST(Setwright4, TheDefaultPrinterIsWinIniDevice) {
    qp::test::Machine machine("nt4");
    Setwright4 lib;
    auto* set = lib.Get<SetDefaultFn>("DLL_SetDefaultPrinter4");
    ASSERT_TRUE(set("Mervan K5", "winspool", "LPT1:"));
    EXPECT_EQ(Device(), "Mervan K5,winspool,LPT1:");
    // A missing part writes nothing.
    struct Case {
        const char *printer, *driver, *port;
    } missing[] = {{"X", "winspool", nullptr},
                   {"X", nullptr, "LPT1:"},
                   {nullptr, "winspool", "LPT1:"},
                   {"X", "winspool", ""}};
    // The entry is read again after each refused call, so a partly written value, such as
    // "X,winspool,", would be caught as well as a wrong return.
    for (const auto& c : missing) {
        EXPECT_FALSE(set(c.printer, c.driver, c.port));
        EXPECT_EQ(Device(), "Mervan K5,winspool,LPT1:");
    }
}

TEST(Setwright4, DeletingTheDriverLeavesItsFiles) {
    qp::test::Machine machine("nt4");
    AddOneFileDriver(machine, "Mervan K5", 2, "MERVDRV.DLL");
    const std::string folder = PrinterDriverFolder();
    ASSERT_TRUE(qp::spool::AddLocalPrinter("K5", "LPT1:", "Mervan K5"));
    Setwright4 lib;
    auto* remove = lib.Get<qp::BOOL(qp::LPCSTR)>("DeletePrinterDriver4");
    EXPECT_FALSE(remove("Mervan K5"));
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_PRINTER_DRIVER_IN_USE);
    // The printer's key is deleted straight from the registry, which leaves no printer using the
    // driver, so the same call can now succeed.
    ASSERT_EQ(
        qp::SHDeleteKeyA(qp::HKEY_LOCAL_MACHINE, (std::string(qp::SPOOL_PRINTERS_KEY) + "\\K5").c_str()),
        qp::ERROR_SUCCESS);
    EXPECT_TRUE(remove("Mervan K5"));
    // The file is looked for in folder 2 because the driver was added as version 2.
    EXPECT_TRUE(machine.Exists(folder + "\\2\\MERVDRV.DLL"));
    EXPECT_FALSE(remove("Mervan K5"));
    EXPECT_EQ(qp::GetLastError(), qp::ERROR_UNKNOWN_PRINTER_DRIVER);
}

TEST(Setwright4, FilesOfAnInfSectionGoIntoTheDriverFolder) {
    qp::test::Machine machine("nt4");
    constexpr const char* kInf = "C:\\Pkg\\MERVAN.INF";
    // PrinterInf already holds [K5.Install] with CopyFiles=K5.Files, so only the file list and its
    // destination are added here.
    machine.Write(kInf, PrinterInf("\"Mervan K5\" = K5.Install, MervanK5A1B2, x") +
                            "\r\n[K5.Files]\r\nMERVDRV.DLL\r\n\r\n[DestinationDirs]\r\nK5.Files=66000\r\n");
    machine.Write("C:\\Pkg\\Disk1\\MERVDRV.DLL", "driver");
    Setwright4 lib;
    auto* copy = lib.Get<int(qp::LPCSTR, qp::LPCSTR, qp::LPCSTR)>("DLL_CopyInfCopyNT4");
    ASSERT_NE(copy(kInf, "K5.Install", "C:\\Pkg\\Disk1"), 0);
    EXPECT_EQ(machine.Read(PrinterDriverFolder() + "\\MERVDRV.DLL"), "driver");
    // The INF and the section are the same as before; only the source folder lacks the file, and
    // that alone must give 0.
    EXPECT_EQ(copy(kInf, "K5.Install", "C:\\Pkg\\Empty"), 0);
}

} // namespace
