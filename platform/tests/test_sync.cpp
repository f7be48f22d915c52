// Threads, synchronisation and time: events and timed waits on the fake clock, critical
// sections, named mutexes across processes, cooperative suspend and terminate, the tick count
// and the calendar conversions.
#include "qp/error.h"
#include "qp/process.h"
#include "qp/sync.h"

#include "helpers/test_machine.h"

#include "qp/test/guards.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include <sys/eventfd.h>
#include <unistd.h>

using namespace qp;

namespace {

// Spins (in real time) until `done` or a generous bound; for states another thread reaches.
template <typename Pred> bool Eventually(Pred done) {
    // At most 4000 tries with a sleep of 1 ms or more between them, so it gives up after four
    // seconds at the earliest. The sleep is the host's, so it also works while the fake clock
    // stands still.
    for (int i = 0; i < 4000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Waits until `n` threads are blocked on the fake clock.
void AwaitClockWaiters(int n) {
    // A failed ASSERT returns from this helper only; the calling test carries on with the failure
    // recorded.
    ASSERT_TRUE(Eventually([&] { return Clock::Waiters() >= n; }));
}

} // namespace

TEST(Events, StatesAndTimeoutsOnTheFakeClock) {
    qpt::TempMachine machine;
    FakeClockScope clock(1000);
    // One event per row: it is created, the action is applied, then it is waited on twice. The
    // second wait tells the kinds apart, because a successful wait consumes an auto-reset event
    // and leaves a manual one set.
    struct Case {
        const char* name;
        bool manual;
        bool initial;
        int action; // 0 none, 1 set, 2 reset
        DWORD first;
        DWORD second; // a second wait right after the first
    };
    const std::vector<Case> cases = {
        {"auto, set at creation", false, true, 0, WAIT_OBJECT_0, WAIT_TIMEOUT},
        {"manual, set at creation", true, true, 0, WAIT_OBJECT_0, WAIT_OBJECT_0},
        {"auto, set", false, false, 1, WAIT_OBJECT_0, WAIT_TIMEOUT},
        {"manual, set", true, false, 1, WAIT_OBJECT_0, WAIT_OBJECT_0},
        {"manual, set then reset", true, true, 2, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {"auto, never set", false, false, 0, WAIT_TIMEOUT, WAIT_TIMEOUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE e = CreateEventA(nullptr, c.manual, c.initial, nullptr);
        ASSERT_NE(e, nullptr);
        if (c.action == 1)
            SetEvent(e);
        if (c.action == 2)
            ResetEvent(e);
        for (DWORD expected : {c.first, c.second}) {
            // 0xDEAD marks a wait that has not returned yet; it is neither of the two results
            // expected here.
            std::atomic<DWORD> result{0xDEAD};
            std::thread waiter([&] { result = WaitForSingleObject(e, 3000); });
            if (expected == WAIT_TIMEOUT) {
                // The clock may move only once the waiter is blocked on it. If it moved earlier,
                // the waiter would start its 3000 ms from the later time, and the advances below
                // would not reach its end.
                AwaitClockWaiters(1);
                Clock::Advance(2999);
                EXPECT_EQ(result.load(), 0xDEADu) << "no time-out before the fake time passes";
                Clock::Advance(1);
            }
            waiter.join();
            EXPECT_EQ(result.load(), expected);
        }
        // Worked through: "manual, set" never times out and stays at 1000, "auto, set" times out
        // once and ends at 4000, "auto, never set" times out twice and ends at 7000.
        EXPECT_EQ(GetTickCount(), 1000u + (c.first == WAIT_TIMEOUT ? 3000u : 0u) +
                                      (c.second == WAIT_TIMEOUT ? 3000u : 0u) + 0u * 0)
            << "only the waits that timed out moved the clock";
        Clock::UseFake(1000); // restart the clock for the next case
        CloseHandle(e);
    }
}

TEST(Events, AutoResetReleasesExactlyOneWaiter) {
    qpt::TempMachine machine;
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            if (WaitForSingleObject(e, INFINITE) == WAIT_OBJECT_0)
                ++woken;
        });
    // It doesn't matter whether a waiter is blocked yet: the event stays set until one of them
    // takes it.
    SetEvent(e);
    // The first wake must be seen before the second SetEvent. Setting an event that is already set
    // adds nothing, so two quick sets could release one thread only and the other join would hang.
    ASSERT_TRUE(Eventually([&] { return woken == 1; }));
    // Leaves real time for a wrongly released second waiter to show up in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(woken.load(), 1);
    SetEvent(e);
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), 2);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT) << "each set was consumed";
    CloseHandle(e);
}

