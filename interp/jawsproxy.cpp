// The in-process half of the interpreter library (see jawsproxy.h).
//
// Each entry sends one command to the worker and serves the worker's requests on the calling
// thread until it reports Done, so that every host callback runs inside the entry that caused
// it. The worker is a child process with a socket pair and a shared memory block; its death,
// or its end after an interrupt grace period, costs the open job only: eof starts a new one.
#include "jawsproxy.h"

#include "wire_io.h"
#include "worker/text.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Turns the host's calls into a request and reply exchange with a child process, and its answers
// back into host callbacks. Startup spawns the worker; Input sends the job in pieces and Eof ends
// it, and both wait in Serve for each answer. Failures are only noted during a job, in m_Flush and
// m_NeedRestart, and DoEof acts on them by replacing the worker. Callbacks must be set before
// Startup, and EntryGuard lets one thread at a time use the worker state. Interrupt and Finish
// reach a running call from another thread through atomic flags.
extern char** environ;

namespace fs = std::filesystem;

namespace jaws {
namespace {

// The longest Serve sleeps before it looks at the interrupt, finish and test deadlines again.
constexpr int kPollMs = 20;
constexpr int64_t kInterruptGraceMs = 500; // then the worker is ended
constexpr int kFinishWaitMs = 5000;
constexpr size_t kMaxInputPiece = 65535;

// Plate names and plane counts live as long as the library (records point into them).
const char* const kCmykPlates[] = {"Black", "Cyan", "Magenta", "Yellow"};
const char* const kGrayPlates[] = {"Gray"};
const JawsPlateTable kPlateTables[] = {{4, kCmykPlates}, {1, kGrayPlates}};
const int32_t kPlaneCounts[] = {0, 1, 2, 3, 4};

// The value of one "<name>=<value>" line of the startup options.
std::optional<std::string> StartupOption(std::string_view options, std::string_view name) {
    while (!options.empty()) {
        size_t lf = options.find('\n');
        std::string_view line = options.substr(0, lf);
        if (line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == '=')
            return std::string(line.substr(name.size() + 1));
        options.remove_prefix(lf == std::string_view::npos ? options.size() : lf + 1);
    }
    return std::nullopt;
}

// A steady clock, so that setting the system time neither shortens nor stretches the grace period
// and the test job's timeout.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Looks up the loaded file that contains one of the library's own functions, which gives the
// library's folder and not that of the host program. Empty when the lookup fails.
std::string LibraryFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&postscript_dll_startup), &info) && info.dli_fname)
        return fs::path(info.dli_fname).parent_path().string();
    return {};
}

// The LIB/ folder of the working folder, found without regard to case.
std::vector<std::string> LibFolders() {
    std::vector<std::string> dirs;
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    for (auto& e : fs::directory_iterator(cwd, ec)) {
        std::string n = e.path().filename().string();
        if (worker::EqualAsciiNoCase(n, "LIB") && e.is_directory())
            dirs.push_back(e.path().string());
    }
    if (const char* extra = std::getenv("QUINTREL_JAWS_LIB"); extra && *extra)
        dirs.push_back(extra);
    return dirs;
}

} // namespace

// Marks the calling thread as inside an entry; refuses a second thread and re-entry.
class Library::EntryGuard {
public:
    explicit EntryGuard(Library& lib) : m_Lib(lib) {
        std::thread::id none{};
        // The exchange succeeds only while m_Inside holds the empty id. A second thread and a
        // callback that calls back in both find an id there and are refused without waiting.
        m_Ok = lib.m_Inside.compare_exchange_strong(none, std::this_thread::get_id());
    }
    ~EntryGuard() {
        // A refused guard must not clear the mark, which belongs to the call that is still inside.
        if (!m_Ok)
            return;
        // Cleared under the mutex, so that Finish cannot test m_Inside, miss this change and then
        // sleep through the notification.
        std::lock_guard lock(m_Lib.m_Mutex);
        m_Lib.m_Inside.store(std::thread::id{});
        m_Lib.m_Left.notify_all();
    }
    bool ok() const { return m_Ok; }

private:
    Library& m_Lib;
    bool m_Ok = false;
};

