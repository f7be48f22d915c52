// The machine clock. Real time counts ticks from the machine's boot (the "boot" record under the
// root), optionally scaled by QP_CLOCK_SCALE; the fake clock stands still until a test advances
// it. Every timed wait of the layer goes through ClockWait, so both modes are seen alike by
// Sleep, the object waits and the polling loops built on them.
#include "sync_internal.h"

#include "qp/files.h"
#include "qp/machine.h"
#include "qp/runtime.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace qp {
namespace detail {
namespace {

constexpr std::uint64_t FileTimeUnixEpoch = 116444736000000000ull; // 1970-01-01 in FILETIME units
constexpr std::uint64_t FileTimePerMs = 10000;
constexpr auto PollInterval = std::chrono::milliseconds(5);
constexpr auto QuietInterval = std::chrono::milliseconds(2); // auto-advance waits this long for activity

struct ClockState {
    bool fake = false;
    bool autoAdvance = false;
    std::uint64_t tick = 0;                 // fake ms since boot
    std::uint64_t wall = 0;                 // fake FILETIME now
    std::uint64_t changes = 0;              // bumped by every notification; auto-advance waits for quiet
    std::multiset<std::uint64_t> deadlines; // fake deadlines of the current waiters
    bool bootKnown = false;
    BootRecord boot;
};

ClockState& State() {
    static ClockState state;
    return state;
}

std::uint64_t UnixNowMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// The machine's time scale: machine.ini [Clock] Scale, else $QP_CLOCK_SCALE, else 1. Read here
// without the settings layer, because waits ask for it while holding the wait lock and the
// settings layer may seed a machine (and run every reset hook) on first use.
std::atomic<bool> g_scaleKnown{false};
std::atomic<double> g_scale{1.0};

double ReadScale() {
    std::ifstream in(MachineRoot() / "machine.ini");
    std::string line;
    bool inClock = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '[') {
            inClock = EqualNoCase(std::string_view(line).substr(0, 7), "[Clock]");
            continue;
        }
        if (inClock && EqualNoCase(std::string_view(line).substr(0, 6), "Scale=")) {
            const double v = std::strtod(line.c_str() + 6, nullptr);
            if (v > 0)
                return v;
        }
    }
    const char* env = std::getenv("QP_CLOCK_SCALE");
    const double v = env ? std::strtod(env, nullptr) : 1.0;
    return v > 0 ? v : 1.0;
}

double Scale() {
    if (!g_scaleKnown.load()) {
        g_scale = ReadScale();
        g_scaleKnown = true;
    }
    return g_scale.load();
}

std::string BootText(const BootRecord& rec) {
    return std::to_string(rec.epoch) + ' ' + std::to_string(rec.unixMs) + '\n';
}

// Reads "<epoch> <unix ms>" from <root>/boot, writing a first record when the machine has none.
BootRecord ReadBoot() {
    BootRecord rec;
    const auto path = MachineRoot() / "boot";
    std::ifstream in(path);
    if (in >> rec.epoch >> rec.unixMs)
        return rec;
    rec.epoch = 1;
    rec.unixMs = UnixNowMs();
    std::error_code ec;
    std::filesystem::create_directories(MachineRoot(), ec);
    // Another process may have written its own record first: keep whichever landed.
    if (!WriteHostFileAtomic(path, BootText(rec), AtomicWrite::CreateOnly)) {
        std::ifstream again(path);
        BootRecord other;
        if (again >> other.epoch >> other.unixMs)
            rec = other;
    }
    return rec;
}

const bool g_hooked = [] {
    RegisterResetHook([] {
        g_scaleKnown = false;
        std::lock_guard lock(WaitMutex());
        State().bootKnown = false;
    });
    return true;
}();

} // namespace

std::mutex& WaitMutex() {
    static std::mutex m;
    return m;
}

std::condition_variable_any& WaitCondition() {
    static std::condition_variable_any cv;
    return cv;
}

void NotifyLocked() {
    ++State().changes;
    WaitCondition().notify_all();
}

BootRecord Boot() {
    std::lock_guard lock(WaitMutex());
    ClockState& s = State();
    if (!s.bootKnown) {
        s.boot = ReadBoot();
        s.bootKnown = true;
    }
    return s.boot;
}

