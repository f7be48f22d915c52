// The job queue: the record's byte layout, the queue file, the way in, housekeeping and the
// selection operations.
#include "ConsoleFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>

using namespace ripdesk;

using ::testing::ElementsAre;

namespace {

// The lock is held while the titles are copied into strings of their own, so the caller can
// compare the result after the lock is released.
std::vector<std::string> Titles(JobQueue& queue) {
    std::lock_guard lock(queue.Lock());
    std::vector<std::string> titles;
    for (const QueueEntryPtr& e : queue.Entries())
        titles.push_back(e->title);
    return titles;
}

// Copies the value's bytes with memcpy, so the offset needs no alignment and the bytes land in the
// host's order. Nothing checks that the value fits: the caller must keep at + sizeof value within
// the image.
template <typename T> void Put(std::vector<uint8_t>& image, std::size_t at, T value) {
    std::memcpy(image.data() + at, &value, sizeof value);
}

} // namespace

TEST(QueueFile, RecordLayoutIsTheFileFormat) {
    QueueEntry entry{};
    std::snprintf(entry.title, sizeof entry.title, "T");
    entry.state = kJobPrinted;
    // Four different bytes make the byte order visible: the low byte 0x04 must come first, at
    // offset 284, and the high byte 0x01 last, at 287.
    entry.jobNumber = 0x01020304;
    entry.printedTime = 1;
    std::snprintf(entry.spoolPath, sizeof entry.spoolPath, "C:\\Q\\QNDOC1.P_");
    std::snprintf(entry.settings.media, sizeof entry.settings.media, "Glossy");
    entry.settings.deviceEntrySlot = 7;
    entry.fileHandleSlot = 9;
    std::array<uint8_t, kQueueRecordSize> bytes{};
    EncodeQueueEntry(entry, bytes);
    EXPECT_EQ(bytes[0], 'T');
    EXPECT_EQ(bytes[100], kJobPrinted);
    EXPECT_EQ(bytes[284], 0x04);
    EXPECT_EQ(bytes[287], 0x01);
    EXPECT_EQ(bytes[328], 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[344])), "C:\\Q\\QNDOC1.P_");
    // The settings block starts at offset 428 of the record and its media name lies 212 bytes into
    // it, so the text is expected at byte 640.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[428 + 212])), "Glossy");
    EXPECT_EQ(bytes[424], 0); // the handle slot is meaningless in the file
    QueueEntry back{};
    ASSERT_TRUE(DecodeQueueEntry(bytes, back));
    EXPECT_STREQ(back.settings.media, "Glossy");
    EXPECT_EQ(back.settings.deviceEntrySlot, 0u); // a stored device-list id is stale
}

TEST(QueueFile, LoadSetsProcessingBackToWaitingAndDropsATornTail) {
    // Three whole records and 100 bytes of a fourth. The remainder is too short for a record, so
    // parsing must give 3 entries and not 4. The zero fill leaves every field not set below empty.
    std::vector<uint8_t> image(3 * kQueueRecordSize + 100, 0);
    // Offset 100 is the state field, as the layout test above pins it. Each record gets a
    // different state, so that only the processing one should change on loading.
    Put<int32_t>(image, 0 * kQueueRecordSize + 100, kJobWaiting);
    Put<int32_t>(image, 1 * kQueueRecordSize + 100, kJobProcessing);
    Put<int32_t>(image, 2 * kQueueRecordSize + 100, kJobPrinted);
    // Fills bytes 0 to 79 of the second record and stops short of its state at 100. The zero byte
    // at 80 lies beyond the title, so a loader that just looked for the next NUL would report 80
    // characters; the expected 79 shows that the title's last byte becomes the terminator.
    std::memset(image.data() + kQueueRecordSize, 'x', 80); // an unterminated title
    auto entries = ParseQueueFile(image);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].state, kJobWaiting);
    EXPECT_STREQ(entries[1].statusText, "Waiting");
    EXPECT_EQ(std::strlen(entries[1].title), 79u);
    EXPECT_EQ(entries[2].state, kJobPrinted);
}

TEST(QueueFile, SaveReplacesTheWholeFileAndLoadsBack) {
    ConsoleFolder folder;
    folder.Start();
    StartJobQueue(folder.Queue());
    folder.AddJob("a.ps", "%!\n%%Title: A\n");
    folder.AddJob("b.ps", "%!\n%%Title: B\n");
    ASSERT_TRUE(fs::exists(folder / "QNQUEUE.DAT"));
    std::string image = qp::test::ReadHostFile(folder / "QNQUEUE.DAT");
    // Exactly two records: the file has no header or trailer, and the second save does not append
    // to the first. The test never asks for a save, so adding a job must write the file by itself.
    EXPECT_EQ(image.size(), 2 * kQueueRecordSize);
    // Only names that contain QNQUEUE.DAT without being equal to it fail, for example
    // QNQUEUE.DAT.tmp. Other files in the folder, such as the two jobs, are allowed.
    for (const auto& entry : fs::directory_iterator(folder.Dir())) // no temporary left beside it
        EXPECT_TRUE(entry.path().filename() == "QNQUEUE.DAT" ||
                    entry.path().filename().string().find("QNQUEUE.DAT") == std::string::npos)
            << entry.path();
    // A second queue object starts without entries, so A and B, in this order, can only come from
    // the records on disk.
    JobQueue second;
    second.LoadQueueFile();
    EXPECT_THAT(Titles(second), ElementsAre("A", "B"));
}