TEST(Waits, MultipleObjectsAndBadHandles) {
    qpt::TempMachine machine;
    // The events are manual-reset, so a successful wait does not clear them and the later waits
    // see them still set.
    HANDLE run = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE exitEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE sem = CreateSemaphoreA(nullptr, 0, 2, nullptr);
    HANDLE set[3] = {run, exitEvent, sem};
    EXPECT_EQ(WaitForMultipleObjects(3, set, FALSE, 0), WAIT_TIMEOUT);
    SetEvent(exitEvent);
    EXPECT_EQ(WaitForMultipleObjects(3, set, FALSE, 0), WAIT_OBJECT_0 + 1);
    SetEvent(run);
    EXPECT_EQ(WaitForMultipleObjects(3, set, FALSE, 0), WAIT_OBJECT_0) << "the lowest index wins";
    // Waiting for all objects is refused as a bad parameter, and does not time out although the
    // semaphore is still at zero.
    EXPECT_EQ(WaitForMultipleObjects(3, set, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(sem, 2, &previous));
    EXPECT_EQ(previous, 0);
    // A refused release must not change the count: it stays at 2, so the next two waits succeed
    // and the third times out.
    EXPECT_FALSE(ReleaseSemaphore(sem, 1, nullptr)) << "beyond the maximum";
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);

    for (HANDLE h : set)
        EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(WaitForSingleObject(run, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // SetEvent on the closed handle has to fail as well, not only a wait.
    EXPECT_FALSE(SetEvent(run));
}

TEST(Locks, CriticalSectionAndMutexRecursion) {
    qpt::TempMachine machine;
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs); // re-entrant
    std::atomic<int> other{-1};
    // The try has to come from another thread, because the owner would simply enter once more. The
    // join makes the result ready before it is checked.
    std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
    EXPECT_EQ(other.load(), FALSE);
    LeaveCriticalSection(&cs);
    std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
    EXPECT_EQ(other.load(), FALSE) << "still held once";
    LeaveCriticalSection(&cs);
    // This time the entry succeeds, so the thread must leave again before it ends; the section is
    // deleted right afterwards.
    std::thread([&] {
        other = TryEnterCriticalSection(&cs);
        if (other)
            LeaveCriticalSection(&cs);
    }).join();
    EXPECT_EQ(other.load(), TRUE);
    DeleteCriticalSection(&cs);

    // Created already owned, which counts as one hold; the wait below makes it two. So two
    // releases succeed and the third fails with ERROR_NOT_OWNER.
    HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "the owner may wait again";
    std::atomic<DWORD> fromOther{0};
    std::atomic<BOOL> releasedByOther{TRUE};
    // Neither call from the other thread may disturb the owner: the wait times out and the release
    // is refused, and both holds are still there afterwards.
    std::thread([&] {
        fromOther = WaitForSingleObject(m, 0);
        releasedByOther = ReleaseMutex(m);
    }).join();
    EXPECT_EQ(fromOther.load(), WAIT_TIMEOUT);
    EXPECT_FALSE(releasedByOther.load());
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    std::thread([&] { fromOther = WaitForSingleObject(m, 0); }).join();
    EXPECT_EQ(fromOther.load(), WAIT_OBJECT_0);
    CloseHandle(m);

    volatile LONG counter = 0;
    std::vector<std::thread> workers;
    // Four threads of 10000 increments must give exactly 40000; a lost update would leave less.
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&] {
            for (int k = 0; k < 10000; ++k)
                InterlockedIncrement(&counter);
        });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(counter, 40000);
    // Each call returns the value from before it: 40000 is replaced by 5, then 5 by 9. The last
    // one compares with 2, finds 9 and leaves it.
    EXPECT_EQ(InterlockedCompareExchange(&counter, 5, 40000), 40000);
    EXPECT_EQ(InterlockedExchange(&counter, 9), 5);
    EXPECT_EQ(InterlockedCompareExchange(&counter, 1, 2), 9) << "no exchange when it differs";
}

