// The comment filter: every byte reaches the interpreter once and in order, whatever the
// chunking, and events follow the whole comment line they came from.
#include "ConsoleFolder.h"
#include "commentfilter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace ripdesk;

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

struct FilterRun {
    std::string forwarded;
    std::vector<std::string> events; // "<event>:<text>@<bytes forwarded so far>"
};

// Runs one filter over `data` in pieces of `chunk` bytes, which must be above 0 or the loop would
// not advance. `insert` is what the handler answers to event 7.
FilterRun Feed(const std::string& data, std::size_t chunk, const std::string& insert = "") {
    FilterRun run;
    DscFilter* filter = nullptr;
    CreateDscFilter(&filter);
    filter->forward = [&](const char* d, int32_t n) {
        run.forwarded.append(d, std::size_t(n));
        return 0;
    };
    filter->raise = [&](int32_t event, char* text) {
        // The size of `forwarded` at this moment shows how much the interpreter had received when
        // the event came, which is how the tests check the order of bytes and events.
        run.events.push_back(std::to_string(event) + ":" + text + "@" + std::to_string(run.forwarded.size()));
        // For event 7 the argument is also the reply buffer: the text left in it is forwarded
        // after the line. snprintf cuts it to the buffer's size.
        if (event == 7)
            std::snprintf(text, kEndSetupBufferSize, "%s", insert.c_str());
    };
    filter->stopped = nullptr;
    for (std::size_t at = 0; at < data.size(); at += chunk)
        EXPECT_EQ(DscFilterFeed(filter, data.data() + at, int32_t(std::min(chunk, data.size() - at))), 0);
    FreeDscFilter(&filter);
    EXPECT_EQ(filter, nullptr);
    return run;
}

} // namespace

// A "%%+" line repeats the event of the comment it continues, so it gives event 2 after
// DocumentCustomColors and nothing after a comment that raises no event. The blank after "%%+"
// stays in the text, while the blank or tab after a keyword's colon does not.
TEST(CommentFilter, EventsAfterTheirLineInEveryChunking) {
    struct Case {
        std::string input;
        std::vector<std::string> events; // without the position
    } cases[] = {
        {"%%Pages: 3\n", {"6:3"}},
        {"%%DocumentCustomColors: (Gold)\n%%+(Silver)\n", {"2:(Gold)", "2:(Silver)"}},
        {"%%DocumentCustomColors: (Gold)\n%%+ (Silver)\n", {"2:(Gold)", "2: (Silver)"}},
        {"%%Unknown: x\n%%+ (Silver)\n", {}},
        {"%!PS-Adobe-3.0\n%% x\n%%\n", {}},
        {"%%EOF\n", {"4:"}},
        {"%%Trailer\r\n%%PlateColor:\tCyan\r\n", {"5:", "0:Cyan"}},
        {"%%Page: 1 1\n%%CMYKCustomColor: 0 0 1 0 (Gold)\n", {"8:1 1", "3:0 0 1 0 (Gold)"}},
        {"x %%Pages: 3\n", {}},                                     // not at a line start
        {"%%" + std::string(260, 'P') + "\n%%Pages: 2\n", {"6:2"}}, // over-long line: no event
        {"%%DocumentNeededFonts: Times\n%%+ Helvetica\n", {}},
    };
    for (const Case& c : cases)
        for (std::size_t chunk : {std::size_t(1), std::size_t(3), std::size_t(7), c.input.size()}) {
            FilterRun run = Feed(c.input, chunk);
            EXPECT_EQ(run.forwarded, c.input) << c.input << " chunk " << chunk;
            std::vector<std::string> events;
            // Cuts the position off at the first "@", which no text in the table contains.
            for (const std::string& e : run.events)
                events.push_back(e.substr(0, e.find('@')));
            EXPECT_THAT(events, ElementsAreArray(c.events)) << c.input << " chunk " << chunk;
        }
}

TEST(CommentFilter, EventFollowsItsWholeLine) {
    std::string input = "%!\n%%Pages: 3\r\nshowpage\n";
    FilterRun run = Feed(input, 32768);
    // "%!\n" is 3 bytes and "%%Pages: 3" is 10, so the carriage return is byte 13 and the event is
    // due at 14 bytes, before the newline has been forwarded.
    std::size_t lineEnd = input.find("\r") + 1; // the carriage return ends the line
    EXPECT_THAT(run.events, ElementsAre("6:3@" + std::to_string(lineEnd)));
}