TEST(InsertJob, ReadsTheHeadComments) {
    ConsoleFolder folder;
    folder.Start();
    StartJobQueue(folder.Queue());
    // An empty title means that the entry should show the file's full path instead. The cases
    // cover a title in hexadecimal form, decoded to "Hello", and a creator whose leading tab and
    // blank are dropped while the trailing blank stays. A comment that is absent gives "Unknown".
    struct Case {
        std::string content;
        std::string title, owner, creator;
        // Expected to be 1 when %PDF- stands anywhere in the head, even in the middle of a
        // PostScript comment. That same case ends in "%%Title: T" without a line end, and such a
        // title does not count, so the path is used.
        int32_t pdf;
    } cases[] = {
        {"%!PS\n%%Title: Report\n%%For: Ann\n%%Creator: groff\n", "Report", "Ann", "groff", 0},
        {"%!PS\n%%Title: <48656C6C6F>\n%%Creator:\t x \n", "Hello", "Unknown", "x ", 0},
        {"%!PS\nno comments\n", "", "Unknown", "Unknown", 0},
        {"%!PS\n% mentions %PDF- here\n%%Title: T", "", "Unknown", "Unknown", 1},
        {"%PDF-1.4\n", "", "Unknown", "Unknown", 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own file, job1.ps, job2.ps and so on, because all of them share one
        // queue and the path doubles as the expected title when there is none.
        std::string name = "job" + std::to_string(++n) + ".ps";
        QueueEntry* e = folder.AddJob(name, c.content);
        ASSERT_TRUE(e);
        std::string path = (folder / name).string();
        EXPECT_EQ(e->title, c.title.empty() ? path : c.title) << c.content;
        EXPECT_STREQ(e->owner, c.owner.c_str());
        EXPECT_STREQ(e->creator, c.creator.c_str());
        EXPECT_EQ(e->pdf, c.pdf);
        EXPECT_EQ(e->size, int32_t(c.content.size()));
        EXPECT_EQ(e->sizeText, std::to_string(c.content.size()));
        EXPECT_STREQ(e->statusText, "Waiting");
        EXPECT_EQ(e->source, kSourceHotFolder);
    }
}

TEST(InsertJob, DeviceJobsGoFirstAndUnusableFilesAreRefused) {
    ConsoleFolder folder;
    folder.Start();
    StartJobQueue(folder.Queue());
    folder.AddJob("a.ps", "%%Title: old\n");
    // Written by hand and not through AddJob, which would queue it as a hot-folder job and so at
    // the end.
    WriteText(folder / "composite.ps", "%%Title: composite\n");
    DeviceJobSettings settings{};
    std::snprintf(settings.deviceName, sizeof settings.deviceName, "Test Device");
    EXPECT_EQ(QueueFileJob((folder / "composite.ps").c_str(), kSourceDevice, &settings), 1);
    EXPECT_THAT(Titles(folder.Queue()), ElementsAre("composite", "old"));
    // A device's job carries number 0, which lies outside the range 1 to 10000 that NextJobNumber
    // hands out.
    EXPECT_EQ(folder.Queue().Entries().front()->jobNumber, 0);
    EXPECT_EQ(folder.Queue().NextWaitingJob()->title, std::string("composite"));

    EXPECT_EQ(InsertJob((folder / "none.ps").c_str(), kSourceHotFolder, nullptr, 1), 0);
    // The layout test puts the spool path at offset 344 and the next field at 424, which leaves 80
    // bytes. A name of 90 characters cannot fit there, whatever the folder is.
    std::string longPath = (folder / std::string(90, 'n')).string();
    // The file has to exist, or the refusal would be the same "Error Opening" as for the missing
    // file above, without the note on the length.
    WriteText(longPath, "%!");
    EXPECT_EQ(InsertJob(longPath.c_str(), kSourceHotFolder, nullptr, 1), 0);
    // Neither refusal may leave a half-made entry behind: only the two jobs from the start are
    // counted.
    EXPECT_EQ(folder.Queue().Count(), 2u);
    auto boxes = folder.BoxTexts();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "Error Opening " + (folder / "none.ps").string());
    EXPECT_EQ(boxes[1], "Error Opening " + longPath + " (path too long)");
}

