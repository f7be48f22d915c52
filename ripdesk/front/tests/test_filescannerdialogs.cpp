// The hot-folder configuration dialogs driven through their handlers, headless: folders,
// extensions, timing, the folder chooser's checks, device, calibration, OK and Cancel.
// The device list comes from the console's test device library loaded by file name.
#include "ConsoleFolder.h"
#include "configurejob.h"
#include "filescanners.h"
#include "filescannersdialog.h"

#include "qp/ui_test.h"

#include <gtest/gtest.h>

using namespace ripdesk;
namespace uit = qp::ui::test;

namespace {

// Nearly all checks run inside a script that the driver calls while the configuration dialog is
// open; those after Configure look at what OK or Cancel left in the scanner list. The fixture
// starts a console on a generated ini with two folders that differ only in path, and each test
// begins from that state. Answers for the folder chooser, message boxes and inner dialogs must be
// registered before the click that needs them, because the click runs them to their end. In strict
// mode an unexpected dialog counts as a failure, which TearDown reports.
constexpr int kDlg = CFolderScannersDialog::kTemplate;
using C = CFolderScannersDialog;

// Both folders print to Proof Device while the default is Test Device, so a test can tell a value
// taken from a folder from one taken from the defaults. Keys count from 1 and the array from 0,
// hence folders[i - 1].
std::string Ini() {
    std::string ini = "[Printer]\r\nDefaultDLL=TestDev.so\r\nDefaultPrinter=Test Device\r\n"
                      "[ScanDirectories]\r\nNumberOfScanDirs=2\r\n";
    const char* folders[] = {"C:\\A\\", "C:\\B\\"};
    for (int i = 1; i <= 2; ++i) {
        const std::string k = std::to_string(i);
        ini += "ScanDir" + k + "=" + folders[i - 1] + "\r\nScanDir" + k + "Time=3\r\nScanDir" + k +
               "Look=3\r\nScan" + k + "Printer=Proof Device\r\nScan" + k + "Port=FILE:\r\nScan" + k +
               "Calibration=*\r\nScan" + k + "Extensions=3\r\nScan" + k + "Extention1=PS\r\nScan" + k +
               "Extention2=PRN\r\nScan" + k + "Extention3=PDF\r\n";
    }
    return ini + "[PMScanners]\r\nNumberPMScanners=0\r\n";
}

class FolderDialogs : public ::testing::Test {
protected:
    // The driver is reset first, so nothing registered by an earlier test survives, and strict
    // mode goes on after that. Both folders exist on the host before the console starts scanning
    // them.
    void SetUp() override {
        uit::Reset();
        uit::SetStrict(true);
        fs::create_directories(Host("C:\\A"));
        fs::create_directories(Host("C:\\B"));
        folder.Start(Ini());
        // Record steps through the list without a bounds check, so a wrong count has to stop the
        // test here.
        ASSERT_EQ(FolderScanners().size(), 2u);
        // Taken after Start, so that only a move of the working folder made during the test itself
        // is reported in TearDown.
        workingFolder = fs::current_path();
    }
    void TearDown() override {
        StopFolderScanners();
        // The calibration test installs a starter that captures a local vector by reference; it
        // must not outlive that test.
        SetCurveEditorStarter(nullptr);
        // The streamed message is evaluated only when the check fails, so front() is never reached
        // on an empty list.
        EXPECT_TRUE(uit::Failures().empty()) << uit::Failures().front();
        EXPECT_EQ(fs::current_path(), workingFolder); // no dialog moves the working folder
        uit::Reset();
    }
    static fs::path Host(const std::string& windows) { return hostsys::MapPath(windows); }
    // Runs the configuration with script, returns its result.
    qp::INT_PTR Configure(uit::DialogScript script) {
        // The script has to be registered before the modal call below, which hands control to it.
        // Each script in these tests ends with Ok or Cancel.
        uit::OnDialog(kDlg, std::move(script));
        return RunFolderScannerConfiguration(nullptr);
    }
    void ChooseFolder(std::optional<std::string> answer) {
        // The answer is captured by value because the chooser asks for it on a later click, after
        // ChooseFolder has returned. An empty optional leaves room for a chooser that gives no
        // folder.
        uit::OnFolderDialog([answer](const std::string&) { return answer; });
    }
    // Counts from 0, and i must be below the size of the list. The tests call it after Configure
    // has returned, so it shows the stored records and not the dialog's working state.
    const FolderScannerRecord& Record(int i) { return *std::next(FolderScanners().begin(), i); }

