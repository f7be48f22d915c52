// The print-manager scanner dialog driven through its handlers, headless, over the machine's
// spooler: the printer list and its marks, Scan and Stop Scanning, the settings a new queue
// takes, calibration, OK and Cancel with what they do to the queues' pause. The device list
// comes from the console's test device library loaded by file name.
#include "ConsoleFolder.h"
#include "PrintQueues.h"
#include "configurejob.h"
#include "pmscanner.h"
#include "pmscannerdialog.h"

#include "qp/ui_test.h"

#include <gtest/gtest.h>

using namespace ripdesk;
using namespace ripdesk::test;
namespace uit = qp::ui::test;

namespace {

using C = CPrintManagerScannersDialog;
using Lines = std::vector<std::string>;

// Each test runs over three added queues with the UI in strict mode, drives one or more dialog
// sessions through Configure, then checks what OK or Cancel left in the scanner records, the
// settings and the spooler.
class PrintManagerDialog : public ::testing::Test {
protected:
    void SetUp() override {
        uit::Reset();
        uit::SetStrict(true);
        folder.Start(ConsoleFolder::DefaultIni() + "Port=FILE:\r\n");
        // B is added before A, and twxx2 appears in none of the expected lists, so both the
        // sorting and the filtering of the printer list are put to the test.
        for (const char* name : {"PrinterB", "twxx2", "PrinterA"})
            AddQueue(name);
    }
    void TearDown() override {
        // Scanners started by OK outlive their dialog. They are stopped here while folder still
        // exists, because members are destroyed only after TearDown.
        StopPrintManagerScanners();
        // The message is evaluated only when the check fails, so front() is never called on an
        // empty list. Failures must be read before Reset.
        EXPECT_TRUE(uit::Failures().empty()) << uit::Failures().front();
        uit::Reset();
    }
    // The script has to be registered before the run call that opens the dialog. Each script here
    // ends with Ok or Cancel, which closes the dialog and lets the call return its result.
    qp::INT_PTR Configure(uit::DialogScript script) {
        uit::OnDialog(C::kTemplate, std::move(script));
        return RunPrintManagerScannerConfiguration(nullptr);
    }
    // Opens the dialog, toggles the scanning of the printer on that line and closes with OK.
    void ToggleScan(const std::string& line) {
        // The line is matched as it is shown, mark included: "PrinterA" starts scanning, "PrinterA
        // ###" stops it.
        Configure([&](uit::Dialog& d) {
            d.Select(C::kQueues, line);
            d.Click(C::kScan);
            d.Ok();
        });
    }
    // The state while no scanned queue is chosen: right after opening, and again after scanning
    // was stopped. The Scan button then falls back to its neutral text and is disabled too.
    static void ExpectNoRecordFields(uit::Dialog& d) {
        for (int id : {C::kPrinter, C::kPort, C::kUsePrintManager, C::kDirectToPort, C::kUseCalibration,
                       C::kUseDocumentSettings, C::kSpecifySettings, C::kAdjustCalibration})
            EXPECT_FALSE(d.Enabled(id)) << id;
        EXPECT_EQ(d.Text(C::kScan), C::kToggleScanText);
        EXPECT_FALSE(d.Enabled(C::kScan));
    }

    ConsoleFolder folder;
    // Set while the fixture is constructed, so both device names are in the environment before
    // SetUp starts the console.
    ScopedEnv names{"TESTDEV_NAMES", "Test Device;Proof Device"};
};

} // namespace

TEST_F(PrintManagerDialog, ScanningTwoQueuesThenStoppingOne) {
    const qp::INT_PTR result = Configure([](uit::Dialog& d) {
        // Sorted, without the console's own output queues, nothing chosen yet.
        EXPECT_EQ(d.Items(C::kQueues), (Lines{"PrinterA", "PrinterB"}));
        ExpectNoRecordFields(d);

        d.Select(C::kQueues, "PrinterA");
        EXPECT_EQ(d.Text(C::kScan), C::kScanText);
        d.Click(C::kScan);
        EXPECT_EQ(d.Items(C::kQueues), (Lines{"PrinterA  ###", "PrinterB"}));
        EXPECT_EQ(d.Text(C::kScan), C::kStopScanningText);
        EXPECT_EQ(d.Text(C::kPrinter), "Test Device"); // the hand-insert settings
        // Moves the first queue away from the hand-insert device. Otherwise the check on PrinterB
        // could not tell a copy of the first queue from the hand-insert settings.
        d.Select(C::kPrinter, "Proof Device");

        d.Select(C::kQueues, "PrinterB");
        d.Click(C::kScan);
        EXPECT_EQ(d.Items(C::kQueues), (Lines{"PrinterA  ###", "PrinterB  ###"}));
        EXPECT_EQ(d.Text(C::kPrinter), "Proof Device"); // copied from the first queue

        // Scanning changed the text of the line, so the queue must now be selected with its mark.
        d.Select(C::kQueues, "PrinterA  ###");
        d.DblClk(C::kQueues); // as Scan: scanning ends
        EXPECT_EQ(d.Items(C::kQueues), (Lines{"PrinterA", "PrinterB  ###"}));
        ExpectNoRecordFields(d);
        d.Ok();
    });
    EXPECT_EQ(result, qp::IDOK);
    // PrinterA was started and stopped within one session, so OK has only PrinterB to record, and
    // the count in the settings follows.
    ASSERT_EQ(PrintManagerScanners().size(), 1u);
    const PrintManagerScannerRecord& b = PrintManagerScanners().front();
    EXPECT_STREQ(b.queueName, "PrinterB");
    EXPECT_STREQ(b.jobSettings.deviceName, "Proof Device");
    EXPECT_EQ(Settings().numberPMScanners, 1);
    // OK saved the queue's device settings under its derived name; the scanner runs.
    EXPECT_TRUE(fs::exists(folder / "TESTDEV/retnir0.dat"));
    EXPECT_TRUE(StatusOf(b).active);
    // A scanned queue is held paused by the console; PrinterA, dropped before OK, must be left
    // running.
    EXPECT_TRUE(QueuePausedNow("PrinterB"));
    EXPECT_FALSE(QueuePausedNow("PrinterA"));
}