Library& Library::Instance() {
    static Library* lib = new Library; // never destroyed: threads may still be inside at exit
    return *lib;
}

// Prints the library's own messages, cut into pieces of at most kMaxTextPiece. m_InCallback is set
// around each call so that a host calling Eof from here has it deferred, not refused.
void Library::Text(std::string_view text) {
    if (m_Finishing.load() || !m_Cb.textOut)
        return;
    while (!text.empty()) {
        size_t n = std::min(text.size(), wire::kMaxTextPiece);
        m_InCallback = true;
        m_Cb.textOut(text.data(), int32_t(n));
        m_InCallback = false;
        text.remove_prefix(n);
    }
}

int32_t Library::SetCallbacks(const Callbacks& cb) {
    EntryGuard guard(*this);
    if (!guard.ok() || m_Started.load())
        return JAWS_INVALID_CALL;
    // These four are called without a null check later. The other three may be null: Serve sends
    // Text2 to textOut instead, and answers the adjust requests with result 1.
    if (!cb.textOut || !cb.bandReady || !cb.externalOperator || !cb.pageGeometry)
        return JAWS_INVALID_POINTER;
    m_Cb = cb;
    m_HaveCallbacks = true;
    return JAWS_OK;
}

// Creates the temporary folder, the shared block, the socket pair and the process, in that order.
// An early false leaves what exists so far in the members, and StartWorker then releases it
// through StopWorker.
bool Library::SpawnWorker() {
    // Beside the library as it was loaded (an installed link), else beside the file it links to.
    std::string worker = LibraryFolder() + "/JawsWorker";
    std::error_code ec;
    if (!fs::exists(worker, ec)) {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&postscript_dll_startup), &info) && info.dli_fname)
            worker = (fs::canonical(info.dli_fname, ec).parent_path() / "JawsWorker").string();
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/jaws.XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        return false;
    m_Temp = buf.data();

    m_SharedFd = memfd_create("jaws-bands", MFD_CLOEXEC);
    if (m_SharedFd < 0 || ftruncate(m_SharedFd, off_t(wire::kSharedSize)) != 0)
        return false;
    void* map = mmap(nullptr, wire::kSharedSize, PROT_READ | PROT_WRITE, MAP_SHARED, m_SharedFd, 0);
    if (map == MAP_FAILED)
        return false;
    m_Shared = static_cast<wire::Shared*>(map);
    m_BandMemory = static_cast<uint8_t*>(map) + wire::kBandOffset;

    int sv[2];
    // Sequenced packets keep message boundaries, so one send arrives as one message. Close-on-exec
    // keeps these descriptors out of other programs the host may start.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
        return false;
    int size = 1 << 20;
    for (int fd : sv) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    // Both sources above the target numbers, so that one dup2 cannot overwrite the other's source.
    int childSocket = fcntl(sv[1], F_DUPFD_CLOEXEC, 10);
    int childShared = fcntl(m_SharedFd, F_DUPFD_CLOEXEC, 10);
    close(sv[1]);
    sv[1] = childSocket;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lack the close-on-exec flag, so the worker keeps its two fixed
    // numbers while the originals close at exec.
    posix_spawn_file_actions_adddup2(&actions, childSocket, wire::kSocketFd);
    posix_spawn_file_actions_adddup2(&actions, childShared, wire::kSharedFd);
    std::vector<std::string> args = {worker, m_Temp};
    for (auto& d : LibFolders())
        args.push_back(d);
    // Pointers are taken only once args is complete: a later push_back could move the strings and
    // leave argv dangling.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, worker.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The host must not keep the worker's end open. With the worker holding the last copy, its
    // death shows as end of file on m_Socket.
    close(sv[1]);
    close(childShared);
    m_Socket = sv[0];
    if (rc != 0) {
        close(m_Socket);
        m_Socket = -1;
        return false;
    }
    m_Pid = pid;
    return true;
}

