// Despooling: a complete job's spool file goes to its printer's port, and the spooler's log
// tells what went where. The local monitor's ports are served by kind (the table below): files,
// and the device ports through the port devices (the kernel host's simulated ports, or the host
// devices the machine maps them to); the ports of installed monitors go through those monitors
// (spool_monitor.cpp).
#include "spool_internal.h"

#include "qp/comm.h"
#include "qp/despool.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/printdrv.h"
#include "qp/registry.h"
#include "qp/runtime.h"
#include "qp/sync.h"

#include <fstream>
#include <vector>

namespace qp {

namespace {

namespace sd = spool::detail;
namespace fs = std::filesystem;

// Where a job's bytes go: a host file, replaced or added to.
struct PortFile {
    fs::path path;
    bool append;
};

bool CopyTo(const fs::path& from, const PortFile& to) {
    std::error_code ec;
    fs::create_directories(to.path.parent_path(), ec);
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to.path, std::ios::binary | (to.append ? std::ios::app : std::ios::trunc));
    if (!in || !out) {
        SetLastError(in ? ERROR_GEN_FAILURE : ERROR_FILE_NOT_FOUND);
        return false;
    }
    out << in.rdbuf();
    out.flush();
    if (!out) {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    return true;
}

bool ToFilePort(const sd::PrinterFacts& printer, const sd::JobRecord& job) {
    const fs::path target = job.output.empty()
                                ? fs::path(print::CaptureFolder(printer.name, job.id)) / "output.prn"
                                : MapPath(job.output);
    return CopyTo(MapPath(job.spoolFile), PortFile{target, false});
}

// The device ports (LPTn:, COMn:), written as the local monitor writes them: in pieces, each with
// a write time-out, so a printer that takes part of a piece gets the rest next, and one that takes
// nothing at all for the transmission retry time fails the job instead of holding the spooler.
constexpr std::size_t kDevicePiece = 4096;
constexpr DWORD kDeviceWriteTimeoutMs = 1000;
constexpr DWORD kTransmissionRetryMs = 45000; // what Windows gives a new printer

class DeviceHandle {
public:
    explicit DeviceHandle(const std::string& port)
        : m_Handle(CreateFileA(port.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~DeviceHandle() {
        if (m_Handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_Handle);
    }
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;
    HANDLE get() const { return m_Handle; }

private:
    HANDLE m_Handle;
};

bool WritePiece(HANDLE device, const char* data, std::size_t size) {
    DWORD idleSince = GetTickCount();
    for (std::size_t at = 0; at < size;) {
        DWORD written = 0;
        if (!WriteFile(device, data + at, DWORD(size - at), &written, nullptr))
            return false;
        if (written > 0) {
            at += written;
            idleSince = GetTickCount();
        } else if (GetTickCount() - idleSince >= kTransmissionRetryMs) {
            SetLastError(ERROR_TIMEOUT);
            return false;
        }
    }
    return true;
}

bool ToDevicePort(const sd::PrinterFacts& printer, const sd::JobRecord& job) {
    std::ifstream in(MapPath(job.spoolFile), std::ios::binary);
    if (!in) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    const DeviceHandle device(printer.port);
    if (device.get() == INVALID_HANDLE_VALUE)
        return false;
    COMMTIMEOUTS timeouts{};
    timeouts.WriteTotalTimeoutConstant = kDeviceWriteTimeoutMs;
    SetCommTimeouts(device.get(), &timeouts);
    std::vector<char> piece(kDevicePiece);
    while (in) {
        in.read(piece.data(), std::streamsize(piece.size()));
        if (!WritePiece(device.get(), piece.data(), std::size_t(in.gcount())))
            return false;
    }
    return true;
}

bool NotServed(const sd::PrinterFacts&, const sd::JobRecord&) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

// A port named as a file, in the system folder (the spooler's own folder), as the local port
// monitor opens it.
bool ToNamedFile(const sd::PrinterFacts& printer, const sd::JobRecord& job) {
    auto path = MapPath(SystemDirectory() + "\\" + printer.port);
    return !path.empty() && CopyTo(MapPath(job.spoolFile), PortFile{std::move(path), true});
}

using PortWriter = bool (*)(const sd::PrinterFacts&, const sd::JobRecord&);
constexpr struct {
    const char* prefix; // without regard to case
    bool whole;         // the whole name, not a prefix
    PortWriter write;
} kPortKinds[] = {
    {"FILE:", true, ToFilePort},
    {"LPT", false, ToDevicePort},
    {"COM", false, ToDevicePort},
};

// Whether the port is one added to the local port monitor (not one of an installed monitor).
bool AddedLocalPort(const std::string& port) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, spool::LOCAL_PORTS_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    const bool found =
        RegQueryValueExA(key, port.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return found;
}

bool KindPrefixed(const std::string& port, std::string_view prefix, bool whole) {
    return whole ? EqualNoCase(port, prefix)
                 : port.size() > prefix.size() && EqualNoCase(port.substr(0, prefix.size()), prefix);
}

// The ports the local port monitor serves: its kinds and the files added to it.
bool LocalMonitorPort(const std::string& port) {
    for (const auto& kind : kPortKinds)
        if (KindPrefixed(port, kind.prefix, kind.whole))
            return true;
    return port.find(':') == std::string::npos && AddedLocalPort(port);
}

bool ToLocalPort(const sd::PrinterFacts& printer, const sd::JobRecord& job) {
    const std::string& port = printer.port;
    for (const auto& kind : kPortKinds)
        if (KindPrefixed(port, kind.prefix, kind.whole))
            return kind.write(printer, job);
    // The local monitor opens a port added to it as a file.
    if (port.find(':') == std::string::npos && AddedLocalPort(port))
        return ToNamedFile(printer, job);
    return NotServed(printer, job);
}

// A port of an installed monitor (the USB port monitor's among them) takes the job through that
// monitor; every other port is the local monitor's.
bool Send(const sd::PrinterFacts& printer, const sd::JobRecord& job) {
    if (!LocalMonitorPort(printer.port))
        if (const auto sent = sd::SendToMonitorPort(printer, job))
            return *sent;
    return ToLocalPort(printer, job);
}

void Log(const std::string& line) {
    std::error_code ec;
    fs::create_directories(spool::LogFile().parent_path(), ec);
    std::ofstream(spool::LogFile(), std::ios::app) << line << "\n";
}

// Sends one job (store lock held); true when it went to the port.
bool Despool(const sd::PrinterFacts& printer, sd::JobRecord& job) {
    const std::string what =
        fmt("job %u \"%s\" of \"%s\"", unsigned(job.id), job.document.c_str(), printer.name.c_str());
    if (!Send(printer, job)) {
        const DWORD error = GetLastError();
        Log(fmt("failed %s: not sent to %s (error %u)", what.c_str(), printer.port.c_str(), unsigned(error)));
        job.status |= JOB_STATUS_ERROR;
        sd::WriteJob(job);
        return false;
    }
    Log(fmt("printed %s: %u page(s), %u bytes to %s", what.c_str(), unsigned(job.pages), unsigned(job.size),
            printer.port.c_str()));
    if (printer.attributes & PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS) {
        job.status |= JOB_STATUS_PRINTED;
        sd::WriteJob(job);
    } else {
        sd::RemoveJob(printer.name, job.id);
        sd::RemoveSpoolFile(job);
    }
    return true;
}

constexpr DWORD kNotReady = JOB_STATUS_SPOOLING | JOB_STATUS_PAUSED | JOB_STATUS_ERROR | JOB_STATUS_PRINTED;

} // namespace

namespace spool {

fs::path LogFile() {
    return MachineRoot() / "spool" / "spooler.log";
}

std::size_t Pump() {
    std::size_t sent = 0;
    for (const std::string& name : LocalPrinterNames()) {
        sd::PrinterFacts printer;
        if (!sd::ReadPrinterFacts({}, name, printer) || (printer.status & PRINTER_STATUS_PAUSED))
            continue;
        sd::StoreLock lock(sd::StoreLock::Exclusive);
        for (sd::JobRecord& job : sd::ListJobs(printer.name))
            if (!(job.status & kNotReady) && Despool(printer, job))
                ++sent;
    }
    return sent;
}

bool InstallPrinterDrivers(const fs::path& list, std::vector<std::string>* log, std::string* error) {
    std::string text;
    if (!ReadWholeHostFile(list, text)) {
        *error = "cannot read " + list.string();
        return false;
    }
    int number = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t first = line.find('|'), second = line.find('|', first + 1);
        if (first == std::string::npos || second == std::string::npos || first == 0) {
            *error = fmt("%s:%d: expected \"<name>|<driver library>|<data file>\"", list.c_str(), number);
            return false;
        }
        const std::string name = line.substr(0, first);
        const std::string library = line.substr(first + 1, second - first - 1);
        const std::string data = line.substr(second + 1);
        const std::string key = sd::NewDriverKeyPath(name);
        if (RegWriteString(HKEY_LOCAL_MACHINE, key, "Driver", library) != ERROR_SUCCESS ||
            RegWriteString(HKEY_LOCAL_MACHINE, key, "Data File", data) != ERROR_SUCCESS) {
            *error = fmt("cannot register driver %s (error %u)", name.c_str(), unsigned(GetLastError()));
            return false;
        }
        if (log)
            log->push_back(fmt("register driver %s -> %s", name.c_str(), library.c_str()));
    }
    return true;
}

} // namespace spool

} // namespace qp
