// The machine-wide window directory and cross-process messages.
//
// windows/<hwnd>.win   one text record per top-level window (class, title, pid, process start
//                      time, thread, visibility, Z stamp), replaced atomically by rename
// windows/counter      "next-hwnd next-z", updated under flock: HWNDs and Z stamps are
//                      unique on the machine
// windows/<pid>.sock   each process's datagram socket; a record is 40 bytes (below)
//
// An entry whose process is gone (pid dead, or reused with another start time) is dropped
// by the scan that meets it, so a killed process's windows are never returned.
#include "ui_internal.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/runtime.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace qp::wnd {
namespace {

// One cross-process message record, little-endian on the wire.
struct WireRecord {
    std::uint32_t hwnd;
    std::uint32_t msg;
    // In a reply this field carries the window procedure's LRESULT back, and lParam is 0.
    std::uint64_t wParam;
    std::uint64_t lParam;
    std::uint32_t flags; // kPost, kSend or kReply
    // Key into the sender's Listener::replies. It is 0 in posts, which expect no answer.
    std::uint32_t replyId;
    // Names the socket the reply goes to, since the receiver has no other link back to the sender.
    std::uint32_t senderPid;
    std::uint32_t reserved;
};
// 4+4+8+8+4*4 = 40 with no padding, so the struct can be sent and received as raw bytes.
static_assert(sizeof(WireRecord) == 40);
static_assert(offsetof(WireRecord, wParam) == 8 && offsetof(WireRecord, flags) == 24);
constexpr std::uint32_t kPost = 0, kSend = 1, kReply = 2;

// Creates the directory on demand. A failure is swallowed here and shows up later, when the
// caller's own open, bind or scan fails.
fs::path Dir() {
    fs::path d = MachineRoot() / "windows";
    std::error_code ec;
    fs::create_directories(d, ec);
    return d;
}

// Entries hold one key=value per line, so a raw newline in a title would start a new line that
// ReadEntry could take for another field. The backslash is escaped as well, so that Unescape can
// tell a literal backslash followed by n from an encoded newline.
std::string Escape(const std::string& s) {
    std::string r;
    for (char c : s) {
        if (c == '\\')
            r += "\\\\";
        else if (c == '\n')
            r += "\\n";
        else if (c == '\r')
            r += "\\r";
        else
            r += c;
    }
    return r;
}

std::string Unescape(const std::string& s) {
    std::string r;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            // Consumes the escaped character together with its backslash, so two backslashes
            // followed by n decode to one backslash and the letter n. A lone backslash at the very
            // end fails the bounds test above and is kept as it is.
            char n = s[++i];
            r += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            r += s[i];
        }
    }
    return r;
}

// Returns 0 when the process has no readable stat file.
std::uint64_t StartTimeOf(DWORD pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), {});
    // The second field is the command name in parentheses, which may itself contain spaces or ')'.
    // Searching for the last ')' and skipping two characters lands on field 3, whatever the name
    // is.
    auto close = all.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    // Field 3 is the state; the start time is field 22.
    for (int i = 3; i <= 22 && rest >> field; ++i)
        if (i == 22)
            return std::stoull(field);
    return 0;
}

std::uint64_t MyStartTime() {
    static std::uint64_t t = StartTimeOf(static_cast<DWORD>(::getpid()));
    return t;
}

// A pid alone does not identify a process, because the system reuses it. If pid 500 wrote its
// entry with start time 9000 and the present pid 500 started at 12000, the entry counts as dead.
bool Alive(DWORD pid, std::uint64_t start) {
    if (pid == static_cast<DWORD>(::getpid()))
        return start == MyStartTime();
    // Signal 0 only probes. Failure with EPERM still means that the process exists, so ESRCH alone
    // is taken as dead.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        return false;
    return StartTimeOf(pid) == start;
}