bool ClockWait(std::unique_lock<std::mutex>& lock, DWORD milliseconds, const std::function<bool()>& ready,
               bool poll) {
    ClockState& s = State();
    if (ready())
        return true;
    if (milliseconds == 0)
        return false;
    auto& cv = WaitCondition();
    if (!s.fake) {
        using clock = std::chrono::steady_clock;
        const bool forever = milliseconds == INFINITE;
        const auto deadline =
            forever ? clock::time_point::max()
                    : clock::now() +
                          std::chrono::microseconds(static_cast<long long>(milliseconds * 1000.0 / Scale()));
        for (;;) {
            auto wake = deadline;
            if (poll)
                wake = std::min(wake, clock::now() + PollInterval);
            if (wake == clock::time_point::max())
                cv.wait(lock);
            else
                cv.wait_until(lock, wake);
            if (ready())
                return true;
            if (s.fake) // switched to the fake clock meanwhile: its time-out starts now
                return ClockWait(lock, milliseconds, ready, poll);
            if (!forever && clock::now() >= deadline)
                return false;
        }
    }
    const std::uint64_t deadline = milliseconds == INFINITE ? UINT64_MAX : s.tick + milliseconds;
    auto entry = s.deadlines.insert(deadline);
    ++s.changes;
    struct Erase {
        ClockState& s;
        std::multiset<std::uint64_t>::iterator it;
        ~Erase() {
            s.deadlines.erase(it);
            ++s.changes;
        }
    } erase{s, entry};
    for (;;) {
        if (ready())
            return true;
        if (!s.fake)
            return false; // back to real time: the fake deadline has no meaning any more
        if (s.tick >= deadline)
            return false;
        const std::uint64_t seen = s.changes;
        cv.wait_for(lock, s.autoAdvance || poll ? QuietInterval : std::chrono::milliseconds(50));
        if (s.fake && s.autoAdvance && seen == s.changes && deadline != UINT64_MAX &&
            *s.deadlines.begin() == deadline && s.tick < deadline && !ready()) {
            s.wall += (deadline - s.tick) * FileTimePerMs;
            s.tick = deadline;
            NotifyLocked();
        }
    }
}

} // namespace detail

using detail::State;

void Clock::UseFake(std::uint64_t tickStart, std::uint64_t wallFileTime) {
    std::lock_guard lock(detail::WaitMutex());
    auto& s = State();
    s.fake = true;
    s.autoAdvance = false;
    s.tick = tickStart;
    s.wall =
        wallFileTime ? wallFileTime : detail::FileTimeUnixEpoch + detail::UnixNowMs() * detail::FileTimePerMs;
    detail::NotifyLocked();
}

void Clock::UseReal() {
    std::lock_guard lock(detail::WaitMutex());
    State().fake = false;
    State().autoAdvance = false;
    detail::NotifyLocked();
}

bool Clock::IsFake() {
    std::lock_guard lock(detail::WaitMutex());
    return State().fake;
}

void Clock::Advance(DWORD milliseconds) {
    // Step through the waiters' deadlines in order, so that each wakes at its own time and a
    // waiter that re-arms inside the interval gets its next deadline within the same advance.
    std::unique_lock lock(detail::WaitMutex());
    auto& s = State();
    if (!s.fake)
        return;
    const std::uint64_t target = s.tick + milliseconds;
    while (s.tick < target) {
        std::uint64_t next = target;
        auto it = s.deadlines.upper_bound(s.tick);
        if (it != s.deadlines.end() && *it < next)
            next = *it;
        s.wall += (next - s.tick) * detail::FileTimePerMs;
        s.tick = next;
        detail::NotifyLocked();
        if (s.tick < target) {
            // Let the woken threads run and re-arm before moving on: wait until the waiters'
            // activity has been quiet for two checks (bounded, so a busy thread cannot stall us).
            std::uint64_t seen = s.changes;
            int quiet = 0;
            lock.unlock();
            for (int i = 0; i < 100 && quiet < 2; ++i) {
                std::this_thread::sleep_for(std::chrono::microseconds(300));
                std::lock_guard peek(detail::WaitMutex());
                quiet = s.changes == seen ? quiet + 1 : 0;
                seen = s.changes;
            }
            lock.lock();
        }
    }
}

void Clock::SetAutoAdvance(bool on) {
    std::lock_guard lock(detail::WaitMutex());
    State().autoAdvance = on;
    detail::NotifyLocked();
}

int Clock::Waiters() {
    std::lock_guard lock(detail::WaitMutex());
    return static_cast<int>(State().deadlines.size());
}

std::uint64_t Clock::NowMs() {
    {
        std::lock_guard lock(detail::WaitMutex());
        if (State().fake)
            return State().tick;
    }
    const auto boot = detail::Boot();
    const std::uint64_t now = detail::UnixNowMs();
    return now > boot.unixMs ? static_cast<std::uint64_t>((now - boot.unixMs) * detail::Scale()) : 0;
}

std::uint64_t Clock::NowFileTime() {
    {
        std::lock_guard lock(detail::WaitMutex());
        if (State().fake)
            return State().wall;
    }
    return detail::FileTimeUnixEpoch + detail::UnixNowMs() * detail::FileTimePerMs;
}

void Clock::SetWallTime(std::uint64_t fileTime) {
    std::lock_guard lock(detail::WaitMutex());
    if (State().fake)
        State().wall = fileTime;
}

