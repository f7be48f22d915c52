// The DOS device names of the ports. "LPTn" and "COMn" (n 1-9, an optional ":", any case) open
// what the machine's [Ports] section says for the upper-case name without the colon:
//   kernel     the kernel device of that DOS link, "\\.\LPT1" (the default for LPT1-LPT3, COM1-COM4)
//   /host/path that host file or device
//   none       nothing: 2, as for every other port without an entry
// Any other name that merely begins with "LPT" or "COM" ("COMMANDS.TXT") is a file of the
// current folder, and is opened as one.
#include "qp/comm.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/runtime.h"

#include <string>

namespace qp {
namespace {

constexpr std::string_view kKinds[] = {"LPT", "COM"};
// The ports a machine has without a [Ports] entry: LPT1-LPT3 and COM1-COM4.
constexpr char kLastDefault[] = {'3', '4'};

// "LPT1" for "lpt1:", or empty when the name is no port name.
std::string PortName(std::string_view name) {
    if (!name.empty() && name.back() == ':')
        name.remove_suffix(1);
    if (name.size() != 4 || name[3] < '1' || name[3] > '9')
        return {};
    for (std::string_view kind : kKinds)
        if (EqualNoCase(name.substr(0, 3), kind))
            return ToUpper(name);
    return {};
}

std::string DefaultMapping(const std::string& port) {
    for (std::size_t i = 0; i < std::size(kKinds); ++i)
        if (port.compare(0, 3, kKinds[i]) == 0 && port[3] <= kLastDefault[i])
            return "kernel";
    return "none";
}

HANDLE OpenPortName(std::string_view name, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    const std::string port = PortName(name);
    if (port.empty()) // a plain file: the same name with an explicit current folder
        return CreateFileA((".\\" + std::string(name)).c_str(), access, share, nullptr, disposition, flags,
                           nullptr);
    const std::string mapping = MachineSetting("Ports", port, DefaultMapping(port));
    std::string target;
    if (EqualNoCase(mapping, "kernel"))
        target = "\\\\.\\" + port;
    else if (!mapping.empty() && mapping.front() == '/')
        target = mapping;
    if (target.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileA(target.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

struct OpenerRegistration {
    OpenerRegistration() {
        for (std::string_view kind : kKinds)
            RegisterDeviceOpener(std::string(kind), &OpenPortName);
    }
} g_OpenerRegistration;

} // namespace
} // namespace qp
