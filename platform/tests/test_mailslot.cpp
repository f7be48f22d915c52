// Mailslots: one reader per name (without regard to case), whole messages in order across
// processes, the next-message size, a too-small read that keeps the message, the read time-out
// on the machine clock, a killed reader's stale socket, names that cannot leave the folder and
// machine roots that do not see each other.
#include "helpers/test_machine.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/mailslot.h"
#include "qp/process.h"
#include "qp/test/guards.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

using namespace qp;

namespace {

// Mixed case and several folder levels, so the tests can vary the spelling and show that the name
// is not used as a host path.
constexpr const char* kSlot = "\\\\.\\mailslot\\HXSM9X\\WW\\550\\smtoCOM";

// A separate program that plays the reader or the writer in a process of its own and reports to
// the file named by QPT_OUT.
std::filesystem::path MailslotHelper() {
    return qpt::TestsFolder() / "helpers" / "qpt_mailslot";
}

// Tries up to 5000 times with a sleep of 1 ms, so it gives up after five seconds at the earliest.
// It sleeps in real time, so it also works while the machine clock is faked.
template <typename Pred> bool Eventually(Pred done) {
    for (int i = 0; i < 5000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Returns INVALID_HANDLE_VALUE when no reader has the name, which tests use as a probe for the
// mailslot.
HANDLE OpenClient(const char* name) {
    return CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// One WriteFile makes one message. The client is opened and closed for each, so a message must
// outlive its sender's handle. A missing reader, a failed write or a short write gives false.
bool Send(const char* name, std::string_view text) {
    HANDLE h = OpenClient(name);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(h);
    return ok && written == text.size();
}

// Asks for the size without taking the message; on an empty mailslot it returns
// MAILSLOT_NO_MESSAGE. The optional count includes the message whose size is returned.
DWORD NextSize(HANDLE reader, DWORD* count = nullptr) {
    DWORD next = 0;
    EXPECT_TRUE(GetMailslotInfo(reader, nullptr, &next, count, nullptr));
    return next;
}

// A failure comes back as text such as "<error 121>", so one string comparison covers both message
// and error. Messages may be at most 1024 bytes, because a read that is too small fails.
std::string ReadOne(HANDLE reader) {
    char buf[1025] = {};
    DWORD got = 0;
    if (!ReadFile(reader, buf, 1024, &got, nullptr))
        return "<error " + std::to_string(GetLastError()) + ">";
    return std::string(buf, got);
}

// Runs the helper to its end (write mode) and returns what it reported.
std::string RunHelper(const qpt::TempMachine& machine, const std::vector<std::string>& args) {
    const auto out = machine.Root() / "helper.out";
    // Removes the report of an earlier run, so a helper that fails to start cannot seem to have
    // written it.
    std::filesystem::remove(out);
    // Set before the process is created, because the child takes its copy of the environment at
    // that moment.
    qp::test::ScopedEnv outEnv("QPT_OUT", out.string());
    PROCESS_INFORMATION pi{};
    EXPECT_TRUE(CreateProcessArgs(MailslotHelper().string(), args, &pi));
    // Waits without limit, so the helper must be run in a mode that ends by itself.
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return qp::test::ReadHostFile(out);
}

// The helper as the reader of `name` in another process, killed with SIGKILL at the latest when
// this goes (by its pid: a test that switches machine roots loses the process handle).
class ReaderPeer {
public:
    ReaderPeer(const qpt::TempMachine& machine, const char* name) : m_Out(machine.Root() / "reader.out") {
        // The variable is needed only while the process is created; the helper keeps its own copy
        // once the constructor has returned.
        qp::test::ScopedEnv outEnv("QPT_OUT", m_Out.string());
        EXPECT_TRUE(CreateProcessArgs(MailslotHelper().string(), {"read", name}, &m_Process));
    }
    ~ReaderPeer() { Kill(); }
    ReaderPeer(const ReaderPeer&) = delete;
    ReaderPeer& operator=(const ReaderPeer&) = delete;

    // Creating the process does not mean that its mailslot exists, so a test must wait for this
    // before it relies on the reader.
    bool Ready() const {
        return Eventually([&] { return qp::test::ReadHostFile(m_Out).find("ready=1") != std::string::npos; });
    }
    std::string Report() const { return qp::test::ReadHostFile(m_Out); }
    // May be called more than once: the cleared process record makes later calls return early, so
    // a test can kill the helper itself and the destructor then does nothing. SIGKILL gives the
    // helper no chance to remove its socket.
    void Kill() {
        if (!m_Process.dwProcessId)
            return;
        ::kill(static_cast<pid_t>(m_Process.dwProcessId), SIGKILL);
        WaitForSingleObject(m_Process.hProcess, 5000);
        CloseHandle(m_Process.hProcess);
        CloseHandle(m_Process.hThread);
        m_Process = {};
    }

private:
    std::filesystem::path m_Out;
    PROCESS_INFORMATION m_Process{};
};

} // namespace

TEST(Mailslot, NoReaderRefusesTheClientAndAWriteAfterTheReaderWentFails) {
    qpt::TempMachine machine;
    EXPECT_EQ(OpenClient(kSlot), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    HANDLE reader = CreateMailslotA(kSlot, 0, MAILSLOT_WAIT_FOREVER, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // The client is opened while the reader lives, so the loss of the reader first shows at the
    // write. That write must also set the count from 7 to 0.
    HANDLE client = OpenClient(kSlot);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    CloseHandle(reader);
    DWORD written = 7;
    EXPECT_FALSE(WriteFile(client, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(written, 0u);
    CloseHandle(client);
    EXPECT_EQ(OpenClient(kSlot), INVALID_HANDLE_VALUE) << "the mailslot went with its reader";
}

TEST(Mailslot, OneReaderPerNameWithoutRegardToCase) {
    qpt::TempMachine machine;
    HANDLE reader = CreateMailslotA(kSlot, 0, MAILSLOT_WAIT_FOREVER, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    struct Case {
        const char* name;
        bool sameSlot;
    } cases[] = {
        {kSlot, true},
        {"\\\\.\\MAILSLOT\\hxsm9x\\ww\\550\\SMTOcom", true},
        {"\\\\.\\mailslot\\HXSM9X\\WW\\550\\lmtoCOM", false},
    };
    // The first two names differ at most in case and must be refused as second readers; the third
    // differs by one letter and is a mailslot of its own. Each message carries the spelling it was
    // sent under, so the read shows which client reached the reader.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE second = CreateMailslotA(c.name, 0, 0, nullptr);
        if (c.sameSlot) {
            EXPECT_EQ(second, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
            EXPECT_TRUE(Send(c.name, c.name)) << "a client of any spelling reaches the one reader";
            EXPECT_EQ(ReadOne(reader), c.name);
        } else {
            EXPECT_NE(second, INVALID_HANDLE_VALUE);
            CloseHandle(second);
        }
    }
    CloseHandle(reader);
    // The path is well formed but names a pipe, so it is refused as an invalid name.
    EXPECT_EQ(CreateMailslotA("\\\\.\\pipe\\smtoCOM", 0, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST(Mailslot, RecordsFromAnotherProcessArriveWholeAndInOrder) {
    qpt::TempMachine machine;
    HANDLE reader = CreateMailslotA(kSlot, 0, MAILSLOT_WAIT_FOREVER, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    const std::string big(1024, 'Z');
    // The helper has ended by the time this returns, so the three messages must wait in the
    // mailslot without their sender. Its report gives the lengths written: 5, 14 and 1024.
    const std::string report = RunHelper(machine, {"write", kSlot, "first", "the second one", big});
    EXPECT_EQ(report, "write=5\nwrite=14\nwrite=1024\n");

    DWORD count = 0;
    // Of three waiting messages the next has 5 bytes. After one read the count is 2 and the size
    // 14, so neither query takes a message or merges two.
    EXPECT_EQ(NextSize(reader, &count), 5u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(ReadOne(reader), "first");
    EXPECT_EQ(NextSize(reader, &count), 14u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(ReadOne(reader), "the second one");
    EXPECT_EQ(NextSize(reader), 1024u);
    EXPECT_EQ(ReadOne(reader), big);
    EXPECT_EQ(NextSize(reader, &count), MAILSLOT_NO_MESSAGE);
    EXPECT_EQ(count, 0u);
    CloseHandle(reader);
}

TEST(Mailslot, ATooSmallReadFailsAndLeavesTheMessage) {
    qpt::TempMachine machine;
    HANDLE reader = CreateMailslotA(kSlot, 0, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(Send(kSlot, "0123456789"));
    ASSERT_TRUE(Send(kSlot, "next"));
    char small[4];
    DWORD got = 99;
    // Offers 4 bytes for a message of 10. The read must not return a part of it: got goes from 99
    // to 0, and the message stays ahead of the second one.
    EXPECT_FALSE(ReadFile(reader, small, sizeof small, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(NextSize(reader), 10u) << "still at the head";
    EXPECT_EQ(ReadOne(reader), "0123456789");
    EXPECT_EQ(ReadOne(reader), "next");
    CloseHandle(reader);
}

TEST(Mailslot, AReadWaitsForItsTimeOutOnTheMachineClock) {
    qpt::TempMachine machine;
    // The machine clock stands at 1000 and moves only through Advance, while the sleeps below pass
    // in real time.
    FakeClockScope clock(1000);
    HANDLE reader = CreateMailslotA(kSlot, 0, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadOne(reader), "<error 121>") << "no message and no time to wait";
    // Changes the time-out on an open mailslot; it applies to the reads that follow.
    ASSERT_TRUE(SetMailslotInfo(reader, 500));

    // The thread writes got before it sets state, and this thread reads got only after the join,
    // so the string itself needs no lock.
    std::atomic<int> state{0};
    std::string got;
    std::thread waiting([&] {
        got = ReadOne(reader);
        state = 1;
    });
    // Also lets the thread enter its read before the clock moves. A read that started after the
    // advance to 1499 would count its 500 from there and not end at 1500.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(state.load(), 0) << "time stands still: the read waits";
    // One millisecond short of the limit: started at 1000 with a time-out of 500, the read must
    // still wait at 1499 and end at 1500.
    Clock::Advance(499);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(state.load(), 0);
    Clock::Advance(1);
    ASSERT_TRUE(Eventually([&] { return state.load() == 1; }));
    waiting.join();
    EXPECT_EQ(got, "<error 121>");

    // A message that arrives during the wait ends it at once.
    ASSERT_TRUE(SetMailslotInfo(reader, MAILSLOT_WAIT_FOREVER));
    DWORD timeout = 0;
    ASSERT_TRUE(GetMailslotInfo(reader, nullptr, nullptr, nullptr, &timeout));
    EXPECT_EQ(timeout, MAILSLOT_WAIT_FOREVER);
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Send(kSlot, "late");
    });
    EXPECT_EQ(ReadOne(reader), "late");
    late.join();
    CloseHandle(reader);
}

TEST(Mailslot, AKilledReadersSocketIsRecovered) {
    qpt::TempMachine machine;
    ReaderPeer peer(machine, kSlot);
    ASSERT_TRUE(peer.Ready());
    EXPECT_NE(peer.Report().find("create=0"), std::string::npos);
    EXPECT_EQ(CreateMailslotA(kSlot, 0, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS) << "the other process reads it";

    // The reader dies without closing its mailslot, so what it left on disk must count neither as
    // a live reader for a client nor as a taken name for the new reader below.
    peer.Kill();
    EXPECT_EQ(OpenClient(kSlot), INVALID_HANDLE_VALUE) << "the stale socket answers nobody";
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    HANDLE reader = CreateMailslotA(kSlot, 0, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_TRUE(Send(kSlot, "after the crash"));
    EXPECT_EQ(ReadOne(reader), "after the crash");
    CloseHandle(reader);
}

TEST(Mailslot, NamesStayInTheFolderOfTheirOwnMachine) {
    qpt::TempMachine machine;
    const char* hostile = "\\\\.\\mailslot\\HXSM9X\\WW\\550\\..\\..\\..\\..\\..\\..\\tmp\\x\\smtolm";
    HANDLE reader = CreateMailslotA(hostile, 0, 0, nullptr);
    // The name is accepted in spite of its dot-dot parts. The checks that follow show that it
    // created two files in the mailslots folder and did not work as a path.
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    const auto folder = machine.Root() / "mailslots";
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files.push_back(entry.path().filename().string());
    // The two files are expected to share their stem, so sorting puts .name before .sock. Each
    // name has 32 characters plus a suffix of 5.
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].size(), 32u + 5u);
    EXPECT_EQ(files[0].substr(32), ".name");
    EXPECT_EQ(files[1].substr(32), ".sock");
    // The .name file keeps the full mailslot name as it was given, with a newline after it.
    EXPECT_EQ(qp::test::ReadHostFile(folder / files[0]), std::string(hostile) + "\n");
    EXPECT_TRUE(Send(hostile, "inside"));
    EXPECT_EQ(ReadOne(reader), "inside");
    CloseHandle(reader);
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "the reader's files go with it";
}

TEST(Mailslot, TwoMachinesWithTheSameNamesDoNotMeet) {
    qpt::TempMachine machine;
    ReaderPeer peer(machine, kSlot);
    ASSERT_TRUE(peer.Ready());
    {
        // While this object lives, its root is the current one, so the same name must lead to a
        // different mailslot. When the block ends, the first machine is current again.
        qpt::TempMachine other;
        EXPECT_EQ(OpenClient(kSlot), INVALID_HANDLE_VALUE) << "the reader is on the other machine";
        HANDLE own = CreateMailslotA(kSlot, 0, 0, nullptr);
        EXPECT_NE(own, INVALID_HANDLE_VALUE) << "this machine makes its own";
        CloseHandle(own);
    }
    EXPECT_EQ(CreateMailslotA(kSlot, 0, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS) << "back on the first machine, its reader is still there";
}
