// A PostScript job dropped into a hot folder of the built RipDesk, rendered by jawsnt.so and
// printed by Inkhaven.so through the spooler into a printer whose driver is a minimal line
// driver: one print document per page, named after the job and its page, with the job's inked
// areas drawn where the job put them.
#include "qp/registry.h"
#include "qp/spool.h"
#include "qp/test/machine.h"
#include "qp/test/xdisplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kIni =
    "[Printer]\r\nDefaultDLL=Inkhaven.DLL\r\nDefaultPrinter=Mervan K1\r\n"
    "[ScanDirectories]\r\nNumberOfScanDirs=1\r\n"
    "ScanDir1=C:\\QUINTREL\\HOT\\PRINT\\\r\nScanDir1Time=1\r\nScanDir1Look=1\r\n"
    "Scan1Resolution=600.000000x600.000000\r\nScan1Printer=Mervan K1\r\nScan1Port=FILE:\r\n"
    "Scan1UseDefaults=0\r\nScan1Media=Plain Paper\r\nScan1Matching=Max Gamut\r\nScan1Calibration=*\r\n"
    "Scan1Screening=3\r\nScan1ScreenQuality=1\r\nScan1ColorMode=3\r\nScan1Mirrored=0\r\nScan1UsePM=0\r\n"
    "Scan1Extensions=1\r\nScan1Extention1=PS\r\nScan1DeviceSpecific=HOTK1\r\n"
    "[PMScanners]\r\nNumberPMScanners=0\r\n"
    "[QueueSettings]\r\nNextJobNumber=1\r\nHoldTicks=3600\r\nMaxJobsInQueue=100\r\n"
    "[LogSettings]\r\nLogFileName=C:\\QUINTREL\\RipDesk.LOG\r\n";

// Two Letter pages, each with a black box of 2 x 1 inches: near the top of the first page, near
// the bottom of the second.
constexpr const char* kJob = "%!PS-Adobe-3.0\n%%Title: Two Boxes\n%%Pages: 2\n%%EndComments\n"
                             "%%Page: 1 1\n0 setgray 72 648 144 72 rectfill showpage\n"
                             "%%Page: 2 2\n0 setgray 72 72 144 72 rectfill showpage\n%%EOF\n";
constexpr long kBoxPixels = 1200 * 600; // 2 x 1 inches at 600 dpi
constexpr int kPageLines = 6600;        // Letter at 600 dpi

template <typename Fn> bool WaitFor(Fn done, int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

// One printed document as the line driver wrote it into its spool file.
struct Printed {
    std::string name;
    std::vector<std::string> calls;
    long inked = 0;
    int firstInkedLine = -1, lastInkedLine = -1;
};

std::vector<Printed> PrintedDocuments(const fs::path& spool) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(spool, error))
        if (entry.path().extension() == ".SPL")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<Printed> documents;
    for (const fs::path& file : files) {
        std::istringstream lines(qp::test::ReadHostFile(file));
        Printed printed;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string call;
            words >> call;
            printed.calls.push_back(call);
            if (call == "StartDoc") {
                std::string size;
                words >> size >> std::ws;
                std::getline(words, printed.name);
            } else if (call == "Dib") {
                int top = 0, rows = 0;
                long inked = 0;
                words >> top >> rows >> inked;
                printed.inked += inked;
                if (inked > 0) {
                    printed.firstInkedLine = printed.firstInkedLine < 0 ? top : printed.firstInkedLine;
                    printed.lastInkedLine = top + rows;
                }
            }
        }
        if (!printed.calls.empty() && printed.calls.back() == "EndDoc")
            documents.push_back(std::move(printed));
    }
    return documents;
}

} // namespace

TEST(InkhavenConsole, AHotFolderJobPrintsOneDocumentPerPageWithTheJobsInk) {
    qp::test::Machine machine;
    ASSERT_TRUE(
        qp::test::InstallDeliverables(machine, {"RipDesk", "Inkhaven.so", "jawsnt.so", "JawsWorker"}));
    ASSERT_TRUE(qp::test::InstallEntries(machine, {{"C:\\QUINTREL\\LIB\\", "@data/LIB"},
                                                   {"C:\\QUINTREL\\MERVANK1\\", "@data/devices/MERVANK1"}}));
    // The maker's driver for the model: the line driver, and a printer that uses it.
    fs::copy_file(QUINTREL_TEST_INK_DRIVER, machine.Host("C:\\INKTEST.DLL"));
    machine.Write("C:\\INKTEST.INI",
                  "[Driver]\nXResolution=600\nDriverVersion=0x0804\nDriverExtra=1200\nForm=Letter\n");
    const std::string key = "System\\CurrentControlSet\\Control\\Print\\Environments\\Windows NT "
                            "x86\\Drivers\\Version-3\\Mervan K1";
    ASSERT_EQ(qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, key, "Driver", "C:\\INKTEST.DLL"), 0);
    ASSERT_EQ(qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, key, "Data File", "C:\\INKTEST.INI"), 0);
    ASSERT_TRUE(qp::spool::AddLocalPrinter("HX Studio", "FILE:", "Mervan K1"));

    machine.Write("C:\\QUINTREL\\RipDesk.INI", kIni);
    const fs::path folder = machine.Host("C:\\QUINTREL");
    fs::create_directories(folder / "HOT" / "PRINT");
    qp::test::ChildProcess console({(folder / "RIPDESK.EXE").string(), "QNCHDIR:" + folder.string()},
                                   {"QUINTREL_RIPDESK_MONITOR_MS=20", "QUINTREL_RIPDESK_INTERPRETER_MS=5"},
                                   folder / "stderr.txt");
    ASSERT_TRUE(console.Started());
    ASSERT_TRUE(WaitFor([&] { return fs::exists(folder / "RipDesk.lck"); }, 20000));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::ofstream(folder / "HOT" / "PRINT" / "boxes.part", std::ios::binary) << kJob;
    fs::rename(folder / "HOT" / "PRINT" / "boxes.part", folder / "HOT" / "PRINT" / "boxes.ps");

    const fs::path spool = machine.Host(qp::spool::SpoolFolder());
    const bool printed = WaitFor([&] { return PrintedDocuments(spool).size() >= 2; }, 120000);
    EXPECT_TRUE(printed) << qp::test::ReadHostFile(folder / "stderr.txt");
    const std::vector<Printed> documents = PrintedDocuments(spool);
    ASSERT_EQ(documents.size(), 2u);
    for (int page = 0; page < 2; ++page) {
        SCOPED_TRACE(page + 1);
        const Printed& d = documents[static_cast<std::size_t>(page)];
        EXPECT_EQ(d.name, "Two Boxes " + std::to_string(page + 1));
        EXPECT_EQ(d.calls.front(), "StartDoc");
        EXPECT_EQ(std::count(d.calls.begin(), d.calls.end(), "StartPage"), 1);
        EXPECT_EQ(d.calls.back(), "EndDoc");
        EXPECT_NEAR(static_cast<double>(d.inked), kBoxPixels, kBoxPixels * 0.05);
        // The box is an inch high, at the top of the first page and at the bottom of the second.
        EXPECT_NEAR(d.lastInkedLine - d.firstInkedLine, 600, 30);
        if (page == 0)
            EXPECT_LT(d.lastInkedLine, kPageLines / 4);
        else
            EXPECT_GT(d.firstInkedLine, kPageLines * 3 / 4);
    }
}