// Runs fn with the counter file locked; fn updates the two numbers.
void WithCounter(const std::function<void(std::uint64_t&, std::uint64_t&)>& fn) {
    // When the file cannot be opened, fn is not called at all; AllocateHwnd relies on this to
    // notice the failure.
    fs::path p = Dir() / "counter";
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ::flock(fd, LOCK_EX);
    char buf[64] = {};
    // Reads one byte less than the buffer holds, so the text stays zero-terminated for sscanf.
    auto n = ::pread(fd, buf, sizeof buf - 1, 0);
    // Starting values for a counter file that is new or empty.
    std::uint64_t hwnd = 0x10020, z = 1;
    if (n > 0)
        std::sscanf(buf, "%lu %lu", &hwnd, &z);
    fn(hwnd, z);
    // The new text can be shorter than the old, for example when the handle wraps back to 0x10020,
    // so the file is cut to the new length. Both steps happen before the unlock, so the next
    // holder reads a complete pair.
    int len = std::snprintf(buf, sizeof buf, "%lu %lu\n", hwnd, z);
    [[maybe_unused]] auto w = ::pwrite(fd, buf, static_cast<std::size_t>(len), 0);
    [[maybe_unused]] auto t = ::ftruncate(fd, len);
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

// Fills out and start from one entry file. Unknown keys such as toplevel are ignored, and start
// keeps the caller's value if its line is missing. The result is false without a nonzero hwnd.
bool ReadEntry(const fs::path& p, RemoteEntry& out, std::uint64_t& start) {
    std::ifstream f(p);
    if (!f)
        return false;
    std::string line;
    bool any = false;
    while (std::getline(f, line)) {
        // Only the first '=' separates, so "title=a=b" gives the title "a=b".
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string k = line.substr(0, eq), v = line.substr(eq + 1);
        any = true;
        if (k == "hwnd")
            out.entry.hwnd = static_cast<HWND>(std::stoul(v));
        else if (k == "class")
            out.entry.className = Unescape(v);
        else if (k == "title")
            out.entry.title = Unescape(v);
        else if (k == "pid")
            out.entry.pid = static_cast<DWORD>(std::stoul(v));
        else if (k == "start")
            start = std::stoull(v);
        else if (k == "thread")
            out.entry.threadId = static_cast<DWORD>(std::stoul(v));
        else if (k == "visible")
            out.entry.visible = v == "1";
        else if (k == "z")
            out.entry.zStamp = std::stoull(v);
    }
    return any && out.entry.hwnd != 0;
}

// ---- the socket ----
struct Listener {
    // Guards the other fields here, which are shared by the listener thread, the threads waiting
    // in RemoteSend and the reset hook.
    std::mutex mutex;
    std::condition_variable replied;
    int fd = -1;
    fs::path path;
    std::uint32_t nextReply = 1;
    // An entry without a value is a send still waiting, one with a value has been answered, and a
    // missing id was given up.
    std::map<std::uint32_t, std::optional<LRESULT>> replies;
    bool threadStarted = false;
};
Listener& L() {
    // Never destroyed, because the detached listener thread may still use it while static objects
    // are torn down at exit.
    static auto* l = new Listener;
    return *l;
}

// Used both for binding and for sending, so the two sides derive the same path from a pid. The
// zeroed struct and the size minus one keep sun_path terminated.
sockaddr_un AddressOf(DWORD pid) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string p = (Dir() / (std::to_string(pid) + ".sock")).string();
    std::strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
    return a;
}