TEST_F(PrintManagerDialog, CancelLeavesAMarkedQueueUnscannedAndRunning) {
    Configure([](uit::Dialog& d) {
        d.Select(C::kQueues, "PrinterA");
        d.Click(C::kScan);
        d.Cancel();
    });
    EXPECT_TRUE(PrintManagerScanners().empty());
    EXPECT_FALSE(QueuePausedNow("PrinterA"));
}

// A first queue starts from the hand-insert calibration entry. An empty entry or another file's
// name turns calibration on with the queue's own file, so OTHER.DCF becomes retnir0.DCF, while "*"
// means off and is kept.
TEST_F(PrintManagerDialog, AQueueWithoutCalibrationEntryGetsItsOwnFile) {
    struct Row {
        const char* entry;
        bool on;
        const char* after;
    } rows[] = {
        {"", true, "^TESTDEV\\retnir0.DCF"},
        {"*", false, "*"},
        {"^TESTDEV\\OTHER.DCF", true, "^TESTDEV\\retnir0.DCF"},
    };
    for (const Row& row : rows) {
        {
            // The lock covers just this write and is released before the dialog opens, so code run
            // by the dialog is free to take it.
            std::lock_guard lock(SettingsLock());
            hostsys::CopyText(Settings().handInsert.calibration, sizeof Settings().handInsert.calibration,
                              row.entry);
        }
        Configure([&](uit::Dialog& d) {
            d.Select(C::kQueues, "PrinterA");
            d.Click(C::kScan);
            EXPECT_EQ(d.Checked(C::kUseCalibration), row.on) << row.entry;
            EXPECT_EQ(d.Visible(C::kAdjustCalibration), row.on) << row.entry;
            d.Ok();
        });
        ASSERT_EQ(PrintManagerScanners().size(), 1u);
        EXPECT_STREQ(PrintManagerScanners().front().jobSettings.calibration, row.after) << row.entry;
        // Stops the scan again so the next row meets PrinterA as a new, unmarked queue. Without
        // this its Select("PrinterA") would find no such line, and the old record would remain.
        ToggleScan("PrinterA  ###");
    }
}

// The mark is two spaces and three hashes. Stripping every trailing hash and space from "Proof #
// ###" would give "Proof", so just the mark itself may be cut off to get back the queue's name.
TEST_F(PrintManagerDialog, APrinterWhoseNameEndsWithHashIsScannedUnderItsOwnName) {
    AddQueue("Proof #");
    Configure([](uit::Dialog& d) {
        d.Select(C::kQueues, "Proof #");
        d.Click(C::kScan);
        EXPECT_EQ(d.Items(C::kQueues), (Lines{"PrinterA", "PrinterB", "Proof #  ###"}));
        d.Ok();
    });
    ASSERT_EQ(PrintManagerScanners().size(), 1u);
    EXPECT_STREQ(PrintManagerScanners().front().queueName, "Proof #");
    EXPECT_TRUE(StatusOf(PrintManagerScanners().front()).active);
}

// Unlike the first test, the scan is stopped in a second session, after an earlier OK has already
// paused the queue.
TEST_F(PrintManagerDialog, StoppingTheScanOfAQueueTheConsolePausedResumesIt) {
    ToggleScan("PrinterA");
    // An assertion, because the final check would prove nothing if the queue had never been
    // paused.
    ASSERT_TRUE(QueuePausedNow("PrinterA"));
    ToggleScan("PrinterA  ###");
    EXPECT_TRUE(PrintManagerScanners().empty());
    EXPECT_FALSE(QueuePausedNow("PrinterA"));
}