TEST(InsertJob, UserFileGoesThroughTheJobSettingsDialog) {
    ConsoleFolder folder;
    folder.Start();
    StartJobQueue(folder.Queue());
    WriteText(folder / "mine.ps", "%!\n");
    // The hook captures this by reference, so changing it later changes the dialog's answer
    // without setting the hooks again.
    bool answer = false;
    // The third hook stands in for the settings dialog. It gets the new entry before it is queued,
    // already filled with the hand-insert settings, and may change it; its result is OK (true) or
    // Cancel (false).
    folder.Queue().SetHooks({nullptr, nullptr, [&](QueueEntry& e) {
                                 EXPECT_STREQ(e.settings.deviceName, "Test Device");
                                 std::snprintf(e.settings.media, sizeof e.settings.media, "Chosen");
                                 return answer;
                             }});
    EXPECT_EQ(InsertJob((folder / "mine.ps").c_str(), kSourceUser, nullptr, 0), 0); // Cancel
    // After Cancel the entry is dropped although the hook had already written "Chosen" into it.
    EXPECT_EQ(folder.Queue().Count(), 0u);
    answer = true;
    EXPECT_EQ(InsertJob((folder / "mine.ps").c_str(), kSourceUser, nullptr, 0), 1);
    EXPECT_STREQ(Settings().handInsert.media, "Chosen"); // OK keeps the settings for the next
    // A user's file is never deleted with its entry.
    folder.Queue().PurgeQueue();
    EXPECT_EQ(folder.Queue().Count(), 0u);
    EXPECT_TRUE(std::filesystem::exists(folder / "mine.ps"));
}

TEST(Housekeeping, RemovesByHoldTimeAndLimitButNeverTheRunningJob) {
    // Five printed jobs of age 10, one waiting job W and one printed device job @D go through a
    // single pass. W survives in every case, since only printed jobs are removed.
    struct Case {
        const char* name;
        // With hold 0 an age of 10 is already too old; with 3600 it is not. A limit of 2 keeps P1
        // and P2 and takes P3 to P5; W remains beside them, so three entries are left and not two.
        int32_t hold, limit;
        // While the RIP is resetting @D stays, even with hold and limit both 0 as in the last
        // case.
        int32_t state; // RIP state during the pass
        // Index into the list of added jobs, -1 for no current job. In the last case 4 is P5,
        // which stays while P1 to P4 go.
        int currentIndex;
        std::vector<std::string> remaining;
    } cases[] = {
        {"hold 0 removes every printed job", 0, 100, kRipIdle, -1, {"W"}},
        {"limit 2 removes from the tail", 3600, 2, kRipIdle, -1, {"P1", "P2", "W"}},
        {"@ job goes at the first pass", 3600, 100, kRipIdle, -1, {"P1", "P2", "P3", "P4", "P5", "W"}},
        {"@ job stays while resetting",
         3600,
         100,
         kRipResetting,
         -1,
         {"P1", "P2", "P3", "P4", "P5", "W", "@D"}},
        {"the current job stays", 0, 0, kRipResetting, 4, {"P5", "W", "@D"}},
    };
    for (const Case& c : cases) {
        ConsoleFolder folder;
        folder.Start();
        StartJobQueue(folder.Queue());
        int64_t now = 1000000;
        std::vector<QueueJob*> entries;
        for (const char* title : {"P1", "P2", "P3", "P4", "P5", "W", "@D"}) {
            // The file of "@D" is named d.ps; the title keeps its @, which is what marks the job.
            QueueJob* e = folder.AddJob(std::string(title[0] == '@' ? "d" : title) + ".ps",
                                        std::string("%%Title: ") + title + "\n");
            ASSERT_TRUE(e);
            if (title[0] == 'P') {
                e->state = kJobPrinted;
                e->printedTime = int32_t(now - 10);
            }
            if (title[0] == '@') {
                e->state = kJobPrinted;
                // Makes the age 999999, far past a hold of 3600, so @D is due in every case and
                // only the RIP state can keep it.
                e->printedTime = 1;
                e->source = kSourceDevice;
            }
            entries.push_back(e);
        }
        Settings().holdTicks = c.hold;
        Settings().maxJobsInQueue = c.limit;
        SetRipState(c.state);
        SetCurrentJob(c.currentIndex >= 0 ? entries[std::size_t(c.currentIndex)] : nullptr);
        // The time is passed in, so the ages are exact and do not depend on how long the test
        // takes.
        folder.Queue().HousekeepingPass(now);
        EXPECT_EQ(Titles(folder.Queue()), c.remaining) << c.name;
        // The current job is a plain pointer to an entry of the queue, so it is cleared before
        // this pass's folder goes out of scope.
        SetCurrentJob(nullptr);
        // A removed hot-folder job's file goes with it.
        EXPECT_EQ(std::filesystem::exists(folder / "P1.ps"),
                  std::find(c.remaining.begin(), c.remaining.end(), "P1") != c.remaining.end())
            << c.name;
    }
}

