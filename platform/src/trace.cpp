// The debug-trace sink: a ring of recent lines in memory (tests read it), <root>/log/debug.log
// when QP_TRACE=file, standard error when QP_TRACE=stderr.
#include "qp/trace.h"
#include "qp/runtime.h"

#include "qp/machine.h"
#include "qp/sync.h"
#include "sync_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace qp {
namespace {

// Each trace call becomes a TraceLine with time, process, thread and channel. Trace first writes
// it to the file or standard error when QP_TRACE asks for that, then pushes it into a shared ring.
// The other entry points format or convert their text and pass it to Trace. One mutex guards the
// ring, and readers take the same mutex.
constexpr std::size_t RingSize = 4096;

struct Sink {
    std::mutex lock;
    std::deque<TraceLine> ring;
};

// The function-local static is built on first use, so a trace from another file's static
// initializer finds a ready sink.
Sink& TheSink() {
    static Sink sink;
    return sink;
}

const char* ChannelName(TraceChannel c) {
    switch (c) {
    case TraceChannel::User:
        return "user";
    case TraceChannel::Kernel:
        return "kernel";
    case TraceChannel::Platform:
        return "platform";
    }
    return "?";
}

} // namespace

namespace detail {
// One line per write with O_APPEND, so lines of several processes never interleave inside a line.
void AppendLine(const std::filesystem::path& file, const std::string& line) {
    // A failure to create the folder is ignored; the open below then fails too and the line is
    // dropped.
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (::write(fd, line.data(), line.size()) < 0) {
    }
    ::close(fd);
}

} // namespace detail

void Trace(TraceChannel channel, std::string_view text) {
    TraceLine line;
    line.timeMs = Clock::NowMs();
    line.pid = detail::SelfPid();
    line.thread = GetCurrentThreadId();
    line.channel = channel;
    line.text.assign(text);
    // "abc\r\n" is stored as "abc"; line breaks inside the text stay.
    while (!line.text.empty() && (line.text.back() == '\n' || line.text.back() == '\r'))
        line.text.pop_back();

    // Read on each call; with an unset or other value the line goes to the ring alone.
    const char* mode = std::getenv("QP_TRACE");
    if (mode && (std::strcmp(mode, "file") == 0 || std::strcmp(mode, "stderr") == 0)) {
        char head[96];
        std::snprintf(head, sizeof head, "%llu %u %u %s ", static_cast<unsigned long long>(line.timeMs),
                      line.pid, line.thread, ChannelName(channel));
        const std::string full = head + line.text + "\n";
        if (std::strcmp(mode, "file") == 0)
            detail::AppendLine(MachineRoot() / "log" / "debug.log", full);
        else
            std::fputs(full.c_str(), stderr);
    }
    // Locked after the output above, so slow file writes do not hold up other threads' access to
    // the ring.
    Sink& s = TheSink();
    std::lock_guard guard(s.lock);
    s.ring.push_back(std::move(line));
    // The push comes first, so the 4097th line drops the oldest and 4096 remain.
    if (s.ring.size() > RingSize)
        s.ring.pop_front();
}

void TraceFormat(TraceChannel channel, const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    // Longer results are cut to 1023 bytes plus the terminator.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    Trace(channel, buffer);
}

void OutputDebugStringA(LPCSTR text) {
    Trace(TraceChannel::User, text ? text : "");
}

void OutputDebugStringW(LPCWSTR text) {
    // Traces are diagnostics: UTF-16 goes out as UTF-8 without the code page's "?" loss.
    std::string out = Utf16ToUtf8(text ? std::u16string_view(text) : std::u16string_view());
    Trace(TraceChannel::User, out);
}

std::vector<TraceLine> TraceCapture() {
    Sink& s = TheSink();
    std::lock_guard guard(s.lock);
    return {s.ring.begin(), s.ring.end()};
}

void ClearTraceCapture() {
    Sink& s = TheSink();
    std::lock_guard guard(s.lock);
    s.ring.clear();
}

bool TraceContains(std::string_view text) {
    Sink& s = TheSink();
    std::lock_guard guard(s.lock);
    for (const auto& line : s.ring)
        if (line.text.find(text) != std::string::npos)
            return true;
    return false;
}

} // namespace qp
