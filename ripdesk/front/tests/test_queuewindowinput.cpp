// What the user queues by hand (chosen files and scripts of a PACKAGES folder) and the copies
// the clipboard pastes, on the console's real queue with its test device library.
#include "ConsoleFolder.h"
#include "queuewindow.h"

#include <gtest/gtest.h>

using namespace ripdesk;

namespace {

// Runs hand-queued files and pasted copies against a started job queue, reading the results back
// from its entries.
class HandInput : public ::testing::Test {
protected:
    void SetUp() override {
        folder.Start();
        StartJobQueue(folder.Queue());
    }
    // Copies the paths out under the queue lock, so callers can compare them after it is released.
    std::vector<std::string> SpoolPaths() {
        std::lock_guard lock(folder.Queue().Lock());
        std::vector<std::string> out;
        for (const QueueEntryPtr& e : folder.Queue().Entries())
            out.push_back(e->spoolPath);
        return out;
    }
    // Collects the texts that would be shown in message boxes, in order; an empty result means
    // that nothing was reported.
    std::vector<std::string> Queue(const std::string& path) {
        std::vector<std::string> boxes;
        QueueChosenFiles(path, [&](const char* text) { boxes.emplace_back(text); });
        return boxes;
    }

    ConsoleFolder folder;
};

} // namespace

// The base runs up to and including the backslash after the folder name. A path that ends in the
// name is returned whole, and one without the folder gives an empty string.
TEST(ScriptBase, CutAfterThePackagesFolder) {
    const std::pair<const char*, const char*> rows[] = {
        {"D:\\RIP\\PACKAGES\\REPORT.SCR", "D:\\RIP\\PACKAGES\\"},
        {"d:\\rip\\packages\\sub\\x.scr", "d:\\rip\\packages\\"},
        {"C:\\A.SCRATCH\\X.PS", ""},
        {"C:\\PackAges\\x.scr", ""}, // only the two spellings count
        {"C:\\PACKAGES", "C:\\PACKAGES"},
    };
    for (const auto& [path, base] : rows)
        EXPECT_EQ(ScriptBaseFolder(path), base) << path;
}

// Each line's part up to the PACKAGES folder is replaced by the script's own base, so
// X:\JOBS\PACKAGES\A\1.PS becomes base + A\1.PS and drive X need not exist. The ELSEWHERE line has
// no such folder: it raises the box and ends the reading, but the two jobs queued before it stay.
TEST_F(HandInput, ScriptQueuesItsLinesUntilAnIllegalOne) {
    const fs::path packages = folder / "PACKAGES";
    WriteText(packages / "A" / "1.PS", "%!PS\n%%Title: one\n");
    WriteText(packages / "A" / "2.PDF", "%PDF-1.4\n");
    // This file exists, so its absence from the queue shows that reading stopped at the illegal
    // line, not that the file was missing.
    WriteText(packages / "A" / "3.PS", "%!PS\n");
    // Line ends are mixed on purpose: both CR LF and a bare LF must be cut from the paths.
    WriteText(packages / "REPORT.SCR", ".a comment line\r\n"
                                       "X:\\JOBS\\PACKAGES\\A\\1.PS\r\n"
                                       "X:\\JOBS\\packages\\A\\2.PDF\n"
                                       "C:\\ELSEWHERE\\4.PS\n"
                                       "X:\\JOBS\\PACKAGES\\A\\3.PS\n");
    const std::string script = (packages / "REPORT.SCR").string();
    EXPECT_EQ(Queue(script), std::vector<std::string>{"illegal script file"});
    const std::string base = ScriptBaseFolder(script);
    EXPECT_EQ(SpoolPaths(), (std::vector<std::string>{base + "A\\1.PS", base + "A\\2.PDF"}));
    std::lock_guard lock(folder.Queue().Lock());
    for (const QueueEntryPtr& e : folder.Queue().Entries())
        EXPECT_EQ(e->source, kSourceUser);
    EXPECT_EQ(folder.Queue().Entries().back()->pdf, 1);
}