// Ends the process, then releases everything SpawnWorker made. Each member is tested first and
// reset afterwards, so this also works after a partial spawn or when called twice. A graceful stop
// gives the worker 200 waits of 10 ms, about two seconds, before it is killed.
void Library::StopWorker(bool graceful) {
    // The test also keeps -1 away from kill, where it would mean every process the caller may
    // signal.
    if (m_Pid > 0) {
        bool gone = false;
        if (graceful && wire::Send(m_Socket, wire::Op::Finish)) {
            for (int i = 0; i < 200 && !gone; ++i) {
                int st;
                pid_t r = waitpid(m_Pid, &st, WNOHANG);
                if (r == m_Pid || (r < 0 && errno == ECHILD)) // ECHILD: reaped by a host's own handler
                    gone = true;
                else
                    usleep(10000);
            }
        }
        if (!gone) {
            kill(m_Pid, SIGKILL);
            int st;
            // Reaps the child so that no zombie stays behind. Serve and Finish only send the
            // signal and leave this wait to StopWorker.
            waitpid(m_Pid, &st, 0);
        }
        m_Pid = -1;
    }
    if (m_Socket >= 0)
        close(m_Socket);
    m_Socket = -1;
    if (m_Shared)
        munmap(m_Shared, wire::kSharedSize);
    m_Shared = nullptr;
    m_BandMemory = nullptr;
    if (m_SharedFd >= 0)
        close(m_SharedFd);
    m_SharedFd = -1;
    if (!m_Temp.empty()) {
        std::error_code ec;
        fs::remove_all(m_Temp, ec);
        m_Temp.clear();
    }
}

// The shared block belongs to the serving thread (a restart maps a new one), so the flag is
// passed on here, before the worker goes on, rather than by interrupt itself.
void Library::PassInterrupt() {
    if (m_Interrupt.load() && m_Shared)
        m_Shared->interrupt.store(1);
}

