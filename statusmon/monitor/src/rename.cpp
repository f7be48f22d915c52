// Following a printer that the user renamed while it is shown: every two seconds the installed
// printers are read again and the shown printer's request is matched by driver, then by port.
// When the candidates left cannot be told apart by the remembered name, the name is kept: a
// guess could hand the display, the analysis library and the communication process another
// printer's name.
#include "ids.h"
#include "monitor.h"

#include "statusmon/codes.h"
#include "statusmon/printerreg.h"

#include "qp/window.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace statora {

using namespace qp;

namespace {

// The installed printer that stands for the request now, or none.
std::optional<statusmon::ModelPrinter> PrinterOfRequest(const std::vector<statusmon::ModelPrinter>& printers,
                                                        const MonitorRequest& request) {
    std::vector<const statusmon::ModelPrinter*> byDriver, byPort;
    for (const statusmon::ModelPrinter& p : printers)
        if (p.driver == request.model)
            byDriver.push_back(&p);
    if (byDriver.size() == 1)
        return *byDriver.front();
    for (const statusmon::ModelPrinter* p : byDriver)
        if (p->port == request.port)
            byPort.push_back(p);
    if (byPort.size() == 1)
        return *byPort.front();
    const auto same = std::ranges::find_if(
        byPort, [&](const statusmon::ModelPrinter* p) { return p->name == request.printer; });
    if (same == byPort.end())
        return std::nullopt;
    return **same;
}

} // namespace

void Monitor::FollowPrinterRename() {
    if (!m_Current || m_Current->request.printer.starts_with(' '))
        return;
    const auto printers = statusmon::ReadModelPrinters();
    if (!printers)
        return;
    const auto taken = PrinterOfRequest(*printers, m_Current->request);
    if (!taken || taken->name == m_Current->request.printer)
        return;
    MonitoredPrinter& p = *m_Current;
    p.nameChanged = true;
    p.request.printer = taken->name;
    m_Analysis.SetPrinterName(p.request.port, taken->name);
    if (p.active && p.attached) {
        const std::string port = p.port;
        SendMessageA(m_Display, SMD_PRINTER_NAME, reinterpret_cast<WPARAM>(taken->name.c_str()),
                     reinterpret_cast<LPARAM>(port.c_str()));
        SendAttach(p, statusmon::command::kAttachCopy);
    }
}

} // namespace statora