TEST_F(HandInput, ScriptErrorsAndPlainFiles) {
    WriteText(folder / "PACKAGES" / "DOTS.SCR", ".one\n.two\n");
    // The folder name contains ".SCR", so this ordinary PostScript file meets the script error and
    // is not queued.
    WriteText(folder / "A.SCRATCH" / "X.PS", "%!PS\n");
    WriteText(folder / "plain.ps", "%!PS\n%%Title: plain\n");
    struct Row {
        std::string path;
        std::vector<std::string> boxes;
        std::size_t queued;
    } rows[] = {
        {(folder / "PACKAGES" / "DOTS.SCR").string(), {}, 0},
        {(folder / "A.SCRATCH" / "X.PS").string(), {"Can't process script file"}, 0},
        {(folder / "PACKAGES" / "MISSING.SCR").string(), {"Can't open script file"}, 0},
        {(folder / "plain.ps").string(), {}, 1},
    };
    // The rows share one queue, so queued is a running total: it stays 0 through the first three
    // and becomes 1 with the plain file.
    for (const Row& r : rows) {
        EXPECT_EQ(Queue(r.path), r.boxes) << r.path;
        EXPECT_EQ(SpoolPaths().size(), r.queued) << r.path;
    }
    EXPECT_EQ(SpoolPaths().back(), (folder / "plain.ps").string()); // queued under its own path
}

// Follows a copy from paste to the removal of its original, then covers the two cases where the
// copy may keep the same path.
TEST_F(HandInput, PastedCopiesNeverShareASpoolFile) {
    QueueEntry* a = folder.AddJob("HOT/QNDOC1.P_", "%!PS\n%%Title: A\n");
    ASSERT_NE(a, nullptr);
    // Gives the original the traces of a running job, so the checks below can show that the copy
    // starts afresh while keeping its title.
    a->state = kJobProcessing;
    a->printedTime = 5;
    a->pageNumber = 3;
    QueueEntryPtr copy;
    {
        // Whether a file is still in use depends on the queue's entries, so they must not change
        // while the copy is made.
        std::lock_guard lock(folder.Queue().Lock());
        copy = PasteCopy(*a);
    }
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->state, kJobWaiting); // a paste is a job to print, never a second "running" one
    EXPECT_STREQ(copy->statusText, "Waiting");
    EXPECT_EQ(copy->printedTime, 0);
    EXPECT_EQ(copy->pageNumber, 0);
    EXPECT_STREQ(copy->title, "A");
    EXPECT_STRNE(copy->spoolPath, a->spoolPath);
    EXPECT_EQ(qp::test::ReadHostFile(hostsys::MapPath(copy->spoolPath)), "%!PS\n%%Title: A\n");
    // Saved first, because the move into the queue leaves copy empty.
    const std::string copyPath = copy->spoolPath;
    folder.Queue().AppendJob(std::move(copy));

    // Removing the original keeps the pasted job's data.
    a->state = kJobWaiting;
    // Removing this hot-folder job deletes its spool file as well, which would take the pasted
    // job's data along if both named the same file. The pointer a is not used after this.
    folder.Queue().RemoveQueueEntry(a, true, false);
    EXPECT_FALSE(fs::exists(folder / "HOT/QNDOC1.P_"));
    EXPECT_TRUE(fs::exists(hostsys::MapPath(copyPath)));

    // A job whose file no entry names any more (a cut one) takes its file back; a user's own
    // file is shared, as it is never deleted with an entry.
    QueueEntry orphan{};
    // No queue entry names this file, so the copy can keep the path.
    std::snprintf(orphan.spoolPath, sizeof orphan.spoolPath, "%s", (folder / "HOT/QNDOC9.P_").c_str());
    orphan.source = kSourceHotFolder;
    QueueEntry user{};
    // This path is still named by the pasted job in the queue, so it is the user source alone that
    // allows sharing it.
    std::snprintf(user.spoolPath, sizeof user.spoolPath, "%s", copyPath.c_str());
    user.source = kSourceUser;
    std::lock_guard lock(folder.Queue().Lock());
    EXPECT_STREQ(PasteCopy(orphan)->spoolPath, orphan.spoolPath);
    EXPECT_STREQ(PasteCopy(user)->spoolPath, user.spoolPath);
}
