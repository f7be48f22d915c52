/*
 * Forwards the monitor's calls to a library loaded at run time. Load keeps the module handle that
 * every later call uses to find its export, and Free or the destructor gives it up. Texts go
 * across as plain C pointers into the caller's strings, and with no module loaded the calls fall
 * through like calls to a missing export.
 */
#include "analysis.h"

namespace statora {

AnalysisLibrary::~AnalysisLibrary() {
    Free();
}

bool AnalysisLibrary::Load(const std::string& path) {
    // The old module goes first, so a second Load does not leak it; if the new load fails, none is
    // loaded.
    Free();
    m_Module = qp::LoadLibraryA(path.c_str());
    return m_Module != nullptr;
}

void AnalysisLibrary::Free() {
    if (m_Module)
        qp::FreeLibrary(m_Module);
    // Clearing the handle makes a second Free harmless, such as the destructor's after an explicit
    // one.
    m_Module = nullptr;
}

void AnalysisLibrary::StatusAnalysis(std::span<const std::uint8_t> record, const std::string& port,
                                     const std::string& model) {
    // The pair lives on this stack frame and points into the caller's strings, so it is valid just
    // for the length of the call.
    const StatusPortPair pair{port.c_str(), model.c_str()};
    if (auto fn = Find<StatusAnalysisFn>("StatusAnalysis"))
        fn(record.data(), static_cast<std::uint32_t>(record.size()), &pair);
}

void AnalysisLibrary::SetHxstmonHandle(qp::HWND window) {
    if (auto fn = Find<SetHxstmonHandleFn>("SetHxstmonHandle"))
        fn(window);
}

void AnalysisLibrary::SetMenuItem(const MonitorSettingsRecord* settings) {
    if (auto fn = Find<SetMenuItemFn>("SetMenuItem"))
        fn(settings);
}

void AnalysisLibrary::CurDispPort(const std::string& port, const std::string& model) {
    const StatusPortPair pair{port.c_str(), model.c_str()};
    if (auto fn = Find<CurDispPortFn>("CurDispPort"))
        fn(&pair);
}

void AnalysisLibrary::JobEnd(const std::string& port) {
    if (auto fn = Find<JobEndFn>("JobEnd"))
        fn(port.c_str());
}

std::uint32_t AnalysisLibrary::GetJobID(const std::string& port) {
    auto fn = Find<GetJobIDFn>("GetJobID");
    // Callers read 0 as "no job", which is also the answer without a library.
    return fn ? fn(port.c_str()) : 0;
}

std::int32_t AnalysisLibrary::ComCloseCheck(const std::string& port) {
    auto fn = Find<ComCloseCheckFn>("ComCloseCheck");
    return fn ? fn(port.c_str()) : 0;
}

void AnalysisLibrary::SetStatMode(const MonitorRequestFields& request, std::int32_t mode) {
    if (auto fn = Find<SetStatModeFn>("SetStatMode"))
        fn(&request, mode);
}

void AnalysisLibrary::StatPortClose(const std::string& port) {
    if (auto fn = Find<StatPortCloseFn>("StatPortClose"))
        fn(port.c_str());
}

void AnalysisLibrary::SetPrinterName(const std::string& port, const std::string& printer) {
    if (auto fn = Find<SetPrinterNameFn>("SetPrinterName"))
        fn(port.c_str(), printer.c_str());
}

} // namespace statora
