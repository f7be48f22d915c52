// The monitor's command line: "<port>;<driver model>;<printer>" with an optional fourth field
// ("icon" is the logon mark), or a bare port from the language monitor. Fields hold at most 255
// characters; a longer field makes the whole line invalid rather than cutting a name short.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace statora {

inline constexpr std::size_t kMaxField = 255;
inline constexpr std::string_view kLogonMark = "icon";

struct MonitorRequest {
    std::string port;
    std::string model;
    std::string printer;
    std::string logon;
};

enum class StartKind { Invalid = -1, BarePort = 0, Printer = 1 };

struct ParsedLine {
    StartKind kind = StartKind::Invalid;
    MonitorRequest request;
    bool logon = false; // the fourth field was the logon mark
    std::string raw;    // the line after its leading blanks: a bare port's name
};

// Port aliases resolve through `resolveAlias` (the PortEntry key); `isModel` tells whether a
// driver model has a row of the model table.
struct LineContext {
    std::function<std::string(std::string_view)> resolveAlias;
    std::function<bool(std::string_view)> isModel;
};

ParsedLine ParseMonitorCommandLine(std::string_view line, const LineContext& context);

// "lpt1" -> "LPT1:", "usbprn02" -> "USBPRN02", "mvhx1394_3" -> "MVHX1394_3"; others unchanged.
std::string NormalizePortName(std::string_view port);

// The entry text of the resume list and of a hand-over: "<port>;<model>;<printer>;".
std::string RequestText(const MonitorRequest& request);

} // namespace statora
