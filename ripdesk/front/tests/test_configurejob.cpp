// The job settings dialog driven through its handlers, headless, over the console's test
// device library loaded by file name; the calibration entry and file naming.
#include "ConsoleFolder.h"
#include "configurejob.h"

#include "qp/process.h"
#include "qp/ui_test.h"

#include <gtest/gtest.h>

using namespace ripdesk;
namespace uit = qp::ui::test;
using D = CDocumentSpecsDialog;

namespace {

class JobDialog : public ::testing::Test {
protected:
    void SetUp() override {
        uit::Reset();
        uit::SetStrict(true);
        folder.Start();
        std::memset(&entry, 0, sizeof entry);
        std::strcpy(entry.title, "Brochure");
        std::strcpy(entry.statusText, "Waiting");
        std::strcpy(entry.settings.deviceName, "Test Device");
        std::strcpy(entry.settings.port, "FILE:");
        std::strcpy(entry.settings.calibration, "*");
        entry.source = kSourceHotFolder;
    }
    void TearDown() override {
        SetCurveEditorStarter(nullptr);
        EXPECT_TRUE(uit::Failures().empty());
        uit::Reset();
    }
    qp::INT_PTR Run(uit::DialogScript script) {
        uit::OnDialog(D::kTemplate, std::move(script));
        CDocumentSpecsDialog dialog(entry, nullptr);
        return dialog.DoModal();
    }

    ConsoleFolder folder;
    ScopedEnv names{"TESTDEV_NAMES", "Test Device;Proof Device"};
    QueueEntry entry{};
};

} // namespace

TEST_F(JobDialog, StateDecidesWhichButtonsClose) {
    struct Row {
        int32_t state;
        bool ok, reprint;
    } rows[] = {{kJobWaiting, true, false}, {kJobProcessing, false, false}, {kJobPrinted, false, true}};
    for (const Row& r : rows) {
        entry.state = r.state;
        const qp::INT_PTR result = Run([&](uit::Dialog& d) {
            EXPECT_EQ(d.Text(D::kDocument), "Brochure");
            EXPECT_EQ(d.Enabled(qp::IDOK), r.ok) << r.state;
            EXPECT_EQ(d.Enabled(D::kReprint), r.reprint) << r.state;
            d.Cancel();
        });
        EXPECT_EQ(result, qp::IDCANCEL);
    }
}

TEST_F(JobDialog, ReprintPutsAPrintedJobBackToWaiting) {
    entry.state = kJobPrinted;
    entry.printedTime = 1000;
    std::strcpy(entry.statusText, "Printed");
    const qp::INT_PTR result = Run([](uit::Dialog& d) { d.Click(D::kReprint); });
    EXPECT_EQ(result, qp::IDOK);
    EXPECT_EQ(entry.state, kJobWaiting);
    EXPECT_STREQ(entry.statusText, "Waiting");
    EXPECT_TRUE(fs::exists(folder / "TESTDEV/HI.dat")); // saved as the hand-insert settings
}

TEST_F(JobDialog, CalibrationOffAndOnPointsAtTheDevicesHandInsertFile) {
    std::strcpy(entry.settings.calibration, "^ELSEWHERE\\OLD.DCF");
    std::vector<std::vector<std::string>> started;
    SetCurveEditorStarter([&](const std::vector<std::string>& argv) { started.push_back(argv); });
    Run([](uit::Dialog& d) {
        EXPECT_TRUE(d.Checked(D::kUseCalibration));
        EXPECT_TRUE(d.Visible(D::kAdjustCalibration));
        d.Click(D::kUseCalibration);
        EXPECT_FALSE(d.Visible(D::kAdjustCalibration));
        d.Click(D::kUseCalibration);
        d.Click(D::kAdjustCalibration);
        d.Ok();
    });
    EXPECT_STREQ(entry.settings.calibration, "^TESTDEV\\HI.DCF");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], (std::vector<std::string>{"TONVEX.EXE", "TESTDEV\\HI.DCF"}));
}

