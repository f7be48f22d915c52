// Message routines, the Messages box and the log file.
#include "ConsoleFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

using namespace ripdesk;

using ::testing::ElementsAre;

TEST(Messages, BeforeTheBoxExistsMessagesAreShownInABox) {
    ConsoleFolder folder;
    // Start has not been called yet, so there is no Messages box to take the text.
    HostLogMessage(1, "early %d\r\n", 5);
    auto boxes = folder.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "early 5\r\n");
    EXPECT_EQ(boxes[0].caption, "Quintrel 2000 msg");
    EXPECT_TRUE(boxes[0].flags & kMbSystemModal);
    AlertById(kStrOutOfMemory);
    // Boxes() was copied into a local above, so it must be fetched again to see the second
    // message.
    boxes = folder.Boxes();
    EXPECT_EQ(boxes[1].text, "Error allocating buffer for function... (out of memory)");
    EXPECT_EQ(boxes[1].caption, "Quintrel");
    EXPECT_TRUE(boxes[1].flags & kMbIconStop);
}

TEST(Messages, LoggingWritesTheSameBytesToTheLogFile) {
    ConsoleFolder folder;
    folder.Start();
    HostLogText(1, "before logging\r\n");
    ToggleLogging();
    // The per cent sign arrives in an argument and must come out as it is, not be formatted a
    // second time.
    HostLogMessage(1, "value %s\r\n", "100%");
    HostLogText(1, "device says 50% done\r\n"); // no format directive
    // A text looked up by its id is not a format string either: its %s has no argument and must
    // appear literally.
    SetConsoleString(7000, "translated %s text\r\n");
    HostLogMessageById(1, 7000);
    ToggleLogging();
    HostLogText(1, "after\r\n");
    // The clock time is replaced by T on both sides, so the comparison does not depend on when the
    // test runs.
    std::regex time("<<<< \\d\\d:\\d\\d:\\d\\d >>>>\r\n");
    std::string logged = "\r\n***** Logging Messages\r\n<<<< T >>>>\r\n"
                         "value 100%\r\ndevice says 50% done\r\ntranslated %s text\r\n";
    EXPECT_EQ(std::regex_replace(qp::test::ReadHostFile(folder / "ripdesk.log"), time, "<<<< T >>>>\r\n"),
              logged);
    // The box also holds what was said before and after logging, and the closing line, which does
    // not reach the file.
    EXPECT_EQ(std::regex_replace(folder.Messages().Text(), time, "<<<< T >>>>\r\n"),
              "before logging\r\n" + logged + "\r\n***** NOT Logging Messages\r\n" + "after\r\n");
    // A second run appends to the same file.
    ToggleLogging();
    ToggleLogging();
    std::string twice = qp::test::ReadHostFile(folder / "ripdesk.log");
    // The first heading keeps its offset, so the file was not rewritten; the last heading lies
    // elsewhere, so a second one was added.
    EXPECT_EQ(twice.find("***** Logging Messages"), logged.find("***** Logging Messages"));
    EXPECT_NE(twice.rfind("***** Logging Messages"), twice.find("***** Logging Messages"));
}

TEST(Messages, LongMessagesAreCutAndTheBoxKeepsItsNewestText) {
    ConsoleFolder folder;
    folder.Start();
    std::string big(2000, 'm');
    HostLogMessage(1, "%s", big.c_str());
    EXPECT_EQ(folder.Messages().Text().size(), 1023u);
    // Each line is 40 bytes long, so 80000 bytes go in, enough to push the oldest text out.
    for (int i = 0; i < 2000; ++i)
        HostLogMessage(1, "line %04d of the interpreter's chatter\r\n", i);
    std::string text = folder.Messages().Text();
    EXPECT_LE(text.size(), CMessageDialog::kTextLimit);
    EXPECT_EQ(text.substr(text.size() - 40), "line 1999 of the interpreter's chatter\r\n");
    // The oldest line left has a number below 1000, so at least 1001 lines are still there.
    EXPECT_EQ(text.rfind("line 0", 0), 0u); // cut at a line start
    // Count goes on past the limit, as it also includes text that has been dropped.
    EXPECT_GT(folder.Messages().Count(), CMessageDialog::kTextLimit);
}

TEST(Messages, UnopenableLogLeavesLoggingOff) {
    ConsoleFolder folder;
    folder.Start();
    hostsys::CopyText(Settings().logFileName, sizeof Settings().logFileName, "no\\such\\folder\\x.log");
    ToggleLogging();
    EXPECT_FALSE(LoggingOn());
    EXPECT_EQ(folder.Messages().Text(), "");
}