// Sends through a short-lived unbound socket. True means that the record was queued at the
// target's socket, not that a window has handled it.
bool SendRecord(DWORD pid, const WireRecord& r) {
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un a = AddressOf(pid);
    bool ok = ::sendto(fd, &r, sizeof r, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
              static_cast<ssize_t>(sizeof r);
    ::close(fd);
    return ok;
}

// Runs on the listener thread, so it must not call window procedures itself: messages are handed
// to the thread that owns the window, and replies to the thread waiting in RemoteSend.
void Deliver(const WireRecord& r) {
    HWND h = r.hwnd;
    if (r.flags == kReply) {
        std::lock_guard lock(L().mutex);
        // A reply that arrives after its sender timed out finds no entry and is dropped.
        auto it = L().replies.find(r.replyId);
        if (it != L().replies.end())
            it->second = static_cast<LRESULT>(r.wParam);
        L().replied.notify_all();
        // The waiting thread polls its queue; wake every queue so it notices at once.
        WakeAll();
        return;
    }
    DWORD tid = 0;
    {
        // The state lock covers only the lookup and is released before anything is posted or sent.
        StateLock lock(StateMutex());
        if (Window* w = Find(h))
            tid = w->threadId;
    }
    if (!tid) {
        // For an unknown window, a result of 0 is sent at once, so the sender does not have to
        // wait for its timeout. A post is dropped silently.
        if (r.flags == kSend)
            SendRecord(r.senderPid,
                       {h, r.msg, 0, 0, kReply, r.replyId, static_cast<std::uint32_t>(::getpid()), 0});
        return;
    }
    if (r.flags == kPost) {
        PostMessageA(h, r.msg, static_cast<WPARAM>(r.wParam), static_cast<LPARAM>(r.lParam));
        return;
    }
    // The closure runs later on another thread, when the record in ListenLoop may already have
    // been overwritten, so it captures its own copy.
    WireRecord copy = r;
    PostClosure(tid, [copy] {
        LRESULT res =
            CallProc(copy.hwnd, copy.msg, static_cast<WPARAM>(copy.wParam), static_cast<LPARAM>(copy.lParam));
        SendRecord(copy.senderPid, {copy.hwnd, copy.msg, static_cast<std::uint64_t>(res), 0, kReply,
                                    copy.replyId, static_cast<std::uint32_t>(::getpid()), 0});
    });
}

void ListenLoop() {
    for (;;) {
        int fd;
        {
            // Read again on each pass, because ResetDirectory can close the socket and
            // EnsureListener can bind a new one while this thread keeps running.
            std::lock_guard lock(L().mutex);
            fd = L().fd;
        }
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        // The 100 ms limit returns control to the top of the loop even when no record arrives, so
        // a changed descriptor is picked up.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        WireRecord r{};
        auto n = ::recv(fd, &r, sizeof r, MSG_DONTWAIT);
        // A datagram shorter than a full record is ignored.
        if (n == static_cast<ssize_t>(sizeof r))
            Deliver(r);
    }
}

// Leaves threadStarted set: the listener thread survives a reset and idles until EnsureListener
// binds a socket again.
void ResetDirectory() {
    std::lock_guard lock(L().mutex);
    if (L().fd >= 0) {
        ::close(L().fd);
        std::error_code ec;
        fs::remove(L().path, ec);
    }
    L().fd = -1;
}

struct ResetRegistration {
    // Runs during static initialisation, so the hook is in place without any explicit setup call.
    ResetRegistration() { RegisterResetHook(&ResetDirectory); }
} g_ResetRegistration;

} // namespace

HWND AllocateHwnd() {
    HWND h = 0;
    WithCounter([&](std::uint64_t& next, std::uint64_t&) {
        h = static_cast<HWND>(next);
        // Handles advance in steps of 4: 0x10020, 0x10024, 0x10028. The sequence restarts before
        // it reaches 0xFFFF0000, so the value always fits in 32 bits.
        next += 4;
        if (next >= 0xFFFF0000u)
            next = 0x10020;
    });
    // Still 0 only if the callback never ran, as the counter itself never yields 0.
    if (!h) {
        // No machine root to share: fall back to a process-local sequence.
        static std::atomic<HWND> local{0x7F000000};
        h = local += 4;
    }
    return h;
}

// A larger stamp means nearer the top, as DirectoryScan sorts in descending order. Returns 0 if
// the counter file cannot be opened.
std::uint64_t NextZStamp() {
    std::uint64_t stamp = 0;
    WithCounter([&](std::uint64_t&, std::uint64_t& z) { stamp = z++; });
    return stamp;
}

// May be called repeatedly: it binds only when there is no socket, which is the case on first use
// and after a reset, and starts the thread once per process.
void EnsureListener() {
    std::lock_guard lock(L().mutex);
    if (L().fd < 0) {
        int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // A socket file left by an earlier process with the same pid would make bind fail, so it
        // is unlinked first.
        sockaddr_un a = AddressOf(static_cast<DWORD>(::getpid()));
        ::unlink(a.sun_path);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            L().fd = fd;
            L().path = a.sun_path;
        } else if (fd >= 0) {
            ::close(fd);
        }
    }
    if (!L().threadStarted) {
        L().threadStarted = true;
        std::thread(ListenLoop).detach();
    }
}