TEST_F(JobDialog, DeviceChangeAndCancel) {
    Run([](uit::Dialog& d) {
        EXPECT_EQ(d.Items(D::kDevice),
                  (std::vector<std::string>{"Test Device", "Proof Device"})); // list order
        d.Select(D::kDevice, 1);
        // The test device needs no port, on either device.
        EXPECT_FALSE(d.Visible(D::kPort));
        EXPECT_FALSE(d.Visible(D::kOnPortLabel));
        d.Cancel();
    });
    EXPECT_STREQ(entry.settings.deviceName, "Test Device");
    Run([](uit::Dialog& d) {
        d.Select(D::kDevice, 1);
        d.Click(D::kUseDefaults);
        EXPECT_FALSE(d.Enabled(D::kSpecifySettings));
        d.Ok();
    });
    EXPECT_STREQ(entry.settings.deviceName, "Proof Device");
    EXPECT_EQ(entry.settings.useDocumentSettings, 1);
}

namespace {

// The dialog opened on a queued job of `device` while another job runs through the scripted
// interpreter and the test device; Specify Settings is pressed and the dialog closed with OK.
// Returns the message boxes said meanwhile.
std::vector<std::string> SpecifySettingsDuringALongJob(ConsoleFolder& folder, const char* device) {
    JobQueue& queue = folder.Queue();
    StartJobQueue(queue);
    folder.AddJob("long.ps", "%!PS\n%%Title: Long\n%%FAKE sleep 1500\n%%FAKE pages 1 4 4\n");
    QueueJob* edited = folder.AddJob("edited.ps", "%!PS\n%%Title: Edited\n%%FAKE pages 1 4 4\n", device);
    QueueViewHooks hooks;
    hooks.isSelected = [](std::size_t row) { return row == 1; };
    hooks.editJob = [](QueueEntry& e) { return EditJobSettings(e); };
    queue.SetHooks(std::move(hooks));
    ResetEngineState();
    StartRip();
    auto running = [&] {
        std::lock_guard lock(queue.Lock());
        return queue.Entries().front()->state == kJobProcessing;
    };
    EXPECT_TRUE(WaitFor(running));
    bool closed = false;
    uit::OnDialog(D::kTemplate, [&](uit::Dialog& d) {
        EXPECT_TRUE(running()); // the job goes on while the dialog is open
        d.Click(D::kSpecifySettings);
        d.Click(D::kUseDefaults);
        d.Ok();
        closed = true;
    });
    queue.EditSelectedJob();
    EXPECT_TRUE(closed);
    {
        std::lock_guard lock(queue.Lock());
        EXPECT_EQ(edited->settings.useDocumentSettings, 1); // OK reached the queue
    }
    EXPECT_TRUE(folder.AllPrinted());
    return folder.BoxTexts();
}

bool SaysBusy(const std::vector<std::string>& boxes) {
    return std::any_of(boxes.begin(), boxes.end(), [](const std::string& t) {
        return t.find("is busy with a job") != std::string::npos;
    });
}

} // namespace

// The running job's own device: its settings dialog runs beside the job.
TEST_F(JobDialog, SpecifySettingsOfTheRunningDeviceDuringALongJobLetsBothFinish) {
    EXPECT_FALSE(SaysBusy(SpecifySettingsDuringALongJob(folder, "Test Device")));
}

// Another device of the running job's library would switch the library under the job: the
// user is told the device is busy, and neither waits for the other.
TEST_F(JobDialog, SpecifySettingsOfAnotherDeviceOfTheJobsLibraryIsRefusedAsBusy) {
    EXPECT_TRUE(SaysBusy(SpecifySettingsDuringALongJob(folder, "Proof Device")));
}

namespace {

// The queue's job settings dialog opens on the given row, as the queue window wires it.
void EditRow(JobQueue& queue, std::size_t selected) {
    QueueViewHooks hooks;
    hooks.isSelected = [selected](std::size_t row) { return row == selected; };
    hooks.editJob = [](QueueEntry& e) { return EditJobSettings(e); };
    queue.SetHooks(std::move(hooks));
}

// The status text the queue file holds for the row once the queue is saved.
std::string StoredStatus(ConsoleFolder& folder, std::size_t row) {
    EXPECT_TRUE(folder.Queue().SaveQueueFileLocked());
    const auto stored = ParseQueueFile(Bytes(qp::test::ReadHostFile(folder / "QNQUEUE.DAT")));
    return row < stored.size() ? stored[row].statusText : "(no record)";
}

} // namespace