    ConsoleFolder folder;
    // Members are built before SetUp runs, so the names are in the environment by the time Start
    // is called. They are deliberately unsorted here: the printer list shows them the other way
    // round.
    ScopedEnv names{"TESTDEV_NAMES", "Test Device;Proof Device"};
    fs::path workingFolder;
};

} // namespace

TEST_F(FolderDialogs, OpeningShowsTheFirstFolderWithItsSettings) {
    Configure([](uit::Dialog& d) {
        EXPECT_EQ(d.Items(C::kFolders), (std::vector<std::string>{"C:\\A\\", "C:\\B\\"}));
        EXPECT_EQ(d.Selection(C::kFolders), 0);
        EXPECT_EQ(d.Items(C::kExtensions), (std::vector<std::string>{"PS", "PRN", "PDF"}));
        EXPECT_EQ(d.Items(C::kPrinter), (std::vector<std::string>{"Proof Device", "Test Device"})); // sorted
        EXPECT_EQ(d.Text(C::kPrinter), "Proof Device");
        // The test device needs no port (its DisablePM answer is nonzero).
        for (int id : {C::kPort, C::kUsePrintManager, C::kDirectToPort, C::kOnPortLabel})
            EXPECT_FALSE(d.Visible(id)) << id;
        // The ini gives the calibration as "*", the mark for switched off, so the box starts clear
        // and its button is hidden.
        EXPECT_FALSE(d.Checked(C::kUseCalibration));
        EXPECT_FALSE(d.Visible(C::kAdjustCalibration));
        d.Cancel();
    });
}

// Matching ignores case and a missing final backslash: "c:\\b" and "C:\\b\\" both find the entry
// "C:\\B\\" in row 1.
TEST_F(FolderDialogs, AddingAListedFolderInAnotherCaseSelectsIt) {
    const std::pair<const char*, int> rows[] = {{"c:\\b", 1}, {"C:\\b\\", 1}, {"c:\\a", 0}};
    for (const auto& row : rows) {
        // Plain names: clang 14 cannot capture a structured binding in a lambda.
        const char* typed = row.first;
        const int expected = row.second;
        Configure([&](uit::Dialog& d) {
            // Selects the other row first (row 0 when row 1 is expected), so the selection checked
            // below can only come from the add.
            d.Select(C::kFolders, 1 - expected);
            ChooseFolder(typed);
            d.Click(C::kAddFolder);
            EXPECT_EQ(d.Items(C::kFolders).size(), 2u) << typed;
            EXPECT_EQ(d.Selection(C::kFolders), expected) << typed;
            d.Ok();
        });
        EXPECT_EQ(FolderScanners().size(), 2u);
    }
}

TEST_F(FolderDialogs, NewFolderTakesTheFirstFoldersDestinationAndDefaults) {
    const int result = Configure([&](uit::Dialog& d) {
        ChooseFolder("C:\\NEW");
        uit::AnswerBoxes({{"*", "Directory C:\\NEW does not exist.\nCreate this directory?", qp::IDYES}});
        d.Click(C::kAddFolder);
        // The chooser's answer had no final backslash; the list entry gets one.
        EXPECT_EQ(d.Items(C::kFolders).back(), "C:\\NEW\\");
        EXPECT_EQ(d.Selection(C::kFolders), 2);
        EXPECT_EQ(d.Items(C::kExtensions), (std::vector<std::string>{"PS", "PRN", "PDF"}));
        d.Ok();
    });
    EXPECT_EQ(result, qp::IDOK);
    ASSERT_EQ(FolderScanners().size(), 3u);
    const FolderScannerRecord& added = Record(2);
    EXPECT_STREQ(added.folderPath, "C:\\NEW\\");
    EXPECT_EQ(added.scanInterval, 3);
    EXPECT_EQ(added.stableScans, 2);
    EXPECT_STREQ(added.jobSettings.deviceName, "Proof Device");
    EXPECT_TRUE(fs::is_directory(Host("C:\\NEW")));
    // OK saved each folder's device settings under its derived name; the scanners run again.
    for (const char* name : {"A0.dat", "B1.dat", "WEN2.dat"})
        EXPECT_TRUE(fs::exists(folder / ("TESTDEV/" + std::string(name)))) << name;
    EXPECT_TRUE(StateOf(*FolderScanners().begin()).thread);
}

