// Debug traces: the in-process capture with channels, the debug.log sink with pid and channel.
#include "qp/process.h"
#include "qp/sync.h"
#include "qp/trace.h"

#include "helpers/test_machine.h"

#include "qp/test/guards.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace qp;

// The tests write traces through the debug output calls and the layer's own functions, then read
// them back from memory or from the log file. Both places keep the channel beside the text, so
// program output and kernel lines can be told apart. The capture is cleared first, because its
// lines are checked by index.
TEST(Trace, CaptureKeepsChannelsAndThreads) {
    qpt::TempMachine machine;
    ClearTraceCapture();
    OutputDebugStringA("Linkora: poll port USB001\n");
    OutputDebugStringW(u"Setwright \u00e9tape 2");
    TraceFormat(TraceChannel::Kernel, "VORPPA_AddDevice %d", 3);
    const auto lines = TraceCapture();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "Linkora: poll port USB001") << "the trailing newline is not kept";
    EXPECT_EQ(lines[0].channel, TraceChannel::User);
    EXPECT_EQ(lines[0].pid, GetCurrentProcessId());
    EXPECT_EQ(lines[0].thread, GetCurrentThreadId());
    // The wide text is captured as UTF-8, so the accented letter becomes two bytes.
    EXPECT_EQ(lines[1].text, "Setwright \xc3\xa9tape 2");
    EXPECT_EQ(lines[2].channel, TraceChannel::Kernel);
    EXPECT_EQ(lines[2].text, "VORPPA_AddDevice 3");
    EXPECT_TRUE(TraceContains("AddDevice"));
    EXPECT_FALSE(TraceContains("never written"));
}

TEST(Trace, FileSinkWhenAsked) {
    qpt::TempMachine machine;
    {
        // The variable is looked at for each trace, so the sink stops with this scope.
        qp::test::ScopedEnv toFile("QP_TRACE", "file");
        OutputDebugStringA("to the file");
        Trace(TraceChannel::Kernel, "kernel line");
    }
    OutputDebugStringA("not to the file");
    const std::string log = qp::test::ReadHostFile(machine.Root() / "log" / "debug.log");
    EXPECT_NE(log.find(" " + std::to_string(GetCurrentProcessId()) + " "), std::string::npos);
    // The channel is part of the searched text, since "to the file" alone would also match the
    // later line.
    EXPECT_NE(log.find(" user to the file\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" kernel kernel line\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("not to the file"), std::string::npos);
}