TEST(Selection, DeleteCutAndPasteKeepTheSharedSpoolFile) {
    ConsoleFolder folder;
    folder.Start();
    StartJobQueue(folder.Queue());
    QueueEntry* a = folder.AddJob("a.ps", "%%Title: A\n");
    folder.AddJob("b.ps", "%%Title: B\n");
    QueueEntry* c = folder.AddJob("c.ps", "%%Title: C\n");
    std::set<std::size_t> selected;
    // The second hook answers whether a row is selected. It reads the set by reference, so each
    // assignment to selected below takes effect at once.
    folder.Queue().SetHooks({nullptr, [&](std::size_t row) { return selected.count(row) > 0; }, nullptr});

    c->state = kJobProcessing;
    // Rows 0 and 2 are A and C, and C is marked as processing, so one selected job can go and the
    // other cannot.
    selected = {0, 2};
    EXPECT_EQ(folder.Queue().CountSelectedJobs(), 2);
    // The result is 2 although only A is removed: it counts the selected rows, including the
    // refused one.
    EXPECT_EQ(folder.Queue().DeleteSelectedJobs(), 2);
    EXPECT_THAT(Titles(folder.Queue()), ElementsAre("B", "C")); // the printing job stays
    EXPECT_THAT(folder.BoxTexts(), ElementsAre("A queue item that is printing cannot be deleted.\n"
                                               "Please cancel printing first."));
    EXPECT_FALSE(std::filesystem::exists(folder / "a.ps"));
    (void)a;

    // Rows are counted afresh after the deletion, so row 0 is now B.
    selected = {0};
    folder.Queue().CutSelectedJob();
    EXPECT_THAT(Titles(folder.Queue()), ElementsAre("C"));
    ASSERT_TRUE(folder.Queue().Clipboard());
    EXPECT_TRUE(std::filesystem::exists(folder / "b.ps")); // the clipboard names it
    // Paste a copy, then remove it: the clipboard still holds the file.
    QueueEntryPtr pasted = CopyQueueEntry(*folder.Queue().Clipboard());
    folder.Queue().InsertJobBefore(c, std::move(pasted));
    EXPECT_THAT(Titles(folder.Queue()), ElementsAre("B", "C"));
    selected = {0};
    folder.Queue().DeleteSelectedJobs();
    EXPECT_TRUE(std::filesystem::exists(folder / "b.ps"));
    EXPECT_FALSE(folder.Queue().InsertJobAfter(a, NewQueueEntry())); // a is gone
}

TEST(JobNumbers, WrapAfterTenThousandAndSkipNumbersInUse) {
    ConsoleFolder folder;
    folder.Start();
    StartJobQueue(folder.Queue());
    // The setting holds the number drawn last, not the next one: 9999 gives 10000, and the draw
    // after it wraps to 1, never to 0.
    Settings().nextJobNumber = 9999;
    EXPECT_EQ(NextJobNumber(), 10000);
    EXPECT_EQ(NextJobNumber(), 1);
    // The entry is given number 2 by hand. The draw after 1 has to find it in the queue and go on
    // to 3.
    folder.AddJob("QNDOC2.P_", "%!\n")->jobNumber = 2;
    EXPECT_EQ(NextJobNumber(), 3);
    // Each number is written to the settings file at once.
    EXPECT_NE(qp::test::ReadHostFile(folder / "RipDesk.INI").find("NextJobNumber=3"), std::string::npos);
    // Four threads draw 25 numbers each. A set swallows duplicates, so a size of 100 proves that
    // all the draws differ.
    std::set<int32_t> drawn;
    std::vector<std::thread> threads;
    std::mutex lock;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                int32_t n = NextJobNumber();
                // Guards the set alone. The number is drawn before the lock is taken, so the
                // threads really compete inside NextJobNumber.
                std::lock_guard g(lock);
                drawn.insert(n);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(drawn.size(), 100u); // no two jobs get one number
}

TEST(ReadCommentValue, ValueEndsAtTheLineEnd) {
    char out[80];
    // The limit of 79 leaves room for the terminator in the 80-byte buffer. A value whose line end
    // is not in the text counts as absent, as it may be cut off.
    ReadCommentValue("%%Title: no end", "%%Title:", out, 79);
    EXPECT_STREQ(out, "Unknown");
    ReadCommentValue(std::string("%%Title:") + std::string(100, 'x') + "\n", "%%Title:", out, 79);
    EXPECT_EQ(std::strlen(out), 79u);
}