TEST_F(FolderDialogs, FolderChooserChecksTheNameAndCreatesOnlyWhenAsked) {
    struct Row {
        const char* typed;
        int answer; // to the create question; 0: no question expected
        const char* box;
        bool added;
    } rows[] = {
        {"C:\\NEW|DIR", 0, "C:\\NEW|DIR is not a valid pathname.", false},
        {"C:\\A*", 0, "C:\\A* is not a valid pathname.", false},
        {"C:\\MISSING", qp::IDNO, "Directory C:\\MISSING does not exist.\nCreate this directory?", false},
        {"C:\\NO\\SUCH\\DEEP", qp::IDYES,
         "There was a problem creating C:\\NO\\SUCH\\DEEP.\nThe new directory was not created.", false},
        {"C:\\MADE", qp::IDYES, "Directory C:\\MADE does not exist.\nCreate this directory?", true},
    };
    for (const Row& r : rows) {
        // Boxes recorded for one row must not satisfy the next, so the driver is reset each time
        // and strict mode set again.
        uit::Reset();
        uit::SetStrict(true);
        Configure([&](uit::Dialog& d) {
            ChooseFolder(r.typed);
            // The first pattern answers the create question, the second takes any other box. A row
            // with answer 0 still registers IDNO, so an unexpected question would create nothing.
            uit::AnswerBoxes(
                {{"*", "Directory * does not exist.\nCreate this directory?", r.answer ? r.answer : qp::IDNO},
                 {"*", "*", qp::IDOK}});
            d.Click(C::kAddFolder);
            EXPECT_EQ(d.Items(C::kFolders).size(), r.added ? 3u : 2u) << r.typed;
            d.Cancel();
        });
        bool shown = false;
        // The whole record is searched because C:\NO\SUCH\DEEP raises two boxes, first the
        // question and then the failure, and the row names the second.
        for (const uit::BoxRecord& b : uit::Boxes())
            shown |= b.text == r.box;
        EXPECT_TRUE(shown) << r.typed;
        EXPECT_EQ(FolderScanners().size(), 2u) << r.typed; // Cancel keeps the list
    }
    // Cancel dropped C:\MADE from the list, but the directory created on the way stays on disk.
    EXPECT_TRUE(fs::is_directory(Host("C:\\MADE")));
    EXPECT_FALSE(fs::exists(Host("C:\\MISSING")));
}

TEST_F(FolderDialogs, RemovingTheLastExtensionRemovesTheFolderAndCancelBringsItBack) {
    // B has a file on its way to being stable.
    StateOf(*std::next(FolderScanners().begin())).seen.push_back({"half.ps", 0, 10, 2});
    Configure([](uit::Dialog& d) {
        d.Select(C::kFolders, 1);
        // No extension is selected between the clicks, so each removal has to leave another one
        // selected. The third click empties B's list, and B goes with it.
        for (int i = 0; i < 3; ++i)
            d.Click(C::kRemoveExtension);
        EXPECT_EQ(d.Items(C::kFolders), (std::vector<std::string>{"C:\\A\\"}));
        d.Click(C::kRemoveFolder);
        EXPECT_TRUE(d.Items(C::kFolders).empty());
        EXPECT_FALSE(d.Enabled(C::kRemoveFolder));
        EXPECT_TRUE(d.Enabled(C::kAddFolder)); // an empty list can still get a folder
        d.Cancel();
    });
    ASSERT_EQ(FolderScanners().size(), 2u);
    const FolderScannerRecord& b = Record(1);
    EXPECT_STREQ(b.folderPath, "C:\\B\\");
    EXPECT_EQ(b.extensions, (std::vector<std::string>{"PS", "PRN", "PDF"}));
    // Besides the record, the scan progress must survive: half.ps keeps its count of 2 and does
    // not start again from nothing.
    FolderScannerRecord& bb = *std::next(FolderScanners().begin());
    ASSERT_EQ(StateOf(bb).seen.size(), 1u);
    EXPECT_EQ(StateOf(bb).seen[0].scansSeen, 2);

    // The same removal confirmed with OK is final, which shows that the restoring above was
    // Cancel's doing.
    Configure([](uit::Dialog& d) {
        d.Select(C::kFolders, 1);
        d.Click(C::kRemoveFolder);
        d.Ok();
    });
    ASSERT_EQ(FolderScanners().size(), 1u);
    EXPECT_STREQ(Record(0).folderPath, "C:\\A\\");
}