// Runs the worker's requests until the current command is over. Done means the worker answered,
// Died that it went away by itself, Killed that it was ended on purpose. `result` is written only
// when Done carries exactly four bytes; otherwise the caller's starting value stands.
Library::Served Library::Serve(int32_t& result) {
    using namespace wire;
    std::string payload;
    for (;;) {
        PassInterrupt();
        // Checked between requests, so a host callback that blocks also delays the kill. With an
        // interrupt at 10000 ms, the first pass after 10500 ends the worker; an idle wait adds at
        // most about one poll interval.
        if (m_Finishing.load() ||
            (m_Interrupt.load() && NowMs() - m_InterruptAt.load() > kInterruptGraceMs) ||
            (m_Testing && NowMs() - m_TestStart > TestJob::kTimeoutMs)) {
            kill(m_Pid, SIGKILL);
            return Served::Killed;
        }
        pollfd p{m_Socket, POLLIN, 0};
        int n = poll(&p, 1, kPollMs);
        if (n == 0 || (n < 0 && errno == EINTR))
            continue;
        Op op;
        // A lost connection while an interrupt or finish is pending counts as Killed, so that
        // Input and DoEof do not report it as a fatal error.
        if (n < 0 || !Receive(m_Socket, op, payload))
            return m_Interrupt.load() || m_Finishing.load() ? Served::Killed : Served::Died;
        // Quiet requests skip the host but still get their reply, since the worker waits for one
        // before it goes on.
        bool quiet = m_Finishing.load() || m_Testing;
        m_InCallback = true;
        switch (op) {
        case Op::Text1:
        case Op::Text2:
            if (m_Testing)
                m_Test.OnText(payload);
            else if (!quiet)
                (op == Op::Text1 || !m_Cb.textOut2 ? m_Cb.textOut : m_Cb.textOut2)(payload.data(),
                                                                                   int32_t(payload.size()));
            break;
        case Op::Band: {
            // A record that cannot be read, or whose size exceeds the shared block's capacity,
            // reaches neither the test job nor the host; the reply is sent all the same.
            BandMsg b{};
            const bool read =
                ReadRecord(payload, b) && size_t(b.lineCount) * size_t(b.bytesPerLine) <= kBandCapacity;
            if (read && m_Testing)
                m_Test.OnBand(b, m_BandMemory);
            if (read && !quiet) {
                RenderPageInfo page{};
                page.colorOrganisation = b.colorOrganisation;
                page.bitsPerComponent = 8;
                page.planeMode = b.planeMode;
                page.pixelsPerLine = b.pixelsPerLine;
                page.pageHeight = b.pageHeight;
                page.bytesPerLine = b.bytesPerLine;
                page.bandBufferLines = b.bandBufferLines;
                // Entry i holds the value i, so this points at a lasting copy of the count. Values
                // outside 0 to 4 use the last entry: 3 gives 3, 7 gives 4.
                page.planeCount = &kPlaneCounts[b.planeCount >= 0 && b.planeCount <= 4 ? b.planeCount : 4];
                const JawsPlateTable* table =
                    b.plateTable >= 0 && b.plateTable <= 1 ? &kPlateTables[b.plateTable] : nullptr;
                page.plateTable = b.planeMode == 2 ? table : nullptr;
                RenderBandInfo band{};
                band.raster = m_BandMemory;
                band.byteCount = b.lineCount * b.bytesPerLine;
                // The name is set whenever table and index fit, even if planeMode withholds the
                // table itself. Table 0 with index 2 gives "Magenta".
                band.plateName = table && b.plateIndex >= 0 && b.plateIndex < table->count
                                     ? table->names[b.plateIndex]
                                     : nullptr;
                band.firstLine = b.firstLine;
                band.lineCount = b.lineCount;
                band.lastBand = b.lastBand;
                // Geometry comes before the band it describes. The end line passed to bandReady is
                // exclusive: firstLine 16 with 16 lines gives 16 and 32. The raster is the shared
                // block itself, not a copy, so the reply must wait until both callbacks have
                // returned.
                m_Cb.pageGeometry(&page, &band);
                m_Cb.bandReady(b.firstLine, b.firstLine + b.lineCount, m_BandMemory);
            }
            PassInterrupt();
            Send(m_Socket, Op::Reply);
            break;
        }
        case Op::ExtCmd: {
            // Reserves room for the header, which is copied in last, once the host's result and
            // output length are known.
            std::string reply(sizeof(ExtReply), '\0');
            ExtReply head{0, 0};
            // At most 255 bytes fit the zeroed 256-byte buffer with a terminating null. An empty
            // or longer command is answered with result 0 and no output.
            if (!quiet && !payload.empty() && payload.size() <= 255) {
                char text[256] = {};
                std::memcpy(text, payload.data(), payload.size());
                std::vector<char> out(4096, 0);
                int32_t outLength = 0;
                head.result =
                    m_Cb.externalOperator(0, text, int32_t(payload.size()), out.data(), &outLength, nullptr);
                // The host's length is not taken as it is: 5000 becomes 4095 and a negative one 0,
                // so the append stays inside `out`.
                head.outLength = std::clamp(outLength, 0, 4095);
                reply.append(out.data(), size_t(head.outLength));
            }
            std::memcpy(reply.data(), &head, sizeof head);
            PassInterrupt();
            Send(m_Socket, Op::Reply, reply);
            break;
        }
        case Op::AdjPage: {
            AdjPageMsg m{};
            if (ReadRecord(payload, m)) {
                // The answer when the host has no adjustPage callback or must not be called.
                m.result = 1;
                if (m_Cb.adjustPage && !quiet) {
                    float out[4] = {0, 0, 0, 0};
                    PageAdjustInfo rec;
                    std::memcpy(&rec, m.record, sizeof rec);
                    // The host works on a local copy and gets null when the request carries no
                    // record. Its changes are copied back into the message that forms the reply.
                    m.result = m_Cb.adjustPage(m.kind, m.hasRecord ? &rec : nullptr, &out[0], &out[1],
                                               &out[2], &out[3]);
                    std::memcpy(m.record, &rec, sizeof rec);
                    std::memcpy(m.out, out, sizeof out);
                }
            }
            PassInterrupt();
            SendRecord(m_Socket, Op::Reply, m);
            break;
        }
        case Op::AdjRes: {
            AdjResMsg m{};
            if (ReadRecord(payload, m)) {
                m.result = 1;
                if (m_Cb.adjustRes && !quiet)
                    m.result = m_Cb.adjustRes(&m.x, &m.y, m.xReq, m.yReq);
            }
            PassInterrupt();
            SendRecord(m_Socket, Op::Reply, m);
            break;
        }
        case Op::Done:
            // This case returns from inside the switch and so never reaches the reset below it; a
            // flag left set would make a later Eof on this thread look like one from a callback.
            m_InCallback = false;
            if (payload.size() == sizeof(int32_t))
                std::memcpy(&result, payload.data(), sizeof result);
            return Served::Done;
        default:
            break;
        }
        m_InCallback = false;
    }
}