TEST(NamedMutex, AcrossProcesses) {
    qpt::TempMachine machine;
    const auto out = machine.Root() / "child.out";
    // Set before the child is started, so that the child has it in its environment and its output
    // lands where this test polls.
    qp::test::ScopedEnv outEnv("QPT_OUT", out.string());
    const char* name = "StatoraRunning";
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessArgs(qpt::HelperProgram().string(), {"mutex", name}, &pi));
    // The child runs at its own pace; its ready line is awaited so that it owns the mutex before
    // this process opens it.
    ASSERT_TRUE(Eventually([&] { return qp::test::ReadHostFile(out).find("ready=1") != std::string::npos; }));
    EXPECT_NE(qp::test::ReadHostFile(out).find("created=0"), std::string::npos);

    HANDLE m = CreateMutexA(nullptr, FALSE, name);
    ASSERT_NE(m, nullptr);
    // Creating a mutex whose name exists still gives a valid handle; only the last error tells it
    // from a new one.
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT) << "owned by the child";

    // The holder dies without releasing: the next wait gets the mutex abandoned.
    ASSERT_TRUE(TerminateProcess(pi.hProcess, 1));
    // An abandoned wait still grants ownership, which is why the release after it succeeds. The
    // time-out gives the child's death time to be noticed.
    EXPECT_EQ(WaitForSingleObject(m, 5000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "a clean release leaves no abandonment";
    EXPECT_TRUE(ReleaseMutex(m));

    HANDLE second = OpenMutexA(SYNCHRONIZE, FALSE, name);
    EXPECT_NE(second, nullptr) << "we still hold it";
    // With the child dead, these two handles are the last on the name, and both must go before the
    // open below can fail.
    CloseHandle(second);
    CloseHandle(m);
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, name), nullptr) << "no live holder: the name is gone";
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE fresh = CreateMutexA(nullptr, TRUE, name);
    // The failed open left ERROR_FILE_NOT_FOUND behind, so a creation under a free name has to
    // reset the last error itself.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(fresh);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

namespace {

// Shared between a test and the thread it starts. The progress and the flags are atomic because
// both sides use them without a lock; cs must be set before a thread runs LockHolder.
struct Worker {
    std::atomic<long> progress{0};
    std::atomic<bool> inLock{false};
    std::atomic<bool> leaveLock{false};
    std::atomic<bool> heldInsideLock{false};
    CRITICAL_SECTION* cs = nullptr;
};

// HoldPoint is where a suspended thread stops; when it returns true the thread has to end. The
// progress count shows from outside whether the loop is running or held.
DWORD PollingLoop(LPVOID arg) {
    auto* w = static_cast<Worker*>(arg);
    while (!HoldPoint())
        ++w->progress;
    return 7;
}

// Has two phases, so that a suspend can arrive while the lock is held. In the first, HoldPoint
// must return without stopping; progress is counted only in the second, so it stays at 0 until the
// thread gets past the release.
DWORD LockHolder(LPVOID arg) {
    auto* w = static_cast<Worker*>(arg);
    EnterCriticalSection(w->cs);
    w->inLock = true;
    while (!w->leaveLock)
        HoldPoint();             // holding a layer lock: never held here
    LeaveCriticalSection(w->cs); // the pending suspend takes effect here
    while (!HoldPoint())
        ++w->progress;
    return 0;
}

// The sleep is far longer than the test should take, so the loop can end in time only if a stop
// request cuts it short.
DWORD SleepyLoop(LPVOID) {
    while (!StopRequested())
        Sleep(100000);
    return 1;
}

// Lives on the test's stack while the thread uses it, so the test must set release and wait for
// the thread before it returns.
struct StuckState {
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
};

DWORD Stuck(LPVOID arg) {
    auto* state = static_cast<StuckState*>(arg);
    state->started = true;
    while (!state->release) {
    } // no stop point at all
    return 3;
}

} // namespace