// Call again after any change to the class, title, visibility or Z stamp; the whole entry is
// rewritten. Child windows are not listed and are found through their parent's children instead.
void DirectoryPublish(const Window& w) {
    if (w.style & WS_CHILD)
        return;
    // The socket comes before the entry, so a process that finds the window can already send to
    // it.
    EnsureListener();
    std::ostringstream f;
    f << "hwnd=" << w.hwnd << "\nclass=" << Escape(w.className) << "\ntitle=" << Escape(w.text)
      << "\npid=" << ::getpid() << "\nstart=" << MyStartTime() << "\nthread=" << w.threadId
      << "\nvisible=" << ((w.style & WS_VISIBLE) ? 1 : 0) << "\ntoplevel=1\nz=" << w.zStamp << "\n";
    // A window that cannot be published is only invisible to other processes; the caller goes on.
    WriteHostFileAtomic(Dir() / (std::to_string(w.hwnd) + ".win"), f.str());
}

void DirectoryRemove(HWND h) {
    std::error_code ec;
    fs::remove(Dir() / (std::to_string(h) + ".win"), ec);
}

std::optional<RemoteEntry> DirectoryLookup(HWND h) {
    RemoteEntry e;
    std::uint64_t start = 0;
    fs::path p = Dir() / (std::to_string(h) + ".win");
    if (!ReadEntry(p, e, start))
        return std::nullopt;
    if (!Alive(e.entry.pid, start)) {
        std::error_code ec;
        fs::remove(p, ec);
        return std::nullopt;
    }
    if (e.entry.pid == static_cast<DWORD>(::getpid())) {
        // Our own entry left behind by a window of an earlier machine state.
        StateLock lock(StateMutex());
        // The pid and start time match because it is the same process, so only the window table
        // can tell that the window is gone.
        if (!Find(h))
            return std::nullopt;
    }
    return e;
}

std::vector<WindowEntry> DirectoryScan() {
    std::vector<WindowEntry> out;
    std::error_code ec;
    // With the error code overload, a directory that cannot be opened gives an empty scan instead
    // of an exception.
    for (const auto& de : fs::directory_iterator(Dir(), ec)) {
        if (de.path().extension() != ".win")
            continue;
        RemoteEntry e;
        std::uint64_t start = 0;
        if (!ReadEntry(de.path(), e, start))
            continue;
        if (!Alive(e.entry.pid, start)) {
            fs::remove(de.path(), ec);
            continue;
        }
        if (e.entry.pid == static_cast<DWORD>(::getpid())) {
            StateLock lock(StateMutex());
            if (!Find(e.entry.hwnd))
                continue;
        }
        out.push_back(e.entry);
    }
    // Topmost window first; FindWindowExA and EnumWindows take their order from here.
    std::sort(out.begin(), out.end(),
              [](const WindowEntry& a, const WindowEntry& b) { return a.zStamp > b.zStamp; });
    return out;
}

bool RemotePost(DWORD pid, HWND h, UINT msg, WPARAM w, LPARAM l) {
    return SendRecord(pid, {h, msg, static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(l), kPost, 0,
                            static_cast<std::uint32_t>(::getpid()), 0});
}

// Sends and waits for the result. On failure or timeout it returns false and leaves *result
// untouched; INFINITE waits without limit.
bool RemoteSend(DWORD pid, HWND h, UINT msg, WPARAM w, LPARAM l, DWORD timeoutMs, LRESULT* result) {
    // The reply comes back to this process's own socket, so that must exist before the request
    // leaves.
    EnsureListener();
    std::uint32_t id;
    {
        std::lock_guard lock(L().mutex);
        id = L().nextReply++;
        // The slot is registered before sending; otherwise a fast reply would find no entry and be
        // lost.
        L().replies[id] = std::nullopt;
    }
    if (!SendRecord(pid, {h, msg, static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(l), kSend, id,
                          static_cast<std::uint32_t>(::getpid()), 0})) {
        std::lock_guard lock(L().mutex);
        L().replies.erase(id);
        return false;
    }
    auto start = std::chrono::steady_clock::now();
    Queue& me = MyQueue();
    for (;;) {
        {
            std::unique_lock lock(L().mutex);
            auto& slot = L().replies[id];
            if (slot) {
                *result = *slot;
                L().replies.erase(id);
                return true;
            }
        }
        // While waiting, what others send to this thread is still handled.
        ServiceSent(me);
        // Checked after the slot and the queue, so even a timeout of 0 makes one full pass.
        auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        if (timeoutMs != INFINITE && waited >= static_cast<long long>(timeoutMs)) {
            std::lock_guard lock(L().mutex);
            L().replies.erase(id);
            return false;
        }
        std::unique_lock lock(L().mutex);
        // The wait is short so that ServiceSent runs regularly. Without that, two threads sending
        // to each other would both block. It also limits the delay to about 20 ms if the reply
        // lands between the check above and this wait.
        L().replied.wait_for(lock, std::chrono::milliseconds(20));
    }
}

} // namespace qp::wnd