// Used by Startup and by DoEof's restart. The start name and password travel as one message split
// by a null character. The result begins as a failure, so a Done without a code does not pass for
// success, and any failure leaves no worker behind.
int32_t Library::StartWorker() {
    if (!SpawnWorker()) {
        StopWorker(false);
        return JAWS_INVALID_INTERPRETER;
    }
    int32_t result = JAWS_INVALID_INTERPRETER;
    const std::string start = m_StartName + '\0' + m_Password;
    if (!wire::Send(m_Socket, wire::Op::Start, start) || Serve(result) != Served::Done)
        result = JAWS_INVALID_INTERPRETER;
    if (result != JAWS_OK)
        StopWorker(false);
    return result;
}

int32_t Library::Startup(int32_t reserved, const char* startName, const char* options) {
    EntryGuard guard(*this);
    if (!guard.ok())
        return JAWS_INVALID_CALL;
    if (m_Started.load())
        return JAWS_ALREADY_INITIALIZED;
    if (reserved != 0)
        return JAWS_INVALID_NUMBER;
    if (!m_HaveCallbacks)
        return JAWS_INVALID_CALL;
    // Old flags must go before StartWorker, because Serve would kill the new worker at once if it
    // still saw m_Finishing.
    m_Finishing = false;
    m_Quit = false;
    m_StartName = startName ? startName : "";
    m_Password = StartupOption(options ? options : "", JAWS_OPTION_EXITSERVER_PASSWORD)
                     .value_or(JAWS_DEFAULT_EXITSERVER_PASSWORD);
    m_JobOpen = false;
    m_Interrupt = false;
    m_Flush = m_NeedRestart = m_PendingEof = false;
    m_Banner = true;
    if (m_Banner)
        Line("Quintrel interpreter library (Ghostscript back end)");
    int32_t result = StartWorker();
    // Set only on success, so a failed startup may simply be tried again.
    if (result == JAWS_OK)
        m_Started = true;
    return result;
}