// ---- Calendar -------------------------------------------------------------------------------
namespace {

constexpr std::int64_t DaysFrom1601To1970 = 134774;
constexpr std::uint64_t FileTimePerSecond = 10000000ull;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp + (mp < 10 ? 3 : -9);
    y += m <= 2;
}

bool IsLeap(unsigned y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

std::uint64_t ToU64(const FILETIME& ft) {
    return (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
}
FILETIME FromU64(std::uint64_t v) {
    return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// Local offset in seconds east of UTC at a UTC instant, from the host's time zone.
std::int64_t LocalOffsetSeconds(std::int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    if (!::localtime_r(&t, &tm))
        return 0;
    return tm.tm_gmtoff;
}

} // namespace

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
    if (!fileTime || !systemTime)
        return FALSE;
    const std::uint64_t v = ToU64(*fileTime);
    if (v >> 63) // Windows refuses the upper half
        return FALSE;
    const std::uint64_t totalMs = v / detail::FileTimePerMs;
    const std::int64_t days1601 = static_cast<std::int64_t>(totalMs / 86400000ull);
    std::uint64_t msOfDay = totalMs % 86400000ull;
    std::int64_t y;
    unsigned m, d;
    CivilFromDays(days1601 - DaysFrom1601To1970, y, m, d);
    systemTime->wYear = static_cast<WORD>(y);
    systemTime->wMonth = static_cast<WORD>(m);
    systemTime->wDay = static_cast<WORD>(d);
    systemTime->wDayOfWeek = static_cast<WORD>((days1601 + 1) % 7); // 1601-01-01 was a Monday
    systemTime->wHour = static_cast<WORD>(msOfDay / 3600000);
    msOfDay %= 3600000;
    systemTime->wMinute = static_cast<WORD>(msOfDay / 60000);
    msOfDay %= 60000;
    systemTime->wSecond = static_cast<WORD>(msOfDay / 1000);
    systemTime->wMilliseconds = static_cast<WORD>(msOfDay % 1000);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* fileTime) {
    static constexpr unsigned MonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (!st || !fileTime)
        return FALSE;
    if (st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
        st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999)
        return FALSE;
    const unsigned dim = MonthDays[st->wMonth - 1] + (st->wMonth == 2 && IsLeap(st->wYear) ? 1 : 0);
    if (st->wDay > dim)
        return FALSE;
    const std::int64_t days = DaysFromCivil(st->wYear, st->wMonth, st->wDay) + DaysFrom1601To1970;
    const std::uint64_t ms = static_cast<std::uint64_t>(days) * 86400000ull + st->wHour * 3600000ull +
                             st->wMinute * 60000ull + st->wSecond * 1000ull + st->wMilliseconds;
    *fileTime = FromU64(ms * detail::FileTimePerMs);
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime) {
    if (!fileTime || !localFileTime)
        return FALSE;
    const std::uint64_t v = ToU64(*fileTime);
    const std::int64_t unixSeconds = static_cast<std::int64_t>(v / FileTimePerSecond) -
                                     static_cast<std::int64_t>(detail::FileTimeUnixEpoch / FileTimePerSecond);
    *localFileTime =
        FromU64(v + LocalOffsetSeconds(unixSeconds) * static_cast<std::int64_t>(FileTimePerSecond));
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, FILETIME* fileTime) {
    if (!localFileTime || !fileTime)
        return FALSE;
    const std::uint64_t v = ToU64(*localFileTime);
    const std::int64_t unixSeconds = static_cast<std::int64_t>(v / FileTimePerSecond) -
                                     static_cast<std::int64_t>(detail::FileTimeUnixEpoch / FileTimePerSecond);
    *fileTime = FromU64(v - LocalOffsetSeconds(unixSeconds) * static_cast<std::int64_t>(FileTimePerSecond));
    return TRUE;
}

void GetSystemTimeAsFileTime(FILETIME* time) {
    if (time)
        *time = FromU64(Clock::NowFileTime());
}

void GetSystemTime(SYSTEMTIME* time) {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    FileTimeToSystemTime(&ft, time);
}

void GetLocalTime(SYSTEMTIME* time) {
    FILETIME ft, local;
    GetSystemTimeAsFileTime(&ft);
    FileTimeToLocalFileTime(&ft, &local);
    FileTimeToSystemTime(&local, time);
}

std::uint64_t BootEpoch() {
    return detail::Boot().epoch;
}

void BeginNextBoot() {
    const std::uint64_t next = detail::Boot().epoch + 1;
    const auto path = MachineRoot() / "boot";
    WriteHostFileAtomic(path, detail::BootText({next, detail::UnixNowMs()}));
    ResetMachineCaches();
}

DWORD GetTickCount() {
    return static_cast<DWORD>(Clock::NowMs());
}
ULONGLONG GetTickCount64() {
    return Clock::NowMs();
}

std::int32_t time32() {
    return static_cast<std::int32_t>((Clock::NowFileTime() - detail::FileTimeUnixEpoch) / FileTimePerSecond);
}

} // namespace qp
