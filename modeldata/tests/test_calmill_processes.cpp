// The calibration module across processes: several processes calibrating one model in one
// folder at once, and a process killed while it writes a copy.
#include "calmilltest.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace calmilltest;

namespace {

constexpr Levels Mixed = {3, -3, 5, -5, 0, 3};

class CalmillProcesses : public ::testing::Test {
protected:
    dmptest::TempRoot root;
    Calmill calmill;

    void SetUp() override { ASSERT_TRUE(calmill.Loaded()); }
    fs::path Host(const char16_t* folder) const {
        return root.Root() / "drives" / "c" / fs::path(dmp::sys::Narrow(folder).substr(3));
    }
    // A copy made alone, in a folder of its own, to compare the others with.
    std::vector<std::uint8_t> Reference(std::uint32_t value, const Levels& levels) const {
        const Result r = calmill.Call(value, levels, 174, 3, BaseName, u"C:\\ref");
        EXPECT_EQ(r.code, 0);
        auto bytes = Bytes(root.Root() / "drives" / "c" / "ref" / r.name);
        fs::remove_all(root.Root() / "drives" / "c" / "ref");
        return bytes;
    }
    // Starts a process that makes one call and ends with 0 when it succeeded. It waits for a
    // byte on start (or none when start is -1).
    pid_t Start(std::uint32_t value, int start) const {
        const pid_t pid = fork();
        if (pid == 0) {
            char go = 0;
            if (start >= 0 && read(start, &go, 1) < 0)
                _exit(3);
            _exit(calmill.Call(value, Mixed).code == 0 ? 0 : 1);
        }
        return pid;
    }
};

int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

std::vector<std::string> IndexLines(const fs::path& index) {
    std::vector<std::string> lines;
    std::istringstream in(qp::test::ReadHostFile(index));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST_F(CalmillProcesses, ProcessesCalibratingAtOnceMakeOneCopyAndLineEach) {
    root.WriteTable(BaseName, BaseTable());
    const std::vector<std::uint8_t> reference = Reference(1, Mixed);
    // Eight processes, two for each of four values, released together.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> pids;
    for (std::uint32_t i = 0; i < 8; ++i)
        pids.push_back(Start(1 + i % 4, gate[0]));
    close(gate[0]);
    ASSERT_EQ(write(gate[1], "gggggggg", 8), 8);
    close(gate[1]);
    for (pid_t pid : pids) {
        const int status = Wait(pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    const fs::path cal = Host(CalFolder);
    const auto lines = IndexLines(cal / IndexName);
    ASSERT_EQ(lines.size(), 4u);
    std::set<std::string> values, names;
    for (const std::string& line : lines) {
        ASSERT_EQ(line.back(), '\r') << line;
        const auto parts = line.substr(0, line.size() - 1);
        const std::size_t last = parts.rfind(',');
        values.insert(parts.substr(0, last));
        names.insert(parts.substr(last + 1));
    }
    EXPECT_EQ(values, (std::set<std::string>{"174,1,0,0", "174,2,0,0", "174,3,0,0", "174,4,0,0"}));
    EXPECT_EQ(names, (std::set<std::string>{"mvx_1741.tbl", "mvx_1742.tbl", "mvx_1743.tbl", "mvx_1744.tbl"}));
    for (const std::string& name : names)
        EXPECT_EQ(Bytes(cal / name), reference) << name;
}

TEST_F(CalmillProcesses, AKilledWriterLeavesNoCopyOrAWholeOne) {
    // A large base table, so that writing its copy takes a while.
    tw::TableImage t = BaseTable();
    t.Add(dmp::KindColour, 9999, tw::Bytes(48u << 20, 0x5A));
    root.WriteTable(BaseName, t);
    auto began = std::chrono::steady_clock::now();
    const std::vector<std::uint8_t> reference = Reference(26, Mixed);
    const auto whole = std::chrono::steady_clock::now() - began;
    const fs::path cal = Host(CalFolder);
    auto shows = [&](auto wanted) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(cal, ec))
            if (wanted(e.path()))
                return true;
        return false;
    };
    // Killed as soon as a file of the copy shows up, as soon as the copy has its name, and at
    // points through the time a whole call takes.
    const struct {
        const char* when;
        std::function<bool()> now;
    } kills[] = {
        {"a file being written",
         [&] { return shows([](const fs::path& p) { return p.extension() != ".lck"; }); }},
        {"the copy renamed",
         [&] { return shows([](const fs::path& p) { return p.filename() == "mvx_1741.tbl"; }); }},
        {"a quarter through", [&] { return std::chrono::steady_clock::now() - began > whole / 4; }},
        {"half through", [&] { return std::chrono::steady_clock::now() - began > whole / 2; }},
        {"three quarters through", [&] { return std::chrono::steady_clock::now() - began > whole * 3 / 4; }},
        {"at the end", [&] { return std::chrono::steady_clock::now() - began > whole; }},
    };
    for (const auto& k : kills) {
        SCOPED_TRACE(k.when);
        fs::remove_all(cal);
        began = std::chrono::steady_clock::now();
        const pid_t pid = Start(26, -1);
        const auto deadline = began + std::chrono::seconds(20);
        while (!k.now() && std::chrono::steady_clock::now() < deadline) {
        }
        kill(pid, SIGKILL);
        Wait(pid);

        const bool listed = fs::exists(cal / IndexName);
        if (fs::exists(cal / "mvx_1741.tbl")) {
            EXPECT_EQ(Bytes(cal / "mvx_1741.tbl"), reference);
        } else {
            EXPECT_FALSE(listed);
        }
        if (listed) {
            EXPECT_EQ(qp::test::ReadHostFile(cal / IndexName), "174,26,0,0,mvx_1741.tbl\r\n");
        }
        // The next call finds or makes a whole copy, listed once.
        const Result next = calmill.Call(26, Mixed);
        EXPECT_EQ(next.code, 0);
        EXPECT_EQ(next.name, "mvx_1741.tbl");
        EXPECT_EQ(Bytes(cal / "mvx_1741.tbl"), reference);
        EXPECT_EQ(qp::test::ReadHostFile(cal / IndexName), "174,26,0,0,mvx_1741.tbl\r\n");
    }
}

} // namespace