// A suspend is a request that the thread obeys at its next hold point. Requests are counted, and
// the thread runs on only when each suspend has been matched by a resume.
TEST(Threads, SuspendHoldsAtHoldPointsOnly) {
    qpt::TempMachine machine;
    Worker w;
    HANDLE t = CreateThread(nullptr, 16 * 1024, PollingLoop, &w, 0, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(Eventually([&] { return w.progress > 100; }));
    EXPECT_EQ(SuspendThread(t), 0u);
    EXPECT_EQ(SuspendThread(t), 1u) << "the previous count";
    // SuspendThread may return before the thread has stopped, so progress is read only once the
    // thread reports itself held.
    ASSERT_TRUE(Eventually([&] { return GetHoldState(t).held; }));
    const long frozen = w.progress;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(w.progress.load(), frozen) << "no progress while held";
    // Like SuspendThread, it returns the count from before the call: 2, then 1. After the second
    // call the count is 0 and the thread moves again.
    EXPECT_EQ(ResumeThread(t), 2u);
    EXPECT_TRUE(GetHoldState(t).held) << "one suspend is still pending";
    EXPECT_EQ(ResumeThread(t), 1u);
    ASSERT_TRUE(Eventually([&] { return w.progress > frozen; }));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_TRUE(TerminateThread(t, 42));
    // A wait of 0 ms is enough because TerminateThread has already joined the thread. The exit
    // code is the 42 given there, not the 7 that PollingLoop returns.
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 42u);
    CloseHandle(t);

    // A thread holding a layer lock is held only after it releases the lock.
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    Worker l;
    l.cs = &cs;
    HANDLE holder = CreateThread(nullptr, 0, LockHolder, &l, 0, nullptr);
    ASSERT_TRUE(Eventually([&] { return l.inLock.load(); }));
    // The suspend arrives while the worker is inside the critical section. If it were held there,
    // anyone needing the lock would be stuck until the resume.
    SuspendThread(holder);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(GetHoldState(holder).held) << "not while it holds the critical section";
    l.leaveLock = true;
    // Leaving the lock is itself a hold point: the thread stops there before it reaches its second
    // loop, which is why progress is still 0.
    ASSERT_TRUE(Eventually([&] { return GetHoldState(holder).held; }));
    EXPECT_EQ(l.progress.load(), 0) << "held right at the release";
    EXPECT_TRUE(TryEnterCriticalSection(&cs)) << "a held thread holds no lock";
    LeaveCriticalSection(&cs);
    ResumeThread(holder);
    EXPECT_TRUE(TerminateThread(holder, 0));
    CloseHandle(holder);
    DeleteCriticalSection(&cs);
}

TEST(Threads, CreateSuspendedStartsOnResume) {
    qpt::TempMachine machine;
    Worker w;
    DWORD id = 0;
    HANDLE t = CreateThread(nullptr, 0, PollingLoop, &w, CREATE_SUSPENDED, &id);
    EXPECT_NE(id, 0u);
    // Real time in which a thread wrongly started at creation would have counted something.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(w.progress.load(), 0);
    // Creation with CREATE_SUSPENDED counts as one suspend, so a single resume returns 1 and
    // starts the thread.
    EXPECT_EQ(ResumeThread(t), 1u);
    ASSERT_TRUE(Eventually([&] { return w.progress > 0; }));
    TerminateThread(t, 0);
    CloseHandle(t);
}

TEST(Threads, TerminateIsStopAndJoin) {
    qpt::TempMachine machine;
    HANDLE sleepy = CreateThread(nullptr, 0, SleepyLoop, nullptr, 0, nullptr);
    // Gives the thread a chance to be inside its sleep when the stop arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(TerminateThread(sleepy, 77)) << "the stop request ends the sleep";
    DWORD code = 0;
    GetExitCodeThread(sleepy, &code);
    EXPECT_EQ(code, 77u);
    CloseHandle(sleepy);

    // A thread that never reaches a stop point is left running: FALSE with 1460.
    FakeClockScope clock;
    // With auto-advance a timed wait moves the fake clock by itself, so the time-out inside
    // TerminateThread passes without another thread advancing it.
    Clock::SetAutoAdvance(true);
    StuckState state;
    HANDLE stuck = CreateThread(nullptr, 0, Stuck, &state, 0, nullptr);
    ASSERT_TRUE(Eventually([&] { return state.started.load(); }))
        << "a stop before the start would end it at once";
    EXPECT_FALSE(TerminateThread(stuck, 0));
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    // The failed terminate must not have marked the thread as ended.
    EXPECT_EQ(WaitForSingleObject(stuck, 0), WAIT_TIMEOUT);
    state.release = true;
    EXPECT_EQ(WaitForSingleObject(stuck, INFINITE), WAIT_OBJECT_0);
    GetExitCodeThread(stuck, &code);
    EXPECT_EQ(code, 3u) << "it ended with its own code";
    CloseHandle(stuck);
}

// Each Sleep moves the clock by its own length, so the minute passes without real waiting and the
// ticks are exact multiples of 5000. The vector needs no lock, as it is read only after the join.
TEST(Clock, PollingLoopRunsOnFakeTime) {
    qpt::TempMachine machine;
    FakeClockScope clock(0);
    Clock::SetAutoAdvance(true);
    std::vector<DWORD> ticks;
    std::thread poller([&] {
        for (int i = 0; i < 12; ++i) { // one minute of 5000 ms polls
            Sleep(5000);
            ticks.push_back(GetTickCount());
        }
    });
    poller.join();
    ASSERT_EQ(ticks.size(), 12u);
    for (std::size_t i = 0; i < ticks.size(); ++i)
        EXPECT_EQ(ticks[i], 5000u * (i + 1));
}