// Sends the data piece by piece, waiting for each answer. After a fatal error or a kill, the rest
// of this call and later calls up to eof are dropped, and those later calls return JAWS_OK.
int32_t Library::Input(const char* data, int32_t length) {
    EntryGuard guard(*this);
    if (!guard.ok())
        return JAWS_INVALID_CALL;
    if (!m_Started.load())
        return JAWS_NOT_INITIALIZED;
    if (m_Quit)
        return JAWS_INTERPRETER_QUIT;
    if (length < 0)
        return JAWS_INVALID_NUMBER;
    if (!data && length > 0)
        return JAWS_INVALID_POINTER;
    // The first call opens the job, even with length 0; without it DoEof has nothing to do.
    if (!m_JobOpen.load()) {
        m_JobOpen = true;
        m_Flush = false;
        if (m_Banner)
            Line("Quintrel interpreter library (Ghostscript back end)");
    }
    int32_t result = JAWS_OK;
    std::string_view rest(data ? data : "", size_t(length));
    while (!rest.empty() && !m_Flush && !m_NeedRestart) {
        // 150000 bytes go out as 65535, 65535 and 18930.
        size_t n = std::min(rest.size(), kMaxInputPiece);
        PassInterrupt();
        int32_t code = JAWS_OK;
        Served s = wire::Send(m_Socket, wire::Op::Input, rest.data(), n) ? Serve(code) : Served::Died;
        rest.remove_prefix(n);
        // An interrupted job prints its line but leaves the result at JAWS_OK: the stop was asked
        // for and is no error.
        if (s == Served::Killed) {
            Line(wire::kInterruptLine);
            m_Flush = m_NeedRestart = true;
        } else if (s == Served::Died) {
            Line("%%[ Fatal error: interpreter process ended; rest of job (to end-of-file) will be ignored "
                 "]%%");
            m_Flush = m_NeedRestart = true;
            result = JAWS_FATAL_ERROR;
        } else if (code == JAWS_FATAL_ERROR || code == JAWS_OUT_OF_MEMORY) {
            Line("%%[ Fatal error: rest of job (to end-of-file) will be ignored ]%%");
            m_Flush = m_NeedRestart = true;
            result = code;
        } else if (code != JAWS_OK) {
            // Other codes do not stop the job. The remaining pieces are still sent, and the last
            // such code is returned.
            result = code;
        }
    }
    // A callback asked for eof during this call. The guard is still held, so DoEof is called
    // directly, and an error from the input takes precedence over its result.
    if (m_PendingEof) {
        m_PendingEof = false;
        int32_t code = DoEof();
        if (result == JAWS_OK)
            result = code;
    }
    return result;
}

// Ends the open job and leaves a usable worker for the next one. The caller must hold the
// EntryGuard. A worker already marked for restart is not sent Eof.
int32_t Library::DoEof() {
    if (!m_JobOpen.load())
        return JAWS_OK;
    int32_t result = JAWS_OK;
    if (!m_NeedRestart) {
        int32_t code = JAWS_OK;
        Served s = wire::Send(m_Socket, wire::Op::Eof) ? Serve(code) : Served::Died;
        if (s == Served::Killed) {
            Line(wire::kInterruptLine);
            m_NeedRestart = true;
        } else if (s == Served::Died) {
            Line("%%[ Fatal error: interpreter process ended ]%%");
            m_NeedRestart = true;
            result = JAWS_FATAL_ERROR;
        } else if (code == JAWS_FATAL_ERROR || code == JAWS_OUT_OF_MEMORY) {
            m_NeedRestart = true;
            result = code;
        } else {
            result = code;
        }
    }
    // Closed before the interrupt flag is cleared: from here on Interrupt finds no open job and
    // returns without storing anything that could hit the next one.
    m_JobOpen = false;
    m_Interrupt = false;
    if (m_Shared) // after the job's last reply: nothing passes the flag on again
        m_Shared->interrupt.store(0);
    m_Flush = false;
    // A job must never take the interpreter down for the jobs after it.
    const bool failedTest = !m_NeedRestart && !m_Finishing.load() && !TestJobRuns();
    if ((m_NeedRestart || failedTest) && !m_Finishing.load()) {
        m_NeedRestart = false;
        StopWorker(false);
        int32_t code = StartWorker();
        if (code != JAWS_OK) {
            // Without a worker, Input and Eof answer JAWS_INTERPRETER_QUIT. Only Startup clears
            // this, and it requires Finish first.
            m_Quit = true;
            return code;
        }
        if (failedTest)
            Line("%%[ Warning: the interpreter failed its test job after this job and was restarted ]%%");
        Line("%%[ Warning: interpreter restarted; state made permanent by exitserver is lost ]%%");
    }
    return result;
}