// A job reprinted from its settings dialog starts again from Waiting, in the queue and in the
// queue file, and ends with the outcome of its new run, whatever the last one was.
TEST_F(JobDialog, ReprintStartsFromWaitingAndEndsWithTheNewRunsOutcome) {
    struct Row {
        const char* firstRun;
        const char* firstOutcome;
        const char* secondRun;
        const char* outcome;
    } rows[] = {
        {"%%FAKE fail 1\n", kStatusFailed, "%%FAKE pages 1 4 4\n", kStatusPrinted},
        {"%%FAKE pages 1 4 4\n", kStatusPrinted, "%%FAKE fail 1\n", kStatusFailed},
    };
    JobQueue& queue = folder.Queue();
    StartJobQueue(queue);
    ResetEngineState();
    StartRip();
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        const std::string file = "job" + std::to_string(i) + ".ps";
        QueueJob* job = folder.AddJob(file, std::string("%!PS\n") + r.firstRun);
        ASSERT_TRUE(folder.AllPrinted());
        auto status = [&] {
            std::lock_guard lock(queue.Lock());
            return std::string(job->statusText);
        };
        ASSERT_EQ(status(), r.firstOutcome);
        WriteText(folder / file, std::string("%!PS\n") + r.secondRun);
        EditRow(queue, i);
        HoldEngine(true); // the reprinted job waits until its record has been looked at
        uit::OnDialog(D::kTemplate, [](uit::Dialog& d) { d.Click(D::kReprint); });
        queue.EditSelectedJob();
        EXPECT_EQ(status(), "Waiting") << r.firstOutcome;
        EXPECT_EQ(StoredStatus(folder, i), "Waiting") << r.firstOutcome;
        HoldEngine(false);
        ASSERT_TRUE(folder.AllPrinted());
        EXPECT_EQ(status(), r.outcome) << r.firstOutcome;
        EXPECT_EQ(StoredStatus(folder, i), r.outcome) << r.firstOutcome;
    }
}

// Edits of a job that started, or left the queue, while its dialog was open cannot be written
// back: the user is told so, once. Edits of a job still waiting are kept, and nothing is said.
TEST_F(JobDialog, EditsOfAJobThatMovedOnMeanwhileAreSaidToBeLost) {
    struct Row {
        const char* meanwhile;
        void (*happen)(JobQueue& queue, QueueJob* job);
        const char* said; // null: the edits are kept
    } rows[] = {
        {"nothing", [](JobQueue&, QueueJob*) {}, nullptr},
        {"removed", [](JobQueue& q, QueueJob* job) { q.RemoveQueueEntry(job, true, false); },
         "The job has left the queue; your changes were not saved."},
        {"started", [](JobQueue& q, QueueJob*) { q.NextWaitingJob(); },
         "The job has started; your changes were not saved."},
    };
    JobQueue& queue = folder.Queue();
    StartJobQueue(queue);
    EditRow(queue, 0);
    for (const Row& r : rows) {
        queue.PurgeQueue(); // the job the engine takes is the first waiting one
        QueueJob* job = folder.AddJob("edited.ps", "%!PS\n%%Title: Edited\n");
        const std::size_t before = folder.BoxTexts().size();
        uit::OnDialog(D::kTemplate, [&](uit::Dialog& d) {
            d.Click(D::kUseDefaults);
            r.happen(queue, job);
            d.Ok();
        });
        queue.EditSelectedJob();
        const std::vector<std::string> boxes = folder.BoxTexts();
        const std::vector<std::string> said(boxes.begin() + static_cast<std::ptrdiff_t>(before), boxes.end());
        if (!r.said) {
            EXPECT_TRUE(said.empty()) << r.meanwhile;
            std::lock_guard lock(queue.Lock());
            EXPECT_EQ(job->settings.useDocumentSettings, 1) << r.meanwhile;
            continue;
        }
        EXPECT_EQ(said, std::vector<std::string>{r.said}) << r.meanwhile;
        std::lock_guard lock(queue.Lock());
        if (queue.IsInQueue(job)) {
            EXPECT_EQ(job->settings.useDocumentSettings, 0) << r.meanwhile;
        }
    }
}
