// Port monitors in the calling process: a monitor's library is loaded for each call that needs
// it and freed after, as the 9x spooler keeps no monitor state of its own. A job whose port an
// installed monitor lists goes through that monitor's table: the whole spool file in chunks of
// one print buffer, each chunk written until the monitor has taken all of it, so a monitor that
// takes less than it was given (a USB port takes at most 4096 bytes a call) gets the rest next.
#include "spool_internal.h"

#include "qp/error.h"
#include "qp/files.h"
#include "qp/module.h"
#include "qp/registry.h"
#include "qp/runtime.h"

#include <fstream>
#include <vector>

namespace qp::spool::detail {

namespace {

constexpr std::size_t kChunk = 4096;

bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

bool ListsPort(const MONITOR& table, const std::string& port) {
    if (!table.pfnEnumPorts)
        return false;
    DWORD need = 0, count = 0;
    table.pfnEnumPorts(nullptr, 1, nullptr, 0, &need, &count);
    std::vector<BYTE> buffer(need);
    if (!need || !table.pfnEnumPorts(nullptr, 1, buffer.data(), need, &need, &count))
        return false;
    const auto* records = reinterpret_cast<const PORT_INFO_1A*>(buffer.data());
    for (DWORD i = 0; i < count; ++i)
        if (EqualNoCase(records[i].pName, port))
            return true;
    return false;
}

// Writes every byte of the block, however much each call takes; a call that takes nothing ends.
bool WriteAll(const MONITOR& table, HANDLE port, BYTE* data, std::size_t size) {
    for (std::size_t at = 0; at < size;) {
        DWORD written = 0;
        if (!table.pfnWritePort(port, data + at, DWORD(size - at), &written))
            return false;
        if (written == 0)
            return Fail(ERROR_GEN_FAILURE);
        at += written;
    }
    return true;
}

bool Send(const MONITOR& table, const PrinterFacts& printer, const JobRecord& job) {
    if (!table.pfnOpenPort || !table.pfnStartDocPort || !table.pfnWritePort || !table.pfnEndDocPort)
        return Fail(ERROR_NOT_SUPPORTED);
    std::ifstream in(MapPath(job.spoolFile), std::ios::binary);
    if (!in)
        return Fail(ERROR_FILE_NOT_FOUND);
    std::string portName = printer.port, printerName = printer.name, document = job.document,
                output = job.output;
    std::string datatype = "RAW";
    HANDLE port = nullptr;
    if (!table.pfnOpenPort(portName.data(), &port))
        return Fail(GetLastError() ? GetLastError() : ERROR_INVALID_NAME);
    DOC_INFO_1A doc{document.data(), output.empty() ? nullptr : output.data(), datatype.data()};
    bool sent = table.pfnStartDocPort(port, printerName.data(), job.id, 1, reinterpret_cast<LPBYTE>(&doc));
    if (sent) {
        std::vector<BYTE> chunk(kChunk);
        while (sent && in) {
            in.read(reinterpret_cast<char*>(chunk.data()), std::streamsize(chunk.size()));
            sent = WriteAll(table, port, chunk.data(), std::size_t(in.gcount()));
        }
        const DWORD error = GetLastError();
        // The end of the document reports a tail the port could not send.
        const bool ended = table.pfnEndDocPort(port);
        if (sent && !ended)
            sent = false;
        else if (!sent)
            SetLastError(error);
    }
    const DWORD error = GetLastError();
    if (table.pfnClosePort)
        table.pfnClosePort(port);
    SetLastError(error);
    return sent;
}

} // namespace

std::string MonitorKey(std::string_view monitor) {
    return std::string(SPOOL_MONITORS_KEY) + "\\" + std::string(monitor);
}

std::string MonitorLibrary(std::string_view monitor) {
    return RegReadString(HKEY_LOCAL_MACHINE, MonitorKey(monitor), "Driver", "");
}

LoadedMonitor::LoadedMonitor(std::string_view name, const std::string& library) {
    m_Module = LoadLibraryA(library.c_str());
    if (!m_Module)
        return; // 126 or 193 from the loader
    const auto init = GetProc<InitializeMonitorExFn>(m_Module, INITIALIZE_MONITOR_EX);
    if (!init) {
        m_Error = ERROR_PROC_NOT_FOUND;
        return;
    }
    std::string root = MonitorKey(name);
    SetLastError(ERROR_SUCCESS);
    if (init(root.data(), &m_Table))
        m_Ready = true;
    else
        m_Error = GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
}

LoadedMonitor::~LoadedMonitor() {
    if (m_Module) {
        const DWORD saved = GetLastError();
        FreeLibrary(m_Module);
        SetLastError(saved);
    }
}

DWORD LoadedMonitor::Error() const {
    return m_Module ? m_Error : GetLastError();
}

std::optional<bool> SendToMonitorPort(const PrinterFacts& printer, const JobRecord& job) {
    for (const std::string& monitor : InstalledMonitors()) {
        LoadedMonitor loaded(monitor, MonitorLibrary(monitor));
        if (loaded.Ready() && ListsPort(loaded.Table(), printer.port))
            return Send(loaded.Table(), printer, job);
    }
    return std::nullopt;
}

} // namespace qp::spool::detail
