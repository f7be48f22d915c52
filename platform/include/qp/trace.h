// Debug traces: OutputDebugString and the kernel model's debug prints go to one sink: an
// in-process capture that tests read, <root>/log/debug.log when QP_TRACE=file, and standard
// error when QP_TRACE=stderr. Each logged line carries the time, pid, thread and channel.
#pragma once

#include "qp/types.h"

#include <string>
#include <string_view>
#include <vector>

namespace qp {

QP_API void OutputDebugStringA(LPCSTR text);
QP_API void OutputDebugStringW(LPCWSTR text);

enum class TraceChannel { User, Kernel, Platform };

struct TraceLine {
    std::uint64_t timeMs = 0; // machine clock, ms since boot
    DWORD pid = 0;
    DWORD thread = 0;
    TraceChannel channel = TraceChannel::User;
    std::string text; // as given, without a trailing newline added
};

// The platform's own diagnostics (a failed dlopen, a message-box watchdog) use this.
QP_API void Trace(TraceChannel channel, std::string_view text);
// printf-style convenience for the kernel model's DbgPrint.
QP_API void TraceFormat(TraceChannel channel, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The in-process capture: the most recent lines (a ring of 4096).
QP_API std::vector<TraceLine> TraceCapture();
QP_API void ClearTraceCapture();
// True when a captured line contains the text.
QP_API bool TraceContains(std::string_view text);

} // namespace qp