TEST(Clock, TickCountWrapsAt32Bits) {
    qpt::TempMachine machine;
    // Starts 1000 ms below 2^32. Advancing by 2000 gives 2^32 + 1000, of which the 32-bit count
    // keeps 1000 and the 64-bit count keeps everything.
    FakeClockScope clock((std::uint64_t{1} << 32) - 1000);
    EXPECT_EQ(GetTickCount(), 0xFFFFFFFFu - 999u);
    Clock::Advance(2000);
    EXPECT_EQ(GetTickCount(), 1000u);
    EXPECT_EQ(GetTickCount64(), (std::uint64_t{1} << 32) + 1000);
}

TEST(Clock, SystemTimeFollowsTheFakeClock) {
    qpt::TempMachine machine;
    // The third field is the weekday, given as 0 although this date is a Saturday; the conversion
    // ignores it.
    SYSTEMTIME start{2026, 12, 0, 19, 23, 59, 59, 500};
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&start, &ft));
    // The second argument is the starting calendar time in FILETIME units, put together from its
    // two halves. Advancing by 600 ms from 23:59:59.500 crosses midnight to 00:00:00.100 of the
    // next day.
    FakeClockScope clock(0, (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime);
    Clock::Advance(600);
    SYSTEMTIME now;
    GetSystemTime(&now);
    EXPECT_EQ(now.wYear, 2026);
    EXPECT_EQ(now.wMonth, 12);
    EXPECT_EQ(now.wDay, 20);
    EXPECT_EQ(now.wHour, 0);
    EXPECT_EQ(now.wSecond, 0);
    EXPECT_EQ(now.wMilliseconds, 100);
    EXPECT_EQ(now.wDayOfWeek, 0) << "a Sunday";
    // Whole seconds since 1970 at that midnight, with the 100 ms dropped.
    EXPECT_EQ(time32(), static_cast<std::int32_t>(1797724800));
}

TEST(Calendar, FileTimeAndSystemTime) {
    struct Case {
        SYSTEMTIME st;
        std::uint64_t fileTime;
    };
    const std::vector<Case> cases = {
        {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},                           // a Monday
        {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull},       // a Thursday
        {{2000, 2, 2, 29, 12, 34, 56, 789}, 125963012967890000ull}, // leap day, a Tuesday
        {{2038, 1, 2, 19, 3, 14, 8, 0}, 137919572480000000ull},     // past the 32-bit time_t
    };
    for (const auto& c : cases) {
        FILETIME ft;
        ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft));
        EXPECT_EQ((std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime, c.fileTime) << c.st.wYear;
        SYSTEMTIME back{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        // A bytewise comparison works because the structure is eight 16-bit words without padding.
        // It covers the weekday too, which the way back has to compute.
        EXPECT_EQ(std::memcmp(&back, &c.st, sizeof back), 0) << c.st.wYear << " weekday " << back.wDayOfWeek;
    }
    // In turn: 29 February in a common year, month 13, a date before the first year a FILETIME can
    // hold, and hour 24.
    for (SYSTEMTIME bad : {SYSTEMTIME{2001, 2, 0, 29, 0, 0, 0, 0}, SYSTEMTIME{2000, 13, 0, 1, 0, 0, 0, 0},
                           SYSTEMTIME{1600, 12, 0, 31, 0, 0, 0, 0}, SYSTEMTIME{2000, 1, 0, 1, 24, 0, 0, 0}}) {
        FILETIME ft;
        EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft)) << bad.wYear << "-" << bad.wMonth << "-" << bad.wDay;
    }
    // The low half comes first, so this sets the top bit of the 64-bit value, which is outside the
    // range that can be converted.
    FILETIME upper{0, 0x80000000u};
    SYSTEMTIME st;
    EXPECT_FALSE(FileTimeToSystemTime(&upper, &st));
}