TEST(CommentFilter, EndSetupInsertionFollowsTheLine) {
    std::string input = "%%BeginSetup\n%%EndSetup\nshowpage\n";
    for (std::size_t chunk : {std::size_t(1), std::size_t(5), input.size()}) {
        FilterRun run = Feed(input, chunk, "(inserted) =\n");
        EXPECT_EQ(run.forwarded, "%%BeginSetup\n%%EndSetup\n(inserted) =\nshowpage\n");
    }
}

TEST(CommentFilter, SplitPlateColorSeenOnce) {
    // 32760 blanks and a newline leave 7 bytes of the first 32768-byte piece, so it ends in
    // "%%Plate" and the second begins with "Color: Black". The comment must be joined across the
    // two and raised once.
    std::string input = std::string(32760, ' ') + "\n%%PlateColor: Black\n";
    FilterRun run = Feed(input, 32768);
    ASSERT_EQ(run.events.size(), 1u);
    EXPECT_EQ(run.events[0].substr(0, run.events[0].find('@')), "0:Black");
}

TEST(CommentFilter, InvalidFilterSendsNothing) {
    // Built directly instead of by CreateDscFilter, with its marker cleared: the feed must refuse
    // it with -1, just as it refuses a null filter.
    DscFilter filter;
    filter.marker = 0;
    EXPECT_EQ(DscFilterFeed(&filter, "abc", 3), -1);
    EXPECT_EQ(DscFilterFeed(nullptr, "abc", 3), -1);
}

TEST(CommentFilter, StopsForwardingOnceTheDeviceEndedTheInput) {
    bool ended = false;
    std::string forwarded;
    DscFilter* filter = nullptr;
    CreateDscFilter(&filter);
    filter->forward = [&](const char* d, int32_t n) {
        forwarded.append(d, std::size_t(n));
        return 0;
    };
    filter->raise = [&](int32_t event, char*) { ended = event == 7; };
    // Turns true inside the raise call for EndSetup, so the rest is held back although it came in
    // the same feed.
    filter->stopped = [&] { return ended; };
    std::string input = "%%EndSetup\nrest of the job\n";
    DscFilterFeed(filter, input.data(), int32_t(input.size()));
    EXPECT_EQ(forwarded, "%%EndSetup\n");
    FreeDscFilter(&filter);
}

// Of the 50000 bytes only the last 50000 - 39760 = 10240 are scanned. "Pages: 9" lies before them,
// "Pages: 77" is scanned but precedes the trailer, and "Pages: 4" follows an x without a line
// break. That leaves "Pages: 3" and the EOF.
TEST(CommentFilter, ScanReadsTheLastBytesAfterTheTrailerOnly) {
    ConsoleFolder folder;
    folder.Start();
    SelectDeviceByName("Test Device");
    // 50000 bytes: a Pages comment in the head, and after the trailer in the tail.
    std::string head = "%!PS\n%%Pages: 9\n";
    std::string tail = "%%Pages: 4\n%%Trailer\n%%Pages: 3\n%%EOF\n";
    std::string body(50000 - head.size() - tail.size(), 'x');
    // The scan starts at byte 39760, in the middle of the x-line: a line start all the same.
    body[39760 - head.size() - 1] = '\n';
    // The new line is 12 bytes long and replaces 12, so the file keeps its 50000 bytes and the
    // scan its starting point.
    body.replace(39760 - head.size(), 12, "%%Pages: 77\n");
    WriteText(folder / "big.ps", head + body + tail);
    ASSERT_EQ(ScanJobComments((folder / "big.ps").c_str()), 1);
    std::vector<std::string> parser;
    // The events are observed through the test device's log, which may hold other lines too, so
    // only those beginning with "parser" are compared.
    for (const std::string& l : folder.DeviceLog())
        if (l.rfind("parser", 0) == 0)
            parser.push_back(l);
    EXPECT_THAT(parser, ElementsAre("parser 6 3", "parser 4 "));
    EXPECT_EQ(ScanJobComments((folder / "missing.ps").c_str()), 0);
}