namespace qp {
using namespace wnd;

HWND FindWindowA(LPCSTR className, LPCSTR title) {
    return FindWindowExA(0, 0, className, title);
}

HWND FindWindowExA(HWND parent, HWND after, LPCSTR className, LPCSTR title) {
    auto match = [&](const std::string& c, const std::string& t) {
        // A null class or title matches anything; the comparison ignores case.
        return (!className || qp::EqualNoCase(c, className)) && (!title || qp::EqualNoCase(t, title));
    };
    if (parent) {
        StateLock lock(StateMutex());
        Window* p = Find(parent);
        if (!p)
            return 0;
        // With after set, the search starts just behind that window. If after is not among the
        // candidates, nothing is found.
        bool passed = after == 0;
        for (HWND c : p->children) {
            if (!passed) {
                passed = c == after;
                continue;
            }
            Window& w = Get(c);
            if (match(w.className, w.text))
                return c;
        }
        return 0;
    }
    bool passed = after == 0;
    for (const auto& e : DirectoryScan()) {
        if (!passed) {
            passed = e.hwnd == after;
            continue;
        }
        if (match(e.className, e.title))
            return e.hwnd;
    }
    return 0;
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM param) {
    if (!proc)
        return FALSE;
    // Walks a snapshot with no lock held here, so the callback may create or destroy windows.
    for (const auto& e : DirectoryScan())
        if (!proc(e.hwnd, param))
            break;
    return TRUE;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM param) {
    if (!proc)
        return FALSE;
    // Handles are collected under the lock and the callback runs after it is released, so proc can
    // call back into window functions.
    std::vector<HWND> all;
    {
        StateLock lock(StateMutex());
        std::vector<HWND> stack;
        if (Window* p = Find(parent))
            stack.assign(p->children.rbegin(), p->children.rend());
        while (!stack.empty()) {
            HWND h = stack.back();
            stack.pop_back();
            all.push_back(h);
            if (Window* w = Find(h))
                stack.insert(stack.end(), w->children.rbegin(), w->children.rend());
        }
    }
    for (HWND h : all)
        if (!proc(h, param))
            break;
    return TRUE;
}

std::vector<WindowEntry> EnumDirectory() {
    return DirectoryScan();
}

// Works in two rounds over one snapshot: first all windows are asked, then they are told. Returns
// TRUE only if no window objected.
BOOL EndSession(bool logoff, UINT timeoutPerWindowMs) {
    auto all = DirectoryScan();
    LPARAM lp = logoff ? ENDSESSION_LOGOFF : 0;
    bool vetoed = false;
    for (const auto& e : all) {
        // Starts as TRUE, and a window counts as objecting only if it answers in time with 0. One
        // that hangs or has vanished does not block the session end.
        DWORD_PTR r = TRUE;
        if (SendMessageTimeoutA(e.hwnd, WM_QUERYENDSESSION, 0, lp, SMTO_ABORTIFHUNG, timeoutPerWindowMs,
                                &r) &&
            !r)
            vetoed = true;
    }
    // An objection stops only a logoff. Otherwise WM_ENDSESSION still goes out, and the objection
    // shows only in the return value.
    if (vetoed && logoff)
        return FALSE;
    for (const auto& e : all) {
        DWORD_PTR r = 0;
        SendMessageTimeoutA(e.hwnd, WM_ENDSESSION, TRUE, lp, SMTO_ABORTIFHUNG, timeoutPerWindowMs, &r);
    }
    return vetoed ? FALSE : TRUE;
}

} // namespace qp
