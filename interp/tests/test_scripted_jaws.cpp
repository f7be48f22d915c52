// The scripted interpreter library the console's tests use: its script format.
#include "fixtures.h"
#include "recording_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace jaws::test;

namespace {

// The script and the call log of the scripted library, named to it for the life of the object.
struct ScriptFile {
    // The variables are set before the body writes the script, and a Host built after this object
    // finds both in place. Declare the work folder, then this, then the Host, so that destruction
    // in reverse order ends the Host first.
    ScriptFile(const WorkFolder& wf, const std::string& script)
        : m_Script("QUINTREL_SCRIPTED_JAWS", wf / "script.txt"),
          m_Log("QUINTREL_SCRIPTED_JAWS_LOG", wf / "calls.log") {
        WriteFile(wf / "script.txt", script);
    }

private:
    ScopedEnv m_Script, m_Log;
};

TEST(ScriptedJaws, SectionsMakeTheirCallbacks) {
    WorkFolder wf;
    ScriptFile script(wf, "[startup]\ntext ready\\n\n"
                          "[job]\npage 10 8 40 3 0\nbands 3 3 7\n"
                          "[job 2]\ntext second job\\n\nresult 6\n"
                          "[input RESTART!]\nexternal RESTARTJOB1\n"
                          "[eof]\ntext end\\n\n");
    Host h("ScriptedJaws.so");
    h.external = [](const std::string& t, std::string& out) {
        out = "ok:" + t;
        return 1;
    };
    ASSERT_EQ(h.Start("x"), 0);
    EXPECT_EQ(h.text, "ready\n");
    EXPECT_EQ(h.Job("anything"), 0);
    ASSERT_EQ(h.bands.size(), 3u);
    EXPECT_EQ(h.bands[0].first, 0);
    EXPECT_EQ(h.bands[2].first, 6);
    EXPECT_EQ(h.bands[2].end, 8) << "the last band ends at the page height";
    EXPECT_EQ(h.bands[2].band.lastBand, 1);
    EXPECT_EQ(h.bands[0].bytes, std::vector<uint8_t>(120, 7));
    EXPECT_EQ(h.Pages(), 1);
    h.Clear();
    // Input and end of file are sent separately here, so each result can be checked on its own.
    EXPECT_EQ(h.input("RESTART", 7), 6) << "the second job's result";
    EXPECT_EQ(h.eof(), 0);
    EXPECT_EQ(h.text, "second job\nEXTERNAL 1 ok:RESTARTJOB1\nend\n");
    h.finish();
    // Read after finish so that its line is in the log. The numbers after input are byte counts: 8
    // for "anything", 7 for "RESTART".
    std::string log = ReadHostFile(wf / "calls.log");
    EXPECT_NE(log.find("callbacks\nstartup x\nbanner 0\ninput 8\neof\ninput 7\neof\nfinish\n"),
              std::string::npos)
        << log;
}

TEST(ScriptedJaws, InterruptCutsADelayShort) {
    WorkFolder wf;
    ScriptFile script(wf, "[job]\ndelay 20000\ntext never\n");
    Host h("ScriptedJaws.so");
    ASSERT_EQ(h.Start(""), 0);
    // Job blocks this thread, so the interrupt has to come from another. The thread starts after
    // the last ASSERT, whose early return would otherwise destroy it unjoined and terminate the
    // process.
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        h.interrupt();
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(h.Job("x"), 0);
    t.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(h.text, "%%[ Job interrupted: rest of job (to end-of-file) will be ignored ]%%\n");
}

} // namespace