// Sends the test job through the same Input and Eof commands while m_Testing makes Serve hand text
// and bands to m_Test. One time limit covers both commands. On timeout Serve kills the worker, the
// chain stops there, and the false result makes DoEof start a new one. To pass, both codes must be
// JAWS_OK and all 8 rows of the page must be right.
bool Library::TestJobRuns() {
    m_Test.Clear();
    m_Testing = true;
    m_TestStart = NowMs();
    const std::string_view text = TestJob::kText;
    int32_t input = JAWS_OK, eof = JAWS_OK;
    const bool served = wire::Send(m_Socket, wire::Op::Input, text.data(), text.size()) &&
                        Serve(input) == Served::Done && wire::Send(m_Socket, wire::Op::Eof) &&
                        Serve(eof) == Served::Done;
    m_Testing = false;
    return served && input == JAWS_OK && eof == JAWS_OK && m_Test.Passed();
}

int32_t Library::Eof() {
    // The thread is compared first, so m_InCallback, a plain bool, is read only by the thread that
    // writes it.
    if (m_Inside.load() == std::this_thread::get_id() && m_InCallback) {
        // From inside a callback: end the job once the outer call is back from the worker.
        m_PendingEof = true;
        // Stops Input from sending further pieces, so data after the requested end is dropped.
        m_Flush = true;
        return JAWS_OK;
    }
    EntryGuard guard(*this);
    if (!guard.ok())
        return JAWS_INVALID_CALL;
    if (!m_Started.load())
        return JAWS_NOT_INITIALIZED;
    if (m_Quit)
        return JAWS_INTERPRETER_QUIT;
    return DoEof();
}

// Takes no guard, so it can be called from another thread or a callback while a job runs. Serve
// does the actual work when it next sees the flag.
int32_t Library::Interrupt() {
    if (!m_Started.load())
        return JAWS_NOT_INITIALIZED;
    if (!m_JobOpen.load())
        return JAWS_OK; // no job open: nothing to stop, and the next job must not be lost
    // Only the first interrupt sets the time; repeated calls do not push back the kill.
    if (!m_Interrupt.exchange(true))
        m_InterruptAt = NowMs();
    return JAWS_OK;
}

// Input reads this when it opens a job, so a change during a job shows from the next one.
int32_t Library::Banner(int32_t on) {
    if (!m_Started.load())
        return JAWS_NOT_INITIALIZED;
    m_Banner = on != 0;
    return JAWS_OK;
}

// Shuts the worker down, first forcing out a call that is still running on another thread. Refused
// from a callback, where it would wait for its own caller.
int32_t Library::Finish() {
    if (m_Inside.load() == std::this_thread::get_id())
        return JAWS_INVALID_CALL; // from inside a callback
    if (!m_Started.load())
        return JAWS_ALREADY_FINALIZED;
    std::unique_lock lock(m_Mutex);
    if (m_Inside.load() != std::thread::id{}) {
        // Another thread is inside: stop it and wait for its call to return.
        m_Finishing = true;
        m_Interrupt = true;
        // Killing the worker breaks the connection and so wakes a call waiting in Serve. The
        // process is reaped later by StopWorker.
        if (pid_t pid = m_Pid; pid > 0)
            kill(pid, SIGKILL);
        // The wait releases the mutex, which the other call's guard needs in order to clear
        // m_Inside.
        if (!m_Left.wait_for(lock, std::chrono::milliseconds(kFinishWaitMs),
                             [&] { return m_Inside.load() == std::thread::id{}; })) {
            m_Started = false; // leave the stuck call its resources
            return JAWS_OK;
        }
    }
    // Finish takes the mark itself, so that entries from other threads are refused while the
    // worker is stopped without the mutex held.
    m_Inside.store(std::this_thread::get_id());
    lock.unlock();
    m_Finishing = true;
    StopWorker(true);
    m_Started = false;
    m_JobOpen = false;
    m_Interrupt = false;
    lock.lock();
    m_Inside.store(std::thread::id{});
    m_Finishing = false;
    m_Left.notify_all();
    return JAWS_OK;
}

} // namespace jaws