TEST(SharedSection, OneBlockForEveryProcessUntilReboot) {
    qpt::TempMachine machine;
    const auto out = machine.Root() / "child.out";
    qp::test::ScopedEnv outEnv("QPT_OUT", out.string());
    const LONG initial = 5;
    // The initial bytes count only when the block is first made; later callers get the block as it
    // stands. The size belongs to the name, so asking for 8 bytes below is refused.
    auto* word = static_cast<volatile LONG*>(SharedSection("VornProbe", sizeof initial, &initial));
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(*word, 5);
    EXPECT_EQ(SharedSection("VornProbe", sizeof initial, &initial), word) << "one address per process";
    EXPECT_EQ(SharedSection("VornProbe", 8, nullptr), nullptr) << "another size for the same name";
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessArgs(qpt::HelperProgram().string(), {"shm", "VornProbe"}, &pi));
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    EXPECT_NE(qp::test::ReadHostFile(out).find("value=6"), std::string::npos);
    EXPECT_EQ(*word, 6) << "the child's write is seen here";
    machine.Reboot();
    // The block is asked for again after the reboot, and the old pointer is not used any more.
    auto* after = static_cast<volatile LONG*>(SharedSection("VornProbe", sizeof initial, &initial));
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(*after, 5) << "a new boot starts from the initial bytes";
}

TEST(Clock, TicksCountFromTheMachinesBoot) {
    qpt::TempMachine machine;
    const auto hourAgo = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch() - std::chrono::hours(1))
                             .count();
    // The file holds the boot number and the boot time in milliseconds. The temporary stream
    // closes at the end of the statement, so the text is on disk before the caches are reset.
    std::ofstream(machine.Root() / "boot") << "4 " << hourAgo << "\n";
    ResetMachineCaches();
    EXPECT_EQ(BootEpoch(), 4u);
    // Only a lower bound, because real time goes on; an hour is 3600000 ms.
    EXPECT_GE(GetTickCount(), 3600000u);
    BeginNextBoot();
    EXPECT_EQ(BootEpoch(), 5u);
    EXPECT_LT(GetTickCount(), 3600000u) << "the tick count starts again";
}

// ---- Serviced waits ----------------------------------------------------------------------------
namespace {
// A global, since the service callback takes no argument. The test sets it to 0 before it starts.
std::atomic<int> g_Served{0};
void CountService() {
    ++g_Served;
}
} // namespace

// The served thread goes through an event wait, a contended lock and a sleep, and publishes its
// stage before each. The test sends one request in each stage and reads from the count which of
// them called the service.
TEST(ServicedWaits, ObjectWaitsAndContendedEntryServeWhileSleepDoesNot) {
    qpt::TempMachine machine;
    g_Served = 0;
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The descriptor is made readable before the waits are notified, so a wait that wakes up finds
    // the request there.
    auto request = [fd] {
        std::uint64_t one = 1;
        ASSERT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
        NotifyServicedWaits();
    };
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    std::atomic<int> stage{0};
    std::atomic<DWORD> waitResult{WAIT_FAILED};
    std::thread served([&] {
        // Called on the thread whose waits are to serve, and taken back on the same thread before
        // it ends.
        SetWaitService(fd, &CountService);
        EXPECT_TRUE(HasWaitService());
        stage = 1;
        waitResult = WaitForSingleObject(event, INFINITE);
        stage = 2;
        EnterCriticalSection(&cs);
        LeaveCriticalSection(&cs);
        stage = 3;
        Sleep(300);
        stage = 4;
        SetWaitService(-1, nullptr);
    });
    ASSERT_TRUE(Eventually([&] { return stage == 1; }));
    request();
    ASSERT_TRUE(Eventually([&] { return g_Served == 1; })) << "the event wait served";
    EXPECT_EQ(stage.load(), 1) << "and went on waiting";
    // The lock is taken before the event is set, so the other thread is sure to find it held when
    // it comes to stage 2.
    EnterCriticalSection(&cs);
    SetEvent(event);
    ASSERT_TRUE(Eventually([&] { return stage == 2; }));
    EXPECT_EQ(waitResult.load(), WAIT_OBJECT_0);
    request();
    ASSERT_TRUE(Eventually([&] { return g_Served == 2; })) << "the contended entry served";
    LeaveCriticalSection(&cs);
    // The thread may already have finished its sleep when this looks, so later stages are accepted
    // too.
    ASSERT_TRUE(Eventually([&] { return stage >= 3; }));
    request();
    served.join();
    EXPECT_EQ(g_Served.load(), 2) << "Sleep served";
    EXPECT_FALSE(HasWaitService());
    DeleteCriticalSection(&cs);
    CloseHandle(event);
    ::close(fd);
}