TEST_F(FolderDialogs, AddingAnExtensionSelectsAnEqualOneOrAppends) {
    struct Row {
        const char* typed;
        std::vector<std::string> after;
        int selected;
    } rows[] = {
        {"ps", {"PS", "PRN", "PDF"}, 0},
        {"pdf", {"PS", "PRN", "PDF"}, 2},
        {"EPS", {"PS", "PRN", "PDF", "EPS"}, 3},
        {"ABCDEFGHIJKL", {"PS", "PRN", "PDF", "ABCDEFGHIJ"}, 3}, // the edit takes 10 characters
    };
    for (const Row& r : rows) {
        Configure([&](uit::Dialog& d) {
            // The inner script is registered from within the outer one, before the click that
            // opens it, and may use the row by reference because the click finishes first.
            uit::OnDialog(152, [&](uit::Dialog& e) {
                EXPECT_EQ(e.Focus(), 1066);
                // Type goes through the edit as a user would, so its length limit applies; on
                // Windows that limit does not bind text set by program.
                e.Type(1066, r.typed);
                e.Ok();
            });
            d.Click(C::kAddExtension);
            EXPECT_EQ(d.Items(C::kExtensions), r.after) << r.typed;
            EXPECT_EQ(d.Selection(C::kExtensions), r.selected) << r.typed;
            // Cancelling lets each row start again from PS, PRN and PDF.
            d.Cancel();
        });
    }
}

TEST_F(FolderDialogs, AdvancedRefusesValuesOutOfRangeAndKeepsTheDialogOpen) {
    Configure([](uit::Dialog& d) {
        uit::OnDialog(150, [](uit::Dialog& a) {
            EXPECT_EQ(a.Text(1062), "3");
            EXPECT_EQ(a.Text(1063), "3");
            // Each pair has one bad value beside an acceptable one, so neither field can hide
            // behind the other: the scans are wrong in "1001", the interval in the other three.
            for (const auto& [interval, scans] : {std::pair{"0", "3"}, std::pair{"12a", "3"},
                                                  std::pair{"5", "1001"}, std::pair{"1000001", "3"}}) {
                uit::AnswerBoxes({{"*", "Please enter*", qp::IDOK}});
                a.SetText(1062, interval);
                a.SetText(1063, scans);
                a.Ok();
                EXPECT_TRUE(qp::IsWindow(a.Hwnd())) << interval << " " << scans;
            }
            a.SetText(1062, "7");
            a.SetText(1063, "4");
            a.Ok();
        });
        d.Click(C::kAdvanced);
        // The values accepted by the inner dialog reach the record once the outer one is confirmed
        // too. Only the selected folder, row 0, changes; row 1 keeps its 3.
        d.Ok();
    });
    EXPECT_EQ(Record(0).scanInterval, 7);
    EXPECT_EQ(Record(0).stableScans, 4);
    EXPECT_EQ(Record(1).scanInterval, 3);
}

TEST_F(FolderDialogs, CalibrationEntryFollowsTheCheckBoxAndTheEditorGetsOnePath) {
    std::vector<std::vector<std::string>> started;
    SetCurveEditorStarter([&](const std::vector<std::string>& argv) { started.push_back(argv); });
    Configure([](uit::Dialog& d) {
        d.Click(C::kUseCalibration);
        EXPECT_TRUE(d.Visible(C::kAdjustCalibration));
        d.Click(C::kAdjustCalibration);
        d.Select(C::kPrinter, std::string("Test Device"));
        d.Ok();
    });
    // The first character is a switch and the rest the path: "^" for in use, "*" for off. The
    // editor receives the path without the mark, as a single argument.
    EXPECT_STREQ(Record(0).jobSettings.calibration, "^TESTDEV\\A0.DCF");
    EXPECT_STREQ(Record(0).jobSettings.deviceName, "Test Device");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], (std::vector<std::string>{"TONVEX.EXE", "TESTDEV\\A0.DCF"}));

    // This run starts from what the last OK stored, so the box is already checked and one click
    // clears it.
    Configure([](uit::Dialog& d) {
        d.Click(C::kUseCalibration); // off: the path is kept after a "*"
        EXPECT_FALSE(d.Visible(C::kAdjustCalibration));
        d.Ok();
    });
    EXPECT_STREQ(Record(0).jobSettings.calibration, "*TESTDEV\\A0.DCF");
}

TEST_F(FolderDialogs, CancelDropsEveryChange) {
    Configure([](uit::Dialog& d) {
        d.Click(C::kUseDocumentSettings);
        EXPECT_FALSE(d.Enabled(C::kSpecifySettings));
        d.Select(C::kPrinter, std::string("Test Device"));
        d.Click(C::kUseCalibration);
        d.Cancel();
    });
    EXPECT_STREQ(Record(0).jobSettings.deviceName, "Proof Device");
    EXPECT_EQ(Record(0).jobSettings.useDocumentSettings, 0);
    // Only the mark is compared: the box was checked before Cancel, yet the record still says off.
    EXPECT_EQ(Record(0).jobSettings.calibration[0], '*');
}
